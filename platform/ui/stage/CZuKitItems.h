#pragma once
// The kit's own item classes. Each is small: its look for the view and the state a
// user changes (check, value, page).

#include "platform/ui/stage/CZuItem.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <optional>
#include <string_view>

namespace platform::ui::stage {

class CZuItemPlain : public CZuItem {
public:
    void GetClassNames(std::vector<std::string>& names) const override
    {
        CZuItem::GetClassNames(names);
        names.emplace_back("CZuItemPlain");
    }
};

class CZuItemButton : public CZuItem {
public:
    void GetClassNames(std::vector<std::string>& names) const override
    {
        CZuItem::GetClassNames(names);
        names.emplace_back("CZuItemButton");
    }
    [[nodiscard]] Look GetLook() const noexcept override { return Look::Button; }
};

// Toggles on click, then sends its commands (through the item's sender) with the new
// state as the first integer. Commands are written for the checked state: unchecked,
// a name ending in "On" ends in "Off" instead, and a first text "On" becomes "Off".
class CZuItemCheckBox : public CZuItem {
public:
    void GetClassNames(std::vector<std::string>& names) const override
    {
        CZuItem::GetClassNames(names);
        names.emplace_back("CZuItemCheckBox");
    }
    [[nodiscard]] Look GetLook() const noexcept override { return Look::CheckBox; }
    void OnXMLLoadEnd() override;
    void OnClick() override;
    [[nodiscard]] double GetValue() const override { return m_checked ? 1.0 : 0.0; }
    [[nodiscard]] bool IsChecked() const noexcept { return m_checked; }
    void SetCheck(bool checked) noexcept { m_checked = checked; }

private:
    bool m_checked = false;
};

class CZuItemTextBox : public CZuItem {
public:
    void GetClassNames(std::vector<std::string>& names) const override
    {
        CZuItem::GetClassNames(names);
        names.emplace_back("CZuItemTextBox");
    }
    [[nodiscard]] Look GetLook() const noexcept override { return Look::TextBox; }
};

// A value 0..1 (sliders and progress bars).
class CZuItemValue : public CZuItem {
public:
    explicit CZuItemValue(Look look) noexcept : m_look(look) {}
    [[nodiscard]] Look GetLook() const noexcept override { return m_look; }
    void OnXMLLoadEnd() override;
    [[nodiscard]] double GetValue() const override { return m_value; }
    void SetValue(double value) noexcept;

private:
    Look m_look;
    double m_value = 0.0;
};

// A whole-number position between a minimum and a maximum (default 0..100), kept as
// the item's 0..1 value; a range with maximum <= minimum holds every position at the
// minimum. Positions are clamped to the range, and a new range keeps the position.
class CZuItemRangedValue : public CZuItemValue {
public:
    using CZuItemValue::CZuItemValue;
    [[nodiscard]] int GetPos() const noexcept;
    void SetPos(int position) noexcept;
    [[nodiscard]] int GetRangeMin() const noexcept { return m_min; }
    [[nodiscard]] int GetRangeMax() const noexcept { return m_max; }
    void SetRange(int minimum, int maximum) noexcept;

private:
    int m_min = 0;
    int m_max = 100;
};

// A slider the user drags (layout <SliderAttr min="0" max="100"/>). Moving it by the
// mouse sets the position and sends its commands with the first text "1" (changed by
// the user).
class CZuItemSlider : public CZuItemRangedValue {
public:
    void GetClassNames(std::vector<std::string>& names) const override
    {
        CZuItemRangedValue::GetClassNames(names);
        names.emplace_back("CZuItemSlider");
    }
    CZuItemSlider() noexcept : CZuItemRangedValue(Look::Slider) {}
    void OnXMLLoadEnd() override;
    [[nodiscard]] bool WantsMouse() const override { return true; }
    void OnMouseDown(const CZuMouse& mouse) override;
    void OnMouseMove(const CZuMouse& mouse) override;
    void OnMouseUp(const CZuMouse& mouse) override;
    void OnCaptureLost() override { m_dragging = false; }
    void OnClick() override {}
    // True while the user holds the slider.
    [[nodiscard]] bool IsOperating() const noexcept { return m_dragging; }

private:
    void MoveTo(int x);
    bool m_dragging = false;
};

// A progress bar or circle (also the layout's plain "CZuItemProgress").
class CZuItemProgressBar : public CZuItemRangedValue {
public:
    void GetClassNames(std::vector<std::string>& names) const override
    {
        CZuItemRangedValue::GetClassNames(names);
        names.emplace_back("CZuItemProgressBar");
    }
    CZuItemProgressBar() noexcept : CZuItemRangedValue(Look::Progress) {}
    using CZuItemRangedValue::SetPos;
    // redraw and delay are for the look only.
    void SetPos(int position, bool /*redraw*/, int /*delayMs*/) noexcept { SetPos(position); }
};

class CZuItemProgressCircle : public CZuItemProgressBar {
public:
    void GetClassNames(std::vector<std::string>& names) const override
    {
        CZuItemProgressBar::GetClassNames(names);
        names.emplace_back("CZuItemProgressCircle");
    }
};

// A button with a tool tip that its owner sets.
class CZuItemToolTipButton : public CZuItemButton {
public:
    void GetClassNames(std::vector<std::string>& names) const override
    {
        CZuItemButton::GetClassNames(names);
        names.emplace_back("CZuItemToolTipButton");
    }
    void SetToolTipText(std::string text) { m_tip = std::move(text); }
    [[nodiscard]] std::string GetToolTip() const override { return m_tip; }
    // A picture of the button's size drawn over its own image ("": none), such as a
    // number that the button's mode images do not hold.
    void SetOverlayImage(std::string file) { m_overlay = std::move(file); }
    [[nodiscard]] const std::string& GetOverlayImage() const noexcept { return m_overlay; }
    [[nodiscard]] std::vector<CZuPaintPart> GetPaintParts() const override
    {
        if (m_overlay.empty())
            return {};
        return {CZuPaintPart{StageRect(), m_overlay, {}}};
    }

private:
    std::string m_tip;
    std::string m_overlay;
};

// The entries of a list: a text and a second text each (the second is data the owner
// keeps with the entry, never shown), with one selected entry (-1 none). A combo box
// keeps its entries in one (GetListBox); the list is not an item of the stage tree.
class CZuItemListBox : public CZuItem {
public:
    void GetClassNames(std::vector<std::string>& names) const override
    {
        CZuItem::GetClassNames(names);
        names.emplace_back("CZuItemListBox");
    }
    // Adds an entry at the end; its index.
    int AddString(std::string text, std::string second = {});
    void DeleteString(int index);
    void DeleteStringAll();
    [[nodiscard]] int GetStringNumber() const noexcept { return static_cast<int>(m_entries.size()); }
    // "" for an index outside the entries.
    [[nodiscard]] std::string GetString(int index) const;
    [[nodiscard]] std::string GetSecondString(int index) const;
    void SetString(int index, std::string text);
    [[nodiscard]] int GetSelectedIndex() const noexcept { return m_selected; }
    // Selects the entry (-1 or an index outside the entries: none). With notify, a
    // selection that changed is told on as the user's choice (OnSelectChanged).
    void SelectString(int index, bool notify);
    // The indices of every entry whose text equals text (exact, in entry order) into
    // indices; the number of them.
    int String2Index(const std::string& text, std::vector<int>& indices) const;

protected:
    // After every change of the entries or the selection.
    virtual void OnListChanged() {}
    // The user's choice (SelectString with notify): by default the list's commands.
    virtual void OnSelectChanged();

private:
    struct Entry {
        std::string text;
        std::string second;
    };
    std::vector<Entry> m_entries;
    int m_selected = -1;
};

// A drop-down list of texts with one selected entry (-1 none). A click lets the user
// choose (through the chooser the view installs; without one the next entry is
// taken); choosing another entry sends the item's commands. Entries can be disabled.
// The entries are those of its list box; the short names (GetCount, GetCurSel, ...)
// are the same operations under the names the program's older views use.
class CZuItemComboBox : public CZuItemButton {
public:
    void GetClassNames(std::vector<std::string>& names) const override
    {
        CZuItemButton::GetClassNames(names);
        names.emplace_back("CZuItemComboBox");
    }
    CZuItemComboBox() : m_list(*this) {}
    void OnClick() override;
    int AddString(std::string text, std::string second = {}) { return m_list.AddString(std::move(text), std::move(second)); }
    void DeleteStringAll() { m_list.DeleteStringAll(); }
    void ResetContent() { DeleteStringAll(); }
    [[nodiscard]] int GetStringNumber() const noexcept { return m_list.GetStringNumber(); }
    [[nodiscard]] int GetCount() const noexcept { return GetStringNumber(); }
    [[nodiscard]] std::string GetString(int index) const { return m_list.GetString(index); }
    [[nodiscard]] std::string GetSecondString(int index) const { return m_list.GetSecondString(index); }
    void SetString(int index, std::string text) { m_list.SetString(index, std::move(text)); }
    void DeleteString(int index) { m_list.DeleteString(index); }
    [[nodiscard]] int GetSelectedIndex() const noexcept { return m_list.GetSelectedIndex(); }
    [[nodiscard]] int GetCurSel() const noexcept { return GetSelectedIndex(); }
    // -1 or an index outside the entries clears the selection; no command is sent.
    void SelectString(int index) { m_list.SelectString(index, false); }
    void SetCurSel(int index) { SelectString(index); }
    int String2Index(const std::string& text, std::vector<int>& indices) const { return m_list.String2Index(text, indices); }
    // The first entry equal to text (exact), -1 for none.
    [[nodiscard]] int FindStringExact(const std::string& text) const;
    // The list that holds the entries (never null; lives as long as the combo box).
    [[nodiscard]] CZuItemListBox* GetListBox() noexcept { return &m_list; }
    void EnableEntries(bool enabled) noexcept { m_entriesEnabled = enabled; }
    [[nodiscard]] bool AreEntriesEnabled() const noexcept { return m_entriesEnabled; }
    // Selects as a user does: sets the entry and, when it changed, sends the commands.
    void Choose(int index);
    // How a view lets the user choose: the chosen index, or -1 for none.
    using Chooser = std::function<int(CZuItemComboBox&)>;
    static void SetChooser(Chooser chooser);

private:
    class List final : public CZuItemListBox {
    public:
        explicit List(CZuItemComboBox& owner) noexcept : m_owner(owner) {}

