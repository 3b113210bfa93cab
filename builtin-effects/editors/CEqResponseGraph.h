#pragma once
// The 5.1 equaliser's response graph (the two cut filters, the five bands and their
// sum on a 341-point logarithmic grid from 20 Hz, with a draggable handle per curve),
// its six-channel level meter and its title strip (help, version, LFE filter).
//
// Threads: the editor thread only. The graph reads the effect's filter records
// through a source the editor gives it.

#include "builtin-effects/editors/BuiltinMeters.h"
#include "builtin-effects/multichannel-eq/CEqCutFilter.h"
#include "builtin-effects/stereo-eq/CEqSection.h"

#include <QImage>

#include <array>

namespace builtin::editors {

// Where the graph reads the curves' records: the first channel's filters.
class IEqCurveSource {
public:
    virtual ~IEqCurveSource() = default;
    [[nodiscard]] virtual const CEqCutFilter& lowCutRecord() = 0;
    [[nodiscard]] virtual const CEqCutFilter& highCutRecord() = 0;
    // Bands 1 (LF) to 5 (HF).
    [[nodiscard]] virtual const CEqSection& bandRecord(int band) = 0;
};

// Curve 0 low-cut, 1..5 the bands, 6 high-cut. Pixels: x = 14 + j, y = 90 - round(dB x 2.99...).
class CEqResponseGraph final : public gui::CControl {
public:
    static constexpr int kPoints = 341;
    static constexpr int kCurves = 7;
    static constexpr double kPixelsPerDb = 2.990163934426229;
    // The drag states reported to the listener.
    enum : int32_t { kDragQ = 0x01, kDragFine = 0x02, kDragOvershoot = 0x04, kDragReset = 0x08, kDragEnd = 0x10 };

    CEqResponseGraph(const gui::CRect& size, gui::CControlListener* listener, int32_t tag, gui::BitmapRef background,
                     int sampleRate, IEqCurveSource* source);

    void SetSampleRate(int rate);
    [[nodiscard]] int sampleRate() const noexcept { return m_rate; }
    [[nodiscard]] int rateClass() const noexcept { return m_class; }
    [[nodiscard]] double topFrequency() const noexcept { return m_top; }
    // The frequency of grid point j.
    [[nodiscard]] double gridFrequency(int j) const noexcept;
    // The grid point nearest a frequency (may lie outside 0..340).
    [[nodiscard]] int gridPointOf(double frequency) const noexcept;

    // Curves to recompute at the next UpdateCurves: 0x01 low-cut, 0x02 high-cut, 0x04..0x40 bands.
    void MarkCurvesDirty(int32_t bits) noexcept;
    [[nodiscard]] int32_t pendingCurves() const noexcept { return m_pending; }
    void UpdateCurves();
    void UpdateBandCurve(const CEqSection& band);
    void UpdateFilterCurve(const CEqCutFilter& filter);

    [[nodiscard]] float curveValue(int curve, int j) const noexcept
    {
        return m_values[static_cast<size_t>(curve)][static_cast<size_t>(j)];
    }
    [[nodiscard]] bool curveEnabled(int curve) const noexcept { return m_enabled[static_cast<size_t>(curve)]; }
    [[nodiscard]] int enabledCount() const noexcept;
    // The total of the enabled curves at each point (what a draw shows).
    void computeSum() noexcept;
    [[nodiscard]] float sum(int j) const noexcept { return m_sum[static_cast<size_t>(j)]; }
    [[nodiscard]] static int PixelRow(double db) noexcept;
    // The handle centre a draw gives a curve (its record's frequency and gain).
    [[nodiscard]] gui::CPoint handleCentre(int curve) const noexcept { return m_centres[static_cast<size_t>(curve)]; }
    [[nodiscard]] gui::CRect handleSquare(int curve) const noexcept { return m_squares[static_cast<size_t>(curve)]; }
    void placeHandles() noexcept;

    // What the listener reads while it is told of a drag.
    [[nodiscard]] int32_t dragState() const noexcept { return m_dragState; }
    [[nodiscard]] int draggedCurve() const noexcept { return m_dragged; }
    [[nodiscard]] gui::CPoint dragTarget() const noexcept { return m_target; }

    void draw(gui::CDrawContext& context) override;
    void onMouseDown(gui::CPoint where, int32_t buttons) override;
    void onMouseMove(gui::CPoint where, int32_t buttons) override;
    void onMouseUp(gui::CPoint where, int32_t buttons) override;
    // The picture the last draw made (for tests and the editor's screenshots).
    [[nodiscard]] const QImage& surface() const noexcept { return m_surface; }

private:
    struct TSection { double b0, b1, b2, c1, c2; };
    void evaluate(const TSection& s, double divisor, std::array<double, kPoints>& product) const noexcept;
    void storeCurve(int curve, const std::array<double, kPoints>& ratio, int shift) noexcept;
    [[nodiscard]] gui::CPoint local(gui::CPoint where) const noexcept
    {
        return {where.h - size().left, where.v - size().top};
    }

    IEqCurveSource* m_source;
    int m_rate = 0;
    double m_factor = 0.25;
    int m_class = 1;
    double m_top = 20000.0;
    double m_logLow = 0.0;
    double m_logSpan = 1.0;
    // cos w and cos 2w at each grid point, made when the rate changes (the curves share them).
    std::array<double, kPoints> m_cos1{};
    std::array<double, kPoints> m_cos2{};
    std::array<std::array<float, kPoints>, kCurves> m_values{};
    std::array<bool, kCurves> m_enabled{};
    std::array<float, kPoints> m_sum{};
    std::array<const CEqSection*, kCurves> m_bands{};
    std::array<const CEqCutFilter*, kCurves> m_filters{};
    std::array<gui::CPoint, kCurves> m_centres{};
    std::array<gui::CRect, kCurves> m_squares{};
    int32_t m_pending = 0;
    int32_t m_dragState = 0;
    int m_dragged = -1;
    gui::CPoint m_target{};
    gui::CPoint m_last{};
    bool m_dragging = false;
    QImage m_surface;
    bool m_drawing = false;
};

// The six-channel meter: zoned scale, fall-off 0.04, the 5.1 layout.
class CEq51LevelMeter final : public CLevelMeter {
public:
    CEq51LevelMeter(const gui::CRect& size, gui::BitmapRef bars, gui::BitmapRef frameImage, gui::BitmapRef lamps,
                    gui::CFrame* parent, platform::Clock& clock);
    ~CEq51LevelMeter() override;
};

// The title strip: invisible; a click opens help, the version and the LFE filter switch.
class CEq51AboutControl final : public gui::CControl {
public:
    CEq51AboutControl(const gui::CRect& size, gui::CControlListener* listener, int32_t tag,
                      gui::BitmapRef background) noexcept;
    void draw(gui::CDrawContext& context) override;
    void onMouseDown(gui::CPoint where, int32_t buttons) override;
    // The 5.1 equaliser's help page (the Japanese one when asked).
    static void OpenHelp(bool japanese);

private:
    bool m_menuOpen = false;
};

} // namespace builtin::editors
