// Rendering PCM and DSD projects into files, read back.
#include "devrix/tests/DevrixFixture.h"
#include "dsd-engine/chain/CProcessProc.h"

#include "effects/units/CBusEffectUnits.h"
#include "model/nodes/CMtManager.h"
#include "model/buffers/CMtSampleData.h"
#include "model/play/CBwPlayList.h"
#include "platform/sync/Event.h"
#include "soundpool/converter/CDsdAudioConverter.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace mdtest;
namespace fs = std::filesystem;

namespace {

// A unit that maps 2 channels to `outputs`, output c taking input c % 2: 6 copies left
// and right into every pair, 1 keeps the left channel.
class StereoSpreadUnit final : public CParameterListUnit {
public:
    explicit StereoSpreadUnit(int outputs)
        : CParameterListUnit(CEffectDescriptor::kKindMixdown, "Test", "Test", 1), m_outputs(outputs)
    {
    }
    HRESULT OpenFromDescriptor(const CEffectDescriptor*) override { return S_OK; }
    HRESULT Open(CEffectListManager*, int, int, void*, int, double) override { return S_OK; }
    // These counts have to agree with Process, which reads two input planes and writes m_outputs
    // output planes.
    HRESULT GetChannelCounts(int* inputs, int* outputs) override
    {
        *inputs = 2;
        *outputs = m_outputs;
        return S_OK;
    }
    using CBusEffectUnit::Process;
    // With six outputs, planes 0, 2 and 4 get input 0 and planes 1, 3 and 5 get input 1; with one
    // output just input 0 is copied. The full frame count is reported as done, so the unit holds
    // nothing back between calls.
    HRESULT Process(float** in, float** out, int frames, int* done) override
    {
        for (int c = 0; c < m_outputs; ++c)
            std::copy(in[c % 2], in[c % 2] + frames, out[c]);
        *done = frames;
        return S_OK;
    }
    HRESULT GetOutputChannelCount(int* channels) override
    {
        *channels = m_outputs;
        return S_OK;
    }

private:
    int m_outputs;
};

// The fields stay zero when the file is too short to hold a header, so a test that expects real
// values fails on them instead of reading past the end.
struct WaveFacts {
    uint64_t headerBytes = 0, channels = 0, bits = 0, rate = 0, frames = 0, mask = 0;
};

// Reads the header fields at fixed offsets, which holds for the two layouts told apart below, and
// checks on the way that the data size in the header matches the bytes that follow it.
WaveFacts ReadWave(const std::string& path)
{
    const auto b = ReadAll(path);
    WaveFacts f;
    if (b.size() < 44)
        return f;
    // The format chunk's size decides the header length: 12 bytes of RIFF header, 8 of chunk
    // header, the chunk itself and 8 of data chunk header. A size of 16 gives 44, the extensible
    // size of 40 gives 68. The data size is then the last four bytes of the header in both
    // layouts.
    f.headerBytes = Le(b, 16, 4) == 40 ? 68 : 44;
    f.channels = Le(b, 22, 2);
    f.rate = Le(b, 24, 4);
    f.bits = Le(b, 34, 2);
    // The channel mask exists in the extensible layout alone, 20 bytes into the format chunk's
    // body, which starts at byte 20. A plain header reports 0.
    f.mask = f.headerBytes == 68 ? Le(b, 40, 4) : 0;
    const uint64_t data = Le(b, f.headerBytes - 4, 4);
    EXPECT_EQ(data, b.size() - f.headerBytes) << path;
    // A frame is one sample of every channel: 2 channels of 24 bits make 6 bytes, so 264600 data
    // bytes are 44100 frames.
    f.frames = data / (f.channels * f.bits / 8);
    return f;
}

// The samples a fresh converter's route gives for `route` (frames at its PCM rate), as
// 24-bit interleaved bytes dithered in one go; empty (a failure) when the route gives
// fewer.
std::vector<uint8_t> RouteBytesAlone(const TDsdConvDsdt2Pcms& route, uint32_t total)
{
    CDsdAudioConverter converter;
    platform::Event done(platform::EventReset::Manual);
    converter.SetEvent(&done);
    if (converter.Initialize(true) != S_OK || converter.Start(CDsdAudioConverter::eRouteDsdt2Pcms, route) != S_OK) {
        ADD_FAILURE() << "the route of " << route.path << " did not start";
        return {};
    }
    // A read waits until the route gives frames: a route that stalls is stopped after two
    // minutes, so that the test fails instead of waiting for ever.
    std::promise<void> finished;
    // The watchdog sleeps on the future and wakes as soon as the promise is fulfilled, so a normal
    // run does not wait out the 120 seconds. On a timeout it stops the converter, which is what
    // lets the blocked read below come back.
    std::thread watchdog([&converter, &route, end = finished.get_future()] {
        if (end.wait_for(std::chrono::seconds(120)) == std::future_status::timeout) {
            ADD_FAILURE() << "the route of " << route.path << " had not ended after 120 s: stopped";
            converter.SetStopEvent();
        }
    });
    // The whole stretch is collected as float before any conversion, so that the dither runs over
    // it in a single call.
    CMtSampleData plain(2, total);
    uint32_t got = 0;
    while (got < total) {
        float* planes[2] = {plain.GetChannel(0, got), plain.GetChannel(1, got)};
        // The count goes in as the number of frames wanted and comes back as the number delivered,
        // so got must advance by the returned value. The last request is cut to what is still
        // missing, which keeps the planes within the buffer.
        auto frames = static_cast<int32_t>(std::min<uint32_t>(2000, total - got));
        // 1 comes with the last frames when the reader lagged the route's end.
        if (FAILED(converter.ReadPcmFloat(planes, 2, &frames)) || frames <= 0)
            break;
        got += static_cast<uint32_t>(frames);
    }
    // The read loop leaves by break and not by return, so this line is reached on a failed read
    // too. Without it the join would wait for the watchdog's full timeout.
    finished.set_value();
    watchdog.join();
    (void)done.Wait(10000);
    (void)converter.Stop(0);
    // A short route gives an empty result and not a shortened one, so callers have to check for
    // empty before they compare.
    if (got != total) {
        ADD_FAILURE() << "the route gave " << got << " of " << total << " frames";
        return {};
    }
    // Six bytes a frame: two channels of three bytes each.
    std::vector<uint8_t> bytes(static_cast<size_t>(total) * 6);
    EXPECT_EQ(plain.ToIntegerInterleaved(117, 0, total, bytes.data()), S_OK);
    return bytes;
}

// The names of the files in `folder`, sorted.
std::vector<std::string> OutputNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Tells which unit a case hands to the device. With None, SetSurroundEffect is not called at all.
enum class Surround { None, Mixdown, CopyToSix };

TEST(RenderPcm, ProjectsToFiles)
{
    // Each row is one project, one output format and what the file should look like. The mask has
    // one bit for each speaker: 3 is the front pair, 63 the six channels. A row with an error
    // expects no file, so its header and mask are not looked at.
    const struct {
        const char* name;
        int projectChannels, projectBits, projectRate;
        int32_t flags;
        int outChannels, outBits, outRate;
        Surround surround;
        int32_t error;
        uint64_t header, mask;
    } cases[] = {
        {"24-bit extensible", 2, 24, 48000, MD_TARGET_WAV | MD_24BIT_EXTENSIBLE, 2, 24, 48000, Surround::None, 0, 68, 3},
        {"24-bit plain", 2, 24, 48000, MD_TARGET_WAV, 2, 24, 48000, Surround::None, 0, 44, 0},
        {"16-bit with TQR", 2, 24, 44100, MD_TARGET_WAV | MD_EFFECT_TQR, 2, 16, 44100, Surround::None, 0, 44, 0},
        {"96 kHz to 44.1 kHz", 2, 24, 96000, MD_TARGET_WAV, 2, 16, 44100, Surround::None, 0, 44, 0},
        {"2 to 6 channels", 2, 16, 48000, MD_TARGET_WAV, 6, 24, 48000, Surround::CopyToSix, 0, 68, 63},
        {"6 to 2 channels", 6, 16, 48000, MD_TARGET_WAV, 2, 16, 48000, Surround::Mixdown, 0, 44, 0},
        {"6 channels without a unit", 2, 16, 48000, MD_TARGET_WAV, 6, 16, 48000, Surround::None, kMdErrSurround, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRig rig;
        const double r = c.projectRate;
        // Positions are frames at the project's rate. At 48000 Hz the tracks are 0 to 24000, 24000
        // to 60000 and 60000 to 96000, so the three have different starts and together cover two
        // seconds without a gap.
        const std::vector<TrackLayout> tracks = {{0, r * 0.5, "First"}, {r * 0.5, r * 1.25, "Second"}, {r * 1.25, r * 2, "Third"}};
        SoxWave(rig.dir.File("a.wav"), c.projectRate, c.projectBits, c.projectChannels, 1);
        SoxWave(rig.dir.File("b.wav"), c.projectRate, c.projectBits, c.projectChannels, 1);
        auto project = MakeProject(CLDProject::kModePcm, c.projectChannels, c.projectBits, c.projectRate,
                                   {rig.dir.File("a.wav"), rig.dir.File("b.wav")}, tracks);
        CMixdownEffectUnit mixdown("Test", "Test", 1);
        StereoSpreadUnit copy(6);
        if (c.surround == Surround::Mixdown) {
            ASSERT_EQ(rig.device->SetSurroundEffect(&mixdown), S_OK);
        }
        if (c.surround == Surround::CopyToSix) {
            ASSERT_EQ(rig.device->SetSurroundEffect(&copy), S_OK);
        }
        ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
        ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
        ASSERT_EQ(rig.device->SetMasteringTarget(c.flags), S_OK);
        ASSERT_EQ(rig.device->SetOutputSoundQuality(c.outChannels, c.outBits, c.outRate), S_OK);
        // S_OK says no more than that the run was started. The last case gets S_OK here as well,
        // and its failure shows in GetLastErrorCode.
        ASSERT_EQ(rig.RunToEnd(false), S_OK);
        EXPECT_EQ(rig.device->GetLastErrorCode(), c.error);
        if (c.error == 0) {
            const char* names[] = {"01-First.wav", "02-Second.wav", "03-Third.wav"};
            for (size_t i = 0; i < 3; ++i) {
                const WaveFacts f = ReadWave(rig.dir.File(std::string("out/") + names[i]));
                EXPECT_EQ(f.headerBytes, c.header);
                EXPECT_EQ(f.mask, c.mask);
                EXPECT_EQ(f.channels, static_cast<uint64_t>(c.outChannels));
                EXPECT_EQ(f.bits, static_cast<uint64_t>(c.outBits));
                EXPECT_EQ(f.rate, static_cast<uint64_t>(c.outRate));
                // The track's length carried over to the output rate: 72000 frames at 96000 Hz are
                // due as 33075 at 44100 Hz. One frame of tolerance covers the rounding at the
                // track's ends.
                const double due = (tracks[i].end - tracks[i].start) * c.outRate / c.projectRate;
                EXPECT_NEAR(static_cast<double>(f.frames), due, 1.0) << names[i];
            }
            // The sine of the source reaches the file (not silence).
            const auto b = ReadAll(rig.dir.File("out/02-Second.wav"));
            int peak = 0;
            for (size_t i = 44 + 1000; i + 1 < b.size() && i < 44 + 20000; i += 2)
                peak = std::max(peak, std::abs(static_cast<int16_t>(Le(b, i, 2))));
            EXPECT_GT(peak, 1000);
        } else {
            EXPECT_FALSE(fs::exists(rig.dir.File("out/01-First.wav")));
        }
        // The flush comes while the project and the units still exist: they are declared after the
        // rig and are therefore destroyed before it.
        EXPECT_EQ(rig.device->FlushMastering(), S_OK);
        // After a failed run the flush is expected to take the output folder away as well, not
        // just the files in it.
        if (c.error != 0) {
            EXPECT_FALSE(fs::exists(rig.dir.File("out")));
        }
    }
}

// Tracks with gaps between them, the first after the song's start: every file holds the
// frames of its own track, at its first, a middle and its last frame.
TEST(RenderPcm, TracksAfterGapsHoldTheirOwnFrames)
{
    DeviceRig rig;
    // The source carries its own frame number in its left and right samples, which PositionOf
    // turns back into a position. This works since the output keeps the source's channels, bits
    // and rate, so no resampling or mixdown alters the code.
    pooltest::WriteWave(rig.dir.File("a.wav"), 2, 16, 44100, 44100 * 4, PositionCode);
    const std::vector<TrackLayout> tracks = {
        {22050, 44100, "One"}, {88200, 110250, "Two"}, {132300, 150000, "Three"}};
    auto project = MakeProject(CLDProject::kModePcm, 2, 16, 44100, {rig.dir.File("a.wav")}, tracks);
    ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
    ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
    ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_WAV), S_OK);
    ASSERT_EQ(rig.device->SetOutputSoundQuality(2, 16, 44100), S_OK);
    ASSERT_EQ(rig.RunToEnd(false), S_OK);
    ASSERT_EQ(rig.device->GetLastErrorCode(), 0);
    const char* names[] = {"out/01-One.wav", "out/02-Two.wav", "out/03-Three.wav"};
    for (size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const auto b = ReadAll(rig.dir.File(names[i]));
        const WaveFacts f = ReadWave(rig.dir.File(names[i]));
        const auto length = static_cast<uint64_t>(tracks[i].end - tracks[i].start);
        ASSERT_EQ(f.frames, length);
        // The last frame is checked as well as the first, since a track that starts right but runs
        // into the gap behind it would show just there.
        for (const uint64_t k : {uint64_t{0}, uint64_t{1000}, length / 2, length - 1}) {
            // Four bytes a frame after a plain 44-byte header. File frame 1000 of the second track
            // lies at byte 4044 and must carry song frame 88200 + 1000 = 89200.
            const size_t at = 44 + k * 4;
            const int64_t frame = PositionOf(static_cast<int16_t>(Le(b, at, 2)), static_cast<int16_t>(Le(b, at + 2, 2)));
            EXPECT_EQ(frame, static_cast<int64_t>(tracks[i].start + static_cast<double>(k))) << "file frame " << k;
        }
    }
    EXPECT_EQ(rig.device->FlushMastering(), S_OK);
}

