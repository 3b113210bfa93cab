// A JACK client in a process of its own that plays the program tests' ramp on its
// output ports "left" and "right":
//   jack-ramp-player <server> <client name> <ready file> <xrun file>
// The n-th frame the player plays carries ramp step (n mod 2047) + 1 on the left, in
// units of 8 16-bit steps, and its negative on the right. Once the ports run it
// creates the ready file; it ends on SIGTERM or SIGINT. The tests keep it apart from
// the program's process: the JACK library shares per-process state among all clients
// of one process, so a client of the test living beside the program's clients would
// take part in their openings and closings.
//
// The ramp counts the frames the player itself has played, not the server's frame
// time: the server moves its frame time on by the periods a late cycle missed, which
// would break the ramp at its source. What can still break it on the way is a cycle
// that the server runs late or that a client does not finish in time (the client
// sees a period twice, misses one, or reads a buffer half written); the server tells
// every client of each such xrun, and the player keeps their count in the xrun file
// (replaced whole at each xrun), so that a test can tell the server's breaks from a
// loss of the program's own.

#include <jack/jack.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

constexpr int kStep = 8;
constexpr int kRampSteps = 2047;

jack_port_t* g_ports[2] = {nullptr, nullptr};
jack_nframes_t g_played = 0; // frames played, on the process thread only
std::atomic<int> g_xruns{0};
std::string g_xrunFile;
volatile sig_atomic_t g_stop = 0;

int Process(jack_nframes_t frames, void*)
{
    auto* left = static_cast<float*>(jack_port_get_buffer(g_ports[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(g_ports[1], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
        const int step = static_cast<int>((g_played + i) % kRampSteps) + 1;
        left[i] = static_cast<float>(step * kStep) / 32768.0f;
        right[i] = -left[i];
    }
    g_played += frames;
    return 0;
}

// Writes the count to a file beside the xrun file and renames it over that file, so a
// reader always finds a whole number.
void WriteXruns(int count)
{
    const std::string temporary = g_xrunFile + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = std::to_string(count) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (written)
        (void)::rename(temporary.c_str(), g_xrunFile.c_str());
}

// On the client's notification thread, once per xrun the server reports.
int OnXrun(void*)
{
    WriteXruns(g_xruns.fetch_add(1) + 1);
    return 0;
}

void OnSignal(int) { g_stop = 1; }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <server> <client name> <ready file> <xrun file>\n", argv[0]);
        return 2;
    }
    g_xrunFile = argv[4];
    WriteXruns(0);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    jack_status_t status{};
    jack_client_t* client = jack_client_open(argv[2], static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                             &status, argv[1]);
    if (client == nullptr)
        return 1;
    g_ports[0] = jack_port_register(client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    g_ports[1] = jack_port_register(client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, &Process, nullptr);
    jack_set_xrun_callback(client, &OnXrun, nullptr);
    if (g_ports[0] == nullptr || g_ports[1] == nullptr || jack_activate(client) != 0) {
        jack_client_close(client);
        return 1;
    }
    if (FILE* ready = std::fopen(argv[3], "w"))
        std::fclose(ready);
    while (!g_stop)
        ::pause();
    jack_client_close(client);
    return 0;
}
