/*
 * Pulls PCM from the owner's callback in blocks and hands it on as packed DSD words. ProcessDSD
 * empties the modulators' rings into the output planes and calls Refill when channel 0 runs dry;
 * Refill fetches a block, interpolates each channel and runs the delta-sigma loops, which put new
 * words in the rings. The second channel's interpolation can run on a side thread, while the loops
 * stay on the calling thread. Input and work buffers are sized from m_lPCMPacketSize, so they have
 * to change together with it.
 */
#include "dsd-engine/convert/CPCMToDSD.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace {

// Each byte has four ones and four zeros, so as a one-bit signal the word averages to zero.
constexpr int32_t kIdleWord = 0x69696969;

// index counts 32-bit words, not samples. The copy goes byte by byte, so the bits are not
// converted as a float value would be.
void StoreWord(float* plane, int32_t index, int32_t word) noexcept
{
    std::memcpy(reinterpret_cast<unsigned char*>(plane) + 4 * static_cast<int64_t>(index), &word, 4);
}

// One channel's pull through its modulator's stages (the owners feed full scale at 0.5);
// the count of samples left in `out` for its loop.
long Interpolate(CPCMToDSDModulator& modulator, const float* x, long n, double* scaled, double* out) noexcept
{
    for (long t = 0; t < n; ++t)
        scaled[t] = static_cast<double>(x[t] * 0.5f);
    return modulator.Interpolate(scaled, n, out);
}

}  // namespace

// A thread that runs one channel's stages over a block at a time, handed over and
// waited for under one lock.
class CPCMToDSD::CSideChannel {
public:
    CSideChannel() : m_thread([this] { Run(); }) {}
    ~CSideChannel()
    {
        {
            // Set under the lock, or the thread could test its condition, miss the wake-up and
            // sleep on while join waits for ever.
            std::lock_guard<std::mutex> lock(m_lock);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    CSideChannel(const CSideChannel&) = delete;
    CSideChannel& operator=(const CSideChannel&) = delete;

    // Pair each Start with a Finish before the next Start. The modulator and the buffers are only
    // borrowed, and the caller must leave them alone until Finish returns.
    void Start(CPCMToDSDModulator* modulator, const float* x, long n, double* scaled, double* out)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_modulator = modulator;
            m_input = x;
            m_count = n;
            m_scaled = scaled;
            m_out = out;
            m_busy = true;
        }
        m_changed.notify_all();
    }
    // The count of samples the block left in Start's `out`.
    long Finish()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // One condition variable serves both directions; the predicates on m_busy and m_quit tell
        // a new block, a finished one and the end apart.
        m_changed.wait(lock, [this] { return !m_busy; });
        return m_result;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [this] { return m_busy || m_quit; });
            // m_busy is tested rather than m_quit, so a block already handed over is finished
            // before the thread ends.
            if (!m_busy)
                return;
            // The work runs unlocked so that Start's caller can get on with its own channel;
            // m_busy stays true meanwhile, which holds Finish back.
            lock.unlock();
            const long result = Interpolate(*m_modulator, m_input, m_count, m_scaled, m_out);
            lock.lock();
            m_result = result;
            m_busy = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    CPCMToDSDModulator* m_modulator = nullptr;
    const float* m_input = nullptr;
    long m_count = 0;
    double* m_scaled = nullptr;
    double* m_out = nullptr;
    long m_result = 0;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread; // last: it starts once the rest is built
};

CPCMToDSD::CPCMToDSD()
{
    SetInCh(0);
    SetOutCh(2);
}

CPCMToDSD::~CPCMToDSD() = default;

bool CPCMToDSD::SetChannelWorkers(bool on)
{
    if (!on) {
        m_side.reset();
        return true;
    }
    if (m_side)
        return true;
    // Starting a thread can throw. False then means only that there is no side thread: Refill
    // interpolates both channels itself.
    try {
        m_side = std::make_unique<CSideChannel>();
    } catch (...) {
        m_side.reset();
        return false;
    }
    return true;
}

bool CPCMToDSD::IsSupportedRate(float fs) noexcept
{
    // Exact comparison works because these whole numbers are all exact in a float; 44100.5 is
    // refused.
    return fs == 44100.0f || fs == 48000.0f || fs == 88200.0f || fs == 96000.0f || fs == 176400.0f ||
           fs == 192000.0f;
}

std::unique_ptr<CPCMToDSDModulator> CPCMToDSD::MakeModulator(float fs)
{
    std::unique_ptr<CPCMToDSDModulator> m;
    if (fs == 44100.0f)
        m.reset(new (std::nothrow) CPCM44ToDSD);
    else if (fs == 48000.0f)
        m.reset(new (std::nothrow) CPCM48ToDSD);
    else if (fs == 88200.0f)
        m.reset(new (std::nothrow) CPCM88ToDSD);
    else if (fs == 96000.0f)
        m.reset(new (std::nothrow) CPCM96ToDSD);
    else if (fs == 176400.0f)
        m.reset(new (std::nothrow) CPCM176ToDSD);
    else if (fs == 192000.0f)
        m.reset(new (std::nothrow) CPCM192ToDSD);
    if (m) {
        m->Init();
        // A modulator that got no ring is dropped, so callers see one sign of failure, null, for
        // both kinds of missing memory.
        if (!m->m_Core.m_OutRing.IsAllocated())
            m.reset();
    }
    return m;
}

