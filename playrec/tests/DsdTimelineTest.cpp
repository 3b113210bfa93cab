// Timeline playback of the DSD engine manager over the real engine and its units, on a
// fake device that plays each block as the engine hands it over. The timelines are made
// of DSF files written here, each of one DC level, so that the device's output tells by
// its density of one bits which segment sounded where. The test's sink looks at both
// readers at every position notice, on the callback thread that sends it.
#include "playrec/dsd/CBWDSDManagerImpl.h"
#include "playrec/dsd/CBWDSDPlayRecordManagerImpl.h"

#include "dsd-engine/chain/CProcessProc.h"
#include "dsd-engine/io/CDSDFileIn.h"
#include "dsd-engine/io/tests/DsdTestSupport.h"
#include "dsd-engine/mix/CDSDGainMixer.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/nodes/CMtEditTrack.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtReadSongFileRecorded.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "platform/audio/AudioDriverList.h"
#include "platform/audio/FakeAudioDevice.h"
#include "playrec/device-engine/tests/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace timeline_test {
namespace {

using namespace platform::audio;

constexpr double kSecond = 44100.0;
// Bytes of one channel's output per packet sample (64 DSD bits).
constexpr size_t kBytesPerSample = 8;

// DC levels of the segments' files, as bytes and as the density of one bits they give.
constexpr unsigned char kHigh = 0x77;  // 0.75
constexpr unsigned char kLow = 0x11;   // 0.25
constexpr unsigned char kMiddle = 0x57; // 0.625

// What the sink saw at one notice.
struct Seen {
    int code = 0;
    double value = 0.0; // codes 10 and 11
    double timeline = 0.0;
    int element = 0;
    int state = 0;
    EStatusFileAccess status[2] = {eStatusClosed, eStatusClosed};
    CMtSoundElement* held[2] = {nullptr, nullptr};
    // What the gain mixer holds for each reader's left input.
    CDSDGainMixer::SFade fadeIn[2], fadeOut[2];
};

class WatchingSink final : public CBWDSDProcessSink {
public:
    explicit WatchingSink(CBWDSDManagerImpl& manager) : m_manager(manager) {}

    HRESULT Notify(int code, const void* data) override
    {
        Seen seen;
        seen.code = code;
        if ((code == dsdnotice::kElementPosition || code == dsdnotice::kPlayEnded) && data != nullptr)
            seen.value = *static_cast<const double*>(data);
        seen.timeline = m_manager.GetTimelineTime();
        seen.element = m_manager.GetCurrentElement();
        seen.state = m_manager.GetPlayState();
        const auto* mixer = m_manager.GetProcessProc()->GetDSDGainMixer(0);
        for (int r = 0; r < 2; ++r) {
            seen.status[r] = m_manager.GetProcessProc()->GetDSDFileIn(r)->GetStatusFileAccess();
            seen.held[r] = m_manager.GetReaderElement(r);
            seen.fadeIn[r] = mixer->GetFadeIn(2 * r);
            seen.fadeOut[r] = mixer->GetFadeOut(2 * r);
        }
        std::lock_guard lock(m_mutex);
        if (code != dsdnotice::kPlayLevelL && code != dsdnotice::kPlayLevelR)
            m_seen.push_back(seen);
        m_changed.notify_all();
        return S_OK;
    }

    // Waits (at most a minute) until `done` holds for what was seen so far.
    bool WaitUntil(const std::function<bool(const std::vector<Seen>&)>& done, const char* what)
    {
        std::unique_lock lock(m_mutex);
        if (m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return done(m_seen); }))
            return true;
        ADD_FAILURE() << what;
        return false;
    }
    bool WaitForCode(int code, const char* what)
    {
        return WaitUntil([code](const std::vector<Seen>& seen) { return Has(seen, code); }, what);
    }
    std::vector<Seen> All()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_seen.size();
    }
    // The first position notice from index `from` on that `match` accepts; waits for it.
    Seen WaitForPosition(size_t from, const std::function<bool(const Seen&)>& match, const char* what)
    {
        Seen found;
        (void)WaitUntil(
            [&](const std::vector<Seen>& seen) {
                for (size_t i = from; i < seen.size(); ++i)
                    if (seen[i].code == dsdnotice::kElementPosition && match(seen[i])) {
                        found = seen[i];
                        return true;
                    }
                return false;
            },
            what);
        return found;
    }
    static bool Has(const std::vector<Seen>& seen, int code)
    {
        return std::any_of(seen.begin(), seen.end(), [code](const Seen& s) { return s.code == code; });
    }

