/*
 * Lists the drivers of the registered backends, holds a lease on one of them and passes its sample
 * blocks to two trampolines. The usual order is RebuildDriverList, LoadDriver, CreateBuffers,
 * Start, then StopAndDispose and UnloadDriver. While streaming, the driver enters through
 * BufferSwitch or BufferSwitchTimeInfo, which walks the channel table built by CreateBuffers and
 * converts between the driver's sample format and float. The lease, the flags and the tables are
 * shared between the control calls and the driver's thread under m_lock. That mutex is not
 * recursive, so a method that holds it must not call another one that takes it.
 */
#include "driver-modules/asio/CBWAsioHost.h"

#include "driver-modules/asio/AsioConvert.h"
#include "platform/audio/JackAudioBackend.h"

#include <algorithm>

namespace drivermodules::asio {

using namespace platform::audio;

namespace {

// In ascending order, so the list ProbeSampleRates returns is ascending too, and a small capacity
// cuts off the highest rates first.
constexpr double kProbeRates[] = {11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000};
constexpr const char* kJackServersValue = "JackServerNames";

} // namespace

// Builds a new key object on each call. StoredJackServers and StoreJackServer both go through it,
// so they read and write the same section.
CBWRegistry AsioSection()
{
    CBWRegistry key;
    key.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver\\ASIO");
    return key;
}

// Splits the stored text at each ':' and keeps the first occurrence of each name in stored order,
// dropping empty pieces. The text "a::b:a" gives a and b. A failed read gives an empty list.
std::vector<std::string> StoredJackServers()
{
    std::string text;
    std::vector<std::string> names;
    if (!AsioSection().ReadStringHKCU(kJackServersValue, text))
        return names;
    size_t start = 0;
    // The bound includes text.size(): after a trailing ':' start equals the size, where substr
    // still yields an empty string, which is then dropped. For "a:" the second pass starts at 2
    // and ends the loop, as no further colon is found.
    while (start <= text.size()) {
        const size_t colon = text.find(':', start);
        std::string name = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return names;
}

// Reads the whole list, appends the name and writes the list back. A ':' is refused because it
// would be read back as two names.
bool StoreJackServer(const std::string& name)
{
    if (name.empty() || name.find(':') != std::string::npos)
        return false;
    std::vector<std::string> names = StoredJackServers();
    // A name already stored counts as success, and nothing is written.
    if (std::find(names.begin(), names.end(), name) != names.end())
        return true;
    names.push_back(name);
    std::string text;
    // The separator goes before each name but the first, so the text has no leading or trailing
    // ':'.
    for (const auto& n : names)
        text += (text.empty() ? "" : ":") + n;
    return AsioSection().WriteString(kJackServersValue, text, true);
}

// The JACK backend is held twice: in m_backends as one of the listed backends, and in m_jack under
// its own type, because RebuildDriverList needs its SetNamedServers.
CBWAsioHost::CBWAsioHost() : m_jack(std::make_shared<JackAudioBackend>())
{
    AddBackend(m_jack);
}

CBWAsioHost::~CBWAsioHost()
{
    // The driver goes first, so that its lease is given back before the backends leave the
    // process's list.
    UnloadDriver();
    for (const auto& b : m_backends)
        AudioDriverList::Instance().RemoveBackend(b.get());
}

void CBWAsioHost::AddBackend(std::shared_ptr<IAudioBackend> backend)
{
    if (!backend)
        return;
    // The process's list lends the drivers, so this host and any other user of the
    // list exclude each other.
    AudioDriverList::Instance().AddBackend(backend);
    // Taken after the call into the process's list, so the host lock is not held during it. The
    // pointer was passed there as it stands and is moved only here, at its last use.
    std::lock_guard lock(m_lock);
    m_backends.push_back(std::move(backend));
}

// Names already listed from this backend stay in m_drivers until the next RebuildDriverList.
void CBWAsioHost::RemoveBackend(const IAudioBackend* backend)
{
    AudioDriverList::Instance().RemoveBackend(backend);
    std::lock_guard lock(m_lock);
    std::erase_if(m_backends, [&](const auto& b) { return b.get() == backend; });
}

void CBWAsioHost::RebuildDriverList()
{
    // Must come before the DriverNames calls below, so that the names they return take the stored
    // servers into account.
    m_jack->SetNamedServers(StoredJackServers());
    std::vector<std::shared_ptr<IAudioBackend>> backends;
    {
        std::lock_guard lock(m_lock);
        // Works on a copy of the backend pointers, so that DriverNames runs without the host lock
        // and a buffer switch need not wait for it. The shared pointers keep a backend alive even
        // if it is removed meanwhile.
        backends = m_backends;
    }
    std::vector<std::string> names;
    for (const auto& b : backends)
        for (auto& n : b->DriverNames())
            names.push_back(std::move(n));
    std::lock_guard lock(m_lock);
    // The finished list replaces the old one in a single step under the lock, so DriverCount and
    // DriverName see either the old list or the new one, not a partly filled one.
    m_drivers = std::move(names);
}

int CBWAsioHost::DriverCount() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_drivers.size());
}

