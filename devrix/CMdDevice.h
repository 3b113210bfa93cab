#pragma once
// The output device back end's public face: the device interface that hosts reach
// through the library's two exports, the target flags, the notification record and the
// last error codes. Every operation returns an HRESULT-style result unless said; none
// lets an exception out.

#include "platform/Result.h"
#include "platform/messages/Message.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CLDProject;
class CProcessProc;
class CEffectUnit;

// Target flags (SetMasteringTarget).
inline constexpr int32_t MD_TARGET_UNKNOW = 0x1;
inline constexpr int32_t MD_TARGET_CDR = 0x2;
inline constexpr int32_t MD_TARGET_WAV = 0x4;
inline constexpr int32_t MD_TARGET_DSD = 0x8;
inline constexpr int32_t MD_EFFECT_TQR = 0x10;
inline constexpr int32_t MD_REGISTER_DB = 0x20;
inline constexpr int32_t MD_TARGET_ERASE = 0x40;
inline constexpr int32_t MD_24BIT_EXTENSIBLE = 0x80;
inline constexpr int32_t MD_TARGET_DSD_DISC = 0x100;
inline constexpr int32_t MD_EFFECT_TQR_DIRECT = 0x200;

[[nodiscard]] constexpr bool MdIsDiscTarget(int32_t flags) noexcept
{
    return (flags & (MD_TARGET_CDR | MD_TARGET_DSD_DISC)) != 0;
}

// Kinds and codes of a notification.
inline constexpr int32_t kMdNotifyFormat = 0;
inline constexpr int32_t kMdNotifyDisc = 1;
inline constexpr int32_t kMdNotifyFiles = 2;
inline constexpr int32_t kMdCodeStarted = 4;
inline constexpr int32_t kMdCodeFinished = 5;
inline constexpr int32_t kMdCodeProgress = 6;
inline constexpr int32_t kMdCodeStopped = 7;
inline constexpr int32_t kMdCodeFailed = 8;
inline constexpr int32_t kMdCodeFormatFailed = 18;

// The record posted on notification channel 0 (its address is the LPARAM; the message
// carries the owning payload, so whoever ends up holding the message frees it).
struct CMdNotifyInfo {
    int32_t kind = 0;
    int32_t code = 0;
    int32_t flags = 0;
};
static_assert(sizeof(CMdNotifyInfo) == 12);
static_assert(offsetof(CMdNotifyInfo, code) == 4 && offsetof(CMdNotifyInfo, flags) == 8);

struct CMdNotifyPayload final : platform::MessagePayload {
    CMdNotifyInfo info;
};

// Last error codes (GetLastErrorCode).
enum EMdLastError : int32_t {
    kMdErrNone = 0,
    kMdErrSoundQuality = 1,
    kMdErrRegister = 2,
    kMdErrRegisterDatabase = 3,
    kMdErrFormat = 4,
    kMdErrWriterStart = 5,
    kMdErrSong = 6,
    kMdErrShortTrack = 7,
    kMdErrMediaSize = 8,
    kMdErrFileSize = 9,
    kMdErrDrive = 10,
    kMdErrDiskSpace = 11,
    kMdErrOpen = 14,
    kMdErrWrite = 15,
    kMdErrSurround = 16,
    kMdErrConversion = 17,
    kMdErrDiscList = 18,
    kMdErrWorker = 19,
    kMdErrRequantizer = 21,
    kMdErrNothing = 23,
    kMdErrDriveOpen = 26,
};

