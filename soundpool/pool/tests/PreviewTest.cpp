#include "soundpool/pool/CBwSpAudioDevice.h"
#include "soundpool/pool/CBwSpProgress.h"
#include "soundpool/tests/PoolTestSupport.h"

#include "model/formats/CBwSpSoundFileArray.h"
#include "platform/sync/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using pooltest::TempDir;

// A driver host driven by the test: each Pull is one device period on the test's thread.
class FakeHost final : public IBwSpDriverHost {
public:
    // Kept outside the host because the device takes ownership of the host; the test reads and
    // uses the state through its own object, which has to outlive the device.
    struct State {
        bool streaming = false;
        int opens = 0;
        PcmCallback callback = nullptr;
        void* context = nullptr;
    };
    explicit FakeHost(State& state) : m_state(state) {}
    bool Start(const std::string&) override { return true; }
    bool OpenDriverKinds(const std::vector<std::string>& kinds) override { return kinds.size() == 3; }
    // Only 44.1 kHz is accepted, so the device has to find its way to a record with that rate.
    int32_t QueryDevice(const SDeviceRecord& record) override { return record.sampleRate == 44100 ? 0 : -1; }
    bool OpenDevice(int32_t, const SDeviceRecord&, PcmCallback callback, void* context) override
    {
        ++m_state.opens;
        m_state.callback = callback;
        m_state.context = context;
        return true;
    }
    bool StartStreaming() override { return m_state.streaming = true; }
    void StopStreaming() override { m_state.streaming = false; }
    // After this Pull finds no callback and leaves the buffers as they are.
    void CloseDevice() override { m_state.callback = nullptr; }
    void End() override {}

private:
    State& m_state;
};

std::vector<float> Pull(FakeHost::State& state, int frames)
{
    // Filled with 1.0, so silence in the result has to have been written by the callback and is
    // not left over from the start.
    std::vector<float> left(static_cast<size_t>(frames), 1.0f), right(static_cast<size_t>(frames), 1.0f);
    float* buffers[] = {left.data(), right.data()};
    if (state.callback)
        state.callback(2, frames, buffers, state.context);
    return left;
}

TEST(Preview, PlaysADsfThroughTheHostWithSeekAndTheEnd)
{
    TempDir dir;
    pooltest::WriteSilentDsf(dir.File("ten.dsf"), 441000);
    pooltest::WriteSilentDsf(dir.File("one.dsf"), 44100);
    FakeHost::State host;
    CBwSpAudioDevice device(std::make_unique<FakeHost>(host));
    ASSERT_EQ(device.Open(dir.File("ten.dsf")), S_OK);
    int64_t value = -1;
    EXPECT_EQ(device.GetDuration(&value), S_OK);
    // 441000 frames at 44100 a second are 10000 ms.
    EXPECT_EQ(value, 10000);
    // Not playing: position 0 and seeks do nothing.
    EXPECT_EQ(device.GetPosition(&value), S_OK);
    EXPECT_EQ(value, 0);
    // Beyond the end of the file, yet accepted, because nothing plays. During playback a position
    // only 1 ms past the end is refused, as the check of 10001 shows.
    EXPECT_EQ(device.Seek(20000), S_OK);

    ASSERT_EQ(device.Play(), S_OK);
    EXPECT_TRUE(host.streaming);
    int32_t playing = 0;
    EXPECT_EQ(device.IsPlaying(&playing), S_OK);
    EXPECT_EQ(playing, 1);
    EXPECT_EQ(device.Seek(10001), E_FAIL);
    ASSERT_EQ(device.Seek(5000), S_OK);
    // A period longer than the rings can hold: the rest is silence, never a wait.
    const auto period = Pull(host, 100000);
    // 100000 frames are more than two seconds, asked for at once. Only the last 1000 are checked,
    // since the start of the period may hold what the rings had ready.
    EXPECT_TRUE(std::all_of(period.end() - 1000, period.end(), [](float v) { return v == 0.0f; }));
    EXPECT_GE(device.Underruns(), 1u);
    EXPECT_EQ(device.GetPosition(&value), S_OK);
    // How much was played before the rings ran dry is not fixed, so the position is only held
    // between the seek target and the length.
    EXPECT_GE(value, 5000);
    EXPECT_LE(value, 10000);
    // Play again: the first run stops before the second starts.
    ASSERT_EQ(device.Play(), S_OK);
    ASSERT_EQ(device.Stop(), S_OK);
    EXPECT_FALSE(host.streaming);

    // A second file is opened after a stop, without a Close in between.
    ASSERT_EQ(device.Open(dir.File("one.dsf")), S_OK);
    ASSERT_EQ(device.Play(), S_OK);
    // The loop relies on playing still being 1 from the check above. One second needs about 11
    // pulls of 4096 frames, but a pull that outruns the decoder brings silence, so the bound is
    // far higher and only guards against an endless run.
    for (int i = 0; i < 100000 && playing == 1; ++i) {
        (void)Pull(host, 4096);
        ASSERT_EQ(device.IsPlaying(&playing), S_OK);
    }
    EXPECT_EQ(playing, 0);
    ASSERT_EQ(device.Close(), S_OK);
    EXPECT_EQ(device.Open(dir.File("missing.dsf")), E_FAIL);
    EXPECT_EQ(device.Uninitialize(), S_OK);
}

