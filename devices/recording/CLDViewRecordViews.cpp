/*
 * Keeps the recording panel and its set-up page in step with the record, project, input and import
 * controllers and the master bus. Loading the layout collects the controllers from the stage and
 * registers the view with them; from then on notices arrive as virtual calls that change item
 * modes, texts and enable states, while OnCommand carries the user's choices back. The main view's
 * flags for recording, stand-by, automatic start and playing are shared by its handlers, so a
 * handler sets them before it refreshes the hint or the mixer controls.
 */
#include "devices/recording/CLDViewRecordViews.h"

#include "devices/input/CLDControllerInputImp.h"
#include "devices/recording/CLDControllerRecordImp.h"
#include "devices/recording/RecordingParts.h"
#include "devices/recording/RecordingTexts.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "platform/ui/stage/CZuCommand.h"
#include "shell/common/MessageBox.h"
#include "shell/controllers/CLDControllerProject.h"
#include "shell/stage/CZuCustomItems.h"
#include "shell/stage/CZuStageCustom.h"
#include "shell/stage/StageControllers.h"

#include <filesystem>
#include <sys/statvfs.h>

using platform::ui::stage::CZuCommand;
using platform::ui::stage::CZuItem;
using platform::ui::stage::EqualsNoCase;
using platform::ui::stage::CZuItemCheckBox;
using platform::ui::stage::CZuItemComboBox;
using platform::ui::stage::CZuItemProgressBar;

namespace {

// Takes the result of a search directly: an item the layout does not have is null and is skipped,
// so callers need no check of their own.
void ModeOf(CZuItem* item, const char* mode)
{
    if (item != nullptr)
        item->SetMode(mode);
}

void EnableOf(CZuItem* item, bool enabled)
{
    if (item != nullptr)
        item->SetEnable(enabled);
}

// Every item below this one (not the item itself) takes the mode.
void SetSubtreeMode(const CZuItem& item, const char* mode)
{
    for (const auto& child : item.Children()) {
        child->SetMode(mode);
        SetSubtreeMode(*child, mode);
    }
}

void ShowOf(CZuItem* item, bool visible)
{
    if (item != nullptr)
        item->SetVisible(visible);
}

// The controllers of the program's stage.
CLDRecordViewControllers StageControllersOf(const CZuItem& item)
{
    CLDRecordViewControllers c;
    auto* stage = dynamic_cast<CZuStageCustom*>(item.GetStage());
    // On any other kind of stage every pointer stays null, and the views then skip the steps that
    // need them. A custom stage without the recording extension still yields the project and
    // import controllers.
    if (stage == nullptr)
        return c;
    c.project = &stage->GetProjectController();
    c.import = stage->Controllers().import;
    if (CLDRecordingExtension* extension = stage->FindExtension<CLDRecordingExtension>()) {
        c.record = &extension->GetRecordController();
        c.input = &extension->GetInputController();
        c.master = extension->GetMasterBus(*stage);
    }
    return c;
}

void FillChannels(CZuItemComboBox& combo, const std::vector<int>& counts)
{
    // The old choice is kept by position, and only if the number of entries is unchanged. With
    // entry 1 of 2 selected, a refill with 2 entries selects 1 again, while a refill with 3
    // selects 0. The old index has to be read before the list is emptied.
    const int selected = combo.GetSelectedIndex();
    const int before = combo.GetStringNumber();
    combo.DeleteStringAll();
    for (int count : counts)
        (void)combo.AddString(ChannelEntryText(count), "");
    combo.SelectString(combo.GetStringNumber() == before ? selected : 0);
}

} // namespace

bool ReadFolderSpace(const std::string& folder, uint64_t& total, uint64_t& freeBytes)
{
    if (folder.empty())
        return false;
    // A folder not made yet lies on the file system of its nearest existing parent.
    std::filesystem::path path(folder);
    struct statvfs info {};
    // Each failure moves one level up: if only /a exists, /a/b/c is tried, then /a/b, then /a. The
    // climb ends with false at a path that has no parent or is its own parent, as the root is;
    // without that test the loop would not end there.
    while (statvfs(path.c_str(), &info) != 0) {
        if (!path.has_parent_path() || path.parent_path() == path)
            return false;
        path = path.parent_path();
    }
    // Both block counts are in units of f_frsize, and f_bavail leaves out blocks reserved for
    // privileged users. The cast comes before the product so that it is computed in 64 bits: 1000
    // blocks of 4096 bytes give 4096000.
    total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    freeBytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    return true;
}

