#pragma once
// One list file of the DV-RA1000 recorder ("play_list.lst" or "mark_list.lst"): an
// 80-byte header and a table of 96-byte entries chained by index, all numbers
// big-endian. Parts of the images that a short file does not reach keep the defaults.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CDVRA1000ListFile final {
public:
    static constexpr size_t kHeaderSize = 80;
    static constexpr size_t kEntrySize = 96;
    static constexpr int32_t kEnd = -2;
    // Header field: index of the first entry.
    static constexpr size_t kHeadOffset = 52;
    // Entry fields.
    static constexpr size_t kNextOffset = 0;
    static constexpr size_t kNameOffset = 32;
    static constexpr size_t kNameSize = 32;
    static constexpr size_t kValue1Offset = 64;   // take start, or the mark's take ordinal
    static constexpr size_t kValue2Offset = 68;   // take end, or the mark's position
    static constexpr size_t kValue3Offset = 72;   // length of the take's file in frames

    explicit CDVRA1000ListFile(int entryCount);

    // Restores the defaults, then reads the header and up to the whole table; each read
    // must deliver a byte.
    [[nodiscard]] bool Load(const std::string& path);

    // Entry `index`, or null when the index is negative or past the table.
    [[nodiscard]] const uint8_t* GetEntry(int index) const noexcept;
    // Negative index: the chain head; otherwise the next field of the entry. An index
    // past the table gives the end of the chain.
    [[nodiscard]] int32_t GetPosition(int index) const noexcept;
    // The entry indices in chain order. The walk ends at a negative index, an index
    // outside the table, or one already visited (a damaged chain that loops).
    [[nodiscard]] std::vector<int> Walk() const;
    [[nodiscard]] int CountEntries() const { return static_cast<int>(Walk().size()); }
    [[nodiscard]] int GetEntryCount() const noexcept { return m_entryCount; }

    // Field readers of an entry (the entry must exist).
    [[nodiscard]] uint32_t GetValue(int index, size_t offset) const noexcept;
    [[nodiscard]] std::string GetName(int index) const;

    [[nodiscard]] const std::array<uint8_t, kHeaderSize>& Header() const noexcept { return m_header; }

private:
    void SetDefaults();

    int m_entryCount;
    std::array<uint8_t, kHeaderSize> m_header{};
    std::vector<uint8_t> m_entries;
};

// Big-endian field access shared by the recorder's files.
[[nodiscard]] uint32_t ReadBigEndian32(const uint8_t* p) noexcept;
void WriteBigEndian32(uint8_t* p, uint32_t value) noexcept;
// A zero-ended single-byte text field; a text filling the field has no zero.
[[nodiscard]] std::string ReadFixedText(const uint8_t* p, size_t size);
