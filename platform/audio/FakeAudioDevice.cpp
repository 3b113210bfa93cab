/*
 * Simulates an audio device in memory: hosts talk to a FakeAudioDriver, which forwards to a shared
 * FakeAudioDevice. The call order is Init, CreateBuffers, Start; EmitSwitches then alternates the
 * two buffer halves, collecting played output and feeding queued input. Depending on the mode,
 * switches come from Switch, from the host's OutputReady or from a timer thread. m_mutex guards
 * the running state and is released before the host is called, so callbacks may call back into the
 * device.
 */
#include "platform/audio/FakeAudioDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace platform::audio {

// Holds no state of its own. The device is shared, so its counters can still be read after the
// driver is gone.
class FakeAudioDriver final : public IAudioDriver {
public:
    explicit FakeAudioDriver(std::shared_ptr<FakeAudioDevice> device) : m_device(std::move(device)) {}
    ~FakeAudioDriver() override { m_device->Exit(); }

    AsioError Init(AsioDriverInfo& info) override { return m_device->Init(info); }
    AsioError Exit() override { m_device->Exit(); return kAseOK; }
    AsioError Start() override { return m_device->Start(); }
    AsioError Stop() override { m_device->Stop(); return kAseOK; }
    AsioError GetChannels(int32_t& inputs, int32_t& outputs) override
    {
        inputs = m_device->Config().inputs;
        outputs = m_device->Config().outputs;
        return kAseOK;
    }
    AsioError GetLatencies(int32_t& input, int32_t& output) override
    {
        input = output = m_device->Config().preferredBuffer;
        return kAseOK;
    }
    AsioError GetBufferSize(int32_t& minimum, int32_t& maximum, int32_t& preferred, int32_t& granularity) override
    {
        // Equal limits and a granularity of 0 offer the host a single size.
        minimum = maximum = preferred = m_device->Config().preferredBuffer;
        granularity = 0;
        return kAseOK;
    }
    AsioError CanSampleRate(double rate) override { return m_device->CanSampleRate(rate); }
    AsioError GetSampleRate(double& rate) override
    {
        rate = m_device->CurrentRate();
        return kAseOK;
    }
    AsioError SetSampleRate(double rate) override { return m_device->SetSampleRate(rate); }
    AsioError GetChannelInfo(AsioChannelInfo& info) override { return m_device->GetChannelInfo(info); }
    AsioError CreateBuffers(AsioBufferInfo* infos, int32_t count, int32_t bufferSize, IAsioHost* host) override
    {
        return m_device->CreateBuffers(infos, count, bufferSize, host);
    }
    AsioError DisposeBuffers() override { m_device->DisposeBuffers(); return kAseOK; }
    AsioError GetSamplePosition(int64_t& position, uint64_t& systemTimeNs) override
    {
        m_device->GetPosition(position);
        systemTimeNs = 0;
        return kAseOK;
    }
    AsioError ControlPanel() override { return kAseOK; }
    AsioError OutputReady() override { return m_device->OutputReady(); }
    AsioError Future(int32_t selector, void* params) override { return m_device->Future(selector, params); }

private:
    std::shared_ptr<FakeAudioDevice> m_device;
};

FakeAudioDevice::FakeAudioDevice(std::string name, FakeDeviceConfig config)
    : m_name(std::move(name)), m_config(std::move(config)), m_rate(m_config.initialRate),
      m_inputQueue(static_cast<size_t>(std::max(m_config.inputs, 0))),
      m_inputRead(static_cast<size_t>(std::max(m_config.inputs, 0)), 0)
{
}

FakeAudioDevice::~FakeAudioDevice()
{
    Exit();
}

AsioError FakeAudioDevice::Init(AsioDriverInfo& info)
{
    std::lock_guard lock(m_mutex);
    if (m_config.failInit)
        return kAseNotPresent;
    ++m_counters.inits;
    m_inited = true;
    // Each Init goes back to PCM, whatever format an earlier session chose.
    m_dsd = false;
    info.name = m_name;
    info.driverVersion = 1;
    return kAseOK;
}

void FakeAudioDevice::Exit()
{
    // Both calls lock m_mutex themselves, so they come before the lock below.
    Stop();
    DisposeBuffers();
    std::lock_guard lock(m_mutex);
    // Counted only after a successful Init, so the driver's destructor adds nothing when the host
    // has already called Exit.
    if (m_inited)
        ++m_counters.exits;
    m_inited = false;
}

