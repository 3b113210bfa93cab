/*
 * Keeps a stack of entered chunks in step with the file position. A search pushes the chunk it
 * finds and moves to its data; leaving pops it and moves behind it. The top entry bounds the next
 * search, so a plain seek out of that chunk breaks the walk.
 */
#include "dsd-engine/io/CRiffRead.h"

#include "dsd-engine/io/DsdFormat.h"

#include <algorithm>
#include <cstring>

CRiffRead::~CRiffRead()
{
    m_chunks.clear();
}

int64_t CRiffRead::InnermostEnd() const
{
    if (!m_chunks.empty())
        return m_chunks.back().dataPosition + m_chunks.back().size;
    return GetLength();
}

bool CRiffRead::FindChunk(const char* id, bool fromStart)
{
    if (id == nullptr || std::strlen(id) != 4)
        return false;
    if (fromStart) {
        m_chunks.clear();
        if (Seek(0, eSeekBegin) != 0)
            return false;
    }
    const int64_t bound = InnermostEnd();
    const int64_t pos = Tell();
    if (pos < 0 || bound < 0)
        return false;
    CFileByteSource source(*this);
    platform::soundformat::Chunk chunk;
    const auto layout = m_bWideSizes ? platform::soundformat::SizeLayout::Iff64 : platform::soundformat::SizeLayout::Riff;
    // The flags have to agree, as there is a layout for neither or both; a mixed setting finds
    // nothing.
    if (m_bBigEndian != m_bWideSizes || !platform::soundformat::FindChunk(source, layout, pos, bound, id, chunk))
        return false;
    m_chunks.push_back({chunk.size, chunk.dataPosition});
    return Seek(chunk.dataPosition, eSeekBegin) == chunk.dataPosition;
}

bool CRiffRead::Ascend()
{
    if (m_chunks.empty())
        return false;
    const Chunk c = m_chunks.back();
    m_chunks.pop_back();
    // Data at 100 with size 5 continues at 106, one pad byte included.
    int64_t next = c.dataPosition + c.size + (c.size & 1);
    // The pop came first, so this limit is the parent's end.
    next = std::min(next, InnermostEnd());
    (void)Seek(next, eSeekBegin);
    return true;
}

bool CRiffRead::ResizeInnermost(int64_t size)
{
    if (m_chunks.empty() || size < 0)
        return false;
    Chunk& c = m_chunks.back();
    int64_t parentEnd = GetLength();
    if (m_chunks.size() > 1)
        parentEnd = m_chunks[m_chunks.size() - 2].dataPosition + m_chunks[m_chunks.size() - 2].size;
    c.size = std::min(size, parentEnd - c.dataPosition);
    return true;
}
