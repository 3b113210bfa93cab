#pragma once
// The output step's views: stage items of scene "Step3" that also observe the output
// controller. The main view offers the targets and starts runs; the file views choose
// the folder and registration of WAVE and DSF files; the format view the sampling
// format; the song lists show what will be written. UI thread only.

#include "output/controllers/CLDControllerOutput.h"
#include "output/controllers/CLDViewOutput.h"
#include "output/workers/CBWOutputWorker.h"
#include "platform/sync/Thread.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "shell/controllers/CLDViewProject.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

class CZuStageCustom;
class CLDControllerProject;
struct CProgramParts;

// What every output view shares: the controller through the stage's output extension
// (only while its device is open), the project, the command group it answers.
class CLDSelectOutputView : public platform::ui::stage::CZuItemTabPage,
                            public CLDViewOutput,
                            public platform::ui::stage::CZuCommandObserver {
public:
    explicit CLDSelectOutputView(const char* className, const char* group);
    ~CLDSelectOutputView() override;

    void OnXMLLoadEnd() override;
    [[nodiscard]] std::string GetName() const override { return m_className; }
    void SetProject(CLDProject* project) override { m_project = project; }
    [[nodiscard]] CLDProject* GetProject() const override { return m_project; }
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;
    // The controller for tests that build a view outside a stage.
    void SetControllerForTest(CLDControllerOutput* controller) noexcept { m_testController = controller; }
    // The project's notifications as the main view passes them on: a new project, an
    // opened one, the end of an opening, a project about to be saved. A new or opened
    // project is kept while a controller is reachable (else E_FAIL); the others do nothing.
    virtual HRESULT OnProjectCreated(CLDProject* project);
    virtual HRESULT OnProjectOpened(CLDProject* project);
    virtual HRESULT OnProjectOpenedDone(CLDProject*) { return 0; }
    virtual HRESULT OnProjectSaving(CLDProject*) { return 0; }

protected:
    // A command of the view's group (compared without case).
    virtual bool OnViewCommand(const platform::ui::stage::CZuCommand& command) = 0;
    // The controller while its device is open, else null.
    [[nodiscard]] CLDControllerOutput* Controller();
    [[nodiscard]] CLDControllerOutput* AnyController();
    [[nodiscard]] CZuStageCustom* Stage() const;
    // An item of the whole stage (or, with own, among the view's children).
    [[nodiscard]] platform::ui::stage::CZuItem* Item(std::string_view name, std::string_view cls = {}, bool own = false) const;
    template <class T>
    [[nodiscard]] T* ItemAs(std::string_view name, bool own = false) const
    {
        return dynamic_cast<T*>(Item(name, {}, own));
    }
    void SetItemText(std::string_view name, const std::string& text);
    void ShowItem(std::string_view name, bool show);
    void EnableItem(std::string_view name, bool enable);
    // A message box with a catalogue text; the button.
    int Message(uint32_t id, uint32_t flags);
    int MessageText(const std::string& text, uint32_t flags);
    void SceneMode(const char* mode);
    void MarkModified();

    CLDProject* m_project = nullptr;

private:
    const char* m_className;
    const char* m_group;
    CLDControllerOutput* m_testController = nullptr;
    CLDControllerOutput* m_registeredWith = nullptr;
};

// The file views (WAVE: dsd false; DSF: dsd true).
class CLDSelectOutputFile : public CLDSelectOutputView {
public:
    explicit CLDSelectOutputFile(bool dsd);
    int32_t Update() override;
    // Registration in the music library, as the settings and the medium allow (WAVE).
    void RefreshRegistration();
    // The folder of the next run: base folder + the project's name, made unique.
    [[nodiscard]] std::string MakeOutputFolder();
    // The project's name made valid for a file name, or today's date "%Y-%m%d".
    [[nodiscard]] static std::string FolderName(const std::string& projectName);
    // name, or name(1), name(2)... : the first that names no existing entry of base.
    [[nodiscard]] static std::string UniqueName(const std::string& base, const std::string& name);

protected:
    bool OnViewCommand(const platform::ui::stage::CZuCommand& command) override;

private:
    [[nodiscard]] std::string Name(const char* stem) const;
    void AlbumTextChanged(const char* field, int which);
    void ShowAlbumTexts(const std::string& folder);
    const bool m_dsd;
    std::string m_base;
};

class CLDSelectOutputWaveFile final : public CLDSelectOutputFile {
public:
    CLDSelectOutputWaveFile() : CLDSelectOutputFile(false) {}
};
class CLDSelectOutputDsdFile final : public CLDSelectOutputFile {
public:
    CLDSelectOutputDsdFile() : CLDSelectOutputFile(true) {}
};

