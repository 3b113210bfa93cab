/*
 * Runs an ALSA device behind an ASIO-style double-buffer interface, with two threads between
 * device and host. Run moves one period per turn: it reads capture into a queue slot, then writes
 * the output due for that period. Deliver takes the slots in order, fills one half, calls the host
 * and changes halves; the host's output returns through OutputReady or, without acknowledgements,
 * at the next switch. Both queues are rings with ever-growing counters, published by release
 * stores. Calls go Init, CreateBuffers, Start, and Stop joins both threads before anything they
 * use is changed.
 */
#include "platform/audio/AlsaAudioDriver.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

namespace platform::audio {
namespace {

// Buffer limits count samples per channel. A DSD sample is one bit, so 32768 of them take 4096
// bytes per channel.
constexpr int32_t kPcmPreferred = 512, kPcmMinimum = 64, kPcmMaximum = 8192;
constexpr int32_t kDsdPreferred = 32768, kDsdMinimum = 4096, kDsdMaximum = 262144; // one-bit samples
constexpr unsigned kMaxChannels = 32;
// Longest single wait for the device, which bounds how long Transfer goes without looking at
// m_stop.
constexpr int kPollMs = 100;
// Half of its bits are ones (01101001), so a one-bit stream of it averages to silence; zero bytes
// would not.
constexpr unsigned char kDsdIdle = 0x69;

// PauseUntil sleeps on this same monotonic clock, so times taken here can serve as its deadlines,
// and setting the wall clock does not disturb them.
uint64_t NowNs() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Two channels when the device allows them, else the nearest count it takes.
int32_t ChannelCount(snd_pcm_t* pcm)
{
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned lo = 0, hi = 0;
    // A failed query or a minimum above kMaxChannels gives 0, which callers take as unusable. A
    // range of 1 to 8 gives 2, 4 to 8 gives 4, and a mono device gives 1.
    if (snd_pcm_hw_params_any(pcm, hw) < 0 || snd_pcm_hw_params_get_channels_min(hw, &lo) < 0 ||
        snd_pcm_hw_params_get_channels_max(hw, &hi) < 0 || lo > kMaxChannels)
        return 0;
    return static_cast<int32_t>(std::clamp(2u, lo, std::min(hi, kMaxChannels)));
}

// Narrows a local parameter set and never applies it, so the stream keeps its setup. Rate 0 skips
// the rate test, which is how ChooseFormat asks about the format alone.
bool TakesFormat(snd_pcm_t* pcm, const AlsaFormatInfo& f, unsigned rate = 0)
{
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, static_cast<snd_pcm_format_t>(f.alsaFormat)) < 0)
        return false;
    return rate == 0 || snd_pcm_hw_params_test_rate(pcm, hw, rate, 0) == 0;
}

// The forced format when named, else the first of `list` that every open stream takes.
const AlsaFormatInfo* ChooseFormat(std::span<const AlsaFormatInfo> list, const std::string& forced,
                                   snd_pcm_t* play, snd_pcm_t* capture)
{
    // A forced name that is not in the list, or that a stream refuses, ends in null and not in
    // another choice.
    for (const auto& f : list) {
        if (!forced.empty() && forced != f.alsaName)
            continue;
        if (TakesFormat(play, f) && (!capture || TakesFormat(capture, f)))
            return &f;
    }
    return nullptr;
}

bool SetParams(snd_pcm_t* pcm, const AlsaFormatInfo& f, unsigned channels, unsigned rate, int64_t period,
               bool playback)
{
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_uframes_t periodFrames = static_cast<snd_pcm_uframes_t>(period);
    // Four periods leave room for the two that Start prefills and more: a period of 512 asks for
    // 2048 frames.
    snd_pcm_uframes_t bufferFrames = periodFrames * 4;
    int dir = 0;
    // A running stream does not accept new parameters. The result is ignored because a stream not
    // yet set up has nothing to stop.
    snd_pcm_drop(pcm);
    // The rate must be met exactly (direction 0), while period and buffer take the nearest size
    // the device offers. Nothing reaches the device before the last call of the chain.
    if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, static_cast<snd_pcm_format_t>(f.alsaFormat)) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, channels) < 0 || snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) < 0 ||
        snd_pcm_hw_params_set_period_size_near(pcm, hw, &periodFrames, &dir) < 0 ||
        snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &bufferFrames) < 0 || snd_pcm_hw_params(pcm, hw) < 0)
        return false;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    // Playback starts by itself once two periods are written, 1024 frames for a period of 512,
    // which is what Start prefills. A smaller buffer lowers the threshold, since one above the
    // buffer size would never be reached.
    const auto start = playback ? std::min<snd_pcm_uframes_t>(bufferFrames, static_cast<snd_pcm_uframes_t>(period) * 2)
                                : 1;
    return snd_pcm_sw_params_current(pcm, sw) >= 0 && snd_pcm_sw_params_set_start_threshold(pcm, sw, start) >= 0 &&
           snd_pcm_sw_params_set_avail_min(pcm, sw, static_cast<snd_pcm_uframes_t>(period)) >= 0 &&
           snd_pcm_sw_params(pcm, sw) >= 0;
}

} // namespace

