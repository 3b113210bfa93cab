#pragma once
// The disc engine over libburn (drives, writing, erasing, CD-Text) and libisofs (data
// images). Each drive gets a stable letter from "D" on, in the order of the device
// addresses, kept in the settings by address (key
// "Software\Quenvar Corporation\Marovane\CDR\Drives"), so a drive keeps its letter. libburn's file-backed pseudo-drives
// ("stdio:" addresses) take data images, which makes real writes testable without a
// drive; they refuse audio tracks. The pseudo-drive setting also names recorders without
// hardware: a CD recorder writing an image (CVirtualCdRecorder) and a file shown as a
// blank DVD-R that takes one session. The drives are listed again on every unit refresh
// (DriveMask), so a drive plugged in later appears and one pulled out goes, while the
// drives still present keep their letters, their grab and what runs on them.
//
// Linux forms of the engine's calls:
// - Data images are ISO 9660 with Joliet and Rock Ridge; a request for UDF gets the
//   same (libisofs has no UDF).
// - Image files (WriteGI, ReadGI) are data images of 2048-byte sectors, a data disc's
//   first track; the CD recorder without hardware takes and gives cue sheet images.
//   Tracks are extracted by libburn from a drive's CD, or from the CD recorder's image.
// - Raw drive commands reach no system drive (PRIMOSDK_INCOMPATIBLE).
// - Writes and erases run on libburn's own threads, reads of a disc into an image file or
//   a track's WAVE on a thread of the engine's own; RunningStatus follows them.
//
// Calls come serialised by the caller; the engine keeps no lock of its own.

#include "disc-writer/PrimoEngine.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CVirtualCdRecorder;

namespace burn {
struct burn_drive_info;
struct burn_drive;
struct burn_disc;
struct burn_session;
} // namespace burn

class CBurnEngine final : public primo::IPrimoEngine {
public:
    struct Options {
        // Device addresses to use ("/dev/sr0", "stdio:/path/disc.iso"); empty = scan the system.
        std::vector<std::string> addresses;
        // When set, asked for the present addresses on every scan in place of the two above.
        std::function<std::vector<std::string>()> scan = {};
        // Root of sysfs for the system scan.
        std::filesystem::path sysRoot = "/sys";
        // Further addresses the system scan lists after the system's drives: file-backed
        // pseudo-drives ("stdio:/path/disc.iso") named by the machine setting
        // "PseudoDrives"; none by default.
        std::vector<std::string> extraAddresses = {};
    };
    // One audio track as the session lays it out.
    struct AudioTrackLayout {
        uint32_t preGap = 0;  // sectors
        uint32_t sectors = 0; // sectors of audio
    };

    CBurnEngine();
    explicit CBurnEngine(Options options);
    ~CBurnEngine() override;

    // Builds the audio session of the handle's compilation as WriteAudio would and
    // reports its track layout and the CD-Text packs (18 bytes each) libburn makes.
    uint32_t AudioLayout(uint32_t handle, std::vector<AudioTrackLayout>& tracks, std::vector<uint8_t>& cdTextPacks);
    [[nodiscard]] const std::string& LastMessage() const noexcept { return m_message; }

