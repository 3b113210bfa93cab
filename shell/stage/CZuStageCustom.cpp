/*
 * Ties the stage's scenes, menu bar and commands to the project controller, the PCM and DSD
 * managers and the registered extensions. Commands enter at OnCommand, are tried by group, then by
 * the extensions, and last by the base stage. A scene change first passes OnSceneChanging, which
 * may refuse it and which hands out the project when Step0 is left; OnSceneChanged then sets up
 * the new step. Opening or making a project ends in DistributeProject, which refreshes the title
 * and volume and tells the extensions. The project's mode picks the manager (2 is DSD), and some
 * calls that ask for the manager make a default project on the way.
 */
#include "shell/stage/CZuStageCustom.h"

#include "model/helpers/CBWRegistry.h"
#include "model/helpers/SettingNames.h"
#include "model/helpers/Trace.h"
#include "platform/messages/Messages.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "shell/common/MessageBox.h"
#include "shell/prefs/CBWRecentFileList.h"
#include "shell/prefs/CLDControllerConfig.h"
#include "shell/prefs/RecentFileMenu.h"
#include "shell/stage/CHelpTopicRef.h"
#include "shell/stage/CZuClassFactoryCustom.h"
#include "shell/stage/CZuCustomItems.h"
#include "shell/stage/CZuItemMenuBar.h"
#include "shell/stage/MetadataLibrary.h"
#include "shell/stage/RegisteredMessages.h"
#include "shell/startup/CBrantwellApp.h"

#include <algorithm>
#include <cstdio>

using namespace platform::ui::stage;

namespace {

constexpr const char* kVendor = "Quenvar Corporation";
constexpr const char* kProduct = "Marovane Loomdeck";
constexpr uint32_t kExclamation = 0x30;
constexpr uint32_t kQuestionYesNo = 0x34;

// Gives a fresh registry object set to one section below the product's key; the caller picks the
// hive by the read method it uses.
CBWRegistry Key(const char* section)
{
    CBWRegistry reg;
    reg.SetKey(kVendor, kProduct, section);
    return reg;
}

// Stands in while no engine is registered: never records, plays or gets busy.
class CIdlePlayRecordManager final : public IStagePlayRecordManager {
public:
    int32_t Initialize() override { return 0; }
    bool IsRecording() const override { return false; }
    bool IsDeviceBusy() const override { return false; }
    bool IsRecordPrepared() const override { return false; }
    bool IsPlaying() const override { return false; }
    void CancelPreparedRecord() override {}
    void StopAll() override {}
};

bool Is(const std::string& a, std::string_view b) { return EqualsNoCase(a, b); }

} // namespace

// The idle manager is made here, so GetCurrentPlayRecordManager has something to return by
// reference before any engine is registered.
CZuStageCustom::CZuStageCustom(ILDProjectFactory& projects, CLDProjectDialogs& dialogs, IStageMainWindow* window)
    : m_projects(projects), m_dialogs(dialogs), m_window(window), m_idle(std::make_unique<CIdlePlayRecordManager>())
{
    SetHelpTopicRef(std::make_unique<CHelpTopicRef>());
    GetHelpTopicRef()->InitHelpRegistory(kVendor, kProduct, "App", "HelpPath", "MapfilePath");
}

CZuStageCustom::~CZuStageCustom()
{
    // A take or a play that still runs when the program ends (a quit that no close
    // question stopped) ends here, while its project is still there: the take's writer
    // finishes the file and lets go of the project's play list before the project goes.
    for (IStagePlayRecordManager* manager : {m_pcm.get(), m_dsd.get()})
        if (manager != nullptr) {
            // Stopping comes before the two detaching calls, which take away the project that a
            // running take or play still uses.
            manager->StopAll();
            (void)manager->SetProjectReference(nullptr);
            (void)manager->AttachProject(nullptr);
        }
    // Items and extensions may refer to the controllers: they go first.
    Destroy();
    m_extensions.clear();
    m_application.reset();
    m_projectController.reset();
    m_pcm.reset();
    m_dsd.reset();
    // The project controller was given a pointer to this list, so the list is deleted after it.
    m_recent.reset();
    if (m_lookup)
        (void)m_lookup->Shutdown();
    m_lookup.reset();
}

// Makes the lookup on first use and returns null while it is disabled or its library does not
// load. A failed load is not remembered, so the next call tries again. The window handle is passed
// only once, when the lookup is made, so it must be set by then.
CBwMetaDataLookup* CZuStageCustom::GetMetadataLookup()
{
    if (!m_lookupEnabled)
        return nullptr;
    if (!m_lookup) {
        if (LoadMetadataLibrary() < 0)
            return nullptr;
        m_lookup.reset(CreateMetadataLookup());
        if (m_lookup)
            (void)m_lookup->Initialize(m_windowHandle);
    }
    return m_lookup.get();
}

std::unique_ptr<CZuClassFactory> CZuStageCustom::CreateClassFactory()
{
    return std::make_unique<CZuClassFactoryCustom>(this);
}

// The first engine given for a slot stays. A later one for a filled slot is not taken over and is
// deleted with the parameter, while a null leaves the slot open for another call.
void CZuStageCustom::CreateEngines(std::unique_ptr<IStagePlayRecordManager> pcm,
                                   std::unique_ptr<IStagePlayRecordManager> dsd)
{
    if (!m_pcm)
        m_pcm = std::move(pcm);
    if (!m_dsd)
        m_dsd = std::move(dsd);
}

// The flag is set only after every step has succeeded, so a failure makes the next call start over
// with both managers. The callers in this file drop the result and go on without a working engine.
bool CZuStageCustom::InitializeEngines()
{
    if (m_enginesInitialised)
        return true;
    for (IStagePlayRecordManager* manager : {m_pcm.get(), m_dsd.get()})
        if (manager != nullptr && manager->Initialize() < 0)
            return false;
    if (SetDefaultASIODrivers() < 0)
        return false;
    m_enginesInitialised = true;
    return true;
}