void AlsaAudioDriver::PcmCloser::operator()(_snd_pcm* pcm) const noexcept
{
    snd_pcm_close(pcm);
}

AlsaAudioDriver::AlsaAudioDriver(AlsaDriverOptions options) : m_options(std::move(options)) {}

AlsaAudioDriver::~AlsaAudioDriver()
{
    Exit();
}

AsioError AlsaAudioDriver::Init(AsioDriverInfo& info)
{
    // Exceptions become an error code here, and Exit closes any stream that Open had already taken
    // over.
    try {
        return Open(info);
    } catch (...) {
        Exit();
        return kAseNoMemory;
    }
}

AsioError AlsaAudioDriver::Open(AsioDriverInfo& info)
{
    // A repeated Init keeps the open streams and leaves info as it was.
    if (m_inited)
        return kAseOK;
    info.name = m_options.device;
    info.driverVersion = 1;
    snd_pcm_t* pcm = nullptr;
    // In non-blocking mode a read or write that cannot proceed returns -EAGAIN, so Transfer can
    // wait in short slices and notice a stop.
    if (int err = snd_pcm_open(&pcm, m_options.device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); err < 0) {
        info.errorMessage = snd_strerror(err);
        return kAseNotPresent;
    }
    m_play.reset(pcm);
    pcm = nullptr;
    // Capture is optional. A device that does not open for it is served as playback only, as is
    // one whose capture side has no usable channel count.
    if (snd_pcm_open(&pcm, m_options.device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) >= 0)
        m_capture.reset(pcm);
    m_outputs = ChannelCount(m_play.get());
    m_inputs = m_capture ? ChannelCount(m_capture.get()) : 0;
    if (m_inputs == 0)
        m_capture.reset();
    // Chosen after capture is settled, because one format has to suit both streams. Lacking a DSD
    // format only rules DSD out, while lacking a PCM format fails Init.
    m_pcmFormat = ChooseFormat(AlsaPcmFormats(), m_options.pcmFormat, m_play.get(), m_capture.get());
    m_dsdFormat = ChooseFormat(AlsaDsdFormats(), m_options.dsdFormat, m_play.get(), m_capture.get());
    if (m_outputs == 0 || !m_pcmFormat) {
        info.errorMessage = "no usable PCM format or channel count";
        m_play.reset();
        m_capture.reset();
        return kAseNotPresent;
    }
    m_dsd = false;
    // CanSampleRate refuses until m_inited is set, and AlsaRate reads m_dsd, so both are set
    // before the rate is picked.
    m_inited = true;
    m_rate = CanSampleRate(44100.0) == kAseOK ? 44100.0 : 48000.0;
    return kAseOK;
}

AsioError AlsaAudioDriver::Exit()
{
    // The threads use the stream handles, so they are stopped here before the handles are closed.
    DisposeBuffers();
    m_play.reset();
    m_capture.reset();
    m_inited = false;
    return kAseOK;
}

// Converts a host rate to ALSA frames per second, with 0 for a rate that cannot be expressed. A
// DSD frame holds groupBytes bytes per channel, so with groups of 4 bytes 2822400 becomes 2822400
// / 32 = 88200.
unsigned AlsaAudioDriver::AlsaRate(double rate) const noexcept
{
    const AlsaFormatInfo* f = Format();
    // The negated comparison also catches NaN, and the upper bound keeps the casts below in range.
    if (!f || !(rate > 0) || rate > 1e8 || rate != std::floor(rate))
        return 0;
    const auto r = static_cast<uint64_t>(rate);
    const uint64_t perFrame = m_dsd ? 8u * static_cast<uint64_t>(f->groupBytes) : 1u;
    return r % perFrame == 0 ? static_cast<unsigned>(r / perFrame) : 0;
}

AsioError AlsaAudioDriver::CanSampleRate(double rate)
{
    if (!m_inited)
        return kAseNotPresent;
    const unsigned r = AlsaRate(rate);
    if (r == 0 || !TakesFormat(m_play.get(), *Format(), r) || (m_capture && !TakesFormat(m_capture.get(), *Format(), r)))
        return kAseNoClock;
    return kAseOK;
}

AsioError AlsaAudioDriver::GetSampleRate(double& rate)
{
    if (!m_inited)
        return kAseNotPresent;
    rate = m_rate;
    return kAseOK;
}

