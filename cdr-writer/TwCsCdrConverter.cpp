/*
 * Fills the description of an audio or data disc from a pair of media descriptors. The source pass
 * gives each entry the path of its file, the destination pass adds texts or disc paths and then
 * the disc-wide settings. Both passes address entries by list index and extend the description on
 * demand, so item i of either list reaches the same entry. Required properties throw when they
 * cannot be read, optional ones return false and leave the description as it was. An exception can
 * therefore leave a description partly filled, and its owner must discard it.
 */
#include "cdr-writer/TwCsCdrConverter.h"

#include "cdr-writer/TwCsCdr.h"
#include "cdr-writer/TwCsCdrTrace.h"
#include "model/helpers/CTwCsException.h"
#include "platform/com/ComPtr.h"

#include <utility>

namespace twcscdr {
namespace {

using platform::ComPtr;
using platform::Variant;
using platform::twcs::ITwCsMedia;
using platform::twcs::ITwCsMediaList;

// (mode, method) pairs ended by a zero mode.
constexpr std::pair<int32_t, int32_t> kWriteModes[] = {{1, 2}, {2, 1}, {0, 0}};

// Takes signed and unsigned 32-bit numbers; with another type out stays untouched and the result
// is false. Unsigned values above 0x7FFFFFFF turn negative, so 0xFFFFFFFF becomes -1.
bool AsInt(const Variant& v, int32_t& out) noexcept
{
    if (const auto* i = v.Get<int32_t>()) {
        out = *i;
        return true;
    }
    if (const auto* u = v.Get<uint32_t>()) {
        out = static_cast<int32_t>(*u);
        return true;
    }
    return false;
}

// A required number of the descriptor; its failure (or a value that is no number,
// E_INVALIDARG) is thrown.
int32_t RequiredInt(ITwCsMedia& media, int32_t id)
{
    Variant v;
    ThrowIfFailed(media.GetProperty(id, &v));
    int32_t value = 0;
    if (!AsInt(v, value))
        ThrowTwCsException(E_INVALIDARG);
    return value;
}

// A failed read and a value that is no string both give false and leave out unchanged. An empty
// string counts as present and replaces the caller's text.
bool OptionalText(ITwCsMedia& media, int32_t id, std::string& out)
{
    Variant v;
    if (FAILED(media.GetProperty(id, &v)))
        return false;
    const auto* text = v.Get<platform::BStr>();
    if (!text)
        return false;
    out = text->Utf8();
    return true;
}

// The order of the && matters: the variant is examined only after a successful read, and out
// changes only when it holds a number.
bool ItemInt(ITwCsMediaList& list, int32_t index, int32_t id, int32_t& out)
{
    Variant v;
    return SUCCEEDED(list.GetItemProperty(index, id, &v)) && AsInt(v, out);
}

bool ItemText(ITwCsMediaList& list, int32_t index, int32_t id, std::string& out)
{
    Variant v;
    if (FAILED(list.GetItemProperty(index, id, &v)))
        return false;
    const auto* text = v.Get<platform::BStr>();
    if (!text)
        return false;
    out = text->Utf8();
    return true;
}

// A failed read throws its own code, while a value that is no string throws E_INVALIDARG, so the
// two cases stay apart for the caller.
std::string RequiredItemText(ITwCsMediaList& list, int32_t index, int32_t id)
{
    Variant v;
    ThrowIfFailed(list.GetItemProperty(index, id, &v));
    const auto* text = v.Get<platform::BStr>();
    if (!text)
        ThrowTwCsException(E_INVALIDARG);
    return text->Utf8();
}

// The descriptor's list and its item count; an empty list fails with E_FAIL when
// refuseEmpty.
ComPtr<ITwCsMediaList> ListOf(ITwCsMedia& media, bool refuseEmpty, int32_t& count)
{
    ComPtr<ITwCsMediaList> list;
    ThrowIfFailed(media.QueryInterface(ITwCsMediaList::kIid, list.PutVoid()));
    // Guards the calls below against a query that reports success but hands back no pointer.
    if (!list)
        ThrowTwCsException(E_POINTER);
    count = 0;
    ThrowIfFailed(list->GetCount(&count));
    // A negative count is refused like zero. Without refuseEmpty it passes, and the callers' loops
    // then simply do not run.
    if (refuseEmpty && count <= 0)
        ThrowTwCsException(E_FAIL);
    return list;
}

// Appends empty tracks until index exists, so whichever pass comes first creates the entries and
// the other one finds them. With two tracks present, index 4 adds three and returns the fifth.
// index must not be negative, since the cast to size_t would make it a huge bound.
CTwCsCdrAudioTrack& TrackAt(CTwCsCdrAudioDisc& disc, int32_t index)
{
    while (disc.TrackCount() <= static_cast<size_t>(index))
        disc.AddTrack(std::make_unique<CTwCsCdrAudioTrack>());
    return *disc.TrackAt(static_cast<size_t>(index));
}

// Grows the file list in the way TrackAt grows the tracks, which keeps source and destination
// items paired by index.
CTwCsCdrDataFile& FileAt(CTwCsCdrDataDisc& disc, int32_t index)
{
    while (disc.FileCount() <= static_cast<size_t>(index))
        disc.AddFile(std::make_unique<CTwCsCdrDataFile>());
    return *disc.FileAt(static_cast<size_t>(index));
}

// A missing speed property throws, but a speed that the medium does not list is no error and is
// passed on as -1.
int32_t CheckedSpeed(ITwCsMedia& media, const CTwCsCdrMedia& medium)
{
    const int32_t speed = RequiredInt(media, twCsProp_WriteSpeed);
    return medium.HasWriteSpeed(static_cast<uint32_t>(speed)) ? speed : -1;
}

// Zero is the answer of WriteMethodOfMode for an unknown mode: mode 1 gives method 2, mode 3
// throws.
int32_t CheckedMethod(ITwCsMedia& media)
{
    const int32_t method = WriteMethodOfMode(RequiredInt(media, twCsProp_WriteMode));
    if (method == 0)
        ThrowTwCsException(E_INVALIDARG);
    return method;
}

} // namespace

int32_t WriteMethodOfMode(int32_t mode) noexcept
{
    // The zero pair ends the search before any comparison, so mode 0 cannot match and gets 0 like
    // an unknown mode.
    for (const auto& [m, method] : kWriteModes) {
        if (m == 0)
            break;
        if (m == mode)
            return method;
    }
    return 0;
}

void SetSourceToAudioDisc(ITwCsMedia* source, CTwCsCdrAudioDisc* disc)
{
    CTwCsCdrScope scope("CTwCsCdrConverter::SetSourceToAudioDisc");
    if (!source || !disc)
        ThrowTwCsException(E_FAIL);
    int32_t count = 0;
    const ComPtr<ITwCsMediaList> list = ListOf(*source, true, count);
    for (int32_t i = 0; i < count; ++i) {
        const std::string path = RequiredItemText(*list, i, platform::twcs::twCsProp_FilePath);
        // Tracks added before a refused path stay in the disc.
        if (!TrackAt(*disc, i).SetSourcePath(path)) {
            TraceRaw("ERROR: TW_E_CDR_FILE_NOT_FOUND");
            TraceRaw("\n");
            ThrowTwCsException(TW_E_CDR_FILE_NOT_FOUND);
        }
    }
}

// Each property is tried on its own, so an absent one does not hold up the next. text and value
// are shared by the reads, so every setter must stay behind its own test; otherwise it would store
// what an earlier property left there.
void SetDestinationToAudio(int32_t index, ITwCsMediaList& list, CTwCsCdrAudioTrack& track)
{
    CTwCsCdrScope scope("CTwCsCdrConverter::SetDestinationToAudio");
    std::string text;
    if (ItemText(list, index, platform::twcs::twCsProp_DisplayName, text))
        track.SetTitle(text);
    if (ItemText(list, index, twCsProp_Performer, text))
        track.SetPerformer(text);
    int32_t value = 0;
    if (ItemInt(list, index, twCsProp_PreGap, value))
        track.SetPreGap(static_cast<uint32_t>(value));
    if (ItemInt(list, index, twCsProp_TrackExtraValue, value))
        track.SetValue(value);
    // Zero and negative numbers clear the flag, whereas a missing property leaves it alone.
    if (ItemInt(list, index, twCsProp_TrackExtraFlag, value))
        track.SetFlag(value > 0);
    (void)ItemInt(list, index, twCsProp_TrackSpareFlag, value); // read and not kept
    if (ItemText(list, index, twCsProp_TrackExtraText, text))
        track.SetText(text);
    Variant values;
    if (SUCCEEDED(list.GetItemProperty(index, twCsProp_TrackValueList, &values)))
        if (const auto* array = values.Get<platform::Int32Array>())
            track.SetValueList(*array);
}

void SetDestinationToAudioDisc(ITwCsMedia* destination, CTwCsCdrAudioDisc* disc, const CTwCsCdrMedia& media)
{
    CTwCsCdrScope scope("CTwCsCdrConverter::SetDestinationToAudioDisc");
    if (!destination || !disc)
        ThrowTwCsException(E_FAIL);
    int32_t count = 0;
    const ComPtr<ITwCsMediaList> list = ListOf(*destination, true, count);
    for (int32_t i = 0; i < count; ++i)
        SetDestinationToAudio(i, *list, TrackAt(*disc, i));
    std::string text;
    if (OptionalText(*destination, platform::twcs::twCsProp_DisplayName, text))
        disc->SetTitle(text);
    if (OptionalText(*destination, twCsProp_Performer, text))
        disc->SetPerformer(text);
    if (OptionalText(*destination, twCsProp_DiscExtraText, text))
        disc->SetText(text);
    // Unlike the texts above, speed and mode are required: without either the conversion throws,
    // although the tracks are already filled.
    disc->SetWriteSpeed(CheckedSpeed(*destination, media));
    disc->SetWriteMethod(CheckedMethod(*destination));
}

void SetSourceToDataDisc(ITwCsMedia* source, CTwCsCdrDataDisc* disc)
{
    CTwCsCdrScope scope("CTwCsCdrConverter::SetSourceToDataDisc");
    if (!source || !disc)
        ThrowTwCsException(E_FAIL);
    int32_t count = 0;
    const ComPtr<ITwCsMediaList> list = ListOf(*source, true, count);
    for (int32_t i = 0; i < count; ++i) {
        const std::string path = RequiredItemText(*list, i, platform::twcs::twCsProp_FilePath);
        if (!FileAt(*disc, i).SetSourcePath(path))
            ThrowTwCsException(TW_E_CDR_FILE_NOT_FOUND, kKeyFileNotFound);
        // Logged once the path is accepted, so the trace of a failed run ends with the item before
        // the refused one.
        TraceRaw(FormatText("[%02d] %s\n", static_cast<int>(i), path.c_str()).c_str());
    }
}

void SetDestinationToDataDisc(ITwCsMedia* destination, CTwCsCdrDataDisc* disc, const CTwCsCdrMedia& media)
{
    CTwCsCdrScope scope("CTwCsCdrConverter::SetDestinationToDataDisc");
    if (!destination || !disc)
        ThrowTwCsException(E_FAIL);
    int32_t count = 0;
    // An empty list is accepted here, unlike in the other three passes; the files then keep the
    // disc paths they have.
    const ComPtr<ITwCsMediaList> list = ListOf(*destination, false, count);
    for (int32_t i = 0; i < count; ++i) {
        const std::string path = RequiredItemText(*list, i, platform::twcs::twCsProp_FilePath);
        if (!FileAt(*disc, i).SetDiscPath(path))
            ThrowTwCsException(TW_E_CDR_FILE_NOT_FOUND, kKeyFileNotFound);
        TraceRaw(FormatText("[%02d] %s\n", static_cast<int>(i), path.c_str()).c_str());
    }
    std::string volume;
    if (OptionalText(*destination, twCsProp_VolumeName, volume))
        disc->SetVolumeName(volume);
    // The close flag must be present, and any number other than zero sets it.
    disc->SetCloseDisc(RequiredInt(*destination, twCsProp_CloseDisc) != 0);
    disc->SetWriteSpeed(CheckedSpeed(*destination, media));
    disc->SetWriteMethod(CheckedMethod(*destination));
}

} // namespace twcscdr
