// Counted drive locks, locks across one host adapter, and keep-awake.
#include "disc-writer/tests/DiscWriterFixture.h"

// Only the first lock and the last unlock reach the engine. Two locks make one UnitAIN and one
// UnitLock call, the first unlock makes none, and the second brings both counts to 2.
TEST_F(DiscWriterTest, NestedWriteLocksShareTheEngineLocks)
{
    Start();
    Refresh();
    ASSERT_EQ(writer->LockUnit(kUnitD, 1), S_OK);
    ASSERT_EQ(writer->LockUnit(kUnitD, 1), S_OK);
    EXPECT_EQ(fake->CallCount("PrimoSDK_UnitAIN"), 1u);
    EXPECT_EQ(fake->CallCount("PrimoSDK_UnitLock"), 1u);
    ASSERT_EQ(writer->UnlockUnit(kUnitD, 0), S_OK);
    EXPECT_EQ(fake->CallCount("PrimoSDK_UnitLock"), 1u);
    int32_t locked = 0;
    ASSERT_EQ(writer->IsUnitLocked(kUnitD, &locked), S_OK);
    EXPECT_EQ(locked, 1);
    ASSERT_EQ(writer->UnlockUnit(kUnitD, 0), S_OK);
    EXPECT_EQ(fake->CallCount("PrimoSDK_UnitLock"), 2u);
    EXPECT_EQ(fake->CallCount("PrimoSDK_UnitAIN"), 2u);
    ASSERT_EQ(writer->IsUnitLocked(kUnitD, &locked), S_OK);
    EXPECT_EQ(locked, 0);
    // An unlock of an unknown unit still answers S_OK. The reason is kept only in lastLockError.
    EXPECT_EQ(writer->UnlockUnit(0x12345678, 0), S_OK);
    EXPECT_EQ(Table().lastLockError, E_INVALIDARG);
}

// LockMediumAccess takes both engine locks. UnlockMediumAccess gives back just the UnitLock half,
// so the unit still counts as locked until UnlockMediumRemoval releases the UnitAIN half and the
// unit's records are empty.
TEST_F(DiscWriterTest, MediumAccessIsReleasedInTwoHalves)
{
    Start();
    Refresh();
    ASSERT_EQ(writer->LockMediumAccess('D', nullptr), S_OK);
    ASSERT_EQ(writer->UnlockMediumAccess('D', nullptr), S_OK);
    EXPECT_EQ(fake->CallCount("PrimoSDK_UnitLock"), 2u);
    EXPECT_EQ(fake->CallCount("PrimoSDK_UnitAIN"), 1u);
    int32_t locked = 0;
    ASSERT_EQ(writer->IsUnitLocked(kUnitD, &locked), S_OK);
    EXPECT_EQ(locked, 1);
    ASSERT_EQ(writer->UnlockMediumRemoval('D', nullptr), S_OK);
    EXPECT_EQ(fake->CallCount("PrimoSDK_UnitAIN"), 2u);
    ASSERT_EQ(writer->IsUnitLocked(kUnitD, &locked), S_OK);
    EXPECT_EQ(locked, 0);
    EXPECT_TRUE(Table().UnitByKey(kUnitD)->records.empty());
}

TEST_F(DiscWriterTest, KeepAwakeFollowsTheWriteLocks)
{
    // A screen saver that was on is switched off after the system is kept awake and restored
    // before that ends. One that was off is left alone.
    struct Case {
        bool saverActive;
        std::vector<std::string> events;
    } cases[] = {{true, {"awake", "saver off", "saver on", "normal"}}, {false, {"awake", "normal"}}};
    Start();
    Refresh();
    for (const Case& c : cases) {
        keepAwake.screenSaver = c.saverActive;
        keepAwake.events.clear();
        ASSERT_EQ(writer->LockUnit(kUnitD, 1), S_OK);
        // The nested pair must add no events: the lists above hold for two locks and two unlocks.
        ASSERT_EQ(writer->LockUnit(kUnitD, 1), S_OK);
        ASSERT_EQ(writer->UnlockUnit(kUnitD, 0), S_OK);
        ASSERT_EQ(writer->UnlockUnit(kUnitD, 0), S_OK);
        EXPECT_EQ(keepAwake.events, c.events);
        EXPECT_EQ(keepAwake.screenSaver, c.saverActive);
    }
}

class SameHostTest : public DiscWriterTest {
protected:
    void SetUp() override
    {
        // The second drive has to be in the engine before Refresh reads the units. Start's second
        // argument turns on LockSameHost.
        primo::FakeDrive e;
        e.id = kUnitE;
        fake->drives['E'] = e;
        Start(false, true);
        Refresh();
    }
};

TEST_F(SameHostTest, AWriteLockTakesTheOtherDriveOnTheAdapter)
{
    ASSERT_EQ(writer->LockUnit(kUnitD, 1), S_OK);
    int32_t locked = 0;
    ASSERT_EQ(writer->IsUnitLocked(kUnitE, &locked), S_OK);
    // Only D was locked by the caller. E is held through the shared adapter and is freed with D's
    // unlock.
    EXPECT_EQ(locked, 1);
    ASSERT_EQ(writer->UnlockUnit(kUnitD, 0), S_OK);
    ASSERT_EQ(writer->IsUnitLocked(kUnitE, &locked), S_OK);
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(Table().Units().keepAwakeCount, 0u);
}

TEST_F(SameHostTest, AFailedStartKeepsNothingLockedOrAwake)
{
    fake->Queue("PrimoSDK_UnitVxBlock", primo::NOTREADY); // the other drive's block
    // The caller gets E_FAIL, while the engine's result 14 is kept as 0x8100000E in lastLockError.
    EXPECT_EQ(writer->LockUnit(kUnitD, 1), E_FAIL);
    EXPECT_EQ(Table().lastLockError, static_cast<HRESULT>(0x8100000Eu));
    // Keep-awake was already on when the other drive failed, so it has to be taken back.
    EXPECT_EQ(keepAwake.events, (std::vector<std::string>{"awake", "normal"}));
    EXPECT_EQ(Table().Units().keepAwakeCount, 0u);
    // Starting at 1 makes sure that the 0 checked below was written by the call.
    int32_t locked = 1;
    ASSERT_EQ(writer->IsUnitLocked(kUnitD, &locked), S_OK);
    EXPECT_EQ(locked, 0);
}

TEST_F(DiscWriterTest, OlderReleasesBlockThroughTheTwoLibraries)
{
    // The release has to be set before Start. With it, blocking goes through LockUnlockCd and
    // PrimoSDK_UnitVxBlock is not called.
    fake->release = primo::Release(1, 1, 300);
    fake->xpWriteBlockResult = false;
    Start();
    Refresh(); // the refresh's guards fail to block, which does not stop it
    EXPECT_EQ(Table().Count(), 1u);
    // Refresh may have made such calls already, so the test counts only those added by the lock.
    const size_t before = fake->CallCount("LockUnlockCd");
    EXPECT_EQ(writer->LockUnit(kUnitD, 0), E_FAIL);
    EXPECT_EQ(fake->CallCount("LockUnlockCd") - before, 2u); // lock, then undo
    EXPECT_EQ(fake->CallCount("PrimoSDK_UnitVxBlock"), 0u);
    fake->xpWriteBlockResult = true;
    // The same lock now succeeds, which shows that the failed attempt left nothing in the way.
    EXPECT_EQ(writer->LockUnit(kUnitD, 0), S_OK);
}
