#include "app/tests/StartupHostFixture.h"
#include "app/tests/DsdToneFile.h"

#include "app/CDlgProjectSaveAs.h"
#include "app/DefaultProgramParts.h"
#include "app/import/CDlgImportFile.h"
#include "app/import/CDlgImportProgress.h"
#include "app/import/CLDControllerImportImp.h"
#include "app/import/tests/ImportTestSupport.h"
#include "editing/timeline/CLDOutputTrackPlayListView.h"
#include "editing/timeline/CLDOutputTrackTimeline.h"
#include "model/play/CBwPlayList.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/TwCsCore.h"
#include "platform/ui/CByteLimitEdit.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/controllers/CLDViewImport.h"
#include "shell/startup/CBrantwellApp.h"
#include "shell/stage/tests/StageFakes.h"
#include "soundpool/converter/CDsAudioConverter.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <QTest>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstring>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// POSIX leaves this declaration to the program. It is read below to build the environment of the
// second process.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Turns each call from the import into a line of text, so a test can compare the whole sequence,
// order included, in one check.
class Views final : public CLDViewImport {
public:
    // The duration is in frames and is cut to a whole number: 66150.0 gives "section 66150", with
    // " first" added when the flag is set.
    int OnImportSection(double duration, const std::string&, bool first) override
    {
        events.push_back("section " + std::to_string(static_cast<int64_t>(duration)) + (first ? " first" : ""));
        return 0;
    }
    int OnImportDone(ILDProject*) override
    {
        events.push_back("done");
        return 0;
    }
    int OnImportFormat(int channels, int bits, int rate) override
    {
        events.push_back("format " + std::to_string(channels) + " " + std::to_string(bits) + " " +
                         std::to_string(rate));
        return 0;
    }
    // Grows over all imports of a test and is not cleared between them, so a test must check it
    // before starting another import.
    std::vector<std::string> events;
};

// Gives each section as "start-end" in whole frames, for example "0-44100". A null project or one
// of another type gives an empty list, which then fails the caller's comparison.
std::vector<std::string> Sections(ILDProject* project)
{
    std::vector<std::string> out;
    auto* model = dynamic_cast<CLDModelProject*>(project);
    if (model == nullptr)
        return out;
    CBwPlayList* list = model->Model().GetPlayer();
    int count = 0;
    (void)list->GetItemCount(count);
    for (int i = 0; i < count; ++i) {
        double start = 0, end = 0;
        (void)list->GetSectionTimes(i, start, end);
        out.push_back(std::to_string(static_cast<int64_t>(start)) + "-" + std::to_string(static_cast<int64_t>(end)));
    }
    return out;
}

// The result of saving is dropped: the pictures are for people to look at, and a failed one does
// not fail the test.
void Shot(QWidget& widget, const char* name)
{
    fs::create_directories(QVLD_SCREENSHOT_DIR);
    (void)widget.grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/" + name));
}

