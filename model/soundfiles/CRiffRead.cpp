#include "model/soundfiles/CRiffRead.h"

#include <cstring>
#include <limits>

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
        m_chunks.clear();
        if (Seek(0, kBegin) != 0)
            return false;
    }
    for (;;) {
        char found[4];
        if (Read(found, 4) != 4)
            return false;
        uint8_t raw[8] = {};
        const uint32_t width = m_sizes64 ? 8u : 4u;
        if (Read(raw, width) != width)
            return false;
        uint64_t size = 0;
        for (uint32_t i = 0; i < width; ++i) {
            const uint32_t k = m_bigEndian ? i : width - 1 - i;
            size = (size << 8) | raw[k];
        }
        if (std::memcmp(found, id, 4) == 0) {
            const int64_t pos = Tell();
            if (pos < 0)
                return false;
            m_chunks.push_back({size, pos});
            return true;
        }
        if (size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
            Seek(static_cast<int64_t>(size), kCurrent) < 0)
            return false;
    }
}

bool CRiffRead::Ascend()
{
    if (m_chunks.empty())
        return false;
    const Chunk c = m_chunks.back();
    m_chunks.pop_back();
    if (c.size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - c.position))
        return false;
    return Seek(c.position + static_cast<int64_t>(c.size), kBegin) >= 0;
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
