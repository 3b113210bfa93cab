#pragma once
// The PCM device engine over the driver host, with its streaming side (the block
// callback that hands the host's buffers to the two sinks) and its driver set-up
// (settings pages, the project format pushed into the driver, the stored settings of
// every driver). It is also the engine behind the driver settings dialog.
//
// Design: every operation that reaches the host holds AudioDeviceEngineLock(), so the
// UI thread and the manager's device-restart thread never call into a module at the
// same time. OnDriverBlock runs on the module's streaming thread: it takes no lock,
// allocates nothing and copies no samples; the sinks are set before the device opens
// and stay valid until it closes. The flags that other threads read are atomics.

#include "playrec/device-engine/CBWAudioDeviceEngine.h"
#include "playrec/device-engine/CBWAudioStreamSink.h"
#include "platform/messages/Message.h"
#include "shell/common/ui/CDriverSheetEngine.h"

#include <array>
#include <atomic>

class CBWAudioDeviceEngineImpl : public CBWAudioDeviceEngine, public CDriverSheetEngine {
public:
    // Reads "Driver Path"; without one, the program's "Audio" folder is stored.
    CBWAudioDeviceEngineImpl();
    ~CBWAudioDeviceEngineImpl() override;
    CBWAudioDeviceEngineImpl(const CBWAudioDeviceEngineImpl&) = delete;
    CBWAudioDeviceEngineImpl& operator=(const CBWAudioDeviceEngineImpl&) = delete;

    // CBWAudioDeviceEngine
    [[nodiscard]] std::string GetMmeTypeName() const override { return "MME"; }
    [[nodiscard]] std::string GetDsTypeName() const override { return "DS"; }
    [[nodiscard]] std::string GetAsioTypeName() const override { return "ASIO"; }
    bool SelectFamilyDriver(const std::string& type) override;
    HRESULT ApplySetup() override;
    HRESULT BeginSetup() override;
    HRESULT Open(void* parent, const std::string& driverFolder) override;
    HRESULT Close() override;
    HRESULT SelectDriver(const std::string& driverName, const std::string& type) override;
    HRESULT SelectDriverAt(int index) override;
    HRESULT ReleaseDriver(int* previousIndex) override;
    HRESULT GetDriverFolder(std::string& folder) const override;
    HRESULT GetParentWindow(void** parent) const override;
    HRESULT GetDriverCount(int* count) const override;
    HRESULT GetDriverNamesOfType(const std::string& type, std::vector<std::string>& names) const override;
    HRESULT GetDriverNames(std::vector<std::string>& names) const override;
    HRESULT GetTypeNamesOfDriver(const std::string& driverName, std::vector<std::string>& types) const override;
    HRESULT GetDriverTypeNames(std::vector<std::string>& types) const override;
    [[nodiscard]] bool IsDriverSelected() const override;
    HRESULT GetDriverSettingsByName(DriverDeviceRecord* out, const std::string& driverName,
                                    const std::string& type) const override;
    HRESULT GetDriverSettings(DriverDeviceRecord* out, int index) const override;
    HRESULT GetSelectedDriverIndex(int* index) const override;
    HRESULT OpenSettingsPageByName(const std::string& driverName, const std::string& type, void* parent, int x,
                                   int y) override;
    HRESULT OpenSettingsPage(int index, void* parent, int x, int y) override;
    HRESULT CloseSettingsPage(int* index) override;
    HRESULT CancelSettingsPage(int* index) override;
    HRESULT GetSettingsPageSizeByName(int* width, int* height, const std::string& driverName,
                                      const std::string& type) override;
    HRESULT GetSettingsPageSize(int* width, int* height, int index) override;
    [[nodiscard]] bool IsSettingsPageOpen() const override;
    [[nodiscard]] bool IsDeviceOpen() const override { return m_deviceOpen.load(); }
    [[nodiscard]] bool IsStreaming() const override { return m_streaming.load(); }
    [[nodiscard]] bool IsOpen() const override;
    HRESULT GetDsDeviceNames(std::string* inputDevice, std::string* outputDevice) override;
    HRESULT GetMmeDeviceNames(std::string* inputDevice, std::string* outputDevice) override;
    HRESULT GetAsioDeviceNames(std::string* inputDevice, std::string* outputDevice) override;
    HRESULT GetFamilyDeviceNames(const std::string& type, std::string* inputDevice,
                                 std::string* outputDevice) override;
    [[nodiscard]] int GetFramesPerBuffer() const override;
    HRESULT GetChannelMaps(std::vector<uint32_t>& inputs, std::vector<uint32_t>& outputs) const override;

    // The device of the current driver, with the engine's block callback.
    HRESULT CloseDevice();
    HRESULT OpenDevice();

