#pragma once
// Keep-awake over D-Bus inhibitors: a logind "sleep:idle" inhibitor while the system is
// required, and an org.freedesktop.ScreenSaver inhibition while the screen saver is
// switched off, both named by the owner ("who") and the reason ("why"). Each object
// holds its own inhibitor and cookie. MakeKeepAwake gives the null form where no
// application runs or no bus answers. Not thread-safe: callers serialise.

#include "platform/keepawake/IKeepAwake.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class CDBusKeepAwake final : public IKeepAwake {
public:
    CDBusKeepAwake(std::string who, std::string why) : m_who(std::move(who)), m_why(std::move(why)) {}
    ~CDBusKeepAwake() override;
    CDBusKeepAwake(const CDBusKeepAwake&) = delete;
    CDBusKeepAwake& operator=(const CDBusKeepAwake&) = delete;

    void SetSystemRequired(bool on) override;
    // True when a screen saver answers on the session bus and is not inhibited by us.
    bool ScreenSaverActive() override;
    void SetScreenSaverActive(bool active) override;

private:
    std::string m_who;
    std::string m_why;
    int m_sleepInhibitor = -1; // descriptor logind hands out; closing it ends the inhibitor
    uint32_t m_cookie = 0;
    bool m_inhibited = false;
};

// The D-Bus form when an application runs and a bus is connected, else the null form.
[[nodiscard]] std::unique_ptr<IKeepAwake> MakeKeepAwake(const std::string& who, const std::string& why);

} // namespace platform
