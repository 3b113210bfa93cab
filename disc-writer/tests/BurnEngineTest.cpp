// The libburn engine on file-backed pseudo-drives, and WAVE input.
#include "disc-writer/CBurnEngine.h"
#include "disc-writer/CWaveFile.h"
#include "disc-writer/tests/DiscWriterFixture.h"
#include "platform/spawn/Spawn.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace {

// The defaults describe valid CD audio of exactly one sector: 588 frames of 4 bytes are 2352
// bytes.
struct WaveFormat {
    uint16_t tag = 1, channels = 2, bits = 16;
    uint32_t rate = 44100;
    uint32_t frames = 588;
    bool junkFirst = false; // an odd-sized chunk before "fmt "
};

// Builds the body before the header, because the RIFF size counts everything after the size field,
// starting with "WAVE".
void WriteWave(const std::string& path, const WaveFormat& w)
{
    // Appends the low n bytes of v, least significant first: 44100 (0xAC44) in two bytes becomes
    // 44 AC.
    auto le = [](std::string& s, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string body = "WAVE";
    // The chunk states 3 bytes but takes up 4. A reader that skips just the stated size lands on
    // the pad byte and misses "fmt ".
    if (w.junkFirst) {
        body += "LIST";
        le(body, 3, 4);
        body += "abc";
        body += '\0'; // pad byte
    }
    body += "fmt ";
    le(body, 16, 4);
    le(body, w.tag, 2);
    le(body, w.channels, 2);
    le(body, w.rate, 4);
    // Bytes per second, then bytes per frame: 44100 * 2 * 16 / 8 = 176400, and 2 * 16 / 8 = 4.
    le(body, w.rate * w.channels * w.bits / 8, 4);
    le(body, static_cast<uint32_t>(w.channels * w.bits / 8), 2);
    le(body, w.bits, 2);
    body += "data";
    const uint32_t bytes = w.frames * w.channels * w.bits / 8;
    le(body, bytes, 4);
    for (uint32_t i = 0; i < bytes; ++i)
        body += static_cast<char>(i * 7);
    std::string file = "RIFF";
    le(file, static_cast<uint32_t>(body.size()), 4);
    std::ofstream(path, std::ios::binary) << file << body;
}

// CRC of a CD-Text pack: CCITT polynomial over 16 bytes, stored inverted.
bool PackCrcOk(const uint8_t* p)
{
    // The register starts at zero and takes each byte at its top end, high bit first. The result
    // is inverted before the comparison, with its high byte expected in p[16] and its low byte in
    // p[17].
    uint16_t crc = 0;
    for (int i = 0; i < 16; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    crc = static_cast<uint16_t>(~crc);
    return p[16] == (crc >> 8) && p[17] == (crc & 0xFF);
}

// The zero-separated texts of one pack type in the first block.
std::vector<std::string> PackTexts(const std::vector<uint8_t>& packs, uint8_t type)
{
    // A pack is 18 bytes: 4 of header, 12 of text and 2 of CRC. The text parts are joined before
    // splitting because a text may run on into the next pack, as the 13 characters of "Evening
    // Album" do.
    std::string all;
    for (size_t i = 0; i + 18 <= packs.size(); i += 18)
        if (packs[i] == type && (packs[i + 3] & 0x70) == 0)
            all.append(reinterpret_cast<const char*>(&packs[i + 4]), 12);
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < all.size()) {
        const size_t end = all.find('\0', pos);
        // An empty text ends the list, since zeros fill the rest of the last pack. An empty title
        // between two others would therefore also cut the list short.
        if (end == std::string::npos || end == pos)
            break;
        out.push_back(all.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

} // namespace

// Writes one file per case and checks that the sector count rounds up: 589 frames are 2356 bytes
// and 1000 frames are 4000, so both need 2 sectors. Refused formats must leave an error text.
TEST(CWaveFile, AcceptsOnlyCdAudio)
{
    TempSettings temp;
    struct Case {
        const char* name;
        WaveFormat format;
        bool ok;
        uint32_t sectors;
    } cases[] = {
        {"one sector", {}, true, 1},
        {"chunk before fmt", {.frames = 589, .junkFirst = true}, true, 2},
        {"extensible", {.tag = 0xFFFE, .frames = 1000}, true, 2},
        {"mono", {.channels = 1}, false, 0},
        {"24 bit", {.bits = 24}, false, 0},
        {"48 kHz", {.rate = 48000}, false, 0},
        {"float", {.tag = 3}, false, 0},
    };
    for (const Case& c : cases) {
        const std::string path = (temp.Folder() / "t.wav").string();
        WriteWave(path, c.format);
        CWaveFile wave;
        std::string error;
        EXPECT_EQ(wave.Open(path, error), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(wave.Sectors(), c.sectors) << c.name;
            uint8_t sector[CWaveFile::kSectorBytes];
            uint32_t n = 0;
            // Reading until ReadSector answers false must give as many sectors as Sectors()
            // announced, the partly filled last one included.
            while (wave.ReadSector(sector))
                ++n;
            EXPECT_EQ(n, c.sectors) << c.name;
        } else {
            EXPECT_FALSE(error.empty()) << c.name;
        }
    }
    // This file ends right after the name "fmt ", before any chunk size, so Open has to cope with
    // a cut-off header.
    std::ofstream(temp.Folder() / "bad.wav") << "RIFF....WAVEfmt ";
    CWaveFile wave;
    std::string error;
    EXPECT_FALSE(wave.Open((temp.Folder() / "bad.wav").string(), error));
}

// Runs the writer on a real CBurnEngine whose drive is the file disc.iso in the test's settings
// folder. StartReal must come first in a test, because it sets both the disc path and the unit
// used by WaitForEnd.
class PseudoDriveTest : public DiscWriterTest {
protected:
    // viaSetting: the program's own engine, told of the pseudo-drive by the machine
    // setting, beside whatever drives the system has.
    void StartReal(bool viaSetting = false)
    {
        disc = (settings.Folder() / "disc.iso").string();
        settings.SetMachineDword("Debug", 1); // the call log explains a failure
        EngineHostOptions options;
        // The "stdio:" prefix makes libburn treat an ordinary file as a drive.
        const std::string address = "stdio:" + disc;
        // The list also holds an entry without the "stdio:" prefix, which must not become a drive.
        // In the other branch the engine is given the one address directly.
        if (viaSetting)
            settings.SetMachineList("PseudoDrives", {"/dev/not-a-pseudo-drive", address});
        else
            options.makeEngine = [address] {
                // The address is captured by value, so the factory does not depend on a local of
                // StartReal.
                return std::make_unique<CBurnEngine>(CBurnEngine::Options{{address}});
            };
        options.modulePath = settings.Folder() / "Burnwick.so";
        options.clock = &clock; // disc stabilisation runs at once; writes run in real time
        CEngineHost::SetOptions(std::move(options));
        ASSERT_EQ(CPrimoCdrDataWriter::Create(writer), S_OK);
        Refresh();
        // The pseudo-drive is expected under D, the first letter given out; later calls use the
        // unit id instead of the letter.
        ASSERT_EQ(writer->GetUnitId('D', &unit), S_OK);
    }
    HRESULT WaitForEnd() { return PollToEnd(unit, 2000); }
    std::string disc;
    uint32_t unit = 0;
};

// Burns an empty folder and a file with a space in its name, then extracts the image with a
// separate program, so the check does not rely on the engine reading back its own output.
TEST_F(PseudoDriveTest, DataDiscIsReadableByXorriso)
{
    StartReal();
    const std::string text = MakeFile("src/readme.txt", 3000);
    int32_t blank = 0;
    ASSERT_EQ(writer->IsDiscBlank(unit, &blank), S_OK); // callers read the disc before writing
    EXPECT_EQ(blank, 1);
    ASSERT_EQ(writer->NewDataImage(), S_OK);
    ASSERT_EQ(writer->AddFolderMV("\\Docs\\Deep"), S_OK);
    ASSERT_EQ(writer->AddFileMV("\\Docs\\Read Me.txt", text.c_str()), S_OK);
    uint32_t size = 0;
    ASSERT_EQ(writer->WriteDataImage(unit, "LOOMDECK", 0, 1, 1, primo::SPEED_MAX, &size), S_OK)
        << Log() << dynamic_cast<CBurnEngine*>(Table().Engine())->LastMessage();
    EXPECT_GT(size, 0u);
    // The write runs on after WriteDataImage returns, so the image file may be examined only once
    // the unit has reached its end.
    ASSERT_EQ(WaitForEnd(), S_OK);
    ASSERT_GT(std::filesystem::file_size(disc), 3000u);

    const std::filesystem::path out = settings.Folder() / "out";
    int exitCode = -1;
    platform::SpawnOptions wait;
    wait.wait = true;
    // A failed start or exit code 127, the usual sign of a command not found, skips the rest of
    // the test. The severity options keep xorriso going after problems and returning 0, so the
    // extracted files below carry the real proof.
    if (FAILED(platform::Spawn("xorriso", {"-abort_on", "NEVER", "-return_with", "SORRY", "0", "-report_about",
                                           "NEVER", "-indev", disc, "-osirrox", "on", "-extract", "/",
                                           out.string()},
                               wait, &exitCode)) ||
        exitCode == 127)
        GTEST_SKIP() << "xorriso is not installed";
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(std::filesystem::is_directory(out / "Docs" / "Deep"));
    ASSERT_TRUE(std::filesystem::exists(out / "Docs" / "Read Me.txt"));
    EXPECT_EQ(std::filesystem::file_size(out / "Docs" / "Read Me.txt"), 3000u);
}

// The machine setting "PseudoDrives" adds file-backed drives to the system's: a disc
// written there through the default engine lands in the file. It follows another burn
// in the same process and ends the engine at once after the write, as a user's second
// burn and the program's end do: libburn's write thread still runs its last steps when
// the drive reports idle, and must be gone before the drive and the library are let go.
TEST_F(PseudoDriveTest, ThePseudoDrivesSettingAddsAFileBackedDrive)
{
    // With the error code overload a missing directory yields an empty loop instead of an
    // exception. A real drive would be given D, and the test would then address it instead of the
    // file.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/block", ec))
        if (entry.path().filename().string().starts_with("sr"))
            GTEST_SKIP() << "this machine has an optical drive, which would take the first letter";
    StartReal(true);
    const std::string text = MakeFile("src/readme.txt", 5000);
    ASSERT_EQ(writer->NewDataImage(), S_OK);
    ASSERT_EQ(writer->AddFileMV("\\Read Me.txt", text.c_str()), S_OK);
    uint32_t size = 0;
    ASSERT_EQ(writer->WriteDataImage(unit, "LOOMDECK", 0, 1, 1, primo::SPEED_MAX, &size), S_OK) << Log();
    ASSERT_EQ(WaitForEnd(), S_OK);
    EXPECT_GT(std::filesystem::file_size(disc), 5000u);
    // Only the stdio address was taken: no other drive letter exists.
    uint32_t other = 0;
    EXPECT_NE(writer->GetUnitId('E', &other), S_OK);
}

// A file-backed drive takes data but no audio. The caller sees just E_FAIL; the engine's own code
// is kept in the unit's lastResult, and the unit must be back at Idle.
TEST_F(PseudoDriveTest, AudioOnAPseudoDriveFailsWithInvalidMedium)
{
    StartReal();
    const std::string track = (settings.Folder() / "a.wav").string();
    WriteWave(track, {.frames = 44100});
    ASSERT_EQ(writer->NewAudio(), S_OK);
    ASSERT_EQ(writer->AddAudio(track.c_str(), 150, 0), S_OK);
    EXPECT_EQ(writer->WriteAudio(unit, 1, 0, 0), E_FAIL);
    EXPECT_EQ(Table().UnitByKey(unit)->lastResult, primo::INVALIDMEDIUM);
    EXPECT_EQ(Table().UnitByKey(unit)->running, EUnitOp::Idle);
}

// Drives the engine directly, without the writer, and inspects the session it would record through
// AudioLayout, so no audio write is started.
TEST(CBurnEngine, AudioSessionLayoutAndCdTextPacks)
{
    TempSettings temp;
    const std::string disc = (temp.Folder() / "cd.bin").string();
    CBurnEngine engine(CBurnEngine::Options{{"stdio:" + disc}});
    uint32_t release = 0, handle = 0;
    ASSERT_EQ(engine.Init(&release), primo::INIT_OK_B);
    ASSERT_EQ(engine.GetHandle(&handle), primo::OK);
    // The unit list is ended by END_MARK.
    ASSERT_EQ(engine.NewAudio(handle, {'D', primo::END_MARK}), primo::OK);
    // The lengths cover an exact fit, a partial last sector and a tiny track: 88200 frames give
    // 150 sectors, 22051 give 38 and 10 give 1.
    const uint32_t frames[3] = {44100 * 2, 44100 / 2 + 1, 10};
    const uint32_t gaps[3] = {150, 75, 0};
    for (int i = 0; i < 3; ++i) {
        const std::string path = (temp.Folder() / ("t" + std::to_string(i) + ".wav")).string();
        WriteWave(path, {.frames = frames[i]});
        uint32_t size = 0;
        ASSERT_EQ(engine.AddAudioTrack(handle, path, gaps[i], &size), primo::OK);
        // Adding 2351 before the division rounds up: 40 bytes become 2391 / 2352 = 1 sector.
        EXPECT_EQ(size, (frames[i] * 4 + 2351) / 2352);
    }
    // Each list has four lines, the disc and three tracks; the composers are all empty.
    ASSERT_EQ(engine.AddCDText(handle, 0, "Evening Album\r\nFirst Song\r\nSecond\r\nThird Song\r\n",
                               "The Ensemble\r\nAnna\r\nBeatrix\r\nCarla\r\n", "\r\n\r\n\r\n\r\n"),
              primo::OK);
    std::vector<CBurnEngine::AudioTrackLayout> layout;
    std::vector<uint8_t> packs;
    ASSERT_EQ(engine.AudioLayout(handle, layout, packs), primo::OK);
    ASSERT_EQ(layout.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(layout[i].preGap, gaps[i]) << i;
        EXPECT_EQ(layout[i].sectors, (frames[i] * 4 + 2351) / 2352) << i;
    }
    ASSERT_FALSE(packs.empty());
    ASSERT_EQ(packs.size() % 18, 0u);
    for (size_t i = 0; i < packs.size(); i += 18)
        EXPECT_TRUE(PackCrcOk(&packs[i])) << "pack " << i / 18;
    // Type 0x80 carries the titles and 0x81 the performers, with the disc's own text ahead of the
    // tracks.
    EXPECT_EQ(PackTexts(packs, 0x80),
              (std::vector<std::string>{"Evening Album", "First Song", "Second", "Third Song"}));
    EXPECT_EQ(PackTexts(packs, 0x81), (std::vector<std::string>{"The Ensemble", "Anna", "Beatrix", "Carla"}));
    EXPECT_EQ(engine.ReleaseHandle(handle), primo::OK);
    EXPECT_EQ(engine.End(), primo::OK);
}

namespace {

// Letters of a drive mask, "DE" for D and E.
std::string Letters(uint32_t mask)
{
    // Bit 0 is A, so a mask of 0x18 gives "DE".
    std::string out;
    for (char c = 'A'; c <= 'Z'; ++c)
        if (mask & (1u << (c - 'A')))
            out += c;
    return out;
}

} // namespace

// A letter belongs to a drive's address, not to its place in the scan: b keeps D when a appears, a
// keeps E when b goes, and b gets D again on its return.
TEST(CBurnEngine, RescanFindsNewDrivesAndKeepsLettersByAddress)
{
    TempSettings temp;
    const std::string a = "stdio:" + (temp.Folder() / "a.iso").string();
    const std::string b = "stdio:" + (temp.Folder() / "b.iso").string();
    std::vector<std::string> present{b};
    CBurnEngine::Options options;
    // The scan reads present by reference, so assigning to it plays the part of plugging and
    // unplugging. It is declared before the engine and thus outlives it.
    options.scan = [&present] { return present; };
    CBurnEngine engine(std::move(options));
    uint32_t handle = 0;
    ASSERT_EQ(engine.Init(nullptr), primo::INIT_OK_B);
    ASSERT_EQ(engine.GetHandle(&handle), primo::OK);
    EXPECT_EQ(Letters(engine.DriveMask()), "D");
    // The drive in use is grabbed while the next one is plugged in.
    uint32_t unit = 'D', type = 0, ready = 0;
    std::string description;
    ASSERT_EQ(engine.UnitInfo(handle, &unit, &type, &description, &ready), primo::OK);
    present = {a, b}; // a sorts first but b keeps D
    EXPECT_EQ(Letters(engine.DriveMask()), "DE");
    // UnitInfo overwrites unit with the engine's identifier, so the letter has to be set again
    // before each call.
    unit = 'D';
    ASSERT_EQ(engine.UnitInfo(handle, &unit, &type, &description, &ready), primo::OK);
    unit = 'E';
    ASSERT_EQ(engine.UnitInfo(handle, &unit, &type, &description, &ready), primo::OK);
    present = {a};
    EXPECT_EQ(Letters(engine.DriveMask()), "E");
    // The letter of an absent drive must fail, although the engine still remembers which address
    // it belongs to.
    unit = 'D';
    EXPECT_NE(engine.UnitInfo(handle, &unit, &type, &description, &ready), primo::OK);
    present = {a, b}; // b comes back under its stored letter
    EXPECT_EQ(Letters(engine.DriveMask()), "DE");
    unit = 'D';
    EXPECT_EQ(engine.UnitInfo(handle, &unit, &type, &description, &ready), primo::OK);
    EXPECT_EQ(engine.ReleaseHandle(handle), primo::OK);
    EXPECT_EQ(engine.End(), primo::OK);
}

// Points the engine at a made-up sysfs tree, so the drives of the test machine do not count.
TEST(CBurnEngine, SystemScanListsOpticalBlockDevices)
{
    TempSettings temp;
    const auto sys = temp.Folder() / "sys";
    // Just sr0 and sr12 qualify: sda has another prefix and srx has no number after "sr".
    for (const char* name : {"sr0", "sr12", "sda", "srx"})
        std::filesystem::create_directories(sys / "class" / "block" / name);
    CBurnEngine::Options options;
    options.sysRoot = sys;
    CBurnEngine engine(std::move(options));
    ASSERT_EQ(engine.Init(nullptr), primo::INIT_OK_B);
    EXPECT_EQ(Letters(engine.DriveMask()), "DE");
    // The directory is added after Init, so the third letter shows that DriveMask scans again when
    // called.
    std::filesystem::create_directories(sys / "class" / "block" / "sr3");
    EXPECT_EQ(Letters(engine.DriveMask()), "DEF");
    EXPECT_EQ(engine.End(), primo::OK);
}
