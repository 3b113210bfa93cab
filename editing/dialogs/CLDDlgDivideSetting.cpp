/*
 * Lets the user move the division marks of a recording in a modal dialog and hands the new
 * positions to the controller. OnStart turns the controller's positions into marks in
 * milliseconds; a drag or command changes a mark, Refresh sorts the list and places handles,
 * shades and buttons, and SelectMark centres the view and discards the cached wave picture.
 * Painting rebuilds that picture on demand, and Ok validates the marks before passing them on as
 * samples. Peak-build reports are posted as messages to the dialog's own target. Most entry points
 * take the recursive m_lock, since they call one another.
 */
#include "editing/dialogs/CLDDlgDivideSetting.h"

#include "editing/CLDControllerEdit.h"
#include "editing/controllers/EditTexts.h"
#include "model/soundfiles/PeakFileCache.h"
#include "platform/messages/Messages.h"
#include "platform/sync/Clock.h"
#include "platform/ui/stage/CZuStage.h"
#include "shell/common/MessageBox.h"
#include "shell/stage/RegisteredMessages.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using platform::ui::stage::CZuCommand;
using platform::ui::stage::CZuItem;
using platform::ui::stage::CZuMouse;
using platform::ui::stage::CZuRect;
using platform::ui::stage::EqualsNoCase;

namespace {

// Zoom is in pixels per millisecond: at 0.085 a width of 850 pixels shows about 10 seconds. The
// limits are twice and a quarter of the initial value, so one doubling or two halvings reach them.
constexpr float kInitialZoom = 0.085f;
constexpr float kZoomInLimit = 0.17f;
constexpr float kZoomOutLimit = 0.02125f;
constexpr int kCloseMs = 1000;
constexpr uint32_t kAskFlags = MB_OKCANCEL | MB_ICONEXCLAMATION;

QColor Colour(const std::string& text, QColor fallback)
{
    const QColor colour(QString::fromStdString(text));
    return colour.isValid() ? colour : fallback;
}

} // namespace

// --- Items ------------------------------------------------------------------------

void CLDDlgDivideSetting::CMarkItem::OnMouseDown(const CZuMouse&)
{
    // Only the current mark can be dragged. The comparison is of addresses, not times, so another
    // mark at the same time does not count as this one.
    const int index = m_dialog.m_current;
    if (index >= 0 && index < static_cast<int>(m_dialog.m_marks.size()) && &m_dialog.m_marks[index]->time == &m_mark.time)
        m_dragging = true;
}

void CLDDlgDivideSetting::CMarkItem::OnMouseMove(const CZuMouse& mouse)
{
    if (!m_dragging)
        return;
    std::lock_guard<std::recursive_mutex> hold(m_dialog.m_lock);
    CLDDlgDivideSetting_EditView* view = m_dialog.EditView();
    if (view == nullptr)
        return;
    // The mouse position is relative to the handle; adding the handle's own x gives a pixel of the
    // whole map, which is what GetVisibleRect and PixelToPosition work with.
    const int mapX = rect.x + mouse.at.x;
    const CZuRect visible = view->GetVisibleRect();
    // Outside the visible part the move is ignored and the mark keeps its last time.
    if (mapX < visible.x || mapX >= visible.x + visible.w)
        return;
    const auto [begin, end] = m_dialog.GetMarkRange(m_dialog.m_current);
    int t = static_cast<int>(view->PixelToPosition(mapX));
    // The mark stays strictly between the limits: with a range of 10000 to 20000, a time of 9990
    // becomes 10001 and 20000 becomes 19999.
    if (t <= begin)
        t = begin + 1;
    if (t >= end)
        t = end - 1;
    m_mark.time = t;
    // Sorts the list again, so m_current may change when the mark passes another one. The cached
    // wave picture is left alone until the button is released.
    m_dialog.Refresh();
}

void CLDDlgDivideSetting::CMarkItem::OnMouseUp(const CZuMouse&)
{
    if (!m_dragging)
        return;
    m_dragging = false;
    std::lock_guard<std::recursive_mutex> hold(m_dialog.m_lock);
    CLDControllerEdit* controller = m_dialog.m_controller;
    // Modes 1 and 2 are the ones DoCommand starts for PlayMark and PlayNear; a loop that is
    // running goes on from the mark's new place.
    if (controller != nullptr && (controller->GetLoopMode() == 1 || controller->GetLoopMode() == 2))
        (void)controller->RestartLoop(m_dialog.MarkSamples(m_mark.time));
    // The mark is looked up by its address because sorting during the drag may have moved it to
    // another index.
    for (size_t i = 0; i < m_dialog.m_marks.size(); ++i)
        if (m_dialog.m_marks[i].get() == &m_mark)
            m_dialog.SelectMark(static_cast<int>(i));
}

void CLDDlgDivideSetting::CSegmentItem::OnDraw(void* painter, const CZuRect&) const
{
    auto* p = static_cast<QPainter*>(painter);
    if (p == nullptr)
        return;
    p->save();
    // The shade darkens with the item's depth up to half opacity: depth 255 gives 0.5, depth 51
    // gives 0.1.
    p->setOpacity(std::min(0.5 * GetDepth() / 255.0, 0.5));
    p->fillRect(QRect(0, 0, rect.w, rect.h), Qt::black);
    p->restore();
}

