#pragma once
// A timed wait that keeps the calling thread's messages moving.

#include <cstdint>

// Waits the given milliseconds while the calling thread goes on dispatching its
// messages: a sleeper thread sets an event when the time is up; until then the caller
// handles what is queued for it (the Qt events and the platform messages of the UI
// thread; the platform messages of any other thread) between two looks at the event.
void RunThreadWithMessagePump(uint32_t milliseconds);
