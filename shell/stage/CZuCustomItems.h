#pragma once
// The program's own stage items: the level meter, the icon button that lays its
// children out in a row, the button with a tool tip, and the master volume control.

#include "platform/ui/stage/CZuKitItems.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One bar of cells drawn from a lit and an unlit picture.
class CZuItemLevelMeter final : public platform::ui::stage::CZuItemPlain {
public:
    [[nodiscard]] Look GetLook() const noexcept override { return Look::Meter; }
    // Reads "MeterAttr" (direct, step) and "MeterFace" (state On: lit picture).
    void OnXMLLoadEnd() override;
    [[nodiscard]] std::vector<platform::ui::stage::CZuPaintPart> GetPaintParts() const override;
    // The parts for a drawing rectangle: the lit and unlit bar and the peak cell (an
    // empty rectangle when there is none). False when a picture is missing.
    bool Layout(const platform::ui::stage::CZuRect& r, platform::ui::stage::CZuRect& lit,
                platform::ui::stage::CZuRect& unlit, platform::ui::stage::CZuRect& peak) const;
    void SetValues(int32_t level, int32_t peak) noexcept { m_level = level; m_peak = peak; }
    [[nodiscard]] bool IsVertical() const noexcept { return m_vertical; }
    [[nodiscard]] int Step() const noexcept { return m_step; }

private:
    int32_t m_level = 0;
    int32_t m_peak = 0;
    int m_step = 5;
    bool m_vertical = true;
    std::string m_lit, m_unlit;
};

// A button that places its "ChildItem" children in one row inside itself. An
// "Arrange" element gives the text format (align="center"|"right"|"left") and the
// margins (left, right).
class CZuItemIconButton final : public platform::ui::stage::CZuItemButton {
public:
    void OnXMLLoadEnd() override;
    void ArrangeChildren();
    // How wide a text is in a font (the view sets the real measure; the default
    // counts 0.6 em per character).
    static void SetTextMeasure(std::function<int(const std::string&, const platform::ui::stage::CZuFont&)> measure);

private:
    struct Entry {
        bool text;
        std::string name, className;
    };
    std::vector<Entry> m_entries;
    std::string m_align;
    int m_marginLeft = 0, m_marginRight = 0;
};

// The button with a tool tip is the kit's.
using platform::ui::stage::CZuItemToolTipButton;

// Where the master volume lives: the playback volume of the current play/record
// manager, or a hardware RF source selector. Levels 0..65535.
class IVolumeBackend {
public:
    virtual ~IVolumeBackend() = default;
    [[nodiscard]] virtual bool IsAvailable() const = 0;
    [[nodiscard]] virtual int GetVolume() const = 0;
    virtual void SetVolume(int level) = 0;
    [[nodiscard]] virtual bool GetMute() const = 0;
    virtual void SetMute(bool mute) = 0;
};

// The RF source selector library does not exist on Linux: the answer is always "no
// RF selector".
[[nodiscard]] inline bool HasRFSelector() noexcept { return false; }

// The master volume: children "VolumeMute" (button) and "MasterVolumeLevel" (slider).
// Its commands come in the group "MasterVolume": "MuteOn", "MuteOff", "VolUp",
// "VolDown", and "VolChange" with first text "1".
class CZuItemVolumeControl final : public platform::ui::stage::CZuItemPlain,
                                   public platform::ui::stage::CZuCommandObserver {
public:
    ~CZuItemVolumeControl() override;
    void OnXMLLoadEnd() override;
    // A fixed back end (not owned) in place of the stage's; without one the item asks
    // the main stage's current play/record manager at every use, and is disabled while
    // that has none.
    void SetBackend(IVolumeBackend* backend);
    void UpdateEnable();
    bool VolumeUp();
    bool VolumeDown();
    void ToggleMute();
    void SetVolume(int level);
    void SetMute(bool mute);
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;
    // The slider's steps: 0..65535 in steps of 4096.
    static constexpr int kMaximum = 65535;
    static constexpr int kStep = 4096;

private:
    [[nodiscard]] platform::ui::stage::CZuItemValue* Slider() const;
    [[nodiscard]] IVolumeBackend* Backend() const;
    IVolumeBackend* m_backend = nullptr;
    bool m_observing = false;
};
