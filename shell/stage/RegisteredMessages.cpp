/*
 * Turns message names into ids and keeps one process-wide event. The names fall into two groups:
 * globals registered during static initialisation, and functions that register on first use and
 * cache the id in a local static. The event object pairs a named event with a flag of this
 * process; writes go to both, while reads prefer the named one and fall back to the flag when it
 * could not be opened.
 */
#include "shell/stage/RegisteredMessages.h"

#include "platform/messages/Messages.h"

using platform::MessageId;
using platform::RegisterMessage;

// These initialisers run from top to bottom within this file, but their order against other files
// is not fixed. A static initialiser elsewhere may therefore still read 0 from one of these
// globals; the functions further down do not have that limit.
const MessageId g_msgEffectListScanNotifyVST = RegisterMessage("CDlgEffectListScanNotifyVST");
const MessageId g_msgEffectListScanNotifyDX = RegisterMessage("CDlgEffectListScanNotifyDX");
const MessageId g_msgVtkListCtrlKeyDown = RegisterMessage("VtkListCtrlKeyDown");
// The suffix after the closing brace is part of the name. An id follows from the whole string, so
// both sides must spell it identically.
const MessageId g_msgImportFileSelChange =
    RegisterMessage("{0334E91B-4E0B-455a-BBEB-B07E6FCAA22A}_MSG");
const MessageId g_msgImportPreviewButtonDown =
    RegisterMessage("{63EF4AD2-8FB3-415b-8E4B-D863880AA7E1}_MSG");
const MessageId g_msgImportPreviewButtonUp =
    RegisterMessage("{B7AA0B85-A72E-45cb-8CEA-4F8AD77AFE13}_MSG");
const MessageId g_msgSingleProgressDoCommand = RegisterMessage("QuenvarQVLDSingleProgressDoCommand");
const MessageId g_msgSingleProgressClose = RegisterMessage("QuenvarQVLDSingleProgressClose");
const MessageId g_msgProjectConvertCompleted = RegisterMessage("QuenvarQVLDProjectConvertCompleted");
// The name is a compile-time constant in the header, so it is ready before this initialiser runs
// and other users can register the same spelling.
const MessageId g_msgQVLDStatusNotify = RegisterMessage(kQVLDStatusNotifyName);
const MessageId g_msgConvertRenderNotify = RegisterMessage("{319922F1-9E23-4c38-96A5-70F227484BC3}");
const MessageId g_msgConvertImportNotify = RegisterMessage("{7C6F96A5-2FE1-4098-BA80-BB0D93B0C855}");
const MessageId g_msgControllerEditPlayTime = RegisterMessage("QuenvarQVLDControllerEditPlayTime");
const MessageId g_msgControllerEditPlayStatus = RegisterMessage("QuenvarQVLDControllerEditPlayStatus");
const MessageId g_msgControllerEditViewMetaData =
    RegisterMessage("QuenvarQVLDControllerEditViewMetaData");
const MessageId g_msgControllerEditSelectTitle = RegisterMessage("QuenvarQVLDControllerEditSelectTitle");
const MessageId g_msgControllerEditEndDetectTrack =
    RegisterMessage("QuenvarQVLDControllerEditEndDetectTrack");
const MessageId g_msgSoundPoolImportNotify = RegisterMessage("{BDC7E815-E119-498E-842C-3AD8BFDE6021}");
const MessageId g_msgOfflineEffectNotify = RegisterMessage("QuenvarQVLDOfflineEffectNotify");
const MessageId g_msgDeviceChange = RegisterMessage("QuenvarQVLD_DeviceChange");
const MessageId g_msgDevrixNotify = RegisterMessage("QuenvarQVLD_DevrixNotify");
const MessageId g_msgControllerRecordImpNotify = RegisterMessage("QuenvarQVLDControllerRecordImpNotify");
const MessageId g_msgControllerEditNotify =
    RegisterMessage("CLDZuControllerEditView WM_CONTROLLEREDITNOTIFY");