AsioError FakeAudioDevice::Start()
{
    {
        std::lock_guard lock(m_mutex);
        // m_host is set only by a successful CreateBuffers, so this also refuses a start without
        // buffers.
        if (!m_inited || !m_host)
            return kAseInvalidMode;
        if (m_running)
            return kAseOK;
        m_running = true;
        ++m_counters.starts;
        // No half has been announced yet: the first switch takes half 0 and counts nothing as
        // played.
        m_lastIndex = -1;
        m_position = 0;
        m_hostReady = true; // a new run's first switch waits for nothing
        if (m_config.mode == FakeSwitchMode::Timed) {
            m_timerStop = false;
            m_timer = std::thread([this] { TimedLoop(); });
        }
    }
    // Done outside the lock, which EmitSwitches takes itself. In this mode the first switch
    // reaches the host before Start returns.
    if (m_config.mode == FakeSwitchMode::Lockstep)
        EmitSwitches(1);
    return kAseOK;
}

// Can be called when stopped, and then counts nothing. It must not be called from a timed switch,
// because the timer thread would join itself.
void FakeAudioDevice::Stop()
{
    std::thread timer;
    {
        std::lock_guard lock(m_mutex);
        if (m_running)
            ++m_counters.stops;
        m_running = false;
        m_timerStop = true;
        // The thread is moved out and joined after the lock is released: TimedLoop needs m_mutex
        // to see m_timerStop, so a join under it would never return.
        timer = std::move(m_timer);
    }
    m_timerWake.notify_all();
    if (timer.joinable())
        timer.join();
}

AsioError FakeAudioDevice::CanSampleRate(double rate) const
{
    const auto& rates = m_config.rates;
    return std::find(rates.begin(), rates.end(), rate) != rates.end() ? kAseOK : kAseNoClock;
}

AsioError FakeAudioDevice::SetSampleRate(double rate)
{
    if (CanSampleRate(rate) != kAseOK)
        return kAseNoClock;
    std::lock_guard lock(m_mutex);
    // Without rateSticks the call reports success but the old rate stays, which only GetSampleRate
    // reveals.
    if (m_config.rateSticks)
        m_rate = rate;
    return kAseOK;
}

int32_t FakeAudioDevice::CurrentType() const
{
    return m_dsd ? m_config.dsdType : m_config.pcmType;
}

AsioError FakeAudioDevice::GetChannelInfo(AsioChannelInfo& info) const
{
    std::lock_guard lock(m_mutex);
    const int32_t count = info.isInput ? m_config.inputs : m_config.outputs;
    if (info.channel < 0 || info.channel >= count)
        return kAseInvalidParameter;
    info.isActive = !m_channels.empty();
    info.channelGroup = 0;
    info.type = CurrentType();
    info.name = (info.isInput ? "In " : "Out ") + std::to_string(info.channel + 1);
    return kAseOK;
}

AsioError FakeAudioDevice::CreateBuffers(AsioBufferInfo* infos, int32_t count, int32_t bufferSize, IAsioHost* host)
{
    std::lock_guard lock(m_mutex);
    // Existing buffers must be disposed of before new ones can be made.
    if (!m_inited || !host || !infos || count <= 0 || bufferSize <= 0 || !m_channels.empty())
        return kAseInvalidMode;
    // The size follows the format in force now, so DSD has to be chosen first: 512 frames take 64
    // bytes as DSD and 2048 as 32-bit PCM.
    const int64_t bytes = HalfBytes(CurrentType(), bufferSize);
    const unsigned char fill = m_dsd ? 0x69 : 0x00;
    m_channels.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t limit = infos[i].isInput ? m_config.inputs : m_config.outputs;
        if (infos[i].channelNum < 0 || infos[i].channelNum >= limit) {
            // One bad entry drops all buffers, so pointers already written into earlier `infos`
            // entries must not be used.
            m_channels.clear();
            return kAseInvalidParameter;
        }
        Channel& ch = m_channels[static_cast<size_t>(i)];
        ch.isInput = infos[i].isInput;
        ch.number = infos[i].channelNum;
        for (int h = 0; h < 2; ++h) {
            ch.halves[h].assign(static_cast<size_t>(bytes), fill);
            // These pointers stay valid until DisposeBuffers, as the halves are not resized after
            // this.
            infos[i].buffers[h] = ch.halves[h].data();
        }
    }
    m_bufferSize = bufferSize;
    m_host = host;
    return kAseOK;
}

void FakeAudioDevice::DisposeBuffers()
{
    // Ends the switches first, so that the timer thread no longer works on the channels cleared
    // below.
    Stop();
    std::lock_guard lock(m_mutex);
    m_host = nullptr;
    m_channels.clear();
}