    private:
        void OnListChanged() override { m_owner.SetText(GetString(GetSelectedIndex())); }
        void OnSelectChanged() override;
        CZuItemComboBox& m_owner;
    };
    List m_list;
    bool m_entriesEnabled = true;
};

// The same list for wide texts (all texts are UTF-8 here).
class CZuItemComboBoxW : public CZuItemComboBox {
public:
    void GetClassNames(std::vector<std::string>& names) const override
    {
        CZuItemComboBox::GetClassNames(names);
        names.emplace_back("CZuItemComboBoxW");
    }
};

// Tab pages: the children are the pages; one is shown. With <TabAttr header="24"/>
// the tab draws a row of page headers of that height across its top (a header shows
// the page's title from <Page name="..." title="..."/>, else its name), the pages
// stand below it, and a click on a header chooses that page and sends the tab's
// commands with the page's name as second text. A disabled page cannot be chosen and
// its header is drawn disabled.
class CZuItemTab : public CZuItem {
public:
    void GetClassNames(std::vector<std::string>& names) const override
    {
        CZuItem::GetClassNames(names);
        names.emplace_back("CZuItemTab");
    }
    [[nodiscard]] Look GetLook() const noexcept override { return Look::Tab; }
    void OnXMLLoadEnd() override;
    // Shows the page of that name; false when there is none or it is disabled.
    bool ChangePage(std::string_view pageName);
    [[nodiscard]] CZuItem* GetCurrentPage() const;
    // Enables or disables the page of that name (names without case); false when there
    // is none. Disabling the shown page keeps it shown.
    bool EnablePage(std::string_view pageName, bool enabled);
    [[nodiscard]] bool IsPageEnabled(std::string_view pageName) const;
    [[nodiscard]] int GetHeaderHeight() const noexcept { return m_header; }
    // The header of the page at index among the children, in item coordinates.
    [[nodiscard]] CZuRect GetHeaderRect(int index) const noexcept;
    [[nodiscard]] std::string GetPageTitle(const CZuItem& page) const;
    [[nodiscard]] CZuPoint ChildOffset() const noexcept override { return {0, m_header}; }
    [[nodiscard]] bool WantsMouse() const override { return m_header > 0 || CZuItem::WantsMouse(); }
    // Without headers a click is a plain item's click.
    void OnClickAt(const CZuMouse& mouse) override;

private:
    std::string m_page;
    std::vector<std::string> m_disabled;
    std::map<std::string, std::string> m_titles; // page name (lower case) -> title
    int m_header = 0;
};

// A page of a tab: the layout's "CZuItemTabPage" and the base of the program's page
// views. (A tab takes any child item as a page; this one answers to lookups of pages.)
class CZuItemTabPage : public CZuItemPlain {
public:
    void GetClassNames(std::vector<std::string>& names) const override
    {
        CZuItemPlain::GetClassNames(names);
        names.emplace_back("CZuItemTabPage");
    }
};

// Lists, scroll views and embedded widgets: frames the view fills.
class CZuItemFrame : public CZuItem {
public:
    explicit CZuItemFrame(Look look) noexcept : m_look(look) {}
    [[nodiscard]] Look GetLook() const noexcept override { return m_look; }

private:
    Look m_look;
};

} // namespace platform::ui::stage

