#pragma once
// CTQRKernel: the arithmetic of the direct 2822400 Hz -> 44100 Hz integer conversion.
// Two channels, blocks of 512 DSD elements (64 bits each) in, 512 packed 16- or 24-bit
// little-endian samples per channel out. A 32767-tap low-pass evaluated through 4096
// byte tables, then plain rounding with a 12th-order error-feedback noise shaper that
// switches off after 256 samples that round to 0.
//
// The 8 MB byte tables depend only on the bit depth; kernels of the same depth share
// one set (built on first use, freed with the last kernel). Not thread-safe per kernel.

#include <cstdint>
#include <memory>

class CTQRKernel {
public:
    static constexpr int kBlock = 512;       // DSD elements and output samples per block
    static constexpr int kTables = 4096;     // bytes in the filter window
    using Table = double[256];

    CTQRKernel() = default;
    CTQRKernel(const CTQRKernel&) = delete;
    CTQRKernel& operator=(const CTQRKernel&) = delete;
    ~CTQRKernel();

    // channels must be 2, bits 16 or 24, mode 0. False when the tables or histories
    // cannot be obtained (or for another depth); the kernel then must not Process.
    [[nodiscard]] bool Init(int32_t channels, int32_t bits, int32_t mode);
    // in: 2 blocks of `count` (<= 512) DSD elements, element byte 0 the earliest;
    // out: 2 blocks of 512 * bits / 8 bytes. Returns 1, or -1 when not initialised.
    [[nodiscard]] int32_t Process(const int64_t* const in[2], unsigned char* const out[2], int32_t count) noexcept;

    // Shared byte tables of one depth: built on first request, null when memory for
    // them cannot be obtained. Exposed for the benchmark and the tests.
    [[nodiscard]] static std::shared_ptr<const Table[]> TablesFor(int32_t bits);
    // Test hook: the next n table or history requests fail as if memory were short.
    static void FailNextAllocations(int n) noexcept;

    static const double kShaping[12];

private:
    void Requantise(const double* acc, int ch, int32_t* out) noexcept;

    double m_c[12] = {};
    double m_errL[12] = {};
    double m_errR[12] = {};
    int32_t m_silenceLevel[2] = {0, 0};
    int32_t m_silenceRun[2] = {0, 0};
    int32_t m_lowerClip = 0;
    int32_t m_upperClip = 0;
    bool m_tablesBuilt = false;
    // Per channel the last three blocks of DSD bytes as a ring of 12288 entries, followed
    // by a copy of the ring's first 8192 entries so that every window is contiguous.
    std::unique_ptr<int32_t[]> m_history[2];
    std::shared_ptr<const Table[]> m_tables;
    int32_t m_writePos = 0;
    int32_t m_channels = 0;
    int32_t m_bits = 0;
    int32_t m_mode = 0;
};
