// The end of a take as the record controller finishes it over the real song model: a DSD
// take refused as too short takes its reference file with it, and a PCM take recorded
// with the input step's noise reduction on is handed to the noise reduction with the
// type it was recorded with.

#include "devices/input/CLDControllerInputImp.h"
#include "devices/tests/RecordTestSupport.h"
#include "model/soundfiles/CBWSoundFile.h"

#include <fstream>

namespace {

using recordtest::RecordFixture;
namespace fs = std::filesystem;

void WriteBytes(const fs::path& path, size_t count)
{
    std::ofstream out(path, std::ios::binary);
    out << std::string(count, 'x');
}

TEST_F(RecordFixture, ADsdTakeUnderOneSecondLosesItsReferenceFileAndOneOfASecondKeepsIt)
{
    struct Case {
        double seconds;
        bool kept;
    } cases[] = {{0.999, false}, {1.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        Reset();
        project.SetMode(CLDProject::kModeDsd);
        manager.dsd = true;
        Attach();
        // What the DSD manager puts into the song when the take starts: a segment over the
        // take's file with its WAVE reference beside it.
        const fs::path take = fs::path(folder.Path()) / ("take-" + std::to_string(c.kept) + ".dsf");
        const fs::path reference = fs::path(folder.Path()) / ("take-" + std::to_string(c.kept) + ".wav");
        WriteBytes(take, 64);
        WriteBytes(reference, 64);
        CMtManager* song = project.GetManager();
        int track = -1;
        ASSERT_EQ(song->AddEditTrack(&track, 2, 0, 0), S_OK);
        std::unique_ptr<CMtSoundSegment> segment = song->CreateSoundSegment();
        auto source = std::make_unique<CBWSoundFile>(nullptr);
        ASSERT_EQ(source->SetFileName(take.string()), S_OK);
        source->SetReference({reference.string(), 2, 44100, 16});
        ASSERT_EQ(segment->SetSoundSource(std::move(source)), S_OK);
        ASSERT_EQ(song->AddElement(track, std::move(segment)), S_OK);
        ASSERT_EQ(controller->RecordStart(), S_OK);
        ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
        ASSERT_NE(controller->GetRecordingSegment(), nullptr);
        manager.recordedLength = static_cast<int>(std::lround(c.seconds * 44100.0));
        (void)controller->OnRecordStatus(1, 1024);
        EXPECT_EQ(fs::exists(reference), c.kept);
        if (c.kept) {
            EXPECT_EQ(controller->GetSectionCount(), 1);
            EXPECT_TRUE(messages.shown.empty());
        } else {
            ASSERT_EQ(messages.shown.size(), 1u);
            EXPECT_EQ(messages.shown[0].text, "#6019");
            EXPECT_EQ(controller->GetSectionCount(), 0);
        }
    }
}

// Records what the noise reduction of the finished take would read.
class NoiseReductionProbe final : public CLDRecordNeighbours {
public:
    explicit NoiseReductionProbe(CLDProject& project) : m_project(project) {}
    HRESULT RunRecordNoiseReduction() override
    {
        ++runs;
        CMtManager* song = m_project.GetManager();
        const int last = song->GetEditTrackCount() - 1;
        CMtSoundElement* take = last >= 0 ? song->GetElement(last, 0) : nullptr;
        typeSeen = take != nullptr ? take->GetRecordValue() : -1;
        return S_OK;
    }
    int runs = 0;
    int typeSeen = -1;

private:
    CLDProject& m_project;
};

TEST_F(RecordFixture, APcmTakeWithNoiseReductionOnIsCleanedWithItsTypeAndThenPlayable)
{
    CLDControllerInputImp input;
    ASSERT_EQ(input.Initialize(), S_OK);
    (void)input.SetProject(&project);
    (void)input.SetUseNoiseReduction(1);
    NoiseReductionProbe probe(project);
    controller->SetInputController(&input);
    controller->SetNeighbours(&probe);
    constexpr int kTurntable = 16;
    Attach();
    ASSERT_EQ(controller->SetNoiseReductionType(kTurntable), S_OK);
    ASSERT_EQ(controller->RecordStart(), S_OK);
    ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
    CMtSoundElement* take = controller->GetRecordingSegment();
    Record(take, 2.0);
    (void)controller->RecordStop();
    ASSERT_EQ(controller->OnRecordStatus(1, 1024), S_OK);
    EXPECT_EQ(probe.runs, 1);
    EXPECT_EQ(probe.typeSeen, kTurntable) << "the take lost its noise reduction type before it was cleaned";
    // The take's views heard of it: the noise reduction first, the end of the take after.
    EXPECT_NE(view.log.find("status(1024,88200)"), std::string::npos) << view.log;
    // Its recording mark is cleared: the song plays it.
    EXPECT_FALSE(take->GetRecordMode());
    controller->SetInputController(nullptr);
    controller->SetNeighbours(nullptr);
}

} // namespace