namespace platform::ui::stage {

// A view onto a larger map: the children (except pop-ups) stand in map coordinates and
// show scrolled by the position, clipped to the item. The visible part V is the item's
// size at the scroll position.
class CZuItemScrollView : public CZuItem {
public:
    void GetClassNames(std::vector<std::string>& names) const override
    {
        CZuItem::GetClassNames(names);
        names.emplace_back("CZuItemScrollView");
    }
    [[nodiscard]] Look GetLook() const noexcept override { return Look::Scroll; }
    [[nodiscard]] CZuPoint ChildOffset() const noexcept override { return {-m_left, -m_top + m_headerHeight}; }
    [[nodiscard]] bool ClipsChildren() const noexcept override { return true; }
    [[nodiscard]] bool WantsMouse() const override { return true; }

    // The visible part of the map (left, top, width, height).
    [[nodiscard]] CZuRect GetVisibleRect() const noexcept
    {
        return {m_left, m_top, rect.w, std::max(0, rect.h - m_headerHeight)};
    }
    // The client area in the item's own coordinates (below a header, if any).
    [[nodiscard]] CZuRect GetClientRect() const noexcept { return {0, m_headerHeight, rect.w, std::max(0, rect.h - m_headerHeight)}; }
    [[nodiscard]] CZuPoint GetMapSize() const noexcept { return m_map; }
    void SetMapSize(int w, int h);
    // Moves the visible part (kept inside the map); OnVisibleChanged when it moved.
    void SetScrollPosition(int left, int top);
    void ScrollBy(int dx, int dy) { SetScrollPosition(m_left + dx, m_top + dy); }
    // Whether the user is moving the view (dragging its bar) right now.
    [[nodiscard]] bool IsOperating() const noexcept { return m_operating; }
    void SetOperating(bool operating) noexcept { m_operating = operating; }
    // Scroll bar settings (bar 0 horizontal, 1 vertical; 0 off); drag-over scrolling.
    void SetScrollBar(int bar, int mode, int range) noexcept;
    [[nodiscard]] int GetScrollBarMode(int bar) const noexcept { return bar == 0 ? m_bars[0] : m_bars[1]; }
    void SetDragScroll(int horizontal, int vertical) noexcept { m_dragScroll = {horizontal, vertical}; }

protected:
    virtual void OnVisibleChanged() {}
    int m_headerHeight = 0;

private:
    int m_left = 0, m_top = 0;
    CZuPoint m_map;
    bool m_operating = false;
    int m_bars[2] = {1, 1};
    CZuPoint m_dragScroll{1, 1};
};

// Drag data between items: one format name and its bytes.
struct CZuDragData {
    std::string format;
    std::vector<uint8_t> bytes;
};

class CZuItemListView;

// One line of a list view: a text and an image per column.
class CZuItemListViewElement : public CZuItem {
public:
    [[nodiscard]] Look GetLook() const noexcept override { return Look::ListLine; }
    [[nodiscard]] bool WantsMouse() const override { return true; }
    [[nodiscard]] CZuItemListView* GetList() const noexcept;
    // The line's index in its list, -1 outside a list.
    [[nodiscard]] int GetIndex() const noexcept;
    void SetColumnText(std::string_view column, std::string text);
    [[nodiscard]] std::string GetColumnText(std::string_view column) const;
    // The image a column shows at its left (file below the image folder, or a path).
    void SetDIB(std::string_view column, std::string file);
    [[nodiscard]] std::string GetColumnImage(std::string_view column) const;
    [[nodiscard]] virtual bool IsColumnEditable(std::string_view /*column*/) const { return false; }
    // A second click on the same line edits the editable column under the mouse.
    void OnClickAt(const CZuMouse& mouse) override;

