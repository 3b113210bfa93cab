#pragma once
// The content tree of one label content file: folders, albums and tracks under a root
// folder with an empty name. Built fresh for each start of the label program.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace labels {

struct CLabelTrack {
    std::string name;
    std::string artist;
    std::string albumName;
    std::string label;
    std::string genre;
    std::vector<std::filesystem::path> jacketFiles;
    std::filesystem::path lyricsFile; // empty: no lyrics
    int32_t playTime = 0;             // whole seconds
};

struct CLabelAlbum {
    std::string name;
    std::string artist;
    std::string label;
    std::string genre;
    std::vector<std::filesystem::path> jacketFiles;
    int32_t playTime = 0; // whole seconds
    std::vector<CLabelTrack> tracks;
};

enum class LabelItemType : int { Track = 0, Album = 1, Folder = 2 };

class CLabelFolder;

// One item of the tree. Items are shared by the container's item list and their folder.
class CLabelItem {
public:
    virtual ~CLabelItem() = default;
    [[nodiscard]] virtual LabelItemType Type() const noexcept = 0;
    // The folder the item was added under; null for the root.
    [[nodiscard]] const CLabelFolder* Parent() const noexcept { return m_parent; }

protected:
    explicit CLabelItem(const CLabelFolder* parent) : m_parent(parent) {}

private:
    const CLabelFolder* m_parent;
};

class CLabelFolder final : public CLabelItem {
public:
    CLabelFolder(std::string name, const CLabelFolder* parent) : CLabelItem(parent), m_name(std::move(name)) {}
    [[nodiscard]] LabelItemType Type() const noexcept override { return LabelItemType::Folder; }
    [[nodiscard]] const std::string& Name() const noexcept { return m_name; }
    [[nodiscard]] const std::vector<std::shared_ptr<const CLabelItem>>& Children() const noexcept { return m_children; }
    void AddChild(std::shared_ptr<const CLabelItem> child) { m_children.push_back(std::move(child)); }

private:
    std::string m_name;
    std::vector<std::shared_ptr<const CLabelItem>> m_children;
};

class CLabelAlbumItem final : public CLabelItem {
public:
    CLabelAlbumItem(CLabelAlbum album, const CLabelFolder* parent) : CLabelItem(parent), m_album(std::move(album)) {}
    [[nodiscard]] LabelItemType Type() const noexcept override { return LabelItemType::Album; }
    [[nodiscard]] const CLabelAlbum& Album() const noexcept { return m_album; }

private:
    CLabelAlbum m_album;
};

class CLabelTrackItem final : public CLabelItem {
public:
    CLabelTrackItem(CLabelTrack track, const CLabelFolder* parent) : CLabelItem(parent), m_track(std::move(track)) {}
    [[nodiscard]] LabelItemType Type() const noexcept override { return LabelItemType::Track; }
    [[nodiscard]] const CLabelTrack& Track() const noexcept { return m_track; }

private:
    CLabelTrack m_track;
};

class CLabelContent final {
public:
    CLabelContent();

    [[nodiscard]] const std::string& MediaType() const noexcept { return m_mediaType; }
    void SetMediaType(std::string mediaType) { m_mediaType = std::move(mediaType); }

    [[nodiscard]] CLabelFolder& Root() noexcept { return *m_root; }
    [[nodiscard]] const CLabelFolder& Root() const noexcept { return *m_root; }
    [[nodiscard]] size_t ItemCount() const noexcept { return m_items.size(); }
    [[nodiscard]] const CLabelItem& Item(size_t index) const { return *m_items.at(index); }

    // Each adds a new item under `parent` (the root when null). A parent that is not a
    // folder raises CLabelError(E_FAIL) and the new item is not kept.
    CLabelAlbumItem& AddAlbum(const CLabelAlbum& album, CLabelItem* parent = nullptr);
    CLabelFolder& AddFolder(std::string name, CLabelItem* parent = nullptr);
    CLabelTrackItem& AddTrack(const CLabelTrack& track, CLabelItem* parent = nullptr);

private:
    CLabelFolder& FolderFor(CLabelItem* parent);

    std::string m_mediaType;
    std::shared_ptr<CLabelFolder> m_root;
    std::vector<std::shared_ptr<const CLabelItem>> m_items;
};

} // namespace labels
