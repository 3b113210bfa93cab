/*
 * Ties the sound manager, play list and sound directory of an open project together, and deletes
 * or moves project folders on disk. Create makes the manager and then the play list, which is
 * handed pointers to the manager and the directory; the directory is made by whoever asks for it
 * first, so SetFolder works before Create. Format and mode changes are passed on to the play list
 * and the song if these exist. MoveFolderTo falls back on MoveFilesTo when a plain rename fails.
 */
#include "model/project/CLDProject.h"

#include "model/helpers/CBWRegistry.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProjectVisitor.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/PeakFileCache.h"

#include <cstdlib>
#include <filesystem>
#include <fnmatch.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultThreadPriority = 15;

int ReadPriority(const CBWRegistry& settings, std::string_view name)
{
    std::string text;
    if (!settings.ReadString(name, text))
        return kDefaultThreadPriority;
    // A value that is present but has no leading number gives 0, not the default: strtol reads
    // "abc" as 0 and "12ms" as 12.
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

bool EndsWithSeparator(const std::string& text)
{
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

// Windows' "*.*" stands for every name, also one without a dot.
bool NameMatches(const std::string& pattern, const std::string& name)
{
    if (pattern == "*.*")
        return true;
    // Case folding lets "*.smp" match "B.SMP". FNM_PERIOD is not set, so * also matches a leading
    // dot and ".smp" matches too.
    return ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

// Reads the listing before the caller touches an entry, because the callers rename and delete
// while they loop, and it is unspecified whether an open directory_iterator notices that. On an
// error the entries read so far are returned with ec set.
std::vector<fs::path> ListFolder(const fs::path& folder, std::error_code& ec)
{
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    return entries;
}

// True when `inner` is `outer` or lies below it (both made absolute and normal).
bool IsWithin(const fs::path& inner, const fs::path& outer)
{
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec);
    if (ec)
        return false;
    const fs::path b = fs::weakly_canonical(outer, ec);
    if (ec)
        return false;
    auto ai = a.begin();
    // Compares whole path elements rather than text, so "/p/Song2" does not count as inside
    // "/p/Song". For "/p/Song/Sound" the elements "/", "p" and "Song" agree and the outer path is
    // used up: true.
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty())
            continue; // the trailing empty element of "dir/"
        if (ai == a.end() || *ai != *bi)
            return false;
    }
    return true;
}

constexpr fs::copy_options kCopyOver =
    fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks;

// A rename, or across file systems a copy followed by removing the source.
bool MoveEntry(const fs::path& source, const fs::path& target)
{
    std::error_code ec;
    fs::rename(source, target, ec);
    if (!ec)
        return true;
    if (ec != std::errc::cross_device_link)
        return false;
    fs::copy(source, target, kCopyOver, ec);
    if (ec)
        return false;
    // The source goes only after a complete copy; false here means the target is whole but part of
    // the source may remain.
    fs::remove_all(source, ec);
    return !ec;
}

} // namespace

CLDProject::CLDProject() = default;

CLDProject::~CLDProject()
{
    // The list must be taken while the manager still exists. A destructor is noexcept by default,
    // so an exception leaving it would end the program; the catch lets the resets below run.
    try {
        if (m_manager) {
            std::vector<std::string> paths;
            m_manager->ListDeletableFiles(paths);
            for (const auto& path : paths)
                DeletePeakFileFor(path);
        }
    } catch (...) {
    }
    // The play list refers to the manager and the directory, and the song's sound files
    // to the directory, so they go in this order.
    m_playList.reset();
    m_manager.reset();
    m_soundDirectory.reset();
}

HRESULT CLDProject::Create(int channels, int blockCount, uint32_t blockFrames)
{
    if (m_manager || m_playList)
        return E_UNEXPECTED;
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    const int playPriority = ReadPriority(settings, "PlayingBufferThreadPriority");
    const int recordPriority = ReadPriority(settings, "RecordingBufferThreadPriority");

    m_manager = std::make_unique<CMtManager>();
    (void)m_manager->Create(channels, blockCount, blockFrames, playPriority, recordPriority);
    m_playList = std::make_unique<CBwPlayList>();
    (void)m_playList->SetModel(m_manager.get(), GetSoundDirectory());
    return S_OK;
}

CBWSoundDirectory* CLDProject::GetSoundDirectory()
{
    if (!m_soundDirectory)
        m_soundDirectory = std::make_unique<CBWSoundDirectory>();
    return m_soundDirectory.get();
}

void CLDProject::Accept(CLDProjectVisitor& visitor)
{
    visitor.VisitProject(this);
}

void CLDProject::SetFolder(const std::string& folder)
{
    // The sound folder name is read now: SetSoundFolderName has to come first, and a later change
    // of name reaches the directory only at the next SetFolder.
    m_folder = folder;
    (void)GetSoundDirectory()->SetPath(CombinePath(folder, m_soundFolderName));
}