// Returns a copy made under the lock, as a rebuild may replace the list at any time. An index out
// of range, -1 included, gives an empty string.
std::string CBWAsioHost::DriverName(int index) const
{
    std::lock_guard lock(m_lock);
    return index >= 0 && index < static_cast<int>(m_drivers.size()) ? m_drivers[static_cast<size_t>(index)]
                                                                     : std::string();
}

bool CBWAsioHost::LoadDriver(int index, AsioTrampoline output, AsioTrampoline input)
{
    // Comes before the lock because UnloadDriver takes it itself. The old driver is therefore gone
    // even when the new index turns out to be invalid or the new driver cannot be leased.
    UnloadDriver();
    std::lock_guard lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_drivers.size()))
        return false;
    // A null lease means the list did not lend the driver; the host then stays unloaded.
    m_lease = AudioDriverList::Instance().Acquire(m_drivers[static_cast<size_t>(index)]);
    if (!m_lease)
        return false;
    m_outputTrampoline = output;
    m_inputTrampoline = input;
    m_info = {};
    m_info.name = "No ASIO Driver";
    m_info.driverVersion = 0;
    // After a failed Init the lease and the trampolines are taken back without calling Exit, and
    // m_loadedIndex is still -1, so the host is as it was after the unload.
    if (m_lease->Driver().Init(m_info) != kAseOK) {
        m_lease.reset();
        m_outputTrampoline = m_inputTrampoline = nullptr;
        return false;
    }
    m_loadedIndex = index;
    return true;
}

void CBWAsioHost::UnloadDriver()
{
    // Stopped outside the host lock: a driver's stop waits for a running switch.
    {
        std::unique_lock lock(m_lock);
        if (!m_lease)
            return;
        IAudioDriver* driver = &m_lease->Driver();
        lock.unlock();
        (void)driver->Stop();
    }
    std::lock_guard lock(m_lock);
    // The lock was released during the stop, so UnloadLocked tests the lease again rather than
    // relying on the test above.
    UnloadLocked();
}

// The caller holds m_lock and has stopped the driver. The order is fixed: buffers, then Exit, then
// the lease, since the driver is reached through the lease. Without a lease it does nothing, so a
// second call is harmless.
void CBWAsioHost::UnloadLocked()
{
    if (!m_lease)
        return;
    if (m_buffersCreated)
        (void)m_lease->Driver().DisposeBuffers();
    m_buffersCreated = false;
    (void)m_lease->Driver().Exit();
    m_lease.reset();
    m_loadedIndex = -1;
    m_outputTrampoline = m_inputTrampoline = nullptr;
}

bool CBWAsioHost::IsLoaded() const
{
    std::lock_guard lock(m_lock);
    return m_lease != nullptr;
}

int CBWAsioHost::LoadedIndex() const
{
    std::lock_guard lock(m_lock);
    return m_loadedIndex;
}