// Fills in the ASIO driver names that are still missing and leaves stored ones alone. With an
// output driver stored, no input driver and a default that is in the DSD driver list, only the
// input gets the default. A default outside that list is not written at all.
int CZuStageCustom::SetDefaultASIODrivers()
{
    std::string defaultName;
    if (!Key("Settings\\Driver").ReadString(kDefaultASIODriverName, defaultName) || defaultName.empty())
        return 0;
    CBWRegistry sheet = Key("Settings\\Play Record\\Audio Driver\\ASIO\\ASIO Property sheet dialog");
    // Both reads share this string, because only the presence of the two values counts.
    std::string chosen;
    const bool hasOutput = sheet.ReadString(kOutputDriverName, chosen);
    const bool hasInput = sheet.ReadString(kInputDriverName, chosen);
    if (hasOutput && hasInput)
        return 0;
    // The DSD engine's drivers: the engine stores its list when it is first asked.
    if (m_dsd != nullptr)
        (void)m_dsd->HasDSDCapability();
    std::vector<std::string> drivers;
    ReadAsioDsdDriverNames(drivers);
    if (std::find(drivers.begin(), drivers.end(), defaultName) == drivers.end())
        return 0;
    if (!hasOutput)
        (void)sheet.WriteString(kOutputDriverName, defaultName, false);
    if (!hasInput)
        (void)sheet.WriteString(kInputDriverName, defaultName, false);
    return 0;
}

// Chooses by the open project's mode: 2 takes the DSD engine, anything else the PCM engine, and
// the idle manager stands in for a missing one. With no project open this makes a default project;
// use ManagerWithoutMaking where that must not happen.
IStagePlayRecordManager& CZuStageCustom::GetCurrentPlayRecordManager()
{
    ILDProject* project = GetProjectController().GetProject();
    if (project == nullptr)
        project = GetProjectController().NewDefaultProject();
    IStagePlayRecordManager* manager = project != nullptr && project->GetMode() == 2 ? m_dsd.get() : m_pcm.get();
    // The idle manager answers no to the state questions, so callers need no null check.
    return manager != nullptr ? *manager : *m_idle;
}

void CZuStageCustom::RegisterExtension(std::unique_ptr<CZuStageExtension> extension)
{
    if (extension)
        m_extensions.push_back(std::move(extension));
}

// Made on first use and wired at once to the recent list and this stage. Asking for the list here
// also makes it exist before the controller holds its address.
CLDControllerProject& CZuStageCustom::GetProjectController()
{
    if (!m_projectController) {
        m_projectController = std::make_unique<CLDControllerProjectImp>(m_projects, m_dialogs);
        m_projectController->SetRecentFileList(&GetRecentFileList());
        m_projectController->SetStage(this);
    }
    return *m_projectController;
}

// Detaches everything in this class that still refers to the open project, so that it can be
// deleted afterwards.
void CZuStageCustom::ReleaseProject()
{
    // Not saved: the model goes back to what the project file holds, unseen by the views,
    // and the history of the old project is gone.
    if (m_controllers.edit != nullptr)
        (void)m_controllers.edit->RevertToSavePoint();
    // The engines' threads read the play lists: they stop, and let go of the lists,
    // before the project is deleted.
    for (IStagePlayRecordManager* manager : {m_pcm.get(), m_dsd.get()}) {
        if (manager == nullptr)
            continue;
        // Only the stop depends on something running; the detaching below is done in either case.
        if (manager->IsRecording() || manager->IsDeviceBusy() || manager->IsPlaying() || manager->IsMonitoring())
            manager->StopAll();
        (void)manager->SetProjectReference(nullptr);
        (void)manager->AttachProject(nullptr);
    }
    // The input step asks its project's kind (a new project asks the input device's kind
    // before it has one of its own).
    if (m_controllers.input != nullptr)
        (void)m_controllers.input->ClearProject();
}

// Gives -1 while there is no input controller.
int CZuStageCustom::GetCurrentInputDevice()
{
    return m_controllers.input != nullptr ? m_controllers.input->GetCurrentInputDevice() : -1;
}

CZuApplicationController& CZuStageCustom::GetApplicationController()
{
    if (!m_application)
        m_application = std::make_unique<CZuApplicationController>(m_window);
    return *m_application;
}

CBWRecentFileList& CZuStageCustom::GetRecentFileList()
{
    if (!m_recent)
        m_recent = std::make_unique<CBWRecentFileList>(5);
    return *m_recent;
}

// Sets this stage as the view's scene changer on every call, so no caller has to do that wiring
// first.
CZuSceneChanger& CZuStageCustom::GetSceneChanger()
{
    CZuSceneChanger& changer = CreateSceneChanger();
    changer.SetViewSceneChanger(this);
    return changer;
}

// A machine-wide value of 1 or 2 settles the answer without asking an engine. Other values, 0
// included, do not switch the mode off: they leave the decision to the DSD engine, and without
// that engine the answer is no.
bool CZuStageCustom::IsRFMode() const
{
    uint32_t mode = 0;
    if (Key("App").ReadDwordHKLM("useRFMode", mode) && (mode == 1 || mode == 2))
        return true;
    return m_dsd != nullptr && m_dsd->HasDSDCapability();
}

void CZuStageCustom::OnXMLLoadEnd()
{
    ReadStartSettings();
}

void CZuStageCustom::OnCreateEnd()
{
    GetSceneChanger().Init();
    // Takes or imports that a program ended without asking left behind are offered
    // before anything could make a new project and empty their folder.
    GetProjectController().OfferLeftFilesAsProject();
}

void CZuStageCustom::OnDestroy()
{
    DeleteTimer();
}

