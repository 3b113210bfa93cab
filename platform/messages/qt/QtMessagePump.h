#pragma once
// Pumps the message targets of the Qt thread from its event loop: sends and posts
// queued for this thread are handled when the loop runs, timers through a QTimer,
// and the quit message ends the loop with its exit code (QCoreApplication::exit).
// Create one on the thread that runs the Qt event loop, after the application object.

#include <memory>

class QObject;
class QTimer;

namespace platform {

class QtMessagePump final {
public:
    QtMessagePump();
    // On the same thread; messages queued afterwards wait for the next pump.
    ~QtMessagePump();
    QtMessagePump(const QtMessagePump&) = delete;
    QtMessagePump& operator=(const QtMessagePump&) = delete;

    // Handles what is pending now (at most a batch of posts, the rest goes to the
    // next turn of the event loop so the user interface stays responsive).
    void Pump();

    struct State;

private:
    std::shared_ptr<State> m_state; // shared with the wake hook
    std::unique_ptr<QObject> m_receiver;
    std::unique_ptr<QTimer> m_timer;
};

} // namespace platform
