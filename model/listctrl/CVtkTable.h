#pragma once
// End-marked tables of the list control: entries of five 32-bit words whose fourth
// word is the entry's identifier; the first entry with identifier 0 ends the table
// and belongs to it. A table restored from a stored binary value may hold at most as
// many entries as its default table counts.

#include <cstdint>

struct TVtkTableEntry {
    int32_t words[5];
    [[nodiscard]] int32_t Id() const noexcept { return words[3]; }
};
static_assert(sizeof(TVtkTableEntry) == 20);

// The entries up to and including the first end entry; the table must not be null.
[[nodiscard]] int32_t CountTableEntries(const TVtkTableEntry* table) noexcept;
