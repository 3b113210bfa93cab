// The stage's item command groups of the steps (record, play, edit, preferences, tab
// and help) and the operations they share with the menus: import, playing from the
// selection, the lookup link, power events and the preferences.

#include "shell/stage/CZuStageCustom.h"

#include "model/helpers/CBWRegistry.h"
#include "model/helpers/Trace.h"
#include "platform/messages/Messages.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "shell/stage/CHelpTopicRef.h"
#include "shell/stage/RegisteredMessages.h"

#include "shell/prefs/CBWPreferences.h"
#include "shell/prefs/CLDControllerConfig.h"

#include <algorithm>
#include <chrono>
#include <thread>

using namespace platform::ui::stage;

namespace {

// Command names, their texts and page names all go through this comparison, so case is ignored:
// "recordstart" selects the same branch as "RecordStart".
bool Is(const std::string& a, std::string_view b) { return EqualsNoCase(a, b); }

// Senders may supply fewer integers than a command can use; a missing one reads as 0. Callers
// therefore cannot tell an absent integer from a real 0, and the RealtimeEffect branch relies on
// exactly that.
int IntAt(const CZuCommand& command, size_t index)
{
    return index < command.ints.size() ? command.ints[index] : 0;
}

// Power events as the system reports them.
constexpr uint32_t kPowerSuspend = 4;
constexpr uint32_t kPowerResumeCritical = 6;
constexpr uint32_t kPowerResumeSuspend = 7;
constexpr uint32_t kPowerResumeAutomatic = 18;

// Monitoring stops at once in a working engine; the wait is bounded so that a stuck
// engine cannot hang the window for good.
constexpr int kBusyWaitSteps = 1000;
// With 1000 steps of 10 ms the bound is about 10 seconds, during which the calling thread sleeps
// and handles no messages.
constexpr uint32_t kBusyWaitStepMs = 10;

// The engine's standby event stays set while its monitoring runs: waits in steps until
// it is no longer set; false when it stayed set for the whole bound.
bool WaitWhileMonitoring(platform::Event& standby)
{
    // The event is tested before the first sleep, so an engine that is already idle costs no
    // delay. The bound is tested only while the event is still set, so giving up takes 1000 full
    // sleeps.
    for (int steps = 0; standby.IsSet(); ++steps) {
        if (steps == kBusyWaitSteps)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyWaitStepMs));
    }
    return true;
}

} // namespace

// Passes the edit controller both the selected segments and the one to start at. With segments {5,
// 7} and selected id 7 it starts at 7; with no selected id (-1) it falls back to the first, 5;
// with nothing selected it passes an empty list and -1.
void CZuStageCustom::ShowTrackProperty()
{
    IStageSelection* selection = m_controllers.edit != nullptr ? m_controllers.edit->GetSelection() : nullptr;
    if (m_controllers.edit == nullptr)
        return;
    // An edit controller may exist without a selection object, so both values have defaults: an
    // empty list here and -1 for the id below.
    const StageIndexList list = selection != nullptr ? selection->GetSelectedSegment() : StageIndexList{};
    const int32_t selected = selection != nullptr ? selection->GetSelectedId() : -1;
    (void)m_controllers.edit->ShowTrackProperty(list, selected >= 0 ? selected : (list.empty() ? -1 : list.front()));
}

// Run before play starts, so that the managers post to the main window target as it is at that
// moment. Only the PCM and DSD managers are told; one that was not created is skipped.
void CZuStageCustom::RegisterPlayMessages()
{
    // The notices are registered by name on first use; the managers learn the target.
    for (platform::MessageId id : {MsgPlayRecordManagerLevelUpdateNotify(), MsgPlayRecordManagerPlayLevelUpdateNotify(),
                                   MsgPlayRecordManagerPlayStatusNotify(), MsgPlayRecordManagerPlayTimeNotify(),
                                   MsgPlayRecordManagerAudioLibraryErrorNotify()})
        (void)id;
    for (IStagePlayRecordManager* manager : {m_pcm.get(), m_dsd.get()})
        if (manager != nullptr)
            manager->SetPlayNotifyTarget(m_mainTarget);
}

