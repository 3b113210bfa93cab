// Takes and imports in one song, as a new user makes them: two takes placed as the
// recorder places them, two songs imported with Ctrl+I, the takes deleted from the play
// list, Ctrl+Z and Ctrl+Y, then WAVE files written from the output step. The files, the
// saved project and the project opened again must hold the edited song: every file's
// samples against the sources by the test's own arithmetic.

#include "app/tests/StartupHostFixture.h"
#include "app/tests/SessionTestSupport.h"
#include "app/tests/PacedRampDevice.h"

#include "app/DefaultProgramParts.h"
#include "editing/Editing.h"
#include "playrec/CBWPlayRecordManager.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"
#include "shell/common/ui/tests/UiDialogTestSupport.h"

#include <QLabel>

namespace {

using namespace sessiontest;

// Sources whose every sample tells its file and frame: 24-bit, the left side climbing
// 64 steps a frame, the right side the file's own level plus one step every 16 frames.
int32_t Ramp24(int file, int64_t frame, int channel)
{
    return channel == 0 ? static_cast<int32_t>((frame * 64) % 8000000) - 4000000
                        : file * 1000000 - 4000000 + static_cast<int32_t>(frame / 16);
}
// The same for 16-bit takes: 8 steps a frame on the left.
int32_t Ramp16(int file, int64_t frame, int channel)
{
    return channel == 0 ? static_cast<int32_t>((frame * 8) % 60000) - 30000
                        : file * 5000 - 15000 + static_cast<int32_t>(frame / 64);
}
void WriteRamp(const fs::path& path, int file, int bits, int64_t frames)
{
    const double scale = bits == 24 ? 8388607.0 : 32767.0;
    pooltest::WriteWave(path.string(), 2, bits, 44100, frames, [=](int64_t f, int c) {
        return (bits == 24 ? Ramp24(file, f, c) : Ramp16(file, f, c)) / scale;
    });
}

// Where each edit track's element starts, in the song's order; the starts of ranges.
std::vector<int64_t> ElementStarts(CZuStageCustom& stage)
{
    std::vector<int64_t> starts;
    CMtManager* song = Song(stage);
    for (int t = 0; t < song->GetEditTrackCount(); ++t)
        starts.push_back(static_cast<int64_t>(song->GetElement(t, 0)->GetStart()));
    return starts;
}
std::vector<int64_t> Starts(const std::vector<Range>& ranges)
{
    std::vector<int64_t> starts;
    for (const Range& r : ranges)
        starts.push_back(r.start);
    return starts;
}

class TakesDeleteProgramTest : public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        UseWorkFolder(work);
        UseProgramTexts();
        UseImportFramework(sandbox.Root() / "plugins");
        messages.answer = IDYES;
        fs::create_directories(sources);
        WriteRamp(sources / "00000000.wav", 1, 16, kTake0);
        WriteRamp(sources / "00000001.wav", 2, 24, kTake1);
        WriteRamp(sources / "programme.wav", 3, 24, kProgramme);
        WriteRamp(sources / "w24_44.wav", 4, 24, kSecond);
    }
    void TearDown() override
    {
        CDsAudioConverter::SetManagerSource(nullptr);
        StartupHostTest::TearDown();
    }

    // WAVE files of the project's format from the output step's main view into a new
    // folder; the run's folder.
    fs::path WriteWaveFiles(CZuStageCustom& stage, const std::string& into)
    {
        Go(stage, "Step3");
        CLDSelectOutputMain* main = OutputMain(stage);
        EXPECT_NE(main, nullptr);
        if (main == nullptr)
            return {};
        uitest::BoxAnswerer boxes(IDOK, [](CAutoCloseMessageBox&) {});
        stage.DispatchCommand({"Step3Main", "OnFileSetting", {"", "", ""}, {}, {}});
        EXPECT_EQ(Output(stage).GetOutputKind(), kOutputWave);
        const fs::path target = sandbox.Root() / into;
        fs::create_directories(target);
        ChooseFolderWhenShown(browserProbe, target);
        stage.DispatchCommand({"SelectWaveFile", "OnBrowse", {"", "", ""}, {}, {}});
        const fs::path folder = Output(stage).GetOutputFolder();
        EXPECT_TRUE(stage.FindItem("ButtonOutputStart")->IsEnabled());
        stage.DispatchCommand({"Step3Main", "OnOutputStart", {"", "", ""}, {}, {}});
        EXPECT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the end of the run"));
        return folder;
    }

    // The two imported songs, one file each, sample for sample within a step (the master
    // volume glides to 1 over seconds), past the first file's rise from silence (0.1 s)
    // and the 5 ms join ramp with which every file's sound starts.
    void ExpectTheImportsIn(const fs::path& folder)
    {
        const struct {
            const char* name;
            int file;
            int64_t frames, from;
            int32_t step;
        } expected[] = {{"01-programme.wav", 3, kProgramme, 4410, 1}, {"02-w24_44.wav", 4, kSecond, 221, 1}};
        for (const auto& e : expected) {
            SCOPED_TRACE(e.name);
            const Wave wave = ReadWave(folder / e.name);
            ASSERT_EQ(wave.bits, 24);
            ASSERT_EQ(wave.channels, 2);
            EXPECT_EQ(wave.Frames(), e.frames);
            int wrong = 0;
            for (int64_t f = e.from; f < std::min<int64_t>(wave.Frames(), e.frames) && wrong < 5; ++f)
                for (int c = 0; c < 2; ++c)
                    if (std::abs(wave.At(f, c) - Ramp24(e.file, f, c)) > e.step) {
                        ADD_FAILURE() << "frame " << f << " side " << c << ": " << wave.At(f, c) << " for "
                                      << Ramp24(e.file, f, c);
                        ++wrong;
                    }
        }
    }

    // Imports two songs after the two takes, deletes the first take alone and undoes
    // that, then deletes both takes, undoes and redoes; saves, writes, opens the project
    // again and writes again.
    void DeleteTheTakesUndoRedoAndWrite(CBrantwellDlg& window)
    {
        CZuStageCustom& stage = window.Stage();
        const std::vector<Range> takes = Sections(stage);
        ASSERT_EQ(takes.size(), 2u);
        ASSERT_EQ(OutputTracks(stage), takes);
        Go(stage, "Step2");
        ImportWithKeys(window, sources, {"programme.wav", "w24_44.wav"});
        const int64_t p = takes[1].end + 1, s = p + kProgramme + 1;
        const std::vector<Range> placed = {takes[0], takes[1], {p, p + kProgramme}, {s, s + kSecond}};
        ASSERT_EQ(OutputTracks(stage), placed);
        ASSERT_EQ(Sections(stage), placed);
        ASSERT_EQ(Timeline(stage)->GetRowCount(), 4);
        CMtManager* song = Song(stage);
        for (int t = 0; t < song->GetEditTrackCount(); ++t)
            EXPECT_EQ(song->GetEditTrack(t)->GetStart(), song->GetElement(t, 0)->GetStart())
                << "edit track " << t << " does not start at its element";

        // One row picked: Delete takes its take alone.
        ASSERT_TRUE(Pick(stage, 0));
        Key(window, QKeyCombination(Qt::Key_Delete));
        const int64_t second = takes[1].end - takes[1].start;
        const std::vector<Range> without = {{0, second}, {second + 1, second + 1 + kProgramme},
                                            {second + kProgramme + 2, second + kProgramme + 2 + kSecond}};
        EXPECT_EQ(Sections(stage), without) << "after the delete of the first row";
        EXPECT_EQ(ElementStarts(stage), Starts(without)) << "after the delete of the first row";
        EXPECT_EQ(OutputTracks(stage), without) << "after the delete of the first row";
        EXPECT_EQ(Timeline(stage)->GetRowCount(), 3);
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        ASSERT_EQ(Sections(stage), placed) << "after its undo";
        ASSERT_EQ(Timeline(stage)->GetRowCount(), 4);

        // Both takes selected (Ctrl+A, then the imports taken out of the selection).
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_A));
        Timeline(stage)->Deselect(Timeline(stage)->GetRow(3));
        Timeline(stage)->Deselect(Timeline(stage)->GetRow(2));
        Timeline(stage)->FocusRow(0);
        Key(window, QKeyCombination(Qt::Key_Delete));
        const std::vector<Range> edited = {{0, kProgramme}, {kProgramme + 1, kProgramme + 1 + kSecond}};
        EXPECT_EQ(OutputTracks(stage), edited) << "after the delete";
        EXPECT_EQ(Sections(stage), edited) << "after the delete";
        EXPECT_EQ(ElementStarts(stage), Starts(edited)) << "after the delete";
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_EQ(OutputTracks(stage), placed) << "after the undo";
        EXPECT_EQ(Sections(stage), placed) << "after the undo";
        EXPECT_EQ(ElementStarts(stage), Starts(placed)) << "after the undo";
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Y));
        EXPECT_EQ(OutputTracks(stage), edited) << "after the redo";
        EXPECT_EQ(Sections(stage), edited) << "after the redo";
        EXPECT_EQ(ElementStarts(stage), Starts(edited)) << "after the redo";

        // The saved file's play list lies on its song.
        const fs::path file = SaveAs(stage, "Takes");
        ASSERT_FALSE(file.empty());
        const std::string xml = ReadText(file);
        EXPECT_EQ(RangesOf(xml, "track"), edited);
        EXPECT_EQ(RangesOf(xml, "outputtrack"), edited);
        ExpectTheImportsIn(WriteWaveFiles(stage, "first"));

        // Opened again, the same files.
        messages.answer = IDNO;
        ASSERT_TRUE(stage.NewProject());
        const size_t shown = messages.shown.size();
        ASSERT_TRUE(stage.OpenProjectFromPath(file.string()))
            << (messages.shown.size() > shown ? messages.shown.back().text : std::string("no message"));
        EXPECT_EQ(Sections(stage), edited) << "reopened";
        ExpectTheImportsIn(WriteWaveFiles(stage, "again"));
    }

    static constexpr int64_t kTake0 = 3 * 44100 + 17;
    static constexpr int64_t kTake1 = 2 * 44100 + 5;
    static constexpr int64_t kProgramme = 4 * 44100;
    static constexpr int64_t kSecond = 2 * 44100;
    fs::path work = sandbox.Root() / "work";
    fs::path sources = sandbox.Root() / "sources";
    QTimer browserProbe;
};

