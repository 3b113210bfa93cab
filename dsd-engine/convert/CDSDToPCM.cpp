/*
 * Turns DSD input into PCM packets of a fixed size and hands them to a callback, or copies PCM
 * input straight through. SetPCMFs and SetPCMPacketSize choose the rate, sample format and packet
 * size; Initialize rebuilds packet buffers and, where needed, decimators from these settings.
 * Process then feeds one decimator per channel and drains their rings packet by packet, or does
 * the same with the byte rings of the direct converter for 16- and 24-bit output at 44100 Hz.
 * FlushBuffer sends the short remainder. The packet size counts floats on the first path and bytes
 * on the second.
 */
#include "dsd-engine/convert/CDSDToPCM.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Smallest decimator ring: one packet sample yields up to 5 samples per channel, so
// tiny packets still find room before they are drained.
constexpr long kMinRing = 64;

// Packet samples fed to the decimators in one go.
constexpr int32_t kRunSamples = 256;

}  // namespace

CDSDToPCM::CDSDToPCM()
{
    SetInCh(2);
    SetOutCh(0);
}

// Exact comparison works because these whole rates have exact float values.
bool CDSDToPCM::IsSupportedRate(float fs) noexcept
{
    return fs == 44100.0f || fs == 48000.0f || fs == 88200.0f || fs == 96000.0f || fs == 176400.0f ||
           fs == 192000.0f;
}

// Returns null for an unsupported rate, and also when the object or the ring made by its Init
// finds no memory, so callers need just one test.
std::unique_ptr<CDSDDecimator> CDSDToPCM::MakeDecimator(float fs)
{
    std::unique_ptr<CDSDDecimator> d;
    if (fs == 44100.0f)
        d.reset(new (std::nothrow) CDSDTo44PCM);
    else if (fs == 48000.0f)
        d.reset(new (std::nothrow) CDSDTo48PCM);
    else if (fs == 88200.0f)
        d.reset(new (std::nothrow) CDSDTo88PCM);
    else if (fs == 96000.0f)
        d.reset(new (std::nothrow) CDSDTo96PCM);
    else if (fs == 176400.0f)
        d.reset(new (std::nothrow) CDSDTo176PCM);
    else if (fs == 192000.0f)
        d.reset(new (std::nothrow) CDSDTo192PCM);
    if (d) {
        d->Init();
        if (!d->m_OutBuffer.IsAllocated())
            d.reset();
    }
    return d;
}

int CDSDToPCM::Channels() const noexcept
{
    // The result indexes arrays of kChannels entries, so a larger input count is cut here.
    return std::clamp(GetInCh(), 0, kChannels);
}

bool CDSDToPCM::AllocatePackets(long n, long bits, std::array<std::unique_ptr<float[]>, 2>& out) const
{
    if (n <= 0)
        return false;
    // With bits set, n counts bytes, rounded up to whole floats: 1537 bytes take 385 floats.
    const long floats = bits > 0 ? (n + 3) / 4 : n;
    for (auto& p : out) {
        p.reset(new (std::nothrow) float[static_cast<size_t>(floats)]());
        if (!p)
            return false;
    }
    return true;
}

bool CDSDToPCM::CreateConvModule()
{
    if (IsSupportedRate(m_fPCMFs) && m_pDecimator[0] && m_pDecimator[1]) {
        // Decimators made for the rate already (SetPCMFs) only go back to idle.
        InitSrcU();
        return true;
    }
    DeleteConvModule();
    if (!IsSupportedRate(m_fPCMFs))
        return false;
    for (auto& d : m_pDecimator) {
        d = MakeDecimator(m_fPCMFs);
        // Both channels or neither: a single missing decimator also removes the one already made.
        if (!d) {
            DeleteConvModule();
            return false;
        }
    }
    return true;
}

bool CDSDToPCM::DeleteConvModule()
{
    for (auto& d : m_pDecimator)
        d.reset();
    return true;
}

bool CDSDToPCM::InitConvModule()
{
    // Four packets per ring but at least 64 samples: a packet of 10 gives 64, one of 1024 gives
    // 4096. Create empties the rings, so undelivered samples are lost, while the filter state
    // stays.
    const long capacity = std::max(4 * m_lPCMPacketSize, kMinRing);
    for (auto& d : m_pDecimator)
        if (d && m_lPCMPacketSize > 0)
            d->m_OutBuffer.Create(capacity, 1, 1, false);
    m_l64ConvCounter.store(0, std::memory_order_relaxed);
    return true;
}

bool CDSDToPCM::InitSrcU()
{
    for (auto& d : m_pDecimator)
        if (d)
            d->Init();
    return true;
}

bool CDSDToPCM::Initialize(int32_t packetSize, float fs, bool dsd)
{
    std::array<std::unique_ptr<float[]>, 2> packets;
    // Packet size, width and output rate come from the earlier SetPCMPacketSize and SetPCMFs
    // calls; the arguments of Initialize are stored further down and do not affect these
    // allocations.
    const bool packetsOk = AllocatePackets(m_lPCMPacketSize, m_lBits, packets);
    m_packetStorage = std::move(packets);
    for (int c = 0; c < kChannels; ++c)
        m_pPacket[c] = m_packetStorage[c].get();
    const bool modulesOk = CreateConvModule();
    SetFs(fs);
    SetPacketSize(packetSize);
    SetDSDMode(dsd);
    SetInitialized(true);
    return packetsOk && modulesOk;
}

