#pragma once
// The disc-recording engine as Burnwick sees it: the engine's entry points as one
// abstract interface, their result codes, flags and type values. Burnwick reaches an
// engine only through the logging wrappers of CPrimoBinder; two engines implement this
// interface: CBurnEngine over libburn / libisofs and CFakeEngine, scripted by tests.
//
// Every entry returns the engine's result code (0 = PRIMOSDK_OK) except Init, which
// answers 1025 or 1028 when it succeeded. Out pointers may be null where the entry's
// log says "is NULL". Calls are serialised by the caller (the unit table's lock); an
// engine may run a started write or erase on its own thread and report it through
// RunningStatus.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace primo {

// Result codes.
inline constexpr uint32_t OK = 0;
inline constexpr uint32_t CMDSEQUENCE = 1;
inline constexpr uint32_t NOASPI = 2;
inline constexpr uint32_t INTERR = 3;
inline constexpr uint32_t BADPARAM = 4;
inline constexpr uint32_t ALREADYEXIST = 6;
inline constexpr uint32_t NOTREADABLE = 7;
inline constexpr uint32_t NOSPACE = 8;
inline constexpr uint32_t INVALIDMEDIUM = 9;
inline constexpr uint32_t RUNNING = 10;
inline constexpr uint32_t BUR = 11;
inline constexpr uint32_t SCSIERROR = 12;
inline constexpr uint32_t UNITERROR = 13;
inline constexpr uint32_t NOTREADY = 14;
inline constexpr uint32_t INVALIDSOURCE = 16;
inline constexpr uint32_t INCOMPATIBLE = 17;
inline constexpr uint32_t FILEERROR = 18;
inline constexpr uint32_t USERABORT = 24;
inline constexpr uint32_t BADHANDLE = 25;
inline constexpr uint32_t BADUNIT = 26;
inline constexpr uint32_t ERRORLOADING = 27;
inline constexpr uint32_t NOAINCONTROL = 29;
inline constexpr uint32_t READERROR = 30;
inline constexpr uint32_t WRITEERROR = 31;
inline constexpr uint32_t TMPOVERFLOW = 32;
inline constexpr uint32_t DVDSTRUCTERROR = 33;
inline constexpr uint32_t FILETOOLARGE = 34;

// Init's success answers.
inline constexpr uint32_t INIT_OK_A = 1025;
inline constexpr uint32_t INIT_OK_B = 1028;

// Flags.
inline constexpr uint32_t OPENTRAYEJECT = 1;
inline constexpr uint32_t CLOSETRAY = 2;
inline constexpr uint32_t LOCK = 4;
inline constexpr uint32_t UNLOCK = 8;
inline constexpr uint32_t TEST = 0x10;
inline constexpr uint32_t WRITE = 0x20;
inline constexpr uint32_t BURNPROOF = 0x80;
inline constexpr uint32_t ISOLEVEL1 = 0x100;
inline constexpr uint32_t JOLIET = 0x200;
inline constexpr uint32_t UDF = 0x400;
inline constexpr uint32_t ORIGDATE = 0x1000;
inline constexpr uint32_t SETNOW = 0x2000;
inline constexpr uint32_t MODE1 = 0x4000;
inline constexpr uint32_t MODE2 = 0x8000;
inline constexpr uint32_t CLOSEDISC = 0x10000;
inline constexpr uint32_t COPYPREGAP = 0x20000;
inline constexpr uint32_t SAO = 0x800000;
inline constexpr uint32_t TAO = 0x1000000;
inline constexpr uint32_t ERASEQUICK = 1;
inline constexpr uint32_t ERASEFULL = 2;
inline constexpr uint32_t GETSTATUS = 0x1000000;
inline constexpr uint32_t ABORT = 0x2000000;
inline constexpr uint32_t END_MARK = 0xFFFFFFFFu;