// Both takes deleted, undone and done again: the play list keeps the song's output
// tracks, the project file never holds a play-list position before the song's start,
// and the files (also from the project opened again) hold the imported songs.
TEST_F(TakesDeleteProgramTest, TakesDeletedUndoneAndRedoneLeaveThePlayListOnTheSongAndTheFilesOnTheSources)
{
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        window.resize(1280, 800);
        window.show();
        ASSERT_TRUE(stage.NewProject());
        stage.GetProjectController().GetProject()->SetAudioFormat({2, 24, 44100});
        Project(stage)->Model().SetName("Takes");
        ASSERT_TRUE(PlaceTake(stage, sources / "00000000.wav"));
        ASSERT_TRUE(PlaceTake(stage, sources / "00000001.wav"));
        ShowTakesInTheTimeline(stage);
        DeleteTheTakesUndoRedoAndWrite(window);
        checked = true;
        messages.answer = IDNO;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// The same with two takes recorded from the recording step's window on the private
// server's ramp: Record, a second of the take, Stop, twice.
TEST_F(TakesDeleteProgramTest, RecordedTakesDeletedUndoneAndRedoneLeaveTheFilesOnTheSources)
{
    ramptest::PacedRamp device("takes-delete", sandbox.Root());
    if (!device.SkipReason().empty())
        QVLD_JACK_UNAVAILABLE(device.SkipReason());
    ASSERT_TRUE(device.Ramp().Ok());
    UseSoundDevices(ramptest::TakeDevice(device.Ramp()), device.Server().Name());
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        Project(stage)->Model().SetName("Takes");
        // A 24-bit project: the takes and the imports keep its format.
        stage.GetProjectController().GetProject()->SetAudioFormat({2, 24, 44100});
        ASSERT_TRUE(RecordTakesFromThePanel(stage, {44100, 44100 + 22050}));
        ASSERT_EQ(Song(stage)->GetEditTrackCount(), 2);
        DeleteTheTakesUndoRedoAndWrite(window);
        checked = true;
        messages.answer = IDNO;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
