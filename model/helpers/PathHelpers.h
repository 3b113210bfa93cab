#pragma once
// Path, folder and disk-space helpers shared by the whole program.
//
// Texts are UTF-8 and '/' is the only separator. The folder part of a path is
// everything up to and including its last '/'; the file name is what follows; the
// extension is the file name's last '.' and what follows it. The root "/" plays the
// part of a drive root: it keeps its single separator in every form.
//
// None of these functions throws; failures are reported by their results. All are
// safe to call from any thread (they keep no state; the default folders read the
// environment).

#include "platform/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

// The extension with its dot, "" when the file name has none.
[[nodiscard]] std::string GetFileExt(std::string_view path);
// The folder part with its trailing '/', "" for a bare name.
[[nodiscard]] std::string GetDrivePath(std::string_view path);
// Folder part and file name without the extension.
[[nodiscard]] std::string GetPathWithoutExt(std::string_view path);
// File name and extension, without the folder part.
[[nodiscard]] std::string GetFileTitleExt(std::string_view path);

// The text without one trailing '/'; "" stays "" and "/" stays "/".
[[nodiscard]] std::string PathWithoutBackslash(std::string_view text);
// PathWithoutBackslash of the text followed by one '/' ("/" stays "/").
[[nodiscard]] std::string PathWithBackslash(std::string_view text);
// Appends '/' to a non-empty text that does not end with one.
void AppendBackslash(std::string& text);

// True when the text holds any character outside ASCII (a multi-byte character).
[[nodiscard]] bool HasMultiByteChar(std::string_view text) noexcept;

// Replaces * / . : < > ? " \ | ; % by '_' and then a trailing blank by '_'. The text
// is a name without extension, so dots are replaced too.
void MakeValidFileName(std::string& text);

// Leaves the path when nothing of that name exists; otherwise tries "base(n).ext" for
// n = 1..999 and keeps the first free name. E_FAIL when all are taken (the path then
// holds the name with 999).
[[nodiscard]] HRESULT MakeUniqueFileName(std::string& path);
// The bare file name made free in the folder (which ends with '/'): left as it is when
// folder + name does not exist, else "base(n).ext" for the first n from 1 up that is free.
[[nodiscard]] HRESULT MakeUniqueFilePath(std::string& name, std::string_view folder);
// As MakeUniqueFileName, but a name that already ends in "(n)" with n > 0 has that
// number replaced rather than a second one added.
[[nodiscard]] HRESULT MakeUniqueSoundFilePath(std::string& path);

// Creates every folder of the file path's folder part, ignoring single failures.
// 1 when the path has no '/' (nothing is created), else 0.
int CreateFolderPath(std::string_view filePath);
// The same for a zero-terminated text (null is ignored); always 0.
int CreateFolderPathA(const char* filePath);
// Creates the folder and every missing parent. False for an empty path; true when the
// folder exists afterwards or its creation succeeded.
bool CreateFolderTree(std::string_view folderPath);
// The same for a UTF-16 path.
bool CreateFolderTreeW(std::u16string_view folderPath);

// The path exists and is not a folder (links are followed).
[[nodiscard]] bool FileExists(std::string_view path);
// A non-empty path that exists and is a folder (links are followed).
[[nodiscard]] bool FolderExists(std::string_view path);
// The same for a UTF-16 path.
[[nodiscard]] bool FolderExistsW(std::u16string_view path);
// out = the folder's parent ("/" for a folder right below the root). False, with out
// empty, unless the folder exists and is not the root.
bool GetParentFolder(std::string& out, std::string_view folder);

// Free bytes available to the calling user on the file system that holds the path.
// A path that does not exist yet is measured at its nearest existing parent. 0 on
// failure or for an empty path.
[[nodiscard]] uint64_t GetDiskFreeBytes(std::string_view path);
// True when the path (or its nearest existing parent) lies on the file system of "/",
// the system drive.
[[nodiscard]] bool IsOnWindowsDrive(std::string_view path);
// The free-space minimum of start-up, conversion and output: 1 GiB.
[[nodiscard]] constexpr uint64_t GetMinFreeDiskBytes() noexcept { return 1073741824ull; }
// The disk reserve of the play/record engine, in megabytes.
[[nodiscard]] constexpr uint32_t GetRecordDiskReserveMB() noexcept { return 1024u; }

// The drive for work files. There is one file system tree, so this is always "/",
// which is also the system drive.
[[nodiscard]] std::string GetDefaultWorkDrive();
// The default folder below which work folders are made: the parent of the shared data
// folder (GetCommonDataParent); when that is missing and allowFallback is set, the
// fallback folder (true); else false with out empty.
bool GetDefaultWorkFolder(std::string& out, bool withBackslash, bool allowFallback);
// The user's data folder ($XDG_DATA_HOME, else $HOME/.local/share) when it exists,
// with a trailing '/' when asked. False, with out empty, when none exists.
bool GetCommonDataParent(std::string& out, bool withBackslash);
// A folder that exists on every system: $HOME, else $TMPDIR, else "/tmp", else "/".
void GetFallbackFolder(std::string& out, bool withBackslash);
