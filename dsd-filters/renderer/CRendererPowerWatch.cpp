/*
 * Watches for system sleep on a thread of its own. The constructor starts that thread, which
 * connects to the system bus, subscribes to logind's sleep signal, takes a delay inhibitor and
 * then runs a private main loop where OnSignal calls the listener. The constructor returns once
 * this setup has been tried, whether or not a bus was found. The destructor stops the loop and
 * joins the thread, which undoes its own setup before it ends.
 */
#include "dsd-filters/renderer/CRendererPowerWatch.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace dsdfilters {

struct CRendererPowerWatch::Impl {
    Listener listener;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    std::atomic<int> delayFd{-1};
    std::thread thread;
    std::mutex startLock;
    std::condition_variable started;
    bool ready = false;

    // Asks logind for a delay inhibitor, which lasts as long as the returned descriptor stays
    // open. If the call fails, delayFd stays at -1 and the watch runs on without holding sleep
    // back.
    void TakeDelay()
    {
        // Keeps at most one inhibitor, since overwriting an open descriptor would leak it and go
        // on delaying every sleep.
        if (delayFd.load() >= 0)
            return;
        GUnixFDList* fds = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
            g_variant_new("(ssss)", "sleep", "Marovane Loomdeck", "Stopping DSD playback before sleep", "delay"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, nullptr);
        if (reply != nullptr) {
            // The reply carries an index into the descriptor list, not a descriptor.
            // g_unix_fd_list_get duplicates the entry, so ours stays open after the list is
            // released.
            gint32 index = -1;
            g_variant_get(reply, "(h)", &index);
            if (fds != nullptr && index >= 0)
                delayFd = g_unix_fd_list_get(fds, index, nullptr);
            g_variant_unref(reply);
        }
        if (fds != nullptr)
            g_object_unref(fds);
    }

    void ReleaseDelay()
    {
        // The exchange makes a second call find -1, so a descriptor is closed only once.
        const int fd = delayFd.exchange(-1);
        if (fd >= 0)
            close(fd);
    }

    static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        gboolean sleeping = FALSE;
        g_variant_get(parameters, "(b)", &sleeping);
        if (sleeping) {
            // The listener must finish before the inhibitor goes, because logind may let the
            // machine sleep as soon as it is closed.
            self->listener(true);
            self->ReleaseDelay();
        } else {
            // Taken before the listener is told, so that a new sleep request during its work is
            // delayed too.
            self->TakeDelay();
            self->listener(false);
        }
    }

    void Main()
    {
        // GDBus delivers signals to the context that is the thread's default at subscription, so
        // this must come first for OnSignal to run in this loop.
        g_main_context_push_thread_default(context);
        // A connection of its own, so that it ends with this watcher.
        if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr)) {
            bus = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            g_free(address);
        }
        if (bus != nullptr) {
            subscription = g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1",
                                                              "org.freedesktop.login1.Manager", "PrepareForSleep",
                                                              "/org/freedesktop/login1", nullptr,
                                                              G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, this, nullptr);
            // Taken after subscribing, so that the inhibitor is not held while a sleep signal
            // could go unheard.
            TakeDelay();
        }
        {
            std::lock_guard lock(startLock);
            ready = true;
        }
        started.notify_all();
        if (bus != nullptr)
            g_main_loop_run(loop);
        if (bus != nullptr) {
            // Undone on this thread while its context is still the default and the connection is
            // open.
            g_dbus_connection_signal_unsubscribe(bus, subscription);
            ReleaseDelay();
            (void)g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
            bus = nullptr;
        }
        g_main_context_pop_thread_default(context);
    }
};

CRendererPowerWatch::CRendererPowerWatch(Listener listener) : m_impl(std::make_unique<Impl>())
{
    m_impl->listener = std::move(listener);
    m_impl->context = g_main_context_new();
    m_impl->loop = g_main_loop_new(m_impl->context, FALSE);
    // The thread uses the bare Impl pointer, which stays valid because the destructor joins before
    // m_impl is freed.
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->Main(); });
    std::unique_lock lock(m_impl->startLock);
    m_impl->started.wait(lock, [&] { return m_impl->ready; });
}

CRendererPowerWatch::~CRendererPowerWatch()
{
    // Quit from inside the loop, so that a quit before the loop runs is not lost.
    g_main_context_invoke(
        m_impl->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_impl->loop);
    // Without a bus the loop never ran and the thread ends by itself, so the join returns in that
    // case too.
    m_impl->thread.join();
    g_main_loop_unref(m_impl->loop);
    g_main_context_unref(m_impl->context);
}

} // namespace dsdfilters
