// The recorders without hardware that the pseudo-drive setting names: a blank CD-R written
// as a bin / cue / CD-Text image and a blank DVD-R over a libburn file, driven through the
// writer object with the program's own engine. The images are read back by libcdio's
// cd-info, cdrdao and xorriso, and by their bytes.
#include "disc-writer/tests/DiscWriterFixture.h"
#include "platform/com/TaskMemory.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSector = 2352;

// A 16-bit 44.1 kHz stereo WAVE whose samples tell their track, frame and channel apart.
int16_t Sample(int track, uint32_t frame, int channel)
{
    return static_cast<int16_t>(static_cast<uint16_t>(track * 7919 + frame * (channel ? 3 : 5) + channel * 1000));
}

void WriteTrack(const fs::path& path, int track, uint32_t frames)
{
    std::string data;
    auto le = [&data](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            data += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    data += "RIFF";
    le(36 + frames * 4, 4);
    data += "WAVEfmt ";
    le(16, 4);
    le(1, 2);
    le(2, 2);
    le(44100, 4);
    le(44100 * 4, 4);
    le(4, 2);
    le(16, 2);
    data += "data";
    le(frames * 4, 4);
    for (uint32_t f = 0; f < frames; ++f)
        for (int c = 0; c < 2; ++c)
            le(static_cast<uint16_t>(Sample(track, f, c)), 2);
    std::ofstream(path, std::ios::binary) << data;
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
        if (status)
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

std::string Quote(const fs::path& p)
{
    return "'" + p.string() + "'";
}

std::vector<uint8_t> Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// CRC-16 of a CD-Text pack: polynomial x^16 + x^12 + x^5 + 1 over its first 16 bytes,
// no start value, sent inverted and high byte first.
uint16_t PackCrc(const uint8_t* pack)
{
    uint16_t crc = 0;
    for (int i = 0; i < 16; ++i) {
        crc ^= static_cast<uint16_t>(pack[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<uint16_t>(crc << 1 ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

struct Source {
    uint32_t frames;
    uint32_t preGap;
};

class VirtualRecorderTest : public DiscWriterTest {
protected:
    void StartWith(const std::vector<std::string>& pseudoDrives)
    {
        settings.SetMachineDword("Debug", 1);
        settings.SetMachineList("PseudoDrives", pseudoDrives);
        EngineHostOptions options;
        options.modulePath = settings.Folder() / "Burnwick.so";
        options.clock = &clock;
        CEngineHost::SetOptions(std::move(options));
        ASSERT_EQ(CPrimoCdrDataWriter::Create(writer), S_OK);
        Refresh();
        ASSERT_EQ(writer->GetUnitId(letter, &unit), S_OK);
    }
    void StartCd(const char* form = "cd:")
    {
        for (const auto& entry : std::filesystem::directory_iterator("/sys/class/block", ec))
            if (entry.path().filename().string().starts_with("sr"))
                GTEST_SKIP() << "this machine has an optical drive, which would take the first letter";
        fs::create_directories(settings.Folder() / "discs");
        prefix = settings.Folder() / "discs" / "disc";
        StartWith({form + prefix.string()});
    }
    fs::path Image(const char* extension) const
    {
        fs::path p = prefix;
        p += extension;
        return p;
    }
    // Queues the tracks and the CD-Text, and starts the write.
    HRESULT Write(const std::vector<Source>& tracks, uint32_t flags, uint32_t speed = 0)
    {
        EXPECT_EQ(writer->NewAudio(), S_OK);
        for (size_t i = 0; i < tracks.size(); ++i) {
            const fs::path wave = settings.Folder() / ("t" + std::to_string(i + 1) + ".wav");
            WriteTrack(wave, static_cast<int>(i + 1), tracks[i].frames);
            EXPECT_EQ(writer->AddAudio(wave.c_str(), tracks[i].preGap, 0), S_OK);
        }
        // One line for the disc, then one per track.
        const char* const trackTitles[3] = {"First Song\n", "Caf\xe9 Nocturne\n", "Third\n"};
        const char* const trackPerformers[3] = {"Anna\n", "Beatrix\n", "Carla\n"};
        std::string titles = "Evening Album\n", performers = "The Ensemble\n";
        for (size_t i = 0; i < tracks.size() && i < 3; ++i) {
            titles += trackTitles[i];
            performers += trackPerformers[i];
        }
        if (!titleLines.empty())
            titles = titleLines;
        EXPECT_EQ(writer->SetCdText(0xFF000000, 0, static_cast<int32_t>(titles.size()), titles.c_str()), S_OK);
        EXPECT_EQ(writer->SetCdText(0xFF000000, 1, static_cast<int32_t>(performers.size()), performers.c_str()),
                  S_OK);
        return writer->WriteAudio(unit, flags, speed, 1);
    }
    // Polls to the end; every answer's sectors are kept.
    HRESULT WaitForEnd()
    {
        return PollToEnd(unit, 6000, [this](uint32_t cur, uint32_t tot) { progress.emplace_back(cur, tot); });
    }
    std::string Record() const
    {
        std::ifstream in(Image(".log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string ReadText(const fs::path& path) const
    {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string titleLines; // the title lines of the disc and its tracks, when not the usual ones
    char letter = 'D';
    uint32_t unit = 0;
    fs::path prefix;
    std::error_code ec;
    std::vector<std::pair<uint32_t, uint32_t>> progress;
};

TEST_F(VirtualRecorderTest, ABlankCdRecorderAsADriveShowsIt)
{
    StartCd();
    if (IsSkipped())
        return;
    uint32_t id = 0, driveLetter = 0, type = 0;
    char description[64] = {};
    ASSERT_EQ(writer->GetDriveInfoMV(unit, &id, &driveLetter, &type, description, sizeof description, nullptr, 0),
              S_OK);
    EXPECT_EQ(type, 2u); // a CD-R drive
    int32_t blank = 0, cdrw = 1;
    ASSERT_EQ(writer->IsDiscBlank(unit, &blank), S_OK);
    EXPECT_EQ(blank, 1);
    ASSERT_EQ(writer->IsDriveCDRW(unit, &cdrw), S_OK);
    EXPECT_EQ(cdrw, 0);
    uint32_t free = 0, tracks = 9, used = 9;
    ASSERT_EQ(writer->GetDiscInfoEx(unit, nullptr, nullptr, nullptr, &tracks, &used, &free), S_OK);
    EXPECT_EQ(free, 360000u);
    EXPECT_EQ(tracks, 0u);
    EXPECT_EQ(used, 0u);
    uint32_t capability = 0, mask = 0;
    ASSERT_EQ(writer->GetMediumCapability(unit, &capability, &mask), S_OK);
    EXPECT_EQ(capability, 3u); // a recordable CD
    int32_t count = 0;
    uint32_t* speeds = nullptr;
    uint32_t caps = 0;
    ASSERT_EQ(writer->GetSupportedUnitSpeeds(unit, 0, &count, &speeds, &caps), S_OK);
    ASSERT_GT(count, 0);
    EXPECT_EQ(speeds[count - 1], 48u);
    platform::CoTaskMemFree(speeds);
}

// Three tracks: the first after a pre-gap longer than the disc's first two seconds, the
// second after a gap of two seconds, the third straight after; the second's audio ends
// inside a sector.
TEST_F(VirtualRecorderTest, AnAudioSessionWithCdTextBecomesAnImageThatCdInfoAndCdrdaoRead)
{
    StartCd();
    if (IsSkipped())
        return;
    const std::vector<Source> tracks = {{5 * 44100, 225}, {4 * 44100 + 22050 + 1, 150}, {6 * 44100, 0}};
    ASSERT_EQ(Write(tracks, 1), S_OK) << Log();
    ASSERT_EQ(WaitForEnd(), S_OK) << Log();

    // The layout by the sources: sectors of 588 frames, the last one padded; track 1's
    // first 150 pre-gap sectors are in no image.
    std::vector<uint32_t> sectors, starts;
    uint32_t at = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        sectors.push_back((tracks[i].frames + 587) / 588);
        at += i == 0 ? tracks[i].preGap - 150 : tracks[i].preGap;
        starts.push_back(at);
        at += sectors.back();
    }
    const uint32_t total = at;

    // Progress sector by sector up to the whole session.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, total);
    EXPECT_EQ(progress.back().second, total);
    size_t between = 0;
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_LE(progress[i - 1].first, progress[i].first);
        between += progress[i].first > 0 && progress[i].first < total;
    }
    EXPECT_GT(between, 0u);
    EXPECT_NE(Record().find("disc at once"), std::string::npos) << Record();

    // The bin: pre-gaps silent, each track's samples at their place, the padding silent.
    const std::vector<uint8_t> bin = Bytes(Image(".bin"));
    ASSERT_EQ(bin.size(), uint64_t{total} * kSector);
    auto sampleAt = [&bin](uint64_t byte) { return static_cast<int16_t>(bin[byte] | bin[byte + 1] << 8); };
    for (uint64_t b = 0; b < uint64_t{starts[0]} * kSector; b += 2)
        ASSERT_EQ(sampleAt(b), 0) << "pre-gap of track 1 at byte " << b;
    for (uint64_t b = uint64_t{starts[0] + sectors[0]} * kSector; b < uint64_t{starts[1]} * kSector; b += 2)
        ASSERT_EQ(sampleAt(b), 0) << "pre-gap of track 2 at byte " << b;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const uint64_t base = uint64_t{starts[i]} * kSector;
        for (uint32_t f : {0u, 1u, 588u, tracks[i].frames / 2, tracks[i].frames - 1})
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(sampleAt(base + f * 4 + c * 2), Sample(static_cast<int>(i + 1), f, c))
                    << "track " << i + 1 << " frame " << f;
        for (uint64_t b = base + tracks[i].frames * 4; b < base + uint64_t{sectors[i]} * kSector; b += 2)
            ASSERT_EQ(sampleAt(b), 0) << "padding of track " << i + 1;
    }

    // The CD-Text packs: 18 bytes each, every CRC right, the title packs of block 0
    // holding the disc's title and then the tracks', each ended by a zero byte.
    const std::vector<uint8_t> cdt = Bytes(Image(".cdt"));
    ASSERT_FALSE(cdt.empty());
    ASSERT_EQ(cdt.size() % 18, 0u);
    std::string titleText, performerText;
    for (size_t p = 0; p < cdt.size(); p += 18) {
        const uint16_t crc = PackCrc(&cdt[p]);
        EXPECT_EQ(cdt[p + 16], crc >> 8) << "pack " << p / 18;
        EXPECT_EQ(cdt[p + 17], crc & 0xFF) << "pack " << p / 18;
        EXPECT_EQ(cdt[p + 2], p / 18) << "sequence number";
        if ((cdt[p + 3] & 0x70) != 0)
            continue; // block 0 only
        std::string& text = cdt[p] == 0x80 ? titleText : cdt[p] == 0x81 ? performerText : titleText;
        if (cdt[p] == 0x80 || cdt[p] == 0x81)
            text.append(reinterpret_cast<const char*>(&cdt[p + 4]), 12);
    }
    using namespace std::string_literals;
    EXPECT_TRUE(titleText.starts_with("Evening Album\0First Song\0Caf\xe9 Nocturne\0Third\0"s)) << titleText;
    EXPECT_TRUE(performerText.starts_with("The Ensemble\0Anna\0Beatrix\0Carla\0"s)) << performerText;

    // The medium is closed: its tracks are those written, and it takes no second write.
    int32_t blank = 1;
    ASSERT_EQ(writer->IsDiscBlank(unit, &blank), S_OK);
    EXPECT_EQ(blank, 0);
    for (uint32_t t = 1; t <= 3; ++t) {
        uint32_t session = 0, type = 9, gap = 0, start = 0, length = 0;
        ASSERT_EQ(writer->GetTrackInfo(unit, t, &session, &type, &gap, &start, &length), S_OK) << t;
        EXPECT_EQ(start, starts[t - 1]) << t;
        EXPECT_EQ(length, sectors[t - 1]) << t;
        EXPECT_EQ(gap, tracks[t - 1].preGap) << t;
        EXPECT_EQ(type, 0u) << t;
    }
    EXPECT_EQ(Write(tracks, 1), E_FAIL);
    EXPECT_EQ(Table().UnitByKey(unit)->lastResult, primo::INVALIDMEDIUM);
    ASSERT_EQ(writer->CloseAudio(unit), S_OK);

    if (!Have("cd-info"))
        GTEST_SKIP() << "cd-info (libcdio-utils) is not installed";
    int status = -1;
    const std::string info = Output("cd-info --no-device-info --no-cddb -c " + Quote(Image(".cue")), &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_EQ(info.find("WARN"), std::string::npos) << info;
    for (size_t i = 0; i < tracks.size(); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%3zu: [0-9:]+ +%06u audio", i + 1, starts[i]);
        EXPECT_TRUE(std::regex_search(info, std::regex(line))) << line << "\n" << info;
    }
    char leadout[64];
    std::snprintf(leadout, sizeof leadout, "170: [0-9:]+ +%06u leadout", total);
    EXPECT_TRUE(std::regex_search(info, std::regex(leadout))) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex("CD-TEXT for Disc:\\s+TITLE: Evening Album\\s+PERFORMER: The "
                                                   "Ensemble")))
        << info;
    EXPECT_TRUE(std::regex_search(info, std::regex("CD-TEXT for Track +2:\\s+TITLE: Caf\u00e9 Nocturne\\s+"
                                                   "PERFORMER: Beatrix")))
        << info;
    EXPECT_TRUE(std::regex_search(info, std::regex("CD-TEXT for Track +3:\\s+TITLE: Third\\s+PERFORMER: Carla")))
        << info;

    if (!Have("cdrdao"))
        GTEST_SKIP() << "cdrdao is not installed";
    // cdrdao takes the image's files from the folder it runs in.
    const std::string inFolder = "cd " + Quote(prefix.parent_path()) + " && ";
    const std::string toc = Output("sh -c \"" + inFolder + "cdrdao show-toc disc.cue\"", &status);
    EXPECT_EQ(status, 0) << toc;
    for (size_t i = 0; i < tracks.size(); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "START +[0-9:]+\\( *%u\\)", starts[i]);
        EXPECT_TRUE(std::regex_search(toc, std::regex(line))) << line << "\n" << toc;
    }
    const std::string read = Output("sh -c \"" + inFolder + "cdrdao read-test disc.cue\"", &status);
    EXPECT_EQ(status, 0) << read;
}

// A test write runs the whole write and leaves the medium blank; the write type of
// each run is recorded.
TEST_F(VirtualRecorderTest, ATestWriteLeavesNoImage)
{
    StartCd();
    if (IsSkipped())
        return;
    ASSERT_EQ(Write({{4 * 44100, 150}}, 2), S_OK) << Log();
    ASSERT_EQ(WaitForEnd(), S_OK);
    EXPECT_EQ(progress.back().first, 300u);
    for (const char* ext : {".bin", ".cue", ".cdt"})
        EXPECT_FALSE(fs::exists(Image(ext))) << ext;
    EXPECT_NE(Record().find("test write"), std::string::npos) << Record();
    int32_t blank = 0;
    ASSERT_EQ(writer->IsDiscBlank(unit, &blank), S_OK);
    EXPECT_EQ(blank, 1);
}

// An abort mid-write and an injected write failure each end the run once with their
// answer; the medium is then neither blank nor closed, as a spoilt CD-R is.
TEST_F(VirtualRecorderTest, AnAbortAndAWriteFailureEndTheWriteAndSpoilTheMedium)
{
    struct Case {
        const char* name;
        bool abort;
        HRESULT end;
    };
    for (const Case& c : {Case{"abort", true, PCDR_S_USERABORT}, Case{"failure", false, PCDR_E_FAILED}}) {
        SCOPED_TRACE(c.name);
        progress.clear();
        if (!writer) {
            StartCd();
            if (IsSkipped())
                return;
        } else {
            Stop();
            for (const char* ext : {".bin", ".cue", ".cdt"})
                fs::remove(Image(ext), ec);
            StartWith({"cd:" + prefix.string()});
        }
        if (!c.abort)
            std::ofstream(prefix.parent_path() / ".write-failure") << "40\n";
        // 1x: 75 sectors a second, so the abort lands inside the 20-second write.
        ASSERT_EQ(Write({{20 * 44100, 150}}, 1, 100), S_OK) << Log();
        if (c.abort) {
            uint32_t cur = 0, tot = 0;
            for (int i = 0; i < 2000 && cur == 0; ++i) {
                ASSERT_EQ(writer->GetRunningStatusMV(unit, &cur, &tot), PCDR_S_RUNNING);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(tot, 1500u);
            ASSERT_EQ(writer->Abort(unit), PCDR_S_RUNNING); // the write stops at its next sector
        }
        EXPECT_EQ(WaitForEnd(), c.end);
        uint32_t cur = 0, tot = 0;
        EXPECT_EQ(writer->GetRunningStatusMV(unit, &cur, &tot), S_OK); // reported once
        EXPECT_FALSE(fs::exists(Image(".cue")));
        if (!c.abort) {
            EXPECT_EQ(fs::file_size(Image(".bin")), 40u * kSector);
            EXPECT_NE(Record().find("failed at sector 40"), std::string::npos) << Record();
        } else {
            EXPECT_LT(fs::file_size(Image(".bin")), 1500u * kSector);
            EXPECT_NE(Record().find("aborted"), std::string::npos) << Record();
        }
        int32_t blank = 1;
        uint32_t tracks = 9;
        ASSERT_EQ(writer->IsDiscBlank(unit, &blank), S_OK);
        EXPECT_EQ(blank, 0);
        EXPECT_EQ(writer->GetDiscInfoEx(unit, nullptr, nullptr, nullptr, &tracks, nullptr, nullptr), S_OK);
        EXPECT_EQ(tracks, 0u);
        fs::remove(prefix.parent_path() / ".write-failure", ec);
    }
}

// The CD-RW form is blank again after an erase; a CD-R refuses to be erased, and a new
// empty folder gives a blank CD-R.
TEST_F(VirtualRecorderTest, AnEraseOrANewFolderMakesTheMediumBlank)
{
    StartCd("cdrw:");
    if (IsSkipped())
        return;
    int32_t cdrw = 0;
    ASSERT_EQ(writer->IsDriveCDRW(unit, &cdrw), S_OK);
    EXPECT_EQ(cdrw, 1);
    ASSERT_EQ(Write({{4 * 44100, 150}}, 1), S_OK) << Log();
    ASSERT_EQ(WaitForEnd(), S_OK);
    ASSERT_TRUE(fs::exists(Image(".cue")));
    int32_t rewritable = 0, blank = 1;
    ASSERT_EQ(writer->IsDiscCDRW(unit, &rewritable), S_OK);
    EXPECT_EQ(rewritable, 1);
    ASSERT_EQ(writer->EraseMedium(unit, 0), S_OK) << Log();
    progress.clear();
    EXPECT_EQ(WaitForEnd(), S_OK);
    EXPECT_FALSE(fs::exists(Image(".cue")));
    int32_t ready = 0;
    ASSERT_EQ(writer->TestMediumReady('D', &ready), S_OK); // as the component asks after an erase
    EXPECT_EQ(ready, 1);
    ASSERT_EQ(writer->IsDiscBlank(unit, &blank), S_OK);
    EXPECT_EQ(blank, 1);

    Stop();
    const fs::path fresh = settings.Folder() / "second";
    fs::create_directories(fresh);
    std::ofstream(prefix.string() + ".cue") << "FILE \"disc.bin\" BINARY\n"; // the old folder is used
    StartWith({"cd:" + (fresh / "disc").string()});
    ASSERT_EQ(writer->IsDiscBlank(unit, &blank), S_OK);
    EXPECT_EQ(blank, 1);
    EXPECT_NE(writer->EraseMedium(unit, 0), S_OK);
}

// A CD recorder whose image folder is missing has an empty tray: no disc, not ready, no
// write; once the folder is there it holds a blank CD-R.
TEST_F(VirtualRecorderTest, ACdRecorderWithoutItsFolderHasNoDisc)
{
    StartCd();
    if (IsSkipped())
        return;
    Stop();
    const fs::path missing = settings.Folder() / "tray";
    prefix = missing / "disc";
    StartWith({"cd:" + prefix.string()});
    int32_t ready = 1, exists = 1;
    ASSERT_EQ(writer->TestMediumReady(letter, &ready), S_OK);
    EXPECT_EQ(ready, 0);
    ASSERT_EQ(writer->IsDiscExist(unit, &exists), S_OK);
    EXPECT_EQ(exists, 0);
    EXPECT_NE(Write({{4 * 44100, 150}}, 1), S_OK);
    EXPECT_FALSE(fs::exists(missing));
    ASSERT_EQ(writer->CloseAudio(unit), S_OK);

    fs::create_directories(missing);
    Refresh();
    int32_t blank = 0;
    ASSERT_EQ(writer->TestMediumReady(letter, &ready), S_OK);
    EXPECT_EQ(ready, 1);
    ASSERT_EQ(writer->IsDiscBlank(unit, &blank), S_OK);
    EXPECT_EQ(blank, 1);
}

// The DVD-R form: a blank 4.7 GB DVD-R that takes the data image once.
TEST_F(VirtualRecorderTest, TheVirtualDvdTakesOneDataImage)
{
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/block", ec))
        if (entry.path().filename().string().starts_with("sr"))
            GTEST_SKIP() << "this machine has an optical drive, which would take the first letter";
    const fs::path iso = settings.Folder() / "disc.iso";
    StartWith({"dvd:" + iso.string()});
    uint32_t type = 0;
    ASSERT_EQ(writer->GetDriveInfoMV(unit, nullptr, nullptr, &type, nullptr, 0, nullptr, 0), S_OK);
    EXPECT_EQ(type, 2u); // a recorder
    uint32_t kind = 0, flags = 0, free = 0;
    int32_t blank = 0;
    ASSERT_EQ(writer->IsDiscBlank(unit, &blank), S_OK);
    EXPECT_EQ(blank, 1);
    ASSERT_EQ(writer->GetDiscInfo2(unit, &kind, &flags), S_OK);
    EXPECT_EQ(kind, 7u); // DVD-R
    ASSERT_EQ(writer->GetDiscInfoEx(unit, nullptr, nullptr, nullptr, nullptr, nullptr, &free), S_OK);
    EXPECT_EQ(free, 2298496u);

    const std::string text = MakeFile("src/notes.txt", 7000);
    auto writeImage = [&] {
        EXPECT_EQ(writer->NewDataImage(), S_OK);
        EXPECT_EQ(writer->AddFileMV("\\DSD_DISC\\notes.txt", text.c_str()), S_OK);
        uint32_t size = 0;
        return writer->WriteDataImage(unit, "LOOMDECK", 0, 1, 1, primo::SPEED_MAX, &size);
    };
    ASSERT_EQ(writeImage(), S_OK) << Log();
    ASSERT_EQ(WaitForEnd(), S_OK) << Log();
    EXPECT_GT(fs::file_size(iso), 7000u);
    int32_t ready = 0;
    ASSERT_EQ(writer->TestMediumReady('D', &ready), S_OK); // as the component asks after a write
    ASSERT_EQ(writer->IsDiscBlank(unit, &blank), S_OK);
    EXPECT_EQ(blank, 0);
    // One closed session of one data track, the image's sectors.
    uint32_t tracks = 0, session = 0, trackType = 0, start = 9, length = 0;
    ASSERT_EQ(writer->GetDiscInfoEx(unit, nullptr, nullptr, nullptr, &tracks, nullptr, nullptr), S_OK);
    ASSERT_EQ(tracks, 1u);
    ASSERT_EQ(writer->GetTrackInfo(unit, 1, &session, &trackType, nullptr, &start, &length), S_OK);
    EXPECT_EQ(session, 1u);
    EXPECT_EQ(trackType, 1u);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(uint64_t{length} * 2048, fs::file_size(iso));
    EXPECT_EQ(writeImage(), E_FAIL);
    EXPECT_EQ(Table().UnitByKey(unit)->lastResult, primo::INVALIDMEDIUM);
    ASSERT_EQ(writer->CloseDataImage(unit), S_OK);

    if (!Have("xorriso"))
        GTEST_SKIP() << "xorriso is not installed";
    int status = -1;
    const std::string found = Output("xorriso -indev " + Quote(iso) + " -find / -type f", &status);
    EXPECT_EQ(status, 0) << found;
    EXPECT_NE(found.find("'/DSD_DISC/notes.txt'"), std::string::npos) << found;
    const std::string label = Output("xorriso -indev " + Quote(iso) + " -pvd_info", &status);
    EXPECT_NE(label.find("LOOMDECK"), std::string::npos) << label;
}

// The unit operations on the CD recorder: a track taken out as a WAVE, the disc copied
// to an image file and that image written to the erased disc again, and drive commands.
TEST_F(VirtualRecorderTest, TracksImagesAndCommandsOfTheCdRecorder)
{
    StartCd("cdrw:");
    if (IsSkipped())
        return;
    const std::vector<Source> tracks = {{4 * 44100, 150}, {4 * 44100 + 7, 75}};
    ASSERT_EQ(Write(tracks, 1), S_OK) << Log();
    ASSERT_EQ(WaitForEnd(), S_OK);
    const uint32_t sectors2 = (tracks[1].frames + 587) / 588;

    // Track 2 as a WAVE: 44.1 kHz 16-bit stereo, its samples and then the sector's padding.
    const fs::path wave = settings.Folder() / "out.wav";
    uint32_t size = 0;
    ASSERT_EQ(writer->ExtractAudioTrack(unit, 2, wave.c_str(), &size), S_OK) << Log();
    EXPECT_EQ(WaitForEnd(), S_OK);
    EXPECT_EQ(size, sectors2);
    const std::vector<uint8_t> w = Bytes(wave);
    ASSERT_EQ(w.size(), 44u + uint64_t{sectors2} * kSector);
    auto le = [&w](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | w[at + i];
        return v;
    };
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    EXPECT_EQ(le(22, 2), 2u);
    EXPECT_EQ(le(24, 4), 44100u);
    EXPECT_EQ(le(34, 2), 16u);
    EXPECT_EQ(le(40, 4), sectors2 * kSector);
    for (uint32_t f : {0u, 588u, tracks[1].frames - 1})
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(static_cast<int16_t>(le(44 + f * 4 + c * 2, 2)), Sample(2, f, c)) << f;
    EXPECT_EQ(le(44 + tracks[1].frames * 4, 4), 0u);

    // Disc to image file, erase, image file to disc: the same image again.
    const fs::path copy = settings.Folder() / "copy" / "album.cue";
    fs::create_directories(copy.parent_path());
    ASSERT_EQ(writer->ReadImage(unit, copy.c_str()), S_OK) << Log();
    EXPECT_EQ(WaitForEnd(), S_OK);
    const std::vector<uint8_t> bin = Bytes(Image(".bin")), cdt = Bytes(Image(".cdt"));
    std::ifstream firstCue(Image(".cue"));
    const std::string cue((std::istreambuf_iterator<char>(firstCue)), {});
    EXPECT_EQ(Bytes(settings.Folder() / "copy" / "album.bin"), bin);
    EXPECT_EQ(Bytes(settings.Folder() / "copy" / "album.cdt"), cdt);
    std::ifstream copied(copy);
    const std::string copyCue((std::istreambuf_iterator<char>(copied)), {});
    EXPECT_NE(copyCue.find("FILE \"album.bin\" BINARY"), std::string::npos) << copyCue;
    EXPECT_NE(copyCue.find("CDTEXTFILE \"album.cdt\""), std::string::npos) << copyCue;

    ASSERT_EQ(writer->EraseMedium(unit, 1), S_OK);
    EXPECT_EQ(WaitForEnd(), S_OK);
    int32_t ready = 0;
    ASSERT_EQ(writer->TestMediumReady('D', &ready), S_OK);
    ASSERT_EQ(writer->WriteImageMV(unit, copy.c_str(), 1, 0), S_OK) << Log();
    progress.clear();
    EXPECT_EQ(WaitForEnd(), S_OK);
    EXPECT_EQ(progress.back().second, bin.size() / kSector);
    EXPECT_EQ(Bytes(Image(".bin")), bin);
    EXPECT_EQ(Bytes(Image(".cdt")), cdt);
    std::ifstream again(Image(".cue"));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), cue);

    // Drive commands: INQUIRY names the drive, TEST UNIT READY passes, an unknown one is refused.
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    uint8_t answer[36] = {};
    uint32_t sense = 9, asc = 9, ascq = 9;
    ASSERT_EQ(writer->DoCommand(unit, 6, inquiry, 36, answer, 1, 1000, &sense, &asc, &ascq), S_OK);
    EXPECT_EQ(answer[0] & 0x1F, 5); // a CD/DVD device
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer + 8), 8), "Burnwick");
    const uint8_t ready6[6] = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(writer->DoCommand(unit, 6, ready6, 0, nullptr, 0, 1000, &sense, &asc, &ascq), S_OK);
    const uint8_t unknown[10] = {0xBB};
    EXPECT_EQ(writer->DoCommand(unit, 10, unknown, 0, nullptr, 0, 1000, &sense, &asc, &ascq),
              static_cast<HRESULT>(0x81000000u | primo::SCSIERROR));
    EXPECT_EQ(sense, 5u);
    EXPECT_EQ(asc, 0x20u);
}

// Titles that are the names of the bin files involved: the disc's own ("disc.bin") and
// the copies' ("album.bin", "second.bin"). Disc to image, image to disc, twice over.
TEST_F(VirtualRecorderTest, ImagesWhoseTitlesAreFileNamesAreCopiedAndWrittenAgainAsTheyWere)
{
    StartCd("cdrw:");
    if (IsSkipped())
        return;
    titleLines = "disc.bin\nalbum.bin\nsecond.bin\n";
    const std::vector<Source> tracks = {{2 * 44100, 150}, {2 * 44100 + 3, 75}};
    ASSERT_EQ(Write(tracks, 1), S_OK) << Log();
    ASSERT_EQ(WaitForEnd(), S_OK) << Log();
    const std::vector<uint8_t> bin = Bytes(Image(".bin")), cdt = Bytes(Image(".cdt"));
    const std::string cue = ReadText(Image(".cue"));
    ASSERT_NE(cue.find("TITLE \"disc.bin\""), std::string::npos) << cue;
    ASSERT_NE(cue.find("FILE \"disc.bin\" BINARY"), std::string::npos) << cue;

    // The cue sheet a copy named `stem` must hold: the disc's, with only its two file lines naming the copy's files.
    auto expectedCopy = [&cue](const std::string& stem) {
        std::string text = cue;
        const std::string file = "FILE \"disc.bin\"", cdtext = "CDTEXTFILE \"disc.cdt\"";
        text.replace(text.find("\n" + file) + 1, file.size(), "FILE \"" + stem + ".bin\"");
        text.replace(text.find(cdtext), cdtext.size(), "CDTEXTFILE \"" + stem + ".cdt\"");
        return text;
    };
    for (const char* stem : {"album", "second"}) {
        SCOPED_TRACE(stem);
        const fs::path copy = settings.Folder() / stem / (std::string(stem) + ".cue");
        fs::create_directories(copy.parent_path());
        ASSERT_EQ(writer->ReadImage(unit, copy.c_str()), S_OK) << Log();
        EXPECT_EQ(WaitForEnd(), S_OK);
        EXPECT_EQ(ReadText(copy), expectedCopy(stem));
        EXPECT_EQ(Bytes(copy.parent_path() / (std::string(stem) + ".bin")), bin);

        ASSERT_EQ(writer->EraseMedium(unit, 1), S_OK);
        EXPECT_EQ(WaitForEnd(), S_OK);
        ASSERT_EQ(writer->WriteImageMV(unit, copy.c_str(), 1, 0), S_OK) << Log();
        EXPECT_EQ(WaitForEnd(), S_OK) << Log();
        EXPECT_EQ(Bytes(Image(".bin")), bin);
        EXPECT_EQ(Bytes(Image(".cdt")), cdt);
        EXPECT_EQ(ReadText(Image(".cue")), cue);
    }
}

// Data images to and from discs over libburn: the DVD-R's data disc read into an image
// file, and that file written onto a second blank DVD-R.
TEST_F(VirtualRecorderTest, DataImagesToAndFromTheDvd)
{
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/block", ec))
        if (entry.path().filename().string().starts_with("sr"))
            GTEST_SKIP() << "this machine has an optical drive, which would take the first letter";
    const fs::path a = settings.Folder() / "a.iso", b = settings.Folder() / "b.iso";
    StartWith({"dvd:" + a.string(), "dvd:" + b.string()});
    uint32_t second = 0;
    ASSERT_EQ(writer->GetUnitId('E', &second), S_OK);
    int32_t blank = 0;
    ASSERT_EQ(writer->IsDiscBlank(unit, &blank), S_OK);
    const std::string text = MakeFile("src/notes.txt", 9000);
    ASSERT_EQ(writer->NewDataImage(), S_OK);
    ASSERT_EQ(writer->AddFileMV("\\notes.txt", text.c_str()), S_OK);
    uint32_t size = 0;
    ASSERT_EQ(writer->WriteDataImage(unit, "LOOMDECK", 0, 1, 1, primo::SPEED_MAX, &size), S_OK) << Log();
    ASSERT_EQ(WaitForEnd(), S_OK);
    ASSERT_EQ(writer->CloseDataImage(unit), S_OK);

    const fs::path image = settings.Folder() / "image.iso";
    ASSERT_EQ(writer->ReadImage(unit, image.c_str()), S_OK) << Log();
    EXPECT_EQ(WaitForEnd(), S_OK);
    const std::vector<uint8_t> read = Bytes(image), disc = Bytes(a);
    ASSERT_GE(read.size(), uint64_t{size} * 2048);
    ASSERT_GE(disc.size(), read.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), disc.begin()));

    ASSERT_EQ(writer->IsDiscBlank(second, &blank), S_OK);
    EXPECT_EQ(blank, 1);
    unit = second;
    ASSERT_EQ(writer->WriteImageMV(second, image.c_str(), 1, 0), S_OK) << Log();
    EXPECT_EQ(WaitForEnd(), S_OK) << Log();
    const std::vector<uint8_t> copy = Bytes(b);
    ASSERT_GE(copy.size(), read.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), copy.begin()));
    if (!Have("xorriso"))
        GTEST_SKIP() << "xorriso is not installed";
    int status = -1;
    const std::string found = Output("xorriso -indev " + Quote(b) + " -find / -type f", &status);
    EXPECT_NE(found.find("'/notes.txt'"), std::string::npos) << found;
}

