/*
 * Checks the record controller's settings, error table and timers, then drives it through takes
 * against a scripted manager and reads back the song, the sections, the view's log and the
 * messages. A take follows one order: Attach, RecordStart, OnRecordStatus with 1025 for the begin,
 * Record to give the segment its length, then OnRecordStatus with 1024 or 1040 for the end.
 * Notifications that go through the message queue take effect in Pump, so their results are looked
 * at after it. Tables of takes call Reset before each case.
 */
#include "devices/recording/CLDControllerRecordImp.h"

#include "devices/tests/RecordTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using recordtest::Ids;
using recordtest::RecordFixture;
using recordtest::ScriptedManager;

// --- Settings and preparation ---

TEST_F(RecordFixture, PrepareWithDefaultsGivesTheManagerTwoHoursAndTheStopLevelAndTime)
{
    (void)controller->SetPlayRecordManager(&manager);
    EXPECT_EQ(controller->Prepare(), E_UNEXPECTED); // the manager is set up even without a project
    EXPECT_EQ(manager.calls.substr(0, 5), "TMDLP");
    // Emptied so that the prefix check below sees the calls of the second Prepare alone.
    manager.calls.clear();
    (void)controller->SetProject(&project);
    ASSERT_EQ(controller->Prepare(), S_OK);
    EXPECT_DOUBLE_EQ(manager.maxRecordSeconds, 7200.0);
    EXPECT_NEAR(manager.stopPercent, 5.154, 1e-3);
    EXPECT_DOUBLE_EQ(manager.stopSeconds, 33.0);
    EXPECT_EQ(manager.calls.substr(0, 5), "TMDLP"); // stop-at-max, max, detection, level, pre-record
    EXPECT_EQ(controller->IsPrepared(), 1);
}

TEST_F(RecordFixture, MissingRecordValuesFallBackToTheSettingsSectionAndTheOffsetToAHalf)
{
    PutMachine("Settings", "AutoStopTime", "12");
    PutUser("Settings", "TrackBoundaryJudgeLevel", "0.2");
    // A controller of its own, initialized after the values were written, picks them up. One value
    // sits in the machine hive and one in the user hive, and the judge level of 0.2 has no effect
    // on the offset, which still comes out as 0.5.
    CLDControllerRecordImp fresh(keepAwake);
    ASSERT_EQ(fresh.Initialize(), S_OK);
    EXPECT_DOUBLE_EQ(fresh.GetAutoStopTime(), 12.0);
    EXPECT_DOUBLE_EQ(fresh.GetTrackBoundaryJudgeOffset(), 0.5);
    EXPECT_EQ(fresh.GetMaxRecordingTime(), 120);
    int on = 0;
    (void)fresh.GetAutoRecordingStart(&on);
    EXPECT_EQ(on, 1);
}

TEST_F(RecordFixture, UninitializeWritesTheTwoFlagsOnlyWhenAskedTo)
{
    (void)controller->SetAutoDetectTrackBoundary(0);
    ASSERT_EQ(controller->Uninitialize(false), S_OK);
    std::string text;
    EXPECT_FALSE(Key("Settings").ReadString("AutoDetectTrackBoundary", text));
    ASSERT_EQ(controller->Uninitialize(true), S_OK);
    ASSERT_TRUE(Key("Settings").ReadString("AutoDetectTrackBoundary", text));
    EXPECT_EQ(text, "0");
}

TEST_F(RecordFixture, MaxRecordSecondsFollowTheFormatAndTheMinuteLimit)
{
    struct Case {
        int mode, channels, bits, rate;
        int expected;
    } cases[] = {
        {CLDProject::kModeDsd, 2, 24, 44100, 6000}, // minute limit capped at 100
        {CLDProject::kModePcm, 2, 24, 44100, 7200}, // file limit 16231
        {CLDProject::kModePcm, 6, 24, 192000, 1242}, // the 4 GiB file limit
        {CLDProject::kModePcm, 2, 4, 44100, 7200},  // no byte rate: minutes alone
    };
    // The result is the smaller of the minute limit in seconds and what fits into 4 GiB. For 6
    // channels at 24 bits and 192000 Hz that is 6 * 3 * 192000 = 3456000 bytes a second, and
    // 4294967296 / 3456000 = 1242.8, cut to 1242. Stereo at 44100 Hz needs 264600 bytes a second,
    // which leaves room for 16231 seconds, so the 7200 of the minutes wins.
    for (const Case& c : cases) {
        project.SetMode(c.mode);
        project.SetAudioFormat(c.channels, c.bits, c.rate);
        (void)controller->SetProject(&project);
        EXPECT_EQ(controller->GetMaxRecordSeconds(), c.expected) << c.channels << "/" << c.bits << "/" << c.rate;
    }
}

