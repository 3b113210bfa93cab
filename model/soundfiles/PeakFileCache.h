#pragma once
// The process-wide cache of peak files: one CBWPeakFile per sound path, found by the
// path in any letter case, owned by the cache until it is deleted. Also holds the
// project folder in which peak files lie (the project controller sets it whenever a
// project is made, opened, imported or moved).
//
// Any thread; the cache is locked. An entry being deleted first stops and joins its
// build.

#include <string>

class CBWPeakFile;
class CBWPeakFileCallback;

// The cached peak file of the path; made (with its source described) when missing.
// No build is started. Null only when it cannot be made.
CBWPeakFile* GetPeakFileFor(const std::string& soundPath);
// The cached peak file or null.
CBWPeakFile* FindPeakFile(const std::string& soundPath);
// For a path without an entry: makes the entry and gives it the stored peak name.
void RegisterPeakFile(const std::string& soundPath, const std::string& peakName);
// Deletes the entry's peak file from disk and the entry itself.
void DeletePeakFileFor(const std::string& soundPath);
// Deletes every entry (the files stay on disk).
void DeleteAllPeakFiles();
// A display that handed itself to builds as their callback and is going away: every
// cached build that reports to it forgets it and stops (CBWPeakFile::ForgetCallback).
// On return no call into it runs. Not from a callback.
void ForgetPeakFileCallback(const CBWPeakFileCallback* callback);
// Moves every entry whose path lies in oldFolder to newFolder (sources renamed);
// newFolder becomes the project folder.
void RenamePeakFileFolder(const std::string& oldFolder, const std::string& newFolder);

void SetPeakFileProjectFolder(const std::string& folder);
[[nodiscard]] std::string GetPeakFileProjectFolder();
