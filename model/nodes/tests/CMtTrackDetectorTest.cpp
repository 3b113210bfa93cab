/*
 * Checks where track boundaries land when silences separate tones in synthetic sound. MakeMaterial
 * builds the samples and returns the start frames of the tones, from which the tests compute the
 * expected positions. One test feeds blocks straight into CMtTrackDetector; the others let
 * CMtSoundSegment detect on its own thread: set source, end and callback, call StartBufferThread,
 * follow the callback's event, then call StopBufferThread. The fixture gives the registry settings
 * a folder of their own.
 */
#include "model/nodes/CMtSoundSegment.h"
#include "model/nodes/CMtSoundElementCallback.h"
#include "model/nodes/CMtTrackDetector.h"
#include "model/nodes/tests/FakeSoundSource.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// One frame is one millisecond at this rate, so 3.5 s of silence is 3500 frames and the 0.5 s
// pre-roll is 500.
constexpr int kRate = 1000;

// A tone and the silence after it. A silence of 0 in the last piece lets the material end in
// sound.
struct Piece {
    double toneSeconds, silenceSeconds;
};

// Tones of amplitude 0.5 separated by silences; returns the start frame of every tone.
std::vector<size_t> MakeMaterial(FakeSoundData& data, const std::vector<Piece>& pieces)
{
    data.rate = kRate;
    data.channels.assign(2, {});
    std::vector<size_t> starts;
    for (const Piece& p : pieces) {
        // Taken before the tone is appended, so this is the tone's first frame. The first row of
        // Cases() gives 0, 13500, 26400, 39900 and 47300.
        starts.push_back(data.Frames());
        const auto tone = static_cast<size_t>(p.toneSeconds * kRate);
        const auto silence = static_cast<size_t>(p.silenceSeconds * kRate);
        // The sign flips from frame to frame while the magnitude stays 0.5, so the level inside a
        // tone does not dip as a sine's does at its zero crossings.
        for (size_t i = 0; i < tone; ++i)
            for (auto& c : data.channels)
                c.push_back((i % 2 == 0) ? 0.5f : -0.5f);
        for (size_t i = 0; i < silence; ++i)
            for (auto& c : data.channels)
                c.push_back(0.0f);
    }
    return starts;
}

class RecordingCallback final : public CMtSoundElementCallback {
public:
    HRESULT OnStartDetectTrackBoundaries(double) override { return S_OK; }
    HRESULT OnDetectTrackBoundary(int, double time, double) override
    {
        // Recorded before the answer is given, so refused boundaries are counted too; the refusal
        // test expects 2 reports beside 0 kept boundaries.
        reported.push_back(time);
        return refuse ? E_FAIL : S_OK;
    }
    HRESULT OnEndDetectTrackBoundaries(double time) override
    {
        endTime = time;
        // Set last, so a test that wakes from Wait finds endTime and the reported list filled in.
        ended.Set();
        return S_OK;
    }
    HRESULT OnProgressTrackBoundaries(double, double) override { return S_OK; }
    std::vector<double> reported;
    bool refuse = false;
    double endTime = -1;
    // Manual reset keeps the event set after a Wait, so it can be polled with IsSet, and an end
    // that comes before the Wait is not lost.
    platform::Event ended{platform::EventReset::Manual, false};
};

class CMtTrackDetectorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("QVLD_TEST_TMP");
        // The process id in the name keeps test processes that run side by side from sharing
        // settings.
        m_dir = std::filesystem::path(base != nullptr ? base : "/tmp") /
                ("w4-detector-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        ::setenv("QVLD_REGISTRY_USER_DIR", m_dir.c_str(), 1);
        (void)platform::SetRegistryFolderName("QVLD-test");
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    static void SetMinimumTrack(const char* seconds)
    {
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::CurrentUser,
                                                "SOFTWARE\\Quenvar Corporation\\Marovane Loomdeck\\TestValue", key),
                  S_OK);
        // The size counts the terminating null: "10" is stored as 3 bytes.
        ASSERT_EQ(key.SetValue("DetectMinimumTrack", platform::REG_SZ, seconds,
                               static_cast<uint32_t>(std::strlen(seconds) + 1)),
                  S_OK);
    }
    std::filesystem::path m_dir;
};

