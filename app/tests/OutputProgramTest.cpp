// The output step as a user runs it in the program: a small PCM project opened from its
// file, Step3, WAVE files into a folder chosen in the folder browser, Start; the run's
// questions are answered by a script (its progress dialog is the program's own) and the
// written files are read back.

#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "output/controllers/OutputParts.h"
#include "output/views/OutputDialogs.h"
#include "output/views/OutputViews.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/tests/StageFakes.h"
#include "soundpool/tests/PoolTestSupport.h"

#include "platform/ui/stage/CZuStageView.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"
#include "shell/common/ui/tests/UiDialogTestSupport.h"

#include <QFileDialog>
#include <QLabel>

#include <algorithm>
#include <cstdlib>

namespace {

namespace fs = std::filesystem;

void Shot(QWidget& widget, const std::string& name)
{
    fs::create_directories(QVLD_SCREENSHOT_DIR);
    (void)widget.grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/" + name + ".png"));
}

// The samples of a 16-bit WAVE's data chunk, channels interleaved.
std::vector<int16_t> Samples(const std::string& path)
{
    const std::vector<uint8_t> bytes = pooltest::ReadAll(path);
    std::vector<int16_t> out;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const auto size = static_cast<size_t>(pooltest::Le(bytes, at + 4, 4));
        if (std::string(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at) + 4) == "data") {
            for (size_t i = at + 8; i + 1 < at + 8 + size && i + 1 < bytes.size(); i += 2)
                out.push_back(static_cast<int16_t>(pooltest::Le(bytes, i, 2)));
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

class OutputProgramTest : public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        UseWorkFolder(work);
        messages.answer = IDOK;
    }
    // Builds the project in the program's own project object: one edit track over the
    // tone, two play-list tracks of 1 s and 0.5 s.
    void BuildProject(CLDModelProject& project, int bits = 16, int channels = 2)
    {
        CLDProject& model = project.Model();
        model.SetAudioFormat(channels, bits, 44100);
        model.SetName("Album");
        CMtManager* manager = model.GetManager();
        ASSERT_EQ(manager->SetSampleRate(44100), S_OK);
        int index = -1;
        ASSERT_EQ(manager->AddEditTrack(&index, channels, 0, 0), S_OK);
        std::unique_ptr<CMtSoundSegment> segment = manager->CreateSoundSegment();
        auto source = std::make_unique<CBWSoundFile>(nullptr);
        ASSERT_EQ(source->SetFileName(tone), S_OK);
        ASSERT_EQ(segment->SetSoundSourceRange(std::move(source), 0, 0, 0), S_OK);
        ASSERT_EQ(segment->SetChannelCount(channels), S_OK); // as an import gives it the file's
        ASSERT_EQ(segment->SetJoinRamp(0), S_OK);
        ASSERT_EQ(manager->AddElement(index, std::move(segment)), S_OK);
        manager->GetEditTrack(index)->UpdateRange();
        ASSERT_EQ(manager->SetSongOutputGain(1.0f), S_OK);
        CBwPlayList* list = model.GetPlayer();
        ASSERT_EQ(list->AddSection(0, 44100), S_OK);
        ASSERT_EQ(list->SetSectionName(0, "One"), S_OK);
        ASSERT_EQ(list->AddSection(44100, 66150), S_OK);
        ASSERT_EQ(list->SetSectionName(1, "Two"), S_OK);
    }
    // Chooses `folder` in the folder browser once it is up.
    void ChooseFolderWhenShown(const fs::path& folder)
    {
        QObject::connect(&browserProbe, &QTimer::timeout, [this, folder] {
            auto* dialog = dynamic_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            browserProbe.stop();
            dialog->setDirectory(QString::fromStdString(folder.parent_path().string()));
            // The dialog leaves the name box alone while it has the focus.
            if (QWidget* focused = dialog->focusWidget())
                focused->clearFocus();
            dialog->selectFile(QString::fromStdString(folder.string()));
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        browserProbe.start(10);
    }

    // The program's parts with play/record managers that open no device.
    CProgramParts PartsWithoutDevices()
    {
        CProgramParts parts = DefaultProgramParts();
        parts.pcmManager = [this](CZuStageCustom&) { return std::make_unique<FakePlayRecordManager>(pcm); };
        parts.dsdManager = [this](CZuStageCustom&) { return std::make_unique<FakePlayRecordManager>(dsd); };
        return parts;
    }

    fs::path work = sandbox.Root() / "work";
    std::string tone = (sandbox.Root() / "tone.wav").string();
    QTimer browserProbe;
    FakeManagerState pcm, dsd;
};

TEST_F(OutputProgramTest, StartWritesTheProjectsTracksAsWaveFilesIntoTheChosenFolder)
{
    pooltest::WriteTone(tone, 2, 16, 44100, 88200);
    const fs::path target = sandbox.Root() / "exported";
    fs::create_directories(target);
    const fs::path file = work / "Album" / "Album.smp";
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(stage.NewProject());
        auto* built = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_NE(built, nullptr);
        BuildProject(*built);
        ASSERT_TRUE(stage.GetProjectController().SaveProjectTo(file.string()));
        ASSERT_TRUE(stage.NewProject());
        ASSERT_TRUE(stage.OpenProjectFromPath(file.string()));
        ASSERT_EQ(stage.GetProjectController().GetProject()->GetPlayListItemCount(), 2);

        Go(stage, "Step3");
        auto* main = dynamic_cast<CLDSelectOutputMain*>(stage.FindItem("Step3Main", "CLDSelectOutputMain"));
        ASSERT_NE(main, nullptr);
        // Every box of the run is answered with OK as a user would; their texts are kept.
        std::vector<std::string> boxTexts;
        uitest::BoxAnswerer boxes(IDOK, [&boxTexts](CAutoCloseMessageBox& box) {
            const auto* text = qobject_cast<QLabel*>(platform::ui::FindControl(box, CAutoCloseMessageBox::kTextControl));
            boxTexts.push_back(text != nullptr ? text->text().toStdString() : std::string());
        });
        CLDControllerOutputImp& output = stage.FindExtension<CLDOutputExtension>()->GetOutputController();
        stage.DispatchCommand({"Step3Main", "OnFileSetting", {"", "", ""}, {}, {}});
        ASSERT_EQ(output.GetOutputKind(), kOutputWave);
        // The icons follow their setting buttons as the stage draws them; the mouse
        // resting on the disc button lights its icon until it leaves.
        auto* view = window.findChild<platform::ui::stage::CZuStageView*>();
        ASSERT_NE(view, nullptr);
        platform::ui::stage::CZuItem* discIcon = stage.FindItem("CDRIcon");
        ASSERT_NE(discIcon, nullptr);
        (void)view->grab();
        EXPECT_EQ(stage.FindItem("WaveFileIcon")->GetMode(), "active");
        EXPECT_EQ(discIcon->GetMode(), "inactive");
        const platform::ui::stage::CZuRect disc = stage.FindItem("ButtonCDRSetting")->StageRect();
        stage.MouseMove(disc.x + disc.w / 2, disc.y + disc.h / 2);
        (void)view->grab();
        EXPECT_EQ(discIcon->GetMode(), "hot");
        stage.MouseLeave();
        (void)view->grab();
        EXPECT_EQ(discIcon->GetMode(), "inactive");
        ChooseFolderWhenShown(target);
        stage.DispatchCommand({"SelectWaveFile", "OnBrowse", {"", "", ""}, {}, {}});
        const fs::path folder = output.GetOutputFolder();
        EXPECT_EQ(folder, target / "Album");
        EXPECT_EQ(stage.FindItem("TextBoxSelectWaveFileOnStep3FileName")->GetText(), folder.string());
        ASSERT_TRUE(stage.FindItem("ButtonOutputStart")->IsEnabled());

        stage.DispatchCommand({"Step3Main", "OnOutputStart", {"", "", ""}, {}, {}});
        ASSERT_TRUE(main->IsObserving());
        // The run's progress dialog is made on this thread before the run's threads start.
        IOutputProgress* progress = main->Worker(kOutputWave)->GetProgressDialog();
        ASSERT_NE(progress, nullptr);
        // The run ends with its closing question answered; the observer then ends.
        WaitWithMessageLoop([&] { return !main->IsObserving(); });
        EXPECT_EQ(boxTexts, std::vector<std::string>{LoadMessageText(11017)});
        EXPECT_EQ(output.IsMasteringRunning(), 0);
        EXPECT_EQ(main->Worker(kOutputWave)->GetProgressDialog(), progress);
        EXPECT_FALSE(progress->IsShown());

        std::vector<fs::path> written;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".wav")
                written.push_back(entry.path());
        std::sort(written.begin(), written.end());
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written[0].filename(), "01-One.wav");
        EXPECT_EQ(written[1].filename(), "02-Two.wav");
        const std::vector<int16_t> source = Samples(tone);
        const std::vector<int16_t> one = Samples(written[0].string());
        const std::vector<int16_t> two = Samples(written[1].string());
        EXPECT_EQ(one.size(), 44100u * 2);
        EXPECT_EQ(two.size(), 22050u * 2);
        // The word length is reduced with noise shaping (two steps at most). The first track is
        // at the master volume from 0.1 s on, where playback still rises from silence; only the
        // bus units' own first block fades in (a few milliseconds).
        auto within = [&](const std::vector<int16_t>& got, size_t from, size_t at, int step) {
            for (size_t i = from; i < got.size(); ++i)
                if (std::abs(got[i] - source[at + i]) > step)
                    return testing::AssertionFailure() << "sample " << i << ": " << got[i] << " for " << source[at + i];
            return testing::AssertionSuccess();
        };
        EXPECT_TRUE(within(one, 2 * 4410, 0, 2));
        EXPECT_TRUE(within(two, 0, 44100 * 2, 2));
        // Step3 in each of its modes, and the two forms of the progress dialog.
        for (const char* mode : {"Mode0", "Mode1", "Mode2", "Mode3", "Mode4", "Mode5"}) {
            stage.DispatchCommand({"SceneChange", "Change", {"Mode", mode, "Step3"}, {}, {}});
            Shot(window, std::string("step3-") + mode);
        }
        for (const bool disc : {false, true}) {
            CDlgOutputProgress shown(disc, output, &window);
            shown.show();
            Shot(shown, disc ? "output-disc-progress" : "output-file-progress");
        }
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// A CD-format master of a 24-bit project: 16 bits picked in the format view make 16-bit
// files, and the noise-shaped word-length reduction is offered and used.
TEST_F(OutputProgramTest, SixteenBitsPickedFromATwentyFourBitProjectMakeSixteenBitFiles)
{
    pooltest::WriteTone(tone, 2, 24, 44100, 88200);
    const fs::path target = sandbox.Root() / "exported";
    fs::create_directories(target);
    const fs::path file = work / "Album" / "Album.smp";
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(stage.NewProject());
        auto* built = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_NE(built, nullptr);
        BuildProject(*built, 24);
        ASSERT_TRUE(stage.GetProjectController().SaveProjectTo(file.string()));
        ASSERT_TRUE(stage.NewProject());
        ASSERT_TRUE(stage.OpenProjectFromPath(file.string()));

        Go(stage, "Step3");
        auto* main = dynamic_cast<CLDSelectOutputMain*>(stage.FindItem("Step3Main", "CLDSelectOutputMain"));
        ASSERT_NE(main, nullptr);
        uitest::BoxAnswerer boxes(IDOK, [](CAutoCloseMessageBox&) {});
        CLDControllerOutputImp& output = stage.FindExtension<CLDOutputExtension>()->GetOutputController();
        stage.DispatchCommand({"Step3Main", "OnFileSetting", {"", "", ""}, {}, {}});
        ASSERT_EQ(output.GetOutputKind(), kOutputWave);
        auto* bits = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(
            stage.FindItem("ComboSelectWaveFileConvOnSampleBitWave", "CZuItemComboBox"));
        auto* tqr = dynamic_cast<platform::ui::stage::CZuItemCheckBox*>(
            stage.FindItem("CheckSelectWaveFileConvOnTQR", "CZuItemCheckBox"));
        ASSERT_NE(bits, nullptr);
        ASSERT_NE(tqr, nullptr);
        EXPECT_EQ(bits->GetString(bits->GetCurSel()), "24");
        EXPECT_FALSE(tqr->IsEnabled());
        // The user's first pick.
        const int sixteen = bits->FindStringExact("16");
        ASSERT_GE(sixteen, 0);
        bits->Choose(sixteen);
        EXPECT_TRUE(tqr->IsEnabled());
        EXPECT_TRUE(tqr->IsChecked());
        EXPECT_EQ(output.GetUseTQR(), 1);
        ChooseFolderWhenShown(target);
        stage.DispatchCommand({"SelectWaveFile", "OnBrowse", {"", "", ""}, {}, {}});
        const fs::path folder = output.GetOutputFolder();
        ASSERT_TRUE(stage.FindItem("ButtonOutputStart")->IsEnabled());
        stage.DispatchCommand({"Step3Main", "OnOutputStart", {"", "", ""}, {}, {}});
        ASSERT_TRUE(main->IsObserving());
        WaitWithMessageLoop([&] { return !main->IsObserving(); });
        for (const char* name : {"01-One.wav", "02-Two.wav"}) {
            const std::vector<uint8_t> bytes = pooltest::ReadAll((folder / name).string());
            ASSERT_GE(bytes.size(), 44u) << name;
            EXPECT_EQ(pooltest::Le(bytes, 34, 2), 16u) << name;
            EXPECT_EQ(pooltest::Le(bytes, 24, 4), 44100u) << name;
        }
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// A mono project through the song's bus (the program fills its units as for any
// project): the files hold the project's one channel, sample for sample as the source
// within the noise-shaping steps, and not silence.
TEST_F(OutputProgramTest, AMonoProjectWritesItsSoundThroughTheBus)
{
    pooltest::WriteTone(tone, 1, 16, 44100, 88200);
    const fs::path target = sandbox.Root() / "exported";
    fs::create_directories(target);
    const fs::path file = work / "Album" / "Album.smp";
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(stage.NewProject());
        auto* built = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_NE(built, nullptr);
        BuildProject(*built, 16, 1);
        ASSERT_TRUE(stage.GetProjectController().SaveProjectTo(file.string()));
        ASSERT_TRUE(stage.NewProject());
        ASSERT_TRUE(stage.OpenProjectFromPath(file.string()));
        CLDProject& model = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject())->Model();
        ASSERT_EQ(model.GetManager()->GetSong()->GetChannelCount(), 1);
        ASSERT_EQ(model.GetManager()->GetEditTrack(0)->GetChannelCount(), 1);
        ASSERT_NE(model.GetManager()->GetSong()->GetBus(), nullptr);

        Go(stage, "Step3");
        auto* main = dynamic_cast<CLDSelectOutputMain*>(stage.FindItem("Step3Main", "CLDSelectOutputMain"));
        ASSERT_NE(main, nullptr);
        uitest::BoxAnswerer boxes(IDOK, [](CAutoCloseMessageBox&) {});
        CLDControllerOutputImp& output = stage.FindExtension<CLDOutputExtension>()->GetOutputController();
        stage.DispatchCommand({"Step3Main", "OnFileSetting", {"", "", ""}, {}, {}});
        ASSERT_EQ(output.GetOutputKind(), kOutputWave);
        ChooseFolderWhenShown(target);
        stage.DispatchCommand({"SelectWaveFile", "OnBrowse", {"", "", ""}, {}, {}});
        const fs::path folder = output.GetOutputFolder();
        ASSERT_TRUE(stage.FindItem("ButtonOutputStart")->IsEnabled());
        stage.DispatchCommand({"Step3Main", "OnOutputStart", {"", "", ""}, {}, {}});
        ASSERT_TRUE(main->IsObserving());
        WaitWithMessageLoop([&] { return !main->IsObserving(); });
        const std::vector<int16_t> source = Samples(tone);
        size_t at = 0;
        for (const char* name : {"01-One.wav", "02-Two.wav"}) {
            SCOPED_TRACE(name);
            const std::vector<uint8_t> bytes = pooltest::ReadAll((folder / name).string());
            ASSERT_GE(bytes.size(), 44u);
            EXPECT_EQ(pooltest::Le(bytes, 22, 2), 1u);
            const std::vector<int16_t> got = Samples((folder / name).string());
            ASSERT_EQ(got.size(), at == 0 ? 44100u : 22050u);
            // Past the first track's rise from silence, at known positions of each file
            // (none on a zero crossing of the tone).
            for (const size_t i : {size_t{5001}, size_t{10000}, got.size() - 1}) {
                EXPECT_LE(std::abs(got[i] - source[at + i]), 2) << "sample " << i << ": " << got[i] << " for "
                                                                 << source[at + i];
            }
            at += got.size();
        }
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
