/*
 * Runs the off-line normalize and noise reduction jobs over sound segments and checks whether the
 * segment received a new file and what that file holds. Material builds the samples, Element puts
 * them into a segment and remembers the source object, and Progress records the callback's numbers
 * or asks the job to stop midway. Most runs stay in memory; one goes through real WAVE files.
 * Results are read after Run or Wait has returned.
 */
#include "effects/offline/OfflineJobs.h"
#include "effects/tests/MemSoundFile.h"
#include "effects/units/CBuiltinEffectUnit.h"
#include "model/nodes/CMtSoundSegment.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/CBWSoundFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

class Progress final : public CMtOfflineEffectCallback {
public:
    HRESULT OnStart(double) override { return S_OK; }
    HRESULT OnEnd(HRESULT) override { return S_OK; }
    HRESULT OnProgress(double done, double total) override
    {
        last = done;
        this->total = total;
        // The stop is requested from inside the job's own callback, so it arrives in the middle of
        // a run. It needs both stopAt and job; the default of -1 switches it off.
        if (stopAt >= 0 && done >= stopAt && job != nullptr)
            job->RequestStop();
        return S_OK;
    }
    double last = 0, total = 0, stopAt = -1;
    COfflineJob* job = nullptr;
};

// Fills channel c with a sine of c + 1 times the base frequency, so channels that got mixed up
// would differ. At least one channel and one frame are needed.
std::shared_ptr<MemSound> Material(int channels, size_t frames, float peak)
{
    auto data = std::make_shared<MemSound>();
    data->channels.assign(static_cast<size_t>(channels), std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            data->channels[static_cast<size_t>(c)][i] = peak * std::sin(0.001f * static_cast<float>(i + 1) * (c + 1));
    // The sampled sine need not hit its maximum exactly. Placing the peak at a third of channel 0,
    // frame 16666 of 50000, makes the loudest sample equal to peak, and so the gain the test
    // computes is the exact one.
    data->channels[0][frames / 3] = peak; // the peak itself
    return data;
}

// One segment that plays the whole material. The MemSound is shared with the segment's file, which
// is how files made by the job show up in data->made.
struct Element {
    std::shared_ptr<MemSound> data;
    std::unique_ptr<CMtSoundSegment> segment = std::make_unique<CMtSoundSegment>();
    CMtSoundSource* original = nullptr;

    explicit Element(std::shared_ptr<MemSound> material) : data(std::move(material))
    {
        const double frames = static_cast<double>(data->Frames());
        EXPECT_EQ(segment->SetSoundSource(std::make_unique<MemSoundFile>(data)), S_OK);
        // Segment range and media range both cover the file from its start, so segment time and
        // file frames agree.
        segment->SetStart(0);
        segment->SetEnd(frames);
        segment->SetMediaStart(0);
        segment->SetMediaEnd(frames);
        // Kept for comparing addresses in Replaced; it does not own the source and must not be
        // dereferenced once a job has exchanged it.
        original = segment->GetSoundSource();
    }
    [[nodiscard]] bool Replaced() const { return segment->GetSoundSource() != original; }
    // Needs at least one file in made, so the tests call it after Replaced has been confirmed.
    [[nodiscard]] const MemSound& Output() const { return *data->made.back(); }
};

TEST(OfflineNormalize, ScalesEveryTargetToTheLevelAndCountsBothPasses)
{
    struct Case {
        double level;
        size_t frames;
        float peak;
        bool written;
    } cases[] = {
        {1.0, 50000, 0.5f, true},   // doubled
        {1.0, 100000, 0.5f, true},  // ends on a short last block
        {0.5, 20000, 0.5f, false},  // already at the level: nothing written
        {2.0, 20000, 0.5f, true},   // lifted above 1.0: clipped
        {1.0, 20000, 0.0f, false},  // silence cannot be lifted
    };
    for (const Case& c : cases) {
        // Level and length in one number to tell the rows apart: 1.0 with 50000 frames reads
        // 51000.
        SCOPED_TRACE(c.level * 1000 + static_cast<double>(c.frames));
        Element element(Material(2, c.frames, c.peak));
        if (c.peak == 0.0f)
            for (auto& channel : element.data->channels)
                std::fill(channel.begin(), channel.end(), 0.0f);
        // Copied before the job runs, so the expected values do not depend on what the job does to
        // the source.
        const std::vector<std::vector<float>> source = element.data->channels;
        CBWEffectNormalize job;
        job.SetLevel(c.level);
        Progress progress;
        job.SetCallback(&progress);
        ASSERT_EQ(job.AddTarget(element.segment.get()), S_OK);
        ASSERT_EQ(job.Start(), S_OK);
        // Start returns before the result can be relied on; the segment and the progress numbers
        // are looked at after this wait.
        job.Wait();
        EXPECT_EQ(element.Replaced(), c.written);
        // Without a new file made is empty, and Output would take the last element of nothing.
        if (!c.written)
            continue;
        // The job goes over the material twice, so 50000 frames count as 100000.
        EXPECT_EQ(progress.total, 2.0 * static_cast<double>(c.frames));
        EXPECT_EQ(progress.last, 2.0 * static_cast<double>(c.frames));
        const MemSound& out = element.Output();
        ASSERT_EQ(out.Frames(), c.frames);
        // Level 1.0 over peak 0.5 gives a gain of 2. At level 2.0 the gain is 4, so a sample of
        // 0.5 would become 2.0 and is expected as 1.0. The comparison is exact, so the job must
        // compute in float in the same way.
        const float gain = static_cast<float>(c.level) / c.peak;
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < c.frames; ++i)
                ASSERT_EQ(out.channels[ch][i], std::clamp(source[ch][i] * gain, -1.0f, 1.0f)) << ch << " " << i;
    }
}

