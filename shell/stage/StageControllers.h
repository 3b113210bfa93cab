#pragma once
// The step controllers as the stage's commands use them: the record, input, edit,
// offline-effect, output and import controllers, the preferences and the plug-in
// help list. Each is built by its own subsystem, which hands the stage the object it
// owns (CZuStageCustom::Controllers()); a null entry means the controller does not
// exist, and the commands that need it do nothing. Track and segment lists are the
// output-track and edit-track indexes of the editing step's selection. UI thread.

#include "platform/Result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ILDProject;
class CLDViewImport;
class CBWDSDProcessManager;

using StageIndexList = std::vector<int32_t>;

// The record controller: playing the play list and recording.
class CLDControllerRecord {
public:
    virtual ~CLDControllerRecord() = default;
    // Plays play-list section `section` from `position` (seconds into the section).
    virtual HRESULT Play(int32_t section, double position) = 0;
    // Stops playing; negative when it could not stop.
    virtual HRESULT Stop() = 0;
    virtual HRESULT RecordStart() = 0;
    virtual HRESULT RecordStop() = 0;
    virtual HRESULT RecordStandByStop() = 0;
    virtual HRESULT StartStandBy() = 0;
    virtual HRESULT SetAutoStart(bool on) = 0;
    virtual HRESULT AddTrackBoundaryAtRecordPosition() = 0;
    // The play position for the next PlayPrevious / PlayNext: section and time.
    virtual HRESULT SetPlayRange(int32_t section, double time) = 0;
    virtual HRESULT PlayPrevious() = 0;
    virtual HRESULT PlayNext() = 0;
};

// The input controller: the input devices of the recording step.
class IStageInputController {
public:
    virtual ~IStageInputController() = default;
    // The kind of the current input device (4: a USB device); -1 without one.
    [[nodiscard]] virtual int GetCurrentInputDevice() = 0;
    [[nodiscard]] virtual bool IsMixerAvailable() = 0;
    // Selects the current input device again (after a resume or a settings change).
    virtual HRESULT SelectInputDevice() = 0;
    virtual HRESULT SetRecordMode(bool on) = 0;
    // Whether the input device is open, and re-applying its set-up for the project's kind.
    [[nodiscard]] virtual bool IsDeviceReady() { return false; }
    virtual HRESULT ApplySettings() { return S_OK; }
    // The project it reads is about to be deleted: it keeps none.
    virtual HRESULT ClearProject() { return S_OK; }
};

// The editing step's selection, as the commands read it.
class IStageSelection {
public:
    virtual ~IStageSelection() = default;
    [[nodiscard]] virtual StageIndexList GetSelectedTrack() = 0;
    [[nodiscard]] virtual StageIndexList GetSelectedSegment() = 0;
    // The end mark's section and the selected time in it; false without an end mark.
    [[nodiscard]] virtual bool GetSelectionRange(int32_t& endMark, double& time) = 0;
    // The selected id (the current segment), -1 for none.
    [[nodiscard]] virtual int32_t GetSelectedId() = 0;
    // The place before which the selected segments go when moved one place earlier
    // or later; -1 when there is none.
    [[nodiscard]] virtual int32_t FindSelectedId(bool later) = 0;
    virtual void GetSelectionFlags(bool& canMoveEarlier, bool& canMoveLater) = 0;
};

// The edit controller, its time line and its command history.
class IStageEditController {
public:
    virtual ~IStageEditController() = default;
    // The current element selection; null when nothing is selected.
    [[nodiscard]] virtual IStageSelection* GetSelection() = 0;

