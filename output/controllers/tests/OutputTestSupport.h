/*
 * Stands in for the hardware, settings storage and windows around the output controller, so that a
 * test can script answers and check the order of calls. FakeBinding creates a FakeDevice and
 * passes its address to the test, which then sets the device's fields to choose what the out
 * parameters and results will be. Device calls go through R, which logs them and looks up the
 * result, except for WriteLog and GetLastErrorCode. RecordingView writes notifications to a log
 * owned by the test, and TempHives points the settings variables at a fresh folder while it lives.
 */
#pragma once
// A scripted output device, recording views and a project of given track lengths for
// the output controller's tests.

#include "devrix/CMdDevice.h"
#include "model/project/CLDProject.h"
#include "output/controllers/CLDControllerOutputImp.h"
#include "output/controllers/CLDViewOutput.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <mutex>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace output_test {

// Answers from a script; records each call by name (with its argument where it matters).
class FakeDevice final : public CMdDevice {
public:
    ~FakeDevice() override = default;
    // Filled in call order by R; a test that reads it while a worker may still call the device
    // needs callLock.
    std::vector<std::string> calls;
    // The key is the whole text given to R, arguments included: to fail one format the key must
    // read "SetOutputSoundQuality 2 24 44100", not just the method name.
    std::map<std::string, HRESULT> results; // by operation name; S_OK when absent
    // Plain fields, read without a lock, so set them before a worker starts using the device.
    int32_t flags = 0, running = 0, present = 1, writableDvd = 0, registrable = 1;
    double capacity = 700.0 * 1000 * 1000;
    int32_t outChannels = 2, outBits = 24, outRate = 44100;
    std::string selected = "/dev/sr0";
    // Medium answers that a test may change while a worker runs.
    std::atomic<int32_t> inserted{1}, writable{1}, needFormat{0}, lastError{0}, exceedsCdText{0};
    std::atomic<int32_t> shortOfSpace{0};
    std::atomic<HRESULT> insertedResult{S_OK};
    // The run's disc and progress, and the bytes of every disc.
    std::atomic<int32_t> disc{0}, progress{50};
    double discBytes = 0;
    // Guards calls and the lookup in results inside R, not the answer fields, which are copied out
    // before R takes the lock.
    std::mutex callLock;
    std::vector<std::string> registered;
    std::vector<std::string> removed;
    int64_t clipped = 0; // samples the last run clipped

