/*
 * Carries a numeric command in a Qt event whose type number is registered once, on first use.
 */
#include "platform/ui/CommandEvent.h"

namespace platform::ui {

CommandEvent::CommandEvent(uint32_t commandId) : QEvent(EventType()), m_commandId(commandId) {}

QEvent::Type CommandEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace platform::ui