// Runs at the end of the layout load because it sets check boxes that the layout creates. A box
// missing from the layout is passed over, while the settings themselves still take effect.
void CZuStageCustom::ReadStartSettings()
{
    std::string text;
    // A missing value, or text that atoi does not read as 1, leaves the metadata lookup off.
    m_lookupEnabled = Key("App").ReadStringHKLM("UseQel", text) && std::atoi(text.c_str()) == 1;
    // "Opening" is written by the opening's hint check box: "1" (unchecked) leaves the
    // hints out of the opening; "0" or nothing shows them.
    text.clear();
    m_showHints = !(Key("Settings").ReadStringHKCU("Opening", text) && text == "1");
    ForEach("LaunchHintSetting", "CZuItemCheckBox", [&](CZuItem& item) {
        if (auto* box = dynamic_cast<CZuItemCheckBox*>(&item))
            box->SetCheck(m_showHints);
    });
    // The project encoding is one value, "Encording" of "Settings", written by the
    // opening screen's check box: "2" DSD, anything else PCM.
    text.clear();
    if (Key("Settings").ReadStringHKCU("Encording", text)) {
        // A stored "2" without DSD available gives PCM mode 1 for this run. The stored value is
        // not rewritten, so DSD comes back once it is available. With nothing stored, the
        // controller's mode is left as it is.
        const bool dsd = text == "2" && IsDSDAvailable();
        GetProjectController().SetProjectMode(dsd ? 2 : 1);
        ForEach("ProjectDSD", "CZuItemCheckBox", [&](CZuItem& item) {
            if (auto* box = dynamic_cast<CZuItemCheckBox*>(&item))
                box->SetCheck(dsd);
        });
    }
}

// Finding no item is not an error: the action just does not run. Callers use this to treat layout
// items as optional.
void CZuStageCustom::ForEach(std::string_view name, std::string_view className,
                             const std::function<void(CZuItem&)>& action) const
{
    for (CZuItem* item : SearchItem(name, className))
        action(*item);
}

// The extensions are asked in the order they were registered, and the first one with an answer
// decides. The test is for the presence of an answer, so a plain "no" ends the search as well.
// Nothing comes back when none of them knows.
std::optional<bool> CZuStageCustom::HasUsableInput() const
{
    for (const auto& extension : m_extensions)
        if (std::optional<bool> answer = extension->HasUsableInput())
            return answer;
    return std::nullopt;
}

void CZuStageCustom::ChangeScene(const std::string& scene)
{
    (void)GetSceneChanger().ChangeScene(scene);
}

// Returning false keeps the old scene. The busy check, the prepared record's question and the
// extensions come first; the work for leaving Step0 and entering Step3 follows.
bool CZuStageCustom::OnSceneChanging(const std::string& newScene, const std::string& oldScene)
{
    IStagePlayRecordManager& manager = GetCurrentPlayRecordManager();
    if (Is(oldScene, "Step2") && (Is(newScene, "Step1") || Is(newScene, "Step3")) &&
        (manager.IsRecording() || manager.IsDeviceBusy())) {
        ShowMessageId(13150, kExclamation);
        return false;
    }
    // Leaving the input step with a prepared record needs a yes, which cancels the record; any
    // other answer keeps the user in Step1.
    if (Is(oldScene, "Step1") && (Is(newScene, "Step2") || Is(newScene, "Step3")) && manager.IsRecordPrepared()) {
        if (ShowMessageId(9006, kQuestionYesNo) != IDYES)
            return false;
        manager.CancelPreparedRecord();
    }
    // Asked before the Step0 block, so an extension's refusal comes before the engines are started
    // and the project is handed out.
    for (const auto& extension : m_extensions)
        if (!extension->OnSceneChanging(*this, newScene, oldScene))
            return false;
    if (Is(oldScene, "Step0")) {
        (void)InitializeEngines();
        ILDProject* project = GetProjectController().GetProject();
        const uint64_t serial = GetProjectController().GetProjectSerial();
        // A new project may be allocated at the address of a deleted one, so the pointer alone
        // proves nothing. The same pointer with serial 4 remembered and 5 now counts as a new
        // project, and serial 0 never matches.
        const bool again = project != nullptr && project == m_distributed && serial != 0 &&
                           serial == m_distributedSerial;
        if (project == nullptr)
            project = GetProjectController().NewDefaultProject();
        // Holds only during the DistributeProject call, so code running inside it can tell a
        // repeat from a first hand-out.
        m_distributingAgain = again;
        DistributeProject(project);
        m_distributingAgain = false;
        if (project != nullptr && project->GetMode() == 2) {
            CBWRegistry settings = Key("Settings");
            uint32_t launched = 0;
            // The notice for DSD projects is shown until the value is stored as non-zero, which
            // happens right after the first showing.
            if (!settings.ReadDword("LaunchedDsdMode", launched) || launched == 0) {
                ShowMessageId(61004, kExclamation);
                settings.WriteDword("LaunchedDsdMode", 1, false);
            }
        }
        GetProjectController().NotifyNewProject();
    }
    // Outside RF mode the hint tab goes to its wave file page and loses the DSD disc button. On a
    // later visit the search finds no button and the removal is skipped.
    if (Is(newScene, "Step3") && !IsRFMode()) {
        if (auto* tab = dynamic_cast<CZuItemTab*>(FindItem("Step3Hint0", "CZuItemTab"))) {
            tab->ChangePage("SelectWaveFileMusicListOnStep3HintPageInInit");
            if (CZuItem* dsdButton = tab->SearchChildCItem("AboutDsdDiscOnStep3HintPageInInit", "CZuItemButton", true))
                if (CZuItem* parent = dsdButton->GetParent())
                    parent->RemoveChild(dsdButton);
        }
        if (CZuItem* wave = FindItem("SelectWaveFileMusicListOnStep3HintPageInInit", "CZuItemButton"))
            wave->SetMode("disableDSDMode");
    }
    return true;
}

