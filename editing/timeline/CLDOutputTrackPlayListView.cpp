/*
 * Shows the output tracks as lines and turns what the user does to a line into stage commands that
 * carry the line's index. The list does not reorder or retitle tracks itself; it only sends the
 * request. State flows the other way: the owner calls the list's setters, which pass flags to the
 * lines, and a line redraws only when a flag changes. A new line gets its layout, button observer
 * and drop support in OnLinesCreated, so it is complete only after that call.
 */
#include "editing/timeline/CLDOutputTrackPlayListView.h"

#include "editing/timeline/LDTimelineQuestions.h"
#include "platform/ui/Skin.h"
#include "platform/ui/stage/CZuStage.h"

#include <algorithm>

using platform::ui::stage::CZuCommand;
using platform::ui::stage::CZuDragData;
using platform::ui::stage::CZuElement;
using platform::ui::stage::CZuItem;
using platform::ui::stage::CZuRect;
using platform::ui::stage::EqualsNoCase;

namespace {

// Null when the line's layout has no such button, so each caller checks the result.
CZuItem* EffectButton(const CZuItem& line)
{
    return line.SearchChildCItem("TrackEffectSetup", "CZuItemButton", false);
}

} // namespace

// ---- Line ----

CLDOutputTrackPlayListViewElement::CLDOutputTrackPlayListViewElement(bool editable) : m_editable(editable)
{
    className = "CLDOutputTrackPlayListViewElement";
    SetMode("Normal");
}

void CLDOutputTrackPlayListViewElement::SetSelected(bool on)
{
    if (on != m_selected) {
        m_selected = on;
        UpdateLooks();
    }
}

void CLDOutputTrackPlayListViewElement::SetCurrent(bool on)
{
    if (on != m_current) {
        m_current = on;
        UpdateLooks();
    }
}

void CLDOutputTrackPlayListViewElement::SetPlaying(bool on)
{
    if (on != m_playing) {
        m_playing = on;
        UpdateLooks();
    }
}

void CLDOutputTrackPlayListViewElement::SetEffectOn(bool on)
{
    if (on != m_effectOn) {
        m_effectOn = on;
        UpdateLooks();
    }
}

// "Selected" here stands for the current line; a line that is merely selected keeps the "Normal"
// image. Current and playing together give "SelectedPlaying".
std::string CLDOutputTrackPlayListViewElement::StateName() const
{
    if (m_playing)
        return m_current ? "SelectedPlaying" : "Playing";
    return m_current ? "Selected" : "Normal";
}

// Image and mode are chosen separately: the image follows current and playing, the mode follows
// current and then selected. A state without an image in the layout leaves the last image in
// place. A current line with its effect on gives the button the mode "FocusedOn".
void CLDOutputTrackPlayListViewElement::UpdateLooks()
{
    const auto image = m_images.find(StateName());
    if (image != m_images.end())
        SetDIB("No.", image->second);
    if (CZuItem* button = EffectButton(*this)) {
        std::string mode = m_current ? "Focused" : m_selected ? "Selected" : "Normal";
        if (m_effectOn)
            mode += "On";
        button->SetMode(mode);
    }
    SetMode(m_current ? "Focused" : m_selected ? "Selected" : "Normal");
}

// Collects the images by state name, a later entry replacing an earlier one of the same name.
// Observing the button is what brings its commands to OnCommand. The looks are updated last
// because the images were not known before.
void CLDOutputTrackPlayListViewElement::OnXMLLoadEnd()
{
    for (const CZuElement& e : elements)
        if (EqualsNoCase(e.name, "MusicNote") && !e.Attr("name").empty())
            m_images[e.Attr("name")] = e.text;
    if (CZuItem* button = EffectButton(*this))
        button->AddItemObserver(this);
    UpdateLooks();
}

void CLDOutputTrackPlayListViewElement::Send(const std::string& group, const std::string& name, int int1, int int2)
{
    SendCommand({group, name, {}, {int1, int2}, {}});
}

void CLDOutputTrackPlayListViewElement::OnMouseDown(const CZuMouse&)
{
    Send("Edit", "PlayListElementDown", GetIndex());
}

// The same command as a left press, so the line under the pointer is reported before a menu
// command, which carries no index.
void CLDOutputTrackPlayListViewElement::OnRightDown(const CZuMouse&)
{
    Send("Edit", "PlayListElementDown", GetIndex());
}

void CLDOutputTrackPlayListViewElement::OnClickAt(const CZuMouse& mouse)
{
    Send("Edit", "PlayListElementClick", GetIndex());
    // A second click on the line edits its title (only an editable line).
    if (m_editable)
        CZuItemListViewElement::OnClickAt(mouse);
}

void CLDOutputTrackPlayListViewElement::OnDoubleClick(const CZuMouse&)
{
    Send("Play", "Play", 1, GetIndex());
}

