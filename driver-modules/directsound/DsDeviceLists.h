#pragma once
// The DirectSound module's device lists (one per direction, ALSA's PCM hints) and
// the formats each device takes: the ranges the media framework's audio device
// component reports for a device of that name, or the fixed fallback list.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drivermodules::ds {

struct DsDeviceEntry {
    std::string guid;            // the PCM name passed to snd_pcm_open
    std::u16string description;  // one line
};

struct DsFormatEntry {
    int32_t rate = 0;
    int32_t bits = 0;
    int32_t channels = 0;
    friend bool operator==(const DsFormatEntry&, const DsFormatEntry&) = default;
};

// One audio range of a device: channel count, bits lo..hi, rates lo..hi.
struct DsAudioRange {
    int32_t channels = 0;
    int32_t minBits = 0, maxBits = 0;
    int32_t minRate = 0, maxRate = 0;
};

inline constexpr int32_t kDsRates[] = {22050, 44100, 48000, 88200, 96000, 176400, 192000};
inline constexpr int32_t kDsBits[] = {8, 16, 24};
inline constexpr int32_t kDsRenderChannels[] = {1, 2, 6};
inline constexpr int32_t kDsCaptureChannels[] = {1, 2};
// The PCM used when a list has no entry to name.
inline constexpr const char* kDsDefaultPcm = "default";
inline constexpr size_t kDsMaxDescriptionBytes = 255;

// Asks the media framework for the ranges of the first audio device of a direction
// whose name contains `description`: nullopt when none is found (or the framework is
// absent), else the device's ranges (possibly none).
using DsRangeQuery = std::function<std::optional<std::vector<DsAudioRange>>(std::string_view description,
                                                                             bool render)>;
// Installs the query (empty: the framework is absent and the fallback lists apply).
void SetDsRangeQuery(DsRangeQuery query);
// Runs the installed query; nullopt when none is installed.
[[nodiscard]] std::optional<std::vector<DsAudioRange>> QueryDeviceRanges(std::string_view description, bool render);

// The formats of one range, folded: fewer than 2 channels add nothing, 2..5 count as
// 2, 6 and more as 6; each new (rate, bits, channels) is appended to `out` once.
void AddRangeFormats(const DsAudioRange& range, std::vector<DsFormatEntry>& out);
// 63 entries for render, 42 for capture, rates outer, channels inner.
[[nodiscard]] std::vector<DsFormatEntry> FallbackFormats(bool render);

class CBWDsDeviceList final {
public:
    explicit CBWDsDeviceList(bool render) : m_render(render) {}

    // Refills the list from ALSA's PCM hints of this direction.
    void Enumerate();
    void SetEntries(std::vector<DsDeviceEntry> entries) { m_entries = std::move(entries); }

    [[nodiscard]] int GetDeviceCount() const noexcept { return static_cast<int>(m_entries.size()); }
    // The description of an entry; the index must be below the count.
    [[nodiscard]] const std::u16string& GetDeviceDescription(int index) const
    {
        return m_entries.at(static_cast<size_t>(index)).description;
    }
    [[nodiscard]] const std::vector<DsDeviceEntry>& Entries() const noexcept { return m_entries; }
    // Index of the first entry whose description equals `name` exactly; -1 when none.
    [[nodiscard]] int FindDeviceIndex(std::u16string_view name) const;
    // The PCM of an index; ALSA's "default" for -1 or an index out of range.
    [[nodiscard]] std::string PcmName(int index) const;
    // The formats of one device. Capture takes `name` as the description when given.
    [[nodiscard]] std::vector<DsFormatEntry> GetFormatList(int index, const std::u16string* name = nullptr) const;

private:
    bool m_render;
    std::vector<DsDeviceEntry> m_entries;
};

} // namespace drivermodules::ds
