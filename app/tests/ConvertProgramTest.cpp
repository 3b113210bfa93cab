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
#include "app/tests/SoundFileReading.h"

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

class ConvertProgramTest : public testing::Test {
protected:
    ConvertProgramTest() { platform::ui::uitest::EnsureApplication(); }
    // A project saved in its own folder of the work folder, over a file in that folder.
    // `write` makes a PCM project's 44.1 kHz WAVE of `bits` in its place of a second's tone.
    void SaveSource(int mode, const std::string& name, const std::string& file,
                    const std::function<void(const std::string&)>& write = {}, int bits = 16,
                    const SourceShape* layout = nullptr)
    {
        const fs::path folder = sandbox.work / name;
        fs::create_directories(folder);
        const std::string sound = (folder / file).string();
        if (mode == CLDProject::kModePcm && write)
            write(sound);
        else if (mode == CLDProject::kModePcm)
            pooltest::WriteTone(sound, 2, 16, 44100, 44100);
        else
            pooltest::WriteSilentDsf(sound, 44100);
        auto project = MakeSource(mode, 2, mode == CLDProject::kModePcm ? bits : 64, 44100, sound,
                                  layout != nullptr ? *layout : shape, name);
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

    // The manager's window over the program's conversion part, runs on `engines`.
    std::unique_ptr<CDlgProjectManager> OpenManager(CLDConversionExtension& conversion, CBWDSDManagerImpl& engines)
    {
        auto manager = std::make_unique<CDlgProjectManager>(projects, nullptr, conversion.CreateConvertController());
        manager->SetRestInterval(0);
        manager->SetDSDManager(&engines);
        return manager;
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
    const auto opened = OpenManager(conversion, engines);
    CDlgProjectManager& manager = *opened;
    ASSERT_NE(engines.GetProcessProc(), nullptr);
    ASSERT_EQ(engines.GetProcessProc()->GetAbsSamples(), 0);

    Convert(manager, "Jazz", [](CDlgProjectConvertSetup&) {});
    EXPECT_GE(engines.GetProcessProc()->GetAbsSamples(), 44100);
    engines.GetProcessProc()->SetAbsSamples(0);
    Convert(manager, "Opera", [](CDlgProjectConvertSetup& setup) {
        setup.BitsList().setCurrentText("24");
        setup.RateList().setCurrentText("88200");
    });
    // A DSD project at unity gain goes through the mixer on the manager's engine too: the
    // mixer has no bypass (its output is checked below).
    EXPECT_GE(engines.GetProcessProc()->GetAbsSamples(), 44100);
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
            const auto dsf = soundread::FilesUnder(folder, ".dsf");
            ASSERT_EQ(dsf.size(), 1u);
            int32_t c = 0, b = 0, f = 0, samples = 0;
            ASSERT_EQ(CDsdAudioConverter::GetProperty(dsf[0].string(), &c, &b, &f, &samples), S_OK);
            EXPECT_EQ(samples, 44100);
            const auto wav = soundread::FilesUnder(folder, ".wav");
            ASSERT_EQ(wav.size(), 1u);
            EXPECT_EQ(WaveFrames(wav[0].string(), 4), 44100);
        } else {
            // One 24-bit WAVE of exactly twice the song's frames.
            const auto wav = soundread::FilesUnder(folder, ".wav");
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
    const auto opened = OpenManager(conversion, engines);
    CDlgProjectManager& manager = *opened;
    Convert(manager, "Loud", [](CDlgProjectConvertSetup& setup) { setup.BitsList().setCurrentText("24"); });
    const std::vector<std::string> shown = sandbox.Shown();
    ASSERT_EQ(shown.size(), 1u);
    const std::string head = "12014\n\nclipped ";
    ASSERT_EQ(shown[0].substr(0, head.size()), head) << shown[0];
    // The filter rounds the stretch's two edges over a few dozen samples.
    EXPECT_NEAR(std::stod(shown[0].substr(head.size())), 22050.0, 2 * 64);
}

// A PCM project's sound through both conversions: 1 kHz at -6 dBFS on the left and 3 kHz at
// -12 dBFS on the right for a second, then silence with one 10 ms pulse at half of full scale
// on each side at its own frame. The DSD project's DSF carries each tone at half its PCM
// level (50 % modulation is PCM full scale) and each pulse at its frame but for the filters'
// delay; the PCM project made from that DSD project at 88.2 kHz carries the source's levels
// again, the pulses at twice their frames. All measured here from the files' bits and samples.
TEST_F(ConvertProgramTest, PcmToDsdAndBackKeepsEachSidesToneLevelAndTime)
{
    constexpr double kPi = 3.141592653589793;
    constexpr int64_t kFrames = 88200;
    constexpr double kHz[2] = {1000, 3000};
    constexpr double kLevel[2] = {0.5, 0.25}; // -6 and -12 dBFS
    constexpr int64_t kPulse[2] = {55125, 70000};
    constexpr int64_t kPulseLength = 441;
    auto source = [&](int64_t f, int c) {
        if (f < 44100)
            return kLevel[c] * std::sin(2 * kPi * kHz[c] * static_cast<double>(f) / 44100);
        return f >= kPulse[c] && f < kPulse[c] + kPulseLength ? 0.5 : 0.0;
    };
    const SourceShape plain{{}, 0, 0, 0, 0, {{"Tones", "A", "G"}}};
    SaveSource(CLDProject::kModePcm, "Tones", "tones.wav",
               [&](const std::string& path) { pooltest::WriteWave(path, 2, 24, 44100, kFrames, source); }, 24, &plain);
    CBWDSDManagerImpl engines;
    ASSERT_EQ(engines.Initialize(), 1);
    CLDConversionExtension conversion(std::make_unique<CEffectHost>());
    {
        auto manager = OpenManager(conversion, engines);
        Convert(*manager, "Tones", [](CDlgProjectConvertSetup&) {});
    }
    {
        // A manager opened afterwards lists the new DSD project.
        auto manager = OpenManager(conversion, engines);
        Convert(*manager, "Tones (DSD)", [](CDlgProjectConvertSetup& setup) {
            setup.BitsList().setCurrentText("24");
            setup.RateList().setCurrentText("88200");
        });
    }
    ASSERT_EQ(sandbox.Shown(), (std::vector<std::string>{"12014", "12014"}));

    // Each side of `sound` at `rate` (`scale` its frames per source frame): the tone's
    // level and frequency over 0.9 s of whole periods away from its start and end, the
    // other side's tone, and both edges of the pulse.
    double delay[2] = {0, 0};
    auto check = [&](const std::vector<double>* sound, double rate, double gain) {
        const double scale = rate / 44100;
        const auto from = static_cast<size_t>(0.05 * rate), count = static_cast<size_t>(0.9 * rate);
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(c == 0 ? "left" : "right");
            ASSERT_GE(sound[c].size(), static_cast<size_t>(kFrames * scale));
            const double level = soundread::ToneIn(sound[c], rate, kHz[c], from, count).amplitude;
            // Within 0.2 dB of the level the gain rule gives.
            EXPECT_NEAR(20 * std::log10(level / (gain * kLevel[c])), 0, 0.2) << level;
            EXPECT_NEAR(soundread::ToneFrequency(sound[c], rate, kHz[c], from, count / 2), kHz[c], 0.05);
            EXPECT_LT(soundread::ToneIn(sound[c], rate, kHz[1 - c], from, count).amplitude, 0.01 * level);
            // A step from sample n - 1 to sample n crosses half its height at n - 1/2; a
            // level of a DSF position is the mean of its 64 bits, so half a position later.
            // The conversions' filters delay the sound by their group delay, which nothing
            // takes out (about 1 ms from PCM to DSD, 0.4 ms more back to 88.2 kHz): each
            // pulse keeps its length, both sides the same delay, and no conversion moves the
            // sound by more than 2 ms or earlier at all.
            const double half = gain * 0.25, late = rate == 44100 ? 0.5 : 0.0;
            const auto search = static_cast<size_t>(50000 * scale);
            const double rise = soundread::Crossing(sound[c], search, sound[c].size(), half, true, 8);
            const double fall = soundread::Crossing(sound[c], static_cast<size_t>(rise + 1), sound[c].size(), half,
                                                    false, 8);
            ASSERT_GT(rise, 0);
            EXPECT_NEAR(fall - rise, static_cast<double>(kPulseLength) * scale, 1);
            delay[c] = (rise + late) / scale - (static_cast<double>(kPulse[c]) - 0.5);
            EXPECT_GE(delay[c], -1);
            EXPECT_LE(delay[c], 88.2 * (rate == 44100 ? 1 : 2)); // 2 ms a conversion
        }
        EXPECT_NEAR(delay[0], delay[1], 1);
    };
    {
        SCOPED_TRACE("DSD");
        const auto dsf = soundread::FilesUnder(sandbox.work / "Tones (DSD)", ".dsf");
        ASSERT_EQ(dsf.size(), 1u);
        const soundread::DsfContent content = soundread::ReadDsf(dsf[0].string());
        ASSERT_EQ(content.channels, 2u);
        check(content.level, 44100, 0.5);
    }
    {
        SCOPED_TRACE("PCM");
        const auto wav = soundread::FilesUnder(sandbox.work / "Tones (DSD) (PCM)", ".wav");
        ASSERT_EQ(wav.size(), 1u);
        uint32_t rate = 0;
        const auto samples = soundread::ReadWave(wav[0].string(), &rate);
        ASSERT_EQ(samples.size(), 2u);
        EXPECT_EQ(rate, 88200u);
        check(samples.data(), 88200, 1.0);
    }
}

} // namespace
