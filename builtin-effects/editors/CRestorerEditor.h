#pragma once
// The restorer's editor: three module columns (declick, dehiss, dehum), each with
// its switches, a threshold fader with an editable value text and an activity view;
// the hum frequency rocker; and the title strip, which also selects the dither depth.

#include "builtin-effects/editors/CBuiltinEditor.h"

#include <QImage>

#include <array>
#include <string>

namespace builtin {
class CRestorerEffect;
}

namespace builtin::editors {

extern const TEditorDescription kRestorerEditor;

// Nearest whole number, halves downward.
[[nodiscard]] double RoundHalfDown(double v) noexcept;
// The value texts: plain "%1.0f", steps of five, and a parameter row's display value.
[[nodiscard]] std::string PlainValueText(float value);
[[nodiscard]] std::string StepsOfFiveText(float value);
[[nodiscard]] std::string ParameterValueText(float value, const TBuiltinParamInfo& row);

// A segmented activity bar: rises at once, falls 0.04 a draw.
class CRestorerMeterView final : public gui::CControl {
public:
    CRestorerMeterView(const gui::CRect& size, gui::BitmapRef background, gui::BitmapRef segments) noexcept;
    // One draw's step; true when the lit part changed.
    bool Step() noexcept;
    [[nodiscard]] int segments() const noexcept { return m_segments; }
    [[nodiscard]] float level() const noexcept { return m_level; }
    void draw(gui::CDrawContext& context) override;

private:
    gui::BitmapRef m_segmentBitmap;
    float m_level = 0.0f;
    int m_segments = 0;
    QImage m_buffer;
};

// The title strip: "HELP...", the two dither depths (the current one checked) and the version.
class CRestorerAboutControl final : public gui::CControl {
public:
    CRestorerAboutControl(const gui::CRect& size, gui::CControlListener* listener, int32_t tag,
                          gui::BitmapRef background) noexcept;
    void setValue(float value) noexcept override;
    [[nodiscard]] int index() const noexcept { return m_index; }
    void draw(gui::CDrawContext& context) override;
    void onMouseDown(gui::CPoint where, int32_t buttons) override;
    // The restorer's help page (the Japanese one when asked).
    static void OpenHelp(bool japanese);

private:
    int m_index = 0;
    bool m_menuOpen = false;
};

class CRestorerEditor final : public CBuiltinEditor {
public:
    CRestorerEditor(CRestorerEffect& effect, platform::Clock& clock);

    [[nodiscard]] gui::CControl* controlOf(int index) const noexcept { return m_controls[static_cast<size_t>(index)]; }
    [[nodiscard]] CValueDisplay* display(int tag) const noexcept;
    [[nodiscard]] CRestorerMeterView* view(int module) const noexcept { return m_views[static_cast<size_t>(module)]; }
    [[nodiscard]] CRestorerAboutControl* about() const noexcept { return m_about; }

protected:
    void buildControls() override;
    void forgetControls() override;
    void parameterChanged(int32_t index, float value) override;
    void controlChanged(gui::CControl& control) override;
    void pollMeters(uint64_t now) override;
    [[nodiscard]] int32_t parameterOfTag(int32_t tag) const override;

private:
    CRestorerEffect& m_restorer;
    std::array<gui::CControl*, 11> m_controls{};
    std::array<CValueDisplay*, 3> m_displays{};
    std::array<CRestorerMeterView*, 3> m_views{}; // declick, dehum, dehiss
    CRestorerAboutControl* m_about = nullptr;
    std::array<uint64_t, 3> m_lastActive{};
};

} // namespace builtin::editors
