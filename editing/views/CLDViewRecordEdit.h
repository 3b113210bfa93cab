#pragma once
// The item that runs the editing step's scene. It draws nothing itself: it finds the
// step's items (timeline, play list, time texts, buttons, tool box), keeps them in
// step with the project, the take, the playback and the undo history, fills the play
// list from the project's play list, and turns some stage commands into others.
//
// It observes the project controller, the edit and command controllers, the
// selection record, (through CLDViewRecord) the record controller and (through
// CLDViewImport) the import controller, whose notifications are its OnSegmentImported /
// OnImportFinished.
// UI thread only.

#include "editing/CLDControllerEdit.h"
#include "editing/CLDElementSelectInfo.h"
#include "editing/views/CLDViewRecord.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "shell/controllers/CLDViewImport.h"
#include "shell/controllers/CLDViewProject.h"

#include <string>
#include <vector>

class CBwPlayList;
class CLDControllerImport;
class CLDEditingExtension;
class CLDOutputTrackPlayListView;
class CLDOutputTrackTimeline;
class CLDProject;
class CZuStageCustom;

class CLDViewRecordEdit final : public platform::ui::stage::CZuItemPlain,
                                public CLDViewRecord,
                                public CLDViewProject,
                                public CLDViewEdit,
                                public CLDViewImport,
                                public platform::ui::stage::CZuCommandObserver,
                                public CLDOutputTrackNotify {
public:
    CLDViewRecordEdit() = default;
    ~CLDViewRecordEdit() override;

    // Set-up: "UseQel" and the registrations.
    void OnXMLLoadEnd() override;
    // The recording step's controllers, when they exist (not owned).
    void SetRecordController(IRecordEditRecordController* record);
    void SetInputController(IRecordEditInputController* input) noexcept { m_input = input; }

    // --- Control states ---
    void UpdateStep2Buttons(bool enable);
    void SetStep2Busy(bool busy);
    void UpdateUndoRedoButtons();
    void UpdateZoomButtons();
    void ApplyAudioFormat(int channels, int bits, int rate, bool resetZoom);
    // The zoom that shows the whole song across the timeline, when the song was empty
    // the last time its rows were built (a new song) and now has rows.
    void FitNewSong();
    void ShowKindItems(bool dsd);
    void SendSceneMode(int mode);
    void EnableStopButton(bool enable);

    // --- Track list ---
    void RefillTrackList(bool force);
    void BuildTimeline(bool resetZoom);
    void BuildTimelineRows(bool resetZoom);
    void RefreshFadeMarks();
    void ResetTakeState();
    void DrawTrackRow(int row, int number, const std::string& title, double seconds, int channels, bool flag);
    void SetRowTitle(int row, const std::string& title, bool flag);
    void ShowRecordingTime(unsigned seconds);
    void SetRecordingTotalTime(unsigned seconds);
    // "mm:ss", or "h:mm:ss" from an hour on, of a length rounded to whole seconds.
    [[nodiscard]] static std::string FormatRowTime(double seconds);
    // "2", "1", "5.1" ...
    [[nodiscard]] static std::string FormatChannels(int channels);

    // --- Project notifications ---
    void OnProjectReset(CLDProject* project);
    void OnProjectOpened(CLDProject* project);
    void OnAudioFormatChanged(int channels, int bits, int rate);
    void OnPlayListChanged();
    void OnNewProject(ILDProject* project) override;
    void OnOpenProject(ILDProject* project) override;
    void OnOpenProjectDone(ILDProject* project) override;
    void OnAudioFormat(int channels, int bits, int rate) override { OnAudioFormatChanged(channels, bits, rate); }

    // --- Import notifications ---
    HRESULT OnSegmentImported(double length, const std::string& name, bool select);
    HRESULT OnImportFinished();
    // --- CLDViewImport ---
    int OnImportSection(double duration, const std::string& name, bool first) override;
    int OnImportDone(ILDProject* project) override;
    int OnImportFormat(int channels, int bits, int rate) override;

    // --- Record notifications ---
    HRESULT OnTrackBoundary(int unused, double recorded, double boundary) override;
    HRESULT SetSectionTexts(const std::string& title, const std::string& artist, const std::string& genre) override;
    HRESULT OnRecordStatus(int status, double time) override;
    HRESULT SetRecordingTime(int seconds) override;
    HRESULT OnPlayStatus(int unused, int status) override;
    HRESULT OnPlayTime(int track, double position) override;
    HRESULT OnRecordOfflineEffect(bool on) override;
    HRESULT RefreshRecordInfo() override;

    // --- Edit notifications ---
    HRESULT OnZoomIn() override;
    HRESULT OnZoomOut() override;
    HRESULT OnEditTitle() override;
    HRESULT OnBypassChanged(int bypass, int unit) override;
    HRESULT OnSelectAll() override;
    HRESULT OnKeyNavigate(int kind) override;
    HRESULT OnTrackBoundaryAdded(double time) override;
    HRESULT OnTrackBoundaryRemoved(double time) override;
    HRESULT OnTrackBoundaryMoved(double from, double to) override;
    HRESULT OnOutputTracksRearranged(const int* indices, int count, int position) override;
    HRESULT OnMetaDataSet(const std::vector<uint32_t>& tracks, const std::vector<std::string>& titles,
                          const std::vector<std::string>& artists, const std::vector<std::string>& genres) override;
    HRESULT OnElementDivided(double time) override;
    HRESULT OnElementsJoined(double time) override;
    HRESULT OnFadeSet(int element, double fadeIn, double fadeOut) override;
    HRESULT OnOfflineEffectApplied(int element) override;
    HRESULT OnReserved1(int, int) override { return S_OK; }
    HRESULT OnReserved2(int, int) override { return S_OK; }
    HRESULT OnElementsDeleted(const int* elements, int count) override;
    HRESULT OnElementsRestored(const int* elements, int count) override;
    HRESULT OnOutputTrackTitleSet(int track, const std::string& title) override;
    HRESULT OnChannelCountSet(int) override { return S_OK; }
    HRESULT OnRealtimeEffectChanged(int element) override;
    HRESULT OnCommandExecuted() override;
    HRESULT OnCommandUndone() override;
    HRESULT OnCommandRedone() override;
    HRESULT OnHistoryCleared() override;

    // --- Selection notifications ---
    void OnSelectedElementsChanged() override;
    void OnCurrentElementChanged() override;

    // --- Stage commands ---
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;

    [[nodiscard]] bool IsRecording() const noexcept { return m_recording; }
    // After the scene left the opening screen: the rows of a project that came back
    // with its tracks, which the new-project notification emptied.
    void ShowHeldTracks();
    [[nodiscard]] bool IsStandby() const noexcept { return m_standby; }
    [[nodiscard]] bool IsPlayingNow() const noexcept { return m_playing; }
    [[nodiscard]] bool IsBypassed() const noexcept { return m_bypass; }
    [[nodiscard]] int GetTakeRow() const noexcept { return m_takeRow; }

    [[nodiscard]] CLDOutputTrackPlayListView* PlayList();
    [[nodiscard]] CLDOutputTrackTimeline* Timeline();

private:
    [[nodiscard]] CZuStageCustom* Stage() const;
    [[nodiscard]] CLDEditingExtension* Extension() const;
    [[nodiscard]] CLDElementSelectInfo* Selection();
    [[nodiscard]] CLDProject* Project() const;
    [[nodiscard]] CBwPlayList* ProjectPlayList() const;
    [[nodiscard]] bool IsDsd() const;
    [[nodiscard]] int Rate() const;
    [[nodiscard]] platform::ui::stage::CZuItem* Item(std::string_view name, std::string_view cls = {}) const;
    void EnableItem(std::string_view name, bool enable, std::string_view cls = {});
    void ShowItem(std::string_view name, bool show, std::string_view cls = {});
    void SendOwn(const platform::ui::stage::CZuCommand& command);
    void SendParent(const platform::ui::stage::CZuCommand& command);
    void SendRowDown(int row);
    [[nodiscard]] int LastEditTrackChannels() const;
    [[nodiscard]] int PlayListRows();
    void AddPlayListRow();
    void Unregister();

    CLDOutputTrackPlayListView* m_playList = nullptr;
    CLDOutputTrackTimeline* m_timeline = nullptr;
    CLDElementSelectInfo* m_selection = nullptr;
    IRecordEditRecordController* m_record = nullptr;
    IRecordEditInputController* m_input = nullptr;
    CLDControllerImport* m_import = nullptr;
    CLDControllerEdit* m_editController = nullptr;
    bool m_registered = false;
    bool m_recording = false;
    bool m_standby = false;
    bool m_tracksHeld = false;
    bool m_buildingTimeline = false; // BuildTimeline runs
    bool m_timelineStale = false;    // a build was asked for while one ran
    bool m_playing = false;
    bool m_bypass = false;
    bool m_showExtraButton = false;
    int m_takeRow = -1;
    bool m_newSong = true; // no rows since the timeline was last built
};
