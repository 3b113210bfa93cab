/*
 * Fills in the device names, format and block sizes of a driver record from what a capture list
 * and a render list have in common. MakeDefaultSettings replaces whatever does not fit.
 * ValidateSettings first settles both names through the system's defaults and mixer devices, then
 * looks for a format near the recorded one. Both pair capture and render formats of equal rate and
 * width, and both finish with PrivateFromStream, so the request area of the record repeats its
 * stream fields.
 */
#include "driver-modules/directsound/DsDefaults.h"

#include "driver-modules/common/DriverRecord.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <algorithm>

namespace drivermodules::ds {

namespace {

struct DsPair {
    int32_t rate, bits, inputs, outputs;
};

// Only formats of equal rate and width pair; the channel counts combine freely. Capture order is
// kept, with render order inside it, and callers depend on that when they take back(): for the
// fallback lists it is 192000 Hz, 24 bits, 2 in, 6 out.
std::vector<DsPair> BuildPairs(const std::vector<DsFormatEntry>& capture, const std::vector<DsFormatEntry>& render)
{
    std::vector<DsPair> pairs;
    for (const auto& c : capture)
        for (const auto& r : render)
            if (c.rate == r.rate && c.bits == r.bits)
                pairs.push_back({c.rate, c.bits, c.channels, r.channels});
    return pairs;
}

template <size_t N>
bool InTable(const int32_t (&table)[N], int32_t v)
{
    return std::find(std::begin(table), std::end(table), v) != std::end(table);
}

// The first entry whose description equals `name` without regard to case; -1 when none.
int FindNoCase(const CBWDsDeviceList& list, std::u16string_view name)
{
    for (int i = 0; i < list.GetDeviceCount(); ++i)
        if (platform::EqualsNoCase(list.GetDeviceDescription(i), name))
            return i;
    return -1;
}

void SetFormat(DriverPropertyRecord& record, const DsPair& p)
{
    record.sampleRate = p.rate;
    record.bits = p.bits;
    record.inputChannels = p.inputs;
    record.outputChannels = p.outputs;
}

// Only `text` is cut, to `prefix` bytes of UTF-8; the names are compared whole. With 31, a 40-byte
// description matches a name equal to its first 31 bytes. A prefix of npos never cuts.
bool ContainsNoCase(const std::vector<std::string>& names, std::string_view text, size_t prefix)
{
    const std::string cut = text.size() > prefix ? std::string(text.substr(0, prefix)) : std::string(text);
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return platform::EqualsNoCase(n, cut); });
}

// Steps 2 to 4 of the validation for one direction; true when a name is settled.
bool SettleName(char16_t (&name)[kDriverNameUnits], const CBWDsDeviceList& list, const std::vector<std::string>& mixer,
                IDsSystem& system, bool render)
{
    // A stored choice keeps the record's name here. Without one the system default overwrites it,
    // and this comes first so that the mixer check below also applies to the default.
    if (!system.HasChosenDevice(render))
        if (auto def = GetDefaultDeviceName(system, render))
            SetName(name, platform::Utf8ToUtf16(*def));
    const size_t prefix = render ? kDsMixerNameChars : std::string::npos;
    std::vector<int> valid;
    for (int i = 0; i < list.GetDeviceCount(); ++i)
        if (ContainsNoCase(mixer, platform::Utf16ToUtf8(list.GetDeviceDescription(i)), prefix))
            valid.push_back(i);
    // When the mixer knows none of the entries, the name stays as it is even if the list lacks it,
    // so a later lookup of a settled name can still fail.
    if (!valid.empty()) {
        const bool among = std::any_of(valid.begin(), valid.end(), [&](int i) {
            return platform::EqualsNoCase(list.GetDeviceDescription(i), NameOf(name));
        });
        if (!among)
            SetName(name, list.GetDeviceDescription(valid.front()));
    }
    return !NameOf(name).empty();
}

} // namespace

