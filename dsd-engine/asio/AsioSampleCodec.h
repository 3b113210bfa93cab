#pragma once
// Conversions between engine plane elements and a driver's buffer samples, one
// codec per sample type. PCM: float (+-1.0 full scale) to and from the type's
// container, integers truncated toward zero and clamped (full scale 2^(n-1) - 1, so
// +1.0 and -1.0 are symmetric and only values below -1.0 reach the negative limit);
// the 32-bit type carries 24 bits (low byte 0); float types carry the float itself.
// DSD: one 32-bit engine word (bytes in time order, earliest bit in the least
// significant bit) to and from four buffer bytes; the most-significant-bit-first type
// has each byte's bits reversed.
//
// The codec types below convert one element at compile time (the device unit's
// packers use them directly); SAsioSampleCodec carries the same conversions as
// function pointers for code that picks the type at run time.

#include "dsd-engine/io/DsdFormat.h"

#include <cstdint>
#include <cstring>

namespace asio_codec {

template <int Bytes, bool Big>
inline void Store(uint64_t v, unsigned char* p) noexcept
{
    for (int i = 0; i < Bytes; ++i)
        p[Big ? Bytes - 1 - i : i] = static_cast<unsigned char>(v >> (8 * i));
}

template <int Bytes, bool Big>
inline uint64_t Load(const unsigned char* p) noexcept
{
    uint64_t v = 0;
    for (int i = 0; i < Bytes; ++i)
        v |= uint64_t{p[Big ? Bytes - 1 - i : i]} << (8 * i);
    return v;
}

// Integer sample of `Bits` significant bits: trunc(x * (2^(Bits-1) - 1)), clamped.
template <int Bits>
inline int32_t Quantise(float x) noexcept
{
    constexpr float scale = static_cast<float>((int64_t{1} << (Bits - 1)) - 1);
    const float v = x * scale;
    if (!(v == v))
        return 0;
    if (v >= scale)
        return static_cast<int32_t>(scale);
    if (v <= -scale - 1.0f)
        return static_cast<int32_t>(-scale - 1.0f);
    return static_cast<int32_t>(v);
}

// Bits significant bits in a container of Bytes; Shift moves them up (32-bit type).
template <int Bytes, int Bits, int Shift, bool Big>
struct Int {
    static constexpr int kBytes = Bytes;
    static void encode(const float* slot, unsigned char* p) noexcept
    {
        const int64_t v = int64_t{Quantise<Bits>(*slot)} * (int64_t{1} << Shift);
        Store<Bytes, Big>(static_cast<uint64_t>(v), p);
    }
    static void decode(const unsigned char* p, float* slot) noexcept
    {
        constexpr int unused = 64 - 8 * Bytes;
        // Sign-extend the container, then drop the bits below the significant ones.
        const int64_t raw = static_cast<int64_t>(Load<Bytes, Big>(p) << unused) >> unused;
        constexpr double scale = static_cast<double>((int64_t{1} << (Bits - 1)) - 1);
        *slot = static_cast<float>(static_cast<double>(raw >> Shift) / scale);
    }
};

template <bool Big>
struct Float32 {
    static constexpr int kBytes = 4;
    static void encode(const float* slot, unsigned char* p) noexcept
    {
        uint32_t bits;
        std::memcpy(&bits, slot, 4);
        Store<4, Big>(bits, p);
    }
    static void decode(const unsigned char* p, float* slot) noexcept
    {
        const uint32_t bits = static_cast<uint32_t>(Load<4, Big>(p));
        std::memcpy(slot, &bits, 4);
    }
};

template <bool Big>
struct Float64 {
    static constexpr int kBytes = 8;
    static void encode(const float* slot, unsigned char* p) noexcept
    {
        const double d = *slot;
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        Store<8, Big>(bits, p);
    }
    static void decode(const unsigned char* p, float* slot) noexcept
    {
        const uint64_t bits = Load<8, Big>(p);
        double d;
        std::memcpy(&d, &bits, 8);
        *slot = static_cast<float>(d);
    }
};

struct DsdLsb {
    static constexpr int kBytes = 4;
    static void encode(const float* slot, unsigned char* p) noexcept { std::memcpy(p, slot, 4); }
    static void decode(const unsigned char* p, float* slot) noexcept { std::memcpy(slot, p, 4); }
};

struct DsdMsb {
    static constexpr int kBytes = 4;
    static void encode(const float* slot, unsigned char* p) noexcept
    {
        std::memcpy(p, slot, 4);
        for (int i = 0; i < 4; ++i)
            p[i] = ReverseBits(p[i]);
    }
    static void decode(const unsigned char* p, float* slot) noexcept
    {
        unsigned char b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = ReverseBits(p[i]);
        std::memcpy(slot, b, 4);
    }
};

} // namespace asio_codec

struct SAsioSampleCodec {
    int bytes = 0; // container bytes of one element
    void (*encode)(const float* planeSlot, unsigned char* sample) = nullptr;
    void (*decode)(const unsigned char* sample, float* planeSlot) = nullptr;

    template <class Codec>
    [[nodiscard]] static constexpr SAsioSampleCodec Of() noexcept
    {
        return {Codec::kBytes, &Codec::encode, &Codec::decode};
    }
};

// The codec of a driver sample type in PCM (dsd false) or DSD mode; bytes is 0 for a
// type without a codec. In DSD mode the LSB-first layout serves every type but 33.
[[nodiscard]] SAsioSampleCodec SelectAsioSampleCodec(int32_t sampleType, bool dsd) noexcept;
