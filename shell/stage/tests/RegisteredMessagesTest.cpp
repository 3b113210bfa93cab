#include "shell/stage/RegisteredMessages.h"

#include "platform/messages/Messages.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using platform::MessageId;

TEST(RegisteredMessages, EveryMessageHasItsOwnRegisteredId)
{
    const MessageId ids[] = {
        g_msgEffectListScanNotifyVST, g_msgEffectListScanNotifyDX, g_msgVtkListCtrlKeyDown,
        g_msgImportFileSelChange, g_msgImportPreviewButtonDown, g_msgImportPreviewButtonUp,
        g_msgSingleProgressDoCommand, g_msgSingleProgressClose, g_msgProjectConvertCompleted,
        g_msgQVLDStatusNotify, g_msgConvertRenderNotify, g_msgConvertImportNotify,
        g_msgControllerEditPlayTime, g_msgControllerEditPlayStatus,
        g_msgControllerEditViewMetaData, g_msgControllerEditSelectTitle,
        g_msgControllerEditEndDetectTrack, g_msgSoundPoolImportNotify, g_msgOfflineEffectNotify,
        g_msgDeviceChange, g_msgDevrixNotify, g_msgControllerRecordImpNotify,
        g_msgControllerEditNotify, g_msgEffectPresetDialog, g_msgEffectRealtimeNotify,
        g_msgSubMenuOpenNotify, g_msgSubMenuCloseNotify, g_msgBWCommandControllerNotify,
        g_msgAudioDeviceLibraryErrorNotify,
        MsgPlayRecordManagerLevelUpdateNotify(), MsgPlayRecordManagerPlayLevelUpdateNotify(),
        MsgPlayRecordManagerPlayStatusNotify(), MsgPlayRecordManagerPlayTimeNotify(),
        MsgPlayRecordManagerAudioLibraryErrorNotify(), MsgPlayRecordManagerAutoRecordLevelArrange(),
        MsgPlayRecordManagerRecordStatusNotify(), MsgPlayRecordManagerRecordTimeNotify(),
        MsgQueryCancelAutoPlay(), MsgBwPlayListNotify(),
    };
    std::set<MessageId> distinct;
    for (MessageId id : ids) {
        EXPECT_GE(id, platform::kFirstRegisteredMessage);
        EXPECT_LE(id, platform::kLastRegisteredMessage);
        distinct.insert(id);
    }
    EXPECT_EQ(distinct.size(), std::size(ids)) << "two messages share a name";
}

TEST(RegisteredMessages, RegisteringTheNameAgainElsewhereGivesTheSameId)
{
    struct Case {
        const char* name;
        MessageId id;
    };
    const Case cases[] = {
        {"VtkListCtrlKeyDown", g_msgVtkListCtrlKeyDown},
        {"QuenvarQVLDSingleProgressDoCommand", g_msgSingleProgressDoCommand},
        {"QuenvarQVLDSingleProgressClose", g_msgSingleProgressClose},
        {"{967e36c9-d9fa-45aa-accf-ce611fc1379e}", g_msgEffectPresetDialog},
        {"QVLDStatusNotifyMessage", g_msgQVLDStatusNotify},
        {"QueryCancelAutoPlay", MsgQueryCancelAutoPlay()},
        {"BWPlayRecordManagerPlayTimeNotify", MsgPlayRecordManagerPlayTimeNotify()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::RegisterMessage(c.name), c.id) << c.name;
    EXPECT_EQ(MsgBwPlayListNotify(), MsgBwPlayListNotify());
}

TEST(RegisteredMessages, TbGracenoteEventStartsSetAndStaysSet)
{
    platform::Event& e = TbGracenoteEvent();
    EXPECT_EQ(&e, &TbGracenoteEvent());
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0)) << "manual reset";
}

} // namespace
