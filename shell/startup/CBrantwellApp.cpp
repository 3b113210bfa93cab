/*
 * Takes the program from its first line to the main window and back, and answers where its layout
 * files and images lie. InitInstance is a chain in which a failed check shows a message and
 * returns 1 before the main window exists, while a hand-over to a running instance returns 0.
 * Settings are read through Key, which fixes vendor and product in one place. The path functions
 * share one folder, guarded by a mutex, that SetProgramFolderForPaths can replace.
 */
#include "shell/startup/CBrantwellApp.h"

#include "model/helpers/CBWRegistry.h"
#include "model/helpers/PathHelpers.h"
#include "model/helpers/Trace.h"
#include "platform/ipc/DesktopWindow.h"
#include "platform/ipc/NamedLock.h"
#include "platform/module/Module.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"
#include "shell/prefs/CBWPreferences.h"
#include "shell/stage/RegisteredMessages.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

constexpr const char* kVendor = "Quenvar Corporation";
constexpr const char* kProduct = "Marovane Loomdeck";
constexpr uint32_t kErrorIcon = 0x10;

CBWRegistry Key(const char* section)
{
    CBWRegistry reg;
    reg.SetKey(kVendor, kProduct, section);
    return reg;
}

// Guards g_programFolder, which is empty until a folder is set; empty means the program's own
// folder.
std::mutex g_folderLock;
std::string g_programFolder;

// Returns a copy, so the caller does not need the lock. The result ends in '/', which lets callers
// append a relative path directly.
std::string ProgramFolderForPaths()
{
    std::lock_guard lock(g_folderLock);
    if (!g_programFolder.empty())
        return g_programFolder;
    std::string folder = platform::ProgramFolder().string();
    // The test for empty must come first, since back() on an empty string is undefined. An empty
    // folder becomes "/".
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// A missing or empty setting gives way to the fallback. With the folder "/opt/app/", a value of
// "Data\Image" becomes "/opt/app/Data/Image", while "/srv/img" stays as it is.
void ResolveAppPath(const char* name, const char* fallback, std::string& out)
{
    std::string value;
    if (!Key("App").ReadString(name, value) || value.empty())
        value = fallback;
    std::replace(value.begin(), value.end(), '\\', '/');
    // front() needs a text that is not empty; this holds because an empty setting was replaced and
    // the callers pass fallbacks with text in them.
    out = value.front() == '/' ? value : ProgramFolderForPaths() + value;
}

// Tells the user of each settings file found damaged: which file, why, where the file as
// it was is kept, and that what it could not give is back at its defaults.
void TellDamagedSettings()
{
    for (const platform::RegistryHiveCheck& check : CBWRegistry::CheckSettingsFiles()) {
        std::string text;
        // An empty keptAs means that no copy could be kept; the user then gets the other message,
        // with the reason in place of the path.
        if (!check.keptAs.empty()) {
            text = FillTextId(5001, {check.file, check.reason, check.keptAs});
        } else {
            // Any result other than E_ACCESSDENIED is worded as a refusal by the disk.
            const std::string why = check.keepResult == E_ACCESSDENIED ? "access was denied" : "the disk refused it";
            text = FillTextId(5005, {check.file, check.reason, why});
        }
        TracePrintf(0, "CBrantwellApp::InitInstance: %s", text.c_str());
        ShowMessageText(text, MB_ICONEXCLAMATION);
    }
}

} // namespace

bool CStartupHost::StatusWindowRefuses()
{
    platform::LResult answer = 0;
    const HRESULT hr = platform::SendDesktopMessage(kStatusWindowClass, kQVLDStatusNotifyName, 1, 0,
                                                    std::chrono::seconds(5), answer);
    if (hr == E_FAIL)
        TracePrintf(0, "CBrantwellApp::InitInstance: the status window gave no answer; the start goes on");
    // Both tests are needed: answer starts at 0, so without the check of hr a missing window would
    // look like one that refuses.
    return hr == S_OK && answer == 0;
}

uint32_t CBrantwellApp::PackVersion(int major, int minor, int micro) noexcept
{
    const auto part = [](int v, int most) { return static_cast<uint32_t>(std::clamp(v, 0, most)); };
    // The limit on major keeps the sum within 32 bits: 4293, 999, 999 gives 4293999999, just below
    // 4294967295, whereas a major of 4294 could overflow. Version 1.5.6 packs to 1005006.
    return part(major, 4293) * 1000000u + part(minor, 999) * 1000u + part(micro, 999);
}

uint32_t CBrantwellApp::GetPxEngineValidVersion()
{
    uint32_t value = 0;
    if (!Key("App").ReadDwordHKLM("PxEngineValidVersion", value) || value == 0)
        value = kDefaultEngineValidVersion;
    return value;
}

uint32_t CBrantwellApp::CheckEngineVersion(uint32_t version)
{
    if (version == 0)
        return 11106;
    // The oldest accepted version itself passes: against the default, 1005000 gives 0 and 1004999
    // gives 11107.
    return version < GetPxEngineValidVersion() ? 11107 : 0;
}