int CPCMToDSD::Channels() const noexcept
{
    // Keeps channel indices inside the two-entry arrays whatever output count was set.
    return std::clamp(GetOutCh(), 0, kChannels);
}

bool CPCMToDSD::CreateConvModule()
{
    DeleteConvModule();
    if (!IsSupportedRate(m_fPCMFs))
        return false;
    for (auto& m : m_pModulator)
        if (!(m = MakeModulator(m_fPCMFs))) {
            DeleteConvModule();
            return false;
        }
    return true;
}

bool CPCMToDSD::DeleteConvModule()
{
    for (auto& m : m_pModulator)
        m.reset();
    return true;
}

bool CPCMToDSD::InitConvModule()
{
    for (auto& m : m_pModulator)
        if (m && m_lPCMPacketSize > 0)
            m->m_Core.m_OutRing.Create(4 * m_lPCMPacketSize, 1, 1, false);
    return true;
}

bool CPCMToDSD::InitSrcU()
{
    for (auto& m : m_pModulator)
        if (m)
            m->Init();
    return true;
}

bool CPCMToDSD::Initialize(int32_t packetSize, float fs, bool dsd)
{
    bool ok = true;
    for (int c = 0; c < kChannels; ++c) {
        m_inputStorage[c].reset(new (std::nothrow) float[static_cast<size_t>(std::max(m_lPCMPacketSize, 1L))]());
        m_pInput[c] = m_inputStorage[c].get();
        ok = ok && m_pInput[c];
    }
    // MakeBlocks stands before ok so that it runs even after an earlier failure; the same goes for
    // CreateConvModule below. The unit ends up initialized either way, and only the result tells
    // that something is missing.
    ok = MakeBlocks() && ok;
    ok = CreateConvModule() && ok;
    // This is the chain's rate; the modulators were chosen by m_fPCMFs, which SetPCMFs sets.
    SetFs(fs);
    SetPacketSize(packetSize);
    SetDSDMode(dsd);
    SetInitialized(true);
    return ok;
}

bool CPCMToDSD::Uninitialize()
{
    // The side thread is joined first, before the buffers and the modulator it works with are
    // freed.
    m_side.reset();
    for (int c = 0; c < kChannels; ++c) {
        m_inputStorage[c].reset();
        m_pInput[c] = nullptr;
        m_scaled[c].reset();
        m_interpolated[c].reset();
    }
    DeleteConvModule();
    SetInitialized(false);
    return true;
}

bool CPCMToDSD::SetPCMFs(float fs)
{
    if (!IsSupportedRate(fs))
        return false;
    // Both modulators are built aside, so a failure leaves the old rate and its modulators in use.
    // On success the words still queued in the old rings are dropped.
    std::array<std::unique_ptr<CPCMToDSDModulator>, kChannels> mods;
    for (auto& m : mods)
        if (!(m = MakeModulator(fs)))
            return false;
    m_fPCMFs = fs;
    m_pModulator = std::move(mods);
    return true;
}

bool CPCMToDSD::MakeBlocks()
{
    const long n = std::max(m_lPCMPacketSize, 1L);
    std::array<std::unique_ptr<double[]>, kChannels> scaled, interpolated;
    for (int c = 0; c < kChannels; ++c) {
        scaled[c].reset(new (std::nothrow) double[static_cast<size_t>(n)]);
        // Sized for the largest count the stages can return for n inputs, whichever rate is set.
        interpolated[c].reset(new (std::nothrow) double[static_cast<size_t>(CPCMToDSDModulator::MaxInterpolated(n))]);
        if (!scaled[c] || !interpolated[c])
            return false;
    }
    m_scaled = std::move(scaled);
    m_interpolated = std::move(interpolated);
    return true;
}

bool CPCMToDSD::SetPCMPacketSize(long n)
{
    if (n <= 0)
        return false;
    std::array<std::unique_ptr<float[]>, kChannels> buffers;
    for (auto& b : buffers) {
        b.reset(new (std::nothrow) float[static_cast<size_t>(n)]());
        if (!b)
            return false;
    }
    const long before = m_lPCMPacketSize;
    // MakeBlocks reads the member, so the new size goes in first and is put back if memory is
    // missing. The input buffers are swapped in only after that last point of failure.
    m_lPCMPacketSize = n;
    if (!MakeBlocks()) {
        m_lPCMPacketSize = before;
        return false;
    }
    InitConvModule();
    m_inputStorage = std::move(buffers);
    for (int c = 0; c < kChannels; ++c)
        m_pInput[c] = m_inputStorage[c].get();
    return true;
}

// With a null callback Refill gives up, and the output turns to idle words once the rings are
// empty.
bool CPCMToDSD::SetCallback(PullCallback callback, void* context)
{
    m_pCallback = callback;
    m_pCallbackVal = context;
    return true;
}

