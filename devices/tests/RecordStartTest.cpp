// How the record controller starts a take and where a take ends up, over the real song
// model: a start refused before the manager was asked leaves the take's state set until
// a stop, a DSD start that the manager refuses still counts as started, and every take
// leaves the song one output track per section and its own edit track over the take.

#include "devices/tests/RecordTestSupport.h"
#include "model/nodes/CMtEditTrack.h"
#include "model/nodes/CMtOutputTrack.h"
#include "model/nodes/CMtSong.h"

#include <utility>
#include <vector>

namespace {

using recordtest::RecordFixture;

class RecordStart : public RecordFixture {
protected:
    // A keep-awake that tells whether the machine is held awake.
    class HeldKeepAwake final : public platform::IKeepAwake {
    public:
        bool held = false;
        void SetSystemRequired(bool on) override { held = on; }
        bool ScreenSaverActive() override { return false; }
        void SetScreenSaverActive(bool) override {}
    };

    // A controller over that keep-awake instead of the fixture's.
    void UseHeldKeepAwake()
    {
        controller = std::make_unique<CLDControllerRecordImp>(awake);
        ASSERT_EQ(controller->Initialize(), S_OK);
    }

    using Range = std::pair<double, double>;
    std::vector<Range> OutputTracks()
    {
        std::vector<Range> ranges;
        CMtSong* song = project.GetManager()->GetSong();
        for (int i = 0; i < project.GetManager()->GetOutputTrackCount(); ++i)
            if (CMtOutputTrack* track = song->GetOutputTrack(i))
                ranges.emplace_back(track->start, track->end);
        return ranges;
    }
    std::vector<Range> Sections()
    {
        std::vector<Range> ranges;
        for (int i = 0; i < controller->GetSectionCount(); ++i) {
            double start = 0, end = 0;
            if (SUCCEEDED(controller->GetSectionTimes(i, &start, &end)))
                ranges.emplace_back(start, end);
        }
        return ranges;
    }
    Range EditTrack(int index)
    {
        CMtEditTrack* track = project.GetManager()->GetEditTrack(index);
        return track != nullptr ? Range{track->GetStart(), track->GetEnd()} : Range{-1, -1};
    }