bool CBWAsioHost::GetChannels(int32_t& inputs, int32_t& outputs)
{
    std::lock_guard lock(m_lock);
    // The test of m_lease comes first in the condition, so without a driver nothing is called and
    // the caller's variables keep their values. The other queries below work the same way.
    return m_lease && m_lease->Driver().GetChannels(inputs, outputs) == kAseOK;
}

bool CBWAsioHost::GetPreferredBufferSize(int32_t& frames)
{
    std::lock_guard lock(m_lock);
    // The driver reports four values together; just the preferred size is handed on, through
    // frames.
    int32_t minimum = 0, maximum = 0, granularity = 0;
    return m_lease && m_lease->Driver().GetBufferSize(minimum, maximum, frames, granularity) == kAseOK;
}

bool CBWAsioHost::CanSampleRate(double rate)
{
    std::lock_guard lock(m_lock);
    return m_lease && m_lease->Driver().CanSampleRate(rate) == kAseOK;
}

bool CBWAsioHost::SetSampleRate(double rate)
{
    std::lock_guard lock(m_lock);
    return m_lease && m_lease->Driver().SetSampleRate(rate) == kAseOK;
}

bool CBWAsioHost::GetSampleRate(double& rate)
{
    std::lock_guard lock(m_lock);
    return m_lease && m_lease->Driver().GetSampleRate(rate) == kAseOK;
}

bool CBWAsioHost::GetChannelInfo(bool input, int32_t index, AsioChannelInfo& info)
{
    std::lock_guard lock(m_lock);
    if (!m_lease)
        return false;
    int32_t inputs = 0, outputs = 0;
    // The index is checked against the count of its own direction: with 2 inputs and 8 outputs,
    // index 5 is valid for an output and refused for an input.
    if (m_lease->Driver().GetChannels(inputs, outputs) != kAseOK || index < 0 || index >= (input ? inputs : outputs))
        return false;
    info = {};
    // The channel number and direction are set before the call because they tell the driver which
    // channel is asked for.
    info.channel = index;
    info.isInput = input;
    return m_lease->Driver().GetChannelInfo(info) == kAseOK;
}

// Asks for each rate of kProbeRates in turn. An empty result can mean that the driver accepts none
// of them, that another driver is loaded, or that this one could not be loaded.
std::vector<int32_t> CBWAsioHost::ProbeSampleRates(int index, int capacity)
{
    std::vector<int32_t> rates;
    // A loaded driver is never unloaded by a probe: it answers for itself, and any
    // other driver answers nothing until it is unloaded.
    const int loaded = LoadedIndex();
    const bool open = loaded == index && index >= 0;
    if (!open && (loaded >= 0 || !LoadDriver(index, nullptr, nullptr)))
        return rates;
    // One place of the capacity is kept free: a capacity of 4 gives at most three rates, so a
    // driver that accepts them all yields 11025, 22050 and 44100. The default of 20 leaves room
    // for all eight.
    for (double rate : kProbeRates)
        if (static_cast<int>(rates.size()) < capacity - 1 && CanSampleRate(rate))
            rates.push_back(static_cast<int32_t>(rate));
    // Unloads only what this call loaded itself; a driver that was open before stays as it was.
    if (!open)
        UnloadDriver();
    return rates;
}

// Follows the same rule as ProbeSampleRates: it uses the driver if it is the loaded one, loads it
// for the duration of the call if none is, and refuses while another is loaded.
bool CBWAsioHost::OpenControlPanel(int index)
{
    const int loaded = LoadedIndex();
    const bool open = loaded == index && index >= 0;
    if (!open && (loaded >= 0 || !LoadDriver(index, nullptr, nullptr)))
        return false;
    bool shown = false;
    {
        std::unique_lock lock(m_lock);
        IAudioDriver* driver = m_lease ? &m_lease->Driver() : nullptr;
        // The panel is called without the host lock, so a playing driver's buffer switches can go
        // on while it runs. The pointer stays valid only as long as no other thread unloads the
        // driver.
        lock.unlock();
        shown = driver != nullptr && driver->ControlPanel() == kAseOK;
    }
    if (!open)
        UnloadDriver();
    return shown;
}

