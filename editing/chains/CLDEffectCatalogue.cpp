/*
 * Merges the installed plug-ins with INI files into numbered effect lists and answers queries on
 * them by list and index. Build takes the VST and DirectX entries from an IEffectListSource, sorts
 * them, reads the special effects and the blacklist, then takes plug-ins named as special out of
 * their ordinary group and removes blacklisted ones. The getters read what Build leaves in the
 * members, so the lists are empty until it has run, and a rebuild destroys the entries that
 * earlier GetEntry pointers refer to. The surround reader and the unit lookup work on lists passed
 * in by the caller instead.
 */
#include "editing/chains/CLDEffectCatalogue.h"

#include "effects/chain/CEffectUnit.h"
#include "effects/effect-list/CEffectListManager.h"
#include "model/formats/CEffectDescriptor.h"
#include "platform/com/Guid.h"
#include "platform/module/Module.h"
#include "platform/text/IniFile.h"
#include "shell/startup/CBrantwellApp.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

// Folds only A to Z, so the result does not depend on the locale. The size check comes first
// because this form of std::equal would otherwise read past the end of a shorter b.
bool SameNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The file name without folder and extension; '\' counts as a separator too, since
// stored paths may come from documents written elsewhere.
std::string Stem(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the last dot counts, so "fx\Echo.v2.dll" gives "Echo.v2". A dot in first place is kept
    // as part of the name, since cutting there would leave nothing.
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

// Returns 0 to 15, or -1 for a character that is no hex digit; HexByte relies on the negative
// value to reject the text.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two hex digits at `at` as a signed byte; false when they are not both there.
bool HexByte(const std::string& text, size_t at, int* value)
{
    if (at + 2 > text.size())
        return false;
    const int high = HexDigit(text[at]), low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0)
        return false;
    *value = static_cast<int8_t>(static_cast<uint8_t>(high * 16 + low));
    return true;
}

// Reads the file's sections; E_FAIL when it is missing or unreadable.
HRESULT LoadIni(const std::string& path, platform::IniFile& ini)
{
    // The error_code overload reports file system trouble as false instead of throwing, so a
    // missing file, a folder of that name and an inaccessible path all end in E_FAIL.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return E_FAIL;
    return FAILED(ini.Load(path)) ? E_FAIL : S_OK;
}

// Erases at most one entry, so a second entry that also matches stays in the list. No match leaves
// the list as it was.
template <class Pred>
void RemoveFirst(TLDEffectEntries& list, Pred&& match)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return match(*e); });
    if (it != list.end())
        list.erase(it);
}

} // namespace

int CEffectListManagerSource::GetVstCount()
{
    return m_manager != nullptr ? m_manager->GetVstCount() : 0;
}

// The pairs are replaced even when the manager reports a failure, so callers must test the result
// before using them. With no manager, the outputs are left untouched.
HRESULT CEffectListManagerSource::GetVstEntry(int index, std::string* path, std::vector<std::pair<int, int>>* pairs)
{
    if (m_manager == nullptr)
        return E_FAIL;
    std::vector<std::pair<int32_t, int32_t>> arrangements;
    const HRESULT hr = m_manager->GetVstEntry(index, nullptr, nullptr, nullptr, path, &arrangements);
    if (pairs != nullptr) {
        pairs->clear();
        for (const auto& [in, out] : arrangements)
            pairs->emplace_back(in, out);
    }
    return hr;
}

int CEffectListManagerSource::GetDxCount()
{
    return m_manager != nullptr ? m_manager->GetDxCount() : 0;
}

// The class text is written only on success, and a null classText skips the conversion.
HRESULT CEffectListManagerSource::GetDxEntry(int index, std::string* name, std::string* classText)
{
    if (m_manager == nullptr)
        return E_FAIL;
    platform::GUID id = platform::GUID_NULL;
    const HRESULT hr = m_manager->GetDxName(index, name, &id);
    if (SUCCEEDED(hr) && classText != nullptr)
        *classText = platform::GuidToString(id);
    return hr;
}