    // Drag and drop. A line that accepts drops hears drags over it.
    void AcceptDrops(bool accept) noexcept { m_acceptDrops = accept; }
    [[nodiscard]] bool AcceptsDrops() const noexcept { return m_acceptDrops; }
    // The data a drag of this line carries; nothing: the line cannot be dragged.
    [[nodiscard]] virtual std::optional<CZuDragData> OnDragStart() { return std::nullopt; }
    // The answer to a drag over the line: 0 none, 1 copy, 2 move.
    virtual int OnDragOver(const CZuDragData&) { return 0; }
    virtual void OnDragLeave() {}
    // The answer to a drop: 0 refused.
    virtual int OnDrop(const CZuDragData&) { return 0; }
    // A drop at a point in the line's coordinates; by default OnDrop.
    virtual int OnDropAt(const CZuDragData& data, const CZuPoint& /*at*/) { return OnDrop(data); }
    // The drag this line started has ended (dropped or not).
    virtual void OnDragEnd() {}

private:
    std::map<std::string, std::string> m_texts;
    std::map<std::string, std::string> m_images;
    bool m_acceptDrops = false;
};

struct CZuListColumn {
    std::string name;
    int width = 80;
};

// Lines under a header of columns, scrolled as a map. Layout: child elements
// <Column name="Title" width="200"/> and <ListAttr line="20" header="20"/>.
class CZuItemListView : public CZuItemScrollView {
public:
    void GetClassNames(std::vector<std::string>& names) const override
    {
        CZuItemScrollView::GetClassNames(names);
        names.emplace_back("CZuItemListView");
    }
    [[nodiscard]] Look GetLook() const noexcept override { return Look::List; }
    void OnXMLLoadEnd() override;

