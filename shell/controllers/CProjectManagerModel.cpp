/*
 * Holds a list of project folders with their sizes, obtained through the project controller, and
 * serves requests by index into it. Refresh rebuilds the list on construction and after a
 * successful delete, so an index kept from before may then name another project. Sizes are
 * measured only at that moment and do not follow later changes on disk.
 */
#include "shell/controllers/CProjectManagerModel.h"

#include "shell/common/MessageBox.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Bytes of the regular files below the folder (links are not followed), in whole KB.
uint64_t FolderSizeKB(const std::string& folder)
{
    uint64_t bytes = 0;
    std::error_code ec;
    // An error in the walk ends it early, and the bytes counted so far still make the result.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        // is_regular_file follows links, so a link to a file passes it; the second test keeps the
        // target's size out of the sum.
        if (it->is_regular_file(sizeError) && !it->is_symlink(sizeError)) {
            const uintmax_t size = it->file_size(sizeError);
            if (!sizeError)
                bytes += size;
        }
    }
    // Rounds up: 1 byte gives 1 KB, 1025 bytes give 2, an empty folder gives 0.
    return (bytes + 1023) / 1024;
}

} // namespace

CProjectManagerModel::CProjectManagerModel(CLDControllerProject& controller) : m_controller(controller)
{
    Refresh();
}

void CProjectManagerModel::Refresh()
{
    std::vector<std::string> titles, paths;
    (void)m_controller.ListProjects(titles, paths);
    m_entries.clear();
    for (size_t i = 0; i < titles.size() && i < paths.size(); ++i)
        m_entries.push_back({titles[i], paths[i], FolderSizeKB(paths[i])});
}

std::vector<std::string> CProjectManagerModel::ProjectFiles(size_t index) const
{
    std::vector<std::string> names;
    if (index >= m_entries.size())
        return names;
    std::error_code ec;
    for (fs::directory_iterator it(m_entries[index].path, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::string extension = entry.path().extension().string();
        // Lower case lets "A.SMP" match too. The lambda takes unsigned char because tolower is
        // undefined for the negative values a plain char can have.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::error_code typeError;
        if (extension == ".smp" && entry.is_regular_file(typeError))
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string CProjectManagerModel::SizeText(uint64_t sizeKB)
{
    return std::to_string(sizeKB) + " KB";
}

CProjectManagerModel::DeleteResult CProjectManagerModel::Delete(size_t index)
{
    if (index >= m_entries.size())
        return DeleteResult::NoSuchEntry;
    const std::string path = m_entries[index].path;
    // Tested before the question, so the user is not asked to confirm a delete that would be
    // refused.
    if (m_controller.IsProjectFolder(path)) {
        ShowMessageId(12009, MB_ICONEXCLAMATION);
        return DeleteResult::CurrentProject;
    }
    if (ShowMessageId(12007, MB_ICONEXCLAMATION | MB_YESNO) != IDYES)
        return DeleteResult::Declined;
    // Any failure is told: the user would otherwise take the project for gone.
    if (!m_controller.DeleteProject(path, true)) {
        ShowMessageId(12029, MB_ICONEXCLAMATION);
        return DeleteResult::Failed;
    }
    Refresh();
    return DeleteResult::Deleted;
}
