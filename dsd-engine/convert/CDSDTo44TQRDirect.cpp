// Packet buffering of the direct 44.1 kHz conversion (see CDSDTo44TQRDirect.h).
#include "dsd-engine/convert/CDSDTo44TQRDirect.h"

#include <cstring>
#include <new>

namespace {
// Counts int64 elements, eight kernel blocks of 512. Process takes only packets below this size,
// so 4095 samples is the largest, and m_scratch has room for it.
constexpr long kInCapacity = 4096;
}

bool CDSDTo44TQRDirect::Init(int32_t bits, int32_t mode)
{
    // Stays false until every allocation below has succeeded, so Process refuses to run on a
    // half-built object.
    m_ready = false;
    m_kernel.reset();
    for (auto& r : m_OutRing)
        r.Free();
    for (auto& r : m_inRing)
        r.Free();
    auto kernel = std::make_unique<CTQRKernel>();
    if (!kernel->Init(2, bits, mode))
        return false;
    m_kernel = std::move(kernel);
    m_bits = bits;
    // 512 samples of bits / 8 bytes each: 1024 bytes per channel at 16 bits, 1536 at 24. The
    // output ring has room for eight such blocks.
    const long blockBytes = static_cast<long>(bits) * 64;
    for (int ch = 0; ch < 2; ++ch) {
        m_outBlock[ch].reset(new (std::nothrow) unsigned char[static_cast<size_t>(blockBytes)]);
        m_inBlock[ch].reset(new (std::nothrow) int64_t[CTQRKernel::kBlock]);
        m_inRing[ch].Create(kInCapacity, CTQRKernel::kBlock, CTQRKernel::kBlock, false);
        m_OutRing[ch].Create(blockBytes * 8, blockBytes, blockBytes, false);
        if (!m_outBlock[ch] || !m_inBlock[ch] || !m_inRing[ch].IsAllocated() || !m_OutRing[ch].IsAllocated())
            return false;
    }
    m_scratch.reset(new (std::nothrow) int64_t[kInCapacity]);
    if (!m_scratch)
        return false;
    m_firstBlock = true;
    m_ready = true;
    return true;
}

bool CDSDTo44TQRDirect::Process(const float* const* planes, int32_t count)
{
    if (!m_ready || !planes || count < 0)
        return false;
    if (count < kInCapacity)
        for (int ch = 0; ch < 2; ++ch) {
            if (!planes[ch] || !m_inRing[ch].CanWrite(count))
                continue;
            // A packet sample is 8 bytes of DSD, so the float plane is copied as count int64
            // elements, not as count floats.
            std::memcpy(m_scratch.get(), planes[ch], sizeof(int64_t) * static_cast<size_t>(count));
            (void)m_inRing[ch].Write(m_scratch.get(), count);
        }
    // Too little input is no failure: the elements wait in the rings, so packets of 200 samples
    // complete a block on the third call.
    if (m_inRing[0].GetDataSize() < CTQRKernel::kBlock || m_inRing[1].GetDataSize() < CTQRKernel::kBlock)
        return true;
    (void)m_inRing[0].Read(m_inBlock[0].get(), CTQRKernel::kBlock);
    (void)m_inRing[1].Read(m_inBlock[1].get(), CTQRKernel::kBlock);
    const int64_t* in[2] = {m_inBlock[0].get(), m_inBlock[1].get()};
    unsigned char* out[2] = {m_outBlock[0].get(), m_outBlock[1].get()};
    const int32_t result = m_kernel->Process(in, out, CTQRKernel::kBlock);
    // The first block still runs through the kernel; just its output is withheld.
    if (!m_firstBlock)
        for (int ch = 0; ch < 2; ++ch)
            (void)m_OutRing[ch].Write(m_outBlock[ch].get(), static_cast<long>(m_bits) * 64);
    m_firstBlock = false;
    return result >= 0;
}
