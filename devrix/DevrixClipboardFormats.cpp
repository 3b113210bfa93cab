/*
 * A function-local static runs the lambda on the first call, even when threads race, and later
 * calls return the stored ids unchanged.
 */
#include "devrix/DevrixClipboardFormats.h"

#include "musiclib/BwClipboardFormats.h"
#include "platform/messages/Messages.h"

const std::array<platform::MessageId, 8>& DevrixClipboardFormats()
{
    static const std::array<platform::MessageId, 8> formats = [] {
        std::array<platform::MessageId, 8> ids{};
        for (size_t i = 0; i < ids.size(); ++i)
            ids[i] = platform::RegisterMessage(kBwClipboardFormatNames[i]);
        return ids;
    }();
    return formats;
}
