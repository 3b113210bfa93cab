#pragma once
// The list-control clipboard formats the back end registers when it is loaded (the
// same eight names the music library registers; one process-wide table of registered
// names serves both). The back end itself uses none of them.

#include "platform/messages/Message.h"

#include <array>

// Registers the eight names (once per process) and returns their numbers in order.
[[nodiscard]] const std::array<platform::MessageId, 8>& DevrixClipboardFormats();