// An entry with just enough behind it for these tests: two paths, a choice between them and a
// fixed need for conversion. Setters of other properties drop their value and the getters give
// constants.
class Entry final : public CBwSpSoundFile {
public:
    std::string source, destination;
    void SetDataType(int kind) override { m_kind = kind; }
    int GetDataType() const override { return m_kind; }
    std::string GetFile() const override
    {
        // SetDataType picks the side, as with the pool's own entries; a kind that is neither
        // source nor destination gives an empty path.
        return m_kind == kDataSource ? source : m_kind == kDataDestination ? destination : std::string();
    }
    bool IsNeedConvert() const override { return true; }
    void SetProjectType(int) override {}
    int GetProjectType() const override { return 1; }
    void SetFile(const std::string&) override {}
    void SetSoundFormat(int) override {}
    int GetSoundFormat() const override { return 0; }
    void SetBitRate(int) override {}
    int GetBitRate() const override { return 0; }
    void SetSampleFrequency(int) override {}
    int GetSampleFrequency() const override { return 0; }
    void SetDuration(double) override {}
    double GetDuration() const override { return 0; }
    void SetChannels(int) override {}
    int GetChannels() const override { return 0; }
    void SetBitsPerSample(int) override {}
    int GetBitsPerSample() const override { return 0; }
    void SetSampleSize(uint32_t) override {}
    uint32_t GetSampleSize() const override { return 0; }
    void SetFileSize(int64_t) override {}
    int64_t GetFileSize() const override { return 0; }
    void SetTitle(const std::string&) override {}
    std::string GetTitle() const override { return {}; }
    void SetArtist(const std::string&) override {}
    std::string GetArtist() const override { return {}; }
    void SetGenre(const std::string&) override {}
    std::string GetGenre() const override { return {}; }
    void DumpSoundFile() const override {}
    void SetSourceStatus(int) override {}
    bool IsImportable() const override { return true; }
    void SetConvertResult(int) override {}
    int GetConvertResult() const override { return 0; }
    bool IsNeedCopy() const override { return false; }
    void SetCopyResult(int) override {}
    int GetCopyResult() const override { return 0; }
    bool IsNeedReference() const override { return false; }
    void SetReferenceResult(int) override {}
    int GetReferenceResult() const override { return 0; }

private:
    int m_kind = kDataSource;
};

