// Audio CDs written from the window onto the CD recorder without hardware: the output step,
// its worker, the back end, the CD-R writer component and the disc engine all real. The
// image is read back by readers of its own (libcdio's cd-info, cdrdao) and by its samples.

#include "app/tests/DiscRoadSupport.h"

#include <QFontMetrics>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using discroadtest::CommandOutput;
using discroadtest::Quote;
using outputtest::PumpUntil;
using outputtest::ScriptedBoxes;
using platform::ui::stage::CZuItemComboBox;

constexpr double kPi = std::numbers::pi;
constexpr size_t kSectorBytes = 2352;
constexpr size_t kSectorFrames = 588;

// One track of cd-info's track list: its number and its first sector (LSN).
struct ListedTrack {
    int number = 0;
    long lsn = 0;
    bool operator==(const ListedTrack&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ListedTrack& t) { return out << t.number << "@" << t.lsn; }

// The track list of cd-info's report, the lead-out last (number 170).
std::vector<ListedTrack> TrackList(const std::string& report)
{
    std::vector<ListedTrack> out;
    const std::regex line(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+)\s+(audio|leadout))");
    std::istringstream in(report);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line))
            out.push_back({std::stoi(m[1]), std::stol(m[2])});
    }
    return out;
}

// The CD-Text lines of cd-info's report for the disc (track 0) or a track, as
// "TITLE: ..." lines without their indent, up to the next block.
std::vector<std::string> CdTextOf(const std::string& report, int track)
{
    char head[32];
    if (track == 0)
        std::snprintf(head, sizeof head, "CD-TEXT for Disc:");
    else
        std::snprintf(head, sizeof head, "CD-TEXT for Track %2d:", track);
    std::vector<std::string> lines;
    const size_t at = report.find(head);
    if (at == std::string::npos)
        return lines;
    std::istringstream in(report.substr(at + std::strlen(head)));
    std::string text;
    std::getline(in, text); // the rest of the head's line
    while (std::getline(in, text) && !text.empty() && text.front() == '\t')
        lines.push_back(text.substr(1));
    return lines;
}

// cdrdao's table of contents of the cue sheet: the START sector of each track.
std::vector<long> CdrdaoStarts(const std::string& toc)
{
    std::vector<long> out;
    const std::regex line(R"(^\s*START\s+\d\d:\d\d:\d\d\(\s*(\d+)\))");
    std::istringstream in(toc);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line))
            out.push_back(std::stol(m[1]));
    }
    return out;
}

// The left channel of 16-bit stereo PCM bytes from frame `from`, `count` frames, as
// values of full scale 1.
std::vector<double> LeftChannel(const std::vector<uint8_t>& bytes, size_t from, size_t count)
{
    std::vector<double> out;
    for (size_t f = from; f < from + count && (f + 1) * 4 <= bytes.size(); ++f)
        out.push_back(static_cast<int16_t>(pooltest::Le(bytes, f * 4, 2)) / 32768.0);
    return out;
}

using CdRoadProgramTest = discroadtest::CdWriteTest;