AsioError AlsaAudioDriver::SetSampleRate(double rate)
{
    if (CanSampleRate(rate) != kAseOK)
        return kAseNoClock;
    if (rate == m_rate)
        return kAseOK;
    // Without buffers the streams are not configured yet; CreateBuffers applies the stored rate
    // later.
    if (m_channels.empty()) {
        m_rate = rate;
        return kAseOK;
    }
    const bool wasRunning = m_running;
    Stop(); // the threads read the rate and the capture queue
    const double old = m_rate;
    // Configure and MakeCaptureQueue both read m_rate, so it changes first and is put back when
    // either fails.
    m_rate = rate;
    AsioError err = Configure();
    if (err == kAseOK) {
        // The queue holds its time at the new rate, and the delivery thread's give-up
        // time follows from it.
        try {
            MakeCaptureQueue();
        } catch (...) {
            err = kAseNoMemory;
        }
    }
    if (err != kAseOK) {
        m_rate = old; // the queue is still the old rate's
        (void)Configure();
        if (wasRunning)
            (void)Start();
        return err;
    }
    return wasRunning ? Start() : kAseOK;
}

AsioError AlsaAudioDriver::GetChannels(int32_t& inputs, int32_t& outputs)
{
    if (!m_inited)
        return kAseNotPresent;
    inputs = m_inputs;
    outputs = m_outputs;
    return kAseOK;
}

AsioError AlsaAudioDriver::GetLatencies(int32_t& input, int32_t& output)
{
    if (!m_inited)
        return kAseNotPresent;
    // Before buffers exist the preferred size stands in, so a host can ask for latencies early.
    const int32_t block = m_bufferSize > 0 ? m_bufferSize : (m_dsd ? kDsdPreferred : kPcmPreferred);
    input = block;
    output = block * (2 + static_cast<int32_t>(kOutputDelay)); // the prefilled periods and the queue's delay
    return kAseOK;
}

AsioError AlsaAudioDriver::GetBufferSize(int32_t& minimum, int32_t& maximum, int32_t& preferred,
                                         int32_t& granularity)
{
    if (!m_inited)
        return kAseNotPresent;
    minimum = m_dsd ? kDsdMinimum : kPcmMinimum;
    maximum = m_dsd ? kDsdMaximum : kPcmMaximum;
    preferred = m_dsd ? kDsdPreferred : kPcmPreferred;
    granularity = -1; // powers of two
    return kAseOK;
}

AsioError AlsaAudioDriver::GetChannelInfo(AsioChannelInfo& info)
{
    if (!m_inited)
        return kAseNotPresent;
    // The caller sets channel and isInput; together they select which channel the other fields
    // describe.
    const int32_t count = info.isInput ? m_inputs : m_outputs;
    if (info.channel < 0 || info.channel >= count)
        return kAseInvalidParameter;
    info.isActive = std::any_of(m_channels.begin(), m_channels.end(),
                                [&](const Channel& c) { return c.isInput == info.isInput && c.number == info.channel; });
    info.channelGroup = 0;
    info.type = Format()->asioType;
    try {
        info.name = (info.isInput ? "Capture " : "Playback ") + std::to_string(info.channel + 1);
    } catch (...) {
        return kAseNoMemory;
    }
    return kAseOK;
}

AsioError AlsaAudioDriver::Configure()
{
    // Relies on m_rate and m_periodFrames being set already. Both streams get the same period
    // because Run moves one period each way per turn.
    const unsigned rate = AlsaRate(m_rate);
    if (rate == 0)
        return kAseNoClock;
    if (!SetParams(m_play.get(), *Format(), static_cast<unsigned>(m_outputs), rate, m_periodFrames, true) ||
        (m_capture &&
         !SetParams(m_capture.get(), *Format(), static_cast<unsigned>(m_inputs), rate, m_periodFrames, false)))
        return kAseHWMalfunction;
    return kAseOK;
}

