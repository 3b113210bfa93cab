#pragma once
// A menu or button command by numeric id, delivered to the window that owns the menu
// (the Qt form of a command message).

#include <cstdint>

#include <QEvent>

namespace platform::ui {

class CommandEvent final : public QEvent {
public:
    explicit CommandEvent(uint32_t commandId);
    [[nodiscard]] static QEvent::Type EventType();
    [[nodiscard]] uint32_t CommandId() const noexcept { return m_commandId; }

private:
    uint32_t m_commandId;
};

} // namespace platform::ui