bool CBrantwellApp::CheckSystemDriveFreeSpace(CStartupHost& host)
{
    // With enough room on "/" the folders are not looked at, and the host is not asked for the
    // work folder.
    if (GetDiskFreeBytes("/") >= GetMinFreeDiskBytes())
        return true;
    // The stored setting comes first, then the default from the preferences. A folder that is
    // still empty is skipped and does not block the start.
    std::string folder;
    if (!GetWaveFileOutputDirSetting(folder) || folder.empty())
        (void)CBWPreferences::GetValueOrDefault("DefaultWaveFileOutputDir", folder);
    if (!folder.empty() && IsOnWindowsDrive(folder))
        return false;
    // Cleared so that a failed read cannot leave the previous folder behind to be tested a second
    // time.
    folder.clear();
    if (!GetMasteringTempPathSetting(folder) || folder.empty())
        (void)CBWPreferences::GetValueOrDefault("MasteringTempPath", folder);
    if (!folder.empty() && IsOnWindowsDrive(folder))
        return false;
    folder.clear();
    if (host.GetWorkFolder(folder) && !folder.empty() && IsOnWindowsDrive(folder))
        return false;
    return true;
}

int CBrantwellApp::InitInstance(CStartupHost& host, const std::string& argument)
{
    std::unique_ptr<platform::NamedLock> lock;
    if (platform::NamedLock::Open(platform::LockScope::User, kSingleInstanceName, lock) < 0) {
        ShowMessageId(16000, kErrorIcon);
        return 1;
    }
    // The lock is held from here until after the main window closes, so later starts end in this
    // branch.
    if (!lock->TryLock()) {
        // A running instance: hand it the argument (empty asks it only to come to the
        // front). When it is still starting or already closing nothing is handed over.
        if (platform::InstanceChannel::Send(kSingleInstanceName, argument, std::chrono::seconds(5)) < 0)
            TracePrintf(2, "CBrantwellApp::InitInstance: no running instance answered");
        // Returns 0 even when the hand-over failed; that case is only traced.
        return 0;
    }
    // Before anything reads or writes a setting, so that no write keeps a damaged file
    // aside unseen.
    TellDamagedSettings();
    if (const uint32_t refusal = CheckEngineVersion(host.GetPxEngineVersion()); refusal != 0) {
        ShowMessageId(refusal, kErrorIcon);
        return 1;
    }
    if (!CheckSystemDriveFreeSpace(host)) {
        const std::string format = LoadMessageText(61005);
        std::string text = format;
        // The placeholder is replaced by hand, so the loaded text is never used as a printf
        // format. The 2 is the length of "%s"; a text without it is shown unchanged.
        if (const size_t at = format.find("%s"); at != std::string::npos)
            text = format.substr(0, at) + "/" + format.substr(at + 2);
        ShowMessageText(text, kErrorIcon);
        return 1;
    }
    if (host.StatusWindowRefuses()) {
        ShowMessageId(16001, kErrorIcon);
        return 1;
    }
    // Comes after the checks, so a start that was refused does not reach the rewrite of stored
    // levels.
    CBWPreferences::MigrateLevelValues();
    // The title lookup's event, open to other programs from the start on.
    if (!TbGracenoteEvent().IsShared())
        TracePrintf(1, "CBrantwellApp::InitInstance: the event \"TBGRACENOTE\" is kept in this process only");
    // A first start stores the default work folder and makes it, so that a new project
    // has a folder to live in.
    std::string workFolder;
    // A missing work folder is traced but does not stop the start.
    if (!host.GetWorkFolder(workFolder))
        TracePrintf(0, "CBrantwellApp::InitInstance: no work folder");
    std::unique_ptr<platform::InstanceChannel> channel;
    if (platform::InstanceChannel::Listen(kSingleInstanceName, channel) < 0) {
        ShowMessageId(16000, kErrorIcon);
        return 1;
    }
    const int code = host.RunMainWindow(*channel);
    // The channel goes before the lock. In the other order a new start could take the lock while
    // this process still listened under the same name.
    channel.reset();
    lock->Unlock();
    // Tells the status window, and any other listener, that the program has ended.
    (void)platform::BroadcastDesktopMessage(kQVLDStatusNotifyName, 0, 0);
    return code;
}

// An empty folder brings back the program's own one. The slash is added here because
// ProgramFolderForPaths returns a stored folder as it stands.
void SetProgramFolderForPaths(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::lock_guard lock(g_folderLock);
    g_programFolder = std::move(folder);
}

void GetStageLayoutPath(std::string& out) { ResolveAppPath("XmlPath", "Data/XML/QVLD.xml", out); }
void GetRealtimeEffectLayoutPath(std::string& out)
{
    ResolveAppPath("XmlPathRealtimeEffect", "Data/XML/QVLDRealtimeEffect.xml", out);
}
void GetOfflineEffectLayoutPath(std::string& out)
{
    ResolveAppPath("XmlPathOfflineEffect", "Data/XML/QVLDOfflineEffect.xml", out);
}
void GetImageDataPath(std::string& out) { ResolveAppPath("DataPath", "Data/Image", out); }

bool GetWaveFileOutputDirSetting(std::string& out)
{
    return Key("Settings\\Output").ReadStringHKCU("WaveFileOutputDir", out);
}

bool GetMasteringTempPathSetting(std::string& out)
{
    return Key("Settings").ReadStringHKCU("MasteringTempPath", out);
}

bool IsDSDAvailable()
{
    uint32_t mode = 0;
    // Either sign is enough: mode 1 or 2 settles it, and any other mode, or none, leaves the
    // decision to a driver name that is present and not empty.
    if (Key("App").ReadDwordHKLM("useRFMode", mode) && (mode == 1 || mode == 2))
        return true;
    std::string name;
    return Key("Settings\\Play Record\\Audio Driver\\DSD").ReadStringHKCU("AsioDsdDriverName0", name) && !name.empty();
}
