/*
 * Shows the effects of one chain as lines and turns clicks and drags on them into controller
 * calls. Child commands reach an element, which stamps itself into the first pointer and passes
 * them to its list; the list finds the line index from that pointer and calls the controller.
 * Refresh reads names, bypass and pins back and gives each line a state: 0 holds an effect, 1 is
 * the first free line, 2 lies beyond it. Drags, the cursor and the bypass switch all depend on
 * that state. Pin drags move the buttons only on screen, and the routing changes when the release
 * sends its commands.
 */
#include "effects/views/CLDViewEffectRealtimeListView.h"

#include "effects/views/EffectStages.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace effectviews {

using namespace platform::ui::stage;

namespace {

std::function<unsigned()>& ModifierSource()
{
    // A function-local static is built on first use, so the source can be set even while other
    // static objects are still being constructed.
    static std::function<unsigned()> source;
    return source;
}
int g_dragDistance = 4;

unsigned Modifiers()
{
    // With no source set, no modifier counts as held and a pin drag moves a single pin.
    return ModifierSource() ? ModifierSource()() : 0u;
}

bool EndsWith(const std::string& text, std::string_view tail)
{
    // The size test must come first: with a shorter text the subtraction would wrap round and
    // substr would throw.
    return text.size() >= tail.size() && EqualsNoCase(std::string_view(text).substr(text.size() - tail.size()), tail);
}

} // namespace

void SetModifierSource(std::function<unsigned()> source)
{
    ModifierSource() = std::move(source);
}

void SetDragDistance(int pixels)
{
    // A negative distance becomes 0, and then one pixel of movement already starts a pin drag.
    g_dragDistance = std::max(0, pixels);
}

// --- Element ------------------------------------------------------------------------

CLDViewEffectRealtimeListViewElement::~CLDViewEffectRealtimeListViewElement()
{
    RemoveItemObserver(this);
}

CLDViewEffectRealtimeListView* CLDViewEffectRealtimeListViewElement::GetListView() const
{
    // Null when the parent is not such a list, so callers have to test the result.
    return dynamic_cast<CLDViewEffectRealtimeListView*>(GetParent());
}

void CLDViewEffectRealtimeListViewElement::OnXMLLoadEnd()
{
    // The pins are built once: a second load end finds m_inputs filled and leaves them alone.
    // Without a stage no layout could be applied to them.
    if (GetStage() == nullptr || !m_inputs.empty())
        return;
    const bool disabled = EqualsNoCase(GetMode(), "Disabled");
    // All pins of one kind share a layout node, so each is loaded at the same place and then
    // shifted by its pin number: pin 3 stands three pitches to the right of pin 0.
    auto place = [&](CZuItem& item, const CZuElement* node, int pin) {
        if (node != nullptr)
            (void)GetStage()->LoadItemLayout(item, *node);
        item.rect.x += CLDViewEffectRealtimeListView::kPinPitch * pin;
        item.SetVisible(!disabled);
    };
    for (int i = 0; i < kPins; ++i) {
        for (bool input : {true, false}) {
            auto* socket = static_cast<CConnectPinSocket*>(AddChild(std::make_unique<CConnectPinSocket>()));
            place(*socket, FindElement(input ? "ConnectInputPinSocket" : "ConnectOutputPinSocket"), i);
            // Overrides the visibility set by place, because sockets are shown only during a pin
            // drag.
            socket->SetVisible(false);
            (input ? m_inSockets : m_outSockets).push_back(socket);
        }
        for (bool input : {true, false}) {
            std::unique_ptr<CConnectPinCaption> made;
            if (input)
                made = std::make_unique<CConnectInputPinCaption>(i);
            else
                made = std::make_unique<CConnectOutputPinCaption>(i);
            auto* caption = static_cast<CConnectPinCaption*>(AddChild(std::move(made)));
            place(*caption, FindElement(input ? "ConnectInputPinCaption" : "ConnectOutputPinCaption"), i);
            (input ? m_inCaptions : m_outCaptions).push_back(caption);
        }
        for (bool input : {true, false}) {
            auto* button = static_cast<CConnectPinButton*>(AddChild(std::make_unique<CConnectPinButton>(*this, i, input)));
            place(*button, FindElement(input ? "ConnectInputPin" : "ConnectOutputPin"), i);
            // The resting place is taken after the shift. Drags measure from it, and ResetGroup
            // returns the button to it.
            button->home = button->rect;
            (input ? m_inputs : m_outputs).push_back(button);
        }
    }
    AcceptDrops(true);
}

