#include "effects/offline/OfflineJobs.h"
#include "effects/tests/MemSoundFile.h"
#include "effects/units/CBuiltinEffectUnit.h"
#include "model/nodes/CMtSoundSegment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class Progress final : public CMtOfflineEffectCallback {
public:
    HRESULT OnStart(double) override { return S_OK; }
    HRESULT OnEnd(HRESULT) override { return S_OK; }
    HRESULT OnProgress(double done, double total) override
    {
        last = done;
        this->total = total;
        if (stopAt >= 0 && done >= stopAt && job != nullptr)
            job->RequestStop();
        return S_OK;
    }
    double last = 0, total = 0, stopAt = -1;
    COfflineJob* job = nullptr;
};

std::shared_ptr<MemSound> Material(int channels, size_t frames, float peak)
{
    auto data = std::make_shared<MemSound>();
    data->channels.assign(static_cast<size_t>(channels), std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            data->channels[static_cast<size_t>(c)][i] = peak * std::sin(0.001f * static_cast<float>(i + 1) * (c + 1));
    data->channels[0][frames / 3] = peak; // the peak itself
    return data;
}

struct Element {
    std::shared_ptr<MemSound> data;
    std::unique_ptr<CMtSoundSegment> segment = std::make_unique<CMtSoundSegment>();
    CMtSoundSource* original = nullptr;

    explicit Element(std::shared_ptr<MemSound> material) : data(std::move(material))
    {
        const double frames = static_cast<double>(data->Frames());
        EXPECT_EQ(segment->SetSoundSource(std::make_unique<MemSoundFile>(data)), S_OK);
        segment->SetStart(0);
        segment->SetEnd(frames);
        segment->SetMediaStart(0);
        segment->SetMediaEnd(frames);
        original = segment->GetSoundSource();
    }
    [[nodiscard]] bool Replaced() const { return segment->GetSoundSource() != original; }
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
        SCOPED_TRACE(c.level * 1000 + static_cast<double>(c.frames));
        Element element(Material(2, c.frames, c.peak));
        if (c.peak == 0.0f)
            for (auto& channel : element.data->channels)
                std::fill(channel.begin(), channel.end(), 0.0f);
        const std::vector<std::vector<float>> source = element.data->channels;
        CBWEffectNormalize job;
        job.SetLevel(c.level);
        Progress progress;
        job.SetCallback(&progress);
        ASSERT_EQ(job.AddTarget(element.segment.get()), S_OK);
        ASSERT_EQ(job.Start(), S_OK);
        job.Wait();
        EXPECT_EQ(element.Replaced(), c.written);
        if (!c.written)
            continue;
        EXPECT_EQ(progress.total, 2.0 * static_cast<double>(c.frames));
        EXPECT_EQ(progress.last, 2.0 * static_cast<double>(c.frames));
        const MemSound& out = element.Output();
        ASSERT_EQ(out.Frames(), c.frames);
        const float gain = static_cast<float>(c.level) / c.peak;
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < c.frames; ++i)
                ASSERT_EQ(out.channels[ch][i], std::clamp(source[ch][i] * gain, -1.0f, 1.0f)) << ch << " " << i;
    }
}

TEST(OfflineNormalize, PercentSetsTheLevel)
{
    CBWEffectNormalize job;
    EXPECT_EQ(job.SetPercent(80), S_OK);
    EXPECT_FLOAT_EQ(job.GetLevel(), 0.8f);
    EXPECT_EQ(job.GetPercent(), 80);
    EXPECT_EQ(job.GetClassName(), "CBWEffectNormalize");
}

TEST(OfflineJobs, StopAndReadFailuresKeepTheOldFiles)
{
    enum Fault { Stop, ReadError, ShortFile };
    for (Fault fault : {Stop, ReadError, ShortFile}) {
        for (bool normalize : {true, false}) {
            SCOPED_TRACE(static_cast<int>(fault) * 10 + normalize);
            Element element(Material(2, 200000, 0.25f));
            if (fault == ReadError)
                element.data->failReadsFrom = 140000;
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
    ASSERT_EQ(job.Prepare(2, 24, 44100), S_OK);
    for (int channels : {1, 2, 6}) {
        SCOPED_TRACE(channels);
        CMtSampleData in(channels, 4096);
        for (int c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < 4096; ++i)
                in.GetChannel(c)[i] = 0.1f * std::sin(0.01f * static_cast<float>(i) * (c + 1));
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
        EXPECT_GT(delay, 0);
        const MemSound& out = element.Output();
        ASSERT_EQ(out.Frames(), kFrames);
        for (size_t c = 0; c < out.channels.size(); ++c) {
            const auto& samples = out.channels[c];
            const auto loudest = std::max_element(samples.begin(), samples.end(),
                                                  [](float a, float b) { return std::fabs(a) < std::fabs(b); });
            EXPECT_EQ(static_cast<size_t>(loudest - samples.begin()), kImpulse) << c;
        }
    }
}

} // namespace
