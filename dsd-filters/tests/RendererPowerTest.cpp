// Suspend and resume of a playing renderer, from a fake logind on a private bus.
#include "dsd-filters/renderer/CDsfRenderer.h"
#include "dsd-filters/renderer/CRendererPowerWatch.h"
#include "dsd-filters/tests/DsdFilterTestSupport.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

using namespace dsdfilters;
using namespace dsdfilters::testing;

// A dbus-daemon of the test's own as the system bus, with a logind that hands out
// inhibitors (pipes) and can announce sleep, served on a thread of its own.
class CFakeLogind final {
public:
    // A failing step returns early and leaves m_bus null, which Running() reports. Otherwise it
    // returns only when the service thread has finished Serve().
    CFakeLogind()
    {
        // With --fork the started process ends once the daemon is up, so pclose below does not
        // wait for the daemon's whole life. The address is read first, then the pid.
        FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (out == nullptr)
            return;
        char address[512] = {}, pid[32] = {};
        const bool read = std::fgets(address, sizeof address, out) != nullptr && std::fgets(pid, sizeof pid, out) != nullptr;
        pclose(out);
        if (!read)
            return;
        m_address = address;
        // fgets keeps the line end. For a line of nothing but line ends find_last_not_of gives
        // npos, and npos + 1 is 0, so the whole string goes.
        m_address.erase(m_address.find_last_not_of("\r\n") + 1);
        m_pid = std::atoi(pid);
        // GIO reads the system bus address from this variable when it opens that bus, so the fake
        // has to exist before the renderer does.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        std::atomic<bool> ready{false};
        m_thread = std::thread([this, &ready] {
            // GDBus delivers calls to the context that is the thread's default when the object is
            // registered. Without this push before Serve(), Call would not run in this thread's
            // loop.
            g_main_context_push_thread_default(m_context);
            Serve();
            // Set after a failed Serve() too, or the constructor would wait forever.
            ready = true;
            ready.notify_all();
            g_main_loop_run(m_loop);
            if (m_bus != nullptr) {
                (void)g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
                g_object_unref(m_bus);
            }
            g_main_context_pop_thread_default(m_context);
        });
        ready.wait(false);
    }
    ~CFakeLogind()
    {
        if (m_thread.joinable()) {
            // The quit runs as a source inside the loop's own thread. Calling g_main_loop_quit
            // directly could come before g_main_loop_run, which would then run on and block the
            // join.
            g_main_context_invoke(
                m_context, [](gpointer loop) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
                m_loop);
            m_thread.join();
            // The thread uses the loop and the context to its end, so they are released only after
            // the join.
            g_main_loop_unref(m_loop);
            g_main_context_unref(m_context);
        }
        for (int fd : m_readEnds)
            close(fd);
        // The check matters: kill with pid 0 signals the test's own process group, and -1 every
        // process it may reach.
        if (m_pid > 0)
            kill(m_pid, SIGTERM);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", kNoSystemBus, 1);
    }
    [[nodiscard]] bool Running() const { return m_bus != nullptr; }
    // Counts the inhibitors ever handed out. Read ends stay listed until the destructor, so the
    // count does not fall when a client releases one.
    [[nodiscard]] int Inhibits() const
    {
        std::lock_guard lock(m_lock);
        return static_cast<int>(m_readEnds.size());
    }
    // Broadcasts the signal and returns once it is written to the bus. Receivers handle it later
    // on their own threads, so a test has to wait for the effect.
    void PrepareForSleep(bool sleeping)
    {
        g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      "PrepareForSleep", g_variant_new("(b)", sleeping ? TRUE : FALSE), nullptr);
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    }

