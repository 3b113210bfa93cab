/*
 * Ties the input step's items on the stage to the input controller. Control runs in a loop: a
 * click reaches a view's OnCommand, which calls the controller, and the controller's notices come
 * back through the other overrides, which find items by name and set their mode, text, visibility
 * or place. A view handles no command until Attach has set m_input, normally at the end of
 * OnXMLLoadEnd. The device view works out its row from m_available and the controller's view mode,
 * so both must be current before LayoutDevices runs. The level page also rewrites its button's
 * command list as the automatic levelling starts and stops.
 */
#include "devices/input/CLDSelectInputDeviceViews.h"

#include "devices/input/CLDControllerInputImp.h"
#include "devices/recording/RecordingParts.h"
#include "devices/recording/RecordingTexts.h"
#include "platform/ui/stage/CZuCommand.h"
#include "shell/common/MessageBox.h"
#include "shell/stage/CZuCustomItems.h"
#include "shell/stage/CZuStageCustom.h"

#include <cstdlib>
#include <numeric>

using platform::ui::stage::CZuCommand;
using platform::ui::stage::CZuItem;
using platform::ui::stage::EqualsNoCase;
using platform::ui::stage::CZuItemCheckBox;
using platform::ui::stage::CZuItemComboBox;
using platform::ui::stage::CZuItemProgressBar;
using platform::ui::stage::CZuRect;

namespace {

constexpr int kFadeInMs = 800;
constexpr int kFadeOutMs = 600;
constexpr int kMoveMs = 800;
// Distance in x that a box is set to the left of its place before it slides in.
constexpr int kSlide = 15;

// Gives null when the item has no stage, the stage is of another class, or it lacks the recording
// extension. The views then skip Attach and stay inactive until someone calls it directly.
CLDControllerInputImp* StageInputController(const CZuItem& item)
{
    auto* stage = dynamic_cast<CZuStageCustom*>(item.GetStage());
    CLDRecordingExtension* extension = stage != nullptr ? stage->FindExtension<CLDRecordingExtension>() : nullptr;
    return extension != nullptr ? &extension->GetInputController() : nullptr;
}

// Asks the stage rather than the view, so items outside the view's own subtree can be found. An
// item not on a stage gets an empty list, which callers simply loop over.
std::vector<CZuItem*> StageItems(const CZuItem& item, const char* name, const char* className)
{
    if (item.GetStage() == nullptr)
        return {};
    return item.GetStage()->SearchItem(name, className);
}

void ShowAll(const CZuItem& root, const char* name, const char* className, bool visible)
{
    std::vector<CZuItem*> items;
    root.FindChildren(name, className, true, items);
    for (CZuItem* item : items)
        item->SetVisible(visible);
}

// Acts only when the wanted state differs from the one the item is in or heading for, so repeated
// layouts don't restart a running fade. An item fading out still counts as visible, hence the
// extra test that lets it be turned round.
void FadeTo(CZuItem& item, bool shown)
{
    if (shown && (!item.IsVisible() || item.IsFadingOut())) {
        item.FadeStop();
        item.FadeIn(kFadeInMs);
    } else if (!shown && item.IsVisible() && !item.IsFadingOut()) {
        item.FadeStop();
        item.FadeOut(kFadeOutMs);
    }
}

// The matches are gathered before the first call, so the callback may change items without
// disturbing the search.
template <typename Each>
void ForEachChild(const CZuItem& root, const char* name, const char* className, Each each)
{
    std::vector<CZuItem*> items;
    root.FindChildren(name, className, true, items);
    for (CZuItem* item : items)
        each(*item);
}

} // namespace

const std::array<CLDInputDeviceItems, 7>& InputDeviceRow()
{
    // Position and code differ here (code 3 comes first), so users compare entry.code and never
    // index this table by device code.
    static const std::array<CLDInputDeviceItems, 7> row{{
        {3, "MicIn", "MicInRadio", "MicInBox"},
        {1, "AnalogIn", "AnalogInRadio", "AnalogInBox"},
        {2, "DigitalIn", "DigitalInRadio", "DigitalInBox"},
        {6, "RF_MicIn", "RF_MicInRadio", "RF_MicInBox"},
        {5, "RF_LineIn", "RF_LineInRadio", "RF_LineInBox"},
        {7, "RF_OptIn", "RF_OptInRadio", "RF_OptInBox"},
        {4, "AsioIn", "AsioInRadio", "AsioInBox"},
    }};
    return row;
}

