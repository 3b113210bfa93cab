/*
 * Turns float frames of a source into packed 16- or 24-bit little-endian samples with the target's
 * channel count and rate. Setup must succeed first and decides which stages run: channel mapping,
 * rate conversion, dither. Interleaved input goes through Process; when the rate changes, a caller
 * may instead fill InputPlanes and call ProcessPlanes. Output is appended to the caller's vector,
 * and Flush adds what the rate converter still holds at the end of the source.
 */
#include "soundpool/decoders/PcmFormatter.h"

#include "model/buffers/SampleConversions.h"

#include <algorithm>

namespace soundpool {

namespace {

// The square root of one half: a channel scaled by it keeps half its power.
constexpr float kMinus3dB = 0.70710678f;

// Dithered samples in frame order, each channel through its own ditherer.
template <class Sample>
void StoreDithered(std::vector<CMtSampleDitherer1ch>& ditherers, int count, int channels, size_t width, uint8_t* p,
                   Sample sample)
{
    // Walking frame by frame writes interleaved samples whatever layout the callback reads from. A
    // stereo frame advances p by 4 bytes at 16 bits and by 6 at 24.
    for (int f = 0; f < count; ++f) {
        for (int c = 0; c < channels; ++c, p += width) {
            int32_t v = 0;
            ditherers[static_cast<size_t>(c)].Process(sample(c, f), v);
            if (width == 2)
                Store16LE(p, v);
            else
                Store24LE(p, v);
        }
    }
}

// Bits must be 16 or 24: anything but 16 stores three bytes. As a template argument it settles the
// store at compile time, outside the sample loop.
template <int Bits>
void InterleavePlanes(const float* const* planes, int channels, int count, uint8_t* p)
{
    for (int f = 0; f < count; ++f) {
        for (int c = 0; c < channels; ++c, p += Bits / 8) {
            const int32_t v = FloatToNarrow<Bits>(planes[c][f]);
            if constexpr (Bits == 16)
                Store16LE(p, v);
            else
                Store24LE(p, v);
        }
    }
}

} // namespace

// maxFrames is a promise by the caller: the buffers are sized from it, and the processing methods
// do not check their frame count against it.
HRESULT CPcmFormatter::Setup(int sourceChannels, int sourceRate, int sourceBits, const PcmFormat& target,
                             int maxFrames)
{
    if (sourceChannels <= 0 || sourceRate <= 0 || target.channels <= 0 || target.sampleRate <= 0 ||
        (target.bitsPerSample != 16 && target.bitsPerSample != 24) || maxFrames <= 0)
        return E_INVALIDARG;
    m_sourceChannels = sourceChannels;
    m_sourceRate = sourceRate;
    m_target = target;
    // Dither is used only when bits are lost: 24 to 16 dithers, while 16 to 16 and 16 to 24 do
    // not.
    m_dither = sourceBits > target.bitsPerSample;
    m_ditherers.clear();
    if (m_dither)
        for (int c = 0; c < target.channels; ++c)
            m_ditherers.emplace_back(target.bitsPerSample, false);
    m_mapped.clear(); // the source's own frames serve when the channels agree
    if (sourceChannels != target.channels)
        m_mapped.assign(static_cast<size_t>(maxFrames) * static_cast<size_t>(target.channels), 0.0f);
    // A null resampler is how the other methods know the rates agree, so one from an earlier Setup
    // must go.
    m_resampler.reset();
    if (sourceRate != target.sampleRate) {
        m_resampler = std::make_unique<CSampleRateConverter>();
        // The converter works on the target's channel count, so mapping has to come before it.
        if (m_resampler->Setup(sourceRate, target.sampleRate, target.bitsPerSample, target.channels, 0, maxFrames) < 0)
            return E_FAIL;
        // Raising the rate yields more frames than went in, so the size comes from the converter's
        // own maximum rather than maxFrames.
        m_resampled.assign(static_cast<size_t>(m_resampler->GetMaxOutFrames()) * static_cast<size_t>(target.channels),
                           0.0f);
        m_sourcePlanes.clear();
        m_sourcePointers.clear();
        // Separate source planes are needed only if channels must be mapped. Otherwise the pointer
        // list stays empty, which tells InputPlanes to hand out the converter's own planes.
        if (sourceChannels != target.channels) {
            m_sourcePlanes.assign(static_cast<size_t>(sourceChannels), std::vector<float>(static_cast<size_t>(maxFrames)));
            for (auto& plane : m_sourcePlanes)
                m_sourcePointers.push_back(plane.data());
        }
    }
    return S_OK;
}

// Returns either the input itself or m_mapped, which the next call overwrites.
const float* CPcmFormatter::Map(const float* in, int frames)
{
    const int src = m_sourceChannels;
    const int dst = m_target.channels;
    if (src == dst)
        return in; // nothing to map
    float* out = m_mapped.data();
    for (int f = 0; f < frames; ++f, in += src, out += dst) {
        if (src == 1 && dst >= 2) {
            std::fill(out, out + dst, 0.0f);
            out[0] = out[1] = in[0];
        } else if (src == 6 && dst == 2) {
            // Front left, front right, centre, LFE, surround left, surround right.
            out[0] = in[0] + kMinus3dB * (in[2] + in[4]);
            // The centre goes to both sides and in[3] to neither. With 0.5 front right, 0.2 centre
            // and 0.1 surround right, the sum is 0.5 + 0.7071 * 0.3, about 0.712.
            out[1] = in[1] + kMinus3dB * (in[2] + in[5]);
        } else {
            // Other layouts keep their leading channels: 2 to 4 gives left, right and two silent
            // channels, and 4 to 2 drops the last two.
            const int common = std::min(src, dst);
            std::copy(in, in + common, out);
            std::fill(out + common, out + dst, 0.0f);
        }
    }
    return m_mapped.data();
}

void CPcmFormatter::Store(const float* frames, int count, std::vector<uint8_t>& out)
{
    const int channels = m_target.channels;
    const size_t width = m_target.bitsPerSample / 8;
    const size_t start = out.size();
    // Resizing may move the storage, so the write pointer is taken only afterwards. 100 stereo
    // frames at 24 bits add 600 bytes.
    out.resize(start + static_cast<size_t>(count) * static_cast<size_t>(channels) * width);
    uint8_t* p = out.data() + start;
    const size_t samples = static_cast<size_t>(count) * static_cast<size_t>(channels);
    if (!m_dither) {
        // Without dither every sample is converted alike.
        StoreSamplesLE(frames, samples, m_target.bitsPerSample, p);
        return;
    }
    StoreDithered(m_ditherers, count, channels, width, p,
                  [&](int c, int f) { return frames[static_cast<size_t>(f) * static_cast<size_t>(channels) + static_cast<size_t>(c)]; });
}

// Null means there is no rate conversion and the caller must use Process. Otherwise there is one
// plane per source channel, each to be filled with at most maxFrames samples before ProcessPlanes.
float* const* CPcmFormatter::InputPlanes() noexcept
{
    if (!m_resampler)
        return nullptr;
    return m_sourcePointers.empty() ? m_resampler->InputPlanes() : m_sourcePointers.data();
}

// Follows the same channel rules as Map, so a change to one belongs in both. It writes straight
// into the converter's input and relies on ProcessPlanes having checked that the converter and
// source planes exist.
void CPcmFormatter::MapPlanes(int frames)
{
    const int src = m_sourceChannels;
    const int dst = m_target.channels;
    float* const* out = m_resampler->InputPlanes();
    const float* const* in = m_sourcePointers.data();
    const auto n = static_cast<size_t>(frames);
    if (src == 1 && dst >= 2) {
        std::copy_n(in[0], n, out[0]);
        std::copy_n(in[0], n, out[1]);
        for (int c = 2; c < dst; ++c)
            std::fill_n(out[c], n, 0.0f);
    } else if (src == 6 && dst == 2) {
        for (size_t i = 0; i < n; ++i) {
            out[0][i] = in[0][i] + kMinus3dB * (in[2][i] + in[4][i]);
            out[1][i] = in[1][i] + kMinus3dB * (in[2][i] + in[5][i]);
        }
    } else {
        const int common = std::min(src, dst);
        for (int c = 0; c < common; ++c)
            std::copy_n(in[c], n, out[c]);
        for (int c = common; c < dst; ++c)
            std::fill_n(out[c], n, 0.0f);
    }
}

void CPcmFormatter::StorePlanes(const float* const* planes, int count, std::vector<uint8_t>& out)
{
    const int channels = m_target.channels;
    const size_t width = m_target.bitsPerSample / 8;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(count) * static_cast<size_t>(channels) * width);
    uint8_t* p = out.data() + start;
    // Dither is tested first because the faster stereo and fixed-width paths bypass the ditherers.
    if (m_dither)
        StoreDithered(m_ditherers, count, channels, width, p, [&](int c, int f) { return planes[c][f]; });
    else if (channels == 2)
        InterleaveStereoLE(planes[0], planes[1], static_cast<uint32_t>(count), m_target.bitsPerSample, p);
    else if (width == 2)
        InterleavePlanes<16>(planes, channels, count, p);
    else
        InterleavePlanes<24>(planes, channels, count, p);
}