// A 48 kHz 24-bit project of three tracks, the first half a second into the song, a
// second of silence before the second, each track a tone of its own at its own level,
// written disc at once as an audio CD with the disc's CD-Text typed in the CD list, then
// as a test write. cd-info reads the track list and the CD-Text from the cue sheet,
// cdrdao takes the image and reads all of it; the image's samples hold each track's
// tone, resampled to 44.1 kHz and dithered to 16 bits, at its level and without the
// others'. The test write leaves the disc blank; neither run leaves image files behind.
TEST_F(CdRoadProgramTest, AnAudioCdWithCdTextIsWrittenFromTheCdListAndReadBackByOtherReaders)
{
    if (CommandOutput("cd-info --version").find("cd-info") == std::string::npos ||
        CommandOutput("cdrdao version").find("Cdrdao") == std::string::npos)
        GTEST_SKIP() << "cd-info (libcdio-utils) or cdrdao is not installed";
    const fs::path prefix = discs / "album";
    ASSERT_NO_FATAL_FAILURE(UsePseudoDrives({"cd:" + prefix.string()}));
    // Each track lasts 5.2 s: 229,320 frames at 44.1 kHz, 390 sectors.
    constexpr int kRate = 48000;
    constexpr double kTrack = 5.2 * kRate;
    constexpr long kTrackSectors = 390;
    const std::vector<Section> sections = {{0.5 * kRate, 0.5 * kRate + kTrack, "Pr\u00e9lude", "Ana\u00efs"},
                                           {6.7 * kRate, 6.7 * kRate + kTrack, "Nocturne", "Bj\u00f6rn"},
                                           {6.7 * kRate + kTrack, 6.7 * kRate + 2 * kTrack, "\u00c9tude", "Zo\u00eb"}};
    const double tones[] = {441.0, 1102.5, 2756.25};
    const double levels[] = {0.5, 0.3, 0.2};
    const std::string source = (sandbox.Root() / "source.wav").string();
    pooltest::WriteWave(source, 2, 24, kRate, static_cast<int64_t>(sections[2].end + kRate / 2), [&](int64_t f, int) {
        for (size_t t = 0; t < sections.size(); ++t)
            if (f >= sections[t].start && f < sections[t].end)
                return levels[t] * std::sin(2 * kPi * tones[t] * static_cast<double>(f) / kRate);
        return 0.0;
    });
    const std::string title = "Nachtst\u00fccke", artist = "Ensemble \u00c0 l'\u00c9t\u00e9";
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_NO_FATAL_FAILURE(ReadyCdWrite(stage, 24, kRate, source, sections, LoadMessageText(11067)));
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        ASSERT_NO_FATAL_FAILURE(TypeDiscTexts(stage, 0, title, artist));
        // The output step as the user sees it, the CD list filled.
        fs::create_directories(QVLD_SCREENSHOT_DIR);
        EXPECT_TRUE(window.grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/CdRoad-Step3.png")));
        {
            // The disc's number and length beside its title show on one line, clear of the title.
            platform::ui::stage::CZuItem* time = stage.FindItem("TextBoxSelectMusicListOnStep3DiskTime0");
            platform::ui::stage::CZuItem* titleBox = stage.FindItem("EditBoxSelectMusicListOnStep3Title0");
            ASSERT_NE(time, nullptr);
            ASSERT_NE(titleBox, nullptr);
            EXPECT_EQ(time->GetText(), "Disc 1  00:00:15");
            const QFont font(QString::fromStdString(time->font.family), time->font.size);
            EXPECT_LE(QFontMetrics(font).horizontalAdvance(QString::fromStdString(time->GetText())), time->rect.w - 8);
            EXPECT_FALSE(time->rect.Intersects(titleBox->rect));
        }
        {
            SCOPED_TRACE("disc at once");
            ScriptedBoxes boxes([](const std::string& text) {
                return text == LoadMessageText(11113) ? IDNO : IDOK; // no second set
            });
            std::vector<int32_t> states;
            Start(stage);
            ASSERT_TRUE(RunToEnd(*main, states, "the write"));
            EXPECT_EQ(boxes.texts, (std::vector<std::string>{LoadMessageText(11015), LoadMessageText(11113)}));
            ASSERT_FALSE(states.empty());
            EXPECT_EQ(states.back(), 10) << ::testing::PrintToString(states);

            // The track list: the tracks one after another from sector 0 (the back end
            // gives them no pre-gap of their own), the lead-out after the third.
            const std::string report = CommandOutput("cd-info --no-device-info --no-cddb -c " + Quote(prefix.string() + ".cue"));
            EXPECT_EQ(TrackList(report), (std::vector<ListedTrack>{{1, 0}, {2, kTrackSectors}, {3, 2 * kTrackSectors}, {170, 3 * kTrackSectors}}))
                << report;
            // The CD-Text of the disc and of each track.
            EXPECT_EQ(CdTextOf(report, 0), (std::vector<std::string>{"TITLE: " + title, "PERFORMER: " + artist})) << report;
            for (int t = 1; t <= 3; ++t) {
                const Section& s = sections[static_cast<size_t>(t - 1)];
                EXPECT_EQ(CdTextOf(report, t), (std::vector<std::string>{std::string("TITLE: ") + s.name, std::string("PERFORMER: ") + s.artist}))
                    << report;
            }
            // cdrdao reads the same table and every sector of the image.
            const std::string cd = "cd " + Quote(discs) + " && ";
            const std::string toc = CommandOutput(cd + "cdrdao show-toc album.cue");
            EXPECT_EQ(CdrdaoStarts(toc), (std::vector<long>{0, kTrackSectors, 2 * kTrackSectors})) << toc;
            const std::string read = CommandOutput(cd + "cdrdao read-test album.cue; echo \"exit $?\"");
            EXPECT_NE(read.find("exit 0"), std::string::npos) << read;

            // The samples: each track's own tone away from its edges, where the resampler
            // meets the neighbour.
            const std::vector<uint8_t> bin = pooltest::ReadAll(prefix.string() + ".bin");
            ASSERT_EQ(bin.size(), 3 * kTrackSectors * kSectorBytes);
            for (size_t t = 0; t < 3; ++t) {
                SCOPED_TRACE(sections[t].name);
                const std::vector<double> middle = LeftChannel(bin, t * kTrackSectors * kSectorFrames + 22050, 176400);
                EXPECT_NEAR(pooltest::ToneAmplitude(middle, 44100, tones[t], 0), levels[t], 0.01);
                for (size_t o = 0; o < 3; ++o)
                    if (o != t) {
                        EXPECT_LT(pooltest::ToneAmplitude(middle, 44100, tones[o], 0), 0.002) << tones[o] << " Hz";
                    }
            }
            // The write type reached the recorder, and the write ended well; the run's
            // image files are gone.
            const std::string log = Log(prefix);
            EXPECT_NE(log.find("disc at once: " + std::to_string(3 * kTrackSectors) + " sectors, 48x"), std::string::npos) << log;
            EXPECT_NE(log.find("ended well"), std::string::npos) << log;
            EXPECT_EQ(ImageLeftovers(), std::vector<std::string>{});
        }
        {
            SCOPED_TRACE("test write");
            RemoveImage(prefix);
            ASSERT_NO_FATAL_FAILURE(ChooseCd(stage, 0));
            ASSERT_NO_FATAL_FAILURE(ChooseWrite(stage, LoadMessageText(11066), 0));
            ScriptedBoxes boxes([](const std::string& text) { return text == LoadMessageText(11113) ? IDNO : IDOK; });
            std::vector<int32_t> states;
            Start(stage);
            ASSERT_TRUE(RunToEnd(*main, states, "the test write"));
            EXPECT_EQ(boxes.texts, (std::vector<std::string>{LoadMessageText(11015), LoadMessageText(11113)}));
            const std::string log = Log(prefix);
            const size_t at = log.rfind("test write: ");
            ASSERT_NE(at, std::string::npos) << log;
            EXPECT_NE(log.find("ended well", at), std::string::npos) << log;
            for (const char* extension : {".bin", ".cue", ".cdt"})
                EXPECT_FALSE(fs::exists(prefix.string() + extension)) << extension;
            EXPECT_EQ(ImageLeftovers(), std::vector<std::string>{});
        }
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}


// A 44.1 kHz 16-bit project of two tracks with a second of the song between them, written
// disc at once: no resampling, so each track's image is the source's stretch of samples
// (the first from half a second into the song), to within the dither's last bit from its 5 ms
// start ramp to its end.
TEST_F(CdRoadProgramTest, ACdQualityProjectIsWrittenWithTheSourcesSamples)
{
    const fs::path prefix = discs / "plain";
    ASSERT_NO_FATAL_FAILURE(UsePseudoDrives({"cd:" + prefix.string()}));
    constexpr int kRate = 44100;
    constexpr long kTrackSectors = 390; // 5.2 s: 229,320 frames
    constexpr double kTrack = kTrackSectors * static_cast<double>(kSectorFrames);
    const std::vector<Section> sections = {{0.5 * kRate, 0.5 * kRate + kTrack, "Eins", "Ada"},
                                           {6.7 * kRate, 6.7 * kRate + kTrack, "Zwei", "Ben"}};
    const std::string source = (sandbox.Root() / "source.wav").string();
    // A tone on the left, a slow ramp on the right: every frame differs from its neighbours.
    pooltest::WriteWave(source, 2, 16, kRate, static_cast<int64_t>(sections[1].end + kRate / 2), [&](int64_t f, int c) {
        const double t = static_cast<double>(f) / kRate;
        return c == 0 ? 0.4 * std::sin(2 * kPi * 997.0 * t) : -0.5 + std::fmod(t, 2.0) * 0.5;
    });
    const std::vector<uint8_t> wave = pooltest::ReadAll(source);
    constexpr size_t kHeader = 44, kFrameBytes = 4;
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_NO_FATAL_FAILURE(ReadyCdWrite(stage, 16, kRate, source, sections, LoadMessageText(11067)));
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        ScriptedBoxes boxes([](const std::string& text) { return text == LoadMessageText(11113) ? IDNO : IDOK; });
        std::vector<int32_t> states;
        Start(stage);
        ASSERT_TRUE(RunToEnd(*main, states, "the write"));
        EXPECT_EQ(boxes.texts, (std::vector<std::string>{LoadMessageText(11015), LoadMessageText(11113)}));
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back(), 10) << ::testing::PrintToString(states);
        const std::vector<uint8_t> bin = pooltest::ReadAll(prefix.string() + ".bin");
        ASSERT_EQ(bin.size(), 2 * kTrackSectors * kSectorBytes);
        for (size_t t = 0; t < sections.size(); ++t) {
            SCOPED_TRACE(sections[t].name);
            const size_t from = kHeader + static_cast<size_t>(sections[t].start) * kFrameBytes;
            const size_t length = kTrackSectors * kSectorBytes;
            ASSERT_LE(from + length, wave.size());
            // After the 5 ms ramp with which playback starts at the track (220 frames at
            // 44.1 kHz), each sample to the track's last is the source's to within the
            // dither's least significant bits.
            constexpr size_t kStartRamp = 44100 / 200;
            int worst = 0;
            for (size_t i = kStartRamp * 2; i < length / 2; ++i) {
                const int written = static_cast<int16_t>(pooltest::Le(bin, t * length + i * 2, 2));
                const int original = static_cast<int16_t>(pooltest::Le(wave, from + i * 2, 2));
                worst = std::max(worst, std::abs(written - original));
            }
            EXPECT_LE(worst, 2);
        }
        const std::string log = Log(prefix);
        EXPECT_NE(log.find("disc at once: " + std::to_string(2 * kTrackSectors) + " sectors, 48x"), std::string::npos) << log;
        EXPECT_NE(log.find("ended well"), std::string::npos) << log;
        EXPECT_EQ(ImageLeftovers(), std::vector<std::string>{});
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