std::string CLDProject::GetFilePath() const
{
    return CombinePath(m_folder, m_fileName);
}

void CLDProject::SetAudioFormat(int channels, int bits, int rate)
{
    if (m_mode == kModeDsd)
        return;
    if (m_playList)
        (void)m_playList->SetFormat(channels, bits, rate);
    if (m_manager && m_manager->GetSong() != nullptr)
        (void)m_manager->SetSongChannelCount(channels);
}

void CLDProject::GetAudioFormat(int& channels, int& bits, int& rate) const
{
    channels = bits = rate = 0;
    if (m_playList)
        (void)m_playList->GetFormat(channels, bits, rate);
}

void CLDProject::SetMode(int mode)
{
    // Going back to PCM changes only the song's sound kind; the play list keeps 2 channels, 64
    // bits, 44100 until SetAudioFormat is called.
    m_mode = mode;
    if (m_manager && m_manager->GetSong() != nullptr)
        (void)m_manager->GetSong()->SetSoundKind(mode == kModeDsd ? 2 : 1);
    if (mode == kModeDsd && m_playList)
        (void)m_playList->SetFormat(2, 64, 44100);
}

HRESULT CLDProject::DeleteProjectFiles(const std::string& folder, int flags)
{
    std::string path = folder;
    if (EndsWithSeparator(path) && path.size() > 1)
        path.pop_back();
    std::error_code ec;
    // Resolving the path first also catches other spellings of the root, such as "/tmp/..".
    if (path.empty() || fs::weakly_canonical(path, ec) == fs::path("/"))
        return E_INVALIDARG;
    if (!fs::is_directory(path, ec))
        return E_FAIL;

    bool ok = true;
    if ((flags & (kDeleteProjectFilesOnly | kDeleteContents)) != 0) {
        // With both flags set the narrower choice wins.
        const bool projectFilesOnly = (flags & kDeleteProjectFilesOnly) != 0;
        for (const auto& entry : ListFolder(path, ec)) {
            if (projectFilesOnly) {
                // symlink_status does not follow links: a real folder named "x.smp" stays, while
                // for a link of that name only the link is removed.
                if (fs::is_directory(fs::symlink_status(entry, ec)) ||
                    !NameMatches("*.smp", entry.filename().string()))
                    continue;
                // The removal stands left of &&, so it is still tried after an earlier entry
                // failed.
                ok = fs::remove(entry, ec) && ok;
            } else {
                fs::remove_all(entry, ec);
                ok = !ec && ok;
            }
        }
        return ok && !ec ? S_OK : E_FAIL;
    }

    const fs::path current = fs::current_path(ec);
    if (!ec && IsWithin(current, path))
        fs::current_path("/", ec);
    fs::remove_all(path, ec);
    return ec ? E_FAIL : S_OK;
}

std::string CLDProject::CombinePath(const std::string& folder, const std::string& name)
{
    std::string path = folder;
    if (!EndsWithSeparator(path))
        path += '/';
    return path + name;
}

HRESULT CLDProject::MoveFolderTo(const std::string& destination) const
{
    std::error_code ec;
    if (m_folder.empty() || destination.empty() || !fs::is_directory(m_folder, ec))
        return E_FAIL;
    // Moving a folder into itself would never end.
    if (IsWithin(destination, m_folder))
        return E_FAIL;
    fs::create_directories(destination, ec);
    if (!fs::is_directory(destination, ec))
        return E_FAIL;

    bool moved = true;
    for (const auto& entry : ListFolder(m_folder, ec)) {
        // Stops at the first failure; MoveFilesTo then lists the folder again and meets just the
        // entries still there.
        fs::rename(entry, fs::path(destination) / entry.filename(), ec);
        if (ec) {
            moved = false;
            break;
        }
    }
    if (moved && !ec)
        return S_OK;
    return MoveFilesTo(CombinePath(m_folder, "*.*"), destination) ? S_OK : E_FAIL;
}

bool CLDProject::MoveFilesTo(const std::string& sourcePattern, const std::string& destination)
{
    const size_t slash = sourcePattern.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : sourcePattern.substr(0, slash + 1);
    const std::string pattern = slash == std::string::npos ? sourcePattern : sourcePattern.substr(slash + 1);
    std::error_code ec;
    for (const auto& entry : ListFolder(folder, ec)) {
        const std::string name = entry.filename().string();
        if (name == "." || name == ".." || !NameMatches(pattern, name))
            continue;
        const fs::path target = fs::path(destination) / name;
        // Stops a folder from being copied into itself, and also a destination equal to the source
        // folder, where target and entry are the same path.
        if (IsWithin(target, entry))
            return false;
        if (MoveEntry(entry, target))
            continue;
        std::error_code copyError;
        // Merges a folder into the one already there, replacing files of the same name; the source
        // entry stays.
        fs::copy(entry, target, kCopyOver, copyError);
        if (copyError)
            return false;
    }
    return true;
}