bool DsRequest::Usable() const noexcept
{
    // Inputs may be 0, which allows playback alone, but at least one output is required.
    return rate > 0 && (bits == 8 || bits == 16 || bits == 24) && outputs > 0 && outputs <= kDriverMaxChannels &&
           inputs >= 0 && inputs <= kDriverMaxChannels && frames > 0 && frames <= kDriverMaxFrames && buffers > 0 &&
           buffers <= kDriverMaxBuffers;
}

DsRequest ReadRequest(const DriverPropertyRecord& r) noexcept
{
    return {AreaGet<int32_t>(r, kDsAreaInChannels), AreaGet<int32_t>(r, kDsAreaOutChannels), AreaGet<int32_t>(r, kDsAreaRate),
            AreaGet<int32_t>(r, kDsAreaBits),       AreaGet<int32_t>(r, kDsAreaFrames),      AreaGet<int32_t>(r, kDsAreaBuffers)};
}

DsRequest RequestFromStream(const DriverPropertyRecord& r) noexcept
{
    // The cast to int32_t is undefined for values out of range, so these become 0 first, as does
    // NaN, which fails both comparisons. 44100.7 becomes 44100. A rate of 0 then makes Usable
    // return false.
    const double rate = r.sampleRate > 0.0 && r.sampleRate < 2147483647.0 ? r.sampleRate : 0.0;
    return {r.inputChannels, r.outputChannels, static_cast<int32_t>(rate), r.bits, r.framesPerBuffer, r.bufferCount};
}

void WriteRequest(DriverPropertyRecord& r, const DsRequest& q) noexcept
{
    AreaSet(r, kDsAreaInChannels, q.inputs);
    AreaSet(r, kDsAreaOutChannels, q.outputs);
    AreaSet(r, kDsAreaRate, q.rate);
    AreaSet(r, kDsAreaBits, q.bits);
    AreaSet(r, kDsAreaFrames, q.frames);
    AreaSet(r, kDsAreaBuffers, q.buffers);
}

void PrivateFromStream(DriverPropertyRecord& r) noexcept
{
    WriteRequest(r, RequestFromStream(r));
}

void StreamFromPrivate(DriverPropertyRecord& r) noexcept
{
    const DsRequest q = ReadRequest(r);
    r.framesPerBuffer = q.frames;
    r.bufferCount = q.buffers;
    r.sampleRate = q.rate;
    r.inputChannels = q.inputs;
    r.outputChannels = q.outputs;
    r.bits = q.bits;
}

std::optional<std::string> GetDefaultDeviceName(IDsSystem& system, bool render)
{
    auto name = system.SystemDefaultName(render);
    if (!name || name->empty() || platform::EqualsNoCase(*name, system.GetFilterDriverName()))
        return std::nullopt;
    return name;
}

bool MakeDefaultSettings(DriverPropertyRecord& record, const CBWDsDeviceList& capture, const CBWDsDeviceList& render)
{
    // With an empty list the name is left alone and the index stays -1, for which GetFormatList
    // answers with the fallback formats.
    int in = FindNoCase(capture, NameOf(record.inputDevice));
    if (capture.GetDeviceCount() > 0 && in < 0) {
        SetName(record.inputDevice, capture.GetDeviceDescription(0));
        in = 0;
    }
    int out = FindNoCase(render, NameOf(record.outputDevice));
    if (render.GetDeviceCount() > 0 && out < 0) {
        SetName(record.outputDevice, render.GetDeviceDescription(0));
        out = 0;
    }
    std::vector<DsPair> pairs = BuildPairs(capture.GetFormatList(in), render.GetFormatList(out));
    // A device pair without a common format still gets one the fallback lists offer,
    // so no record leaves here with a zero rate or width.
    if (pairs.empty())
        pairs = BuildPairs(FallbackFormats(false), FallbackFormats(true));
    // All four values must match one pair; a record that fits in rate and width but not in
    // channels is replaced as a whole by the last pair.
    const bool keep = std::any_of(pairs.begin(), pairs.end(), [&](const DsPair& p) {
        return p.rate == record.sampleRate && p.bits == record.bits && p.inputs == record.inputChannels &&
               p.outputs == record.outputChannels;
    });
    if (!keep)
        SetFormat(record, pairs.back());
    // Values outside the tables are replaced, not rounded: 5 buffers become 4, and 4000 frames
    // become 5120.
    if (!InTable(kDsBufferCounts, record.bufferCount))
        record.bufferCount = kDsMiddleBufferCount;
    if (!InTable(kDsFrameSizes, record.framesPerBuffer))
        record.framesPerBuffer = kDsMiddleFrames;
    PrivateFromStream(record);
    return true;
}