TEST(Progress, ConversionTimeLeftNeverGrowsAndStopsAt100)
{
    TempDir dir;
    platform::ManualClock clock(5000);
    CBwSpConvPosUpdate progress(clock);
    // The whole conversion is taken as 1000 bytes, so the file sizes written below read as tenths
    // of a percent.
    ASSERT_EQ(progress.SetConvTotalByte(1000, 0), S_OK);
    ASSERT_EQ(progress.StartConvPosUpdate(), S_OK);
    int32_t percent = -1, left = -1;
    // Nothing known yet: 0, no division.
    progress.UpdateConvProgress();
    EXPECT_EQ(progress.GetConvProgress(&percent, &left), S_OK);
    EXPECT_EQ(percent, 0);
    EXPECT_EQ(left, 0);
    Entry entry;
    entry.destination = dir.File("out.wav");
    ASSERT_EQ(progress.SetCurrentFile(&entry), S_OK);
    struct Step {
        size_t size;
        uint64_t advanceMs;
        bool pause;
    };
    int32_t previousLeft = 0;
    // After 100 bytes in 1 s a plain estimate for the other 900 is 9 s. The third step brings 100
    // bytes in 10 s, which would raise it to about 25 s, so the figure has to be held down. The
    // second step lets its time pass in a pause, and the last file is twice the total, yet the
    // percentage stays at 100.
    for (const Step s : {Step{100, 1000, false}, Step{200, 1000, true}, Step{300, 10000, false}, Step{500, 100, false},
                         Step{2000, 100, false}}) {
        std::vector<char> bytes(s.size, 'x');
        int fd = ::open(entry.destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        if (s.pause) {
            ASSERT_EQ(progress.PauseConvPosUpdate(true), S_OK);
        }
        clock.Advance(s.advanceMs);
        if (s.pause) {
            ASSERT_EQ(progress.PauseConvPosUpdate(false), S_OK);
        }
        progress.UpdateConvProgress();
        ASSERT_EQ(progress.GetConvProgress(&percent, &left), S_OK);
        EXPECT_LE(percent, 100);
        // A 0 can mean that there is no estimate yet, so the comparison starts once a time has
        // been given.
        if (previousLeft > 0) {
            EXPECT_LE(left, previousLeft) << s.size;
        }
        previousLeft = left;
    }
    EXPECT_EQ(percent, 100);
    ASSERT_EQ(progress.StopConvPosUpdate(), S_OK);
}

TEST(Copy, StopWhilePausedWakesTheCopyAndSignalsNothing)
{
    TempDir dir;
    Entry entry;
    entry.source = dir.File("pipe.wav");
    entry.destination = dir.File("copy.wav");
    ASSERT_EQ(::mkfifo(entry.source.c_str(), 0600), 0);
    // Each event resets itself when a wait succeeds, so a signal is used up by the wait that sees
    // it.
    platform::Event done(platform::EventReset::Auto), failed(platform::EventReset::Auto);
    CBwSpCopyAudioFile copy;
    copy.SetEventNames(&done, &failed);
    ASSERT_EQ(copy.PauseCopyFile(true), S_OK);
    ASSERT_EQ(copy.StartCopyFile(&entry), S_OK);
    // Opening a pipe for writing waits until it is open for reading, so from here on the copy is
    // known to have its source.
    const int pipe = ::open(entry.source.c_str(), O_WRONLY);
    ASSERT_GE(pipe, 0);
    // Three bytes fit into the pipe's buffer, so the write does not need the copy to read.
    ASSERT_EQ(::write(pipe, "abc", 3), 3);
    ::close(pipe);
    ASSERT_EQ(copy.StopCopyFile(), S_OK);
    // A stop is neither success nor failure: StopCopyFile returns to the one who asked for it, and
    // both events stay unset.
    EXPECT_FALSE(done.IsSet());
    EXPECT_FALSE(failed.IsSet());
    EXPECT_FALSE(std::filesystem::exists(entry.destination));
    EXPECT_FALSE(std::filesystem::exists(entry.destination + ".part"));

    // A real copy lands under the destination's name and signals done; a missing source fails.
    pooltest::WriteSilentDsf(dir.File("a.dsf"), 44100);
    entry.source = dir.File("a.dsf");
    // The pause was set before the first copy and is lifted here, before the next one starts.
    ASSERT_EQ(copy.PauseCopyFile(false), S_OK);
    ASSERT_EQ(copy.StartCopyFile(&entry), S_OK);
    EXPECT_TRUE(done.Wait(60000)) << "the copy never signalled done";
    EXPECT_EQ(pooltest::ReadAll(entry.destination), pooltest::ReadAll(entry.source));
    entry.source = dir.File("none.dsf");
    // The start succeeds even without a source; the failure is found during the copy and arrives
    // only through the event.
    ASSERT_EQ(copy.StartCopyFile(&entry), S_OK);
    EXPECT_TRUE(failed.Wait(60000)) << "the copy of a missing source never signalled its failure";
}

} // namespace