// Runs after the change and sets up the new step: opening items and title first, then the step's
// own rules, then its controllers, and last the extensions. Two paths return early and leave out
// what follows them.
void CZuStageCustom::OnSceneChanged(const std::string& newScene, const std::string& oldScene)
{
    // Cleared on every change and set again only for Step3, so HandleWindowMessage stops refusing
    // AutoPlay as soon as that step is left.
    m_autoPlayMessage = 0;
    if (Is(oldScene, "Step0")) {
        SetProjectTitleVisible(true);
        UpdateProjectTitle();
        // Leaving Step0 counts as having seen the opening, even in the middle of a fade. OnNotify
        // then does nothing more, and the next visit shows the items at once.
        m_openingShown = true;
        for (const char* name : {"OpeningMain", "OpeningHint"})
            ForEach(name, "", [](CZuItem& item) {
                item.FadeStop();
                item.SetVisible(false);
            });
    } else if (oldScene.empty() && !m_commandLine.empty()) {
        (void)InitializeEngines();
        ForEach("MainBase", "", [](CZuItem& item) {
            if (!item.IsVisible())
                item.SetVisible(true);
        });
        // The path is copied and the member cleared before the open, so a scene change made during
        // the open cannot start it again.
        const std::string path = m_commandLine;
        m_commandLine.clear();
        // A successful open ends the handling here; after a failure the start scene is set up as
        // usual.
        if (OpenProjectFromPath(path))
            return;
    }
    if (Is(newScene, "Step0")) {
        SetProjectTitleVisible(false);
        if (!IsDSDAvailable())
            SetDSDOptionVisible(false);
        // On the first visit the items are not shown here: the timer's ticks in OnNotify fade them
        // in one group after the other.
        if (m_openingShown) {
            for (const char* name : {"OpeningMain", "OpeningHint"})
                ForEach(name, "", [](CZuItem& item) {
                    item.SetColorDepth(128);
                    item.SetVisible(true);
                });
        } else {
            StartStageTimer(100);
        }
    } else if (Is(newScene, "Step1")) {
        // Comparing with false is not the same as "not true": a missing answer is unequal to
        // false, so only a definite no skips Step1. The return keeps Step1's set-up from running
        // after the jump.
        if (HasUsableInput() == false) {
            ChangeScene("Step2");
            return;
        }
    } else if (Is(newScene, "Step2") || Is(newScene, "Step3")) {
        GetCurrentPlayRecordManager().StopAll();
        if (Is(newScene, "Step3")) {
            // No answer from the extensions counts as yes here, so the Step1 button stays enabled.
            const bool usable = HasUsableInput().value_or(true);
            ForEach("Step1", "CZuItemButton", [&](CZuItem& item) { item.SetEnable(usable); });
            // The desktop's AutoPlay is refused while the output step is shown.
            m_autoPlayMessage = platform::RegisterMessage("QueryCancelAutoPlay");
        }
    }
    ForEach("InformationPanelTitle", "", [&](CZuItem& item) { item.SetMode(newScene); });
    // The recording step's controllers are set up before the subsystems hear the change
    // (the input step watches its input once it is set up).
    if (Is(newScene, "Step1")) {
        SetupInputStep(false);
        SetupRecordController(false);
    } else if (Is(newScene, "Step2")) {
        SetupRecordStep(false);
    }
    for (const auto& extension : m_extensions)
        extension->OnSceneChanged(*this, newScene, oldScene);
}

// The base stage gets the command first, so the scene read below is the one after any change it
// makes. Mode commands are only remembered; the menu is chosen and rebuilt when a "Scene" command
// arrives. Without a menu bar item neither happens.
void CZuStageCustom::OnSceneChangeCommand(const CZuCommand& command)
{
    (void)CZuStage::OnCommand(command);
    auto* menuBar = dynamic_cast<CZuItemMenuBar*>(FindItem("MenuBar", "CZuItemMenuBar"));
    if (menuBar == nullptr)
        return;
    if (Is(command.name, "Change") && Is(command.texts[0], "Mode")) {
        // An empty third text means the mode belongs to the current scene.
        const std::string scene = command.texts[2].empty() ? GetSceneChanger().GetCurrentScene() : command.texts[2];
        const std::string& mode = command.texts[1];
        if (Is(scene, "Step1")) {
            m_step1Mode1 = Is(mode, "Mode1");
        } else if (Is(scene, "Step2")) {
            static constexpr std::pair<std::string_view, int> kModes[] = {{"Mode1", 1}, {"Mode2", 2}, {"Mode3", 3}, {"All", 0}};
            // A name that is not in the table leaves the remembered mode unchanged.
            for (const auto& [name, number] : kModes)
                if (Is(mode, name))
                    m_step2Mode = number;
        } else if (Is(scene, "Step3")) {
            // "Mode3" stores 3. "All" matches no number, so the last one is kept and only the flag
            // below changes.
            for (int i = 0; i <= 4; ++i)
                if (Is(mode, "Mode" + std::to_string(i)))
                    m_step3Mode = i;
            m_step3NotAll = !Is(mode, "All");
        }
    }
    if (Is(command.texts[0], "Scene")) {
        const std::string& scene = GetSceneChanger().GetCurrentScene();
        // Step2 in mode 2 or 3 gets 256 with the metadata lookup enabled and 263 without it. Step0
        // gets 261, and everything else, Step2 in its other modes included, keeps 257.
        uint32_t menu = 257;
        if (Is(scene, "Step0"))
            menu = 261;
        else if (Is(scene, "Step2") && (m_step2Mode == 2 || m_step2Mode == 3))
            menu = m_lookupEnabled ? 256 : 263;
        menuBar->SetMenuID(menu);
        menuBar->CreateMenuBar();
    }
}