// The WAVE format view.
class CLDSelectOutputWaveFileConv final : public CLDSelectOutputView {
public:
    CLDSelectOutputWaveFileConv();
    int32_t Update() override;
    // Another project starts without the fold-down again.
    void SetProject(CLDProject* project) override;
    // Whether TQR can be used for the output format (bits, rate) of the project.
    [[nodiscard]] bool IsTqrAvailable(int32_t bits, int32_t rate);

protected:
    bool OnViewCommand(const platform::ui::stage::CZuCommand& command) override;

private:
    [[nodiscard]] bool IsDsd() const;
    [[nodiscard]] std::string Kind(const char* stem) const;
    void ProjectFormat(int32_t* bits, int32_t* rate) const;
    void FollowFormat();
    void RefreshExtensible();
    void RefreshFileView();
    uint32_t m_tqrPreference = 1;
    // The user's fold-down of 5.1 to stereo for the project: an update (each visit of the
    // step) keeps it.
    bool m_downmix = false;
};

// What the two views of fixed formats share.
class CLDSelectOutputFixedConv : public CLDSelectOutputView {
public:
    int32_t Update() override;
    // Another project starts from the default TQR choice again.
    void SetProject(CLDProject* project) override;

protected:
    explicit CLDSelectOutputFixedConv(bool dsf);
    bool OnViewCommand(const platform::ui::stage::CZuCommand& command) override;

private:
    const bool m_dsf;
    // The user's TQR choice for the project (1 on, 0 off), -1 before any: an update (each
    // visit of the step, each choice of the disc) keeps it.
    int m_tqrChoice = -1;
};

// The CD-R and DSD disc format view.
class CLDSelectOutputCDRConv final : public CLDSelectOutputFixedConv {
public:
    CLDSelectOutputCDRConv() : CLDSelectOutputFixedConv(false) {}
};

// The DSF format view.
class CLDSelectOutputDsdFileConv final : public CLDSelectOutputFixedConv {
public:
    CLDSelectOutputDsdFileConv() : CLDSelectOutputFixedConv(true) {}
};

// What the file song lists share: one row per track with its number, name, artist,
// genre and length, and the total length and number of tracks.
class CLDSelectOutputFileSongList : public CLDSelectOutputView {
public:
    int32_t Update() override;
    // Fills the view's lists and totals.
    virtual void BuildList() = 0;
    // "%M:%S" below an hour, else "%H:%M:%S".
    [[nodiscard]] static std::string FormatLength(double seconds);

protected:
    CLDSelectOutputFileSongList(const char* className, const char* group, bool dsd, bool dvra);
    bool OnViewCommand(const platform::ui::stage::CZuCommand&) override { return false; }
    void FillList(platform::ui::stage::CZuItemListView& list, bool collapse);
    // The total length text and the track count text of the controller's tracks.
    void Totals(CLDControllerOutput& controller, std::string* length, std::string* count) const;

    const bool m_dsd;
    const bool m_dvra; // DV-RA1000 files: number, name and length only

private:
    int m_nameWidth = 0, m_artistWidth = 0, m_genreWidth = 0;
};

// The WAVE files' song list (and that of any kind without a list of its own): two lists,
// the WAVE kind's with the name column across the artist and genre columns.
class CLDSelectOutputWaveFileSongList final : public CLDSelectOutputFileSongList {
public:
    CLDSelectOutputWaveFileSongList();
    void BuildList() override;
};

// The DSF files' song list.
class CLDSelectOutputDsdFileSongList : public CLDSelectOutputFileSongList {
public:
    CLDSelectOutputDsdFileSongList();
    void BuildList() override;

protected:
    explicit CLDSelectOutputDsdFileSongList(bool dvra);
};

// The DV-RA1000 files' song list: the DSF list's rows without artist and genre.
class CLDSelectOutputDVRA1000FileSongList final : public CLDSelectOutputDsdFileSongList {
public:
    CLDSelectOutputDVRA1000FileSongList() : CLDSelectOutputDsdFileSongList(true) {}
};

// The lists of the file song lists (their rows are the kit's list elements).
class CLDSelectOutputWaveFileSongListView final : public platform::ui::stage::CZuItemListView {};
class CLDSelectOutputDsdFileSongListView final : public platform::ui::stage::CZuItemListView {};