// The wave picture covers a time span that depends on the zoom, so SelectMark discards it and
// centres the current mark again before Refresh places the handles at the new scale.
void CLDDlgDivideSetting::CLDDlgDivideSetting_EditView::OnZoomChanged()
{
    std::lock_guard<std::recursive_mutex> hold(m_dialog.m_lock);
    m_dialog.SelectMark(m_dialog.m_current);
    m_dialog.Refresh();
}

// Attaches the drawing hook on the first call and returns the same one afterwards. OnStart makes
// that call; OnDraw is const and only looks the hook up.
CLDDlgDivideSetting::CHookTrackDraw* CLDDlgDivideSetting::CLDDlgDivideSetting_EditView::GetHookTrackDraw()
{
    auto* hook = GetHookModule<CHookTrackDraw>();
    if (hook == nullptr)
        hook = static_cast<CHookTrackDraw*>(AttachHookModule(std::make_unique<CHookTrackDraw>(m_dialog)));
    return hook;
}

void CLDDlgDivideSetting::CLDDlgDivideSetting_EditView::OnDraw(void* painter, const CZuRect& dirty) const
{
    // The base view paints first, so the hook's background, wave, marks and labels lie on top of
    // it.
    CLDZuControllerEditView::OnDraw(painter, dirty);
    if (const auto* hook = GetHookModule<CHookTrackDraw>())
        hook->Draw(painter);
}