std::vector<int> CentredRow(int viewWidth, const std::vector<int>& widths, int gap)
{
    const int n = static_cast<int>(widths.size());
    // One gap is counted per box, the one after the last box included. For a view of 500, widths
    // {100, 100} and gap 20 the total is 240, so x starts at 250 - 120 = 130 and the starts are
    // 130 and 250. With no widths the result is empty.
    int x = viewWidth / 2 - (gap * n + std::accumulate(widths.begin(), widths.end(), 0)) / 2;
    std::vector<int> starts;
    for (int w : widths) {
        starts.push_back(x);
        x += w + gap;
    }
    return starts;
}

// --- Device selection ---

CLDSelectInputDeviceMain::CLDSelectInputDeviceMain()
{
    AddItemObserver(this);
}

CLDSelectInputDeviceMain::~CLDSelectInputDeviceMain()
{
    // m_input is a raw pointer that nothing here resets, so GetController() is asked as well
    // before the controller is called.
    if (m_input != nullptr && GetController() != nullptr)
        (void)m_input->RemoveView(this);
}

void CLDSelectInputDeviceMain::OnXMLLoadEnd()
{
    // Without an OffsetSize element the gap stays 0, and text that is not a number also gives 0
    // through atoi.
    for (const auto& element : elements)
        if (EqualsNoCase(element.name, "OffsetSize"))
            m_gap = std::atoi(element.text.c_str());
    if (CZuItem* hint = SearchChildCItem("HintTextOnStep1Main", "CZuItemTextBox", true))
        hint->SetText(LoadMessageText(14502));
    UpdateMasterVolumes();
    LinkDeviceButtons();
    // Registration comes last, so a notice that follows it finds the gap read, and the starting
    // hint above can't overwrite the text such a notice sets.
    if (CLDControllerInputImp* input = StageInputController(*this))
        Attach(input);
}

void CLDSelectInputDeviceMain::Attach(CLDControllerInputImp* input)
{
    m_input = input;
    if (input != nullptr)
        (void)input->AddView(this);
}

// A resize recentres the row at once. The title and the mode button keep their modes, as only an
// animated layout sets them.
void CLDSelectInputDeviceMain::OnChangedRect()
{
    LayoutDevices(false);
}

bool CLDSelectInputDeviceMain::IsRFView() const
{
    return m_input != nullptr && m_input->IsRFView();
}

void CLDSelectInputDeviceMain::UpdateMasterVolumes()
{
    // The search passes no class name, so the cast picks out the volume controls among the items
    // of that name.
    for (CZuItem* item : StageItems(*this, "MasterVolume", ""))
        if (auto* volume = dynamic_cast<CZuItemVolumeControl*>(item))
            volume->UpdateEnable();
}

// Has to run again after each change of the radio modes, as OnSelectedDevice does; nothing else
// here carries them over to the device buttons.
void CLDSelectInputDeviceMain::LinkDeviceButtons()
{
    for (const auto& device : InputDeviceRow()) {
        CZuItem* radio = SearchChildCItem(device.radio, "CZuItemButton", true);
        CZuItem* button = SearchChildCItem(device.button, "CZuItemButton", true);
        if (radio != nullptr && button != nullptr)
            button->SetMode(radio->GetMode());
    }
}

bool CLDSelectInputDeviceMain::IsShownDevice(int code) const
{
    // The range test guards the array index. Slot 0 exists only so that codes can index the array
    // directly, and it stays false.
    if (code < 1 || code > 7 || !m_available[static_cast<size_t>(code)])
        return false;
    // Codes 1 to 3 belong to the normal view and 5 to 7 to the RF view; code 4 is the one that can
    // appear in either, under the conditions below.
    const bool rfView = IsRFView();
    if (code <= 3)
        return !rfView;
    // A DSD project's view is always the RF one; its ASIO input, the DSD device, is shown
    // there beside the RF lines.
    if (code == 4)
        return !CLDControllerInputImp::IsRFMode() && (!rfView || (m_input != nullptr && m_input->IsDSDProject()));
    return rfView;
}