bool CBWAsioHost::CreateBuffers()
{
    std::lock_guard lock(m_lock);
    if (!m_lease)
        return false;
    IAudioDriver& driver = m_lease->Driver();
    // Asked once here and remembered: a driver that answers kAseOK is told by BufferSwitchTimeInfo
    // after each block that the outputs are written.
    m_postOutput = driver.OutputReady() == kAseOK;
    int32_t minimum = 0, maximum = 0, granularity = 0;
    if (driver.GetChannels(m_inputs, m_outputs) != kAseOK ||
        driver.GetBufferSize(minimum, maximum, m_frames, granularity) != kAseOK)
        return false;
    const int32_t total = m_inputs + m_outputs;
    // Rejects counts that are zero or negative before they are cast to size_t below, where a
    // negative one would become a huge size.
    if (total <= 0 || m_frames <= 0)
        return false;
    if (static_cast<int32_t>(m_buffers.size()) != total) {
        m_buffers.resize(static_cast<size_t>(total));
        m_channels.resize(static_cast<size_t>(total));
    }
    // Inputs come first, then outputs, each numbered from 0. With 2 inputs and 2 outputs, entries
    // 0 and 1 are inputs 0 and 1, and entries 2 and 3 are outputs 0 and 1. The half pointers start
    // as null, so none is left over from an earlier creation.
    for (int32_t i = 0; i < total; ++i) {
        const bool in = i < m_inputs;
        m_buffers[static_cast<size_t>(i)] = {in, in ? i : i - m_inputs, {nullptr, nullptr}};
    }
    // One block for each direction is enough, because the switch handles the channels one after
    // another and reuses it for each.
    if (static_cast<int32_t>(m_outWork.size()) != m_frames) {
        m_outWork.assign(static_cast<size_t>(m_frames), 0.0f);
        m_inWork.assign(static_cast<size_t>(m_frames), 0.0f);
    }
    if (driver.CreateBuffers(m_buffers.data(), total, m_frames, this) != kAseOK)
        return false;
    // Set before the channel queries, so that if one of them fails, StopAndDispose or the unload
    // still disposes of the buffers.
    m_buffersCreated = true;
    for (int32_t i = 0; i < total; ++i) {
        // m_channels and m_buffers share their index: entry i of both describes the same channel,
        // which the buffer switch relies on.
        AsioChannelInfo& info = m_channels[static_cast<size_t>(i)];
        info = {};
        info.channel = m_buffers[static_cast<size_t>(i)].channelNum;
        info.isInput = m_buffers[static_cast<size_t>(i)].isInput;
        if (driver.GetChannelInfo(info) != kAseOK)
            return false;
    }
    return true;
}

bool CBWAsioHost::Start()
{
    IAudioDriver* driver;
    {
        std::lock_guard lock(m_lock);
        if (!m_lease)
            return false;
        driver = &m_lease->Driver();
    }
    // Called without the host lock, so that a buffer switch arriving on the driver's thread while
    // Start runs can take it.
    return driver->Start() == kAseOK;
}

// The driver stays loaded, so CreateBuffers and Start may follow again. The stop comes before the
// disposal, so that the buffers are not released while the driver still fills them.
void CBWAsioHost::StopAndDispose()
{
    IAudioDriver* driver;
    {
        std::lock_guard lock(m_lock);
        if (!m_lease)
            return;
        driver = &m_lease->Driver();
    }
    (void)driver->Stop();
    std::lock_guard lock(m_lock);
    // The state is tested again because the lock was free during the stop; the driver may have
    // been unloaded in that time.
    if (m_lease && m_buffersCreated) {
        (void)m_lease->Driver().DisposeBuffers();
        m_buffersCreated = false;
    }
}