void CLDDlgDivideSetting::CHookTrackDraw::Draw(void* painter) const
{
    auto* p = static_cast<QPainter*>(painter);
    const auto* view = dynamic_cast<const CLDDlgDivideSetting_EditView*>(GetHostItem());
    if (p == nullptr || view == nullptr)
        return;
    const CZuRect& rect = view->rect;
    const double a = view->Opacity();
    // Marks, shades and labels are kept in pixels of the whole map. Subtracting the scroll offset
    // gives the painter's x: map pixel 500 with the view scrolled to 300 is drawn at 200.
    const int shift = view->GetVisibleRect().x;
    const int height = rect.h;
    p->save();
    p->setOpacity(a);
    p->fillRect(QRect(0, 70, rect.w, std::max(0, height - 70)), QColor(134, 148, 162));
    p->setPen(QColor(137, 141, 178));
    p->drawLine(0, 68, rect.w, 68);
    p->drawLine(0, 50, rect.w, 50);

    CZuItem* wave = m_dialog.SearchChildCItem("LDDlgDivideSetting_WaveView", "CZuItemPlain", true);
    // While the zoom is animating the wave is not drawn, as the picture is made for the target
    // zoom and would not match the scale on screen.
    if (!view->IsZoomAnimating() && wave != nullptr) {
        const CZuRect mine = view->StageRect();
        CZuRect target = wave->StageRect();
        target.x -= mine.x;
        target.y -= mine.y;
        // The picture ends where the right-hand shade begins. A target from 100 to 500 with the
        // shade at map pixel 700 and a shift of 300 is cut at 400, which leaves a width of 300.
        const CSegmentItem* cut = m_dialog.m_shading[1] != nullptr ? m_dialog.m_shading[1] : m_dialog.m_shading[0];
        if (cut != nullptr) {
            const int right = cut->rect.x - shift;
            if (right < target.Right())
                target.w = std::max(0, right - target.x);
        }
        if (a >= 1.0 && m_dialog.m_current >= 0 && m_dialog.m_current < static_cast<int>(m_dialog.m_marks.size())) {
            // Drawing is const, but BuildWaveImage fills the cached picture and sets the
            // controller's view window, hence the cast. It is called on each such paint and reuses
            // the picture if there is one.
            auto& dialog = const_cast<CLDDlgDivideSetting&>(m_dialog);
            if (dialog.BuildWaveImage() && dialog.m_waveImage)
                p->drawImage(QPoint(target.x, target.y), *dialog.m_waveImage, QRect(0, 0, target.w, target.h));
        }
    }
    p->setPen(QColor(76, 204, 255));
    for (const auto& mark : m_dialog.m_marks) {
        const int x = view->PositionToPixel(mark->time) - shift;
        p->drawLine(x, 70, x, height);
    }
    QFont font(QString::fromStdString(view->font.family), view->font.size);
    p->setFont(font);
    const QFontMetrics metrics(font);
    // Text is measured with the font it is drawn in, so the decision whether a label fits its
    // piece agrees with the painting.
    const auto labels = m_dialog.ComputePieceLabels(
        view->GetMapSize().x, [&](const std::string& text) { return metrics.horizontalAdvance(QString::fromStdString(text)); });
    for (const PieceLabel& label : labels) {
        const QRect box(label.box.x - shift, label.box.y, label.box.w, std::max(0, height - label.box.y));
        // ComputePieceLabels compares the text with the width of the piece, not with the 84-pixel
        // box, so a long text can still need shortening here.
        const QString text = metrics.elidedText(QString::fromStdString(label.text), Qt::ElideRight, box.width());
        p->drawText(box, (label.alignRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine | Qt::TextDontClip,
                    text);
    }
    p->restore();
}

// --- The dialog -----------------------------------------------------------------

CLDDlgDivideSetting::CLDDlgDivideSetting()
    : m_peakMessage(platform::RegisterMessage("CLDDlgDivideSetting PeakFileNotify"))
{
    // Begin, Progress and End only post to this target; the items are touched in OnPeakMessage,
    // when the message is dispatched. The cast through intptr_t brings the -1 of a cancelled build
    // back as a negative number.
    m_window = std::make_unique<platform::MessageTarget>("", [this](platform::Message& message) {
        if (message.id == m_peakMessage)
            OnPeakMessage(static_cast<int>(static_cast<intptr_t>(message.wParam)));
        return platform::LResult{0};
    });
}

CLDDlgDivideSetting::~CLDDlgDivideSetting()
{
    // A peak build may still hold this callback: it forgets it and stops, and no call
    // into the dialog runs once this returns.
    m_cancel = true;
    ForgetPeakFileCallback(this);
    m_window.reset();
}

std::unique_ptr<CZuItem> CLDDlgDivideSetting::NewChildItem(std::string_view className)
{
    if (EqualsNoCase(className, "CLDDlgDivideSetting_EditView"))
        return std::make_unique<CLDDlgDivideSetting_EditView>(*this);
    return nullptr;
}

// Collects the texts and the handle layout the dialog needs from its loaded elements.
// m_markTemplate points into that container, so it is valid only as long as the elements stay
// where they are.
void CLDDlgDivideSetting::OnXMLLoadEnd()
{
    m_channelNames.clear();
    for (const auto& element : elements) {
        if (EqualsNoCase(element.name, "TrackText"))
            m_trackText = element.text;
        else if (EqualsNoCase(element.name, "ChannelName"))
            m_channelNames.push_back(element.text);
        else if (EqualsNoCase(element.name, "MarkItem"))
            m_markTemplate = &element;
    }
}

CLDDlgDivideSetting::CLDDlgDivideSetting_EditView* CLDDlgDivideSetting::EditView() const
{
    return dynamic_cast<CLDDlgDivideSetting_EditView*>(SearchChildCItem("LDDlgDivideSetting_EditView", "", false));
}

// Marks are kept in milliseconds while the controller works in samples. Without a controller the
// rate passed on is 0.
int CLDDlgDivideSetting::MarkSamples(int ms) const
{
    return CLDZuControllerEditView::MillisecondsToSamples(ms, m_controller != nullptr ? m_controller->GetSampleRate() : 0);
}

// Gives a mark its handle, which is also what makes it movable. The view owns the handle and the
// mark keeps a plain pointer; the handle in turn holds a reference to the mark, so a TDivideMark
// must not change its address. That is why m_marks holds pointers, which can be sorted freely.
void CLDDlgDivideSetting::CreateHandle(TDivideMark& mark)
{
    CLDDlgDivideSetting_EditView* view = EditView();
    if (view == nullptr)
        return;
    auto handle = std::make_unique<CMarkItem>(*this, mark);
    handle->className = "CLDDlgDivideSetting::CMarkItem";
    handle->rect = {0, 52, 9, 16};
    handle->fill = "#4cccff";
    CMarkItem* raw = handle.get();
    view->AddChild(std::move(handle));
    raw->AttachStage(GetStage());
    if (m_markTemplate != nullptr && GetStage() != nullptr)
        (void)GetStage()->LoadItemLayout(*raw, *m_markTemplate);
    mark.handle = raw;
}

void CLDDlgDivideSetting::OnStart()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_cancel = false;
    CLDDlgDivideSetting_EditView* view = EditView();
    if (m_controller == nullptr || view == nullptr)
        return;
    (void)view->GetHookTrackDraw();
    const int rate = m_controller->GetSampleRate();
    const double songMs = static_cast<double>(CLDZuControllerEditView::SamplesToMilliseconds(m_controller->GetSongLength(), rate));
    (void)view->SetNumberRect({0.0, songMs});
    m_current = 0;
    std::vector<double> positions;
    int current = 0;
    (void)m_controller->GetTrackBoundaryList(positions, &current);
    // The list's current index is checked further down, once all marks are in place.
    m_current = current;
    for (const double position : positions) {
        auto mark = std::make_unique<TDivideMark>();
        // Whole milliseconds are too coarse to give the position back exactly: at 44100 Hz one of
        // them spans about 44 samples. The original sample position is therefore kept with the
        // time it gave, and Ok uses it for a mark that was not moved.
        mark->time = static_cast<int>(CLDZuControllerEditView::SamplesToMilliseconds(position, rate));
        mark->openedSamples = position;
        mark->openedTime = mark->time;
        CreateHandle(*mark);
        m_reference.push_back(mark->time);
        m_marks.push_back(std::move(mark));
    }
    std::vector<double> starts, ends;
    (void)m_controller->GetElementRanges(starts, ends);
    // The first element's start is passed over. Each later one becomes a mark without a handle: it
    // cannot be moved and limits the movable marks on either side of it.
    for (size_t i = 1; i < starts.size(); ++i) {
        auto mark = std::make_unique<TDivideMark>();
        mark->time = static_cast<int>(CLDZuControllerEditView::SamplesToMilliseconds(starts[i], rate));
        m_reference.push_back(mark->time);
        m_marks.push_back(std::move(mark));
    }
    // From here on m_current is a valid index, or -1 when there are no marks; the other methods
    // take -1 as nothing selected.
    if (m_current < 0 || m_current >= static_cast<int>(m_marks.size()))
        m_current = m_marks.empty() ? -1 : 0;
    // The zoom comes first because Refresh turns times into pixels. Refresh must also run before
    // SelectMark: the boundaries and the element starts were appended as two separate runs, and
    // sorting them may change m_current.
    view->SetZoom(kInitialZoom, false);
    Refresh();
    SelectMark(m_current);
}