private:
    CBWDSDManagerImpl& m_manager;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
};

// The density of one bits in bytes [from, from + count) of a channel's output.
double Density(const std::vector<unsigned char>& bytes, size_t from, size_t count)
{
    size_t ones = 0;
    for (size_t i = from; i < from + count && i < bytes.size(); ++i)
        ones += static_cast<size_t>(std::popcount(bytes[i]));
    return static_cast<double>(ones) / (8.0 * static_cast<double>(count));
}

class DsdTimeline : public testing::Test {
protected:
    void SetUp() override
    {
        AudioDriverList::Instance().AddBackend(m_backend);
        m_backend->Add(m_device);
        ASSERT_EQ(m_project.Create(2, 4, 4096), S_OK);
        m_project.SetMode(CLDProject::kModeDsd);
        m_project.SetFolder(m_folder.Path());
        ASSERT_EQ(m_project.GetPlayer()->GetSoundFolder(m_sounds), S_OK);
        std::filesystem::create_directories(m_sounds);
        ASSERT_EQ(m_engine.Initialize(), 1);
    }
    void TearDown() override
    {
        m_gated = false;
        (void)m_engine.StopProcess();
        (void)m_engine.Uninitialize();
        AudioDriverList::Instance().RemoveBackend(m_backend.get());
    }

    CBwPlayList& List() { return *m_project.GetPlayer(); }

    // Appends a segment of `length` samples played from a DSF file of one level, with
    // a section of the play list over it unless told otherwise; the segment.
    CMtSoundElement* AddTake(const std::string& name, unsigned char level, int64_t length, bool section = true)
    {
        const size_t bytes = static_cast<size_t>(length) * kBytesPerSample;
        dsdtest::DsfFields fields;
        fields.sampleCount = bytes * 8;
        fields.payload.assign(2 * ((bytes + 4095) / 4096) * 4096, level);
        const std::string path = (std::filesystem::path(m_sounds) / (name + ".dsf")).string();
        dsdtest::WriteFile(path, dsdtest::MakeDsf(fields));
        CMtReadSongFileRecorded take(List(), path, "", length, 2);
        CMtManager& model = *List().GetModel();
        model.Accept(&take);
        EXPECT_EQ(take.GetResult(), S_OK);
        CMtSoundElement* segment = model.GetEditTrack(model.GetEditTrackCount() - 1)->GetElement(0);
        if (section) {
            EXPECT_EQ(List().AddSection(segment->GetStart(), segment->GetEnd()), S_OK);
        }
        return segment;
    }

    // Prepares timeline play of the project from `time` (a start element when element >= 0).
    void Prepare(double time, int element = -1, double offset = -1.0)
    {
        ASSERT_EQ(m_engine.SetMode(5, &m_sink), S_OK);
        ASSERT_EQ(m_engine.SetString(dsdparam::kDriverName, m_device->Name()), S_OK);
        ASSERT_EQ(m_engine.SetObject(dsdparam::kPlayList, &List()), S_OK);
        if (element >= 0) {
            ASSERT_EQ(m_engine.SetInt(dsdparam::kStartElement, element), S_OK);
            ASSERT_EQ(m_engine.SetDouble(dsdparam::kElementOffset, offset), S_OK);
        } else {
            ASSERT_EQ(m_engine.SetTimelineTime(time), S_OK);
        }
    }
    // Starts the play and remembers where the device's output stood.
    void Play()
    {
        m_playedBefore = m_device->Played(0).size();
        ASSERT_EQ(m_engine.StartProcess(), S_OK);
    }
    // The density of the output that the timeline played around `time`, when the play
    // started at `origin` (a window of `window` samples, centred).
    double PlayedAround(double time, double origin = 0.0, double window = kSecond / 8)
    {
        const std::vector<unsigned char> played = m_device->Played(0);
        const auto from = static_cast<size_t>((time - origin - window / 2) * kBytesPerSample);
        return Density(played, m_playedBefore + from, static_cast<size_t>(window) * kBytesPerSample);
    }
    // Where (timeline samples from `origin`) the output first crosses `threshold`
    // going the way `rising` tells, searching from `after`.
    double Crossing(double after, double threshold, bool rising, double origin = 0.0)
    {
        const std::vector<unsigned char> played = m_device->Played(0);
        const size_t window = 64 * kBytesPerSample;
        for (auto i = m_playedBefore + static_cast<size_t>((after - origin) * kBytesPerSample);
             i + window <= played.size(); i += kBytesPerSample) {
            const double d = Density(played, i, window);
            if (rising ? d > threshold : d < threshold)
                return origin + static_cast<double>(i + window / 2 - m_playedBefore) / kBytesPerSample;
        }
        return -1.0;
    }