// --- Main view ---

CLDViewRecordMain::CLDViewRecordMain() : m_space(&ReadFolderSpace)
{
    AddItemObserver(this);
}

CLDViewRecordMain::~CLDViewRecordMain()
{
    Detach();
}

// Leaves the list of every controller held and then clears the pointers, so a second call does
// nothing. Both Attach and the destructor rely on that.
void CLDViewRecordMain::Detach()
{
    if (m_c.record != nullptr)
        (void)m_c.record->RemoveView(this);
    if (m_c.project != nullptr)
        m_c.project->RemoveView(this);
    // The stored pointer alone is not enough here: the input controller is called only while the
    // CLDViewInput base still reports a controller.
    if (m_c.input != nullptr && CLDViewInput::GetController() != nullptr)
        (void)m_c.input->RemoveView(this);
    if (m_c.import != nullptr)
        (void)m_c.import->RemoveView(this);
    if (m_c.master != nullptr)
        m_c.master->RemoveView(this);
    m_c = {};
}

void CLDViewRecordMain::OnXMLLoadEnd()
{
    Attach(StageControllersOf(*this));
    RefreshHint();
}

void CLDViewRecordMain::Attach(const CLDRecordViewControllers& controllers)
{
    // Old registrations go first, so attaching again never leaves the view on a controller it has
    // forgotten. The new set is stored before the first AddView, so a handler called during
    // registration already finds all the controllers.
    Detach();
    m_c = controllers;
    if (m_c.record != nullptr)
        (void)m_c.record->AddView(this);
    if (m_c.project != nullptr)
        m_c.project->AddView(this);
    if (m_c.input != nullptr)
        (void)m_c.input->AddView(this);
    if (m_c.import != nullptr)
        (void)m_c.import->AddView(this);
    if (m_c.master != nullptr)
        m_c.master->AddView(this);
}

CZuItem* CLDViewRecordMain::Child(const char* name, const char* className, bool deep) const
{
    return SearchChildCItem(name, className, deep);
}

std::vector<CZuItem*> CLDViewRecordMain::OnStage(const char* name, const char* className) const
{
    // Without a stage the search covers only the items below this view, so the callers work the
    // same way in both cases.
    if (GetStage() == nullptr) {
        std::vector<CZuItem*> items;
        FindChildren(name, className, true, items);
        return items;
    }
    return GetStage()->SearchItem(name, className);
}

CLDProject* CLDViewRecordMain::Project() const
{
    // The fixed model counts only when there is no project controller; a controller without a
    // usable project does not fall back to it.
    return m_c.project != nullptr ? RecordingModelOf(m_c.project->GetProject()) : m_c.model;
}

bool CLDViewRecordMain::HasInput() const
{
    // A missing input controller counts as having input, so the record button is not locked on a
    // stage that has none.
    return m_c.input == nullptr || m_c.input->HasAnyInputDevice();
}

