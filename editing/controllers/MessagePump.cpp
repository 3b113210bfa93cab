#include "editing/controllers/MessagePump.h"

#include "platform/messages/Messages.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

void RunThreadWithMessagePump(uint32_t milliseconds)
{
    QCoreApplication* app = QCoreApplication::instance();
    const bool qtThread = app != nullptr && app->thread() == QThread::currentThread();
    QAbstractEventDispatcher* dispatcher = qtThread ? QAbstractEventDispatcher::instance() : nullptr;

    std::atomic<bool> done{false}; // the event, set once
    std::thread sleeper([&done, dispatcher, milliseconds] {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        done.store(true, std::memory_order_release);
        if (dispatcher != nullptr)
            dispatcher->wakeUp(); // a wake before the caller waits is kept for its next wait
    });
    while (!done.load(std::memory_order_acquire)) {
        if (dispatcher != nullptr) {
            // The UI thread's platform messages come through its Qt adapter.
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            continue;
        }
        platform::Message message;
        if (platform::PeekMessage(message)) {
            if (message.id == platform::kMessageQuit) {
                platform::PostQuitMessage(static_cast<int>(message.wParam)); // kept for the thread's own loop
                break;
            }
            (void)platform::DispatchMessage(message);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    sleeper.join();
}
