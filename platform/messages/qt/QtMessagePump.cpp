#include "platform/messages/qt/QtMessagePump.h"

#include "platform/messages/Messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>

namespace platform {
namespace {

const QEvent::Type kPumpEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
constexpr int kBatch = 256;

class Receiver final : public QObject {
public:
    Receiver(QtMessagePump& pump, const std::atomic<unsigned>& posted) : m_pump(pump), m_posted(posted) {}

    bool event(QEvent* e) override
    {
        // Pairs with the count raised before the event was posted: the event may have been
        // made on another thread, and only Qt's queue (whose lock ThreadSanitizer cannot
        // see) orders its making before this read.
        (void)m_posted.load(std::memory_order_acquire);
        if (e->type() != kPumpEvent)
            return QObject::event(e);
        m_pump.Pump();
        return true;
    }

private:
    QtMessagePump& m_pump;
    const std::atomic<unsigned>& m_posted;
};

} // namespace

// Shared with the wake hook, which other threads call; `receiver` is cleared under
// `mutex` before the pump goes, so no event is posted to a deleted object.
struct QtMessagePump::State {
    std::mutex mutex;
    QObject* receiver = nullptr;
    std::atomic<bool> pending{false};
    // Raised after each pump event is made and before it is posted (see Receiver::event).
    std::atomic<unsigned> posted{0};

    void Schedule()
    {
        if (pending.exchange(true))
            return;
        std::lock_guard lock(mutex);
        if (receiver != nullptr) {
            auto* event = new QEvent(kPumpEvent); // Qt owns the event once posted
            posted.fetch_add(1, std::memory_order_release);
            QCoreApplication::postEvent(receiver, event);
        }
    }
};

QtMessagePump::QtMessagePump()
    : m_state(std::make_shared<State>()), m_receiver(std::make_unique<Receiver>(*this, m_state->posted)),
      m_timer(std::make_unique<QTimer>())
{
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { Pump(); });
    {
        std::lock_guard lock(m_state->mutex);
        m_state->receiver = m_receiver.get();
    }
    std::weak_ptr<State> weak = m_state;
    SetThreadWakeHook([weak] {
        if (const auto s = weak.lock())
            s->Schedule();
    });
    // Anything queued before the pump existed.
    m_state->Schedule();
}

QtMessagePump::~QtMessagePump()
{
    SetThreadWakeHook({});
    std::lock_guard lock(m_state->mutex);
    m_state->receiver = nullptr;
}

void QtMessagePump::Pump()
{
    m_state->pending = false;
    DispatchSentMessages();
    Message m;
    int handled = 0;
    for (; handled < kBatch && PeekMessage(m); ++handled) {
        if (m.id == kMessageQuit) {
            QCoreApplication::exit(static_cast<int>(m.wParam));
            break;
        }
        DispatchMessage(m);
        m = Message{};
    }
    if (handled == kBatch)
        m_state->Schedule();

    if (const std::optional<uint64_t> due = NextTimerDueMs()) {
        const uint64_t now = ThreadMessageClock().NowMs();
        const uint64_t wait = *due > now ? *due - now : 0;
        m_timer->start(static_cast<int>(std::min<uint64_t>(wait, INT_MAX)));
    } else {
        m_timer->stop();
    }
}

} // namespace platform