std::string CLDViewEffectRealtimeListViewElement::NumberPicture(int index, bool normal) const
{
    const CZuElement* stem = FindElement("RealtimeEffectElement_NoDib");
    if (stem == nullptr || stem->text.empty() || index < 0)
        return {};
    // Pictures are numbered from 1: index 0 in normal form gives the stem followed by
    // "1_normal.png".
    return stem->text + std::to_string(index + 1) + (normal ? "_normal.png" : "_disable.png");
}

CLDViewEffectRealtimeListViewElement::CConnectPinButton* CLDViewEffectRealtimeListViewElement::PinButton(bool isInput,
                                                                                                        int pin) const
{
    const auto& list = isInput ? m_inputs : m_outputs;
    // Null for a pin out of range, and for any pin before the layout has loaded.
    return pin >= 0 && pin < static_cast<int>(list.size()) ? list[static_cast<size_t>(pin)] : nullptr;
}

CLDViewEffectRealtimeListViewElement::CConnectPinCaption* CLDViewEffectRealtimeListViewElement::PinCaption(bool isInput,
                                                                                                          int pin) const
{
    const auto& list = isInput ? m_inCaptions : m_outCaptions;
    return pin >= 0 && pin < static_cast<int>(list.size()) ? list[static_cast<size_t>(pin)] : nullptr;
}

CLDViewEffectRealtimeListViewElement::CConnectPinSocket* CLDViewEffectRealtimeListViewElement::PinSocket(bool isInput,
                                                                                                        int pin) const
{
    const auto& list = isInput ? m_inSockets : m_outSockets;
    return pin >= 0 && pin < static_cast<int>(list.size()) ? list[static_cast<size_t>(pin)] : nullptr;
}

bool CLDViewEffectRealtimeListViewElement::OnCommand(const CZuCommand& command)
{
    // A command that already carries a pointer has been stamped, so it is left to travel on;
    // stamping it again would replace the sender.
    if (command.pointers[0] != nullptr || GetParent() == nullptr)
        return false;
    CZuCommand stamped = command;
    stamped.pointers[0] = this;
    // The bypass command carries the wanted state, the opposite of the one shown. A switch in mode
    // "SelectedOn" sends "Off", which the list turns into a bypass of true.
    if (EqualsNoCase(command.group, "RealtimeEffect") && EqualsNoCase(command.name, "Bypass"))
        if (const CZuItem* bypass = SearchChildCItem("RealtimeEffectElementBypass", "", false))
            stamped.texts[1] = EndsWith(bypass->GetMode(), "On") ? "Off" : "On";
    GetParent()->SendCommand(stamped);
    return true;
}

// Sets the look of the line, its name and its switch together. The switch keeps its On or Off half
// and changes only the prefix, so "NormalOn" becomes "SelectedOn" when the line is selected.
void CLDViewEffectRealtimeListViewElement::SetElementMode(const std::string& mode)
{
    SetMode(mode);
    if (CZuItem* name = SearchChildCItem("RealtimeEffectName", "", false))
        name->SetMode(mode);
    if (CZuItem* bypass = SearchChildCItem("RealtimeEffectElementBypass", "", false)) {
        // On a line without an effect the switch is left alone; otherwise the "None" that Refresh
        // gave it would turn into "NormalOff" or "SelectedOff".
        if (m_state != 0)
            return;
        const bool on = bypass->GetMode() == "NormalOn" || bypass->GetMode() == "SelectedOn";
        bypass->SetMode(std::string(mode == "Selected" ? "Selected" : "Normal") + (on ? "On" : "Off"));
    }
}

// Slot drags.

std::optional<CZuDragData> CLDViewEffectRealtimeListViewElement::OnDragStart()
{
    const CLDViewEffectRealtimeListView* list = GetListView();
    const CLDViewEffectRealtimeListViewElement* second = list != nullptr ? list->GetElement(1) : nullptr;
    if (m_state != 0 || second == nullptr || second->GetState() != 0)
        return std::nullopt;
    m_slotDragging = true;
    const auto index = static_cast<uint32_t>(GetIndex());
    // The index travels as four bytes, lowest first: 3 becomes 3, 0, 0, 0. DraggedSlot must read
    // them in the same order.
    return CZuDragData{kSlotDragFormat,
                       {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index >> 16),
                        static_cast<uint8_t>(index >> 24)}};
}