bool CLDSelectInputDeviceMain::OtherViewHasDevices() const
{
    // A group counts as hidden when it has an available device but shows none. With only analog
    // (1) and RF line (5) available in the normal view, 1 is shown and 5 is not, so the group 4 to
    // 7 is hidden and the result is true. If ASIO (4) is shown as well, that one device is enough
    // to make the group count as shown.
    const auto hidden = [&](int first, int last) {
        bool available = false, shown = false;
        for (int code = first; code <= last; ++code) {
            available = available || m_available[static_cast<size_t>(code)];
            shown = shown || IsShownDevice(code);
        }
        return available && !shown;
    };
    return hidden(1, 3) || hidden(4, 7);
}

// Works in a fixed order: decide which boxes show, compute their starts from the widths of those
// boxes alone, place them, then fit the frames and the triangle to the result.
void CLDSelectInputDeviceMain::LayoutDevices(bool animate)
{
    const bool rfView = IsRFView();
    const bool other = OtherViewHasDevices();
    if (animate) {
        if (CZuItem* title = SearchChildCItem("DeviceTypeTitleText", "CZuItemTextBox", true))
            title->SetMode(rfView ? "ASIO" : "DX");
        if (CZuItem* change = SearchChildCItem("ModeChange", "CZuItemButton", true))
            change->SetMode(rfView ? "ASIO" : "DX");
    }
    std::vector<CZuItem*> shown;
    for (const auto& device : InputDeviceRow()) {
        // A box absent from the layout is left out altogether, so it takes up no room in the row.
        CZuItem* box = SearchChildCItem(device.box, "CZuItemPlain", true);
        if (box == nullptr)
            continue;
        const bool show = IsShownDevice(device.code);
        if (animate)
            FadeTo(*box, show);
        else
            box->SetVisible(show);
        // Boxes are collected in row order, so shown, widths and starts share one index below.
        if (show)
            shown.push_back(box);
    }
    std::vector<CZuItem*> modeChanges;
    FindChildren("DeviceModeChange", "", true, modeChanges);
    for (CZuItem* item : modeChanges)
        if (animate)
            FadeTo(*item, other);
        else
            item->SetVisible(other);

    std::vector<int> widths;
    for (CZuItem* box : shown)
        widths.push_back(box->rect.w);
    const std::vector<int> starts = CentredRow(rect.w, widths, m_gap);
    // While the view itself is moving, boxes and frames go straight to their places instead of
    // running a second movement inside the first.
    const bool slide = animate && !IsMoving();
    for (size_t i = 0; i < shown.size(); ++i) {
        // GetRectResult gives the place a running move will end at, so y, width and height come
        // from the destination and not from a frame in mid-move. Only x is replaced.
        CZuRect place = shown[i]->GetRectResult();
        place.x = starts[i];
        if (slide) {
            // The first call, without a duration, sets the starting point and the second moves
            // from there. A box due at 130 is put at 115 and slides to 130.
            shown[i]->SetRect({place.x - kSlide, place.y, place.w, place.h});
            shown[i]->SetRect(place, kMoveMs);
        } else {
            shown[i]->SetRect(place);
        }
    }
    if (CZuItem* notFound = SearchChildCItem("DeviceNotFound", "CZuItemPlain", true))
        notFound->SetVisible(shown.empty());
    for (const bool upper : {false, true}) {
        CZuItem* frame = SearchChildCItem(upper ? "DeviceSelectUpperFrame" : "DeviceSelectUnderFrame", "CZuItemPlain", true);
        if (frame == nullptr)
            continue;
        // The frames link devices, so fewer than two shown boxes hide both. The upper one also
        // needs devices in the other view.
        frame->SetVisible(shown.size() >= 2 && (!upper || other));
        if (shown.size() >= 2) {
            // The frame runs from the middle of the first box to the middle of the last. Starts
            // {130, 250} with widths of 100 give left 180, right 300 and a width of 120. front()
            // and back() need filled lists, which the size test ensures.
            const int left = starts.front() + widths.front() / 2;
            const int right = starts.back() + widths.back() / 2;
            const CZuRect place{left, frame->GetRectResult().y, right - left, frame->GetRectResult().h};
            frame->SetRect(place, slide ? kMoveMs : 0);
        }
    }
    // Must follow the placing of the boxes, since it reads their final rectangles.
    PlaceHintTriangle();
}

