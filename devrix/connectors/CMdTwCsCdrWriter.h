#pragma once
// The back end's road to an optical drive: the media framework core's CD-R writer class.
// The writer lists the class's drives, opens one as a CD-R object, and writes an audio CD
// or a DSD disc, or erases a rewritable disc, through a CD-R converter whose events it
// turns into the device's notification records. It never touches a drive itself.

#include "devrix/CMdConnectors.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/TwCs.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CMdNotifier;
struct ITwCsCdrObject;
struct ITwCsCdrConverter;

class CMdTwCsCdrWriter final : public IMdDiscWriter {
public:
    // Makes the framework manager (not yet opened); the program's maker loads libTwCs.so
    // from the program's folder through the class-object loader.
    using ManagerMaker = std::function<HRESULT(platform::ComPtr<platform::twcs::ITwCsManager>&)>;

    CMdTwCsCdrWriter(CMdNotifier& notifier, ManagerMaker makeManager);
    ~CMdTwCsCdrWriter() override;
    CMdTwCsCdrWriter(const CMdTwCsCdrWriter&) = delete;
    CMdTwCsCdrWriter& operator=(const CMdTwCsCdrWriter&) = delete;

    HRESULT LoadTwCsCdr() override;
    void UnloadTwCsCdr() override;
    HRESULT GetDeviceList(std::vector<std::string>* drives) override;
    HRESULT SelectDevice(const std::string& drive) override;
    HRESULT GetSelectedDevice(std::string* drive) override;
    HRESULT SetWriteSpeed(int32_t speed) override;
    HRESULT GetSupportedWriteSpeeds(std::vector<uint32_t>* speeds) override;
    HRESULT SetWriteMethod(int32_t method) override;
    HRESULT GetMediaType(int32_t* type) override;
    HRESULT GetMediaState(int32_t* state) override;
    HRESULT IsWritableMedia(int32_t* writable) override;
    HRESULT IsWritableDvd(int32_t* writable) override;
    HRESULT GetSupportedMediaType(int32_t* types) override;
    HRESULT IsMediaInserted(int32_t* inserted) override;
    HRESULT IsNeedMediaFormat(int32_t* need, int32_t* rewritable, int32_t* blank) override;
    HRESULT GetSectors(int64_t* total, int32_t* bytesPerSector) override;
    HRESULT EjectMedia() override;
    HRESULT IsExceedCDTextMaxLength(CMdSongInfo& song, int32_t* exceeds) override;
    HRESULT DoFormatMedia() override;
    int32_t GetFormatProgress() override;
    HRESULT StartCheckOut(CMdSongInfo& song) override;
    HRESULT StopCheckOut() override;
    HRESULT EndWriting() override;
    HRESULT Pause(bool pause) override;
    void ClearStates() override;
    bool IsWriting() override { return m_writing.load(); }
    void GetProgress(int32_t* progress, int32_t* timeLeft, int32_t* allProgress, int32_t* allTimeLeft) override;

    // Translations of the framework's values into the device's; public for tests.
    [[nodiscard]] static int32_t DeviceMediaType(int32_t framework) noexcept;
    [[nodiscard]] static int32_t DeviceMediaState(int32_t framework) noexcept;
    // The DSD disc's volume label: the title cut to 32 bytes when it is ASCII, else to
    // 16 characters; never inside a UTF-8 sequence.
    [[nodiscard]] static std::string VolumeLabel(const std::string& title);
    struct PhaseTimes {
        int32_t leadIn = 0, close = 0;
    };
    // The estimated lead-in and closing seconds of a write.
    [[nodiscard]] static PhaseTimes EstimatePhases(int32_t deviceMediaType, double bytes, int64_t totalSectors,
                                                   uint32_t fastestSpeed) noexcept;

    // Framework callbacks (through the writer's two callback objects).
    void OnConvertEvent(int32_t event, int32_t status);
    void OnDeviceChanged(platform::IUnknown* media, int32_t change);

private:
    class CEvents;
    HRESULT RequireDrive() const;
    HRESULT SelectCdrObject(platform::twcs::ITwCsMedia* media);
    HRESULT SelectCdrConverter(platform::twcs::ITwCsMedia* source, platform::twcs::ITwCsMedia* destination);
    HRESULT AdjustCDText(const std::string& text, std::string* adjusted);
    HRESULT FillLists(CMdSongInfo& song, platform::twcs::ITwCsMediaList& source,
                      platform::twcs::ITwCsMediaList& destination);
    HRESULT FillDsdDisc(CMdSongInfo& song, platform::twcs::ITwCsMediaList& source,
                        platform::twcs::ITwCsMediaList& destination, int32_t count);
    HRESULT FrameworkMediaType(int32_t* type);
    HRESULT DiscType(int32_t* type);
    void Estimate(CMdSongInfo& song);
    void StartProgressThread();
    void StopProgressThread();
    void ProgressLoop();
    double DataSeconds(CMdSongInfo& song, double bytes) const;

    CMdNotifier& m_notifier;
    ManagerMaker m_makeManager;
    platform::ComPtr<CEvents> m_events;
    platform::ComPtr<platform::twcs::ITwCsManager> m_manager;
    // The selected drive's descriptor and object: SelectDevice replaces them on one thread while
    // the output worker asks the drive on another, so both are read and replaced only under
    // m_driveLock (recursive: the queries call one another).
    std::recursive_mutex m_driveLock;
    platform::ComPtr<platform::twcs::ITwCsMedia> m_selectedMedia;
    platform::ComPtr<ITwCsCdrObject> m_cdrObject;
    platform::ComPtr<ITwCsCdrConverter> m_converter;
    platform::ComPtr<platform::twcs::ITwCsPlayControl> m_play;
    std::mutex m_converterLock; // the converter against the progress thread

    CMdSongInfo* m_song = nullptr;
    int32_t m_flags = 0;
    int32_t m_writeSpeed = 0;
    int32_t m_writeMethod = 1;
    std::atomic<bool> m_writing{false};

    // Pause gate; a stop opens it too, so a paused run that is stopped ends.
    std::mutex m_runLock;
    std::condition_variable m_runChanged;
    bool m_runEvent = false;
    bool m_stopped = false;

    // Progress block.
    std::thread m_progressThread;
    std::mutex m_progressLock;
    std::condition_variable m_progressWake;
    bool m_progressStopEvent = false;
    int64_t m_startTick = 0;
    std::atomic<int32_t> m_position{0};
    std::atomic<int32_t> m_remaining{0}; // the progress thread's remaining write seconds
    int32_t m_timeLeft = 0, m_allProgress = 0, m_allTimeLeft = 0;
    int32_t m_peakProgress = 0;
    int32_t m_initialTotal = 0;
    std::atomic<int32_t> m_audioSectorBytes{0};
    int32_t m_leadInSeconds = 0, m_closeSeconds = 0, m_estimatedTotal = 0;
    std::atomic<bool> m_dataComplete{false};
    std::atomic<bool> m_completionReported{false};
    std::atomic<int32_t> m_formatProgress{0};
};

// The manager maker of the program: libTwCs.so from folder.
[[nodiscard]] CMdTwCsCdrWriter::ManagerMaker MdTwCsManagerFrom(const std::string& folder);
