/*
 * Converts blocks of float samples to and from the sample formats of ASIO buffers. Two switches,
 * one per direction, map each type to a loop template whose arguments give the container bytes,
 * significant bits, upward shift and byte order. The integer loops scale through FloatToInt and
 * IntToFloat, the float loops move bit patterns, and both reach memory through Put and Get. A type
 * outside the table has 0 bits and both converters leave its destination untouched, so
 * AsioTypeConverts has to be asked beforehand.
 */
#include "driver-modules/asio/AsioConvert.h"

#include "driver-modules/common/SampleConvert.h"
#include "platform/audio/AsioTypes.h"

#include <cstring>

namespace drivermodules::asio {

namespace {

using namespace platform::audio;

// Whole words through memcpy and a byte swap, so the loops vectorise.
template <int Bytes, bool Big>
void Put(uint64_t v, unsigned char* p) noexcept
{
    // Narrowing keeps the low bytes, which is the right two's complement pattern for negative
    // values too. Big selects a swap because the host order is taken to be little-endian.
    if constexpr (Bytes == 2) {
        uint16_t w = static_cast<uint16_t>(v);
        if constexpr (Big)
            w = __builtin_bswap16(w);
        std::memcpy(p, &w, 2);
    } else if constexpr (Bytes == 4) {
        uint32_t w = static_cast<uint32_t>(v);
        if constexpr (Big)
            w = __builtin_bswap32(w);
        std::memcpy(p, &w, 4);
    } else if constexpr (Bytes == 8) {
        if constexpr (Big)
            v = __builtin_bswap64(v);
        std::memcpy(p, &v, 8);
    } else {
        // Three-byte containers have no matching word type and go byte by byte: 0x123456 is stored
        // as 12 34 56 when Big, else as 56 34 12.
        for (int i = 0; i < Bytes; ++i)
            p[Big ? Bytes - 1 - i : i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// The reverse of Put. The result is zero-extended, so a caller that needs a signed value has to
// restore the sign itself.
template <int Bytes, bool Big>
uint64_t Get(const unsigned char* p) noexcept
{
    if constexpr (Bytes == 2) {
        uint16_t w;
        std::memcpy(&w, p, 2);
        return Big ? __builtin_bswap16(w) : w;
    } else if constexpr (Bytes == 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return Big ? __builtin_bswap32(w) : w;
    } else if constexpr (Bytes == 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        return Big ? __builtin_bswap64(w) : w;
    } else {
        uint64_t v = 0;
        for (int i = 0; i < Bytes; ++i)
            v |= uint64_t{p[Big ? Bytes - 1 - i : i]} << (8 * i);
        return v;
    }
}

// Bits significant bits in a container of Bytes, moved up by Shift.
template <int Bytes, int Bits, int Shift, bool Big>
void IntOut(const float* in, unsigned char* p, int32_t n) noexcept
{
    for (int32_t k = 0; k < n; ++k, p += Bytes) {
        // Multiplying rather than shifting keeps negative values well defined, and 64 bits leave
        // room for the product: -1 with Shift 8 becomes -256, stored as 0xFFFFFF00.
        const int64_t v = int64_t{FloatToInt<Bits>(in[k])} * (int64_t{1} << Shift);
        Put<Bytes, Big>(static_cast<uint64_t>(v), p);
    }
}

template <int Bytes, int Bits, int Shift, bool Big>
void IntIn(const unsigned char* p, float* out, int32_t n) noexcept
{
    // Moving the container to the top of 64 bits and back copies its sign bit downwards: three
    // bytes 0xFFFFFE move by 40 bits and come back as -2.
    constexpr int unused = 64 - 8 * Bytes;
    for (int32_t k = 0; k < n; ++k, p += Bytes) {
        const int64_t raw = static_cast<int64_t>(Get<Bytes, Big>(p) << unused) >> unused;
        // Bits below Shift are dropped. Bits above the significant ones are not masked, so a
        // 16-bit sample in four bytes has to arrive sign-extended.
        out[k] = IntToFloat<Bits>(static_cast<int32_t>(raw >> Shift));
    }
}

template <bool Big, bool Clamp>
void Float32Out(const float* in, unsigned char* p, int32_t n) noexcept
{
    for (int32_t k = 0; k < n; ++k, p += 4) {
        const float x = Clamp ? ClampSample(in[k]) : in[k];
        // The pattern travels as an integer, so byte-swapped bits never exist as a float, where
        // they could form a NaN that a copy might alter.
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        Put<4, Big>(bits, p);
    }
}

template <bool Big>
void Float32In(const unsigned char* p, float* out, int32_t n) noexcept
{
    for (int32_t k = 0; k < n; ++k, p += 4) {
        const uint32_t bits = static_cast<uint32_t>(Get<4, Big>(p));
        std::memcpy(&out[k], &bits, 4);
    }
}

template <bool Big>
void Float64Out(const float* in, unsigned char* p, int32_t n) noexcept
{
    for (int32_t k = 0; k < n; ++k, p += 8) {
        // Clamped while still a float, then widened, which is exact.
        const double d = ClampSample(in[k]);
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        Put<8, Big>(bits, p);
    }
}

template <bool Big>
void Float64In(const unsigned char* p, float* out, int32_t n) noexcept
{
    for (int32_t k = 0; k < n; ++k, p += 8) {
        const uint64_t bits = Get<8, Big>(p);
        double d;
        std::memcpy(&d, &bits, 8);
        // Narrowing rounds to the nearest float; the value is not clamped on the way in.
        out[k] = static_cast<float>(d);
    }
}

} // namespace

// Gives the nominal width of the format, not the precision kept: the plain 32-bit integer types
// report 32 but are converted with 24 significant bits.
int32_t AsioTypeBits(int32_t type) noexcept
{
    switch (type) {
    case kInt16MSB: case kInt32MSB16: case kInt16LSB: case kInt32LSB16: return 16;
    case kInt24MSB: case kInt32MSB24: case kInt24LSB: case kInt32LSB24: return 24;
    case kInt32MSB: case kFloat32MSB: case kInt32LSB: case kFloat32LSB: return 32;
    case kFloat64MSB: case kFloat64LSB: return 64;
    case kInt32MSB18: case kInt32LSB18: return 18;
    case kInt32MSB20: case kInt32LSB20: return 20;
    // 0 doubles as the mark of an unsupported type, so a type added to the converters needs a case
    // here as well.
    default: return 0;
    }
}

bool AsioTypeConverts(int32_t type) noexcept
{
    return AsioTypeBits(type) != 0;
}

// The count n is in samples, so half must hold n times the container size: 512 packed 24-bit
// samples take 1536 bytes.
void AsioFromFloat(int32_t type, const float* in, void* half, int32_t n) noexcept
{
    auto* p = static_cast<unsigned char*>(half);
    switch (type) {
    case kInt16MSB: IntOut<2, 16, 0, true>(in, p, n); break;
    case kInt16LSB: IntOut<2, 16, 0, false>(in, p, n); break;
    case kInt24MSB: IntOut<3, 24, 0, true>(in, p, n); break;
    case kInt24LSB: IntOut<3, 24, 0, false>(in, p, n); break;
    // Full 32-bit integers carry a 24-bit value in their upper three bytes, with the lowest byte
    // zero.
    case kInt32MSB: IntOut<4, 24, 8, true>(in, p, n); break;
    case kInt32LSB: IntOut<4, 24, 8, false>(in, p, n); break;
    case kFloat32MSB: Float32Out<true, false>(in, p, n); break;
    case kFloat32LSB: Float32Out<false, true>(in, p, n); break;
    case kFloat64MSB: Float64Out<true>(in, p, n); break;
    case kFloat64LSB: Float64Out<false>(in, p, n); break;
    // From here on the value sits at the low end of a four-byte container, hence Shift 0 and only
    // the number of significant bits changing.
    case kInt32MSB16: IntOut<4, 16, 0, true>(in, p, n); break;
    case kInt32LSB16: IntOut<4, 16, 0, false>(in, p, n); break;
    case kInt32MSB18: IntOut<4, 18, 0, true>(in, p, n); break;
    case kInt32LSB18: IntOut<4, 18, 0, false>(in, p, n); break;
    case kInt32MSB20: IntOut<4, 20, 0, true>(in, p, n); break;
    case kInt32LSB20: IntOut<4, 20, 0, false>(in, p, n); break;
    case kInt32MSB24: IntOut<4, 24, 0, true>(in, p, n); break;
    case kInt32LSB24: IntOut<4, 24, 0, false>(in, p, n); break;
    default: break;
    }
}

// Each case must use the same template arguments as its counterpart in AsioFromFloat, or a sample
// would come back at another level.
void AsioToFloat(int32_t type, const void* half, float* out, int32_t n) noexcept
{
    const auto* p = static_cast<const unsigned char*>(half);
    switch (type) {
    case kInt16MSB: IntIn<2, 16, 0, true>(p, out, n); break;
    case kInt16LSB: IntIn<2, 16, 0, false>(p, out, n); break;
    case kInt24MSB: IntIn<3, 24, 0, true>(p, out, n); break;
    case kInt24LSB: IntIn<3, 24, 0, false>(p, out, n); break;
    // The lowest byte is discarded: 0x12345678 is read as the 24-bit value 0x123456.
    case kInt32MSB: IntIn<4, 24, 8, true>(p, out, n); break;
    case kInt32LSB: IntIn<4, 24, 8, false>(p, out, n); break;
    case kFloat32MSB: Float32In<true>(p, out, n); break;
    case kFloat32LSB: Float32In<false>(p, out, n); break;
    case kFloat64MSB: Float64In<true>(p, out, n); break;
    case kFloat64LSB: Float64In<false>(p, out, n); break;
    case kInt32MSB16: IntIn<4, 16, 0, true>(p, out, n); break;
    case kInt32LSB16: IntIn<4, 16, 0, false>(p, out, n); break;
    case kInt32MSB18: IntIn<4, 18, 0, true>(p, out, n); break;
    case kInt32LSB18: IntIn<4, 18, 0, false>(p, out, n); break;
    case kInt32MSB20: IntIn<4, 20, 0, true>(p, out, n); break;
    case kInt32LSB20: IntIn<4, 20, 0, false>(p, out, n); break;
    case kInt32MSB24: IntIn<4, 24, 0, true>(p, out, n); break;
    case kInt32LSB24: IntIn<4, 24, 0, false>(p, out, n); break;
    default: break;
    }
}

} // namespace drivermodules::asio
