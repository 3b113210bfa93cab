#pragma once
// The editing tests' message pump: handles every message posted to the calling thread
// so far, and stops at a quit message.

#include "platform/messages/Messages.h"

inline void PumpMessages()
{
    platform::Message message;
    while (platform::PeekMessage(message)) {
        if (message.id == platform::kMessageQuit)
            break;
        (void)platform::DispatchMessage(message);
    }
}
