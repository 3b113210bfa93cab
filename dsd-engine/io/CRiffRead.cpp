#include "dsd-engine/io/CRiffRead.h"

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
    const int sizeBytes = m_bWideSizes ? 8 : 4;
    int64_t pos = Tell();
    if (pos < 0 || bound < 0)
        return false;
    for (;;) {
        if (pos + 4 + sizeBytes > bound)
            return false;
        unsigned char header[12] = {};
        if (Read(header, static_cast<uint32_t>(4 + sizeBytes)) != static_cast<uint32_t>(4 + sizeBytes))
            return false;
        uint64_t size = 0;
        for (int i = 0; i < sizeBytes; ++i) {
            const int shift = m_bBigEndian ? 8 * (sizeBytes - 1 - i) : 8 * i;
            size |= static_cast<uint64_t>(header[4 + i]) << shift;
        }
        const int64_t dataPos = pos + 4 + sizeBytes;
        const int64_t room = bound - dataPos;
        if (std::memcmp(header, id, 4) == 0) {
            const int64_t clamped = size > static_cast<uint64_t>(room) ? room : static_cast<int64_t>(size);
            m_chunks.push_back({clamped, dataPos});
            return true;
        }
        // A chunk that does not fit in its parent ends the walk: nothing behind it
        // can be trusted.
        if (size > static_cast<uint64_t>(room))
            return false;
        pos = dataPos + static_cast<int64_t>(size) + static_cast<int64_t>(size & 1);
        if (pos > bound || Seek(pos, eSeekBegin) != pos)
            return false;
    }
}

bool CRiffRead::Ascend()
{
    if (m_chunks.empty())
        return false;
    const Chunk c = m_chunks.back();
    m_chunks.pop_back();
    int64_t next = c.dataPosition + c.size + (c.size & 1);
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