void CLDViewEffectRealtimeListViewElement::OnDragEnd()
{
    m_slotDragging = false;
}

namespace {

// The dragged index when the data is a slot drag that this list started.
std::optional<int> DraggedSlot(const CLDViewEffectRealtimeListView* list, const CZuDragData& data)
{
    if (list == nullptr || data.format != kSlotDragFormat || data.bytes.size() != 4)
        return std::nullopt;
    // Each byte is widened to unsigned before its shift, because a high byte moved up by 24 could
    // run into the sign bit of an int.
    const auto index = static_cast<int32_t>(static_cast<uint32_t>(data.bytes[0]) | static_cast<uint32_t>(data.bytes[1]) << 8 |
                                            static_cast<uint32_t>(data.bytes[2]) << 16 |
                                            static_cast<uint32_t>(data.bytes[3]) << 24);
    // An index outside the list gives no element, and a line without an effect cannot be a source,
    // so data of the right format can still be refused.
    const CLDViewEffectRealtimeListViewElement* source = list->GetElement(index);
    if (source == nullptr || source->GetState() != 0)
        return std::nullopt;
    return index;
}

} // namespace

int CLDViewEffectRealtimeListViewElement::OnDragOver(const CZuDragData& data)
{
    // Lines beyond the first free one take no drop.
    if (m_state == 2)
        return 0;
    CZuCommand drag = MakeCommand("Plugin", "PluginElementDrag");
    // Reports the line under the pointer, or -1 when the data is not a slot of this list.
    drag.SetInt(0, DraggedSlot(GetListView(), data) ? GetIndex() : -1);
    SendCommand(drag);
    return 2;
}

void CLDViewEffectRealtimeListViewElement::OnDragLeave()
{
    CZuCommand drag = MakeCommand("Plugin", "PluginElementDrag");
    drag.SetInt(0, -1);
    SendCommand(drag);
}

int CLDViewEffectRealtimeListViewElement::OnDropAt(const CZuDragData& data, const CZuPoint& at)
{
    const std::optional<int> dragged = DraggedSlot(GetListView(), data);
    if (m_state == 2 || !dragged)
        return 0;
    const int target = GetIndex() + (at.y > rect.h / 2 ? 1 : 0);
    CZuCommand drop = MakeCommand("Plugin", "PluginElementDrop");
    drop.ints = {*dragged, target};
    SendCommand(drop);
    // Sends the -1 report, as the drag no longer has a line under it.
    OnDragLeave();
    return 1;
}

// Pin presses and drags.

void CLDViewEffectRealtimeListViewElement::CConnectPinButton::OnMouseDown(const CZuMouse& mouse)
{
    m_owner.PinPressed(*this, mouse);
}

void CLDViewEffectRealtimeListViewElement::CConnectPinButton::OnMouseMove(const CZuMouse& mouse)
{
    // Moves without a press on this very button are ignored.
    if (m_owner.m_pressed == this)
        m_owner.PinMoved(mouse);
}

void CLDViewEffectRealtimeListViewElement::CConnectPinButton::OnMouseUp(const CZuMouse&)
{
    if (m_owner.m_pressed == this)
        m_owner.PinReleased(*this);
}

void CLDViewEffectRealtimeListViewElement::CConnectPinButton::OnCaptureLost()
{
    // PinReleased clears m_pressed, so a capture loss that follows a normal release does nothing
    // here.
    if (m_owner.m_pressed == this)
        m_owner.PinDragCancelled();
}