// Fills a time record from the driver's sample position and goes on to BufferSwitchTimeInfo. The
// lock ends with the inner block because that method takes it again. If the position query fails,
// the record keeps its defaults and the block is processed all the same.
void CBWAsioHost::BufferSwitch(int32_t half, bool directProcess)
{
    AsioTimeInfo time;
    {
        std::lock_guard lock(m_lock);
        if (m_lease) {
            uint64_t systemTime = 0;
            int64_t position = 0;
            if (m_lease->Driver().GetSamplePosition(position, systemTime) == kAseOK) {
                time.samplePosition = position;
                time.systemTimeNs = systemTime;
            }
        }
    }
    (void)BufferSwitchTimeInfo(&time, half, directProcess);
}

const AsioTimeInfo* CBWAsioHost::BufferSwitchTimeInfo(const AsioTimeInfo*, int32_t half, bool)
{
    bool post = false;
    IAudioDriver* driver = nullptr;
    {
        std::lock_guard lock(m_lock);
        // A switch that arrives before CreateBuffers has succeeded or after the disposal is
        // ignored, since the tables then point to no valid buffers.
        if (!m_lease || !m_buffersCreated)
            return nullptr;
        const int32_t frames = m_frames;
        // Takes the lowest bit, so the index into the pair of half pointers is 0 or 1 whatever the
        // driver passes.
        const size_t h = static_cast<size_t>(half & 1);
        for (size_t i = 0; i < m_channels.size() && frames > 0; ++i) {
            const AsioChannelInfo& info = m_channels[i];
            void* buffer = m_buffers[i].buffers[h];
            if (info.isInput) {
                if (m_inputTrampoline == nullptr)
                    continue;
                if (buffer != nullptr)
                    AsioToFloat(info.type, buffer, m_inWork.data(), frames);
                m_inputTrampoline(info.channel, m_inputs, frames, m_inWork.data());
            } else {
                if (m_outputTrampoline == nullptr)
                    continue;
                // The output callback runs even for a channel without a driver buffer; its samples
                // are then dropped. m_outWork is not cleared between channels, so a trampoline has
                // to write all the frames, or those of the previous channel remain.
                m_outputTrampoline(info.channel, m_outputs, frames, m_outWork.data());
                if (buffer != nullptr)
                    AsioFromFloat(info.type, m_outWork.data(), buffer, frames);
            }
        }
        // Both values are copied under the lock, because OutputReady is called after it is
        // released.
        post = m_postOutput;
        driver = &m_lease->Driver();
    }
    if (post)
        (void)driver->OutputReady();
    return nullptr;
}

// Takes no host lock, so a driver may send a message even from within a call that the host makes
// while holding it.
int32_t CBWAsioHost::AsioMessage(int32_t selector, int32_t value, void*, double*)
{
    constexpr int32_t kAsioSupportsTimeCode = 8;
    constexpr int32_t kAsioMMCCommand = 9;
    switch (selector) {
    // Here value is the selector being asked about. The answer covers more than the cases below: a
    // query about selector 8 or 9 gives 1, while the message itself ends in the default and gives
    // 0.
    case kAsioSelectorSupported:
        return value == kAsioEngineVersion || value == kAsioResetRequest || value == kAsioResyncRequest ||
                       value == kAsioLatenciesChanged || value == kAsioSupportsTimeInfo ||
                       value == kAsioSupportsTimeCode || value == kAsioMMCCommand
                   ? 1
                   : 0;
    case kAsioEngineVersion: return 2;
    case kAsioResetRequest:
        // The platform's drivers ask for a reset only when their stream has stopped for
        // good (a lost server or device): the module reports that as a device error.
        if (StreamLostHandler lost = m_streamLost.load())
            lost();
        // The request is acknowledged whether or not a handler is set. The handler is loaded once
        // into a local variable, so a change from another thread cannot fall between the test and
        // the call.
        return 1;
    case kAsioResyncRequest:
    case kAsioLatenciesChanged:
    case kAsioSupportsTimeInfo: return 1;
    default: return 0;
    }
}

} // namespace drivermodules::asio
