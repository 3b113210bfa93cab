/*
 * Runs the output step: the user picks a disc drive or a file format as target, and the start
 * command sends the song there. The base class ties a view to its stage and to the output
 * controller; the main view fills the choices, keeps buttons and scene in line with the
 * controller's output kind, and passes project events on to the companion views. A run is carried
 * out by one of three workers on an observer thread, while device notifications arriving at this
 * view are relayed to that worker. The thread must have ended before the workers are freed.
 */
#include "output/views/OutputViews.h"

#include "model/helpers/Trace.h"
#include "model/project/CLDProject.h"
#include "output/controllers/CBWDiskBoundary.h"
#include "output/controllers/OutputParts.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"
#include "platform/messages/Messages.h"
#include "shell/controllers/CLDControllerProject.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuStageCustom.h"


using platform::ui::stage::CZuCommand;
using platform::ui::stage::CZuItem;
using platform::ui::stage::CZuItemComboBox;
using platform::ui::stage::EqualsNoCase;

// ---------------------------------------------------------------- common

CLDSelectOutputView::CLDSelectOutputView(const char* className, const char* group)
    : m_className(className), m_group(group)
{
}

// Keeps the project only if an output controller can be found; the device need not be open. The
// pointer may be null, as ForEachOutputView passes null for a project of another class.
HRESULT CLDSelectOutputView::OnProjectCreated(CLDProject* project)
{
    if (AnyController() == nullptr)
        return E_FAIL;
    m_project = project;
    return 0;
}

// The qualified call stays with the base behaviour even where a derived view overrides
// OnProjectCreated.
HRESULT CLDSelectOutputView::OnProjectOpened(CLDProject* project) { return CLDSelectOutputView::OnProjectCreated(project); }

CLDSelectOutputView::~CLDSelectOutputView()
{
    // Leaves the controller it was added to, kept from OnXMLLoadEnd, instead of looking one up
    // again, since the lookup may have a different answer by now.
    if (m_registeredWith != nullptr)
        m_registeredWith->RemoveView(this);
    if (GetStage() != nullptr)
        GetStage()->RemoveCommandObserver(this);
}

// Signs up for the commands of its group and for the controller's notifications. The destructor
// undoes both.
void CLDSelectOutputView::OnXMLLoadEnd()
{
    if (GetStage() != nullptr)
        GetStage()->AddCommandObserver(m_group, this);
    if (CLDControllerOutput* controller = AnyController()) {
        controller->AddView(this);
        m_registeredWith = controller;
    }
}

CZuStageCustom* CLDSelectOutputView::Stage() const { return dynamic_cast<CZuStageCustom*>(GetStage()); }

// Finds the controller whether or not its device is open. One set for tests goes first; otherwise
// it comes from the stage's output extension, and the result is null when there is no such stage
// or extension.
CLDControllerOutput* CLDSelectOutputView::AnyController()
{
    if (m_testController != nullptr)
        return m_testController;
    CZuStageCustom* stage = Stage();
    CLDOutputExtension* extension = stage != nullptr ? stage->FindExtension<CLDOutputExtension>() : nullptr;
    return extension != nullptr ? &extension->GetOutputController() : nullptr;
}

// Gives the controller only while its device is open, so one null check in a caller covers both a
// missing controller and a closed device. Work that must also happen with the device closed uses
// AnyController.
CLDControllerOutput* CLDSelectOutputView::Controller()
{
    CLDControllerOutput* controller = AnyController();
    return controller != nullptr && controller->IsDeviceOpen() ? controller : nullptr;
}

bool CLDSelectOutputView::OnCommand(const CZuCommand& command)
{
    if (!EqualsNoCase(command.group, m_group))
        return false;
    return OnViewCommand(command);
}

// Looks through the whole stage first, so that a view can reach items of other panes, and then
// among its own children. With `own`, or without a stage, only the children are searched. The
// result may be null.
CZuItem* CLDSelectOutputView::Item(std::string_view name, std::string_view cls, bool own) const
{
    if (own || GetStage() == nullptr)
        return SearchChildCItem(name, cls, true);
    CZuItem* item = GetStage()->FindItem(name, cls);
    return item != nullptr ? item : SearchChildCItem(name, cls, true);
}

// Like ShowItem and EnableItem, does nothing for a name that is not found, so a layout may leave
// items out.
void CLDSelectOutputView::SetItemText(std::string_view name, const std::string& text)
{
    if (CZuItem* item = Item(name))
        item->SetText(text);
}

void CLDSelectOutputView::ShowItem(std::string_view name, bool show)
{
    if (CZuItem* item = Item(name))
        item->SetVisible(show);
}

void CLDSelectOutputView::EnableItem(std::string_view name, bool enable)
{
    if (CZuItem* item = Item(name))
        item->SetEnable(enable);
}

int CLDSelectOutputView::Message(uint32_t id, uint32_t flags) { return ShowMessageId(id, flags); }
int CLDSelectOutputView::MessageText(const std::string& text, uint32_t flags) { return ShowMessageText(text, flags); }