AsioError AlsaAudioDriver::CreateBuffers(AsioBufferInfo* infos, int32_t count, int32_t bufferSize, IAsioHost* host)
{
    // Existing buffers have to be disposed of first; a second call is refused and does not replace
    // them.
    if (!m_inited || !host || !infos || count <= 0 || !m_channels.empty())
        return kAseInvalidMode;
    const AlsaFormatInfo& f = *Format();
    const int32_t minimum = m_dsd ? kDsdMinimum : kPcmMinimum;
    const int32_t maximum = m_dsd ? kDsdMaximum : kPcmMaximum;
    // The host counts samples and ALSA counts frames. With DSD groups of 4 bytes a frame holds 32
    // samples, so 32768 samples make 1024 frames, and a size that leaves part of a frame is
    // refused.
    const int32_t perFrame = m_dsd ? 8 * f.groupBytes : 1;
    if (bufferSize < minimum || bufferSize > maximum || bufferSize % perFrame != 0)
        return kAseInvalidParameter;
    // Allocate uses these numbers as plane indexes without checking them, so all are checked
    // before any state changes.
    for (int32_t i = 0; i < count; ++i) {
        const int32_t limit = infos[i].isInput ? m_inputs : m_outputs;
        if (infos[i].channelNum < 0 || infos[i].channelNum >= limit)
            return kAseInvalidParameter;
    }
    m_periodFrames = bufferSize / perFrame;
    m_bufferSize = bufferSize;
    if (AsioError err = Configure(); err != kAseOK)
        return err;

    try {
        Allocate(infos, count);
    } catch (...) {
        // Allocate may have stopped halfway. Clearing m_channels also matters because
        // CreateBuffers refuses while it is not empty.
        DisposeBuffers();
        return kAseNoMemory;
    }
    // Set last, because Start refuses to run while m_host is null.
    m_host = host;
    return kAseOK;
}

void AlsaAudioDriver::Allocate(AsioBufferInfo* infos, int32_t count)
{
    const AlsaFormatInfo& f = *Format();
    const auto halfBytes = static_cast<size_t>(m_periodFrames * f.groupBytes);
    const unsigned char silence = m_dsd ? kDsdIdle : 0x00;
    m_channels.resize(static_cast<size_t>(count));
    for (int h = 0; h < 2; ++h) {
        // A channel the host did not ask for keeps a null plane.
        m_outPlanes[h].assign(static_cast<size_t>(m_outputs), nullptr);
        m_inPlanes[h].assign(static_cast<size_t>(m_inputs), nullptr);
    }
    for (int32_t i = 0; i < count; ++i) {
        Channel& ch = m_channels[static_cast<size_t>(i)];
        ch.isInput = infos[i].isInput;
        ch.number = infos[i].channelNum;
        for (int h = 0; h < 2; ++h) {
            ch.halves[h].assign(halfBytes, silence);
            // The host keeps these pointers, so the vectors behind them must not be resized until
            // DisposeBuffers.
            infos[i].buffers[h] = ch.halves[h].data();
            if (ch.isInput)
                m_inPlanes[h][static_cast<size_t>(ch.number)] = ch.halves[h].data();
            else
                m_outPlanes[h][static_cast<size_t>(ch.number)] = ch.halves[h].data();
        }
    }
    m_playBuffer.assign(halfBytes * static_cast<size_t>(m_outputs), silence);
    m_captureBuffer.assign(halfBytes * static_cast<size_t>(m_inputs), 0);
    // Without capture a slot holds no samples, yet the queue still carries sequence and time, so
    // the host is driven the same way.
    m_slotBytes = m_capture ? m_captureBuffer.size() : 0;
    MakeCaptureQueue();
    m_outputQueue.assign(m_playBuffer.size() * static_cast<size_t>(kOutputSlots), silence);
}

void AlsaAudioDriver::MakeCaptureQueue()
{
    // Enough periods for the queue's time at the current rate.
    const double periods = std::ceil(std::max(m_options.queueSeconds, 0.0) * m_rate / m_bufferSize);
    // Half a second at 48000 with 512-sample buffers is 46.875 periods, hence 47 slots. At least 4
    // are kept for short times or large buffers, and a million is the ceiling.
    const int64_t slots = std::max<int64_t>(4, static_cast<int64_t>(std::min(periods, 1e6)));
    // Built as locals so that a failed allocation throws before any member changes; SetSampleRate
    // relies on this to go back to the old rate with the old queue. The threads must be stopped,
    // as they index these vectors.
    std::vector<unsigned char> queue(m_slotBytes * static_cast<size_t>(slots), 0);
    std::vector<int64_t> sequence(static_cast<size_t>(slots), 0);
    std::vector<uint64_t> timeNs(static_cast<size_t>(slots), 0);
    m_queueSlots = slots;
    m_queue = std::move(queue);
    m_queueSequence = std::move(sequence);
    m_queueTimeNs = std::move(timeNs);
}

AsioError AlsaAudioDriver::DisposeBuffers()
{
    // Both threads read what is cleared below, so they are joined first.
    Stop();
    m_host = nullptr;
    // The next host has to show anew that it calls OutputReady; until then Deliver queues the
    // output on its own.
    m_hostAcknowledges = false;
    m_channels.clear();
    for (int h = 0; h < 2; ++h) {
        m_outPlanes[h].clear();
        m_inPlanes[h].clear();
    }
    m_playBuffer.clear();
    m_captureBuffer.clear();
    m_queue.clear();
    m_queueSequence.clear();
    m_queueTimeNs.clear();
    m_outputQueue.clear();
    m_queueSlots = 0;
    m_bufferSize = 0;
    return kAseOK;
}

