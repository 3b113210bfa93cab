#pragma once
// The description of a data disc to write: the volume name, how to write, the files
// with their source paths and paths on the disc, and the folders the disc must hold.
// Paths on the disc begin with '\' and use '\' between names; sizes are counted in
// 2048-byte sectors. Not locked: one job owns it at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CTwCsCdrDataFile final {
public:
    static constexpr uint64_t kSectorBytes = 2048;

    // Stores the path and the file's size in sectors (rounded up); false (path emptied
    // again) when the file does not exist or its count does not fit 32 bits.
    [[nodiscard]] bool SetSourcePath(const std::string& path);
    // Stores the path; its folder part (up to the last '\', after a drive "X:") must
    // begin with '\', else false with the path kept as given. Records every folder on
    // the way ("\A\B\x.txt": "\A" and "\A\B") and drops the drive part.
    [[nodiscard]] bool SetDiscPath(const std::string& path);
    void SetWrittenSectors(uint32_t sectors) noexcept { m_writtenSectors = sectors; }

    [[nodiscard]] const std::string& SourcePath() const noexcept { return m_sourcePath; }
    [[nodiscard]] const std::string& DiscPath() const noexcept { return m_discPath; }
    [[nodiscard]] const std::vector<std::string>& FolderPrefixes() const noexcept { return m_prefixes; }
    [[nodiscard]] uint32_t Sectors() const noexcept { return m_sectors; }
    [[nodiscard]] uint32_t WrittenSectors() const noexcept { return m_writtenSectors; }

private:
    std::string m_sourcePath;
    std::string m_discPath;
    std::vector<std::string> m_prefixes;
    uint32_t m_sectors = 0;
    uint32_t m_writtenSectors = 0;
};

class CTwCsCdrDataDisc final {
public:
    // Adds the file's folders (each once), then takes the file over; answers its index.
    size_t AddFile(std::unique_ptr<CTwCsCdrDataFile> file);
    // Null past the end.
    [[nodiscard]] CTwCsCdrDataFile* FileAt(size_t index) const noexcept;
    [[nodiscard]] size_t FileCount() const noexcept { return m_files.size(); }
    // Empty past the end.
    [[nodiscard]] std::string FolderAt(size_t index) const;
    [[nodiscard]] size_t FolderCount() const noexcept { return m_folders.size(); }

    void SetVolumeName(std::string name) { m_volumeName = std::move(name); }
    void SetCloseDisc(bool close) noexcept { m_closeDisc = close; }
    void SetWriteSpeed(int32_t speed) noexcept { m_writeSpeed = speed; }
    void SetWriteMethod(int32_t method) noexcept { m_writeMethod = method; }
    [[nodiscard]] const std::string& VolumeName() const noexcept { return m_volumeName; }
    [[nodiscard]] bool CloseDisc() const noexcept { return m_closeDisc; }
    [[nodiscard]] int32_t WriteSpeed() const noexcept { return m_writeSpeed; }
    [[nodiscard]] int32_t WriteMethod() const noexcept { return m_writeMethod; }

    [[nodiscard]] uint64_t TotalSectors() const noexcept;
    [[nodiscard]] uint64_t WrittenSectors() const noexcept;
    // Of files sharing a path on the disc (compared with case) only the first stays;
    // answers the files left.
    size_t RemoveDuplicateFiles();
    // Adds every folder of every file not yet known (compared with case); answers the
    // folder count.
    size_t CollectFolders();
    // Spreads the writer's sector position over the files; answers the complete ones.
    uint32_t SplitWrittenSectors(uint32_t position);

private:
    void AddFolder(const std::string& folder);

    std::string m_volumeName;
    bool m_closeDisc = false;
    int32_t m_writeSpeed = 0;
    int32_t m_writeMethod = 0;
    std::vector<std::unique_ptr<CTwCsCdrDataFile>> m_files;
    std::vector<std::string> m_folders;
};
