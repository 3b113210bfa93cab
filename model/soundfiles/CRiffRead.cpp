/*
 * Keeps the file pointer and a stack of open chunks in step. A search runs from the current
 * pointer to the end of the innermost chunk, or of the file when none is open, and a hit becomes
 * the new innermost chunk. Ascending goes on behind that chunk, within its parent.
 */
#include "model/soundfiles/CRiffRead.h"


CRiffRead::~CRiffRead() { m_chunks.clear(); }

void CRiffRead::SetMode(bool sizes64, bool bigEndian) noexcept
{
    m_sizes64 = sizes64;
    m_bigEndian = bigEndian;
    m_chunks.clear();
}

bool CRiffRead::FindChunk(const char id[4], bool fromStart)
{
    if (fromStart) {
        // Emptied before the search, so that the bound below is the file size and not the end of
        // an old chunk.
        m_chunks.clear();
        if (Seek(0, kBegin) != 0)
            return false;
    }
    const int64_t pos = Tell();
    const int64_t bound = m_chunks.empty() ? Size() : m_chunks.back().position + static_cast<int64_t>(m_chunks.back().size);
    // Only 64-bit big-endian and 32-bit little-endian have a layout; a mixed mode finds nothing.
    if (pos < 0 || bound < 0 || m_sizes64 != m_bigEndian)
        return false;
    const char name[5] = {id[0], id[1], id[2], id[3], 0};
    SoundFileSource source(*this);
    platform::soundformat::Chunk chunk;
    const auto layout = m_sizes64 ? platform::soundformat::SizeLayout::Iff64 : platform::soundformat::SizeLayout::Riff;
    if (!platform::soundformat::FindChunk(source, layout, pos, bound, name, chunk))
        return false;
    m_chunks.push_back({static_cast<uint64_t>(chunk.size), chunk.dataPosition});
    return Seek(chunk.dataPosition, kBegin) == chunk.dataPosition;
}

bool CRiffRead::Ascend()
{
    if (m_chunks.empty())
        return false;
    const Chunk c = m_chunks.back();
    m_chunks.pop_back();
    // An odd chunk is followed by a pad byte: size 5 at position 20 leads to 26.
    return Seek(c.position + static_cast<int64_t>(c.size + (c.size & 1)), kBegin) >= 0;
}

uint64_t CRiffRead::GetChunkSize() const noexcept { return m_chunks.empty() ? 0 : m_chunks.back().size; }

int64_t CRiffRead::GetChunkDataPosition() const noexcept
{
    return m_chunks.empty() ? 0 : m_chunks.back().position;
}

bool CRiffRead::PopChunk() noexcept
{
    if (m_chunks.empty())
        return false;
    m_chunks.pop_back();
    return true;
}