// The recording counterpart of RegisterPlayMessages. It sets a separate target on the same two
// managers, so neither call replaces what the other has set.
void CZuStageCustom::RegisterRecordMessages()
{
    for (platform::MessageId id : {MsgPlayRecordManagerLevelUpdateNotify(), MsgPlayRecordManagerAutoRecordLevelArrange(),
                                   MsgPlayRecordManagerRecordStatusNotify(), MsgPlayRecordManagerRecordTimeNotify(),
                                   MsgPlayRecordManagerAudioLibraryErrorNotify()})
        (void)id;
    for (IStagePlayRecordManager* manager : {m_pcm.get(), m_dsd.get()})
        if (manager != nullptr)
            manager->SetRecordNotifyTarget(m_mainTarget);
}

// Returns false only for a name outside the table. A known name counts as taken even when there is
// no record controller and nothing happens.
bool CZuStageCustom::OnRecordCommand(const CZuCommand& command)
{
    const std::string& name = command.name;
    // This table decides which names belong to the group, and the branches below repeat the names.
    // A new command needs an entry in both places, spelled alike.
    static constexpr std::string_view kNames[] = {"RecordStart", "RecordStop",   "RecordStandByStop",
                                                  "AutoStartOn", "AutoStartOff", "RecordStandBy"};
    if (std::none_of(std::begin(kNames), std::end(kNames), [&](std::string_view known) { return Is(name, known); }))
        return false;
    // Every command of the group except RecordStop refreshes the notice target first, so that
    // status and level notices of the work it begins reach the main window.
    if (!Is(name, "RecordStop"))
        RegisterRecordMessages();
    CLDControllerRecord* record = m_controllers.record;
    // Handled before the null test below, because the set-up has to run even while no record
    // controller is registered. The pointer read above is not used after the set-up, which may
    // change what is registered.
    if (Is(name, "RecordStandBy")) {
        // Passing false leaves a step that is already set up as it is. Any other text is taken
        // without effect.
        if (Is(command.texts[0], "Initialize"))
            SetupRecordController(false);
        return true;
    }
    if (record == nullptr)
        return true;
    // AutoStartOff does two things: it clears the automatic start and then also ends the stand-by,
    // while AutoStartOn only sets the flag.
    if (Is(name, "RecordStart"))
        (void)record->RecordStart();
    else if (Is(name, "RecordStop"))
        (void)record->RecordStop();
    else if (Is(name, "RecordStandByStop"))
        (void)record->RecordStandByStop();
    else if (Is(name, "AutoStartOn"))
        (void)record->SetAutoStart(true);
    else if (Is(name, "AutoStartOff")) {
        (void)record->SetAutoStart(false);
        (void)record->RecordStandByStop();
    }
    return true;
}

// Returns false only for names outside the table; a known name is taken even when the state of the
// engine or a missing controller means that nothing is done.
bool CZuStageCustom::OnPlayCommand(const CZuCommand& command)
{
    const std::string& name = command.name;
    static constexpr std::string_view kNames[] = {"Play", "Stop", "Prev", "Next", "PlayDownMixOn", "PlayDownMixOff"};
    if (std::none_of(std::begin(kNames), std::end(kNames), [&](std::string_view known) { return Is(name, known); }))
        return false;
    // A transport button must not create a project as a side effect, so the manager is asked for
    // without making one.
    IStagePlayRecordManager& manager = ManagerWithoutMaking();
    // While a recording runs or the device is busy, all six commands are swallowed here, Stop
    // included; a recording is ended through RecordStop in the record group.
    if (manager.IsRecording() || manager.IsDeviceBusy())
        return true;
    if (Is(name, "PlayDownMixOn") || Is(name, "PlayDownMixOff")) {
        if (m_controllers.edit != nullptr)
            (void)m_controllers.edit->SetPlayDownMix(Is(name, "PlayDownMixOn"));
        return true;
    }
    // Prev and Next leave before the registration below because PlayAdjacent does it for them.
    if (Is(name, "Prev")) {
        PlayPrevious();
        return true;
    }
    if (Is(name, "Next")) {
        PlayNext();
        return true;
    }
    // Only Play and Stop get this far, which is why the else branch below can stand for Stop
    // without testing the name.
    RegisterPlayMessages();
    if (CLDControllerRecord* record = m_controllers.record) {
        // The second integer counts only when the first is 1: {1, 7} plays from 7, while {0, 7} or
        // no integers at all play from 0. The first real is passed on as the position in either
        // case.
        if (Is(name, "Play"))
            (void)record->Play(IntAt(command, 0) == 1 ? IntAt(command, 1) : 0, command.reals[0]);
        else
            (void)record->Stop();
    }
    return true;
}

