#pragma once
// The discs of a play list, kept sorted by first section with no two on the same
// section. A disc spans from its first section to the one before the next disc's.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Result.h"

struct CBwDisc {
    std::string name;
    std::string artist;
    std::string third;                 // kept and copied only
    int32_t selected = 1;
    std::vector<std::string> texts[3]; // kept and copied only
    int32_t firstSection = -1;         // negative = not set
};

class CBwDiscList final {
public:
    [[nodiscard]] int GetCount() const noexcept { return static_cast<int>(m_discs.size()); }
    // Index of the new disc; -1 for a negative first section, E_FAIL when a disc already
    // starts there. The new disc becomes current.
    [[nodiscard]] int Add(const CBwDisc& disc);
    // Disc `index` (-1 = the current disc), or null.
    [[nodiscard]] CBwDisc* Get(int index) noexcept;
    [[nodiscard]] const CBwDisc* Get(int index) const noexcept;
    // Moves disc `index` to a new first section, keeping the list sorted and unique.
    [[nodiscard]] HRESULT SetStart(int index, int32_t firstSection);
    void Clear() noexcept;

private:
    [[nodiscard]] int Resolve(int index) const noexcept;

    std::vector<CBwDisc> m_discs;
    int m_current = -1;
};