    // Logs the call first and then looks up its result, so calls scripted to fail also appear in
    // the log. Using find rather than operator[] keeps an unscripted name from being added to the
    // map. The mutex is not recursive: calling R, or a method that uses it, while holding callLock
    // would deadlock.
    HRESULT R(const std::string& name)
    {
        std::lock_guard lock(callLock);
        calls.push_back(name);
        const auto it = results.find(name);
        return it == results.end() ? S_OK : it->second;
    }
    HRESULT OpenDevice() override { return R("OpenDevice"); }
    HRESULT CloseDevice() override { return R("CloseDevice"); }
    HRESULT GetDeviceState(int32_t* l) override { *l = 1; return R("GetDeviceState"); }
    HRESULT SetNotifyWnd(platform::TargetHandle, platform::MessageId) override { return R("SetNotifyWnd"); }
    HRESULT SetNotifyWndEx(platform::TargetHandle, platform::MessageId) override { return R("SetNotifyWndEx"); }
    // Kept so that GetMasteringTarget returns the flags last set, even when the scripted result of
    // this call is a failure.
    HRESULT SetMasteringTarget(int32_t f) override { flags = f; return R("SetMasteringTarget"); }
    HRESULT GetMasteringTarget(int32_t* f) override { *f = flags; return R("GetMasteringTarget"); }
    HRESULT SetWorkFolder(const std::string&) override { return R("SetWorkFolder"); }
    HRESULT SetOutputFolder(const std::string& f) override { return R("SetOutputFolder " + f); }
    // The arguments become part of the logged name, in the order channels, bits, rate. They do not
    // change outChannels, outBits or outRate, so GetOutputSoundQuality goes on giving the scripted
    // format.
    HRESULT SetOutputSoundQuality(int32_t c, int32_t b, int32_t r) override
    {
        return R("SetOutputSoundQuality " + std::to_string(c) + " " + std::to_string(b) + " " + std::to_string(r));
    }
    HRESULT GetOutputSoundQuality(int32_t* c, int32_t* b, int32_t* r) override
    {
        *c = outChannels; *b = outBits; *r = outRate;
        return R("GetOutputSoundQuality");
    }
    HRESULT SetProject(CLDProject*) override { return R("SetProject"); }
    // Logged under a different name from the other overload, so that a test can tell which of the
    // two was called.
    HRESULT SetProject(CProcessProc*) override { return R("SetEngine"); }
    HRESULT SetSurroundEffect(CEffectUnit*) override { return R("SetSurroundEffect"); }
    // The list always holds exactly one entry, the device that GetSelectedDevice also reports.
    HRESULT GetDeviceList(std::vector<std::string>* d) override { *d = {selected}; return R("GetDeviceList"); }
    HRESULT SelectDevice(const std::string&) override { return R("SelectDevice"); }
    HRESULT GetSelectedDevice(std::string* d) override { *d = selected; return R("GetSelectedDevice"); }
    HRESULT SetWriteSpeed(int32_t) override { return R("SetWriteSpeed"); }
    HRESULT GetSupportedWriteSpeeds(std::vector<uint32_t>*) override { return R("GetSupportedWriteSpeeds"); }
    HRESULT SetWriteMethod(int32_t) override { return R("SetWriteMethod"); }
    HRESULT GetMediaType(int32_t* t) override { *t = 1; return R("GetMediaType"); }
    HRESULT GetMediaState(int32_t* s) override { *s = 0; return R("GetMediaState"); }
    HRESULT IsWritableMedia(int32_t* w) override { *w = writable; return R("IsWritableMedia"); }
    HRESULT IsWritableDvd(int32_t* w) override { *w = writableDvd; return R("IsWritableDvd"); }
    HRESULT GetSupportedMediaType(int32_t* t) override { *t = 0; return R("GetSupportedMediaType"); }
    // Two scripts meet here: a failing insertedResult wins over the entry in results, and being
    // atomic it can be changed while a worker polls. The call is logged either way, and the out
    // value is written even on failure.
    HRESULT IsMediaInserted(int32_t* i) override
    {
        *i = inserted;
        const HRESULT hr = R("IsMediaInserted");
        return FAILED(insertedResult.load()) ? insertedResult.load() : hr;
    }
    // The out parameters may be null here, unlike in the other methods, which write through their
    // pointers unchecked. The third one reports the present field.
    HRESULT IsNeedMediaFormat(int32_t* n, int32_t* k, int32_t* s) override
    {
        if (n) *n = needFormat;
        if (k) *k = 0;
        if (s) *s = present;
        return R("IsNeedMediaFormat");
    }
    // Both capacity queries answer from the same field, so a test can tell them apart only by the
    // logged name.
    HRESULT GetMediaCapacity(double* b) override { *b = capacity; return R("GetMediaCapacity"); }
    HRESULT GetCdMediaCapacity(double* b) override { *b = capacity; return R("GetCdMediaCapacity"); }
    HRESULT StartMediaFormat() override { return R("StartMediaFormat"); }
    HRESULT FlushMediaFormat() override { return R("FlushMediaFormat"); }
    HRESULT SetOutputDiscId(int32_t) override { return R("SetOutputDiscId"); }
    HRESULT GetOutputDiscId(int32_t* d) override { *d = disc; return R("GetOutputDiscId"); }
    HRESULT GetDiscOutputBytes(int32_t, double* b) override { *b = discBytes; return R("GetDiscOutputBytes"); }
    HRESULT StartMastering() override { return R("StartMastering"); }
    HRESULT StopMastering() override { return R("StopMastering"); }
    HRESULT PauseMastering(int32_t) override { return R("PauseMastering"); }
    HRESULT HalfFlushMastering() override { return R("HalfFlushMastering"); }
    HRESULT FlushMastering() override { return R("FlushMastering"); }
    HRESULT GetRemovedFiles(std::vector<std::string>* f) override
    {
        *f = removed;
        return R("GetRemovedFiles");
    }
    HRESULT GetClippedSampleCount(int64_t* c) override
    {
        *c = clipped;
        return R("GetClippedSampleCount");
    }
    HRESULT GetRegisteredFileCount(int32_t* c) override
    {
        *c = static_cast<int32_t>(registered.size());
        return R("GetRegisteredFileCount");
    }
    // An index outside the list, negative ones included, gives an empty path and still returns
    // S_OK unless a failure is scripted.
    HRESULT GetRegisteredFile(int32_t i, std::string* p) override
    {
        *p = i >= 0 && i < static_cast<int32_t>(registered.size()) ? registered[static_cast<size_t>(i)] : "";
        return R("GetRegisteredFile");
    }
    HRESULT EjectMedia() override { return R("EjectMedia"); }
    HRESULT IsMasteringThreadDone(int32_t* r) override { *r = running; return R("IsMasteringThreadDone"); }
    HRESULT IsRegistrableToDb(int32_t* r, int32_t) override { *r = registrable; return R("IsRegistrableToDb"); }
    HRESULT IsTagsmithAvailable(int32_t* a) override { *a = 1; return R("IsTagsmithAvailable"); }
    HRESULT StartTagsmith() override { return R("StartTagsmith"); }
    // Not logged, so that log lines do not disturb the call sequences a test compares.
    HRESULT WriteLog(const char*, va_list) override { return S_OK; }
    HRESULT IsExceedCDTextMaxLength(int32_t* e) override { *e = exceedsCdText; return R("IsExceedCDTextMaxLength"); }
    // Returns the scripted code without logging the call, so it never shows up in calls.
    int32_t GetLastErrorCode() override { return lastError; }
    HRESULT IsExist4orLessSecondsTrack(int32_t* e) override { *e = 0; return R("IsExist4orLessSecondsTrack"); }
    HRESULT IsExist4GigaBytesExceedTrack(int32_t* e) override { *e = 0; return R("IsExist4GigaBytesExceedTrack"); }
    HRESULT IsEnoughOutputMediaSize(int32_t* s) override { *s = 0; return R("IsEnoughOutputMediaSize"); }
    HRESULT IsOutputFolderWritableDrive(int32_t* w) override { *w = 1; return R("IsOutputFolderWritableDrive"); }
    HRESULT IsEnoughHardDiskFreeSpace(int32_t* s, uint32_t low, uint32_t high) override
    {
        *s = shortOfSpace;
        // Joins the two halves into one byte count for the log: high 1 and low 5 give 4294967301.
        // The cast must come before the shift, because shifting a 32-bit value by 32 is undefined.
        return R("IsEnoughHardDiskFreeSpace " + std::to_string((static_cast<uint64_t>(high) << 32) | low));
    }
    // Only the first value follows the script; the other three are constants a test can expect as
    // they stand.
    HRESULT GetProgress(int32_t* p, int32_t* t, int32_t* a, int32_t* at) override
    {
        *p = progress; *t = 10; *a = 25; *at = 30;
        return R("GetProgress");
    }
};