private:
    static void Call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<CFakeLogind*>(data);
        int ends[2];
        // The pipe is made only for Inhibit, as the second test is skipped for other names. Both
        // an unknown method and a failed pipe are answered with an error, so the caller is not
        // left waiting.
        if (g_strcmp0(method, "Inhibit") != 0 || pipe(ends) != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no");
            return;
        }
        GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1); // takes the write end
        {
            std::lock_guard lock(self->m_lock);
            // Recorded before the reply goes out, so a caller that has its inhibitor is already
            // counted by Inhibits().
            self->m_readEnds.push_back(ends[0]);
        }
        // The "h" value is an index into the descriptor list sent along, not a descriptor: 0 is
        // the write end.
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
        g_object_unref(fds);
    }

    void Serve()
    {
        m_bus = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (m_bus == nullptr)
            return;
        static const char* xml = "<node><interface name='org.freedesktop.login1.Manager'>"
                                 "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                                 "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
                                 "<arg type='h' direction='out'/></method>"
                                 "<signal name='PrepareForSleep'><arg type='b'/></signal></interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {Call, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so a client that finds the name
        // also finds the object.
        g_dbus_connection_register_object(m_bus, "/org/freedesktop/login1", info->interfaces[0], &vtable, this, nullptr,
                                          nullptr);
        g_dbus_node_info_unref(info);
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply != nullptr)
            g_variant_unref(reply);
    }

    std::string m_address;
    int m_pid = 0;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    // Written by the service thread before the constructor's wait ends and not changed after, so
    // the test thread reads it without the lock.
    GDBusConnection* m_bus = nullptr;
    std::thread m_thread;
    // Guards m_readEnds, which Call fills on the service thread while the test counts.
    mutable std::mutex m_lock;
    std::vector<int> m_readEnds;
};

// Records the renderer's state requests under a lock, since they can arrive while the test thread
// is polling in Requests().
class CPowerHost final : public IDsfRendererHost {
public:
    explicit CPowerHost(std::string file) : m_file(std::move(file)) {}
    std::optional<std::string> UpstreamFileName() override { return m_file; }
    void EndOfStream() override {}
    void ShowNotice(const SNotice&) override {}
    void RequestState(bool playing) override
    {
        std::lock_guard lock(m_lock);
        m_requests.push_back(playing);
    }
    // Waits until `count` state requests came (at most a minute) and returns them.
    std::vector<bool> Requests(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            {
                std::lock_guard lock(m_lock);
                // At the deadline the shorter list is returned, so the caller's comparison fails
                // instead of the test hanging.
                if (m_requests.size() >= count || std::chrono::steady_clock::now() > deadline)
                    return m_requests;
            }
            // Sleeps with the lock released, or RequestState could not get in.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    std::string m_file;
    std::mutex m_lock;
    std::vector<bool> m_requests;
};

TEST(RendererPower, SuspendStopsThePlayingRendererAndResumeAsksToPlayOnFromItsPosition)
{
    if (std::system("command -v dbus-daemon >/dev/null") != 0)
        GTEST_SKIP() << "dbus-daemon is not installed";
    StartGstreamer();
    CFakeLogind logind;
    ASSERT_TRUE(logind.Running());
    const SDsfFile file = WriteDsf(TempFolder("power") / "power.dsf", 4.0);
    CFakeDsdDriver driver;
    CPowerHost host(file.path.string());
    {
        // The inner scope ends the renderer before its file is removed and before the host, driver
        // and bus it was made with go.
        CDsfRenderer renderer(host);
        EXPECT_GE(logind.Inhibits(), 1); // a delay inhibitor is held
        ASSERT_EQ(renderer.Pause(), S_OK);
        ASSERT_EQ(renderer.Run(), S_OK);
        int64_t playing = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Sleep must come at a position above 0, otherwise the StartOffset check after the resume
        // would prove nothing.
        while ((FAILED(renderer.GetCurrentPosition(playing)) || playing == 0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(playing, 0);
        logind.PrepareForSleep(true);
        // Waiting for the request first lets the next line check the state at once: the renderer
        // is expected to have stopped before it asks.
        EXPECT_EQ(host.Requests(1), std::vector<bool>{false});
        EXPECT_EQ(renderer.RunState(), ERunState::Stopped);
        int64_t position = -1;
        ASSERT_EQ(renderer.GetCurrentPosition(position), S_OK);
        EXPECT_EQ(position, 0); // the stop's reset, until the resume
        logind.PrepareForSleep(false);
        // The whole list is compared, so a repeated request such as {false, false, true} fails as
        // well.
        EXPECT_EQ(host.Requests(2), (std::vector<bool>{false, true}));
        EXPECT_GT(renderer.StartOffset(), 0); // it plays on from where it was
        EXPECT_GE(logind.Inhibits(), 2);      // a new inhibitor after the resume
        // The resume only asks the host to play, and this host just records it, so the test starts
        // the renderer itself.
        ASSERT_EQ(renderer.Run(), S_OK);
        ASSERT_EQ(renderer.Stop(), S_OK);
    }
    std::filesystem::remove(file.path);
}

} // namespace
