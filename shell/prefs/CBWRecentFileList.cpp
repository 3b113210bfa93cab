/*
 * Keeps the recent-project list in two parallel vectors, paths and display texts, where one index
 * means one entry. The constructor fills them from numbered registry values, Add reorders them in
 * memory only, and both removal methods erase from them and write at once through Save. The
 * destructor saves again, which is how additions reach the registry when no removal came after
 * them. A change to one vector without the other would pair texts with the wrong paths.
 */
#include "shell/prefs/CBWRecentFileList.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/registry/Registry.h"
#include "shell/common/MessageBox.h"
#include "shell/prefs/PreferenceValues.h"

namespace {

constexpr const char* kSection = "Recent Files";

CBWRegistry RecentKey()
{
    CBWRegistry reg;
    reg.SetKey(kPreferencesVendor, kPreferencesProduct, kSection);
    return reg;
}

std::string Numbered(const char* prefix, size_t n)
{
    return prefix + std::to_string(n);
}

// Folds ASCII letters only: "/A/x" equals "/a/X", while accented letters that differ in case stay
// different, because their bytes are compared as they are.
bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string_view WithoutTrailingSlash(std::string_view path)
{
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

// The folder part of a path, without its trailing separator ("" for a bare name).
std::string_view FolderOf(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : WithoutTrailingSlash(path.substr(0, slash + 1));
}

// Looks for a dot only after the last slash: "/a.b/song" has no extension and "/a/song.x" has one,
// but so does a folder written "/a/my.songs". With a slash at its end the name part is empty, and
// that folder counts as having none.
bool HasExtension(std::string_view path)
{
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.find('.') != std::string_view::npos;
}

} // namespace

CBWRecentFileList::CBWRecentFileList(size_t capacity) : m_capacity(capacity)
{
    const CBWRegistry reg = RecentKey();
    // Numbers start at 1 and reading ends at the first absent or empty path, so a gap would hide
    // every later entry. Save writes consecutive numbers.
    for (size_t n = 1;; ++n) {
        std::string text;
        if (!reg.ReadString(Numbered("File", n), text) || text.empty())
            break;
        m_paths.push_back(text);
        (void)reg.ReadString(Numbered("Display", n), text);
        m_displayTexts.push_back(std::move(text));
    }
}

CBWRecentFileList::~CBWRecentFileList()
{
    try {
        // Has to come before the clears, since Save writes whatever the vectors hold at that
        // moment.
        Save();
    } catch (...) {
        // Nothing may leave a destructor; a list that cannot be written stays as stored.
    }
    m_paths.clear();
    m_displayTexts.clear();
}

std::string CBWRecentFileList::GetPath(size_t index) const
{
    return index < m_paths.size() ? m_paths[index] : std::string();
}

std::string CBWRecentFileList::GetDisplayText(size_t index, size_t limit) const
{
    std::string text = index < m_displayTexts.size() ? m_displayTexts[index] : std::string();
    if (text.empty())
        text = LoadMessageText(12002);
    if (limit > 0 && text.size() > limit) {
        // Step back over continuation bytes so that no character is split.
        size_t cut = limit;
        // The text is longer than the limit here, so text[cut] exists. With "aé" (bytes 61 C3 A9)
        // and limit 2, byte 2 is a continuation, cut falls to 1 and the result is "a...". The dots
        // come on top of the limit.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
        text += "...";
    }
    return text;
}

HRESULT CBWRecentFileList::Add(std::string_view path, std::string_view displayText)
{
    try {
        bool found = false;
        for (size_t i = 0; i < m_paths.size(); ++i) {
            if (SameText(m_paths[i], path)) {
                m_paths.erase(m_paths.begin() + static_cast<std::ptrdiff_t>(i));
                if (i < m_displayTexts.size())
                    m_displayTexts.erase(m_displayTexts.begin() + static_cast<std::ptrdiff_t>(i));
                found = true;
                break;
            }
        }
        m_paths.insert(m_paths.begin(), std::string(path));
        m_displayTexts.insert(m_displayTexts.begin(), std::string(displayText));
        // Moving an entry leaves the length as it was, so the trim follows only a real insertion;
        // it drops entries from the end, the least recent ones.
        if (!found) {
            if (m_paths.size() > m_capacity)
                m_paths.resize(m_capacity);
            if (m_displayTexts.size() > m_capacity)
                m_displayTexts.resize(m_capacity);
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CBWRecentFileList::Remove(size_t index)
{
    if (index >= m_paths.size() || index >= m_displayTexts.size())
        return E_INVALIDARG;
    m_paths.erase(m_paths.begin() + static_cast<std::ptrdiff_t>(index));
    m_displayTexts.erase(m_displayTexts.begin() + static_cast<std::ptrdiff_t>(index));
    Save();
    return S_OK;
}

HRESULT CBWRecentFileList::RemoveMatching(std::string_view path)
{
    const bool file = HasExtension(path);
    const std::string_view folder = WithoutTrailingSlash(path);
    // Runs from the back, because erasing shifts the later entries down and a forward loop would
    // skip the one after each match.
    for (size_t i = m_paths.size(); i-- > 0;) {
        const bool match = file ? SameText(m_paths[i], path) : SameText(FolderOf(m_paths[i]), folder);
        if (!match)
            continue;
        m_paths.erase(m_paths.begin() + static_cast<std::ptrdiff_t>(i));
        if (i < m_displayTexts.size())
            m_displayTexts.erase(m_displayTexts.begin() + static_cast<std::ptrdiff_t>(i));
    }
    Save();
    return S_OK;
}

// The whole section is replaced in one registry change: deleting the old values one by
// one and writing the new ones after would lose the list to a crash in between.
void CBWRecentFileList::Save()
{
    std::vector<platform::RegistryValue> values;
    // REG_SZ data includes the terminating zero, which the string's own range leaves out.
    const auto text = [](const std::string& t) {
        std::vector<uint8_t> data(t.begin(), t.end());
        data.push_back(0);
        return data;
    };
    for (size_t i = 0; i < m_paths.size(); ++i) {
        values.push_back({Numbered("File", i + 1), platform::REG_SZ, text(m_paths[i])});
        values.push_back({Numbered("Display", i + 1), platform::REG_SZ,
                          text(i < m_displayTexts.size() ? m_displayTexts[i] : std::string())});
    }
    platform::RegistryKey key;
    const std::string path = std::string("Software\\") + kPreferencesVendor + "\\" + kPreferencesProduct + "\\" + kSection;
    if (SUCCEEDED(platform::RegistryKey::Create(platform::RegistryHive::CurrentUser, path, key)))
        (void)key.ReplaceValues(values);
}
