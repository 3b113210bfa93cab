/*
 * Supplies preference defaults, converts stored recording levels and starts the preferences
 * dialog. GetValueOrDefault sends the three folder names to GetDefaultFolder and answers other
 * names from the machine settings, then from the built-in table. GetDefaultFolder joins a base
 * folder, found by MusicFolder or GetDefaultWorkFolder, with a relative name. The dialog itself is
 * a hook shared by all CBWPreferences objects, so SetRunHook has to come before Run.
 */
#include "shell/prefs/CBWPreferences.h"

#include "model/helpers/CBWRegistry.h"
#include "model/helpers/PathHelpers.h"
#include "shell/common/MessageBox.h"
#include "shell/prefs/LevelScale.h"
#include "shell/prefs/PreferenceValues.h"
#include "shell/prefs/CLDControllerConfig.h"
#include "model/helpers/Trace.h"

#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include <string_view>

namespace {

// Ignores case for the letters A to Z only, whatever the locale; other bytes must match exactly.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// A last-resort default, kept as text because GetValueOrDefault hands out text even for numbers.
struct BuiltIn {
    std::string_view name;
    std::string_view value;
};

constexpr BuiltIn kBuiltIns[] = {
    {"TrackBoundaryJudgeLevel", "0.05154"},
    {"SynchroLevel", "0.05154"},
    {"AutoStopLevel", "0.05154"},
    {"AutoRecordingStart", "0.05154"},
    {"TrackBoundaryJudgeTime", "3"},
    {"MaxRecordingTime", "120"},
    {"AutoStopTime", "30"},
    {"AutoRecordingStop", "0"},
    {"BitsPerSample", "24"},
    {"FrequencyDx", "44100"},
    {"FrequencyAsio", "44100"},
    {"Channel", "2"},
};

// One row for each folder kind. Kinds count from 1 and pick row kind - 1, so the order of the rows
// in kFolders must match the kind numbers.
struct FolderKind {
    std::string_view valueName; // the default value that names the kind's default folder
    // The machine setting that may replace builtIn; its text is used only if
    // AcceptableRelativeFolder agrees.
    std::string_view machineName;
    std::string_view builtIn;
};

// Projects and output go where the user keeps music, in sight; the temporary folder
// stays below the program's data folder.
constexpr FolderKind kFolders[] = {
    {"WorkDirectory", "DefaultProjectDirName", "Marovane Loomdeck"},
    {"MasteringTempPath", "DefaultMasteringTempDirName", "Marovane Loomdeck/Temp"},
    {"DefaultWaveFileOutputDir", "DefaultFileOutputDirName", "Marovane Loomdeck Output"},
};

// An absolute folder named by the environment, or "".
std::string EnvironmentFolder(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// The user's music folder of the XDG user directories: XDG_MUSIC_DIR of
// "user-dirs.dirs" in the configuration folder ("$HOME/" expanded), else the variable
// of that name, else "Music" in the home folder. "" without a home folder.
std::string MusicFolder()
{
    const std::string home = EnvironmentFolder("HOME");
    std::string config = EnvironmentFolder("XDG_CONFIG_HOME");
    // Without XDG_CONFIG_HOME the configuration folder is ".config" in the home folder, as the XDG
    // rules have it.
    if (config.empty() && !home.empty())
        config = home + "/.config";
    std::string folder;
    if (!config.empty()) {
        std::ifstream in(config + "/user-dirs.dirs");
        for (std::string line; std::getline(in, line);) {
            const size_t start = line.find_first_not_of(" \t");
            // The 14 characters include the equals sign, so longer variable names do not match,
            // nor do lines commented out with "#".
            if (start == std::string::npos || line.compare(start, 14, "XDG_MUSIC_DIR=") != 0)
                continue;
            std::string value = line.substr(start + 14);
            // Blanks and a carriage return at the end must go first, or the closing quote would
            // not be the last character and the quotes would stay.
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
                value.pop_back();
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // With the home folder "/home/user", "$HOME/Tunes" becomes "/home/user/Tunes". The
            // check of the sixth character keeps a name such as "$HOMEX" from being expanded.
            if (value.rfind("$HOME", 0) == 0 && !home.empty() && (value.size() == 5 || value[5] == '/'))
                value = home + value.substr(5);
            // A value that is not absolute counts as unset. The loop reads on, so the last
            // matching line decides, even if it clears an earlier folder.
            folder = value.empty() || value.front() != '/' ? std::string() : value;
        }
    }
    if (folder.empty())
        folder = EnvironmentFolder("XDG_MUSIC_DIR");
    if (folder.empty() && !home.empty())
        folder = home + "/Music";
    // Trailing slashes are dropped, but a lone "/" stays, since the size must be above 1.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// A machine-given folder name must stay below the work folder: no drive, no absolute
// path, no step up.
bool AcceptableRelativeFolder(std::string_view name)
{
    if (name.empty() || name.find(':') != std::string_view::npos || name.front() == '/')
        return false;
    size_t start = 0;
    // Checks each part between slashes or backslashes: "a/../b" is refused at its second part,
    // while "..x" passes because only an exact ".." counts. After a trailing slash, start equals
    // the size and one last empty part is checked.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

bool CBWPreferences::GetValueOrDefault(std::string name, std::string& out)
{
    out.clear();
    // The folder names are tested first because their defaults are built from several sources and
    // are not in kBuiltIns. If no base folder is found, the answer is false without a look at the
    // other sources.
    for (int kind = 1; kind <= 3; ++kind) {
        if (SameName(name, kFolders[kind - 1].valueName))
            return GetDefaultFolder(out, kind);
    }
    CBWRegistry reg;
    reg.SetKey(kPreferencesVendor, kPreferencesProduct, "Settings");
    // Channel is stored as a number on the machine, so it is read as one and turned into text; a
    // text read would not fit it.
    if (SameName(name, "Channel")) {
        uint32_t channels = 0;
        if (reg.ReadDwordHKLM(name, channels)) {
            out = std::to_string(channels);
            return true;
        }
    } else if (reg.ReadStringHKLM(name, out) && !out.empty()) {
        return true;
    }
    // Whatever the machine read left behind is removed, so an unknown name answers false with an
    // empty text.
    out.clear();
    for (const BuiltIn& b : kBuiltIns) {
        if (SameName(name, b.name)) {
            out = b.value;
            return true;
        }
    }
    return false;
}

bool CBWPreferences::GetDefaultFolder(std::string& out, int kind)
{
    out.clear();
    if (kind < 1 || kind > 3)
        return false;
    // Kind 2, the temporary folder, skips the music folder on purpose; the empty base leads it to
    // GetDefaultWorkFolder. Kinds 1 and 3 get there only when no music folder is found.
    std::string base = kind == 2 ? std::string() : MusicFolder();
    if (base.empty() && (!GetDefaultWorkFolder(base, true, true) || base.empty()))
        return false;
    const FolderKind& k = kFolders[kind - 1];
    CBWRegistry reg;
    reg.SetKey(kPreferencesVendor, kPreferencesProduct, "Settings");
    std::string relative;
    // A missing or unacceptable machine name is replaced by the built-in one. With the music
    // folder "/home/user/Music", kind 1 then gives "/home/user/Music/Marovane Loomdeck".
    if (!reg.ReadStringHKLM(k.machineName, relative) || !AcceptableRelativeFolder(relative))
        relative = k.builtIn;
    // A base of "/" already ends in a slash and must not get a second one.
    if (base.back() != '/')
        base += '/';
    out = base + relative;
    return true;
}

// Turns levels the user has stored as percentages into fractions. A failed write shows a message,
// and the remaining levels are still tried.
void CBWPreferences::MigrateLevelValues()
{
    struct Level {
        const char* section;
        const char* name;
    };
    static constexpr Level kLevels[] = {
        {"Settings\\Record", "SynchroLevel"},
        {"Settings\\Record", "AutoStopLevel"},
        {"Settings", "TrackBoundaryJudgeLevel"},
    };
    for (const Level& level : kLevels) {
        CBWRegistry reg;
        reg.SetKey(kPreferencesVendor, kPreferencesProduct, level.section);
        std::string text;
        // A decimal point marks a level as already converted. FormatLevelText must therefore write
        // one, or the next run would scale the value again.
        if (!reg.ReadStringHKCU(level.name, text) || text.empty() || text.find('.') != std::string::npos)
            continue;
        // A stored "50" is parsed as 50 and passed on as 0.5.
        if (!reg.WriteString(level.name, FormatLevelText(ParseDecimalText(text) * 0.01), false))
            ShowMessageId(5002, MB_ICONSTOP);
    }
}

namespace {
// The hook is a local static, built at first use, so it can be installed even while other static
// objects are still being set up.
CBWPreferences::RunHook& InstalledRunHook()
{
    static CBWPreferences::RunHook hook;
    return hook;
}
} // namespace

// Replaces any earlier hook for the whole program; an empty one takes the dialog away again.
void CBWPreferences::SetRunHook(RunHook hook)
{
    InstalledRunHook() = std::move(hook);
}

int CBWPreferences::Run(int selector)
{
    const RunHook& hook = InstalledRunHook();
    if (!hook) {
        TracePrintf(0, "CBWPreferences::Run: no preferences dialog is installed");
        return 1;
    }
    // Any result other than 0 is folded to 1, so callers cannot tell a missing dialog from a
    // dialog that answered something else.
    return hook(m_config, selector) == 0 ? 0 : 1;
}

// Appends to the list without clearing it, from "AsioDsdDriverName0" upwards and with at most 20
// names.
void ReadAsioDsdDriverNames(std::vector<std::string>& names)
{
    CBWRegistry reg;
    reg.SetKey(kPreferencesVendor, kPreferencesProduct, "Settings\\Play Record\\Audio Driver\\DSD");
    for (int i = 0; i < 20; ++i) {
        std::string name;
        const std::string valueName = std::string("AsioDsdDriverName") + static_cast<char>('0' + i);
        // The first missing or empty value ends the list: with 0 and 2 stored but not 1, only the
        // name under 0 is found.
        if (!reg.ReadStringHKCU(valueName, name) || name.empty())
            break;
        names.push_back(std::move(name));
    }
}
