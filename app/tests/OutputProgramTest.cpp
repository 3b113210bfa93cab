// The output step as a user runs it in the program: a small PCM project opened from its
// file, Step3, WAVE files into a folder chosen in the folder browser, Start; the run's
// questions are answered by a script (its progress dialog is the program's own) and the
// written files are read back.

#include "app/tests/OutputProgramSupport.h"
#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "output/controllers/OutputParts.h"
#include "output/views/OutputDialogs.h"
#include "output/controllers/CBWDiskBoundary.h"
#include "output/views/OutputViews.h"
#include "dsd-engine/chain/CProcessProc.h"
#include "playrec/dsd/CBWDSDProcessManager.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/tests/StageFakes.h"
#include "soundpool/tests/PoolTestSupport.h"

#include "platform/registry/Registry.h"
#include "platform/ui/stage/CZuStageView.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"
#include "shell/common/ui/tests/UiDialogTestSupport.h"

#include <QFileDialog>
#include <QLabel>
#include <QTest>

#include <QAbstractButton>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <signal.h>
#include <sys/resource.h>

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

// The format of a WAVE's fmt chunk.
struct WaveFormat {
    uint64_t channels = 0, rate = 0, bits = 0;
    bool operator==(const WaveFormat&) const = default;
};
WaveFormat FormatOf(const std::string& path)
{
    const std::vector<uint8_t> bytes = pooltest::ReadAll(path);
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const auto size = static_cast<size_t>(pooltest::Le(bytes, at + 4, 4));
        if (std::string(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at) + 4) == "fmt " &&
            at + 24 <= bytes.size())
            return {pooltest::Le(bytes, at + 10, 2), pooltest::Le(bytes, at + 12, 4), pooltest::Le(bytes, at + 22, 2)};
        at += 8 + size + (size & 1);
    }
    return {};
}

// A stereo 16-bit source whose samples tell their frame: the left side climbs 8 steps a
// frame (a one-frame shift is four times the noise shaper's two steps), the right side one
// step every 5 frames (a shift by a whole left-side cycle shows there).
int Ramp(int64_t frame, int channel)
{
    return channel == 0 ? static_cast<int>((frame * 8) % 60000) - 30000 : static_cast<int>(frame / 5) - 26000;
}
void WriteRamp(const std::string& path, int64_t frames)
{
    pooltest::WriteWave(path, 2, 16, 44100, frames,
                        [](int64_t f, int c) { return Ramp(f, c) / 32767.0; });
}

// Every frame of a file from 0.1 s on (the song rises from silence when it starts at a
// track) against the ramp from the track's start frame, within the noise shaper's steps.
testing::AssertionResult HoldsRampFrom(const std::vector<int16_t>& got, int64_t start)
{
    for (size_t i = 2 * 4410; i < got.size(); ++i) {
        const int64_t frame = start + static_cast<int64_t>(i / 2);
        const int expected = Ramp(frame, static_cast<int>(i % 2));
        if (std::abs(got[i] - expected) > 2)
            return testing::AssertionFailure() << "frame " << i / 2 << " side " << i % 2 << ": " << got[i]
                                               << " for " << expected << " (source frame " << frame << ")";
    }
    return testing::AssertionSuccess();
}

// The names in a folder (none when it cannot be read), in order.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One channel of a DSF's DSD64 data (the left one unless told), averaged over 64 bits to
// 44.1 kHz (a box filter is enough to tell one tone from another); the stated sample count
// per channel in `count`.
std::vector<double> DsfLeftAt44k(const std::string& path, uint64_t* count, size_t channel = 0)
{
    const std::vector<uint8_t> bytes = pooltest::ReadAll(path);
    *count = 0;
    // "DSD " (28 bytes), "fmt " (52 bytes), then "data" with its 12-byte header.
    if (bytes.size() < 92 || std::string(bytes.begin(), bytes.begin() + 4) != "DSD " ||
        std::string(bytes.begin() + 28, bytes.begin() + 32) != "fmt ")
        return {};
    const auto channels = static_cast<size_t>(pooltest::Le(bytes, 28 + 24, 4));
    const auto block = static_cast<size_t>(pooltest::Le(bytes, 28 + 44, 4));
    *count = pooltest::Le(bytes, 28 + 36, 8);
    if (channels == 0 || block == 0 || channel >= channels)
        return {};
    std::vector<double> out;
    int ones = 0, bits = 0;
    for (size_t at = 92; at + block * channels <= bytes.size() && static_cast<uint64_t>(out.size()) * 64 < *count;
         at += block * channels)
        for (size_t i = 0; i < block; ++i) {
            const uint8_t byte = bytes[at + channel * block + i]; // the channels' blocks in turn
            for (int b = 0; b < 8; ++b) {
                ones += (byte >> b) & 1;
                if (++bits == 64) {
                    out.push_back((ones - 32) / 32.0);
                    ones = bits = 0;
                }
            }
        }
    return out;
}

using outputtest::PumpUntil;
using outputtest::ScriptedBoxes;

// A disk that fills: files of the process grow to `bytes` at most. The limit and the
// signal's handling are the whole process's: they are put back however the holder's
// block ends, so that no later test of the process meets them.
struct SmallFiles {
    struct sigaction old {};
    rlimit saved {};
    bool set = false;
    explicit SmallFiles(rlim_t bytes)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        if (sigaction(SIGXFSZ, &ignore, &old) != 0 || getrlimit(RLIMIT_FSIZE, &saved) != 0)
            return;
        rlimit small = saved;
        small.rlim_cur = bytes;
        set = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~SmallFiles()
    {
        (void)setrlimit(RLIMIT_FSIZE, &saved);
        (void)sigaction(SIGXFSZ, &old, nullptr);
    }
    SmallFiles(const SmallFiles&) = delete;
    SmallFiles& operator=(const SmallFiles&) = delete;
};

