// A DSD disc from the window onto the DVD-R recorder without hardware that the pseudo-drive
// setting names: a DSD project of two tracks, the output step's DSD disc, its worker, the
// back end, the CD-R writer component and the disc engine all real. The disc's file is read
// back by xorriso and osirrox: its tree, its volume label, its description list and each
// track's DSF against its stretch of the source.

#include "app/tests/OutputProgramSupport.h"
#include "app/tests/SoundFileReading.h"
#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "output/controllers/CBWDiskBoundary.h"
#include "output/controllers/OutputParts.h"
#include "output/views/OutputViews.h"
#include "platform/registry/Registry.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/tests/StageFakes.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using outputtest::PumpUntil;
using outputtest::ScriptedBoxes;
using soundread::DsfContent;
using soundread::ReadDsf;
using platform::ui::stage::CZuItemComboBox;

constexpr double kPi = 3.141592653589793;
constexpr int64_t kSecond = 44100; // a DSD project counts its positions at 44.1 kHz

// The source's tones: 500 Hz for its first 5 s, 1500 Hz after; the left side at 0.4 of
// full scale, the right at 0.2.
double SourceTone(int64_t bit, int channel)
{
    const double t = static_cast<double>(bit) / (64.0 * kSecond);
    const double hz = t < 5.0 ? 500.0 : 1500.0;
    return (channel == 0 ? 0.4 : 0.2) * std::sin(2 * kPi * hz * t);
}

