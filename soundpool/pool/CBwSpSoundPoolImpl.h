#pragma once
// The sound pool object behind CBwSoundPool. The import thread runs the conversion
// phase and then the copy phase, each entry ending on the pool's done or failed event
// (or the pool's stop event), and posts the phases to the notify target. The caller
// only pauses, asks positions, waits and stops while the thread runs.

#include "soundpool/CBwSoundPool.h"
#include "soundpool/pool/CBwSpAudioConv.h"
#include "soundpool/pool/CBwSpProgress.h"
#include "soundpool/pool/CBwSpSoundFileImpl.h"

#include "platform/sync/Clock.h"
#include "platform/sync/Event.h"
#include "platform/sync/Thread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

class CBwSpSoundPoolImpl final : public CBwSoundPool {
public:
    // What the pool takes from its surroundings; tests replace each part.
    struct SEnvironment {
        platform::Clock* clock = &platform::SystemClock();
        std::function<uint64_t(std::string_view)> freeBytes;   // default GetDiskFreeBytes
        std::function<bool(std::string_view)> onSystemDrive;   // default IsOnWindowsDrive
        std::function<std::unique_ptr<IBwSpDriverHost>()> host; // default: the program's host
    };

    CBwSpSoundPoolImpl();
    explicit CBwSpSoundPoolImpl(SEnvironment environment);
    ~CBwSpSoundPoolImpl() override;

    HRESULT SetNotifyWnd(platform::TargetHandle window, platform::MessageId message) override;
    HRESULT SetProjectType(int type) override;
    HRESULT SetDsdProcess(CProcessProc* engine, const std::string& deviceName) override;
    HRESULT SetProjectSoundQuality(int channels, int bits, int rate) override;
    HRESULT SetProjectSetting(int type, int channels, int bits, int rate) override;
    HRESULT SetOutputPath(const std::string& folder) override;
    HRESULT GetOutputPath(std::string* folder) override;
    HRESULT AddImportFile(const std::string& path) override;
    HRESULT AddImportFiles(const std::vector<std::string>& paths) override;
    HRESULT RemoveAtImportFile(int index) override;
    HRESULT RemoveUnImportableFiles() override;
    HRESULT RemoveAllImportFile() override;
    HRESULT GetImportState(int* state) override;
    HRESULT GetSoundFormat(const std::string& path, int* format) override;
    HRESULT GetSoundDuration(const std::string& path, int* milliseconds) override;
    HRESULT GetSoundQuality(const std::string& path, int* format, int* channels, int* bits, int* rate,
                            int* bitRate) override;
    HRESULT GetSoundQuality(const std::string& path, int* bits, int* rate) override;
    HRESULT PlaybackFile(const std::string& path) override;
    HRESULT PlaybackStart() override;
    HRESULT PlaybackStop() override;
    HRESULT PlaybackSeek(int milliseconds) override;
    HRESULT PlaybackPosition(int* milliseconds) override;
    HRESULT PlaybackDuration(int* milliseconds) override;
    HRESULT PlaybackPlaying(int* playing) override;
    HRESULT GetSoundFileArray(CBwSpSoundFileArray** list) override;
    HRESULT SortSoundFileArray(int ascending) override;
    HRESULT GetConvertTotalByte(uint64_t* bytes) override;
    HRESULT GetCopyTotalByte(uint64_t* bytes) override;
    HRESULT GetReferenceTotalByte(uint64_t* bytes) override;
    HRESULT IsEnoughHardDiskFreeSpace(int* shortage, uint64_t extraBytes) override;
    HRESULT IsExistMaxFileLength(int* result) override;
    HRESULT IsExistNeedConvert(int* flag) override;
    HRESULT IsExistNeedCopy(int* flag) override;
    HRESULT IsExistNeedReference(int* flag) override;
    HRESULT IsExistCopyFailed(int* flag) override;
    HRESULT IsExistUnImportable(int* flag) override;
    HRESULT IsExistConvertFailed(int* flag) override;
    HRESULT IsExistReferenceFailed(int* flag) override;
    HRESULT StartImport() override;
    HRESULT StopImport() override;
    HRESULT PauseImport(int pause) override;
    HRESULT GetImportPosition(int* progress, int* timeLeft) override;
    HRESULT WaitImport(uint32_t milliseconds) override;
    HRESULT StartConvPosUpdate(int convert, int reference) override;
    HRESULT StopConvPosUpdate() override;
    HRESULT GetConvPosition(int* progress, int* timeLeft) override;
    HRESULT StartCopyPosUpdate() override;
    HRESULT StopCopyPosUpdate() override;
    HRESULT GetCopyPosition(int* progress, int* timeLeft) override;

private:
    CBwSpSoundFileArrayImpl& List();
    CBwSpDsAudioConv& PcmConverter();
    CBwSpDsdAudioConv& DsdConverter();
    CBwSpCopyAudioFile& Copier();
    // The project's converter (bit 1 or 2), or null.
    CBwSpAudioConvBase* ProjectConverter();
    // Walks importable entries (all with anyEntry) until test is true: *flag 1 then.
    template <typename Test>
    HRESULT IsExist(const char* scope, int* flag, bool anyEntry, Test&& test);
    void ReleaseConverters();
    void Post(int code) const;
    void ImportProc();
    // True when stopped.
    bool ConvertProc();
    bool CopyProc();
    void KeepPhaseForOneSecond(uint64_t startMs) const;

    SEnvironment m_env;
    std::unique_ptr<CBwSpSoundFileArrayImpl> m_list;
    std::unique_ptr<CBwSpDsAudioConv> m_pcm;
    std::unique_ptr<CBwSpDsdAudioConv> m_dsd;
    std::unique_ptr<CBwSpCopyAudioFile> m_copy;
    std::unique_ptr<CBwSpConvPosUpdate> m_convProgress;
    int m_projectType = kBwSoundPoolPcmProject;
    std::atomic<int> m_importState{kBwSoundPoolIdle};
    std::string m_outputPath;
    int m_channels = 2;
    int m_bits = 16;
    int m_rate = 44100;
    platform::Thread m_thread;
    std::atomic<bool> m_threadRunning{false};
    std::unique_ptr<platform::Event> m_stopEvent;
    std::unique_ptr<platform::Event> m_threadEnded;
    // The pool's own done and failed events, handed to the converters and the copier.
    platform::Event m_doneEvent{platform::EventReset::Auto};
    platform::Event m_failedEvent{platform::EventReset::Auto};
    platform::TargetHandle m_notifyWindow{};
    platform::MessageId m_notifyMessage = 0;
};
