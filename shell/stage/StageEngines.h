#pragma once
// What the stage asks of a play/record manager and of the main window, and the
// registration point through which subsystems wire their controllers into the stage.
// The play/record engines and step controllers are built by their own subsystems;
// until one registers, the stage uses an idle manager that never records.

#include "platform/Result.h"
#include "platform/messages/Message.h"
#include "platform/sync/Event.h"
#include "platform/ui/stage/CZuCommand.h"
#include "shell/stage/CStageMenu.h"

#include <cstdint>
#include <optional>
#include <string>

class ILDProject;
class CZuStageCustom;
class IVolumeBackend;
class CBWDSDProcessManager;
class CBwPlayList;

class IStagePlayRecordManager {
public:
    virtual ~IStagePlayRecordManager() = default;
    // Initialises the engine once (negative on failure).
    [[nodiscard]] virtual int32_t Initialize() = 0;
    [[nodiscard]] virtual bool IsRecording() const = 0;
    [[nodiscard]] virtual bool IsDeviceBusy() const = 0;
    [[nodiscard]] virtual bool IsRecordPrepared() const = 0;
    [[nodiscard]] virtual bool IsPlaying() const = 0;
    virtual void CancelPreparedRecord() = 0;
    virtual void StopAll() = 0;
    // Starts watching the input again (after a dialog that stopped it); engines
    // without input monitoring ignore it (0). Negative on failure.
    virtual int32_t StartMonitor(bool /*monitorOnly*/) { return 0; }
    // The playback volume the master volume item drives (not owned); null: none.
    [[nodiscard]] virtual IVolumeBackend* GetPlaybackVolumeControl() { return nullptr; }
    // Whether the engine's devices can play DSD.
    [[nodiscard]] virtual bool HasDSDCapability() const { return false; }
    // Input monitoring: whether it runs, and stopping it (with any recording).
    [[nodiscard]] virtual bool IsMonitoring() const { return false; }
    virtual void StopRecordOrMonitor() {}
    // Set while the engine is idle (not owned); null: the engine never gets busy.
    [[nodiscard]] virtual platform::Event* GetBusyEvent() { return nullptr; }
    // The DSD engine's processing object, when the manager holds one (not owned).
    [[nodiscard]] virtual CBWDSDProcessManager* GetDSDProcessManager() { return nullptr; }
    // Where the play and record notices go (the main window's target).
    virtual void SetPlayNotifyTarget(platform::TargetHandle /*target*/) {}
    virtual void SetRecordNotifyTarget(platform::TargetHandle /*target*/) {}
    // The play list the engine plays from and the one its takes go into (not owned);
    // null lets go of a project that is about to be deleted.
    virtual HRESULT SetProjectReference(CBwPlayList* /*playList*/) { return S_OK; }
    virtual HRESULT AttachProject(CBwPlayList* /*playList*/) { return S_OK; }
};

// A point in stage coordinates.
struct StagePoint {
    int x = 0, y = 0;
    bool operator==(const StagePoint&) const = default;
};

// The main window as the stage commands it.
class IStageMainWindow {
public:
    virtual ~IStageMainWindow() = default;
    // The system close command: posted (asked later) or sent (asked now).
    virtual void Close(bool post) = 0;
    [[nodiscard]] virtual bool IsMaximized() const = 0;
    virtual void ShowMaximized() = 0;
    virtual void ShowNormal() = 0;
    virtual void ShowMinimized() = 0;
    // Shows the menu (at the stage point, or at the pointer without one) until the user
    // chooses or dismisses it; the chosen command id, 0 for none.
    virtual int TrackPopupMenu(const CStageMenu& /*menu*/, const std::optional<StagePoint>& /*at*/) { return 0; }
    // Opens a page or file (a URL or a local path) in the desktop's browser.
    virtual bool OpenInBrowser(const std::string& /*target*/) { return false; }
    virtual void ShowAboutBox() {}
    // The wait cursor over the whole program from Begin to End (they pair up).
    virtual void BeginWaitCursor() {}
    virtual void EndWaitCursor() {}
};

// A subsystem's controllers wired into the stage. Every hook has a neutral default.
class CZuStageExtension {
public:
    virtual ~CZuStageExtension() = default;
    // False refuses the scene change.
    virtual bool OnSceneChanging(CZuStageCustom&, const std::string& /*newScene*/, const std::string& /*oldScene*/)
    {
        return true;
    }
    virtual void OnSceneChanged(CZuStageCustom&, const std::string& /*newScene*/, const std::string& /*oldScene*/) {}
    // True when the command was handled.
    virtual bool OnCommand(CZuStageCustom&, const platform::ui::stage::CZuCommand&) { return false; }
    // A main-window message; true consumes it with result.
    virtual bool HandleWindowMessage(CZuStageCustom&, uint32_t /*message*/, uintptr_t /*wParam*/, intptr_t /*lParam*/,
                                     intptr_t& /*result*/)
    {
        return false;
    }
    // A main-window message with its payload, which the hook may move out of the
    // message (what stays is freed after handling); by default the words only.
    virtual bool OnWindowMessage(CZuStageCustom& stage, platform::Message& message, intptr_t& result)
    {
        return HandleWindowMessage(stage, message.id, message.wParam, message.lParam, result);
    }
    // A numeric menu command the stage does not handle itself; true when handled.
    virtual bool OnMenuCommand(CZuStageCustom&, uint32_t /*id*/) { return false; }
    // A project was made, opened or imported.
    virtual void OnDistributeProject(CZuStageCustom&, ILDProject*) {}
    // Whether a usable input exists (the input controller answers; others: no answer).
    [[nodiscard]] virtual std::optional<bool> HasUsableInput() { return std::nullopt; }
    // A power event (4 suspending; 6, 7 and 18 resumed), before the stage stops the engines.
    virtual void OnPowerBroadcast(CZuStageCustom&, uint32_t /*event*/) {}
    // The steps' set-up as the stage runs it (CZuStageCustom::SetupInputStep and its
    // neighbours): the subsystem that owns the step's controllers wires them to the
    // current manager and project. Without force a step already set up is left alone.
    virtual void SetupInputStep(CZuStageCustom&, bool /*force*/) {}
    virtual void SetupRecordStep(CZuStageCustom&, bool /*force*/) {}
    virtual void SetupRecordController(CZuStageCustom&, bool /*force*/) {}
};