// Holds the sources, the fakes and the dialog helpers that the tests share. Helpers that answer a
// dialog must be called before the step that opens it.
class ImportEndToEndTest : public startuptest::StartupHostTest {
protected:
    // The base comes first because the settings and message texts written here build on what it
    // prepares.
    void SetUp() override
    {
        StartupHostTest::SetUp();
        UseWorkFolder(work);
        // DSD work is available: a DSD driver is chosen.
        CBWRegistry dsd;
        dsd.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver\\DSD");
        dsd.WriteString("AsioDsdDriverName0", "Fake DSD", true);
        const std::string plugins = (sandbox.Root() / "plugins").string();
        fs::create_directories(plugins);
        // The source is set for the whole process and is called after this method has returned, so
        // the folder is captured by value. Detach hands the reference to the caller, who must
        // release it.
        CDsAudioConverter::SetManagerSource([plugins](platform::twcs::ITwCsManager** out) {
            *out = platform::MakeCom<platform::twcs::CTwCsManager>(plugins).Detach();
            return S_OK;
        });
        // Every question is answered with yes unless a test changes this.
        messages.answer = IDYES;
        // The texts are their own numbers, so a test can tell from the text alone which question
        // was asked.
        for (uint32_t id : {8006u, 8014u})
            messages.texts[id] = std::to_string(id);
        messages.texts[4] = "New Project";
        messages.texts[1] = "smp";
        // a.wav lasts 44100 frames, one second; b.dsf comes out as 66150 frames, one and a half.
        // The section positions expected below follow from these two lengths.
        pooltest::WriteTone(Source("a.wav"), 2, 16, 44100, 44100);
        pooltest::WriteSilentDsf(Source("b.dsf"), 66150);
    }
    void TearDown() override
    {
        // The source would otherwise stay in force for later tests, with a plug-in folder from
        // this test's sandbox.
        CDsAudioConverter::SetManagerSource(nullptr);
        StartupHostTest::TearDown();
    }
    std::string Source(const char* name) const { return (sources / name).string(); }
    // The program's own parts except for the two play managers, which become fakes so that no
    // audio device is needed. The lambdas capture the fixture, so the parts must not be used after
    // it is gone.
    CProgramParts Parts()
    {
        CProgramParts parts = DefaultProgramParts();
        parts.pcmManager = [this](CZuStageCustom&) { return std::make_unique<FakePlayRecordManager>(pcm); };
        parts.dsdManager = [this](CZuStageCustom&) { return std::make_unique<FakePlayRecordManager>(dsd); };
        return parts;
    }
    // Chooses the files in the import dialog once it is up, with a screenshot.
    void ChooseWhenShown(std::vector<std::string> names, const char* shot)
    {
        // The names are captured by value because this function returns long before the timer
        // fires, inside the dialog's own event loop.
        QTimer::singleShot(50, [this, names, shot] {
            auto* dialog = dynamic_cast<CDlgImportFile*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                ADD_FAILURE() << "no import dialog";
                return;
            }
            // Taken before the directory is changed below, so it is the folder the dialog chose by
            // itself.
            openedIn.push_back(dialog->directory().absolutePath().toStdString());
            filters = dialog->nameFilters().join('\n').toStdString();
            dialog->setDirectory(QString::fromStdString(sources.string()));
            // Several files go into the name box as quoted names with spaces between, such as
            // "a.wav" "b.dsf".
            QStringList quoted;
            for (const auto& n : names)
                quoted << QString::fromStdString("\"" + n + "\"");
            // The dialog leaves the name box alone while it has the focus.
            if (QWidget* focused = dialog->focusWidget())
                focused->clearFocus();
            dialog->selectFile(quoted.join(' '));
            // Called directly, so that the dialog has dealt with the new selection before the
            // picture is taken and the dialog accepted.
            dialog->OnSelectionChanged();
            dialog->resize(900, 640);
            Shot(*dialog, shot);
            dialog->accept();
        });
    }
    // Must be called before the import starts, or the progress window could come and go unseen.
    // The picture is taken from the watch's callback, while that window is up.
    void WatchProgress(CZuStageCustom& stage)
    {
        progressWatch = std::make_unique<importtest::ProgressShownWatch>(
            dynamic_cast<CLDControllerImportImp*>(stage.Controllers().import),
            [](QWidget& progress) { Shot(progress, "import-progress.png"); });
    }
    // Works like the import helper: the timer has to be set before the save, which stays in the
    // modal dialog until this accepts it.
    void SaveAsWhenShown(const std::string& name)
    {
        QTimer::singleShot(50, [name] {
            auto* dialog = dynamic_cast<CDlgProjectSaveAs*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                ADD_FAILURE() << "no save-as dialog";
                return;
            }
            dialog->NameEdit().setText(QString::fromStdString(name));
            Shot(*dialog, "save-as.png");
            dialog->accept();
        });
    }

    // The base class with its sandbox is built first, so its root is ready here. The killed run
    // points this and the work folder at another sandbox after SetUp.
    fs::path sources = sandbox.Root();
    std::vector<std::string> openedIn; // the folder each import dialog opened in
    std::string filters;               // the file types the last import dialog offered
    fs::path work = sandbox.Root() / "work";
    FakeManagerState pcm, dsd;
    // The tests add it to the import controller and do not remove it, so it has to live as long as
    // the fixture.
    Views views;
    std::unique_ptr<importtest::ProgressShownWatch> progressWatch;
};