AsioError AlsaAudioDriver::Start()
{
    if (!m_inited || !m_host)
        return kAseInvalidMode;
    if (m_running)
        return kAseOK;
    // Brings each stream back to the prepared state, whatever an earlier run or failure left it
    // in.
    for (snd_pcm_t* pcm : {m_play.get(), m_capture.get()})
        if (pcm && (snd_pcm_drop(pcm), snd_pcm_prepare(pcm)) < 0)
            return kAseHWMalfunction;
    // Two periods of silence ahead of the first half the host fills.
    const unsigned char silence = m_dsd ? kDsdIdle : 0x00;
    std::fill(m_playBuffer.begin(), m_playBuffer.end(), silence);
    for (int i = 0; i < 2; ++i) {
        const auto n = snd_pcm_writei(m_play.get(), m_playBuffer.data(), static_cast<snd_pcm_uframes_t>(m_periodFrames));
        // -EAGAIN only means the device has no room for more, which the prefill tolerates.
        if (n < 0 && n != -EAGAIN)
            return kAseHWMalfunction;
    }
    if (m_capture && snd_pcm_start(m_capture.get()) < 0)
        return kAseHWMalfunction;
    // Reset while no thread runs, since both work with these values from their first turn. The
    // totals behind GetStats are not among them and carry on across starts.
    m_stop = false;
    m_deviceWaited = false;
    m_position = 0;
    m_timeNs = NowNs();
    m_switchCount = 0;
    m_readyCount = 0;
    m_queued = 0;
    m_taken = 0;
    m_outputPushed = 0;
    m_outputPopped = 0;
    // Matches no real sequence, so the acknowledgement of sequence 0 still queues its output.
    m_lastQueuedSequence = -1;
    m_deviceFailed = false;
    m_dropQueued = false;
    m_captured.Reset();
    m_ready.Reset();
    try {
        m_delivery = StartThread([this] { Deliver(); }, ThreadPriority::TimeCritical, "alsa-deliver");
        m_thread = StartThread([this] { Run(); }, ThreadPriority::TimeCritical, "alsa-audio");
    } catch (...) {
        // m_running is still false, so StopThread would do nothing; a delivery thread that did
        // start is ended here.
        m_stop = true;
        m_captured.Set();
        m_delivery.Join();
        return kAseHWMalfunction;
    }
    m_running = true;
    return kAseOK;
}

AsioError AlsaAudioDriver::Stop()
{
    StopThread();
    return kAseOK;
}

void AlsaAudioDriver::StopThread() noexcept
{
    if (!m_running)
        return;
    // The flag comes first, then Run is joined, then the events wake Deliver, which may be waiting
    // for a period or for the host. Not to be called from inside a buffer switch, which runs on a
    // thread joined here.
    m_stop = true;
    m_thread.Join();
    m_captured.Set();
    m_ready.Set();
    m_delivery.Join();
    // Tells OutputReady that no switch is current, so a late acknowledgement queues nothing.
    m_lastSwitch.store(-1, std::memory_order_release);
    m_running = false;
    for (snd_pcm_t* pcm : {m_play.get(), m_capture.get()})
        if (pcm)
            snd_pcm_drop(pcm);
}

AsioError AlsaAudioDriver::GetSamplePosition(int64_t& position, uint64_t& systemTimeNs)
{
    if (!m_inited)
        return kAseNotPresent;
    // Loaded in the reverse of Deliver's store order, so the position is at least as new as the
    // time.
    systemTimeNs = m_timeNs.load(std::memory_order_acquire);
    position = m_position.load(std::memory_order_acquire);
    return kAseOK;
}

AsioError AlsaAudioDriver::ControlPanel()
{
    return kAseNotPresent; // ALSA devices have no panel of their own
}

AsioError AlsaAudioDriver::OutputReady()
{
    m_hostAcknowledges.store(true, std::memory_order_relaxed);
    // The half of the latest switch is the one the host has filled when it keeps up; a
    // host that fell behind gives that period what the half held, once.
    if (const int64_t last = m_lastSwitch.load(std::memory_order_acquire); last >= 0) {
        // Sequence and half share one atomic so that they belong to the same switch: 11 means
        // sequence 5, half 1.
        const int64_t sequence = last >> 1;
        // The exchange lets a repeated acknowledgement of the same switch queue its half only
        // once.
        if (m_lastQueuedSequence.exchange(sequence, std::memory_order_relaxed) != sequence)
            QueueOutput(static_cast<int32_t>(last & 1), sequence);
    }
    // Stored after the output is queued, because Deliver may go on to the next switch as soon as
    // it sees this count.
    m_readyCount.store(m_switchCount.load(std::memory_order_acquire), std::memory_order_release);
    m_ready.Set();
    return kAseOK;
}

