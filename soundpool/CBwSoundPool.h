#pragma once
// The sound pool: brings sound files into a project. It keeps the import list, decides
// for every file whether it is used where it lies, copied into the project's sound
// folder or converted to the project's format, names the files the import writes, runs
// conversion and copy on an import thread of its own, posts the phases to a message
// target and offers preview playback of single files.
//
// libBwSoundPool.so exports CreateBWSPInstance and DestroyBWSPInstance; the program
// loads it from its own folder and talks to the pool only through CBwSoundPool.

#include "model/formats/CBwSpSoundFileArray.h"
#include "platform/Result.h"
#include "platform/messages/Message.h"

#include <cstdint>
#include <string>
#include <vector>

class CProcessProc;

// Project-type bits.
inline constexpr int kBwSoundPoolPcmProject = 1;
inline constexpr int kBwSoundPoolDsdProject = 2;
inline constexpr int kBwSoundPoolCopy = 4;
inline constexpr int kBwSoundPoolKeepChannels = 8;
inline constexpr int kBwSoundPoolReference = 16;

// Import states.
inline constexpr int kBwSoundPoolIdle = 1;
inline constexpr int kBwSoundPoolConverting = 2;
inline constexpr int kBwSoundPoolCopying = 4;
inline constexpr int kBwSoundPoolReferencing = 8;

// wParam of the phase messages.
enum EBwSoundPoolNotify : int {
    eBwSpConvertStarted = 1,
    eBwSpConvertEnded = 2,
    eBwSpConvertStopped = 3,
    eBwSpCopyStarted = 4,
    eBwSpCopyEnded = 5,
    eBwSpCopyStopped = 6,
};

class CBwSoundPool {
public:
    virtual ~CBwSoundPool() = default;
    virtual HRESULT SetNotifyWnd(platform::TargetHandle window, platform::MessageId message) = 0;
    virtual HRESULT SetProjectType(int type) = 0;
    virtual HRESULT SetDsdProcess(CProcessProc* engine, const std::string& deviceName) = 0;
    virtual HRESULT SetProjectSoundQuality(int channels, int bits, int rate) = 0;
    virtual HRESULT SetProjectSetting(int type, int channels, int bits, int rate) = 0;
    virtual HRESULT SetOutputPath(const std::string& folder) = 0;
    virtual HRESULT GetOutputPath(std::string* folder) = 0;
    virtual HRESULT AddImportFile(const std::string& path) = 0;
    virtual HRESULT AddImportFiles(const std::vector<std::string>& paths) = 0;
    virtual HRESULT RemoveAtImportFile(int index) = 0;
    virtual HRESULT RemoveUnImportableFiles() = 0;
    virtual HRESULT RemoveAllImportFile() = 0;
    virtual HRESULT GetImportState(int* state) = 0;
    virtual HRESULT GetSoundFormat(const std::string& path, int* format) = 0;
    virtual HRESULT GetSoundDuration(const std::string& path, int* milliseconds) = 0;
    virtual HRESULT GetSoundQuality(const std::string& path, int* format, int* channels, int* bits, int* rate,
                                    int* bitRate) = 0;
    virtual HRESULT GetSoundQuality(const std::string& path, int* bits, int* rate) = 0;
    virtual HRESULT PlaybackFile(const std::string& path) = 0;
    virtual HRESULT PlaybackStart() = 0;
    virtual HRESULT PlaybackStop() = 0;
    virtual HRESULT PlaybackSeek(int milliseconds) = 0;
    virtual HRESULT PlaybackPosition(int* milliseconds) = 0;
    virtual HRESULT PlaybackDuration(int* milliseconds) = 0;
    virtual HRESULT PlaybackPlaying(int* playing) = 0;
    virtual HRESULT GetSoundFileArray(CBwSpSoundFileArray** list) = 0;
    virtual HRESULT SortSoundFileArray(int ascending) = 0;
    virtual HRESULT GetConvertTotalByte(uint64_t* bytes) = 0;
    virtual HRESULT GetCopyTotalByte(uint64_t* bytes) = 0;
    virtual HRESULT GetReferenceTotalByte(uint64_t* bytes) = 0;
    // *shortage is 1 when the free room is NOT enough.
    virtual HRESULT IsEnoughHardDiskFreeSpace(int* shortage, uint64_t extraBytes) = 0;
    virtual HRESULT IsExistMaxFileLength(int* result) = 0;
    virtual HRESULT IsExistNeedConvert(int* flag) = 0;
    virtual HRESULT IsExistNeedCopy(int* flag) = 0;
    virtual HRESULT IsExistNeedReference(int* flag) = 0;
    virtual HRESULT IsExistCopyFailed(int* flag) = 0;
    virtual HRESULT IsExistUnImportable(int* flag) = 0;
    virtual HRESULT IsExistConvertFailed(int* flag) = 0;
    virtual HRESULT IsExistReferenceFailed(int* flag) = 0;
    virtual HRESULT StartImport() = 0;
    virtual HRESULT StopImport() = 0;
    virtual HRESULT PauseImport(int pause) = 0;
    virtual HRESULT GetImportPosition(int* progress, int* timeLeft) = 0;
    virtual HRESULT WaitImport(uint32_t milliseconds) = 0;
    virtual HRESULT StartConvPosUpdate(int convert, int reference) = 0;
    virtual HRESULT StopConvPosUpdate() = 0;
    virtual HRESULT GetConvPosition(int* progress, int* timeLeft) = 0;
    virtual HRESULT StartCopyPosUpdate() = 0;
    virtual HRESULT StopCopyPosUpdate() = 0;
    virtual HRESULT GetCopyPosition(int* progress, int* timeLeft) = 0;
};

extern "C" {
// A new pool (null when it cannot be made); opens the trace bridge "BwSoundPool.log".
CBwSoundPool* CreateBWSPInstance();
void DestroyBWSPInstance(CBwSoundPool* pool);
}