// Asks for the scene change through a stage command. This view uses Mode0 for no target, Mode1 for
// a CD, Mode2 for WAVE, Mode3 for DSF and Mode4 for a DSD disc.
void CLDSelectOutputView::SceneMode(const char* mode)
{
    if (GetStage() == nullptr)
        return;
    CZuCommand command;
    command.group = "SceneChange";
    command.name = "Change";
    command.texts = {"Mode", mode, "Step3"};
    GetStage()->DispatchCommand(command);
}

void CLDSelectOutputView::MarkModified()
{
    if (CZuStageCustom* stage = Stage())
        stage->SetChanged(true);
}

// ---------------------------------------------------------------- main view

namespace {
constexpr uint32_t kExclamation = MB_ICONEXCLAMATION;
// The setting buttons of the layout, each with the icon that follows its state.
struct SettingButton {
    const char* button;
    const char* icon;
};
constexpr SettingButton kSettingButtons[] = {{"ButtonCDRSetting", "CDRIcon"}, {"ButtonWaveFileSetting", "WaveFileIcon"}};
// The last character of the drive's name, so a name ending in E gives "E". The empty case is
// handled apart because size() - 1 would wrap around.
std::string DriveKey(const std::string& drive) { return drive.empty() ? std::string() : drive.substr(drive.size() - 1); }
// The views beside the main one that hear of the project's notifications.
constexpr const char* kCompanionViews[] = {
    "CLDSelectOutputCDR",          "CLDSelectOutputSongList",         "CLDSelectOutputWaveFile",
    "CLDSelectOutputDsdFile",      "CLDSelectOutputWaveFileConv",     "CLDSelectOutputDsdFileConv",
    "CLDSelectOutputCDRConv",      "CLDSelectOutputWaveFileSongList", "CLDSelectOutputDsdFileSongList",
    "CLDSelectOutputDVRA1000FileSongList"};
} // namespace

CLDSelectOutputMain::CLDSelectOutputMain() : CLDSelectOutputView("CLDSelectOutputMain", "Step3Main") {}

// The order matters: first no more project events, then the end of the observer thread, which
// works on one of the workers by reference, and only then are the workers freed.
CLDSelectOutputMain::~CLDSelectOutputMain()
{
    if (m_projectController != nullptr)
        m_projectController->RemoveView(this);
    EndOutputWorkerObserver();
    m_cdr.reset();
    m_dsdDisc.reset();
    m_file.reset();
}

void CLDSelectOutputMain::OnXMLLoadEnd()
{
    CLDSelectOutputView::OnXMLLoadEnd();
    // The null check keeps the view from being added twice if the layout is loaded again.
    if (CZuStageCustom* stage = Stage(); stage != nullptr && m_projectController == nullptr) {
        m_projectController = &stage->GetProjectController();
        m_projectController->AddView(this);
    }
    SetItemText("HintTextOnStep3Main", LoadMessageText(14509));
    // Hidden, yet still in use: its selection is the current drive that the device and media
    // events are compared with.
    ShowItem("ComboCDRDrive", false);
    ShowItem("CDRCaptionPcmMode", false);
    ShowItem("WaveCaptionPcmMode", false);
    for (const char* name : {"ComboOutputDisc", "ComboOutputFile", "CDRCaption", "WaveCaption"})
        ShowItem(name, true);
    for (const SettingButton& setting : kSettingButtons) {
        CZuItem* button = Item(setting.button, "CZuItemButton");
        CZuItem* icon = Item(setting.icon);
        // Attached only when both items exist, since the hook copies the button's state to the
        // icon.
        if (button != nullptr && icon != nullptr)
            button->AttachHookModule(std::make_unique<CHookLinkItemState>(icon));
    }
}

void CLDSelectOutputMain::CHookLinkItemState::OnHostDrawn()
{
    const CZuItem* host = GetHostItem();
    if (host == nullptr || m_linked == nullptr)
        return;
    // The icon takes the button's mode, except that a button under the mouse shows "hot" unless it
    // is active: inactive and hot gives "hot", active and hot stays "active". The mode is set only
    // when it differs, so drawing an unchanged button changes nothing.
    std::string mode = host->GetMode();
    if (!EqualsNoCase(mode, "active") && host->IsHot())
        mode = "hot";
    if (mode != m_linked->GetMode())
        m_linked->SetMode(std::move(mode));
}

// A kind other than the two disc kinds leads to the file worker. The result is null until
// MakeWorkers has run.
CBWOutputWorker* CLDSelectOutputMain::Worker(int32_t kind) const
{
    if (kind == kOutputCdr)
        return m_cdr.get();
    if (kind == kOutputDsdDisc)
        return m_dsdDisc.get();
    return m_file.get();
}

// May be called repeatedly: existing workers are kept, and just their controller is set anew. The
// user interface comes first because the workers are constructed with it.
void CLDSelectOutputMain::MakeWorkers()
{
    if (!m_ui)
        m_ui = MakeQtOutputUi();
    CLDControllerOutput* controller = AnyController();
    if (!m_cdr)
        m_cdr = std::make_unique<CBWOutputCdrWorker>(*m_ui);
    if (!m_dsdDisc)
        m_dsdDisc = std::make_unique<CBWOutputDsdDiscWorker>(*m_ui);
    if (!m_file)
        m_file = std::make_unique<CBWOutputFileWorker>(*m_ui);
    m_cdr->SetControllerOutput(controller);
    m_dsdDisc->SetControllerOutput(controller);
    m_file->SetControllerOutput(controller);
}

