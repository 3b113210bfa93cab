#include "dsd-engine/asio/AsioSampleCodec.h"

#include "platform/audio/AsioTypes.h"

#include <cmath>
#include <cstring>

namespace {

using namespace platform::audio;

template <int Bytes, bool Big>
void Store(uint64_t v, unsigned char* p) noexcept
{
    for (int i = 0; i < Bytes; ++i)
        p[Big ? Bytes - 1 - i : i] = static_cast<unsigned char>(v >> (8 * i));
}

template <int Bytes, bool Big>
uint64_t Load(const unsigned char* p) noexcept
{
    uint64_t v = 0;
    for (int i = 0; i < Bytes; ++i)
        v |= uint64_t{p[Big ? Bytes - 1 - i : i]} << (8 * i);
    return v;
}

// Integer sample of `Bits` significant bits: trunc(x * (2^(Bits-1) - 1)), clamped.
template <int Bits>
int32_t Quantise(float x) noexcept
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
void EncodeInt(const float* slot, unsigned char* p) noexcept
{
    const int64_t v = int64_t{Quantise<Bits>(*slot)} * (int64_t{1} << Shift);
    Store<Bytes, Big>(static_cast<uint64_t>(v), p);
}

template <int Bytes, int Bits, int Shift, bool Big>
void DecodeInt(const unsigned char* p, float* slot) noexcept
{
    constexpr int unused = 64 - 8 * Bytes;
    // Sign-extend the container, then drop the bits below the significant ones.
    const int64_t raw = static_cast<int64_t>(Load<Bytes, Big>(p) << unused) >> unused;
    constexpr double scale = static_cast<double>((int64_t{1} << (Bits - 1)) - 1);
    *slot = static_cast<float>(static_cast<double>(raw >> Shift) / scale);
}

template <bool Big>
void EncodeFloat32(const float* slot, unsigned char* p) noexcept
{
    uint32_t bits;
    std::memcpy(&bits, slot, 4);
    Store<4, Big>(bits, p);
}

template <bool Big>
void DecodeFloat32(const unsigned char* p, float* slot) noexcept
{
    const uint32_t bits = static_cast<uint32_t>(Load<4, Big>(p));
    std::memcpy(slot, &bits, 4);
}

template <bool Big>
void EncodeFloat64(const float* slot, unsigned char* p) noexcept
{
    const double d = *slot;
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    Store<8, Big>(bits, p);
}

template <bool Big>
void DecodeFloat64(const unsigned char* p, float* slot) noexcept
{
    const uint64_t bits = Load<8, Big>(p);
    double d;
    std::memcpy(&d, &bits, 8);
    *slot = static_cast<float>(d);
}

void EncodeDsdLsb(const float* slot, unsigned char* p) noexcept
{
    std::memcpy(p, slot, 4);
}

void DecodeDsdLsb(const unsigned char* p, float* slot) noexcept
{
    std::memcpy(slot, p, 4);
}

void EncodeDsdMsb(const float* slot, unsigned char* p) noexcept
{
    std::memcpy(p, slot, 4);
    for (int i = 0; i < 4; ++i)
        p[i] = ReverseBits(p[i]);
}

void DecodeDsdMsb(const unsigned char* p, float* slot) noexcept
{
    unsigned char b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = ReverseBits(p[i]);
    std::memcpy(slot, b, 4);
}

template <int Bytes, int Bits, int Shift, bool Big>
constexpr SAsioSampleCodec Int() noexcept
{
    return {Bytes, &EncodeInt<Bytes, Bits, Shift, Big>, &DecodeInt<Bytes, Bits, Shift, Big>};
}

} // namespace

SAsioSampleCodec SelectAsioSampleCodec(int32_t type, bool dsd) noexcept
{
    if (dsd)
        return type == kDSDInt8MSB1 ? SAsioSampleCodec{4, &EncodeDsdMsb, &DecodeDsdMsb}
                                    : SAsioSampleCodec{4, &EncodeDsdLsb, &DecodeDsdLsb};
    switch (type) {
    case kInt16MSB: return Int<2, 16, 0, true>();
    case kInt16LSB: return Int<2, 16, 0, false>();
    case kInt24MSB: return Int<3, 24, 0, true>();
    case kInt24LSB: return Int<3, 24, 0, false>();
    case kInt32MSB: return Int<4, 24, 8, true>();
    case kInt32LSB: return Int<4, 24, 8, false>();
    case kInt32MSB16: return Int<4, 16, 0, true>();
    case kInt32LSB16: return Int<4, 16, 0, false>();
    case kInt32MSB18: return Int<4, 18, 0, true>();
    case kInt32LSB18: return Int<4, 18, 0, false>();
    case kInt32MSB20: return Int<4, 20, 0, true>();
    case kInt32LSB20: return Int<4, 20, 0, false>();
    case kInt32MSB24: return Int<4, 24, 0, true>();
    case kInt32LSB24: return Int<4, 24, 0, false>();
    case kFloat32MSB: return {4, &EncodeFloat32<true>, &DecodeFloat32<true>};
    case kFloat32LSB: return {4, &EncodeFloat32<false>, &DecodeFloat32<false>};
    case kFloat64MSB: return {8, &EncodeFloat64<true>, &DecodeFloat64<true>};
    case kFloat64LSB: return {8, &EncodeFloat64<false>, &DecodeFloat64<false>};
    default: return {};
    }
}
