#pragma once
// The stereo equaliser's editor: the response view of the three bands and their sum,
// two frequency-scale strips and a clip lamp chosen by the sample rate, a fader and
// value text per continuous parameter (the low and high bands' Q fader also stands
// for their overshoot in shelf mode), and the switches.

#include "builtin-effects/editors/CBuiltinEditor.h"
#include "builtin-effects/editors/EqResponse.h"
#include "builtin-effects/stereo-eq/CEqSection.h"

#include <QImage>

#include <array>

namespace builtin {
class CStereoEqEffect;
}

namespace builtin::editors {

extern const TEditorDescription kStereoEqEditor;

// 417 columns from 10 Hz to 80 kHz × k (k by tier 0.125, 0.25, 0.5, 1), 28 pixels per 10 dB, 0 dB on row 69.
class CEqCurveView final : public gui::CControl {
public:
    static constexpr int kColumns = 417;
    // The view draws the sections of the effect.
    CEqCurveView(const gui::CRect& size, gui::BitmapRef background, CStereoEqEffect& effect) noexcept;
    void setSampleRate(int rate);
    // Adds bands (low 4, mid 16, high 64) to those whose curves are out of date.
    void markBands(int32_t mask) noexcept { m_pendingBands |= mask; }
    [[nodiscard]] int32_t pendingBands() const noexcept { return m_pendingBands; }
    // Computes the curves of the marked bands from the effect's sections and clears the marks.
    void applyPendingBands();
    [[nodiscard]] int tier() const noexcept { return m_tier; }
    [[nodiscard]] double scale() const noexcept { return m_k; }
    // The frequency of column x.
    [[nodiscard]] double frequency(int x) const noexcept;
    // The curve of a section into its slot (band 1 low, 3 mid, 5 high).
    void computeBandCurve(const CEqSection& section);
    [[nodiscard]] const std::array<int, kColumns>& curve(int slot) const noexcept { return m_curves[static_cast<size_t>(slot)]; }
    [[nodiscard]] bool enabled(int slot) const noexcept { return m_enabled[static_cast<size_t>(slot)]; }
    // The response in dB of the section's design, before pixel rounding, at column x.
    [[nodiscard]] double bandDb(const CEqSection& section, int x) const noexcept;
    [[nodiscard]] std::array<int, kColumns> sum() const noexcept;
    [[nodiscard]] int enabledCount() const noexcept;
    void draw(gui::CDrawContext& context) override;
    // The picture the last draw made (for tests).
    [[nodiscard]] const QImage& surface() const noexcept { return m_surface; }

private:
    struct Design { std::array<double, 5> c; double scale; bool in; int shift; };
    [[nodiscard]] Design designOf(const CEqSection& section) const noexcept;
    [[nodiscard]] double evaluate(const Design& d, int x) const noexcept;

    CStereoEqEffect& m_effect;
    int32_t m_pendingBands = 0;
    int m_rate = 0;
    int m_tier = 1;
    double m_k = 0.25;
    std::array<double, kColumns> m_cos1{}, m_cos2{};
    std::array<std::array<int, kColumns>, 7> m_curves{};
    std::array<bool, 7> m_enabled{};
    int m_min = 0, m_max = 0;
    QImage m_surface;
};

// A strip of four frames stacked vertically, one per rate tier.
class CEqScaleStrip final : public gui::CControl {
public:
    CEqScaleStrip(const gui::CRect& size, int32_t tag, gui::BitmapRef bitmap) noexcept;
    void setSampleRate(double rate) noexcept { m_tier = StereoEqRateTier(rate); setDirty(); }
    [[nodiscard]] int tier() const noexcept { return m_tier; }
    void draw(gui::CDrawContext& context) override;

private:
    int m_tier = 1;
};

// Lower frame lit, upper frame dark.
class CEqClipLamp final : public gui::CControl {
public:
    CEqClipLamp(const gui::CRect& size, int32_t tag, gui::BitmapRef bitmap) noexcept;
    [[nodiscard]] bool isOn() const noexcept { return m_value > 0.5f; }
    [[nodiscard]] uint32_t holdTime() const noexcept { return m_holdIndex == 0 ? 0 : m_holdIndex == 2 ? 5000 : 1000; }
    void draw(gui::CDrawContext& context) override;

private:
    int m_holdIndex = 1;
};

class CStereoEqEditor final : public CBuiltinEditor {
public:
    CStereoEqEditor(CStereoEqEffect& effect, platform::Clock& clock);

    [[nodiscard]] CEqCurveView* curveView() const noexcept { return m_view; }
    [[nodiscard]] CEqScaleStrip* strip(int i) const noexcept { return m_strips[static_cast<size_t>(i)]; }
    [[nodiscard]] CEqClipLamp* clipLamp() const noexcept { return m_lamp; }
    [[nodiscard]] gui::CControl* controlOf(int index) const noexcept { return m_controls[static_cast<size_t>(index)]; }
    [[nodiscard]] CValueDisplay* displayOf(int index) const noexcept { return m_displays[static_cast<size_t>(index)]; }

protected:
    void buildControls() override;
    void forgetControls() override;
    void parameterChanged(int32_t index, float value) override;
    void controlChanged(gui::CControl& control) override;
    void onBandsChanged(int32_t mask) override;
    void onModeChanged(int32_t index, bool mode, float value) override;
    void onSampleRateChanged() override;
    void everyIdle(uint64_t now) override;
    [[nodiscard]] int32_t parameterOfTag(int32_t tag) const override;

private:
    void createBandControls(int first, gui::BitmapRef modeBitmap);
    void addFader(int index, bool tableDefault);
    [[nodiscard]] bool shelf(int band) const noexcept; // band: 3 (low) or 13 (high)
    // The parameter a control of `index` stands for now (Q or overshoot).
    [[nodiscard]] int32_t standsFor(int32_t index) const noexcept;

    CStereoEqEffect& m_eq;
    CEqCurveView* m_view = nullptr;
    std::array<CEqScaleStrip*, 2> m_strips{};
    CEqClipLamp* m_lamp = nullptr;
    std::array<gui::CControl*, 18> m_controls{};
    std::array<CValueDisplay*, 18> m_displays{};
    uint64_t m_lastClip = 0;
};

} // namespace builtin::editors
