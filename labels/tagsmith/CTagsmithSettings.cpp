/*
 * Finds the label program, prepares the export folder and checks the accepted content version,
 * using the machine registry and the user's data folder. The three checks are independent, and
 * each marks its success by filling its own member: a path or a version above zero. A filled
 * member makes later calls return at once, even with other names, while a failure stores nothing
 * and is tried again.
 */
#include "labels/tagsmith/CTagsmithSettings.h"

#include "platform/registry/Registry.h"
#include "platform/spawn/Spawn.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace labels {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFotheronKey = "Software\\Quenvar Corporation\\Fotheron Studio\\Label";
constexpr const char* kPrintvaneKey = "Software\\Quenvar Corporation\\Printvane\\Labelvane";
constexpr const char* kValidTemplate = "ValidTemplate";

// The suite's settings live in the maker's registry folder; this library may be the
// first in its process to read them.
void UseSuiteRegistry()
{
    // The static makes the call happen once per process, even with several threads. A failure is
    // not retried.
    static const bool once = SUCCEEDED(platform::SetRegistryFolderName("Quenvar Corporation"));
    (void)once;
}

// A missing key, a missing value and a value of another type all give nullopt.
std::optional<std::string> ReadMachineString(const char* key, const char* value)
{
    UseSuiteRegistry();
    platform::RegistryKey handle;
    if (FAILED(platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, key, handle))) {
        return std::nullopt;
    }
    uint32_t type = platform::REG_NONE;
    std::vector<uint8_t> data;
    if (FAILED(handle.GetValue(value, type, data)) || type != platform::REG_SZ) {
        return std::nullopt;
    }
    std::string text(data.begin(), data.end());
    // The string ends in a zero of its own, so this works even when the stored data has none. Data
    // of "ab" and two zeros becomes "ab".
    text.resize(std::strlen(text.c_str())); // up to the terminating zero
    return text;
}

bool IsRegularFile(const fs::path& path)
{
    std::error_code ec;
    // A relative path is refused because its meaning would depend on the working folder. Errors
    // count as not being a file.
    return path.is_absolute() && fs::is_regular_file(path, ec);
}

// One plain name: no separators, not "." or "..".
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

} // namespace

fs::path TagsmithUserDataFolder()
{
    fs::path folder;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and HOME is used instead.
    if (xdg != nullptr && xdg[0] == '/') {
        folder = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            return {};
        }
        folder = fs::path(home) / ".local" / "share";
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Decides the result alone, so a failed creation does no harm when the folder is already
    // there.
    return fs::is_directory(folder, ec) ? folder : fs::path();
}

fs::path TagsmithRelativeFolder(const std::string& name)
{
    std::string text = name;
    // Converting first means a leading backslash also counts as absolute below, and "a\b" becomes
    // two nested folders.
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    const fs::path path(text);
    if (text.empty() || path.is_absolute()) {
        return {};
    }
    fs::path result;
    for (const fs::path& part : path) {
        if (part == "..") {
            return {};
        }
        // Empty and "." parts are dropped, so "a//b/./c/" gives "a/b/c". A name of just "." gives
        // an empty path, which callers treat as refused.
        if (!part.empty() && part != ".") {
            result /= part;
        }
    }
    return result;
}

bool CTagsmithSettings::LocateProgram(const std::string& programFileName)
{
    if (!m_programPath.empty()) {
        return true;
    }
    // A program path is taken only from machine settings that no group may change (a
    // setup may open them to a group), and only for a program no one else may replace.
    UseSuiteRegistry();
    // Checked before any value is read, because a changed path there would decide which program
    // runs.
    if (!platform::IsWritableOnlyByOwnerOrRoot(platform::RegistryHivePath(platform::RegistryHive::LocalMachine))) {
        return false;
    }
    const auto trusted = [](const fs::path& program) {
        return IsRegularFile(program) && platform::IsWritableOnlyByOwnerOrRoot(program);
    };
    // This entry names the program in full and takes precedence. If it is missing or fails the
    // test, the folder entry below is tried.
    if (const auto labelPath = ReadMachineString(kFotheronKey, "LabelPath"); labelPath && trusted(*labelPath)) {
        m_programPath = *labelPath;
        return true;
    }
    const auto rootPath = ReadMachineString(kPrintvaneKey, "RootPath");
    // Only a plain name may be appended: an absolute one would replace the root path and ".."
    // would leave it.
    if (rootPath && IsPlainName(programFileName)) {
        const fs::path candidate = fs::path(*rootPath) / programFileName;
        if (trusted(candidate)) {
            m_programPath = candidate;
            return true;
        }
    }
    return false;
}

bool CTagsmithSettings::PrepareExportFolder(const std::string& workFolderName, const std::string& exportFolderName)
{
    if (!m_exportFolder.empty()) {
        return true;
    }
    const fs::path data = TagsmithUserDataFolder();
    const fs::path work = TagsmithRelativeFolder(workFolderName);
    if (data.empty() || work.empty() || !IsPlainName(exportFolderName)) {
        return false;
    }
    std::error_code ec;
    // Only the last level is created here; the work folder itself has to exist already, normally
    // from Initialize.
    if (!fs::is_directory(data / work, ec)) {
        return false;
    }
    const fs::path folder = data / work / exportFolderName;
    // Its error is not looked at, since the test that follows settles whether the folder can be
    // used.
    fs::create_directory(folder, ec);
    if (!fs::is_directory(folder, ec)) {
        return false;
    }
    m_exportFolder = folder;
    return true;
}

bool CTagsmithSettings::CheckContentVersion()
{
    if (m_contentVersion > 0.0) {
        return true;
    }
    using platform::RegistryHive;
    using platform::RegistryKey;
    UseSuiteRegistry();
    RegistryKey product;
    RegistryKey subkey;
    // The first product key that opens decides. If it has no ValidTemplate subkey, the check fails
    // without trying the other product.
    if (SUCCEEDED(RegistryKey::Open(RegistryHive::LocalMachine, kFotheronKey, product))) {
        if (FAILED(product.OpenSubKey(kValidTemplate, subkey))) {
            return false;
        }
    } else if (FAILED(RegistryKey::Open(RegistryHive::LocalMachine, kPrintvaneKey, product)) ||
               FAILED(product.OpenSubKey(kValidTemplate, subkey))) {
        return false;
    }
    // Major version 1 gives the value name "ValidVersion1".
    const std::string name = "ValidVersion" + std::to_string(kContentMajor);
    uint32_t type = platform::REG_NONE;
    std::vector<uint8_t> data;
    // At least four bytes are needed for the copy below.
    if (FAILED(subkey.GetValue(name, type, data)) || type != platform::REG_DWORD || data.size() < 4) {
        return false;
    }
    int32_t highestMinor = 0;
    std::memcpy(&highestMinor, data.data(), sizeof highestMinor);
    // The value is the highest minor version the program accepts; this library writes
    // minor 0 only, so anything lower is a program that would refuse the file.
    if (highestMinor < kContentMinor) {
        return false;
    }
    // Gives 1 + 0 * 0.1 = 1.0. Being above zero, it also marks the check as done.
    m_contentVersion = kContentMajor + kContentMinor * 0.1;
    return true;
}

} // namespace labels