    uint32_t DriveMask() override;
    bool IsOnUsb(char letter) override;
    uint32_t Init(uint32_t* release) override;
    uint32_t End() override;
    uint32_t GetHandle(uint32_t* handle) override;
    uint32_t ReleaseHandle(uint32_t handle) override;
    uint32_t UnitInfo(uint32_t handle, uint32_t* unit, uint32_t* type, std::string* description,
                      uint32_t* ready) override;
    uint32_t UnitInfo2(uint32_t handle, uint32_t unit, std::vector<uint32_t>* types, uint32_t* unitClass) override;
    uint32_t UnitSpeeds(uint32_t handle, uint32_t unit, primo::SpeedTable* cd, primo::SpeedTable* dvd,
                        uint32_t* capabilities) override;
    uint32_t UnitReady(uint32_t handle, uint32_t unit, uint32_t* ready) override;
    uint32_t UnitStatus(uint32_t handle, uint32_t unit, uint32_t* command, uint32_t* sense, uint32_t* asc,
                        uint32_t* ascq) override;
    uint32_t MoveMedium(uint32_t handle, uint32_t unit, uint32_t flags) override;
    uint32_t UnitAIN(uint32_t handle, uint32_t unit, uint32_t flags) override;
    uint32_t UnitLock(uint32_t handle, uint32_t unit, uint32_t flags) override;
    uint32_t UnitVxBlock(uint32_t handle, uint32_t unit, uint32_t flags, const std::string& appName) override;
    uint32_t Command(uint32_t handle, uint32_t unit, std::span<const uint8_t> cmd, std::span<uint8_t> data,
                     uint32_t direction, uint32_t timeoutMs, uint32_t* sense, uint32_t* asc, uint32_t* ascq) override;
    uint32_t DiscInfo(uint32_t handle, uint32_t unit, primo::DiscInfo* info) override;
    uint32_t DiscInfo2(uint32_t handle, uint32_t unit, uint32_t* mediaType, uint32_t* protectedDvd, uint32_t* flags,
                       uint32_t* physicalType) override;
    uint32_t TrackInfo(uint32_t handle, uint32_t unit, uint32_t track, uint32_t* session, uint32_t* type,
                       uint32_t* preGap, uint32_t* start, uint32_t* length) override;
    uint32_t GetDiscSpeed(uint32_t handle, uint32_t unit, uint32_t requested, uint32_t* gotten) override;
    uint32_t GetDiscSpeedList(uint32_t handle, uint32_t unit, uint32_t maxCount,
                              std::vector<uint32_t>* speeds100thX) override;
    uint32_t EraseMedium(uint32_t handle, uint32_t unit, uint32_t flags) override;
    uint32_t ExtractAudioTrack(uint32_t handle, uint32_t unit, uint32_t track, const std::string& wavePath,
                               uint32_t* size) override;
    uint32_t NewImage(uint32_t handle, const std::vector<uint32_t>& units, const std::string& volume,
                      uint32_t trackToLoad, uint32_t flags, uint32_t swapThreshold,
                      const std::string& tempFolder) override;
    uint32_t AddFolder(uint32_t handle, const std::string& discPath) override;
    uint32_t AddFile(uint32_t handle, const std::string& discPath, const std::string& sourcePath) override;
    uint32_t WriteImage(uint32_t handle, uint32_t flags, uint32_t speed, uint32_t* size) override;
    uint32_t CloseImage(uint32_t handle) override;
    uint32_t WriteGI(uint32_t handle, const std::vector<uint32_t>& units, const std::string& file, uint32_t flags,
                     uint32_t speed) override;
    uint32_t ReadGI(uint32_t handle, const std::vector<uint32_t>& units, const std::string& file,
                    uint32_t flags) override;
    uint32_t RunningStatus(uint32_t handle, uint32_t flags, uint32_t* current, uint32_t* total) override;
    uint32_t NewAudio(uint32_t handle, const std::vector<uint32_t>& units) override;
    uint32_t AddAudioTrack(uint32_t handle, const std::string& path, uint32_t preGap, uint32_t* size) override;
    uint32_t AddCDText(uint32_t handle, uint32_t flags, const std::string& titles, const std::string& performers,
                       const std::string& composers) override;
    uint32_t AddCDTextEJ(uint32_t handle, uint32_t flags, const std::string (&european)[3],
                         const std::string (&japanese)[3]) override;
    uint32_t WriteAudio(uint32_t handle, uint32_t flags, uint32_t speed) override;
    uint32_t CloseAudio(uint32_t handle) override;
    bool LockUnlockCd(bool, char, const std::string&) override { return false; }
    bool XpWriteBlock(bool, char, const std::string&) override { return false; }

private:
    struct Drive;
    struct Context;
    Drive* DriveOf(uint32_t unit);
    Context* ContextOf(uint32_t handle);
    Drive* Grabbed(uint32_t unit);
    // Lists the drives once, or again with rescan: drives keep their letters and their
    // grab while present; a drive that is gone is released unless it is busy.
    void FindDrives(bool rescan = false);
    std::vector<std::string> SystemDriveAddresses();
    uint32_t StartWrite(Drive& drive, burn::burn_disc* disc, uint32_t flags, uint32_t speed, bool audio);
    burn::burn_session* BuildAudioSession(Context& context, std::vector<AudioTrackLayout>* layout);
    // The idle drive of an image-file operation, made the handle's unit; null with `result` set.
    Drive* ImageDrive(uint32_t handle, const std::vector<uint32_t>& units, uint32_t& result);
    uint32_t WriteVirtualAudio(Context& context, CVirtualCdRecorder& recorder, uint32_t flags, uint32_t speed);
    // Starts reading `count` sectors of `sectorBytes` from `first` on into `out` on the
    // drive's reader thread; `read` reads a run of sectors (false: a read error).
    void StartReader(Drive& drive, std::unique_ptr<std::ofstream> out, uint32_t first, uint32_t count,
                     uint32_t sectorBytes, std::function<bool(uint32_t, uint32_t, char*)> read);
    // Stops a read that runs on the drive and waits for its thread.
    void StopReader(Drive& drive);

    Options m_options;
    bool m_started = false;
    bool m_scanned = false;
    std::vector<std::unique_ptr<Drive>> m_drives;
    std::map<uint32_t, std::unique_ptr<Context>> m_contexts;
    uint32_t m_nextHandle = 1;
    std::string m_message;
};
