#pragma once
// The DSD engine manager: the program's one owner of the DSD engine. It records DSD
// takes (engine mode 4), plays a project's timeline from its DSD sound files (mode 5),
// turns the engine's progress callbacks into notices for one sink on a thread of its
// own, and keeps the ASIO driver name and the DSD/PCM classification of the drivers.
// Positions count samples at 44100 per second (one sample carries 64 DSD bits).
//
// Threads: every operation runs on the user-interface thread; the sink hears its
// notices on the manager's callback thread with the manager's lock held, except code
// 8 (the length of a finished take), which comes on the thread that stops the take.
// Lock order: the manager's lock (Lock/Unlock), then the engine's process lock.

#include "platform/Result.h"

#include <cstdint>
#include <string>
#include <vector>

class CBwPlayList;
class CProcessProc;

// Notice codes and their data.
namespace dsdnotice {
inline constexpr int kMonitorLevelL = 0;   // float
inline constexpr int kMonitorLevelR = 1;   // float
inline constexpr int kRecordedSamples = 2; // int64_t
inline constexpr int kRecordLevelL = 3;    // float
inline constexpr int kRecordLevelR = 4;    // float
inline constexpr int kTriggered = 5;       // int64_t: where the pre-recorded take starts
inline constexpr int kRecordStop = 6;      // int64_t: where the record-stop detector fired
inline constexpr int kDivision = 7;        // int64_t: a track division
inline constexpr int kTakeLength = 8;      // int64_t: length of the finished take
inline constexpr int kElementPosition = 10; // double
inline constexpr int kPlayEnded = 11;      // double: timeline position
inline constexpr int kPlayLevelL = 12;     // float
inline constexpr int kPlayLevelR = 13;     // float
inline constexpr int kError = 14;          // int: error detail; the callback thread ends
inline constexpr int kDeviceLoss = 15;     // SDsdDeviceLoss: the take's stream from the device broke
} // namespace dsdnotice

// What of a take's stream the device's driver never delivered: the samples it passed
// over and where in the take the first went missing, and whether the stream broke at
// all (a buffer lost or repeated, or the driver asking to resynchronise).
struct SDsdDeviceLoss {
    int64_t samples = 0;
    int64_t firstAt = -1;
    bool broken = false;
    bool operator==(const SDsdDeviceLoss&) const = default;
};

// Parameter ids of SetObject, SetDouble, SetInt and SetString.
namespace dsdparam {
inline constexpr int kRecordFile = 2;
inline constexpr int kReferenceFile = 3;
inline constexpr int kPlayList = 7;
inline constexpr int kRangeStart = 8;
inline constexpr int kRangeEnd = 9;
inline constexpr int kDriverName = 10;
inline constexpr int kStartElement = 11;
inline constexpr int kElementOffset = 12;
inline constexpr int kLoop = 13;
inline constexpr int kRecordStartLevel = 14;
inline constexpr int kPreRecord = 15;
inline constexpr int kRecordStopLevel = 16;
inline constexpr int kRecordStopTime = 17;
inline constexpr int kRecordStopDetection = 18;
inline constexpr int kDivisionLevel = 19;
inline constexpr int kDivisionTime = 20;
inline constexpr int kTrackDivision = 21;
} // namespace dsdparam

// The one receiver of the engine manager's notices.
class CBWDSDProcessSink {
public:
    virtual ~CBWDSDProcessSink() = default;
    // E_FAIL for a code that needs data when `data` is null.
    virtual HRESULT Notify(int code, const void* data) = 0;
};

class CBWDSDProcessManager {
public:
    virtual ~CBWDSDProcessManager() = default;

    // Creates the engine (packet 256, 44100, DSD); 1 when it agrees, else 0.
    virtual int Initialize() = 0;
    // Ends the callback thread, unloads the driver and deletes the engine.
    virtual HRESULT Uninitialize() = 0;
    // 4 record (and input monitor), 5 timeline play; the sink is not owned.
    virtual HRESULT SetMode(int mode, CBWDSDProcessSink* sink) = 0;
    virtual HRESULT SetObject(int id, CBwPlayList* object) = 0;
    virtual HRESULT SetDouble(int id, double value) = 0;
    virtual HRESULT SetInt(int id, int value) = 0;
    virtual HRESULT SetString(int id, const std::string& text) = 0;
    virtual HRESULT StartProcess() = 0;
    virtual HRESULT StopProcess() = 0;
    virtual HRESULT SetPlayList(CBwPlayList* playList) = 0;
    // Seeks the timeline (samples).
    virtual HRESULT SetTimelineTime(double time) = 0;
    virtual HRESULT SetElementTime(int element, double offset) = 0;
    [[nodiscard]] virtual double GetTimelineTime() const = 0;
    virtual HRESULT GoToPreviousElement() = 0;
    virtual HRESULT GoToFirstElement() = 0;
    virtual HRESULT GoToNextElement() = 0;
    virtual HRESULT GoToLastElement() = 0;
    [[nodiscard]] virtual int GetCurrentElement() const = 0;
    virtual HRESULT SetPlayRange(double start, double end, bool loop) = 0;
    // Unloads a loaded driver, then lists at most `max` driver names (DSD-capable ones
    // only with dsdOnly); the number listed.
    virtual int GetDriverNames(std::vector<std::string>& names, int max, bool dsdOnly) = 0;
    // Whether any ASIO driver plays DSD; the drivers are asked once per process.
    [[nodiscard]] virtual bool HasDSDCapability() = 0;
    virtual int LoadPcmDriverNames(std::vector<std::string>* list, int max) = 0;
    virtual int LoadDsdDriverNames(std::vector<std::string>* list, int max) = 0;
    // Flag 0: PCM driver, 1: DSD driver, others: not saved.
    virtual HRESULT SaveDriverNames(const std::vector<std::string>& names, const std::vector<int>& flags, int count) = 0;
    virtual HRESULT ReloadDriver() = 0;
    virtual HRESULT LoadDriver() = 0;
    virtual HRESULT UnloadDriver() = 0;
    // The driver's control panel (none exists here: the unit's answer).
    virtual bool OpenDriverPanel() = 0;
    [[nodiscard]] virtual CProcessProc* GetProcessProc() = 0;
    virtual HRESULT Lock() = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT CloseReferenceFile() = 0;
    // Holds the play level and position notices until a pending seek completes.
    virtual void HoldNotices() = 0;
    // Input and output channels of the loaded driver (0 without one).
    [[nodiscard]] virtual int GetDriverInputChannels() const = 0;
    [[nodiscard]] virtual int GetDriverOutputChannels() const = 0;
};