// Gathers the buttons that move together. The pressed one is first, Alt adds its neighbour in the
// pair, and Ctrl adds the same pins on the other side. Pin 3 with both keys gives pins 3 and 2
// here and pins 2 and 3 opposite, as far as they are visible.
void CLDViewEffectRealtimeListViewElement::CollectGroup(CConnectPinButton& pressed, unsigned modifiers)
{
    m_group.clear();
    // Keeps the keys as they were held, while m_modifiers may lose Alt below. PinMoved compares
    // against this copy; with the reduced one it would collect the group anew on each move.
    m_rawModifiers = modifiers & (kModifierAlt | kModifierCtrl);
    m_modifiers = modifiers;
    bool alt = (modifiers & kModifierAlt) != 0;
    const bool ctrl = (modifiers & kModifierCtrl) != 0;
    const bool side = pressed.IsInput();
    const int pin = pressed.Pin();
    m_group.push_back({&pressed, pressed.home, pin});
    auto visible = [](CConnectPinButton* b) { return b != nullptr && b->IsVisible(); };
    if (alt) {
        // Flipping the lowest bit finds the other pin of a pair: 2 gives 3, and 3 gives 2.
        CConnectPinButton* partner = PinButton(side, pin ^ 1);
        if (visible(partner))
            m_group.push_back({partner, partner->home, partner->Pin()});
        else
            alt = false;
    }
    if (ctrl) {
        const std::vector<int> others = alt ? std::vector<int>{pin & ~1, pin | 1} : std::vector<int>{pin};
        for (int other : others)
            if (CConnectPinButton* b = PinButton(!side, other); visible(b))
                m_group.push_back({b, b->home, b->Pin()});
    }
    // Three buttons mean a full pair here and only one visible pin opposite. The odd one is
    // dropped, so the sides move as whole pairs or not at all.
    if (m_group.size() == 3)
        m_group.resize(2);
    // Without a visible partner the drag goes on as a single pin, free to land on any place.
    if (!alt)
        m_modifiers &= ~kModifierAlt;
    if (m_group.size() >= 2)
        for (Moving& m : m_group)
            m.button->BringToTop();
}

// Puts the buttons back and makes each target the button's own pin again, so targets have to be
// used before this call. The sockets are hidden as well.
void CLDViewEffectRealtimeListViewElement::ResetGroup()
{
    for (Moving& m : m_group) {
        m.button->SetRect(m.button->home);
        m.target = m.button->Pin();
    }
    for (auto* sockets : {&m_inSockets, &m_outSockets})
        for (CConnectPinSocket* s : *sockets)
            s->SetVisible(false);
}

void CLDViewEffectRealtimeListViewElement::PinPressed(CConnectPinButton& button, const CZuMouse& mouse)
{
    // Nothing moves yet; whether this is a click or a drag is settled by the distance covered
    // before the release.
    m_pressed = &button;
    m_pressX = mouse.stage.x;
    m_pinDragging = false;
    CollectGroup(button, Modifiers());
}

void CLDViewEffectRealtimeListViewElement::PinMoved(const CZuMouse& mouse)
{
    const int dx = mouse.stage.x - m_pressX;
    const unsigned modifiers = Modifiers() & (kModifierAlt | kModifierCtrl);
    if (!m_pinDragging) {
        // The movement must exceed the distance: at 4, a shift of 4 pixels is still a click and 5
        // starts the drag. Once started, it stays a drag even if the pointer returns.
        if (std::abs(dx) <= g_dragDistance)
            return;
        m_pinDragging = true;
    }
    if ((modifiers & (kModifierAlt | kModifierCtrl)) != m_rawModifiers) {
        // Keys changed during the drag form a new group. The old one has to go home first, since
        // CollectGroup forgets its buttons and they would stay displaced.
        ResetGroup();
        CollectGroup(*m_pressed, modifiers);
    }
    const bool pairs = (m_modifiers & kModifierAlt) != 0;
    for (auto* sockets : {&m_inSockets, &m_outSockets})
        for (CConnectPinSocket* s : *sockets)
            s->SetVisible(false);
    const auto& pressedSockets = m_pressed->IsInput() ? m_inSockets : m_outSockets;
    // Marks the places open to the pressed pin. In a pair drag these share its parity, so pin 1
    // sees 1, 3 and 5.
    for (size_t p = 0; p < pressedSockets.size(); ++p)
        if (!pairs || static_cast<int>(p & 1) == (m_pressed->Pin() & 1)) {
            pressedSockets[p]->SetVisible(true);
            pressedSockets[p]->SetMode("Grow");
        }
    for (Moving& m : m_group) {
        const int parity = m.button->Pin() & 1;
        const int first = pairs ? parity : 0;
        // Pairs step by two within their own parity, 0, 2, 4 or 1, 3, 5, so the two halves of a
        // pair keep their order. Single pins may go from 0 to the last.
        const int last = pairs ? 4 + parity : kPins - 1;
        const int step = pairs ? 2 : 1;
        CConnectPinButton* firstButton = PinButton(m.button->IsInput(), first);
        CConnectPinButton* lastButton = PinButton(m.button->IsInput(), last);
        CZuRect moved = m.from;
        // The shift counts from the place at the start of the drag, not from the last move, so
        // rounding onto a pin does not add up. The clamp keeps the button between the outermost
        // allowed places.
        moved.x = std::clamp(m.from.x + dx, firstButton->home.x, lastButton->home.x);
        for (int p = first; p <= last; p += step) {
            const CZuRect place = PinButton(m.button->IsInput(), p)->home;
            // The button snaps to the first place that holds its top left or top right corner; if
            // it touches two, the lower pin wins. Between places it follows the pointer and the
            // target stays the last one reached.
            if (place.Contains(moved.x, moved.y) || place.Contains(moved.Right() - 1, moved.y)) {
                m.target = p;
                moved = place;
                break;
            }
        }
        m.button->SetRect(moved);
        if (m.button == m_pressed)
            if (CConnectPinSocket* s = PinSocket(m.button->IsInput(), m.target)) {
                s->SetVisible(true);
                s->SetMode("Drop");
            }
    }
}