HRESULT CLDViewRecordMain::OnRecordStatus(int code, double)
{
    // The old flags are kept to compare at the end: the mixer controls are updated only if the
    // code really changed a state. Going from 513 to 1025 changes both flags, while a repeated
    // 1025 changes neither.
    const bool wasRecording = m_recording;
    const bool wasStandBy = m_standBy;
    CZuItem* button = Child("RecordStartOnStep2Main", "");
    CZuItem* text = Child("RecordStartOnStep2MainText", "CZuItemTextBox");
    CZuItem* icon = Child("RecordStartOnStep2MainIcon", "CZuItemPlain");
    CZuItem* arrow = Child("FromToArrow", "CZuItemPlain", false);
    CZuItem* import = Child("ImportOnStep2", "CZuItemButton");
    // The import button may lie outside this panel, so the whole stage is searched when it is not
    // found below.
    if (import == nullptr && GetStage() != nullptr)
        import = GetStage()->FindItem("ImportOnStep2", "CZuItemButton");
    const auto iconState = [&](const char* mode, bool visible) {
        ModeOf(icon, mode);
        ShowOf(icon, visible);
    };
    switch (code) {
    // Codes 512 and 513 leave and enter stand-by, 1024 and 1025 end and begin recording. In each
    // case the flags change before RefreshHint, which chooses its text from them.
    case 512:
        ModeOf(button, "RecordStandByStop");
        m_standBy = false;
        // At rest the button's next action depends on the automatic start: with it on, a press
        // leads to stand-by, otherwise straight to recording.
        ModeOf(text, m_autoStart ? "StandBy" : "RecStart");
        iconState("RecStart", true);
        EnableOf(import, true);
        RefreshHint();
        break;
    case 513:
        ModeOf(button, "StandBy");
        m_standBy = true;
        ModeOf(text, "StandByCancel");
        iconState("Other", false);
        EnableOf(import, false);
        RefreshHint();
        break;
    case 1024:
        ModeOf(button, m_autoStart ? "RecordStandByStop" : "Stop");
        m_recording = false;
        ModeOf(text, m_autoStart ? "StandBy" : "RecStart");
        ModeOf(arrow, "Stop");
        iconState("RecStart", true);
        EnableOf(import, true);
        RefreshHint();
        ResumeDownMix();
        break;
    case 1025:
        ModeOf(button, "Recording");
        m_recording = true;
        // Recording ends stand-by, so at most one of the two flags is set from here on.
        m_standBy = false;
        ModeOf(text, "RecStop");
        ModeOf(arrow, "Recording");
        iconState("RecStop", true);
        EnableOf(import, false);
        RefreshHint();
        SuspendDownMix();
        break;
    case -1:
        // Only the flag is cleared and the items keep their modes; if a recording was running, the
        // comparison below still releases the mixer controls.
        m_recording = false;
        break;
    default:
        break;
    }
    if (m_recording != wasRecording || m_standBy != wasStandBy)
        UpdateMixerControls(m_standBy, m_recording);
    return S_OK;
}

HRESULT CLDViewRecordMain::SetRecordingTime(int seconds)
{
    if (CZuItem* time = Child("RecordingTime", "CZuItemTextBox", false))
        time->SetText(FormatRecordingTime(seconds));
    return S_OK;
}

HRESULT CLDViewRecordMain::SetAutoRecordingStart(int on)
{
    auto* synchro = dynamic_cast<CZuItemCheckBox*>(Child("SynchroRec", "CZuItemCheckBox", false));
    // Without the check box the call fails before m_autoStart changes, so the flag and the box do
    // not drift apart.
    if (synchro == nullptr)
        return E_FAIL;
    synchro->SetCheck(on != 0);
    m_autoStart = on != 0;
    ModeOf(Child("RecordStartOnStep2MainText", "CZuItemTextBox"), m_autoStart ? "StandBy" : "RecStart");
    ModeOf(Child("RecordStartOnStep2Main", ""), m_autoStart ? "RecordStandByStop" : "Stop");
    ModeOf(Child("RecordStartOnStep2MainIcon", "CZuItemPlain"), "RecStart");
    // Has to follow the change of m_autoStart, which decides between two of the hints.
    RefreshHint();
    return S_OK;
}

HRESULT CLDViewRecordMain::OnPlayStatus(int, int event)
{
    if (event == 256) {
        // Forgetting the section makes the first time notice of the next playback set the arrow
        // again, even if it starts in the same section. UpdateRecordControls puts the arrow back
        // to "Normal" meanwhile.
        m_currentSection = -1;
        m_playing = false;
        UpdateRecordControls(false);
    } else if (event == 257) {
        m_playing = true;
        UpdateRecordControls(true);
    }
    return S_OK;
}

