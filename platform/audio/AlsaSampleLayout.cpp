/*
 * Maps ALSA's format names to the host's sample types and copies samples between per-channel
 * planes and interleaved frames. The accessors expose the two constant tables, and FindAlsaFormat
 * searches them, PCM first. An entry gives the group size and byte order that the two copy
 * routines take as arguments. Those routines are mirror images that walk frame by frame and keep
 * no state.
 */
#include "platform/audio/AlsaSampleLayout.h"

#include "platform/audio/AsioTypes.h"

#include <alsa/asoundlib.h>

#include <cstring>

namespace platform::audio {
namespace {

// S24_3LE packs a sample into 3 bytes, while S24_LE keeps it in the low 24 bits of a 4-byte word;
// hence kInt24LSB for one and kInt32LSB24 for the other.
const AlsaFormatInfo kPcmFormats[] = {
    {"S32_LE", SND_PCM_FORMAT_S32_LE, kInt32LSB, 4, false},
    {"S32_BE", SND_PCM_FORMAT_S32_BE, kInt32MSB, 4, false},
    {"S24_3LE", SND_PCM_FORMAT_S24_3LE, kInt24LSB, 3, false},
    {"S24_3BE", SND_PCM_FORMAT_S24_3BE, kInt24MSB, 3, false},
    {"S16_LE", SND_PCM_FORMAT_S16_LE, kInt16LSB, 2, false},
    {"S16_BE", SND_PCM_FORMAT_S16_BE, kInt16MSB, 2, false},
    {"S24_LE", SND_PCM_FORMAT_S24_LE, kInt32LSB24, 4, false},
    {"S24_BE", SND_PCM_FORMAT_S24_BE, kInt32MSB24, 4, false},
    {"S20_LE", SND_PCM_FORMAT_S20_LE, kInt32LSB20, 4, false},
    {"S20_BE", SND_PCM_FORMAT_S20_BE, kInt32MSB20, 4, false},
    {"FLOAT_LE", SND_PCM_FORMAT_FLOAT_LE, kFloat32LSB, 4, false},
    {"FLOAT_BE", SND_PCM_FORMAT_FLOAT_BE, kFloat32MSB, 4, false},
    {"FLOAT64_LE", SND_PCM_FORMAT_FLOAT64_LE, kFloat64LSB, 8, false},
    {"FLOAT64_BE", SND_PCM_FORMAT_FLOAT64_BE, kFloat64MSB, 8, false},
};

// The host sees DSD bytes in time order with the earliest sample in the top bit,
// which is ALSA's bit order; only the byte order within a word differs.
const AlsaFormatInfo kDsdFormats[] = {
    {"DSD_U8", SND_PCM_FORMAT_DSD_U8, kDSDInt8MSB1, 1, false},
    {"DSD_U16_LE", SND_PCM_FORMAT_DSD_U16_LE, kDSDInt8MSB1, 2, true},
    {"DSD_U32_LE", SND_PCM_FORMAT_DSD_U32_LE, kDSDInt8MSB1, 4, true},
    {"DSD_U32_BE", SND_PCM_FORMAT_DSD_U32_BE, kDSDInt8MSB1, 4, false},
    {"DSD_U16_BE", SND_PCM_FORMAT_DSD_U16_BE, kDSDInt8MSB1, 2, false},
};

} // namespace

std::span<const AlsaFormatInfo> AlsaPcmFormats() noexcept { return kPcmFormats; }
std::span<const AlsaFormatInfo> AlsaDsdFormats() noexcept { return kDsdFormats; }

// Matches the exact spelling, so "s16_le" gives null. The result points into a constant table and
// stays valid for the whole run.
const AlsaFormatInfo* FindAlsaFormat(std::string_view alsaName) noexcept
{
    for (auto list : {AlsaPcmFormats(), AlsaDsdFormats()})
        for (const auto& f : list)
            if (alsaName == f.alsaName)
                return &f;
    return nullptr;
}

// `out` needs channels * frames * groupBytes bytes: 2 channels of 256 frames in 4-byte groups take
// 2048.
void InterleaveGroups(const unsigned char* const* planes, int channels, int64_t frames, int groupBytes,
                      bool reverse, unsigned char silence, unsigned char* out) noexcept
{
    const auto g = static_cast<size_t>(groupBytes);
    for (int64_t f = 0; f < frames; ++f) {
        // `out` moves on in the loop header, so a null plane still fills its place in the frame.
        for (int c = 0; c < channels; ++c, out += g) {
            const unsigned char* src = planes[c];
            if (!src) {
                std::memset(out, silence, g);
                continue;
            }
            src += static_cast<size_t>(f) * g;
            // A group 1 2 3 4 is written as 4 3 2 1. Reversing twice restores it, so
            // DeinterleaveGroups takes the same flag.
            if (reverse)
                for (size_t k = 0; k < g; ++k)
                    out[k] = src[g - 1 - k];
            else
                std::memcpy(out, src, g);
        }
    }
}

void DeinterleaveGroups(const unsigned char* in, int channels, int64_t frames, int groupBytes, bool reverse,
                        unsigned char* const* planes) noexcept
{
    const auto g = static_cast<size_t>(groupBytes);
    for (int64_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c, in += g) {
            unsigned char* dst = planes[c];
            // The channel's bytes are still stepped over by the loop header, which keeps the next
            // plane aligned.
            if (!dst)
                continue;
            dst += static_cast<size_t>(f) * g;
            if (reverse)
                for (size_t k = 0; k < g; ++k)
                    dst[k] = in[g - 1 - k];
            else
                std::memcpy(dst, in, g);
        }
    }
}

} // namespace platform::audio
