/*
 * Keeps the lists of DirectX plug-ins, filled either by a scan of the machine or from a stored
 * record. A scan collects instrument class ids and filter entries, then puts the position of each
 * accepted entry into one of two index lists. Those positions mean something only for the entries
 * they were made from, so the lists and the entries have to be replaced or cleared together. A
 * lookup goes from an index list to an entry and copies out its name and class id. Saving builds
 * the whole record in memory before framing it onto the stream, and loading takes the same path
 * backwards.
 */
#include "fxhost/dx/BwDxList.h"

#include "fxhost/base/BwFaultGuard.h"
#include "fxhost/base/BwFramed.h"
#include "fxhost/wnd/BwPath.h"
#include "platform/com/ComPtr.h"
#include "platform/filtergraph/ClassRegistry.h"
#include "platform/filtergraph/FilterGraph.h"
#include "platform/filtergraph/Persist.h"

namespace fxhost {

namespace {

// The layout is a fixed 16 bytes: 4 for Data1, 2 each for Data2 and Data3 with the low byte first,
// then the 8 of Data4 in order. The shifts keep the two middle fields independent of the machine's
// byte order: a Data2 of 0x3046 goes out as 46 30.
bool WriteGuid(BW_WRITESTREAM& out, const platform::GUID& g)
{
    const auto d2 = g.Data2, d3 = g.Data3;
    const uint8_t b[4] = {static_cast<uint8_t>(d2), static_cast<uint8_t>(d2 >> 8), static_cast<uint8_t>(d3),
                          static_cast<uint8_t>(d3 >> 8)};
    return out.WriteInt(static_cast<int32_t>(g.Data1)) && out.Write(b, 1, 4) && out.Write(g.Data4, 1, 8);
}

bool ReadGuid(BW_READSTREAM& in, platform::GUID& g)
{
    int32_t d1 = 0;
    uint8_t b[4];
    if (!in.ReadInt(d1) || !in.Read(b, 1, 4) || !in.Read(g.Data4, 1, 8))
        return false;
    // The first three fields are set only after all 16 bytes were read, so a short read leaves
    // them as they were. Bytes 46 30 combine to 0x46 | 0x30 << 8 = 0x3046, the reverse of
    // WriteGuid.
    g.Data1 = static_cast<uint32_t>(d1);
    g.Data2 = static_cast<uint16_t>(b[0] | (b[1] << 8));
    g.Data3 = static_cast<uint16_t>(b[2] | (b[3] << 8));
    return true;
}

bool WriteInts(BW_WRITESTREAM& out, const std::vector<int32_t>& v)
{
    if (!out.WriteInt(static_cast<int32_t>(v.size())))
        return false;
    for (int32_t x : v)
        if (!out.WriteInt(x))
            return false;
    return true;
}

// The count is tested at 4 bytes an index before the resize, so that a damaged count does not
// decide the allocation. With entryCount 3 the values 0 to 2 pass; with no entries only an empty
// list does. On false v may be partly filled and must be thrown away.
bool ReadIndices(BW_READSTREAM& in, std::vector<int32_t>& v, size_t entryCount)
{
    int32_t n = 0;
    if (!in.ReadInt(n) || !in.CanHold(n, 4))
        return false;
    v.resize(static_cast<size_t>(n));
    for (int32_t& x : v)
        if (!in.ReadInt(x) || x < 0 || static_cast<size_t>(x) >= entryCount)
            return false;
    return true;
}

} // namespace

void BW_DXENUMERATOR::ClearLists()
{
    m_effects.clear();
    m_instruments.clear();
    instrumentClsids.clear();
    entries.clear();
}

bool BW_DXENUMERATOR::ScanFilters(DxScanCallback callback, void* user)
{
    m_effects.clear();
    m_instruments.clear();
    instrumentClsids.clear();
    entries.clear();
    // The order matters: classifying compares the entries with instrumentClsids, so both have to
    // be filled before it runs.
    EnumDxInstruments();
    EnumDxEffects();
    return ClassifyEntries(callback, user);
}

void BW_DXENUMERATOR::EnumDxInstruments()
{
    constexpr int32_t kMachine = 2;
    BW_WSTRING name;
    // The index moves on even when a name is no class id, so one odd subkey does not end the walk;
    // only a failed enumeration does.
    for (int32_t i = 0; BwRegEnumSubKey(kMachine, u"Software\\Classes\\MfxSoftSynths", i, name); ++i) {
        platform::GUID clsid{};
        if (platform::GuidFromString(name.Utf8(), clsid))
            instrumentClsids.push_back(clsid);
    }
}

void BW_DXENUMERATOR::EnumDxEffects()
{
    // The filter mapper that would name the audio filters cannot be made on this
    // system, and without it the entry list stays empty.
    entries.clear();
}

bool BW_DXENUMERATOR::ClassifyEntries(DxScanCallback callback, void* user)
{
    const auto total = static_cast<int32_t>(entries.size());
    for (int32_t i = 0; i < total; ++i) {
        const BW_DXENTRY& entry = entries[static_cast<size_t>(i)];
        // False at code 0 ends the scan but keeps what was classified so far. False at code 1
        // skips the entry before its filter is made, so it gets neither code 2 nor code 4. Without
        // a callback every entry is tested.
        if (callback != nullptr) {
            if (!callback(entry.name.GetText(), &entry, 0, total, i, user))
                return false;
            if (!callback(entry.name.GetText(), &entry, 1, total, i, user))
                continue;
        }
        if (IsUsableDxFilter(entry.clsid)) {
            (IsInstrumentClsid(entry.clsid) ? m_instruments : m_effects).push_back(i);
            if (callback != nullptr)
                (void)callback(entry.name.GetText(), &entry, 2, total, i, user);
        } else if (callback != nullptr) {
            (void)callback(entry.name.GetText(), &entry, 4, total, i, user);
        }
    }
    return true;
}

bool BW_DXENUMERATOR::IsUsableDxFilter(const platform::GUID& clsid)
{
    namespace fg = platform::fg;
    platform::IUnknown* filter = nullptr;
    // The plug-in's own code makes, answers and releases the filter: a fault there rejects it.
    HRESULT made = E_FAIL;
    if (!BwGuardedCall([&] {
            made = fg::ClassRegistry::Instance().CreateInstance(clsid, fg::IBaseFilter::kIid,
                                                                reinterpret_cast<void**>(&filter));
        }) ||
        FAILED(made) || filter == nullptr)
        return false;
    // Stays false unless both queries succeed, and is set last, so a fault on the way rejects the
    // filter. The closing Release has a guarded call of its own and therefore still runs after
    // such a fault.
    bool usable = false;
    (void)BwGuardedCall([&] {
        // Only the answer counts, so each interface is released at once and its pointer is not
        // used again.
        void* persist = nullptr;
        if (filter->QueryInterface(fg::IPersistStream::kIid, &persist) == S_OK && persist != nullptr) {
            static_cast<platform::IUnknown*>(persist)->Release();
            void* pages = nullptr;
            if (filter->QueryInterface(fg::ISpecifyPropertyPages::kIid, &pages) == S_OK && pages != nullptr) {
                static_cast<platform::IUnknown*>(pages)->Release();
                usable = true;
            }
        }
    });
    (void)BwGuardedCall([&] { filter->Release(); });
    return usable;
}

bool BW_DXENUMERATOR::IsInstrumentClsid(const platform::GUID& clsid) const noexcept
{
    for (const platform::GUID& g : instrumentClsids)
        if (g == clsid)
            return true;
    return false;
}

// Record order: version 2, class ids, entries, instrument indices, effect indices, each list led
// by its count. The entries must precede the index lists because ReadDxRecord checks every index
// against the number of entries already read.
bool BW_DXENUMERATOR::WriteDxRecord(BW_WRITESTREAM& out) const
{
    if (!out.WriteInt(2) || !out.WriteInt(static_cast<int32_t>(instrumentClsids.size())))
        return false;
    for (const auto& g : instrumentClsids)
        if (!WriteGuid(out, g))
            return false;
    if (!out.WriteInt(static_cast<int32_t>(entries.size())))
        return false;
    for (const auto& e : entries)
        if (!WriteGuid(out, e.clsid) || !e.name.Serialize(out))
            return false;
    return WriteInts(out, m_instruments) && WriteInts(out, m_effects);
}

bool BW_DXENUMERATOR::ReadDxRecord(BW_READSTREAM& in)
{
    int32_t version = 0;
    if (!in.ReadInt(version) || version != 2)
        return false; // lists untouched
    // Parsing into a separate object keeps a half-read record from mixing with the current lists.
    BW_DXENUMERATOR fresh;
    int32_t n = 0;
    bool ok = in.ReadInt(n) && in.CanHold(n, 16);
    if (ok) {
        fresh.instrumentClsids.resize(static_cast<size_t>(n));
        // Once ok is false the short circuit stops further reads, although the loop still runs to
        // its end.
        for (auto& g : fresh.instrumentClsids)
            ok = ok && ReadGuid(in, g);
    }
    // An entry is counted as at least 22 bytes, 16 for the class id and 6 for the name, before
    // memory is set aside for the entries.
    ok = ok && in.ReadInt(n) && in.CanHold(n, 16 + 6);
    if (ok) {
        fresh.entries.resize(static_cast<size_t>(n));
        for (auto& e : fresh.entries)
            ok = ok && ReadGuid(in, e.clsid) && e.name.Deserialize(in);
    }
    ok = ok && ReadIndices(in, fresh.m_instruments, fresh.entries.size()) &&
         ReadIndices(in, fresh.m_effects, fresh.entries.size());
    if (!ok) {
        ClearLists(); // a record cut short after its version empties the lists
        return false;
    }
    *this = std::move(fresh);
    return true;
}

bool BW_DXENUMERATOR::Entry(const std::vector<int32_t>& list, int32_t i, BW_WSTRING& name,
                            platform::GUID& clsid) const
{
    if (i < 0 || static_cast<size_t>(i) >= list.size())
        return false;
    const int32_t at = list[static_cast<size_t>(i)];
    // The index lists and entries can also be filled directly from outside, without the check in
    // ReadIndices, so the position is tested again here.
    if (at < 0 || static_cast<size_t>(at) >= entries.size())
        return false;
    name.Assign(entries[static_cast<size_t>(at)].name.View());
    clsid = entries[static_cast<size_t>(at)].clsid;
    return true;
}

bool BW_DXENUMERATOR::GetEffectEntry(int32_t i, BW_WSTRING& name, platform::GUID& clsid) const
{
    return Entry(m_effects, i, name, clsid);
}

bool BW_DXENUMERATOR::GetInstrumentEntry(int32_t i, BW_WSTRING& name, platform::GUID& clsid) const
{
    return Entry(m_instruments, i, name, clsid);
}

bool BW_DXLIST::SaveDxList(platform::IStream* stream) const
{
    BW_WRITESTREAM out;
    return m_enum.WriteDxRecord(out) && BwWriteFramed(stream, out);
}

bool BW_DXLIST::LoadDxList(platform::IStream* stream)
{
    BW_READSTREAM in;
    // If the frame cannot be read the record is not parsed and the current lists stay.
    return BwReadFramed(stream, in) && m_enum.ReadDxRecord(in);
}

bool BW_DXLIST::GetDxEntry(bool instrument, int32_t index, char16_t* name, int32_t size,
                           platform::GUID* clsid) const
{
    BW_WSTRING text;
    platform::GUID g{};
    // On failure neither name nor clsid is written.
    if (!(instrument ? m_enum.GetInstrumentEntry(index, text, g) : m_enum.GetEffectEntry(index, text, g)))
        return false;
    BwWideStrCopyN(name, size, text.View());
    if (clsid)
        *clsid = g;
    return true;
}

} // namespace fxhost