// Stops a run that a failed check left going, so that the window can close at once.
class RunStopper {
public:
    RunStopper(CLDControllerOutputImp& output, CLDSelectOutputMain& main) : m_output(output), m_main(main) {}
    ~RunStopper()
    {
        if (!m_main.IsObserving())
            return;
        (void)platform::SendMessage(m_output.GetNotifyWindow(), kOutputMsgStopOutput, 0, 0);
        (void)PumpUntil([this] { return !m_main.IsObserving(); }, "the run to stop");
    }
    RunStopper(const RunStopper&) = delete;
    RunStopper& operator=(const RunStopper&) = delete;

private:
    CLDControllerOutputImp& m_output;
    CLDSelectOutputMain& m_main;
};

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
    struct Section {
        double start, end;
        const char* name;
    };
    void BuildProject(CLDModelProject& project, int bits = 16, int channels = 2)
    {
        BuildProject(project, bits, channels, {{0, 44100, "One"}, {44100, 66150, "Two"}});
    }
    void BuildProject(CLDModelProject& project, int bits, int channels, const std::vector<Section>& sections)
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
        for (size_t i = 0; i < sections.size(); ++i) {
            ASSERT_EQ(list->AddSection(sections[i].start, sections[i].end), S_OK);
            ASSERT_EQ(list->SetSectionName(static_cast<int>(i), sections[i].name), S_OK);
        }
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

    // Builds the project, saves it and opens it again as a user would, then shows Step3.
    void OpenProjectInStep3(CZuStageCustom& stage, int bits, int channels, const std::vector<Section>& sections)
    {
        ASSERT_TRUE(stage.NewProject());
        auto* built = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_NE(built, nullptr);
        BuildProject(*built, bits, channels, sections);
        const fs::path file = work / "Album" / "Album.smp";
        ASSERT_TRUE(stage.GetProjectController().SaveProjectTo(file.string()));
        ASSERT_TRUE(stage.NewProject());
        ASSERT_TRUE(stage.OpenProjectFromPath(file.string()));
        ASSERT_EQ(stage.GetProjectController().GetProject()->GetPlayListItemCount(), static_cast<int>(sections.size()));
        Go(stage, "Step3");
    }
    static CLDControllerOutputImp& Output(CZuStageCustom& stage)
    {
        return stage.FindExtension<CLDOutputExtension>()->GetOutputController();
    }
    static CLDSelectOutputMain* Main(CZuStageCustom& stage)
    {
        return dynamic_cast<CLDSelectOutputMain*>(stage.FindItem("Step3Main", "CLDSelectOutputMain"));
    }
    // WAVE files picked in the main view, the folder `target` in the folder browser; the
    // run's folder (the project's name under the target).
    fs::path ChooseWaveFilesInto(CZuStageCustom& stage, const fs::path& target)
    {
        fs::create_directories(target);
        stage.DispatchCommand({"Step3Main", "OnFileSetting", {"", "", ""}, {}, {}});
        EXPECT_EQ(Output(stage).GetOutputKind(), kOutputWave);
        ChooseFolderWhenShown(target);
        stage.DispatchCommand({"SelectWaveFile", "OnBrowse", {"", "", ""}, {}, {}});
        EXPECT_TRUE(stage.FindItem("ButtonOutputStart")->IsEnabled());
        return Output(stage).GetOutputFolder();
    }
    std::vector<std::string> ShownTexts() const
    {
        std::vector<std::string> texts;
        for (const FakeMessageBoxSink::Shown& shown : messages.shown)
            texts.push_back(shown.text);
        return texts;
    }
    // The machine setting that gives the stage the DSD engine.
    static void UseDsdEngine()
    {
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                                "Software\\Quenvar Corporation\\Marovane Loomdeck\\App", key),
                  S_OK);
        const uint32_t on = 1;
        ASSERT_EQ(key.SetValue("useRFMode", platform::REG_DWORD, &on, sizeof on), S_OK);
    }
    static void Start(CZuStageCustom& stage)
    {
        stage.DispatchCommand({"Step3Main", "OnOutputStart", {"", "", ""}, {}, {}});
    }

    CProgramParts PartsWithoutDevices() { return outputtest::PartsWithoutDevices(pcm, dsd); }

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
        ASSERT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the end of the run"));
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
        ASSERT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the end of the run"));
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
        ASSERT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the end of the run"));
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