void CLDSelectInputDeviceMain::PlaceHintTriangle()
{
    // 0 stands for no selection, here also used without a controller; the triangles are then
    // hidden.
    const int device = m_input != nullptr ? m_input->GetSelectedDevice() : 0;
    CZuItem* box = nullptr;
    for (const auto& entry : InputDeviceRow())
        if (entry.code == device)
            box = SearchChildCItem(entry.box, "CZuItemPlain", true);
    for (CZuItem* triangle : StageItems(*this, "HintPanelTriangleBase", "CZuItemPlain")) {
        if (device == 0 || box == nullptr) {
            triangle->SetVisible(false);
            continue;
        }
        // The box's final place, in the triangle's parent's coordinates.
        const CZuRect target = box->GetRectResult();
        const CZuRect boxStage = box->StageRect();
        // Taking the box's own x from its stage x leaves the stage x of its parent, to which the
        // final x is added, so the sum holds even while the box slides. With a box at 115 (stage
        // 155) heading for 130 and 100 wide, the centre is 155 - 115 + 130 + 50 = 220. A triangle
        // 10 wide whose parent is at stage 20 then goes to 220 - 20 - 5 = 195.
        const int centre = boxStage.x - box->rect.x + target.x + target.w / 2;
        const int parentX = triangle->GetParent() != nullptr ? triangle->GetParent()->StageRect().x : 0;
        const CZuRect place{centre - parentX - triangle->rect.w / 2, triangle->rect.y, triangle->rect.w,
                            triangle->rect.h};
        // Read before SetVisible(true), which would hide the fact that the triangle was not
        // showing. One that is just appearing jumps to its place; one already on view glides from
        // the device selected before.
        const bool jump = !triangle->IsVisible() || triangle->IsFadingIn();
        triangle->SetVisible(true);
        triangle->SetRect(place, jump ? 0 : kMoveMs);
    }
}

HRESULT CLDSelectInputDeviceMain::OnDeviceAvailability(bool analog, bool digital, bool microphone, bool asio,
                                                       bool rfLine, bool rfMicrophone, bool rfOptical)
{
    // The values stand in order of device code after the unused slot 0, which is the order
    // IsShownDevice and OtherViewHasDevices index by.
    m_available = {false, analog, digital, microphone, asio, rfLine, rfMicrophone, rfOptical};
    ShowAll(*this, "DxDriverSetup", "CZuItemButton", analog || digital || microphone);
    ShowAll(*this, "AsioDriverSetup", "CZuItemButton", asio || rfLine || rfMicrophone || rfOptical);
    if (rfLine && m_input != nullptr) {
        if (m_avLines == nullptr)
            m_avLines = dynamic_cast<CZuItemComboBox*>(SearchChildCItem("SelectRFAVLine", "CZuItemComboBox", true));
        if (m_avLines != nullptr) {
            // The notice can come more than once, so the list is emptied before it is filled, and
            // the selection is then taken from the controller's index.
            m_avLines->DeleteStringAll();
            for (const std::string& line : m_input->GetAVLines())
                (void)m_avLines->AddString(line, "");
            m_avLines->SelectString(m_input->GetAVLineIndex());
        }
    }
    // Runs after m_available is stored, because the layout reads it.
    LayoutDevices(true);
    return S_OK;
}

HRESULT CLDSelectInputDeviceMain::OnSelectedDevice(int device)
{
    for (const auto& entry : InputDeviceRow())
        if (CZuItem* radio = SearchChildCItem(entry.radio, "CZuItemButton", true))
            radio->SetMode(entry.code == device ? "active" : "inactive");
    // Follows the loop above, since it copies the radio modes just set.
    LinkDeviceButtons();
    UpdateMasterVolumes();
    CZuCommand change;
    change.group = "SceneChange";
    change.name = "Change";
    // Codes 1 to 7 ask for the scene "Mode1"; any other value, such as 0 for no device, asks for
    // "All".
    change.texts = {"Mode", device >= 1 && device <= 7 ? "Mode1" : "All", "Step1"};
    SendCommand(change);
    PlaceHintTriangle();
    if (CZuItem* hint = SearchChildCItem("HintTextOnStep1Main", "CZuItemTextBox", true))
        hint->SetText(LoadMessageText(device != 0 ? 14503 : 14502));
    return S_OK;
}