void FakeAudioDevice::GetPosition(int64_t& position) const
{
    std::lock_guard lock(m_mutex);
    position = m_position;
}

// In Lockstep mode this call itself delivers the next switch, on the caller's thread; made from
// inside BufferSwitch, it starts that switch before the current one has returned.
AsioError FakeAudioDevice::OutputReady()
{
    if (!m_config.supportsOutputReady)
        return kAseNotPresent;
    bool emit = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_running) {
            ++m_counters.outputReadies;
            emit = m_config.mode == FakeSwitchMode::Lockstep;
            // Lets a TimedLoop that waits for the host go on.
            m_hostReady = true;
        }
    }
    m_timerWake.notify_all();
    if (emit)
        EmitSwitches(1);
    return kAseOK;
}

// Success here is kAseSuccess, not kAseOK as in the other calls. `params` must point to the record
// that belongs to the selector, since it is cast unchecked.
AsioError FakeAudioDevice::Future(int32_t selector, void* params)
{
    std::lock_guard lock(m_mutex);
    if (!m_inited || !params)
        return kAseInvalidParameter;
    if (selector == kAsioSetIoFormat) {
        const auto* format = static_cast<const AsioIoFormat*>(params);
        if (format->formatType == kAsioDSDFormat) {
            if (!m_config.dsdCapable)
                return kAseNotPresent;
            m_dsd = true;
            return kAseSuccess;
        }
        if (format->formatType == kAsioPCMFormat) {
            m_dsd = false;
            return kAseSuccess;
        }
        return kAseInvalidParameter;
    }
    if (selector == kAsioGetIoFormat) {
        static_cast<AsioIoFormat*>(params)->formatType = m_dsd ? kAsioDSDFormat : kAsioPCMFormat;
        return kAseSuccess;
    }
    if (selector == kAsioSetInputMonitor) {
        m_monitor = *static_cast<const AsioInputMonitor*>(params);
        return kAseSuccess;
    }
    return kAseInvalidParameter;
}

bool FakeAudioDevice::Switch(int count)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_running)
            return false;
    }
    EmitSwitches(count);
    return true;
}

// Must be called without m_mutex. Each round updates the state under the lock and then calls the
// host without it.
void FakeAudioDevice::EmitSwitches(int count)
{
    {
        std::lock_guard lock(m_mutex);
        // One pending skip adds one switch to a call: after InjectSkips(2), the next two
        // single-switch calls deliver two each. Manual mode leaves skips pending.
        if (m_config.mode != FakeSwitchMode::Manual && m_skips > 0) {
            --m_skips;
            ++count;
        }
    }
    for (int n = 0; n < count; ++n) {
        IAsioHost* host = nullptr;
        AsioTimeInfo time;
        int32_t index = 0;
        {
            std::lock_guard lock(m_mutex);
            // Tested every round, because the host may have stopped the device in the previous
            // callback.
            if (!m_running || !m_host)
                return;
            // The half the previous switch announced has now been played.
            if (m_lastIndex >= 0) {
                for (Channel& ch : m_channels)
                    if (!ch.isInput && m_config.keepPlayed)
                        ch.played.insert(ch.played.end(), ch.halves[m_lastIndex].begin(), ch.halves[m_lastIndex].end());
                // With 256-frame buffers the first three switches report 0, 256 and 512. The half
                // announced last before a stop is never counted.
                m_position += m_bufferSize;
            }
            index = m_lastIndex < 0 ? 0 : 1 - m_lastIndex;
            m_lastIndex = index;
            // Cleared before the host is called, so an OutputReady made inside the callback is not
            // lost.
            m_hostReady = false;
            const unsigned char silence = m_dsd ? 0x69 : 0x00;
            for (Channel& ch : m_channels) {
                if (!ch.isInput)
                    continue;
                // Within bounds because CreateBuffers checked the number against the input count
                // that sized the queue.
                auto& queue = m_inputQueue[static_cast<size_t>(ch.number)];
                size_t& read = m_inputRead[static_cast<size_t>(ch.number)];
                auto& half = ch.halves[index];
                // Can't underflow: `read` grows by no more than what is left, and SetInput resets
                // it with the queue. With 10 bytes left and a 64-byte half, 10 are copied and 54
                // filled with silence.
                const size_t take = std::min(half.size(), queue.size() - read);
                std::copy_n(queue.begin() + static_cast<std::ptrdiff_t>(read), take, half.begin());
                std::fill(half.begin() + static_cast<std::ptrdiff_t>(take), half.end(), silence);
                read += take;
            }
            ++m_counters.switches;
            host = m_host;
            time.sampleRate = m_rate;
            time.samplePosition = m_position;
        }
        if (m_config.timeInfo)
            (void)host->BufferSwitchTimeInfo(&time, index, false);
        else
            host->BufferSwitch(index, false);
    }
}

