// The project manager's Convert over the program's own conversion part: the real
// output back end, sound pool, effect host and DSD engine manager, from the manager's
// button to the saved new project; and the manager the running program opens offers it.

#include "app/CDlgProjectManager.h"

#include "dsd-engine/chain/CProcessProc.h"
#include "effects/CEffectHost.h"
#include "output/conversion/CDlgProjectConvertSetup.h"
#include "output/conversion/ConversionParts.h"
#include "output/conversion/tests/ConvertTestSupport.h"
#include "platform/messages/qt/QtMessagePump.h"
#include "platform/ui/tests/UiTestApp.h"
#include "playrec/dsd/CBWDSDManagerImpl.h"
#include "shell/controllers/CLDControllerProject.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace {

using namespace convtest;

struct NoDialogs final : CLDProjectDialogs {
    bool ChooseProjectFile(const std::string&, std::string&) override { return false; }
    bool ChooseSaveAs(const std::string&, std::string&, std::string&) override { return false; }
};

// Frames of a plain 44-byte-header WAVE.
int64_t WaveFrames(const std::string& path, int frameBytes)
{
    const std::vector<uint8_t> bytes = pooltest::ReadAll(path);
    return bytes.size() < 44 ? -1 : static_cast<int64_t>(pooltest::Le(bytes, 40, 4)) / frameBytes;
}

std::vector<fs::path> FilesEndingIn(const fs::path& folder, const std::string& extension)
{
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == extension)
            out.push_back(entry.path());
    return out;
}

class ConvertProgramTest : public testing::Test {
protected:
    ConvertProgramTest() { platform::ui::uitest::EnsureApplication(); }
    // A project saved in its own folder of the work folder, over a file in that folder.
    void SaveSource(int mode, const std::string& name, const std::string& file)
    {
        const fs::path folder = sandbox.work / name;
        fs::create_directories(folder);
        const std::string sound = (folder / file).string();
        if (mode == CLDProject::kModePcm)
            pooltest::WriteTone(sound, 2, 16, 44100, 44100);
        else
            pooltest::WriteSilentDsf(sound, 44100);
        auto project = MakeSource(mode, 2, mode == CLDProject::kModePcm ? 16 : 64, 44100, sound, shape, name);
        project->SetFileName(name + ".smp");
        ASSERT_EQ(project->Save((folder / (name + ".smp")).string()), S_OK);
    }
    // Converts the folder's project through the manager's button; the set-up dialog
    // gets `choose` before its OK.
    void Convert(CDlgProjectManager& manager, const std::string& folder,
                 const std::function<void(CDlgProjectConvertSetup&)>& choose)
    {
        QTreeWidget& list = manager.ProjectList();
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            if (list.topLevelItem(i)->text(0).toStdString() == folder)
                list.setCurrentItem(list.topLevelItem(i));
        const QDeadlineTimer listed(60000);
        while (manager.ProjectTree().topLevelItemCount() == 0 && !listed.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        ASSERT_GT(manager.ProjectTree().topLevelItemCount(), 0) << "the project tree was never filled";
        ASSERT_TRUE(manager.ConvertButton().isEnabled());
        QTimer poll;
        poll.setInterval(5);
        bool pressed = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* setup = dynamic_cast<CDlgProjectConvertSetup*>(w); setup != nullptr && setup->isVisible()) {
                    if (pressed)
                        return;
                    pressed = true;
                    choose(*setup);
                    QMetaObject::invokeMethod(setup, [setup] { setup->accept(); }, Qt::QueuedConnection);
                }
        });
        poll.start();
        manager.ConvertButton().click();
        EXPECT_TRUE(pressed);
    }

    Sandbox sandbox;
    platform::QtMessagePump pump;
    const SourceShape shape{{10000, 30000}, 441, 882, 1, 2, {{"One", "A", "G"}, {"Two", "B", "H"}, {"Three", "C", "I"}}};
    CLDModelProjectFactory factory;
    NoDialogs dialogs;
    CLDControllerProjectImp projects{factory, dialogs};
};

