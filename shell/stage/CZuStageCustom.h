#pragma once
// The main stage: the program's side of the stage kit. It owns the project controller,
// the application controller, the recent file list and the play/record managers (and
// the subsystems' controllers through their registered extensions); it checks and
// follows scene changes, keeps the last mode of each step and the menu bar's menu,
// fades the opening screen in, shows the project title, and routes item commands by
// group. UI thread.

#include "platform/messages/Message.h"
#include "platform/ui/stage/CZuStage.h"
#include "shell/controllers/CLDControllerProject.h"
#include "shell/stage/CBwWaveQelMetaData.h"
#include "shell/stage/CZuApplicationController.h"
#include "shell/stage/StageControllers.h"
#include "shell/stage/StageEngines.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CBWRecentFileList;
class QObject;
class QEvent;

class CZuStageCustom : public platform::ui::stage::CZuStage,
                       public platform::ui::stage::CZuViewSceneChanger,
                       public platform::ui::stage::CZuStageTimer::CNotify,
                       private CLDProjectStage {
public:
    // The factory and dialogs of projects, and the main window, are not owned.
    CZuStageCustom(ILDProjectFactory& projects, CLDProjectDialogs& dialogs, IStageMainWindow* window);
    ~CZuStageCustom() override;

    // The play/record managers (owned); either may be null, then an idle one stands in.
    void CreateEngines(std::unique_ptr<IStagePlayRecordManager> pcm, std::unique_ptr<IStagePlayRecordManager> dsd);
    // Initialises the managers once; false when one fails (tried again on the next call).
    bool InitializeEngines();
    // The ASIO driver set-up's first choice: where the user has chosen no output or no
    // input driver yet, the default ASIO driver ("DefaultASIODriverName" of
    // "Settings\\Driver") when it is one of the DSD engine's drivers. Returns 0.
    int SetDefaultASIODrivers();
    // The DSD manager in a DSD project, the PCM manager otherwise; never null.
    [[nodiscard]] IStagePlayRecordManager& GetCurrentPlayRecordManager();
    // The same without making a project when none exists (the PCM manager then).
    [[nodiscard]] IStagePlayRecordManager& ManagerWithoutMaking();
    // Adds a subsystem's controllers (owned); they hear scene changes, commands and
    // window messages after the stage's own handling.
    void RegisterExtension(std::unique_ptr<CZuStageExtension> extension);
    // The first registered extension that is a T (or derives from it), else null.
    template <class T>
    [[nodiscard]] T* FindExtension() const
    {
        for (const auto& extension : m_extensions)
            if (auto* found = dynamic_cast<T*>(extension.get()))
                return found;
        return nullptr;
    }
    // The step controllers, handed in by the subsystems that own them.
    [[nodiscard]] CStageControllers& Controllers() noexcept { return m_controllers; }
    // "The main window": the message target to which managers and controllers post.
    void SetMainWindowTarget(platform::TargetHandle target) noexcept { m_mainTarget = target; }
    [[nodiscard]] platform::TargetHandle GetMainWindowTarget() const noexcept { return m_mainTarget; }

    [[nodiscard]] CLDControllerProject& GetProjectController();
    [[nodiscard]] CZuApplicationController& GetApplicationController();
    [[nodiscard]] CBWRecentFileList& GetRecentFileList();
    [[nodiscard]] platform::ui::stage::CZuSceneChanger& GetSceneChanger();
    // "useRFMode" 1 or 2, else whether the DSD manager can play DSD.
    [[nodiscard]] bool IsRFMode() const;
    [[nodiscard]] bool IsMetadataLookupEnabled() const noexcept { return m_lookupEnabled; }
    // The metadata lookup object, loaded on first use while lookup is enabled; null when
    // disabled or when the library is missing (then tried again on the next call).
    [[nodiscard]] CBwMetaDataLookup* GetMetadataLookup();
    // The main window's handle passed to the lookup object.
    void SetMainWindowHandle(void* handle) noexcept { m_windowHandle = handle; }

    // The program's command line (file argument) for the first scene.
    void SetCommandLine(std::string path) { m_commandLine = std::move(path); }
    // Whether edits are unsaved (the undo history reports it once it exists).
    void SetChanged(bool changed) noexcept { m_changed = changed; }
    // Unsaved changes: the stage's own mark (imports) or the edit history's.
    [[nodiscard]] bool IsChanged();

    // Item commands by group (the kit's own for other groups).
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;
    bool OnSceneChanging(const std::string& newScene, const std::string& oldScene) override;
    void OnSceneChanged(const std::string& newScene, const std::string& oldScene) override;
    void OnSceneChangeCommand(const platform::ui::stage::CZuCommand& command);
    void OnNotify(platform::ui::stage::CZuStageTimer& timer) override;
    // The stage timer: made once with the stage as its target, then ticking every ms of
    // stage time; stopping sets the interval 0.
    void StartStageTimer(int ms);
    void StopStageTimer();
    // A key of the main window offered to the first "MenuBar" item; true when it took it.
    bool PreTranslateMenuBarKey(QObject* target, QEvent* event);
    // A main-window message before the window's own handling; true consumes it.
    bool HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result);
    // The same with the message's payload, which an extension may move out.
    bool HandleWindowMessage(platform::Message& message, intptr_t& result);

    void UpdateProjectTitle();
    // Shows or hides every "ProjectTitle" text box.
    void SetProjectTitleVisible(bool visible);
    void SetActiveLook(bool active);
    void SetDSDOptionVisible(bool visible);
    void DistributeProject(ILDProject* project);
    // The steps' set-up through the subsystems that own their controllers: the input
    // step, the recording step (its input and record controllers) and the record
    // controller alone (the record stand-by). Without force a step already set up stays.
    void SetupInputStep(bool force);
    void SetupRecordStep(bool force);
    void SetupRecordController(bool force);
    // The import controller; null while no subsystem handed one in.
    [[nodiscard]] CLDControllerImport* GetImportController() const noexcept { return m_controllers.import; }
    // True while the project the stage hands out is the one it handed out last, as when
    // the project step is left: the project's unsaved edits and their history stay.
    [[nodiscard]] bool IsDistributingAgain() const noexcept { return m_distributingAgain; }

    // Asks to save unsaved edits (saving on Yes); false when the user cancelled.
    bool SaveChangesIfNeeded();
    // The project file now holds every change: the history's save point is set.
    void MarkSaved();
    // A change that no edit command records (an import): the history is marked changed.
    void MarkChanged();
    bool NewProject();
    bool OpenProject();
    bool SaveProject();
    bool SaveProjectAs();
    // Opens entry index of the recent file list; a project that no longer opens leaves
    // the list and a new default project takes its place.
    bool OpenRecentProject(size_t index);
    // Stops the engines' work, runs the project manager, then watches the input again
    // in Step1.
    bool ShowProjectManager();
    // Opens a file handed over by a later start; false when refused or failed.
    bool OpenFromCommandLine(const std::string& path);
    bool OpenProjectFromPath(const std::string& path);
    // Whether the main window may close now.
    bool QueryClose();
    // A numeric menu command (menus, accelerators); true when it was taken.
    bool OnMenuCommand(uint32_t id);
    // The editing commands; true when the command was handled completely.
    bool ExecuteEditCommand(uint32_t id);
    // The play, edit and project rules of a menu command: whether it is usable now (and,
    // with an item, its greyed and checked states). False when the rules do not cover
    // the id.
    bool UpdatePlayMenuItem(uint32_t id, CStageMenuItem* item, bool& enabled);
    bool UpdateEditMenuItem(uint32_t id, CStageMenuItem* item, bool& enabled);
    bool UpdateProjectMenuItem(uint32_t id, CStageMenuItem* item, bool& enabled);
    // The item's state by the first rule set that covers its id.
    void UpdateMenuItem(CStageMenuItem& item);
    // Every command item of the menu through UpdateMenuItem (before the menu shows).
    void UpdateMenu(CStageMenu& menu);
    // Enables the item with the id (depth first), or greys it keeping text and pop-up.
    static void DisableMenuCommand(CStageMenu& menu, uint32_t id, bool enable);
    // Menu 32875: between the current step's chosen mode and "All".
    void ToggleAllMode();
    // Loads sub-menu subMenu of menu menuId, fills it and shows it at the stage point
    // (the pointer's place without one); the chosen command runs. The chosen id, 0 for
    // none, -1 when there is no such menu.
    int ShowPopupMenu(uint32_t menuId, int subMenu, const std::optional<StagePoint>& at);
    // Fills a sub-menu before it shows: recent projects, plug-in help files, the items a
    // DSD project lacks, and the states of the project rules.
    void PrepareMenu(uint32_t menuId, int subMenu, CStageMenu& menu);
    void ShowMainMenu();
    void ShowHelpMenu(const std::optional<StagePoint>& at);
    // Opens help at the topic, translated for the current project's kind.
    void ShowContextHelp(void* owner, const std::string& mapKey, const std::string& topicKey);
    // Opens the first user guide ("FirstUserGuidePath") in the browser; E_FAIL when it
    // is not set or cannot be opened.
    HRESULT ShowGuidance();

    // Imports sound files into the current project (the import dialog).
    bool ImportFiles();
    bool ImportDVRA1000Project();
    // Plays from the selection's end mark; the previous or next section.
    void PlayFromSelection();
    void PlayPrevious();
    void PlayNext();
    // Opens the lookup service's page ("QelGracenoteLink") in the browser; E_FAIL when
    // it is not set or not a web address.
    HRESULT OpenGracenoteLink();
    // An http or https address without blanks or control characters.
    [[nodiscard]] static bool IsWebAddress(const std::string& text);
    // A power event: 4 the machine is about to sleep; 6, 7, 18 it has resumed. Always true.
    bool OnPowerBroadcast(uint32_t event);
    // Runs the preferences with the mode; its result, E_FAIL without preferences.
    int RunPreferences(int mode);
    [[nodiscard]] bool IsPreferencesOpen() const noexcept { return m_preferencesOpen; }
    // Tells both managers where their play / record notices go.
    void RegisterPlayMessages();
    void RegisterRecordMessages();

    // Enables or disables the menu bar around modal work.
    void EnableMenuBar(bool enable);
    [[nodiscard]] bool IsMenuBarEnabled() const;

    // Read-outs for the views and tests.
    [[nodiscard]] int GetLastStep2Mode() const noexcept { return m_step2Mode; }
    [[nodiscard]] int GetLastStep3Mode() const noexcept { return m_step3Mode; }
    [[nodiscard]] bool IsStep1Mode1() const noexcept { return m_step1Mode1; }
    [[nodiscard]] bool IsOpeningShown() const noexcept { return m_openingShown; }

    // WM_CLOSE of the main window.
    static constexpr uint32_t kCloseMessage = 0x0010;