// The timer is created once and afterwards only gets a new interval, so calling this while it runs
// is fine.
void CZuStageCustom::StartStageTimer(int ms)
{
    if (GetTimer() == nullptr)
        CreateTimer(this);
    GetTimer()->SetInterval(ms);
}

// An interval of 0 stops the ticks but keeps the timer for the next start; OnDestroy deletes it.
void CZuStageCustom::StopStageTimer()
{
    if (GetTimer() != nullptr)
        GetTimer()->SetInterval(0);
}

// A menu bar switched off by EnableMenuBar gets no keys, so its shortcuts do not work around the
// lock.
bool CZuStageCustom::PreTranslateMenuBarKey(QObject* target, QEvent* event)
{
    auto* item = dynamic_cast<CZuItemMenuBar*>(FindItem("MenuBar", "CZuItemMenuBar"));
    return item != nullptr && item->IsEnabled() && item->PreTranslateKey(target, event);
}

// Works out the opening's progress anew on each tick from the state of the items. One tick starts
// the MainBase fade, a tick after its end starts OpeningMain, and then the hints follow if they
// are wanted. The tick that finds nothing hidden or fading stops the timer.
void CZuStageCustom::OnNotify(CZuStageTimer&)
{
    // Ticks before the items window is visible are skipped, so the fade does not run unseen.
    if (!IsItemsWindowVisible() || m_openingShown)
        return;
    bool done = true;
    const auto fadeIn = [&](const char* name) {
        ForEach(name, "", [&](CZuItem& item) {
            if (!item.IsVisible()) {
                item.FadeIn(1000);
                // A fade just started or still running holds back the next group until a later
                // tick.
                done = false;
            } else if (item.IsFading()) {
                done = false;
            }
        });
    };
    fadeIn("MainBase");
    if (done)
        fadeIn("OpeningMain");
    if (done && m_showHints)
        fadeIn("OpeningHint");
    if (done) {
        StopStageTimer();
        m_openingShown = true;
    }
}

// Packs the loose words into a message aimed at the main window's target, so both overloads share
// one handling.
bool CZuStageCustom::HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    platform::Message words;
    words.target = m_mainTarget;
    words.id = message;
    words.wParam = wParam;
    words.lParam = lParam;
    return HandleWindowMessage(words, result);
}

// True means the message was taken and result holds the answer. A close message stops the current
// manager but is still passed on to the extensions, the first of which to take it ends the search.
bool CZuStageCustom::HandleWindowMessage(platform::Message& message, intptr_t& result)
{
    if (message.id == kCloseMessage)
        GetCurrentPlayRecordManager().StopAll();
    if (m_autoPlayMessage != 0 && message.id == m_autoPlayMessage) {
        // Answering 1 to this registered message tells Windows to cancel AutoPlay.
        result = 1;
        return true;
    }
    for (const auto& extension : m_extensions)
        if (extension->OnWindowMessage(*this, message, result))
            return true;
    return false;
}

// A project called "Live" with 24 bits at 48000 Hz gives "   Live  - 24bit / 48000Hz". Without a
// project the text stays empty and clears the title.
void CZuStageCustom::UpdateProjectTitle()
{
    std::string text;
    if (ILDProject* project = GetProjectController().GetProject()) {
        std::string name = project->GetName();
        if (name.empty())
            name = LoadMessageText(12002);
        const LDAudioFormat format = project->GetAudioFormat();
        // snprintf cuts a very long name to fit, so the title holds at most 599 bytes.
        char buffer[600];
        if (project->GetMode() == 1)
            std::snprintf(buffer, sizeof buffer, "   %s  - %dbit / %dHz", name.c_str(), format.bits, format.rate);
        else if (project->GetMode() == 2)
            std::snprintf(buffer, sizeof buffer, "   %s  - DSD", name.c_str());
        else
            std::snprintf(buffer, sizeof buffer, "   %s", name.c_str());
        text = buffer;
    }
    ForEach("ProjectTitle", "", [&](CZuItem& item) { item.SetText(text); });
}

void CZuStageCustom::SetProjectTitleVisible(bool visible)
{
    ForEach("ProjectTitle", "", [&](CZuItem& item) { item.SetVisible(visible); });
}

void CZuStageCustom::SetActiveLook(bool active)
{
    const char* mode = active ? "Active" : "Inactive";
    ForEach("ProjectTitle", "", [&](CZuItem& item) { item.SetMode(mode); });
    ForEach("MainBase", "", [&](CZuItem& item) { item.SetMode(mode); });
    // The class name in the search is what lets the static_cast hold; change the two together.
    ForEach("MenuBar", "CZuItemMenuBar", [&](CZuItem& item) { static_cast<CZuItemMenuBar&>(item).SetActive(active); });
}

// The children are looked up below their opening item, and one that the layout lacks is passed
// over.
void CZuStageCustom::SetDSDOptionVisible(bool visible)
{
    ForEach("OpeningMain", "", [&](CZuItem& item) {
        if (CZuItem* box = item.SearchChildCItem("ProjectDSD", "CZuItemCheckBox", true))
            box->SetVisible(visible);
    });
    ForEach("OpeningHint", "", [&](CZuItem& item) {
        if (CZuItem* group = item.SearchChildCItem("DSDGroup", "", true))
            group->SetVisible(visible);
        if (CZuItem* image = item.SearchChildCItem("OpeningImage", "", true))
            image->SetMode(visible ? "Normal" : "NoDSD");
    });
}

// Remembers the project and its serial, by which OnSceneChanging recognises a repeated hand-out. A
// null project is passed on to the extensions too and stores serial 0, which never counts as a
// repeat.
void CZuStageCustom::DistributeProject(ILDProject* project)
{
    m_distributed = project;
    m_distributedSerial = project != nullptr && m_projectController ? m_projectController->GetProjectSerial() : 0;
    UpdateProjectTitle();
    // The project's kind chooses the manager, and so the volume the item drives.
    ForEach("MasterVolume", "CZuItemVolumeControl", [](CZuItem& item) {
        if (auto* volume = dynamic_cast<CZuItemVolumeControl*>(&item))
            volume->UpdateEnable();
    });
    for (const auto& extension : m_extensions)
        extension->OnDistributeProject(*this, project);
}

