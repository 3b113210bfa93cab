#pragma once
// The data disc's tree of folders and files, collected in memory until the write. Names
// compare without regard to ASCII case; folders and files keep their insertion order.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct CImageItem {
    std::string name;       // path on the disc relative to the folder it was added to
    std::string sourcePath; // file to copy
    uint64_t size = 0;
};

class CImageFolder final {
public:
    // Results of Add: bits that tell what happened (a folder count in the low bits).
    static constexpr uint32_t kFileAdded = 0x10000;
    static constexpr uint32_t kFolderCreated = 0x20000;
    static constexpr uint32_t kFileReplaced = 0x40000;
    static constexpr uint32_t kFolderExists = 0x80000;
    static constexpr uint32_t kNameIsFolder = 0x100000;
    static constexpr uint32_t kComponentIsFile = 0x200000;

    explicit CImageFolder(std::string name = {}) : m_name(std::move(name)) {}

    // Adds the file item (path "a\b\c" or "a/b/c") or, with a path ending in a
    // separator, the folder; missing folders on the way are created.
    uint32_t Add(std::string_view path, const CImageItem* file);
    void Clear() noexcept
    {
        m_folders.clear();
        m_files.clear();
    }

    [[nodiscard]] const std::string& Name() const noexcept { return m_name; }
    [[nodiscard]] const std::vector<std::unique_ptr<CImageFolder>>& Folders() const noexcept { return m_folders; }
    [[nodiscard]] const std::vector<CImageItem>& Files() const noexcept { return m_files; }

private:
    std::string m_name;
    std::vector<std::unique_ptr<CImageFolder>> m_folders;
    std::vector<CImageItem> m_files;
};