// Refills the drive box, which puts the first drive back as the selection, and makes sure that the
// workers exist. The answer is 1 in each case.
int32_t CLDSelectOutputMain::Update()
{
    CLDControllerOutput* controller = Controller();
    auto* driveBox = ItemAs<CZuItemComboBox>("ComboCDRDrive");
    if (driveBox != nullptr) {
        driveBox->ResetContent();
        // m_drives runs parallel to the box, entry by entry, because the box shows only the letter
        // while SelectDevice needs the full name. The two must be cleared and filled together.
        m_drives.clear();
        std::vector<std::string> drives;
        if (controller != nullptr && SUCCEEDED(controller->GetDeviceList(&drives)))
            for (const std::string& drive : drives) {
                (void)driveBox->AddString(DriveKey(drive) + ":");
                m_drives.push_back(drive);
            }
        if (!m_drives.empty()) {
            // Set before the selection is changed, so that the OnSelectCDRDrive command belonging
            // to it is swallowed by OnViewCommand and not taken for a choice by the user.
            m_skipDriveEvent = true;
            driveBox->SetCurSel(0);
        }
    }
    auto* discBox = ItemAs<CZuItemComboBox>("ComboOutputDisc");
    // Filling the disc box asks each drive and resets the choice, so it is skipped when the box
    // already has entries.
    if (discBox == nullptr || discBox->GetCount() == 0 || !m_ready)
        RefreshChoices();
    SetItemText("HintTextOnStep3Main", LoadMessageText(14509));
    MakeWorkers();
    return 1;
}

// Fills the disc and file boxes anew and picks a default that suits the project. As a side effect
// it selects the drives on the controller one after the other, so a caller that relies on a
// particular drive must select it again.
void CLDSelectOutputMain::RefreshChoices()
{
    // While this is false, ChooseDiscTarget and ChooseFileTarget return at once, so commands
    // raised by the filling do not pick a target.
    m_ready = false;
    CLDControllerOutput* controller = Controller();
    auto* discBox = ItemAs<CZuItemComboBox>("ComboOutputDisc");
    const bool dsdEngine = Stage() != nullptr && Stage()->IsRFMode();
    const bool dsdProject = m_project != nullptr && m_project->GetMode() == 2;
    if (discBox != nullptr) {
        discBox->ResetContent();
        // The box, m_discKeys and m_discKinds share their indexes: the same entry gives the text,
        // the full drive name and the output kind.
        m_discKeys.clear();
        m_discKinds.clear();
        std::vector<std::string> drives;
        if (controller != nullptr && SUCCEEDED(controller->GetDeviceList(&drives))) {
            // The first pass lists drives for CD, the second, only in RF mode, for DSD discs. A
            // drive that can do both gets two entries, and the CD entries come first.
            for (int pass = 0; pass < (dsdEngine ? 2 : 1); ++pass)
                for (const std::string& drive : drives) {
                    int32_t types = 0;
                    if (FAILED(controller->SelectDevice(drive)) || FAILED(controller->GetSupportedMediaType(&types)))
                        break;
                    // Pass 0 looks at bits 1 to 2 of the media types and pass 1 at bits 4 to 7.
                    // With types 0x12, bits 1 and 4 are set, so the drive is listed in both
                    // passes.
                    const int low = pass == 0 ? 1 : 4, high = pass == 0 ? 2 : 7;
                    bool listed = false;
                    for (int t = low; t <= high; ++t)
                        listed = listed || (types & (1 << t)) != 0;
                    if (!listed)
                        continue;
                    const std::string key = DriveKey(drive);
                    (void)discBox->AddString(FillTextId(pass == 0 ? 11127 : 11128, {key}));
                    m_discKeys.push_back(drive);
                    m_discKinds.push_back(pass == 0 ? kOutputCdr : kOutputDsdDisc);
                }
        }
        if (discBox->GetCount() > 0) {
            // A DSD project starts on the first DSD disc entry, if there is one; otherwise the
            // first entry is chosen.
            int first = 0;
            if (dsdProject)
                for (int i = 0; i < static_cast<int>(m_discKinds.size()); ++i)
                    if (m_discKinds[i] == kOutputDsdDisc) {
                        first = i;
                        break;
                    }
            discBox->SetCurSel(first);
            // Moves the drive box to the drive of the chosen entry, so that both boxes mean the
            // same device.
            if (auto* driveBox = ItemAs<CZuItemComboBox>("ComboCDRDrive"))
                for (int i = 0; i < static_cast<int>(m_drives.size()); ++i)
                    if (m_drives[i] == m_discKeys[first])
                        driveBox->SetCurSel(i);
        }
    }
    if (auto* fileBox = ItemAs<CZuItemComboBox>("ComboOutputFile")) {
        fileBox->ResetContent();
        (void)fileBox->AddString(LoadMessageText(11124));
        if (dsdEngine)
            (void)fileBox->AddString(LoadMessageText(11125));
        // Entry 1 exists only in RF mode, hence the look at the count. ChooseFileTarget relies on
        // entry 1 being DSF.
        fileBox->SetCurSel(dsdProject && fileBox->GetCount() > 1 ? 1 : 0);
    }
    m_ready = true;
}

