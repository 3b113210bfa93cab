#pragma once
// The 5.1 equaliser's editor: the response graph with a handle per filter and band,
// input and output meters of up to six channels, the A and B parameter sets, the
// main In button, the input gain, the low-cut and high-cut filters, the five bands
// (the LF and HF Q fader also stands for their overshoot in shelf mode), the dither
// menu and a title strip whose menu also switches the LFE filter. The controls always
// show the active set: parameter k of set B is k + 31.

#include "builtin-effects/editors/CBuiltinEditor.h"
#include "builtin-effects/editors/CEqResponseGraph.h"

#include <array>

namespace builtin {
class CMulti5BandEqEffect;
}

namespace builtin::editors {

extern const TEditorDescription kMulti5BandEqEditor;

class CMulti5BandEqEditor final : public CBuiltinEditor, private IEqCurveSource {
public:
    // Tags of the controls that are no parameter row.
    enum : int32_t { kGraphTag = 35, kATag = 40, kBTag = 41, kInputMeterTag = 77, kOutputMeterTag = 78,
                     kDitherTag = 79, kTitleTag = 80 };
    static constexpr int kSetOffset = 31;

    CMulti5BandEqEditor(CMulti5BandEqEffect& effect, platform::Clock& clock);

    [[nodiscard]] QRegion outline() const override;
    // 31 while set B is active, else 0.
    [[nodiscard]] int setOffset() const noexcept;
    [[nodiscard]] CEqResponseGraph* graph() const noexcept { return m_graph; }
    [[nodiscard]] CEq51LevelMeter* inputMeter() const noexcept { return m_inMeter; }
    [[nodiscard]] CEq51LevelMeter* outputMeter() const noexcept { return m_outMeter; }
    [[nodiscard]] CEq51AboutControl* titleStrip() const noexcept { return m_title; }
    [[nodiscard]] CDitherSelector* ditherMenu() const noexcept { return m_dither; }
    [[nodiscard]] gui::CControl* buttonA() const noexcept { return m_a; }
    [[nodiscard]] gui::CControl* buttonB() const noexcept { return m_b; }
    // The control and the value display of a set-A row (4..34, 1 for In).
    [[nodiscard]] gui::CControl* controlOf(int row) const noexcept { return m_controls[static_cast<size_t>(row)]; }
    [[nodiscard]] CValueDisplay* displayOf(int row) const noexcept { return m_displays[static_cast<size_t>(row)]; }

    // The drag arithmetic, public for tests: horizontal and vertical scale per handle.
    struct TDragHandle { int freq, gain, q, ovs; double hScale, vScale; };
    void ComputeDragScales(double fmin, double fmax) noexcept;
    [[nodiscard]] const TDragHandle& dragHandle(int h) const noexcept { return m_handles[static_cast<size_t>(h)]; }
    // Adds amount to a parameter through the residue kept at the range ends.
    void NudgeParameter(int32_t index, float amount);
    void ResetParameterToDefault(int32_t index);
    [[nodiscard]] float residue(int32_t index) const noexcept { return m_residues[static_cast<size_t>(index)]; }

protected:
    void buildControls() override;
    void forgetControls() override;
    void parameterChanged(int32_t index, float value) override;
    void controlChanged(gui::CControl& control) override;
    void meterChannelsChanged(int32_t count) override;
    void onBandsChanged(int32_t mask) override;
    void onModeChanged(int32_t index, bool mode, float value) override;
    void onSampleRateChanged() override;
    void pollMeters(uint64_t now) override;
    [[nodiscard]] int32_t parameterOfTag(int32_t tag) const override;

private:
    const CEqCutFilter& lowCutRecord() override;
    const CEqCutFilter& highCutRecord() override;
    const CEqSection& bandRecord(int band) override;

    enum class Text { Frequency, Q, Gain };
    void BuildSlider(int row, Text kind);
    void BuildCutFilterControls(int row);
    void BuildBandControls(int row, gui::BitmapRef modeBitmap);
    void ConfigureValueDisplay(int row, CValueDisplay& display, Text kind, float value);
    void addButton(int row, gui::BitmapRef bitmap);
    // Sends the present value with the effect's updates off (the host's automation point).
    void resend(int32_t index);
    void curveDragged(const CEqResponseGraph& graph);
    // The row a Q/overshoot control stands for now.
    [[nodiscard]] int standsFor(int row) const noexcept;
    [[nodiscard]] bool shelf(int modeRow) const noexcept;

    CMulti5BandEqEffect& m_eq;
    CEqResponseGraph* m_graph = nullptr;
    CEq51LevelMeter* m_inMeter = nullptr;
    CEq51LevelMeter* m_outMeter = nullptr;
    CEq51AboutControl* m_title = nullptr;
    CDitherSelector* m_dither = nullptr;
    gui::CControl* m_a = nullptr;
    gui::CControl* m_b = nullptr;
    std::array<gui::CControl*, 35> m_controls{};
    std::array<CValueDisplay*, 35> m_displays{};
    TMeterBuffer m_outBuffer, m_inBuffer;
    std::array<float, kMaxBuiltinValues> m_residues{};
    std::array<TDragHandle, 7> m_handles{};
};

} // namespace builtin::editors