    virtual HRESULT AddTrackBoundary(int32_t section, double time) = 0;
    virtual HRESULT DeleteTrackBoundary(int32_t section, double time) = 0;
    virtual HRESULT MoveTrackBoundary(int32_t section, double from, double to) = 0;
    // The track boundary at the time: its section, false for none.
    [[nodiscard]] virtual bool FindTrackBoundary(double time, int32_t& section) = 0;
    [[nodiscard]] virtual int32_t CountTrackBoundaries(const StageIndexList& segments) = 0;
    virtual HRESULT DivideAtTrackBoundaries(const StageIndexList& tracks) = 0;
    virtual HRESULT ClearTrackBoundaries(const StageIndexList& tracks) = 0;
    virtual HRESULT DetectTrackBoundaries(const StageIndexList& tracks) = 0;
    virtual HRESULT DeleteTracks(const StageIndexList& tracks) = 0;
    virtual HRESULT RearrangeTracks(const StageIndexList& segments, int32_t place) = 0;
    virtual HRESULT EditTitle() = 0;
    virtual HRESULT ShowTrackProperty(const StageIndexList& segments, int32_t id) = 0;
    virtual HRESULT ChangePlaylistTrackTitle(int32_t track, const std::string& title) = 0;
    virtual HRESULT ShowDivideSettingDialog(double time) = 0;
    virtual HRESULT ShowFadeInOutDialog(const StageIndexList& tracks) = 0;
    // The real-time effect window of the segments, or of one effect slot.
    virtual HRESULT ShowRealtimeEffect(const StageIndexList& segments) = 0;
    virtual HRESULT ShowRealtimeEffectSlot(int32_t slot) = 0;
    // Whether no real-time effect can be used on the segment (-1: the selection).
    [[nodiscard]] virtual bool IsEffectUnavailable(int32_t segment) = 0;
    // Master effect windows: 0 two channels, 1 six channels; -1 every effect window.
    virtual HRESULT ShowMasterEffect(int32_t window) = 0;
    [[nodiscard]] virtual bool IsEffectWindowVisible(int32_t window) = 0;
    virtual HRESULT HideEffectWindow(int32_t window) = 0;
    virtual HRESULT ZoomIn() = 0;
    virtual HRESULT ZoomOut() = 0;
    // Whether the editing time line is at its finest / coarsest zoom.
    [[nodiscard]] virtual bool IsMinZoom() = 0;
    [[nodiscard]] virtual bool IsMaxZoom() = 0;
    // 0 up, 1 down, 2 previous field, 3 next field, 4 page up, 5 page down, 6 first, 7 last.
    virtual HRESULT MoveCursor(int32_t direction) = 0;
    virtual HRESULT SelectAll() = 0;
    virtual HRESULT Undo() = 0;
    virtual HRESULT Redo() = 0;
    [[nodiscard]] virtual std::string GetUndoName() = 0;
    [[nodiscard]] virtual std::string GetLastCommandName() = 0;
    virtual void ClearHistory() = 0;
    virtual HRESULT LookUpTrackInfo() = 0;
    virtual HRESULT DoMoodLogic() = 0;
    // Menu 32856; the controller does nothing with it.
    virtual HRESULT MoveTrackToTop() = 0;
    virtual HRESULT SetPlayDownMix(bool on) = 0;
    virtual HRESULT StopPlayback() = 0;
    // Before a command replaces the project: the editing step's play ends.
    virtual HRESULT StopEditPlay() { return StopPlayback(); }

    // The history's changed state: an edit since the save point, or the changed mark
    // the stage sets after an import.
    [[nodiscard]] virtual bool IsModified() { return false; }
    virtual void SetModified(bool /*modified*/) {}
    // After a save: the history's present state is the saved one.
    virtual void SetSavePoint() {}
    // Closing without saving: back to the save point with no view told, then an empty
    // history.
    virtual HRESULT RevertToSavePoint() { return S_OK; }
};

class IStageOfflineEffectController {
public:
    virtual ~IStageOfflineEffectController() = default;
    virtual HRESULT ShowNormalizeDialog(const StageIndexList& tracks) = 0;
    virtual HRESULT ShowNoiseReductionDialog(const StageIndexList& tracks) = 0;
};

class IStageOutputController {
public:
    virtual ~IStageOutputController() = default;
    // 1 disc, 2 WAVE files, 3 DSD files, 4 DSD disc; 0 none chosen.
    [[nodiscard]] virtual int GetOutputKind() = 0;
    virtual HRESULT SetProject(ILDProject* project) = 0;
    virtual HRESULT SetOutputKind(int kind) = 0;
};

// The import controller's operations.
class CLDControllerImport {
public:
    virtual ~CLDControllerImport() = default;
    virtual HRESULT AddView(CLDViewImport* view) = 0;
    virtual HRESULT RemoveView(CLDViewImport* view) = 0;
    virtual HRESULT SetProject(ILDProject* project) = 0;
    // The DSD engine's processing object, for DSD projects (not owned).
    virtual HRESULT SetProcessProc(CBWDSDProcessManager* process) = 0;
    // Runs the import dialog when show is 1: 0 or a positive count on success,
    // negative when cancelled or failed.
    virtual HRESULT Import(int show) = 0;
    virtual HRESULT ImportFiles(const std::vector<std::string>& paths) = 0;
};

// The preferences dialog, run modally.
class IStagePreferences {
public:
    virtual ~IStagePreferences() = default;
    // Mode 0 the whole dialog, 1 the DirectX driver page, 2 / 3 the ASIO driver page of
    // a PCM / DSD project, 4 the work-folder page; 0 when closed with OK.
    virtual int Run(int mode) = 0;
};

// What the subsystems hand the stage (none owned by it).
struct CStageControllers {
    CLDControllerRecord* record = nullptr;
    IStageInputController* input = nullptr;
    IStageEditController* edit = nullptr;
    IStageOfflineEffectController* offlineEffect = nullptr;
    IStageOutputController* output = nullptr;
    CLDControllerImport* import = nullptr;
    IStagePreferences* preferences = nullptr;
    // The help files of the effect plug-in packs (paths); empty without any.
    std::function<std::vector<std::string>()> pluginHelpFiles;
    // The project controller's DV-RA1000 import: the project made (null for none) and
    // whether the user went through with it. Empty: not available.
    std::function<ILDProject*(bool& accepted)> importDVRA1000;
    // Where a play-list section starts, in seconds; empty: every section at 0.
    std::function<double(int32_t section)> sectionStart;
};
