/*
 * Answers which channel counts, widths and rates an audio device supports by asking the media
 * framework's manager. Each question creates and opens its own manager, searches the audio devices
 * of one direction through a filter object, and reads the ranges of a device whose display name
 * contains the description. Failures and exceptions turn into nullopt, which makes the device
 * lists use their fallback formats.
 */
#include "driver-modules/directsound/DsFrameworkRanges.h"

#include "platform/com/ComPtr.h"
#include "platform/com/ModuleLoader.h"
#include "platform/framework/TwCs.h"

#include <array>

namespace drivermodules::ds {
namespace {

using namespace platform::twcs;
using platform::ComPtr;
using platform::Variant;

// The audio device class kind and the property ids of its items.
constexpr int32_t kAudioDeviceKind = 3;
// Set on the filter as 1 for render and 2 for capture.
constexpr int32_t kDirection = 11213;
constexpr int32_t kRangeList = 11214;
// The order must follow the fields of DsAudioRange, since RangeOf fills that struct by position:
// channels, lowest and highest bits, lowest and highest rate.
constexpr std::array<int32_t, 5> kRangeIds = {11205, 11206, 11207, 11208, 11209};

// A failed read and a value of another type both count as 0, so a caller can't tell them from a
// real zero.
int32_t Number(ITwCsMediaList* list, int32_t index, int32_t id)
{
    Variant value;
    if (FAILED(list->GetItemProperty(index, id, &value)))
        return 0;
    const int32_t* number = value.Get<int32_t>();
    return number != nullptr ? *number : 0;
}

// Works on an item of a range list and on a device item itself, as both are read with the same
// property ids.
DsAudioRange RangeOf(ITwCsMediaList* list, int32_t index)
{
    std::array<int32_t, 5> v{};
    for (size_t k = 0; k < kRangeIds.size(); ++k)
        v[k] = Number(list, index, kRangeIds[k]);
    return {v[0], v[1], v[2], v[3], v[4]};
}

std::optional<std::vector<DsAudioRange>> Query(const std::filesystem::path& coreModule, std::string_view description,
                                               bool render)
{
    ComPtr<ITwCsManager> manager;
    if (FAILED(platform::CreateInstanceFromDll(coreModule, CLSID_TwCsManager, nullptr, 1, ITwCsManager::kIid,
                                                manager.PutVoid())) ||
        !manager)
        return std::nullopt;
    if (FAILED(manager->Open(0, 4, 0, 0)))
        return std::nullopt;
    std::optional<std::vector<DsAudioRange>> found;
    ComPtr<ITwCsMedia> filter;
    ComPtr<ITwCsMediaList> devices;
    // The chain stops at the first failure and leaves `found` empty. The filter needs its
    // category, class kind and direction before FindItems receives it.
    if (SUCCEEDED(manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, filter.PutVoid())) && filter &&
        SUCCEEDED(filter->PutProperty(twCsProp_Category, Variant(int32_t{1}))) &&
        SUCCEEDED(filter->PutProperty(twCsProp_ClassKind, Variant(kAudioDeviceKind))) &&
        SUCCEEDED(filter->PutProperty(kDirection, Variant(int32_t{render ? 1 : 2}))) &&
        SUCCEEDED(manager->FindItems(ITwCsMedia::kIid, filter.Get(), ITwCsMediaList::kIid, devices.PutVoid())) &&
        devices) {
        int32_t count = 0;
        if (FAILED(devices->GetCount(&count)))
            count = 0;
        // A matching device that gives neither a range list nor a summary does not end the search;
        // a later match may still answer.
        for (int32_t i = 0; i < count && !found; ++i) {
            Variant name;
            const platform::BStr* text = nullptr;
            // The match is a case-sensitive substring search, so "USB" finds "USB Audio" but "usb"
            // does not. An empty description matches the first device with a readable name.
            if (FAILED(devices->GetItemProperty(i, twCsProp_DisplayName, &name)) ||
                (text = name.Get<platform::BStr>()) == nullptr ||
                text->Utf8().find(description) == std::string::npos)
                continue;
            Variant listValue;
            ComPtr<ITwCsMediaList> ranges;
            const ComPtr<platform::IUnknown>* object = nullptr;
            if (SUCCEEDED(devices->GetItemProperty(i, kRangeList, &listValue)) &&
                (object = listValue.Get<ComPtr<platform::IUnknown>>()) != nullptr && *object &&
                SUCCEEDED((*object)->QueryInterface(ITwCsMediaList::kIid, ranges.PutVoid())) && ranges) {
                int32_t n = 0;
                if (FAILED(ranges->GetCount(&n)))
                    n = 0;
                std::vector<DsAudioRange> out;
                for (int32_t j = 0; j < n; ++j)
                    out.push_back(RangeOf(ranges.Get(), j));
                // An empty range list is still an answer: the caller gets a device with no ranges
                // instead of nullopt.
                found = std::move(out);
                break;
            }
            const DsAudioRange summary = RangeOf(devices.Get(), i);
            // Five zeros mean that nothing could be read, so one non-zero value is enough to
            // accept the summary.
            if (summary.channels > 0 || summary.minBits > 0 || summary.maxBits > 0 || summary.minRate > 0 ||
                summary.maxRate > 0)
                found = std::vector<DsAudioRange>{summary};
        }
    }
    // The objects obtained through the manager are released before it is closed.
    devices.Reset();
    filter.Reset();
    (void)manager->Close();
    return found;
}

} // namespace

DsRangeQuery FrameworkRangeQuery(std::filesystem::path coreModule)
{
    // The path is stored in the lambda, so the query can outlive the caller's argument.
    return [coreModule = std::move(coreModule)](std::string_view description, bool render) {
        try {
            return Query(coreModule, description, render);
        } catch (...) {
            // The full type is spelled out because both returns must agree for the lambda's return
            // type to be deduced; a bare nullopt would not compile.
            return std::optional<std::vector<DsAudioRange>>{};
        }
    };
}

} // namespace drivermodules::ds