// State 2 is the running state, the one the level page shows as "processing". Device setup stays
// disabled for that time and is enabled by any other state.
HRESULT CLDSelectInputDeviceMain::OnAutoLevelArrangeState(int state)
{
    std::vector<CZuItem*> buttons;
    FindChildren("DeviceSetup", "", true, buttons);
    for (CZuItem* button : buttons)
        button->SetEnable(state != 2);
    return S_OK;
}

// Returns true for each command name it knows, even if no entry matches or the controller refuses,
// and false for the rest or while there is no controller.
bool CLDSelectInputDeviceMain::OnCommand(const CZuCommand& command)
{
    if (m_input == nullptr)
        return false;
    if (EqualsNoCase(command.name, "SelectDevice")) {
        // The third text carries the button's name, which the table turns into a code: "MicIn"
        // selects device 3.
        for (const auto& entry : InputDeviceRow())
            if (EqualsNoCase(command.texts[2], entry.button)) {
                (void)m_input->SelectInputDevice(entry.code, true);
                return true;
            }
        return true;
    }
    if (EqualsNoCase(command.name, "ShowDevice")) {
        // "DX" asks for the normal view and any other text for the RF one. The row is laid out
        // again only if the controller accepts the change, so the boxes keep matching its view.
        if (SUCCEEDED(m_input->SetViewMode(!EqualsNoCase(command.texts[0], "DX"))))
            LayoutDevices(true);
        return true;
    }
    if (EqualsNoCase(command.name, "SelectAVLine") && command.texts[0] == "1") {
        auto* lines = dynamic_cast<CZuItemComboBox*>(SearchChildCItem("SelectRFAVLine", "CZuItemComboBox", true));
        // If the controller refuses the line, the box goes back to the index the controller holds.
        // Device 5, the RF line input, is selected in either case.
        if (lines != nullptr && FAILED(m_input->SelectAVLine(lines->GetListBox()->GetSelectedIndex())))
            lines->SelectString(m_input->GetAVLineIndex());
        (void)m_input->SelectInputDevice(5, true);
        return true;
    }
    return false;
}

// --- Noise reduction page ---

CLDSelectInputDeviceNoiseReduction::CLDSelectInputDeviceNoiseReduction()
{
    AddItemObserver(this);
}

CLDSelectInputDeviceNoiseReduction::~CLDSelectInputDeviceNoiseReduction()
{
    if (m_input != nullptr && GetController() != nullptr)
        (void)m_input->RemoveView(this);
}

void CLDSelectInputDeviceNoiseReduction::OnXMLLoadEnd()
{
    if (CLDControllerInputImp* input = StageInputController(*this))
        Attach(input);
}

void CLDSelectInputDeviceNoiseReduction::Attach(CLDControllerInputImp* input)
{
    m_input = input;
    if (input != nullptr)
        (void)input->AddView(this);
}

CZuItemComboBox* CLDSelectInputDeviceNoiseReduction::SourceMedia() const
{
    return dynamic_cast<CZuItemComboBox*>(SearchChildCItem("SourceMediaCombo", "CZuItemComboBox", true));
}

HRESULT CLDSelectInputDeviceNoiseReduction::OnNoiseReductionLists(const Texts& names, const std::vector<int>& types)
{
    // Stored before the box is looked up, so the types are kept even if the layout has no box.
    // They run parallel to the names: ShowSourceIcon uses the list index to look up the type.
    m_types = types;
    CZuItemComboBox* combo = SourceMedia();
    if (combo == nullptr)
        return E_FAIL;
    combo->DeleteStringAll();
    for (const std::string& name : names)
        (void)combo->AddString(name, "");
    return S_OK;
}

// Expects OnNoiseReductionLists to have come first; with no types stored, the icon gets the empty
// mode.
HRESULT CLDSelectInputDeviceNoiseReduction::OnNoiseReductionType(int index)
{
    CZuItemComboBox* combo = SourceMedia();
    if (combo == nullptr)
        return E_FAIL;
    combo->GetListBox()->SelectString(index, false);
    ShowSourceIcon(index);
    return S_OK;
}