void ValidateSettings(DriverPropertyRecord& record, const CBWDsDeviceList& capture, const CBWDsDeviceList& render,
                      IDsSystem& system)
{
    std::vector<std::string> mixerIn, mixerOut;
    system.GetMixerDeviceNames(mixerIn, mixerOut);
    const bool haveIn = SettleName(record.inputDevice, capture, mixerIn, system, false);
    const bool haveOut = SettleName(record.outputDevice, render, mixerOut, system, true);
    // The format is examined only when both directions have a name; otherwise it passes through
    // unchanged.
    if (haveIn && haveOut) {
        int out = FindNoCase(render, NameOf(record.outputDevice));
        if (out < 0)
            out = 0;
        const std::u16string inName(NameOf(record.inputDevice));
        // Capture is asked by name, so index 0 only has to be non-negative and a name absent from
        // the list still gets its own query. Render goes by index, with the first entry standing
        // in for an unlisted name.
        const std::vector<DsPair> pairs = BuildPairs(capture.GetFormatList(0, &inName), render.GetFormatList(out));
        const auto rate = record.sampleRate;
        const bool valid = std::any_of(pairs.begin(), pairs.end(), [&](const DsPair& p) {
            return p.rate == rate && p.bits == record.bits && p.inputs == record.inputChannels;
        });
        // Without any common pair the recorded format stays; the fallback lists are not paired
        // here as they are in MakeDefaultSettings.
        if (!valid && !pairs.empty()) {
            // First choice: keep rate and channels and change only the width. The loop runs on to
            // the last match, so 44100 Hz, 32 bits, 2 in against the fallback pairs becomes 24
            // bits.
            const DsPair* sameRate = nullptr;
            for (const auto& p : pairs)
                if (p.rate == rate && p.inputs == record.inputChannels)
                    sameRate = &p;
            if (sameRate != nullptr) {
                record.bits = sameRate->bits;
            } else {
                // Second choice: the highest offered rate below the recorded one with the same
                // input count. 50000 Hz against the fallback pairs gives 48000.
                int32_t below = 0;
                for (const auto& p : pairs)
                    if (p.inputs == record.inputChannels && p.rate < rate && p.rate > below)
                        below = p.rate;
                const DsPair* chosen = nullptr;
                if (below > 0) {
                    for (const auto& p : pairs)
                        if (p.rate == below && p.inputs == record.inputChannels && p.bits == record.bits) {
                            // The first pair of the recorded width wins, so its output count comes
                            // along too: 50000 Hz, 16 bits, 2 in ends as 48000 Hz, 16 bits, 2 in,
                            // 1 out with the fallback pairs.
                            chosen = &p;
                            break;
                        }
                    if (chosen == nullptr)
                        for (const auto& p : pairs)
                            if (p.rate == below && p.inputs == record.inputChannels)
                                chosen = &p;
                }
                // If no lower rate exists, the last pair is taken: 11025 Hz goes up to 192000 with
                // the fallback pairs.
                SetFormat(record, chosen != nullptr ? *chosen : pairs.back());
            }
        }
    }
    // Only zero counts as unset here; other values outside the tables are kept. The frame default
    // of 4096 differs from kDsMiddleFrames.
    if (record.bufferCount == 0)
        record.bufferCount = kDsMiddleBufferCount;
    if (record.framesPerBuffer == 0)
        record.framesPerBuffer = 4096;
    PrivateFromStream(record);
}

} // namespace drivermodules::ds