    void Gate(uint64_t before)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_gated && m_engine.GetHandledProgress() <= before && m_engine.IsCallbackThreadRunning()) {
            // Not while the play stops: the callback thread may be the one that waits.
            if (m_engine.GetPlayState() == 3)
                return;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the callback thread handled no progress for ten seconds";
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    // Runs a seek or a move while the callback thread is kept out, checks that it is
    // pending, and waits for the first position notice after it has completed.
    Seen SeekAndWait(const std::function<HRESULT()>& seek, const char* what)
    {
        EXPECT_EQ(m_engine.Lock(), S_OK);
        const size_t mark = m_sink.Count();
        EXPECT_EQ(seek(), S_OK) << what;
        EXPECT_EQ(m_engine.GetPlayState(), 2) << what;
        EXPECT_EQ(m_engine.Unlock(), S_OK);
        return m_sink.WaitForPosition(mark, [](const Seen&) { return true; }, what);
    }

    ScopedSettings m_settings;
    ScopedTempFolder m_folder;
    std::shared_ptr<FakeAudioBackend> m_backend = std::make_shared<FakeAudioBackend>();
    std::shared_ptr<FakeAudioDevice> m_device = std::make_shared<FakeAudioDevice>("Timeline Deck", FakeDeviceConfig{});
    CLDProject m_project;
    std::string m_sounds;
    // While playing, the engine goes on past a progress callback only once the callback
    // thread has handled the one before: the device runs as fast as the engine, and the
    // manager's thread keeps up however busy the machine is.
    std::atomic<bool> m_gated{true};
    CBWDSDManagerImpl m_engine{CBWDSDManagerHooks{{}, {}, [this](uint64_t before) { Gate(before); }}};
    WatchingSink m_sink{m_engine};
    size_t m_playedBefore = 0;
};

// How far (samples) the output may be from the timeline: the device's block, the
// mixer's smoothing and a packet.
constexpr double kPlayedSlack = 512;

