/*
 * Maps a zoom in pixels per millisecond to ruler steps, map width and drawn lines. A zoom set at
 * once or by a glide step goes through ApplyZoom, which stores it in m_numbers, looks up the tick
 * and label steps, resizes the map and then calls OnZoomChanged. The drawing hook reads m_numbers
 * and m_playPosition back from the view when it paints, so it holds no copy of them. Play
 * positions arrive as messages at a small window owned by the view, which stores the position and
 * asks for a redraw.
 */
#include "editing/views/CLDZuControllerEditView.h"

#include "shell/stage/RegisteredMessages.h"

#include <QColor>
#include <QFont>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cstdio>

using platform::ui::stage::CZuRect;

namespace {

// A row serves the zooms from its threshold up to the threshold of the row above it; both steps
// are in milliseconds.
struct ZoomRow {
    float threshold; // pixels per millisecond
    int64_t tick;
    int64_t label;
};

// Thresholds must fall from row to row, because the first match wins. Each label step is a
// multiple of its tick step; otherwise some labels would fall between ticks and not be drawn. A
// zoom of 0.03 takes the 0.02 row: ticks every 1000 ms lie 30 pixels apart, labels every 5000 ms
// lie 150 apart.
constexpr std::array<ZoomRow, 14> kZoomTable{{{1.0f, 10, 100},
                                              {0.5f, 20, 100},
                                              {0.2f, 50, 500},
                                              {0.1f, 100, 500},
                                              {0.05f, 200, 1000},
                                              {0.04f, 500, 2000},
                                              {0.02f, 1000, 5000},
                                              {0.01f, 1000, 10000},
                                              {0.005f, 2000, 10000},
                                              {0.002f, 5000, 60000},
                                              {0.001f, 10000, 60000},
                                              {0.0005f, 20000, 300000},
                                              {0.0002f, 30000, 300000},
                                              {0.0f, 60000, 600000}}};

// The threshold is widened to double, so a zoom that came in as 0.2f matches its row exactly. The
// double 0.2 is slightly smaller than 0.2f and takes the next row.
const ZoomRow& RowFor(double zoom) noexcept
{
    for (const ZoomRow& row : kZoomTable)
        if (static_cast<double>(row.threshold) <= zoom)
            return row;
    // Reached by a negative or NaN zoom, since the last threshold is 0.
    return kZoomTable.back();
}

// StepGlide multiplies by 0.001f, the reciprocal of this duration, so the two have to change
// together.
constexpr int kGlideMs = 1000;
constexpr int kGlideStepMs = 100;

} // namespace

// The invisible window the edit controller posts the play position to.
class CLDZuControllerEditView::CNotifyWindow {
public:
    explicit CNotifyWindow(CLDZuControllerEditView& view)
        : m_view(view), m_window("", [this](platform::Message& message) { return OnMessage(message); })
    {
    }
    [[nodiscard]] platform::TargetHandle Handle() const noexcept { return m_window.Handle(); }

private:
    platform::LResult OnMessage(const platform::Message& message)
    {
        // Other messages return 0 and leave the view alone. A value of 150 becomes 1500 ms; a
        // negative one stays negative, which GetPlayLineX takes as no line.
        if (message.id != g_msgControllerEditNotify)
            return 0;
        // lParam carries hundredths of a second.
        m_view.m_playPosition = static_cast<int>(message.lParam) * 10;
        m_view.UpdateItem();
        return 1;
    }

    CLDZuControllerEditView& m_view;
    platform::MessageTarget m_window;
};

CLDZuControllerEditView::CLDZuControllerEditView(platform::Clock& clock) : m_clock(clock), m_zoomAnime(*this)
{
    // The dialogs set a zoom before the first paint; until then the steps are those of
    // the starting zoom.
    const ZoomRow& row = RowFor(m_numbers.GetZoom());
    // ApplyZoom sets these steps just when the zoom changes, so setting the starting zoom again
    // would not supply them.
    m_numbers.SetTickStep(row.tick);
    GetHookMapDraw()->SetLabelStep(row.label);
    m_notify = std::make_unique<CNotifyWindow>(*this);
}

// Defined here because unique_ptr needs the complete CNotifyWindow to delete it, and the header
// only declares that class.
CLDZuControllerEditView::~CLDZuControllerEditView() = default;

platform::TargetHandle CLDZuControllerEditView::GetNotifyWindow() const noexcept
{
    return m_notify ? m_notify->Handle() : platform::TargetHandle{};
}

// The view is set on every call, so a hook that was found rather than made gets it too; without a
// view the hook draws nothing.
CLDZuControllerEditView::CHookMapDraw* CLDZuControllerEditView::GetHookMapDraw()
{
    auto* hook = GetHookModule<CHookMapDraw>();
    if (hook == nullptr)
        hook = static_cast<CHookMapDraw*>(AttachHookModule(std::make_unique<CHookMapDraw>()));
    hook->SetView(this);
    return hook;
}

