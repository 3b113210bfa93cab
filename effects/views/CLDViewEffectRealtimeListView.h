#pragma once
// The eight effect slots of one chain on the chainer screen. A slot shows its
// effect's name and logo, a bypass button, buttons to choose the effect and to open
// its property window, and six input and six output pin buttons with captions. Slots
// are reordered by dragging one onto another, pins switched by a click and swapped by
// dragging a pin button sideways (Alt: a pair; Ctrl: the other side too). Every change
// goes to the edit controller; the list then shows the controller's answers.
//
// UI thread only.

#include "effects/views/EffectViewInterfaces.h"
#include "platform/ui/stage/CZuKitItems.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace effectviews {

class CZuStageRealtimeEffect;
class CLDViewEffectRealtimeListView;

// The keyboard modifiers a pin press reads (bit 1 Ctrl, bit 2 Alt) and the distance a
// drag must cover; the program connects them to the toolkit, tests set them.
constexpr unsigned kModifierCtrl = 1;
constexpr unsigned kModifierAlt = 2;
void SetModifierSource(std::function<unsigned()> source);
void SetDragDistance(int pixels);

// The drag format of a slot: four bytes holding the dragged index.
inline constexpr const char* kSlotDragFormat = "ClipboardFormatPluginElement";

class CLDViewEffectRealtimeListViewElement final : public platform::ui::stage::CZuItemListViewElement,
                                                   public platform::ui::stage::CZuCommandObserver {
public:
    // A pin's button: its index and side; clicks switch it, drags swap it.
    class CConnectPinButton final : public platform::ui::stage::CZuItemButton {
    public:
        CConnectPinButton(CLDViewEffectRealtimeListViewElement& owner, int pin, bool isInput) noexcept
            : m_owner(owner), m_pin(pin), m_input(isInput)
        {
        }
        [[nodiscard]] bool WantsMouse() const override { return true; }
        void OnClick() override {}
        void OnMouseDown(const platform::ui::stage::CZuMouse& mouse) override;
        void OnMouseMove(const platform::ui::stage::CZuMouse& mouse) override;
        void OnMouseUp(const platform::ui::stage::CZuMouse& mouse) override;
        void OnCaptureLost() override;
        [[nodiscard]] int Pin() const noexcept { return m_pin; }
        [[nodiscard]] bool IsInput() const noexcept { return m_input; }
        platform::ui::stage::CZuRect home; // the place it returns to

    private:
        CLDViewEffectRealtimeListViewElement& m_owner;
        int m_pin;
        bool m_input;
    };
    // A pin's caption: its index and side.
    class CConnectPinCaption : public platform::ui::stage::CZuItemTextBox {
    public:
        [[nodiscard]] int Pin() const noexcept { return m_pin; }
        [[nodiscard]] bool IsInput() const noexcept { return m_input; }

    protected:
        CConnectPinCaption(int pin, bool isInput) noexcept : m_pin(pin), m_input(isInput) {}

    private:
        int m_pin;
        bool m_input;
    };
    class CConnectInputPinCaption final : public CConnectPinCaption {
    public:
        explicit CConnectInputPinCaption(int pin) noexcept : CConnectPinCaption(pin, true) {}
    };
    class CConnectOutputPinCaption final : public CConnectPinCaption {
    public:
        explicit CConnectOutputPinCaption(int pin) noexcept : CConnectPinCaption(pin, false) {}
    };
    class CConnectPinSocket final : public platform::ui::stage::CZuItemPlain {};

    CLDViewEffectRealtimeListViewElement() { AddItemObserver(this); }
    ~CLDViewEffectRealtimeListViewElement() override;

    void OnXMLLoadEnd() override;
    // Stamps the commands of its child items with itself and hands them to the list.
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;
    [[nodiscard]] std::string GetToolTip() const override { return m_toolTip; }

    std::optional<platform::ui::stage::CZuDragData> OnDragStart() override;
    int OnDragOver(const platform::ui::stage::CZuDragData& data) override;
    void OnDragLeave() override;
    int OnDropAt(const platform::ui::stage::CZuDragData& data, const platform::ui::stage::CZuPoint& at) override;
    void OnDragEnd() override;

    // 0 holds an effect, 1 first free slot, 2 any further free slot.
    [[nodiscard]] int GetState() const noexcept { return m_state; }
    void SetState(int state) noexcept { m_state = state; }
    void SetToolTipText(std::string text) { m_toolTip = std::move(text); }
    // Sets the element's mode and brings its bypass button's mode in line.
    void SetElementMode(const std::string& mode);
    void SetLogo(const std::string& path) { m_logo = path; }
    [[nodiscard]] const std::string& GetLogo() const noexcept { return m_logo; }

    // The picture of slot index + 1 ("<stem><n>_normal.png" or "<stem><n>_disable.png",
    // the stem from the layout's "RealtimeEffectElement_NoDib"); "" without a stem.
    [[nodiscard]] std::string NumberPicture(int index, bool normal) const;

    [[nodiscard]] CConnectPinButton* PinButton(bool isInput, int pin) const;
    [[nodiscard]] CConnectPinCaption* PinCaption(bool isInput, int pin) const;
    [[nodiscard]] CConnectPinSocket* PinSocket(bool isInput, int pin) const;
    [[nodiscard]] CLDViewEffectRealtimeListView* GetListView() const;

private:
    friend class CConnectPinButton;
    struct Moving {
        CConnectPinButton* button;
        platform::ui::stage::CZuRect from;
        int target;
    };
    void PinPressed(CConnectPinButton& button, const platform::ui::stage::CZuMouse& mouse);
    void PinMoved(const platform::ui::stage::CZuMouse& mouse);
    void PinReleased(CConnectPinButton& button);
    void PinDragCancelled();
    void CollectGroup(CConnectPinButton& pressed, unsigned modifiers);
    void ResetGroup();
    void PostPinCommand(const char* name, int a, int b, const std::string& state);

    std::vector<CConnectPinButton*> m_inputs, m_outputs;
    std::vector<CConnectPinCaption*> m_inCaptions, m_outCaptions;
    std::vector<CConnectPinSocket*> m_inSockets, m_outSockets;
    std::string m_logo;
    std::string m_toolTip;
    int m_state = 2;
    // A pin press and its drag.
    std::vector<Moving> m_group;
    CConnectPinButton* m_pressed = nullptr;
    int m_pressX = 0;
    unsigned m_modifiers = 0;    // as used: Alt only when the partner shows
    unsigned m_rawModifiers = 0; // as held at the press
    bool m_pinDragging = false;
    bool m_slotDragging = false;
};