void CZuStageCustom::SetupInputStep(bool force)
{
    for (const auto& extension : m_extensions)
        extension->SetupInputStep(*this, force);
}

void CZuStageCustom::SetupRecordStep(bool force)
{
    for (const auto& extension : m_extensions)
        extension->SetupRecordStep(*this, force);
}

void CZuStageCustom::SetupRecordController(bool force)
{
    for (const auto& extension : m_extensions)
        extension->SetupRecordController(*this, force);
}

// There are two sources of change, the stage's own flag and the edit controller, so changes can be
// recorded even without an edit controller.
bool CZuStageCustom::IsChanged()
{
    return m_changed || (m_controllers.edit != nullptr && m_controllers.edit->IsModified());
}

// Both sources are cleared; with only one of them reset, IsChanged would go on reporting unsaved
// work.
void CZuStageCustom::MarkSaved()
{
    m_changed = false;
    if (m_controllers.edit != nullptr)
        m_controllers.edit->SetSavePoint();
}

void CZuStageCustom::MarkChanged()
{
    m_changed = true;
    if (m_controllers.edit != nullptr)
        m_controllers.edit->SetModified(true);
}

// True means the caller may go on, which includes an answer that saved nothing. In that case the
// change marks stay as they are. A negative result returns false, and the callers then stop before
// they replace the project or close.
bool CZuStageCustom::SaveChangesIfNeeded()
{
    if (!IsChanged())
        return true;
    bool saved = false;
    if (GetProjectController().QuerySaveChanges(saved) < 0)
        return false;
    if (saved) {
        MarkSaved();
        AddToRecentFiles();
    }
    return true;
}

void CZuStageCustom::AddToRecentFiles()
{
    ILDProject* project = GetProjectController().GetProject();
    // A project without a file of its own has no path to reopen, so it is not listed.
    if (project == nullptr || GetProjectController().IsNewProject() || project->GetFileName().empty())
        return;
    // Stored at once (in one replacement of the section): a list kept only in memory
    // until the end would be lost to a crash.
    (void)GetRecentFileList().Add(project->GetFolder() + "/" + project->GetFileName(), project->GetName());
    GetRecentFileList().Save();
}

// The common end of every successful open. The output controller takes the project before
// DistributeProject lets the extensions and views ask about it.
void CZuStageCustom::AfterProjectMade()
{
    if (m_controllers.output != nullptr) {
        (void)m_controllers.output->SetProject(GetProjectController().GetProject());
        (void)m_controllers.output->SetOutputKind(0);
    }
    DistributeProject(GetProjectController().GetProject());
    GetProjectController().NotifyOpenProject();
    AddToRecentFiles();
    // Cleared last, so a change mark set by the calls above does not make a freshly opened project
    // look edited.
    m_changed = false;
}

void CZuStageCustom::StopRecordAndEditPlay()
{
    if (m_controllers.record != nullptr) {
        (void)m_controllers.record->RecordStop();
        (void)m_controllers.record->Stop();
    }
    if (m_controllers.edit != nullptr)
        (void)m_controllers.edit->StopEditPlay();
}

// The take is stopped before the save question, so that it is part of what gets saved. False means
// only that the question stopped the command; true comes back even when no project could be made.
bool CZuStageCustom::NewProject()
{
    if (m_controllers.record != nullptr)
        (void)m_controllers.record->RecordStop();
    if (!SaveChangesIfNeeded())
        return false;
    // The new project and its first step take a moment: the user sees the wait.
    struct WaitCursor {
        IStageMainWindow* window;
        explicit WaitCursor(IStageMainWindow* w) : window(w)
        {
            if (window != nullptr)
                window->BeginWaitCursor();
        }
        // The destructor ends the wait on every way out of the method, and the deleted copies keep
        // the end call from running twice.
        ~WaitCursor()
        {
            if (window != nullptr)
                window->EndWaitCursor();
        }
        WaitCursor(const WaitCursor&) = delete;
        WaitCursor& operator=(const WaitCursor&) = delete;
    } wait(m_window);
    if (m_controllers.edit != nullptr)
        (void)m_controllers.edit->StopEditPlay();
    // From the opening screen the new project is taken on to its first step, where its
    // name and format show; from a step the program returns to the opening screen.
    const bool fromOpening = Is(GetSceneChanger().GetCurrentScene(), "Step0");
    (void)InitializeEngines();
    ILDProject* project = GetProjectController().NewDefaultProject();
    if (project != nullptr) {
        // The controllers let go of the old project before the views ask them.
        if (m_controllers.output != nullptr)
            (void)m_controllers.output->SetProject(project);
        DistributeProject(project);
        GetProjectController().NotifyNewProject();
        m_changed = false;
    }
    // Without a project the program goes to Step0 even if it started from there.
    ChangeScene(fromOpening && project != nullptr ? "Step1" : "Step0");
    return true;
}

// Stops the take and the plays, asks about unsaved changes, and only then shows the file dialog.
// Leaving the dialog without a choice hands nothing out.
bool CZuStageCustom::OpenProject()
{
    StopRecordAndEditPlay();
    if (!SaveChangesIfNeeded())
        return false;
    (void)InitializeEngines();
    bool chosen = false;
    ILDProject* project = GetProjectController().OpenProjectDialog(chosen);
    if (!chosen)
        return false;
    if (project == nullptr) {
        // A project that failed to open after the old one was replaced leaves a new
        // default one, which the controllers take in place of the deleted one.
        DistributeProject(GetProjectController().GetProject());
        ChangeScene("Step0");
        return false;
    }
    AfterProjectMade();
    return true;
}

