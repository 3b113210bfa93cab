#include "model/nodes/CMtOfflineEffect.h"
#include "model/nodes/CMtSoundSegment.h"
#include "model/nodes/tests/FakeSoundSource.h"

#include <gtest/gtest.h>

namespace {

// Renders by inverting every sample; fails for the target given.
class InvertJob final : public CMtOfflineEffect {
public:
    HRESULT Process(CMtSampleData&, CMtSampleData&, uint32_t frames, uint32_t* done) override
    {
        ++prepared;
        *done = frames;
        return S_OK;
    }
    HRESULT ProcessRange(CMtSoundSource& source, CMtSoundSource& target, double mediaStart, double mediaEnd) override
    {
        if (++rendered == failOn)
            return E_ABORT;
        const auto frames = static_cast<uint32_t>(mediaEnd - mediaStart);
        CMtSampleData block(source.GetChannelCount(), frames);
        uint32_t done = 0;
        if (FAILED(source.Read(block, frames, &done)))
            return E_FAIL;
        block.ApplyGain(-1.0f);
        uint32_t written = 0;
        return target.Write(block, done, &written);
    }
    int prepared = 0;
    int rendered = 0;
    int failOn = -1;
};


TEST(CMtOfflineEffect, RenderedFilesReplaceSourcesOnlyWhenEveryTargetSucceeds)
{
    for (int failOn : {-1, 2}) {
        SCOPED_TRACE(failOn);
        auto original = RampData(100);
        std::vector<std::unique_ptr<CMtSoundSegment>> segments;
        InvertJob job;
        job.failOn = failOn;
        for (int i = 0; i < 2; ++i) {
            auto segment = std::make_unique<CMtSoundSegment>();
            // Each target reads a copy of the material, so the rendered file is its own.
            auto own = std::make_shared<FakeSoundData>(*original);
            ASSERT_EQ(segment->SetSoundSource(std::make_unique<FakeSoundSource>(own)), S_OK);
            segment->SetStart(0);
            segment->SetEnd(50);
            segment->SetMediaStart(10);
            segment->SetMediaEnd(60);
            ASSERT_EQ(job.AddTarget(segment.get()), S_OK);
            segments.push_back(std::move(segment));
        }
        CMtSoundSource* before = segments[0]->GetSoundSource();
        const HRESULT hr = job.Run();
        if (failOn < 0) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(job.prepared, 2);
            EXPECT_NE(segments[0]->GetSoundSource(), before);
            EXPECT_EQ(segments[0]->GetMediaStart(), 0);
            EXPECT_EQ(segments[0]->GetMediaEnd(), 50);
        } else {
            EXPECT_EQ(hr, E_ABORT);
            EXPECT_EQ(segments[0]->GetSoundSource(), before);
            EXPECT_EQ(segments[0]->GetMediaStart(), 10);
        }
    }
    InvertJob empty;
    EXPECT_EQ(empty.Run(), S_OK);
    EXPECT_EQ(empty.GetTotalLength(), 0);
}

} // namespace