HRESULT CLDViewRecordMain::OnPlayTime(int section, double)
{
    // Time notices that stay within one section end here, so the element search below runs once
    // per section change and not on each notice.
    if (!m_playing || section == m_currentSection)
        return S_OK;
    m_currentSection = section;
    CZuItem* arrow = Child("MixerAreaArrow", "CZuItemPlain");
    CLDProject* project = Project();
    if (arrow == nullptr || project == nullptr)
        return S_OK;
    int channels = 0, bits = 0, rate = 0;
    project->GetAudioFormat(channels, bits, rate);
    // A format without a channel count is treated as two channels, and so is a section whose
    // element cannot be found.
    if (channels <= 0)
        channels = 2;
    int elementChannels = 2;
    double start = 0, end = 0;
    // The section number is turned into start and end times by the player, and the manager finds
    // the sound element by those times; a failure at either step keeps the default of 2.
    if (project->GetPlayer() != nullptr && SUCCEEDED(project->GetPlayer()->GetSectionTimes(section, start, end)) &&
        project->GetManager() != nullptr) {
        int track = -1, index = -1;
        CMtSoundElement* element = nullptr;
        if (SUCCEEDED(project->GetManager()->FindElement(start, end, &track, &index, &element)) && element != nullptr)
            elementChannels = element->GetChannelCount();
    }
    // "Active1" means the element and the project have the same number of channels, "Active2" that
    // they differ: a 2-channel element in a 6-channel project gives "Active2".
    arrow->SetMode(channels == elementChannels ? "Active1" : "Active2");
    return S_OK;
}

HRESULT CLDViewRecordMain::RefreshRecordInfo()
{
    auto* circle = dynamic_cast<CZuItemProgressBar*>(Child("RecordingDiskRemain", "CZuItemProgressCircle"));
    CZuItem* text = Child("RecordingDiskRemainText", "CZuItemTextBox");
    // A layout without the disk display is no error. A missing project or an unreadable file
    // system is one, and then the last shown values stay.
    if (circle == nullptr || text == nullptr)
        return S_OK;
    CLDProject* project = Project();
    uint64_t total = 0, freeBytes = 0;
    if (project == nullptr || m_space == nullptr || !m_space(project->GetFolder(), total, freeBytes))
        return E_FAIL;
    const CLDDiskUse use = DiskUse(total, freeBytes);
    circle->SetPos(use.percent, true, 0);
    text->SetText(use.text);
    return S_OK;
}

HRESULT CLDViewRecordMain::OnRecordOfflineEffect(bool)
{
    // Sets the idle state whatever the flag says: selectors enabled, recording captions hidden.
    UpdateMixerControls(false, false);
    return S_OK;
}

void CLDViewRecordMain::UpdateMixerControls(bool standBy, bool recording)
{
    // The selectors, the import button and the effect group stay locked through stand-by as well
    // as recording; the two captions depend on recording alone.
    const bool idle = !standBy && !recording;
    EnableOf(Child("SynchroRec", "CZuItemCheckBox"), idle);
    EnableOf(Child("ImportOnStep2", "CZuItemButton"), idle);
    EnableOf(Child("SelectRecordingChannel", "CZuItemComboBox"), idle);
    EnableOf(Child("SelectMasterChannel", "CZuItemComboBox"), idle);
    EnableOf(Child("MasterEffectGroup", "CZuItemPlain"), idle);
    ShowOf(Child("RecordingCaptionOnStep2", "CZuItemTextBox"), recording);
    CZuItem* canBeRecorded = Child("CanBeRecorded", "CZuItemTextBox");
    ShowOf(canBeRecorded, recording);
    if (canBeRecorded != nullptr && m_c.record != nullptr) {
        const int s = m_c.record->GetMaxRecordSeconds();
        // Seconds become whole hours and the minutes left over: 7384 gives 2 and 3, and the last 4
        // seconds are dropped. The text is set even while the item is hidden.
        canBeRecorded->SetText(FillNumbers(LoadMessageText(13155), {s / 3600, s / 60 % 60}));
    }
}

void CLDViewRecordMain::UpdateRecordControls(bool playing)
{
    EnableOf(Child("SynchroRec", "CZuItemCheckBox"), !playing);
    EnableOf(Child("SelectRecordingChannel", "CZuItemComboBox"), !playing);
    EnableOf(Child("SelectMasterChannel", "CZuItemComboBox"), !playing);
    // With no input device the record button is left alone, so the end of playback does not enable
    // a button that UpdateInputAvailability has disabled.
    if (HasInput())
        EnableOf(Child("RecordStartOnStep2Main", ""), !playing);
    if (!playing)
        ModeOf(Child("MixerAreaArrow", "CZuItemPlain"), "Normal");
}

