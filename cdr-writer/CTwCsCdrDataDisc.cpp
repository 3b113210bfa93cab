/*
 * Builds the plan for a data disc: each file record derives its size in sectors and its chain of
 * folders, and the disc gathers the records beside one shared folder list. During writing, one
 * sector position is spread back over the files, and the totals are sums over them.
 */
#include "cdr-writer/CTwCsCdrDataDisc.h"

#include "cdr-writer/SectorSplit.h"

#include <algorithm>
#include <filesystem>

bool CTwCsCdrDataFile::SetSourcePath(const std::string& path)
{
    m_sourcePath = path;
    std::error_code ec;
    const bool file = std::filesystem::is_regular_file(path, ec);
    const uint64_t bytes = file ? std::filesystem::file_size(path, ec) : 0;
    // Rounds up: 2048 bytes give 1 sector, 2049 give 2, an empty file 0. A failed file_size
    // answers the largest value, which wraps here to a small count, so only ec catches it below.
    const uint64_t sectors = (bytes + kSectorBytes - 1) / kSectorBytes;
    if (!file || ec || sectors > 0xFFFFFFFFu) {
        m_sourcePath.clear();
        return false;
    }
    m_sectors = static_cast<uint32_t>(sectors);
    return true;
}

bool CTwCsCdrDataFile::SetDiscPath(const std::string& path)
{
    m_discPath = path;
    const size_t driveEnd = path.size() >= 2 && path[1] == ':' ? 2 : 0;
    const size_t lastSeparator = path.find_last_of('\\');
    if (lastSeparator == std::string::npos || lastSeparator < driveEnd || path[driveEnd] != '\\')
        return false;
    const std::string folder = path.substr(driveEnd, lastSeparator + 1 - driveEnd);
    m_prefixes.clear();
    // Starts past the leading '\' so the root is no entry: "C:\A\B\x.txt" has the folder part
    // "\A\B\" and yields "\A", then "\A\B".
    for (size_t i = 1; i < folder.size(); ++i)
        if (folder[i] == '\\')
            m_prefixes.push_back(folder.substr(0, i));
    m_discPath = path.substr(driveEnd);
    return true;
}

size_t CTwCsCdrDataDisc::AddFile(std::unique_ptr<CTwCsCdrDataFile> file)
{
    for (const std::string& prefix : file->FolderPrefixes())
        AddFolder(prefix);
    m_files.push_back(std::move(file));
    return m_files.size() - 1;
}

CTwCsCdrDataFile* CTwCsCdrDataDisc::FileAt(size_t index) const noexcept
{
    return index < m_files.size() ? m_files[index].get() : nullptr;
}

std::string CTwCsCdrDataDisc::FolderAt(size_t index) const
{
    return index < m_folders.size() ? m_folders[index] : std::string();
}

uint64_t CTwCsCdrDataDisc::TotalSectors() const noexcept
{
    uint64_t sum = 0;
    for (const auto& f : m_files)
        sum += f->Sectors();
    return sum;
}

uint64_t CTwCsCdrDataDisc::WrittenSectors() const noexcept
{
    uint64_t sum = 0;
    for (const auto& f : m_files)
        sum += f->WrittenSectors();
    return sum;
}

size_t CTwCsCdrDataDisc::RemoveDuplicateFiles()
{
    // Later files move up, so indexes from AddFile and pointers to dropped files no longer hold.
    for (size_t i = 0; i < m_files.size(); ++i) {
        const std::string path = m_files[i]->DiscPath();
        m_files.erase(std::remove_if(m_files.begin() + static_cast<std::ptrdiff_t>(i) + 1, m_files.end(),
                                     [&path](const auto& f) { return f->DiscPath() == path; }),
                      m_files.end());
    }
    return m_files.size();
}

// Picks up files whose disc path was set through FileAt after AddFile had read their folders.
size_t CTwCsCdrDataDisc::CollectFolders()
{
    for (const auto& f : m_files)
        for (const std::string& prefix : f->FolderPrefixes())
            AddFolder(prefix);
    return m_folders.size();
}

uint32_t CTwCsCdrDataDisc::SplitWrittenSectors(uint32_t position)
{
    return SplitSectors(
        m_files, position, [](const CTwCsCdrDataFile& f) { return f.Sectors(); },
        [](CTwCsCdrDataFile& f, uint32_t n) { f.SetWrittenSectors(n); });
}

// Parents stay ahead of their children, because prefixes arrive outermost first and new ones go to
// the end.
void CTwCsCdrDataDisc::AddFolder(const std::string& folder)
{
    if (std::find(m_folders.begin(), m_folders.end(), folder) == m_folders.end())
        m_folders.push_back(folder);
}