// Also false while the device is closed, because Controller gives null then.
bool CLDSelectOutputMain::HasTracks()
{
    CLDControllerOutput* controller = Controller();
    return controller != nullptr && controller->GetTrackCount() > 0;
}

// Pressing a setting button and choosing in its box lead to the same method, so either one selects
// the target. False tells the caller that the name is not one of this view's.
bool CLDSelectOutputMain::OnViewCommand(const CZuCommand& command)
{
    const std::string& name = command.name;
    if (EqualsNoCase(name, "OnDiscSetting") || EqualsNoCase(name, "OnSelectOutputDisc"))
        ChooseDiscTarget();
    else if (EqualsNoCase(name, "OnFileSetting") || EqualsNoCase(name, "OnSelectOutputFile"))
        ChooseFileTarget();
    else if (EqualsNoCase(name, "OnSelectCDRDrive")) {
        // The flag covers a single event, the one caused by Update; the next one comes from the
        // user.
        if (m_skipDriveEvent)
            m_skipDriveEvent = false;
        else
            SelectDrive();
    } else if (EqualsNoCase(name, "OnOutputStart"))
        StartRun();
    else
        return false;
    return true;
}

void CLDSelectOutputMain::ShowDeviceFailure()
{
    CLDControllerOutput* controller = Controller();
    // Stays 0 without an open device, which leads to the general message; codes 26 and 29 have a
    // message of their own.
    int32_t code = 0;
    if (controller != nullptr)
        (void)controller->GetLastErrorCode(&code);
    (void)Message(code == 26 || code == 29 ? 57351 : 57346, kExclamation);
}

// Selects the drive of the chosen disc entry. A selection outside the list counts as success,
// since there is nothing to select; a closed device or a missing box counts as failure.
bool CLDSelectOutputMain::SelectDriveOfEntry()
{
    CLDControllerOutput* controller = Controller();
    auto* discBox = ItemAs<CZuItemComboBox>("ComboOutputDisc");
    if (controller == nullptr || discBox == nullptr)
        return false;
    const int entry = discBox->GetCurSel();
    if (entry < 0 || entry >= static_cast<int>(m_discKeys.size()))
        return true;
    return SUCCEEDED(controller->SelectDevice(m_discKeys[static_cast<size_t>(entry)]));
}

// Makes the chosen disc entry the target. It goes on only with a listed drive, a song with tracks
// and a drive that accepts the selection. When the drive refuses or the mode cannot be entered,
// the kind returns to kOutputNone, so no half-chosen target remains.
void CLDSelectOutputMain::ChooseDiscTarget()
{
    CLDControllerOutput* controller = Controller();
    if (!m_ready || controller == nullptr)
        return;
    // A drive that was not usable when the box was filled may be now (a program that held
    // it let it go, its disc came): the box asks again before it answers.
    std::vector<std::string> drives;
    if (SUCCEEDED(controller->GetDeviceList(&drives)))
        for (const std::string& drive : drives)
            ListWhenUsable(drive);
    auto* discBox = ItemAs<CZuItemComboBox>("ComboOutputDisc");
    if (discBox == nullptr || discBox->GetCount() == 0 || m_drives.empty()) {
        (void)Message(11093, kExclamation);
        return;
    }
    if (!HasTracks()) {
        (void)Message(11075, kExclamation);
        return;
    }
    // The box answers a negative index when nothing is chosen, and that is treated as the first
    // entry.
    const int entry = std::max(0, discBox->GetCurSel());
    const int32_t kind = entry < static_cast<int>(m_discKinds.size()) ? m_discKinds[static_cast<size_t>(entry)] : kOutputCdr;
    if (!SelectDriveOfEntry()) {
        RefreshChoices();
        ShowDeviceFailure();
        ResetButtons();
        controller->SetOutputKind(kOutputNone);
        return;
    }
    // Set before the mode is entered, so the views updated there already find the new kind, and
    // taken back below if entering fails.
    controller->SetOutputKind(kind);
    if (EnterDiscMode(kind)) {
        (void)platform::PostMessage(controller->GetNotifyWindow(), kOutputMsgRefreshMedia, 0, 0);
        StartButtonMode(kind);
    } else {
        controller->SetOutputKind(kOutputNone);
        StartButtonMode(kOutputNone);
    }
}