bool CDSDToPCM::Uninitialize()
{
    // Initialize rebuilds the packets and decimators from the settings kept here, but the direct
    // converter is made by SetPCMFs, so integer output needs that call again.
    m_p44Direct.reset();
    for (int c = 0; c < kChannels; ++c) {
        m_packetStorage[c].reset();
        m_pPacket[c] = nullptr;
    }
    DeleteConvModule();
    SetInitialized(false);
    return true;
}

bool CDSDToPCM::SetPCMFs(float fs, long bits)
{
    // Integer output exists only as 16 or 24 bits at 44100 Hz. A bits value of zero or below
    // selects float output and is stored as 0.
    if (!IsSupportedRate(fs) || (bits > 0 && ((bits != 16 && bits != 24) || fs != 44100.0f)))
        return false;
    const long width = bits > 0 ? bits : 0;
    // Everything new is made first, so a missing allocation changes nothing.
    std::unique_ptr<CDSDTo44TQRDirect> direct;
    if (width) {
        direct.reset(new (std::nothrow) CDSDTo44TQRDirect);
        if (!direct || !direct->Init(static_cast<int32_t>(width), 0))
            return false;
    }
    std::array<std::unique_ptr<CDSDDecimator>, kChannels> decimators;
    for (auto& d : decimators)
        if (!(d = MakeDecimator(fs)))
            return false;
    std::array<std::unique_ptr<float[]>, 2> packets;
    // Fails while the packet size is not positive, so that size has to be in place before the rate
    // can be set.
    if (!AllocatePackets(m_lPCMPacketSize, width, packets))
        return false;

    m_fPCMFs = fs;
    m_pDecimator = std::move(decimators);
    m_p44Direct = std::move(direct);
    m_packetStorage = std::move(packets);
    // The move above freed the old buffers, so the raw pointers have to follow at once.
    for (int c = 0; c < kChannels; ++c)
        m_pPacket[c] = m_packetStorage[c].get();
    m_lBits = width;
    return true;
}

bool CDSDToPCM::SetPCMPacketSize(long n)
{
    std::array<std::unique_ptr<float[]>, 2> packets;
    if (!AllocatePackets(n, m_lBits, packets))
        return false;
    // Stored before InitConvModule, which sizes the rings from it.
    m_lPCMPacketSize = n;
    InitConvModule();
    m_packetStorage = std::move(packets);
    for (int c = 0; c < kChannels; ++c)
        m_pPacket[c] = m_packetStorage[c].get();
    return true;
}

bool CDSDToPCM::SetCallback(PushCallback callback, void* context)
{
    m_pCallback = callback;
    m_pCallbackVal = context;
    return true;
}

bool CDSDToPCM::ResetBuffer()
{
    InitConvModule();
    InitSrcU();
    return true;
}

long CDSDToPCM::GetPendingSamples() const noexcept
{
    // Channel 0 speaks for both, since the decimators are fed equal runs and fill in step.
    return m_pDecimator[0] ? m_pDecimator[0]->m_OutBuffer.GetDataSize() : 0;
}

void CDSDToPCM::Deliver(long count)
{
    Deliver(m_pPacket, count);
}

