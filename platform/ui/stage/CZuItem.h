#pragma once
// One item of the stage: a named, classed rectangle with per-mode images and texts,
// a font, child items, item commands, and the raw custom child elements of its layout
// entry (for the classes that read them). The model holds no Qt object: a view paints
// it from these properties.
//
// Threads: the UI thread only.

#include "platform/ui/stage/CZuCommand.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace platform::ui::stage {

class CZuStage;
class CZuItem;
class CItemsTimer;

// Behaviour attached to an item and owned by it: an item keeps at most one module of
// each dynamic type. The host calls OnHostDrawn each time a view draws it.
class CItemHookModule {
public:
    CItemHookModule() = default;
    virtual ~CItemHookModule() = default;
    CItemHookModule(const CItemHookModule&) = delete;
    CItemHookModule& operator=(const CItemHookModule&) = delete;

    [[nodiscard]] CZuItem* GetHostItem() const noexcept { return m_host; }
    virtual void OnHostDrawn() {}

private:
    friend class CZuItem;
    CZuItem* m_host = nullptr;
};

// The command sender of an item, a module the item holds once something observes its
// commands. An item's command goes to the observers of its own sender first; unhandled,
// to those of its parents' senders outwards, and from the top item to the stage. A
// command with post above 0 is queued and sent from the stage's next time step
// (dropped when the item goes first).
class CZuHookCommandSender final : public CItemHookModule {
public:
    // The item's sender, attached on first use.
    static CZuHookCommandSender& CreateModule(CZuItem& item);
    void AddObserver(CZuCommandObserver* observer);
    void RemoveObserver(CZuCommandObserver* observer);
    // Sends a command of the host item.
    void SendCommand(const CZuCommand& command) const;
    // Sends a command of an item, whether or not it holds a sender.
    static void SendFrom(CZuItem& item, const CZuCommand& command);

private:
    std::vector<CZuCommandObserver*> m_observers;
};

struct CZuRect {
    int x = 0, y = 0, w = 0, h = 0;
    [[nodiscard]] bool Contains(int px, int py) const noexcept { return px >= x && py >= y && px < x + w && py < y + h; }
    [[nodiscard]] int Right() const noexcept { return x + w; }
    [[nodiscard]] int Bottom() const noexcept { return y + h; }
    [[nodiscard]] bool Intersects(const CZuRect& o) const noexcept
    {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
    bool operator==(const CZuRect&) const = default;
};

struct CZuPoint {
    int x = 0, y = 0;
    bool operator==(const CZuPoint&) const = default;
};

// A mouse event: the point in the item's own coordinates and in stage coordinates.
struct CZuMouse {
    CZuPoint at;
    CZuPoint stage;
};

// A layout child element that the kit does not read itself ("MeterAttr", ...).
struct CZuElement {
    std::string name;
    std::map<std::string, std::string> attributes; // names in lower case
    std::string text;                 // the element's own text
    std::vector<CZuElement> children; // its child elements
    std::string xml;                  // the whole element, for CZuStage::LoadItemLayout
    std::string Attr(const std::string& lowerName, const std::string& fallback = {}) const;
};

// The layout-reading part of an item: the layout child elements the kit does not read
// itself, kept for the item's class, and the call once its whole entry has been read.
class CXMLLoad {
public:
    virtual ~CXMLLoad() = default;
    // A whole-number attribute of a layout node (its leading digits, as the layout
    // writes them), or fallback when the node has no such attribute.
    [[nodiscard]] static int GetNumber(const CZuElement& node, const std::string& lowerName, int fallback);
    // The first kept element of that name (without case), null for none.
    [[nodiscard]] const CZuElement* FindElement(std::string_view elementName) const noexcept;

    std::vector<CZuElement> elements;
};

// A region of an item that a view draws over the item's own image: the part of the
// image file (drawn with the item's top-left corner as origin, so each region shows the
// same place of the full-size picture) or, without a loadable image, the fill colour.
struct CZuPaintPart {
    CZuRect rect; // stage coordinates
    std::string image;
    std::string fill;
};

struct CZuFont {
    std::string family = "Sans";
    int size = 10;
    bool bold = false;
};

class CZuItem : public CXMLLoad {
public:
    CZuItem() = default;
    virtual ~CZuItem();
    CZuItem(const CZuItem&) = delete;
    CZuItem& operator=(const CZuItem&) = delete;