// Brings up the scene for a disc target. The song list decides: if its Update answers 0 the scene
// and the buttons stay as they were. It must be registered with the controller, and the start
// button must exist.
bool CLDSelectOutputMain::EnterDiscMode(int32_t kind)
{
    CLDControllerOutput* controller = Controller();
    auto* imp = dynamic_cast<CLDControllerOutputImp*>(controller);
    CLDViewOutput* songs = imp != nullptr ? imp->FindView("CLDSelectOutputSongList") : nullptr;
    if (songs == nullptr || Item("ButtonOutputStart") == nullptr)
        return false;
    // Kept for later, so that the other two views are updated and the capacity check is posted
    // even when the song list refuses.
    const bool ok = songs->Update() != 0;
    UpdateView("CLDSelectOutputCDRConv");
    UpdateView("CLDSelectOutputCDR");
    (void)platform::PostMessage(controller->GetNotifyWindow(), kOutputMsgCheckCapacity, 0, 500);
    if (!ok)
        return false;
    SceneMode(kind == kOutputCdr ? "Mode1" : "Mode4");
    if (CZuItem* button = Item("ButtonCDRSetting"))
        button->SetMode("active");
    if (CZuItem* button = Item("ButtonWaveFileSetting"))
        button->SetMode("inactive");
    EnableItem("ButtonOutputStart", true);
    return true;
}

// Updates a view by its name. A view that is not registered is passed over, and the device may be
// closed.
void CLDSelectOutputMain::UpdateView(const char* name)
{
    CLDControllerOutput* controller = AnyController();
    auto* imp = dynamic_cast<CLDControllerOutputImp*>(controller);
    if (imp != nullptr)
        if (CLDViewOutput* view = imp->FindView(name))
            (void)view->Update();
}

// The counterpart of ChooseDiscTarget for files: it selects no drive, but still needs an open
// device and a song with tracks.
void CLDSelectOutputMain::ChooseFileTarget()
{
    CLDControllerOutput* controller = Controller();
    if (!m_ready || controller == nullptr)
        return;
    if (!HasTracks()) {
        (void)Message(11075, kExclamation);
        return;
    }
    auto* fileBox = ItemAs<CZuItemComboBox>("ComboOutputFile");
    // Without a file box, or with no choice in it, WAVE is taken.
    const int32_t kind = fileBox != nullptr && fileBox->GetCurSel() == 1 ? kOutputDsf : kOutputWave;
    controller->SetOutputKind(kind);
    SceneMode(kind == kOutputWave ? "Mode2" : "Mode3");
    if (kind == kOutputWave) {
        UpdateView("CLDSelectOutputWaveFileSongList");
        UpdateView("CLDSelectOutputWaveFile");
        UpdateView("CLDSelectOutputWaveFileConv");
    } else {
        UpdateView("CLDSelectOutputDsdFileSongList");
        UpdateView("CLDSelectOutputDsdFile");
        UpdateView("CLDSelectOutputDsdFileConv");
    }
    if (CZuItem* button = Item("ButtonCDRSetting"))
        button->SetMode("inactive");
    if (CZuItem* button = Item("ButtonWaveFileSetting"))
        button->SetMode("active");
    EnableItem("ButtonOutputStart", true);
    StartButtonMode(kind);
}

// Selects the drive chosen in the drive box; when that succeeds nothing else changes. On failure
// the boxes are filled again, and the target is dropped with a message only if it was a disc. A
// file target does not depend on the drive and stays.
void CLDSelectOutputMain::SelectDrive()
{
    CLDControllerOutput* controller = Controller();
    auto* driveBox = ItemAs<CZuItemComboBox>("ComboCDRDrive");
    if (controller == nullptr || driveBox == nullptr || Item("ButtonCDRSetting") == nullptr)
        return;
    const int entry = driveBox->GetCurSel();
    if (entry < 0 || entry >= static_cast<int>(m_drives.size()))
        return;
    if (SUCCEEDED(controller->SelectDevice(m_drives[static_cast<size_t>(entry)])))
        return;
    RefreshChoices();
    const int32_t kind = controller->GetOutputKind();
    if (kind == kOutputCdr || kind == kOutputDsdDisc) {
        ShowDeviceFailure();
        ResetButtons();
        StartButtonMode(kOutputNone);
        controller->SetOutputKind(kOutputNone);
    }
}

// Puts the step back to having no target: neutral scene, both setting buttons inactive, start
// disabled. For a new project the hint page is shown again as well. The controller's output kind
// is left to the caller.
void CLDSelectOutputMain::ResetButtons(bool newProject)
{
    SceneMode("Mode0");
    for (const SettingButton& setting : kSettingButtons)
        if (CZuItem* button = Item(setting.button))
            button->SetMode("inactive");
    EnableItem("ButtonOutputStart", false);
    if (newProject)
        if (CZuItem* page = Item("SelectWaveFileMusicListOnStep3HintPage")) {
            page->SetMode("On");
            page->SetVisible(true);
        }
}

void CLDSelectOutputMain::StartButtonMode(int32_t kind)
{
    // Indexed by the output kind, so the order must match the kinds 1 to 5. A kind outside that
    // range shows "Default".
    static const char* const modes[] = {"Default", "CDR", "Wave", "Dsd", "DsdDisc", "DvRa1000"};
    const char* mode = kind >= 1 && kind <= 5 ? modes[kind] : modes[0];
    if (GetStage() != nullptr) {
        // Goes over the list of items with this name and not just the first, so copies of the
        // button in several panes change together.
        for (CZuItem* item : GetStage()->SearchItem("ButtonOutputStart"))
            item->SetMode(mode);
        for (CZuItem* item : GetStage()->SearchItem("OutputCDRIconText")) {
            item->SetMode(mode);
            item->SetVisible(kind >= 1 && kind <= 5);
        }
    }
    SetItemText("HintTextOnStep3Main", LoadMessageText(kind >= 1 && kind <= 5 ? 14510 : 14509));
}

