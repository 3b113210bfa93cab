/*
 * Converts between separate float buffers, one per channel, and a single block of interleaved PCM
 * samples. DsEncode and DsDecode pick a template by width, and both directions use the same
 * layout: frame by frame, channel by channel, lowest byte first, with 8-bit samples stored
 * unsigned around 128.
 */
#include "driver-modules/directsound/DsSampleCodec.h"

#include "driver-modules/common/SampleConvert.h"

namespace drivermodules::ds {

namespace {

template <int Bits>
void Encode(int32_t channels, int32_t frames, const float* const* buffers, unsigned char* p) noexcept
{
    for (int32_t k = 0; k < frames; ++k)
        for (int32_t c = 0; c < channels; ++c) {
            const int32_t v = FloatToInt<Bits>(buffers[c][k]);
            if constexpr (Bits == 8) {
                *p++ = static_cast<unsigned char>(128 + v);
            } else {
                // Shifting the unsigned copy sends out the low byte first: -2 at 16 bits becomes
                // FE FF.
                for (int b = 0; b < Bits / 8; ++b)
                    *p++ = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * b));
            }
        }
}

template <int Bits>
void Decode(int32_t channels, int32_t frames, const unsigned char* p, float* const* buffers) noexcept
{
    for (int32_t k = 0; k < frames; ++k)
        for (int32_t c = 0; c < channels; ++c) {
            int32_t v;
            if constexpr (Bits == 8) {
                v = static_cast<int32_t>(*p++) - 128;
            } else {
                uint32_t u = 0;
                for (int b = 0; b < Bits / 8; ++b)
                    u |= uint32_t{*p++} << (8 * b);
                // Moving the sample's top bit to bit 31 and shifting back extends the sign. At 24
                // bits, FE FF FF reads as 0x00FFFFFE, becomes 0xFFFFFE00 and ends as -2.
                constexpr int unused = 32 - Bits;
                v = static_cast<int32_t>(u << unused) >> unused;
            }
            buffers[c][k] = IntToFloat<Bits>(v);
        }
}

} // namespace

// The block must hold frames * channels * bits / 8 bytes, so 512 stereo frames at 24 bits need
// 3072. Other widths write nothing.
void DsEncode(int32_t bits, int32_t channels, int32_t frames, const float* const* buffers, unsigned char* block) noexcept
{
    switch (bits) {
    case 8: Encode<8>(channels, frames, buffers, block); break;
    case 16: Encode<16>(channels, frames, buffers, block); break;
    case 24: Encode<24>(channels, frames, buffers, block); break;
    default: break;
    }
}

// Each channel buffer needs room for `frames` floats. An unsupported width leaves the buffers as
// they were.
void DsDecode(int32_t bits, int32_t channels, int32_t frames, const unsigned char* block, float* const* buffers) noexcept
{
    switch (bits) {
    case 8: Decode<8>(channels, frames, block, buffers); break;
    case 16: Decode<16>(channels, frames, block, buffers); break;
    case 24: Decode<24>(channels, frames, block, buffers); break;
    default: break;
    }
}

} // namespace drivermodules::ds
