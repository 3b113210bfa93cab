#pragma once
// The driver and mixer enumerator over the device engine's driver lists and the sound
// card mixers. Each card is one mixer, named as the card; its wave-in destination's
// source lines are the recording sources. Listing reads the cards directly through the
// mixer layer; selecting, volumes and mute go through two mixer control objects (one
// bound to the record mixer, one to the playback mixer), made on first use from
// "libQuenvarMixerControl.so" beside the program.
//
// Design: one lock serialises every mixer call, since the recorder's level-arrangement
// thread lowers the recording volume while the UI thread uses the same control objects,
// whose value arrays are copied out before the lock is left. The current family is also
// kept as an atomic kind, so the driver thread's family questions take no lock.

#include "playrec/CBWAudioDriverEnumerator.h"

#include "mixer/QuenvarMixerControl.h"
#include "platform/audio/Mixer.h"
#include "platform/com/ComPtr.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct CBWAudioDriverEnumeratorHooks {
    // The cards for listing (null: ALSA's cards).
    std::shared_ptr<platform::audio::IMixerSystem> mixers;
    // Makes one mixer control object (empty: from the module beside the program).
    std::function<HRESULT(platform::ComPtr<mixer::IQuenvarMixerControl>&)> makeControl;
};

class CBWAudioDriverEnumeratorImpl final : public CBWAudioDriverEnumerator {
public:
    explicit CBWAudioDriverEnumeratorImpl(CBWAudioDriverEnumeratorHooks hooks = {});
    ~CBWAudioDriverEnumeratorImpl() override;
    CBWAudioDriverEnumeratorImpl(const CBWAudioDriverEnumeratorImpl&) = delete;
    CBWAudioDriverEnumeratorImpl& operator=(const CBWAudioDriverEnumeratorImpl&) = delete;

    void SetDeviceEngine(CBWAudioDeviceEngine* engine) override { m_engine = engine; }
    void SetNotifyWindow(platform::TargetHandle window) override { m_notifyWindow = window.value; }

    bool IsPlaybackVolumeAvailable() override;
    bool IsRecordVolumeAvailable() override;
    bool IsPlaybackMuted() override;
    HRESULT SetPlaybackMute(bool mute) override;
    HRESULT SetRecordVolume(const int* values, int count) override;
    HRESULT SetPlaybackVolume(const int* values, int count) override;
    HRESULT GetRecordVolume(int* values, int* count) override;
    HRESULT GetPlaybackVolume(int* values, int* count) override;
    HRESULT GetRecordChannelCount(int* count) override;
    bool HasMmeDrivers() override;
    bool HasDsDrivers() override;
    bool HasAsioDrivers() override;
    bool HasLineInput() override { return HasInput(&CBWAudioDriverEnumeratorImpl::ListLineInLines); }
    bool HasDigitalInput() override { return HasInput(&CBWAudioDriverEnumeratorImpl::ListDigitalLines); }
    bool HasMicrophoneInput() override { return HasInput(&CBWAudioDriverEnumeratorImpl::ListMicrophoneLines); }
    HRESULT SelectAsio(int ignored) override;
    HRESULT SelectDigitalInput() override;
    HRESULT SelectMicrophoneInput() override { return SelectInput(&CBWAudioDriverEnumeratorImpl::ListMicrophoneLines); }
    HRESULT SelectLineInput() override { return SelectInput(&CBWAudioDriverEnumeratorImpl::ListLineInLines); }
    int GetProjectSampleRate() override;
    int GetRecordMixerIndex() override { return m_recordMixer.load(); }
    bool HasAnalogInput() override { return HasInput(&CBWAudioDriverEnumeratorImpl::ListAnalogLines); }
    bool HasWaveOutInput() override { return HasInput(&CBWAudioDriverEnumeratorImpl::ListWaveOutLines); }
    HRESULT SelectAnalogInput() override { return SelectInput(&CBWAudioDriverEnumeratorImpl::ListAnalogLines); }
    HRESULT SelectWaveOutInput() override { return SelectInput(&CBWAudioDriverEnumeratorImpl::ListWaveOutLines); }
    bool IsFamilyDs() override;
    bool IsFamilyAsio() override;
    bool IsDigitalLineSelected() override;
    HRESULT LowerRecordVolume(int percent) override;
    HRESULT SelectFamily(std::string family) override;

