/*
 * Stores and reloads the scanned folders with their modules, and answers queries about them.
 * Writers and readers come in mirrored pairs, nested as list, folder and entry, and a reader must
 * take the fields in its writer's order. The first failing step ends the call with false, which
 * can leave a record half filled; Deserialize therefore parses into a local vector and moves it
 * into the list last. A scan goes folder by folder and updates the same records.
 */
#include "fxhost/vst/BwVstList.h"

#include <vector>

namespace fxhost {

namespace {

// Smallest serialised sizes, used to refuse counts the remaining bytes cannot hold.
constexpr size_t kMinText = 6;
// Tag, four texts, version and pair count: 4 + 24 + 4 + 4 = 36 bytes for an entry without pairs.
// Keep it in step with the entry's Write, since too large a value would refuse valid caches.
constexpr size_t kMinEntry = 4 + 4 * kMinText + 4 + 4;
// Tag, enabled flag, key path, second tag, three counts and scan root: 33 bytes for a folder whose
// lists are empty.
constexpr size_t kMinFolder = 4 + 1 + kMinText + 4 + 4 + 4 + 4 + kMinText;

bool WriteEntries(BW_WRITESTREAM& out, const std::vector<BW_VSTFILEDATA_vsthost2>& entries)
{
    if (!out.WriteInt(static_cast<int32_t>(entries.size())))
        return false;
    for (const auto& e : entries)
        if (!e.Write(out))
            return false;
    return true;
}

bool ReadEntries(BW_READSTREAM& in, std::vector<BW_VSTFILEDATA_vsthost2>& entries)
{
    int32_t n = 0;
    // The count is checked before the resize, so a damaged one cannot ask for a huge allocation:
    // 1000 entries need at least 36000 unread bytes.
    if (!in.ReadInt(n) || !in.CanHold(n, kMinEntry))
        return false;
    entries.resize(static_cast<size_t>(n));
    for (auto& e : entries)
        if (!e.Read(in))
            return false;
    return true;
}

} // namespace

bool BW_VSTFILEDATA_vsthost2::Write(BW_WRITESTREAM& out) const
{
    // The leading 2 is a format tag. Read refuses any other value, so a new layout needs a new tag
    // in both methods.
    if (!out.WriteInt(2) || !fileName.Serialize(out) || !fullPath.Serialize(out) || !product.Serialize(out) ||
        !vendor.Serialize(out) || !out.WriteInt(version) || !out.WriteInt(static_cast<int32_t>(pairs.size())))
        return false;
    for (const auto& [i, o] : pairs)
        if (!out.WriteInt(i) || !out.WriteInt(o))
            return false;
    return true;
}

bool BW_VSTFILEDATA_vsthost2::Read(BW_READSTREAM& in)
{
    int32_t v = 0, n = 0;
    if (!in.ReadInt(v) || v != 2 || !fileName.Deserialize(in) || !fullPath.Deserialize(in) ||
        !product.Deserialize(in) || !vendor.Deserialize(in) || !in.ReadInt(version) || !in.ReadInt(n) ||
        !in.CanHold(n, 8))
        return false;
    pairs.resize(static_cast<size_t>(n));
    for (auto& [i, o] : pairs)
        if (!in.ReadInt(i) || !in.ReadInt(o))
            return false;
    return true;
}

bool BW_VSTFOLDER::Write(BW_WRITESTREAM& out) const
{
    // Host name, vendor, version and module instance are not stored, because Scan sets them on
    // each run. A second tag stands ahead of the entry lists.
    if (!out.WriteInt(2) || !out.WriteByte(enabled ? 1 : 0) || !keyPath.Serialize(out) || !out.WriteInt(2) ||
        !WriteEntries(out, instruments) || !WriteEntries(out, effects) ||
        !out.WriteInt(static_cast<int32_t>(failed.size())))
        return false;
    for (const auto& f : failed)
        if (!f.Serialize(out))
            return false;
    return scanRoot.Serialize(out);
}

bool BW_VSTFOLDER::Read(BW_READSTREAM& in)
{
    int32_t v = 0, n = 0;
    uint8_t flag = 0;
    // v serves for both tags in turn. A flag byte other than 0 or 1 is taken as damage.
    if (!in.ReadInt(v) || v != 2 || !in.ReadByte(flag) || flag > 1 || !keyPath.Deserialize(in) || !in.ReadInt(v) ||
        v != 2 || !ReadEntries(in, instruments) || !ReadEntries(in, effects) || !in.ReadInt(n) ||
        !in.CanHold(n, kMinText))
        return false;
    enabled = flag == 1;
    failed.resize(static_cast<size_t>(n));
    for (auto& f : failed)
        if (!f.Deserialize(in))
            return false;
    return scanRoot.Deserialize(in);
}

BW_VSTLIST_effectlib1::BW_VSTLIST_effectlib1() : m_list(std::make_unique<BW_VSTPATHLIST_vstpathlist1>()) {}

void BW_VSTLIST_effectlib1::AddVstFolder(std::u16string_view path)
{
    // The key path identifies a folder; adding it again keeps the existing record and its scan
    // results.
    for (const auto& f : m_list->folders)
        if (f.keyPath.Equals(path))
            return;
    BW_VSTFOLDER folder;
    folder.keyPath = BW_WSTRING(path);
    folder.scanRoot = BW_WSTRING(path);
    m_list->folders.push_back(std::move(folder));
}

int32_t BW_VSTLIST_effectlib1::GetVstValue(bool instrument, int32_t folder) const noexcept
{
    if (folder < 0 || folder >= GetVstCount())
        return -1;
    const auto& f = m_list->folders[static_cast<size_t>(folder)];
    return static_cast<int32_t>(instrument ? f.instruments.size() : f.effects.size());
}

bool BW_VSTLIST_effectlib1::GetVstEntry(bool instrument, int32_t folder, int32_t entry, char16_t* name,
                                        char16_t* path, char16_t* product, char16_t* vendor, int32_t size,
                                        int32_t* version, std::vector<std::pair<int32_t, int32_t>>* pairs) const
{
    const int32_t count = GetVstValue(instrument, folder);
    // A bad folder index gives a count of -1, so even entry 0 fails here, before the folder is
    // indexed.
    if (entry < 0 || entry >= count)
        return false;
    const auto& f = m_list->folders[static_cast<size_t>(folder)];
    const auto& e = (instrument ? f.instruments : f.effects)[static_cast<size_t>(entry)];
    // The one size applies to all four text buffers, so each must have that much room. Only
    // version and pairs are checked for null.
    BwWideStrCopyN(name, size, e.fileName.View());
    BwWideStrCopyN(path, size, e.fullPath.View());
    BwWideStrCopyN(product, size, e.product.View());
    BwWideStrCopyN(vendor, size, e.vendor.View());
    if (version)
        *version = e.version;
    if (pairs)
        *pairs = e.pairs;
    return true;
}

bool BW_VSTLIST_effectlib1::ScanVstPlugins(std::u16string_view hostName, std::u16string_view hostVendor,
                                           int32_t hostVersion, BwVstScanCallback callback, intptr_t user,
                                           void* moduleInstance)
{
    for (auto& f : m_list->folders) {
        // A disabled folder is passed over and keeps its earlier results.
        if (!f.enabled)
            continue;
        // A cancelled scan stops here. Folders already done keep their new results, while the
        // cancelled one keeps its old lists, as Scan replaces them only at its end. The path list
        // itself serves as the host interface and ignores editor size requests.
        if (!f.Scan(callback, user, hostName, hostVendor, hostVersion, m_list->depth, m_list.get(), moduleInstance,
                    m_list->options))
            return false;
    }
    return true;
}

bool BW_VSTLIST_effectlib1::Serialize(BW_WRITESTREAM& out) const
{
    if (!out.WriteInt(2) || !out.WriteInt(static_cast<int32_t>(m_list->folders.size())))
        return false;
    for (const auto& f : m_list->folders)
        if (!f.Write(out))
            return false;
    return out.WriteInt(m_list->depth);
}

bool BW_VSTLIST_effectlib1::Deserialize(BW_READSTREAM& in)
{
    int32_t version = 0, count = 0;
    // Version 1 records end after the folders, and version 2 adds the depth. Both are read, but
    // Serialize writes only version 2.
    if (!in.ReadInt(version) || (version != 1 && version != 2) || !in.ReadInt(count) ||
        !in.CanHold(count, kMinFolder))
        return false;
    std::vector<BW_VSTFOLDER> folders(static_cast<size_t>(count));
    for (auto& f : folders)
        if (!f.Read(in))
            return false;
    // Starts from the current depth, which a version 1 record leaves unchanged.
    int32_t depth = m_list->depth;
    if (version == 2 && !in.ReadInt(depth))
        return false;
    // Nothing can fail from here on, so folders and depth change together or not at all.
    m_list->folders = std::move(folders);
    m_list->depth = depth;
    return true;
}

bool BW_VSTLIST_effectlib1::SaveVstList(platform::IStream* stream) const
{
    BW_WRITESTREAM out;
    // The record is built in memory first, so a failed Serialize writes nothing to the stream.
    return Serialize(out) && BwWriteFramed(stream, out);
}

bool BW_VSTLIST_effectlib1::LoadVstList(platform::IStream* stream)
{
    BW_READSTREAM in;
    return BwReadFramed(stream, in) && Deserialize(in);
}

} // namespace fxhost