// Each item is optional here: a missing one is skipped and the result is still S_OK, unlike in the
// two notices above, which fail without the box.
HRESULT CLDSelectInputDeviceNoiseReduction::OnUseNoiseReduction(bool on)
{
    if (auto* check = dynamic_cast<CZuItemCheckBox*>(SearchChildCItem("NRAvailableCheck", "CZuItemCheckBox", true)))
        check->SetCheck(on); // sends no command
    if (CZuItem* combo = SourceMedia())
        combo->SetEnable(on);
    if (CZuItem* icon = SearchChildCItem("NRSelectedSourceMediaIcon", "CZuItemPlain", true))
        icon->SetVisible(on);
    return S_OK;
}

void CLDSelectInputDeviceNoiseReduction::ShowSourceIcon(int index)
{
    CZuItem* icon = SearchChildCItem("NRSelectedSourceMediaIcon", "CZuItemPlain", true);
    if (icon == nullptr)
        return;
    // An index outside the list, such as -1 for no selection, counts as type 0 and gives the empty
    // mode. With types {16, 8192}, index 1 gives "CasetteTape" and index 2 gives "".
    const int type = index >= 0 && index < static_cast<int>(m_types.size()) ? m_types[static_cast<size_t>(index)] : 0;
    icon->SetMode(type == 16 ? "Record" : type == 8192 ? "CasetteTape" : "");
}

bool CLDSelectInputDeviceNoiseReduction::OnCommand(const CZuCommand& command)
{
    if (m_input == nullptr)
        return false;
    if (EqualsNoCase(command.name, "NRAvailableClick")) {
        // A click marked "NoNotify" is consumed without reaching the controller. Otherwise "On"
        // gives 1, an empty first text falls back to the number in Int(0), and any other text,
        // such as "Off", gives 0.
        if (SearchChildCItem("NRAvailableCheck", "CZuItemCheckBox", true) != nullptr && !EqualsNoCase(command.texts[1], "NoNotify"))
            (void)m_input->SetUseNoiseReduction(
                EqualsNoCase(command.texts[0], "On") || (command.texts[0].empty() && command.Int(0) != 0) ? 1 : 0);
        return true;
    }
    // The list change is matched by the box's name too, so changes in other boxes fall through and
    // return false.
    if (EqualsNoCase(command.name, "ListBoxSelectChanged") && EqualsNoCase(command.texts[2], "SourceMediaCombo")) {
        if (CZuItemComboBox* combo = SourceMedia()) {
            const int index = combo->GetSelectedIndex();
            (void)m_input->SetNoiseReductionType(index);
            ShowSourceIcon(index);
        }
        return true;
    }
    return false;
}

// --- Level arrangement page ---

CLDSelectInputDeviceLevelArrangement::CLDSelectInputDeviceLevelArrangement()
{
    AddItemObserver(this);
}

CLDSelectInputDeviceLevelArrangement::~CLDSelectInputDeviceLevelArrangement()
{
    if (m_input != nullptr && GetController() != nullptr)
        (void)m_input->RemoveView(this);
    // Observing ends before the children go, so commands they send on the way out don't reach a
    // page being torn down. They are removed here because the base class destructor runs only
    // after m_buttonCommands and the other members are gone.
    RemoveItemObserver(this);
    // Children that look at their page as they go find it whole.
    while (!Children().empty())
        (void)RemoveChild(Children().back().get());
}

void CLDSelectInputDeviceLevelArrangement::OnXMLLoadEnd()
{
    // Saved before the first SetButtonMode, which replaces the button's list with a filtered one.
    // Without this copy the stop command would be lost for good.
    if (CZuItem* button = SearchChildCItem("AutoLevelArrangementB", "", true))
        m_buttonCommands = button->commands;
    SetButtonMode("Start");
    if (CLDControllerInputImp* input = StageInputController(*this))
        Attach(input);
}

void CLDSelectInputDeviceLevelArrangement::Attach(CLDControllerInputImp* input)
{
    m_input = input;
    if (input != nullptr)
        (void)input->AddView(this);
}

