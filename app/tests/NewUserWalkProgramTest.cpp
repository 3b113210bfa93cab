// A new user's first master, end to end: a new PCM project, two takes recorded from the
// recording panel on the private JACK server's ramp, two songs imported with Ctrl+I, a
// click on the play list's first line, Delete, Ctrl+Z and Ctrl+Y, then WAVE files of
// 44.1 kHz and 16 bits with word length reduction. Every file holds the edited song's
// sound: the second take, then the two songs, each against its own file.

#include "app/tests/StartupHostFixture.h"
#include "app/tests/SessionTestSupport.h"
#include "app/tests/PacedRampDevice.h"

#include "app/DefaultProgramParts.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"
#include "shell/common/ui/tests/UiDialogTestSupport.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace sessiontest;

class NewUserWalkProgramTest : public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        UseWorkFolder(sandbox.Root() / "work");
        UseProgramTexts();
        UseImportFramework(sandbox.Root() / "plugins");
        messages.answer = IDYES;
        fs::create_directories(sources);
        // Ramps that tell every frame: 24 bits climbing 64 steps a frame, 16 bits 8.
        pooltest::WriteWave((sources / "programme.wav").string(), 2, 24, 44100, kProgramme, [](int64_t f, int c) {
            return (c == 0 ? 1 : -1) * static_cast<double>((f * 64) % 8000000 - 4000000) / 8388607.0;
        });
        pooltest::WriteWave((sources / "w16_44.wav").string(), 2, 16, 44100, kSecond, [](int64_t f, int c) {
            return (c == 0 ? 1 : -1) * static_cast<double>((f * 8) % 60000 - 30000) / 32767.0;
        });
    }
    void TearDown() override
    {
        CDsAudioConverter::SetManagerSource(nullptr);
        StartupHostTest::TearDown();
    }

    static constexpr int64_t kProgramme = 3 * 44100 + 7;
    static constexpr int64_t kSecond = 2 * 44100 + 3;
    fs::path sources = sandbox.Root() / "sources";
    QTimer browserProbe;
};

// The file's samples against the source's, both read as 16-bit steps (a 24-bit source's
// divided by 256): within the word length reduction's 6 steps, past the first file's rise
// from silence (0.1 s) and the 5 ms join ramp that starts every file's sound.
void ExpectSound(const Wave& written, const Wave& source, int64_t from)
{
    ASSERT_EQ(written.bits, 16);
    ASSERT_EQ(written.rate, 44100);
    ASSERT_EQ(written.channels, 2);
    ASSERT_EQ(written.Frames(), source.Frames());
    const double toSixteen = source.bits == 24 ? 1.0 / 256.0 : 1.0;
    int wrong = 0;
    for (int64_t f = from; f < written.Frames() && wrong < 5; ++f)
        for (int c = 0; c < 2; ++c)
            if (std::abs(written.At(f, c) - source.At(f, c) * toSixteen) > 6.0) {
                ADD_FAILURE() << "frame " << f << " side " << c << ": " << written.At(f, c) << " for "
                              << source.At(f, c) * toSixteen;
                ++wrong;
            }
}

TEST_F(NewUserWalkProgramTest, TakesImportsADeleteUndoneAndRedoneAndSixteenBitFilesHoldTheEditedSong)
{
    ramptest::PacedRamp device("new-user-walk", sandbox.Root());
    if (!device.SkipReason().empty())
        QVLD_JACK_UNAVAILABLE(device.SkipReason());
    ASSERT_TRUE(device.Ramp().Ok());
    UseSoundDevices(ramptest::TakeDevice(device.Ramp()), device.Server().Name());
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        stage.GetProjectController().GetProject()->SetAudioFormat({2, 24, 44100});
        const fs::path folder = Project(stage)->Model().GetFolder();
        ASSERT_TRUE(RecordTakesFromThePanel(stage, {44100, 44100 + 22050}));
        const std::vector<Range> takes = Sections(stage);
        ASSERT_EQ(takes.size(), 2u);
        Go(stage, "Step2");
        ImportWithKeys(window, sources, {"programme.wav", "w16_44.wav"});
        ASSERT_EQ(Sections(stage).size(), 4u);

        ClickPlayListLine(stage, 0);
        Key(window, QKeyCombination(Qt::Key_Delete));
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        ASSERT_EQ(Sections(stage).size(), 4u) << "after the undo";
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
        // The second take, then the songs, end to end from 0.
        const int64_t take = takes[1].end - takes[1].start;
        const std::vector<Range> edited = {{0, take}, {take + 1, take + 1 + kProgramme},
                                           {take + kProgramme + 2, take + kProgramme + 2 + kSecond}};
        ASSERT_EQ(Sections(stage), edited) << "after the redo";
        ASSERT_EQ(OutputTracks(stage), edited) << "after the redo";

        Go(stage, "Step3");
        std::vector<fs::path> written;
        ASSERT_NO_FATAL_FAILURE(WriteWaveFiles(stage, sandbox.Root() / "written", browserProbe,
                                               [&] { ChooseSixteenBitWaveFiles(stage); }, written));
        ASSERT_EQ(written.size(), 3u);

        // The takes' files are the recorder's, named by eight digits in the project's folder.
        std::vector<fs::path> takeFiles;
        for (const auto& entry : fs::directory_iterator(folder))
            if (const std::string name = entry.path().filename().string();
                name.size() == 12 && name.find_first_not_of("0123456789") == 8 && entry.path().extension() == ".wav")
                takeFiles.push_back(entry.path());
        std::sort(takeFiles.begin(), takeFiles.end());
        ASSERT_EQ(takeFiles.size(), 2u);
        const fs::path expected[] = {takeFiles[1], sources / "programme.wav", sources / "w16_44.wav"};
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(written[i].filename().string());
            ExpectSound(ReadWave(written[i]), ReadWave(expected[i]), i == 0 ? 4410 : 221);
        }
        checked = true;
        messages.answer = IDNO;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