void CLDViewRecordMain::UpdateInputAvailability()
{
    const bool available = HasInput();
    if (GetStage() == nullptr)
        return;
    // These items are looked up on the whole stage rather than below this panel, so without a
    // stage nothing can be updated.
    EnableOf(GetStage()->FindItem("Step1", "CZuItemButton"), available);
    ShowOf(GetStage()->FindItem("InputAreaText", "CZuItemTextBox"), available);
    EnableOf(GetStage()->FindItem("RecordStartOnStep2Main", ""), available);
}

void CLDViewRecordMain::SuspendDownMix()
{
    // Remembers whether the box was enabled before recording locks it. A box already disabled, as
    // it is with a 2-channel master, is then not enabled by ResumeDownMix when recording stops.
    // Starting from 0 covers a stage without such a box.
    m_downMixWasEnabled = 0;
    for (CZuItem* box : OnStage("PlayDownMix", "CZuItemCheckBox")) {
        m_downMixWasEnabled = box->IsEnabled() ? 1 : 0;
        if (box->IsEnabled())
            box->SetEnable(false);
    }
}

void CLDViewRecordMain::ResumeDownMix()
{
    if (m_downMixWasEnabled != 0)
        for (CZuItem* box : OnStage("PlayDownMix", "CZuItemCheckBox"))
            box->SetEnable(true);
}

void CLDViewRecordMain::RefreshHint()
{
    const bool input = HasInput();
    if (CZuItem* hint = Child("HintTextOnStep2Main", "CZuItemTextBox", false)) {
        // The first state that applies wins: recording, then stand-by, then a present input
        // device. With a device, any section in the project gives 14508; with none, the automatic
        // start chooses between 14505 and 14504. Without a device the id stays 0, the hint is
        // emptied and the two fixed texts below are shown instead.
        int id = 0;
        if (m_recording) {
            id = 14507;
        } else if (m_standBy) {
            id = 14506;
        } else if (input) {
            int sections = 0;
            CLDProject* project = Project();
            if (project != nullptr && project->GetPlayer() != nullptr)
                (void)project->GetPlayer()->GetItemCount(sections);
            id = sections > 0 ? 14508 : (m_autoStart ? 14505 : 14504);
        }
        hint->SetText(id != 0 ? LoadMessageText(static_cast<uint32_t>(id)) : std::string());
    }
    ShowOf(Child("HintTextOnStep2NoDSDText1", "CZuItemTextBox", false), !input);
    ShowOf(Child("HintTextOnStep2NoDSDText2", "CZuItemTextBox", false), !input);
}

void CLDViewRecordMain::OnNewProject(ILDProject* project)
{
    ApplyProject(project);
}

void CLDViewRecordMain::OnOpenProject(ILDProject* project)
{
    ApplyProject(project);
}

void CLDViewRecordMain::OnOpenProjectDone(ILDProject*)
{
    if (auto* stage = dynamic_cast<CZuStageCustom*>(GetStage()))
        stage->UpdateProjectTitle();
}

void CLDViewRecordMain::ApplyProject(ILDProject* project)
{
    // The hint counts the sections of the project that Project() returns, not of the argument
    // passed here.
    RefreshHint();
    if (auto* stage = dynamic_cast<CZuStageCustom*>(GetStage()))
        stage->UpdateProjectTitle();
    CLDProject* model = RecordingModelOf(project);
    FillMasterChannels(model);
    // A null model is shown as PCM, which leaves the mixer and master items visible.
    ApplyProjectKind(model != nullptr && model->GetMode() == CLDProject::kModeDsd);
}