    // What a view draws beside the images and the text.
    enum class Look { Plain, Button, CheckBox, TextBox, Slider, Progress, Tab, List, Scroll, Widget, Meter, Custom, ListLine };
    [[nodiscard]] virtual Look GetLook() const noexcept { return Look::Plain; }
    // Called once the layout entry (children included) has been read.
    virtual void OnXMLLoadEnd() {}
    // An item of a class the factory does not know, made by an item for its own
    // descendants (null: none). Asked from the nearest ancestor outwards.
    [[nodiscard]] virtual std::unique_ptr<CZuItem> NewChildItem(std::string_view /*className*/) { return nullptr; }
    // A click of the user (or a test); the default sends the item's commands.
    virtual void OnClick();
    // A 0..1 value for sliders, progress bars and the like; -1 when the item has none.
    [[nodiscard]] virtual double GetValue() const { return -1.0; }
    // Regions drawn over the item ({} for most items).
    [[nodiscard]] virtual std::vector<CZuPaintPart> GetPaintParts() const { return {}; }
    // The tool tip text; "" leaves the view's default.
    [[nodiscard]] virtual std::string GetToolTip() const { return {}; }
    // Draws what the images cannot show, before the kit draws the item (the painter is
    // a QPainter in item coordinates behind an opaque pointer, so the model needs no Qt).
    virtual void OnDraw(void* /*painter*/, const CZuRect& /*dirty*/) const {}
    [[nodiscard]] virtual bool HasOwnDrawing() const noexcept { return false; }
    // Draws over the item's images and paint parts, before its border and text (same
    // painter and coordinates as OnDraw).
    virtual void OnDrawOver(void* /*painter*/, const CZuRect& /*dirty*/) const {}
    [[nodiscard]] virtual bool HasDrawingOver() const noexcept { return false; }
    // Tells the views that what the item's own drawing shows has changed, so that they
    // draw it again.
    void UpdateItem() noexcept;
    [[nodiscard]] unsigned GetRedrawCount() const noexcept { return m_redraws; }
    // Whether one of the item's timers runs (the stage's view keeps its clock going for it).
    [[nodiscard]] bool HasRunningTimer() const noexcept;

    // Mouse events, in item coordinates. A left press captures the mouse for the item
    // until the release (moves then reach it wherever the mouse is); a release inside
    // the item is a click; then the capture ends (OnCaptureLost).
    [[nodiscard]] virtual bool WantsMouse() const;
    void SetMouseEnabled(bool enabled) noexcept { m_mouse = enabled ? 1 : 0; }
    virtual void OnMouseDown(const CZuMouse&) {}
    virtual void OnMouseMove(const CZuMouse&) {}
    virtual void OnMouseUp(const CZuMouse&) {}
    virtual void OnRightDown(const CZuMouse&) {}
    virtual void OnDoubleClick(const CZuMouse&) {}
    virtual void OnContextMenu(const CZuMouse&) {}
    virtual void OnCaptureLost() {}
    // A click with its point; the default is OnClick.
    virtual void OnClickAt(const CZuMouse&) { OnClick(); }
    [[nodiscard]] bool HasCapture() const noexcept;

    // Geometry: a new rectangle at once, or as a move over ms of stage time (every
    // step calls OnRectChanged). Tests switch moves off to read final places at once.
    void SetRect(const CZuRect& r, int animateMs = 0);
    [[nodiscard]] bool IsMoving() const noexcept { return m_moveTotal > 0; }
    [[nodiscard]] const CZuRect& GetRectResult() const noexcept { return m_moveTotal > 0 ? m_moveTo : rect; }
    static void SetMovesAnimated(bool animated) noexcept;
    virtual void OnChangedRect() {}
    // Where the children's coordinates start inside the item (scrolled views move it);
    // pop-up children stay where they are.
    [[nodiscard]] virtual CZuPoint ChildOffset() const noexcept { return {}; }
    // Children drawn only inside the item.
    [[nodiscard]] virtual bool ClipsChildren() const noexcept { return false; }
    bool popup = false;

    // Z-order among the siblings: 0 is the bottom (drawn first); past the end is the top.
    void SetZOrder(size_t place);
    void BringToTop() { SetZOrder(static_cast<size_t>(-1)); }
    [[nodiscard]] size_t GetZOrder() const noexcept;

    // The item's commands, through its command sender (CZuHookCommandSender).
    void AddItemObserver(CZuCommandObserver* observer) { CZuHookCommandSender::CreateModule(*this).AddObserver(observer); }
    void RemoveItemObserver(CZuCommandObserver* observer);
    void SendCommand(const CZuCommand& command) { CZuHookCommandSender::SendFrom(*this, command); }

    // The names of the classes the item is made of, each behind those of its bases
    // (the kit's classes and the program's own add theirs). Besides these, an item
    // answers to its layout class; a lookup by class finds every item that answers.
    virtual void GetClassNames(std::vector<std::string>& names) const { (void)names; }
    [[nodiscard]] virtual bool ExistClassName(std::string_view name) const;