TEST_F(DsdTimeline, SegmentsPlayInTurnEachFileOpenedASecondBeforeItsStart)
{
    // The middle segment is shorter than the second of preload: the third one's point
    // comes while both readers still hold a segment.
    CMtSoundElement* a = AddTake("a", kHigh, 66048);
    CMtSoundElement* b = AddTake("b", kLow, 22016);
    CMtSoundElement* c = AddTake("c", kMiddle, 44032);
    Prepare(0.0);
    Play();
    ASSERT_TRUE(m_sink.WaitForCode(dsdnotice::kPlayEnded, "the play never ended by itself"));
    const std::vector<Seen> seen = m_sink.All();
    EXPECT_FALSE(WatchingSink::Has(seen, dsdnotice::kError));
    EXPECT_EQ(m_engine.GetPlayState(), 0);
    EXPECT_FALSE(m_engine.GetProcessProc()->IsRunning());
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(m_engine.GetProcessProc()->GetDSDFileIn(r)->GetStatusFileAccess(), eStatusClosed) << r;
    EXPECT_GE(seen.back().value, c->GetEnd());

    // Each segment's reader: a and c in reader 0, b in reader 1, never anywhere else.
    bool bSeen = false, cSeen = false;
    const double bPreload = b->GetStart() - kSecond, cPreload = c->GetStart() - kSecond;
    ASSERT_LT(cPreload, b->GetStart());
    for (const Seen& s : seen) {
        if (s.code != dsdnotice::kElementPosition)
            continue;
        SCOPED_TRACE(testing::Message() << "at " << s.timeline);
        EXPECT_TRUE(s.held[0] == nullptr || s.held[0] == a || s.held[0] == c);
        EXPECT_TRUE(s.held[1] == nullptr || s.held[1] == b);
        // A segment's file is open exactly while its reader holds it.
        for (int r = 0; r < 2; ++r)
            EXPECT_EQ(s.held[r] != nullptr, s.status[r] != eStatusClosed) << r;
        // b opens at the first notice at or past its preload point, not before.
        if (s.timeline < bPreload) {
            EXPECT_EQ(s.held[1], nullptr);
        } else if (!bSeen) {
            EXPECT_EQ(s.held[1], b) << "b was not opened at its preload point";
        }
        bSeen = bSeen || s.held[1] == b;
        // c waits for reader 0 to give a up: it is never opened while a and b are held.
        EXPECT_FALSE(s.held[0] == c && s.timeline < cPreload);
        if (s.held[0] == c && !cSeen) {
            EXPECT_LT(s.timeline, c->GetStart()) << "c was opened only after it should have started";
        }
        cSeen = cSeen || s.held[0] == c;
        // The section follows the position.
        const int expected = s.timeline <= a->GetEnd() ? 0 : s.timeline <= b->GetEnd() ? 1 : 2;
        if (s.timeline <= c->GetEnd()) {
            EXPECT_EQ(s.element, expected);
        }
    }
    EXPECT_TRUE(bSeen && cSeen);

    // The output: each segment's level over its own stretch, and the handovers on time.
    EXPECT_NEAR(PlayedAround(a->GetStart() + kSecond / 2), 0.75, 0.01);
    EXPECT_NEAR(PlayedAround((b->GetStart() + b->GetEnd()) / 2), 0.25, 0.01);
    EXPECT_NEAR(PlayedAround((c->GetStart() + c->GetEnd()) / 2), 0.625, 0.01);
    EXPECT_NEAR(Crossing(a->GetStart() + kSecond, 0.5, false), b->GetStart(), kPlayedSlack);
    EXPECT_NEAR(Crossing(b->GetStart() + 1000, 0.45, true), c->GetStart(), kPlayedSlack);
}

// The density the +0.5 level of kHigh gives at a gain factor.
double HighAt(double gain)
{
    return 0.5 + 0.25 * gain;
}