// One and two channel files are written with dither: a steady level of a quarter of the
// last bit comes out as a spread of values around it, not as plain zeros.
TEST(RenderPcm, MonoAndStereoFilesAreDithered)
{
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        DeviceRig rig;
        // The level is a quarter of a 16-bit step. A 24-bit source can hold it, as 0.25 / 32768 is
        // exactly 64 of its steps; a 16-bit source would have lost it before the render began.
        pooltest::WriteWave(rig.dir.File("a.wav"), 2, 24, 44100, 44100,
                            [](int64_t, int) { return 0.25 / 32768.0; });
        auto project = MakeProject(CLDProject::kModePcm, 2, 24, 44100, {rig.dir.File("a.wav")},
                                   {{0, 44100, "Quiet"}});
        // A mono file comes from the stereo song through the surround unit.
        StereoSpreadUnit left(1);
        // The unit is installed for the mono case alone; the stereo case matches the song's
        // channels and needs none.
        if (channels == 1) {
            ASSERT_EQ(rig.device->SetSurroundEffect(&left), S_OK);
        }
        ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
        ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
        ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_WAV), S_OK);
        ASSERT_EQ(rig.device->SetOutputSoundQuality(channels, 16, 44100), S_OK);
        ASSERT_EQ(rig.RunToEnd(false), S_OK);
        ASSERT_EQ(rig.device->GetLastErrorCode(), 0);
        const auto b = ReadAll(rig.dir.File("out/01-Quiet.wav"));
        // The exact size shows that the header is the plain one and that no frame is missing:
        // 88244 bytes for mono, 176444 for stereo.
        ASSERT_EQ(b.size(), 44u + 44100u * 2u * static_cast<unsigned>(channels));
        // Two measures are needed. Plain rounding would leave every sample at 0 and fail the
        // count, while noise that does not carry the level would pass the count but miss the mean
        // of 0.25.
        int nonzero = 0;
        double sum = 0;
        for (size_t at = 44; at + 1 < b.size(); at += 2) {
            const auto v = static_cast<int16_t>(Le(b, at, 2));
            nonzero += v != 0 ? 1 : 0;
            sum += v;
        }
        const double samples = 44100.0 * channels;
        EXPECT_GT(nonzero, samples / 10) << "no dither: the level was cut to silence";
        EXPECT_NEAR(sum / samples, 0.25, 0.1) << "the dithered mean keeps the level";
        EXPECT_EQ(rig.device->FlushMastering(), S_OK);
    }
}