std::vector<std::pair<int, int>> ParseSpeakerArrangement(const std::string& text)
{
    std::vector<std::pair<int, int>> pairs;
    int count = 0;
    // A count with nothing after it yields no pairs, just like text that does not start with two
    // hex digits.
    if (text.size() <= 2 || !HexByte(text, 0, &count))
        return pairs;
    // HexByte sign-extends, so the count is turned back into 0 to 255 here: "FF" arrives as -1 and
    // means 255 pairs.
    const int wanted = static_cast<uint8_t>(static_cast<int8_t>(count));
    for (int i = 0; i < wanted; ++i) {
        int in = 0, out = 0;
        // Each pair takes four characters after the two of the count. "020102FF06" has count 2,
        // reads (1, 2) at offset 2 and (-1, 6) at offset 6. A pair that is cut short or malformed
        // ends the loop, and the pairs before it are kept.
        const size_t at = 2 + static_cast<size_t>(i) * 4;
        if (!HexByte(text, at, &in) || !HexByte(text, at + 2, &out))
            break;
        pairs.emplace_back(in, out);
    }
    return pairs;
}

CLDEffectCatalogue::CLDEffectCatalogue()
{
    // A failure to find the program folder must not escape the constructor. The folder is then
    // empty, and IniPath gives bare file names that resolve against the current directory until
    // SetIniFolder is called.
    try {
        m_iniFolder = platform::ProgramFolder().string();
    } catch (...) {
        m_iniFolder.clear();
    }
}

std::string CLDEffectCatalogue::IniPath(const char* file) const
{
    return (std::filesystem::path(m_iniFolder) / file).string();
}

// Maps the public list numbers to the members. The blacklist has no number, so it can't be reached
// through the getters.
const TLDEffectEntries* CLDEffectCatalogue::List(int list) const noexcept
{
    switch (list) {
    case 1:
        return &m_special;
    case 2:
        return &m_vst;
    case 3:
        return &m_dx;
    default:
        return nullptr;
    }
}

HRESULT CLDEffectCatalogue::ReadSpecialEffects(TLDEffectEntries& out) const
{
    // Cleared before the file is opened, so a failed read leaves no entries from an earlier one.
    out.clear();
    platform::IniFile ini;
    if (FAILED(LoadIni(IniPath(kSpecialFile), ini)))
        return E_FAIL;
    // A folder set by SetImageFolder wins; the settings are asked only when none was set.
    std::string images = m_imageFolder;
    if (images.empty())
        GetImageDataPath(images);
    // Trailing separators go, because the logo path is joined with its own "/" below: "img//" and
    // "img" both give "img/a.png".
    while (!images.empty() && (images.back() == '/' || images.back() == '\\'))
        images.pop_back();
    static const std::pair<const char*, int> kTypes[] = {
        {"VST", TLDEffectEntry::kVst},
        {"DX", TLDEffectEntry::kDx},
        {"BRISHOLMEQ", TLDEffectEntry::kStereoEq},
        {"BRISHOLMINFLATOR", TLDEffectEntry::kInflator},
        {"BRISHOLMNOISERESTORER", TLDEffectEntry::kRestorer},
        {"BRISHOLMMULTI5BANDEQ", TLDEffectEntry::kMultiEq}};
    for (const std::string& section : ini.SectionNames()) {
        const std::string type = ini.GetString(section, "Type", "");
        // The type is matched without regard to case. A section with a missing or unknown type is
        // skipped and does not fail the read.
        const auto known = std::find_if(std::begin(kTypes), std::end(kTypes),
                                        [&](const auto& t) { return SameNoCase(type, t.first); });
        if (known == std::end(kTypes))
            continue;
        auto entry = std::make_unique<TLDEffectEntry>();
        entry->kind = known->second;
        // The section title is the display name, while "Id" is the text that Build and
        // FindCatalogueEntryOfUnit match against. The entry's id stays 0 here, and Build fills it
        // in.
        entry->name = section;
        entry->idText = ini.GetString(section, "Id", "");
        const std::string logo = ini.GetString(section, "Logo", "");
        if (!logo.empty())
            entry->logo = images + "/" + logo;
        entry->speakerPairs = ParseSpeakerArrangement(ini.GetString(section, "SpeakerArrangement", ""));
        out.push_back(std::move(entry));
    }
    return S_OK;
}