class CLDViewEffectRealtimeListView final : public platform::ui::stage::CZuItemListView,
                                            public platform::ui::stage::CZuCommandObserver {
public:
    static constexpr int kElements = 8;
    static constexpr int kPinPitch = 52;

    explicit CLDViewEffectRealtimeListView(platform::ui::stage::CZuStage* stage);
    ~CLDViewEffectRealtimeListView() override;

    void OnXMLLoadEnd() override;
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;

    // Makes the elements (the chainer asks for eight).
    void CreateElements(int count);
    [[nodiscard]] CLDViewEffectRealtimeListViewElement* GetElement(int index) const;
    void Refresh();
    void MoveElement(int from, int to);
    void ShowDropCursor(int index);
    void RemoveCursorEffect();
    [[nodiscard]] int GetCursor() const noexcept { return m_cursor; }
    void SetCursor(int index);
    // Whether the element may move one place up (direction -1) or down (+1).
    [[nodiscard]] bool CanDrag(int index, int direction) const;
    [[nodiscard]] int EffectCount() const noexcept { return m_effects; }
    [[nodiscard]] platform::ui::stage::CZuItem* GetDropMarker() const noexcept { return m_marker; }
    void PostClear();
    [[nodiscard]] int GetChain() const;
    [[nodiscard]] IChainEditController* Controller() const noexcept { return m_controller; }

protected:
    std::unique_ptr<platform::ui::stage::CZuItemListViewElement> NewElement() override;
    void OnLinesCreated(int first, int count) override;

private:
    void Send(const char* group, const char* name);
    IChainEditController* m_controller = nullptr;
    platform::ui::stage::CZuItem* m_marker = nullptr; // a child, made on first use
    int m_clearSent = 0;
    int m_cursor = -1;
    int m_effects = 0;
    const platform::ui::stage::CZuElement* m_elementLayout = nullptr;
};

} // namespace effectviews