// Works in three stages: pop-up menus, which need no controller; the two offline effects, which
// need only their own controller; then the commands of the edit controller. Returning false leaves
// the command to other handlers.
bool CZuStageCustom::OnEditCommand(const CZuCommand& command)
{
    const std::string& name = command.name;
    IStageEditController* edit = m_controllers.edit;
    IStageSelection* selection = edit != nullptr ? edit->GetSelection() : nullptr;
    // The selection is read when a branch calls this, not on entry, so commands that do not use it
    // never ask for it. Without a selection object the result is an empty list.
    const auto tracks = [&] { return selection != nullptr ? selection->GetSelectedTrack() : StageIndexList{}; };
    const auto segments = [&] { return selection != nullptr ? selection->GetSelectedSegment() : StageIndexList{}; };
    const bool lookup = IsMetadataLookupEnabled();

    // The pop-up menus first: they need no edit controller.
    if (Is(name, "ShowTrackBoundaryMenu")) {
        (void)ShowPopupMenu(177, 5, std::nullopt);
        return true;
    }
    // Menu 177 holds two variants of this sub-menu: 1 while metadata lookup is enabled and 6 while
    // it is not. The segment menu below chooses between 3 and 7 in the same way.
    if (Is(name, "ShowPlayListMenu")) {
        (void)ShowPopupMenu(177, lookup ? 1 : 6, std::nullopt);
        return true;
    }
    if (Is(name, "DivideMenu")) {
        (void)ShowPopupMenu(177, 2, BelowItem(command.texts[0]));
        return true;
    }
    if (Is(name, "MenuOnSegment")) {
        (void)ShowPopupMenu(177, lookup ? 3 : 7, std::nullopt);
        return true;
    }
    // Taken without any action, so that no later handler reacts to it.
    if (Is(name, "MenuOnTrackTimeline"))
        return true;
    // Placed before the test for an edit controller because these dialogs belong to the offline
    // effect controller. The effect windows are hidden first, even when that controller is absent.
    if (Is(name, "Normalize") || Is(name, "ReduceNoise")) {
        HideEffectWindows();
        if (IStageOfflineEffectController* effects = m_controllers.offlineEffect) {
            if (Is(name, "Normalize"))
                (void)effects->ShowNormalizeDialog(tracks());
            else
                (void)effects->ShowNoiseReductionDialog(tracks());
        }
        return true;
    }
    // The names accepted by the chain below. That chain ends in a plain else that runs Redo, so a
    // name added here without its own branch would redo an edit. Spellings must match the branches
    // letter for letter, apart from case.
    static constexpr std::string_view kNames[] = {
        "AddTB",         "DeleteTB",       "MoveTB",          "RearrrangeOutputTrack", "Delete",
        "ShowMoveTBPanel", "AutoMarking",  "DivideByMark",    "FadeInOut",             "RealtimeEffect",
        "MasterEffect2ch", "MasterEffect6ch", "DoMoodLogic",  "ShowProperty",          "ChangePlaylistTrackTitle",
        "Undo",          "Redo"};
    if (std::none_of(std::begin(kNames), std::end(kNames), [&](std::string_view known) { return Is(name, known); }))
        return false;
    // Without a registered edit controller the editing step's extension takes the command.
    if (edit == nullptr)
        return false;
    // The first integer is the index for the boundary commands and for the title change; it is 0
    // when the sender gives none.
    const int first = IntAt(command, 0);
    // The results of the controller calls are dropped, so a command counts as taken even if the
    // controller could not carry it out. RealtimeEffect with a third integer of 0 is the one
    // branch that hands the command back.
    if (Is(name, "AddTB"))
        (void)edit->AddTrackBoundary(first, command.reals[0]);
    else if (Is(name, "DeleteTB"))
        (void)edit->DeleteTrackBoundary(first, command.reals[0]);
    else if (Is(name, "MoveTB"))
        (void)edit->MoveTrackBoundary(first, command.reals[0], command.reals[1]);
    else if (Is(name, "RearrrangeOutputTrack"))
        (void)edit->RearrangeTracks(segments(), IntAt(command, 1));
    else if (Is(name, "Delete"))
        (void)edit->DeleteTracks(tracks());
    else if (Is(name, "ShowMoveTBPanel"))
        (void)edit->ShowDivideSettingDialog(command.reals[0]);
    else if (Is(name, "AutoMarking"))
        (void)edit->DetectTrackBoundaries(tracks());
    else if (Is(name, "DivideByMark"))
        (void)edit->DivideAtTrackBoundaries(tracks());
    else if (Is(name, "FadeInOut"))
        (void)edit->ShowFadeInOutDialog(tracks());
    else if (Is(name, "RealtimeEffect")) {
        // Without the third integer the editing step's own handling takes the command
        // (the play list's row button and the tool box send none).
        if (IntAt(command, 2) == 0)
            return false;
        (void)edit->ShowRealtimeEffectSlot(IntAt(command, 2));
    } else if (Is(name, "MasterEffect2ch") || Is(name, "MasterEffect6ch"))
        (void)edit->ShowMasterEffect(Is(name, "MasterEffect2ch") ? 0 : 1);
    else if (Is(name, "DoMoodLogic"))
        (void)edit->DoMoodLogic();
    else if (Is(name, "ShowProperty"))
        ShowTrackProperty();
    else if (Is(name, "ChangePlaylistTrackTitle"))
        (void)edit->ChangePlaylistTrackTitle(first, command.texts[0]);
    else if (Is(name, "Undo"))
        (void)edit->Undo();
    else
        (void)edit->Redo();
    return true;
}