// A stereo DSD64 DSF of `samples` positions (64 bits each) of the two tones above, made
// by a second-order delta-sigma modulator; bits go into each byte from its lowest on.
void WriteDsdTones(const std::string& path, int64_t samples)
{
    const uint64_t bits = static_cast<uint64_t>(samples) * 64;
    const uint64_t bytesPerChannel = bits / 8;
    const uint64_t blocks = (bytesPerChannel + 4095) / 4096;
    std::vector<uint8_t> channels[2];
    for (int c = 0; c < 2; ++c) {
        channels[c].assign(blocks * 4096, 0);
        double first = 0, second = 0;
        for (uint64_t n = 0; n < bits; ++n) {
            const double y = second >= 0 ? 1.0 : -1.0;
            first += SourceTone(static_cast<int64_t>(n), c) - y;
            second += first - y;
            if (y > 0)
                channels[c][n / 8] |= static_cast<uint8_t>(1u << (n % 8));
        }
    }
    const uint64_t payload = blocks * 4096 * 2;
    std::vector<uint8_t> b;
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto id = [&](const char* s) { b.insert(b.end(), s, s + 4); };
    id("DSD ");
    put(28, 8);
    put(92 + payload, 8);
    put(0, 8);
    id("fmt ");
    put(52, 8);
    for (uint32_t v : {1u, 0u, 2u, 2u, 2822400u, 1u})
        put(v, 4);
    put(bits, 8);
    put(4096, 4);
    put(0, 4);
    id("data");
    put(12 + payload, 8);
    for (uint64_t k = 0; k < blocks; ++k)
        for (int c = 0; c < 2; ++c)
            b.insert(b.end(), channels[c].begin() + static_cast<ptrdiff_t>(k * 4096),
                     channels[c].begin() + static_cast<ptrdiff_t>((k + 1) * 4096));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::string Output(const std::string& command, int* status = nullptr)
{
    std::string out;
    if (FILE* pipe = popen(("timeout 60 " + command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        const int rc = pclose(pipe);
        if (status != nullptr)
            *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

bool Have(const std::string& tool)
{
    int status = -1;
    (void)Output("sh -c 'command -v " + tool + "'", &status);
    return status == 0;
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// The volume name of an image's Joliet descriptor (type 2 with a UCS-2 escape), its
// padding taken off (ASCII names only).
std::string JolietVolumeId(const fs::path& image)
{
    const std::vector<uint8_t> bytes = pooltest::ReadAll(image.string());
    for (size_t at = 17 * 2048; at + 2048 <= bytes.size() && bytes[at] != 255; at += 2048) {
        if (bytes[at] != 2 || std::string(bytes.begin() + static_cast<ptrdiff_t>(at) + 1,
                                          bytes.begin() + static_cast<ptrdiff_t>(at) + 6) != "CD001" ||
            bytes[at + 88] != '%' || bytes[at + 89] != '/')
            continue;
        std::string name;
        for (size_t i = at + 40; i < at + 72; i += 2)
            name += static_cast<char>(bytes[i] << 8 | bytes[i + 1]);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
            name.pop_back();
        return name;
    }
    return {};
}

class DsdDiscRoadProgramTest : public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        UseWorkFolder(work);
        messages.answer = IDOK;
        UseProgramTexts();
        // The drives' in-use marks of this process only: another copy of this test, or any
        // other burner run, names the same drive letters.
        fs::create_directories(sandbox.Root() / "locks");
        lockFolder.Set("QVLD_MACHINE_LOCK_DIR", (sandbox.Root() / "locks").string());
        fs::create_directories(discs);
        fs::create_directories(images);
        CBWRegistry settings;
        settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
        settings.WriteString("MasteringTempPath", images.string(), true);
    }
    // The machine settings: the disc engine's recorders without hardware, and the DSD
    // engine for the stage.
    static void UseMachineSettings(const std::vector<std::string>& drives)
    {
        platform::RegistryKey cdr;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                                "Software\\Quenvar Corporation\\Marovane\\CDR", cdr),
                  S_OK);
        std::string list;
        for (const std::string& entry : drives)
            list += entry + '\0';
        list += '\0';
        ASSERT_EQ(cdr.SetValue("PseudoDrives", platform::REG_MULTI_SZ, list.data(), static_cast<uint32_t>(list.size())),
                  S_OK);
        platform::RegistryKey app;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                                "Software\\Quenvar Corporation\\Marovane Loomdeck\\App", app),
                  S_OK);
        const uint32_t on = 1;
        ASSERT_EQ(app.SetValue("useRFMode", platform::REG_DWORD, &on, sizeof on), S_OK);
    }
    struct Section {
        int64_t start, end;
        const char* name;
    };
    // A DSD project over the DSF `file` (one segment from 0), saved and opened again, in Step3.
    void OpenDsdProjectInStep3(CZuStageCustom& stage, const std::string& file, int64_t samples,
                               const std::vector<Section>& sections)
    {
        ASSERT_TRUE(stage.NewProject());
        auto* built = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_NE(built, nullptr);
        CLDProject& model = built->Model();
        model.SetMode(CLDProject::kModeDsd);
        model.SetAudioFormat(2, 64, 44100);
        model.SetName("Recital");
        CMtManager* manager = model.GetManager();
        ASSERT_EQ(manager->SetSampleRate(44100), S_OK);
        int index = -1;
        ASSERT_EQ(manager->AddEditTrack(&index, 2, 0, 0), S_OK);
        std::unique_ptr<CMtSoundSegment> segment = manager->CreateSoundSegment();
        auto source = std::make_unique<CBWSoundFile>(nullptr);
        ASSERT_EQ(source->SetFileName(file), S_OK);
        ASSERT_EQ(segment->SetSoundSource(std::move(source)), S_OK);
        segment->SetStart(0);
        segment->SetEnd(static_cast<double>(samples));
        segment->SetMediaStart(0);
        segment->SetMediaEnd(static_cast<double>(samples));
        ASSERT_EQ(segment->SetJoinRamp(0), S_OK);
        ASSERT_EQ(manager->AddElement(index, std::move(segment)), S_OK);
        manager->GetEditTrack(index)->UpdateRange();
        ASSERT_EQ(manager->SetSongOutputGain(1.0f), S_OK);
        CBwPlayList* list = model.GetPlayer();
        for (size_t i = 0; i < sections.size(); ++i) {
            ASSERT_EQ(list->AddSection(static_cast<double>(sections[i].start), static_cast<double>(sections[i].end)),
                      S_OK);
            ASSERT_EQ(list->SetSectionName(static_cast<int>(i), sections[i].name), S_OK);
        }
        const fs::path saved = work / "Recital" / "Recital.smp";
        ASSERT_TRUE(stage.GetProjectController().SaveProjectTo(saved.string()));
        ASSERT_TRUE(stage.NewProject());
        ASSERT_TRUE(stage.OpenProjectFromPath(saved.string()));
        auto* opened = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_NE(opened, nullptr);
        ASSERT_EQ(opened->Model().GetMode(), CLDProject::kModeDsd);
        Go(stage, "Step3");
    }
    static CLDControllerOutputImp& Controller(CZuStageCustom& stage)
    {
        return stage.FindExtension<CLDOutputExtension>()->GetOutputController();
    }
    static CLDSelectOutputMain* Main(CZuStageCustom& stage)
    {
        return dynamic_cast<CLDSelectOutputMain*>(stage.FindItem("Step3Main", "CLDSelectOutputMain"));
    }
    static void Shot(QWidget& widget, const std::string& name)
    {
        fs::create_directories(QVLD_SCREENSHOT_DIR);
        (void)widget.grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/" + name + ".png"));
    }
    CProgramParts PartsWithoutDevices() { return outputtest::PartsWithoutDevices(pcm, dsd); }

    fs::path work = sandbox.Root() / "work";
    fs::path discs = sandbox.Root() / "discs";
    fs::path images = sandbox.Root() / "images";
    startuptest::ScopedEnvironment lockFolder;
    FakeManagerState pcm, dsd;
};

