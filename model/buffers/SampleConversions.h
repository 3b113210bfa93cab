#pragma once
// Per-sample conversions between the model's float samples (nominal [-1, 1]) and the
// integer layouts of sound files. Float to integer rounds toward minus infinity and
// clamps to the format's range; integer to float scales by the format's full scale.
// Every function reads or writes exactly the bytes of one sample and keeps no state.

#include <cstddef>
#include <cstdint>

// Sample format codes of CMtSampleData and the sound files.
enum SampleFormatCode : uint32_t {
    kFormat16BE = 0,
    kFormat24BE = 1,
    kFormatFloatBE = 3,
    kFormat16LE = 16,
    kFormat24LE = 17,
    kFormat32LE = 18,
    kFormatFloatLE = 19,
    kFormat8U = 101,
    kFormat16LEDithered = 116,
    kFormat24LEDithered = 117,
};

// 1 gives 101, 2 gives 16, 3 gives 17, 4 gives 18, anything else 0.
[[nodiscard]] uint32_t FormatCodeForBytes(int bytesPerSample) noexcept;
// Bytes one sample of the code takes on disk; 0 for an unknown code.
[[nodiscard]] int BytesForFormatCode(uint32_t code) noexcept;

// Float to integer: floor(x * scale) clamped to [lo, hi], computed in double so that
// large values and NaN cannot overflow the integer conversion. Results are the integer
// values before they are stored.
[[nodiscard]] inline int32_t ScaleFloorClamp(double x, double scale, int32_t lo, int32_t hi) noexcept
{
    const double d = x * scale;
    if (!(d >= lo))
        return lo;
    if (d >= hi)
        return hi;
    auto v = static_cast<int32_t>(d);
    if (d < v)
        --v;
    return v;
}

[[nodiscard]] inline int32_t FloatTo8U(float x) noexcept
{
    return ScaleFloorClamp(static_cast<double>(x) + 1.0, 128.0, 0, 255);
}

// The same rule for 16 and 24 bits, in float: scaling by a power of two is exact there
// and every value inside the range has its fraction, so the result is the double one;
// free of branches, so that loops over many samples run in vector lanes.
template <int Bits>
[[nodiscard]] inline int32_t FloatToNarrow(float x) noexcept
{
    static_assert(Bits == 16 || Bits == 24);
    constexpr float kScale = static_cast<float>(1 << (Bits - 1));
    constexpr float kLo = -kScale;
    constexpr float kHi = kScale - 1.0f;
    float d = x * kScale;
    d = d >= kLo ? d : kLo;  // NaN gives the lowest value, as above
    d = d < kHi ? d : kHi;
    const auto v = static_cast<int32_t>(d);
    return v - (d < static_cast<float>(v) ? 1 : 0);
}

[[nodiscard]] inline int32_t FloatTo16(float x) noexcept { return FloatToNarrow<16>(x); }

[[nodiscard]] inline int32_t FloatTo24(float x) noexcept { return FloatToNarrow<24>(x); }

[[nodiscard]] inline int32_t FloatTo32(float x) noexcept
{
    if (x >= 1.0f)
        return 2147483647;
    if (x <= -1.0f)
        return -2147483647 - 1;
    return ScaleFloorClamp(x, 2147483648.0, -2147483647 - 1, 2147483647);
}

// Stores the low bytes of an integer value.
inline void Store16LE(uint8_t* p, int32_t v) noexcept
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Store16BE(uint8_t* p, int32_t v) noexcept
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void Store24LE(uint8_t* p, int32_t v) noexcept
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}
inline void Store24BE(uint8_t* p, int32_t v) noexcept
{
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}
inline void Store32LE(uint8_t* p, int32_t v) noexcept
{
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

// Two channels of float samples as interleaved little-endian frames of 16 or 24 bits
// (the rule of FloatTo16 / FloatTo24): what a stereo WAVE file holds. Writes exactly
// frames x 2 x bits / 8 bytes; bits other than 16 and 24 write nothing.
void InterleaveStereoLE(const float* left, const float* right, uint32_t frames, int bits, uint8_t* out) noexcept;

// Two channels of integers (within 16 or 24 bits) as interleaved little-endian frames,
// exactly frames x 2 x bits / 8 bytes; bits other than 16 and 24 write nothing.
void PackStereoLE(const int32_t* left, const int32_t* right, uint32_t frames, int bits, uint8_t* out) noexcept;

// Samples already in file order as little-endian words of 16 or 24 bits (the rule of
// FloatTo16 / FloatTo24). Writes exactly count x bits / 8 bytes; other bits write nothing.
void StoreSamplesLE(const float* in, size_t count, int bits, uint8_t* out) noexcept;

// Little-endian words of 1 (unsigned), 2, 3 or 4 bytes as floats, by the rules of
// From8U / From16LE / From24LE / From32LE. Reads exactly count x bytes bytes.
void LoadSamplesLE(const uint8_t* in, size_t count, int bytes, float* out) noexcept;

// Little-endian 24-bit words `stride` bytes apart (one channel of interleaved frames) as
// floats by the rule of From24LE. Reads only the count words' bytes.
void LoadStrided24LE(const uint8_t* in, size_t count, size_t stride, float* out) noexcept;

// Interleaved stereo frames of little-endian 24-bit words into one buffer per channel,
// by the rule of From24LE. Reads exactly frames x 6 bytes.
void LoadStereo24LE(const uint8_t* in, uint32_t frames, float* left, float* right) noexcept;

// Integer to float, one sample from its bytes.
[[nodiscard]] inline float From8U(const uint8_t* p) noexcept
{
    return static_cast<float>(2 * static_cast<int>(p[0]) - 256) * (1.0f / 256.0f);
}
[[nodiscard]] inline float From16LE(const uint8_t* p) noexcept
{
    return static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8))) * (1.0f / 32768.0f);
}
[[nodiscard]] inline float From16BE(const uint8_t* p) noexcept
{
    return static_cast<float>(static_cast<int16_t>(p[1] | (p[0] << 8))) * (1.0f / 32768.0f);
}
[[nodiscard]] inline float From24LE(const uint8_t* p) noexcept
{
    int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    if ((p[2] & 0x80) != 0)
        v -= 1 << 24;
    return static_cast<float>(v) * (1.0f / 8388608.0f);
}
[[nodiscard]] inline float From24BE(const uint8_t* p) noexcept
{
    int32_t v = p[2] | (p[1] << 8) | (p[0] << 16);
    if ((p[0] & 0x80) != 0)
        v -= 1 << 24;
    return static_cast<float>(v) * (1.0f / 8388608.0f);
}
[[nodiscard]] inline float From32LE(const uint8_t* p) noexcept
{
    const uint32_t u = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<float>(static_cast<double>(static_cast<int32_t>(u)) * (1.0 / 2147483648.0));
}
