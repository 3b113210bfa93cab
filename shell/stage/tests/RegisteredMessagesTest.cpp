/*
 * Checks the ids of the program's registered window messages and the named event that is shared
 * with other processes. Registration turns a name into an id at run time, so the name is the real
 * contract: the tests require the ids to be valid and distinct, and to come out the same when a
 * name is registered again. The event is tested through a second handle opened by name, as another
 * process would use it.
 */
#include "shell/stage/RegisteredMessages.h"

#include "platform/messages/Messages.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using platform::MessageId;

// A set keeps each id once. If two messages were registered under the same name they would share
// an id, the set would be smaller than the array, and one handler would receive the other's
// message.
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

// The names are written out literally, so that a changed spelling in the program fails here. Other
// code that registers the same name relies on it.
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

TEST(RegisteredMessages, TbGracenoteEventStartsSetAndIsOpenToOtherProcessesByItsName)
{
    EXPECT_EQ(&TbGracenoteEvent(), &TbGracenoteEvent());
    EXPECT_TRUE(TbGracenoteEvent().IsSet());
    // The program's event as it is made in this runtime folder.
    CTbGracenoteEvent e;
    EXPECT_TRUE(e.IsSet());
    ASSERT_TRUE(e.IsShared());
    // What another program sees when it opens "TBGRACENOTE".
    std::unique_ptr<platform::NamedEvent> outside;
    // Opens a second handle to the same event. Resetting and setting through e must show up here,
    // since both handles share one state.
    ASSERT_EQ(platform::NamedEvent::Open("TBGRACENOTE", false, outside), S_OK);
    EXPECT_TRUE(outside->IsSet());
    e.Reset();
    EXPECT_FALSE(outside->IsSet());
    EXPECT_FALSE(e.IsSet()) << "manual reset: it stays as it was left";
    e.Set();
    // A wait of 0 does not block; it returns the current state.
    EXPECT_TRUE(outside->Wait(0));
}

} // namespace
