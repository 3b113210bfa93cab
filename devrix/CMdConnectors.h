#pragma once
// What the device asks of the parts that write discs, register files, export labels and
// mark the device as running. The real ones live with the output step's connectors; a
// device made without them gets the null forms below (no drive, nothing to register,
// no label program).

#include "platform/Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CMdNotifier;
class CMdSongInfo;
namespace platform {
class IKeepAwake;
}

class IMdDiscWriter {
public:
    virtual ~IMdDiscWriter() = default;
    // Loads the CD-R component; a failure leaves the device usable without discs.
    virtual HRESULT LoadTwCsCdr() = 0;
    virtual void UnloadTwCsCdr() = 0;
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
    // Total sectors and bytes per sector of the medium.
    virtual HRESULT GetSectors(int64_t* total, int32_t* bytesPerSector) = 0;
    virtual HRESULT EjectMedia() = 0;
    virtual HRESULT IsExceedCDTextMaxLength(CMdSongInfo& song, int32_t* exceeds) = 0;
    // Formats the medium (worker thread).
    virtual HRESULT DoFormatMedia() = 0;
    virtual int32_t GetFormatProgress() = 0;
    // Writes the current disc's image files (worker thread); returns once writing runs.
    virtual HRESULT StartCheckOut(CMdSongInfo& song) = 0;
    virtual HRESULT StopCheckOut() = 0;
    virtual HRESULT EndWriting() = 0;
    virtual HRESULT Pause(bool pause) = 0;
    // Clears the writing and paused states before a run.
    virtual void ClearStates() = 0;
    [[nodiscard]] virtual bool IsWriting() = 0;
    virtual void GetProgress(int32_t* progress, int32_t* timeLeft, int32_t* allProgress, int32_t* allTimeLeft) = 0;
};

class CMdRegistrar {
public:
    virtual ~CMdRegistrar() = default;
    virtual HRESULT IsRegistrable(int32_t* registrable) = 0;
    // Registers the run's output files.
    virtual HRESULT Register(CMdSongInfo& song) = 0;
};

class IMdLabelExporter {
public:
    virtual ~IMdLabelExporter() = default;
    virtual HRESULT IsAvailable(int32_t* available) = 0;
    virtual HRESULT Export(CMdSongInfo& song) = 0;
};

class IMdRunningMarker {
public:
    virtual ~IMdRunningMarker() = default;
    virtual HRESULT Open() = 0;
    virtual void Close() = 0;
};

// Makers of the sub-objects the device owns; an empty maker gives the null form. The
// writer and the registrars post and record errors through the device's notifier.
struct CMdConnectors {
    std::function<std::unique_ptr<IMdDiscWriter>(CMdNotifier&)> discWriter;
    std::function<std::unique_ptr<CMdRegistrar>(CMdNotifier&)> libraryRegistrar;
    std::function<std::unique_ptr<CMdRegistrar>(CMdNotifier&)> contentRegistrar;
    std::function<std::unique_ptr<IMdLabelExporter>()> labelExporter;
    std::function<std::unique_ptr<IMdRunningMarker>()> runningMarker;
    // Keeps the system awake and the screen saver off while a worker runs.
    std::function<std::unique_ptr<platform::IKeepAwake>()> keepAwake;
};

// The forms used when no maker is given.
[[nodiscard]] std::unique_ptr<IMdDiscWriter> MakeNullDiscWriter();
[[nodiscard]] std::unique_ptr<CMdRegistrar> MakeNullRegistrar();
[[nodiscard]] std::unique_ptr<IMdLabelExporter> MakeNullLabelExporter();
[[nodiscard]] std::unique_ptr<IMdRunningMarker> MakeNullRunningMarker();

// The connectors of a device in use: the disc writer over the media framework's CD-R
// component, the music library and content database registrars, the label printing
// library and the running marker, each bound from folder (the program's folder).
[[nodiscard]] CMdConnectors MdProgramConnectors(const std::string& folder);
