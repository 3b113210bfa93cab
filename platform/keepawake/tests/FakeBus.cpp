/*
 * Runs a private dbus-daemon as a child process, points both bus addresses of this process at it
 * and exports the two recording objects there. Method calls arrive on the helper thread and are
 * logged under each object's mutex, while tests read copies from their own thread. Whether an
 * inhibitor is still held is read from the state of its pipe, since letting go of one sends no
 * message.
 */
#include "platform/keepawake/tests/FakeBus.h"

#include <QtDBus/QDBusMessage>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform::testing {

namespace {
const QString kConnection = "qvld-fake-services";
} // namespace

FakeLogind::~FakeLogind()
{
    for (const FakeInhibitor& call : m_calls)
        ::close(call.readEnd);
}

// Close-on-exec keeps the pipe ends out of programs started later; an inherited write end would
// make a released inhibitor look held.
QDBusUnixFileDescriptor FakeLogind::Inhibit(const QString& what, const QString& who, const QString& why,
                                            const QString& mode)
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    // The original write end must be closed once duplicated, or the pipe would never hang up and
    // Held() would count this call for good.
    QDBusUnixFileDescriptor handed(ends[1]); // dups the descriptor
    ::close(ends[1]);
    QMutexLocker guard(&m_lock);
    m_calls.push_back({what, who, why, mode, ends[0]});
    return handed;
}

std::vector<FakeInhibitor> FakeLogind::Calls() const
{
    QMutexLocker guard(&m_lock);
    return m_calls;
}

int FakeLogind::Held() const
{
    QMutexLocker guard(&m_lock);
    int held = 0;
    for (const FakeInhibitor& call : m_calls) {
        // A zero timeout only samples the pipe. Nothing is ever written to it, so an event means
        // that the last write end has closed; poll reports that hang-up although only POLLIN is
        // requested.
        pollfd p{call.readEnd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0)
            ++held; // no hang-up yet: a write end is still open
    }
    return held;
}

uint FakeScreenSaver::Inhibit(const QString& who, const QString& why)
{
    QMutexLocker guard(&m_lock);
    // The cookie is recorded before it advances: the first call logs and returns 100, the second
    // 101.
    m_calls.push_back({"Inhibit", who, why, m_next});
    return m_next++;
}

void FakeScreenSaver::UnInhibit(uint cookie)
{
    QMutexLocker guard(&m_lock);
    m_calls.push_back({"UnInhibit", {}, {}, cookie});
}

std::vector<FakeScreenSaver::Call> FakeScreenSaver::Calls() const
{
    QMutexLocker guard(&m_lock);
    return m_calls;
}

FakeBus::FakeBus()
{
    int out[2];
    if (::pipe(out) != 0)
        return;
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    if (m_pid < 0) {
        ::close(out[0]);
        return;
    }
    char line[512] = {};
    size_t used = 0;
    // The daemon prints its address at once; one that stays silent for a minute counts
    // as failed to start, so the bus is not running rather than the test blocked.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Reading byte by byte stops exactly at the newline, and the bound leaves room for the
    // terminator, so at most 511 characters are kept.
    while (used + 1 < sizeof line) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            used = 0;
            break;
        }
        const ssize_t n = ::read(out[0], line + used, 1);
        if (n <= 0 || line[used] == '\n')
            break;
        ++used;
    }
    ::close(out[0]);
    line[used] = '\0';
    m_address = line;
    // Covers a timeout as well as a daemon that ended without printing; both addresses in the
    // environment then stay untouched.
    if (m_address.empty())
        return;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);

    QDBusConnection services = QDBusConnection::connectToBus(QString::fromStdString(m_address), kConnection);
    if (!services.isConnected())
        return;
    m_logind = std::make_unique<FakeLogind>();
    m_saver = std::make_unique<FakeScreenSaver>();
    m_thread.start();
    // QtDBus runs the slots on the thread an object lives in. Left on the UI thread, the objects
    // could not answer a blocking call made from there.
    m_logind->moveToThread(&m_thread);
    m_saver->moveToThread(&m_thread);
    m_running = services.registerService("org.freedesktop.login1") &&
                services.registerService("org.freedesktop.ScreenSaver") &&
                services.registerObject("/org/freedesktop/login1", m_logind.get(), QDBusConnection::ExportAllSlots) &&
                services.registerObject("/org/freedesktop/ScreenSaver", m_saver.get(), QDBusConnection::ExportAllSlots);
}

FakeBus::~FakeBus()
{
    // The order matters: disconnect, let the thread finish its current slot, and only then delete
    // the objects it was serving.
    QDBusConnection::disconnectFromBus(kConnection);
    m_thread.quit();
    m_thread.wait();
    m_logind.reset();
    m_saver.reset();
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        // A daemon that ignores the request to end is killed after a while.
        for (int tries = 0; ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++tries) {
            // With 1 ms sleeps this comes after at least 10 s; the loop then goes on until the
            // child is reaped.
            if (tries == 10000)
                ::kill(m_pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void FakeBus::EmitPrepareForSleep(bool sleeping)
{
    QDBusMessage signal =
        QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
    signal << sleeping;
    (void)QDBusConnection(kConnection).send(signal);
}

} // namespace platform::testing