struct DetectCase {
    const char* what;
    const char* minimumTrack; // null: no setting
    std::vector<Piece> pieces;
    // These index the pieces and so the start frames from MakeMaterial. Tone 0 is not listed,
    // because the beginning of the material is no boundary.
    std::vector<int> boundaryBefore; // indices of the tones that start a track
};

const std::vector<DetectCase>& Cases()
{
    // Other tests pick rows by index, so their order matters. In the first row the 3.9 s piece is
    // shorter than the default minimum of 4 s: the gap before it does not divide and the gap after
    // it does, which leaves boundaries before tones 1 and 4.
    static const std::vector<DetectCase> cases = {
        {"gaps of 3.5 s divide, 2.9 s does not, a 3.9 s piece merges", nullptr,
         {{10, 3.5}, {10, 2.9}, {10, 3.5}, {3.9, 3.5}, {10, 0}},
         {1, 4}},
        {"a minimum track of 10 s skips an 8 s piece", "10", {{12, 3.5}, {8, 3.5}, {12, 0}}, {2}},
    };
    return cases;
}

TEST_F(CMtTrackDetectorFixture, RecordTimeDetectionPlacesBoundariesThePreRollBeforeTheSound)
{
    for (const DetectCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        if (c.minimumTrack != nullptr)
            SetMinimumTrack(c.minimumTrack);
        FakeSoundData data;
        const std::vector<size_t> starts = MakeMaterial(data, c.pieces);
        CMtSoundSegment segment;
        ASSERT_EQ(segment.SetSoundSource(std::make_unique<FakeSoundSource>(std::make_shared<FakeSoundData>(data))),
                  S_OK);
        // A start other than 0 shows that boundary positions include the segment's start; 100 is
        // part of the expected value below.
        segment.SetStart(100);
        segment.SetEnd(100 + static_cast<double>(data.Frames()));
        RecordingCallback callback;
        // The detector gets this block once, at construction, so the loop refills it in place.
        CMtSampleData block(2, 512);
        CMtTrackDetector detector(&block);
        // Level 0.025, 3.0 s of silence to divide, boundary 0.5 s before the sound. The gaps of
        // 2.9 s and 3.5 s lie on either side of the 3.0 s.
        detector.Init(0.025, 3.0, 0.5);
        uint32_t state = 0;
        for (size_t at = 0; at < data.Frames(); at += 512) {
            // The last block is shorter: the 57300 frames of the first case leave 468 after 111
            // full blocks.
            const auto n = static_cast<uint32_t>(std::min<size_t>(512, data.Frames() - at));
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n(data.channels[static_cast<size_t>(ch)].begin() + static_cast<std::ptrdiff_t>(at), n,
                            block.GetChannel(ch));
            // DetectBlock is given no length of its own, so the short last block must carry its
            // frame count; otherwise samples of the block before would still count.
            ASSERT_EQ(block.SetFrameCount(n), S_OK);
            ASSERT_EQ(detector.DetectBlock(state, &segment, &callback), S_OK);
        }
        // Fatal on a mismatch, since the loop below reads boundaries by index up to the expected
        // count.
        ASSERT_EQ(segment.GetTrackBoundaryCount(), static_cast<int>(c.boundaryBefore.size()));
        for (size_t i = 0; i < c.boundaryBefore.size(); ++i) {
            // Gap end (1-based frame count) less the 10-frame window delay, less 0.5 s.
            const double expected = 100 + static_cast<double>(starts[static_cast<size_t>(c.boundaryBefore[i])]) + 1 -
                                    10 - 0.5 * kRate;
            // Tone 1 of the first case gives 100 + 13500 + 1 - 10 - 500 = 13091. Whole numbers of
            // this size are exact in a double, so no tolerance is needed.
            EXPECT_EQ(segment.GetTrackBoundary(static_cast<int>(i)), expected);
        }
        EXPECT_EQ(callback.reported.size(), c.boundaryBefore.size());
        std::error_code ec;
        // Drops a stored minimum track, so that it cannot reach a later round.
        std::filesystem::remove_all(m_dir, ec);
    }
}

