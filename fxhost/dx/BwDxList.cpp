#include "fxhost/dx/BwDxList.h"

#include "fxhost/base/BwFramed.h"

namespace fxhost {

namespace {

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

bool BW_DXENUMERATOR::ScanFilters(DxScanCallback, void*)
{
    // No DirectShow filter mapper exists here: no instruments, no entries, and the
    // scan succeeds with both index lists empty.
    ClearLists();
    return true;
}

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
    BW_DXENUMERATOR fresh;
    int32_t n = 0;
    bool ok = in.ReadInt(n) && in.CanHold(n, 16);
    if (ok) {
        fresh.instrumentClsids.resize(static_cast<size_t>(n));
        for (auto& g : fresh.instrumentClsids)
            ok = ok && ReadGuid(in, g);
    }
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
    return BwReadFramed(stream, in) && m_enum.ReadDxRecord(in);
}

bool BW_DXLIST::GetDxEntry(bool instrument, int32_t index, char16_t* name, int32_t size,
                           platform::GUID* clsid) const
{
    BW_WSTRING text;
    platform::GUID g{};
    if (!(instrument ? m_enum.GetInstrumentEntry(index, text, g) : m_enum.GetEffectEntry(index, text, g)))
        return false;
    BwWideStrCopyN(name, size, text.View());
    if (clsid)
        *clsid = g;
    return true;
}

} // namespace fxhost
