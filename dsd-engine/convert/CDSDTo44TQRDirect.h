#pragma once
// CDSDTo44TQRDirect: stereo DSD64 straight to 16- or 24-bit PCM at 44100 Hz, buffering
// the engine's packets into the kernel's blocks of 512 elements.
//
// Process takes planes 0 and 1 (DSD planes: 8 bytes per packet sample); finished
// samples collect, packed little-endian (2 or 3 bytes each), in m_OutRing[channel],
// which the owner drains in bytes. Output sample n is centred on the first bit of input
// element n; it is delivered one block late (the first computed block is discarded).

#include "dsd-engine/convert/CTQRKernel.h"
#include "dsd-engine/io/CRingBuffer.h"

#include <cstdint>
#include <memory>

class CDSDTo44TQRDirect {
public:
    CDSDTo44TQRDirect() = default;
    virtual ~CDSDTo44TQRDirect() = default;
    CDSDTo44TQRDirect(const CDSDTo44TQRDirect&) = delete;
    CDSDTo44TQRDirect& operator=(const CDSDTo44TQRDirect&) = delete;

    // bits 16 or 24, mode 0. Rebuilds the kernel and empties every ring. False when the
    // kernel cannot get its memory; Process then returns false and converts nothing.
    [[nodiscard]] bool Init(int32_t bits, int32_t mode);
    // planes[0], planes[1]: count packet samples of DSD each. A packet that finds no
    // room is dropped whole. At most one block is converted per call.
    [[nodiscard]] bool Process(const float* const* planes, int32_t count);

    [[nodiscard]] int32_t GetBits() const noexcept { return m_bits; }

    // Packed output bytes per channel.
    CRingBuffer<unsigned char> m_OutRing[2];

private:
    CRingBuffer<int64_t> m_inRing[2];
    std::unique_ptr<unsigned char[]> m_outBlock[2];
    std::unique_ptr<int64_t[]> m_inBlock[2];
    std::unique_ptr<CTQRKernel> m_kernel;
    std::unique_ptr<int64_t[]> m_scratch;  // packet copied to aligned storage
    bool m_firstBlock = true;
    bool m_ready = false;
    int32_t m_bits = 0;
};