// A mono project renders its one channel through the song's bus: the file holds the
// source's samples (within the dither's steps) at known positions, not silence.
TEST(RenderPcm, AMonoProjectKeepsItsSoundThroughTheBus)
{
    DeviceRig rig;
    pooltest::WriteTone(rig.dir.File("a.wav"), 1, 16, 44100, 44100);
    auto project = MakeProject(CLDProject::kModePcm, 1, 16, 44100, {rig.dir.File("a.wav")},
                               {{22050, 44100, "Mono"}});
    // Without a bus the render would not take the path this test is about.
    ASSERT_NE(project->GetManager()->GetSong()->GetBus(), nullptr);
    ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
    ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
    ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_WAV), S_OK);
    ASSERT_EQ(rig.device->SetOutputSoundQuality(1, 16, 44100), S_OK);
    ASSERT_EQ(rig.RunToEnd(false), S_OK);
    ASSERT_EQ(rig.device->GetLastErrorCode(), 0);
    const auto source = ReadAll(rig.dir.File("a.wav"));
    const auto b = ReadAll(rig.dir.File("out/01-Mono.wav"));
    const WaveFacts f = ReadWave(rig.dir.File("out/01-Mono.wav"));
    ASSERT_EQ(f.channels, 1u);
    ASSERT_EQ(f.frames, 22050u);
    // The positions lie at the start, in the middle and on the very last frame of the 22050.
    for (const uint64_t k : {uint64_t{10}, uint64_t{1001}, uint64_t{11000}, uint64_t{22049}}) {
        // The track starts at source frame 22050, so file frame k is compared with source frame
        // 22050 + k. For k = 10 that is byte 44164 of the source against byte 64 of the file, at
        // two bytes a mono frame.
        const auto want = static_cast<int16_t>(Le(source, 44 + (22050 + k) * 2, 2));
        const auto got = static_cast<int16_t>(Le(b, 44 + k * 2, 2));
        EXPECT_NE(want, 0) << "a position on a zero crossing shows nothing";
        EXPECT_LE(std::abs(got - want), 2) << "file frame " << k << ": " << got << " for " << want;
    }
    EXPECT_EQ(rig.device->FlushMastering(), S_OK);
}

// Channel `channel` of a stereo DSD64 DSF, averaged over 64 bits to 44.1 kHz (a box filter
// is enough to measure a 1 kHz tone).
std::vector<double> DsfChannelAt44k(const std::string& path, int channel)
{
    // Returns an empty vector for a file that is too short or not stereo, and callers check the
    // size before they measure. The channel count, sample count and block size are taken from the
    // format chunk at offsets 24, 36 and 44.
    const std::vector<uint8_t> b = ReadAll(path);
    // "DSD " (28 bytes), "fmt " (52 bytes), then "data" with its 12-byte header.
    if (b.size() < 92 || Le(b, 28 + 24, 4) != 2)
        return {};
    const auto block = static_cast<size_t>(Le(b, 28 + 44, 4));
    const uint64_t count = Le(b, 28 + 36, 8);
    std::vector<double> out;
    int ones = 0, bits = 0;
    // The data alternates one block of the first channel with one of the second, so each step
    // passes two blocks and the inner loops read the wanted one. With 4096-byte blocks a step adds
    // 512 values. The count is tested once a step, so padding in the last block can add a few
    // values beyond the real end.
    for (size_t at = 92; block != 0 && at + block * 2 <= b.size() && static_cast<uint64_t>(out.size()) * 64 < count;
         at += block * 2)
        for (size_t i = 0; i < block; ++i)
            for (int k = 0; k < 8; ++k) {
                // The lowest bit of a byte is the earliest in time, hence the shift from 0 up to
                // 7.
                ones += (b[at + static_cast<size_t>(channel) * block + i] >> k) & 1;
                if (++bits == 64) {
                    // The share of ones is scaled to the range from -1 to 1: 64 ones give 1.0,
                    // none gives -1.0 and 32, an even mix, gives 0.
                    out.push_back((ones - 32) / 32.0);
                    ones = bits = 0;
                }
            }
    return out;
}

