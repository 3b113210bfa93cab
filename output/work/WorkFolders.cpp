/*
 * Keeps the work folder values in the registry and answers questions about project files and play
 * times. The folder functions read the user's settings and, where a value is missing or empty,
 * turn to the defaults of CBWPreferences. GetWorkFolderSettings also writes those defaults back
 * and creates the work folder, while GetWorkDirectory just hands the default out. The functions
 * share no state beyond the registry, so each call reads the values again.
 */
#include "output/work/WorkFolders.h"

#include "model/helpers/CBWRegistry.h"
#include "model/helpers/PathHelpers.h"
#include "model/helpers/Trace.h"
#include "platform/Result.h"
#include "platform/registry/Registry.h"
#include "shell/common/MessageBox.h"
#include "shell/prefs/CBWPreferences.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <strings.h>

namespace {

constexpr const char* kVendor = "Quenvar Corporation";
constexpr const char* kProduct = "Marovane Loomdeck";
constexpr const char* kSettings = "Settings";
constexpr const char* kOutputSettings = "Settings\\Output";

constexpr uint32_t kTextSettingsWriteFailed = 5002;
constexpr uint32_t kTextFolderNotCreated = 65204;

CBWRegistry Settings(const char* section)
{
    CBWRegistry registry;
    registry.SetKey(kVendor, kProduct, section);
    return registry;
}

// Looks into one given hive, which lets the caller tell a missing key from a key with missing
// values.
bool SettingsKeyExists(platform::RegistryHive hive)
{
    platform::RegistryKey key;
    const std::string path = std::string("Software\\") + kVendor + "\\" + kProduct + "\\" + kSettings;
    return SUCCEEDED(platform::RegistryKey::Open(hive, path, key));
}

// Records the preferences' default of a folder value; shows the settings message and
// gives false when there is no default or it cannot be written.
bool WriteDefaultFolder(CBWRegistry& registry, const char* defaultName, const char* valueName, std::string* out)
{
    std::string folder;
    // Without a default nothing is written, as the second half of the condition is then skipped.
    // Both failures lead to the same message.
    if (!CBWPreferences::GetValueOrDefault(defaultName, folder) || !registry.WriteString(valueName, folder, false)) {
        TracePrintf(0, "GetWorkFolderSettings: cannot record \"%s\"", valueName);
        ShowMessageId(kTextSettingsWriteFailed, MB_ICONSTOP);
        return false;
    }
    // The caller's string changes after the write has succeeded, so a failure leaves it as it was.
    if (out != nullptr)
        *out = folder;
    return true;
}

bool EndsWithSmp(const char* name)
{
    const size_t len = std::char_traits<char>::length(name);
    // The length test comes first because a shorter name, such as "a.c", would put the pointer
    // before its start.
    return len >= 4 && ::strcasecmp(name + len - 4, ".smp") == 0;
}

} // namespace

bool ReadAudioBufferSettings(uint32_t& channel, uint32_t& bufferNum, uint32_t& bufferSize)
{
    // One hive with the key is enough. Without it the three numbers are left untouched.
    if (!SettingsKeyExists(platform::RegistryHive::CurrentUser) &&
        !SettingsKeyExists(platform::RegistryHive::LocalMachine))
        return false;
    const CBWRegistry registry = Settings(kSettings);
    (void)registry.ReadDword("Channel", channel);
    (void)registry.ReadDword("BufferNum", bufferNum);
    (void)registry.ReadDword("BufferSize", bufferSize);
    return true;
}

bool GetWorkFolderSettings(std::string& workDir, std::string& projectName, std::string& soundDir)
{
    CBWRegistry registry = Settings(kSettings);
    (void)registry.ReadStringHKCU("WorkDirectory", workDir);
    (void)registry.ReadString("DefaultProjectName", projectName);
    (void)registry.ReadString("SoundDirectory", soundDir);
    // A stored folder is taken without a look at the disk, and the steps below are skipped for it.
    if (!workDir.empty())
        return true;

    // The default is recorded before the folder is made, so a failed write leaves no new folder
    // behind. The call also fills workDir for the next step.
    if (!WriteDefaultFolder(registry, "WorkDirectory", "WorkDirectory", &workDir))
        return false;
    if (!CreateFolderTree(workDir)) {
        TracePrintf(0, "GetWorkFolderSettings: cannot create \"%s\"", workDir.c_str());
        ShowMessageId(kTextFolderNotCreated, MB_ICONSTOP);
        return false;
    }

    std::string tempPath;
    // An empty value counts as missing. A default is written just when the read fails or gives
    // nothing, and a failed write ends the call.
    if ((!registry.ReadStringHKCU("MasteringTempPath", tempPath) || tempPath.empty()) &&
        !WriteDefaultFolder(registry, "MasteringTempPath", "MasteringTempPath", nullptr))
        return false;

    // The user's WAVE output folder is kept when there is one; only a missing one gets
    // the default.
    CBWRegistry output = Settings(kOutputSettings);
    std::string waveDir;
    if (output.ReadStringHKCU("WaveFileOutputDir", waveDir) && !waveDir.empty())
        return true;
    // The default is looked up under one name and stored under another.
    return WriteDefaultFolder(output, "DefaultWaveFileOutputDir", "WaveFileOutputDir", nullptr);
}

int32_t GetWorkDirectory(std::string& text)
{
    const CBWRegistry registry = Settings(kSettings);
    std::string folder;
    if (!registry.ReadStringHKCU("WorkDirectory", folder) || folder.empty()) {
        // The separate string leaves text unchanged when the preferences have no default either.
        std::string fallback;
        if (CBWPreferences::GetValueOrDefault("WorkDirectory", fallback))
            text = fallback;
        return E_FAIL;
    }
    // "/work/projects//" shrinks to "/work/projects" before one separator is added again. The size
    // test keeps a lone "/" from becoming empty.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    text = PathWithBackslash(folder);
    return S_OK;
}

bool ContainsInvalidFileNameChar(std::string_view name) noexcept
{
    // UTF-8 never uses ASCII bytes inside a multi-byte character, so a byte scan is exact.
    return name.find_first_of("\\/:*?\"<>|") != std::string_view::npos;
}

std::string& FormatPlayTime(std::string& text, int32_t count, int32_t countPerSecond)
{
    // The test avoids a division by zero. 44099 samples at 44100 per second truncate to 0 seconds.
    const int32_t seconds = countPerSecond > 0 ? count / countPerSecond : 0;
    const int32_t hours = seconds / 3600;
    const int32_t minutes = (seconds % 3600) / 60;
    const int32_t rest = seconds % 60;
    char buffer[48];
    // %02d is a minimum width, so 360000 seconds give "100:00:00".
    if (hours != 0)
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hours, minutes, rest);
    else
        std::snprintf(buffer, sizeof buffer, "%02d:%02d", minutes, rest);
    text = buffer;
    return text;
}

int EnumProjectFiles(std::string_view folder, std::vector<std::string>& paths)
{
    // Clearing before the folder is opened makes a folder that cannot be opened give an empty list
    // and 0.
    paths.clear();
    const std::string base = PathWithBackslash(folder);
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr)
        return 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!EndsWithSmp(entry->d_name))
            continue;
        std::string path = base + entry->d_name;
        struct stat st {};
        // stat follows links, so a link to a folder is left out as well. An entry that has
        // vanished since it was read fails here and is skipped.
        if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            paths.push_back(std::move(path));
    }
    ::closedir(dir);
    // readdir promises no order. The sort compares bytes, which puts "A.SMP" before "b.smp".
    std::sort(paths.begin(), paths.end());
    return static_cast<int>(paths.size());
}