HRESULT CLDEffectCatalogue::ReadEffectBlacklist(TLDEffectEntries& out) const
{
    out.clear();
    platform::IniFile ini;
    if (FAILED(LoadIni(IniPath(kBlacklistFile), ini)))
        return E_FAIL;
    for (const std::string& section : ini.SectionNames()) {
        const std::string type = ini.GetString(section, "Type", "");
        // Zero can mark an unknown type because the entry kinds start at 2. Built-in effects can't
        // be blacklisted this way, since only VST and DX are recognised.
        const int kind = SameNoCase(type, "VST") ? TLDEffectEntry::kVst : SameNoCase(type, "DX") ? TLDEffectEntry::kDx : 0;
        if (kind == 0)
            continue;
        auto entry = std::make_unique<TLDEffectEntry>();
        entry->kind = kind;
        entry->name = section;
        entry->idText = ini.GetString(section, "Id", "");
        out.push_back(std::move(entry));
    }
    return S_OK;
}

// Build does not call this reader; the caller owns the resulting list. Besides plug-ins it accepts
// the "MIXDOWN" type, which the other two readers skip.
HRESULT CLDEffectCatalogue::ReadSurroundEffects(TLDEffectEntries& out) const
{
    out.clear();
    platform::IniFile ini;
    if (FAILED(LoadIni(IniPath(kSurroundFile), ini)))
        return E_FAIL;
    for (const std::string& section : ini.SectionNames()) {
        const std::string type = ini.GetString(section, "Type", "");
        int kind = 0;
        if (SameNoCase(type, "VST"))
            kind = TLDEffectEntry::kVst;
        else if (SameNoCase(type, "DX"))
            kind = TLDEffectEntry::kDx;
        else if (SameNoCase(type, "MIXDOWN"))
            kind = TLDEffectEntry::kMixdown;
        if (kind == 0)
            continue;
        auto entry = std::make_unique<TLDEffectEntry>();
        entry->kind = kind;
        entry->idText = ini.GetString(section, "Id", "");
        // The display name comes from "Id" here, not from the section title as in the other
        // readers.
        entry->name = entry->idText;
        entry->path = ini.GetString(section, "PATH", "");
        entry->inChannels = ini.GetInt(section, "IN", 0);
        entry->outChannels = ini.GetInt(section, "OUT", 0);
        out.push_back(std::move(entry));
    }
    return S_OK;
}