    [[nodiscard]] const std::vector<CZuListColumn>& Columns() const noexcept { return m_columns; }
    [[nodiscard]] int GetColumnWidth(std::string_view column) const;
    // Sets the width of a column (name without case); false when there is none.
    bool SetColumnWidth(std::string_view column, int width);
    [[nodiscard]] int GetHeaderHeight() const noexcept { return m_headerHeight; }
    [[nodiscard]] int GetLineHeight() const noexcept { return m_lineHeight; }

    // Inserts count lines before index (clamped), made by NewElement; OnLinesCreated.
    void InsertLines(int index, int count);
    void DeleteLine(int index);
    void DeleteAllLines();
    [[nodiscard]] int GetLineCount() const noexcept { return static_cast<int>(m_lines.size()); }
    [[nodiscard]] CZuItemListViewElement* GetLine(int index) const noexcept;
    [[nodiscard]] int IndexOf(const CZuItemListViewElement* line) const noexcept;
    // A line's rectangle in map coordinates.
    [[nodiscard]] CZuRect GetLineRect(int index) const noexcept;

    // Editing one column of one line in place.
    bool DoTextEditMode(int line, std::string_view column);
    [[nodiscard]] bool IsTextEditMode() const noexcept { return m_editLine >= 0; }
    [[nodiscard]] int GetEditLine() const noexcept { return m_editLine; }
    [[nodiscard]] const std::string& GetEditColumn() const noexcept { return m_editColumn; }
    // Ends the edit; with commit the text goes into the column and OnLineTextChanged.
    void EndEdit(bool commit, const std::string& text);
    // The column at x in line coordinates ("" past the last).
    [[nodiscard]] std::string ColumnAt(int x) const;
    // The rectangle of a column of a line, in stage coordinates.
    [[nodiscard]] CZuRect GetCellStageRect(int line, std::string_view column) const;
    // A line was clicked at x (line coordinates): the second click on it edits.
    void OnLineClicked(int line, int x);

protected:
    [[nodiscard]] virtual std::unique_ptr<CZuItemListViewElement> NewElement()
    {
        return std::make_unique<CZuItemListViewElement>();
    }
    virtual void OnLinesCreated(int /*first*/, int /*count*/) {}
    virtual void OnLineTextChanged(int /*line*/, const std::string& /*column*/, const std::string& /*text*/) {}

private:
    void LayoutLines();

    std::vector<CZuListColumn> m_columns;
    std::vector<CZuItemListViewElement*> m_lines; // children, in line order
    int m_lineHeight = 20;
    int m_editLine = -1;
    std::string m_editColumn;
    int m_lastClicked = -1;
};

} // namespace platform::ui::stage