// The CD-R view: writer, write method, speed, the medium's state, and the erase of a
// rewritable medium (also for DSD discs and DV-RA1000 output).
class CLDSelectOutputCDR final : public CLDSelectOutputView, public CLDViewOutputCdrEvents {
public:
    CLDSelectOutputCDR();
    ~CLDSelectOutputCDR() override;
    int32_t Update() override;
    int32_t OnEraseStart() override;
    int32_t OnEraseFinished() override;
    int32_t OnEraseProgress() override { return 0; }
    int32_t OnEraseStopped() override { return 0; }
    int32_t OnEraseFailed() override;
    int32_t RefreshMedia() override;
    int32_t NotifyEraseDialog() override;
    // The texts of a media type and of a capacity in bytes ("---" for none).
    [[nodiscard]] static std::string MediaTypeText(int32_t type);
    [[nodiscard]] static std::string CapacityText(double bytes);
    // The state text of a medium for an output kind; state < 0: the state is unknown.
    [[nodiscard]] static std::string MediaStateText(int32_t kind, int32_t type, int32_t state);

protected:
    bool OnViewCommand(const platform::ui::stage::CZuCommand& command) override;

private:
    int32_t Refresh();
    int FillSpeeds();
    int FillWriteMethods();
    void CloseErase();
    std::unique_ptr<IOutputProgress> m_erase;
};

// One row of the CD song list: a disc row (kind 1) heads the track rows (kind 0) of its
// disc. A click on a disc row asks the song list to select that disc (command
// "SelectElement" of group "SelectMusicList", the disc number as first text), then
// clicks as any line does. The selected disc row shows "IsDiskBoundarySelected".
class CLDSelectOutputSongListViewElement final : public platform::ui::stage::CZuItemListViewElement {
public:
    enum : int32_t { kTrackRow = 0, kDiscRow = 1 };
    void SetRowKind(int32_t kind, int32_t disc);
    [[nodiscard]] int32_t GetRowKind() const noexcept { return m_kind; }
    [[nodiscard]] int32_t GetDisc() const noexcept { return m_disc; }
    void SetSelected(bool selected);
    [[nodiscard]] bool IsSelected() const noexcept { return m_selected; }
    void OnClickAt(const platform::ui::stage::CZuMouse& mouse) override;

private:
    void ShowState();
    int32_t m_kind = kTrackRow;
    int32_t m_disc = -1;
    bool m_selected = false;
};

// The list of the CD song list; its lines are CLDSelectOutputSongListViewElement rows.
class CLDSelectOutputSongListView final : public platform::ui::stage::CZuItemListView {
public:
    [[nodiscard]] CLDSelectOutputSongListViewElement* Row(int index) const noexcept
    {
        return dynamic_cast<CLDSelectOutputSongListViewElement*>(GetLine(index));
    }
    // Scrolls so that the line shows: mode 2 puts it at the top, any other mode scrolls
    // only as far as needed.
    void ScrollToLine(int index, int mode);

protected:
    [[nodiscard]] std::unique_ptr<platform::ui::stage::CZuItemListViewElement> NewElement() override
    {
        return std::make_unique<CLDSelectOutputSongListViewElement>();
    }
};

// The CD and DSD disc song list: discs and their tracks, disc texts and selections.
class CLDSelectOutputSongList final : public CLDSelectOutputView {
public:
    CLDSelectOutputSongList();
    int32_t Update() override;
    void SetProject(CLDProject* project) override;
    // A new project empties both disc lists; an opened one loads them from its play list;
    // a project about to be saved gets the disc list typed here into its play list.
    HRESULT OnProjectCreated(CLDProject* project) override;
    HRESULT OnProjectOpened(CLDProject* project) override;
    HRESULT OnProjectSaving(CLDProject* project) override;
    int32_t CheckCapacity();
    void SelectDisc(int32_t disc, int scrollMode);
    [[nodiscard]] int32_t SelectedDisc() const noexcept { return m_selected; }
    // A DSD disc title as shown: 32 bytes of ASCII, else 16 characters (never inside one).
    [[nodiscard]] static std::string CutDsdTitle(const std::string& title);

protected:
    bool OnViewCommand(const platform::ui::stage::CZuCommand& command) override;

private:
    void BuildList();
    void ClearSelection();
    void ApplyKind(int32_t kind);
    void PrintLabel();
    int32_t m_selected = -1;
};

// The main view of the output step.
class CLDSelectOutputMain final : public CLDSelectOutputView, public CLDViewOutputMainEvents, public CLDViewProject {
public:
    CLDSelectOutputMain();
    ~CLDSelectOutputMain() override;