void CLDViewRecordMain::FillMasterChannels(CLDProject* project)
{
    if (project == nullptr || m_c.master == nullptr)
        return;
    int channels = 0, bits = 0, rate = 0;
    project->GetAudioFormat(channels, bits, rate);
    std::vector<int> counts;
    // Returns before the list is emptied, so a failed query keeps the entries already shown.
    if (FAILED(m_c.master->GetMasterChannelCounts(counts)))
        return;
    if (auto* combo = dynamic_cast<CZuItemComboBox*>(Child("SelectMasterChannel", "CZuItemComboBox", false))) {
        // The entries are added in the order of the counts, without gaps. SelectMasterChannelCount
        // and ApplyMasterChannel depend on it, since both use a position in one as the position in
        // the other.
        combo->DeleteStringAll();
        for (int count : counts)
            (void)combo->AddString(ChannelEntryText(count), "");
    }
    SelectMasterChannelCount(channels);
    UpdateInputAvailability();
}

// DSD hides the items for mixing, master effects and the master channel choice; the items visible
// in both kinds switch their look by mode. The volume and down-mix items are searched on the whole
// stage.
void CLDViewRecordMain::ApplyProjectKind(bool dsd)
{
    for (const char* name : {"OutputAreaBase", "InputAreaBase"})
        ShowOf(Child(name, "CZuItemPlain"), !dsd);
    ShowOf(Child("MasterEffectGroup", "CZuItemPlain"), !dsd);
    ShowOf(Child("SelectMasterChannel", "CZuItemComboBox"), !dsd);
    ShowOf(Child("MasterEffectText", "CZuItemTextBox"), !dsd);
    const char* mode = dsd ? "DSD" : "PCM";
    ModeOf(Child("OutputAreaText", "CZuItemTextBox"), mode);
    ModeOf(Child("InputAreaText", "CZuItemTextBox"), mode);
    ModeOf(Child("RecordingDiskRemainArea", "CZuItemPlain"), mode);
    ModeOf(Child("RecordStartBaseOnStep2Main", "CZuItemPlain"), mode);
    for (CZuItem* volume : OnStage("MasterVolume", ""))
        volume->SetMode(mode);
    for (CZuItem* box : OnStage("PlayDownMix", "CZuItemCheckBox"))
        box->SetVisible(!dsd);
}

void CLDViewRecordMain::SelectMasterChannelCount(int channels)
{
    if (m_c.master == nullptr)
        return;
    std::vector<int> counts;
    auto* combo = dynamic_cast<CZuItemComboBox*>(Child("SelectMasterChannel", "CZuItemComboBox", false));
    // Selects the entry whose count matches and tells the input controller its position, not the
    // count: with counts 2 and 6, a value of 6 selects entry 1 and passes 1. The second bound
    // guards against a list shorter than the counts. Without a match the selection stays, and the
    // steps below still run.
    if (SUCCEEDED(m_c.master->GetMasterChannelCounts(counts)) && combo != nullptr)
        for (int i = 0; i < static_cast<int>(counts.size()) && i < combo->GetStringNumber(); ++i)
            if (counts[static_cast<size_t>(i)] == channels) {
                combo->SelectString(i);
                if (m_c.input != nullptr)
                    (void)m_c.input->SetPlayChannelCount(i);
                break;
            }
    // Comes before the effect texts because it sets the mode of every item below the group; run
    // afterwards, it would replace "On" or "Off" on any text lying there.
    UpdateMasterMixModes();
    for (CZuItem* box : OnStage("PlayDownMix", "CZuItemCheckBox"))
        box->SetEnable(channels != 2);
    for (int index = 0; index < 2; ++index)
        SetMasterEffectText(index, m_c.master->GetMasterEffectBypass(index));
}

void CLDViewRecordMain::UpdateMasterMixModes()
{
    const int mode = m_c.master != nullptr ? m_c.master->GetMasterMixMode() : -1;
    CZuItem* group = Child("MasterEffectGroup", "CZuItemPlain", false);
    // Only modes 4 and 5 have a look of their own; with any other value the items keep the mode
    // they had.
    if (mode < 0 || group == nullptr || (mode != 4 && mode != 5))
        return;
    SetSubtreeMode(*group, mode == 4 ? "Master2chTrackMix" : "Master6chTrackMix");
}