// DirectX opens the preferences in mode 1. ASIO needs a current project, whose kind decides the
// mode: 3 for a DSD project, otherwise 2. Any other driver text, or ASIO without a project, is
// taken and does nothing.
bool CZuStageCustom::OnPreferencesCommand(const CZuCommand& command)
{
    if (!Is(command.name, "DriverSetup"))
        return false;
    if (Is(command.texts[0], "DirectX"))
        (void)RunPreferences(1);
    else if (Is(command.texts[0], "ASIO") && GetProjectController().GetProject() != nullptr)
        (void)RunPreferences(IsDSDProject() ? 3 : 2);
    return true;
}

// Only the Step1 tabs are switched here. A change in Step3 is merely reported as taken, and one in
// another step returns false.
bool CZuStageCustom::OnTabCommand(const CZuCommand& command)
{
    if (!Is(command.name, "SelectChange"))
        return false;
    if (Is(command.texts[0], "Step1")) {
        // Every page button is set on each change, so at most one of the two is on: with
        // "LevelArrangementPage" as the second text, that button goes on and the noise reduction
        // one goes off.
        for (const char* page : {"NoiseReductionPage", "LevelArrangementPage"})
            ForEach(page, "CZuItemButton", [&](CZuItem& item) {
                item.SetMode(Is(command.texts[1], page) ? "On" : "Off");
            });
        return true;
    }
    return Is(command.texts[0], "Step3");
}