// The whole run over real WAVE files: the element plays a new file of the sound
// directory holding every sample doubled (within a step of 16 bits), the source stays.
TEST(OfflineNormalize, DoublesAWaveElementIntoANewFile)
{
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "h37_normalize";
    // Clears what an earlier, aborted run may have left, because a failed ASSERT returns before
    // the cleanup at the end.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string source = (folder / "take.wav").string();
    constexpr uint32_t kFrames = 70000;
    CMtSampleData signal(2, kFrames);
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < kFrames; ++i)
            signal.GetChannel(c)[i] = 0.5f * std::sin(0.002f * static_cast<float>(i) * static_cast<float>(c + 1));
    {
        // The block ends the writer's life before the file is opened for reading. The format is
        // set before Create.
        CBWSoundFile writer(nullptr);
        ASSERT_EQ(writer.SetFileName(source), S_OK);
        writer.SetSampleRate(44100);
        writer.SetBitsPerSample(16);
        (void)writer.SetChannelCount(2);
        ASSERT_EQ(writer.Create(0), S_OK);
        uint32_t written = 0;
        ASSERT_EQ(writer.Write(signal, kFrames, &written), S_OK);
        ASSERT_EQ(writer.Close(), S_OK);
    }
    // Reads the file in one call and expects the full 70000 frames, so the buffer passed in needs
    // that capacity.
    const auto readAll = [](CMtSoundSource& file, CMtSampleData& into) {
        uint32_t got = 0;
        EXPECT_EQ(file.Open(), S_OK);
        EXPECT_EQ(file.Read(into, kFrames, &got), S_OK);
        EXPECT_EQ(got, 70000u);
        (void)file.Close();
    };
    CBWSoundFile original(nullptr);
    ASSERT_EQ(original.SetFileName(source), S_OK);
    CMtSampleData before(2, kFrames);
    readAll(original, before);
    // Measured on the samples read back, not taken as 0.5, because storing in 16 bits shifts the
    // values slightly and the gain follows from the stored peak.
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < kFrames; ++i)
            peak = std::max(peak, std::fabs(before.GetChannel(c)[i]));

    CBWSoundDirectory directory;
    ASSERT_EQ(directory.SetPath(folder.string() + "/"), S_OK);
    CMtSoundSegment segment;
    auto file = std::make_unique<CBWSoundFile>(nullptr);
    ASSERT_EQ(file->SetFileName(source), S_OK);
    ASSERT_EQ(segment.SetSoundSource(std::move(file)), S_OK);
    segment.SetStart(0);
    segment.SetEnd(kFrames);
    segment.SetMediaStart(0);
    segment.SetMediaEnd(kFrames);
    CBWEffectNormalize job;
    job.SetSoundDirectory(&directory);
    ASSERT_EQ(job.AddTarget(&segment), S_OK);
    ASSERT_EQ(job.Run(), S_OK);
    // Fetched after the run, since the job puts another source object into the segment.
    CMtSoundSource* made = segment.GetSoundSource();
    std::string name;
    ASSERT_EQ(made->GetPlayFileName(name), S_OK);
    EXPECT_NE(name, source);
    CMtSampleData after(2, kFrames);
    readAll(*made, after);
    // With a peak near 0.5 the gain is about 2. The tolerance below is two steps of 16 bits, about
    // 0.00006, which leaves room for rounding in both files.
    const float gain = 1.0f / peak;
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < kFrames; ++i)
            ASSERT_NEAR(after.GetChannel(c)[i], std::clamp(before.GetChannel(c)[i] * gain, -1.0f, 1.0f), 2.0 / 32768)
                << c << " " << i;
    EXPECT_TRUE(std::filesystem::exists(source));
    std::filesystem::remove_all(folder);
}

TEST(OfflineNormalize, PercentSetsTheLevel)
{
    CBWEffectNormalize job;
    EXPECT_EQ(job.SetPercent(80), S_OK);
    EXPECT_FLOAT_EQ(job.GetLevel(), 0.8f);
    EXPECT_EQ(job.GetPercent(), 80);
    EXPECT_EQ(job.GetClassName(), "CBWEffectNormalize");
}