AsioError AlsaAudioDriver::Future(int32_t selector, void* params)
{
    // Takes no params, so it is handled before the null check. Only a flag is raised: m_taken
    // belongs to Deliver, which drops the periods itself once the event has ended its wait.
    if (selector == kAsioDropQueuedInput) {
        if (!m_inited)
            return kAseNotPresent;
        m_dropQueued.store(true, std::memory_order_release);
        m_ready.Set();
        return kAseSuccess;
    }
    if (!m_inited || !params)
        return kAseInvalidParameter;
    if (selector == kAsioSetIoFormat) {
        const int32_t type = static_cast<const AsioIoFormat*>(params)->formatType;
        if (type != kAsioDSDFormat && type != kAsioPCMFormat)
            return kAseInvalidParameter;
        const bool dsd = type == kAsioDSDFormat;
        if (dsd && !m_dsdFormat)
            return kAseNotPresent;
        if (dsd == m_dsd)
            return kAseSuccess;
        if (!m_channels.empty())
            return kAseInvalidMode; // the format is fixed while buffers exist
        m_dsd = dsd;
        // Each format starts from its own base rate. The device is not asked here; Configure does
        // that when buffers are created.
        m_rate = dsd ? 2822400.0 : 44100.0;
        return kAseSuccess;
    }
    if (selector == kAsioGetIoFormat) {
        static_cast<AsioIoFormat*>(params)->formatType = m_dsd ? kAsioDSDFormat : kAsioPCMFormat;
        return kAseSuccess;
    }
    return kAseNotPresent; // no direct monitoring through ALSA PCM
}

AlsaAudioDriver::Stats AlsaAudioDriver::GetStats() const noexcept
{
    return {m_switches.load(), m_xruns.load(), m_errors.load(), m_lost.load()};
}

