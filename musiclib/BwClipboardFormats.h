#pragma once
// The clipboard format names the module registers when it is loaded; the numbers are
// kept for other modules of the program, the library itself reads none of them.

#include "platform/messages/Message.h"

#include <array>
#include <string_view>

inline constexpr std::array<std::string_view, 8> kBwClipboardFormatNames = {
    "QuenvarVtkContent",   "QuenvarVtkEditContent",       "QuenvarVtkPackage",
    "QuenvarVtkContentID", "QuenvarVtkPackageID",         "QuenvarVtkPdContent",
    "QuenvarVtkPackageColumnItem", "QuenvarVtkContentColumnItem"};

// Registers the eight names (once per process) and returns their numbers in that order.
[[nodiscard]] const std::array<platform::MessageId, 8>& BwClipboardFormats();