void CLDDlgDivideSetting::OnEnd()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    CLDDlgDivideSetting_EditView* view = EditView();
    // The view owns the shades, so they are removed through it. The cleared pointers make the next
    // Refresh create new ones.
    for (CSegmentItem*& shade : m_shading) {
        if (shade != nullptr && view != nullptr)
            (void)view->RemoveChild(shade);
        shade = nullptr;
    }
    // Handles refer to their marks, so they have to leave the view before m_marks is cleared.
    for (auto& mark : m_marks) {
        if (mark->handle != nullptr && view != nullptr)
            (void)view->RemoveChild(mark->handle);
        mark->handle = nullptr;
    }
    m_marks.clear();
    m_reference.clear();
    m_current = -1;
    DropWaveImage();
}

void CLDDlgDivideSetting::OnChangedRect()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    DropWaveImage();
    SelectMark(m_current);
    Refresh();
}

void CLDDlgDivideSetting::DropWaveImage()
{
    m_waveImage.reset();
}

// A mark is movable when it has a handle. An index out of range is simply not movable, so callers
// need no check of their own.
bool CLDDlgDivideSetting::IsMovable(int index) const
{
    return index >= 0 && index < static_cast<int>(m_marks.size()) && m_marks[static_cast<size_t>(index)]->handle != nullptr;
}

// Looks for the nearest movable mark beyond `from`, skipping the fixed ones, and returns -1 if
// there is none. The direction must be -1 or +1. With movable, fixed, movable, going forward from
// 0 gives 2.
int CLDDlgDivideSetting::NextMovable(int from, int direction) const
{
    for (int i = from + direction; i >= 0 && i < static_cast<int>(m_marks.size()); i += direction)
        if (IsMovable(i))
            return i;
    return -1;
}

// Brings the view and the wave picture to a mark; it does not change m_current, which the caller
// sets. A negative time, given by ValidateMarks to a dropped mark, is not scrolled to.
void CLDDlgDivideSetting::SelectMark(int index)
{
    if (index < 0 || index >= static_cast<int>(m_marks.size()))
        return;
    const int time = m_marks[static_cast<size_t>(index)]->time;
    if (time >= 0)
        if (CLDDlgDivideSetting_EditView* view = EditView())
            view->CenterOnPosition(time);
    // BuildWaveImage centres its picture on this time, so the picture follows a mark when it is
    // selected, not on each mouse move.
    if (static_cast<size_t>(index) < m_reference.size())
        m_reference[static_cast<size_t>(index)] = time;
    DropWaveImage();
}

void CLDDlgDivideSetting::SortMarkEntries()
{
    if (m_current < 0 || m_current >= static_cast<int>(m_marks.size()))
        return;
    // Sorting changes the indices, so the current mark is found again by its time. If the mark at
    // 5000 is dragged past one at 9000 to 9500, m_current goes from 0 to 1.
    const int remembered = m_marks[static_cast<size_t>(m_current)]->time;
    std::stable_sort(m_marks.begin(), m_marks.end(), [](const auto& a, const auto& b) { return a->time < b->time; });
    for (size_t i = 0; i < m_marks.size(); ++i)
        if (m_marks[i]->time == remembered) {
            m_current = static_cast<int>(i);
            break;
        }
}

// Gives the limits a mark may move between: the nearest fixed marks on both sides, or the start
// and end of the whole range where there is none. Movable marks do not limit each other: with
// fixed marks at 60000 and 180000, one at 90000 may pass another at 120000. The list must be
// sorted.
std::pair<int, int> CLDDlgDivideSetting::GetMarkRange(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_marks.size()))
        return {0, 0};
    int begin = 0;
    CLDDlgDivideSetting_EditView* view = EditView();
    int end = view != nullptr ? static_cast<int>(view->GetNumberRect().end) : 0;
    for (int i = index - 1; i >= 0; --i)
        if (m_marks[static_cast<size_t>(i)]->handle == nullptr) {
            begin = m_marks[static_cast<size_t>(i)]->time;
            break;
        }
    for (size_t i = static_cast<size_t>(index) + 1; i < m_marks.size(); ++i)
        if (m_marks[i]->handle == nullptr) {
            end = m_marks[i]->time;
            break;
        }
    return {begin, end};
}