    // Lookups and the stored settings.
    [[nodiscard]] int FindDriverIndex(const std::string& driverName, const std::string& type) const;
    // Appends the current record's input, then output device name; true when both are set.
    bool GetSelectedDeviceNames(std::vector<std::string>& names) const;
    void SetDriverPath(const std::string& folder);

    // Streaming. The sinks are not owned; set them before OpenDevice.
    HRESULT SetPlaybackSink(CBWAudioStreamSink* sink);
    HRESULT SetRecordSink(CBWAudioStreamSink* sink);
    // Where the module's streaming errors go: (message, first, second) is posted to the
    // target. Set before OpenDevice.
    void SetErrorNotification(platform::TargetHandle target, platform::MessageId message);
    HRESULT StartStreaming();
    HRESULT StopStreaming();
    [[nodiscard]] int GetSampleRate(int ignored) const;
    // which: 0 input, 1 output.
    [[nodiscard]] int GetChannelCount(int which) const;
    // The block callback handed to the host (the engine is the user value).
    static void OnDriverBlock(int32_t inputCount, int32_t outputCount, int32_t frames, float** inputs,
                              float** outputs, void* user);

    // Driver set-up.
    // Pushes the project's rate and bits into the current driver and returns the
    // values it accepted.
    HRESULT SetRequestedFormat(int* rate, int* bits);
    void LoadDriverSettings(const std::string& driverName, const std::string& type, DriverDeviceRecord& record);
    HRESULT SaveDriverSettings(const std::string& driverName, const std::string& type, DriverDeviceRecord& record);

    // CDriverSheetEngine: the settings dialog's names for the set-up operations.
    HRESULT BeginDriverEdit() override { return BeginSetup(); }
    HRESULT OpenDriverSheet(int driverIndex, QWidget* parent, int x, int y) override;
    HRESULT EndDriverSheet(int* resultIndex) override { return CloseSettingsPage(resultIndex); }
    HRESULT CommitDriverEdit() override { return ApplySetup(); }
    // After EndDriverSheet on Cancel: fresh edit copies, so nothing of the page stays.
    HRESULT RestoreDriverSheet(int* resultIndex) override;

private:
    struct OpenFormat {
        int inputChannels = 0, outputChannels = 0, bufferCount = 0, framesPerBuffer = 0, bits = 0, sampleRate = 0;
    };
    struct ChannelMap {
        int count = 0;
        std::array<int, 6> entries{-1, -1, -1, -1, -1, -1};
    };

    [[nodiscard]] bool ValidIndex(int index) const noexcept
    {
        return index >= 0 && index < m_driverCount && index < static_cast<int>(m_driverRecords.size());
    }
    std::string* FamilyMemory(const std::string& type);
    void RestoreAfterPage();
    void CloseOpenPage(int* index, bool& ok);
    static void PostError(void* context, uint32_t first, int32_t second);

    std::string m_mmeDriverName;
    std::string m_dsDriverName;
    std::string m_asioDriverName;
    void* m_parent = nullptr;
    int m_driverCount = 0;
    int m_currentIndex = -1;
    std::string m_driverFolder;
    std::vector<std::string> m_driverNames;
    std::vector<std::string> m_typeNames;
    std::vector<DriverDeviceRecord> m_driverRecords;
    std::vector<DriverDeviceRecord> m_editRecords;
    int m_pageIndex = -1;
    DriverDeviceRecord m_current{};
    OpenFormat m_openFormat;
    double m_requestedRate = 0.0;
    int m_requestedBits = 0;
    std::atomic<bool> m_deviceOpen{false};
    std::atomic<bool> m_streaming{false};
    std::atomic<CBWAudioStreamSink*> m_recordSink{nullptr};
    std::atomic<CBWAudioStreamSink*> m_playbackSink{nullptr};
    bool m_wasStreaming = false;
    bool m_wasOpen = false;
    std::atomic<uint64_t> m_notifyTarget{0};
    std::atomic<platform::MessageId> m_notifyMessage{0};
    ChannelMap m_inputMap;
    ChannelMap m_outputMap;
};

// The one shared instance: made by the first AcquireSharedDeviceEngine, deleted by the
// last ReleaseSharedDeviceEngine.
class CBWSharedAudioDeviceEngine final : public CBWAudioDeviceEngineImpl {
public:
    ~CBWSharedAudioDeviceEngine() override = default;
};

// A use of the shared engine; null when it cannot be made.
[[nodiscard]] CBWAudioDeviceEngineImpl* AcquireSharedDeviceEngine();
// Gives a use back (another engine is deleted); the caller's pointer becomes null.
void ReleaseSharedDeviceEngine(CBWAudioDeviceEngineImpl** engine);