    HeldKeepAwake awake;
};

TEST_F(RecordStart, ARefusalBeforeTheManagerStartsLeavesTheTakeStateSetUntilAStop)
{
    // An input whose channels make no take is told at once and leaves the next click a
    // start; a format the manager does not agree keeps the take state until a stop.
    struct Case {
        const char* what;
        int recordChannels;
        HRESULT negotiate;
        bool told;
    } cases[] = {
        {"four record channels", 4, S_OK, true},
        {"the format is not agreed", 2, E_FAIL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        manager.recordChannels = c.recordChannels;
        manager.negotiateResult = c.negotiate;
        Attach();
        (void)controller->SetAutoRecordingStart(0);
        EXPECT_EQ(controller->RecordStart(), E_FAIL);
        EXPECT_EQ(messages.shown.size(), c.told ? 1u : 0u);
        EXPECT_EQ(controller->IsTakeStarting(), !c.told);
        EXPECT_FALSE(controller->IsKeepAwakeHeld());
        // A second start returns at once and asks the manager nothing, or (told) starts.
        manager.recordChannels = 2;
        manager.negotiateResult = S_OK;
        manager.calls.clear();
        EXPECT_EQ(controller->RecordStart(), S_OK);
        EXPECT_EQ(manager.calls.find('R') != std::string::npos, c.told);
        // The stop resets the state, and the start after it runs and starts the take.
        ASSERT_EQ(controller->RecordStop(), S_OK);
        EXPECT_FALSE(controller->IsTakeStarting());
        manager.calls.clear();
        EXPECT_EQ(controller->RecordStart(), S_OK);
        EXPECT_NE(manager.calls.find('R'), std::string::npos);
        EXPECT_TRUE(controller->IsKeepAwakeHeld());
        (void)controller->RecordStop();
    }
}

TEST_F(RecordStart, ADsdStartTheManagerRefusesKeepsTheMachineAwakeUntilTheManagersFailedStatus)
{
    struct Case {
        const char* what;
        int autoStart;
        bool monitorFails;
    } cases[] = {
        {"record at once", 0, false},
        {"stand by for the level", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        UseHeldKeepAwake();
        project.SetMode(CLDProject::kModeDsd);
        manager.dsd = true;
        manager.startRecordResult = c.monitorFails ? S_OK : E_FAIL;
        manager.startMonitorResult = c.monitorFails ? E_FAIL : S_OK;
        Attach();
        (void)controller->SetAutoRecordingStart(c.autoStart);
        EXPECT_EQ(controller->RecordStart(), S_OK);
        EXPECT_TRUE(awake.held);
        EXPECT_TRUE(controller->IsTakeStarting());
        Pump();
        EXPECT_TRUE(messages.shown.empty());
        EXPECT_TRUE(awake.held);
        // The manager tells of its refusal as a failed take start: its message, and the
        // machine may sleep again.
        ASSERT_EQ(controller->OnRecordStatus(-3, 1025), S_OK);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, "#13102"); // the disk is full
        EXPECT_FALSE(awake.held);
        EXPECT_FALSE(controller->IsTakeStarting());
        EXPECT_NE(view.log.find("status(-1,0)"), std::string::npos);
        manager.startRecordResult = manager.startMonitorResult = S_OK;
    }
}

TEST_F(RecordStart, ATakeWhoseEditTrackIsGoneEndsWithAFailureAndTellsTheViewsNothing)
{
    Attach();
    ASSERT_EQ(controller->RecordStart(), S_OK);
    ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
    Record(controller->GetRecordingSegment(), 3.0);
    std::unique_ptr<CMtEditTrack> gone;
    ASSERT_EQ(project.GetManager()->DetachEditTrack(0, &gone, false), S_OK);
    view.log.clear();
    EXPECT_EQ(controller->OnRecordStatus(1, 1024), E_FAIL);
    EXPECT_EQ(view.log, "");
    EXPECT_EQ(controller->GetSectionCount(), 0);
    EXPECT_EQ(project.GetManager()->GetOutputTrackCount(), 0);
    controller.reset(); // before the segment that it still holds goes with the track
}

TEST_F(RecordStart, TakesWithAMarkLeaveOneOutputTrackPerSectionAndTheirEditTracksOverTheTakes)
{
    Attach();
    constexpr double kRate = 44100;
    // Take 1: ten seconds with a mark at three seconds.
    ASSERT_EQ(controller->RecordStart(), S_OK);
    ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
    const double mark = 3 * kRate;
    ASSERT_EQ(controller->OnDetectTrackBoundary(0, mark, mark), S_OK);
    Pump();
    ASSERT_EQ(controller->GetSectionCount(), 1);
    Record(controller->GetRecordingSegment(), 10.0);
    const double end1 = 10 * kRate;
    (void)controller->RecordStop();
    ASSERT_EQ(controller->OnRecordStatus(1, 1024), S_OK);
    // Take 2: five seconds, from the frame after take 1.
    ASSERT_EQ(controller->RecordStart(), S_OK);
    ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
    ASSERT_DOUBLE_EQ(controller->GetRecordingSegment()->GetStart(), end1 + 1);
    Record(controller->GetRecordingSegment(), 5.0);
    const double end2 = end1 + 1 + 5 * kRate;
    (void)controller->RecordStop();
    ASSERT_EQ(controller->OnRecordStatus(1, 1024), S_OK);

    const std::vector<Range> expected{{0, mark}, {mark + 1, end1}, {end1 + 1, end2}};
    EXPECT_EQ(Sections(), expected);
    EXPECT_EQ(OutputTracks(), expected);
    EXPECT_EQ(EditTrack(0), (Range{0, end1}));
    EXPECT_EQ(EditTrack(1), (Range{end1 + 1, end2}));
    EXPECT_TRUE(messages.shown.empty());
}

} // namespace
