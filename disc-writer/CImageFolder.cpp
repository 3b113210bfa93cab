/*
 * Inserts a path into the folder tree by taking off one component per level and recursing into the
 * matching or newly made subfolder. The result code comes from the deepest level, and each level
 * that made a folder adds one on the way back.
 */
#include "disc-writer/CImageFolder.h"

#include "platform/text/NoCase.h"

namespace {

bool SameName(std::string_view a, std::string_view b)
{
    return platform::EqualsNoCase(a, b);
}

} // namespace

uint32_t CImageFolder::Add(std::string_view path, const CImageItem* file)
{
    // A backslash anywhere in the path makes it the separator for this level; the rest is judged
    // afresh one level down.
    const char sep = path.find('\\') != std::string_view::npos ? '\\' : '/';
    const size_t cut = path.find(sep);
    if (cut == std::string_view::npos) {
        for (const auto& f : m_folders)
            if (SameName(f->m_name, path))
                return kNameIsFolder;
        CImageItem item = file ? *file : CImageItem{};
        item.name = std::string(path);
        for (auto& existing : m_files)
            if (SameName(existing.name, path)) {
                // The replaced file keeps its place in the order but takes the new spelling,
                // source and size.
                existing = item;
                return kFileReplaced;
            }
        m_files.push_back(std::move(item));
        return kFileAdded;
    }
    const std::string_view first = path.substr(0, cut);
    for (const auto& f : m_files)
        if (SameName(f.name, first))
            return kComponentIsFile;
    CImageFolder* sub = nullptr;
    for (const auto& f : m_folders)
        if (SameName(f->m_name, first))
            sub = f.get();
    const bool created = sub == nullptr;
    if (created) {
        m_folders.push_back(std::make_unique<CImageFolder>(std::string(first)));
        sub = m_folders.back().get();
    }
    const std::string_view rest = path.substr(cut + 1);
    if (rest.empty())
        return created ? kFolderCreated + 1 : kFolderExists;
    // In an empty tree "a\b\c" gives 0x10002: one file added, two folders created.
    return sub->Add(rest, file) + (created ? 1 : 0);
}