void CLDViewEffectRealtimeListViewElement::PostPinCommand(const char* name, int a, int b, const std::string& state)
{
    CZuCommand command = MakeCommand("Connect", name);
    command.ints = {a, b};
    command.texts[1] = state;
    // With the sender already set, the element's own OnCommand does not stamp it again, and the
    // list can find the line.
    command.pointers[0] = this;
    command.SetPost(1);
    SendCommand(command);
}

void CLDViewEffectRealtimeListViewElement::PinReleased(CConnectPinButton& button)
{
    if (m_pinDragging) {
        // The buttons share one shift, so the last one stands for the group when deciding whether
        // anything changed place.
        if (!m_group.empty() && m_group.back().target != m_group.back().button->Pin()) {
            // Each button sends its own swap: a pair dragged by pin 1 onto pin 3 sends 1 with 3,
            // then 0 with 2. This must come before ResetGroup, which overwrites the targets.
            for (const Moving& m : m_group)
                PostPinCommand(m.button->IsInput() ? "SwapInputPin" : "SwapOutputPin", m.button->Pin(), m.target, {});
            ResetGroup();
            button.SetVisible(false); // until the list shows the new pins
        } else {
            ResetGroup();
        }
    } else {
        // A plain click switches only the pressed pin, even if held keys had gathered a larger
        // group. The command carries the new state, so a button showing "OFF" sends "ON".
        ResetGroup();
        const bool off = EqualsNoCase(button.GetMode(), "OFF");
        PostPinCommand(button.IsInput() ? "InputPinClick" : "OutputPinClick", button.Pin(), 0, off ? "ON" : "OFF");
    }
    m_group.clear();
    m_pressed = nullptr;
    m_pinDragging = false;
}

// Ends the drag like a release, but sends no command, so the routing stays as it was.
void CLDViewEffectRealtimeListViewElement::PinDragCancelled()
{
    ResetGroup();
    m_group.clear();
    m_pressed = nullptr;
    m_pinDragging = false;
}

// --- List ---------------------------------------------------------------------------

CLDViewEffectRealtimeListView::CLDViewEffectRealtimeListView(CZuStage* stage)
{
    if (auto* realtime = dynamic_cast<CZuStageRealtimeEffect*>(stage))
        m_controller = realtime->GetController();
    AddItemObserver(this);
}

CLDViewEffectRealtimeListView::~CLDViewEffectRealtimeListView()
{
    RemoveItemObserver(this);
}

int CLDViewEffectRealtimeListView::GetChain() const
{
    const auto* stage = dynamic_cast<const CZuStageRealtimeEffect*>(GetStage());
    // A stage of another kind counts as chain 0.
    return stage != nullptr ? stage->GetChain() : 0;
}

