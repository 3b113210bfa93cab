/*
 * Splits a path into drive letter, folder list and file name, and puts drive and folders back
 * together. Parse replaces all earlier state, so one object can take path after path; GetFolder
 * works only from what Parse left. The registry function stands apart and reports every failure,
 * exceptions included, as false.
 */
#include "fxhost/wnd/BwPath.h"

#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"

namespace fxhost {

void BwPath::Parse(std::u16string_view path)
{
    m_drive = 0;
    m_folders.clear();
    size_t start = 0;
    // A drive counts only with a separator behind the colon: "C:\a\x.txt" has drive C, while
    // "C:x.txt" has none and becomes the file name.
    if (path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/')) {
        m_drive = path[0];
        start = 3;
    }
    std::u16string segment;
    for (size_t i = start; i < path.size(); ++i) {
        if (path[i] == u'\\' || path[i] == u'/') {
            // Empty segments are dropped, so doubled or leading separators add no folder.
            if (!segment.empty())
                m_folders.push_back(segment);
            segment.clear();
        } else {
            segment.push_back(path[i]);
        }
    }
    // What follows the last separator is the file name, empty when the path ends in one.
    m_file = BW_WSTRING(std::u16string_view(segment));
    // A parent marker removes the entry before it; one in the first place stays.
    for (size_t i = 1; i < m_folders.size();) {
        if (m_folders[i] == u"..") {
            m_folders.erase(m_folders.begin() + static_cast<ptrdiff_t>(i - 1),
                            m_folders.begin() + static_cast<ptrdiff_t>(i + 1));
            // Start over, since the erase moved later entries down: in a, b, "..", ".." the first
            // marker removes b, and the second, now at index 1, removes a.
            i = 1;
        } else {
            ++i;
        }
    }
}

BW_WSTRING BwPath::GetFolder() const
{
    std::u16string out;
    if (m_drive) {
        out.push_back(m_drive);
        out.push_back(u':');
    }
    for (const auto& f : m_folders) {
        out.push_back(u'\\');
        out += f;
    }
    return BW_WSTRING(std::u16string_view(out));
}

bool BwRegEnumSubKey(int32_t root, std::u16string_view keyPath, int32_t index, BW_WSTRING& name)
{
    try {
        // A negative index must stop here, as the cast below would turn -1 into 4294967295.
        if ((root != 1 && root != 2) || index < 0)
            return false;
        const auto hive = root == 1 ? platform::RegistryHive::CurrentUser : platform::RegistryHive::LocalMachine;
        platform::RegistryKey key;
        if (FAILED(platform::RegistryKey::Open(hive, platform::Utf16ToUtf8(keyPath), key)))
            return false;
        std::string sub;
        if (FAILED(key.EnumSubKey(static_cast<uint32_t>(index), sub)))
            return false;
        name.Assign(std::string_view(sub));
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace fxhost
