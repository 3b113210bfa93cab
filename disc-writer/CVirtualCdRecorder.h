#pragma once
// A CD recorder without hardware: a blank CD-R (or CD-RW) whose disc is a standard image
// of three files beside one another, named by a path prefix ("/folder/disc"):
// - "disc.bin": the audio, 2352-byte sectors of 44.1 kHz 16-bit stereo little-endian
//   samples; the pre-gaps of tracks 2 on (and of track 1 beyond its first 150 sectors)
//   are silence in the file;
// - "disc.cue": the cue sheet (FILE, TRACK AUDIO, INDEX 00 / 01, CD-Text of the disc and
//   of each track as TITLE, PERFORMER and SONGWRITER (the composer list), and CDTEXTFILE);
// - "disc.cdt": the CD-Text packs, 18 bytes each with their CRC, as a drive is sent them.
// A fourth file, "disc.log", gets one line per write: its write type (track at once,
// disc at once, test write) and how it ended.
//
// The drive holds no disc while the image's folder is missing (an empty tray). The medium
// is blank while none of the image files exists, closed once the cue sheet is
// written (the last step of a write), and spoilt after a write that did not end well (a
// partial "disc.bin" without a cue sheet). A test write runs the whole write and leaves
// no image. An erase (the CD-RW form only) or removing the files makes it blank again.
//
// For tests of the failure road, a file ".write-failure" in the image's folder makes the
// next writes fail with a write error after the number of sectors it holds (none: at once).
//
// The write runs on a thread of its own, paced at the asked speed (1x = 75 sectors per
// second; the maximum is 48x); Status follows it sector by sector and aborts it.

#include "disc-writer/PrimoEngine.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

class CVirtualCdRecorder final {
public:
    static constexpr uint32_t kCapacity = 360000; // sectors of a blank 80-minute CD-R
    static constexpr uint32_t kTopSpeed = 48;     // in multiples of 1x

    enum class WriteType { TrackAtOnce, DiscAtOnce, Test };

    struct Track {
        std::string path;      // 16-bit 44.1 kHz stereo WAVE
        uint32_t preGap = 0;   // sectors before the track (track 1: at least 150)
        uint32_t sectors = 0;  // sectors of audio
        std::string texts[3];  // title, performer, composer (ISO-8859-1)
    };
    struct Session {
        std::string discTexts[3]; // title, performer, composer of the disc
        std::vector<Track> tracks;
        std::vector<uint8_t> cdTextPacks; // 18 bytes each
    };
    // One track as the written disc holds it.
    struct TocEntry {
        uint32_t preGap = 0;
        uint32_t start = 0;  // first sector of index 1
        uint32_t length = 0; // sectors up to the next track's pre-gap or the end
    };

    CVirtualCdRecorder(std::filesystem::path prefix, bool rewritable);
    ~CVirtualCdRecorder();
    CVirtualCdRecorder(const CVirtualCdRecorder&) = delete;
    CVirtualCdRecorder& operator=(const CVirtualCdRecorder&) = delete;

    [[nodiscard]] const std::filesystem::path& Prefix() const noexcept { return m_prefix; }
    [[nodiscard]] bool Rewritable() const noexcept { return m_rewritable; }
    [[nodiscard]] std::filesystem::path File(const char* extension) const;

    [[nodiscard]] bool Busy() const noexcept { return m_running.load(); }
    // A disc is in the drive: the image's folder exists.
    [[nodiscard]] bool HasMedium() const;
    [[nodiscard]] primo::DiscInfo Disc() const;
    // The written disc's tracks (empty while blank or spoilt).
    [[nodiscard]] std::vector<TocEntry> Toc() const;

    // Starts a write of the session; OK, or NOSPACE / INVALIDMEDIUM / RUNNING / FILEERROR.
    uint32_t StartAudio(Session session, WriteType type, uint32_t speed100thX);
    // Erases the CD-RW form (INVALIDMEDIUM for a CD-R).
    uint32_t Erase();
    // RUNNING while a write runs (the sectors so far and in all), then its end once:
    // OK, USERABORT or WRITEERROR; afterwards OK with nothing running.
    uint32_t Status(bool abort, uint32_t* current, uint32_t* total);
    // Track `number` (from 1) of the written disc as a 44.1 kHz 16-bit stereo WAVE.
    uint32_t ExtractTrack(uint32_t number, const std::filesystem::path& wave, uint32_t* sectors) const;
    // The whole disc as an image at `target` (a cue sheet: its bin and CD-Text files go beside it).
    uint32_t CopyImageTo(const std::filesystem::path& target) const;
    // Starts writing an image that CopyImageTo made (its cue sheet) onto the blank disc;
    // a test write writes nothing.
    uint32_t StartImage(const std::filesystem::path& cue, bool test, uint32_t speed100thX);
    // A drive command (its command block, data in or out): TEST UNIT READY, INQUIRY and
    // READ CAPACITY are answered; any other gets the sense of an illegal request.
    uint32_t Command(std::span<const uint8_t> cdb, std::span<uint8_t> data, uint32_t* sense, uint32_t* asc,
                     uint32_t* ascq) const;

private:
    // Checks the medium and starts `job` on the writing thread for `total` sectors.
    // A job puts its sectors one by one (false: stop, with the answer in `stop`) and gives
    // the cue sheet and the CD-Text packs that close the disc.
    using Put = std::function<bool(const uint8_t*)>;
    using Job = std::function<uint32_t(const Put& put, uint32_t& stop, std::string& cue, std::vector<uint8_t>& packs)>;
    uint32_t Start(uint64_t total, const std::string& what, bool test, uint32_t speed100thX, Job job);
    void Run(Job job, bool test, uint32_t sectorsPerSecond, uint32_t failAfter);
    uint32_t Close(const std::string& cue, const std::vector<uint8_t>& cdTextPacks);
    void Log(const std::string& line) const;

    std::filesystem::path m_prefix;
    bool m_rewritable;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_abort{false};
    std::atomic<uint32_t> m_current{0};
    std::atomic<uint32_t> m_total{0};
    std::atomic<uint32_t> m_result{primo::OK};
    bool m_reported = true; // the end of the last write was answered
};