class CMdDevice {
public:
    virtual HRESULT OpenDevice() = 0;
    virtual HRESULT CloseDevice() = 0;
    virtual HRESULT GetDeviceState(int32_t* loaded) = 0;
    virtual HRESULT SetNotifyWnd(platform::TargetHandle window, platform::MessageId message) = 0;
    virtual HRESULT SetNotifyWndEx(platform::TargetHandle window, platform::MessageId message) = 0;
    virtual HRESULT SetMasteringTarget(int32_t flags) = 0;
    virtual HRESULT GetMasteringTarget(int32_t* flags) = 0;
    virtual HRESULT SetWorkFolder(const std::string& folder) = 0;
    virtual HRESULT SetOutputFolder(const std::string& folder) = 0;
    virtual HRESULT SetOutputSoundQuality(int32_t channels, int32_t bits, int32_t rate) = 0;
    virtual HRESULT GetOutputSoundQuality(int32_t* channels, int32_t* bits, int32_t* rate) = 0;
    virtual HRESULT SetProject(CLDProject* project) = 0;
    virtual HRESULT SetProject(CProcessProc* engine) = 0;
    virtual HRESULT SetSurroundEffect(CEffectUnit* effect) = 0;
    virtual HRESULT GetDeviceList(std::vector<std::string>* drives) = 0;
    virtual HRESULT SelectDevice(const std::string& drive) = 0;
    virtual HRESULT GetSelectedDevice(std::string* drive) = 0;
    virtual HRESULT SetWriteSpeed(int32_t speed) = 0;
    virtual HRESULT GetSupportedWriteSpeeds(std::vector<uint32_t>* speeds) = 0;
    virtual HRESULT SetWriteMethod(int32_t method) = 0;
    virtual HRESULT GetMediaType(int32_t* type) = 0;
    virtual HRESULT GetMediaState(int32_t* state) = 0;
    virtual HRESULT IsWritableMedia(int32_t* writable) = 0;
    virtual HRESULT IsWritableDvd(int32_t* writable) = 0;
    virtual HRESULT GetSupportedMediaType(int32_t* types) = 0;
    virtual HRESULT IsMediaInserted(int32_t* inserted) = 0;
    virtual HRESULT IsNeedMediaFormat(int32_t* need, int32_t* kind, int32_t* state) = 0;
    virtual HRESULT GetMediaCapacity(double* bytes) = 0;
    virtual HRESULT GetCdMediaCapacity(double* bytes) = 0;
    virtual HRESULT StartMediaFormat() = 0;
    virtual HRESULT FlushMediaFormat() = 0;
    virtual HRESULT SetOutputDiscId(int32_t disc) = 0;
    virtual HRESULT GetOutputDiscId(int32_t* disc) = 0;
    virtual HRESULT GetDiscOutputBytes(int32_t disc, double* bytes) = 0;
    virtual HRESULT StartMastering() = 0;
    virtual HRESULT StopMastering() = 0;
    virtual HRESULT PauseMastering(int32_t pause) = 0;
    virtual HRESULT HalfFlushMastering() = 0;
    virtual HRESULT FlushMastering() = 0;
    // The files that the last FlushMastering removed (a failed or stopped run's output).
    virtual HRESULT GetRemovedFiles(std::vector<std::string>* files) = 0;
    // The samples that the last run clipped converting DSD above 50 % modulation to PCM.
    virtual HRESULT GetClippedSampleCount(int64_t* count) = 0;
    virtual HRESULT GetRegisteredFileCount(int32_t* count) = 0;
    virtual HRESULT GetRegisteredFile(int32_t index, std::string* path) = 0;
    virtual HRESULT EjectMedia() = 0;
    virtual HRESULT IsMasteringThreadDone(int32_t* running) = 0;
    virtual HRESULT IsRegistrableToDb(int32_t* registrable, int32_t which) = 0;
    virtual HRESULT IsTagsmithAvailable(int32_t* available) = 0;
    virtual HRESULT StartTagsmith() = 0;
    virtual HRESULT WriteLog(const char* format, va_list args) = 0;
    virtual HRESULT IsExceedCDTextMaxLength(int32_t* exceeds) = 0;
    [[nodiscard]] virtual int32_t GetLastErrorCode() = 0;
    virtual HRESULT IsExist4orLessSecondsTrack(int32_t* exists) = 0;
    virtual HRESULT IsExist4GigaBytesExceedTrack(int32_t* exists) = 0;
    virtual HRESULT IsEnoughOutputMediaSize(int32_t* shortOfRoom) = 0;
    virtual HRESULT IsOutputFolderWritableDrive(int32_t* writable) = 0;
    virtual HRESULT IsEnoughHardDiskFreeSpace(int32_t* shortOfSpace, uint32_t extraLow, uint32_t extraHigh) = 0;
    virtual HRESULT GetProgress(int32_t* progress, int32_t* timeLeft, int32_t* allProgress,
                                int32_t* allTimeLeft) = 0;

protected:
    CMdDevice() = default;
    // Destroyed through DestroyInstance only.
    virtual ~CMdDevice() = default;
    friend void MdDestroyDevice(CMdDevice* device) noexcept;
};

// The library's exports (C linkage): a new device (null when it cannot be made), and
// its destruction (null ignored). Destruction stops a running worker and closes an
// open device before the log.
extern "C" CMdDevice* CreateInstance();
extern "C" void DestroyInstance(CMdDevice* device);

// The same, for code linked with the back end.
[[nodiscard]] CMdDevice* MdCreateDevice() noexcept;
void MdDestroyDevice(CMdDevice* device) noexcept;
