// A DSD disc from the window onto the DVD-R recorder without hardware that the pseudo-drive
// setting names: a DSD project of two tracks, the output step's DSD disc, its worker, the
// back end, the CD-R writer component and the disc engine all real. The disc's file is read
// back by xorriso and osirrox: its tree, its volume label, its description list and each
// track's DSF against its stretch of the source.

#include "app/tests/DsdToneFile.h"
#include "app/tests/DiscRoadSupport.h"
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

using dsdtone::kSecond;
using dsdtone::SourceTone;
using dsdtone::WriteDsdTones;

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

class DsdDiscRoadProgramTest : public discroadtest::DiscRoadTest {
protected:
    // The machine settings: the disc engine's recorders without hardware, and the DSD
    // engine for the stage.
    static void UseMachineSettings(const std::vector<std::string>& drives)
    {
        ASSERT_NO_FATAL_FAILURE(UsePseudoDrives(drives));
        ASSERT_NO_FATAL_FAILURE(UseDsdEngineSetting());
    }
    void OpenDsdProjectInStep3(CZuStageCustom& stage, const std::string& file, int64_t samples,
                               const std::vector<DsdSection>& sections)
    {
        ASSERT_NO_FATAL_FAILURE(OpenDsdProject(stage, file, samples, sections));
        Go(stage, "Step3");
    }
    static void Shot(QWidget& widget, const std::string& name)
    {
        fs::create_directories(QVLD_SCREENSHOT_DIR);
        (void)widget.grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/" + name + ".png"));
    }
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
    const std::vector<DsdSection> sections = {{kSecond / 4, kSecond * 19 / 4, "Adagio"},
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
