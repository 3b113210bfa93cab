// A JACK client in a process of its own that plays the program tests' ramp on its
// output ports "left" and "right":
//   jack-ramp-player <server> <client name> <ready file>
// Server frame f carries ramp step (f mod 2047) + 1 on the left, in units of 8 16-bit
// steps, and its negative on the right. Once the ports run it creates the ready file;
// it ends on SIGTERM or SIGINT. The tests keep it apart from the program's process:
// the JACK library shares per-process state among all clients of one process, so a
// client of the test living beside the program's clients would take part in their
// openings and closings.

#include <jack/jack.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int kStep = 8;
constexpr int kRampSteps = 2047;

jack_client_t* g_client = nullptr;
jack_port_t* g_ports[2] = {nullptr, nullptr};
volatile sig_atomic_t g_stop = 0;

int Process(jack_nframes_t frames, void*)
{
    const jack_nframes_t start = jack_last_frame_time(g_client);
    auto* left = static_cast<float*>(jack_port_get_buffer(g_ports[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(g_ports[1], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
        const int step = static_cast<int>((start + i) % kRampSteps) + 1;
        left[i] = static_cast<float>(step * kStep) / 32768.0f;
        right[i] = -left[i];
    }
    return 0;
}

void OnSignal(int) { g_stop = 1; }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <server> <client name> <ready file>\n", argv[0]);
        return 2;
    }
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    jack_status_t status{};
    g_client = jack_client_open(argv[2], static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                argv[1]);
    if (g_client == nullptr)
        return 1;
    g_ports[0] = jack_port_register(g_client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    g_ports[1] = jack_port_register(g_client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(g_client, &Process, nullptr);
    if (g_ports[0] == nullptr || g_ports[1] == nullptr || jack_activate(g_client) != 0) {
        jack_client_close(g_client);
        return 1;
    }
    if (FILE* ready = std::fopen(argv[3], "w"))
        std::fclose(ready);
    while (!g_stop)
        ::pause();
    jack_client_close(g_client);
    return 0;
}