HRESULT CLDSelectInputDeviceLevelArrangement::OnProjectChanged(bool hasProject)
{
    // State 1 is neither error, running nor complete, so it puts the page back to its idle look.
    // Losing the project changes nothing here.
    if (hasProject)
        (void)OnAutoLevelArrangeState(1);
    return S_OK;
}

HRESULT CLDSelectInputDeviceLevelArrangement::OnAutoLevelArrangeState(int state)
{
    const bool processing = state == 2;
    // -1 is an error, 2 running and 3 complete; any other state hides the status text.
    const char* status = state == -1 ? "error" : processing ? "processing" : state == 3 ? "complete" : "hide";
    const bool hidden = state != -1 && !processing && state != 3;
    ForEachChild(*this, "AutoLevelArrangementStatus", "CZuItemTextBox", [&](CZuItem& text) {
        text.SetMode(status);
        text.SetVisible(!hidden);
    });
    SetButtonMode(processing ? "Stop" : "Start");
    // The old time is cleared and the bar below set to 0 on a new run, so nothing from the last
    // run shows until the first progress notice.
    ForEachChild(*this, "AutoLevelArrangeRemainTime", "CZuItemTextBox", [&](CZuItem& text) {
        text.SetText({});
        text.SetVisible(processing);
    });
    ForEachChild(*this, "AutoLevelArrangementRemain", "CZuItemProgressBar", [&](CZuItem& item) {
        if (processing)
            if (auto* bar = dynamic_cast<CZuItemProgressBar*>(&item))
                bar->SetPos(0);
        item.SetVisible(processing);
    });
    // The balance can be used only when idle or complete, with a record volume and at least two
    // channels. With a volume and two channels, state 1 enables it while 2 and -1 disable it.
    const bool balance = (state == 3 || hidden) && m_input != nullptr && m_input->IsRecordVolumeAvailable() &&
                         m_input->GetRecordChannelCount() > 1;
    ForEachChild(*this, "VolumeBalance", "CZuItemSlider", [&](CZuItem& slider) { slider.SetEnable(balance); });
    return S_OK;
}

HRESULT CLDSelectInputDeviceLevelArrangement::OnAutoLevelArrangeProgress(int totalSeconds, int remainingSeconds)
{
    const std::string remain = FillNumbers(LoadMessageText(9005), {remainingSeconds});
    ForEachChild(*this, "AutoLevelArrangeRemainTime", "CZuItemTextBox", [&](CZuItem& text) { text.SetText(remain); });
    ForEachChild(*this, "AutoLevelArrangementRemain", "CZuItemProgressBar", [&](CZuItem& item) {
        if (auto* bar = dynamic_cast<CZuItemProgressBar*>(&item)) {
            // The bar shows elapsed time, not what remains: with 60 seconds in total and 45 left,
            // the range is 0 to 60 and the position 15.
            bar->SetRange(0, totalSeconds);
            bar->SetPos(totalSeconds - remainingSeconds);
        }
    });
    return S_OK;
}

HRESULT CLDSelectInputDeviceLevelArrangement::OnSelectedDevice(int device)
{
    // Ordered by device code, not by row position, as it is indexed with device - 1. Codes outside
    // 1 to 7 give an empty mode.
    static constexpr const char* kIcons[] = {"AnalogIn", "DigitalIn", "MicIn", "ASIO", "RF_LineIn", "RF_MicIn", "RF_OptIn"};
    const std::string icon = device >= 1 && device <= 7 ? kIcons[device - 1] : "";
    ForEachChild(*this, "SelectedInputDeviceIcon", "CZuItemPlain", [&](CZuItem& item) { item.SetMode(icon); });
    ForEachChild(*this, "SourceIconCaption", "CZuItemTextBox", [&](CZuItem& item) { item.SetMode(icon); });
    const bool volume = m_input != nullptr && m_input->IsRecordVolumeAvailable();
    ForEachChild(*this, "AutoLevelArrangementB", "", [&](CZuItem& button) { button.SetEnable(volume); });
    ShowAll(*this, "DirectXFrame", "", device != 4);
    ShowAll(*this, "AsioFrame", "", device == 4);
    // For the ASIO input (4) the group's own visibility is left as it was; just the two frames
    // above are switched.
    if (device != 4)
        ShowAll(*this, "AutoLevelArrangementGroup", "", m_input != nullptr && m_input->IsAutoLevelArrangeAvailable());
    const bool dsd = m_input != nullptr && m_input->IsDSDProject();
    ForEachChild(*this, "LevelArrangementGuide", "", [&](CZuItem& guide) { guide.SetMode(dsd ? "DSDMode" : "NormalMode"); });
    ShowAll(*this, "SelectRecordingChannelDirectX", "CZuItemComboBox", m_input != nullptr && !dsd);
    return S_OK;
}