int CLDDlgDivideSetting::GetEntryTime(int index) const
{
    return index >= 0 && index < static_cast<int>(m_marks.size()) ? m_marks[static_cast<size_t>(index)]->time : -1;
}

// Brings everything on screen in line with the marks. Sorting comes first, since the handle modes,
// the shades and the button states all depend on m_current and the order of the list. Without a
// current mark nothing is updated.
void CLDDlgDivideSetting::Refresh()
{
    if (m_current < 0 || m_current >= static_cast<int>(m_marks.size()))
        return;
    SortMarkEntries();
    CLDDlgDivideSetting_EditView* view = EditView();
    if (view == nullptr)
        return;
    for (size_t i = 0; i < m_marks.size(); ++i) {
        CMarkItem* handle = m_marks[i]->handle;
        if (handle == nullptr)
            continue;
        // Centres the handle on its time: at a width of 9, pixel 200 puts its left edge at 196.
        handle->Move(view->PositionToPixel(m_marks[i]->time) - handle->rect.w / 2, handle->rect.y);
        handle->SetMode(static_cast<int>(i) == m_current ? "Current" : "Normal");
        // Where handles overlap, the current one must be on top, as it is the only one that can be
        // dragged.
        if (static_cast<int>(i) == m_current)
            handle->BringToTop();
    }
    const auto [begin, end] = GetMarkRange(m_current);
    const int mapWidth = view->GetMapSize().x;
    const int mapHeight = view->GetMapSize().y;
    // The shades are created on the first Refresh after OnStart or OnEnd and then only resized.
    for (CSegmentItem*& shade : m_shading)
        if (shade == nullptr) {
            auto item = std::make_unique<CSegmentItem>();
            item->className = "CLDDlgDivideSetting::CSegmentItem";
            shade = item.get();
            view->AddChild(std::move(item));
            shade->AttachStage(GetStage());
        }
    const int left = view->PositionToPixel(begin);
    const int right = view->PositionToPixel(end);
    // The shades cover what the current mark cannot reach. On a map 1000 wide with limits at 200
    // and 700 they span 0 to 200 and 700 to 1000.
    m_shading[0]->SetRect({0, 0, std::max(0, left), mapHeight});
    m_shading[1]->SetRect({right, 0, std::max(0, mapWidth - right), mapHeight});

    if (CZuItem* before = SearchChildCItem("BeforeMark", "CZuItemButton", false))
        before->SetEnable(NextMovable(m_current, -1) >= 0);
    if (CZuItem* next = SearchChildCItem("NextMark", "CZuItemButton", false))
        next->SetEnable(NextMovable(m_current, +1) >= 0);
    // The buttons go by the zoom being headed for, so they are already right while the animation
    // still runs.
    const float target = view->GetTargetZoom();
    if (CZuItem* zoomIn = SearchChildCItem("ZoomIn", "CZuItemButton", false))
        zoomIn->SetEnable(target < kZoomInLimit);
    if (CZuItem* zoomOut = SearchChildCItem("ZoomOut", "CZuItemButton", false))
        zoomOut->SetEnable(target > kZoomOutLimit);
    // The values are those DoCommand passes to PlayLoop: 1 for PlayMark, 2 for PlayNear. At most
    // one of the two buttons is therefore in mode "Play".
    const int loop = m_controller != nullptr ? m_controller->GetLoopMode() : 0;
    if (CZuItem* playMark = SearchChildCItem("PlayMark", "CZuItemButton", false)) {
        playMark->SetMode(loop == 1 ? "Play" : "Stop");
        playMark->SetEnable(true);
    }
    if (CZuItem* playNear = SearchChildCItem("PlayNear", "CZuItemButton", false)) {
        playNear->SetMode(loop == 2 ? "Play" : "Stop");
        playNear->SetEnable(true);
    }
}

