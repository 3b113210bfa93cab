/*
 * The shared half of an instance: each public method does the bookkeeping common to all kinds and
 * then, where the kind has a say, calls one of its virtual operations. Init runs Load and sizes
 * one buffer per port and channel from the counts. In each block the caller clears, queues events
 * and adds samples, the kind processes, and the results are read back through GetOutput and
 * GetEventOutput. SaveRecord and LoadRecord wrap the kind's own state bytes in a header that ties
 * them to its type.
 */
#include "fxhost/base/BwActionBase.h"

#include <algorithm>

namespace fxhost {

bool BW_BASE_actionbase1::Init(void* desc, const BwInstanceFormat& format, BW_ERRORLIST_errorlist2* errors)
{
    m_tempoMap = format.tempoMap;
    m_blockLength = std::max(0, format.blockLength);
    m_sampleRate = format.sampleRate;
    m_moduleInstance = format.moduleInstance;
    // The counts start at zero, so a kind must have called SetChannelCount by the time Load
    // returns or it gets no buffers. The format is stored first, which lets Load use BlockLength
    // and SampleRate.
    if (!Load(desc, format, errors))
        return false;
    const auto n = static_cast<size_t>(m_blockLength);
    m_eventIn.assign(static_cast<size_t>(m_counts[kEventInputs]), BwEventList());
    m_eventOut.assign(static_cast<size_t>(m_counts[kEventOutputs]), BwEventList());
    m_audioIn.assign(static_cast<size_t>(m_counts[kAudioInputs]), std::vector<float>(n));
    m_audioOut.assign(static_cast<size_t>(m_counts[kAudioOutputs]), std::vector<float>(n, 0.0f));
    return true;
}

void BW_BASE_actionbase1::Lock()
{
    m_lock.lock();
    ++m_depth;
}

void BW_BASE_actionbase1::Unlock()
{
    if (m_depth <= 0)
        return; // an Unlock without Lock must not release a lock this thread never took
    // Lowered while the lock is still held, because another thread may enter and change the count
    // as soon as it is released.
    --m_depth;
    m_lock.unlock();
}

void BW_BASE_actionbase1::SetActive(bool on)
{
    std::lock_guard lock(m_lock);
    // A repeated call stops here, so OnActiveChanged runs only on a real change. It runs under the
    // lock and already sees the new value in IsActive.
    if (on == m_active)
        return;
    m_active = on;
    if (!on) {
        ClearEvents();
        ClearInputs(m_blockLength);
        m_cyclesPerFrame = 0.0;
    }
    OnActiveChanged();
}

bool BW_BASE_actionbase1::Start(double ppq)
{
    if (!m_active)
        return false;
    // Starting twice succeeds without a second OnStart, while Stop returns false when nothing is
    // running.
    if (m_running)
        return true;
    m_running = true;
    return OnStart(ppq);
}

bool BW_BASE_actionbase1::Stop(double ppq)
{
    if (!m_active || !m_running)
        return false;
    m_running = false;
    return OnStop(ppq);
}

void BW_BASE_actionbase1::SetBlockSize(int32_t frames)
{
    std::lock_guard lock(m_lock);
    m_blockLength = std::max(0, frames);
    const auto n = static_cast<size_t>(m_blockLength);
    // Input buffers that already have the right length keep the samples added so far; output
    // buffers are zeroed in every case.
    for (auto& b : m_audioIn)
        if (b.size() != n)
            b.assign(n, 0.0f);
    for (auto& b : m_audioOut)
        b.assign(n, 0.0f);
    // The kind gets the raw request: for -1, BlockLength gives 0 but the hook receives -1.
    OnBlockSize(frames);
}

void BW_BASE_actionbase1::SetSampleRate(int32_t rate)
{
    std::lock_guard lock(m_lock);
    m_sampleRate = rate;
    OnSampleRate(rate);
}

void BW_BASE_actionbase1::ClearInputs(int32_t frames)
{
    if (frames <= 0)
        return;
    // Bounded by the buffer: 1024 frames on a 512-sample buffer clear 512, and 100 frames clear
    // only the first 100.
    for (auto& b : m_audioIn)
        std::fill_n(b.begin(), std::min(b.size(), static_cast<size_t>(frames)), 0.0f);
}

void BW_BASE_actionbase1::ClearEvents()
{
    for (auto& l : m_eventIn)
        l.Clear();
    for (auto& l : m_eventOut)
        l.Clear();
}

void BW_BASE_actionbase1::QueueEvents(int32_t port, const BW_EVENT* events, int32_t count)
{
    if (port < 0 || static_cast<size_t>(port) >= m_eventIn.size() || !events)
        return;
    for (int32_t i = 0; i < count; ++i) {
        BW_EVENT e = events[i];
        // With a block of 512, an offset of 600 becomes 511 and -3 becomes 0. The inner max keeps
        // the upper bound from dropping below 0 for an empty block, which std::clamp does not
        // allow. Events stay in the order given; nothing sorts them.
        e.deltaFrames = std::clamp(e.deltaFrames, 0, std::max(0, m_blockLength - 1));
        m_eventIn[static_cast<size_t>(port)].Append(e);
    }
}

// Mixes into the channel rather than replacing it, so several sources can share one. Without a
// ClearInputs between blocks the old samples would stay in the sum.
void BW_BASE_actionbase1::AddInput(int32_t channel, const float* samples, int32_t frames, float gain)
{
    if (channel < 0 || static_cast<size_t>(channel) >= m_audioIn.size() || !samples || frames <= 0)
        return;
    auto& b = m_audioIn[static_cast<size_t>(channel)];
    const size_t n = std::min(b.size(), static_cast<size_t>(frames));
    if (gain == 1.0f)
        for (size_t i = 0; i < n; ++i)
            b[i] += samples[i];
    else if (gain == -1.0f)
        for (size_t i = 0; i < n; ++i)
            b[i] -= samples[i];
    else
        for (size_t i = 0; i < n; ++i)
            b[i] += gain * samples[i];
}

// The pointer leads into the instance's own buffer, and SetBlockSize can invalidate it. The frame
// count is the buffer length, and a bad channel gives null and 0.
float* BW_BASE_actionbase1::GetOutput(int32_t channel, int32_t* frames)
{
    float* p = nullptr;
    int32_t n = 0;
    if (channel >= 0 && static_cast<size_t>(channel) < m_audioOut.size()) {
        auto& b = m_audioOut[static_cast<size_t>(channel)];
        n = static_cast<int32_t>(b.size());
        p = n ? b.data() : nullptr;
    }
    if (frames)
        *frames = n;
    return p;
}

const BW_EVENT* BW_BASE_actionbase1::GetEventOutput(int32_t port, int32_t* count)
{
    const BW_EVENT* p = nullptr;
    int32_t n = 0;
    if (port >= 0 && static_cast<size_t>(port) < m_eventOut.size()) {
        const auto& l = m_eventOut[static_cast<size_t>(port)];
        n = l.Count();
        p = n ? l.Data() : nullptr;
    }
    if (count)
        *count = n;
    return p;
}

int32_t BW_BASE_actionbase1::GetChannelCount(int32_t kind) const noexcept
{
    return kind >= 0 && kind < 4 ? m_counts[kind] : 0;
}

void BW_BASE_actionbase1::SetChannelCount(int32_t kind, int32_t count) noexcept
{
    if (kind >= 0 && kind < 4)
        m_counts[kind] = std::max(0, count);
}

void BW_BASE_actionbase1::AddError(std::u16string_view title, std::u16string_view text)
{
    std::lock_guard lock(m_lock);
    m_errors.AddWide(0, title, text);
}

bool BW_BASE_actionbase1::HasErrors()
{
    std::lock_guard lock(m_lock);
    return !m_errors.Empty();
}

void BW_BASE_actionbase1::CopyErrors(BW_ERRORLIST_errorlist2& target)
{
    std::lock_guard lock(m_lock);
    // The instance keeps its entries, so a second copy delivers them again.
    for (const auto& e : m_errors.Entries())
        target.AddWide(e.code, e.title.View(), e.text.View());
}

bool BW_BASE_actionbase1::SaveRecord(BW_WRITESTREAM& out, BW_ERRORLIST_errorlist2& errors)
{
    std::lock_guard lock(m_lock);
    if (!out.WriteInt(1) || !out.WriteInt(m_type) || !out.WriteInt(m_reserved))
        return false;
    // The state goes to a separate stream first because its byte count has to stand in front of
    // it. If this fails, out already holds the three header values and must not be used.
    BW_WRITESTREAM data;
    if (!WriteState(data, errors))
        return false;
    return out.WriteInt(static_cast<int32_t>(data.Size())) && out.Write(data.Data(), 1, data.Size());
}

bool BW_BASE_actionbase1::LoadRecord(BW_READSTREAM& in, BW_ERRORLIST_errorlist2& errors)
{
    std::lock_guard lock(m_lock);
    int32_t version = 0, type = 0, reserved = 0, n = 0;
    if (!in.ReadInt(version) || version != 1 || !in.ReadInt(type) || type != m_type || !in.ReadInt(reserved))
        return false;
    // The count comes from the stream, so it is checked before it sizes the vector.
    if (!in.ReadInt(n) || !in.CanHold(n, 1))
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    if (!in.Read(bytes.data(), 1, bytes.size()))
        return false;
    m_reserved = reserved;
    // ReadState gets a stream over just its own bytes, so it cannot run on into whatever follows
    // the record.
    BW_READSTREAM data(bytes.data(), bytes.size());
    return ReadState(data, errors);
}

} // namespace fxhost
