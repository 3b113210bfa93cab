#pragma once
// The audio device component: a device class of kind 3 that lists the ALSA PCM
// devices of a direction with the sample formats each accepts, and hands out an ALSA
// playback driver of a listed device as its writer.

#include "framework-components/ComponentModule.h"
#include "framework-components/FrameworkComponents.h"

#include "platform/audio/AlsaDeviceHints.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/TwCs.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace twcsaudio {

using platform::IID;
using platform::Variant;
using namespace platform::twcs;

enum Direction : int32_t { kPlayback = 1, kRecording = 2 };

// One accepted format range: channels up to maxChannels, sample widths and rates.
struct TDsAudioRange {
    int32_t maxChannels;
    int32_t minBits;
    int32_t maxBits;
    int32_t minRate;
    int32_t maxRate;
    friend bool operator==(const TDsAudioRange&, const TDsAudioRange&) = default;
};

// The ranges of one ALSA PCM in one direction: one per linear integer width (8, 16,
// 24, 32 bits) it accepts. False when the PCM cannot be opened (busy, missing).
[[nodiscard]] bool QueryPinRanges(const std::string& pcm, Direction direction, std::vector<TDsAudioRange>& ranges);

// The summary of a range list: the widest channels, bits and rates; the first range
// seeds it, so a device's minima are never 0 by default.
[[nodiscard]] TDsAudioRange Summarise(const std::vector<TDsAudioRange>& ranges) noexcept;
// Widens `summary` by one more range (the first one is copied whole).
void AddRange(TDsAudioRange& summary, const TDsAudioRange& range, bool first) noexcept;

// The devices of one direction, rebuilt by each FillDevices.
class CTwCsDsAudioDeviceList {
public:
    // Appends one item per device of the direction to list.
    [[nodiscard]] HRESULT FillDevices(Direction direction, ITwCsMediaList* list);

private:
    HRESULT BuildDeviceMap(Direction direction);
    HRESULT PutRangeSummary(const std::string& name, ITwCsMediaList* list, int32_t index);
    HRESULT PutRangeList(const std::string& name, ITwCsMediaList* list, int32_t index);

    std::vector<std::string> m_names; // one-line descriptions, in ALSA's order
    std::map<std::string, std::vector<TDsAudioRange>> m_ranges;
    std::map<std::string, TDsAudioRange> m_summaries;
};

class CTwCsDsAudioDeviceClass final : public platform::ComObject<ITwCsClass, ITwCsClassDevices> {
public:
    [[nodiscard]] static HRESULT Make(platform::IUnknown* outer, const IID& iid, void** out) noexcept;

    HRESULT OpenClass(int32_t option) noexcept override;
    HRESULT CloseClass() noexcept override;
    HRESULT GetProperty(int32_t propertyId, Variant* value) noexcept override;
    HRESULT GetObject(const IID&, ITwCsMedia*, const IID&, void** out) noexcept override;
    HRESULT GetConverter(const IID&, ITwCsMedia*, const IID&, ITwCsMedia*, const IID&, void** out) noexcept override;
    HRESULT GetReader(const IID&, ITwCsMedia*, const IID&, void** out) noexcept override;
    // An ITwCsAudioWriter on the playback PCM named by the destination's 11122 (its
    // text after the first blank is the device's description); ALSA's "default"
    // without 11122. E_FAIL when the process's driver is already leased.
    HRESULT GetWriter(const IID& riidDestination, ITwCsMedia* destination, const IID& riidWriter,
                      void** out) noexcept override;

    HRESULT EnumObjects(const IID& riidFilter, ITwCsMedia* filter, const IID& riidList, void** list) noexcept override;
    HRESULT SetDeviceCallback(const IID& riid, platform::IUnknown* callback) noexcept override;
    HRESULT OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) noexcept override;
    HRESULT ReservedMethod(intptr_t a) noexcept override;

private:
    fwcomp::ObjectCount m_count;
    std::unique_ptr<CTwCsDsAudioDeviceList> m_render;
    std::unique_ptr<CTwCsDsAudioDeviceList> m_capture;
};

[[nodiscard]] HRESULT AudioDeviceClassObject(const platform::CLSID& clsid, const IID& iid, void** out) noexcept;
[[nodiscard]] HRESULT AudioDeviceClassInfo(int32_t reserved, platform::CLSID* clsid, int32_t* category,
                                           int32_t* kind) noexcept;
[[nodiscard]] HRESULT RegisterAudioDeviceServer(const std::string& modulePath) noexcept;
[[nodiscard]] HRESULT UnregisterAudioDeviceServer() noexcept;

} // namespace twcsaudio