TEST_F(DsdTimeline, EachSegmentsFadesOfEveryCurveKindShapeItsOwnStretch)
{
    struct Case {
        int kind;
        EFadeType in, out;
    };
    const Case cases[] = {{0, eFadeIn2, eFadeOut2}, {1, eFadeIn1, eFadeOut1}, {2, eFadeIn3, eFadeOut3},
                          {3, eFadeIn1, eFadeOut1}};
    const double fadeIn = kSecond, fadeOut = kSecond / 2;
    std::vector<CMtSoundElement*> segments;
    for (const Case& c : cases) {
        CMtSoundElement* segment = AddTake("fade" + std::to_string(c.kind), kHigh, 88064);
        ASSERT_EQ(segment->SetFadeIn(fadeIn), S_OK);
        ASSERT_EQ(segment->SetFadeInCurve(c.kind), S_OK);
        // The last one gets its fade-out only while it plays.
        if (&c != &cases[3]) {
            ASSERT_EQ(segment->SetFadeOut(fadeOut), S_OK);
            ASSERT_EQ(segment->SetFadeOutCurve(c.kind), S_OK);
        }
        segments.push_back(segment);
    }
    Prepare(0.0);
    Play();
    CMtSoundElement* last = segments[3];
    (void)m_sink.WaitForPosition(0, [&](const Seen& s) { return s.timeline > last->GetStart(); },
                                 "the last segment never played");
    ASSERT_EQ(m_engine.Lock(), S_OK);
    ASSERT_EQ(last->SetFadeOut(fadeOut), S_OK);
    ASSERT_EQ(last->SetFadeOutCurve(3), S_OK);
    ASSERT_EQ(m_engine.Unlock(), S_OK);
    ASSERT_TRUE(m_sink.WaitForCode(dsdnotice::kPlayEnded, "the play never ended by itself"));

    const std::vector<Seen> seen = m_sink.All();
    for (size_t k = 0; k < segments.size(); ++k) {
        const Case& c = cases[k];
        CMtSoundElement* segment = segments[k];
        SCOPED_TRACE(testing::Message() << "curve kind " << c.kind);
        const auto start = static_cast<int64_t>(segment->GetStart());
        const auto end = static_cast<int64_t>(segment->GetEnd());
        // While the segment plays, the mixer holds its fades on its reader's inputs.
        bool checked = false;
        for (const Seen& s : seen)
            for (int r = 0; r < 2; ++r)
                if (s.code == dsdnotice::kElementPosition && s.held[r] == segment &&
                    s.timeline > segment->GetStart() + fadeIn) {
                    EXPECT_EQ(s.fadeIn[r].start, start);
                    EXPECT_EQ(s.fadeIn[r].length, static_cast<int64_t>(fadeIn));
                    EXPECT_EQ(s.fadeIn[r].type, c.in);
                    if (segment != last || s.timeline > segment->GetEnd() - fadeOut / 2) {
                        EXPECT_EQ(s.fadeOut[r].start, end - static_cast<int64_t>(fadeOut));
                        EXPECT_EQ(s.fadeOut[r].type, c.out);
                    }
                    checked = true;
                }
        EXPECT_TRUE(checked);
        // The sound rises along the kind's curve, holds, and falls along it.
        for (double at : {0.25, 0.5, 0.75}) {
            const double in = segment->GetStart() + at * fadeIn;
            EXPECT_NEAR(PlayedAround(in, 0.0, 256), HighAt(FadeCurveValue(int64_t(at * fadeIn), int64_t(fadeIn), c.in)),
                        0.015)
                << "fade-in at " << at;
            const double out = segment->GetEnd() - fadeOut + at * fadeOut;
            EXPECT_NEAR(PlayedAround(out, 0.0, 256),
                        HighAt(FadeCurveValue(int64_t(at * fadeOut), int64_t(fadeOut), c.out)), 0.015)
                << "fade-out at " << at;
        }
        EXPECT_NEAR(PlayedAround(segment->GetEnd() - fadeOut - kSecond / 4), HighAt(1.0), 0.01);
    }
}

TEST_F(DsdTimeline, ALoopedRangePlaysAgainFromItsStartAndReadersInUseRefuseNewSettings)
{
    CMtSoundElement* a = AddTake("a", kHigh, 44032);
    CMtSoundElement* b = AddTake("b", kLow, 44032);
    const double rangeStart = a->GetStart() + kSecond / 4, rangeEnd = b->GetStart() + kSecond / 2;
    EXPECT_EQ(m_engine.SetPlayRange(rangeStart, rangeEnd, true), E_FAIL) << "not in timeline mode";
    Prepare(0.0);
    EXPECT_EQ(m_engine.SetPlayRange(rangeEnd, rangeStart, true), E_FAIL) << "a range that ends before it starts";
    ASSERT_EQ(m_engine.SetDouble(dsdparam::kRangeStart, rangeStart), S_OK);
    ASSERT_EQ(m_engine.SetDouble(dsdparam::kRangeEnd, rangeEnd), S_OK);
    ASSERT_EQ(m_engine.SetInt(dsdparam::kLoop, 1), S_OK);
    Play();
    (void)m_sink.WaitForPosition(0, [](const Seen&) { return true; }, "the play never began");

    // While a reader is open the range, the start element and its offset stay as they are,
    // and the play cannot be started again.
    EXPECT_EQ(m_engine.SetDouble(dsdparam::kRangeStart, 0.0), E_FAIL);
    EXPECT_EQ(m_engine.SetDouble(dsdparam::kRangeEnd, b->GetEnd()), E_FAIL);
    EXPECT_EQ(m_engine.SetInt(dsdparam::kStartElement, 1), E_FAIL);
    EXPECT_EQ(m_engine.SetDouble(dsdparam::kElementOffset, 100.0), E_FAIL);
    EXPECT_EQ(m_engine.StartProcess(), E_FAIL);

    // Two rounds: each time the position passes the range end it comes back to its start.
    ASSERT_TRUE(m_sink.WaitUntil(
        [](const std::vector<Seen>& seen) {
            int backs = 0;
            double last = -1.0;
            for (const Seen& s : seen)
                if (s.code == dsdnotice::kElementPosition) {
                    backs += s.timeline < last ? 1 : 0;
                    last = s.timeline;
                }
            return backs >= 2;
        },
        "the range never played twice over"));
    ASSERT_EQ(m_engine.StopProcess(), S_OK);
    EXPECT_EQ(m_engine.GetPlayState(), 0);
    const std::vector<Seen> seen = m_sink.All();
    EXPECT_FALSE(WatchingSink::Has(seen, dsdnotice::kPlayEnded));
    EXPECT_FALSE(WatchingSink::Has(seen, dsdnotice::kError));
    for (const Seen& s : seen)
        if (s.code == dsdnotice::kElementPosition) {
            EXPECT_GE(s.timeline, rangeStart);
            EXPECT_LE(s.timeline, rangeEnd + kSecond / 4);
        }
    // The output: a's level from the range start, then b's, then a's again.
    EXPECT_NEAR(PlayedAround(rangeStart + kSecond / 4, rangeStart), 0.75, 0.01);
    const double toB = Crossing(rangeStart, 0.5, false, rangeStart);
    EXPECT_NEAR(toB, b->GetStart(), kPlayedSlack);
    EXPECT_GT(Crossing(toB + 1000, 0.5, true, rangeStart), toB);
}

