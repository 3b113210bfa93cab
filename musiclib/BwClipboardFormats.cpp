#include "musiclib/BwClipboardFormats.h"

#include "platform/messages/Messages.h"

const std::array<platform::MessageId, 8>& BwClipboardFormats() {
  // Format names share the process's registered-name numbers with window messages.
  static const std::array<platform::MessageId, 8> formats = [] {
    std::array<platform::MessageId, 8> ids{};
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = platform::RegisterMessage(kBwClipboardFormatNames[i]);
    return ids;
  }();
  return formats;
}
