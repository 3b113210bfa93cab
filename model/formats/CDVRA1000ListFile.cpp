/*
 * Keeps a list file as raw bytes, a header and a fixed number of equal entries, and decodes
 * big-endian fields when they are asked for. The entries form a chain by index: the header names
 * the first and each entry the next, so the list order comes from Walk, not from the place in the
 * file. The constructor fixes the entry count, which Load relies on for the size it reads.
 */
#include "model/formats/CDVRA1000ListFile.h"

#include <algorithm>

#include "model/soundfiles/CFileWrapper.h"

uint32_t ReadBigEndian32(const uint8_t* p) noexcept
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void WriteBigEndian32(uint8_t* p, uint32_t value) noexcept
{
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// Stops at the first zero byte, or after size bytes when the text fills the field without one.
std::string ReadFixedText(const uint8_t* p, size_t size)
{
    const uint8_t* end = std::find(p, p + size, uint8_t{0});
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
}

// m_entries takes its size from m_entryCount, so the class must declare the count first.
CDVRA1000ListFile::CDVRA1000ListFile(int entryCount)
    : m_entryCount(std::max(entryCount, 0)), m_entries(static_cast<size_t>(m_entryCount) * kEntrySize)
{
    SetDefaults();
}

void CDVRA1000ListFile::SetDefaults()
{
    m_header.fill(0);
    const auto n = static_cast<uint32_t>(m_entryCount);
    WriteBigEndian32(&m_header[32], n);
    WriteBigEndian32(&m_header[40], n - 1);
    WriteBigEndian32(&m_header[kHeadOffset], static_cast<uint32_t>(kEnd));
    WriteBigEndian32(&m_header[56], 0xFFFFFFFFu);
    WriteBigEndian32(&m_header[64], n);
    std::fill(m_entries.begin(), m_entries.end(), uint8_t{0});
    // Chains the entries in file order: three entries point to 1, 2 and kEnd.
    for (int i = 0; i < m_entryCount; ++i) {
        uint8_t* e = &m_entries[static_cast<size_t>(i) * kEntrySize];
        WriteBigEndian32(e + kNextOffset, i + 1 < m_entryCount ? static_cast<uint32_t>(i + 1)
                                                               : static_cast<uint32_t>(kEnd));
        WriteBigEndian32(e + 4, 0xFFFFFFFFu);
    }
}

bool CDVRA1000ListFile::Load(const std::string& path)
{
    // Defaults come first, so a failed open does not leave the content of an earlier file.
    SetDefaults();
    CFileWrapper file;
    if (!file.Open(path, CFileWrapper::kAccessRead))
        return false;
    if (file.Read(m_header.data(), kHeaderSize) == 0)
        return false;
    return file.Read(m_entries.data(), static_cast<uint32_t>(m_entries.size())) > 0;
}

const uint8_t* CDVRA1000ListFile::GetEntry(int index) const noexcept
{
    if (index < 0 || index >= m_entryCount)
        return nullptr;
    return &m_entries[static_cast<size_t>(index) * kEntrySize];
}

int32_t CDVRA1000ListFile::GetPosition(int index) const noexcept
{
    // A negative index stands for the header and gives the first entry's index.
    if (index < 0)
        return static_cast<int32_t>(ReadBigEndian32(&m_header[kHeadOffset]));
    const uint8_t* entry = GetEntry(index);
    return entry ? static_cast<int32_t>(ReadBigEndian32(entry + kNextOffset)) : kEnd;
}

std::vector<int> CDVRA1000ListFile::Walk() const
{
    std::vector<int> order;
    std::vector<bool> seen(static_cast<size_t>(m_entryCount), false);
    // The range test must precede the lookup in seen. A repeated index ends the walk, so links 0
    // to 2 and back to 0 give {0, 2} instead of looping.
    for (int32_t i = GetPosition(-1); i >= 0 && i < m_entryCount && !seen[static_cast<size_t>(i)];
         i = GetPosition(i)) {
        seen[static_cast<size_t>(i)] = true;
        order.push_back(i);
    }
    return order;
}

uint32_t CDVRA1000ListFile::GetValue(int index, size_t offset) const noexcept
{
    const uint8_t* entry = GetEntry(index);
    // The whole four-byte field must fit in the entry; otherwise, as for a bad index, the result
    // is 0.
    return entry && offset + 4 <= kEntrySize ? ReadBigEndian32(entry + offset) : 0;
}

std::string CDVRA1000ListFile::GetName(int index) const
{
    const uint8_t* entry = GetEntry(index);
    return entry ? ReadFixedText(entry + kNameOffset, kNameSize) : std::string();
}