// A mono song on a stereo output plays on both channels, as a CD player plays a mono
// disc: the audio CD's image and a stereo WAVE file hold the source's samples on both
// channels, a DSF file its tone on both at the same level.
TEST(RenderPcm, AMonoSongPlaysOnBothChannelsOfAStereoOutput)
{
    // The rows differ in where the result lands: the CD image goes under the work folder, in
    // folders named after the album and the disc, and the other two go to the output folder.
    const struct {
        const char* name;
        int32_t flags;
        const char* file;
    } cases[] = {
        {"audio CD", MD_TARGET_CDR, "work/Album/Disc/01-Mono.wav"},
        {"stereo WAVE", MD_TARGET_WAV, "out/01-Mono.wav"},
        {"DSF", MD_TARGET_DSD, "out/01-Mono.dsf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRig rig;
        // Five seconds: no shorter track goes onto a CD.
        pooltest::WriteTone(rig.dir.File("a.wav"), 1, 16, 44100, 22050 + 220500);
        auto project = MakeProject(CLDProject::kModePcm, 1, 16, 44100, {rig.dir.File("a.wav")},
                                   {{22050, 22050 + 220500, "Mono"}});
        // The CD case needs a disc in the play list; its title is the Disc folder in that row's
        // path.
        ASSERT_GE(project->GetPlayer()->AddDisc(0, "Disc", "", "", 1), 0);
        ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
        ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
        ASSERT_EQ(rig.device->SetWorkFolder(rig.dir.File("work")), S_OK);
        ASSERT_EQ(rig.device->SetMasteringTarget(c.flags), S_OK);
        ASSERT_EQ(rig.device->SetOutputSoundQuality(2, 16, 44100), S_OK);
        ASSERT_EQ(rig.RunToEnd(false), S_OK);
        const int32_t error = rig.device->GetLastErrorCode();
        EXPECT_EQ(error, 0);
        if (error != 0) {
            EXPECT_EQ(rig.device->FlushMastering(), S_OK); // the project outlives the run
            continue;
        }
        const std::string path = rig.dir.File(c.file);
        // A DSF file holds a one-bit stream that cannot be compared sample by sample with the
        // source, so its tone is measured instead.
        if (c.flags == MD_TARGET_DSD) {
            const std::vector<double> left = DsfChannelAt44k(path, 0), right = DsfChannelAt44k(path, 1);
            // Five seconds give about 220500 values. The lower bound makes sure that plenty is
            // left after 4410 values, a tenth of a second, are cut from the front.
            ASSERT_GE(left.size(), 40000u);
            ASSERT_EQ(right.size(), left.size());
            // Away from the modulator's start; the modulator takes full scale to half.
            const double l = pooltest::ToneAmplitude({left.begin() + 4410, left.end()}, 44100, 1000, 0);
            const double r = pooltest::ToneAmplitude({right.begin() + 4410, right.end()}, 44100, 1000, 0);
            EXPECT_NEAR(l, 0.25, 0.03);
            // The second channel is held against the first more tightly than either against the
            // nominal level, since it is the balance between them that matters here.
            EXPECT_NEAR(r, l, 0.02);
        } else {
            const auto source = ReadAll(rig.dir.File("a.wav"));
            const auto b = ReadAll(path);
            const WaveFacts f = ReadWave(path);
            ASSERT_EQ(f.channels, 2u);
            ASSERT_EQ(f.frames, 220500u);
            for (const uint64_t k : {uint64_t{10}, uint64_t{1001}, uint64_t{123000}, uint64_t{220499}}) {
                // The mono source has two bytes a frame and the output four, so both halves of
                // output frame k are held against the same source sample at 22050 + k. The last
                // position, 220499, is the track's final frame.
                const auto want = static_cast<int16_t>(Le(source, 44 + (22050 + k) * 2, 2));
                const auto left = static_cast<int16_t>(Le(b, 44 + k * 4, 2));
                const auto right = static_cast<int16_t>(Le(b, 44 + k * 4 + 2, 2));
                EXPECT_NE(want, 0) << "a position on a zero crossing shows nothing";
                EXPECT_LE(std::abs(left - want), 2) << "frame " << k << ": " << left << " for " << want;
                EXPECT_LE(std::abs(right - want), 2) << "frame " << k << ": " << right << " for " << want;
            }
        }
        EXPECT_EQ(rig.device->FlushMastering(), S_OK);
    }
}

// Tracks that follow one another are resampled as one stream: two joined files hold,
// frame for frame, what one file over both tracks holds (up to the dither's last bit).
TEST(RenderPcm, JoinedTracksAreResampledWithoutASeam)
{
    // An ASSERT inside the lambda returns from the lambda alone, and the test goes on. The samples
    // then stay short or empty, which the size checks after the two calls catch.
    const auto render = [](const std::vector<TrackLayout>& tracks, std::vector<int32_t>* samples) {
        DeviceRig rig;
        pooltest::WriteTone(rig.dir.File("a.wav"), 2, 24, 96000, 192000);
        auto project = MakeProject(CLDProject::kModePcm, 2, 24, 96000, {rig.dir.File("a.wav")}, tracks);
        ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
        ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
        ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_WAV), S_OK);
        ASSERT_EQ(rig.device->SetOutputSoundQuality(2, 24, 44100), S_OK);
        ASSERT_EQ(rig.RunToEnd(false), S_OK);
        ASSERT_EQ(rig.device->GetLastErrorCode(), 0);
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(rig.dir.File("out")))
            files.push_back(entry.path().string());
        // The names start with the track number, so sorting puts the files in playing order and
        // their samples can be strung together.
        std::sort(files.begin(), files.end());
        ASSERT_EQ(files.size(), tracks.size());
        for (const std::string& file : files) {
            const auto b = ReadAll(file);
            const WaveFacts f = ReadWave(file);
            // Three bytes make one sample. It is moved to the top of a 32-bit word and shifted
            // back down, which carries the sign along: 0xFFFFFF becomes 0xFFFFFF00 and then -1.
            for (size_t at = f.headerBytes; at + 2 < b.size(); at += 3)
                samples->push_back(static_cast<int32_t>(static_cast<uint32_t>(Le(b, at, 3)) << 8) >> 8);
        }
        EXPECT_EQ(rig.device->FlushMastering(), S_OK);
    };
    std::vector<int32_t> whole, joined;
    render({{0, 192000, "Whole"}}, &whole);
    render({{0, 96000, "First"}, {96000, 192000, "Second"}}, &joined);
    // Two seconds at 44100 Hz, two samples a frame. The split at 96000 falls exactly on output
    // frame 44100, so no rounding at the join can make the two renders differ in length.
    ASSERT_EQ(whole.size(), 88200u * 2);
    ASSERT_EQ(joined.size(), whole.size());
    int32_t worst = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < whole.size(); ++i)
        if (std::abs(whole[i] - joined[i]) > worst) {
            worst = std::abs(whole[i] - joined[i]);
            // Samples are interleaved, so half the index is the frame. A worst frame close to
            // 44100 would point at the join between the two tracks.
            worstAt = i / 2;
        }
    EXPECT_LE(worst, 4) << "largest difference at output frame " << worstAt;
}

