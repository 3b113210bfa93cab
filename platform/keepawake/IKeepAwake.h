#pragma once
// Keeps the machine awake and the screen saver off while long work runs. The null form
// does nothing and answers "screen saver not active"; it serves where no bus runs.

namespace platform {

class IKeepAwake {
public:
    virtual ~IKeepAwake() = default;
    // On: the system must neither sleep nor blank the display. Off: back to normal.
    virtual void SetSystemRequired(bool on) = 0;
    [[nodiscard]] virtual bool ScreenSaverActive() = 0;
    virtual void SetScreenSaverActive(bool active) = 0;
};

class CNullKeepAwake final : public IKeepAwake {
public:
    void SetSystemRequired(bool) override {}
    bool ScreenSaverActive() override { return false; }
    void SetScreenSaverActive(bool) override {}
};

} // namespace platform
