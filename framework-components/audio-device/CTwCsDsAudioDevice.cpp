/*
 * Presents the ALSA PCM devices as items of a media framework class and hands out writers that
 * hold a playback driver. EnumObjects reads a filter and lets one device list per direction append
 * its devices to a new media list. Each list asks ALSA for the device hints, opens every matching
 * PCM briefly and records the channels, sample widths and rates it accepts. The identifier stored
 * on an item carries the device's description, and GetWriter later uses that text to find the PCM
 * again and lease its driver. The end of the code offers the class to clients and registers the
 * module.
 */
#include "framework-components/audio-device/CTwCsDsAudioDevice.h"

#include "platform/audio/AudioDriverList.h"
#include "platform/com/Guid.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <climits>
#include <new>

namespace twcsaudio {
namespace {

using platform::BStr;
using platform::ComPtr;
using platform::audio::AlsaDeviceHint;

// Counted in bytes of the UTF-8 text, class id and blank included.
constexpr size_t kMaxDeviceId = 255;

// ALSA reports unsigned limits, and a virtual device may give a huge one. 4294967295 becomes
// 2147483647 here, where a plain cast would give -1.
int32_t Clamp(unsigned value)
{
    return static_cast<int32_t>(std::min<unsigned>(value, INT32_MAX));
}

// Any direction other than kPlayback is taken as recording, so callers check the value first. A
// device that both plays and records is listed in both directions.
bool Serves(const AlsaDeviceHint& hint, Direction direction)
{
    return direction == kPlayback ? hint.Plays() : hint.Records();
}

// FindRendererByName takes this apart again at the first blank, so the class id must stay in front
// and contain no blank. The description itself may contain some.
std::string DeviceIdOf(const std::string& description)
{
    std::string id = platform::GuidToString(fwcomp::CLSID_TwCsDsAudioDeviceClass) + " " + description;
    if (id.size() > kMaxDeviceId)
        id.resize(kMaxDeviceId);
    return id;
}

// Puts the five values of a range on item index of list.
HRESULT PutRange(ITwCsMediaList* list, int32_t index, const TDsAudioRange& r)
{
    // Stops at the first value the list refuses; those put before it stay on the item.
    const std::pair<int32_t, int32_t> values[] = {{fwcomp::kAudioProp_MaxChannels, r.maxChannels},
                                                  {fwcomp::kAudioProp_MinBits, r.minBits},
                                                  {fwcomp::kAudioProp_MaxBits, r.maxBits},
                                                  {fwcomp::kAudioProp_MinRate, r.minRate},
                                                  {fwcomp::kAudioProp_MaxRate, r.maxRate}};
    for (const auto& [id, value] : values)
        if (HRESULT hr = list->PutItemProperty(index, id, Variant(value)); FAILED(hr))
            return hr;
    return S_OK;
}

// Holds the process's audio driver for as long as the writer lives.
class CTwCsAudioWriter final : public platform::ComObject<fwcomp::ITwCsAudioWriter> {
public:
    explicit CTwCsAudioWriter(std::unique_ptr<platform::audio::AudioDriverLease> lease) : m_lease(std::move(lease)) {}
    HRESULT GetDriverName(BStr* name) noexcept override
    {
        if (!name)
            return E_POINTER;
        // Converting the name can throw, which must not leave a noexcept method.
        try {
            *name = BStr::FromUtf8(m_lease->Name());
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

private:
    // Keeps the module loaded while a client holds the writer.
    fwcomp::ObjectCount m_count;
    // Sole owner of the lease, which ends when the last reference to the writer is released.
    std::unique_ptr<platform::audio::AudioDriverLease> m_lease;
};

} // namespace

// The ranges the open PCM accepts, one per linear sample width it has a format of.
void CollectDataRanges(snd_pcm_t* pcm, std::vector<TDsAudioRange>& ranges)
{
    // All four start as null so that the frees at the end can run even when the chain of
    // allocations stops early. In that case, or when the PCM yields no configuration, ranges is
    // left as it was.
    snd_pcm_hw_params_t* any = nullptr;
    snd_pcm_hw_params_t* width = nullptr;
    snd_pcm_format_mask_t* formats = nullptr;
    snd_pcm_format_mask_t* ofWidth = nullptr;
    if (snd_pcm_hw_params_malloc(&any) == 0 && snd_pcm_hw_params_malloc(&width) == 0 &&
        snd_pcm_format_mask_malloc(&formats) == 0 && snd_pcm_format_mask_malloc(&ofWidth) == 0 &&
        snd_pcm_hw_params_any(pcm, any) >= 0) {
        snd_pcm_hw_params_get_format_mask(any, formats);
        // Each width is examined by itself, because a device may allow other channels or rates at
        // 24 bits than at 16.
        for (const int bits : {8, 16, 24, 32}) {
            snd_pcm_format_mask_none(ofWidth);
            bool found = false;
            for (int f = 0; f <= SND_PCM_FORMAT_LAST; ++f) {
                const auto format = static_cast<snd_pcm_format_t>(f);
                // Formats of the same width but different sign, byte order or packing are gathered
                // together. Float and compressed formats fail the linear test, and a 20-bit format
                // matches none of the four widths.
                if (snd_pcm_format_mask_test(formats, format) && snd_pcm_format_linear(format) == 1 &&
                    snd_pcm_format_width(format) == bits) {
                    snd_pcm_format_mask_set(ofWidth, format);
                    found = true;
                }
            }
            // A width without a format adds no range; an empty mask would leave no valid
            // configuration.
            if (!found)
                continue;
            // Starts again from the full configuration each time. Setting the mask narrows width
            // for good, so reusing it for the next sample width would leave no format to choose.
            snd_pcm_hw_params_copy(width, any);
            if (snd_pcm_hw_params_set_format_mask(pcm, width, ofWidth) < 0)
                continue;
            unsigned channels = 0, rateMin = 0, rateMax = 0;
            int dir = 0;
            // The limits are read after the narrowing and so hold for this width alone. A width
            // whose limits cannot be read is left out, and the others are still tried.
            if (snd_pcm_hw_params_get_channels_max(width, &channels) < 0 ||
                snd_pcm_hw_params_get_rate_min(width, &rateMin, &dir) < 0 ||
                snd_pcm_hw_params_get_rate_max(width, &rateMax, &dir) < 0)
                continue;
            // Minimum and maximum bits are equal, since a range covers one width. A stereo device
            // with 16 bits at 44100 to 48000 Hz gives {2, 16, 16, 44100, 48000}.
            ranges.push_back({Clamp(channels), bits, bits, Clamp(rateMin), Clamp(rateMax)});
        }
    }
    snd_pcm_format_mask_free(ofWidth);
    snd_pcm_format_mask_free(formats);
    snd_pcm_hw_params_free(width);
    snd_pcm_hw_params_free(any);
}

// False means that the device could not be opened. True says nothing about the number of ranges,
// which may be zero when no linear width is supported.
bool QueryPinRanges(const std::string& name, Direction direction, std::vector<TDsAudioRange>& ranges)
{
    ranges.clear();
    snd_pcm_t* pcm = nullptr;
    const snd_pcm_stream_t stream = direction == kPlayback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
    // Non-blocking, so that a PCM in use by another program is reported as busy at once and does
    // not hold up the enumeration.
    if (snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK) < 0)
        return false;
    CollectDataRanges(pcm, ranges);
    snd_pcm_close(pcm);
    return true;
}

// The playback PCM of the device that an identifier names (its text after the first
// space is the device's description, compared case-sensitively): E_INVALIDARG without
// a space, E_FAIL when no playback device has that description.
HRESULT FindRendererByName(const std::string& identifier, std::string& pcm)
{
    // Splits at the first blank only: from "{id} USB Audio" the wanted text is "USB Audio".
    const size_t blank = identifier.find(' ');
    if (blank == std::string::npos)
        return E_INVALIDARG;
    const std::string wanted = identifier.substr(blank + 1);
    // Always the playback devices, whatever the item's direction.
    for (const AlsaDeviceHint& hint : platform::audio::ListAlsaDeviceHints("pcm"))
        if (hint.Plays() && hint.description == wanted) {
            // The first match in ALSA's order wins when several devices share a description. pcm
            // is written only on success.
            pcm = hint.name;
            return S_OK;
        }
    return E_FAIL;
}

// Folds the ranges into one that spans them all. An empty list gives all zeros.
TDsAudioRange Summarise(const std::vector<TDsAudioRange>& ranges) noexcept
{
    TDsAudioRange s{};
    for (size_t i = 0; i < ranges.size(); ++i)
        AddRange(s, ranges[i], i == 0);
    return s;
}

void AddRange(TDsAudioRange& s, const TDsAudioRange& r, bool first) noexcept
{
    // The first range is copied, because comparing with a zeroed summary would hold both minimums
    // at 0.
    if (first) {
        s = r;
        return;
    }
    // The widest limits win: {2, 16, 16, 44100, 48000} and {8, 24, 24, 8000, 96000} become {8, 16,
    // 24, 8000, 96000}. The result is an outline, and not every combination inside it needs to be
    // supported.
    s.maxChannels = std::max(s.maxChannels, r.maxChannels);
    s.minBits = std::min(s.minBits, r.minBits);
    s.maxBits = std::max(s.maxBits, r.maxBits);
    s.minRate = std::min(s.minRate, r.minRate);
    s.maxRate = std::max(s.maxRate, r.maxRate);
}

// ---- device list ----

HRESULT CTwCsDsAudioDeviceList::BuildDeviceMap(Direction direction)
{
    try {
        // Everything is rebuilt on each call, so devices that were unplugged since the last one
        // disappear.
        m_ranges.clear();
        m_summaries.clear();
        m_names.clear();
        for (const AlsaDeviceHint& hint : platform::audio::ListAlsaDeviceHints("pcm")) {
            if (!Serves(hint, direction))
                continue;
            // Listed before the device is opened, so a busy device still appears, only without
            // capabilities.
            m_names.push_back(hint.description);
            std::vector<TDsAudioRange> ranges;
            // A device that cannot be opened now (busy) gets no ranges and no summary.
            if (QueryPinRanges(hint.name, direction, ranges)) {
                // The summary has to be made first, because the next line moves ranges away.
                m_summaries[hint.description] = Summarise(ranges);
                m_ranges[hint.description] = std::move(ranges);
            } else {
                // The maps are keyed by description, and several hints may share one. The last
                // hint decides for all of them, so entries left by an earlier hint are removed
                // here.
                m_summaries.erase(hint.description);
                m_ranges.erase(hint.description);
            }
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CTwCsDsAudioDeviceList::FillDevices(Direction direction, ITwCsMediaList* list)
{
    if (direction != kPlayback && direction != kRecording)
        return E_INVALIDARG;
    if (HRESULT hr = BuildDeviceMap(direction); FAILED(hr))
        return hr;
    // New items go behind those already in the list, which lets EnumObjects put both directions
    // into one. With 3 items present, the second device found gets index 4.
    int32_t n = 0;
    if (HRESULT hr = list->GetCount(&n); FAILED(hr))
        return hr;
    try {
        // The results of the single puts are dropped on purpose: a device with a missing property
        // is still listed, and one without ranges makes the last two calls return E_FAIL.
        for (size_t i = 0; i < m_names.size(); ++i) {
            const int32_t index = n + static_cast<int32_t>(i);
            const std::string& name = m_names[i];
            (void)list->PutItemProperty(index, twCsProp_Category, Variant(int32_t{1}));
            (void)list->PutItemProperty(index, twCsProp_ClassKind, Variant(int32_t{twCsKind_AudioDevice}));
            (void)list->PutItemProperty(index, twCsProp_DisplayName, Variant(BStr::FromUtf8(name)));
            (void)list->PutItemProperty(index, fwcomp::kAudioProp_DeviceId, Variant(BStr::FromUtf8(DeviceIdOf(name))));
            (void)list->PutItemProperty(index, fwcomp::kAudioProp_Direction, Variant(int32_t{direction}));
            (void)PutRangeSummary(name, list, index);
            (void)PutRangeList(name, list, index);
        }
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsDsAudioDeviceList::PutRangeSummary(const std::string& name, ITwCsMediaList* list, int32_t index)
{
    // No entry means that the device could not be opened during BuildDeviceMap. The item then
    // carries no limits at all, as opposed to limits of zero.
    const auto it = m_summaries.find(name);
    if (it == m_summaries.end())
        return E_FAIL;
    return PutRange(list, index, it->second);
}

HRESULT CTwCsDsAudioDeviceList::PutRangeList(const std::string& name, ITwCsMediaList* list, int32_t index)
{
    const auto it = m_ranges.find(name);
    if (it == m_ranges.end())
        return E_FAIL;
    ComPtr<ITwCsMediaList> ranges;
    // The ranges travel as a media list of their own, made by the framework core and nested in the
    // item as one property.
    HRESULT hr = fwcomp::MakeCoreObject(CLSID_TwCsMediaList, ITwCsMediaList::kIid, ranges.PutVoid());
    if (FAILED(hr))
        return hr;
    // Sized before filling, one item for each range. A device that opened but has no range gets an
    // empty list.
    if (hr = ranges->SetCount(static_cast<int32_t>(it->second.size())); FAILED(hr))
        return hr;
    for (size_t i = 0; i < it->second.size(); ++i)
        (void)PutRange(ranges.Get(), static_cast<int32_t>(i), it->second[i]);
    ComPtr<platform::IUnknown> unknown;
    // The variant is given the list as a plain IUnknown, so a reader has to query it for the list
    // interface again.
    if (hr = ranges->QueryInterface(platform::IUnknown::kIid, unknown.PutVoid()); FAILED(hr))
        return hr;
    return list->PutItemProperty(index, fwcomp::kAudioProp_Ranges, Variant(unknown));
}

// ---- class ----

HRESULT CTwCsDsAudioDeviceClass::Make(platform::IUnknown* outer, const IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    try {
        auto cls = platform::MakeCom<CTwCsDsAudioDeviceClass>();
        // cls keeps the object alive until QueryInterface has added the caller's reference; if iid
        // is not supported, the object goes away with cls.
        return static_cast<ITwCsClass*>(cls.Get())->QueryInterface(iid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Nothing is opened ahead of time, as devices are looked up afresh by EnumObjects and GetWriter.
HRESULT CTwCsDsAudioDeviceClass::OpenClass(int32_t) noexcept
{
    return S_OK;
}

HRESULT CTwCsDsAudioDeviceClass::CloseClass() noexcept
{
    return S_OK;
}

HRESULT CTwCsDsAudioDeviceClass::GetProperty(int32_t propertyId, Variant* value) noexcept
{
    return fwcomp::ClassProperty(propertyId, twCsKind_AudioDevice, value);
}

// This class has no objects, converters or readers to give. Refuse still clears out, so a caller
// never sees a stale pointer.
HRESULT CTwCsDsAudioDeviceClass::GetObject(const IID&, ITwCsMedia*, const IID&, void** out) noexcept
{
    return fwcomp::Refuse(out, E_FAIL);
}

HRESULT CTwCsDsAudioDeviceClass::GetConverter(const IID&, ITwCsMedia*, const IID&, ITwCsMedia*, const IID&,
                                              void** out) noexcept
{
    return fwcomp::Refuse(out, E_FAIL);
}

HRESULT CTwCsDsAudioDeviceClass::GetReader(const IID&, ITwCsMedia*, const IID&, void** out) noexcept
{
    return fwcomp::Refuse(out, E_FAIL);
}

HRESULT CTwCsDsAudioDeviceClass::GetWriter(const IID&, ITwCsMedia* destination, const IID& riidWriter,
                                           void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!destination)
        return E_INVALIDARG;
    try {
        Variant kind;
        // The item must say that it is an audio device; a missing or different kind is refused
        // before its other properties are read.
        if (FAILED(destination->GetProperty(twCsProp_ClassKind, &kind)) || fwcomp::Int32Of(kind) != twCsKind_AudioDevice)
            return E_FAIL;
        // Used when the item has no device identifier, which leads to the driver "ALSA default".
        std::string pcm = "default";
        Variant id;
        if (SUCCEEDED(destination->GetProperty(fwcomp::kAudioProp_DeviceId, &id))) {
            // An identifier that is present but not a string is an error and does not fall back to
            // the default device.
            const BStr* text = id.Get<BStr>();
            if (!text)
                return E_INVALIDARG;
            if (const HRESULT hr = FindRendererByName(text->Utf8(), pcm); FAILED(hr))
                return hr;
        }
        // The driver list knows its drivers by this prefix and the PCM name, not by the
        // description the user sees. A null lease means that the driver could not be had.
        auto lease = platform::audio::AudioDriverList::Instance().Acquire("ALSA " + pcm);
        if (!lease)
            return E_FAIL;
        auto writer = platform::MakeCom<CTwCsAudioWriter>(std::move(lease));
        // The writer owns the lease by now, so if riidWriter is not supported, both are released
        // on return.
        return writer->QueryInterface(riidWriter, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsDsAudioDeviceClass::EnumObjects(const IID&, ITwCsMedia* filter, const IID& riidList, void** out) noexcept
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (!filter)
        return E_INVALIDARG;
    try {
        Variant kind;
        // A filter for another kind of device is not an error: the call succeeds with *out null,
        // so callers must test the pointer as well as the result.
        if (FAILED(filter->GetProperty(twCsProp_ClassKind, &kind)) || fwcomp::Int32Of(kind) != twCsKind_AudioDevice)
            return S_OK;
        // Without a direction in the filter only playback devices are listed.
        int32_t mask = kPlayback;
        Variant direction;
        if (SUCCEEDED(filter->GetProperty(fwcomp::kAudioProp_Direction, &direction)))
            mask = fwcomp::Int32Of(direction);
        ComPtr<ITwCsMediaList> list;
        HRESULT hr = fwcomp::MakeCoreObject(CLSID_TwCsMediaList, ITwCsMediaList::kIid, list.PutVoid());
        if (FAILED(hr))
            return hr;
        // The direction is a bit mask: 1 lists playback, 2 recording, and 3 both, with the
        // playback devices first. Any other bits are ignored, and a mask of 0 returns an empty
        // list.
        if (mask & 1) {
            // Made on first use and kept for later calls, which replace its contents. A failure to
            // fill is dropped, so the other direction can still be returned.
            if (!m_render)
                m_render = std::make_unique<CTwCsDsAudioDeviceList>();
            (void)m_render->FillDevices(kPlayback, list.Get());
        }
        if (mask & 2) {
            if (!m_capture)
                m_capture = std::make_unique<CTwCsDsAudioDeviceList>();
            (void)m_capture->FillDevices(kRecording, list.Get());
        }
        // The caller gets its own reference under the interface it asked for; the local one ends
        // on return.
        return list->QueryInterface(riidList, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Accepts the callback but takes no reference and does not keep it, so a client is not told about
// device changes through it and has to enumerate again.
HRESULT CTwCsDsAudioDeviceClass::SetDeviceCallback(const IID&, platform::IUnknown*) noexcept
{
    return S_OK;
}

HRESULT CTwCsDsAudioDeviceClass::OnWindowMessage(uint32_t, uintptr_t, intptr_t) noexcept
{
    return S_OK;
}

HRESULT CTwCsDsAudioDeviceClass::ReservedMethod(intptr_t) noexcept
{
    return S_OK;
}

// ---- module ----

HRESULT AudioDeviceClassObject(const platform::CLSID& clsid, const IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // This module serves one class only. The factory receives Make, which creates a new class
    // object for each request.
    if (clsid == fwcomp::CLSID_TwCsDsAudioDeviceClass)
        return fwcomp::OfferClassObject(&CTwCsDsAudioDeviceClass::Make, iid, out);
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT AudioDeviceClassInfo(int32_t, platform::CLSID* clsid, int32_t* category, int32_t* kind) noexcept
{
    // All three pointers are required and checked before the first is written, so a failed call
    // changes none of them.
    if (!clsid || !category || !kind)
        return E_POINTER;
    *clsid = fwcomp::CLSID_TwCsDsAudioDeviceClass;
    *category = 1;
    *kind = twCsKind_AudioDevice;
    return S_OK;
}

namespace {
// These strings name the registry keys. Registering and unregistering share them, so a changed
// value would leave the keys of an earlier registration behind.
constexpr const char* kAppId = "{FFD9C975-1801-4003-8A95-E4E3549FDF8A}";
constexpr const char* kTypeLib = "{8FE7E0AA-A2CD-4CFE-9DE7-133CDDFA51BB}";
constexpr const char* kProgId = "TwCsDsAudioDevice.TwCsDsAudioDeviceCl.1";
constexpr const char* kVersionIndependent = "TwCsDsAudioDevice.TwCsDsAudioDeviceClas";
} // namespace

HRESULT RegisterAudioDeviceServer(const std::string& modulePath) noexcept
{
    try {
        // The two AppID entries come first and are specific to this module; AddServerClass appends
        // the class entries behind them.
        std::vector<fwcomp::ClassesValue> v{{std::string("AppID\\") + kAppId, "", "TwCsDsAudioDevice"},
                                            {"AppID\\TwCsDsAudioDevice.TWCS", "AppID", kAppId}};
        fwcomp::AddServerClass(v, platform::GuidToString(fwcomp::CLSID_TwCsDsAudioDeviceClass), kProgId,
                               kVersionIndependent, "TwCsDsAudioDeviceClass Class", kAppId, kTypeLib, modulePath);
        return fwcomp::WriteClassesValues(v);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT UnregisterAudioDeviceServer() noexcept
{
    try {
        // Every top-level key that registration writes has to be named here. Subkeys such as
        // InprocServer32 go together with their parent and need no entry.
        return fwcomp::RemoveClassesKeys({kProgId, kVersionIndependent,
                                          "CLSID\\" + platform::GuidToString(fwcomp::CLSID_TwCsDsAudioDeviceClass),
                                          std::string("AppID\\") + kAppId, "AppID\\TwCsDsAudioDevice.TWCS"});
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

} // namespace twcsaudio