// DSF files of tracks with gaps: each holds the tone of its own stretch of the song (the
// source plays 500 Hz for its first two seconds, 1500 Hz after), read back through the
// converter's DSD-to-PCM route.
TEST(RenderPcm, DsfTracksAfterGapsHoldTheirOwnSound)
{
    DeviceRig rig;
    // The pitch changes at frame 88200. The first track covers 44100 to 66150 and the second
    // 132300 to 154350, so each lies wholly in one stretch and the wrong tone means that the wrong
    // part of the song was rendered.
    pooltest::WriteWave(rig.dir.File("a.wav"), 2, 16, 44100, 44100 * 4, [](int64_t f, int) {
        const double hz = f < 88200 ? 500.0 : 1500.0;
        return 0.4 * std::sin(2 * 3.141592653589793 * hz * static_cast<double>(f) / 44100.0);
    });
    auto project = MakeProject(CLDProject::kModePcm, 2, 16, 44100, {rig.dir.File("a.wav")},
                               {{44100, 66150, "Low"}, {132300, 154350, "High"}});
    ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
    ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
    ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_DSD), S_OK);
    ASSERT_EQ(rig.RunToEnd(false), S_OK);
    ASSERT_EQ(rig.device->GetLastErrorCode(), 0);
    const struct {
        const char* name;
        double hz, other;
    } files[] = {{"out/01-Low.dsf", 500, 1500}, {"out/02-High.dsf", 1500, 500}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = rig.dir.File(file.name);
        int32_t ch = 0, bits = 0, rate = 0, samples = 0;
        ASSERT_EQ(CDsdAudioConverter::GetProperty(path, &ch, &bits, &rate, &samples), S_OK);
        ASSERT_EQ(samples, 22050);
        // A DSD project over the finished file serves just to have GetParams fill in the route
        // that reads it back.
        auto reader = MakeProject(CLDProject::kModeDsd, 2, 64, 44100, {path}, {{0, 22050.0, "Read"}});
        TDsdConvDsdt2Pcms route;
        ASSERT_EQ(CMdEffectDsd::GetParams(*reader, 0, 22050, nullptr, &route), S_OK);
        // The PCM rate is set here after GetParams. At 44100 the route gives one frame for each of
        // the file's 22050 samples.
        route.pcmRate = 44100;
        CDsdAudioConverter converter;
        ASSERT_EQ(converter.Initialize(true), S_OK);
        platform::Event done(platform::EventReset::Manual);
        converter.SetEvent(&done);
        ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdt2Pcms, route), S_OK);
        CMtSampleData plain(2, 22050);
        uint32_t got = 0;
        while (got < 22050) {
            float* planes[2] = {plain.GetChannel(0, got), plain.GetChannel(1, got)};
            auto frames = static_cast<int32_t>(std::min<uint32_t>(2000, 22050 - got));
            ASSERT_FALSE(FAILED(converter.ReadPcmFloat(planes, 2, &frames)));
            // A route that ends early leaves the loop here, and the check on got after the stop
            // reports it.
            if (frames <= 0)
                break;
            got += static_cast<uint32_t>(frames);
        }
        (void)done.Wait(10000);
        (void)converter.Stop(0);
        ASSERT_EQ(got, 22050u);
        std::vector<double> left(plain.GetChannel(0), plain.GetChannel(0) + got);
        // The middle of the file, away from the modulator's and the decimator's edges.
        left.resize(16000);
        const double own = pooltest::ToneAmplitude(left, 44100, file.hz, 4000);
        const double other = pooltest::ToneAmplitude(left, 44100, file.other, 4000);
        EXPECT_GT(own, 0.05);
        // The ratio tells the stretches apart whatever the exact level is: a file from the wrong
        // stretch would turn it round, and one that spans both would raise the other tone.
        EXPECT_GT(own, 20 * other) << "own tone " << own << ", the other stretch's " << other;
    }
    EXPECT_EQ(rig.device->FlushMastering(), S_OK);
}

// DSF files through the modulator, written under a locked temporary name.
TEST(RenderPcm, DsfFilesThroughTheModulator)
{
    DeviceRig rig;
    SoxWave(rig.dir.File("a.wav"), 44100, 16, 2, 1);
    auto project = MakeProject(CLDProject::kModePcm, 2, 16, 44100, {rig.dir.File("a.wav")},
                               {{0, 22050, "Half"}, {22050, 44100, "Rest"}});
    // A killed run's temporary files lie in the folder; another run's live file is held
    // locked by its writer.
    fs::create_directories(rig.dir.File("out"));
    // The leftovers cover both output types, so a run that writes DSF also has to clear a WAVE
    // file's temporary name. The last file lacks the track number and the six characters at the
    // end that the other three have.
    std::ofstream(rig.dir.File("out/01-Half.dsf.partAb12Cd")) << "x";
    std::ofstream(rig.dir.File("out/02-Rest.wav.partXy34Zw")) << "x";
    std::ofstream(rig.dir.File("out/07-Live.dsf.partQr56St")) << "x";
    std::ofstream(rig.dir.File("out/notes.dsf.part")) << "x";
    const int live = ::open(rig.dir.File("out/07-Live.dsf.partQr56St").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    // A flock lock belongs to the open file and not to the process, so this descriptor stands in
    // for another running program: an attempt to lock the same file through a second open is
    // refused even from here. It has to stay open until the run has ended.
    ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
    ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
    ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_DSD), S_OK);
    ASSERT_EQ(rig.RunToEnd(false), S_OK);
    ::close(live);
    EXPECT_EQ(rig.device->GetLastErrorCode(), 0);
    // Each file took its name when complete; the leftovers are gone, the live file and
    // what is no output's temporary file stay, and the run left no temporary file.
    EXPECT_EQ(OutputNames(rig.dir.File("out")), (std::vector<std::string>{"01-Half.dsf", "02-Rest.dsf",
                                                                           "07-Live.dsf.partQr56St", "notes.dsf.part"}));
    for (const char* name : {"out/01-Half.dsf", "out/02-Rest.dsf"}) {
        int32_t ch = 0, bits = 0, rate = 0, samples = 0;
        ASSERT_EQ(CDsdAudioConverter::GetProperty(rig.dir.File(name), &ch, &bits, &rate, &samples), S_OK) << name;
        EXPECT_EQ(ch, 2);
        EXPECT_EQ(samples, 22050);
    }
    EXPECT_EQ(rig.device->FlushMastering(), S_OK);
}

// A disk that fills during the last track fails the run with the write error, for a
// PCM and a DSD project alike; the complete tracks stay until the flush, the cut-short
// one never appears under its name and no temporary file is left behind.
TEST(RenderDsf, AFullDiskDuringTheLastTrackFailsTheRun)
{
    for (const int mode : {CLDProject::kModePcm, CLDProject::kModeDsd}) {
        SCOPED_TRACE(mode == CLDProject::kModePcm ? "PCM project" : "DSD project");
        DeviceRig rig;
        std::unique_ptr<CLDProject> project;
        // The first two tracks are half a second long and the third a full second, so under a
        // limit on each file's size just the last one can fail.
        const std::vector<TrackLayout> tracks = {{0, 22050, "One"}, {22050, 44100, "Two"}, {44100, 88200, "Three"}};
        if (mode == CLDProject::kModePcm) {
            SoxWave(rig.dir.File("a.wav"), 44100, 16, 2, 2);
            project = MakeProject(mode, 2, 16, 44100, {rig.dir.File("a.wav")}, tracks);
        } else {
            pooltest::WriteSilentDsf(rig.dir.File("take.dsf"), 88200);
            project = MakeProject(mode, 2, 64, 44100, {rig.dir.File("take.dsf")}, tracks);
        }
        ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
        ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
        ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_DSD), S_OK);
        // Going over the file size limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored, the write fails with an error instead, much as on a full disk. The
        // old handling is kept so that it can be put back.
        struct sigaction ignore {}, old {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
        rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // Stereo DSD64 takes 705600 bytes a second. Half a second is 352800 bytes and stays under
        // the limit, while the last track would need the full 705600. Just the soft limit is
        // lowered, so it can be raised again afterwards.
        small.rlim_cur = 500000; // half a second of stereo DSD fits, a whole one does not
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is stored and checked after the limit and the signal handling are back. An
        // ASSERT in between would return early and leave both changed for every later test in the
        // process.
        const HRESULT started = rig.RunToEnd(false);
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &old, nullptr);
        ASSERT_EQ(started, S_OK);
        EXPECT_EQ(rig.device->GetLastErrorCode(), kMdErrWrite);
        int failed = 0, finished = 0;
        // The sink has to see exactly one failure and no finish, so a run that reports its error
        // and then ends as if complete does not pass.
        for (const CMdNotifyInfo& r : rig.sink.records) {
            failed += r.code == kMdCodeFailed ? 1 : 0;
            finished += r.code == kMdCodeFinished ? 1 : 0;
        }
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(finished, 0);
        // Listed before the flush, since the flush removes the folder with the two complete tracks
        // in it.
        EXPECT_EQ(OutputNames(rig.dir.File("out")), (std::vector<std::string>{"01-One.dsf", "02-Two.dsf"}));
        int32_t ch = 0, bits = 0, rate = 0, samples = 0;
        ASSERT_EQ(CDsdAudioConverter::GetProperty(rig.dir.File("out/02-Two.dsf"), &ch, &bits, &rate, &samples), S_OK);
        EXPECT_EQ(samples, 22050);
        EXPECT_EQ(rig.device->FlushMastering(), S_OK);
        EXPECT_FALSE(fs::exists(rig.dir.File("out")));
    }
}