void CLDViewEffectRealtimeListView::OnXMLLoadEnd()
{
    CZuItemListView::OnXMLLoadEnd();
    m_elementLayout = nullptr;
    // Keeps a pointer into the element list, which must therefore not be changed while lines may
    // still be created. If several nodes match, the last is used.
    for (const CZuElement& e : elements)
        if (EqualsNoCase(e.name, "RealtimeEffectElement"))
            m_elementLayout = &e;
    // Second chance for a list that was constructed without a realtime stage but has been placed
    // on one since.
    if (m_controller == nullptr)
        if (auto* realtime = dynamic_cast<CZuStageRealtimeEffect*>(GetStage()))
            m_controller = realtime->GetController();
}

std::unique_ptr<CZuItemListViewElement> CLDViewEffectRealtimeListView::NewElement()
{
    return std::make_unique<CLDViewEffectRealtimeListViewElement>();
}

void CLDViewEffectRealtimeListView::OnLinesCreated(int first, int count)
{
    for (int i = first; i < first + count; ++i) {
        CZuItemListViewElement* line = GetLine(i);
        if (line == nullptr || GetStage() == nullptr)
            continue;
        // The line's place comes from the list, and loading the shared layout could move it, so it
        // is saved here and put back afterwards.
        const CZuRect place = line->rect;
        if (m_elementLayout != nullptr)
            (void)GetStage()->LoadItemLayout(*line, *m_elementLayout);
        else
            line->OnXMLLoadEnd();
        line->SetRect(place);
    }
}

void CLDViewEffectRealtimeListView::CreateElements(int count)
{
    DeleteAllLines();
    InsertLines(0, count);
}

CLDViewEffectRealtimeListViewElement* CLDViewEffectRealtimeListView::GetElement(int index) const
{
    return dynamic_cast<CLDViewEffectRealtimeListViewElement*>(GetLine(index));
}

void CLDViewEffectRealtimeListView::Send(const char* group, const char* name)
{
    SendCommand(MakeCommand(group, name));
}

void CLDViewEffectRealtimeListView::SetCursor(int index)
{
    const int old = m_cursor;
    // An index outside the lines means no cursor and is stored as -1.
    m_cursor = index >= 0 && index < GetLineCount() ? index : -1;
    // Only lines holding an effect change their look; free lines keep the "Disabled" mode that
    // Refresh gave them.
    for (int t = 0; t < GetLineCount(); ++t)
        if (CLDViewEffectRealtimeListViewElement* e = GetElement(t); e != nullptr && e->GetState() == 0)
            e->SetElementMode(t == m_cursor ? "Selected" : "Assigned");
    if (old != m_cursor)
        Send("RealtimeEffect", "RefreshItems");
}

// Sends Clear at most once until the next Refresh lowers the flag. The flag goes up before
// sending, so a call made while the command is handled returns at once.
void CLDViewEffectRealtimeListView::PostClear()
{
    if (m_clearSent != 0)
        return;
    m_clearSent = 1;
    Send("RealtimeEffect", "Clear");
}

