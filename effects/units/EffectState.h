#pragma once
// The stored forms shared by the unit kinds: the parameter list (a 16-bit
// little-endian count n and n little-endian 32-bit floats, 2 + 4n bytes) and whole-file
// reads and writes that report every failure.

#include "effects/chain/CEffectUnit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace effects {

// The list of the unit's parameters 0 .. GetParameterCount - 1.
[[nodiscard]] HRESULT BuildParameterList(CEffectUnit& unit, std::vector<uint8_t>& list);
// Sets parameter i to value i of the list. E_FAIL and nothing set for data shorter
// than 2 bytes or than its count says; a count of 0 sets nothing. *last (when given)
// receives the last SetParameter's result (S_OK when none ran).
[[nodiscard]] HRESULT ApplyParameterList(CEffectUnit& unit, const uint8_t* data, size_t size, HRESULT* last);

// The whole file; S_FALSE and an empty result when it does not exist or is empty.
[[nodiscard]] HRESULT ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);
// Creates (or truncates) the file and writes the bytes; E_FAIL when any step fails.
[[nodiscard]] HRESULT WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

void PutLittleEndian32(uint8_t* at, uint32_t value) noexcept;
[[nodiscard]] uint32_t GetLittleEndian32(const uint8_t* at) noexcept;

} // namespace effects