protected:
    void OnXMLLoadEnd() override;
    void OnCreateEnd() override;
    void OnDestroy() override;
    [[nodiscard]] std::unique_ptr<platform::ui::stage::CZuClassFactory> CreateClassFactory() override;

private:
    void ReadStartSettings();
    // The project controller's questions before it replaces the current project.
    void ReleaseProject() override;
    [[nodiscard]] int GetCurrentInputDevice() override;
    // Stops the record controller's take or stand-by (when it exists) and the editing
    // step's play, before a command replaces or closes the project.
    void StopRecordAndEditPlay();
    void AfterProjectMade();
    void AddToRecentFiles();
    void ChangeScene(const std::string& scene);
    // The opening's check boxes: the hint setting ("Opening") and the project encoding
    // ("Encording" and the project mode of the next new project).
    void SaveHintSetting();
    void SaveProjectEncoding();
    void ForEach(std::string_view name, std::string_view className,
                 const std::function<void(platform::ui::stage::CZuItem&)>& action) const;
    [[nodiscard]] bool OnApplicationCommand(const platform::ui::stage::CZuCommand& command);
    [[nodiscard]] bool OnProjectCommand(const platform::ui::stage::CZuCommand& command);
    void OnHelpCommand(const platform::ui::stage::CZuCommand& command);
    [[nodiscard]] bool OnRecordCommand(const platform::ui::stage::CZuCommand& command);
    [[nodiscard]] bool OnPlayCommand(const platform::ui::stage::CZuCommand& command);
    [[nodiscard]] bool OnEditCommand(const platform::ui::stage::CZuCommand& command);
    [[nodiscard]] bool OnPreferencesCommand(const platform::ui::stage::CZuCommand& command);
    [[nodiscard]] bool OnTabCommand(const platform::ui::stage::CZuCommand& command);
    void ExecuteMenuCommand(uint32_t id);
    void HideEffectWindows();
    void ToggleMasterEffect(int32_t window);
    void PlayAdjacent(bool next);
    // The properties of the selected segments, at the selected one (else the first).
    void ShowTrackProperty();
    [[nodiscard]] bool IsDSDProject() const;
    // The bottom-left corner of the named item, when there is one.
    [[nodiscard]] std::optional<StagePoint> BelowItem(const std::string& name) const;
    [[nodiscard]] bool IsBusy();
    [[nodiscard]] std::optional<bool> HasUsableInput() const;

    ILDProjectFactory& m_projects;
    CLDProjectDialogs& m_dialogs;
    IStageMainWindow* m_window;
    std::unique_ptr<CZuApplicationController> m_application;
    std::unique_ptr<CLDControllerProjectImp> m_projectController;
    std::unique_ptr<IStagePlayRecordManager> m_pcm;
    std::unique_ptr<IStagePlayRecordManager> m_dsd;
    std::unique_ptr<IStagePlayRecordManager> m_idle;
    std::unique_ptr<CBWRecentFileList> m_recent;
    std::vector<std::unique_ptr<CZuStageExtension>> m_extensions;
    std::unique_ptr<CBwMetaDataLookup> m_lookup;
    void* m_windowHandle = nullptr;
    platform::TargetHandle m_mainTarget;
    std::string m_commandLine;
    bool m_enginesInitialised = false;
    bool m_openingShown = false;
    bool m_showHints = true; // the opening fades its hints in
    bool m_lookupEnabled = false;
    bool m_changed = false;
    // The project handed out last, by address and the controller's number for it (an
    // address alone may be that of a freed project's successor); compared only.
    ILDProject* m_distributed = nullptr;
    uint64_t m_distributedSerial = 0;
    bool m_distributingAgain = false;
    bool m_step1Mode1 = false;
    int m_step2Mode = 1;
    int m_step3Mode = 0;
    // Registered while Step3 is shown: the desktop's AutoPlay query, answered with a refusal.
    uint32_t m_autoPlayMessage = 0;
    bool m_step3NotAll = false;
    bool m_menuBarEnabled = true;
    bool m_preferencesOpen = false;
    CStageControllers m_controllers;
};