// Moves exactly the given number of frames and returns true, or returns false on a stop or an
// error it cannot recover from.
bool AlsaAudioDriver::Transfer(snd_pcm_t* pcm, bool write, unsigned char* data, int64_t frames) noexcept
{
    const auto frameBytes = static_cast<size_t>(snd_pcm_frames_to_bytes(pcm, 1));
    int64_t done = 0;
    while (done < frames) {
        if (m_stop.load(std::memory_order_relaxed))
            return false;
        unsigned char* at = data + static_cast<size_t>(done) * frameBytes;
        const auto want = static_cast<snd_pcm_uframes_t>(frames - done);
        const snd_pcm_sframes_t n = write ? snd_pcm_writei(pcm, at, want) : snd_pcm_readi(pcm, at, want);
        if (n >= 0) {
            // ALSA may take or give fewer frames than asked; the loop goes on with the rest.
            done += n;
            continue;
        }
        if (n == -EAGAIN) {
            // Tells Run that the device sets the pace, so the clock schedule starts over.
            m_deviceWaited = true;
            (void)snd_pcm_wait(pcm, kPollMs);
            continue;
        }
        // An overrun or underrun, a suspend and an interrupted call are the errors snd_pcm_recover
        // handles. The count of frames done is kept, so the transfer resumes where it stopped.
        if (n == -EPIPE || n == -ESTRPIPE || n == -EINTR) {
            m_xruns.fetch_add(1, std::memory_order_relaxed);
            if (snd_pcm_recover(pcm, static_cast<int>(n), 1) == 0)
                continue; // a capture stream restarts with the next read
        }
        m_errors.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

bool AlsaAudioDriver::PauseUntil(uint64_t dueNs) const noexcept
{
    constexpr uint64_t kSliceNs = 50'000'000; // keeps Stop prompt
    // Sleeps to absolute times in slices, so an early wake-up just goes round again. A due time
    // already past returns at once.
    for (uint64_t now = NowNs(); now < dueNs; now = NowNs()) {
        if (m_stop.load(std::memory_order_relaxed))
            return false;
        const uint64_t wake = std::min(dueNs, now + kSliceNs);
        timespec ts{static_cast<time_t>(wake / 1000000000u), static_cast<long>(wake % 1000000000u)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
    return !m_stop.load(std::memory_order_relaxed);
}

void AlsaAudioDriver::Run() noexcept
{
    // Buffer of 512 samples at 48000: 10,666,666 ns.
    const auto periodNs = static_cast<uint64_t>(1e9 * static_cast<double>(m_bufferSize) / m_rate);
    uint64_t anchor = NowNs();
    uint64_t periodsSinceAnchor = 0;
    for (int64_t sequence = 0; !m_stop.load(std::memory_order_relaxed); ++sequence) {
        // A device that never makes us wait (the null device, a file) is paced by the
        // clock; one that does resets the schedule, so its own clock rules.
        const uint64_t now = NowNs();
        if (m_deviceWaited) {
            m_deviceWaited = false;
            anchor = now;
            periodsSinceAnchor = 0;
        }
        // Due times count from the anchor and not from the last wake-up, so small delays do not
        // add up. Right after a reset the due time is now, and there is no pause.
        const uint64_t due = anchor + periodsSinceAnchor++ * periodNs;
        if (!PauseUntil(due))
            break;

        // Into the next free slot; with none free (the host has been away for the whole
        // queue) the period is lost, and the position passes over it.
        const int64_t queued = m_queued.load(std::memory_order_relaxed);
        // The difference of the counters is the number of filled slots. The acquire pairs with
        // Deliver's release of m_taken, so a slot is reused only after Deliver has finished
        // reading it.
        const bool room = queued - m_taken.load(std::memory_order_acquire) < m_queueSlots;
        const auto slot = static_cast<size_t>(queued % m_queueSlots);
        if (m_capture) {
            // Capture is read even with no free slot, as the device would overrun otherwise; the
            // samples then go to a scratch buffer.
            unsigned char* into = room ? m_queue.data() + slot * m_slotBytes : m_captureBuffer.data();
            if (!Transfer(m_capture.get(), false, into, m_periodFrames))
                break;
        }
        if (room) {
            m_queueSequence[slot] = sequence;
            m_queueTimeNs[slot] = NowNs();
            // Published last, so Deliver finds samples, sequence and time complete.
            m_queued.store(queued + 1, std::memory_order_release);
            m_captured.Set();
        } else {
            m_lost.fetch_add(1, std::memory_order_relaxed);
        }

        // Runs whether or not a slot was free, so a host that stalls leads to silence and not to a
        // starved device.
        FillOutput(sequence);
        if (!Transfer(m_play.get(), true, m_playBuffer.data(), m_periodFrames))
            break;
    }
    // Leaving the loop without a stop means a transfer failed. The flag is set before the event so
    // that a woken Deliver can see it.
    if (!m_stop.load(std::memory_order_relaxed))
        m_deviceFailed.store(true, std::memory_order_release);
    m_captured.Set();
}

// Plays the queued output that is due in exactly this period. One due later stays queued, and
// silence fills the period meanwhile.
void AlsaAudioDriver::FillOutput(int64_t sequence) noexcept
{
    const int64_t pushed = m_outputPushed.load(std::memory_order_acquire);
    int64_t popped = m_outputPopped.load(std::memory_order_relaxed);
    const auto at = [&](int64_t i) { return m_outputSequence[static_cast<size_t>(i % kOutputSlots)] + kOutputDelay; };
    // Outputs that came too late for their period are passed over.
    while (popped < pushed && at(popped) < sequence)
        ++popped;
    if (popped < pushed && at(popped) == sequence) {
        std::memcpy(m_playBuffer.data(),
                    m_outputQueue.data() + static_cast<size_t>(popped % kOutputSlots) * m_playBuffer.size(),
                    m_playBuffer.size());
        ++popped;
    } else {
        std::fill(m_playBuffer.begin(), m_playBuffer.end(), m_dsd ? kDsdIdle : 0x00);
    }
    // Released after the copy, because QueueOutput may reuse the slot from then on.
    m_outputPopped.store(popped, std::memory_order_release);
}

void AlsaAudioDriver::QueueOutput(int32_t half, int64_t sequence) noexcept
{
    const int64_t pushed = m_outputPushed.load(std::memory_order_relaxed);
    if (pushed - m_outputPopped.load(std::memory_order_acquire) >= kOutputSlots)
        return; // the device has not yet played what is queued: this one comes too late anyway
    const AlsaFormatInfo& f = *Format();
    const auto slot = static_cast<size_t>(pushed % kOutputSlots);
    InterleaveGroups(m_outPlanes[half].data(), m_outputs, m_periodFrames, f.groupBytes, f.reverse,
                     m_dsd ? kDsdIdle : 0x00, m_outputQueue.data() + slot * m_playBuffer.size());
    // Samples and sequence are in place before the release store lets FillOutput see the slot.
    m_outputSequence[slot] = sequence;
    m_outputPushed.store(pushed + 1, std::memory_order_release);
}

void AlsaAudioDriver::Deliver() noexcept
{
    constexpr uint32_t kSliceMs = 20; // keeps Stop prompt
    // Can be held for the whole run, as Future refuses a format change while buffers exist.
    const AlsaFormatInfo& f = *Format();
    int32_t half = 0;
    int64_t previousSequence = -1;
    bool previousQueued = true; // the output of the switch before has been dealt with
    bool holding = false;       // the host acknowledges: each switch waits for the last one's
    // Twice the queue's time in nanoseconds: 47 slots of 512 samples at 48000 give about 1.003
    // seconds.
    const auto giveUpNs =
        static_cast<uint64_t>(2e9 * static_cast<double>(m_queueSlots) * static_cast<double>(m_bufferSize) / m_rate);
    while (!m_stop.load(std::memory_order_relaxed)) {
        if (m_dropQueued.exchange(false, std::memory_order_acq_rel)) {
            // The host starts afresh: it goes on from the newest period, and what it left
            // queued is not lost to it.
            const int64_t queued = m_queued.load(std::memory_order_acquire);
            // With 10 periods queued and 3 taken, m_taken jumps to 9 and one period is left.
            if (queued - m_taken.load(std::memory_order_relaxed) > 1)
                m_taken.store(queued - 1, std::memory_order_release);
            holding = false;
        }
        const int64_t taken = m_taken.load(std::memory_order_relaxed);
        if (taken == m_queued.load(std::memory_order_acquire)) {
            // Looked at only when the queue is empty, so periods captured before the failure still
            // reach the host.
            if (m_deviceFailed.load(std::memory_order_acquire))
                break;
            (void)m_captured.Wait(kSliceMs);
            continue;
        }
        const auto slot = static_cast<size_t>(taken % m_queueSlots);
        const int64_t sequence = m_queueSequence[slot];
        // A host that fills its halves without acknowledging them has filled the last
        // switch's half by now.
        const int64_t count = m_switchCount.load(std::memory_order_relaxed) + 1;
        // half has changed since the last switch, so 1 - half is the one the host was filling
        // then.
        if (!previousQueued && !m_hostAcknowledges.load(std::memory_order_relaxed))
            QueueOutput(1 - half, previousSequence);
        if (m_capture)
            DeinterleaveGroups(m_queue.data() + slot * m_slotBytes, m_inputs, m_periodFrames, f.groupBytes, f.reverse,
                               m_inPlanes[half].data());
        const uint64_t capturedNs = m_queueTimeNs[slot];
        // The slot's samples, sequence and time have all been read by now; from here Run may
        // overwrite it.
        m_taken.store(taken + 1, std::memory_order_release);

        // The position counts every device period, the lost ones too.
        const int64_t position = sequence * m_bufferSize;
        m_position.store(position, std::memory_order_release);
        m_timeNs.store(capturedNs, std::memory_order_release);
        // These stores come before the call because the host may acknowledge from inside it. The
        // count precedes m_lastSwitch, so an OutputReady that sees the new switch also sees its
        // count.
        m_switchCount.store(count, std::memory_order_release);
        m_lastSwitch.store(sequence * 2 + half, std::memory_order_release);
        const AsioTimeInfo time{m_rate, position, capturedNs};
        (void)m_host->BufferSwitchTimeInfo(&time, half, false);
        m_switches.fetch_add(1, std::memory_order_relaxed);
        previousSequence = sequence;
        previousQueued = false;

        // A host that acknowledged the switch before is back (or there from the start).
        if (m_hostAcknowledges.load(std::memory_order_relaxed) &&
            m_readyCount.load(std::memory_order_acquire) >= count - 1)
            holding = true;
        if (holding) {
            // Wait for this switch's acknowledgement. While the queue is full the device
            // thread drops the newest periods; a host away for twice the queue's time is
            // taken to have stopped (an engine that no longer runs), so what is queued
            // for it is dropped too, but for the newest period, and it is served at the
            // device's pace until it acknowledges again.
            const uint64_t since = NowNs();
            // The count decides and not the event, which may still be set from an earlier
            // acknowledgement.
            while (m_readyCount.load(std::memory_order_acquire) < count && !m_stop.load(std::memory_order_relaxed) &&
                   !m_dropQueued.load(std::memory_order_acquire)) {
                if (NowNs() - since > giveUpNs) {
                    const int64_t queued = m_queued.load(std::memory_order_acquire);
                    const int64_t backlog = queued - m_taken.load(std::memory_order_relaxed);
                    // A backlog of 5 adds 4 to the lost count and leaves the newest period to
                    // deliver.
                    if (backlog > 1) {
                        m_lost.fetch_add(backlog - 1, std::memory_order_relaxed);
                        m_taken.store(queued - 1, std::memory_order_release);
                    }
                    holding = false;
                    break;
                }
                (void)m_ready.Wait(kSliceMs);
            }
            // The host queued its half itself when it acknowledged.
            if (m_readyCount.load(std::memory_order_acquire) >= count)
                previousQueued = true;
        }
        // While holding, this is reached only after the acknowledgement, a drop request, a stop or
        // the give-up, so a host that keeps up is done with one half before the other is filled.
        half = 1 - half;
    }
    // A stream that failed asks the host to reload the driver.
    if (!m_stop.load(std::memory_order_relaxed))
        (void)m_host->AsioMessage(kAsioResetRequest, 0, nullptr, nullptr);
}

} // namespace platform::audio
