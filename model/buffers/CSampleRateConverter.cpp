#include "model/buffers/CSampleRateConverter.h"

#include <algorithm>

namespace {

struct Quality {
    float attenuation16;
    float attenuation24;
    double passBand;
};

constexpr Quality kQualities[] = {
    {70.0f, 70.0f, 0.96},
    {80.0f, 100.0f, 0.97},
    {90.0f, 120.0f, 0.98},
    {96.0f, 144.0f, 0.99},
};

} // namespace

CSampleRateConverter::~CSampleRateConverter() = default;

int CSampleRateConverter::Setup(int inputRate, int outputRate, int bits, int channels, int type, int blockSize)
{
    m_ready = false;
    m_state.reset();
    m_outputPlanes.clear();
    m_outputPointers.clear();
    m_inputPlanes = nullptr;
    m_maxOutFrames = 0;
    m_inputRate = inputRate;
    m_outputRate = outputRate;
    m_bits = bits;
    m_channels = channels;
    m_type = type;
    if (inputRate <= 0 || outputRate <= 0 || channels <= 0 || blockSize < 0)
        return -1;

    const int f = std::min(inputRate, outputRate) / 2;
    m_attenuation = 0.0f;
    // Widths other than 16 and 24 bits, and type 0, take the filter's defaults: half
    // the lower rate as cut-off would leave no transition band.
    m_cutoff = 0;
    if ((bits == 16 || bits == 24) && type >= 1 && type <= 4) {
        const Quality& q = kQualities[type - 1];
        m_attenuation = bits == 16 ? q.attenuation16 : q.attenuation24;
        m_cutoff = static_cast<int>(f * q.passBand);
    }
    m_bytesPerSample = (bits + 7) / 8;
    m_blockSize = blockSize == 0 ? 4096 : blockSize;
    m_state = ResamplerCreate(inputRate, outputRate, channels, m_blockSize, m_attenuation, m_cutoff);
    if (!m_state)
        return -1;
    m_cutoff = m_state->cutoff;
    m_attenuation = m_state->attenuation;
    m_inputPlanes = ResamplerInputPlanes(*m_state);
    m_maxOutFrames = ResamplerMaxOutFrames(*m_state);
    try {
        m_outputPlanes.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(m_maxOutFrames)));
        for (auto& plane : m_outputPlanes)
            m_outputPointers.push_back(plane.data());
    } catch (...) {
        m_state.reset();
        m_outputPlanes.clear();
        m_outputPointers.clear();
        return -1;
    }
    m_ready = true;
    return 4096;
}

int CSampleRateConverter::Interleave(int frames, float* out) noexcept
{
    for (int c = 0; c < m_channels; ++c) {
        const float* plane = m_outputPointers[static_cast<size_t>(c)];
        for (int i = 0; i < frames; ++i)
            out[static_cast<size_t>(i) * static_cast<size_t>(m_channels) + static_cast<size_t>(c)] = plane[i];
    }
    return frames;
}

int CSampleRateConverter::Process(int frames, const float* in, float* out) noexcept
{
    if (!m_ready || frames < 0 || frames > m_blockSize)
        return -1;
    for (int c = 0; c < m_channels; ++c) {
        float* plane = m_inputPlanes[c];
        for (int i = 0; i < frames; ++i)
            plane[i] = in[static_cast<size_t>(i) * static_cast<size_t>(m_channels) + static_cast<size_t>(c)];
    }
    const int produced = ResamplerConvolve(*m_state, m_outputPointers.data(), frames);
    return produced < 0 ? -1 : Interleave(produced, out);
}

int CSampleRateConverter::ProcessPlanes(int frames) noexcept
{
    if (!m_ready || frames < 0 || frames > m_blockSize)
        return -1;
    return ResamplerConvolve(*m_state, m_outputPointers.data(), frames);
}

int CSampleRateConverter::Flush(float* out) noexcept
{
    if (!m_ready)
        return -1;
    return Interleave(ResamplerDrain(*m_state, m_outputPointers.data()), out);
}
