#pragma once
// The list of recently used projects: a path and a display text per entry, most recent
// first. It is loaded when made, saved when an entry is removed and when it is destroyed;
// additions live in memory until then. Kept in section "Recent Files" as "File<n>" and
// "Display<n>" (n from 1). UI thread.

#include "platform/Result.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class CBWRecentFileList {
public:
    // Loads the stored list (not cut to the capacity).
    explicit CBWRecentFileList(size_t capacity);
    // Saves, then empties the lists.
    virtual ~CBWRecentFileList();
    CBWRecentFileList(const CBWRecentFileList&) = delete;
    CBWRecentFileList& operator=(const CBWRecentFileList&) = delete;

    [[nodiscard]] size_t GetCount() const noexcept { return m_paths.size(); }
    // A copy of the path; empty outside the list.
    [[nodiscard]] std::string GetPath(size_t index) const;
    // The display text for a menu: message text 12002 when it is empty; when limit > 0 and
    // the text is longer than limit bytes, cut at limit (never inside a character) and
    // followed by "...".
    [[nodiscard]] std::string GetDisplayText(size_t index, size_t limit) const;
    // Moves or inserts the entry at the front (paths compared without case) and keeps at
    // most capacity entries. Does not save.
    HRESULT Add(std::string_view path, std::string_view displayText);
    // Removes the entry and saves; E_INVALIDARG outside the list.
    HRESULT Remove(size_t index);
    // A path with an extension removes the entries of that file; one without removes the
    // entries of projects directly in that folder. Then saves.
    HRESULT RemoveMatching(std::string_view path);
    // Replaces the stored list by this one. Failures are not reported.
    void Save();

private:
    size_t m_capacity;
    std::vector<std::string> m_paths;
    std::vector<std::string> m_displayTexts;
};