void CLDOutputTrackPlayListViewElement::OnContextMenu(const CZuMouse&)
{
    SendCommand({"Edit", "ShowPlayListMenu", {}, {}, {}});
}

bool CLDOutputTrackPlayListViewElement::IsColumnEditable(std::string_view column) const
{
    return EqualsNoCase(column, "Title");
}

// Empty text when the line is in no list, when nobody on the stage answers timeline questions, or
// when the answer is negative.
std::string CLDOutputTrackPlayListViewElement::GetToolTip() const
{
    const int index = GetIndex();
    std::string text;
    if (index >= 0)
        if (ILDTimelineQuestions* questions = FindTimelineQuestions(GetStage()))
            if (questions->GetTrackInfoText(index, text) >= 0)
                return text;
    return {};
}

std::optional<CZuDragData> CLDOutputTrackPlayListViewElement::OnDragStart()
{
    if (!m_editable)
        return std::nullopt;
    const auto index = static_cast<uint32_t>(GetIndex());
    return CZuDragData{kDragFormat,
                       {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index >> 16),
                        static_cast<uint8_t>(index >> 24)}};
}

std::optional<int> CLDOutputTrackPlayListViewElement::DraggedIndex(const CZuDragData& data) const
{
    const auto* list = GetList();
    if (data.format != kDragFormat || data.bytes.size() != 4 || list == nullptr)
        return std::nullopt;
    // Each byte is widened before the shift; as a plain int, a high byte shifted by 24 could
    // overflow.
    const uint32_t raw = static_cast<uint32_t>(data.bytes[0]) | static_cast<uint32_t>(data.bytes[1]) << 8 |
                         static_cast<uint32_t>(data.bytes[2]) << 16 | static_cast<uint32_t>(data.bytes[3]) << 24;
    const auto index = static_cast<int32_t>(raw);
    // The line count is checked now, not at the drag's start, because lines may have gone in
    // between.
    if (index < 0 || index >= list->GetLineCount())
        return std::nullopt;
    return index;
}

int CLDOutputTrackPlayListViewElement::OnDragOver(const CZuDragData& data)
{
    // Foreign data sends -1 in place of a line index, as leaving does.
    Send("Edit", "PlayListElementDrag", DraggedIndex(data) ? GetIndex() : -1);
    return 2;
}

void CLDOutputTrackPlayListViewElement::OnDragLeave()
{
    Send("Edit", "PlayListElementDrag", -1);
}

int CLDOutputTrackPlayListViewElement::OnDrop(const CZuDragData& data)
{
    const std::optional<int> dragged = DraggedIndex(data);
    if (!dragged)
        return 0;
    const int i = GetIndex();
    Send("Edit", "PlayListElementDrop", *dragged, *dragged < i ? i + 1 : i);
    Send("Edit", "PlayListElementDrag", -1);
    return 1;
}

// The button does not know its line, so the command is copied, given this line's index and sent on
// through the list. Returning true marks the button's own command as handled.
bool CLDOutputTrackPlayListViewElement::OnCommand(const CZuCommand& command)
{
    if (command.name != "RealtimeEffect")
        return false;
    CZuCommand copy = command;
    copy.SetInt(0, GetIndex());
    if (CZuItem* list = GetParent())
        list->SendCommand(copy);
    return true;
}

// ---- List ----

CLDOutputTrackPlayListView::CLDOutputTrackPlayListView()
{
    className = "CLDOutputTrackPlayListView";
}

// Null for a line of another class. The loops below use the result unchecked, which relies on
// NewElement making this class for each line.
CLDOutputTrackPlayListViewElement* CLDOutputTrackPlayListView::GetElement(int index) const
{
    return dynamic_cast<CLDOutputTrackPlayListViewElement*>(GetLine(index));
}

// With exclusive set, the other lines are cleared too, so index -1 clears them all. Without it
// only the named line changes.
void CLDOutputTrackPlayListView::SetElementSelected(int index, bool value, bool exclusive)
{
    for (int i = 0; i < GetLineCount(); ++i)
        if (exclusive || i == index)
            GetElement(i)->SetSelected(i == index && value);
}

// At most one line is current: false or an index of -1 leaves none. SetElementPlaying keeps the
// same rule, while SetElementEffectOn touches one line and lets several be on.
void CLDOutputTrackPlayListView::SetElementCurrent(int index, bool value)
{
    for (int i = 0; i < GetLineCount(); ++i)
        GetElement(i)->SetCurrent(i == index && value);
}

void CLDOutputTrackPlayListView::SetElementPlaying(int index, bool value)
{
    for (int i = 0; i < GetLineCount(); ++i)
        GetElement(i)->SetPlaying(i == index && value);
}