// The command's own text is the topic unless the name is one of the two below, whose topic depends
// on the present state.
void CZuStageCustom::OnHelpCommand(const CZuCommand& command)
{
    std::string topic = command.texts[0];
    if (Is(command.name, "SelectHelp")) {
        IStageInputController* input = m_controllers.input;
        topic = input != nullptr && input->GetCurrentInputDevice() == 4 ? "LD_HELP_TOPIC_USBAUTONOISE"
                                                                       : "LD_HELP_TOPIC_AUTONOISE";
    } else if (Is(command.name, "MasteringHelp")) {
        // Indexed by output kind, so the order of the entries matters. Kind 3 gives the DSD
        // contents topic; 0, a value outside 1 to 4, or a missing output controller gives the
        // general output topic.
        static constexpr const char* kByKind[] = {"LD_HELP_TOPIC_OUTPUT", "LD_HELP_TOPIC_CDRCONTENTS",
                                                  "LD_HELP_TOPIC_WAVCONTENTS", "LD_HELP_TOPIC_DSDCONTENTS",
                                                  "LD_HELP_TOPIC_DSDDISCCONTENTS"};
        const int kind = m_controllers.output != nullptr ? m_controllers.output->GetOutputKind() : 0;
        topic = kByKind[kind >= 1 && kind <= 4 ? kind : 0];
    }
    ShowContextHelp(m_windowHandle, kProgramHelpMap, topic);
}

// Stops monitoring and play, runs the import on the current project, then brings the output step
// and the edit history into line. Returns true only after a successful import.
bool CZuStageCustom::ImportFiles()
{
    // Unlike the play commands, this may make a project when none exists, since the import needs
    // one to put the files into.
    IStagePlayRecordManager& manager = GetCurrentPlayRecordManager();
    if (manager.IsRecording() || manager.IsDeviceBusy())
        return false;
    // Remembered because monitoring is stopped before the dialog and has to be resumed if the
    // import brings nothing in.
    const bool monitored = manager.IsMonitoring();
    if (monitored) {
        manager.StopRecordOrMonitor();
        // A wait that runs out is only traced; the import goes on regardless.
        if (platform::Event* standby = manager.GetBusyEvent(); standby != nullptr && !WaitWhileMonitoring(*standby))
            TracePrintf(0, "CZuStageCustom::ImportFiles: the engine stayed busy after monitoring stopped");
    }
    if (m_controllers.record != nullptr)
        (void)m_controllers.record->Stop();
    CLDControllerImport* import = GetImportController();
    if (import == nullptr)
        return false;
    (void)import->SetProject(GetProjectController().GetProject());
    // The manager may have no DSD process manager; the import then runs without being given one.
    if (CBWDSDProcessManager* process = manager.GetDSDProcessManager())
        (void)import->SetProcessProc(process);
    // A negative result means nothing was imported. The stand-by and the input's record mode
    // return only if monitoring ran before, so a failed import does not start an input that was
    // idle.
    if (import->Import(1) < 0) {
        if (monitored) {
            if (m_controllers.record != nullptr)
                (void)m_controllers.record->StartStandBy();
            if (m_controllers.input != nullptr)
                (void)m_controllers.input->SetRecordMode(true);
        }
        return false;
    }
    // The output step is handed the project again so that it works from the contents as they are
    // after the import.
    if (m_controllers.output != nullptr)
        (void)m_controllers.output->SetProject(GetProjectController().GetProject());
    // The recorded edits refer to the project before the import, so they are dropped. The changed
    // mark is set afterwards, on the cleared history, because no edit command stands for the
    // import.
    if (m_controllers.edit != nullptr)
        m_controllers.edit->ClearHistory();
    MarkChanged();
    return true;
}

