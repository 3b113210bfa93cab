/*
 * Builds the tree of folders, albums and tracks that a label is made from. Each add call resolves
 * the parent to a folder, creates the item with a pointer back to it, and stores it both in the
 * flat item list and among the folder's children. The parent is checked first, so a refused one
 * changes neither list.
 */
#include "labels/content/CLabelContent.h"

#include "labels/content/CLabelError.h"

namespace labels {

CLabelContent::CLabelContent() : m_root(std::make_shared<CLabelFolder>(std::string(), nullptr))
{
    // The root is item 0, so a new content already counts one item.
    m_items.push_back(m_root);
}

CLabelFolder& CLabelContent::FolderFor(CLabelItem* parent)
{
    if (parent == nullptr) {
        return *m_root;
    }
    if (parent->Type() != LabelItemType::Folder) {
        throw CLabelError(E_FAIL, "label items can only be added under a folder");
    }
    // The type check above is what makes this cast valid.
    return static_cast<CLabelFolder&>(*parent);
}

CLabelAlbumItem& CLabelContent::AddAlbum(const CLabelAlbum& album, CLabelItem* parent)
{
    CLabelFolder& folder = FolderFor(parent);
    auto item = std::make_shared<CLabelAlbumItem>(album, &folder);
    m_items.push_back(item);
    folder.AddChild(item);
    return *item;
}

CLabelFolder& CLabelContent::AddFolder(std::string name, CLabelItem* parent)
{
    CLabelFolder& folder = FolderFor(parent);
    auto item = std::make_shared<CLabelFolder>(std::move(name), &folder);
    m_items.push_back(item);
    folder.AddChild(item);
    return *item;
}

CLabelTrackItem& CLabelContent::AddTrack(const CLabelTrack& track, CLabelItem* parent)
{
    CLabelFolder& folder = FolderFor(parent);
    auto item = std::make_shared<CLabelTrackItem>(track, &folder);
    m_items.push_back(item);
    folder.AddChild(item);
    return *item;
}

} // namespace labels