TEST_F(CMtTrackDetectorFixture, WholeSegmentDetectionFindsTheSameTracks)
{
    for (const DetectCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        if (c.minimumTrack != nullptr)
            SetMinimumTrack(c.minimumTrack);
        auto data = std::make_shared<FakeSoundData>();
        FakeSoundData& material = *data;
        const std::vector<size_t> starts = MakeMaterial(material, c.pieces);
        CMtSoundSegment segment;
        ASSERT_EQ(segment.SetSoundSource(std::make_unique<FakeSoundSource>(data)), S_OK);
        segment.SetEnd(static_cast<double>(data->Frames()));
        segment.SetMediaEnd(static_cast<double>(data->Frames()));
        RecordingCallback callback;
        ASSERT_EQ(segment.SetCallback(&callback), S_OK);
        ASSERT_EQ(segment.StartBufferThread(), S_OK);
        ASSERT_TRUE(callback.ended.Wait(10000));
        // Stop the thread before the scope ends: callback is declared after segment and is
        // therefore destroyed first. Waiting for the end beforehand lets the run finish.
        ASSERT_EQ(segment.StopBufferThread(), S_OK);
        EXPECT_EQ(callback.endTime, segment.GetEnd());
        ASSERT_EQ(segment.GetTrackBoundaryCount(), static_cast<int>(c.boundaryBefore.size()));
        for (size_t i = 0; i < c.boundaryBefore.size(); ++i) {
            // 509 is the pre-roll of 500 plus the 10-frame window delay, less 1 for the 1-based
            // count. Tone 1 of the first case gives 12991, accepted from 12971 to 13011.
            const double expected = static_cast<double>(starts[static_cast<size_t>(c.boundaryBefore[i])]) - 509;
            EXPECT_NEAR(segment.GetTrackBoundary(static_cast<int>(i)), expected, 20);
        }
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

TEST_F(CMtTrackDetectorFixture, TheMinimumTrackIsReadInEveryFormTheSettingsStore)
{
    // 12 s, 8 s and 12 s pieces apart by 3.5 s: a minimum of 10 s keeps the 8 s piece
    // in the first track, the default 4 s lets it start one of its own.
    const DetectCase& shape = Cases()[1];
    // The number 10 in little-endian byte order.
    const uint8_t dword[4] = {10, 0, 0, 0};
    // The explicit lengths below keep the null bytes, which a std::string built from a plain
    // literal would drop. The rows end differently: one null for the text, two for the list and
    // none for the bytes, so a reader cannot count on a terminator.
    struct Stored {
        const char* what;
        uint32_t type;
        std::string bytes;
        std::vector<int> boundaryBefore;
    } cases[] = {
        {"text", platform::REG_SZ, std::string("10\0", 3), {2}},
        {"list of texts", platform::REG_MULTI_SZ, std::string("10\0\0", 4), {2}},
        {"bytes", platform::REG_BINARY, "10", {2}},
        {"number", platform::REG_DWORD, std::string(reinterpret_cast<const char*>(dword), 4), {2}},
    };
    for (const Stored& c : cases) {
        SCOPED_TRACE(c.what);
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::CurrentUser,
                                                "SOFTWARE\\Quenvar Corporation\\Marovane Loomdeck\\TestValue", key),
                  S_OK);
        ASSERT_EQ(key.SetValue("DetectMinimumTrack", c.type, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())),
                  S_OK);
        auto data = std::make_shared<FakeSoundData>();
        const std::vector<size_t> starts = MakeMaterial(*data, shape.pieces);
        CMtSoundSegment segment;
        ASSERT_EQ(segment.SetSoundSource(std::make_unique<FakeSoundSource>(data)), S_OK);
        segment.SetEnd(static_cast<double>(data->Frames()));
        segment.SetMediaEnd(static_cast<double>(data->Frames()));
        RecordingCallback callback;
        ASSERT_EQ(segment.SetCallback(&callback), S_OK);
        ASSERT_EQ(segment.StartBufferThread(), S_OK);
        ASSERT_TRUE(callback.ended.Wait(10000)) << "the whole-segment detection did not end within 10 s";
        ASSERT_EQ(segment.StopBufferThread(), S_OK);
        // The count tells whether the setting was understood: 10 s leaves one boundary, before
        // tone 2, while the default of 4 s would give two.
        ASSERT_EQ(segment.GetTrackBoundaryCount(), static_cast<int>(c.boundaryBefore.size()));
        for (size_t i = 0; i < c.boundaryBefore.size(); ++i) {
            // Tone 2 starts at frame 27000, so the boundary is expected near 26491.
            const double expected = static_cast<double>(starts[static_cast<size_t>(c.boundaryBefore[i])]) - 509;
            EXPECT_NEAR(segment.GetTrackBoundary(static_cast<int>(i)), expected, 20);
        }
        std::error_code ec;
        // The folder is not created again here, so RegistryKey::Create in the next round has to
        // succeed without it.
        std::filesystem::remove_all(m_dir, ec);
    }
}