TEST_F(DsdTimeline, ARangeWithoutLoopEndsAtItsEnd)
{
    (void)AddTake("a", kHigh, 44032);
    CMtSoundElement* b = AddTake("b", kLow, 88064);
    const double rangeStart = kSecond / 2, rangeEnd = b->GetStart() + kSecond / 2;
    Prepare(0.0);
    ASSERT_EQ(m_engine.SetDouble(dsdparam::kRangeStart, rangeStart), S_OK);
    ASSERT_EQ(m_engine.SetDouble(dsdparam::kRangeEnd, rangeEnd), S_OK);
    Play();
    ASSERT_TRUE(m_sink.WaitForCode(dsdnotice::kPlayEnded, "the range never ended the play"));
    const std::vector<Seen> seen = m_sink.All();
    EXPECT_GT(seen.back().value, rangeEnd);
    EXPECT_LT(seen.back().value, rangeEnd + kSecond / 4);
    EXPECT_EQ(m_engine.GetPlayState(), 0);
    EXPECT_FALSE(m_engine.GetProcessProc()->IsRunning());
    EXPECT_NEAR(PlayedAround(rangeStart + kSecond / 8, rangeStart), 0.75, 0.01);
    EXPECT_NEAR(PlayedAround(b->GetStart() + kSecond / 4, rangeStart), 0.25, 0.01);
}

