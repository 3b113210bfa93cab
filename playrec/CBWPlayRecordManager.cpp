/*
 * Holds what the play/record managers share: texts for record statuses and events, the table that
 * pairs registered messages with their setters, the keep-awake switch and the free-space query.
 * These are free functions without manager state; the caller passes in the keep-awake object, the
 * folder or the query. Free space passes through two steps: a query yields exact bytes, then
 * GetFreeDiskSpace turns them into whole megabytes and an HRESULT.
 */
#include "playrec/CBWPlayRecordManager.h"

#include "model/helpers/PathHelpers.h"
#include "platform/keepawake/IKeepAwake.h"
#include "shell/stage/RegisteredMessages.h"


namespace playrec {

const char* RecordStatusText(int status) noexcept
{
    // Codes without a case, such as 0 or -4, give an empty string rather than null, so the result
    // can be used as text unchecked.
    switch (status) {
    case kRecordStatusOk: return "no error";
    case kRecordStatusDiskWarning: return "little disk space left";
    case kRecordStatusDiskStop: return "take stopped for lack of disk space";
    case kRecordStatusDeviceRemovedClosed: return "a device in use was removed while closed";
    case kRecordStatusDeviceArrived: return "a device arrived";
    case kRecordStatusTrackBoundary: return "a track boundary was detected";
    case kRecordStatusFailed: return "an event, a thread or a block failed";
    case kRecordStatusRateMismatch: return "the project's sample rate differs from the device's";
    case kRecordStatusNoDiskSpace: return "not enough free disk space to start";
    case kRecordStatusNoFamily: return "no driver of the DS or ASIO family is current";
    case kRecordStatusNoFolder: return "the project's sound folder cannot be read";
    case kRecordStatusOpenFailed: return "the project cannot be opened for a take";
    case kRecordStatusDeliveryFailed: return "handing the take to the project failed";
    case kRecordStatusBitsMismatch: return "the project's bit depth differs from the device's";
    case kRecordStatusDeviceRemovedOpen: return "a device in use was removed while open";
    default: return "";
    }
}

const char* RecordEventText(intptr_t event) noexcept
{
    // For record events only. The play events reuse some numbers: 256 is also kPlayEventEnded, but
    // here it reads as "standby ended".
    switch (event) {
    case kRecordEventStandbyEnded: return "standby ended";
    case kRecordEventMonitorEnded: return "monitoring or level-triggered standby ended";
    case kRecordEventStandbyArmed: return "level-triggered standby armed";
    case kRecordEventTakeEnded: return "take ended";
    case kRecordEventTakeStarted: return "take started, or its start failed";
    case kRecordEventTakeEndedByLevel: return "take ended by level detection";
    case kRecordEventTakeStartedByLevel: return "take started by level detection";
    default: return "";
    }
}

const std::vector<PlayRecordMessage>& PlayRecordMessages()
{
    using M = CBWPlayRecordManager;
    // Built once, on the first call, and shared by later callers. The ids are stored as functions
    // and not called here, so building the table registers nothing. The setters are pointers to
    // virtual members, so calling one through a manager runs that manager's own override.
    static const std::vector<PlayRecordMessage> table{
        {"BWPlayRecordManagerRecordStatusNotify", &MsgPlayRecordManagerRecordStatusNotify,
         &M::SetRecordStatusNotifyMessage},
        {"BWPlayRecordManagerRecordTimeNotify", &MsgPlayRecordManagerRecordTimeNotify, &M::SetRecordTimeNotifyMessage},
        {"BWPlayRecordManagerLevelUpdateNotify", &MsgPlayRecordManagerLevelUpdateNotify,
         &M::SetLevelUpdateNotifyMessage},
        {"BWPlayRecordManagerAutoRecordLevelArrange", &MsgPlayRecordManagerAutoRecordLevelArrange,
         &M::SetAutoRecordLevelArrangeMessage},
        {"BWPlayRecordManagerPlayStatusNotify", &MsgPlayRecordManagerPlayStatusNotify, &M::SetPlayStatusNotifyMessage},
        {"BWPlayRecordManagerPlayTimeNotify", &MsgPlayRecordManagerPlayTimeNotify, &M::SetPlayTimeNotifyMessage},
        {"BWPlayRecordManagerPlayLevelUpdateNotify", &MsgPlayRecordManagerPlayLevelUpdateNotify,
         &M::SetPlayLevelUpdateNotifyMessage},
        {"BWPlayRecordManagerAudioLibraryErrorNotify", &MsgPlayRecordManagerAudioLibraryErrorNotify,
         &M::SetAudioLibraryErrorNotifyMessage},
    };
    return table;
}

// Nothing is counted, so a single allow undoes any number of earlier calls with false. The two
// settings are released in the reverse of the order they were taken. The catch is needed because
// an exception leaving a noexcept function would end the program.
void SetSystemIdleAllowed(platform::IKeepAwake& keepAwake, bool allow) noexcept
{
    try {
        if (!allow) {
            keepAwake.SetSystemRequired(true);
            keepAwake.SetScreenSaverActive(false);
        } else {
            keepAwake.SetScreenSaverActive(true);
            keepAwake.SetSystemRequired(false);
        }
    } catch (...) {
        // A bus that fails leaves the machine as it was; nothing to report.
    }
}

bool QueryFreeBytes(const std::string& folder, uint64_t& bytes)
{
    if (folder.empty())
        return false;
    // The helper answers 0 for failures too; a folder that is really full still
    // answers 0 here, which stops a take rather than running the disk dry.
    bytes = GetDiskFreeBytes(folder);
    // True even when the helper answered 0, so GetFreeDiskSpace then reports S_OK with 0
    // megabytes; with this query E_FAIL comes only from an empty folder.
    return true;
}

HRESULT GetFreeDiskSpace(const std::string& folder, double* megabytes, const FreeBytesQuery& query, uint64_t* bytes)
{
    // Returns before the query runs and leaves *bytes untouched.
    if (megabytes == nullptr)
        return E_POINTER;
    *megabytes = 0.0;
    uint64_t answer = 0;
    // An empty std::function tests false, which is how the default argument selects
    // QueryFreeBytes.
    const bool ok = query ? query(folder, answer) : QueryFreeBytes(folder, answer);
    // Written ahead of the failure return so that the caller gets a defined 0 then too. On success
    // it keeps what the shift below drops: 5767168 bytes become 5 megabytes, and 1048575 bytes
    // become 0 with S_OK.
    if (bytes != nullptr)
        *bytes = ok ? answer : 0;
    if (!ok)
        return E_FAIL;
    *megabytes = static_cast<double>(answer >> 20);
    return S_OK;
}

} // namespace playrec