// Unlike the overload above, this one attaches nothing, so callers have to expect null.
const CLDZuControllerEditView::CHookMapDraw* CLDZuControllerEditView::GetHookMapDraw() const noexcept
{
    return GetHookModule<CHookMapDraw>();
}

int64_t CLDZuControllerEditView::GetLabelStep() const noexcept
{
    const CHookMapDraw* hook = GetHookMapDraw();
    return hook != nullptr ? hook->GetLabelStep() : 0;
}

bool CLDZuControllerEditView::SetNumberRect(Range range)
{
    m_numbers.SetRange(range);
    UpdateMapSize();
    return true;
}

void CLDZuControllerEditView::UpdateMapSize()
{
    // The map is as high as the client area, so the height has to follow each change of the item's
    // rectangle.
    SetMapSize(std::max(0, m_numbers.MapWidth()), std::max(0, GetClientRect().h));
}

void CLDZuControllerEditView::ApplyZoom(float zoom)
{
    const double before = m_numbers.GetZoom();
    m_numbers.SetZoom(static_cast<double>(zoom));
    // The stored zoom is compared, not the argument, so a request that leaves m_numbers unchanged
    // causes no resize and no OnZoomChanged.
    const double now = m_numbers.GetZoom();
    if (now == before)
        return;
    const ZoomRow& row = RowFor(now);
    m_numbers.SetTickStep(row.tick);
    GetHookMapDraw()->SetLabelStep(row.label);
    // The map gets its new size before OnZoomChanged, so an override can already scroll in the
    // resized map.
    UpdateMapSize();
    OnZoomChanged();
}

double CLDZuControllerEditView::GetZoom(float* target) const noexcept
{
    if (target != nullptr)
        *target = GetTargetZoom();
    return m_numbers.GetZoom();
}

float CLDZuControllerEditView::GetTargetZoom() const noexcept
{
    float from = 0.0f;
    float to = 0.0f;
    return m_zoomAnime.GetGlide(from, to) ? to : static_cast<float>(m_numbers.GetZoom());
}

void CLDZuControllerEditView::SetZoom(float zoom, bool glide)
{
    if (!glide) {
        // A glide left running would overwrite the new zoom at its next step.
        m_zoomAnime.Stop();
        ApplyZoom(zoom);
        return;
    }
    // A new glide replaces a running one and starts where that one is now.
    m_zoomAnime.Start(m_clock.TickCount(), static_cast<float>(m_numbers.GetZoom()), zoom);
}

void CLDZuControllerEditView::CZoomAnime::Start(uint32_t start, float from, float to)
{
    m_start = start;
    m_from = from;
    m_to = to;
    // A positive interval is also the mark of a running glide, so the start and both zooms are
    // stored before it is set.
    SetTimerInterval(kGlideStepMs);
}

bool CLDZuControllerEditView::CZoomAnime::GetGlide(float& from, float& to) const noexcept
{
    if (GetTimerInterval() <= 0)
        return false;
    from = m_from;
    to = m_to;
    return true;
}

// The zoom follows from the elapsed time, not from a count of steps, so late timer calls don't
// lengthen the glide. From 0.1 to 0.5 after 250 ms it is 0.1 + 0.4 * 0.25 = 0.2.
void CLDZuControllerEditView::StepGlide()
{
    float from = 0.0f;
    float to = 0.0f;
    if (!m_zoomAnime.GetGlide(from, to))
        return;
    // Unsigned subtraction survives a wrap of the tick count: from 0xFFFFFF00 to 0x64 gives 356
    // ms.
    const uint32_t elapsed = m_clock.TickCount() - m_zoomAnime.GetStart();
    if (elapsed < static_cast<uint32_t>(kGlideMs)) {
        ApplyZoom(from + (to - from) * static_cast<float>(elapsed) * 0.001f);
        return;
    }
    // Stopping first lets OnZoomChanged see the glide as finished and start another. The end zoom
    // is applied as given, free of rounding.
    m_zoomAnime.Stop();
    ApplyZoom(to);
}

void CLDZuControllerEditView::CenterOnPosition(double ms)
{
    const CZuRect visible = GetVisibleRect();
    const int x = PositionToPixel(ms);
    const int y = GetMapSize().y / 2;
    // With x at 1000 and a visible width of 400, the view scrolls to 800.
    SetScrollPosition(x - visible.w / 2, y - visible.h / 2);
}

int64_t CLDZuControllerEditView::SamplesToMilliseconds(double samples, double rate) noexcept
{
    // Drops the fraction of a millisecond: 66150 samples at 44100 give 1500. A rate of zero or
    // less gives 0 instead of a division by it.
    return rate > 0.0 ? static_cast<int64_t>(samples / rate * 1000.0) : 0;
}

int CLDZuControllerEditView::MillisecondsToSamples(int ms, double rate) noexcept
{
    // Truncates too: 5 ms at 44100 is 220.5 and gives 220. The product has to fit an int, which at
    // that rate holds for about 13.5 hours.
    return static_cast<int>(static_cast<double>(ms) * rate * 0.001);
}