// Checks the marks before Ok and drops those that lie too close to a limit or to each other. All
// questions come before the first change, so a refusal returns false with every mark intact. A
// dropped mark stays in the list with the time -1.
bool CLDDlgDivideSetting::ValidateMarks()
{
    // The limit itself is allowed: 999 ms apart is too close, 1000 ms is not.
    const auto near = [](int a, int b) { return std::abs(a - b) < kCloseMs; };
    const auto nearRange = [&](int i) {
        const auto [begin, end] = GetMarkRange(i);
        const int t = m_marks[static_cast<size_t>(i)]->time;
        return near(t, begin) || near(t, end);
    };
    // The nearest earlier movable mark still kept, -1 for none.
    const auto earlier = [&](int i) {
        for (int j = NextMovable(i, -1); j >= 0; j = NextMovable(j, -1))
            if (m_marks[static_cast<size_t>(j)]->time >= 0)
                return j;
        return -1;
    };
    const int n = static_cast<int>(m_marks.size());
    bool askedRange = false;
    // One question stands for all marks near a limit; searching from the end, it names the last of
    // them.
    for (int i = n - 1; i >= 0; --i) {
        if (!IsMovable(i) || !nearRange(i))
            continue;
        const std::string text = FillTextId(6013, {CLDZuControllerEditView::FormatTime(m_marks[static_cast<size_t>(i)]->time, true)});
        if (ShowMessageText(text, kAskFlags) != IDOK)
            return false;
        askedRange = true;
        break;
    }
    // The question about marks close to each other is asked only if the first one was not needed,
    // so the user answers at most one.
    if (!askedRange) {
        for (int i = n - 1; i >= 0; --i) {
            const int j = IsMovable(i) ? earlier(i) : -1;
            if (j < 0 || !near(m_marks[static_cast<size_t>(i)]->time, m_marks[static_cast<size_t>(j)]->time))
                continue;
            const std::string text = FillTextId(6014, {CLDZuControllerEditView::FormatTime(m_marks[static_cast<size_t>(j)]->time, true),
                                                       CLDZuControllerEditView::FormatTime(m_marks[static_cast<size_t>(i)]->time, true)});
            if (ShowMessageText(text, kAskFlags) != IDOK)
                return false;
            break;
        }
    }
    std::vector<int> dropped;
    for (int i = 0; i < n; ++i)
        if (IsMovable(i) && nearRange(i))
            dropped.push_back(i);
    for (int i : dropped)
        m_marks[static_cast<size_t>(i)]->time = -1;
    // Going from the end, each mark is compared with the nearest earlier one still kept, and the
    // later of a close pair is dropped. Of 10000, 10600 and 11200 first 11200 goes, then 10600,
    // and only 10000 remains.
    for (int i = n - 1; i >= 0; --i) {
        if (!IsMovable(i) || m_marks[static_cast<size_t>(i)]->time < 0)
            continue;
        const int j = earlier(i);
        if (j >= 0 && near(m_marks[static_cast<size_t>(i)]->time, m_marks[static_cast<size_t>(j)]->time))
            m_marks[static_cast<size_t>(i)]->time = -1;
    }
    return true;
}

// Carries out the commands of the dialog's buttons and returns true for a name it handles, even
// when there was nothing to do; false is for unknown names.
bool CLDDlgDivideSetting::DoCommand(const CZuCommand& command)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const std::string& name = command.name;
    CZuItem* progress = SearchChildCItem("PeakCreateProgress", "", true);
    CLDDlgDivideSetting_EditView* view = EditView();
    if (EqualsNoCase(name, "Ok")) {
        if (progress != nullptr)
            progress->SetVisible(false);
        m_cancel = true;
        if (!ValidateMarks()) {
            if (view != nullptr) {
                view->SetVisible(false);
                view->SetVisible(true);
            }
            return true;
        }
        std::vector<double> positions;
        // Only movable marks are handed over, in the order of the list; the element starts came
        // from the controller and are left out. A mark back at its opening time returns its exact
        // sample position instead of a converted one.
        for (const auto& mark : m_marks)
            if (mark->handle != nullptr)
                positions.push_back(mark->time == mark->openedTime ? mark->openedSamples : MarkSamples(mark->time));
        if (m_controller != nullptr)
            (void)m_controller->SetDividePositions(positions);
        EndModal(kResultOk);
        return true;
    }
    if (EqualsNoCase(name, "Cancel")) {
        if (progress != nullptr)
            progress->SetVisible(false);
        m_cancel = true;
        EndModal(kResultCancel);
        return true;
    }
    if (EqualsNoCase(name, "NextMark")) {
        // A negative argument goes to the previous movable mark, zero or a positive one to the
        // next.
        const int next = NextMovable(m_current, command.Int(0) < 0 ? -1 : +1);
        if (next >= 0) {
            // The loop was started for the mark being left, so it ends before the current mark
            // changes.
            if (m_controller != nullptr)
                (void)m_controller->StopLoop();
            m_current = next;
            SelectMark(m_current);
            Refresh();
        }
        return true;
    }
    if (EqualsNoCase(name, "Zoom")) {
        // The argument is a percentage of the target zoom: 200 turns 0.085 into 0.17, 50 halves
        // it. Starting from the target lets quick presses add up during an animation.
        if (view != nullptr)
            view->SetZoom(static_cast<float>(command.Int(0) * 0.01 * view->GetTargetZoom()), true);
        SelectMark(m_current);
        Refresh();
        return true;
    }
    if (EqualsNoCase(name, "PlayMark") || EqualsNoCase(name, "PlayNear")) {
        // A running loop is stopped before the new one starts. The Refresh that follows reads the
        // loop mode back and sets the buttons by it.
        if (m_controller != nullptr && m_current >= 0 && m_current < static_cast<int>(m_marks.size())) {
            (void)m_controller->StopLoop();
            (void)m_controller->PlayLoop(view != nullptr ? view->GetNotifyWindow() : platform::TargetHandle{},
                                         g_msgControllerEditNotify, MarkSamples(m_marks[static_cast<size_t>(m_current)]->time),
                                         EqualsNoCase(name, "PlayMark") ? 1 : 2);
        }
        Refresh();
        return true;
    }
    if (EqualsNoCase(name, "Stop")) {
        if (m_controller != nullptr)
            (void)m_controller->StopLoop();
        Refresh();
        return true;
    }
    return false;
}