// The order of steps matters: the plug-in groups are filled first, special entries then claim
// plug-ins from them, and the blacklist is applied last. When a reader fails, the sorted plug-in
// groups remain; if it was the blacklist reader, the special entries also remain, not yet matched
// to plug-ins.
HRESULT CLDEffectCatalogue::Build(IEffectListSource* lists)
{
    m_special.clear();
    m_vst.clear();
    m_dx.clear();
    m_blacklist.clear();

    if (lists != nullptr) {
        const int vstCount = lists->GetVstCount();
        for (int i = 0; i < vstCount; ++i) {
            std::string path;
            std::vector<std::pair<int, int>> pairs;
            if (FAILED(lists->GetVstEntry(i, &path, &pairs)))
                continue;
            std::error_code error;
            // Listed plug-ins whose file has gone are left out. The error_code keeps an
            // inaccessible path from throwing.
            if (path.empty() || !std::filesystem::exists(path, error))
                continue;
            auto entry = std::make_unique<TLDEffectEntry>();
            entry->kind = TLDEffectEntry::kVst;
            // The source index is stored because skipping, sorting and erasing change positions in
            // m_vst. If entry 0 is skipped, the first one stored still has id 1.
            entry->id = i;
            entry->name = entry->idText = Stem(path);
            entry->speakerPairs = std::move(pairs);
            m_vst.push_back(std::move(entry));
        }
        const int dxCount = lists->GetDxCount();
        for (int i = 0; i < dxCount; ++i) {
            auto entry = std::make_unique<TLDEffectEntry>();
            if (FAILED(lists->GetDxEntry(i, &entry->name, &entry->idText)))
                continue;
            entry->kind = TLDEffectEntry::kDx;
            entry->id = i;
            m_dx.push_back(std::move(entry));
        }
    }
    auto byName = [](const auto& a, const auto& b) { return a->name < b->name; };
    // Names compare by character code, so "Zed" sorts before "amp". The stable sort keeps entries
    // of equal name in source order.
    std::stable_sort(m_vst.begin(), m_vst.end(), byName);
    std::stable_sort(m_dx.begin(), m_dx.end(), byName);

    if (HRESULT hr = ReadSpecialEffects(m_special); FAILED(hr))
        return hr;
    if (HRESULT hr = ReadEffectBlacklist(m_blacklist); FAILED(hr))
        return hr;

    // A plug-in named as a special effect is listed in the special group alone; one
    // that is not installed drops its special entry.
    for (size_t k = m_special.size(); k-- > 0;) {
        // Walking from the end means an erase shifts only entries already handled. It also decides
        // duplicates: when two special entries name the same single plug-in, the later one claims
        // it and the earlier one is dropped.
        TLDEffectEntry& special = *m_special[k];
        bool keep = true;
        if (special.kind == TLDEffectEntry::kVst || special.kind == TLDEffectEntry::kDx) {
            TLDEffectEntries& group = special.kind == TLDEffectEntry::kVst ? m_vst : m_dx;
            // For a VST this compares with the file stem, for DirectX with the class text; case
            // must match here.
            auto it = std::find_if(group.begin(), group.end(),
                                   [&](const auto& e) { return e->idText == special.idText; });
            keep = it != group.end();
            if (keep) {
                special.id = (*it)->id;
                // The pairs from the INI file stay in front and the plug-in's own follow;
                // duplicates are not removed.
                if (special.kind == TLDEffectEntry::kVst)
                    special.speakerPairs.insert(special.speakerPairs.end(), (*it)->speakerPairs.begin(),
                                                (*it)->speakerPairs.end());
                // Erasing destroys the ordinary entry, so its id and pairs have to be copied
                // before this.
                group.erase(it);
            }
        } else if (special.kind == TLDEffectEntry::kStereoEq) {
            // Built-in effects have no plug-in index, so each kind gets a fixed id and is kept
            // without a lookup.
            special.id = 0;
        } else if (special.kind == TLDEffectEntry::kInflator) {
            special.id = 1;
        } else if (special.kind == TLDEffectEntry::kRestorer) {
            special.id = 2;
        } else if (special.kind == TLDEffectEntry::kMultiEq) {
            special.id = 3;
        } else {
            keep = false;
        }
        if (!keep)
            m_special.erase(m_special.begin() + static_cast<std::ptrdiff_t>(k));
    }

    // Only the ordinary groups are filtered. A plug-in already claimed by a special entry is no
    // longer in them, so blacklisting it does not remove the special entry.
    for (const auto& banned : m_blacklist) {
        if (banned->kind != TLDEffectEntry::kVst && banned->kind != TLDEffectEntry::kDx)
            continue;
        RemoveFirst(banned->kind == TLDEffectEntry::kVst ? m_vst : m_dx,
                    [&](const TLDEffectEntry& e) { return e.idText == banned->idText; });
    }
    return S_OK;
}