TEST_F(ConvertProgramTest, ManagerConvertsPcmToDsdAndDsdToPcm)
{
    SaveSource(CLDProject::kModePcm, "Jazz", "jazz.wav");
    SaveSource(CLDProject::kModeDsd, "Opera", "opera.dsf");
    // The runs use the engine of the manager handed over, never engines of their own.
    CBWDSDManagerImpl engines;
    ASSERT_EQ(engines.Initialize(), 1);
    CLDConversionExtension conversion(std::make_unique<CEffectHost>());
    CDlgProjectManager manager(projects, nullptr, conversion.CreateConvertController());
    manager.SetRestInterval(0);
    manager.SetDSDManager(&engines);
    ASSERT_NE(engines.GetProcessProc(), nullptr);
    ASSERT_EQ(engines.GetProcessProc()->GetAbsSamples(), 0);

    Convert(manager, "Jazz", [](CDlgProjectConvertSetup&) {});
    EXPECT_GE(engines.GetProcessProc()->GetAbsSamples(), 44100);
    engines.GetProcessProc()->SetAbsSamples(0);
    Convert(manager, "Opera", [](CDlgProjectConvertSetup& setup) {
        setup.BitsList().setCurrentText("24");
        setup.RateList().setCurrentText("88200");
    });
    // A DSD project at unity gain is decimated from its files on the chunked route, which
    // runs no engine at all (its output is checked below).
    EXPECT_EQ(engines.GetProcessProc()->GetAbsSamples(), 0);
    EXPECT_EQ(sandbox.Shown(), (std::vector<std::string>{"12014", "12014"}));

    auto reader = conversion.CreateConvertController();
    struct Expect {
        const char* folder;
        int mode;
        LDAudioFormat format;
        double factor;
    };
    for (const Expect& e : {Expect{"Jazz (DSD)", CLDProject::kModeDsd, {2, 64, 44100}, 1.0},
                            Expect{"Opera (PCM)", CLDProject::kModePcm, {2, 24, 88200}, 2.0}}) {
        SCOPED_TRACE(e.folder);
        const fs::path folder = sandbox.work / e.folder;
        auto project = reader->OpenProjectFile((folder / (std::string(e.folder) + ".smp")).string());
        ASSERT_NE(project, nullptr);
        EXPECT_EQ(project->GetMode(), e.mode);
        EXPECT_EQ(project->GetAudioFormat(), e.format);
        const Layout got = ReadLayout(project->Model());
        EXPECT_EQ(got.divisions, (std::vector<double>{10000 * e.factor, 30000 * e.factor}));
        EXPECT_EQ(got.fadeIn, 441 * e.factor);
        EXPECT_EQ(got.fadeOut, 882 * e.factor);
        EXPECT_EQ(got.fadeInCurve, 1);
        EXPECT_EQ(got.fadeOutCurve, 2);
        std::vector<Track> texts;
        for (const Track& t : shape.tracks)
            texts.push_back(t);
        EXPECT_EQ(got.tracks, texts);
        ASSERT_EQ(got.sections.size(), 3u);
        EXPECT_EQ(got.sections[0].second, 10000 * e.factor);
        EXPECT_EQ(got.sections[1].first, 10000 * e.factor + 1);
        EXPECT_EQ(got.sections[1].second, 30000 * e.factor);
        if (e.mode == CLDProject::kModeDsd) {
            // One DSF of the song's length with its 16-bit reference.
            const auto dsf = FilesEndingIn(folder, ".dsf");
            ASSERT_EQ(dsf.size(), 1u);
            int32_t c = 0, b = 0, f = 0, samples = 0;
            ASSERT_EQ(CDsdAudioConverter::GetProperty(dsf[0].string(), &c, &b, &f, &samples), S_OK);
            EXPECT_EQ(samples, 44100);
            const auto wav = FilesEndingIn(folder, ".wav");
            ASSERT_EQ(wav.size(), 1u);
            EXPECT_EQ(WaveFrames(wav[0].string(), 4), 44100);
        } else {
            // One 24-bit WAVE of exactly twice the song's frames.
            const auto wav = FilesEndingIn(folder, ".wav");
            ASSERT_EQ(wav.size(), 1u);
            EXPECT_EQ(WaveFrames(wav[0].string(), 6), 88200);
        }
    }
    // The sources are as they were.
    for (const char* name : {"Jazz", "Opera"}) {
        auto source = reader->OpenProjectFile((sandbox.work / name / (std::string(name) + ".smp")).string());
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(ReadLayout(source->Model()).divisions, shape.divisions);
    }
}

// A DSD project whose sound goes above 50 % modulation (PCM full scale) converted to PCM:
// the closing box tells how many samples the PCM files had to clip.
TEST_F(ConvertProgramTest, ADsdProjectAboveFullScaleConvertedToPcmSaysHowManySamplesClipped)
{
    sandbox.messages.texts[11137] = "clipped %lld";
    const fs::path folder = sandbox.work / "Loud";
    fs::create_directories(folder);
    // One second; all ones (+100 % modulation, twice full scale) on the left from 0.25 s to
    // 0.75 s, away from the song's fades; silence elsewhere: 22050 samples over full scale.
    const std::string sound = (folder / "loud.dsf").string();
    pooltest::WriteDsf(sound, 44100, [](int channel, int64_t n) {
        return channel == 0 && n >= 11025 && n < 33075 ? uint8_t{0xFF} : uint8_t{0x69};
    });
    auto project = MakeSource(CLDProject::kModeDsd, 2, 64, 44100, sound, shape, "Loud");
    project->SetFileName("Loud.smp");
    ASSERT_EQ(project->Save((folder / "Loud.smp").string()), S_OK);
    CBWDSDManagerImpl engines;
    ASSERT_EQ(engines.Initialize(), 1);
    CLDConversionExtension conversion(std::make_unique<CEffectHost>());
    CDlgProjectManager manager(projects, nullptr, conversion.CreateConvertController());
    manager.SetRestInterval(0);
    manager.SetDSDManager(&engines);
    Convert(manager, "Loud", [](CDlgProjectConvertSetup& setup) { setup.BitsList().setCurrentText("24"); });
    const std::vector<std::string> shown = sandbox.Shown();
    ASSERT_EQ(shown.size(), 1u);
    const std::string head = "12014\n\nclipped ";
    ASSERT_EQ(shown[0].substr(0, head.size()), head) << shown[0];
    // The filter rounds the stretch's two edges over a few dozen samples.
    EXPECT_NEAR(std::stod(shown[0].substr(head.size())), 22050.0, 2 * 64);
}

} // namespace
