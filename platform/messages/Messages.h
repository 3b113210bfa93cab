#pragma once
// Messages between threads: registered message names, post and send to message
// targets, timers, per-target properties, finding targets, and the per-thread loop.
//
// Design: every thread that owns a target (or sends) gets a queue. Posts go to the
// target's thread queue and are handled in posting order; a send from another thread
// waits on the sending thread while the owning thread runs the handler, and while it
// waits the sender still handles sends addressed to its own targets, so two threads
// sending to each other do not dead-lock. Timers are generated when the queue holds
// nothing else, measured on the thread's clock. A thread without an event loop of
// its own runs GetMessage/DispatchMessage; the UI thread is pumped by an adapter over
// SetThreadWakeHook.

#include "platform/messages/Message.h"
#include "platform/sync/Clock.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace platform {

// The id of a message name, from kFirstRegisteredMessage; the same name (compared
// without case) always gives the same id in this process. 0 for an empty name or when
// the id range is used up. Any thread.
[[nodiscard]] MessageId RegisterMessage(std::string_view name);

// Whether `target` is a live target. Any thread.
[[nodiscard]] bool IsTarget(TargetHandle target);

// Queues a message for the target's thread. False when the target is gone or its
// thread has ended; `payload` is then freed here. Any thread.
bool PostMessage(TargetHandle target, MessageId id, WParam wParam = 0, LParam lParam = 0,
                 std::unique_ptr<MessagePayload> payload = nullptr);

// Runs the target's handler on its thread and returns its result; on the owning
// thread the handler runs directly. Blocks a caller on another thread until the
// handler has run. 0 when the target is gone (before or while waiting) or its thread
// has ended. A payload the handler leaves in the message is freed here. Any thread.
LResult SendMessage(TargetHandle target, MessageId id, WParam wParam = 0, LParam lParam = 0,
                    std::unique_ptr<MessagePayload> payload = nullptr);

// Posts the message to every live target. Returns how many took it. Any thread.
std::size_t BroadcastMessage(MessageId id, WParam wParam = 0, LParam lParam = 0);

// Starts or restarts timer `timerId` of `target`: kMessageTimer with wParam = timerId
// every `periodMs` milliseconds (at least 1) of the owning thread's clock. False when
// the target is gone. Any thread.
bool SetTimer(TargetHandle target, uintptr_t timerId, uint32_t periodMs);
// Stops the timer; false when the target has no such timer. Any thread.
bool KillTimer(TargetHandle target, uintptr_t timerId);

// Properties: named values per target, names compared without case. Any thread.
bool SetProperty(TargetHandle target, std::string_view name, intptr_t value);
[[nodiscard]] std::optional<intptr_t> GetProperty(TargetHandle target, std::string_view name);
std::optional<intptr_t> RemoveProperty(TargetHandle target, std::string_view name);

// The oldest live target of the class (compared without case), or an empty handle.
[[nodiscard]] TargetHandle FindTargetByClass(std::string_view className);
// The oldest live target that has the property, or an empty handle.
[[nodiscard]] TargetHandle FindTargetByProperty(std::string_view name);

// --- The calling thread's queue ---

// Waits for the next posted or timer message of the calling thread and stores it in
// `out`, handling incoming sends meanwhile. False when the quit message came (its
// exit code in out.wParam).
bool GetMessage(Message& out);
// As GetMessage without waiting: false when nothing is pending. Returns true with
// out.id == kMessageQuit for the quit message.
bool PeekMessage(Message& out);
// Handles sends addressed to the calling thread's targets without taking any
// posted message. For adapters that pump sends separately.
void DispatchSentMessages();
// Runs the handler of a message fetched on the calling thread; 0 when its target is
// gone or belongs to another thread. The payload stays in `msg` unless the handler
// moves it out.
LResult DispatchMessage(Message& msg);
// Makes the calling thread's loop end: GetMessage returns false once no posted
// message is left before it.
void PostQuitMessage(int exitCode);

// The clock that measures the calling thread's timers (SystemClock() unless set).
// Set it before starting timers; the clock must outlive the thread's targets.
void SetThreadMessageClock(Clock& clock);
[[nodiscard]] Clock& ThreadMessageClock();
// When the calling thread's next timer is due, in its clock's NowMs() units.
[[nodiscard]] std::optional<uint64_t> NextTimerDueMs();
// Called (on the posting thread, outside any lock of this layer) whenever a message
// or send is queued or a timer is set for the calling thread. Adapters use it to wake
// their event loop. An empty function removes the hook. The hook must be cheap and
// must not block.
void SetThreadWakeHook(std::function<void()> hook);

} // namespace platform