// ---------------------------------------------------------------- DSD projects

struct DsdRender : ::testing::Test {
    // Two seconds of silence make one segment, and the two tracks meet in its middle at 44100. The
    // fades, 4410 in and 8820 out, have different lengths so that a mix-up of the two would show.
    // A failed ASSERT here makes the framework skip the test's body.
    void SetUp() override
    {
        pooltest::WriteSilentDsf(rig.dir.File("take.dsf"), 44100 * 2);
        project = MakeProject(CLDProject::kModeDsd, 2, 64, 44100, {rig.dir.File("take.dsf")},
                              {{0, 44100, "One"}, {44100, 88200, "Two"}});
        CMtSoundElement* segment = project->GetManager()->GetElement(0, 0);
        ASSERT_NE(segment, nullptr);
        ASSERT_EQ(segment->SetFadeIn(4410), S_OK);
        ASSERT_EQ(segment->SetFadeOut(8820), S_OK);
        ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
        ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
    }
    // Members are destroyed in reverse order, so the project goes before the rig and its device.
    // The tests that run a device on it flush that device before they end.
    DeviceRig rig;
    std::unique_ptr<CLDProject> project;
};

TEST_F(DsdRender, FadesOnlyWhereATrackMeetsItsSegmentsEdge)
{
    // The segment runs from 0 to 88200. A track from 0 to 44100 touches its start and gets just
    // the fade in; one from 44100 to 88200 touches its end and gets just the fade out; 1000 to
    // 2000 touches neither. The segment begins at song position 0, so the source start equals the
    // track's start.
    const struct {
        double start, end;
        HRESULT result;
        int32_t fadeIn, fadeOut, sourceStart;
    } cases[] = {
        {0, 44100, S_OK, 4410, 0, 0},
        {44100, 88200, S_OK, 0, 8820, 44100},
        {0, 88200, S_OK, 4410, 8820, 0},
        {1000, 2000, S_OK, 0, 0, 1000},
        {44100, 90000, E_FAIL, 0, 0, 0}, // leaves the segment
    };
    for (const auto& c : cases) {
        TDsdConvDsdt2Pcms route;
        EXPECT_EQ(CMdEffectDsd::GetParams(*project, c.start, c.end, nullptr, &route), c.result) << c.start;
        if (FAILED(c.result))
            continue;
        EXPECT_EQ(route.fadeInLength, c.fadeIn) << c.start;
        EXPECT_EQ(route.fadeOutLength, c.fadeOut) << c.start;
        EXPECT_EQ(route.start, c.sourceStart);
        EXPECT_EQ(route.duration, static_cast<int32_t>(c.end - c.start));
        EXPECT_EQ(route.path, rig.dir.File("take.dsf"));
    }
}

TEST_F(DsdRender, TracksToDsfAndWave)
{
    // Zero bits mark the DSF row, whose files are read through the converter and not as WAVE.
    const struct {
        const char* name;
        int32_t flags;
        int bits, rate;
        const char* extension;
    } cases[] = {
        {"DSF", MD_TARGET_DSD, 0, 0, "dsf"},
        {"float path 24-bit 88.2 kHz", MD_TARGET_WAV, 24, 88200, "wav"},
        {"direct path 16-bit", MD_TARGET_WAV | MD_EFFECT_TQR_DIRECT, 16, 44100, "wav"},
        {"direct path 24-bit", MD_TARGET_WAV | MD_EFFECT_TQR_DIRECT, 24, 44100, "wav"},
        {"direct path asked at 88.2 kHz takes the float path", MD_TARGET_WAV | MD_EFFECT_TQR_DIRECT, 24, 88200, "wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.sink.records.clear();
        ASSERT_EQ(rig.device->SetMasteringTarget(c.flags), S_OK);
        ASSERT_EQ(rig.device->SetOutputSoundQuality(2, c.bits, c.rate), S_OK);
        ASSERT_EQ(rig.RunToEnd(false), S_OK);
        ASSERT_EQ(rig.device->GetLastErrorCode(), 0);
        for (const std::string name : {"01-One", "02-Two"}) {
            const std::string path = rig.dir.File("out/" + name + "." + c.extension);
            if (c.bits == 0) {
                int32_t ch = 0, bits = 0, rate = 0, samples = 0;
                ASSERT_EQ(CDsdAudioConverter::GetProperty(path, &ch, &bits, &rate, &samples), S_OK);
                EXPECT_EQ(samples, 44100);
            } else {
                const WaveFacts f = ReadWave(path);
                EXPECT_EQ(f.bits, static_cast<uint64_t>(c.bits));
                // Each track lasts one second, so the frame count equals the output rate.
                EXPECT_EQ(f.frames, static_cast<uint64_t>(c.rate)); // one second
            }
        }
        ASSERT_EQ(rig.device->FlushMastering(), S_OK);
        // The WAVE rows write the same file names, so the folder is cleared to keep a row from
        // passing on the files of the one before.
        fs::remove_all(rig.dir.File("out"));
    }
}

// The back end's 24-bit files hold, sample for sample, what the converter's own route
// gives for each track, dithered into 24 bits in one go.
TEST_F(DsdRender, WaveFilesHoldTheRoutesSamplesDitheredOnce)
{
    ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_WAV), S_OK);
    ASSERT_EQ(rig.device->SetOutputSoundQuality(2, 24, 88200), S_OK);
    ASSERT_EQ(rig.RunToEnd(false), S_OK);
    ASSERT_EQ(rig.device->GetLastErrorCode(), 0);
    const struct {
        const char* name;
        double start, end;
    } tracks[] = {{"01-One", 0, 44100}, {"02-Two", 44100, 88200}};
    for (const auto& t : tracks) {
        SCOPED_TRACE(t.name);
        TDsdConvDsdt2Pcms route;
        ASSERT_EQ(CMdEffectDsd::GetParams(*project, t.start, t.end, nullptr, &route), S_OK);
        // The rate must be the one the device was set to above; otherwise the reference would hold
        // a different number of frames.
        route.pcmRate = 88200;
        const std::vector<uint8_t> expected = RouteBytesAlone(route, 88200);
        ASSERT_FALSE(expected.empty());
        // A reference of nothing but zeros would also match a silent file, so it must hold
        // something for the comparison to mean anything.
        ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](uint8_t b) { return b != 0; }));
        const std::vector<uint8_t> file = pooltest::ReadAll(rig.dir.File(std::string("out/") + t.name + ".wav"));
        ASSERT_GE(file.size(), expected.size());
        // The reference is held against the end of the file, which leaves the header out whatever
        // its length is.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.end() - static_cast<long>(expected.size())));
    }
    EXPECT_EQ(rig.device->FlushMastering(), S_OK);
}

