#pragma once
// Fixtures of the back end's tests: projects built in code over sox-made WAVE files or
// generated DSF files, a message target that collects the device's notifications, and
// scripted connectors.

#include "devrix/CMdDeviceImpl.h"
#include "model/project/CLDProject.h"
#include "platform/messages/MessageTarget.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace mdtest {

using pooltest::Le;
using pooltest::ReadAll;
using pooltest::TempDir;

// A sine WAVE made by sox.
void SoxWave(const std::string& path, int rate, int bits, int channels, double seconds);

// A sample pair that tells its own song frame even through a 16-bit dither: channel 0
// steps 4 LSB a frame within 8192 frames, channel 1 steps 64 LSB every 8192 frames.
inline double PositionCode(int64_t frame, int channel)
{
    const int64_t lsb = channel == 0 ? (frame % 8192) * 4 - 16384 : (frame / 8192) * 64 - 16384;
    return static_cast<double>(lsb) / 32767.0;
}
// The song frame of a 16-bit frame of PositionCode, from its two samples.
inline int64_t PositionOf(int16_t s0, int16_t s1)
{
    return std::lround((s1 + 16384) / 64.0) * 8192 + std::lround((s0 + 16384) / 4.0);
}

struct TrackLayout {
    double start, end;
    std::string title;
};

// A project of `mode` with one edit track per file, each a segment over the whole file
// placed one after another, and one play-list section per track layout.
std::unique_ptr<CLDProject> MakeProject(int mode, int channels, int bits, int rate,
                                        const std::vector<std::string>& files, const std::vector<TrackLayout>& tracks,
                                        const std::string& name = "Album");

// Collects the device's notification records on the calling thread.
class NotifySink {
public:
    NotifySink();
    [[nodiscard]] platform::TargetHandle Handle() const { return m_target->Handle(); }
    [[nodiscard]] platform::MessageId Message() const { return m_message; }
    // Handles what is queued; waits until a record with a code in `until` arrived.
    void WaitFor(std::initializer_list<int32_t> until);
    std::vector<CMdNotifyInfo> records;

private:
    const platform::MessageId m_message = platform::RegisterMessage("DevrixTestNotify");
    std::unique_ptr<platform::MessageTarget> m_target;
};

// A disc writer whose answers a test sets; records what the device asks.
struct FakeWriter final : IMdDiscWriter {
    int64_t sectors = 360000;
    int32_t bytesPerSector = 2352;
    HRESULT formatResult = S_OK, startResult = S_OK;
    std::vector<std::string>* log = nullptr;
    bool writing = false;
    void Note(const std::string& s)
    {
        if (log != nullptr)
            log->push_back(s);
    }
    HRESULT LoadTwCsCdr() override { return S_OK; }
    void UnloadTwCsCdr() override {}
    HRESULT GetDeviceList(std::vector<std::string>* d) override
    {
        *d = {"/dev/sr0"};
        return S_OK;
    }
    HRESULT SelectDevice(const std::string&) override { return S_OK; }
    HRESULT GetSelectedDevice(std::string* d) override
    {
        *d = "/dev/sr0";
        return S_OK;
    }
    HRESULT SetWriteSpeed(int32_t) override { return S_OK; }
    HRESULT GetSupportedWriteSpeeds(std::vector<uint32_t>* s) override
    {
        *s = {4, 8};
        return S_OK;
    }
    HRESULT SetWriteMethod(int32_t m) override
    {
        Note("method " + std::to_string(m));
        return S_OK;
    }
    HRESULT GetMediaType(int32_t* t) override { return (*t = 1, S_OK); }
    HRESULT GetMediaState(int32_t* s) override { return (*s = 1, S_OK); }
    HRESULT IsWritableMedia(int32_t* w) override { return (*w = 1, S_OK); }
    HRESULT IsWritableDvd(int32_t* w) override { return (*w = 0, S_OK); }
    HRESULT GetSupportedMediaType(int32_t* t) override { return (*t = 1, S_OK); }
    HRESULT IsMediaInserted(int32_t* i) override { return (*i = 1, S_OK); }
    HRESULT IsNeedMediaFormat(int32_t* a, int32_t* b, int32_t* c) override { return (*a = *b = *c = 0, S_OK); }
    HRESULT GetSectors(int64_t* t, int32_t* b) override
    {
        *t = sectors;
        *b = bytesPerSector;
        return S_OK;
    }
    HRESULT EjectMedia() override { return S_OK; }
    HRESULT IsExceedCDTextMaxLength(CMdSongInfo&, int32_t* e) override { return (*e = 0, S_OK); }
    HRESULT DoFormatMedia() override
    {
        Note("format");
        return formatResult;
    }
    int32_t GetFormatProgress() override { return 42; }
    HRESULT StartCheckOut(CMdSongInfo& song) override;
    HRESULT StopCheckOut() override { return S_OK; }
    HRESULT EndWriting() override
    {
        writing = false;
        Note("end");
        return S_OK;
    }
    HRESULT Pause(bool) override { return S_OK; }
    void ClearStates() override { writing = false; }
    bool IsWriting() override { return writing; }
    void GetProgress(int32_t* a, int32_t* b, int32_t* c, int32_t* d) override
    {
        *a = 10;
        *b = 20;
        *c = 30;
        *d = 40;
    }
};

// Registration runs on the worker once every file is written; a test can hold it there.
struct FakeRegistrar final : CMdRegistrar {
    HRESULT result = S_OK;
    int calls = 0;
    bool hold = false;
    platform::Event entered{platform::EventReset::Manual};
    platform::Event release{platform::EventReset::Manual};
    HRESULT IsRegistrable(int32_t* r) override { return (*r = 1, S_OK); }
    HRESULT Register(CMdSongInfo&) override
    {
        ++calls;
        if (hold) {
            entered.Set();
            EXPECT_TRUE(release.Wait(60000)) << "the test never released the held registration";
        }
        return result;
    }
};

// A device over scripted connectors, with its folders in a temporary folder.
struct DeviceRig {
    DeviceRig();
    ~DeviceRig();
    TempDir dir;
    std::vector<std::string> writerLog;
    FakeWriter* writer = nullptr;       // owned by the device while it is open
    FakeRegistrar* registrar = nullptr; // the music-library registrar
    HRESULT registrarResult = S_OK;
    uint64_t freeBytes = 1ull << 40;
    bool onSystemDrive = false;
    std::unique_ptr<CMdDeviceImpl> device;
    NotifySink sink;
    // Starts, waits for the end record and flushes; returns the start's result.
    HRESULT RunToEnd(bool flush = true);
};

// A device over one of the program's own registrars (0: the music library's, 1: the
// content database's) from programFolder, with a project of two tracks ("Half", "Rest")
// over one second of 44.1 kHz audio, album "Nocturnes", written into folder/out.
struct RegistrarRun {
    RegistrarRun(const std::string& programFolder, int32_t which, const TempDir& folder);
    // The registrar's answer through the device (-1 when it gave none).
    int32_t Registrable();
    // One run to the target with registration: starts it, waits for its end, and checks
    // that it finished without an error and flushed.
    void Run(uint32_t target);
    NotifySink sink;
    std::unique_ptr<CMdDeviceImpl> device;
    std::unique_ptr<CLDProject> project;
    int32_t which;
};

} // namespace mdtest