// Settings hives in a temporary folder for the life of the object.
class TempHives {
public:
    // The process id keeps parallel test processes apart, and the object's address keeps objects
    // within one process apart. The variables belong to the whole process, so create this before
    // the code that reads them runs, and keep one object alive at a time.
    TempHives()
    {
        m_root = std::filesystem::temp_directory_path() / ("qvld-output-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(m_root / "user");
        std::filesystem::create_directories(m_root / "machine");
        ::setenv("QVLD_REGISTRY_USER_DIR", (m_root / "user").c_str(), 1);
        ::setenv("QVLD_REGISTRY_MACHINE_DIR", (m_root / "machine").c_str(), 1);
    }
    ~TempHives()
    {
        ::unsetenv("QVLD_REGISTRY_USER_DIR");
        ::unsetenv("QVLD_REGISTRY_MACHINE_DIR");
        // The error_code overload reports a failed removal here instead of throwing, which would
        // end the program from inside a destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    [[nodiscard]] const std::filesystem::path& Root() const { return m_root; }

private:
    std::filesystem::path m_root;
};

// Hands out one scripted device; counts what the controller gives back.
class FakeBinding final : public IDevrixBinding {
public:
    // Both pointers are borrowed and must outlive the binding. Neither is written until Create or
    // Destroy runs, so the test initialises them itself.
    explicit FakeBinding(FakeDevice** made, int* destroyed) : m_made(made), m_destroyed(destroyed) {}
    CMdDevice* Create() override
    {
        // A second Create before Destroy overwrites the test's pointer, which then refers to the
        // newer device.
        auto* device = new FakeDevice(); // freed by Destroy
        *m_made = device;
        return device;
    }
    void Destroy(CMdDevice* device) override
    {
        // The cast is valid only for a device that came from Create. The test's pointer is cleared
        // next, so anything needed from the device's log must be copied before this call.
        delete static_cast<FakeDevice*>(device);
        *m_made = nullptr;
        // Goes up once per call, so a value of 1 after a test shows that the device was given back
        // exactly once.
        ++*m_destroyed;
    }
    void Unload() override {}

private:
    FakeDevice** m_made;
    int* m_destroyed;
};

// A view that records what it is told, one line a call.
class RecordingView final : public CLDViewOutput, public CLDViewOutputMainEvents, public CLDViewOutputCdrEvents {
public:
    // Views may share one log, which then shows the order of calls across them; the name in front
    // of each line tells them apart. The log is borrowed and must outlive the view.
    explicit RecordingView(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {}
    std::string GetName() const override { return m_name; }
    // The comma operator records the call and then yields 1 as the return value; the int32_t
    // handlers below do the same with 0.
    int32_t Update() override { return Note("Update"), 1; }
    void SetProject(CLDProject* p) override { m_project = p; Note("SetProject"); }
    // Not recorded, so reading the project leaves the log unchanged.
    CLDProject* GetProject() const override { return m_project; }
    void OnEraseNotify(int32_t k, int32_t c) override { Note("OnEraseNotify", k, c); }
    void OnDiscStarted(int32_t k, int32_t c) override { Note("OnDiscStarted", k, c); }
    void OnDiscProgress(int32_t k, int32_t c) override { Note("OnDiscProgress", k, c); }
    void OnDiscFinished(int32_t k, int32_t c) override { Note("OnDiscFinished", k, c); }
    void OnDiscStopped(int32_t k, int32_t c) override { Note("OnDiscStopped", k, c); }
    void OnDiscFailed(int32_t k, int32_t c) override { Note("OnDiscFailed", k, c); }
    void OnFileStarted(int32_t k, int32_t c) override { Note("OnFileStarted", k, c); }
    void OnFileFinished(int32_t k, int32_t c) override { Note("OnFileFinished", k, c); }
    void OnFileProgress(int32_t k, int32_t c) override { Note("OnFileProgress", k, c); }
    void OnFileStopped(int32_t k, int32_t c) override { Note("OnFileStopped", k, c); }
    void OnFileFailed(int32_t k, int32_t c) override { Note("OnFileFailed", k, c); }
    void OnDeviceArrived(const std::string& d) override { Note("OnDeviceArrived " + d); }
    void OnDeviceRemoved(const std::string& d) override { Note("OnDeviceRemoved " + d); }
    void OnMediaArrived(const std::string& d) override { Note("OnMediaArrived " + d); }
    void OnMediaRemoved(const std::string& d) override { Note("OnMediaRemoved " + d); }
    void OnSuspendRefused() override { Note("OnSuspendRefused"); }
    int32_t OnEraseStart() override { return Note("OnEraseStart"), 0; }
    int32_t OnEraseFinished() override { return Note("OnEraseFinished"), 0; }
    int32_t OnEraseProgress() override { return Note("OnEraseProgress"), 0; }
    int32_t OnEraseStopped() override { return Note("OnEraseStopped"), 0; }
    int32_t OnEraseFailed() override { return Note("OnEraseFailed"), 0; }
    int32_t RefreshMedia() override { return Note("RefreshMedia"), 0; }
    int32_t NotifyEraseDialog() override { return Note("NotifyEraseDialog"), 0; }

private:
    // Appends without a lock, so views that share a log must be called from one thread at a time.
    void Note(const std::string& what) { m_log->push_back(m_name + " " + what); }
    void Note(const std::string& what, int32_t k, int32_t c)
    {
        // For a view named "main", OnDiscStarted(1, 2) is logged as "main OnDiscStarted 1 2".
        Note(what + " " + std::to_string(k) + " " + std::to_string(c));
    }
    std::string m_name;
    std::vector<std::string>* m_log;
    // Borrowed from the last SetProject call; the view never deletes it.
    CLDProject* m_project = nullptr;
};

// A PCM project (stereo, `bits`, `rate`) with one play-list section per length in frames.
std::unique_ptr<CLDProject> MakeTrackProject(const std::vector<double>& frames, int rate = 44100, int bits = 16,
                                             int mode = 1, int channels = 2);

} // namespace output_test
