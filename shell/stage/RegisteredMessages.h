#pragma once
// The registered window messages of the program. Each id is obtained by name, once per
// process, and is 0 only before its registration. The globals are registered by static
// initialisers before main; the functions register their message on the first call and
// return the same id afterwards. Any thread may read them; a name registered again
// elsewhere (the list control, a progress dialog) yields the same id.

#include "platform/messages/Message.h"
#include "platform/ipc/NamedEvent.h"
#include "platform/sync/Event.h"

#include <atomic>
#include <memory>

// --- Registered before entry ---

// Effect list scan of VST and DirectX plug-ins, to the scan dialog.
extern const platform::MessageId g_msgEffectListScanNotifyVST;  // "CDlgEffectListScanNotifyVST"
extern const platform::MessageId g_msgEffectListScanNotifyDX;   // "CDlgEffectListScanNotifyDX"
// Sent by the owner-drawn list control to its parent after each key it handles.
extern const platform::MessageId g_msgVtkListCtrlKeyDown;       // "VtkListCtrlKeyDown"
// Import file dialog: file-name selection changed; preview slider button down and up.
extern const platform::MessageId g_msgImportFileSelChange;      // "{0334E91B-...}_MSG"
extern const platform::MessageId g_msgImportPreviewButtonDown;  // "{63EF4AD2-...}_MSG"
extern const platform::MessageId g_msgImportPreviewButtonUp;    // "{B7AA0B85-...}_MSG"
// Progress dialogs: start the work once shown; close at its end.
extern const platform::MessageId g_msgSingleProgressDoCommand;  // "QuenvarQVLDSingleProgressDoCommand"
extern const platform::MessageId g_msgSingleProgressClose;      // "QuenvarQVLDSingleProgressClose"
extern const platform::MessageId g_msgProjectConvertCompleted;  // "QuenvarQVLDProjectConvertCompleted"
// Start-up (wParam 1, to "QVLDFilter BaseWindow") and shutdown (broadcast, wParam 0).
inline constexpr const char* kQVLDStatusNotifyName = "QVLDStatusNotifyMessage";
extern const platform::MessageId g_msgQVLDStatusNotify;         // kQVLDStatusNotifyName
// Conversion controller: render events from Devrix, import events from the sound pool.
extern const platform::MessageId g_msgConvertRenderNotify;      // "{319922F1-...}"
extern const platform::MessageId g_msgConvertImportNotify;      // "{7C6F96A5-...}"
// Edit controller.
extern const platform::MessageId g_msgControllerEditPlayTime;       // "QuenvarQVLDControllerEditPlayTime"
extern const platform::MessageId g_msgControllerEditPlayStatus;     // "QuenvarQVLDControllerEditPlayStatus"
extern const platform::MessageId g_msgControllerEditViewMetaData;   // "QuenvarQVLDControllerEditViewMetaData"
extern const platform::MessageId g_msgControllerEditSelectTitle;    // "QuenvarQVLDControllerEditSelectTitle"
extern const platform::MessageId g_msgControllerEditEndDetectTrack; // "QuenvarQVLDControllerEditEndDetectTrack"
// Sound pool import events, to the import controller.
extern const platform::MessageId g_msgSoundPoolImportNotify;    // "{BDC7E815-...}"
extern const platform::MessageId g_msgOfflineEffectNotify;      // "QuenvarQVLDOfflineEffectNotify"
// Devrix, to the output controller.
extern const platform::MessageId g_msgDeviceChange;             // "QuenvarQVLD_DeviceChange"
extern const platform::MessageId g_msgDevrixNotify;             // "QuenvarQVLD_DevrixNotify"
extern const platform::MessageId g_msgControllerRecordImpNotify; // "QuenvarQVLDControllerRecordImpNotify"
extern const platform::MessageId g_msgControllerEditNotify;     // "CLDZuControllerEditView WM_CONTROLLEREDITNOTIFY"
// Handed to the effect controllers; handled by the real-time effect property window.
extern const platform::MessageId g_msgEffectPresetDialog;       // "{967E36C9-...}"
extern const platform::MessageId g_msgEffectRealtimeNotify;     // "CLDViewEffectRealtimeMain WM_EFFECTREALTIMENOTIFY"
// Menu bar popups opened and closed.
extern const platform::MessageId g_msgSubMenuOpenNotify;        // "CZuItemMenuBar WM_SUBMENUOPENNOTIFY"
extern const platform::MessageId g_msgSubMenuCloseNotify;       // "CZuItemMenuBar WM_SUBMENUCLOSENOTIFY"
extern const platform::MessageId g_msgBWCommandControllerNotify; // "QuenvarQVLDBWCommandControllerNotify"
extern const platform::MessageId g_msgAudioDeviceLibraryErrorNotify; // "QuenvarQVLDAudioDeviceLibraryErrorNotifyMsg"

// --- Registered when first needed ---

// Play and record managers to the stage.
[[nodiscard]] platform::MessageId MsgPlayRecordManagerLevelUpdateNotify();
[[nodiscard]] platform::MessageId MsgPlayRecordManagerPlayLevelUpdateNotify();
[[nodiscard]] platform::MessageId MsgPlayRecordManagerPlayStatusNotify();
[[nodiscard]] platform::MessageId MsgPlayRecordManagerPlayTimeNotify();
[[nodiscard]] platform::MessageId MsgPlayRecordManagerAudioLibraryErrorNotify();
[[nodiscard]] platform::MessageId MsgPlayRecordManagerAutoRecordLevelArrange();
[[nodiscard]] platform::MessageId MsgPlayRecordManagerRecordStatusNotify();
[[nodiscard]] platform::MessageId MsgPlayRecordManagerRecordTimeNotify();
// The desktop's request to cancel AutoPlay ("QueryCancelAutoPlay").
[[nodiscard]] platform::MessageId MsgQueryCancelAutoPlay();
// Kept by every play controller ("QuenvarBwPlayListNotify").
[[nodiscard]] platform::MessageId MsgBwPlayListNotify();

// --- Other objects of the process ---

// The event "TBGRACENOTE": manual reset, created set, open by its name to the other
// processes of the user. The track detection with title lookup resets it while a query
// is under way and sets it otherwise; nothing in the program waits on it.
class CTbGracenoteEvent final {
public:
    // Opens "TBGRACENOTE" in the runtime folder of the moment; the program has one,
    // TbGracenoteEvent().
    CTbGracenoteEvent();
    void Set() noexcept;
    void Reset() noexcept;
    [[nodiscard]] bool IsSet() const noexcept;
    // False when the name could not be made (no runtime folder): the state is then kept
    // in this process only.
    [[nodiscard]] bool IsShared() const noexcept { return m_shared != nullptr; }

private:
    std::unique_ptr<platform::NamedEvent> m_shared;
    std::atomic<bool> m_local{true};
};
[[nodiscard]] CTbGracenoteEvent& TbGracenoteEvent();
