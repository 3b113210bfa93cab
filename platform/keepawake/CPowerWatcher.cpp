/*
 * Tells listeners when the system is about to sleep and when it has woken, and holds a logind
 * delay inhibitor so that sleep waits for them, up to logind's own limit. The D-Bus signal reaches
 * a slot, which passes it to Impl::OnSignal; that calls the listeners and then drops or retakes
 * the delay. Nothing here is locked, so listeners must not be changed while a signal is handled on
 * another thread.
 */
#include "platform/keepawake/CPowerWatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <fcntl.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";

// Receives the signal for the watcher (QtDBus delivers signals to slots only).
class CSleepSignalReceiver final : public QObject {
    Q_OBJECT
public:
    explicit CSleepSignalReceiver(std::function<void(bool)> onSignal) : m_onSignal(std::move(onSignal)) {}

public slots:
    void PrepareForSleep(bool sleeping) { m_onSignal(sleeping); }

private:
    std::function<void(bool)> m_onSignal;
};

} // namespace

struct CPowerWatcher::Impl {
    std::string who, why;
    std::unique_ptr<CSleepSignalReceiver> receiver;
    std::vector<std::pair<int, Listener>> listeners;
    // Ids are not reused, so the id of a removed listener cannot come to mean a newer one.
    int nextId = 1;
    int delay = -1;
    bool watching = false;

    void TakeDelay()
    {
        if (delay >= 0)
            return;
        QDBusInterface logind(kService, kPath, kInterface, QDBusConnection::systemBus());
        if (!logind.isValid())
            return;
        QDBusReply<QDBusUnixFileDescriptor> reply = logind.call(
            "Inhibit", QString("sleep"), QString::fromStdString(who), QString::fromStdString(why), QString("delay"));
        // The reply closes its own descriptor, so a duplicate is kept. On failure `delay` stays
        // negative and the next wake tries again.
        if (reply.isValid() && reply.value().isValid())
            delay = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    }
    void ReleaseDelay()
    {
        if (delay >= 0)
            ::close(delay);
        delay = -1;
    }
    void OnSignal(bool sleeping)
    {
        // Listeners may add or remove listeners: walk a copy of the ids.
        std::vector<int> ids;
        for (const auto& [id, listener] : listeners)
            ids.push_back(id);
        for (int id : ids) {
            // Each id is looked up afresh. With ids 1, 2 and 3, if listener 1 removes 2, then only
            // 3 is still called; a listener added meanwhile waits for the next signal.
            for (const auto& [known, listener] : listeners)
                if (known == id) {
                    // The call may remove its own entry or make the vector grow, so it runs on a
                    // copy, and the loop is left without touching its iterator again.
                    const Listener call = listener;
                    call(sleeping);
                    break;
                }
        }
        // Released only after the listeners have returned, since closing the descriptor lets sleep
        // go on.
        if (sleeping)
            ReleaseDelay();
        else
            TakeDelay();
    }
};

CPowerWatcher::CPowerWatcher(std::string who, std::string why) : m_impl(std::make_unique<Impl>())
{
    m_impl->who = std::move(who);
    m_impl->why = std::move(why);
    if (QCoreApplication::instance() == nullptr)
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    m_impl->receiver = std::make_unique<CSleepSignalReceiver>([impl = m_impl.get()](bool s) { impl->OnSignal(s); });
    m_impl->watching = bus.connect(kService, kPath, kInterface, "PrepareForSleep", m_impl->receiver.get(),
                                   SLOT(PrepareForSleep(bool)));
    // Without the signal nothing would release the delay when sleep comes, so it is taken only
    // once connected.
    if (m_impl->watching)
        m_impl->TakeDelay();
}

CPowerWatcher::~CPowerWatcher()
{
    if (m_impl->watching)
        (void)QDBusConnection::systemBus().disconnect(kService, kPath, kInterface, "PrepareForSleep",
                                                      m_impl->receiver.get(), SLOT(PrepareForSleep(bool)));
    // Impl holds a bare descriptor number, which its destruction would not close.
    m_impl->ReleaseDelay();
}

int CPowerWatcher::AddListener(Listener listener)
{
    const int id = m_impl->nextId++;
    m_impl->listeners.emplace_back(id, std::move(listener));
    return id;
}

void CPowerWatcher::RemoveListener(int id)
{
    std::erase_if(m_impl->listeners, [id](const auto& entry) { return entry.first == id; });
}

bool CPowerWatcher::IsWatching() const noexcept { return m_impl->watching; }
bool CPowerWatcher::HoldsDelay() const noexcept { return m_impl->delay >= 0; }

} // namespace platform

#include "CPowerWatcher.moc"
