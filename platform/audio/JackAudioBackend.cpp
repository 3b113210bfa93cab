#include "platform/audio/JackAudioBackend.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

namespace platform::audio {

namespace {

// Every client of this process has a name of its own: a client's notification socket
// is named after the client alone, not its server, so two processes (or two clients of
// one) opening the same name at once, even on different servers, would take each
// other's socket.
std::string NextClientName()
{
    static std::atomic<unsigned> next{0};
    return "QVLD-" + std::to_string(::getpid()) + "-" + std::to_string(next.fetch_add(1));
}

jack_client_t* OpenClient(const std::string& server)
{
    // A missing server is an ordinary answer here, not an error to print.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
    });
    jack_status_t status{};
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
    const std::string name = NextClientName();
    return jack_client_open(name.c_str(), options, &status, server.c_str());
}

// The client port name of a physical port: its first alias where one is set, else
// its short name, made unique by the channel number.
std::string PortLabel(jack_port_t* port)
{
    const int size = jack_port_name_size();
    std::vector<char> a(static_cast<size_t>(size)), b(static_cast<size_t>(size));
    char* aliases[2] = {a.data(), b.data()};
    if (jack_port_get_aliases(port, aliases) > 0 && aliases[0][0] != 0)
        return aliases[0];
    return jack_port_name(port);
}

class JackAudioDriver final : public IAudioDriver {
public:
    explicit JackAudioDriver(std::string server) : m_server(std::move(server)) {}
    ~JackAudioDriver() override { (void)Exit(); }

    AsioError Init(AsioDriverInfo& info) override
    {
        if (m_client != nullptr)
            return kAseOK;
        m_client = OpenClient(m_server);
        if (m_client == nullptr) {
            info.errorMessage = "JACK server not running";
            return kAseNotPresent;
        }
        jack_set_process_callback(m_client, &JackAudioDriver::Process, this);
        jack_set_buffer_size_callback(m_client, &JackAudioDriver::BufferSize, this);
        jack_on_info_shutdown(m_client, &JackAudioDriver::ServerGone, this);
        m_serverGone = false;
        m_physicalIn = Physical(JackPortIsOutput); // the server's capture ports
        m_physicalOut = Physical(JackPortIsInput); // its playback ports
        m_period = static_cast<int32_t>(jack_get_buffer_size(m_client));
        info.name = std::string(JackAudioBackend::kPrefix) + m_server;
        info.driverVersion = 1;
        return kAseOK;
    }

    AsioError Exit() override
    {
        (void)Stop();
        (void)DisposeBuffers();
        if (m_client != nullptr) {
            jack_client_close(m_client);
            m_client = nullptr;
        }
        return kAseOK;
    }

    AsioError Start() override
    {
        if (m_client == nullptr || m_ports.empty())
            return kAseInvalidMode;
        if (m_serverGone.load())
            return kAseNotPresent;
        if (m_running)
            return kAseOK;
        m_half = 0;
        m_fill = 0;
        m_position = 0;
        m_quiet = false;
        if (jack_activate(m_client) != 0)
            return kAseHWMalfunction;
        m_running = true;
        for (const auto& p : m_ports) {
            const char* own = jack_port_name(p.port);
            if (p.isInput)
                (void)jack_connect(m_client, p.physical.c_str(), own);
            else
                (void)jack_connect(m_client, own, p.physical.c_str());
        }
        return kAseOK;
    }