void CLDViewEffectRealtimeListView::Refresh()
{
    if (m_controller == nullptr)
        return;
    const int chain = GetChain();
    Texts names, logos;
    std::vector<int> bypassed;
    (void)m_controller->GetUnitNames(names, bypassed, logos, chain);
    // The number of names is the number of effects. With two names and four lines, the states
    // become 0, 0, 1 and 2.
    m_effects = static_cast<int>(names.size());
    for (int t = 0; t < GetLineCount(); ++t) {
        CLDViewEffectRealtimeListViewElement* e = GetElement(t);
        if (e == nullptr)
            continue;
        const bool holds = t < m_effects;
        const size_t i = static_cast<size_t>(t);
        // An effect without a bypass entry counts as active.
        const bool active = holds && (i < bypassed.size() ? bypassed[i] == 0 : true);
        // A pin state of 2 hides the pin. As the starting value it keeps the pins of free lines
        // hidden, since those are never asked for.
        std::array<int, kPins> in{2, 2, 2, 2, 2, 2}, out{2, 2, 2, 2, 2, 2};
        std::array<std::string, kPins> inNames{}, outNames{};
        if (holds)
            (void)m_controller->GetUnitPins(t, in, out, inNames, outNames, chain);
        for (int p = 0; p < kPins; ++p)
            for (bool input : {true, false}) {
                const int state = (input ? in : out)[static_cast<size_t>(p)];
                if (auto* b = e->PinButton(input, p)) {
                    b->SetMode(state == 1 ? "ON" : "OFF");
                    b->SetVisible(state != 2);
                }
                if (auto* c = e->PinCaption(input, p)) {
                    c->SetText(holds ? (input ? inNames : outNames)[static_cast<size_t>(p)] : std::string());
                    c->SetVisible(state != 2);
                }
            }
        // Has to be set before SetElementMode below, which looks at the state to decide whether it
        // may touch the switch.
        e->SetState(holds ? 0 : t == m_effects ? 1 : 2);
        const std::string name = holds ? names[i] : t == m_effects ? ViewText(7015) : std::string();
        if (CZuItem* bypass = e->SearchChildCItem("RealtimeEffectElementBypass", "", false)) {
            // The slot's number, drawn over the switch: bright while it holds an effect.
            if (auto* numbered = dynamic_cast<CZuItemToolTipButton*>(bypass))
                numbered->SetOverlayImage(e->NumberPicture(t, holds));
            if (holds) {
                const bool selected = bypass->GetMode().find("Selected") != std::string::npos;
                // The On or Off half is settled here, and SetElementMode then corrects the prefix.
                // An active effect moving under the cursor goes from "NormalOn" to "SelectedOn".
                bypass->SetMode(std::string(selected ? "Selected" : "Normal") + (active ? "On" : "Off"));
                bypass->SetEnable(true);
                if (auto* tip = dynamic_cast<CZuItemToolTipButton*>(bypass))
                    tip->SetToolTipText(FormatText(15502, t + 1));
            } else {
                bypass->SetMode("None");
                bypass->SetEnable(false);
            }
        }
        if (holds) {
            e->SetElementMode(t == m_cursor ? "Selected" : "Assigned");
            e->SetToolTipText(FormatText(15501, t + 1));
        } else {
            e->SetElementMode("Disabled");
            e->SetToolTipText({});
        }
        if (CZuItem* show = e->SearchChildCItem("RealtimeEffectShowPropaties", "", false))
            show->SetEnable(holds);
        // The first free line is included, so an effect can be added there; the lines after it are
        // not.
        if (CZuItem* select = e->SearchChildCItem("SelectRealtimeEffect", "", false))
            select->SetEnable(t <= m_effects);
        if (CZuItem* text = e->SearchChildCItem("RealtimeEffectName", "", false)) {
            text->SetText(name);
            text->SetMode(e->GetMode());
        }
        const std::string logo = holds && i < logos.size() ? logos[i] : std::string();
        e->SetLogo(logo);
        if (CZuItem* place = e->SearchChildCItem("RealtimeEffectLogo", "", false)) {
            // The old logo is removed first, so a line whose effect has none does not keep the
            // previous picture.
            place->images.clear();
            if (!logo.empty())
                place->images[""] = logo;
        }
    }
    // The lines are up to date again, so the next change may send a new Clear.
    m_clearSent = 0;
}

bool CLDViewEffectRealtimeListView::CanDrag(int index, int direction) const
{
    // Both ends must hold an effect: of three effects, the one at index 2 cannot go down, as 3 is
    // out of range.
    const int to = index + direction;
    return index >= 0 && index < m_effects && to >= 0 && to < m_effects;
}

void CLDViewEffectRealtimeListView::MoveElement(int from, int to)
{
    if (from == to || m_controller == nullptr)
        return;
    int newIndex = -1;
    if (FAILED(m_controller->MoveUnit(from, to, &newIndex, GetChain())))
        return;
    // The cursor follows the moved effect to the index reported by the controller. It is set
    // directly, because the Refresh that follows redraws all lines with it.
    m_cursor = newIndex;
    Refresh();
    // Comes after Refresh, which lowers the flag; in the other order an earlier Clear could hold
    // this one back.
    PostClear();
}

