#pragma once
// What the edit controller asks of its neighbours: the play/record manager, the input
// and record controllers, the stage (its dialog items and menu bar) and the dialogs it
// runs. Each neighbour implements the interface when it lands; until then the running
// program leaves the missing ones null and the operations that need them fail.

#include "editing/commands/CBWCmdOutputTrack.h"
#include "platform/messages/Message.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CBwMetaDataLookup;
class CBwPlayList;
class CLDControllerEdit;
namespace platform::ui::stage {
class CZuCommandObserver;
}
class CDlgSelectTrackTitle;
class CDlgSongPropSingle;
class CDlgSongPropMultiple;
class CDlgGetSongInfoConfirm;

// The current play/record manager (the DSD one in a DSD project).
class IEditPlayRecordManager : public IBWPlayRecordChannels {
public:
    [[nodiscard]] virtual bool IsRecording() = 0;
    [[nodiscard]] virtual bool IsPlaying() = 0;
    virtual HRESULT StopPlayback() = 0;
    virtual HRESULT SetDownmixPlay(int on) = 0;
    virtual HRESULT SetPlayList(CBwPlayList* playList) = 0;
    virtual HRESULT SetPlayPosition(double position) = 0;
    virtual HRESULT SetPlayRange(double start, double end, uint8_t loop) = 0;
    virtual HRESULT ClearPlayRange() = 0;
    virtual HRESULT SetPlayNotifyWindow(platform::TargetHandle window) = 0;
    virtual HRESULT SetPlayTimeNotifyMessage(platform::MessageId id) = 0;
    virtual HRESULT SetRangeTimeNotifyMessage(platform::MessageId id) = 0;
    virtual HRESULT SetPlayStatusNotifyMessage(platform::MessageId id) = 0;
    virtual HRESULT StartPlayAt(int unused, double position) = 0;
};

// The input controller's check before playing.
class IEditInputController {
public:
    virtual ~IEditInputController() = default;
    // The current input device, 0 when none.
    [[nodiscard]] virtual intptr_t GetCurrentDevice() = 0;
    [[nodiscard]] virtual int CheckDevice() = 0;
};

// The record controller's level meter.
class IEditRecordController {
public:
    virtual ~IEditRecordController() = default;
    virtual HRESULT RestartMeterTimer() = 0;
};

// A stage dialog item that the controller runs modally (the divide and fade dialogs).
class CLDStageDialog {
public:
    virtual ~CLDStageDialog() = default;
    virtual void SetController(CLDControllerEdit* controller) = 0;
    // Runs until the dialog ends; 2 is cancel.
    virtual int DoModal() = 0;
};

// The state of a progress dialog the controller runs modally until it is told to
// close. Shared between the dialog, the controller and the threads that report: the
// values are atomics, and the dialog shows them on the UI thread.
class CEditProgress final {
public:
    std::atomic<bool> cancelled{false};
    std::atomic<bool> visible{false};
    std::atomic<bool> closeRequested{false};
    std::atomic<double> total{0.0};
    std::atomic<double> done{0.0};
    // Where PostClose wakes the UI thread (the controller's own target).
    platform::TargetHandle wake;
    platform::MessageId wakeMessage = 0;

    // Any thread.
    void SetProgress(double range, double position) noexcept
    {
        total = range;
        done = position;
    }
    // Any thread: ends the modal run soon.
    void PostClose() noexcept;
};

// The lookup's progress dialog: the progress of its modal run and the lookup object
// (not owned) whose run its start begins.
class CDlgGetSongInfoProgress final {
public:
    CEditProgress progress;
    CBwMetaDataLookup* lookup = nullptr;
    // Starts the lookup: E_FAIL without lookup object, the start's failure, else 0.
    [[nodiscard]] HRESULT Start() const;
};

// The stage as the controller uses it.
class IEditStage {
public:
    virtual ~IEditStage() = default;
    // The dialog item of that class and name, null when the layout has none.
    [[nodiscard]] virtual CLDStageDialog* FindDialog(const std::string& className, const std::string& name) = 0;
    virtual void EnableMenuBar(bool enable) = 0;
    // Whether the play list view's title is being edited.
    [[nodiscard]] virtual bool IsEditingTitle() { return false; }
    // The rows (output tracks) selected in the selection record.
    [[nodiscard]] virtual std::vector<int> GetSelectedRows() { return {}; }
    // What hears the commands of the step's dialogs' "Help" buttons (the stage); null:
    // nothing.
    [[nodiscard]] virtual platform::ui::stage::CZuCommandObserver* GetCommandObserver() { return nullptr; }
};

// The dialogs the controller runs: the program shows the Qt dialogs; tests answer for them.
class IEditDialogs {
public:
    virtual ~IEditDialogs() = default;
    // IDOK or IDCANCEL.
    virtual int RunDeleteConfirm(int projectKind) = 0;
    virtual int RunSongPropSingle(CDlgSongPropSingle& dialog) = 0;
    virtual int RunSongPropMultiple(CDlgSongPropMultiple& dialog) = 0;
    virtual int RunGetSongInfoConfirm(CDlgGetSongInfoConfirm& dialog) = 0;
    virtual int RunSelectTrackTitle(CDlgSelectTrackTitle& dialog) = 0;
    // Runs the progress dialog with the caption text id; `start` begins its work. The
    // dialog stays until PostClose.
    virtual int RunProgress(int captionId, CEditProgress& state, const std::function<HRESULT()>& start) = 0;
};