TEST(RecordErrorTable, StatusesMapToMessagesAndIcons)
{
    // The ASIO flag changes the outcome for -2: 13101 with it, 13109 without. -1 and -9 share one
    // message, and an id of 0 means that there is nothing to show, as for statuses 0 and 1.
    struct Case {
        int status;
        bool asio;
        uint32_t id, icon;
    } cases[] = {
        {5, false, 13201, MB_ICONINFORMATION}, {4, false, 13200, MB_ICONEXCLAMATION},
        {3, false, 13104, MB_ICONEXCLAMATION}, {-1, false, 13100, MB_ICONEXCLAMATION},
        {-9, false, 13100, MB_ICONEXCLAMATION}, {-2, true, 13101, MB_ICONEXCLAMATION},
        {-2, false, 13109, MB_ICONEXCLAMATION}, {-3, false, 13102, MB_ICONEXCLAMATION},
        {-10, false, 13103, MB_ICONEXCLAMATION}, {-11, false, 13152, MB_ICONEXCLAMATION},
        {-12, false, 13153, MB_ICONEXCLAMATION}, {0, false, 0, 0}, {1, false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto m = CLDControllerRecordImp::ErrorMessageOf(c.status, c.asio);
        EXPECT_EQ(m.id, c.id) << c.status;
        EXPECT_EQ(m.icon, c.icon) << c.status;
    }
}

// --- Timers and records ---

TEST_F(RecordFixture, LevelTimersStopThemselvesAfterTwoHundredTicks)
{
    platform::ManualClock clock{0};
    platform::SetThreadMessageClock(clock);
    {
        // The inner scope destroys the controller while the manual clock is still installed and
        // alive; the system clock comes back after that.
        CLDControllerRecordImp timed(keepAwake);
        (void)timed.SetPlayRecordManager(&manager);
        (void)timed.OnPlayStatus(1, 256);
        // One period per Pump, so that each tick is delivered by itself. After 199 of them the
        // counter stands at 199; the 200th still reads the level, which makes 200 reads, and then
        // the counter returns to 0.
        for (int i = 0; i < 199; ++i) {
            clock.Advance(CLDControllerRecordImp::kLevelTimerMs);
            Pump();
        }
        EXPECT_EQ(timed.GetPlayLevelTicks(), 199u);
        EXPECT_EQ(manager.playLevelReads, 199);
        clock.Advance(CLDControllerRecordImp::kLevelTimerMs);
        Pump();
        EXPECT_EQ(timed.GetPlayLevelTicks(), 0u);
        for (int i = 0; i < 10; ++i) {
            clock.Advance(CLDControllerRecordImp::kLevelTimerMs);
            Pump();
        }
        EXPECT_EQ(manager.playLevelReads, 200); // the timer is gone
    }
    platform::SetThreadMessageClock(platform::SystemClock());
}

TEST_F(RecordFixture, RecordsAreDispatchedByNameAndUnknownNamesAreDropped)
{
    (void)controller->AddView(&view);
    ASSERT_EQ(controller->PostNotify("OnProgressTrackBoundaries", 0, 1.5, 2.5), S_OK);
    // Posting an unknown name succeeds as well; it is dropped at dispatch and does not hold up the
    // record behind it.
    ASSERT_EQ(controller->PostNotify("NoSuchRecord", 7, 1, 2, 3), S_OK);
    ASSERT_EQ(controller->PostNotify("OnStartDetectTrackBoundaries", 0, 4.0), S_OK);
    Pump();
    EXPECT_EQ(view.log, "progress(1.5,2.5) start(4) ");
}

// --- Takes ---

TEST_F(RecordFixture, APcmTakeGoesIntoANewEditTrackWithItsSectionOutputTrackAndFiles)
{
    Attach();
    ASSERT_EQ(controller->RecordStart(), S_OK);
    EXPECT_TRUE(controller->IsKeepAwakeHeld());
    ASSERT_NE(controller->GetRecordingSegment(), nullptr);
    ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
    CMtManager* song = project.GetManager();
    ASSERT_EQ(song->GetEditTrackCount(), 1);
    ASSERT_EQ(song->GetElementCount(0), 1);
    // Taken now because the controller lets go of the segment when the end status arrives.
    const std::string file = FileNameOf(controller->GetRecordingSegment());
    Record(controller->GetRecordingSegment(), 5.0);
    ASSERT_EQ(controller->RecordStop(), S_OK);
    // The keep-awake hold ends with RecordStop itself, before the end status has come in.
    EXPECT_FALSE(controller->IsKeepAwakeHeld());
    ASSERT_EQ(controller->OnRecordStatus(1, 1024), S_OK);
    EXPECT_EQ(controller->GetRecordingSegment(), nullptr);
    EXPECT_EQ(controller->GetSectionCount(), 1);
    EXPECT_EQ(song->GetOutputTrackCount(), 1);
    // 5 s at 44100 Hz are 220500 frames, and the next section starts one frame later, at 220501.
    EXPECT_DOUBLE_EQ(controller->GetNextSectionStart(), 5.0 * 44100 + 1);
    EXPECT_NE(view.log.find("status(1025,0)"), std::string::npos);
    EXPECT_NE(view.log.find("status(1024,220500)"), std::string::npos);
    const CMtFileEntry* entry = song->FindFile(file);
    ASSERT_NE(entry, nullptr) << file;
    EXPECT_EQ(entry->flags & 0x44u, 4u);
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(RecordFixture, TakesUnderOneSecondAreRejectedAndOneSecondIsKept)
{
    // 0.999 s is about 44056 frames, just short of the 44100 that make a second. The digital flag
    // leaves the limit alone and picks another message.
    struct Case {
        double seconds;
        bool digital;
        const char* message; // "" when kept
    } cases[] = {{0.999, false, "#6019"}, {0.999, true, "#6024"}, {1.0, false, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        Reset();
        manager.digital = c.digital;
        Attach();
        ASSERT_EQ(controller->RecordStart(), S_OK);
        ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
        Record(controller->GetRecordingSegment(), c.seconds);
        (void)controller->RecordStop();
        (void)controller->OnRecordStatus(1, 1024);
        if (*c.message != 0) {
            ASSERT_EQ(messages.shown.size(), 1u);
            EXPECT_EQ(messages.shown[0].text, c.message);
            // Rejecting the take also removes the edit track made for it at the start, and the
            // view is told a length of 0.
            EXPECT_EQ(project.GetManager()->GetEditTrackCount(), 0);
            EXPECT_EQ(controller->GetSectionCount(), 0);
            EXPECT_NE(view.log.find("status(1024,0)"), std::string::npos);
        } else {
            EXPECT_TRUE(messages.shown.empty());
            EXPECT_EQ(controller->GetSectionCount(), 1);
        }
    }
}

TEST_F(RecordFixture, NinetyNineSectionsRefuseTheStartWithAMessage)
{
    Attach();
    // The list is filled to the limit, so a take would have no section left to close into.
    for (int i = 0; i < 99; ++i)
        ASSERT_EQ(project.GetPlayer()->AddSection(i * 1000.0, i * 1000.0 + 999), S_OK);
    EXPECT_EQ(controller->RecordStart(), E_FAIL);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "#13154");
    EXPECT_FALSE(controller->IsTakeStarting());
    EXPECT_EQ(controller->GetRecordingSegment(), nullptr);
}

TEST_F(RecordFixture, AStartTheManagerRefusesShowsItsMessageAndResetsTheFlags)
{
    Attach();
    // Neither 2 nor 6 channels: refused before the manager is asked, with the reason, and
    // the next click is a start again.
    for (const int channels : {1, 4}) {
        SCOPED_TRACE(channels);
        messages.shown.clear();
        manager.recordChannels = channels;
        manager.calls.clear();
        EXPECT_EQ(controller->RecordStart(), E_FAIL);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, "#13160");
        EXPECT_FALSE(controller->IsTakeStarting());
        EXPECT_FALSE(controller->IsKeepAwakeHeld());
        EXPECT_EQ(manager.calls.find('R'), std::string::npos);
    }
    messages.shown.clear();
    manager.recordChannels = 2;
    manager.startRecordResult = E_FAIL;
    manager.calls.clear();
    (void)controller->SetAutoRecordingStart(0);
    EXPECT_EQ(controller->RecordStart(), E_FAIL);
    EXPECT_NE(manager.calls.find('R'), std::string::npos); // the second start reached the manager
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "#13103");
    EXPECT_EQ(project.GetManager()->GetElementCount(0), 0);
    EXPECT_FALSE(controller->IsTakeStarting());
}