    // Layout properties.
    std::string name;
    std::string className; // the layout class the item was made for
    CZuRect rect;                         // relative to the parent item (or the stage)
    std::string fill;                     // "#rrggbb" or ""
    std::string textColour = "#d8dde3";
    std::string border;                   // "#rrggbb" or ""
    std::map<std::string, std::string> images; // mode (lower case) -> file; "" for any mode
    std::map<std::string, std::string> textByMode; // mode (lower case) -> text
    CZuFont font;
    std::vector<std::string> sceneModes;  // the scene modes that show this item; empty: all
    std::vector<CZuCommand> commands;

    // State.
    [[nodiscard]] bool IsVisible() const noexcept { return m_visible; }
    void SetVisible(bool visible) noexcept;
    [[nodiscard]] bool IsEnabled() const noexcept { return m_enabled; }
    void SetEnable(bool enabled) noexcept { m_enabled = enabled; }
    [[nodiscard]] const std::string& GetMode() const noexcept { return m_mode; }
    void SetMode(std::string mode) { m_mode = std::move(mode); }
    // The text shown: the text of the current mode, else the mode-free text.
    [[nodiscard]] std::string GetText() const;
    void SetText(std::string text) { textByMode[""] = std::move(text); }
    // The image file for the current mode ("" for none).
    [[nodiscard]] std::string GetImage() const;
    void Move(int x, int y) { SetRect({x, y, rect.w, rect.h}); }

    // Colour depth 0..255 (255 fully shown); fades raise it over time.
    [[nodiscard]] int GetDepth() const noexcept { return m_depth; }
    void SetColorDepth(int depth) noexcept;
    // Shows the item and raises its depth from 0 to 255 over ms of stage time.
    void FadeIn(int ms) noexcept;
    // Lowers the depth from its present value to 0 over ms, then hides the item.
    void FadeOut(int ms) noexcept;
    void FadeStop() noexcept { m_fadeTotal = 0; }
    [[nodiscard]] bool IsFading() const noexcept { return m_fadeTotal > 0; }
    [[nodiscard]] bool IsFadingIn() const noexcept { return m_fadeTotal > 0 && !m_fadingOut; }
    [[nodiscard]] bool IsFadingOut() const noexcept { return m_fadeTotal > 0 && m_fadingOut; }
    // Advances fades, moves and timers of the item and its children.
    void AdvanceFade(int ms);

    // The tree.
    [[nodiscard]] CZuItem* GetParent() const noexcept { return m_parent; }
    [[nodiscard]] const std::vector<std::unique_ptr<CZuItem>>& Children() const noexcept { return m_children; }
    CZuItem* AddChild(std::unique_ptr<CZuItem> child);
    // Removes (and deletes) a direct child; false when it is not one.
    bool RemoveChild(const CZuItem* child);
    // Children by name and class ("" matches any class), names and classes without case.
    [[nodiscard]] CZuItem* SearchChildCItem(std::string_view itemName, std::string_view itemClass, bool recursive) const;
    void FindChildren(std::string_view itemName, std::string_view itemClass, bool recursive,
                      std::vector<CZuItem*>& out) const;
    [[nodiscard]] bool Matches(std::string_view itemName, std::string_view itemClass) const noexcept;
    // The rectangle in stage coordinates.
    [[nodiscard]] CZuRect StageRect() const noexcept;

    // Hook modules. Attaching replaces a module of the same dynamic type and gives the
    // attached module back.
    CItemHookModule* AttachHookModule(std::unique_ptr<CItemHookModule> module);
    // The attached module of exactly this type, or null.
    template <class T>
    [[nodiscard]] T* GetHookModule() const noexcept
    {
        for (const auto& held : m_hooks)
            if (const CItemHookModule& module = *held; typeid(module) == typeid(T))
                return static_cast<T*>(held.get());
        return nullptr;
    }
    // Tells the hook modules that a view draws the item now.
    void NotifyDrawn() const;
    // True while the mouse rests over the item (the item the stage would give a press).
    [[nodiscard]] bool IsHot() const noexcept;

    [[nodiscard]] CZuStage* GetStage() const noexcept { return m_stage; }
    // Sets the stage of the item and of all its children.
    void AttachStage(CZuStage* stage) noexcept;

private:
    friend class CItemsTimer;
    void StepMove(int ms);
    CZuStage* m_stage = nullptr;
    CZuItem* m_parent = nullptr;
    std::vector<std::unique_ptr<CZuItem>> m_children;
    bool m_visible = true;
    bool m_enabled = true;
    std::string m_mode;
    int m_depth = 255;
    int m_fadeTotal = 0;
    int m_fadeDone = 0;
    int m_fadeFrom = 0;
    bool m_fadingOut = false;
    int m_mouse = -1; // -1: by the default rule
    CZuRect m_moveFrom, m_moveTo;
    int m_moveTotal = 0;
    int m_moveDone = 0;
    std::vector<CItemsTimer*> m_timers; // held timers, in the order they were made
    unsigned m_redraws = 0;
    std::vector<std::unique_ptr<CItemHookModule>> m_hooks;
};

} // namespace platform::ui::stage