// A track's route to PCM starts its mixer from rest: the song gain's fader glides in from
// unity for every track, as on a fresh engine, and never from where the track before (or
// the program's player) left it. Both tracks of a run at a song gain of 0.5 hold, byte for
// byte, what a fresh converter's route gives for each alone: on the program's engine that
// the output step hands over, and on the converter's own.
TEST(DsdRenderFromRest, EachTrackHoldsWhatItsRouteGivesAloneAfterAnotherTrack)
{
    constexpr int32_t kRate = 88200;
    constexpr int64_t kSplit = 30001; // off any block edge
    constexpr int64_t kSamples = 66000;
    const struct {
        const char* name;
        bool hostEngine;
    } cases[] = {{"the program's engine", true}, {"the converter's own engine", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CProcessProc engine; // the program's, outliving the device that borrows it
        ASSERT_TRUE(engine.Initialize(256, 44100.0f, true));
        DeviceRig rig;
        const std::string take = rig.dir.File("take.dsf");
        // The bytes look like noise but depend on the channel and the position alone, so every run
        // gets the same file. Hardly any two stretches are alike, so a track read from the wrong
        // place would differ from its reference.
        pooltest::WriteDsf(take, kSamples, [](int channel, int64_t n) {
            uint32_t x = static_cast<uint32_t>(n) * 2654435761u ^ static_cast<uint32_t>(channel * 31 + 7);
            x ^= x >> 15;
            x *= 2246822519u;
            return static_cast<uint8_t>(x ^ x >> 13);
        });
        auto project = MakeProject(CLDProject::kModeDsd, 2, 64, 44100, {take},
                                   {{0, static_cast<double>(kSplit), "One"}, {static_cast<double>(kSplit), static_cast<double>(kSamples), "Two"}});
        // A gain other than unity gives the fader a distance to travel. At unity a track that
        // began where the last one ended would look the same as one that began from rest.
        ASSERT_EQ(project->GetManager()->SetSongOutputGain(0.5f), S_OK);
        ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
        // This overload takes the engine and not the project. Null leaves the converter to use its
        // own.
        ASSERT_EQ(rig.device->SetProject(c.hostEngine ? &engine : nullptr), S_OK);
        ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
        ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_WAV), S_OK);
        ASSERT_EQ(rig.device->SetOutputSoundQuality(2, 24, kRate), S_OK);
        ASSERT_EQ(rig.RunToEnd(false), S_OK);
        ASSERT_EQ(rig.device->GetLastErrorCode(), 0);
        if (c.hostEngine) {
            // The bound is the length of the second track alone, 66000 - 30001 = 35999, not the
            // sum of both.
            EXPECT_GE(engine.GetAbsSamples(), kSamples - kSplit) << "the run never used the program's engine";
        }
        const struct {
            const char* name;
            int64_t start, end;
        } tracks[] = {{"01-One", 0, kSplit}, {"02-Two", kSplit, kSamples}};
        for (const auto& t : tracks) {
            SCOPED_TRACE(t.name);
            TDsdConvDsdt2Pcms route;
            ASSERT_EQ(CMdEffectDsd::GetParams(*project, static_cast<double>(t.start), static_cast<double>(t.end), nullptr, &route), S_OK);
            // Shows that the song's gain reached the route. Otherwise both sides of the comparison
            // could run at unity and agree without any glide.
            ASSERT_FLOAT_EQ(route.masterGain, 0.5f);
            route.pcmRate = kRate;
            // The output rate is twice the base rate, so the tracks have 60002 and 71998 frames.
            // Multiplying before dividing keeps the result exact.
            const auto total = static_cast<uint32_t>((t.end - t.start) * kRate / 44100);
            const std::vector<uint8_t> expected = RouteBytesAlone(route, total);
            ASSERT_FALSE(expected.empty());
            const std::string path = rig.dir.File(std::string("out/") + t.name + ".wav");
            const WaveFacts f = ReadWave(path);
            ASSERT_EQ(f.frames, total);
            const std::vector<uint8_t> file = ReadAll(path);
            // Equal sizes are needed before the comparison, which walks the file for as long as
            // the reference lasts.
            ASSERT_EQ(file.size(), f.headerBytes + expected.size());
            const auto diff = std::mismatch(expected.begin(), expected.end(), file.begin() + static_cast<long>(f.headerBytes));
            EXPECT_EQ(diff.first, expected.end())
                << "the file differs from frame " << (diff.first - expected.begin()) / 6 << " of " << total;
        }
        EXPECT_EQ(rig.device->FlushMastering(), S_OK);
    }
}

// Other channel counts than the converter's two go through the surround unit: six
// channels take the unit's spread of left and right, one without a unit fails the run as
// an unmapped output does.
TEST_F(DsdRender, OutputsOfOtherChannelCountsGoThroughTheSurroundUnit)
{
    {
        // The left channel's bits mostly ones (a steady level), the right one's silence.
        std::vector<uint8_t> b = ReadAll(rig.dir.File("take.dsf"));
        // The samples start at byte 92 in blocks of 4096 bytes, left and right in turn, so a step
        // of 8192 reaches the left blocks alone. 0xF7 has seven ones in eight bits, a level of (7
        // - 1) / 8 = 0.75. The two channels now differ, and a swapped or missing one can be seen.
        for (size_t at = 92; at + 8192 <= b.size(); at += 8192)
            std::fill_n(b.begin() + static_cast<long>(at), 4096, uint8_t{0xF7});
        std::ofstream(rig.dir.File("take.dsf"), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    const struct {
        const char* name;
        int channels;
        bool unit;
        int32_t error;
    } cases[] = {
        {"six channels through the unit", 6, true, 0},
        {"one channel without a unit", 1, false, kMdErrSurround},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a rig with a device and folder of its own, while the project is the
        // fixture's and still reads the file rewritten above.
        DeviceRig run;
        StereoSpreadUnit spread(c.channels);
        if (c.unit) {
            ASSERT_EQ(run.device->SetSurroundEffect(&spread), S_OK);
        }
        ASSERT_EQ(run.device->SetProject(project.get()), S_OK);
        ASSERT_EQ(run.device->SetOutputFolder(run.dir.File("out")), S_OK);
        ASSERT_EQ(run.device->SetMasteringTarget(MD_TARGET_WAV), S_OK);
        ASSERT_EQ(run.device->SetOutputSoundQuality(c.channels, 24, 44100), S_OK);
        ASSERT_EQ(run.RunToEnd(false), S_OK);
        EXPECT_EQ(run.device->GetLastErrorCode(), c.error);
        if (c.error == 0) {
            const std::string path = run.dir.File("out/01-One.wav");
            const WaveFacts f = ReadWave(path);
            EXPECT_EQ(f.channels, 6u);
            EXPECT_EQ(f.frames, 44100u);
            // Every pair of channels holds the same left and right samples.
            const auto b = ReadAll(path);
            const auto sample = [&](uint64_t frame, int ch) {
                // A frame is six samples of three bytes, 18 bytes in all, so channel 1 of frame
                // 20000 starts 360003 bytes after the header.
                const uint64_t at = f.headerBytes + (frame * 6 + static_cast<uint64_t>(ch)) * 3;
                return static_cast<int32_t>(Le(b, at, 3) << 8) >> 8;
            };
            // The frames lie behind the 4410-sample fade in and before the track's end at 44100,
            // where the level is steady.
            for (const uint64_t k : {uint64_t{20000}, uint64_t{30000}, uint64_t{44000}}) {
                // 1 << 20 is an eighth of 24-bit full scale, far more than dither could add, so
                // left and right are truly different signals here.
                EXPECT_GT(sample(k, 0) - sample(k, 1), 1 << 20) << "frame " << k;
                for (int ch = 2; ch < 6; ++ch) {
                    // One step of difference is allowed between channels that carry the same
                    // signal.
                    EXPECT_LE(std::abs(sample(k, ch) - sample(k, ch % 2)), 1) << "frame " << k << " channel " << ch;
                }
            }
        } else {
            EXPECT_FALSE(fs::exists(run.dir.File("out/01-One.wav")));
        }
        EXPECT_EQ(run.device->FlushMastering(), S_OK);
    }
}

TEST_F(DsdRender, ATrackLeavingItsSegmentFailsTheRun)
{
    CBwPlayList* list = project->GetPlayer();
    list->RemoveAllSections();
    // The section ends at 100000 while the segment ends at 88200. The list is changed after the
    // project was handed to the device, so the run has to work from the list as it stands at the
    // start.
    ASSERT_EQ(list->AddSection(0, 100000), S_OK);
    ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_DSD), S_OK);
    ASSERT_EQ(rig.RunToEnd(false), S_OK);
    int failed = 0;
    for (const CMdNotifyInfo& r : rig.sink.records)
        failed += r.code == kMdCodeFailed ? 1 : 0;
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(rig.device->FlushMastering(), S_OK);
    EXPECT_FALSE(fs::exists(rig.dir.File("out/01-Unknown.dsf")));
}

} // namespace

