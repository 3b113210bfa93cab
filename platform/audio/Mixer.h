#pragma once
// The sound card mixer, shaped as the multimedia mixer interface the audio configuration
// expects: devices, destination lines with their source lines, controls with ids, and
// control values read and written as 32-bit values per channel and item. Each card is
// reached through an IMixerBackend (ALSA's simple mixer, or an in-memory card for tests);
// the mapping from element names to lines is one table for every user of this layer.

#include "platform/Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::audio {

// Component types of lines.
inline constexpr uint32_t kMixerSpeakers = 4;
inline constexpr uint32_t kMixerWaveIn = 7;
inline constexpr uint32_t kMixerSrcUndefined = 4096;
inline constexpr uint32_t kMixerSrcDigital = 4097;
inline constexpr uint32_t kMixerSrcLine = 4098;
inline constexpr uint32_t kMixerSrcMicrophone = 4099;
inline constexpr uint32_t kMixerSrcSynthesizer = 4100;
inline constexpr uint32_t kMixerSrcCompactDisc = 4101;
inline constexpr uint32_t kMixerSrcPcSpeaker = 4103;
inline constexpr uint32_t kMixerSrcWaveOut = 4104;
inline constexpr uint32_t kMixerSrcAnalog = 4106;

// Control types and flags.
inline constexpr uint32_t kMixerControlVolume = 0x50030001;
inline constexpr uint32_t kMixerControlMute = 0x20010002;
inline constexpr uint32_t kMixerControlSingleSelect = 0x70010000;
inline constexpr uint32_t kMixerControlMux = 0x70010001;
inline constexpr uint32_t kMixerControlMixer = 0x71010001;
inline constexpr uint32_t kMixerControlFlagUniform = 1;
inline constexpr uint32_t kMixerControlFlagMultiple = 2;

// Message posted to a notification window when a control changes (wParam: device, lParam: control id).
inline constexpr uint32_t kMmMixmControlChange = 0x3D1;

// Component type of a playback element and of a capture element, by its name.
[[nodiscard]] uint32_t PlaybackComponentType(std::string_view elementName) noexcept;
[[nodiscard]] uint32_t CaptureComponentType(std::string_view elementName) noexcept;
// Whether an enumerated element chooses the capture source.
[[nodiscard]] bool IsCaptureSourceEnum(std::string_view elementName) noexcept;

// One simple-mixer element as the backend reports it.
struct MixerElement {
    std::string name;
    uint32_t playbackChannels = 0; // 0: no playback volume or switch
    bool playbackVolume = false, playbackVolumeJoined = false;
    bool playbackSwitch = false, playbackSwitchJoined = false;
    long playbackMin = 0, playbackMax = 0;
    uint32_t captureChannels = 0;
    bool captureVolume = false, captureVolumeJoined = false;
    bool captureSwitch = false, captureSwitchJoined = false;
    long captureMin = 0, captureMax = 0;
    std::vector<std::string> enumItems; // an enumerated element's items
};

enum class MixerValue { PlaybackVolume, PlaybackSwitch, CaptureVolume, CaptureSwitch, EnumItem };

// One open card. Channel numbers are the backend's; values are raw.
class IMixerBackend {
public:
    virtual ~IMixerBackend() = default;
    [[nodiscard]] virtual const std::vector<MixerElement>& Elements() const noexcept = 0;
    [[nodiscard]] virtual HRESULT Get(size_t element, MixerValue what, uint32_t channel, long& value) noexcept = 0;
    [[nodiscard]] virtual HRESULT Set(size_t element, MixerValue what, uint32_t channel, long value) noexcept = 0;
    // Calls onChange(element) whenever a value of the card changes, through any handle of
    // any program, until the backend is destroyed (which waits for a call in progress).
    // The calls come from a thread of the backend. An empty function stops the calls.
    [[nodiscard]] virtual HRESULT Watch(std::function<void(size_t element)> onChange) noexcept = 0;
};

// The cards of the system in card order.
class IMixerSystem {
public:
    virtual ~IMixerSystem() = default;
    [[nodiscard]] virtual std::vector<std::string> DeviceNames() noexcept = 0;
    [[nodiscard]] virtual HRESULT Open(uint32_t device, std::unique_ptr<IMixerBackend>& out) noexcept = 0;
};

// ALSA's cards; with controlDevices given (such as "hw:0" or a configured plug-in name)
// those are the devices instead of the cards found.
[[nodiscard]] std::unique_ptr<IMixerSystem> MakeAlsaMixerSystem(std::vector<std::string> controlDevices = {});