std::string CLDZuControllerEditView::FormatTime(int ms, bool fraction)
{
    char text[64];
    // A time before the start carries its sign once, in front of the minutes.
    const char* sign = ms < 0 ? "-" : "";
    // Widened before the negation, because the smallest int has no positive counterpart. Minutes
    // don't roll over into hours: 3725000 gives "62:05".
    const int64_t magnitude = ms < 0 ? -static_cast<int64_t>(ms) : ms;
    std::snprintf(text, sizeof text, "%s%02lld:%02lld", sign, static_cast<long long>(magnitude / 60000),
                  static_cast<long long>((magnitude / 1000) % 60));
    std::string out = text;
    int part = static_cast<int>(magnitude % 1000);
    if (fraction && part != 0) {
        // The digit count shrinks with the zeros removed, which keeps the leading ones: 50 becomes
        // 5 with two digits, ".05", and 500 becomes ".5". The loop ends because part is not 0.
        int digits = 3;
        while (part % 10 == 0) {
            part /= 10;
            --digits;
        }
        std::snprintf(text, sizeof text, ".%0*d", digits, part);
        out += text;
    }
    return out;
}

std::vector<CLDZuControllerEditView::RulerTick> CLDZuControllerEditView::CHookMapDraw::GetRulerTicks() const
{
    std::vector<RulerTick> ticks;
    if (m_view == nullptr)
        return ticks;
    const CZuRect visible = m_view->GetVisibleRect();
    for (const int64_t p : m_view->m_numbers.TickPositions(visible.x, visible.w)) {
        // A short element leaves room before the song's start: no ruler there.
        if (p < 0)
            continue;
        RulerTick tick;
        tick.x = m_view->MapToItemX(m_view->PositionToPixel(static_cast<double>(p)));
        // The first test avoids a remainder by zero. With a label step of 500, the tick at 1500
        // gets length 5 and "00:01.5", while 1600 keeps the default length and no label.
        if (m_labelStep > 0 && p % m_labelStep == 0) {
            tick.length = 5;
            tick.label = FormatTime(static_cast<int>(p), true);
        }
        ticks.push_back(std::move(tick));
    }
    return ticks;
}

bool CLDZuControllerEditView::CHookMapDraw::GetPlayLineX(int* x) const noexcept
{
    if (m_view == nullptr)
        return false;
    const Range range = m_view->m_numbers.GetRange();
    const int position = m_view->m_playPosition;
    // Both ends of the range count as inside. The test against 0 stands apart because the range
    // may begin before the song's start. The resulting x can still lie outside the item when the
    // position is scrolled away.
    if (position < 0 || position < range.begin || position > range.end)
        return false;
    if (x != nullptr)
        *x = m_view->MapToItemX(m_view->PositionToPixel(position));
    return true;
}

void CLDZuControllerEditView::OnXMLLoadEnd()
{
    (void)GetHookMapDraw();
    // The dialogs move the view themselves: no scroll bars.
    SetScrollBar(0, 0, 0);
    SetScrollBar(1, 0, 0);
    m_background = fill;
    fill.clear();
}

void CLDZuControllerEditView::OnChangedRect()
{
    UpdateMapSize();
}

void CLDZuControllerEditView::OnDraw(void* painter, const CZuRect& /*dirty*/) const
{
    auto* p = static_cast<QPainter*>(painter);
    if (p == nullptr)
        return;
    if (const QColor background(QString::fromStdString(m_background)); !m_background.empty() && background.isValid())
        p->fillRect(QRect(0, 0, rect.w, rect.h), background);
    if (const CHookMapDraw* hook = GetHookMapDraw())
        hook->Draw(p);
}

void CLDZuControllerEditView::CHookMapDraw::Draw(void* painter) const
{
    auto* p = static_cast<QPainter*>(painter);
    if (p == nullptr || m_view == nullptr)
        return;
    const CZuRect& rect = m_view->rect;
    const QColor ruler(134, 148, 162);
    p->save();
    QFont font(QString::fromStdString(m_view->font.family), m_view->font.size);
    p->setFont(font);
    const std::vector<RulerTick> ticks = GetRulerTicks();
    // Painted in reverse, so where labels overlap the first tick of the list ends up on top.
    for (auto it = ticks.rbegin(); it != ticks.rend(); ++it) {
        if (!it->label.empty()) {
            p->setOpacity(m_view->Opacity());
            p->setPen(ruler);
            // A label at either edge stays whole inside the view.
            const int left = std::clamp(it->x - 25, 0, std::max(0, rect.w - 50));
            p->drawText(QRect(left, 28, 50, 18), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip,
                        QString::fromStdString(it->label));
        }
        // Set again for each tick, since the label before it may have lowered the opacity; the
        // lines stay fully opaque.
        p->setOpacity(1.0);
        p->setPen(ruler);
        p->drawLine(it->x, 50, it->x, 50 - it->length);
    }
    int x = 0;
    if (GetPlayLineX(&x)) {
        p->setOpacity(1.0);
        p->setPen(QColor(251, 251, 251));
        p->drawLine(x, 0, x, rect.h);
    }
    p->restore();
}
