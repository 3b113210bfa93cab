/*
 * Keeps the devices of one direction and works out which formats each of them takes. GetFormatList
 * sends a device's description to a process-wide range query and folds the returned ranges onto a
 * fixed grid of rates, widths and channel counts. When nothing can be asked or no device is found,
 * the fallback grid answers instead. The query is shared by all lists and guarded by one mutex.
 */
#include "driver-modules/directsound/DsDeviceLists.h"

#include "driver-modules/common/DriverRecord.h"
#include "platform/audio/AlsaDeviceHints.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <mutex>

namespace drivermodules::ds {

namespace {

std::mutex& QueryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Hold QueryMutex while using the returned reference.
DsRangeQuery& Query()
{
    static DsRangeQuery query;
    return query;
}

} // namespace

void SetDsRangeQuery(DsRangeQuery query)
{
    std::lock_guard lock(QueryMutex());
    Query() = std::move(query);
}

// The lock is held during the call, so queries run one at a time. The mutex is not recursive: a
// query must not call this function or SetDsRangeQuery.
std::optional<std::vector<DsAudioRange>> QueryDeviceRanges(std::string_view description, bool render)
{
    std::lock_guard lock(QueryMutex());
    if (!Query())
        return std::nullopt;
    return Query()(description, render);
}

void AddRangeFormats(const DsAudioRange& range, std::vector<DsFormatEntry>& out)
{
    if (range.channels < 2)
        return;
    // A range of 8 channels, 16 to 32 bits and 44100 to 48000 Hz yields four entries of 6
    // channels: 16 and 24 bits at each of the two rates.
    const int32_t channels = range.channels >= 6 ? 6 : 2;
    for (int32_t rate : kDsRates) {
        if (rate < range.minRate || rate > range.maxRate)
            continue;
        for (int32_t bits : kDsBits) {
            if (bits < range.minBits || bits > range.maxBits)
                continue;
            const DsFormatEntry entry{rate, bits, channels};
            if (std::find(out.begin(), out.end(), entry) == out.end())
                out.push_back(entry);
        }
    }
}

std::vector<DsFormatEntry> FallbackFormats(bool render)
{
    std::vector<DsFormatEntry> out;
    for (int32_t rate : kDsRates)
        for (int32_t bits : kDsBits) {
            if (render)
                for (int32_t c : kDsRenderChannels)
                    out.push_back({rate, bits, c});
            else
                for (int32_t c : kDsCaptureChannels)
                    out.push_back({rate, bits, c});
        }
    return out;
}

void CBWDsDeviceList::Enumerate()
{
    // Refilling replaces the entries, so indices obtained earlier may name other devices
    // afterwards.
    m_entries.clear();
    for (const auto& hint : platform::audio::ListAlsaDeviceHints("pcm")) {
        if (m_render ? !hint.Plays() : !hint.Records())
            continue;
        m_entries.push_back({hint.name, platform::Utf8ToUtf16(hint.description)});
    }
}

int CBWDsDeviceList::FindDeviceIndex(std::u16string_view name) const
{
    // Case matters here, unlike in the lookup used for choosing defaults.
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].description == name)
            return static_cast<int>(i);
    return -1;
}

std::string CBWDsDeviceList::PcmName(int index) const
{
    if (index < 0 || index >= GetDeviceCount())
        return kDsDefaultPcm;
    return m_entries[static_cast<size_t>(index)].guid;
}

std::vector<DsFormatEntry> CBWDsDeviceList::GetFormatList(int index, const std::u16string* name) const
{
    // A given name replaces only the description, and only for capture. The upper index check is
    // then dropped, but an empty list or a negative index still leads to the fallback formats.
    const bool useName = !m_render && name != nullptr;
    if (m_entries.empty() || index < 0 || (!useName && index >= GetDeviceCount()))
        return FallbackFormats(m_render);
    const std::u16string& description = useName ? *name : m_entries[static_cast<size_t>(index)].description;
    const std::string text = CutUtf8(platform::Utf16ToUtf8(description), kDsMaxDescriptionBytes);
    const auto ranges = QueryDeviceRanges(text, m_render);
    if (!ranges)
        return FallbackFormats(m_render);
    // A device that was found but has no usable range gives an empty list, not the fallback one,
    // so callers must handle empty results.
    std::vector<DsFormatEntry> out;
    for (const auto& range : *ranges)
        AddRangeFormats(range, out);
    return out;
}

} // namespace drivermodules::ds