// Recording and play are stopped before the user is asked anything, so they stay stopped even if
// the import is then declined.
bool CZuStageCustom::ImportDVRA1000Project()
{
    if (m_controllers.record != nullptr) {
        (void)m_controllers.record->RecordStop();
        (void)m_controllers.record->Stop();
    }
    if (m_controllers.edit != nullptr)
        (void)m_controllers.edit->StopEditPlay();
    if (!m_controllers.importDVRA1000)
        return false;
    // Separates two outcomes that both come without a project: not accepted leaves the current
    // scene alone, while accepted with a null project goes back to Step0.
    bool accepted = false;
    ILDProject* project = m_controllers.importDVRA1000(accepted);
    if (!accepted)
        return false;
    if (project == nullptr) {
        ChangeScene("Step0");
        return false;
    }
    // The output step gets the new project and kind 0 before the project is distributed, so that
    // it no longer refers to the previous one by then.
    if (m_controllers.output != nullptr) {
        (void)m_controllers.output->SetProject(project);
        (void)m_controllers.output->SetOutputKind(0);
    }
    // The other controllers receive the project before its opening is announced. Marking it
    // changed comes last, as the imported project has unsaved contents.
    DistributeProject(project);
    GetProjectController().NotifyOpenProject();
    MarkChanged();
    return true;
}

void CZuStageCustom::PlayFromSelection()
{
    IStageSelection* selection = m_controllers.edit != nullptr ? m_controllers.edit->GetSelection() : nullptr;
    int32_t mark = -1;
    double time = 0.0;
    // Without an edit controller, a selection object or a selection range there is no place to
    // start from, and nothing is touched.
    if (selection == nullptr || !selection->GetSelectionRange(mark, time))
        return;
    // The selection's time includes the start of its section, whereas play expects the offset
    // within the section: time 75.0 in a section starting at 60.0 plays from 15.0. Without the
    // sectionStart function the start counts as 0 and the time is passed unchanged.
    const double start = m_controllers.sectionStart ? m_controllers.sectionStart(mark) : 0.0;
    RegisterPlayMessages();
    if (m_controllers.record != nullptr)
        (void)m_controllers.record->Play(mark, time - start);
}

void CZuStageCustom::PlayPrevious()
{
    PlayAdjacent(false);
}

void CZuStageCustom::PlayNext()
{
    PlayAdjacent(true);
}

// Shared by Prev and Next. While playing, the record controller moves on from its own position;
// otherwise the selection, if there is one, is first set as the play range so that the move is
// relative to it.
void CZuStageCustom::PlayAdjacent(bool next)
{
    CLDControllerRecord* record = m_controllers.record;
    IStageSelection* selection = m_controllers.edit != nullptr ? m_controllers.edit->GetSelection() : nullptr;
    int32_t mark = -1;
    double time = 0.0;
    // Not playing: the move starts from the selection.
    if (selection != nullptr && !ManagerWithoutMaking().IsPlaying() && selection->GetSelectionRange(mark, time) &&
        record != nullptr)
        (void)record->SetPlayRange(mark, time);
    RegisterPlayMessages();
    if (record != nullptr)
        (void)(next ? record->PlayNext() : record->PlayPrevious());
}

// Fails with E_FAIL when the registry value is missing or empty, when it is not a web address,
// when there is no main window, or when the browser cannot be opened.
HRESULT CZuStageCustom::OpenGracenoteLink()
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "App");
    std::string link;
    if (!reg.ReadStringHKLM("QelGracenoteLink", link) || link.empty())
        return E_FAIL;
    // Only a web address: the value must never name a program to run.
    if (!IsWebAddress(link)) {
        TracePrintf(0, "CZuStageCustom::OpenGracenoteLink: \"%s\" is not an http or https address", link.c_str());
        return E_FAIL;
    }
    return m_window != nullptr && m_window->OpenInBrowser(link) ? S_OK : E_FAIL;
}