bool CPCMToDSD::ResetBuffer()
{
    InitConvModule();
    InitSrcU();
    return true;
}

long CPCMToDSD::GetPendingWords(int channel) const noexcept
{
    if (channel < 0 || channel >= kChannels || !m_pModulator[channel])
        return 0;
    return m_pModulator[channel]->m_Core.m_OutRing.GetDataSize();
}

bool CPCMToDSD::Process(int64_t position, float** in, float** out)
{
    if (!IsDSDMode())
        return ProcessPCM(position, in, out);
    if (!IsSupportedRate(m_fPCMFs))
        return false;
    return ProcessDSD(out);
}

bool CPCMToDSD::ProcessPCM(int64_t, float** in, float** out)
{
    const int32_t n = PacketSamples();
    // While the input count is the constructor's 0, nothing is copied and the planes keep their
    // contents.
    for (int c = 0; c < GetInCh() && c < kPlaneCount; ++c)
        std::memcpy(out[c], in[c], sizeof(float) * static_cast<size_t>(n));
    return true;
}

bool CPCMToDSD::Refill(int channels)
{
    if (!m_pCallback || !m_pInput[0])
        return false;
    const long asked = m_lPCMPacketSize;
    // The count is held to what the buffers can contain: for a request of 1024, 1500 becomes 1024
    // and -1 becomes 0. Zero means the source has nothing now.
    const long n = std::clamp(m_pCallback(m_pInput, m_pCallbackVal, asked), 0L, asked);
    if (n == 0)
        return false;
    if (!m_pModulator[0] || !m_scaled[0] || !m_interpolated[0])
        return true;
    const bool both = channels == 2 && m_pModulator[1] && m_pInput[1] && m_scaled[1] && m_interpolated[1];
    const bool side = both && m_side;
    if (side)
        m_side->Start(m_pModulator[1].get(), m_pInput[1], n, m_scaled[1].get(), m_interpolated[1].get());
    long counts[kChannels] = {};
    counts[0] = Interpolate(*m_pModulator[0], m_pInput[0], n, m_scaled[0].get(), m_interpolated[0].get());
    if (both && !side)
        counts[1] = Interpolate(*m_pModulator[1], m_pInput[1], n, m_scaled[1].get(), m_interpolated[1].get());
    if (side)
        counts[1] = m_side->Finish();
    CDSMCore& first = m_pModulator[0]->m_Core;
    // ModulatePair takes one count for both loops. With unequal counts each loop runs alone,
    // giving the same words more slowly.
    if (both && counts[0] == counts[1]) {
        CDSMCore::ModulatePair(first, m_pModulator[1]->m_Core, m_interpolated[0].get(), m_interpolated[1].get(),
                               counts[0]);
        return true;
    }
    first.ModulateBlock(m_interpolated[0].get(), counts[0]);
    if (both)
        m_pModulator[1]->m_Core.ModulateBlock(m_interpolated[1].get(), counts[1]);
    return true;
}

bool CPCMToDSD::ProcessDSD(float** out)
{
    const int channels = Channels();
    // Two 32-bit words per sample, so a packet of 1024 samples takes 2048 words in each plane.
    const int32_t words = 2 * PacketSamples();
    if (channels == 0)
        return true;
    // Without modulators (or their rings) nothing could ever fill channel 0.
    const bool usable = m_pModulator[0] && m_pModulator[0]->m_Core.m_OutRing.IsAllocated();
    auto at = [&](int c, int32_t j) {
        return reinterpret_cast<int32_t*>(reinterpret_cast<unsigned char*>(out[c]) + 4 * static_cast<int64_t>(j));
    };
    for (int32_t j = 0; j < words;) {
        long have = usable ? m_pModulator[0]->m_Core.m_OutRing.GetDataSize() : 0;
        // One block may be too short for a whole word: a single sample at 192000 Hz is worth 14.7
        // bits, so at least three pulls are needed to reach 32.
        while (have == 0 && usable && Refill(channels))
            have = m_pModulator[0]->m_Core.m_OutRing.GetDataSize();
        // Only one idle word is written before the source is asked again, so sound can resume
        // within the packet; a silent source is thus called once per idle word.
        if (have == 0) {
            for (int c = 0; c < channels; ++c)
                StoreWord(out[c], j, kIdleWord);
            ++j;
            continue;
        }
        // The rings change only in Refill, so each channel takes as many words at once
        // as channel 0 has, or what it has where that is fewer.
        const long n = std::min<long>(have, words - j);
        (void)m_pModulator[0]->m_Core.m_OutRing.Read(at(0, j), n);
        for (int c = 1; c < channels; ++c)
            if (m_pModulator[c]) {
                // If this channel has fewer words, the remaining slots of its plane keep what they
                // held.
                const long m = std::min(n, m_pModulator[c]->m_Core.m_OutRing.GetDataSize());
                if (m > 0)
                    (void)m_pModulator[c]->m_Core.m_OutRing.Read(at(c, j), m);
            }
        j += static_cast<int32_t>(n);
    }
    return true;
}