// The record controller's Stop is called on each save. The manager is asked through
// ManagerWithoutMaking, so the check cannot create a project.
bool CZuStageCustom::SaveProject()
{
    // A play that cannot be stopped keeps the project as it is (without a device
    // nothing plays, and the record controller's refusal then means nothing).
    if (m_controllers.record != nullptr && FAILED(m_controllers.record->Stop()) && ManagerWithoutMaking().IsPlaying())
        return false;
    if (!GetProjectController().SaveProject())
        return false;
    MarkSaved();
    AddToRecentFiles();
    UpdateProjectTitle();
    return true;
}

bool CZuStageCustom::SaveProjectAs()
{
    // A play that cannot be stopped keeps the project as it is (without a device
    // nothing plays, and the record controller's refusal then means nothing).
    if (m_controllers.record != nullptr && FAILED(m_controllers.record->Stop()) && ManagerWithoutMaking().IsPlaying())
        return false;
    if (!GetProjectController().SaveProjectAs())
        return false;
    // These steps run only after a successful save, so a cancelled or failed one keeps the change
    // marks.
    MarkSaved();
    AddToRecentFiles();
    UpdateProjectTitle();
    return true;
}

// Does not ask about unsaved changes, so a caller with a project open must do that first, as
// OpenFromCommandLine does.
bool CZuStageCustom::OpenProjectFromPath(const std::string& path)
{
    std::string file = path;
    // Removes one pair of surrounding quotes: the five characters "a b" become the three inside. A
    // single quote mark is too short for a pair and stays.
    if (file.size() >= 2 && file.front() == '"' && file.back() == '"')
        file = file.substr(1, file.size() - 2);
    if (m_controllers.edit != nullptr)
        (void)m_controllers.edit->StopEditPlay();
    if (GetProjectController().OpenProject(file) != nullptr) {
        AfterProjectMade();
        return true;
    }
    // After a failed open a new default project is handed out, so the views and extensions do not
    // hold on to the previous one.
    DistributeProject(GetProjectController().NewDefaultProject());
    return false;
}

// Opens a path for a running program, but only when nothing would be disturbed: a take, a busy
// device, a prepared record or a disabled menu bar refuses it without a message.
bool CZuStageCustom::OpenFromCommandLine(const std::string& path)
{
    IStagePlayRecordManager& manager = GetCurrentPlayRecordManager();
    if (manager.IsRecording() || manager.IsDeviceBusy() || manager.IsRecordPrepared() || !IsMenuBarEnabled())
        return false;
    manager.StopAll();
    if (!SaveChangesIfNeeded())
        return false;
    (void)InitializeEngines();
    return OpenProjectFromPath(path);
}

// True lets the program close. A running take or a busy device refuses outright, then come the
// question about a prepared record and the one about unsaved changes, and either can still stop
// the close.
bool CZuStageCustom::QueryClose()
{
    IStagePlayRecordManager& manager = GetCurrentPlayRecordManager();
    if (manager.IsRecording() || manager.IsDeviceBusy()) {
        ShowMessageId(13151, kExclamation);
        return false;
    }
    if (m_controllers.record != nullptr)
        (void)m_controllers.record->Stop();
    if (manager.IsRecordPrepared() && ShowMessageId(9007, kQuestionYesNo) != IDYES)
        return false;
    if (!SaveChangesIfNeeded())
        return false;
    // Not saved: the model goes back to what the project file holds, unseen by the views.
    if (m_controllers.edit != nullptr)
        (void)m_controllers.edit->RevertToSavePoint();
    return true;
}

// The flag is kept apart from the items, so IsMenuBarEnabled gives the right answer even when the
// layout has no menu bar.
void CZuStageCustom::EnableMenuBar(bool enable)
{
    m_menuBarEnabled = enable;
    ForEach("MenuBar", "CZuItemMenuBar", [&](CZuItem& item) { item.SetEnable(enable); });
}

bool CZuStageCustom::IsMenuBarEnabled() const
{
    return m_menuBarEnabled;
}

// True means that the name was known, not that the action worked. False lets OnCommand offer the
// command to the extensions and the base stage.
bool CZuStageCustom::OnApplicationCommand(const CZuCommand& command)
{
    const std::string& name = command.name;
    if (Is(name, "AppClose"))
        GetApplicationController().Close(true);
    else if (Is(name, "AppMaximize"))
        GetApplicationController().ToggleMaximize();
    else if (Is(name, "AppMinimize"))
        GetApplicationController().Minimize();
    else if (Is(name, "AppRestore"))
        GetApplicationController().Restore();
    else if (Is(name, "Menu"))
        (void)ShowPopupMenu(208, 0, BelowItem(command.texts[0]));
    else if (Is(name, "Help"))
        ShowContextHelp(m_windowHandle, {}, {});
    else if (Is(name, "HelpMenu"))
        ShowHelpMenu(BelowItem(command.texts[0]));
    else if (Is(name, "Guidance"))
        (void)ShowGuidance();
    else if (Is(name, "NextHintSetting"))
        SaveHintSetting();
    else if (Is(name, "ProjectEncodingType"))
        SaveProjectEncoding();
    else
        return false;
    return true;
}

// The stored value is the reverse of the box: checked writes "0", which ReadStartSettings takes as
// showing the hints.
void CZuStageCustom::SaveHintSetting()
{
    if (auto* box = dynamic_cast<CZuItemCheckBox*>(FindItem("LaunchHintSetting", "CZuItemCheckBox")))
        Key("Settings").WriteString("Opening", box->IsChecked() ? "0" : "1", false);
}

