// Long operations: start, progress, end, abort; direct unit commands.
#include "disc-writer/tests/DiscWriterFixture.h"

// The tests work on a unit that has been read and is idle, with the debug log off.
class UnitOperationsTest : public DiscWriterTest {
protected:
    void SetUp() override
    {
        Start();
        Refresh();
    }
};

TEST_F(UnitOperationsTest, AnEndIsReportedOnceThenTheUnitIsIdle)
{
    ASSERT_EQ(writer->EraseMedium(kUnitD, 1), S_OK);
    // Two answers for three polls: the second reports the end, and the third returns S_OK without
    // asking the engine, so the call count stays at 2.
    fake->statuses = {{primo::RUNNING, 5, 10}, {primo::FILEERROR, 10, 10}};
    uint32_t cur = 0, tot = 0;
    EXPECT_EQ(writer->GetRunningStatusMV(kUnitD, &cur, &tot), PCDR_S_RUNNING);
    EXPECT_EQ(cur, 5u);
    EXPECT_EQ(tot, 10u);
    EXPECT_EQ(writer->GetRunningStatusMV(kUnitD, &cur, &tot), PCDR_E_FILEERROR);
    EXPECT_EQ(writer->GetRunningStatusMV(kUnitD, &cur, &tot), S_OK);
    EXPECT_EQ(fake->CallCount("PrimoSDK_RunningStatus"), 2u);
    EXPECT_EQ(writer->GetRunningStatusMV(kUnitD, nullptr, &tot), E_POINTER);
}

TEST_F(UnitOperationsTest, AbortEndsAtOnceOrLeavesTheUnitRunning)
{
    // The engine's status answer decides the outcome. Only RUNNING leaves the operation on the
    // unit; OK and USERABORT both make it idle.
    struct Case {
        uint32_t answer;
        HRESULT hr;
        bool stillRunning;
    } cases[] = {{primo::OK, S_OK, false}, {primo::RUNNING, PCDR_S_RUNNING, true}, {primo::USERABORT, PCDR_S_USERABORT, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(writer->EraseMedium(kUnitD, 0), S_OK) << c.answer;
        fake->statuses = {{c.answer, 0, 0}};
        EXPECT_EQ(writer->Abort(kUnitD), c.hr);
        EXPECT_EQ(Table().UnitByKey(kUnitD)->running != EUnitOp::Idle, c.stillRunning);
        // Polling once with the script cleared finishes the unit left running by the second case,
        // so the next round can start its erase.
        fake->statuses.clear();
        uint32_t cur, tot;
        (void)writer->GetRunningStatusMV(kUnitD, &cur, &tot);
    }
}

TEST_F(UnitOperationsTest, ProgressInBytesOnTheLetterInterface)
{
    uint64_t cur = 7, tot = 7;
    EXPECT_EQ(writer->GetRunningStatus('D', &cur, &tot), S_OK); // nothing runs
    ASSERT_EQ(writer->FormatMedium('D', 1), S_OK);
    // The first answer has no total yet, which gives CDR_S_NOTOTAL and leaves both outputs at 99.
    // The second is turned from sectors into bytes: 5 and 10 become 10240 and 20480.
    fake->statuses = {{primo::RUNNING, 0, 0}, {primo::RUNNING, 5, 10}};
    cur = tot = 99;
    EXPECT_EQ(writer->GetRunningStatus('D', &cur, &tot), CDR_S_NOTOTAL);
    EXPECT_EQ(cur, 99u);
    EXPECT_EQ(writer->GetRunningStatus('D', &cur, &tot), CDR_S_RUNNING);
    EXPECT_EQ(cur, 5u * 2048);
    EXPECT_EQ(tot, 10u * 2048);
    EXPECT_EQ(writer->FormatMedium('D', 1), CDR_E_BUSY);
    // The unit is still busy here, yet the answer is CDR_E_NOTSUPPORTED, so the kind of format is
    // judged before the busy state.
    EXPECT_EQ(writer->FormatMedium('D', 3), CDR_E_NOTSUPPORTED);
    // The tray moves while the unit works; ejecting is refused.
    EXPECT_EQ(writer->MoveMedium(kUnitD, 1), S_OK);
    EXPECT_EQ(writer->EjectMedium('D'), CDR_E_BUSY);
}

TEST_F(UnitOperationsTest, StartsRefusedOrUnsupported)
{
    fake->Queue("PrimoSDK_EraseMedium", primo::INVALIDMEDIUM);
    EXPECT_EQ(writer->EraseMedium(kUnitD, 0), static_cast<HRESULT>(0x81000009u));
    // A refused start must not leave the unit marked as running, or later starts would find it
    // busy.
    EXPECT_EQ(Table().UnitByKey(kUnitD)->running, EUnitOp::Idle);
    fake->Queue("PrimoSDK_EraseMedium", primo::INVALIDMEDIUM);
    // The same engine result as above, but the letter interface reports it with a code of its own.
    EXPECT_EQ(writer->FormatMedium('D', 2), static_cast<HRESULT>(0x8004C00Du));
    EXPECT_EQ(writer->WriteImageMV(kUnitD, "/x.gi", 3, 0), E_INVALIDARG);
    EXPECT_EQ(writer->ExtractAudioTrack(kUnitD, 0, "/x.wav", nullptr), E_POINTER);
    uint32_t size = 0;
    // The track number 0 was wrong in the call above too, but the null size was reported first.
    EXPECT_EQ(writer->ExtractAudioTrack(kUnitD, 0, "/x.wav", &size), E_INVALIDARG);
    EXPECT_EQ(writer->EraseMedium(0x12345678, 0), E_INVALIDARG);
    EXPECT_EQ(writer->LockDrive('D'), E_NOTIMPL);
    EXPECT_EQ(writer->Initialize(), E_NOTIMPL);
}

TEST_F(UnitOperationsTest, RawCommandChecksItsBuffers)
{
    const uint8_t cmd[6] = {0x12, 0, 0, 0, 36, 0};
    uint8_t data[36] = {};
    // A command length of zero is treated like a missing buffer, even though the pointer is set.
    EXPECT_EQ(writer->DoCommand(kUnitD, 0, cmd, 36, data, 1, 1000, nullptr, nullptr, nullptr), E_POINTER);
    // A null data pointer is refused because the call asks for 36 bytes.
    EXPECT_EQ(writer->DoCommand(kUnitD, 6, cmd, 36, nullptr, 1, 1000, nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(writer->DoCommand(kUnitD, 6, cmd, 36, data, 1, 1000, nullptr, nullptr, nullptr), S_OK);
    // The buffer started as zeros, so this byte shows that the engine's data reached the caller.
    EXPECT_EQ(data[0], 0xAB);
}