void CPcmFormatter::ProcessPlanes(int frames, std::vector<uint8_t>& out)
{
    if (frames <= 0 || !m_resampler)
        return;
    if (!m_sourcePointers.empty())
        MapPlanes(frames);
    // The converter may return no frames for a run, in which case nothing is appended.
    const int made = m_resampler->ProcessPlanes(frames);
    if (made > 0)
        StorePlanes(m_resampler->OutputPlanes(), made, out);
}

void CPcmFormatter::Process(const float* in, int frames, std::vector<uint8_t>& out)
{
    if (frames <= 0)
        return;
    // With equal channel counts this is the caller's own buffer, so no copy is made before storing
    // or converting.
    const float* mapped = Map(in, frames);
    if (!m_resampler) {
        Store(mapped, frames, out);
        return;
    }
    const int made = m_resampler->Process(frames, mapped, m_resampled.data());
    if (made > 0)
        Store(m_resampled.data(), made, out);
}

// To be called after the last run; without a rate converter nothing is held back and the output
// stays unchanged.
void CPcmFormatter::Flush(std::vector<uint8_t>& out)
{
    if (!m_resampler)
        return;
    const int made = m_resampler->Flush(m_resampled.data());
    if (made > 0)
        Store(m_resampled.data(), made, out);
}

// Drains the converter into the scratch buffer and discards the result, so frames from before a
// jump in the source do not sound after it.
void CPcmFormatter::Reset()
{
    if (m_resampler)
        (void)m_resampler->Flush(m_resampled.data());
}

} // namespace soundpool