void CLDViewRecordMain::SetMasterEffectText(int index, int bypass)
{
    if (m_c.master == nullptr)
        return;
    // Whether the effect is active on the master decides which of two text items is changed; the
    // other keeps its mode. A nonzero bypass means the effect is off.
    const bool active = m_c.master->IsMasterEffectActive(index);
    ModeOf(Child(active ? "MasterEffectMasterText" : "MasterEffectMixText", "CZuItemTextBox"),
            bypass != 0 ? "Off" : "On");
}

void CLDViewRecordMain::ApplyMasterChannel(int index)
{
    std::vector<int> counts;
    // The counts are read afresh and the index is checked against them, so an empty selection of
    // -1 or an outdated entry is ignored. The panel itself is not changed here; that happens in
    // OnMasterChannelCount when the bus reports the new count.
    if (m_c.master == nullptr || FAILED(m_c.master->GetMasterChannelCounts(counts)) || index < 0 ||
        index >= static_cast<int>(counts.size()))
        return;
    (void)m_c.master->SetMasterChannelCount(counts[static_cast<size_t>(index)]);
}

HRESULT CLDViewRecordMain::OnMasterChannelCount(int channels)
{
    SelectMasterChannelCount(channels);
    return S_OK;
}

HRESULT CLDViewRecordMain::OnMasterEffectBypass(int bypass, int index)
{
    // A negative index names no single effect, so no text is changed for it.
    if (index >= 0)
        SetMasterEffectText(index, bypass);
    return S_OK;
}

HRESULT CLDViewRecordMain::OnSelectedDevice(int device)
{
    static const char* const kModes[] = {"", "AnalogIn", "DigitalIn", "MicIn", "ASIO", "RF_LineIn", "RF_MicIn",
                                         "RF_OptIn"};
    // Guards the table access, as only 1 to 7 are valid positions. For any other device the icon
    // and its caption are hidden.
    const bool known = device >= 1 && device <= 7;
    const char* mode = known ? kModes[device] : "";
    const bool dsd = m_c.input != nullptr && m_c.input->IsDSDProject();
    // Devices 1 to 3 are standard inputs, and 5 to 7 are ASIO inputs unless the project is DSD.
    // Device 6 thus shows "ASIOInput" in a PCM project and "NoDisplayText" in a DSD one; device 4
    // has an icon but no type text.
    const char* type = device >= 1 && device <= 3 ? "StandardInput"
                       : device >= 5 && device <= 7 && !dsd ? "ASIOInput"
                                                            : "NoDisplayText";
    for (CZuItem* item : {Child("SelectedInputDeviceIcon", "CZuItemPlain", false),
                          Child("SourceIconCaption", "CZuItemTextBox", false)}) {
        ModeOf(item, mode);
        ShowOf(item, known);
    }
    ModeOf(Child("SourceDeviceType", "CZuItemTextBox", false), type);
    // The input step chooses its device once it is prepared, which may be after the
    // project was loaded: the record button follows what it found.
    UpdateInputAvailability();
    return S_OK;
}

HRESULT CLDViewRecordMain::OnProjectChanged(bool)
{
    // Fails only when there is no source for a project at all. A source that has no project at the
    // moment still shows the selector, which is hidden for DSD alone.
    if (m_c.project == nullptr && m_c.model == nullptr)
        return E_FAIL;
    CLDProject* project = Project();
    ShowOf(Child("SelectRecordingChannel", "CZuItemComboBox", false),
         !(project != nullptr && project->GetMode() == CLDProject::kModeDsd));
    return S_OK;
}

HRESULT CLDViewRecordMain::OnRecordChannelCounts(const std::vector<unsigned>& counts)
{
    if (auto* combo = dynamic_cast<CZuItemComboBox*>(Child("SelectRecordingChannel", "CZuItemComboBox", false)))
        FillChannels(*combo, std::vector<int>(counts.begin(), counts.end()));
    return S_OK;
}

HRESULT CLDViewRecordMain::OnRecordChannelCount(int channels)
{
    if (auto* combo = dynamic_cast<CZuItemComboBox*>(Child("SelectRecordingChannel", "CZuItemComboBox", false))) {
        std::vector<int> matches;
        // The count is found by its displayed text, so this has to use the same ChannelEntryText
        // as FillChannels. If no entry matches, the first one is selected.
        combo->SelectString(combo->String2Index(ChannelEntryText(channels), matches) > 0 ? matches.front() : 0);
    }
    return S_OK;
}