const MessageId g_msgEffectPresetDialog = RegisterMessage("{967E36C9-D9FA-45AA-ACCF-CE611FC1379E}");
const MessageId g_msgEffectRealtimeNotify =
    RegisterMessage("CLDViewEffectRealtimeMain WM_EFFECTREALTIMENOTIFY");
const MessageId g_msgSubMenuOpenNotify = RegisterMessage("CZuItemMenuBar WM_SUBMENUOPENNOTIFY");
const MessageId g_msgSubMenuCloseNotify = RegisterMessage("CZuItemMenuBar WM_SUBMENUCLOSENOTIFY");
const MessageId g_msgBWCommandControllerNotify = RegisterMessage("QuenvarQVLDBWCommandControllerNotify");
const MessageId g_msgAudioDeviceLibraryErrorNotify =
    RegisterMessage("QuenvarQVLDAudioDeviceLibraryErrorNotifyMsg");

// Registered on the first call (thread-safe static initialisation), kept afterwards.
MessageId MsgPlayRecordManagerLevelUpdateNotify()
{
    static const MessageId id = RegisterMessage("BWPlayRecordManagerLevelUpdateNotify");
    return id;
}

MessageId MsgPlayRecordManagerPlayLevelUpdateNotify()
{
    static const MessageId id = RegisterMessage("BWPlayRecordManagerPlayLevelUpdateNotify");
    return id;
}

MessageId MsgPlayRecordManagerPlayStatusNotify()
{
    static const MessageId id = RegisterMessage("BWPlayRecordManagerPlayStatusNotify");
    return id;
}

MessageId MsgPlayRecordManagerPlayTimeNotify()
{
    static const MessageId id = RegisterMessage("BWPlayRecordManagerPlayTimeNotify");
    return id;
}

MessageId MsgPlayRecordManagerAudioLibraryErrorNotify()
{
    static const MessageId id = RegisterMessage("BWPlayRecordManagerAudioLibraryErrorNotify");
    return id;
}

MessageId MsgPlayRecordManagerAutoRecordLevelArrange()
{
    static const MessageId id = RegisterMessage("BWPlayRecordManagerAutoRecordLevelArrange");
    return id;
}

MessageId MsgPlayRecordManagerRecordStatusNotify()
{
    static const MessageId id = RegisterMessage("BWPlayRecordManagerRecordStatusNotify");
    return id;
}

MessageId MsgPlayRecordManagerRecordTimeNotify()
{
    static const MessageId id = RegisterMessage("BWPlayRecordManagerRecordTimeNotify");
    return id;
}

// The name is shared with the desktop, so it carries no prefix of the program and must stay
// exactly as spelled.
MessageId MsgQueryCancelAutoPlay()
{
    static const MessageId id = RegisterMessage("QueryCancelAutoPlay");
    return id;
}

MessageId MsgBwPlayListNotify()
{
    static const MessageId id = RegisterMessage("QuenvarBwPlayListNotify");
    return id;
}

CTbGracenoteEvent::CTbGracenoteEvent()
{
    // The event starts set, matching the initial true of the local flag. On failure the pointer is
    // cleared, because a null pointer is what switches the other methods to the flag.
    if (FAILED(platform::NamedEvent::Open("TBGRACENOTE", true, m_shared)))
        m_shared.reset();
}

void CTbGracenoteEvent::Set() noexcept
{
    // The flag is written even when the named event exists, but then nothing reads it.
    m_local = true;
    if (m_shared)
        m_shared->Set();
}

void CTbGracenoteEvent::Reset() noexcept
{
    m_local = false;
    if (m_shared)
        m_shared->Reset();
}

// With the named event open, a change made by another process shows here too: if one resets it
// after Set() ran here, this gives false although the flag is still true.
bool CTbGracenoteEvent::IsSet() const noexcept { return m_shared ? m_shared->IsSet() : m_local.load(); }

CTbGracenoteEvent& TbGracenoteEvent()
{
    // Built on the first call, so the name is opened then and not at program start. It is
    // destroyed at normal exit, so destructors of longer-lived statics must not use it.
    static CTbGracenoteEvent event;
    return event;
}