TEST_F(RecordFixture, DiskStopFinishesTheTakeThenShowsItsMessage)
{
    Attach();
    ASSERT_EQ(controller->RecordStart(), S_OK);
    ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
    Record(controller->GetRecordingSegment(), 3.0);
    // 3 is the disk stop. It ends the take like a normal stop, so the 3 s recorded become a
    // section, and its message comes on top.
    ASSERT_EQ(controller->OnRecordStatus(3, 1024), S_OK);
    EXPECT_EQ(controller->GetSectionCount(), 1);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "#13104");
}

TEST_F(RecordFixture, StatusZeroAtTheEndKeepsTheSegmentHeld)
{
    Attach();
    ASSERT_EQ(controller->RecordStart(), S_OK);
    ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
    CMtSoundElement* segment = controller->GetRecordingSegment();
    // Status 0 at the end does not close the take: no section is made, the same segment stays
    // held, and the view gets -1 in place of 1024.
    ASSERT_EQ(controller->OnRecordStatus(0, 1024), S_OK);
    EXPECT_EQ(controller->GetRecordingSegment(), segment);
    EXPECT_NE(view.log.find("status(-1,0)"), std::string::npos);
    EXPECT_EQ(controller->GetSectionCount(), 0);
}

TEST_F(RecordFixture, ADsdTakeStartLetsTheManagerPutTheTakeIntoTheSong)
{
    project.SetMode(CLDProject::kModeDsd);
    manager.dsd = true;
    Attach();
    ASSERT_EQ(controller->RecordStart(), S_OK);
    // No segment is held for DSD; the manager adds the take itself once the begin status arrives.
    EXPECT_EQ(controller->GetRecordingSegment(), nullptr);
    ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
    EXPECT_EQ(manager.addedTakes, 1);
}