void CLDSelectOutputMain::SetProject(CLDProject* project)
{
    // Compared before the base class gets the project, since afterwards both would be equal.
    const bool changed = project != m_project;
    CLDSelectOutputView::SetProject(project);
    if (!changed || project == nullptr)
        return;
    (void)Update();
    // Update leaves a filled disc box alone, but the default entries depend on the project's mode,
    // so they are chosen again here.
    RefreshChoices();
    if (CLDControllerOutput* controller = AnyController())
        controller->SetOutputKind(kOutputNone);
    ResetButtons(true);
    StartButtonMode(kOutputNone);
}

// Passes one project event to the companion views that are registered at the moment. Their results
// are dropped, so a view that fails does not keep the later ones from hearing it. They get the
// inner CLDProject, or null if the project is of another class.
void CLDSelectOutputMain::ForEachOutputView(ILDProject* project, HRESULT (CLDSelectOutputView::*notify)(CLDProject*))
{
    auto* imp = dynamic_cast<CLDControllerOutputImp*>(AnyController());
    if (imp == nullptr)
        return;
    auto* model = dynamic_cast<CLDModelProject*>(project);
    CLDProject* own = model != nullptr ? &model->Model() : nullptr;
    for (const char* name : kCompanionViews)
        if (auto* view = dynamic_cast<CLDSelectOutputView*>(imp->FindView(name)))
            (void)(view->*notify)(own);
}

void CLDSelectOutputMain::OnNewProject(ILDProject* project) { ForEachOutputView(project, &CLDSelectOutputView::OnProjectCreated); }

void CLDSelectOutputMain::OnOpenProject(ILDProject* project) { ForEachOutputView(project, &CLDSelectOutputView::OnProjectOpened); }

void CLDSelectOutputMain::OnOpenProjectDone(ILDProject* project)
{
    ForEachOutputView(project, &CLDSelectOutputView::OnProjectOpenedDone);
}

void CLDSelectOutputMain::OnProjectSaving(ILDProject* project) { ForEachOutputView(project, &CLDSelectOutputView::OnProjectSaving); }

