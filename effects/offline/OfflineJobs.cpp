/*
 * Runs the block-by-block work of two offline effects: a peak normaliser and a two-channel
 * restoration filter. Both pull exact blocks from a reader, check for a stop before each block and
 * report progress after it, and any failing HRESULT ends the job. The normaliser needs two passes,
 * since its gain follows from the loudest sample of all targets: Run measures first, then hands
 * over to the base class, and ProcessRange applies the gain. The restorer needs one pass, but must
 * open its unit first and shift the output back by the unit's delay.
 */
#include "effects/offline/OfflineJobs.h"

#include "effects/units/CBuiltinEffectUnit.h"
#include "model/buffers/CMtSampleData.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/soundfiles/CMtSoundSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Frames of [from, to) still to go after done; 0 when none.
uint32_t Remaining(double from, double to, double done) noexcept
{
    // A fraction of a frame is dropped: from 0.25 to 10.75 leaves 10.5, so 10 frames are read, and
    // the 0.5 left then gives 0 and ends the loop. A reversed range is negative and gives 0 as
    // well.
    const double left = to - from - done;
    return left >= 1.0 ? static_cast<uint32_t>(std::min(left, double{COfflineJob::kBlockFrames})) : 0;
}

// The largest |sample|: eight independent lanes, so the loop runs as vector maxima.
float LargestMagnitude(const float* samples, uint32_t n) noexcept
{
    constexpr uint32_t kLanes = 8;
    float lanes[kLanes] = {};
    uint32_t i = 0;
    // With n = 19, two rounds fill the lanes from 16 samples and the loop after it takes the last
    // 3. A NaN fails the comparison and leaves its lane as it was.
    for (; i + kLanes <= n; i += kLanes)
        for (uint32_t k = 0; k < kLanes; ++k) {
            const float v = std::fabs(samples[i + k]);
            lanes[k] = lanes[k] < v ? v : lanes[k];
        }
    float largest = 0.0f;
    for (; i < n; ++i)
        largest = std::max(largest, std::fabs(samples[i]));
    for (float lane : lanes)
        largest = std::max(largest, lane);
    return largest;
}

} // namespace

// ---- Shared steps ----

HRESULT COfflineJob::ReadExactly(CMtSoundSource& reader, CMtSampleData& block, uint32_t n)
{
    uint32_t got = 0;
    const HRESULT hr = reader.Read(block, n, &got);
    if (FAILED(hr))
        return hr;
    return got == n ? S_OK : E_FAIL; // the file ends before the element does
}

HRESULT COfflineJob::Progress(uint32_t frames)
{
    // Counted even without a callback. A failing callback ends the job, because callers return
    // this result; success codes other than S_OK are flattened.
    m_done += frames;
    if (m_callback == nullptr)
        return S_OK;
    const HRESULT hr = m_callback->OnProgress(m_done, m_total);
    return FAILED(hr) ? hr : S_OK;
}

// Calls step for each block of the range. The range only sets how many frames are read: the reader
// must already stand at from. The same block is reused, and the last one is usually short, so step
// must go by n and not by the capacity. Progress counts a block only once step has succeeded.
template <class Step>
HRESULT COfflineJob::ForEachBlock(CMtSoundSource& reader, double from, double to, Step&& step)
{
    try {
        CMtSampleData block(reader.GetChannelCount(), kBlockFrames);
        if (block.GetCapacity() < kBlockFrames)
            return E_OUTOFMEMORY;
        double done = 0.0;
        for (uint32_t n; (n = Remaining(from, to, done)) > 0;) {
            HRESULT hr = CheckStop();
            if (FAILED(hr) || FAILED(hr = ReadExactly(reader, block, n)))
                return hr;
            done += n;
            if (FAILED(hr = step(block, n)) || FAILED(hr = Progress(n)))
                return hr;
        }
        return S_OK;
    } catch (...) {
        // Step may throw too; everything leaves here as an HRESULT.
        return E_UNEXPECTED;
    }
}

// ---- Normalize ----