// Follows a mixed import through to disk and back: two files into one project, a third on top,
// then save, new project and reopen. The sections must read the same after reopening as before
// saving.
TEST_F(ImportEndToEndTest, CtrlIImportsAWaveAndADsfIntoAPcmProjectThatSavesAndReopens)
{
    bool checked = false;
    const int code = Run(Parts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_NE(stage.Controllers().import, nullptr);
        (void)stage.Controllers().import->AddView(&views);
        ASSERT_TRUE(stage.NewProject());
        ILDProject* project = stage.GetProjectController().GetProject();
        ASSERT_NE(project, nullptr);
        // With 24 bits the project differs from the 16-bit a.wav, so the word length of the source
        // and of the project cannot be mixed up.
        project->SetAudioFormat({2, 24, 44100});
        WatchProgress(stage);
        ChooseWhenShown({"a.wav", "b.dsf"}, "import-dialog-pcm.png");
        QApplication::setActiveWindow(&window);
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
        EXPECT_TRUE(progressWatch->Shown());
        // Ends the watch here, so the second import below is not watched.
        progressWatch.reset();
        std::vector<std::string> asked;
        for (const auto& shown : messages.shown)
            asked.push_back(shown.text);
        // The whole list is compared, so a second question or an error report would fail it too.
        EXPECT_EQ(asked, std::vector<std::string>{"8006"});
        const fs::path sound = fs::path(project->GetFolder()) / project->GetSoundFolderName();
        EXPECT_TRUE(fs::exists(sound / "a.wav")) << sound;
        EXPECT_TRUE(fs::exists(sound / "b.wav")) << sound;
        // A section starts one frame after the end of the one before: 44100 + 1 = 44101, and 44101
        // + 66150 = 110251.
        EXPECT_EQ(Sections(project), (std::vector<std::string>{"0-44100", "44101-110251"}));
        // The format told is that of the first file, 16 bits, and not the project's 24. The
        // durations are lengths, so they lack the one-frame gap of the positions.
        EXPECT_EQ(views.events,
                  (std::vector<std::string>{"format 2 16 44100", "section 44100 first", "section 66150", "done"}));

        // The next import opens where the files came from.
        ChooseWhenShown({"a.wav"}, "import-dialog-again.png");
        QApplication::setActiveWindow(&window);
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
        ASSERT_EQ(openedIn.size(), 2u);
        EXPECT_EQ(fs::path(openedIn[1]), sources);
        // The same file again becomes a further section: 110251 + 1 = 110252, and 110252 + 44100 =
        // 154352.
        EXPECT_EQ(Sections(project), (std::vector<std::string>{"0-44100", "44101-110251", "110252-154352"}));

        SaveAsWhenShown("Album");
        EXPECT_TRUE(stage.SaveProjectAs());
        const std::string saved = (work / "Album" / "Album.smp").string();
        ASSERT_TRUE(fs::exists(saved));
        EXPECT_TRUE(fs::exists(work / "Album" / project->GetSoundFolderName() / "b.wav"));
        // A new project comes in between, so the sections compared next must have been read from
        // the saved file. The project is also fetched anew, as the earlier pointer belongs to the
        // one that was replaced.
        ASSERT_TRUE(stage.NewProject());
        ASSERT_TRUE(stage.OpenProjectFromPath(saved));
        EXPECT_EQ(Sections(stage.GetProjectController().GetProject()),
                  (std::vector<std::string>{"0-44100", "44101-110251", "110252-154352"}));
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

TEST_F(ImportEndToEndTest, WithoutDsdWorkADsfIsOfferedAndConvertedIntoAStereoPcmProject)
{
    // Undoes the driver choice made in SetUp; the ASSERT below makes sure that this took effect
    // before the program starts.
    CBWRegistry dsdDriver;
    dsdDriver.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver\\DSD");
    dsdDriver.WriteString("AsioDsdDriverName0", "", true);
    ASSERT_FALSE(IsDSDAvailable());
    bool checked = false;
    const int code = Run(Parts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        (void)stage.Controllers().import->AddView(&views);
        ASSERT_TRUE(stage.NewProject());
        ILDProject* project = stage.GetProjectController().GetProject();
        ASSERT_NE(project, nullptr);
        ASSERT_EQ(project->GetMode(), 1);
        ASSERT_EQ(project->GetAudioFormat().channels, 2);
        // Brings in the program's real texts, which the check of the file types needs. The short
        // text for 8006 must be set after it, or the question could not be recognised by its
        // number.
        UseProgramTexts();
        messages.texts[8006] = "8006";
        ChooseWhenShown({"b.dsf"}, "import-dialog-pcm-no-dsd.png");
        QApplication::setActiveWindow(&window);
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
        EXPECT_NE(filters.find("DSD files, converted to PCM"), std::string::npos) << filters;
        std::vector<std::string> asked;
        for (const auto& shown : messages.shown)
            asked.push_back(shown.text);
        EXPECT_EQ(asked, std::vector<std::string>{"8006"});
        const fs::path wave = fs::path(project->GetFolder()) / project->GetSoundFolderName() / "b.wav";
        const std::vector<uint8_t> bytes = pooltest::ReadAll(wave.string());
        // The header fields read below lie within the first 44 bytes, so a shorter file has to
        // stop the test here.
        ASSERT_GE(bytes.size(), 44u) << wave;
        // The project's stereo PCM at 44100 Hz: 66150 frames of near silence.
        const LDAudioFormat format = project->GetAudioFormat();
        const int width = format.bits / 8;
        ASSERT_TRUE(width == 2 || width == 3) << format.bits;
        // Fixed places in a plain 44-byte WAVE header: channels at 22, rate at 24, bits at 34 and
        // the size of the sound data at 40, all little-endian.
        EXPECT_EQ(pooltest::Le(bytes, 22, 2), 2u);
        EXPECT_EQ(pooltest::Le(bytes, 24, 4), 44100u);
        EXPECT_EQ(pooltest::Le(bytes, 34, 2), uint64_t(format.bits));
        // Frames times two channels times bytes per sample: at 16 bits 66150 * 2 * 2 = 264600, and
        // with the header the file has 264644 bytes.
        EXPECT_EQ(pooltest::Le(bytes, 40, 4), uint64_t(66150 * 2 * width));
        EXPECT_EQ(bytes.size(), 44 + size_t(66150 * 2 * width));
        // Past the conversion filter's first settling.
        int64_t loudest = 0;
        // Skips the first 4410 frames, a tenth of a second, then visits the samples of both
        // channels in turn. The end condition keeps an incomplete last sample from being read.
        for (size_t at = 44 + size_t(4410 * 2 * width); at + size_t(width) <= bytes.size(); at += size_t(width)) {
            // Moves the sample's sign bit to the top of 64 bits and back, which extends the sign:
            // at 16 bits the shift is 48 and 0xFFFF becomes -1.
            const int shift = 64 - 8 * width;
            const int64_t value = int64_t(pooltest::Le(bytes, at, width) << shift) >> shift;
            loudest = std::max<int64_t>(loudest, value < 0 ? -value : value);
        }
        // The limit is 1/512 of full scale for either width: 64 of 32768 at 16 bits, 16384 of
        // 8388608 at 24 bits.
        EXPECT_LT(loudest, int64_t(1) << (8 * width - 10)) << "not below -54 dB of full scale";
        EXPECT_EQ(Sections(project), std::vector<std::string>{"0-66150"});
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

TEST_F(ImportEndToEndTest, ADsfIntoADsdProjectGetsItsReferenceFile)
{
    bool checked = false;
    const int code = Run(Parts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        (void)stage.Controllers().import->AddView(&views);
        // The mode has to be chosen before NewProject, since it decides what kind of project is
        // made.
        stage.GetProjectController().SetProjectMode(2);
        ASSERT_TRUE(stage.NewProject());
        ILDProject* project = stage.GetProjectController().GetProject();
        ASSERT_NE(project, nullptr);
        ASSERT_EQ(project->GetMode(), 2);
        ChooseWhenShown({"b.dsf"}, "import-dialog-dsd.png");
        QApplication::setActiveWindow(&window);
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
        const fs::path sound = fs::path(project->GetFolder()) / project->GetSoundFolderName();
        EXPECT_TRUE(fs::exists(sound / "b.dsf")) << sound;
        // The reference's name is left open: a file with the WAVE extension anywhere directly in
        // the sound folder will do.
        bool reference = false;
        for (const auto& entry : fs::directory_iterator(sound))
            reference |= entry.path().extension() == ".wav";
        EXPECT_TRUE(reference) << "a reference WAVE beside the DSF";
        EXPECT_EQ(Sections(project), std::vector<std::string>{"0-66150"});
        ASSERT_FALSE(views.events.empty());
        // Only the first event is compared; for a DSF it carries 64 where a WAVE has its word
        // length.
        EXPECT_EQ(views.events.front(), "format 2 64 44100");
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// Walks through the steps after an import and checks model and views apart, so a track lost from
// the project can be told from one that is merely not shown.
TEST_F(ImportEndToEndTest, ADsdProjectKeepsItsTrackInTheEditingStepAfterTheOutputAndProjectSteps)
{
    bool checked = false;
    const int code = Run(Parts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        stage.GetProjectController().SetProjectMode(2);
        ASSERT_TRUE(stage.NewProject());
        ChooseWhenShown({"b.dsf"}, "import-dialog-dsd-steps.png");
        QApplication::setActiveWindow(&window);
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
        ILDProject* project = stage.GetProjectController().GetProject();
        ASSERT_EQ(Sections(project), std::vector<std::string>{"0-66150"});
        // Found before the steps change and used after them, so the same items must survive the
        // whole walk.
        auto* timeline =
            dynamic_cast<CLDOutputTrackTimeline*>(stage.FindItem("TrackTimelineEdit", "CLDOutputTrackTimeline"));
        auto* list = dynamic_cast<CLDOutputTrackPlayListView*>(
            stage.FindItem("PlayListOnStep1Hint2", "CLDOutputTrackPlayListView"));
        ASSERT_NE(timeline, nullptr);
        ASSERT_NE(list, nullptr);
        auto* total = stage.FindItem("RecordingTotalTime");
        ASSERT_NE(total, nullptr);
        // Ends on the step it began the walk with, so the views have been left and entered again
        // when they are checked.
        for (const char* scene : {"Step2", "Step3", "Step0", "Step2"}) {
            Go(stage, scene);
            ASSERT_EQ(stage.GetSceneChanger().GetCurrentScene(), scene);
        }
        EXPECT_EQ(Sections(project), std::vector<std::string>{"0-66150"});
        EXPECT_EQ(timeline->GetRowCount(), 1) << "the time line's row";
        EXPECT_EQ(list->GetLineCount(), 1) << "the track list's line";
        // The 66150 frames last 1.5 s, which the display shows as 2 s and does not cut down to 1.
        EXPECT_EQ(total->GetText(), "0:00:02") << "the total time";
        window.resize(1280, 800);
        Shot(window, "dsd-editing-after-output-and-project.png");
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

TEST_F(ImportEndToEndTest, DamagedFilesAreNamedWithTheirReasonAndACutWaveGivesWhatItHolds)
{
    // A WAVE cut off after its first 300000 bytes (its header promises ten seconds), and
    // a file of the name of a WAVE that holds no sound.
    pooltest::WriteTone(Source("cut.wav"), 2, 16, 44100, 441000);
    fs::resize_file(Source("cut.wav"), 300000);
    platform::testing::RegistrySandbox::WriteFile(Source("noise.wav"), std::string(5000, '\x5a'));
    // A stereo 16-bit frame takes four bytes after the 44-byte header: (300000 - 44) / 4 = 74989
    // frames, or 1.70 s at 44100 Hz.
    const uint32_t cutFrames = (300000 - 44) / 4;
    // Text 8040 frames the whole report and takes the list of files in its place holder; the other
    // two are the reasons given per file.
    messages.texts[8040] = "8040 %s";
    messages.texts[8041] = "unreadable";
    messages.texts[8045] = "cut at %s s";
    bool checked = false;
    const int code = Run(Parts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(stage.NewProject());
        ILDProject* project = stage.GetProjectController().GetProject();
        ASSERT_NE(project, nullptr);
        // The same format as the WAVE files, so they are copied and not converted, and the copy's
        // bytes can be checked exactly.
        project->SetAudioFormat({2, 16, 44100});
        ChooseWhenShown({"a.wav", "cut.wav", "noise.wav"}, "import-dialog-damaged.png");
        QApplication::setActiveWindow(&window);
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
        std::vector<std::string> reported;
        for (const auto& shown : messages.shown)
            if (shown.text.rfind("8040", 0) == 0)
                reported.push_back(shown.text);
        // One box covers both files. The refused file comes first although it was chosen last, and
        // a.wav, which went in whole, is not named.
        EXPECT_EQ(reported, std::vector<std::string>{"8040 noise.wav: unreadable\ncut.wav: cut at 1.7 s"});
        const fs::path sound = fs::path(project->GetFolder()) / project->GetSoundFolderName();
        std::vector<std::string> copied;
        for (const auto& entry : fs::directory_iterator(sound))
            if (entry.path().extension() == ".wav")
                copied.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order. That noise.wav is absent shows that a refused
        // file leaves nothing behind.
        std::sort(copied.begin(), copied.end());
        EXPECT_EQ(copied, (std::vector<std::string>{"a.wav", "cut.wav"}));
        // The cut file's section has the length that was readable: 44101 + 74989 = 119090.
        EXPECT_EQ(Sections(project),
                  (std::vector<std::string>{"0-44100", "44101-" + std::to_string(44101 + cutFrames)}));
        // The copy holds the readable part with sizes that say so; the user's file is as it was.
        EXPECT_EQ(fs::file_size(sound / "cut.wav"), 44u + cutFrames * 4);
        const std::string head = platform::testing::RegistrySandbox::ReadFile(sound / "cut.wav").substr(0, 44);
        // Reads a little-endian 32-bit number. The cast to uint8_t matters where char is signed: a
        // byte above 0x7F would otherwise spread its sign over the upper bits.
        const auto u32 = [&head](size_t at) {
            return uint32_t(uint8_t(head[at])) | uint32_t(uint8_t(head[at + 1])) << 8 |
                   uint32_t(uint8_t(head[at + 2])) << 16 | uint32_t(uint8_t(head[at + 3])) << 24;
        };
        // The RIFF size leaves out its own first eight bytes: 36 + 299956 = 299992. The source's
        // header promised 1764000 bytes of sound, so a copied header would fail here.
        EXPECT_EQ(u32(4), 36u + cutFrames * 4);
        EXPECT_EQ(u32(40), cutFrames * 4);
        EXPECT_EQ(fs::file_size(Source("cut.wav")), 300000u);
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// Imports that change the sound are told in the import's report with the file's name: a
// 48 kHz WAVE cut short, which the conversion to the project's rate reads as far as it goes
// and writes whole, and a DSF at 70 % modulation, whose PCM is held at full scale where the
// sound goes past 50 %.
TEST_F(ImportEndToEndTest, ACutWaveConvertedAndADsfAboveFullScaleAreNamedInTheReport)
{
    // The header promises eight seconds; the file holds 81600 frames, 1.7 s.
    pooltest::WriteTone(Source("cut48.wav"), 2, 16, 48000, 8 * 48000);
    // 81600 frames at 48000 Hz are 1.7 s; the length is given in the source's rate, not the
    // project's.
    fs::resize_file(Source("cut48.wav"), 44 + 81600 * 4);
    dsdtone::WriteDsdTones(Source("loud.dsf"), 44100, 1.75);
    messages.texts[8040] = "8040 %s";
    messages.texts[8045] = "cut at %s s";
    messages.texts[11137] = "clipped %lld";
    bool checked = false;
    const int code = Run(Parts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(stage.NewProject());
        ILDProject* project = stage.GetProjectController().GetProject();
        ASSERT_NE(project, nullptr);
        // The 16 bits are relied on below, where the converted file is read two bytes at a time.
        project->SetAudioFormat({2, 16, 44100});
        ChooseWhenShown({"cut48.wav", "loud.dsf"}, "import-dialog-changed-sound.png");
        QApplication::setActiveWindow(&window);
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
        std::vector<std::string> reported;
        for (const auto& shown : messages.shown)
            if (shown.text.rfind("8040 ", 0) == 0)
                reported.push_back(shown.text.substr(5));
        ASSERT_EQ(reported.size(), 1u) << "one report at the end of the import";

        // The converted DSF's samples at full scale, counted here from its bytes.
        const fs::path made = fs::path(project->GetFolder()) / project->GetSoundFolderName() / "loud.wav";
        const std::vector<uint8_t> bytes = pooltest::ReadAll(made.string());
        ASSERT_GT(bytes.size(), 44u) << made;
        int64_t full = 0, leftFull = 0;
        // Samples alternate between left and right, so an even n is the left channel.
        for (size_t at = 44, n = 0; at + 2 <= bytes.size(); at += 2, ++n) {
            const auto value = static_cast<int16_t>(pooltest::Le(bytes, at, 2));
            // Both ends count, and -32768 along with -32767, so a sample held at either negative
            // limit is not missed.
            if (value >= 32767 || value <= -32767) {
                ++full;
                leftFull += n % 2 == 0 ? 1 : 0;
            }
        }
        // The left tone at 1.4 of full scale stays past it for 1 - 2 asin(1 / 1.4) / pi of
        // the time (49 %; the modulator's and the conversion's levels are kept to a few
        // percent, which moves that share by some points); the right one, at 0.7, never
        // reaches it.
        const double share = 1.0 - 2.0 * std::asin(1.0 / 1.4) / dsdtone::kPi;
        // The share works out at about 0.49, so with the tolerance between some 18200 and 25300 of
        // the 44100 left samples may be at full scale.
        EXPECT_NEAR(static_cast<double>(leftFull) / 44100.0, share, 0.08);
        // Equal counts mean that the right channel has no sample at full scale.
        EXPECT_EQ(full, leftFull);
        std::vector<std::string> lines;
        std::stringstream text(reported[0]);
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        // Sorted, so the order of the files within the report does not matter here. The clipped
        // count must match the one taken from the file exactly.
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, (std::vector<std::string>{"cut48.wav: cut at 1.7 s", "loud.dsf: clipped " + std::to_string(full)}));
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// The program that is killed runs as this test's own executable with this variable
// naming the first run's sandbox: its settings, its work folder and its sources.
constexpr const char* kKilledRunRoot = "QVLD_KILLED_IMPORT_ROOT";

// Runs in two processes. The first starts this same test again with the variable set; that copy
// takes the branch below, imports and dies. The first then starts the program on the same sandbox
// and checks the recovery.
TEST_F(ImportEndToEndTest, AnImportOfAProgramKilledBeforeSavingIsOfferedAsAProjectAtTheNextStart)
{
    if (const char* root = std::getenv(kKilledRunRoot)) {
        // The killed run: an import into a new project, then SIGKILL before any save.
        sources = root;
        // SetUp has already run here with a sandbox of its own, so paths and registry folders are
        // all turned to the first run's before the program starts.
        work = sources / "work";
        ::setenv("QVLD_REGISTRY_USER_DIR", (sources / "user").c_str(), 1);
        ::setenv("QVLD_REGISTRY_MACHINE_DIR", (sources / "machine").c_str(), 1);
        (void)Run(Parts(), [&](CBrantwellDlg& window) {
            CZuStageCustom& stage = window.Stage();
            ASSERT_TRUE(stage.NewProject());
            ChooseWhenShown({"a.wav"}, "import-before-kill.png");
            QApplication::setActiveWindow(&window);
            QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
            ::raise(SIGKILL);
        });
        ADD_FAILURE() << "the run was not killed";
        return;
    }

    // Limits the second process to this one test.
    const std::string filter = std::string("--gtest_filter=") + testing::UnitTest::GetInstance()->current_test_suite()->name() +
                               "." + testing::UnitTest::GetInstance()->current_test_info()->name();
    // The environment below holds pointers into these strings, so they must live until the spawn
    // has been made.
    const std::string rootVar = std::string(kKilledRunRoot) + "=" + sandbox.Root().string();
    const std::string tmpVar = "QVLD_TEST_TMP=" + (sandbox.Root() / "killed-run").string();
    std::vector<char*> env;
    // The old entry for the temporary folder is left out, since with two entries of one name it is
    // open which counts. The 14 is the length of "QVLD_TEST_TMP=".
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "QVLD_TEST_TMP=", 14) != 0)
            env.push_back(*e);
    env.push_back(const_cast<char*>(rootVar.c_str()));
    env.push_back(const_cast<char*>(tmpVar.c_str()));
    // Both arrays handed to the spawn must end with a null pointer.
    env.push_back(nullptr);
    // On Linux this link leads to the running executable, however the test was started.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    pid_t ended = 0;
    // waitpid gives 0 while the process runs, so the loop looks every 50 ms for up to three
    // minutes. An error gives -1, which ends the loop with status 0 and fails the signal check
    // below.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
         (ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Killed and waited for, so that it neither goes on writing to the sandbox nor stays behind as
    // a zombie.
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        (void)::waitpid(pid, &status, 0);
        FAIL() << "the killed run did not end within 3 minutes";
    }
    // An ordinary exit would mean that the second process never reached its SIGKILL, and nothing
    // after this would test a crash.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    // The folder's name is the text set for message 4 in SetUp with a dot before it.
    const fs::path left = work / ".New Project";
    std::vector<fs::path> takes;
    for (const auto& entry : fs::recursive_directory_iterator(left))
        if (entry.path().filename() == "a.wav")
            takes.push_back(entry.path());
    ASSERT_EQ(takes.size(), 1u) << "the import is in the folder for new projects";
    // Read now, because the next start is expected to move the project out of this folder.
    const std::string imported = platform::testing::RegistrySandbox::ReadFile(takes[0]);

    // The next start offers the import as a project; the user keeps it.
    for (uint32_t id : {12043u, 12044u})
        messages.texts[id] = std::to_string(id);
    messages.texts[12046] = "Recovered Project";
    // Cleared so that the list checked below holds only what the next start shows.
    messages.shown.clear();
    messages.answer = IDYES;
    bool checked = false;
    const int code = Run(Parts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        std::vector<std::string> asked;
        for (const auto& shown : messages.shown)
            asked.push_back(shown.text);
        // Both boxes are already there when the steps begin, so they were shown during the start
        // itself.
        EXPECT_EQ(asked, (std::vector<std::string>{"12043", "12044"}));
        const fs::path kept = work / "Recovered Project";
        fs::path file;
        for (const auto& entry : fs::directory_iterator(kept))
            if (entry.path().extension() == ".smp")
                file = entry.path();
        ASSERT_FALSE(file.empty()) << "no project file in " << kept;
        ASSERT_TRUE(stage.NewProject()); // the folder for new projects is free again
        ASSERT_TRUE(stage.OpenProjectFromPath(file.string()));
        ILDProject* project = stage.GetProjectController().GetProject();
        EXPECT_EQ(Sections(project), std::vector<std::string>{"0-44100"});
        // The file is looked for at the same place within the kept project as it had in the folder
        // for new projects, and must be the same byte for byte.
        EXPECT_EQ(platform::testing::RegistrySandbox::ReadFile(kept / fs::relative(takes[0], left)), imported);
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