void CLDOutputTrackPlayListView::SetElementEffectOn(int index, bool value)
{
    if (CLDOutputTrackPlayListViewElement* line = GetElement(index))
        line->SetEffectOn(value);
}

// Covers the lines that exist; later ones get the value from NewElement.
void CLDOutputTrackPlayListView::SetEditable(bool value)
{
    if (value == m_editable)
        return;
    m_editable = value;
    for (int i = 0; i < GetLineCount(); ++i)
        GetElement(i)->SetEditable(value);
}

int CLDOutputTrackPlayListView::GetFirstSelected() const
{
    for (int i = 0; i < GetLineCount(); ++i)
        if (GetElement(i)->IsSelected())
            return i;
    return -1;
}

// Made on first use and then kept as a child of the list, which owns it. An empty list hides it,
// and returning early keeps the clamp below from giving line -1.
void CLDOutputTrackPlayListView::ShowDropCursor(int index)
{
    if (m_dropCursor == nullptr) {
        auto cursor = std::make_unique<CDropCursor>(*this);
        cursor->className = "CLDOutputTrackPlayListView::CDropCursor";
        cursor->popup = true;
        cursor->SetMouseEnabled(false);
        cursor->border = platform::ui::FromColorRef(0xDE804D).name().toStdString();
        cursor->fill = cursor->border;
        cursor->SetColorDepth(static_cast<int>(255 * 0.9));
        m_dropCursor = static_cast<CDropCursor*>(AddChild(std::move(cursor)));
    }
    m_dropCursor->SetVisible(index >= 0 && GetLineCount() > 0);
    if (index < 0 || GetLineCount() == 0)
        return;
    const int k = std::min(index, GetLineCount() - 1);
    const CZuRect r = GetLineRect(k);
    const int first = GetFirstSelected();
    // The first selected line is taken as the dragged one. Above it the bar sits on the top edge
    // of line k, otherwise on the bottom edge, which is the side where the drop will land. For a
    // line from 40 to 60 that is y 40 or 58.
    const int y = k < first ? r.y : r.Bottom() - 2;
    int width = 0;
    for (const char* column : {"No.", "Title", "Time", "CH"})
        width += GetColumnWidth(column);
    const CZuRect v = GetVisibleRect();
    // Line rects count from the top of the scrolled content. The popup does not scroll, so the
    // scroll position comes off and the header height is added.
    m_dropCursor->SetRect({r.x - v.x, y + GetHeaderHeight() - v.y, width, 2});
    m_dropCursor->BringToTop();
}

void CLDOutputTrackPlayListView::OnXMLLoadEnd()
{
    CZuItemListView::OnXMLLoadEnd();
    SetScrollBar(1, 0, 0);
    // Points into this item's own elements, so it holds only as long as they are not replaced.
    for (const CZuElement& e : elements)
        if (EqualsNoCase(e.name, "PlayListElement"))
            m_elementLayout = &e;
}

void CLDOutputTrackPlayListView::OnChangedRect()
{
    const CZuRect v = GetVisibleRect();
    // Asks for the place one past the last line, whose y is the height of all lines together.
    const CZuRect last = GetLineRect(GetLineCount());
    SetMapSize(std::max(v.w, last.w), std::max(v.h, last.y));
}

std::unique_ptr<platform::ui::stage::CZuItemListViewElement> CLDOutputTrackPlayListView::NewElement()
{
    return std::make_unique<CLDOutputTrackPlayListViewElement>(m_editable);
}

void CLDOutputTrackPlayListView::OnLinesCreated(int first, int count)
{
    for (int i = first; i < first + count; ++i) {
        CLDOutputTrackPlayListViewElement* line = GetElement(i);
        if (line == nullptr)
            continue;
        if (m_elementLayout != nullptr && GetStage() != nullptr) {
            // Loading the layout can change the rect, so the place given by the list is kept and
            // put back.
            const CZuRect place = line->rect;
            (void)GetStage()->LoadItemLayout(*line, *m_elementLayout);
            line->SetRect(place);
        } else {
            // With no layout to load, the call is made by hand so that the button observer and the
            // looks are still set up.
            line->OnXMLLoadEnd();
        }
        if (CZuItem* button = EffectButton(*line))
            button->SetVisible(m_bEffectButton);
        line->AcceptDrops(true);
    }
}

void CLDOutputTrackPlayListView::OnLineTextChanged(int line, const std::string& /*column*/, const std::string& text)
{
    // The column is not sent, since IsColumnEditable allows only "Title".
    SendCommand({"Edit", "ChangePlaylistTrackTitle", {text, "", ""}, {line}, {}});
}

void CLDOutputTrackPlayListView::OnVisibleChanged()
{
    const CZuRect v = GetVisibleRect();
    // The vertical position goes first, then the horizontal one.
    SendCommand({"ViewRecord", "PlaylistScrollPositionChanged", {}, {v.y, v.x}, {}});
}