struct MixerLine {
    uint32_t destination = 0, source = 0, lineId = 0, componentType = 0;
    uint32_t channels = 0, connections = 0, controls = 0;
    std::string name;
};

struct MixerControl {
    uint32_t id = 0, type = 0, flags = 0, multipleItems = 0;
    std::string name;
    uint32_t minimum = 0, maximum = 0;
};

// The mixer of one card: destination 0 is the speakers, destination 1 (when the card
// captures) the wave-in side.
class MixerDevice {
public:
    explicit MixerDevice(std::unique_ptr<IMixerBackend> backend);
    ~MixerDevice();
    MixerDevice(const MixerDevice&) = delete;
    MixerDevice& operator=(const MixerDevice&) = delete;

    [[nodiscard]] uint32_t DestinationCount() const noexcept;
    [[nodiscard]] HRESULT GetDestination(uint32_t index, MixerLine& out) const noexcept;
    [[nodiscard]] HRESULT GetSource(uint32_t destination, uint32_t source, MixerLine& out) const noexcept;
    [[nodiscard]] HRESULT GetLineByComponentType(uint32_t type, MixerLine& out) const noexcept;
    [[nodiscard]] HRESULT GetLineControls(uint32_t lineId, std::vector<MixerControl>& out) const;
    // values holds channels x items values (items counted as 1 when 0).
    [[nodiscard]] HRESULT GetDetails(uint32_t controlId, uint32_t channels, uint32_t items,
                                     std::vector<uint32_t>& values) noexcept;
    [[nodiscard]] HRESULT SetDetails(uint32_t controlId, uint32_t channels, uint32_t items,
                                     const std::vector<uint32_t>& values) noexcept;
    [[nodiscard]] HRESULT GetListTexts(uint32_t controlId, std::vector<std::string>& out) const;
    // Calls onChange(controlId) for every control of an element whose value changed, from
    // the backend's thread, until the device is destroyed.
    [[nodiscard]] HRESULT Watch(std::function<void(uint32_t controlId)> onChange) noexcept;

private:
    struct Line {
        MixerLine info;
        std::vector<uint32_t> controls; // indexes into m_controls
    };
    struct Control {
        MixerControl info;
        uint32_t lineId = 0;
        size_t element = 0;
        MixerValue value = MixerValue::PlaybackVolume;
        uint32_t channels = 1;
    };
    void Build();
    uint32_t AddLine(MixerLine line);
    void AddControl(uint32_t lineIndex, uint32_t type, uint32_t flags, size_t element, MixerValue value,
                    uint32_t channels, long minimum, long maximum);
    [[nodiscard]] const Control* FindControl(uint32_t id) const noexcept;

    std::unique_ptr<IMixerBackend> m_backend;
    std::vector<Line> m_lines;
    std::vector<Control> m_controls;
    std::vector<uint32_t> m_destinations; // line indexes
    std::vector<std::vector<uint32_t>> m_sources;
    // The wave-in selection: the sources' elements (capture switch) or the enumeration.
    bool m_muxSelect = false;
    size_t m_muxElement = 0;
    std::vector<size_t> m_waveInElements;
};

// An in-memory card for tests: elements and their values, every write counted.
class FakeMixerBackend final : public IMixerBackend {
public:
    explicit FakeMixerBackend(std::vector<MixerElement> elements);
    const std::vector<MixerElement>& Elements() const noexcept override { return m_elements; }
    HRESULT Get(size_t element, MixerValue what, uint32_t channel, long& value) noexcept override;
    HRESULT Set(size_t element, MixerValue what, uint32_t channel, long value) noexcept override;
    // A write that changes a value reports the change at once, on the writing thread.
    HRESULT Watch(std::function<void(size_t element)> onChange) noexcept override;
    [[nodiscard]] long Value(size_t element, MixerValue what, uint32_t channel) const;
    [[nodiscard]] size_t Writes() const noexcept { return m_writes; }

private:
    std::vector<MixerElement> m_elements;
    std::vector<std::vector<std::vector<long>>> m_values; // element, kind, channel
    size_t m_writes = 0;
    std::function<void(size_t)> m_onChange;
};

// A fixed list of in-memory cards; Open hands out the card's backend once.
class FakeMixerSystem final : public IMixerSystem {
public:
    void Add(std::string name, std::unique_ptr<IMixerBackend> card);
    std::vector<std::string> DeviceNames() noexcept override;
    HRESULT Open(uint32_t device, std::unique_ptr<IMixerBackend>& out) noexcept override;

private:
    std::vector<std::string> m_names;
    std::vector<std::unique_ptr<IMixerBackend>> m_cards;
};

} // namespace platform::audio
