#pragma once
// What the project manager shows and does, without its window: the project folders of
// the work directory with their disk sizes, the project files of a folder, and deleting
// a folder after the user agreed. UI thread.

#include "shell/controllers/CLDControllerProject.h"

#include <cstdint>
#include <string>
#include <vector>

class CProjectManagerModel final {
public:
    struct Entry {
        std::string title;
        std::string path;
        uint64_t sizeKB = 0;
    };
    enum class DeleteResult { Deleted, NoSuchEntry, CurrentProject, Declined, Failed };

    // The controller is not owned. The list is read at once.
    explicit CProjectManagerModel(CLDControllerProject& controller);

    // Reads the project folders again.
    void Refresh();
    [[nodiscard]] const std::vector<Entry>& Entries() const noexcept { return m_entries; }
    // The names of the project files ("*.smp") directly in the entry's folder, sorted.
    [[nodiscard]] std::vector<std::string> ProjectFiles(size_t index) const;
    // The size text of the list's second column.
    [[nodiscard]] static std::string SizeText(uint64_t sizeKB);
    // The current project's folder is refused (message 12009); the user is asked
    // (12007); a failed delete is reported (12029) and leaves the list as it was; a
    // done one reads the list again.
    DeleteResult Delete(size_t index);
    // Whether the entry is the current project's folder.
    [[nodiscard]] bool IsCurrentProjectFolder(size_t index) const
    {
        return index < m_entries.size() && m_controller.IsProjectFolder(m_entries[index].path);
    }

private:
    CLDControllerProject& m_controller;
    std::vector<Entry> m_entries;
};