// Speeds.
inline constexpr uint32_t SPEED_MAX = 0;
inline constexpr uint32_t SPEED_MEDIUM = static_cast<uint32_t>(-4096);
inline constexpr uint32_t SPEED_MIN = static_cast<uint32_t>(-256);
inline constexpr uint32_t SPEED_BEST = static_cast<uint32_t>(-16);

// Unit and medium types.
inline constexpr uint32_t CDROM = 513, CDR = 514, CDRW = 515, DVDR = 516, DVDROM = 517, DVDRAM = 518,
                          DVDRW = 519, DVDPRW = 521, DVDPR = 528, DDCDROM = 529, DDCDR = 530, DDCDRW = 531,
                          OTHER = 544;
// Disc kinds.
inline constexpr uint32_t SILVER = 769, COMPLIANTGOLD = 770, OTHERGOLD = 771, BLANK = 772;
// Disc formats used by the code.
inline constexpr uint32_t FORMAT_B1 = 177, FORMAT_D3 = 211, FORMAT_D8 = 216, FORMAT_A1 = 161, FORMAT_F3 = 243;
inline constexpr uint32_t UNITCLASS_8000 = 8000;

// Release numbers: major<<24 | minor<<16 | build.
[[nodiscard]] constexpr uint32_t Release(uint32_t major, uint32_t minor, uint32_t build) noexcept
{
    return major << 24 | minor << 16 | build;
}

struct DiscInfo {
    uint32_t kind = 0;
    uint32_t format = 0;
    uint32_t erasable = 0;
    uint32_t tracks = 0;
    uint32_t used = 0;
    uint32_t free = 0;
    friend bool operator==(const DiscInfo&, const DiscInfo&) = default;
};

// Three speed lists (read, write, rewrite) in whole multiples of 1x.
struct SpeedTable {
    std::vector<uint32_t> lists[3];
};

class IPrimoEngine {
public:
    virtual ~IPrimoEngine() = default;

    // Whether an entry point is offered; only "PrimoSDK_DiscInfo2" and
    // "PrimoSDK_UnitInfo2" may be missing from a working engine.
    [[nodiscard]] virtual bool Exports(std::string_view entry) const noexcept { (void)entry; return true; }
    // Letters (bit 0 = A) of the drives the system has; stands for asking the system
    // for each letter's drive type. Not an entry point: not logged.
    [[nodiscard]] virtual uint32_t DriveMask() = 0;
    // Whether the drive with this letter is attached over USB; stands for asking the
    // system for the drive's storage bus. Not an entry point: not logged.
    [[nodiscard]] virtual bool IsOnUsb(char letter) { (void)letter; return false; }

    virtual uint32_t Init(uint32_t* release) = 0;
    virtual uint32_t End() = 0;
    virtual uint32_t GetHandle(uint32_t* handle) = 0;
    virtual uint32_t ReleaseHandle(uint32_t handle) = 0;

    // unit is in and out: a drive letter character in, the engine's identifier out.
    virtual uint32_t UnitInfo(uint32_t handle, uint32_t* unit, uint32_t* type, std::string* description,
                              uint32_t* ready) = 0;
    virtual uint32_t UnitInfo2(uint32_t handle, uint32_t unit, std::vector<uint32_t>* types,
                               uint32_t* unitClass) = 0;
    virtual uint32_t UnitSpeeds(uint32_t handle, uint32_t unit, SpeedTable* cd, SpeedTable* dvd,
                                uint32_t* capabilities) = 0;
    virtual uint32_t UnitReady(uint32_t handle, uint32_t unit, uint32_t* ready) = 0;
    virtual uint32_t UnitStatus(uint32_t handle, uint32_t unit, uint32_t* command, uint32_t* sense, uint32_t* asc,
                                uint32_t* ascq) = 0;
    virtual uint32_t MoveMedium(uint32_t handle, uint32_t unit, uint32_t flags) = 0;
    virtual uint32_t UnitAIN(uint32_t handle, uint32_t unit, uint32_t flags) = 0;
    virtual uint32_t UnitLock(uint32_t handle, uint32_t unit, uint32_t flags) = 0;
    virtual uint32_t UnitVxBlock(uint32_t handle, uint32_t unit, uint32_t flags, const std::string& appName) = 0;
    virtual uint32_t Command(uint32_t handle, uint32_t unit, std::span<const uint8_t> cmd, std::span<uint8_t> data,
                             uint32_t direction, uint32_t timeoutMs, uint32_t* sense, uint32_t* asc,
                             uint32_t* ascq) = 0;