    AsioError Stop() override
    {
        // Deactivating cancels the client's process thread, asynchronously: one cancelled
        // inside the host's block switch would unwind through it and end the process.
        // So the callback is told to do nothing first, and one running is waited for
        // (bounded: a host that holds its own lock while it stops is not waited on).
        if (m_client != nullptr && m_running) {
            m_quiet = true;
            for (int wait = 0; wait < 2000 && m_inside.load() > 0; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            jack_deactivate(m_client);
            // No process thread is left, not even one cancelled before it counted out.
            m_inside = 0;
        }
        m_running = false;
        return kAseOK;
    }

    AsioError GetChannels(int32_t& inputs, int32_t& outputs) override
    {
        if (m_client == nullptr)
            return kAseNotPresent;
        inputs = static_cast<int32_t>(m_physicalIn.size());
        outputs = static_cast<int32_t>(m_physicalOut.size());
        return kAseOK;
    }

    AsioError GetLatencies(int32_t& input, int32_t& output) override
    {
        input = output = m_period;
        return m_client != nullptr ? kAseOK : kAseNotPresent;
    }

    AsioError GetBufferSize(int32_t& minimum, int32_t& maximum, int32_t& preferred, int32_t& granularity) override
    {
        if (m_client == nullptr)
            return kAseNotPresent;
        minimum = maximum = preferred = m_period.load();
        granularity = 0;
        return kAseOK;
    }

    AsioError CanSampleRate(double rate) override
    {
        if (m_client == nullptr)
            return kAseNotPresent;
        return rate == static_cast<double>(jack_get_sample_rate(m_client)) ? kAseOK : kAseNoClock;
    }

    AsioError GetSampleRate(double& rate) override
    {
        if (m_client == nullptr)
            return kAseNotPresent;
        rate = jack_get_sample_rate(m_client);
        return kAseOK;
    }

    AsioError SetSampleRate(double rate) override { return CanSampleRate(rate); }

    AsioError GetChannelInfo(AsioChannelInfo& info) override
    {
        const auto& list = info.isInput ? m_physicalIn : m_physicalOut;
        if (m_client == nullptr || info.channel < 0 || info.channel >= static_cast<int32_t>(list.size()))
            return kAseInvalidParameter;
        info.isActive = m_running;
        info.channelGroup = 0;
        info.type = kFloat32LSB;
        info.name = list[static_cast<size_t>(info.channel)].label;
        return kAseOK;
    }

    AsioError CreateBuffers(AsioBufferInfo* infos, int32_t count, int32_t bufferSize, IAsioHost* host) override
    {
        if (m_client == nullptr || m_running || infos == nullptr || count <= 0 || bufferSize <= 0 || host == nullptr)
            return kAseInvalidMode;
        (void)DisposeBuffers();
        m_size = bufferSize;
        {
            std::lock_guard lock(m_hostLock);
            m_host = host;
        }
        m_ports.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            AsioBufferInfo& b = infos[i];
            const auto& list = b.isInput ? m_physicalIn : m_physicalOut;
            if (b.channelNum < 0 || b.channelNum >= static_cast<int32_t>(list.size())) {
                (void)DisposeBuffers();
                return kAseInvalidParameter;
            }
            const Physical_& phys = list[static_cast<size_t>(b.channelNum)];
            std::string name = phys.label;
            std::replace(name.begin(), name.end(), ':', '_');
            name = (b.isInput ? "in " : "out ") + name;
            jack_port_t* port = jack_port_register(m_client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                   b.isInput ? JackPortIsInput : JackPortIsOutput, 0);
            if (port == nullptr) {
                (void)DisposeBuffers();
                return kAseNoMemory;
            }
            Port p;
            p.port = port;
            p.isInput = b.isInput;
            p.physical = phys.name;
            p.halves[0].assign(static_cast<size_t>(bufferSize), 0.0f);
            p.halves[1].assign(static_cast<size_t>(bufferSize), 0.0f);
            m_ports.push_back(std::move(p));
            b.buffers[0] = m_ports.back().halves[0].data();
            b.buffers[1] = m_ports.back().halves[1].data();
        }
        // The server's buffer of every port, found afresh each period; any count of ports.
        m_portBuffers.assign(m_ports.size(), nullptr);
        return kAseOK;
    }

    AsioError DisposeBuffers() override
    {
        if (m_running)
            (void)Stop();
        for (auto& p : m_ports)
            if (m_client != nullptr)
                jack_port_unregister(m_client, p.port);
        m_ports.clear();
        m_portBuffers.clear();
        std::lock_guard lock(m_hostLock);
        m_host = nullptr;
        return kAseOK;
    }

    AsioError GetSamplePosition(int64_t& position, uint64_t& systemTimeNs) override
    {
        position = m_position.load();
        systemTimeNs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
        return m_running && !m_serverGone.load() ? kAseOK : kAseSPNotAdvancing;
    }

    AsioError ControlPanel() override { return kAseNotPresent; }
    AsioError OutputReady() override { return kAseNotPresent; }
    AsioError Future(int32_t, void*) override { return kAseNotPresent; }

private:
    struct Physical_ {
        std::string name;
        std::string label;
    };
    struct Port {
        jack_port_t* port = nullptr;
        bool isInput = false;
        std::string physical;
        std::vector<float> halves[2];
    };

