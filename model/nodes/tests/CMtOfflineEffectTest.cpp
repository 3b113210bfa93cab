/*
 * Runs an offline effect over sound segments and checks that a segment changes its source only if
 * the whole run succeeds. A small job inverts the samples and can be told to fail at a chosen
 * target. The first test uses sources in memory and two targets; the second uses wave files in a
 * temporary folder and also checks which files are there afterwards.
 */
#include "model/nodes/CMtOfflineEffect.h"
#include "model/nodes/CMtSoundSegment.h"
#include "model/nodes/tests/FakeSoundSource.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "model/soundfiles/tests/SoundFileBytes.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Renders by inverting every sample; fails for the target given.
class InvertJob final : public CMtOfflineEffect {
public:
    // Leaves the samples alone and only counts its calls; the first test expects one call per
    // target from a good run. The inverting is done in ProcessRange.
    HRESULT Process(CMtSampleData&, CMtSampleData&, uint32_t frames, uint32_t* done) override
    {
        ++prepared;
        *done = frames;
        return S_OK;
    }
    HRESULT ProcessRange(CMtSoundSource& source, CMtSoundSource& target, double mediaStart, double mediaEnd) override
    {
        // Counts from 1, so a `failOn` of 2 lets the first target render and stops the second
        // before anything is read or written. The default -1 never matches.
        if (++rendered == failOn)
            return E_ABORT;
        // The whole range goes through one block: media 10 to 60 gives 50 frames.
        const auto frames = static_cast<uint32_t>(mediaEnd - mediaStart);
        CMtSampleData block(source.GetChannelCount(), frames);
        uint32_t done = 0;
        if (FAILED(source.Read(block, frames, &done)))
            return E_FAIL;
        block.ApplyGain(-1.0f);
        uint32_t written = 0;
        // Writes the `done` frames that were read, not the number asked for, so a short read adds
        // no unread frames to the target.
        return target.Write(block, done, &written);
    }
    int prepared = 0;
    int rendered = 0;
    int failOn = -1;
};


// Two targets are needed here: with `failOn` at 2 the first has already rendered when the run
// fails, and it must still keep its old source.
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
            // A media start other than 0 makes the switch visible: the rendering holds just the 50
            // frames used, so 10 to 60 becomes 0 to 50.
            segment->SetMediaStart(10);
            segment->SetMediaEnd(60);
            ASSERT_EQ(job.AddTarget(segment.get()), S_OK);
            // The job was given the plain pointer. Moving the owner into the vector does not move
            // the segment, so that pointer stays good.
            segments.push_back(std::move(segment));
        }
        // Kept only to compare addresses; after a good run the segment has another source, so this
        // pointer must not be followed.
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
            // Segment 0 is the one whose rendering succeeded, so this shows that no source is
            // switched before all targets are done.
            EXPECT_EQ(segments[0]->GetSoundSource(), before);
            EXPECT_EQ(segments[0]->GetMediaStart(), 10);
        }
    }
    // A job without targets succeeds and has length 0.
    InvertJob empty;
    EXPECT_EQ(empty.Run(), S_OK);
    EXPECT_EQ(empty.GetTotalLength(), 0);
}

// A run over a source that has a companion reference file (a DSD take's PCM picture, say):
// a failed run removes only what it made, and a good one names no companion of the
// source's; the source, its companion and their peak files stay as they were either way.
TEST(CMtOfflineEffect, ARunLeavesTheSourcesCompanionFileAsItWas)
{
    // With one target, a `failOn` of 1 fails the run at once; -1 lets it finish. Both turns set up
    // their own folder, source and segment.
    for (int failOn : {1, -1}) {
        SCOPED_TRACE(failOn);
        ScopedTempFolder dir;
        CBWSoundDirectory sounds;
        ASSERT_EQ(sounds.SetPath(dir.Path()), S_OK);
        std::vector<int16_t> samples;
        // The highest value is 100 * 199 = 19900, which fits in 16 bits.
        for (int i = 0; i < 200; ++i)
            samples.push_back(static_cast<int16_t>(100 * i));
        WriteFile(dir / "Take.wav", SimpleWave(WaveSpec{}, Pcm16(samples)));
        WriteFile(dir / "Take_ref.wav", SimpleWave(WaveSpec{}, Pcm16(samples)));
        auto source = std::make_unique<CBWSoundFile>(&sounds);
        ASSERT_EQ(source->SetFileName("Take.wav"), S_OK);
        ASSERT_EQ(source->Open(), S_OK);
        (void)source->Close();
        source->SetReference({dir / "Take_ref.wav", 100, 44100, 16});
        CMtSoundSegment segment;
        ASSERT_EQ(segment.SetSoundSource(std::move(source)), S_OK);
        segment.SetStart(0);
        segment.SetEnd(50);
        segment.SetMediaStart(10);
        segment.SetMediaEnd(60);
        InvertJob job;
        job.failOn = failOn;
        ASSERT_EQ(job.AddTarget(&segment), S_OK);
        // The first test sets no directory; here the files in this one are checked after the run.
        job.SetSoundDirectory(&sounds);
        const HRESULT hr = job.Run();
        EXPECT_EQ(hr, failOn < 0 ? S_OK : E_ABORT);
        EXPECT_TRUE(std::filesystem::exists(dir / "Take.wav"));
        EXPECT_TRUE(std::filesystem::exists(dir / "Take_ref.wav")) << "the source's companion file was deleted";
        if (failOn < 0) {
            // The cast gives null if the new source is not a sound file, so it is asserted before
            // use.
            auto* rendered = dynamic_cast<CBWSoundFile*>(segment.GetSoundSource());
            ASSERT_NE(rendered, nullptr);
            EXPECT_NE(rendered->GetFullPath(), dir / "Take.wav");
            EXPECT_TRUE(rendered->GetReference().name.empty()) << "the rendering names the source's companion";
            EXPECT_FALSE(rendered->GetUseReference());
        } else {
            size_t files = 0;
            for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
                files += entry.path().extension() == ".wav" ? 1 : 0;
            // The two are Take.wav and Take_ref.wav. Only the .wav extension counts, so files of
            // other kinds do not upset the number.
            EXPECT_EQ(files, 2U) << "the failed rendering's file stays behind";
        }
    }
}

} // namespace