    virtual uint32_t DiscInfo(uint32_t handle, uint32_t unit, primo::DiscInfo* info) = 0;
    virtual uint32_t DiscInfo2(uint32_t handle, uint32_t unit, uint32_t* mediaType, uint32_t* protectedDvd,
                               uint32_t* flags, uint32_t* physicalType) = 0;
    virtual uint32_t TrackInfo(uint32_t handle, uint32_t unit, uint32_t track, uint32_t* session, uint32_t* type,
                               uint32_t* preGap, uint32_t* start, uint32_t* length) = 0;
    virtual uint32_t GetDiscSpeed(uint32_t handle, uint32_t unit, uint32_t requested, uint32_t* gotten) = 0;
    virtual uint32_t GetDiscSpeedList(uint32_t handle, uint32_t unit, uint32_t maxCount,
                                      std::vector<uint32_t>* speeds100thX) = 0;
    virtual uint32_t EraseMedium(uint32_t handle, uint32_t unit, uint32_t flags) = 0;
    virtual uint32_t ExtractAudioTrack(uint32_t handle, uint32_t unit, uint32_t track, const std::string& wavePath,
                                       uint32_t* size) = 0;

    virtual uint32_t NewImage(uint32_t handle, const std::vector<uint32_t>& units, const std::string& volume,
                              uint32_t trackToLoad, uint32_t flags, uint32_t swapThreshold,
                              const std::string& tempFolder) = 0;
    virtual uint32_t AddFolder(uint32_t handle, const std::string& discPath) = 0;
    virtual uint32_t AddFile(uint32_t handle, const std::string& discPath, const std::string& sourcePath) = 0;
    virtual uint32_t WriteImage(uint32_t handle, uint32_t flags, uint32_t speed, uint32_t* size) = 0;
    virtual uint32_t CloseImage(uint32_t handle) = 0;
    virtual uint32_t WriteGI(uint32_t handle, const std::vector<uint32_t>& units, const std::string& file,
                             uint32_t flags, uint32_t speed) = 0;
    virtual uint32_t ReadGI(uint32_t handle, const std::vector<uint32_t>& units, const std::string& file,
                            uint32_t flags) = 0;
    virtual uint32_t RunningStatus(uint32_t handle, uint32_t flags, uint32_t* current, uint32_t* total) = 0;

    virtual uint32_t NewAudio(uint32_t handle, const std::vector<uint32_t>& units) = 0;
    virtual uint32_t AddAudioTrack(uint32_t handle, const std::string& path, uint32_t preGap, uint32_t* size) = 0;
    // Lists are lines ended by CR LF: the disc first, then one per track.
    virtual uint32_t AddCDText(uint32_t handle, uint32_t flags, const std::string& titles,
                               const std::string& performers, const std::string& composers) = 0;
    virtual uint32_t AddCDTextEJ(uint32_t handle, uint32_t flags, const std::string (&european)[3],
                                 const std::string (&japanese)[3]) = 0;
    virtual uint32_t WriteAudio(uint32_t handle, uint32_t flags, uint32_t speed) = 0;
    virtual uint32_t CloseAudio(uint32_t handle) = 0;

    // Drive blocking of older engine releases; true = success.
    virtual bool LockUnlockCd(bool lock, char letter, const std::string& appName) = 0;
    virtual bool XpWriteBlock(bool lock, char letter, const std::string& appName) = 0;
};

} // namespace primo