void CLDSelectInputDeviceLevelArrangement::SetButtonMode(const char* mode)
{
    // The mode doubles as the start of the command name: "Start" keeps StartAutoLevelArrange and
    // drops StopAutoLevelArrange. Commands with other names are kept, in their order.
    const std::string wanted = std::string(mode) + "AutoLevelArrange";
    std::vector<CZuCommand> sent;
    for (const CZuCommand& command : m_buttonCommands)
        if (!EqualsNoCase(command.name, "StartAutoLevelArrange") && !EqualsNoCase(command.name, "StopAutoLevelArrange"))
            sent.push_back(command);
        else if (EqualsNoCase(command.name, wanted))
            sent.push_back(command);
    ForEachChild(*this, "AutoLevelArrangementB", "", [&](CZuItem& button) {
        button.SetMode(mode);
        // With no saved commands the button keeps its own list, which would otherwise be emptied.
        if (!m_buttonCommands.empty())
            button.commands = sent;
    });
}

// Chosen anew on each call from the controller's current selection, so the channel notices act on
// the box of whichever device is selected when they arrive. Without a controller it is the DirectX
// box.
CZuItemComboBox* CLDSelectInputDeviceLevelArrangement::ChannelBox() const
{
    const bool asio = m_input != nullptr && m_input->GetSelectedDevice() == 4;
    return dynamic_cast<CZuItemComboBox*>(
        SearchChildCItem(asio ? "SelectRecordingChannelAsio" : "SelectRecordingChannelDirectX", "CZuItemComboBox", true));
}

HRESULT CLDSelectInputDeviceLevelArrangement::OnRecordChannelCounts(const std::vector<unsigned>& counts)
{
    CZuItemComboBox* combo = ChannelBox();
    if (combo == nullptr)
        return S_OK;
    // Number and selection are read before the list is emptied. If the new list is as long as the
    // old one, the selected index is kept: index 2 of three entries survives another list of
    // three, while a list of two goes back to index 0.
    const int before = combo->GetStringNumber();
    const int selected = combo->GetSelectedIndex();
    combo->DeleteStringAll();
    for (const unsigned count : counts)
        (void)combo->AddString(ChannelEntryText(static_cast<int>(count)), "");
    combo->SelectString(combo->GetStringNumber() == before ? selected : 0);
    return S_OK;
}

HRESULT CLDSelectInputDeviceLevelArrangement::OnRecordChannelCount(int channels)
{
    CZuItemComboBox* combo = ChannelBox();
    if (combo == nullptr)
        return S_OK;
    std::vector<int> matches;
    // The entry is found by its text, so it must be built by the same ChannelEntryText that filled
    // the box. A channel count not in the list selects the first entry.
    combo->SelectString(combo->String2Index(ChannelEntryText(channels), matches) > 0 ? matches.front() : 0);
    return S_OK;
}

bool CLDSelectInputDeviceLevelArrangement::OnCommand(const CZuCommand& command)
{
    if (m_input == nullptr)
        return false;
    if (EqualsNoCase(command.name, "StartAutoLevelArrange")) {
        // A failed start is shown through the page's own state handler, which brings up the error
        // text and leaves the button in start mode for another try.
        if (FAILED(m_input->StartAutoLevelArrange()))
            (void)OnAutoLevelArrangeState(-1);
        return true;
    }
    if (EqualsNoCase(command.name, "StopAutoLevelArrange")) {
        (void)m_input->StopAutoLevelArrange();
        return true;
    }
    if (EqualsNoCase(command.name, "ChannelSelectChanged")) {
        if (CZuItemComboBox* combo = ChannelBox())
            (void)m_input->SetRecordChannelCount(combo->GetSelectedIndex());
        return true;
    }
    return false;
}