    // Keeps a linked item's mode in step with its host's: on each drawing of the host the
    // host's mode goes to the linked item, "hot" instead while the mouse rests on a host
    // that is not "active". The items live as long as the layout that holds both.
    class CHookLinkItemState final : public platform::ui::stage::CItemHookModule {
    public:
        explicit CHookLinkItemState(platform::ui::stage::CZuItem* linked) noexcept : m_linked(linked) {}
        void OnHostDrawn() override;

    private:
        platform::ui::stage::CZuItem* m_linked;
    };

    void OnXMLLoadEnd() override;
    int32_t Update() override;
    void SetProject(CLDProject* project) override;
    void RefreshChoices();
    bool StartOutputWorkerObserver();
    void EndOutputWorkerObserver();
    // The observer thread's body: starts the worker's run and waits for its end.
    void OutputWorkerObserverProc(CBWOutputWorker& worker);
    [[nodiscard]] bool IsObserving() const noexcept { return m_observing.load(); }
    [[nodiscard]] CBWOutputWorker* Worker(int32_t kind) const;

    void OnEraseNotify(int32_t kind, int32_t code) override;
    void OnDiscStarted(int32_t kind, int32_t code) override;
    void OnDiscProgress(int32_t kind, int32_t code) override;
    void OnDiscFinished(int32_t kind, int32_t code) override;
    void OnDiscStopped(int32_t kind, int32_t code) override;
    void OnDiscFailed(int32_t kind, int32_t code) override;
    void OnFileStarted(int32_t kind, int32_t code) override;
    void OnFileFinished(int32_t kind, int32_t code) override;
    void OnFileProgress(int32_t kind, int32_t code) override;
    void OnFileStopped(int32_t kind, int32_t code) override;
    void OnFileFailed(int32_t kind, int32_t code) override;
    void OnDeviceArrived(const std::string& drive) override;
    void OnDeviceRemoved(const std::string& drive) override;
    void OnMediaArrived(const std::string& drive) override;
    void OnMediaRemoved(const std::string& drive) override;
    void OnSuspendRefused() override;

    // The project controller's notifications, passed on to every output view.
    void OnNewProject(ILDProject* project) override;
    void OnOpenProject(ILDProject* project) override;
    void OnOpenProjectDone(ILDProject* project) override;
    void OnProjectSaving(ILDProject* project) override;

protected:
    bool OnViewCommand(const platform::ui::stage::CZuCommand& command) override;

private:
    // Calls `notify` on every output view the controller knows, the main view's own
    // companions by their class names.
    void ForEachOutputView(ILDProject* project, HRESULT (CLDSelectOutputView::*notify)(CLDProject*));
    void MakeWorkers();
    void ChooseDiscTarget();
    void ChooseFileTarget();
    void SelectDrive();
    void StartRun();
    bool EnterDiscMode(int32_t kind);
    void ResetButtons(bool newProject = false);
    void StartButtonMode(int32_t kind);
    void RelayDisc(int32_t code);
    void RefreshMediaAfterBurn(int32_t code);
    void ListWhenUsable(const std::string& drive);
    void UpdateView(const char* name);
    [[nodiscard]] bool SelectDriveOfEntry();
    void ShowDeviceFailure();
    [[nodiscard]] bool HasTracks();

    std::unique_ptr<IOutputUi> m_ui;
    std::unique_ptr<CBWOutputCdrWorker> m_cdr;
    std::unique_ptr<CBWOutputDsdDiscWorker> m_dsdDisc;
    std::unique_ptr<CBWOutputFileWorker> m_file;
    platform::Thread m_observer;
    std::atomic<bool> m_observing{false};
    std::vector<std::string> m_drives; // keys of the drive box
    std::vector<std::string> m_discKeys; // drive of each disc box entry
    std::vector<int32_t> m_discKinds;   // kind of each disc box entry
    bool m_skipDriveEvent = false;
    bool m_ready = false;
    CLDControllerProject* m_projectController = nullptr;
};

// The Qt form of the workers' questions and progress dialogs.
[[nodiscard]] std::unique_ptr<IOutputUi> MakeQtOutputUi();
// The erase progress dialog of the CD-R view.
[[nodiscard]] std::unique_ptr<IOutputProgress> MakeEraseProgress(CLDControllerOutput& controller);
// The disc chooser: the chosen disc (0-based) of count (at most 5), or -1 when cancelled.
[[nodiscard]] int ChooseDisc(const std::string& caption, const std::string& label, int count);

// Registers the view classes with the program's item factory.
void AddOutputViewParts(CProgramParts& parts);
