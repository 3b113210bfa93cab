// The lookup window closes the progress dialog it was handed once no results wait and
// its close flag is set, and only while that dialog is shown; the lookup progress
// dialog starts the lookup object's run.
#include "editing/controllers/EditNeighbours.h"
#include "editing/dialogs/LookupDialogs.h"
#include "editing/tests/FakeMetaDataLookup.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

namespace {

struct LookupProgress : ::testing::Test, platform::ui::uitest::WithApplication {};

} // namespace

TEST_F(LookupProgress, TheLookupWindowClosesTheShownProgressDialogItWasHandedOnce)
{
    FakeMetaDataLookup lookup;
    CDlgGetMusicInfo info;
    info.Create(&lookup);
    CEditProgress progress;

    // Not shown: nothing is closed and the close flag waits.
    info.SetProgressDialog(&progress);
    info.SetCloseFlag(1);
    info.OnTimer();
    EXPECT_FALSE(progress.closeRequested);
    EXPECT_EQ(info.GetCloseFlag(), 1);

    progress.visible = true;
    info.OnTimer();
    EXPECT_TRUE(progress.closeRequested);
    EXPECT_EQ(info.GetCloseFlag(), 0);

    // Forgotten once closed: a later close flag closes nothing until one is handed again.
    progress.closeRequested = false;
    info.SetCloseFlag(1);
    info.OnTimer();
    EXPECT_FALSE(progress.closeRequested);
    info.SetProgressDialog(&progress);
    info.OnTimer();
    EXPECT_TRUE(progress.closeRequested);
}

TEST_F(LookupProgress, TheLookupProgressDialogStartsTheLookupsRun)
{
    CDlgGetSongInfoProgress dialog;
    EXPECT_EQ(dialog.Start(), E_FAIL) << "no lookup object";
    FakeMetaDataLookup lookup;
    dialog.lookup = &lookup;
    EXPECT_EQ(dialog.Start(), E_FAIL) << "nothing to look up: the object refuses";
    lookup.Script({});
    ASSERT_EQ(lookup.AddEntryInfo(0, "a.wav", 0.0, 1.0), 0);
    EXPECT_EQ(dialog.Start(), S_OK);
    lookup.JoinAll();
}