// --- Drawing pieces ---------------------------------------------------------------

std::vector<CLDDlgDivideSetting::PieceLabel> CLDDlgDivideSetting::ComputePieceLabels(
    int mapWidth, const std::function<int(const std::string&)>& textWidth) const
{
    // n marks make n + 1 pieces; the first begins at 0 and gets its end from the first mark. Marks
    // at 200 and 500 on a map 900 wide give 0 to 200, 200 to 500 and 500 to 900. Without marks the
    // only piece has no width and gets no label.
    std::vector<std::pair<int, int>> pieces{{0, 0}};
    CLDDlgDivideSetting_EditView* view = EditView();
    if (view == nullptr)
        return {};
    for (size_t i = 0; i < m_marks.size(); ++i) {
        const int start = view->PositionToPixel(m_marks[i]->time);
        const int end = i + 1 < m_marks.size() ? view->PositionToPixel(m_marks[i + 1]->time) : mapWidth;
        pieces.back().second = start;
        pieces.emplace_back(start, end);
    }
    std::vector<PieceLabel> labels;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const auto [start, end] = pieces[i];
        PieceLabel label;
        label.index = static_cast<int>(i);
        label.text = FillText(m_trackText, {std::to_string(i + 1)});
        // The 16 pixels are a margin of 8 on each side; a 40-pixel text needs a piece at least 57
        // wide.
        if (!(textWidth(label.text) + 16 < end - start))
            continue;
        // Pieces up to the current mark carry their label at the right end, later ones at the
        // left, so the two labels beside the mark sit next to it. For a mark at 500 the boxes are
        // 408 to 492 and 508 to 592.
        if (static_cast<int>(i) > m_current) {
            label.box = {start + 8, 53, 100 - 16, 0};
        } else {
            label.box = {end - 100 + 8, 53, 100 - 16, 0};
            label.alignRight = true;
        }
        labels.push_back(std::move(label));
    }
    return labels;
}

// Finds the samples that `width` pixels show with the mark in the middle. At 48000 Hz, 500 pixels
// and a zoom of 0.125 that is 4000 ms or 192000 samples, so a mark at 240000 starts the window at
// 144000. Near the beginning the start is held at 0 and the length stays the same, so the mark is
// then left of the middle.
void CLDDlgDivideSetting::WaveWindow(int markSamples, int rate, int width, double zoom, int* start, int* length)
{
    const int n = zoom > 0.0 ? static_cast<int>(rate * 0.001 * (width / zoom)) : 0;
    *length = n;
    *start = static_cast<unsigned>(n / 2) < static_cast<unsigned>(markSamples) ? markSamples - n / 2 : 0;
}