bool CZuStageCustom::IsWebAddress(const std::string& text)
{
    const auto startsWith = [&](std::string_view prefix) {
        return text.size() > prefix.size() && EqualsNoCase(std::string_view(text).substr(0, prefix.size()), prefix);
    };
    if (!startsWith("http://") && !startsWith("https://"))
        return false;
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, count as
    // below a blank, and make every address with UTF-8 characters fail.
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

bool CZuStageCustom::OnPowerBroadcast(uint32_t event)
{
    // Extensions hear every power event, including those the stage itself ignores, and they hear
    // it before the stage stops or reselects anything.
    for (const auto& extension : m_extensions)
        extension->OnPowerBroadcast(*this, event);
    if (event == kPowerSuspend) {
        IStagePlayRecordManager& manager = ManagerWithoutMaking();
        // StopAll is called only when there is work to stop, and the manager is fetched without
        // making a project just because the machine goes to sleep.
        if (manager.IsRecording() || manager.IsDeviceBusy() || manager.IsPlaying())
            manager.StopAll();
    } else if (event == kPowerResumeCritical || event == kPowerResumeSuspend || event == kPowerResumeAutomatic) {
        // The input device is selected again after waking. This is skipped while the preferences
        // are open, since they may be changing that device. Windows can send 18 and then 7 for one
        // wake-up, and each of them selects the device again.
        if (!m_preferencesOpen && m_controllers.input != nullptr)
            (void)m_controllers.input->SelectInputDevice();
    }
    return true;
}

// Stops the engines, runs the preferences modally and applies the outcome. Result 0 is the one
// that makes the input and output steps take up the new settings.
int CZuStageCustom::RunPreferences(int mode)
{
    // The preferences are not entered twice; a second request returns before it can stop the
    // engines or hide windows.
    if (m_preferencesOpen)
        return E_FAIL;
    // The engines rest while the preferences change what they use.
    HideEffectWindows();
    IStagePlayRecordManager& current = ManagerWithoutMaking();
    // Has to be read before StopAll, which ends the monitoring that is to be resumed at the end.
    const bool wasMonitoring = current.IsMonitoring();
    current.StopAll();
    if (m_pcm)
        if (platform::Event* standby = m_pcm->GetBusyEvent(); standby != nullptr && !WaitWhileMonitoring(*standby))
            TracePrintf(0, "CZuStageCustom::RunPreferences: the engine stayed busy after it was stopped");

    // Local to this call, so the configuration controller lives exactly as long as the run and is
    // made afresh next time. It stays null when no extension can make one.
    std::unique_ptr<CLDControllerConfig> config;
    if (auto* maker = FindExtension<ILDControllerConfigMaker>())
        config = maker->MakeControllerConfig();
    if (config) {
        config->SetProject(GetProjectController().GetProject());
        config->SetPCMPlayRecordManager(m_pcm.get());
        config->SetDSDPlayRecordManager(m_dsd.get());
        config->SetInputController(m_controllers.input);
        config->SetRecordController(m_controllers.record);
        // Asking for the lookup object may load it, so it is asked for only while lookup is
        // enabled.
        config->SetMetadataLookup(m_lookupEnabled ? GetMetadataLookup() : nullptr);
        (void)config->LoadLevelMeterBitmaps();
    }

    int result = 1;
    m_preferencesOpen = true;
    // A registered preferences object takes precedence, and the configuration controller made
    // above is then not passed to it. The built-in preferences need that controller, so without
    // either one the run fails.
    if (m_controllers.preferences != nullptr) {
        result = m_controllers.preferences->Run(mode);
    } else if (config) {
        CBWPreferences preferences(config.get());
        result = preferences.Run(mode);
    } else {
        TracePrintf(0, "CZuStageCustom::RunPreferences: no configuration controller");
        result = E_FAIL;
    }
    // Cleared before the settings are applied, so the flag covers only the time in which the
    // preferences are running.
    m_preferencesOpen = false;

    if (result == 0) {
        // Settings are applied before the device is selected, so that the selection uses the new
        // ones. An input that is not ready is left alone.
        if (m_controllers.input != nullptr && m_controllers.input->IsDeviceReady()) {
            (void)m_controllers.input->ApplySettings();
            (void)m_controllers.input->SelectInputDevice();
        }
        if (m_controllers.output != nullptr)
            (void)m_controllers.output->SetProject(GetProjectController().GetProject());
    }
    // Monitoring resumes whatever the result was. The manager is asked for again instead of
    // reusing the earlier reference, so the one that is current after the run is started.
    if (wasMonitoring)
        (void)ManagerWithoutMaking().StartMonitor(false);
    return result;
}