// The whole road: the step offers the DVD-R as a DSD disc, the title typed in the disc list
// becomes the volume label, and the disc holds "\DSD_DISC\<project>\NN-title.dsf" per track
// with the description list beside the folder; each DSF carries its own stretch of the
// source: its length, its tone on each side at the source's level, no trace of the other.
TEST_F(DsdDiscRoadProgramTest, ADsdProjectBurnedToTheDvdRecorderReadsBackTrackByTrack)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/class/block", ec))
        if (entry.path().filename().string().starts_with("sr"))
            GTEST_SKIP() << "this machine has an optical drive, which would take the recorder's letter";
    if (!Have("xorriso") || !Have("osirrox"))
        GTEST_SKIP() << "xorriso is not installed";
    const fs::path iso = discs / "disc.iso";
    ASSERT_NO_FATAL_FAILURE(UseMachineSettings({"dvd:" + iso.string()}));
    const std::string source = (sandbox.Root() / "source.dsf").string();
    constexpr int64_t kSamples = 10 * kSecond;
    WriteDsdTones(source, kSamples);
    // 4.5 s (a disc's tracks are longer than four) inside each tone's stretch.
    const std::vector<Section> sections = {{kSecond / 4, kSecond * 19 / 4, "Adagio"},
                                           {kSecond * 21 / 4, kSecond * 39 / 4, "Presto"}};
    const double tones[] = {500, 1500};
    const std::string title = "Evening Recital";
    bool checked = false;
    // The window ends at once however the steps end, so a failure never waits out the guard.
    auto steps = [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(stage.IsRFMode());
        ASSERT_NO_FATAL_FAILURE(OpenDsdProjectInStep3(stage, source, kSamples, sections));
        CLDControllerOutputImp& output = Controller(stage);
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        auto* box = dynamic_cast<CZuItemComboBox*>(stage.FindItem("ComboOutputDisc", "CZuItemComboBox"));
        ASSERT_NE(box, nullptr);
        // The engine reports its drives a moment after the step shows; a DSD project
        // picks the DSD disc.
        ASSERT_TRUE(PumpUntil([&] { return box->GetCount() > 0; }, "the recorder in the disc box"));
        ASSERT_EQ(box->GetCount(), 1); // a DVD-R takes no audio CD
        EXPECT_EQ(box->GetCurSel(), 0);
        messages.shown.clear();
        stage.DispatchCommand({"Step3Main", "OnDiscSetting", {"", "", ""}, {}, {}});
        for (const FakeMessageBoxSink::Shown& shown : messages.shown)
            ADD_FAILURE() << "message: " << shown.text;
        ASSERT_EQ(output.GetOutputKind(), kOutputDsdDisc);
        ASSERT_TRUE(PumpUntil([&] { return stage.FindItem("ButtonOutputStart")->IsEnabled(); }, "the start button"));
        Shot(window, "dsd-disc-output-step");

        CLDViewOutput* songs = output.FindView("CLDSelectOutputSongList");
        ASSERT_NE(songs, nullptr);
        ASSERT_EQ(output.GetDiskBoundary()->GetDiskCount(), 1);
        stage.FindItem("EditBoxSelectMusicListOnStep3Title0")->SetText(title);
        stage.DispatchCommand({"SelectMusicList", "OnDiscTitleTextChanged", {"0", "", ""}, {}, {}});

        // The disc is written once: no second set.
        // As a user sees it before pressing Start: the step shows the blank DVD-R, and the
        // step's own checks that follow the choice (the disc's capacity after half a second)
        // are over.
        ASSERT_TRUE(PumpUntil([&] { return stage.FindItem("TextBoxSelectCDROnMediaType")->GetText() == "DVD-R"; },
                              "the medium in the step"));
        ScriptedBoxes boxes([](const std::string& text) { return text == LoadMessageText(11113) ? IDNO : IDOK; });
        messages.shown.clear();
        stage.DispatchCommand({"Step3Main", "OnOutputStart", {"", "", ""}, {}, {}});
        ASSERT_TRUE(main->IsObserving());
        ASSERT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the end of the run"));
        for (const FakeMessageBoxSink::Shown& shown : messages.shown)
            ADD_FAILURE() << "message: " << shown.text;
        EXPECT_EQ(boxes.texts, (std::vector<std::string>{LoadMessageText(11015), LoadMessageText(11113)}));
        checked = true;
    };
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        steps(window);
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(checked);

    // The disc's tree, as xorriso lists it.
    ASSERT_TRUE(fs::exists(iso));
    int status = -1;
    const std::string found = Output("xorriso -indev stdio:" + Quote(iso) + " -find / -type f", &status);
    ASSERT_EQ(status, 0) << found;
    std::vector<std::string> files;
    const std::regex quoted("'(/[^']*)'");
    for (std::sregex_iterator it(found.begin(), found.end(), quoted), end; it != end; ++it)
        files.push_back((*it)[1]);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"/DSD_DISC/Recital.ddp", "/DSD_DISC/Recital/01-Adagio.dsf",
                                               "/DSD_DISC/Recital/02-Presto.dsf"}))
        << found;
    // The label: the primary volume descriptor's in capitals and underscores (as ISO 9660
    // allows), the Joliet one's as typed.
    const std::string pvd = Output("xorriso -indev stdio:" + Quote(iso) + " -pvd_info", &status);
    EXPECT_NE(pvd.find("Volume Id    : EVENING_RECITAL\n"), std::string::npos) << pvd;
    EXPECT_EQ(JolietVolumeId(iso), title);

    const fs::path out = sandbox.Root() / "extracted";
    const std::string extracted =
        Output("osirrox -indev stdio:" + Quote(iso) + " -extract /DSD_DISC " + Quote(out), &status);
    ASSERT_EQ(status, 0) << extracted;
    std::ifstream ddp(out / "Recital.ddp", std::ios::binary);
    const std::string list((std::istreambuf_iterator<char>(ddp)), {});
    EXPECT_EQ(list, "./Recital/01-Adagio.dsf\r\n./Recital/02-Presto.dsf\r\n");

    const DsfContent whole = ReadDsf(source);
    ASSERT_EQ(whole.level[0].size(), static_cast<size_t>(kSamples));
    for (size_t t = 0; t < sections.size(); ++t) {
        const std::string name = std::string(t == 0 ? "01-Adagio" : "02-Presto") + ".dsf";
        SCOPED_TRACE(name);
        const DsfContent dsf = ReadDsf((out / "Recital" / name).string());
        ASSERT_EQ(dsf.channels, 2u);
        EXPECT_EQ(dsf.rate, 2822400u);
        const int64_t length = sections[t].end - sections[t].start;
        EXPECT_EQ(dsf.bits, static_cast<uint64_t>(length) * 64);
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(c == 0 ? "left" : "right");
            ASSERT_EQ(dsf.level[c].size(), static_cast<size_t>(length));
            // Away from the modulator's start and end.
            const std::vector<double> got(dsf.level[c].begin() + 2205, dsf.level[c].end() - 2205);
            const auto from = whole.level[c].begin() + static_cast<ptrdiff_t>(sections[t].start) + 2205;
            const std::vector<double> expected(from, from + static_cast<ptrdiff_t>(got.size()));
            const double own = pooltest::ToneAmplitude(got, 44100, tones[t], 0);
            const double level = pooltest::ToneAmplitude(expected, 44100, tones[t], 0);
            EXPECT_NEAR(own, level, 0.1 * level);
            EXPECT_GT(own, 20 * pooltest::ToneAmplitude(got, 44100, tones[1 - t], 0));
            // Position by position the same stretch, within the two modulators' noise (a
            // shift of a position moves the left 1500 Hz side by 0.06 on average).
            double error = 0;
            for (size_t i = 0; i < got.size(); ++i)
                error += (got[i] - expected[i]) * (got[i] - expected[i]);
            EXPECT_LT(std::sqrt(error / static_cast<double>(got.size())), 0.04);
        }
    }
    // The run's files are gone from the work folder.
    for (const auto& entry : fs::recursive_directory_iterator(images, ec))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

} // namespace