void CLDDlgDivideSetting::DrawWaveform(QImage& image, const float* values, int count, int channels, float scale,
                                       const std::vector<std::string>& names, const std::string& textColour)
{
    const int width = image.width();
    const int height = image.height();
    if (channels <= 0 || count <= 0 || width <= 0 || height <= 0)
        return;
    QPainter p(&image);
    // A cosmetic pen: one pixel wide at any scale, on the rasteriser's fast path.
    p.setPen(QPen(Colour(textColour, QColor(0xd8, 0xdd, 0xe3)), 0));
    const int lane = height / channels;
    // One polyline per channel, from the lane's centre at x = 0.
    std::vector<std::vector<QPoint>> lines(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        lines[static_cast<size_t>(c)].emplace_back(0, lane / 2 + c * lane);
    // The values are interleaved, one per channel in turn, so this is the number of frames.
    const int per = count / channels;
    if (per > 0) {
        // The frames are spread over the full width, counted in half pixels. At a width of 300,
        // 600 frames give a step of 1, two frames per pixel; 300 frames give a step of 2, one per
        // pixel.
        const double step = 2.0 * width / per;
        int index = 0;
        // The second condition stops before an incomplete last frame, so no read goes past
        // `count`.
        for (double s = 0.0; s < 2.0 * width && index + channels <= count; s += step) {
            const int x = std::min(static_cast<int>(s * 0.5), width - 1);
            for (int c = 0; c < channels; ++c) {
                const float v = values[index++];
                const int centre = lane / 2 + c * lane;
                // Positive values go up from the lane's centre. With two lanes of 100 pixels and a
                // scale of 1, a value of 0.5 in the second lane lies at 150 - 25 = 125. The clamp
                // is to the image, so a high peak may reach into the next lane.
                const int y = std::clamp(static_cast<int>(centre - scale * v * lane * 0.5), 0, height - 1);
                lines[static_cast<size_t>(c)].emplace_back(x, y);
            }
        }
    }
    for (const auto& line : lines)
        p.drawPolyline(line.data(), static_cast<int>(line.size()));
    p.setPen(QColor(255, 255, 179));
    for (int c = 0; c < channels && c < static_cast<int>(names.size()); ++c)
        p.drawText(QRect(6, 6 + c * lane, 30, 30), Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(names[static_cast<size_t>(c)]));
}

// Makes sure there is a wave picture for the current mark and returns whether there is one. It is
// called from painting, so a failure only means that no wave is drawn this time and the next paint
// tries again.
bool CLDDlgDivideSetting::BuildWaveImage()
{
    CZuItem* wave = SearchChildCItem("LDDlgDivideSetting_WaveView", "CZuItemPlain", true);
    CLDDlgDivideSetting_EditView* view = EditView();
    if (wave == nullptr || view == nullptr || m_controller == nullptr || m_current < 0 ||
        static_cast<size_t>(m_current) >= m_reference.size())
        return false;
    const int rate = m_controller->GetSampleRate();
    const int m = MarkSamples(m_reference[static_cast<size_t>(m_current)]);
    const int w = wave->rect.w;
    int start = 0, length = 0;
    // The controller's view window is set even when the cached picture is reused, so it always
    // belongs to the current mark and target zoom.
    WaveWindow(m, rate, w, view->GetTargetZoom(), &start, &length);
    (void)m_controller->SetViewStart(start);
    (void)m_controller->SetViewLength(length);
    (void)m_controller->SetViewCursor(m);
    if (m_waveImage)
        return true;
    if (m_controller->IsWaveDirty() == 0 || w <= 0 || wave->rect.h <= 0)
        return false;
    auto image = std::make_unique<QImage>(w, wave->rect.h, QImage::Format_RGB888);
    if (image->isNull())
        return false;
    image->fill(Colour(wave->fill, QColor(12, 15, 18)));
    const int channels = std::max(1, m_controller->GetCursorChannelCount());
    // Room for two frames per pixel and channel, the density DrawWaveform spreads over the width.
    std::vector<float> values(static_cast<size_t>(channels) * static_cast<size_t>(w) * 2, 0.0f);
    // The dialog passes itself as the callback for a peak build; its reports come in through
    // Begin, Progress and End.
    const int got = m_controller->GetWavePeaks(m_controller->GetViewStart(),
                                               static_cast<double>(m_controller->GetViewStart()) + m_controller->GetViewLength(),
                                               2 * w, values.data(), this);
    if (got <= 0)
        return false;
    // The result is taken as a number of values, not frames, and is capped at the size of the
    // buffer.
    DrawWaveform(*image, values.data(), std::min(got, static_cast<int>(values.size())), channels,
                 m_controller->GetWaveScale(), m_channelNames, wave->textColour);
    m_waveImage = std::move(image);
    return true;
}

// --- Peak-build reports -----------------------------------------------------------

void CLDDlgDivideSetting::Post(int what)
{
    if (m_window)
        (void)platform::PostMessage(m_window->Handle(), m_peakMessage,
                                    static_cast<platform::WParam>(static_cast<intptr_t>(what)));
}

void CLDDlgDivideSetting::Begin(double totalFrames)
{
    // The figures are stored before the message is posted, so its handler finds the new total and
    // not that of an earlier build.
    m_startTick = platform::SystemClock().TickCount();
    m_total = totalFrames;
    m_done = 0.0;
    Post(1);
}

void CLDDlgDivideSetting::Progress(double framesDone)
{
    m_done = framesDone;
    Post(2);
}

void CLDDlgDivideSetting::End(int cancelled)
{
    // A cancelled build reports -1 and a finished one 3; OnPeakMessage treats them differently.
    Post(cancelled != 0 ? -1 : 3);
}

// Whole percent, rounded down: 250 of 1000 frames give 25. Without a known total the result is 0,
// which also avoids a division by zero.
int CLDDlgDivideSetting::GetProgressPosition() const noexcept
{
    const double total = m_total.load();
    return total > 0.0 ? static_cast<int>(m_done.load() / total * 100.0) : 0;
}

void CLDDlgDivideSetting::UpdateProgressBar()
{
    // The bar takes a fraction, so 25 percent is set as 0.25.
    if (auto* bar = dynamic_cast<platform::ui::stage::CZuItemValue*>(SearchChildCItem("PeakCreateProgress", "", true)))
        bar->SetValue(GetProgressPosition() / 100.0);
}

// Handles the posted reports: 1 shows the bar, 2 moves it, 3 hides it and -1 is a cancelled build.
// The bar is updated before it is shown, so it does not appear with an old value.
void CLDDlgDivideSetting::OnPeakMessage(int what)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    CZuItem* bar = SearchChildCItem("PeakCreateProgress", "", true);
    switch (what) {
    case 1:
        UpdateProgressBar();
        if (bar != nullptr)
            bar->SetVisible(true);
        break;
    case 2:
        UpdateProgressBar();
        break;
    case 3:
        UpdateProgressBar();
        if (bar != nullptr)
            bar->SetVisible(false);
        break;
    case -1:
        // BuildWaveImage gives up when the controller's wave is not marked dirty. Setting the mark
        // and dropping the picture lets a later paint ask for the peaks again.
        if (m_controller != nullptr)
            (void)m_controller->SetWaveDirty(1);
        DropWaveImage();
        break;
    default:
        break;
    }
}