// Writes the value that ReadStartSettings reads at the next start and also sets the controller's
// mode at once, so the choice counts without a restart.
void CZuStageCustom::SaveProjectEncoding()
{
    auto* box = dynamic_cast<CZuItemCheckBox*>(FindItem("ProjectDSD", "CZuItemCheckBox"));
    if (box == nullptr)
        return;
    Key("Settings").WriteString("Encording", box->IsChecked() ? "2" : "1", false);
    GetProjectController().SetProjectMode(box->IsChecked() ? 2 : 1);
}

// The results are dropped on purpose: a cancelled open or a failed save was still handled here and
// must not reach the extensions.
bool CZuStageCustom::OnProjectCommand(const CZuCommand& command)
{
    const std::string& name = command.name;
    if (Is(name, "New"))
        (void)NewProject();
    else if (Is(name, "Open"))
        (void)OpenProject();
    else if (Is(name, "Save"))
        (void)SaveProject();
    else if (Is(name, "SaveAs"))
        (void)SaveProjectAs();
    else if (Is(name, "Delete"))
        (void)ShowProjectManager();
    else
        return false;
    return true;
}

// Scene change, import and help commands end here whatever their name. The other groups move on to
// the extensions and then the base stage when their handler does not know the name.
bool CZuStageCustom::OnCommand(const CZuCommand& command)
{
    if (Is(command.group, "SceneChange")) {
        // The base stage already gets the command inside this call, so going on to the end of
        // OnCommand would run it twice.
        OnSceneChangeCommand(command);
        return true;
    }
    if (Is(command.group, "Application") && OnApplicationCommand(command))
        return true;
    if (Is(command.group, "Project") && OnProjectCommand(command))
        return true;
    // Commands of the import group other than "Open" are dropped, not passed on.
    if (Is(command.group, "Import")) {
        if (Is(command.name, "Open"))
            (void)ImportFiles();
        return true;
    }
    if (Is(command.group, "Help")) {
        OnHelpCommand(command);
        return true;
    }
    if ((Is(command.group, "Record") && OnRecordCommand(command)) ||
        (Is(command.group, "Play") && OnPlayCommand(command)) ||
        (Is(command.group, "Edit") && OnEditCommand(command)) ||
        (Is(command.group, "Preferences") && OnPreferencesCommand(command)) ||
        (Is(command.group, "Tab") && OnTabCommand(command)))
        return true;
    for (const auto& extension : m_extensions)
        if (extension->OnCommand(*this, command))
            return true;
    return CZuStage::OnCommand(command);
}

// The same topic may have a DSD variant, so the key is translated by the project's mode; without a
// project the PCM side is used.
void CZuStageCustom::ShowContextHelp(void* owner, const std::string& mapKey, const std::string& topicKey)
{
    const ILDProject* project = GetProjectController().GetProject();
    const bool dsd = project != nullptr && project->GetMode() == 2;
    if (CHelpTopicRef* help = GetHelpTopicRef())
        (void)help->ShowHelp(owner, mapKey, TranslateHelpTopic(topicKey, dsd));
}

HRESULT CZuStageCustom::ShowGuidance()
{
    std::string path;
    // Fails without trying the browser when no guide path is stored or there is no main window.
    if (!Key("App").ReadString("FirstUserGuidePath", path) || path.empty() || m_window == nullptr)
        return E_FAIL;
    return m_window->OpenInBrowser(path) ? S_OK : E_FAIL;
}

// Gives the item's lower left corner for placing a popup: x 10, y 20 and height 30 yield the point
// 10, 50. An empty name or an unknown item gives no point.
std::optional<StagePoint> CZuStageCustom::BelowItem(const std::string& name) const
{
    const CZuItem* item = name.empty() ? nullptr : FindItem(name);
    if (item == nullptr)
        return std::nullopt;
    const CZuRect rect = item->StageRect();
    return StagePoint{rect.x, rect.y + rect.h};
}

IStagePlayRecordManager& CZuStageCustom::ManagerWithoutMaking()
{
    // Asking must not make a project (that would empty the new-project folder).
    if (GetProjectController().GetProject() == nullptr)
        return m_pcm ? *m_pcm : *m_idle;
    // A project is open at this point, so this call only picks its engine and makes nothing.
    return GetCurrentPlayRecordManager();
}

// A prepared record counts as busy too, although nothing is running yet.
bool CZuStageCustom::IsBusy()
{
    IStagePlayRecordManager& manager = ManagerWithoutMaking();
    return manager.IsRecording() || manager.IsDeviceBusy() || manager.IsRecordPrepared();
}

// Follows the same order as OpenProject: stop, ask about changes, then open. An index without a
// path returns before the current project is touched.
bool CZuStageCustom::OpenRecentProject(size_t index)
{
    StopRecordAndEditPlay();
    if (!SaveChangesIfNeeded())
        return false;
    const std::string path = GetRecentFileList().GetPath(index);
    if (path.empty())
        return false;
    // An entry that cannot be opened leaves the list, and a default project is handed out in place
    // of the previous one.
    if (GetProjectController().OpenProject(path) == nullptr) {
        (void)GetRecentFileList().Remove(index);
        DistributeProject(GetProjectController().NewDefaultProject());
        return false;
    }
    AfterProjectMade();
    // Sent through the ordinary message path, so the extensions handle it like a notice from the
    // engine; the answer is not needed.
    intptr_t result = 0;
    (void)HandleWindowMessage(MsgPlayRecordManagerPlayTimeNotify(), 0, 0, result); // the time display starts over
    return true;
}

// Sound is stopped before the project manager opens, so no play or take is running while the user
// works in it.
bool CZuStageCustom::ShowProjectManager()
{
    HideEffectWindows();
    IStagePlayRecordManager& manager = ManagerWithoutMaking();
    manager.StopAll();
    const bool done = GetProjectController().ShowProjectManager();
    // Step1 watches its input, so the monitoring is started again there; the other scenes stay
    // silent.
    if (Is(GetSceneChanger().GetCurrentScene(), "Step1"))
        manager.StartMonitor(false);
    return done;
}