TEST_F(DsdTimeline, SeeksWaitForTheOldReaderAndMovesFollowTheSections)
{
    CMtSoundElement* a = AddTake("a", kHigh, 132096, false);
    CMtSoundElement* b = AddTake("b", kLow, 132096, false);
    CMtSoundElement* c = AddTake("c", kMiddle, 132096, false);
    // The first section begins a little into its segment (a seek to position 0 would
    // wait for a block that this device gives only when asked), the last one half a
    // second into its segment: a gap before it.
    const double firstStart = 441, lastStart = c->GetStart() + kSecond / 2;
    ASSERT_EQ(List().AddSection(firstStart, a->GetEnd()), S_OK);
    ASSERT_EQ(List().AddSection(b->GetStart(), b->GetEnd()), S_OK);
    ASSERT_EQ(List().AddSection(lastStart, c->GetEnd()), S_OK);
    Prepare(0.0, 0, kSecond / 10);
    Play();
    const Seen first = m_sink.WaitForPosition(0, [](const Seen&) { return true; }, "the play never began");
    EXPECT_EQ(first.element, 0);
    EXPECT_GE(first.timeline, firstStart + kSecond / 10);
    EXPECT_LT(first.timeline, firstStart + kSecond / 10 + kSecond / 4);
    (void)m_sink.WaitForPosition(0, [&](const Seen& s) { return s.timeline > firstStart + kSecond / 5; },
                                 "a never played a tenth of a second");

    // Seeks to no section, or past the range, change nothing.
    ASSERT_EQ(m_engine.Lock(), S_OK);
    const double now = m_engine.GetTimelineTime();
    EXPECT_EQ(m_engine.SetTimelineTime(c->GetStart() + 100), E_FAIL);
    EXPECT_EQ(m_engine.SetTimelineTime(c->GetEnd() + 100), E_FAIL);
    EXPECT_EQ(m_engine.SetTimelineTime(-1.0), E_FAIL);
    EXPECT_EQ(m_engine.GetTimelineTime(), now);
    EXPECT_EQ(m_engine.GetPlayState(), 1);
    EXPECT_EQ(m_engine.Unlock(), S_OK);

    // A second seek while the first is pending keeps the first target.
    const double target = b->GetStart() + kSecond / 4;
    Seen landed = SeekAndWait(
        [&] {
            const HRESULT hr = m_engine.SetTimelineTime(target);
            EXPECT_EQ(m_engine.SetTimelineTime(lastStart + kSecond), S_OK);
            return hr;
        },
        "the seek into b never completed");
    EXPECT_EQ(landed.element, 1);
    EXPECT_GE(landed.timeline, target);
    EXPECT_LT(landed.timeline, target + kSecond / 2);
    EXPECT_TRUE(landed.held[0] == b || landed.held[1] == b);
    EXPECT_FALSE(landed.held[0] == a || landed.held[1] == a) << "the old reader was given up";

    // Back within the first second of a section goes to the one before; later, to its start.
    const Seen later = m_sink.WaitForPosition(
        m_sink.Count(), [&](const Seen& s) { return s.timeline > b->GetStart() + 1.2 * kSecond; },
        "b never played past its first second");
    EXPECT_EQ(later.element, 1);
    landed = SeekAndWait([&] { return m_engine.GoToPreviousElement(); }, "back to b's start");
    EXPECT_EQ(landed.element, 1);
    EXPECT_LT(landed.timeline, b->GetStart() + kSecond / 2);
    landed = SeekAndWait([&] { return m_engine.GoToPreviousElement(); }, "back to a");
    EXPECT_EQ(landed.element, 0);
    EXPECT_GE(landed.timeline, firstStart);
    EXPECT_LT(landed.timeline, firstStart + kSecond / 2);
    landed = SeekAndWait([&] { return m_engine.GoToPreviousElement(); }, "back from the first section");
    EXPECT_EQ(landed.element, 0);

    landed = SeekAndWait([&] { return m_engine.GoToLastElement(); }, "to the last section");
    EXPECT_EQ(landed.element, 2);
    EXPECT_GE(landed.timeline, lastStart);
    ASSERT_EQ(m_engine.Lock(), S_OK);
    EXPECT_EQ(m_engine.GoToNextElement(), E_FAIL) << "there is none after the last";
    EXPECT_EQ(m_engine.SetElementTime(1, c->GetEnd()), E_FAIL) << "past the section's end";
    EXPECT_EQ(m_engine.SetElementTime(3, 0.0), E_FAIL) << "no such section";
    EXPECT_EQ(m_engine.SetElementTime(1, -1.0), E_FAIL);
    EXPECT_EQ(m_engine.Unlock(), S_OK);
    landed = SeekAndWait([&] { return m_engine.GoToFirstElement(); }, "to the first section");
    EXPECT_EQ(landed.element, 0);
    landed = SeekAndWait([&] { return m_engine.GoToNextElement(); }, "to the next section");
    EXPECT_EQ(landed.element, 1);
    landed = SeekAndWait([&] { return m_engine.SetElementTime(2, kSecond); }, "into the last section");
    EXPECT_EQ(landed.element, 2);
    EXPECT_GE(landed.timeline, lastStart + kSecond);
    EXPECT_GE(landed.value, kSecond);
    EXPECT_FALSE(WatchingSink::Has(m_sink.All(), dsdnotice::kError));
    // The play began at its offset into a with a's sound (before the first seek ended it).
    EXPECT_NEAR(PlayedAround(firstStart + kSecond / 10 + 2200, firstStart + kSecond / 10, 3000), 0.75, 0.01);
}

} // namespace
} // namespace timeline_test