// Each deadline is added to the previous one, not to the current time, so time spent in callbacks
// doesn't add up as drift.
void FakeAudioDevice::TimedLoop()
{
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(m_mutex);
    while (!m_timerStop) {
        const double rate = m_rate > 0 ? m_rate : 44100.0;
        // 480 frames at 48000 Hz give 10,000,000 ns, or 10 ms. The rate is read each round, so a
        // change takes effect with the next period.
        next += std::chrono::nanoseconds(static_cast<int64_t>(1e9 * m_config.preferredBuffer / rate));
        // Only a stop ends this wait early; the notification from OutputReady doesn't shorten the
        // period.
        m_timerWake.wait_until(lock, next, [this] { return m_timerStop; });
        if (m_timerStop)
            break;
        if (m_config.waitsForHost && !m_hostReady) {
            // Waits at most a second, then switches anyway, so a host that never reports ready
            // slows the device but doesn't halt it.
            m_timerWake.wait_for(lock, std::chrono::seconds(1), [this] { return m_timerStop || m_hostReady; });
            if (m_timerStop)
                break;
            // A late host moves the device's clock on; it does not make up the time in a burst.
            next = std::max(next, std::chrono::steady_clock::now());
        }
        // EmitSwitches locks m_mutex itself, and the host's callback may do so through the device.
        lock.unlock();
        EmitSwitches(1);
        lock.lock();
    }
}

// Runs the host's handler on the caller's thread without the lock; returns 0 when no buffers, and
// so no host, are in place.
int32_t FakeAudioDevice::SendMessage(int32_t selector, int32_t value)
{
    IAsioHost* host = nullptr;
    {
        std::lock_guard lock(m_mutex);
        host = m_host;
    }
    return host ? host->AsioMessage(selector, value, nullptr, nullptr) : 0;
}

void FakeAudioDevice::InjectSkips(int count)
{
    std::lock_guard lock(m_mutex);
    m_skips += count;
}

// Replaces what was queued, unread bytes included. The bytes must be in the current sample format,
// as they are copied into the halves unconverted.
void FakeAudioDevice::SetInput(int channel, std::vector<unsigned char> bytes)
{
    std::lock_guard lock(m_mutex);
    if (channel < 0 || static_cast<size_t>(channel) >= m_inputQueue.size())
        return;
    m_inputQueue[static_cast<size_t>(channel)] = std::move(bytes);
    m_inputRead[static_cast<size_t>(channel)] = 0;
}

// The bytes are kept with the channel's buffers, so they have to be fetched before DisposeBuffers
// or Exit. Without keepPlayed the result is empty.
std::vector<unsigned char> FakeAudioDevice::Played(int channel) const
{
    std::lock_guard lock(m_mutex);
    for (const Channel& ch : m_channels)
        if (!ch.isInput && ch.number == channel)
            return ch.played;
    return {};
}

FakeAudioDevice::Counters FakeAudioDevice::GetCounters() const
{
    std::lock_guard lock(m_mutex);
    return m_counters;
}

bool FakeAudioDevice::IsDsdFormat() const
{
    std::lock_guard lock(m_mutex);
    return m_dsd;
}

double FakeAudioDevice::CurrentRate() const
{
    std::lock_guard lock(m_mutex);
    return m_rate;
}

bool FakeAudioDevice::IsRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

AsioInputMonitor FakeAudioDevice::LastInputMonitor() const
{
    std::lock_guard lock(m_mutex);
    return m_monitor;
}

void FakeAudioBackend::Add(std::shared_ptr<FakeAudioDevice> device)
{
    std::lock_guard lock(m_mutex);
    m_devices.push_back(std::move(device));
}

std::vector<std::string> FakeAudioBackend::DriverNames()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& d : m_devices)
        names.push_back(d->Name());
    return names;
}

// The first device added under a name wins, and each driver created for that name works on the
// same device.
std::unique_ptr<IAudioDriver> FakeAudioBackend::CreateDriver(std::string_view name)
{
    std::lock_guard lock(m_mutex);
    for (const auto& d : m_devices)
        if (d->Name() == name)
            return std::make_unique<FakeAudioDriver>(d);
    return nullptr;
}

} // namespace platform::audio