TEST_F(CMtTrackDetectorFixture, TheOwnerReadsTheBoundariesWhileAWholeRunAddsThem)
{
    // The detection thread adds boundaries while this thread keeps reading them: every
    // view is sorted and only grows, and the last one is what the detector reported.
    auto data = std::make_shared<FakeSoundData>();
    MakeMaterial(*data, Cases()[0].pieces);
    CMtSoundSegment segment;
    ASSERT_EQ(segment.SetSoundSource(std::make_unique<FakeSoundSource>(data)), S_OK);
    segment.SetEnd(static_cast<double>(data->Frames()));
    segment.SetMediaEnd(static_cast<double>(data->Frames()));
    RecordingCallback callback;
    ASSERT_EQ(segment.SetCallback(&callback), S_OK);
    ASSERT_EQ(segment.StartBufferThread(), S_OK);
    int seen = 0;
    bool ordered = true;
    for (;;) {
        // Read before the views are taken, so the final round looks at the boundaries after the
        // run has ended. Read afterwards, it could end the loop on a view that lacks the last
        // boundary.
        const bool last = callback.ended.IsSet();
        const std::unique_ptr<CMtMementoSoundElement> memento = segment.CreateMemento();
        ASSERT_NE(memento, nullptr);
        ordered = ordered && std::is_sorted(memento->boundaries.begin(), memento->boundaries.end());
        const int count = segment.GetTrackBoundaryCount();
        EXPECT_GE(count, seen);
        seen = count;
        if (count > 0) {
            // The index stays valid even if the other thread adds a boundary between the two
            // calls, because none is removed in this run.
            EXPECT_EQ(segment.FindTrackBoundary(segment.GetTrackBoundary(count - 1), nullptr), S_OK);
        }
        if (last)
            break;
    }
    ASSERT_EQ(segment.StopBufferThread(), S_OK);
    EXPECT_TRUE(ordered);
    // Read after the stop, since the detection thread appends to this vector without a lock.
    ASSERT_EQ(callback.reported.size(), 2u);
    ASSERT_EQ(segment.GetTrackBoundaryCount(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(segment.GetTrackBoundary(i), callback.reported[static_cast<size_t>(i)]);
}

TEST_F(CMtTrackDetectorFixture, ARefusedBoundaryIsTakenOutAgainAndStopEndsAWholeRun)
{
    auto data = std::make_shared<FakeSoundData>();
    MakeMaterial(*data, Cases()[0].pieces);
    CMtSoundSegment segment;
    ASSERT_EQ(segment.SetSoundSource(std::make_unique<FakeSoundSource>(data)), S_OK);
    segment.SetEnd(static_cast<double>(data->Frames()));
    RecordingCallback callback;
    // Set before the thread starts, because the thread reads this plain bool without
    // synchronization.
    callback.refuse = true;
    ASSERT_EQ(segment.SetCallback(&callback), S_OK);
    ASSERT_EQ(segment.StartBufferThread(), S_OK);
    ASSERT_TRUE(callback.ended.Wait(10000));
    // A refusal does not end the run: the second boundary is still reported after the first was
    // turned down.
    EXPECT_EQ(callback.reported.size(), 2u);
    EXPECT_EQ(segment.GetTrackBoundaryCount(), 0);
    // Stopping at once must not hang and leaves the segment usable.
    callback.ended.Reset();
    ASSERT_EQ(segment.StartBufferThread(), S_OK);
    ASSERT_EQ(segment.StopBufferThread(), S_OK);
}

// Sine tones at a CD rate with pauses of exactly the judge time, at the level that the
// preferences give by default: a whole-segment run (the editing step's) divides at
// each pause, the pre-roll before the tone, within the level window's few frames.
TEST_F(CMtTrackDetectorFixture, AWholeRunDividesSineTonesAtPausesOfExactlyTheJudgeTime)
{
    constexpr int kCdRate = 44100;
    // 264600 frames of tone and 132300 of pause, so the tones start at 0, 396900 and 793800. Six
    // seconds is above the default minimum track of 4 s, so no tone is merged for being short.
    constexpr size_t kTone = 6 * kCdRate, kPause = 3 * kCdRate;
    auto data = std::make_shared<FakeSoundData>();
    data->rate = kCdRate;
    data->channels.assign(2, {});
    std::vector<size_t> starts;
    for (int piece = 0; piece < 3; ++piece) {
        starts.push_back(data->Frames());
        for (size_t i = 0; i < kTone; ++i)
            for (auto& c : data->channels)
                c.push_back(static_cast<float>(
                    0.5 * std::sin(2 * 3.141592653589793 * (440.0 + 220.0 * piece) * static_cast<double>(i) / kCdRate)));
        // No pause follows the last tone, which leaves two gaps and so two boundaries.
        for (size_t i = 0; piece < 2 && i < kPause; ++i)
            for (auto& c : data->channels)
                c.push_back(0.0f);
    }
    CMtSoundSegment segment;
    ASSERT_EQ(segment.SetSoundSource(std::make_unique<FakeSoundSource>(data)), S_OK);
    segment.SetEnd(static_cast<double>(data->Frames()));
    segment.SetMediaEnd(static_cast<double>(data->Frames()));
    ASSERT_EQ(segment.SetDetectParams(0.05154, 3.0, 0.5), S_OK);
    RecordingCallback callback;
    ASSERT_EQ(segment.SetCallback(&callback), S_OK);
    ASSERT_EQ(segment.StartBufferThread(), S_OK);
    // This run covers 1058400 frames, against 57300 in the longest of the other tests, and gets
    // twice their time.
    ASSERT_TRUE(callback.ended.Wait(20000));
    ASSERT_EQ(segment.StopBufferThread(), S_OK);
    ASSERT_EQ(segment.GetTrackBoundaryCount(), 2);
    // Index b + 1 skips the first tone, which has no boundary. The first one is expected at 396900
    // - 22050 = 374850, give or take 16 frames.
    for (int b = 0; b < 2; ++b)
        EXPECT_NEAR(segment.GetTrackBoundary(b), static_cast<double>(starts[static_cast<size_t>(b) + 1]) - 0.5 * kCdRate, 16);
}

} // namespace