// --- Track marking ---

TEST_F(RecordFixture, ABoundaryLeavesRoomForTheClosingSection)
{
    Attach();
    ASSERT_EQ(controller->RecordStart(), S_OK);
    ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
    CBwPlayList* list = project.GetPlayer();
    // 97 sections and the first boundary make 98. A second would make 99 and use up the place the
    // closing section needs, so it is refused, and the end of the take brings the count to 99.
    for (int i = 0; i < 97; ++i)
        ASSERT_EQ(list->AddSection(i * 10.0, i * 10.0 + 9), S_OK);
    Pump();
    ASSERT_EQ(controller->OnDetectTrackBoundary(0, 5000.0, 5000.0), S_OK);
    Pump();
    EXPECT_EQ(controller->GetSectionCount(), 98);
    // S_OK says that the boundary was queued; the refusal happens in Pump.
    ASSERT_EQ(controller->OnDetectTrackBoundary(1, 9000.0, 9000.0), S_OK);
    Pump();
    EXPECT_EQ(controller->GetSectionCount(), 98); // refused
    Record(controller->GetRecordingSegment(), 2.0);
    ASSERT_EQ(controller->OnRecordStatus(1, 1024), S_OK);
    EXPECT_EQ(controller->GetSectionCount(), 99); // the closing section still fits
}

