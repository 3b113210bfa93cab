#pragma once
// Keep-awake over D-Bus inhibitors: a logind "sleep:idle" inhibitor while the system is
// required, and an org.freedesktop.ScreenSaver inhibition while the screen saver is
// switched off. MakeKeepAwake gives the null form where no application runs or no bus
// answers. Calls come under the unit table's lock.

#include "disc-writer/IKeepAwake.h"

#include <cstdint>
#include <memory>

class CDBusKeepAwake final : public IKeepAwake {
public:
    CDBusKeepAwake() = default;
    ~CDBusKeepAwake() override;
    CDBusKeepAwake(const CDBusKeepAwake&) = delete;
    CDBusKeepAwake& operator=(const CDBusKeepAwake&) = delete;

    void SetSystemRequired(bool on) override;
    // True when a screen saver answers on the session bus and is not inhibited by us.
    bool ScreenSaverActive() override;
    void SetScreenSaverActive(bool active) override;

private:
    int m_sleepInhibitor = -1; // file descriptor logind hands out; closing it ends the inhibitor
    uint32_t m_cookie = 0;
    bool m_inhibited = false;
};

// The D-Bus form when an application runs and a bus is connected, else the null form.
[[nodiscard]] std::unique_ptr<IKeepAwake> MakeKeepAwake();