    std::vector<Physical_> Physical(unsigned long flags)
    {
        std::vector<Physical_> out;
        const char** names = jack_get_ports(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
        if (names == nullptr)
            return out;
        for (const char** n = names; *n != nullptr; ++n) {
            jack_port_t* port = jack_port_by_name(m_client, *n);
            out.push_back({*n, port != nullptr ? PortLabel(port) : std::string(*n)});
        }
        jack_free(names);
        return out;
    }

    // On JACK's own thread when the server ends or drops this client: no block comes
    // again, and a stream that has stopped for good asks its host for a reset, as any
    // failed stream does. The host must not call back into the driver from there.
    static void ServerGone(jack_status_t, const char*, void* self)
    {
        auto& d = *static_cast<JackAudioDriver*>(self);
        d.m_serverGone = true;
        std::lock_guard lock(d.m_hostLock);
        if (d.m_host != nullptr && d.m_running.load())
            (void)d.m_host->AsioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }

    static int BufferSize(jack_nframes_t frames, void* self)
    {
        static_cast<JackAudioDriver*>(self)->m_period = static_cast<int32_t>(frames);
        return 0;
    }

    // The server's process callback: counted while it runs, and leaves the host alone
    // once a stop has begun.
    static int Process(jack_nframes_t frames, void* arg)
    {
        auto& d = *static_cast<JackAudioDriver*>(arg);
        d.m_inside.fetch_add(1);
        if (!d.m_quiet.load())
            d.ProcessBlocks(frames);
        else
            d.Silence(frames);
        d.m_inside.fetch_sub(1);
        return 0;
    }

    // The outputs of a period the host no longer fills: silence, not the last one again.
    void Silence(jack_nframes_t frames) noexcept
    {
        for (const Port& p : m_ports)
            if (!p.isInput)
                std::memset(jack_port_get_buffer(p.port, frames), 0, frames * sizeof(float));
    }

    // Moves the server's period through the halves: input fills half `m_half` while
    // output plays the half the host filled at the last switch; a full half switches.
    void ProcessBlocks(jack_nframes_t frames)
    {
        if (m_host == nullptr || m_size <= 0)
            return;
        float** buffers = m_portBuffers.data();
        const size_t count = m_ports.size();
        for (size_t i = 0; i < count; ++i)
            buffers[i] = static_cast<float*>(jack_port_get_buffer(m_ports[i].port, frames));
        jack_nframes_t done = 0;
        while (done < frames) {
            const jack_nframes_t n = std::min<jack_nframes_t>(frames - done, static_cast<jack_nframes_t>(m_size - m_fill));
            for (size_t i = 0; i < count; ++i) {
                Port& p = m_ports[i];
                if (p.isInput)
                    std::memcpy(p.halves[m_half].data() + m_fill, buffers[i] + done, n * sizeof(float));
                else
                    std::memcpy(buffers[i] + done, p.halves[m_half ^ 1].data() + m_fill, n * sizeof(float));
            }
            done += n;
            m_fill += static_cast<int32_t>(n);
            if (m_fill == m_size) {
                m_host->BufferSwitch(static_cast<int32_t>(m_half), true);
                m_position.fetch_add(m_size);
                m_half ^= 1;
                m_fill = 0;
            }
        }
    }

    const std::string m_server;
    jack_client_t* m_client = nullptr;
    std::vector<Physical_> m_physicalIn, m_physicalOut;
    std::vector<Port> m_ports;
    std::vector<float*> m_portBuffers; // the process callback's, one a port
    std::mutex m_hostLock; // m_host against the shutdown callback
    IAsioHost* m_host = nullptr;
    int32_t m_size = 0;
    std::atomic<int32_t> m_period{0};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_serverGone{false};
    std::atomic<bool> m_quiet{false};  // the process callback leaves the host alone
    std::atomic<int> m_inside{0};      // process callbacks running now
    size_t m_half = 0;
    int32_t m_fill = 0;
    std::atomic<int64_t> m_position{0};
};

} // namespace

bool JackServerReachable(const std::string& server)
{
    jack_client_t* client = OpenClient(server);
    if (client == nullptr)
        return false;
    jack_client_close(client);
    return true;
}

void JackAudioBackend::SetNamedServers(std::vector<std::string> names)
{
    std::lock_guard lock(m_namedLock);
    m_named = std::move(names);
}

std::vector<std::string> JackAudioBackend::Servers() const
{
    if (!m_servers.empty())
        return m_servers;
    std::vector<std::string> servers = {"default"};
    const auto add = [&servers](const std::string& name) {
        if (!name.empty() && std::find(servers.begin(), servers.end(), name) == servers.end())
            servers.push_back(name);
    };
    if (const char* extra = std::getenv("QVLD_JACK_SERVERS")) {
        std::string_view rest = extra;
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            add(std::string(rest.substr(0, colon)));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    std::lock_guard lock(m_namedLock);
    for (const auto& name : m_named)
        add(name);
    return servers;
}

std::vector<std::string> JackAudioBackend::DriverNames()
{
    std::vector<std::string> names;
    for (const auto& server : Servers())
        if (JackServerReachable(server))
            names.push_back(std::string(kPrefix) + server);
    return names;
}

std::unique_ptr<IAudioDriver> JackAudioBackend::CreateDriver(std::string_view name)
{
    if (name.substr(0, kPrefix.size()) != kPrefix)
        return nullptr;
    return std::make_unique<JackAudioDriver>(std::string(name.substr(kPrefix.size())));
}

} // namespace platform::audio