CBWEffectNormalize::~CBWEffectNormalize()
{
    // Waits here and not only in a base class: once this body ends, the members and overrides a
    // running job uses are gone.
    Wait();
}

HRESULT CBWEffectNormalize::Process(CMtSampleData& in, CMtSampleData& out, uint32_t frames, uint32_t* done)
{
    // Passes the sound through unchanged, as the gain is known only after a whole range has been
    // measured.
    const HRESULT hr = out.Assign(in, frames);
    if (done != nullptr)
        *done = frames;
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CBWEffectNormalize::SetPercent(int percent)
{
    SetLevel(percent * 0.01);
    return S_OK;
}

void CBWEffectNormalize::SetLevel(double level)
{
    // The level keeps its fraction while the percent is rounded: 0.707 is stored as such and shown
    // as 71.
    m_level = static_cast<float>(level);
    m_percent = static_cast<int>(std::lround(level * 100.0));
}

// The reader must stand at from. On failure peak stays 0, never a partial maximum. Measuring goes
// through ForEachBlock, so these frames advance the progress count as well.
HRESULT CBWEffectNormalize::MeasurePeak(CMtSoundSource& reader, double from, double to, float* peak)
{
    if (peak == nullptr)
        return E_INVALIDARG;
    *peak = 0.0f;
    float largest = 0.0f;
    const HRESULT hr = ForEachBlock(reader, from, to, [&](CMtSampleData& block, uint32_t n) {
        for (int c = 0; c < block.GetChannelCount(); ++c)
            largest = std::max(largest, LargestMagnitude(block.GetChannel(c), n));
        return S_OK;
    });
    if (SUCCEEDED(hr))
        *peak = largest;
    return hr;
}

HRESULT CBWEffectNormalize::Run()
{
    try {
        m_peak = 0.0f;
        // One peak is taken over all targets, so they share one gain and keep their balance: peaks
        // 0.25 and 0.5 with level 1.0 give gain 2 and end at 0.5 and 1.0.
        for (CMtSoundElement* target : m_targets) {
            CMtSoundSource* source = target != nullptr ? target->GetSoundSource() : nullptr;
            if (source == nullptr)
                return E_FAIL;
            std::unique_ptr<CMtSoundSource> reader;
            HRESULT hr = source->Duplicate(reader, false, m_directory);
            if (SUCCEEDED(hr))
                hr = reader->Open();
            if (SUCCEEDED(hr))
                hr = reader->Seek(target->GetMediaStart());
            float peak = 0.0f;
            if (SUCCEEDED(hr))
                hr = MeasurePeak(*reader, target->GetMediaStart(), target->GetMediaEnd(), &peak);
            // Closed before hr is tested, so a failed seek or measurement does not leave the
            // reader open.
            if (reader && reader->IsOpen(nullptr))
                (void)reader->Close();
            if (FAILED(hr))
                return hr;
            m_peak = std::max(m_peak, peak);
        }
        // Silence cannot be lifted, and a peak at the level needs nothing: no files.
        if (m_peak == 0.0f || m_peak == m_level)
            return S_OK;
        // The test above keeps the divisor from being zero. A peak over the level gives a gain
        // below 1: level 0.5 and peak 0.8 give 0.625. It must be set before the base class runs,
        // since ProcessRange multiplies by it.
        m_gain = m_level / m_peak;
        return CMtOfflineEffect::Run();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBWEffectNormalize::ProcessRange(CMtSoundSource& reader, CMtSoundSource& writer, double from, double to)
{
    return ForEachBlock(reader, from, to, [&](CMtSampleData& block, uint32_t n) {
        // ApplyGain takes no frame count, so a short last block has to carry its own.
        HRESULT hr = block.SetFrameCount(n);
        if (FAILED(hr))
            return hr;
        block.ApplyGain(m_gain);
        uint32_t written = 0;
        if (FAILED(hr = writer.Write(block, n, &written)))
            return hr;
        return written == n ? S_OK : E_FAIL;
    });
}

// ---- Noise reduction ----

CBWEffectBrisholmNoiseReduction::CBWEffectBrisholmNoiseReduction(const std::string& vendorName,
                                                                 const std::string& hostName, int hostVersion,
                                                                 void* instance)
    : m_vendor(vendorName), m_hostName(hostName), m_hostVersion(hostVersion), m_instance(instance)
{
    try {
        m_unit = std::make_unique<CRestorerEffectUnit>(vendorName, hostName, hostVersion);
    } catch (...) {
        m_unit.reset(); // a job without its unit answers E_FAIL
    }
}

CBWEffectBrisholmNoiseReduction::~CBWEffectBrisholmNoiseReduction()
{
    Wait(); // the worker uses the unit
}

HRESULT CBWEffectBrisholmNoiseReduction::Prepare(int /*channels*/, int /*bits*/, int sampleRate)
{
    // The unit is opened once, with the first caller's rate; ProcessRange therefore passes the
    // rate on again for each range. A failed open leaves m_prepared false, so the next call tries
    // again.
    if (m_prepared)
        return S_OK;
    if (!m_unit)
        return E_UNEXPECTED;
    CEffectDescriptor descriptor(m_vendor, m_hostName, m_hostVersion);
    descriptor.m_nKind = CEffectDescriptor::kKindRestorer;
    descriptor.m_hInstance = m_instance;
    descriptor.m_nBlockSize = static_cast<int>(kBlockFrames);
    descriptor.m_nSampleRate = sampleRate;
    const HRESULT hr = m_unit->OpenFromDescriptor(&descriptor);
    if (FAILED(hr))
        return E_UNEXPECTED;
    m_prepared = true;
    return hr;
}

HRESULT CBWEffectBrisholmNoiseReduction::Reset()
{
    if (!m_unit)
        return E_FAIL;
    return m_unit->Reset(3.5);
}

void CBWEffectBrisholmNoiseReduction::GrowPlanes(uint32_t frames)
{
    if (m_capacity >= frames)
        return;
    // Growing discards what the planes held, so it must come before RunUnit fills them. The
    // capacity is updated last: if an allocation throws, the next call starts over.
    for (std::vector<float>* plane : {&m_inL, &m_inR, &m_outL, &m_outR})
        plane->assign(frames, 0.0f);
    m_capacity = frames;
}

// Leaves its result in m_outL and m_outR until the next call. The planes must already hold n
// frames, so callers run GrowPlanes first. The unit gets copies, as its input pointers are not
// const.
HRESULT CBWEffectBrisholmNoiseReduction::RunUnit(const CMtSampleData& in, uint32_t n)
{
    if (!m_unit)
        return E_FAIL;
    const float* left = in.GetChannel(0);
    // A mono source feeds both inputs; callers then take only the left output.
    const float* right = in.GetChannelCount() > 1 ? in.GetChannel(1) : left;
    if (left == nullptr) {
        std::fill_n(m_inL.begin(), n, 0.0f);
        std::fill_n(m_inR.begin(), n, 0.0f);
    } else {
        std::copy_n(left, n, m_inL.begin());
        std::copy_n(right, n, m_inR.begin());
    }
    float* ins[IMtEffectNode::kPins] = {m_inL.data(), m_inR.data()};
    float* outs[IMtEffectNode::kPins] = {m_outL.data(), m_outR.data()};
    int done = 0;
    return FAILED(m_unit->Process(ins, outs, static_cast<int>(n), &done)) ? E_UNEXPECTED : S_OK;
}

HRESULT CBWEffectBrisholmNoiseReduction::Process(CMtSampleData& in, CMtSampleData& out, uint32_t frames,
                                                 uint32_t* done)
{
    try {
        HRESULT hr = S_OK;
        if (out.GetCapacity() < frames || out.GetChannelCount() < in.GetChannelCount())
            hr = out.Assign(in, frames);
        else
            hr = out.CopyFrom(0, in, 0, frames); // bypass, and the channels beyond the second
        if (FAILED(hr))
            return hr;
        if (done != nullptr)
            *done = frames;
        // The copy above already is the bypass result. Relaxed order is enough, as no other data
        // is published through this flag.
        if (m_bypass.load(std::memory_order_relaxed) != 0 || frames == 0)
            return S_OK;
        GrowPlanes(frames);
        if (FAILED(hr = RunUnit(in, frames)))
            return hr;
        // Written without shifting, so the unit's delay stays audible here, unlike in
        // ProcessRange.
        std::copy_n(m_outL.begin(), frames, out.GetChannel(0));
        if (in.GetChannelCount() > 1)
            std::copy_n(m_outR.begin(), frames, out.GetChannel(1));
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CBWEffectBrisholmNoiseReduction::ProcessRange(CMtSoundSource& reader, CMtSoundSource& writer, double from,
                                                      double to)
{
    try {
        const int channels = reader.GetChannelCount();
        HRESULT hr = Prepare(channels, reader.GetBitsPerSample(), reader.GetSampleRate());
        if (FAILED(hr))
            return hr;
        (void)m_unit->SetSampleRate(reader.GetSampleRate());
        // The restorer delays its output: drop that many leading frames and feed as
        // many silent ones after the end, so the result lines up with its source.
        int delay = 0;
        if (FAILED(m_unit->GetInitialDelay(&delay)))
            delay = 0;
        CMtSampleData input(channels, kBlockFrames);
        CMtSampleData output(channels, kBlockFrames);
        if (input.GetCapacity() < kBlockFrames || output.GetCapacity() < kBlockFrames)
            return E_OUTOFMEMORY;
        // Once is enough: neither a read nor a tail round exceeds kBlockFrames.
        GrowPlanes(kBlockFrames);
        double done = 0.0;
        // Both counters start at the delay, so as many frames are written as were read. With
        // blocks of 1000, a delay of 100 and a range of 2500, the rounds take 1000, 1000, 500 and
        // 100 silent frames and write 900, 1000, 500 and 100.
        uint32_t toDrop = static_cast<uint32_t>(delay);
        uint32_t tail = static_cast<uint32_t>(delay);
        // Input frames waiting in the delay, for the channels passed through unchanged.
        std::vector<std::vector<float>> pending(static_cast<size_t>(std::max(channels - 2, 0)));
        for (;;) {
            if (FAILED(hr = CheckStop()))
                return hr;
            uint32_t n = Remaining(from, to, done);
            const bool reading = n > 0;
            if (reading) {
                if (FAILED(hr = ReadExactly(reader, input, n)))
                    return hr;
                done += n;
            } else if (tail > 0) {
                n = std::min(tail, kBlockFrames);
                tail -= n;
                // The block still holds the last frames read, which would otherwise be fed again.
                input.Clear();
            } else {
                break;
            }
            if (FAILED(hr = RunUnit(input, n)))
                return hr;
            // Channels from the third on bypass the unit, so they are held back to stay in step
            // with the first two. After each round a queue holds as many frames as have been
            // dropped so far; what remains at the end is the silent tail.
            for (size_t k = 0; k < pending.size(); ++k) {
                const float* samples = input.GetChannel(static_cast<int>(k) + 2);
                pending[k].insert(pending[k].end(), samples, samples + n);
            }
            // A delay longer than a block spans rounds: with 1500 and blocks of 1000, the first
            // round writes nothing and the second drops 500.
            const uint32_t skip = std::min(toDrop, n);
            toDrop -= skip;
            const uint32_t out = n - skip;
            if (out > 0) {
                std::copy_n(m_outL.begin() + skip, out, output.GetChannel(0));
                if (channels > 1)
                    std::copy_n(m_outR.begin() + skip, out, output.GetChannel(1));
                for (size_t k = 0; k < pending.size(); ++k) {
                    std::copy_n(pending[k].begin(), out, output.GetChannel(static_cast<int>(k) + 2));
                    pending[k].erase(pending[k].begin(), pending[k].begin() + out);
                }
                if (FAILED(hr = output.SetFrameCount(out)))
                    return hr;
                uint32_t written = 0;
                if (FAILED(hr = writer.Write(output, out, &written)))
                    return hr;
                if (written != out)
                    return E_FAIL;
            }
            // Tail rounds are not counted, since their frames lie outside the range.
            if (reading && FAILED(hr = Progress(n)))
                return hr;
        }
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