// A DSD project at unity gain goes to WAVE through the gain mixer, which re-modulates it
// (there is no bypass at unity); the file holds, byte for byte, what the mixer's route
// gives over each track's stretch, dithered into 24 bits in one go.
TEST(DsdRenderMixed, AWaveFileHoldsTheMixerRoutesSamplesDitheredOnce)
{
    DeviceRig rig;
    const std::string take = rig.dir.File("tone.dsf");
    constexpr int32_t kSamples = 3 * 44100;
    {
        // A 1 kHz tone left and 2.5 kHz right, through the PCM-to-DSF route.
        CDsdAudioConverter writer;
        ASSERT_EQ(writer.Initialize(true), S_OK);
        platform::Event end(platform::EventReset::Manual);
        writer.SetEvent(&end);
        TDsdConvPcms2Dsdf route;
        route.path = take;
        route.pcmRate = 44100;
        route.duration = kSamples;
        ASSERT_EQ(writer.Start(CDsdAudioConverter::eRoutePcms2Dsdf, route), S_OK);
        // The tone is fed from a second thread while this one waits for the route's end with a
        // time limit.
        std::thread feed([&] {
            std::vector<float> l(1024), r(1024);
            float* planes[] = {l.data(), r.data()};
            // The tone goes in as whole blocks: 130 of 1024 frames are 133120, which is 820 more
            // than the route's duration of 132300. A write that is refused ends the loop.
            for (int64_t at = 0; at < kSamples; at += 1024) {
                for (int i = 0; i < 1024; ++i) {
                    const double t = static_cast<double>(at + i) / 44100.0;
                    l[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * t));
                    r[static_cast<size_t>(i)] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 2500.0 * t));
                }
                if (writer.WritePcmFloat(planes, 2, 1024) != S_OK)
                    break;
            }
            writer.SetStopEvent();
        });
        // This is an EXPECT on purpose of the join below: an ASSERT would return with the thread
        // still joinable, and destroying such a thread ends the program.
        EXPECT_TRUE(end.Wait(60000)) << "the tone file was never finished";
        feed.join();
        ASSERT_EQ(writer.Stop(1), S_OK);
    }
    // Two tracks, the second starting off any block or chunk edge.
    constexpr double kSplit = 50001;
    auto project = MakeProject(CLDProject::kModeDsd, 2, 64, 44100, {take}, {{0, kSplit, "One"}, {kSplit, kSamples, "Two"}});
    ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
    ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
    ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_WAV), S_OK);
    ASSERT_EQ(rig.device->SetOutputSoundQuality(2, 24, 88200), S_OK);
    ASSERT_EQ(rig.RunToEnd(false), S_OK);
    ASSERT_EQ(rig.device->GetLastErrorCode(), 0);
    const struct {
        const char* name;
        int32_t start, end;
    } tracks[] = {{"01-One", 0, static_cast<int32_t>(kSplit)}, {"02-Two", static_cast<int32_t>(kSplit), kSamples}};
    for (const auto& t : tracks) {
        SCOPED_TRACE(t.name);
        // Two output frames for each position at 44100: 100002 for the first track and 164598 for
        // the second.
        const int64_t frames = static_cast<int64_t>(t.end - t.start) * 2;
        // The route is filled in by hand and not through GetParams, so the reference does not
        // depend on how the project is turned into a route.
        TDsdConvDsdt2Pcms route;
        route.path = take;
        route.pcmRate = 88200;
        route.start = t.start;
        route.duration = t.end - t.start;
        route.startReference = -1;
        CDsdAudioConverter mixer;
        ASSERT_EQ(mixer.Initialize(true), S_OK);
        ASSERT_EQ(mixer.Start(CDsdAudioConverter::eRouteDsdt2Pcms, route), S_OK);
        // All frames are gathered first and converted in one call, since converting each chunk by
        // itself could start the dither anew at every edge.
        CMtSampleData plain(2, static_cast<uint32_t>(frames));
        uint32_t got = 0;
        while (got < static_cast<uint32_t>(frames)) {
            float* planes[2] = {plain.GetChannel(0, got), plain.GetChannel(1, got)};
            auto n = static_cast<int32_t>(std::min<int64_t>(2000, frames - got));
            ASSERT_FALSE(FAILED(mixer.ReadPcmFloat(planes, 2, &n)));
            if (n <= 0)
                break;
            got += static_cast<uint32_t>(n);
        }
        ASSERT_EQ(mixer.Stop(0), S_OK);
        ASSERT_EQ(got, static_cast<uint32_t>(frames));
        std::vector<uint8_t> expected(static_cast<size_t>(frames) * 6);
        ASSERT_EQ(plain.ToIntegerInterleaved(117, 0, static_cast<uint32_t>(frames), expected.data()), S_OK);
        const std::vector<uint8_t> file = ReadAll(rig.dir.File(std::string("out/") + t.name + ".wav"));
        const WaveFacts f = ReadWave(rig.dir.File(std::string("out/") + t.name + ".wav"));
        ASSERT_EQ(f.frames, static_cast<uint64_t>(frames));
        ASSERT_EQ(file.size(), f.headerBytes + expected.size());
        const auto diff = std::mismatch(expected.begin(), expected.end(), file.begin() + static_cast<long>(f.headerBytes));
        EXPECT_EQ(diff.first, expected.end()) << "the file differs from byte " << (diff.first - expected.begin());
        // Sound, not silence: the left tone's peak is near 0.5 of full scale.
        int32_t peak = 0;
        // A step of six bytes visits the left sample of each frame. Its three bytes are put in the
        // upper part of a 32-bit word, so the shift back by 8 keeps the sign.
        for (size_t at = 0; at + 6 <= expected.size(); at += 6) {
            const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(expected[at]) << 8 |
                                                   static_cast<uint32_t>(expected[at + 1]) << 16 |
                                                   static_cast<uint32_t>(expected[at + 2]) << 24) >> 8;
            peak = std::max(peak, std::abs(v));
        }
        // 8388608 is 2 to the power of 23, full scale for 24 bits, so a peak between 0.45 and 0.55
        // passes.
        EXPECT_NEAR(peak / 8388608.0, 0.5, 0.05);
    }
    EXPECT_EQ(rig.device->FlushMastering(), S_OK);
}
