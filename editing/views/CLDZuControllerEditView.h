#pragma once
// A scroll view that shows a stretch of the song on a time axis in milliseconds: a
// ruler on its map, a zoom (pixels per millisecond) that can glide over one second in
// 100 ms steps, and a play-position line that follows the positions the edit
// controller posts to its notify window. The view is its own map: the ruler and the
// play line are drawn by the map's drawing hook (CHookMapDraw), which also keeps the
// label step of the zoom. The divide and fade dialogs build their views on it.
//
// The glide reads the injected clock, so tests advance it at once; the stage's item
// timer only drives the steps. UI thread only.

#include "platform/messages/MessageTarget.h"
#include "platform/sync/Clock.h"
#include "platform/ui/stage/CItemsTimer.h"
#include "platform/ui/stage/CNumberRect.h"
#include "platform/ui/stage/CZuKitItems.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CLDControllerEdit;

class CLDZuControllerEditView : public platform::ui::stage::CZuItemScrollView {
public:
    using Range = platform::ui::stage::CNumberRect::Range;

    explicit CLDZuControllerEditView(platform::Clock& clock = platform::SystemClock());
    ~CLDZuControllerEditView() override;

    void SetController(CLDControllerEdit* controller) noexcept { m_controller = controller; }
    [[nodiscard]] CLDControllerEdit* GetController() const noexcept { return m_controller; }

    // The time range (milliseconds) the map covers.
    [[nodiscard]] Range GetNumberRect() const noexcept { return m_numbers.GetRange(); }
    bool SetNumberRect(Range range);
    [[nodiscard]] int PositionToPixel(double ms) const noexcept { return m_numbers.ToPixel(ms); }
    [[nodiscard]] double PixelToPosition(int x) const noexcept { return m_numbers.ToPosition(x); }

    // Sets the zoom at once; a changed zoom picks its tick and label steps and calls
    // OnZoomChanged.
    void ApplyZoom(float zoom);
    // The current zoom; `target` (may be null) gets the glide's end zoom while one
    // runs, else the current zoom.
    double GetZoom(float* target) const noexcept;
    [[nodiscard]] float GetTargetZoom() const noexcept;
    // With glide, glides from the momentary zoom to `zoom` over one second.
    void SetZoom(float zoom, bool glide);
    [[nodiscard]] double GetFitZoom() const noexcept { return m_numbers.FitZoom(GetClientRect().w); }
    void CenterOnPosition(double ms);
    [[nodiscard]] bool IsZoomAnimating() const noexcept { return m_zoomAnime.GetTimerInterval() > 0; }
    // One glide step (the glide timer calls it every 100 ms).
    void StepGlide();

    [[nodiscard]] int64_t GetTickStep() const noexcept { return m_numbers.GetTickStep(); }
    [[nodiscard]] int64_t GetLabelStep() const noexcept;

    [[nodiscard]] static int64_t SamplesToMilliseconds(double samples, double rate) noexcept;
    [[nodiscard]] static int MillisecondsToSamples(int ms, double rate) noexcept;
    // "mm:ss", with fraction "mm:ss.f" where the milliseconds are not 0 (trailing
    // zeros dropped).
    [[nodiscard]] static std::string FormatTime(int ms, bool fraction);

    // The play position in milliseconds, -1 for none.
    [[nodiscard]] int GetPlayPosition() const noexcept { return m_playPosition; }
    // The window that receives the controller's play positions.
    [[nodiscard]] platform::TargetHandle GetNotifyWindow() const noexcept;

    // What the ruler draws in the visible part: x on the item, tick length, label.
    struct RulerTick {
        int x = 0;
        int length = 3;
        std::string label;
    };

    // The drawing hook on the map: the ruler's ticks and labels and the play line.
    class CHookMapDraw final : public platform::ui::stage::CItemHookModule {
    public:
        void SetView(const CLDZuControllerEditView* view) noexcept { m_view = view; }
        [[nodiscard]] int64_t GetLabelStep() const noexcept { return m_labelStep; }
        void SetLabelStep(int64_t step) noexcept { m_labelStep = step; }
        [[nodiscard]] std::vector<RulerTick> GetRulerTicks() const;
        // The play line's x on the item; false when there is none to draw.
        [[nodiscard]] bool GetPlayLineX(int* x) const noexcept;
        void Draw(void* painter) const;

    private:
        const CLDZuControllerEditView* m_view = nullptr;
        int64_t m_labelStep = 60000;
    };
    // The map's drawing hook (found, or made when the map has none).
    CHookMapDraw* GetHookMapDraw();
    [[nodiscard]] const CHookMapDraw* GetHookMapDraw() const noexcept;

    // Kit hooks.
    void OnXMLLoadEnd() override;
    void OnChangedRect() override;
    [[nodiscard]] bool HasOwnDrawing() const noexcept override { return true; }
    void OnDraw(void* painter, const platform::ui::stage::CZuRect& dirty) const override;

    // The opacity of drawings: the item's colour depth over the kit's maximum.
    [[nodiscard]] double Opacity() const noexcept { return GetDepth() / 255.0; }

protected:
    // After every zoom change that changed the zoom.
    virtual void OnZoomChanged() {}
    // Map coordinates of the visible part: x of a map pixel on the item.
    [[nodiscard]] int MapToItemX(int x) const noexcept { return x - GetVisibleRect().x; }
    void UpdateMapSize();

    platform::ui::stage::CNumberRect m_numbers;

private:
    class CNotifyWindow;
    // The zoom glide: a timer of the view that steps the glide while it runs.
    class CZoomAnime final : public platform::ui::stage::CItemsTimer {
    public:
        explicit CZoomAnime(CLDZuControllerEditView& view) : CItemsTimer(view), m_view(view) {}
        // Starts a glide at tick count start, from one zoom to another.
        void Start(uint32_t start, float from, float to);
        // The glide's zooms; false (and nothing set) while no glide runs.
        bool GetGlide(float& from, float& to) const noexcept;
        [[nodiscard]] uint32_t GetStart() const noexcept { return m_start; }
        void Stop() noexcept { SetTimerInterval(0); }

    private:
        void OnTimer() override { m_view.StepGlide(); }
        CLDZuControllerEditView& m_view;
        uint32_t m_start = 0;
        float m_from = 0.0f;
        float m_to = 0.0f;
    };
    platform::Clock& m_clock;
    CZoomAnime m_zoomAnime; // the zoom glide
    std::unique_ptr<CNotifyWindow> m_notify;
    CLDControllerEdit* m_controller = nullptr;
    int m_playPosition = -1;
    // The layout's fill, painted under the drawing (the kit would paint it over).
    std::string m_background;
};