// A plane may point into a decimator ring or the reused packet buffer, which later output
// overwrites, so the callback must copy what it wants to keep.
void CDSDToPCM::Deliver(void** planes, long count)
{
    if (m_pCallback)
        m_pCallback(planes, m_pCallbackVal, count);
    // Load and store are separate steps, so only one thread may add; others can read the counter
    // meanwhile. It counts floats or bytes, like the packet size, and moves on even without a
    // callback.
    m_l64ConvCounter.store(m_l64ConvCounter.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
}

bool CDSDToPCM::Process(int64_t position, float** in, float** out)
{
    if (!IsDSDMode())
        return ProcessPCM(position, in, out);
    if (!IsSupportedRate(m_fPCMFs))
        return false;
    if (m_fPCMFs == 44100.0f && m_lBits != 0)
        return ProcessDSDInteger(in);
    return ProcessDSDFloat(in);
}

bool CDSDToPCM::ProcessPCM(int64_t, float** in, float** out)
{
    const int32_t n = PacketSamples();
    // PCM goes directly to out, without the callback or the counter.
    for (int c = 0; c < GetInCh() && c < kPlaneCount; ++c)
        std::memcpy(out[c], in[c], sizeof(float) * static_cast<size_t>(n));
    return true;
}

bool CDSDToPCM::ProcessDSDFloat(float** in)
{
    const int channels = Channels();
    // A packet buffer exists only for a positive packet size, so the draining loop below always
    // takes something out and comes to an end.
    if (channels == 0 || !m_pDecimator[0] || !m_pPacket[0])
        return true;
    const int32_t n = PacketSamples();
    auto* first = static_cast<float*>(m_pPacket[0]);
    // Runs of packet samples go through the decimators at once, then every whole packet
    // leaves: the packets are the same as sample by sample as long as a run's output
    // (at most 5 samples a packet sample, plus one) fits beside the less than one packet
    // a ring keeps, in a ring of at least 4 packets. Tiny packets go sample by sample.
    const int32_t run = std::clamp<int32_t>(static_cast<int32_t>(std::min<long>(m_lPCMPacketSize / 3, kRunSamples)),
                                            1, kRunSamples);
    // With packets of 1024, run is 256: at most 1281 new samples join at most 1023 kept ones, 2304
    // in a ring of 4096.
    for (int32_t s = 0; s < n; s += run) {
        const int32_t k = std::min(run, n - s);
        for (int c = 0; c < channels; ++c)
            if (m_pDecimator[c]) {
                // The plane is typed float but holds 8 bytes per packet sample, hence the byte
                // offset 8 * s and two 32-bit words per sample: 256 samples are 512 words.
                m_pDecimator[c]->ProcessWordBytes(reinterpret_cast<const unsigned char*>(in[c]) + 8 * s, 2 * k);
            }
        // A packet that lies in one piece of a ring (whole packets from a ring of four
        // never run round its end) goes out from there; the packet buffer takes the rest.
        for (;;) {
            // Set afresh for each packet, because the previous round may have pointed the planes
            // into the rings. With one input channel, the second plane stays the packet buffer.
            void* planes[kChannels] = {m_pPacket[0], m_pPacket[1]};
            if (float* p = m_pDecimator[0]->m_OutBuffer.TakeInPlace(m_lPCMPacketSize))
                planes[0] = p;
            else if (!m_pDecimator[0]->m_OutBuffer.Read(first, m_lPCMPacketSize))
                break;
            // Channel 0 has decided that a packet is ready; the others received the same number of
            // words and hold as much.
            for (int c = 1; c < channels; ++c)
                if (m_pDecimator[c]) {
                    auto& ring = m_pDecimator[c]->m_OutBuffer;
                    if (float* p = ring.TakeInPlace(m_lPCMPacketSize))
                        planes[c] = p;
                    else
                        ring.Read(static_cast<float*>(m_pPacket[c]), m_lPCMPacketSize);
                }
            Deliver(planes, m_lPCMPacketSize);
        }
    }
    return true;
}

bool CDSDToPCM::ProcessDSDInteger(float** in)
{
    if (!m_p44Direct || !m_pPacket[0] || Channels() < 2)
        return true;
    const float* planes[2] = {in[0], in[1]};
    (void)m_p44Direct->Process(planes, PacketSamples());
    auto* first = static_cast<unsigned char*>(m_pPacket[0]);
    // Sizes are bytes here: a 24-bit block adds 1536 per channel, so packets of 1024 bytes give
    // one delivery and leave 512 for the next call.
    while (m_p44Direct->m_OutRing[0].Read(first, m_lPCMPacketSize)) {
        m_p44Direct->m_OutRing[1].Read(static_cast<unsigned char*>(m_pPacket[1]), m_lPCMPacketSize);
        Deliver(m_lPCMPacketSize);
    }
    return true;
}

bool CDSDToPCM::FlushBuffer()
{
    if (!IsDSDMode() || !IsSupportedRate(m_fPCMFs))
        return false;
    if (!m_pPacket[0])
        return true;
    const int channels = Channels();
    if (m_fPCMFs == 44100.0f && m_lBits != 0) {
        if (!m_p44Direct)
            return true;
        const long n = m_p44Direct->m_OutRing[0].GetDataSize();
        // The packet buffer has room for one packet, so a larger remainder is not read. Process
        // leaves less than that behind.
        if (n <= 0 || n > m_lPCMPacketSize)
            return true;
        m_p44Direct->m_OutRing[0].Read(static_cast<unsigned char*>(m_pPacket[0]), n);
        for (int c = 1; c < channels; ++c) {
            auto& ring = m_p44Direct->m_OutRing[c];
            ring.Read(static_cast<unsigned char*>(m_pPacket[c]), std::min(ring.GetDataSize(), m_lPCMPacketSize));
        }
        Deliver(n);
        return true;
    }
    if (!m_pDecimator[0])
        return true;
    const long n = m_pDecimator[0]->m_OutBuffer.GetDataSize();
    // Only finished samples go out, with n as the shorter count; nothing is pushed through the
    // filters to bring out their tail.
    if (n <= 0 || n > m_lPCMPacketSize)
        return true;
    m_pDecimator[0]->m_OutBuffer.Read(static_cast<float*>(m_pPacket[0]), n);
    for (int c = 1; c < channels; ++c)
        if (m_pDecimator[c]) {
            auto& ring = m_pDecimator[c]->m_OutBuffer;
            // Limited to what this ring holds and to the packet buffer's size, as n was measured
            // on channel 0.
            ring.Read(static_cast<float*>(m_pPacket[c]), std::min(ring.GetDataSize(), m_lPCMPacketSize));
        }
    Deliver(n);
    return true;
}
