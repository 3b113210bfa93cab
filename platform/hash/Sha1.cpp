/*
 * Computes SHA-1 over input that arrives in pieces. Add counts the bytes, passes full 64-byte
 * blocks to Block and keeps the rest in m_buf; Finish pads that rest through Add and writes out
 * the five state words big-endian. Between calls m_fill stays below 64.
 */
#include "platform/hash/Sha1.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// n must be 1 to 31, since a shift by 32 is undefined.
constexpr uint32_t Rotl(uint32_t v, int n) noexcept { return (v << n) | (v >> (32 - n)); }

} // namespace

Sha1::Sha1() : m_h{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void Sha1::Block(const uint8_t* p)
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 80; ++i)
        w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        // Unsigned arithmetic wraps modulo 2^32, as the algorithm needs.
        const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    m_h[0] += a;
    m_h[1] += b;
    m_h[2] += c;
    m_h[3] += d;
    m_h[4] += e;
}

void Sha1::Add(std::span<const uint8_t> data)
{
    m_bytes += data.size();
    const uint8_t* p = data.data();
    size_t left = data.size();
    if (m_fill > 0) {
        const size_t take = std::min(left, m_buf.size() - m_fill);
        std::memcpy(m_buf.data() + m_fill, p, take);
        m_fill += take;
        p += take;
        left -= take;
        // The input ran out before the block was full; it waits for the next call.
        if (m_fill < m_buf.size())
            return;
        Block(m_buf.data());
        m_fill = 0;
    }
    // Whole blocks straight from the input.
    for (; left >= 64; p += 64, left -= 64)
        Block(p);
    if (left > 0) {
        std::memcpy(m_buf.data(), p, left);
        m_fill = left;
    }
}

Sha1Digest Sha1::Finish()
{
    // Taken before the padding is added, because Add raises m_bytes too.
    const uint64_t bits = m_bytes * 8;
    uint8_t tail[72] = {0x80};
    // Padding ends 8 bytes short of a block boundary, leaving room for the length. With 3 bytes
    // held pad is 53 and 3 + 53 + 8 = 64; with 56 held it is 64, which fills all 72 bytes of tail
    // and ends at 128.
    const size_t pad = (m_fill < 56 ? 56 : 120) - m_fill;
    for (int i = 0; i < 8; ++i)
        tail[pad + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Add({tail, pad + 8});
    Sha1Digest out{};
    for (size_t i = 0; i < 5; ++i)
        for (size_t k = 0; k < 4; ++k)
            out[4 * i + k] = static_cast<uint8_t>(m_h[i] >> (24 - 8 * k));
    return out;
}

} // namespace platform
