#pragma once
// Spreads a writer's sector position over the parts of a disc, in order: parts wholly
// before the position count as written in full, the part the position falls in (the
// boundary belongs to the part that ends there) gets the rest, later parts keep their
// values. Answers the number of complete parts before the one being written (all of
// them when the position lies past the total).

#include <cstdint>

template <typename Parts, typename SizeOf, typename SetWritten>
uint32_t SplitSectors(const Parts& parts, uint64_t position, SizeOf sizeOf, SetWritten setWritten)
{
    uint64_t before = 0;
    uint32_t complete = 0;
    for (const auto& part : parts) {
        const uint64_t size = sizeOf(*part);
        if (before + size >= position) {
            setWritten(*part, static_cast<uint32_t>(position - before));
            return complete;
        }
        setWritten(*part, static_cast<uint32_t>(size));
        before += size;
        ++complete;
    }
    return complete;
}