// The write type a data image asks for (track at once, session at once) reaches libburn,
// which writes the DVD-R file either way: the image's volume and its file's bytes.
TEST_F(VirtualRecorderTest, DataImagesOfEachWriteTypeAreWritten)
{
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/block", ec))
        if (entry.path().filename().string().starts_with("sr"))
            GTEST_SKIP() << "this machine has an optical drive, which would take the first letter";
    const fs::path a = settings.Folder() / "a.iso", b = settings.Folder() / "b.iso";
    StartWith({"dvd:" + a.string(), "dvd:" + b.string()});
    const std::string text = MakeFile("src/notes.txt", 5000);
    std::u16string source(text.begin(), text.end());
    for (const auto& [letter, type, flag, file] :
         {std::tuple{'D', 1, "PRIMOSDK_TAO", a}, std::tuple{'E', 2, "PRIMOSDK_SAO", b}}) {
        SCOPED_TRACE(flag);
        ASSERT_EQ(writer->GetUnitId(letter, &unit), S_OK);
        int32_t ready = 0;
        ASSERT_EQ(writer->TestMediumReady(static_cast<uint8_t>(letter), &ready), S_OK);
        ClearLog();
        ASSERT_EQ(writer->CreateImage(static_cast<uint8_t>(letter), u"VOL", 0, 8, 1, type, 1, u"/tmp", 1), S_OK)
            << Log();
        ASSERT_EQ(writer->AddFile(static_cast<uint8_t>(letter), u"\\notes.txt", source.c_str()), S_OK) << Log();
        uint32_t size = 0;
        ASSERT_EQ(writer->WriteImage(static_cast<uint8_t>(letter), 4, -4, &size), S_OK) << Log();
        EXPECT_NE(Log().find(flag), std::string::npos);
        EXPECT_EQ(WaitForEnd(), S_OK) << Log();
        EXPECT_GT(fs::file_size(file), 5000u);
        ASSERT_EQ(writer->CloseImage(static_cast<uint8_t>(letter)), S_OK);

        // The primary volume descriptor at sector 16 names the volume; osirrox takes the
        // file out as it went in.
        const std::vector<uint8_t> disc = Bytes(file);
        ASSERT_GE(disc.size(), 17u * 2048);
        EXPECT_EQ(std::string(disc.begin() + 16 * 2048, disc.begin() + 16 * 2048 + 6), std::string("\x01" "CD001"));
        EXPECT_EQ(std::string(disc.begin() + 16 * 2048 + 40, disc.begin() + 16 * 2048 + 44), "VOL ");
        if (!Have("osirrox"))
            continue;
        const fs::path out = settings.Folder() / (std::string("out-") + letter);
        int status = -1;
        const std::string said = Output("osirrox -indev stdio:" + Quote(file) + " -extract /notes.txt " + Quote(out), &status);
        ASSERT_EQ(status, 0) << said;
        EXPECT_TRUE(Bytes(out) == Bytes(text)) << said;
    }
}

} // namespace
