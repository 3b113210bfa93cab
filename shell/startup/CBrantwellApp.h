#pragma once
// The program's start-up road and the small functions other parts ask of it: one
// instance per user (a second start hands its file argument to the first and ends),
// the disc-engine version check, the free-space check, the status window's consent, the
// old-level rewrite, and then the main window; at its close every desktop window of the
// user hears that the program has ended. Paths of the layout files and the image folder, and whether DSD
// work is possible on this machine.
//
// The single-instance mutex is a per-user named lock: Linux has no desktop shared by
// several users, so one instance per user is the same rule as one per machine there.
//
// UI thread. No Qt here: the main window and the system queries come from a host.

#include "platform/ipc/InstanceChannel.h"

#include <cstdint>
#include <memory>
#include <string>

// The class of the outside status window that start-up asks and the close tells.
inline constexpr const char* kStatusWindowClass = "QVLDFilter BaseWindow";

// The single-instance lock and hand-over socket name.
inline constexpr const char* kSingleInstanceName = "Marovane Loomdeck App";
// The oldest disc-engine library accepted when the settings name none: libburn 1.5.0,
// packed as major * 1000000 + minor * 1000 + micro so that numbers compare as versions.
inline constexpr uint32_t kDefaultEngineValidVersion = 1005000;

// What start-up asks of the system and of the window layer.
class CStartupHost {
public:
    virtual ~CStartupHost() = default;
    // The packed disc-engine version, 0 when the engine is missing.
    [[nodiscard]] virtual uint32_t GetPxEngineVersion() = 0;
    // The work folder (which also records its default when none is set); false when none.
    virtual bool GetWorkFolder(std::string& folder) = 0;
    // True when the status window (a desktop window of class "QVLDFilter BaseWindow",
    // in any process of the user) answers the start's status notice with 0. No such
    // window, or one that gives no answer within 5 s, lets the start go on.
    [[nodiscard]] virtual bool StatusWindowRefuses();
    // Runs the main window until it closes; hand-overs of later starts arrive on the
    // channel. Returns the exit code.
    virtual int RunMainWindow(platform::InstanceChannel& channel) = 0;
};

class CBrantwellApp final {
public:
    // The whole start: returns the process exit code (0 also for a hand-over).
    // argument is the file argument of the command line ("" when none).
    static int InitInstance(CStartupHost& host, const std::string& argument);

    // major * 1000000 + minor * 1000 + micro, each part limited to 0..999 (major to 4293).
    [[nodiscard]] static uint32_t PackVersion(int major, int minor, int micro) noexcept;
    // "PxEngineValidVersion" of "App" (machine only); 0 or absent: the default.
    [[nodiscard]] static uint32_t GetPxEngineValidVersion();
    // 0 when the version is usable, else the message id that refuses it.
    [[nodiscard]] static uint32_t CheckEngineVersion(uint32_t version);
    // True when the start may go on: enough free space on the system drive, or none of
    // the program's output, temporary and work folders lies on it.
    [[nodiscard]] static bool CheckSystemDriveFreeSpace(CStartupHost& host);
};

// Full paths from "XmlPath", "XmlPathRealtimeEffect", "XmlPathOfflineEffect", "DataPath"
// of "App": an absolute value is used as it stands, a relative one lies below the
// program's folder ('\\' read as '/').
void GetStageLayoutPath(std::string& out);
void GetRealtimeEffectLayoutPath(std::string& out);
void GetOfflineEffectLayoutPath(std::string& out);
void GetImageDataPath(std::string& out);
// The folder a relative path is resolved against (tests may set it; default: the
// program's own folder).
void SetProgramFolderForPaths(std::string folder);

// The stored values only, no defaults.
bool GetWaveFileOutputDirSetting(std::string& out);
bool GetMasteringTempPathSetting(std::string& out);
// Whether this machine can work on DSD projects.
[[nodiscard]] bool IsDSDAvailable();