// Runs three kinds of interruption with both jobs, six runs in all. Whatever ends the run early,
// the segment must still hold the source it began with.
TEST(OfflineJobs, StopAndReadFailuresKeepTheOldFiles)
{
    enum Fault { Stop, ReadError, ShortFile };
    for (Fault fault : {Stop, ReadError, ShortFile}) {
        for (bool normalize : {true, false}) {
            // Tens give the fault and units the job: 21 is the short file with normalize.
            SCOPED_TRACE(static_cast<int>(fault) * 10 + normalize);
            Element element(Material(2, 200000, 0.25f));
            // Far enough into the 200000 frames that a job reading in blocks gets some material
            // before the failure.
            if (fault == ReadError)
                element.data->failReadsFrom = 140000;
            // The file ends 50000 frames before the range the segment asks for.
            if (fault == ShortFile)
                element.segment->SetMediaEnd(250000); // the element claims more than the file holds
            std::unique_ptr<COfflineJob> job;
            if (normalize)
                job = std::make_unique<CBWEffectNormalize>();
            else
                job = std::make_unique<CBWEffectBrisholmNoiseReduction>("Quenvar", "QVLD", 1, nullptr);
            Progress progress;
            progress.job = job.get();
            if (fault == Stop)
                progress.stopAt = 65536;
            job->SetCallback(&progress);
            ASSERT_EQ(job->AddTarget(element.segment.get()), S_OK);
            const HRESULT hr = job->Run();
            EXPECT_TRUE(FAILED(hr));
            // The exact code is checked for a stop alone; for the two read faults a failure of
            // whatever code is enough.
            if (fault == Stop) {
                EXPECT_EQ(hr, E_ABORT);
            }
            EXPECT_FALSE(element.Replaced());
        }
    }
}

TEST(OfflineNoiseReduction, BypassedBlocksPassUnchangedAndMonoBlocksKeepTheirShape)
{
    CBWEffectBrisholmNoiseReduction job("Quenvar", "QVLD", 1, nullptr);
    EXPECT_EQ(job.GetPercent(), 50);
    // Prepared once for two channels, then fed blocks of one, two and six channels, so the job
    // must take the layout from the block itself.
    ASSERT_EQ(job.Prepare(2, 24, 44100), S_OK);
    for (int channels : {1, 2, 6}) {
        SCOPED_TRACE(channels);
        CMtSampleData in(channels, 4096);
        for (int c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < 4096; ++i)
                in.GetChannel(c)[i] = 0.1f * std::sin(0.01f * static_cast<float>(i) * (c + 1));
        // Bypass comes first, then processing with the same job and input, so switching between
        // the two on a live job is covered as well.
        for (int bypass : {1, 0}) {
            CMtSampleData out(channels, 4096);
            (void)job.SetBypass(bypass);
            uint32_t done = 0;
            ASSERT_EQ(job.Process(in, out, 4096, &done), S_OK);
            EXPECT_EQ(done, 4096u);
            ASSERT_EQ(out.GetChannelCount(), channels);
            // Bypassed: every channel; processing: the channels beyond the second.
            for (int c = bypass ? 0 : 2; c < channels; ++c)
                for (uint32_t i = 0; i < 4096; ++i)
                    ASSERT_EQ(out.GetChannel(c)[i], in.GetChannel(c)[i]);
        }
    }
}

TEST(OfflineNoiseReduction, ProcessedElementStaysAlignedAndKeepsItsLength)
{
    for (int channels : {1, 2, 6}) {
        SCOPED_TRACE(channels);
        // A single sample of 0.5 in silence marks a position that can be found again after
        // processing.
        constexpr size_t kFrames = 70000, kImpulse = 30000;
        auto data = std::make_shared<MemSound>();
        data->channels.assign(static_cast<size_t>(channels), std::vector<float>(kFrames, 0.0f));
        for (auto& channel : data->channels)
            channel[kImpulse] = 0.5f;
        Element element(data);
        CBWEffectBrisholmNoiseReduction job("Quenvar", "QVLD", 1, nullptr);
        ASSERT_EQ(job.AddTarget(element.segment.get()), S_OK);
        ASSERT_EQ(job.Run(), S_OK);
        ASSERT_TRUE(element.Replaced());
        int delay = -1;
        ASSERT_EQ(job.GetUnit()->GetInitialDelay(&delay), S_OK);
        // The unit does delay its output, so the position check below means something: without
        // compensation the impulse would land at 30000 plus this delay.
        EXPECT_GT(delay, 0);
        const MemSound& out = element.Output();
        ASSERT_EQ(out.Frames(), kFrames);
        for (size_t c = 0; c < out.channels.size(); ++c) {
            const auto& samples = out.channels[c];
            // Compared by absolute value, so a peak that came out negative would count too.
            const auto loudest = std::max_element(samples.begin(), samples.end(),
                                                  [](float a, float b) { return std::fabs(a) < std::fabs(b); });
            EXPECT_EQ(static_cast<size_t>(loudest - samples.begin()), kImpulse) << c;
        }
    }
}

} // namespace