// Checks what a run needs and then starts the observer. The order is tracks, channels, a worker
// that is free and, for discs, at least one selected disk, whose boundaries are saved before the
// worker begins.
void CLDSelectOutputMain::StartRun()
{
    CLDControllerOutput* controller = Controller();
    if (controller == nullptr)
        return;
    const int32_t kind = controller->GetOutputKind();
    if (!HasTracks()) {
        (void)Message(11075, kExclamation);
        if (kind >= 1 && kind <= 4) {
            ResetButtons();
            StartButtonMode(kOutputNone);
        }
        return;
    }
    if (kind != kOutputWave) {
        int32_t channels = 0;
        // The question comes up only for more than two channels and not for WAVE: six channels to
        // DSF ask first, six to WAVE start directly. An answer other than OK ends the start.
        if (SUCCEEDED(controller->GetSongChannels(&channels)) && channels > 2 &&
            Message(11135, MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
            return;
    }
    CBWOutputWorker* worker = Worker(kind);
    // A second press during a run ends here, whether the worker is busy or the observer thread has
    // not finished yet.
    if (worker == nullptr || worker->IsWorking() != 0 || m_observing.load())
        return;
    if (kind == kOutputCdr || kind == kOutputDsdDisc) {
        CBWDiskBoundary* boundary = controller->GetDiskBoundary();
        if (boundary == nullptr || boundary->CountSelectedDisks() < 1) {
            (void)Message(11114, kExclamation);
            return;
        }
        (void)boundary->SaveDiskBoundary();
    }
    (void)StartOutputWorkerObserver();
}

// Starts the chosen worker on its own thread. The earlier thread is joined first, because a run
// that finished normally may have left it joinable.
bool CLDSelectOutputMain::StartOutputWorkerObserver()
{
    EndOutputWorkerObserver();
    CLDControllerOutput* controller = Controller();
    if (controller == nullptr)
        return false;
    const int32_t kind = controller->GetOutputKind();
    CBWOutputWorker* worker = Worker(kind);
    if (worker == nullptr)
        return false;
    // The dialog is made here: the UI thread reads it while the observer runs.
    worker->PrepareProgress();
    // Must be set before the thread starts, as the thread clears it at its end. If it were set
    // afterwards, a very short run could clear it first, and EndOutputWorkerObserver would then
    // wait without end.
    m_observing = true;
    m_observer = platform::StartThread([this, worker] { OutputWorkerObserverProc(*worker); },
                                       platform::ThreadPriority::Normal, "OutputObserver");
    if (!m_observer.Joinable()) {
        // No thread is there to clear the flag, and while it stays set StartRun refuses to start.
        m_observing = false;
        return false;
    }
    return true;
}

// Runs on the observer thread. End is called even if the worker did not start, and the flag falls
// last, because whoever waits for it may free the worker afterwards.
void CLDSelectOutputMain::OutputWorkerObserverProc(CBWOutputWorker& worker)
{
    if (worker.Start())
        worker.WaitUntilIdle();
    worker.End();
    m_observing = false;
}

void CLDSelectOutputMain::EndOutputWorkerObserver()
{
    if (!m_observer.Joinable())
        return;
    // Messages are handled during the wait. A plain Join would block this thread, and a worker
    // that needs it to get to its end could not finish.
    WaitWithMessageLoop([this] { return !m_observing.load(); });
    m_observer.Join();
}

// Hands a device code to the worker of the chosen disc kind. With a file target, or before the
// workers are made, the code is dropped.
void CLDSelectOutputMain::RelayDisc(int32_t code)
{
    CLDControllerOutput* controller = AnyController();
    const int32_t kind = controller != nullptr ? controller->GetOutputKind() : kOutputNone;
    if (kind == kOutputCdr && m_cdr)
        m_cdr->OnOutputNotify(code);
    else if (kind == kOutputDsdDisc && m_dsdDisc)
        m_dsdDisc->OnOutputNotify(code);
}

void CLDSelectOutputMain::OnEraseNotify(int32_t, int32_t code)
{
    if (code >= 14 && code <= 18)
        RelayDisc(code);
}
void CLDSelectOutputMain::OnDiscStarted(int32_t, int32_t code)
{
    if (code == 4 || code == 9 || code == 19)
        RelayDisc(code);
}
void CLDSelectOutputMain::OnDiscProgress(int32_t, int32_t code)
{
    CLDControllerOutput* controller = AnyController();
    const bool dsd = controller != nullptr && controller->GetOutputKind() == kOutputDsdDisc;
    // Code 20 counts as progress for a DSD disc only; 6 and 11 count for both disc kinds.
    if (code == 6 || code == 11 || (dsd && code == 20))
        RelayDisc(code);
}
// Unlike a stop or a failure, this does not wait for the observer; its thread is joined later, for
// example at the next start.
void CLDSelectOutputMain::OnDiscFinished(int32_t, int32_t code)
{
    if (code == 5 || code == 10)
        RelayDisc(code);
    RefreshMediaAfterBurn(code);
}
// The worker hears of the stop before the wait begins, because the observer thread ends only once
// that worker is idle.
void CLDSelectOutputMain::OnDiscStopped(int32_t, int32_t code)
{
    if (code == 7 || code == 12)
        RelayDisc(code);
    RefreshMediaAfterBurn(code);
    EndOutputWorkerObserver();
}
void CLDSelectOutputMain::OnDiscFailed(int32_t, int32_t code)
{
    if (code == 8 || code == 13)
        RelayDisc(code);
    RefreshMediaAfterBurn(code);
    EndOutputWorkerObserver();
}
void CLDSelectOutputMain::RefreshMediaAfterBurn(int32_t code)
{
    // A burn that ended (written, stopped or failed) changed the disc: the step shows it
    // as it is now, not as the blank disc it was.
    CLDControllerOutput* controller = AnyController();
    // Codes 5, 7 and 8 come through the same handlers but post nothing here.
    if (controller != nullptr && (code == 10 || code == 12 || code == 13))
        (void)platform::PostMessage(controller->GetNotifyWindow(), kOutputMsgRefreshMedia, 0, 0);
}
// The file notifications ignore the code they are given and pass a fixed one to the worker: 4 for
// started, 6 for progress, 5 for finished, 7 for stopped and 8 for failed.
void CLDSelectOutputMain::OnFileStarted(int32_t, int32_t)
{
    if (m_file)
        m_file->OnOutputNotify(4);
}
void CLDSelectOutputMain::OnFileProgress(int32_t, int32_t)
{
    if (m_file)
        m_file->OnOutputNotify(6);
}
void CLDSelectOutputMain::OnFileFinished(int32_t, int32_t)
{
    CLDControllerOutput* controller = AnyController();
    const int32_t kind = controller != nullptr ? controller->GetOutputKind() : kOutputNone;
    // The file pane is updated first, and only then does the worker hear of the end.
    UpdateView(kind == kOutputDsf ? "CLDSelectOutputDsdFile" : "CLDSelectOutputWaveFile");
    if (m_file)
        m_file->OnOutputNotify(5);
    EndOutputWorkerObserver();
}
void CLDSelectOutputMain::OnFileStopped(int32_t, int32_t)
{
    if (m_file)
        m_file->OnOutputNotify(7);
    EndOutputWorkerObserver();
}
void CLDSelectOutputMain::OnFileFailed(int32_t, int32_t)
{
    if (m_file)
        m_file->OnOutputNotify(8);
    EndOutputWorkerObserver();
}

// A drive that is already listed is not added again but may get its missing disc entry. A new one
// is appended to the box and to m_drives together, which keeps their indexes equal.
void CLDSelectOutputMain::OnDeviceArrived(const std::string& drive)
{
    for (const std::string& known : m_drives)
        if (known == drive) {
            ListWhenUsable(drive);
            return;
        }
    if (auto* driveBox = ItemAs<CZuItemComboBox>("ComboCDRDrive")) {
        (void)driveBox->AddString(DriveKey(drive) + ":");
        m_drives.push_back(drive);
    }
    RefreshChoices();
}

void CLDSelectOutputMain::ListWhenUsable(const std::string& drive)
{
    // A drive without an entry in the disc box was not usable when the box was filled (no
    // disc known yet, or the drive busy); now that it tells of itself, the box is filled
    // again, keeping the entry the user has chosen, unless a run uses the drives.
    if (std::find(m_discKeys.begin(), m_discKeys.end(), drive) != m_discKeys.end() || IsObserving())
        return;
    auto* discBox = ItemAs<CZuItemComboBox>("ComboOutputDisc");
    const int chosen = discBox != nullptr ? discBox->GetCurSel() : -1;
    const bool had = chosen >= 0 && chosen < static_cast<int>(m_discKeys.size());
    // The drive and the kind are copied before the refill, because the refill clears the lists and
    // may change the indexes.
    const std::string key = had ? m_discKeys[static_cast<size_t>(chosen)] : std::string();
    const int32_t kind = had ? m_discKinds[static_cast<size_t>(chosen)] : kOutputNone;
    RefreshChoices();
    if (!had || discBox == nullptr)
        return;
    for (size_t i = 0; i < m_discKeys.size(); ++i)
        if (m_discKeys[i] == key && m_discKinds[i] == kind)
            discBox->SetCurSel(static_cast<int>(i));
    // The fill asked every drive; a chosen target keeps its own drive.
    CLDControllerOutput* controller = Controller();
    if (controller != nullptr && (controller->GetOutputKind() == kOutputCdr || controller->GetOutputKind() == kOutputDsdDisc))
        (void)controller->SelectDevice(key);
}

// The removal of another drive also resets the target, but the message appears only for the drive
// selected in the drive box.
void CLDSelectOutputMain::OnDeviceRemoved(const std::string& drive)
{
    auto* driveBox = ItemAs<CZuItemComboBox>("ComboCDRDrive");
    const int entry = driveBox != nullptr ? driveBox->GetCurSel() : -1;
    // Checked before Update, which clears m_drives and moves the selection.
    if (entry >= 0 && entry < static_cast<int>(m_drives.size()) && m_drives[static_cast<size_t>(entry)] == drive)
        (void)Message(61001, kExclamation);
    (void)Update();
    RefreshChoices();
    ResetButtons();
    StartButtonMode(kOutputNone);
}

void CLDSelectOutputMain::OnMediaArrived(const std::string& drive)
{
    ListWhenUsable(drive);
    CLDControllerOutput* controller = Controller();
    auto* driveBox = ItemAs<CZuItemComboBox>("ComboCDRDrive");
    // Read after ListWhenUsable, because a refill of the boxes can move this selection.
    const int entry = driveBox != nullptr ? driveBox->GetCurSel() : -1;
    if (controller == nullptr || entry < 0 || entry >= static_cast<int>(m_drives.size()) ||
        m_drives[static_cast<size_t>(entry)] != drive)
        return;
    const int32_t kind = controller->GetOutputKind();
    // For a file target a drive that refuses is passed over in silence; with a disc target the
    // user is told and the choices are filled again.
    if (FAILED(controller->SelectDevice(drive))) {
        if (kind == kOutputCdr || kind == kOutputDsdDisc) {
            ShowDeviceFailure();
            RefreshChoices();
        }
        return;
    }
    if (kind != kOutputCdr && kind != kOutputDsdDisc)
        return;
    int32_t writable = 0;
    if (FAILED(controller->IsWritableMedia(&writable)) || writable == 0)
        (void)controller->IsWritableDvd(&writable);
    if (!HasTracks()) {
        ResetButtons();
        StartButtonMode(kOutputNone);
        return;
    }
    (void)platform::PostMessage(controller->GetNotifyWindow(), kOutputMsgRefreshMedia, 0, 0);
    EnableItem("ComboCDRDrive", true);
    EnableItem("ButtonCDRSetting", true);
}

// Only asks for the media display to be refreshed, and only for the selected drive; the chosen
// target stays, so a new disc can be put in.
void CLDSelectOutputMain::OnMediaRemoved(const std::string& drive)
{
    CLDControllerOutput* controller = Controller();
    auto* driveBox = ItemAs<CZuItemComboBox>("ComboCDRDrive");
    const int entry = driveBox != nullptr ? driveBox->GetCurSel() : -1;
    if (controller != nullptr && entry >= 0 && entry < static_cast<int>(m_drives.size()) &&
        m_drives[static_cast<size_t>(entry)] == drive)
        (void)platform::PostMessage(controller->GetNotifyWindow(), kOutputMsgRefreshMedia, 0, 0);
}

// Tells the progress dialog of a worker that a suspend was refused, provided it is on screen. The
// casts give the three pointers one common type, which the list needs.
void CLDSelectOutputMain::OnSuspendRefused()
{
    for (CBWOutputWorker* worker : {static_cast<CBWOutputWorker*>(m_dsdDisc.get()), static_cast<CBWOutputWorker*>(m_cdr.get()),
                                    static_cast<CBWOutputWorker*>(m_file.get())})
        if (worker != nullptr && worker->GetProgressDialog() != nullptr && worker->GetProgressDialog()->IsShown())
            worker->GetProgressDialog()->NotifySuspendRefused();
}