TEST_F(RecordFixture, AManualMarkWithinASecondOfTheLastSectionDoesNothing)
{
    Attach();
    ASSERT_EQ(controller->RecordStart(), S_OK);
    ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
    manager.recordedLength = 44100; // exactly one second after the section start
    EXPECT_EQ(controller->AddTrackBoundaryNow(), S_OK);
    Pump();
    EXPECT_EQ(controller->GetSectionCount(), 0);
    manager.recordedLength = 44102;
    EXPECT_EQ(controller->AddTrackBoundaryNow(), S_OK);
    Pump();
    EXPECT_EQ(controller->GetSectionCount(), 1);
    EXPECT_EQ(controller->GetRecordingSegment()->GetTrackBoundaryCount(), 1);
}

TEST_F(RecordFixture, AnAutomaticStopPlacesTheLastBoundaryOnlyFarEnoughFromTheLastSection)
{
    PutUser("Settings\\Record", "AutoStopTime", "30");
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::CurrentUser,
                                            "SOFTWARE\\Quenvar Corporation\\Marovane Loomdeck\\TestValue", key),
              S_OK);
    const char text[] = "4";
    // sizeof counts the terminating zero, which a REG_SZ value is stored with.
    ASSERT_EQ(key.SetValue("DetectMinimumTrack", platform::REG_SZ, text, sizeof text), S_OK);
    struct Case {
        double seconds;
        int sections;
    } cases[] = {{34.5, 1}, {33.9, 1}, {34.0, 1}, {40.0, 2}};
    // 34.0: 34 - 30 = 4 s, not more than the 4 s minimum: no last boundary.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        Reset();
        // Initialize has to follow Reset so that the values stored above are in force for this
        // case.
        ASSERT_EQ(controller->Initialize(), S_OK);
        (void)controller->SetAutoDetectTrackBoundary(1);
        Attach();
        ASSERT_EQ(controller->RecordStart(), S_OK);
        ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
        Record(controller->GetRecordingSegment(), c.seconds);
        // The last boundary lies the stop time before the end. 34.5 s puts it at 34.5 - 30 = 4.5
        // s, past the minimum, and gives two sections; 33.9 s puts it at 3.9 s, and the take stays
        // one section.
        ASSERT_EQ(controller->OnRecordStatus(1, 1040), S_OK);
        Pump();
        EXPECT_EQ(controller->GetSectionCount(), c.seconds > 34.0 ? 2 : 1);
    }
}

TEST_F(RecordFixture, DetectionCallbacksFromAWorkerAreHandledOnTheUiThread)
{
    Attach();
    ASSERT_EQ(controller->RecordStart(), S_OK);
    ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
    const std::thread::id ui = std::this_thread::get_id();
    view.onBoundary = [&] { EXPECT_EQ(std::this_thread::get_id(), ui); };
    // The callbacks return without waiting for the UI thread, which is blocked in join while they
    // run; a callback that waited for it would hang here.
    std::thread worker([&] {
        EXPECT_EQ(controller->OnStartDetectTrackBoundaries(1.0), S_OK);
        EXPECT_EQ(controller->OnDetectTrackBoundary(0, 100000.0, 100000.0), S_OK);
        EXPECT_EQ(controller->OnEndDetectTrackBoundaries(2.0), S_OK);
    });
    worker.join();
    EXPECT_EQ(controller->GetSectionCount(), 0); // nothing changed off the UI thread
    Pump();
    EXPECT_EQ(controller->GetSectionCount(), 1);
    EXPECT_NE(view.log.find("start(1) range(0,0,100000) boundary(0) end(2)"), std::string::npos);
}

TEST_F(RecordFixture, ADestroyedViewIsNeverCalledAgain)
{
    auto gone = std::make_unique<recordtest::LogView>();
    (void)controller->AddView(gone.get());
    (void)controller->AddView(&view);
    (void)controller->RemoveView(gone.get());
    // AddView was given a plain pointer, so the view has to be removed before it is destroyed.
    gone.reset();
    (void)controller->OnRecordStatus(0, 512);
    EXPECT_EQ(view.log, "status(512,0) ");
}

} // namespace