void CLDViewEffectRealtimeListView::ShowDropCursor(int index)
{
    int last = -1;
    for (int t = 0; t < GetLineCount(); ++t)
        if (const auto* e = GetElement(t); e != nullptr && e->GetState() == 0)
            last = t;
    // A position past the effects is pulled back to the last one, or to -1 when there are none.
    index = std::min(index, last);
    // The marker is made on first use and then kept as a child of the list, so later calls only
    // move or hide it.
    if (m_marker == nullptr) {
        auto marker = std::make_unique<CZuItemPlain>();
        marker->name = "EffectElementDropCursor";
        const std::filesystem::path image = GetStage() != nullptr ? GetStage()->GetDataPath() / "EffectElementDropCursor.png"
                                                                  : std::filesystem::path();
        std::error_code ec;
        if (!image.empty() && std::filesystem::exists(image, ec))
            marker->images[""] = "EffectElementDropCursor.png";
        else
            marker->fill = "#4d80de";
        marker->SetColorDepth(230);
        // The marker lies over the lines and must not take the mouse from them.
        marker->SetMouseEnabled(false);
        m_marker = AddChild(std::move(marker));
    }
    if (index < 0 || index == m_cursor) {
        m_marker->SetVisible(false);
        return;
    }
    const CZuRect line = GetLineRect(index);
    // Above the cursor's line the bar marks the upper edge, below it the lower edge. For a line at
    // y 100 with height 40, that is 100 or 135.
    const int y = index < m_cursor ? line.y : line.Bottom() - 5;
    m_marker->SetRect({line.x, y, line.w, 5});
    m_marker->SetVisible(true);
    m_marker->BringToTop();
}

void CLDViewEffectRealtimeListView::RemoveCursorEffect()
{
    if (m_controller == nullptr || m_cursor < 0)
        return;
    // Giving the same index again redraws the selection, and drops the cursor to -1 if that line
    // no longer exists.
    if (SUCCEEDED(m_controller->RemoveEffect(nullptr, m_cursor, GetChain())))
        SetCursor(m_cursor);
    PostClear();
}

bool CLDViewEffectRealtimeListView::OnCommand(const CZuCommand& command)
{
    // The pointer is trusted to be an element, so whoever fills it in a command for this list must
    // put nothing else there. Without one the index is -1, and only the Plugin commands go on.
    auto* element = static_cast<CLDViewEffectRealtimeListViewElement*>(command.pointers[0]);
    const int index = element != nullptr ? IndexOf(element) : -1;
    if (EqualsNoCase(command.group, "Plugin")) {
        if (EqualsNoCase(command.name, "PluginElementDrop"))
            MoveElement(command.Int(0), command.Int(1));
        return false; // the chainer follows both drag commands too
    }
    if (index < 0 || m_controller == nullptr)
        return false;
    const int chain = GetChain();
    if (EqualsNoCase(command.group, "RealtimeEffect")) {
        if (EqualsNoCase(command.name, "SelectRealtimeEffect")) {
            // The cursor moves only after a successful choice, so a cancelled or failed one leaves
            // the selection alone.
            if (SUCCEEDED(m_controller->SelectEffect(nullptr, index, chain)))
                SetCursor(index);
        } else if (EqualsNoCase(command.name, "RealtimeEffectShowPropaties")) {
            (void)m_controller->ShowProperties(nullptr, index, chain);
            SetCursor(index);
        } else if (EqualsNoCase(command.name, "Bypass")) {
            (void)m_controller->SetUnitBypass(index, command.texts[1] != "On", chain);
        } else {
            return false;
        }
        // Sent for failed calls too, as the results above are not passed on.
        PostClear();
        return true;
    }
    if (EqualsNoCase(command.group, "Connect")) {
        // In pin clicks this is the state wanted after the click. Swaps carry an empty text and do
        // not use it.
        const bool on = command.texts[1] == "ON";
        if (EqualsNoCase(command.name, "InputPinClick"))
            (void)m_controller->SetInputPinStatus(index, command.Int(0), on, chain);
        else if (EqualsNoCase(command.name, "OutputPinClick"))
            (void)m_controller->SetOutputPinStatus(index, command.Int(0), on, chain);
        else if (EqualsNoCase(command.name, "SwapInputPin") || EqualsNoCase(command.name, "SwapOutputPin"))
            (void)m_controller->SwapPins(index, command.Int(0), command.Int(1), EqualsNoCase(command.name, "SwapInputPin"),
                                         chain);
        else
            return false;
        Send("RealtimeEffect", "RefreshItems");
        CZuCommand clear = MakeCommand("RealtimeEffect", "Clear");
        // Clear goes out with the post flag, while RefreshItems above is sent without it. It also
        // bypasses PostClear, so m_clearSent neither blocks it nor is raised by it.
        clear.SetPost(1);
        SendCommand(clear);
        return true;
    }
    return false;
}

} // namespace effectviews
