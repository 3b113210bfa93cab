#pragma once
// CBwSpWaveWriter writes a WAVE file whose header is completed when it is closed: the
// plain 44-byte header for one or two channels, the 68-byte extensible header (channel
// mask 63 for six channels, 0 otherwise) for more. A write that would make the RIFF
// size pass 32 bits fails and writes nothing, so the header never lies.
//
// CFsConverter changes the sample rate of interleaved float blocks, a thin class over
// the sound files' rate converter.

#include "model/soundfiles/CMdFsConv.h"
#include "platform/Result.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CBwSpWaveWriter final {
public:
    static constexpr size_t kPlainHeader = 44;
    static constexpr size_t kExtensibleHeader = 68;

    CBwSpWaveWriter() = default;
    virtual ~CBwSpWaveWriter();
    CBwSpWaveWriter(const CBwSpWaveWriter&) = delete;
    CBwSpWaveWriter& operator=(const CBwSpWaveWriter&) = delete;

    HRESULT SetFormat(int channels, int bits, int rate);
    [[nodiscard]] int GetBitsPerSample() const noexcept { return m_bits; }
    [[nodiscard]] int GetSampleFrequency() const noexcept { return m_rate; }
    // Creates (replaces) the file and writes the header with data size 0.
    HRESULT Open(const std::string& path);
    // Appends; the bytes written, or -1 (nothing counted) on failure.
    int64_t Write(const void* bytes, size_t length);
    HRESULT WriteHeader();
    // Rewrites the header and closes; the file is closed whatever the result.
    HRESULT Close();
    [[nodiscard]] bool IsOpen() const noexcept { return m_fd >= 0; }
    [[nodiscard]] uint32_t DataBytes() const noexcept { return m_dataBytes; }

    // The header for a format and data size: 44 bytes for 1 or 2 channels, else 68.
    [[nodiscard]] static std::vector<uint8_t> BuildHeader(int channels, int bits, int rate, uint32_t dataBytes);

private:
    int m_channels = 2;
    int m_bits = 16;
    int m_rate = 44100;
    uint32_t m_dataBytes = 0;
    int m_fd = -1;
};

class CFsConverter final {
public:
    CFsConverter() = default;
    virtual ~CFsConverter() = default;
    // E_FAIL when the resampler cannot be set up for the rates.
    HRESULT Initialize(int channels, int bits, int inputRate, int outputRate);
    // Converts frames interleaved frames into out (replacing its content); with flush the
    // filter's tail is drained too.
    HRESULT Convert(const float* in, uint32_t frames, std::vector<float>& out, bool flush);
    [[nodiscard]] int Channels() const noexcept { return m_channels; }

private:
    CMdFsConv m_converter;
    int m_channels = 0;
    int m_bits = 0;
};