    // Mixers by card order; listing asks the cards again at every call.
    [[nodiscard]] int GetMixerCount();
    HRESULT GetMixerNames(std::vector<std::string>& names);
    // Source lines of the destination of the target type (2: wave-in) of every mixer with
    // the name (an unknown or empty name: the first mixer's).
    HRESULT ListSourceLines(std::string mixerName, uint32_t targetType, uint32_t componentType,
                            std::vector<std::string>& lines);
    // The wave-in source lines of one kind.
    HRESULT ListDigitalLines(std::string mixerName, std::vector<std::string>& lines);
    HRESULT ListLineInLines(std::string mixerName, std::vector<std::string>& lines);
    HRESULT ListMicrophoneLines(std::string mixerName, std::vector<std::string>& lines);
    HRESULT ListWaveOutLines(std::string mixerName, std::vector<std::string>& lines);
    HRESULT ListAnalogLines(std::string mixerName, std::vector<std::string>& lines);
    HRESULT SelectRecordMixer(std::string name);
    HRESULT SelectPlaybackMixer(std::string name);
    HRESULT GetRecordVolumeRange(int* minimum, int* maximum);
    [[nodiscard]] std::string GetRecordLineName() const;
    [[nodiscard]] std::string GetFamily() const;
    // Drops both control objects; the next use makes them again, unselected.
    void ReleaseMixerControl();

    // Whether an undefined line's name counts as S/PDIF.
    [[nodiscard]] static bool IsSpdifName(const std::string& name);

private:
    using Lock = std::unique_lock<std::recursive_mutex>;
    // One of the kinds' listings; a capture device without mixer capture elements is
    // offered under the line inputs' (ListLineInLines).
    using ListLines = HRESULT (CBWAudioDriverEnumeratorImpl::*)(std::string, std::vector<std::string>&);
    bool HasInput(ListLines list);
    // Whether the mixer of the name (with the listing's fallback) has any recording source.
    bool HasCaptureSources(const std::string& mixerName);
    // Whether the capture device of the name has no mixer recording source, so that the
    // device itself is the one line it offers.
    bool IsPcmOnlyInput(const std::string& input);
    HRESULT SelectInput(ListLines list);
    bool Guard(bool needFamily);
    mixer::IQuenvarMixerControl* CreateMixerControl();
    mixer::IQuenvarMixerControl* GetPlaybackMixerControl();
    mixer::IQuenvarMixerControl2* GetRecordLineControl();
    HRESULT MakeControl(platform::ComPtr<mixer::IQuenvarMixerControl>& out);
    static int Widen(int32_t value, int32_t size, int previous) noexcept;

    CBWAudioDriverEnumeratorHooks m_hooks;
    mutable std::recursive_mutex m_lock;
    std::atomic<CBWAudioDeviceEngine*> m_engine{nullptr};
    std::string m_family;
    std::atomic<int> m_familyKind{0};
    std::string m_recordLine;
    std::atomic<uint64_t> m_notifyWindow{0};
    std::atomic<int> m_recordMixer{0};
    int m_recordChannels = 2;
    platform::ComPtr<mixer::IQuenvarMixerControl> m_recordControl;
    platform::ComPtr<mixer::IQuenvarMixerControl2> m_recordLineControl;
    platform::ComPtr<mixer::IQuenvarMixerPlaybackLines> m_playbackLines;
    platform::ComPtr<mixer::IQuenvarMixerControl> m_playbackControl;
    int m_projectRate = 0;
    bool m_playbackSelected = false;
    bool m_pcmLine = false; // the record line is the capture device itself
};

// The enumerator the program's PCM manager uses.
[[nodiscard]] std::unique_ptr<CBWAudioDriverEnumerator> MakeAudioDriverEnumerator();
