#pragma once
// SHA-1 digests, fed in pieces of any size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

using Sha1Digest = std::array<uint8_t, 20>;

class Sha1 {
public:
    Sha1();
    void Add(std::span<const uint8_t> data);
    // The digest of everything added; the object is spent afterwards.
    [[nodiscard]] Sha1Digest Finish();

private:
    void Block(const uint8_t* p);
    std::array<uint32_t, 5> m_h;
    std::array<uint8_t, 64> m_buf{};
    size_t m_fill = 0;
    uint64_t m_bytes = 0;
};

} // namespace platform
