/*
 * Splits and joins paths as plain text, finds free file names, creates folders and picks default
 * folders. The text functions cut at the indexes from NameStart and ExtStart, so the folder part,
 * name and extension of one path join up again without loss. The functions that ask the file
 * system do so anew at each call and keep nothing. An answer such as a free name therefore holds
 * only for that moment; nothing is reserved.
 */
#include "model/helpers/PathHelpers.h"

#include "platform/text/Utf.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <string_view>

namespace {

constexpr char kSep = '/';

// Index just past the folder part (0 for a bare name).
size_t NameStart(std::string_view path) noexcept
{
    const size_t slash = path.rfind(kSep);
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// Index of the extension's dot, or npos when the file name has none.
size_t ExtStart(std::string_view path) noexcept
{
    const size_t name = NameStart(path);
    const size_t dot = path.rfind('.');
    // A dot before the name belongs to a folder: in "/a.b/c" the dot is at 2 and the name starts
    // at 5, so there is no extension. A leading dot counts, so ".cfg" is all extension.
    return (dot == std::string_view::npos || dot < name) ? std::string_view::npos : dot;
}

// Anything of that name, a dangling link included.
bool NameTaken(const std::string& path)
{
    struct stat st {};
    // stat would follow the link and report a dangling one as missing, which would make its name
    // look free.
    return ::lstat(path.c_str(), &st) == 0;
}

bool StatPath(std::string_view path, struct stat& st)
{
    if (path.empty())
        return false;
    const std::string p(path);
    return ::stat(p.c_str(), &st) == 0;
}

// The path itself when it exists, else its nearest existing parent ("." for a
// relative path none of whose parents exist).
std::string NearestExisting(std::string_view path)
{
    std::string p(path);
    struct stat st {};
    while (!p.empty()) {
        if (::stat(p.c_str(), &st) == 0)
            return p;
        const size_t slash = p.find_last_of(kSep);
        if (slash == std::string::npos)
            return ".";
        // Drops the last component: "/a/b" becomes "/a", then "/". With the slash at 0 one
        // character is kept, so that an absolute path ends at the root and not at an empty text.
        p.erase(slash == 0 ? 1 : slash);
        if (p == "/")
            return p;
    }
    return ".";
}

// Tries "<prefix>(n)<ext>" for n = 1..999.
HRESULT TryNumberedNames(std::string& path, const std::string& prefix, const std::string& ext)
{
    for (int n = 1; n <= 999; ++n) {
        path = prefix + "(" + std::to_string(n) + ")" + ext;
        if (!NameTaken(path))
            return S_OK;
    }
    return E_FAIL;
}

const char* EnvFolder(const char* name)
{
    const char* v = std::getenv(name);
    // An unset, empty or relative value counts as not set. The pointer leads into the environment,
    // so callers copy the text into a string.
    return (v != nullptr && v[0] == kSep) ? v : nullptr;
}

void SetFolder(std::string& out, std::string_view folder, bool withBackslash)
{
    out = withBackslash ? PathWithBackslash(folder) : PathWithoutBackslash(folder);
}

} // namespace

std::string GetFileExt(std::string_view path)
{
    const size_t dot = ExtStart(path);
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

std::string GetDrivePath(std::string_view path)
{
    return std::string(path.substr(0, NameStart(path)));
}

std::string GetPathWithoutExt(std::string_view path)
{
    // Without an extension ExtStart gives npos, which substr takes as "up to the end", so the
    // whole path comes back.
    return std::string(path.substr(0, ExtStart(path)));
}

std::string GetFileTitleExt(std::string_view path)
{
    return std::string(path.substr(NameStart(path)));
}

std::string PathWithoutBackslash(std::string_view text)
{
    // The size test keeps the root "/" whole. Just one separator goes: "a//" becomes "a/".
    if (text.size() > 1 && text.back() == kSep)
        text.remove_suffix(1);
    return std::string(text);
}

std::string PathWithBackslash(std::string_view text)
{
    // Stripping first keeps a separator that is already there from being doubled. An empty text
    // becomes "/", whereas AppendBackslash leaves it empty.
    std::string out = PathWithoutBackslash(text);
    if (out != "/")
        out += kSep;
    return out;
}

void AppendBackslash(std::string& text)
{
    if (!text.empty() && text.back() != kSep)
        text += kSep;
}

bool HasMultiByteChar(std::string_view text) noexcept
{
    for (const char c : text) {
        // In UTF-8 each byte of a multi-byte character is 0x80 or above. Where char is signed such
        // bytes are negative, so the comparison needs the cast.
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

void MakeValidFileName(std::string& text)
{
    constexpr std::string_view kInvalid = "*/.:<>?\"\\|;%";
    for (char& c : text) {
        if (kInvalid.find(c) != std::string_view::npos)
            c = '_';
    }
    if (!text.empty() && text.back() == ' ')
        text.back() = '_';
}

HRESULT MakeUniqueFileName(std::string& path)
{
    if (!NameTaken(path))
        return S_OK;
    const std::string base = GetPathWithoutExt(path);
    const std::string ext = GetFileExt(path);
    return TryNumberedNames(path, base, ext);
}

HRESULT MakeUniqueFilePath(std::string& name, std::string_view folder)
{
    const std::string dir(folder);
    if (!NameTaken(dir + name))
        return S_OK;
    const size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    // The folder holds finitely many entries, so a free number comes.
    for (unsigned long n = 1;; ++n) {
        std::string candidate = base + "(" + std::to_string(n) + ")" + ext;
        if (!NameTaken(dir + candidate)) {
            // The name changes only here, once a free one is found; MakeUniqueFileName, in
            // contrast, writes each candidate into its argument.
            name = std::move(candidate);
            return S_OK;
        }
    }
}

HRESULT MakeUniqueSoundFilePath(std::string& path)
{
    if (!NameTaken(path))
        return S_OK;
    const std::string folder = GetDrivePath(path);
    const std::string ext = GetFileExt(path);
    // The path without its extension still begins with the folder part, so skipping that many
    // characters leaves the bare name.
    std::string name = GetPathWithoutExt(path).substr(folder.size());
    if (!name.empty() && name.back() == ')') {
        const size_t open = name.rfind('(');
        if (open != std::string::npos) {
            // For "take(12)" the size is 8 and open is 4, so two characters from index 5 are
            // taken: "12". strtol yields 0 for "take()" or "take(live)"; those keep their brackets
            // and get a number added.
            const std::string digits = name.substr(open + 1, name.size() - open - 2);
            const long n = std::strtol(digits.c_str(), nullptr, 10);
            if (n > 0)
                name.erase(open);
        }
    }
    // Counting starts again at 1: when "take(12).wav" is taken, "take(1).wav" is tried first. The
    // plain "take.wav" is not tried.
    return TryNumberedNames(path, folder + name, ext);
}

int CreateFolderPath(std::string_view filePath)
{
    const size_t slash = filePath.rfind(kSep);
    if (slash == std::string_view::npos)
        return 1;
    const std::string_view folder = filePath.substr(0, slash);
    // The loop skips the empty token before a leading '/', so the root has to be put in here;
    // otherwise an absolute path would be created below the current folder.
    std::string built = filePath.front() == kSep ? "/" : "";
    size_t pos = 0;
    while (pos <= folder.size()) {
        size_t next = folder.find(kSep, pos);
        if (next == std::string_view::npos)
            next = folder.size();
        const std::string_view token = folder.substr(pos, next - pos);
        // Doubled separators give empty tokens, which are passed over: "/a//b/f.wav" creates "/a"
        // and then "/a/b".
        if (!token.empty()) {
            built.append(token);
            ::mkdir(built.c_str(), 0777); // an existing folder is fine
            built += kSep;
        }
        pos = next + 1;
    }
    return 0;
}

int CreateFolderPathA(const char* filePath)
{
    if (filePath != nullptr)
        CreateFolderPath(filePath);
    return 0;
}

bool CreateFolderTree(std::string_view folderPath)
{
    if (folderPath.empty())
        return false;
    if (FolderExists(folderPath))
        return true;
    const std::string path(folderPath);
    const size_t slash = path.rfind(kSep);
    // mkdir makes a single level, so the parents come first. The recursion ends at a folder that
    // exists, at a bare name or right below the root.
    if (slash != std::string::npos && slash > 0) {
        if (!CreateFolderTree(std::string_view(path).substr(0, slash)))
            return false;
    }
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    // mkdir also fails when the folder is already there, as when another thread made it meanwhile,
    // or for "a/b/", whose parent step has just made "a/b". What exists now decides the result.
    return FolderExists(path);
}

bool CreateFolderTreeW(std::u16string_view folderPath)
{
    return CreateFolderTree(platform::Utf16ToUtf8(folderPath));
}

bool FileExists(std::string_view path)
{
    struct stat st {};
    return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool FolderExists(std::string_view path)
{
    struct stat st {};
    return StatPath(path, st) && S_ISDIR(st.st_mode);
}

bool FolderExistsW(std::u16string_view path)
{
    return FolderExists(platform::Utf16ToUtf8(path));
}

bool GetParentFolder(std::string& out, std::string_view folder)
{
    out.clear();
    // Without this the last '/' of "/a/b/" would be the trailing one, and the folder would come
    // back as its own parent.
    const std::string path = PathWithoutBackslash(folder);
    if (path == "/" || !FolderExists(path))
        return false;
    const size_t slash = path.rfind(kSep);
    if (slash == std::string::npos)
        return false;
    out = slash == 0 ? "/" : path.substr(0, slash);
    return true;
}

uint64_t GetDiskFreeBytes(std::string_view path)
{
    if (path.empty())
        return 0;
    const std::string where = NearestExisting(path);
    struct statvfs vfs {};
    if (::statvfs(where.c_str(), &vfs) != 0)
        return 0;
    // f_bavail counts blocks of f_frsize bytes and leaves out those reserved for privileged users.
    // Both factors are widened first so that the product is formed in 64 bits.
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

bool IsOnWindowsDrive(std::string_view path)
{
    if (path.empty())
        return false;
    struct stat root {};
    struct stat st {};
    const std::string where = NearestExisting(path);
    // Equal device numbers mean the same file system; a path on a separately mounted volume gives
    // false. So does a failing stat.
    return ::stat("/", &root) == 0 && ::stat(where.c_str(), &st) == 0 && st.st_dev == root.st_dev;
}

std::string GetDefaultWorkDrive()
{
    return "/";
}

bool GetDefaultWorkFolder(std::string& out, bool withBackslash, bool allowFallback)
{
    // The only drive is the system drive, so the work folder always goes below the
    // shared data folder's parent.
    if (GetCommonDataParent(out, withBackslash))
        return true;
    if (!allowFallback)
        return false;
    GetFallbackFolder(out, withBackslash);
    return true;
}

bool GetCommonDataParent(std::string& out, bool withBackslash)
{
    out.clear();
    std::string folder;
    // An absolute XDG_DATA_HOME settles the choice: if that folder does not exist the result is
    // false, and HOME is not tried.
    if (const char* data = EnvFolder("XDG_DATA_HOME"))
        folder = data;
    else if (const char* home = EnvFolder("HOME"))
        folder = PathWithBackslash(home) + ".local/share";
    if (folder.empty() || !FolderExists(folder))
        return false;
    SetFolder(out, folder, withBackslash);
    return true;
}

void GetFallbackFolder(std::string& out, bool withBackslash)
{
    for (const char* name : {"HOME", "TMPDIR"}) {
        const char* folder = EnvFolder(name);
        if (folder != nullptr && FolderExists(folder)) {
            SetFolder(out, folder, withBackslash);
            return;
        }
    }
    SetFolder(out, FolderExists("/tmp") ? "/tmp" : "/", withBackslash);
}