// Three songs with gaps between them, the first starting half a second into the song, as
// WAVE files from the main view: each file holds its own stretch of the song, sample for
// sample within the noise shaper's steps, at the project's format and the track's length;
// a killed run's leftover in the folder is gone.
TEST_F(OutputProgramTest, TracksWithGapsAfterALateFirstStartHoldTheirOwnStretchOfTheSong)
{
    UseProgramTexts();
    WriteRamp(tone, 264600);
    const std::vector<Section> sections = {{22050, 88200, "One"}, {110250, 154350, "Two"}, {198450, 242550, "Three"}};
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        OpenProjectInStep3(stage, 16, 2, sections);
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        ScriptedBoxes boxes([](const std::string&) { return IDOK; });
        const fs::path folder = ChooseWaveFilesInto(stage, sandbox.Root() / "exported");
        // A killed run's temporary file goes with the next run into the folder; the user's
        // own files stay.
        fs::create_directories(folder);
        for (const char* name : {"02-Two.wav.partQ7x2Lm", "notes.txt"})
            std::ofstream(folder / name) << "left";
        Start(stage);
        ASSERT_TRUE(main->IsObserving());
        ASSERT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the end of the run"));
        EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadMessageText(11017)});
        EXPECT_TRUE(fs::exists(folder / "notes.txt"));
        fs::remove(folder / "notes.txt");
        const std::vector<std::string> names = {"01-One.wav", "02-Two.wav", "03-Three.wav"};
        EXPECT_EQ(Names(folder), names);
        for (size_t t = 0; t < sections.size(); ++t) {
            const fs::path path = folder / names[t];
            SCOPED_TRACE(path.filename().string());
            EXPECT_EQ(FormatOf(path.string()), (WaveFormat{2, 44100, 16}));
            const std::vector<int16_t> got = Samples(path.string());
            EXPECT_EQ(got.size(), static_cast<size_t>(sections[t].end - sections[t].start) * 2);
            EXPECT_TRUE(HoldsRampFrom(got, static_cast<int64_t>(sections[t].start)));
        }
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// Cancel on the progress dialog pauses the run and asks; a second Cancel while the question
// is open asks nothing more; No lets the run go on, Yes stops it and the run's output goes.
TEST_F(OutputProgramTest, CancelAsksOnceNoGoesOnAndYesStopsTheRunAndTakesItsFilesAway)
{
    UseProgramTexts();
    WriteRamp(tone, 176400);
    // The last track runs ten minutes past the song's end (silence): the run is still on
    // it whenever the test reaches the dialog.
    const std::vector<Section> sections = {
        {22050, 66150, "One"}, {88200, 110250, "Two"}, {132300, 132300 + 44100.0 * 600, "Three"}};
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        OpenProjectInStep3(stage, 16, 2, sections);
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        CLDControllerOutputImp& output = Output(stage);
        const fs::path folder = ChooseWaveFilesInto(stage, sandbox.Root() / "exported");
        const auto partial = [&folder] {
            for (const std::string& name : Names(folder))
                if (name.starts_with("03-Three.wav.part"))
                    return folder / name;
            return fs::path();
        };
        QPushButton* cancel = nullptr;
        int questions = 0;
        ScriptedBoxes boxes([&](const std::string& text) {
            if (text != LoadMessageText(11077))
                return IDOK;
            ++questions;
            if (questions == 1) {
                // The second press while the question is open.
                cancel->click();
                return IDNO;
            }
            return IDYES;
        });
        Start(stage);
        ASSERT_TRUE(main->IsObserving());
        RunStopper stopper(output, *main);
        ASSERT_TRUE(PumpUntil([&] { return !partial().empty(); }, "the third file"));
        // The two finished files, as the run left them.
        const std::vector<std::string> names = {"01-One.wav", "02-Two.wav"};
        for (size_t t = 0; t < 2; ++t) {
            const std::vector<int16_t> got = Samples((folder / names[t]).string());
            EXPECT_EQ(got.size(), static_cast<size_t>(sections[t].end - sections[t].start) * 2) << t;
            EXPECT_TRUE(HoldsRampFrom(got, static_cast<int64_t>(sections[t].start))) << t;
        }
        CDlgOutputProgress* dialog = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "CDlgOutputProgress")
                dialog = dynamic_cast<CDlgOutputProgress*>(widget);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());
        cancel = dialog->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        cancel->click(); // returns once the question is answered
        EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadMessageText(11077)});
        EXPECT_NE(output.IsMasteringRunning(), 0);
        // No: the file goes on growing.
        const fs::path growing = partial();
        ASSERT_FALSE(growing.empty());
        const auto sizeNow = [&growing] {
            std::error_code ec;
            const auto size = fs::file_size(growing, ec);
            return ec ? 0 : size;
        };
        const auto size = sizeNow();
        ASSERT_TRUE(PumpUntil([&] { return sizeNow() > size + 65536; }, "the run to go on after No"));
        cancel->click();
        ASSERT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the end of the stopped run"));
        EXPECT_EQ(boxes.texts, (std::vector<std::string>{LoadMessageText(11077), LoadMessageText(11077)}));
        EXPECT_EQ(output.IsMasteringRunning(), 0);
        // A stopped run takes its output away, finished files and the one it was writing,
        // and the folder it made for them.
        EXPECT_FALSE(fs::exists(folder));
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// A disk that fills during the second file (the file-size limit stands in for it): the run
// ends with the failure message and takes its output away, the finished first file too.
TEST_F(OutputProgramTest, AFullDiskEndsTheRunWithItsMessageAndTakesItsFilesAway)
{
    UseProgramTexts();
    WriteRamp(tone, 176400);
    const std::vector<Section> sections = {{22050, 44100, "One"}, {66150, 110250, "Two"}, {132300, 154350, "Three"}};
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        OpenProjectInStep3(stage, 16, 2, sections);
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        ScriptedBoxes boxes([](const std::string&) { return IDOK; });
        const fs::path folder = ChooseWaveFilesInto(stage, sandbox.Root() / "exported");
        bool ended = false;
        {
            SmallFiles small(128 * 1024); // the first file takes 86 KiB, the second 172 KiB
            ASSERT_TRUE(small.set);
            Start(stage);
            ended = PumpUntil([&] { return !main->IsObserving(); }, "the end of the run");
        }
        ASSERT_TRUE(ended);
        // The message names the finished first file, which the run took away with it.
        EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadMessageText(11103) + "\n\n" + LoadMessageText(11136) +
                                                        "\n" + (folder / "01-One.wav").string()});
        EXPECT_FALSE(fs::exists(folder));
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// The same three tracks as DSF files, in a stage with the DSD engine: each file is DSD64 of
// its track's length and plays the tone of its own stretch of the song.
TEST_F(OutputProgramTest, DsfFilesOfTracksWithGapsHoldTheToneOfTheirOwnStretch)
{
    UseProgramTexts();
    ASSERT_NO_FATAL_FAILURE(UseDsdEngine());
    // 500 Hz until 2 s, 1500 Hz until 4 s, 1000 Hz after.
    pooltest::WriteWave(tone, 2, 16, 44100, 264600, [](int64_t f, int) {
        const double hz = f < 88200 ? 500.0 : f < 176400 ? 1500.0 : 1000.0;
        return 0.4 * std::sin(2 * 3.141592653589793 * hz * static_cast<double>(f) / 44100.0);
    });
    const std::vector<Section> sections = {{22050, 66150, "Low"}, {110250, 154350, "High"}, {198450, 242550, "Middle"}};
    const double tones[] = {500, 1500, 1000};
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(stage.IsRFMode());
        OpenProjectInStep3(stage, 16, 2, sections);
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        ScriptedBoxes boxes([](const std::string&) { return IDOK; });
        auto* files = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage.FindItem("ComboOutputFile", "CZuItemComboBox"));
        ASSERT_NE(files, nullptr);
        ASSERT_EQ(files->GetCount(), 2);
        files->SetCurSel(1);
        stage.DispatchCommand({"Step3Main", "OnFileSetting", {"", "", ""}, {}, {}});
        CLDControllerOutputImp& output = Output(stage);
        ASSERT_EQ(output.GetOutputKind(), kOutputDsf);
        const fs::path target = sandbox.Root() / "exported";
        fs::create_directories(target);
        ChooseFolderWhenShown(target);
        stage.DispatchCommand({"SelectDsdFile", "OnBrowse", {"", "", ""}, {}, {}});
        const fs::path folder = output.GetOutputFolder();
        ASSERT_TRUE(stage.FindItem("ButtonOutputStart")->IsEnabled());
        Start(stage);
        ASSERT_TRUE(main->IsObserving());
        ASSERT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the end of the run"));
        EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadMessageText(11017)});
        const std::vector<std::string> names = {"01-Low.dsf", "02-High.dsf", "03-Middle.dsf"};
        EXPECT_EQ(Names(folder), names);
        for (size_t t = 0; t < names.size(); ++t) {
            SCOPED_TRACE(names[t]);
            uint64_t count = 0;
            const std::vector<double> left = DsfLeftAt44k((folder / names[t]).string(), &count);
            EXPECT_EQ(count, static_cast<uint64_t>(sections[t].end - sections[t].start) * 64);
            ASSERT_GE(left.size(), 40000u);
            // Away from the modulator's start.
            const std::vector<double> middle(left.begin() + 4410, left.begin() + 40000);
            const double own = pooltest::ToneAmplitude(middle, 44100, tones[t], 0);
            for (const double other : tones) {
                if (other != tones[t]) {
                    EXPECT_GT(own, 20 * pooltest::ToneAmplitude(middle, 44100, other, 0)) << other << " Hz";
                }
            }
            EXPECT_NEAR(own, 0.2, 0.02); // the modulator takes PCM full scale to half of DSD's
        }
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// The output step renders on the program's own DSD engine, the one its play and record
// engines hold, rather than on an engine of its own.
TEST_F(OutputProgramTest, DsfFilesAreRenderedOnTheProgramsDsdEngine)
{
    UseProgramTexts();
    ASSERT_NO_FATAL_FAILURE(UseDsdEngine());
    pooltest::WriteWave(tone, 2, 16, 44100, 176400, [](int64_t f, int) {
        return 0.4 * std::sin(2 * 3.141592653589793 * 1000.0 * static_cast<double>(f) / 44100.0);
    });
    const std::vector<Section> sections = {{22050, 66150, "One"}, {88200, 154350, "Two"}};
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(stage.IsRFMode());
        OpenProjectInStep3(stage, 16, 2, sections);
        CBWDSDProcessManager* process = stage.GetCurrentPlayRecordManager().GetDSDProcessManager();
        ASSERT_NE(process, nullptr) << "the program's engines hold no DSD engine";
        CProcessProc* engine = process->GetProcessProc();
        ASSERT_NE(engine, nullptr);
        engine->SetAbsSamples(0);
        ScriptedBoxes boxes([](const std::string&) { return IDOK; });
        auto* files = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage.FindItem("ComboOutputFile", "CZuItemComboBox"));
        ASSERT_NE(files, nullptr);
        files->SetCurSel(1);
        stage.DispatchCommand({"Step3Main", "OnFileSetting", {"", "", ""}, {}, {}});
        CLDControllerOutputImp& output = Output(stage);
        ASSERT_EQ(output.GetOutputKind(), kOutputDsf);
        const fs::path target = sandbox.Root() / "exported";
        fs::create_directories(target);
        ChooseFolderWhenShown(target);
        stage.DispatchCommand({"SelectDsdFile", "OnBrowse", {"", "", ""}, {}, {}});
        const fs::path folder = output.GetOutputFolder();
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        Start(stage);
        ASSERT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the end of the run"));
        EXPECT_EQ(Names(folder), (std::vector<std::string>{"01-One.dsf", "02-Two.dsf"}));
        // The program's engine ran the render: it counts from each track's start, so it
        // holds at least the last track's 66,150 frames.
        EXPECT_GE(engine->GetAbsSamples(), 154350 - 88200);
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// A mono project as DSF files from the main view: the files are stereo, and both channels
// carry the project's tone at the same level, as a CD player plays a mono disc.
TEST_F(OutputProgramTest, AMonoProjectsDsfFilesCarryItsToneOnBothChannels)
{
    UseProgramTexts();
    ASSERT_NO_FATAL_FAILURE(UseDsdEngine());
    pooltest::WriteTone(tone, 1, 16, 44100, 88200); // 1 kHz at half of full scale
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        OpenProjectInStep3(stage, 16, 1, {{0, 44100, "One"}, {44100, 88200, "Two"}});
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        ScriptedBoxes boxes([](const std::string&) { return IDOK; });
        auto* files = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage.FindItem("ComboOutputFile", "CZuItemComboBox"));
        ASSERT_NE(files, nullptr);
        ASSERT_EQ(files->GetCount(), 2);
        files->SetCurSel(1);
        stage.DispatchCommand({"Step3Main", "OnFileSetting", {"", "", ""}, {}, {}});
        CLDControllerOutputImp& output = Output(stage);
        ASSERT_EQ(output.GetOutputKind(), kOutputDsf);
        const fs::path target = sandbox.Root() / "exported";
        fs::create_directories(target);
        ChooseFolderWhenShown(target);
        stage.DispatchCommand({"SelectDsdFile", "OnBrowse", {"", "", ""}, {}, {}});
        const fs::path folder = output.GetOutputFolder();
        Start(stage);
        ASSERT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the end of the run"));
        EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadMessageText(11017)});
        for (const char* name : {"01-One.dsf", "02-Two.dsf"}) {
            SCOPED_TRACE(name);
            uint64_t count = 0;
            const std::vector<double> left = DsfLeftAt44k((folder / name).string(), &count, 0);
            const std::vector<double> right = DsfLeftAt44k((folder / name).string(), &count, 1);
            EXPECT_EQ(count, uint64_t{44100} * 64);
            ASSERT_GE(left.size(), 40000u);
            ASSERT_EQ(right.size(), left.size());
            const double l = pooltest::ToneAmplitude({left.begin() + 4410, left.begin() + 40000}, 44100, 1000, 0);
            const double r = pooltest::ToneAmplitude({right.begin() + 4410, right.begin() + 40000}, 44100, 1000, 0);
            EXPECT_NEAR(l, 0.25, 0.025); // the modulator takes PCM full scale to half of DSD's
            EXPECT_NEAR(r, l, 0.02);
        }
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// A project without tracks: the main view offers no target and starts nothing, and says why.
TEST_F(OutputProgramTest, AProjectWithoutTracksOffersNoTargetAndStartsNothing)
{
    UseProgramTexts();
    pooltest::WriteTone(tone, 2, 16, 44100, 88200);
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        OpenProjectInStep3(stage, 16, 2, {});
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        messages.shown.clear();
        stage.DispatchCommand({"Step3Main", "OnFileSetting", {"", "", ""}, {}, {}});
        EXPECT_EQ(Output(stage).GetOutputKind(), kOutputNone);
        Start(stage);
        EXPECT_FALSE(main->IsObserving());
        EXPECT_EQ(ShownTexts(), (std::vector<std::string>{LoadMessageText(11075), LoadMessageText(11075)}));
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// More than two channels ask before any run but a WAVE one, and Cancel starts nothing; a
// disc run without a selected disc says so and starts nothing.
TEST_F(OutputProgramTest, ManyChannelsAskBeforeAnyRunButAWaveOneAndADiscRunNeedsASelectedDisc)
{
    UseProgramTexts();
    pooltest::WriteTone(tone, 6, 16, 44100, 44100 * 5);
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        // Long enough for a CD track, so that entering Step3 has no capacity warning.
        OpenProjectInStep3(stage, 16, 6, {{0, 44100 * 4.5, "One"}});
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        CLDControllerOutputImp& output = Output(stage);
        // DSF and CD-R runs of six channels ask first; Cancel starts nothing.
        messages.answer = IDCANCEL;
        for (const int32_t kind : {kOutputDsf, kOutputCdr}) {
            messages.shown.clear();
            output.SetOutputKind(kind);
            Start(stage);
            EXPECT_EQ(ShownTexts(), std::vector<std::string>{LoadMessageText(11135)}) << kind;
            EXPECT_EQ(messages.shown.at(0).flags & 0xF, static_cast<uint32_t>(MB_OKCANCEL)) << kind;
            EXPECT_FALSE(main->IsObserving()) << kind;
        }
        // OK goes on to the disc check: no disc was chosen.
        messages.shown.clear();
        messages.answer = IDOK;
        Start(stage);
        EXPECT_EQ(ShownTexts(), (std::vector<std::string>{LoadMessageText(11135), LoadMessageText(11114)}));
        EXPECT_FALSE(main->IsObserving());
        // A WAVE run of six channels asks nothing before it runs.
        messages.shown.clear();
        ScriptedBoxes boxes([](const std::string&) { return IDOK; });
        const fs::path folder = ChooseWaveFilesInto(stage, sandbox.Root() / "exported");
        Start(stage);
        ASSERT_TRUE(main->IsObserving());
        EXPECT_EQ(ShownTexts(), std::vector<std::string>{});
        ASSERT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the end of the run"));
        EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadMessageText(11017)});
        EXPECT_EQ(Names(folder), std::vector<std::string>{"01-One.wav"});
        EXPECT_EQ(FormatOf((folder / "01-One.wav").string()).channels, 6u);
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// The CD song list divides the tracks into discs of a CD's size. With a disc chosen, the
// move buttons are offered where the sizes allow, each move shifts one track across the
// boundary and marks the project modified; more than five discs clear the target and say so.
TEST_F(OutputProgramTest, TheCdListMovesDiscBoundariesWhereTheyFitAndRefusesASixthDisc)
{
    UseProgramTexts();
    pooltest::WriteTone(tone, 2, 16, 44100, 88200);
    const double minute = 44100.0 * 60; // the tracks run on in silence past the tone
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        OpenProjectInStep3(stage, 16, 2, {{0, 30 * minute, "One"}, {30 * minute, 60 * minute, "Two"},
                                          {60 * minute, 90 * minute, "Three"}});
        CLDControllerOutputImp& output = Output(stage);
        CLDViewOutput* songs = output.FindView("CLDSelectOutputSongList");
        ASSERT_NE(songs, nullptr);
        // As the main view enters the CD-R mode (this machine has no CD drive to choose).
        output.SetOutputKind(kOutputCdr);
        ASSERT_EQ(songs->Update(), 1);
        CBWDiskBoundary* discs = output.GetDiskBoundary();
        ASSERT_NE(discs, nullptr);
        const auto ranges = [discs] {
            std::vector<std::pair<int32_t, int32_t>> out;
            for (int32_t d = 0; d < discs->GetDiskCount(); ++d) {
                int32_t first = -1, last = -1;
                (void)discs->GetDiskRange(d, &first, &last);
                out.emplace_back(first, last);
            }
            return out;
        };
        using Ranges = std::vector<std::pair<int32_t, int32_t>>;
        const auto offered = [&stage] {
            return std::make_pair(stage.FindItem("ButtonSelectMusicListOnStep3UpButton")->IsEnabled(),
                                  stage.FindItem("ButtonSelectMusicListOnStep3DownButton")->IsEnabled());
        };
        const auto command = [&stage](const char* name, const char* disc = "") {
            stage.DispatchCommand({"SelectMusicList", name, {disc, "", ""}, {}, {}});
        };
        EXPECT_EQ(ranges(), (Ranges{{0, 1}, {2, 2}}));
        EXPECT_EQ(offered(), std::make_pair(false, false)); // no disc chosen
        // The first disc has no boundary before it.
        command("OnDiskTitleFocus", "0");
        EXPECT_EQ(offered(), std::make_pair(false, false));
        // The second: the first disc's last track may move over; the third track cannot
        // join the first disc (90 minutes).
        command("OnDiskTitleFocus", "1");
        EXPECT_EQ(offered(), std::make_pair(true, false));
        EXPECT_TRUE(stage.FindItem("TextBoxSelectMusicListOnStep3ButtonsCaption")->IsEnabled());
        stage.SetChanged(false);
        command("OnDiskBoundaryUp");
        EXPECT_EQ(ranges(), (Ranges{{0, 0}, {1, 2}}));
        EXPECT_TRUE(stage.IsChanged());
        EXPECT_EQ(offered(), std::make_pair(false, true)); // the same disc, chosen again
        stage.SetChanged(false);
        command("OnDiskBoundaryDown");
        EXPECT_EQ(ranges(), (Ranges{{0, 1}, {2, 2}}));
        EXPECT_TRUE(stage.IsChanged());
        EXPECT_EQ(offered(), std::make_pair(true, false));

        // Six tracks of 70 minutes take a disc each: one more than a run may write.
        stage.SetChanged(false);
        ASSERT_NO_FATAL_FAILURE(OpenProjectInStep3(stage, 16, 2, [&] {
            std::vector<Section> six;
            for (int i = 0; i < 6; ++i)
                six.push_back({i * 70 * minute, (i + 1) * 70 * minute, "Long"});
            return six;
        }()));
        messages.shown.clear();
        output.SetOutputKind(kOutputCdr);
        EXPECT_EQ(songs->Update(), 0);
        EXPECT_EQ(output.GetOutputKind(), kOutputNone);
        EXPECT_EQ(ShownTexts(), std::vector<std::string>{LoadMessageText(11097)});
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// What the user types and ticks in the CD list belongs to the project: a disc's title and
// artist (Latin-1 letters among them) and a disc left out of the run are saved by File >
// Save, and the project opened again shows them in the list.
TEST_F(OutputProgramTest, TheCdListsTextsAndTicksAreSavedWithTheProject)
{
    UseProgramTexts();
    pooltest::WriteTone(tone, 2, 16, 44100, 88200);
    const double minute = 44100.0 * 60; // the tracks run on in silence past the tone
    const std::string title = "Nachtst\u00fccke \u00e0 l'\u00e9t\u00e9", artist = "Zo\u00eb \u00d8rsted";
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        const std::vector<Section> tracks = {{0, 30 * minute, "One"}, {30 * minute, 60 * minute, "Two"},
                                             {60 * minute, 90 * minute, "Three"}};
        OpenProjectInStep3(stage, 16, 2, tracks);
        CLDControllerOutputImp& output = Output(stage);
        CLDViewOutput* songs = output.FindView("CLDSelectOutputSongList");
        ASSERT_NE(songs, nullptr);
        // As the main view enters the CD-R mode (this machine has no CD drive to choose).
        output.SetOutputKind(kOutputCdr);
        ASSERT_EQ(songs->Update(), 1);
        ASSERT_EQ(output.GetDiskBoundary()->GetDiskCount(), 2);
        const auto command = [&stage](const char* name, const char* disc, const char* state = "") {
            stage.DispatchCommand({"SelectMusicList", name, {disc, state, ""}, {}, {}});
        };
        const auto box = [&stage](const char* name) {
            platform::ui::stage::CZuItem* item = stage.FindItem(name);
            EXPECT_NE(item, nullptr) << name;
            return item;
        };
        box("EditBoxSelectMusicListOnStep3Title1")->SetText(title);
        command("OnDiscTitleTextChanged", "1");
        box("EditBoxSelectMusicListOnStep3Artist1")->SetText(artist);
        command("OnDiscArtistTextChanged", "1");
        command("OnCheckBurnSelect", "0", "Off");
        ASSERT_TRUE(stage.SaveProject());

        // Opened again: the list shows what was typed and ticked.
        ASSERT_TRUE(stage.NewProject());
        ASSERT_TRUE(stage.OpenProjectFromPath((work / "Album" / "Album.smp").string()));
        Go(stage, "Step3");
        output.SetOutputKind(kOutputCdr);
        ASSERT_EQ(songs->Update(), 1);
        CBWDiskBoundary* discs = output.GetDiskBoundary();
        ASSERT_EQ(discs->GetDiskCount(), 2);
        EXPECT_EQ(discs->GetDiskTitle(1), title);
        EXPECT_EQ(discs->GetDiskArtist(1), artist);
        EXPECT_EQ(discs->GetDiskSelected(0), 0);
        EXPECT_EQ(discs->GetDiskSelected(1), 1);
        EXPECT_EQ(box("EditBoxSelectMusicListOnStep3Title1")->GetText(), title);
        EXPECT_EQ(box("EditBoxSelectMusicListOnStep3Artist1")->GetText(), artist);
        // The untouched disc keeps its own default title.
        EXPECT_NE(discs->GetDiskTitle(0), title);
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// DSF files onto a disk that fills during the second file: the DSD engine's file writer
// behind the converter fails, and that failure ends the run as any other: the failure
// message and no word of success, and the run's folder taken away with the finished
// first file.
TEST_F(OutputProgramTest, ADsfWriterThatFailsBehindTheConverterEndsTheRunAndTakesItsFilesAway)
{
    UseProgramTexts();
    ASSERT_NO_FATAL_FAILURE(UseDsdEngine()); // the stage with the DSD engine offers DSF files
    pooltest::WriteTone(tone, 2, 16, 44100, 176400);
    // DSD64 stereo takes 705600 bytes a second: 353 KB for the first track, 706 KB for the second.
    const std::vector<Section> sections = {{22050, 44100, "One"}, {66150, 110250, "Two"}, {132300, 154350, "Three"}};
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(stage.IsRFMode());
        OpenProjectInStep3(stage, 16, 2, sections);
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        CLDControllerOutputImp& output = Output(stage);
        ScriptedBoxes boxes([](const std::string&) { return IDOK; });
        auto* files = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage.FindItem("ComboOutputFile", "CZuItemComboBox"));
        ASSERT_NE(files, nullptr);
        ASSERT_EQ(files->GetCount(), 2);
        files->SetCurSel(1);
        stage.DispatchCommand({"Step3Main", "OnFileSetting", {"", "", ""}, {}, {}});
        ASSERT_EQ(output.GetOutputKind(), kOutputDsf);
        const fs::path target = sandbox.Root() / "exported";
        fs::create_directories(target);
        ChooseFolderWhenShown(target);
        stage.DispatchCommand({"SelectDsdFile", "OnBrowse", {"", "", ""}, {}, {}});
        const fs::path folder = output.GetOutputFolder();
        ASSERT_EQ(folder, target / "Album");
        ASSERT_TRUE(stage.FindItem("ButtonOutputStart")->IsEnabled());
        bool ended = false;
        {
            SmallFiles small(512 * 1024);
            ASSERT_TRUE(small.set);
            Start(stage);
            RunStopper stopper(output, *main);
            ended = PumpUntil([&] { return !main->IsObserving(); }, "the end of the run");
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadMessageText(11103) + "\n\n" + LoadMessageText(11136) +
                                                        "\n" + (folder / "01-One.dsf").string()});
        EXPECT_EQ(output.IsMasteringRunning(), 0);
        EXPECT_FALSE(fs::exists(folder)) << (fs::exists(folder) ? testing::PrintToString(Names(folder)) : "");
        EXPECT_EQ(Names(target), std::vector<std::string>{});
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// A folder that cannot be written: the folder chosen for the files has become a file since.
// The start says that the folder cannot be written, and nothing runs or is written.
TEST_F(OutputProgramTest, AFolderThatCannotBeWrittenIsRefusedAtTheStart)
{
    UseProgramTexts();
    pooltest::WriteTone(tone, 2, 16, 44100, 88200);
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        OpenProjectInStep3(stage, 16, 2, {{0, 44100, "One"}, {44100, 66150, "Two"}});
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        CLDControllerOutputImp& output = Output(stage);
        ScriptedBoxes boxes([](const std::string&) { return IDOK; });
        const fs::path target = sandbox.Root() / "exported";
        const fs::path folder = ChooseWaveFilesInto(stage, target);
        ASSERT_EQ(folder, target / "Album");
        fs::remove_all(target);
        std::ofstream(target) << "a file where the folder was";
        Start(stage);
        RunStopper stopper(output, *main);
        ASSERT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the refused start"));
        EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadMessageText(5031)});
        EXPECT_EQ(output.IsMasteringRunning(), 0);
        ASSERT_TRUE(fs::is_regular_file(target));
        EXPECT_EQ(fs::file_size(target), 27u);
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// A user picks a disc in the CD list with the mouse, by its row or by its title box; the
// picked row is marked and the move buttons follow that disc, and a click on a move button
// moves its boundary and keeps the disc picked.
TEST_F(OutputProgramTest, ADiscIsPickedInTheCdListByAClickOnItsRowOrItsTitle)
{
    UseProgramTexts();
    pooltest::WriteTone(tone, 2, 16, 44100, 88200);
    const double minute = 44100.0 * 60;
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        OpenProjectInStep3(stage, 16, 2, {{0, 30 * minute, "One"}, {30 * minute, 60 * minute, "Two"},
                                          {60 * minute, 90 * minute, "Three"}});
        CLDControllerOutputImp& output = Output(stage);
        CLDViewOutput* songs = output.FindView("CLDSelectOutputSongList");
        ASSERT_NE(songs, nullptr);
        // As the main view enters the CD-R page (this machine has no CD drive to choose).
        output.SetOutputKind(kOutputCdr);
        stage.DispatchCommand({"SceneChange", "Change", {"Mode", "Mode1", "Step3"}, {}, {}});
        ASSERT_EQ(songs->Update(), 1);
        CBWDiskBoundary* discs = output.GetDiskBoundary();
        ASSERT_NE(discs, nullptr);
        window.resize(1280, 800);
        auto* view = window.findChild<platform::ui::stage::CZuStageView*>();
        ASSERT_NE(view, nullptr);
        auto* list = dynamic_cast<CLDSelectOutputSongListView*>(stage.FindItem("ListViewSongs"));
        ASSERT_NE(list, nullptr);

        // A click of the left button at the middle of a stage rectangle, on the window.
        const auto click = [&](const platform::ui::stage::CZuRect& r) {
            const double sx = view->width() / static_cast<double>(stage.Width());
            const double sy = view->height() / static_cast<double>(stage.Height());
            QTest::mouseClick(view, Qt::LeftButton, {},
                              QPoint(static_cast<int>((r.x + r.w / 2.0) * sx), static_cast<int>((r.y + r.h / 2.0) * sy)));
        };
        const auto clickItem = [&](const char* name) {
            platform::ui::stage::CZuItem* item = stage.FindItem(name);
            ASSERT_NE(item, nullptr) << name;
            ASSERT_TRUE(stage.IsShown(*item)) << name;
            click(item->StageRect());
        };
        // Which rows are marked, and what the move buttons and their caption offer.
        const auto marked = [&] {
            std::vector<int> rows;
            for (int i = 0; i < list->GetLineCount(); ++i)
                if (CLDSelectOutputSongListViewElement* row = list->Row(i); row != nullptr && row->IsSelected()) {
                    EXPECT_EQ(row->GetMode(), "IsDiskBoundarySelected");
                    rows.push_back(i);
                }
            return rows;
        };
        struct Offer {
            bool up, down, caption;
            bool operator==(const Offer&) const = default;
        };
        const auto offered = [&stage] {
            return Offer{stage.FindItem("ButtonSelectMusicListOnStep3UpButton")->IsEnabled(),
                         stage.FindItem("ButtonSelectMusicListOnStep3DownButton")->IsEnabled(),
                         stage.FindItem("TextBoxSelectMusicListOnStep3ButtonsCaption")->IsEnabled()};
        };
        const auto ranges = [discs] {
            std::vector<std::pair<int32_t, int32_t>> out;
            for (int32_t d = 0; d < discs->GetDiskCount(); ++d) {
                int32_t first = -1, last = -1;
                (void)discs->GetDiskRange(d, &first, &last);
                out.emplace_back(first, last);
            }
            return out;
        };
        using Ranges = std::vector<std::pair<int32_t, int32_t>>;
        auto* cd = dynamic_cast<CLDSelectOutputSongList*>(stage.FindItem("SelectMusicListOnStep3HintPage"));
        ASSERT_NE(cd, nullptr);

        // Rows: disc 1, One, Two, disc 2, Three.
        ASSERT_EQ(ranges(), (Ranges{{0, 1}, {2, 2}}));
        ASSERT_EQ(list->GetLineCount(), 5);
        for (const int row : {0, 3}) {
            ASSERT_NE(list->Row(row), nullptr);
            EXPECT_EQ(list->Row(row)->GetRowKind(), CLDSelectOutputSongListViewElement::kDiscRow) << row;
            EXPECT_EQ(list->Row(row)->GetMode(), "IsDiskBoundary") << row;
        }
        EXPECT_EQ(list->Row(1)->GetRowKind(), CLDSelectOutputSongListViewElement::kTrackRow);
        EXPECT_EQ(offered(), (Offer{false, false, false}));

        // The second disc's row: its first boundary can move up only (the third track
        // cannot join the first disc's hour).
        click(list->Row(3)->StageRect());
        EXPECT_EQ(cd->SelectedDisc(), 1);
        EXPECT_EQ(marked(), std::vector<int>{3});
        EXPECT_EQ(offered(), (Offer{true, false, true}));
        Shot(window, "step3-cd-list-disc-picked");
        // A click on a track row picks nothing else.
        click(list->Row(1)->StageRect());
        EXPECT_EQ(cd->SelectedDisc(), 1);
        EXPECT_EQ(marked(), std::vector<int>{3});

        stage.SetChanged(false);
        clickItem("ButtonSelectMusicListOnStep3UpButton");
        EXPECT_EQ(ranges(), (Ranges{{0, 0}, {1, 2}}));
        EXPECT_TRUE(stage.IsChanged());
        // Rows now: disc 1, One, disc 2, Two, Three; the moved disc stays picked.
        EXPECT_EQ(marked(), std::vector<int>{2});
        EXPECT_EQ(offered(), (Offer{false, true, true}));

        // The first disc's title box: that disc is picked; it has no boundary to move.
        clickItem("EditBoxSelectMusicListOnStep3Title0");
        EXPECT_EQ(cd->SelectedDisc(), 0);
        EXPECT_EQ(marked(), std::vector<int>{0});
        EXPECT_EQ(offered(), (Offer{false, false, false}));
        // Back to the second by its title, and its boundary down again.
        clickItem("EditBoxSelectMusicListOnStep3Title1");
        EXPECT_EQ(marked(), std::vector<int>{2});
        EXPECT_EQ(offered(), (Offer{false, true, true}));
        stage.SetChanged(false);
        clickItem("ButtonSelectMusicListOnStep3DownButton");
        EXPECT_EQ(ranges(), (Ranges{{0, 1}, {2, 2}}));
        EXPECT_TRUE(stage.IsChanged());
        EXPECT_EQ(marked(), std::vector<int>{3});
        EXPECT_EQ(offered(), (Offer{true, false, true}));

        // A rebuild of the list (the view shown again) picks no disc.
        ASSERT_EQ(songs->Update(), 1);
        EXPECT_EQ(cd->SelectedDisc(), -1);
        EXPECT_EQ(marked(), std::vector<int>{});
        EXPECT_EQ(offered(), (Offer{false, false, false}));

        // Twenty tracks of four minutes fill more than a CD: the second disc's row lies
        // below the list's visible part. Its title box scrolls the row into view, where a
        // click on the row picks it again.
        stage.SetChanged(false);
        ASSERT_NO_FATAL_FAILURE(OpenProjectInStep3(stage, 16, 2, [&] {
            std::vector<Section> many;
            for (int i = 0; i < 20; ++i)
                many.push_back({i * 4 * minute, (i + 1) * 4 * minute, "Song"});
            return many;
        }()));
        output.SetOutputKind(kOutputCdr);
        stage.DispatchCommand({"SceneChange", "Change", {"Mode", "Mode1", "Step3"}, {}, {}});
        ASSERT_EQ(songs->Update(), 1);
        ASSERT_EQ(discs->GetDiskCount(), 2);
        int32_t first = -1, last = -1;
        (void)discs->GetDiskRange(1, &first, &last);
        ASSERT_GT(first, 0);
        const int row = 1 + first;
        ASSERT_GT(list->GetLineRect(row).Bottom(), list->GetVisibleRect().Bottom()) << "the row shows without scrolling";
        const auto rowShows = [&](int index) {
            const platform::ui::stage::CZuRect line = list->GetLineRect(index), visible = list->GetVisibleRect();
            return line.y >= visible.y && line.Bottom() <= visible.Bottom();
        };
        clickItem("EditBoxSelectMusicListOnStep3Title1");
        EXPECT_TRUE(rowShows(row));
        EXPECT_EQ(marked(), std::vector<int>{row});
        clickItem("EditBoxSelectMusicListOnStep3Title0");
        EXPECT_EQ(marked(), std::vector<int>{0});
        EXPECT_EQ(list->GetVisibleRect().y, 0);
        // The list shows from its top again: scroll down as a user would, and click.
        list->SetScrollPosition(0, list->GetLineRect(row).y);
        click(list->Row(row)->StageRect());
        EXPECT_EQ(cd->SelectedDisc(), 1);
        EXPECT_EQ(marked(), std::vector<int>{row});
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
