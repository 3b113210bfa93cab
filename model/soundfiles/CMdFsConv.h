#pragma once
// The rate converter of one sound file: a resampler set up for the file's rate pair,
// fed in input blocks of its block size. Its filter state carries from read to read.

#include "model/buffers/CSampleRateConverter.h"
#include "platform/Result.h"

#include <cstdint>
#include <vector>

class CMdFsConv final {
public:
    // E_FAIL when the resampler cannot be set up for the rates.
    [[nodiscard]] HRESULT Setup(int inputRate, int outputRate, int bits, int channels);
    // Converts `frames` interleaved frames (appending to out); on the last block the
    // filter is drained as well (and reset for a new run). E_FAIL on a resampler error.
    [[nodiscard]] HRESULT Convert(const float* in, uint32_t frames, bool last, std::vector<float>& out);

private:
    CSampleRateConverter m_converter;
    int m_channels = 0;
    int m_bits = 0;
    int m_inputBlock = 0;
    int m_outputBlock = 0;
    std::vector<float> m_block;
};
