#pragma once
// The stage dialog in which the user sets one element's fade-in and fade-out: lengths
// in whole seconds (0 to 10) on two sliders, one of three curves each, a drawing of
// each fade over the element's first and last 12 seconds, and a preview of the start
// or the end. It changes the element through the edit controller while it runs; the
// controller restores the old values afterwards and records one command unless the
// dialog was cancelled.
//
// UI thread only.

#include "editing/dialogs/CZuItemModal.h"
#include "editing/dialogs/CLDStageSlider.h"
#include "editing/timeline/LDPeakColumns.h"
#include "editing/views/CLDZuControllerEditView.h"
#include "platform/messages/MessageTarget.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CLDControllerEdit;

class CLDDlgFadeInOutSetting final : public CZuItemModal {
public:
    static constexpr int kSliderMax = 10;
    static constexpr int kTopY = 20;

    CLDDlgFadeInOutSetting();
    ~CLDDlgFadeInOutSetting() override;

    // The drawing hook on an envelope image's map: the element's waveform, the fade's
    // curve, its zero and full-level lines, the handle and the time of the fade's end.
    class CHookEnvelopeDraw final : public platform::ui::stage::CItemHookModule {
    public:
        CHookEnvelopeDraw(CLDDlgFadeInOutSetting& dialog, bool fadeIn) : m_dialog(dialog), m_fadeIn(fadeIn) {}
        [[nodiscard]] bool IsFadeIn() const noexcept { return m_fadeIn; }
        void SetFadeIn(bool fadeIn) noexcept { m_fadeIn = fadeIn; }
        void Draw(void* painter, const platform::ui::stage::CZuRect& dirty) const;

    private:
        CLDDlgFadeInOutSetting& m_dialog;
        bool m_fadeIn;
    };

    // The drawing of one fade: a time-ruler view whose zoom changes do nothing more.
    class CLDDlgFadeInOutSetting_EnvelopeImage final : public CLDZuControllerEditView {
    public:
        CLDDlgFadeInOutSetting_EnvelopeImage(CLDDlgFadeInOutSetting& dialog, bool fadeIn);
        void OnDraw(void* painter, const platform::ui::stage::CZuRect& dirty) const override;
        [[nodiscard]] bool IsFadeIn() const noexcept { return GetHookEnvelopeDraw()->IsFadeIn(); }
        void SetFadeIn(bool fadeIn) { GetHookEnvelopeDraw()->SetFadeIn(fadeIn); }
        // The map's envelope hook (found, or made when the map has none).
        CHookEnvelopeDraw* GetHookEnvelopeDraw();
        [[nodiscard]] const CHookEnvelopeDraw* GetHookEnvelopeDraw() const noexcept;
        // The element's waveform under the envelope, one column per pixel from the
        // image's left edge (empty until the peak files are built), read when first
        // drawn for the image's range and width.
        [[nodiscard]] const std::vector<LDPeakColumn>& GetPeakColumns() const;
        // Reads the peaks again at the next drawing.
        void DropPeaks() noexcept;

    private:
        CLDDlgFadeInOutSetting& m_dialog;
        mutable std::vector<LDPeakColumn> m_columns;
        mutable std::vector<double> m_columnsFor; // range begin, end, width, scroll
    };

    // What one envelope image draws, in item coordinates.
    struct Envelope {
        std::vector<platform::ui::stage::CZuPoint> curve; // from the zero level to full level
        platform::ui::stage::CZuPoint zeroFrom, zeroTo;   // the zero line
        platform::ui::stage::CZuPoint fullFrom, fullTo;   // the full-level line
        platform::ui::stage::CZuPoint handle;             // (x1, 20)
        platform::ui::stage::CZuRect labelBox;
        std::string label;
        bool alignRight = false;
    };

    void SetController(CLDControllerEdit* controller) override;
    void ApplySliders();
    void UpdatePlayButtons();
    void ShowCurveButtons(const std::vector<std::string>& names, const std::string& chosen);

    [[nodiscard]] int GetPreviewMode() const noexcept { return m_previewMode; }
    [[nodiscard]] int GetFadeInCurve() const noexcept { return m_fadeInCurve; }
    [[nodiscard]] int GetFadeOutCurve() const noexcept { return m_fadeOutCurve; }
    [[nodiscard]] CLDStageSlider* FadeInSlider() const { return Child<CLDStageSlider>("SliderFadeIn"); }
    [[nodiscard]] CLDStageSlider* FadeOutSlider() const { return Child<CLDStageSlider>("SliderFadeOut"); }
    [[nodiscard]] CLDDlgFadeInOutSetting_EnvelopeImage* Image(bool fadeIn) const;

    // The polyline of a curve from the zero level at x0 to the full level at x1
    // (fade-in: x0 < x1 and the curve rises to the right; fade-out: x1 < x0, it falls
    // to the right and the points run from x1 to x0). y0 is the zero line.
    [[nodiscard]] static std::vector<platform::ui::stage::CZuPoint> CurvePoints(int curve, bool fadeIn, int x0, int x1,
                                                                                int y0);
    // The whole drawing of an image whose zero line lies at y0.
    [[nodiscard]] Envelope ComputeEnvelope(const CLDDlgFadeInOutSetting_EnvelopeImage& image, int y0) const;
    // "mm:ss" of the fade end's time rounded to whole seconds.
    [[nodiscard]] static std::string FadeEndLabel(double seconds);

    [[nodiscard]] std::unique_ptr<platform::ui::stage::CZuItem> NewChildItem(std::string_view className) override;

protected:
    void OnStart() override;
    void OnEnd() override;
    bool DoCommand(const platform::ui::stage::CZuCommand& command) override;

private:
    friend class CLDDlgFadeInOutSetting_EnvelopeImage;
    // The zero line of every envelope image, fixed at the first paint.
    [[nodiscard]] int ZeroLine(const CLDDlgFadeInOutSetting_EnvelopeImage& image) const;
    void SelectCurve(bool fadeIn, const std::string& name);
    void SetupImage(bool fadeIn);

    // Both envelope images draw again (what they show changed).
    void RedrawImages();

    CLDControllerEdit* m_controller = nullptr;
    std::unique_ptr<platform::MessageTarget> m_peakTarget; // hears of finished peak builds
    std::unique_ptr<CLDStageSliderKeys> m_keys;             // the sliders' keys while it runs
    std::unordered_map<const platform::ui::stage::CZuItem*, std::string> m_plainFill; // curve buttons' own fill
    int m_previewMode = 0;
    int m_fadeInCurve = 0;
    int m_fadeOutCurve = 0;
    mutable int m_zeroLine = -1;
};