int CLDViewRecordMain::OnImportSection(double, const std::string&, bool first)
{
    // The hint only distinguishes no sections from some, so sections after the first cannot change
    // it.
    if (first)
        RefreshHint();
    return 0;
}

bool CLDViewRecordMain::OnCommand(const CZuCommand& command)
{
    // The input controller receives the position in the list and not the channel count. The
    // command counts as handled even when the selector or the controller is missing.
    if (EqualsNoCase(command.name, "SelectRecordingChannel")) {
        auto* combo = dynamic_cast<CZuItemComboBox*>(Child("SelectRecordingChannel", "CZuItemComboBox", false));
        if (combo != nullptr && m_c.input != nullptr)
            (void)m_c.input->SetRecordChannelCount(combo->GetSelectedIndex());
        return true;
    }
    // Only a command whose second text is "1" changes the master channels; with another value it
    // is reported as not handled.
    if (EqualsNoCase(command.name, "SelectMasterChannel") && command.texts[1] == "1") {
        if (auto* combo = dynamic_cast<CZuItemComboBox*>(Child("SelectMasterChannel", "CZuItemComboBox", false)))
            ApplyMasterChannel(combo->GetSelectedIndex());
        return true;
    }
    return false;
}

// --- Set-up view ---

CLDViewRecordSetup::CLDViewRecordSetup()
{
    AddItemObserver(this);
}

CLDViewRecordSetup::~CLDViewRecordSetup()
{
    if (m_record != nullptr)
        (void)m_record->RemoveView(this);
    if (m_project != nullptr)
        m_project->RemoveView(this);
}

void CLDViewRecordSetup::OnXMLLoadEnd()
{
    const CLDRecordViewControllers c = StageControllersOf(*this);
    Attach(c.record, c.project);
}

void CLDViewRecordSetup::Attach(CLDControllerRecordImp* record, CLDControllerProject* project)
{
    // Both pointers are kept so that the destructor can take the view off the same controllers.
    m_record = record;
    m_project = project;
    if (record != nullptr)
        (void)record->AddView(this);
    if (project != nullptr)
        project->AddView(this);
}

HRESULT CLDViewRecordSetup::SetAutoDetectTrackBoundary(int on)
{
    auto* marking = dynamic_cast<CZuItemCheckBox*>(SearchChildCItem("AutoMarking", "CZuItemCheckBox", false));
    if (marking == nullptr)
        return E_FAIL;
    // As no command follows, a state set by the controller does not come back to it through
    // OnCommand.
    marking->SetCheck(on != 0); // sends no command
    return S_OK;
}

void CLDViewRecordSetup::ShowHints(ILDProject* project)
{
    // Only a real project resets the hints: the recording tab's hint is shown and the track
    // boundary tab's hidden, for a new project and an opened one alike.
    if (project == nullptr)
        return;
    ShowOf(SearchChildCItem("RecordingTabOnStep2Hint1", "CZuItemButton", true), true);
    ShowOf(SearchChildCItem("TrackBoundaryTabOnStep2Hint1", "CZuItemButton", true), false);
}

void CLDViewRecordSetup::OnNewProject(ILDProject* project)
{
    ShowHints(project);
}

void CLDViewRecordSetup::OnOpenProject(ILDProject* project)
{
    ShowHints(project);
}

bool CLDViewRecordSetup::OnCommand(const CZuCommand& command)
{
    // Without a record controller no command is taken, so each one is reported as not handled.
    if (m_record == nullptr)
        return false;
    if (EqualsNoCase(command.name, "AutoMarkingOn") || EqualsNoCase(command.name, "AutoMarkingOff")) {
        (void)m_record->SetAutoDetectTrackBoundary(EqualsNoCase(command.name, "AutoMarkingOn") ? 1 : 0);
        return true;
    }
    return EqualsNoCase(command.name, "AutoTrimmingOn") || EqualsNoCase(command.name, "AutoTrimmingOff");
}
