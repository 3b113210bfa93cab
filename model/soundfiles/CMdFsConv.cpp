/*
 * Feeds interleaved float frames through the resampler in blocks and appends the results to the
 * caller's vector. Setup must come first, since it fixes the block size and sizes the scratch
 * buffer that Process and Flush write into.
 */
#include "model/soundfiles/CMdFsConv.h"

#include <algorithm>

HRESULT CMdFsConv::Setup(int inputRate, int outputRate, int bits, int channels)
{
    const int block = m_converter.Setup(inputRate, outputRate, bits, channels, 0, 4096);
    if (block <= 0)
        return E_FAIL;
    m_channels = channels;
    m_bits = bits;
    m_inputBlock = block;
    m_outputBlock = m_converter.GetMaxOutFrames();
    try {
        m_block.assign(static_cast<size_t>(m_outputBlock) * static_cast<size_t>(channels), 0.0f);
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CMdFsConv::Convert(const float* in, uint32_t frames, bool last, std::vector<float>& out)
{
    if (m_inputBlock <= 0)
        return E_FAIL;
    const auto channels = static_cast<size_t>(m_channels);
    uint32_t done = 0;
    while (done < frames) {
        // With an input block of 4096, 10000 frames go in as 4096, 4096 and 1808.
        const auto n = static_cast<int>(std::min<uint32_t>(frames - done, static_cast<uint32_t>(m_inputBlock)));
        const int got = m_converter.Process(n, in + done * channels, m_block.data());
        if (got < 0)
            return E_FAIL;
        // The resampler counts frames, so 100 stereo frames append 200 floats.
        out.insert(out.end(), m_block.begin(), m_block.begin() + static_cast<long>(got * channels));
        done += static_cast<uint32_t>(n);
    }
    // Also runs with zero input frames, which drains the filter alone.
    if (last) {
        const int got = m_converter.Flush(m_block.data());
        if (got < 0)
            return E_FAIL;
        out.insert(out.end(), m_block.begin(), m_block.begin() + static_cast<long>(got * channels));
    }
    return S_OK;
}
