/*
 * Keeps peak file objects in a process-wide map and hands out plain pointers to them, which
 * callers must not use once the entry is deleted. Lookups go by the lower-case path, while the
 * entry keeps the path as given. The entries and the project folder have a lock each. Deleting
 * takes the objects out of the map under the lock and finishes with them after its release.
 */
#include "model/soundfiles/PeakFileCache.h"

#include "model/soundfiles/CBWPeakFile.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct Entry {
    std::string path; // as first given, letter case kept for the file system
    std::unique_ptr<CBWPeakFile> peaks;
};

// The map from the lower-case sound path to its peak file; the map owns the peak files.
struct CPeakFileMap {
    std::mutex mutex;
    std::map<std::string, Entry> entries; // key: the lower-case path
    // A separate lock lets the folder be read or set while the entries are locked, even by the
    // thread that locked them.
    std::mutex folderMutex;
    std::string projectFolder;
};

CPeakFileMap& ThePeakFileMap()
{
    static CPeakFileMap map;
    return map;
}

std::string Lower(std::string text)
{
    // tolower is undefined for a negative char, hence the unsigned parameter. The length stays the
    // same, which the folder rename relies on when it cuts off the old prefix.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The caller must hold cache.mutex. A new entry is added only after its source is set, so an
// exception before that leaves the map as it was.
CBWPeakFile* GetLocked(CPeakFileMap& cache, const std::string& soundPath)
{
    const std::string key = Lower(soundPath);
    auto it = cache.entries.find(key);
    if (it != cache.entries.end())
        return it->second.peaks.get();
    auto peaks = std::make_unique<CBWPeakFile>();
    peaks->SetSource(soundPath);
    // Taken before the move below, which leaves peaks null.
    CBWPeakFile* result = peaks.get();
    cache.entries.emplace(key, Entry{soundPath, std::move(peaks)});
    return result;
}

} // namespace

CBWPeakFile* GetPeakFileFor(const std::string& soundPath)
{
    CPeakFileMap& cache = ThePeakFileMap();
    std::lock_guard lock(cache.mutex);
    try {
        return GetLocked(cache, soundPath);
    } catch (...) {
        return nullptr;
    }
}

CBWPeakFile* FindPeakFile(const std::string& soundPath)
{
    CPeakFileMap& cache = ThePeakFileMap();
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(Lower(soundPath));
    return it == cache.entries.end() ? nullptr : it->second.peaks.get();
}

void RegisterPeakFile(const std::string& soundPath, const std::string& peakName)
{
    CPeakFileMap& cache = ThePeakFileMap();
    std::lock_guard lock(cache.mutex);
    // GetLocked would return an existing entry too, and its peak file would then be given the new
    // name.
    if (cache.entries.count(Lower(soundPath)) != 0)
        return;
    try {
        if (CBWPeakFile* peaks = GetLocked(cache, soundPath))
            (void)peaks->SetName(peakName);
    } catch (...) {
    }
}

void DeletePeakFileFor(const std::string& soundPath)
{
    std::unique_ptr<CBWPeakFile> gone;
    {
        CPeakFileMap& cache = ThePeakFileMap();
        std::lock_guard lock(cache.mutex);
        auto it = cache.entries.find(Lower(soundPath));
        if (it == cache.entries.end())
            return;
        // Taken out of the map first, so that no other thread can find it while its build stops
        // and its file is deleted.
        gone = std::move(it->second.peaks);
        cache.entries.erase(it);
    }
    // Outside the cache lock: stopping a build joins its worker.
    gone->StopBuild();
    (void)gone->DeleteFile();
}

void DeleteAllPeakFiles()
{
    // Declared outside the locked block, so the peak files are destroyed after the lock is
    // released.
    std::map<std::string, Entry> gone;
    {
        CPeakFileMap& cache = ThePeakFileMap();
        std::lock_guard lock(cache.mutex);
        gone.swap(cache.entries);
    }
}

void ForgetPeakFileCallback(const CBWPeakFileCallback* callback)
{
    if (callback == nullptr)
        return;
    CPeakFileMap& cache = ThePeakFileMap();
    std::lock_guard lock(cache.mutex);
    for (auto& [key, entry] : cache.entries)
        entry.peaks->ForgetCallback(callback);
}

void RenamePeakFileFolder(const std::string& oldFolder, const std::string& newFolder)
{
    CPeakFileMap& cache = ThePeakFileMap();
    {
        std::lock_guard lock(cache.mutex);
        std::map<std::string, Entry> moved;
        // Map keys cannot change in place, so the map is emptied and refilled; the lock is held
        // throughout, so no other thread finds it half full.
        moved.swap(cache.entries);
        const std::string oldKey = Lower(oldFolder);
        for (auto& [key, entry] : moved) {
            // Keys are compared without letter case; the path keeps its own spelling
            // outside the folder part, and the new folder its given spelling, so the
            // source still names a file that exists on a case-sensitive file system.
            std::string path = entry.path;
            // An empty old folder would match every path. With /old/ renamed to /New/,
            // /Old/Kick.wav becomes /New/Kick.wav under the key /new/kick.wav.
            if (!oldKey.empty() && Lower(path).compare(0, oldKey.size(), oldKey) == 0)
                path = newFolder + path.substr(oldKey.size());
            (void)entry.peaks->RenameSource(path);
            entry.path = path;
            cache.entries.emplace(Lower(path), std::move(entry));
        }
    }
    // Called after the entry lock is released, so the two locks are not nested here.
    SetPeakFileProjectFolder(newFolder);
}

void SetPeakFileProjectFolder(const std::string& folder)
{
    CPeakFileMap& cache = ThePeakFileMap();
    std::lock_guard lock(cache.folderMutex);
    cache.projectFolder = folder;
}

std::string GetPeakFileProjectFolder()
{
    CPeakFileMap& cache = ThePeakFileMap();
    std::lock_guard lock(cache.folderMutex);
    // The copy is made while the lock is still held.
    return cache.projectFolder;
}