HRESULT CLDEffectCatalogue::GetEffectCount(int list, int* count) const
{
    const TLDEffectEntries* entries = List(list);
    if (entries == nullptr || count == nullptr)
        return E_INVALIDARG;
    *count = static_cast<int>(entries->size());
    return S_OK;
}

// The catalogue keeps ownership of the returned entry, and the pointer must not be used after the
// next Build.
const TLDEffectEntry* CLDEffectCatalogue::GetEntry(int list, int index) const
{
    const TLDEffectEntries* entries = List(list);
    if (entries == nullptr || index < 0 || index >= static_cast<int>(entries->size()))
        return nullptr;
    return (*entries)[static_cast<size_t>(index)].get();
}

HRESULT CLDEffectCatalogue::GetEffectName(int list, int index, std::string* name) const
{
    // The list is tested separately because GetEntry returns null for a bad list and a bad index
    // alike, and the two need different results.
    if (List(list) == nullptr || name == nullptr)
        return E_INVALIDARG;
    const TLDEffectEntry* entry = GetEntry(list, index);
    if (entry == nullptr)
        return E_FAIL;
    *name = entry->name;
    return S_OK;
}

HRESULT CLDEffectCatalogue::GetEffectSpeakerArrangements(int list, int index,
                                                         std::vector<std::pair<int, int>>* pairs) const
{
    if ((list != 1 && list != 2) || pairs == nullptr)
        return E_FAIL;
    const TLDEffectEntry* entry = GetEntry(list, index);
    if (entry == nullptr)
        return E_FAIL;
    *pairs = entry->speakerPairs;
    return S_OK;
}

// Returns a pointer into the list passed in, so it lives no longer than that entry. A null unit,
// or one without a descriptor, matches nothing.
const TLDEffectEntry* CLDEffectCatalogue::FindCatalogueEntryOfUnit(const TLDEffectEntries& special, CEffectUnit* unit)
{
    const CEffectDescriptor* descriptor = unit != nullptr ? unit->GetDescriptor() : nullptr;
    if (descriptor == nullptr)
        return nullptr;
    auto first = [&](auto&& match) -> const TLDEffectEntry* {
        for (const auto& e : special)
            if (match(*e))
                return e.get();
        return nullptr;
    };
    switch (descriptor->m_nKind) {
    case CEffectDescriptor::kKindDx: {
        const std::string id = platform::GuidToString(descriptor->m_clsid);
        // Ignoring case lets an "Id" written in lower-case hex match, but its braces and dashes
        // must agree with the text GuidToString makes.
        return first([&](const TLDEffectEntry& e) { return SameNoCase(e.idText, id); });
    }
    case CEffectDescriptor::kKindVst: {
        // The path is reduced to its stem as in Build, so a unit is recognised whatever folder its
        // plug-in was stored under.
        const std::string stem = Stem(descriptor->m_wszVstPath);
        return first([&](const TLDEffectEntry& e) { return SameNoCase(e.idText, stem); });
    }
    case CEffectDescriptor::kKindStereoEq:
    case CEffectDescriptor::kKindInflator:
    case CEffectDescriptor::kKindRestorer:
    case CEffectDescriptor::kKindMultiChannelEq: {
        static const int kEntryKinds[] = {TLDEffectEntry::kStereoEq, TLDEffectEntry::kInflator,
                                          TLDEffectEntry::kRestorer, TLDEffectEntry::kMultiEq};
        // The offset from kKindStereoEq indexes the table, so the four descriptor kinds must stay
        // consecutive and in the order of the table. Stereo EQ gives index 0.
        const int kind = kEntryKinds[descriptor->m_nKind - CEffectDescriptor::kKindStereoEq];
        return first([&](const TLDEffectEntry& e) { return e.kind == kind; });
    }
    default:
        return nullptr;
    }
}
