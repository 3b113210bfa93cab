/*
 * Burns, reads and erases discs through libburn and libisofs, or on virtual recorders for "cd:",
 * "cdrw:" and "dvd:" addresses. After Init, a handle from GetHandle collects one job: NewImage,
 * AddFolder and AddFile build a file tree for WriteImage, while NewAudio, AddAudioTrack and the
 * CD-Text calls build a track list for WriteAudio. Long jobs return once started and leave their
 * drive busy; RunningStatus, polled with a handle set to that drive, reports progress, passes on
 * an abort and collects the result. Drives are found by letter, grabbed on first use and held
 * until ejected, gone or End.
 */
#include "disc-writer/CBurnEngine.h"

#include "disc-writer/CVirtualCdRecorder.h"
#include "disc-writer/CWaveFile.h"
#include "disc-writer/UsbDrive.h"
#include "platform/devicewatch/DriveLetters.h"

#include <libburn/libburn.h>
#include <libisofs/libisofs.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <sstream>
#include <cstdlib>
#include <iterator>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace primo;
using namespace burn;
namespace fs = std::filesystem;

// One recorder and what runs on it. Either `cd` is set, or `dvd` is true, or neither, for an
// address that libburn opens as it stands. The virtual CD recorder keeps its own busy state, apart
// from `busy` here.
struct CBurnEngine::Drive {
    // Recognises the drive on a later scan and is the key its letter is stored under. The "dvd:"
    // prefix stays in it, so code that needs the file's path skips four characters.
    std::string address;
    // A recorder without hardware named by the pseudo-drive setting: a CD recorder writing
    // an image ("cd:" and "cdrw:"), or a libburn file shown as a blank DVD-R ("dvd:").
    std::unique_ptr<CVirtualCdRecorder> cd;
    bool dvd = false;
    // Names the drive to callers, as the low byte of a unit number; no two entries of m_drives
    // share one.
    char letter = 0;
    uint32_t adapter = 0;
    // Owned while the drive is grabbed. `drive` is taken from it, so both are set and cleared
    // together, and the drive is released before this is freed.
    burn_drive_info* info = nullptr;
    burn_drive* drive = nullptr;
    // What runs on the drive.
    burn_disc* writing = nullptr;
    // Stays true after the job itself has ended, until RunningStatus has collected the result;
    // until then a new job is answered with RUNNING.
    bool busy = false;
    // Remembers that libburn was asked to cancel, so that the end is reported as USERABORT
    // whatever the write's own outcome.
    bool aborted = false;
    // True for a write, false for an erase or a read. Only a write is judged by
    // burn_drive_wrote_well at its end.
    bool write = false;
    uint32_t total = 0;
    // The thread libburn started for the write or erase: libburn reports the drive idle
    // while that thread still finishes its run (it reports its end to the library's
    // messages and leaves the library's list of workers), so the drive is not released,
    // nor the library ended, nor a new run started, before it is gone.
    std::vector<pid_t> workers;
    // A read of the disc into a file (an image file or a track's WAVE) runs on a thread
    // of the engine's own, a chunk of sectors at a time, so that the caller polls it as a
    // write and an abort stops it between two chunks.
    std::thread reader;
    // These four are shared by the reader thread and the polling caller without a lock, hence
    // atomic.
    std::atomic<bool> reading{false};
    std::atomic<bool> stopReading{false};
    std::atomic<uint32_t> sectorsRead{0};
    std::atomic<uint32_t> readResult{OK};
};

// What a handle stands for. It can hold a data image and an audio session, each opened and closed
// by its own calls. It owns the libisofs image, but of the audio tracks it keeps just paths, so
// the WAVE files must stay in place until the burn has read them.
struct CBurnEngine::Context {
    // The drive named by the last successful NewImage, NewAudio, WriteGI or ReadGI; RunningStatus
    // polls this one.
    uint32_t unit = 0;
    IsoImage* image = nullptr;
    uint32_t imageFlags = 0;
    std::string volume;
    struct Track {
        std::string path;
        // In sectors, 75 to a second, so 150 are two seconds.
        uint32_t preGap = 0;
    };
    bool audio = false;
    std::vector<Track> tracks;
    std::string cdText[2][3]; // European, Japanese; title, performer, composer lists
    bool hasJapanese = false;
    ~Context()
    {
        if (image)
            iso_image_unref(image);
    }
};

namespace {

constexpr uint32_t kRelease = Release(1, 1, 400);

// An audio track source: CD sectors read from a WAVE file.
struct WaveSource {
    CWaveFile wave;
    // In bytes; starts as the WAVE's length in whole sectors, and libburn may replace it through
    // WaveSetSize.
    off_t size = 0;
};

// Delivers whole sectors only and returns their byte count: a buffer of 5000 bytes takes two
// sectors of 2352, so 4704. The count falls short, down to 0, when the WAVE has no further sector.
int WaveRead(burn::burn_source* source, unsigned char* buffer, int size)
{
    auto* ws = static_cast<WaveSource*>(source->data);
    int done = 0;
    while (done + static_cast<int>(CWaveFile::kSectorBytes) <= size) {
        if (!ws->wave.ReadSector(buffer + done))
            break;
        done += static_cast<int>(CWaveFile::kSectorBytes);
    }
    return done;
}

off_t WaveSize(burn::burn_source* source)
{
    return static_cast<WaveSource*>(source->data)->size;
}

int WaveSetSize(burn::burn_source* source, off_t size)
{
    static_cast<WaveSource*>(source->data)->size = size;
    return 1;
}

// libburn calls this when the last reference to the source goes. It closes the WAVE with its
// reader; the burn_source structure itself is freed by libburn.
void WaveFree(burn::burn_source* source)
{
    delete static_cast<WaveSource*>(source->data);
}

// WaveRead works within libburn's own call and no producer runs beside it, so a cancel has nothing
// to stop.
int WaveCancel(burn::burn_source*)
{
    return 1;
}

// Makes the libburn source of one track. The caller owns the single reference and gives it up with
// burn_source_free; null means the WAVE did not open or memory ran out.
burn::burn_source* NewWaveSource(const std::string& path, uint32_t* sectors, std::string& error)
{
    auto ws = std::make_unique<WaveSource>();
    if (!ws->wave.Open(path, error))
        return nullptr;
    // The cast comes first so that the product is formed in off_t and not in 32 bits.
    ws->size = static_cast<off_t>(ws->wave.Sectors()) * CWaveFile::kSectorBytes;
    if (sectors)
        *sectors = ws->wave.Sectors();
    // libburn releases the structure with free(), so it has to come from the C heap and not from
    // new.
    auto* src = static_cast<burn::burn_source*>(std::calloc(1, sizeof(burn::burn_source)));
    if (!src)
        return nullptr;
    src->refcount = 1;
    // A null `read` together with version 1 tells libburn to use the extended members, read_xt and
    // cancel.
    src->read = nullptr;
    src->read_sub = nullptr;
    src->get_size = WaveSize;
    src->set_size = WaveSetSize;
    src->free_data = WaveFree;
    src->next = nullptr;
    // From here the source owns the reader; on the returns above, `ws` still cleans it up.
    src->data = ws.release();
    src->version = 1;
    src->read_xt = WaveRead;
    src->cancel = WaveCancel;
    return src;
}

// CR LF ended lines of a list.
std::vector<std::string> Lines(const std::string& list)
{
    std::vector<std::string> out;
    size_t pos = 0;
    // An empty line in the middle is kept, as the line number tells which track a text belongs to:
    // "Disc\r\n\r\nTwo" gives "Disc", "" and "Two". A closing CR LF adds no further line, and an
    // empty list gives none.
    while (pos < list.size()) {
        size_t end = list.find("\r\n", pos);
        if (end == std::string::npos)
            end = list.size();
        out.push_back(list.substr(pos, end - pos));
        pos = end + 2;
    }
    return out;
}

// Disc path "\A\B\" or "\A\x.txt" as an image path "/A/B" or "/A/x.txt".
std::string ImagePath(const std::string& discPath)
{
    std::string p = discPath;
    std::replace(p.begin(), p.end(), '\\', '/');
    // Trailing slashes go, but a lone "/" stays, since it is the root.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    // Puts the root in front of a relative path: "A\x.txt" becomes "/A/x.txt", and an empty path
    // becomes "/".
    if (p.empty() || p[0] != '/')
        p.insert(p.begin(), '/');
    return p;
}

// Walks the path from the root and adds the folders that are missing, so a parent need not be
// added first and a repeated call changes nothing. Both "/" and "" give the root. Null means that
// a part of the path is taken by something other than a folder, or that libisofs refused; folders
// made before that stay in the image, which owns all the nodes.
IsoDir* MakeFolders(IsoImage* image, const std::string& path)
{
    IsoDir* dir = iso_image_get_root(image);
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        // The leading slash yields an empty first part, and so does each doubled slash.
        if (part.empty())
            continue;
        IsoNode* node = nullptr;
        if (iso_dir_get_node(dir, part.c_str(), &node) == 1 && node) {
            if (iso_node_get_type(node) != LIBISO_DIR)
                return nullptr;
            dir = reinterpret_cast<IsoDir*>(node);
            continue;
        }
        IsoDir* made = nullptr;
        if (iso_image_add_new_dir(image, dir, part.c_str(), &made) < 0)
            return nullptr;
        dir = made;
    }
    return dir;
}

// The ids of this process's threads.
std::vector<pid_t> ProcessThreads()
{
    std::vector<pid_t> ids;
    std::error_code ec;
    // The kernel keeps one folder per thread here. The error code ends the loop without an
    // exception, with the ids found so far.
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        char* rest = nullptr;
        const long id = std::strtol(name.c_str(), &rest, 10);
        if (rest != nullptr && *rest == '\0' && id > 0)
            ids.push_back(static_cast<pid_t>(id));
    }
    // The order is needed by the set difference in ThreadsSince.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A thread's name ("" when it has ended).
std::string ThreadName(const fs::path& comm)
{
    std::ifstream in(comm);
    std::string name;
    std::getline(in, name);
    return name;
}

// The threads that exist now and did not in `before`, and that the calling thread started:
// libburn does not name its threads, so they carry their starter's name, while a thread
// that another part of the program started at the same moment carries another (sorted).
std::vector<pid_t> ThreadsSince(const std::vector<pid_t>& before)
{
    std::vector<pid_t> now = ProcessThreads(), fresh;
    // Both lists must be sorted: with 100 and 101 before and 100, 101 and 107 now, 107 is left.
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(fresh));
    const std::string own = ThreadName("/proc/thread-self/comm");
    // A thread that has ended since the listing drops out here too, because its name reads as
    // empty.
    std::erase_if(fresh, [&own](pid_t id) {
        return ThreadName(fs::path("/proc/self/task") / std::to_string(id) / "comm") != own;
    });
    return fresh;
}

// Waits until none of `threads` runs any more, for at most 30 s: a worker still running
// then is left to itself (a hung drive must not hang the program's end).
void AwaitThreadsEnd(std::vector<pid_t>& threads)
{
    // Up to 30000 rounds of one millisecond each.
    for (int waited = 0; !threads.empty() && waited < 30000; ++waited) {
        std::erase_if(threads, [](pid_t id) {
            std::error_code ec;
            return !fs::exists(fs::path("/proc/self/task") / std::to_string(id), ec);
        });
        if (!threads.empty())
            usleep(1000);
    }
    // Forgets the ids that outlasted the wait as well, so that a later call does not wait for them
    // again.
    threads.clear();
}

// A blank single-layer DVD-R: 4.7 GB.
constexpr uint32_t kDvdCapacity = 2298496;

// Whether the file of a virtual DVD-R holds its one session.
bool DvdWritten(const std::string& address)
{
    std::error_code ec;
    // The first four characters are the "dvd:" prefix. A file that does not exist sets the error
    // code and so counts as blank, as an empty one does.
    const uintmax_t size = fs::file_size(address.substr(4), ec);
    return !ec && size > 0;
}

// Speeds from 1x up to `top`, doubling, and `top` itself.
std::vector<uint32_t> SpeedsUpTo(uint32_t top)
{
    std::vector<uint32_t> out;
    // 0 is treated as 1. A top of 48 gives 1, 2, 4, 8, 16, 32, 48; a top of 32 ends with a single
    // 32.
    top = std::max<uint32_t>(1, top);
    for (uint32_t s = 1; s <= top; s *= 2)
        out.push_back(s);
    if (out.back() != top)
        out.push_back(top);
    return out;
}

// A disc of one session with one mode-1 data track read from `source` (taken over).
burn_disc* DataDisc(burn::burn_source* source)
{
    burn_disc* disc = burn_disc_create();
    burn_session* session = burn_session_create();
    burn_track* track = burn_track_create();
    burn_disc_add_session(disc, session, BURN_POS_END);
    burn_track_define_data(track, 0, 0, 0, BURN_MODE1);
    burn_track_set_source(track, source);
    burn_session_add_track(session, track, BURN_POS_END);
    // Track, session and disc each took their own reference when they were joined. With the local
    // ones given up, a single burn_disc_free releases the whole tree, source included.
    burn_source_free(source);
    burn_track_free(track);
    burn_session_free(session);
    return disc;
}

// The MMC profiles 0x08 to 0x0A are CD-ROM, CD-R and CD-RW.
bool IsCdProfile(int profile)
{
    return profile >= 0x08 && profile <= 0x0A;
}

} // namespace

CBurnEngine::CBurnEngine() = default;

CBurnEngine::CBurnEngine(Options options) : m_options(std::move(options)) {}

CBurnEngine::~CBurnEngine()
{
    (void)End();
}

// Starts both libraries once; a further call only hands out the release number. If libisofs does
// not start, libburn is ended again, so a failed Init leaves nothing running and can be repeated.
uint32_t CBurnEngine::Init(uint32_t* release)
{
    if (!m_started) {
        if (burn_initialize() != 1)
            return INTERR;
        if (iso_init() < 0) {
            burn_finish();
            return INTERR;
        }
        // The severity NEVER keeps both libraries from queueing or printing messages. The arrays
        // are there because the functions take writable strings.
        char never[] = "NEVER";
        char id[] = "Burnwick : ";
        burn_msgs_set_severities(never, never, id);
        iso_set_msgs_severities(never, never, id);
        m_started = true;
    }
    if (release)
        *release = kRelease;
    return INIT_OK_B;
}

// Shuts down in a fixed order: jobs, drives, handles, libraries. The destructor calls it as well,
// and without a running library it does nothing. The entries of m_drives remain, with no drive
// grabbed.
uint32_t CBurnEngine::End()
{
    if (!m_started)
        return OK;
    for (auto& d : m_drives) {
        // Comes first because the thread reads through the drive that is released below.
        StopReader(*d);
        if (d->cd) // a write still running is aborted; the image stays as far as it got
            d->cd = std::make_unique<CVirtualCdRecorder>(d->cd->Prefix(), d->cd->Rewritable());
        // burn_drive_cancel merely asks; the loop waits until libburn reports the drive idle,
        // since a drive at work cannot be released.
        if (d->drive && d->busy) {
            burn_drive_cancel(d->drive);
            while (burn_drive_get_status(d->drive, nullptr) != BURN_DRIVE_IDLE)
                usleep(10000);
        }
        AwaitThreadsEnd(d->workers);
        if (d->writing)
            burn_disc_free(d->writing);
        d->writing = nullptr;
        if (d->info) {
            burn_drive_release(d->drive, 0);
            burn_drive_info_free(d->info);
        }
        d->info = nullptr;
        d->drive = nullptr;
    }
    // Must precede iso_finish: the contexts' destructors still hand images back to libisofs.
    m_contexts.clear();
    iso_finish();
    burn_finish();
    m_started = false;
    return OK;
}

std::vector<std::string> CBurnEngine::SystemDriveAddresses()
{
    // The kernel's optical drives, read from sysfs: unlike libburn's own scan this works
    // while other drives are grabbed, so a drive plugged in later is found at once.
    std::vector<std::string> addresses;
    std::error_code ec;
    for (fs::directory_iterator it(m_options.sysRoot / "class" / "block", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Takes "sr0" and "sr12", but neither "sr" nor "sr0x".
        if (name.size() > 2 && name.starts_with("sr") &&
            std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            addresses.push_back("/dev/" + name);
    }
    addresses.insert(addresses.end(), m_options.extraAddresses.begin(), m_options.extraAddresses.end());
    return addresses;
}

// Brings m_drives in line with the addresses present now. Entries still there keep their object,
// letter and grabbed drive, so a rescan does not disturb a running job. Without `rescan` a single
// scan serves all later calls, and before Init nothing happens.
void CBurnEngine::FindDrives(bool rescan)
{
    if (!m_started || (m_scanned && !rescan))
        return;
    m_scanned = true;
    // A scan function in the options goes first, then a fixed list of addresses, and last the
    // system's own drives.
    std::vector<std::string> addresses =
        m_options.scan ? m_options.scan() : !m_options.addresses.empty() ? m_options.addresses : SystemDriveAddresses();
    // The order serves the binary search below and makes the letters independent of the order of
    // discovery. A duplicate would give one device two entries.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());

    // Drives that are gone are forgotten unless a write or an erase still runs on them.
    std::erase_if(m_drives, [&](const std::unique_ptr<Drive>& d) {
        // `busy` also covers a job that has ended but was not collected, so its result can still
        // be polled after the drive is gone.
        if (std::binary_search(addresses.begin(), addresses.end(), d->address) || d->busy ||
            (d->cd && d->cd->Busy()))
            return false;
        AwaitThreadsEnd(d->workers);
        if (d->writing)
            burn_disc_free(d->writing);
        if (d->info) {
            burn_drive_release(d->drive, 0);
            burn_drive_info_free(d->info);
        }
        return true;
    });

    // Letters kept by address (the lookup the framework's device notices use too); new
    // drives take the first free letter from D on.
    uint32_t used = 0, adapters = 0;
    // Bit 0 stands for A, so D is bit 3. Letters and adapter numbers of the drives that stay are
    // not given out again.
    for (const auto& d : m_drives) {
        used |= 1u << (d->letter - 'A');
        adapters = std::max(adapters, d->adapter);
    }
    const auto known = [&](const std::string& address) {
        return std::any_of(m_drives.begin(), m_drives.end(), [&](const auto& d) { return d->address == address; });
    };
    std::vector<std::string> fresh;
    for (const std::string& a : addresses)
        if (!known(a))
            fresh.push_back(a);
    // Letters are dealt in two passes. The first honours the stored ones, the second fills the
    // gaps; in a single pass, a drive without a stored letter could take the one that belongs to a
    // drive later in the list.
    std::vector<char> letters(fresh.size(), 0);
    for (size_t i = 0; i < fresh.size(); ++i) {
        const char letter = platform::StoredDriveLetter(fresh[i]);
        // A stored letter that another drive holds now is passed over, and the second pass finds
        // this drive a new one.
        if (letter && !(used & (1u << (letter - 'A')))) {
            letters[i] = letter;
            used |= 1u << (letter - 'A');
        }
    }
    for (size_t i = 0; i < fresh.size(); ++i) {
        if (!letters[i]) {
            for (char c = 'D'; c <= 'Z'; ++c)
                if (!(used & (1u << (c - 'A')))) {
                    letters[i] = c;
                    used |= 1u << (c - 'A');
                    (void)platform::StoreDriveLetter(fresh[i], c);
                    break;
                }
        }
        if (!letters[i])
            continue; // more drives than letters
        // Nothing is opened here; Grabbed does that on first use.
        auto d = std::make_unique<Drive>();
        d->address = fresh[i];
        // All behind the first colon goes to the recorder as its prefix: "cdrw:/tmp/disc" gives
        // "/tmp/disc" and a rewritable medium.
        if (fresh[i].starts_with("cd:") || fresh[i].starts_with("cdrw:"))
            d->cd = std::make_unique<CVirtualCdRecorder>(fresh[i].substr(fresh[i].find(':') + 1),
                                                         fresh[i].starts_with("cdrw:"));
        d->dvd = fresh[i].starts_with("dvd:");
        d->letter = letters[i];
        d->adapter = ++adapters;
        m_drives.push_back(std::move(d));
    }
}

uint32_t CBurnEngine::DriveMask()
{
    // Asked on every unit refresh: the system is scanned again each time.
    FindDrives(true);
    // One bit per letter from A on: drives D and E give 8 + 16 = 24.
    uint32_t mask = 0;
    for (const auto& d : m_drives)
        mask |= 1u << (d->letter - 'A');
    return mask;
}

bool CBurnEngine::IsOnUsb(char letter)
{
    Drive* d = DriveOf(static_cast<uint8_t>(letter));
    // Pseudo-drives ("stdio:" paths) and anything else that is no device node are not USB.
    return d && d->address.starts_with("/dev/") && IsUsbBlockDevice(d->address);
}

// Looks at the low byte only, so a bare letter and the fuller number from UnitInfo both work: 0x44
// and 0x01000044 each mean D. The pointer holds until a rescan drops the drive.
CBurnEngine::Drive* CBurnEngine::DriveOf(uint32_t unit)
{
    FindDrives();
    const char letter = static_cast<char>(unit & 0xFF);
    for (auto& d : m_drives)
        if (d->letter == letter)
            return d.get();
    return nullptr;
}

// Finds the drive as DriveOf does and opens it in libburn if that has not happened yet. Null means
// an unknown letter or a drive libburn could not grab; callers answer both with BADUNIT. For a
// virtual CD recorder `drive` and `info` stay null, so callers must look at `cd` before using
// them.
CBurnEngine::Drive* CBurnEngine::Grabbed(uint32_t unit)
{
    Drive* d = DriveOf(unit);
    if (!d)
        return nullptr;
    if (d->cd)
        return d; // no libburn drive behind it
    if (!d->drive) {
        // The "stdio:" prefix makes libburn use a file as a drive: "dvd:/tmp/a.img" turns into
        // "stdio:/tmp/a.img".
        const std::string address = d->dvd ? "stdio:" + d->address.substr(4) : d->address;
        std::vector<char> adr(address.begin(), address.end());
        adr.push_back('\0');
        // The final 1 asks the drive to load its disc, which closes an open tray.
        if (burn_drive_scan_and_grab(&d->info, adr.data(), 1) != 1) {
            d->info = nullptr;
            return nullptr;
        }
        d->drive = d->info[0].drive;
    }
    return d;
}

CBurnEngine::Context* CBurnEngine::ContextOf(uint32_t handle)
{
    auto it = m_contexts.find(handle);
    return it == m_contexts.end() ? nullptr : it->second.get();
}

// Handle numbers count up, so a released one is not given out again at once and a stale one is met
// with BADHANDLE.
uint32_t CBurnEngine::GetHandle(uint32_t* handle)
{
    if (!handle)
        return BADPARAM;
    if (!m_started)
        return CMDSEQUENCE;
    *handle = m_nextHandle++;
    m_contexts[*handle] = std::make_unique<Context>();
    return OK;
}

// Dropping the context also drops its image. A job already running on the drive goes on and can be
// polled through another handle set to the same unit.
uint32_t CBurnEngine::ReleaseHandle(uint32_t handle)
{
    return m_contexts.erase(handle) ? OK : BADHANDLE;
}

// Also rewrites the caller's unit, putting the adapter number in the top byte: D on adapter 1
// comes back as 0x01000044, which the other calls accept. The remaining outputs may be null.
uint32_t CBurnEngine::UnitInfo(uint32_t handle, uint32_t* unit, uint32_t* type, std::string* description,
                               uint32_t* ready)
{
    if (!ContextOf(handle))
        return BADHANDLE;
    if (!unit)
        return BADPARAM;
    Drive* d = Grabbed(*unit);
    if (!d)
        return BADUNIT;
    *unit = d->adapter << 24 | static_cast<uint8_t>(d->letter);
    if (d->cd || d->dvd) {
        if (type)
            *type = d->dvd ? DVDR : d->cd->Rewritable() ? CDRW : CDR;
        if (description)
            *description = d->dvd ? "Burnwick VirtualDVD-R 1.00" : "Burnwick VirtualCD-R 1.00";
        if (ready)
            *ready = 1;
        return OK;
    }
    const burn_drive_info& info = d->info[0];
    if (type) {
        // Role 1 is a real optical drive; the other roles are files or devices used in place of
        // one. The chain runs from the most to the least able type, so a drive that writes both
        // DVDs and CDs is named by its DVD side; UnitInfo2 lists them all.
        if (burn_drive_get_drive_role(d->drive) != 1)
            *type = DVDRAM; // a file: random access, rewritable
        else if (info.write_dvdram)
            *type = DVDRAM;
        else if (info.write_dvdr)
            *type = DVDR;
        else if (info.write_cdrw)
            *type = CDRW;
        else if (info.write_cdr)
            *type = CDR;
        else if (info.read_dvdrom)
            *type = DVDROM;
        else
            *type = CDROM;
    }
    if (description) {
        char text[64];
        // The revision takes exactly four characters, cut or filled up with spaces: "1.0" gets one
        // space behind it. The whole text ends at 63 characters.
        std::snprintf(text, sizeof text, "%s %s %-4.4s", info.vendor, info.product, info.revision);
        *description = text;
    }
    if (ready) {
        const burn_disc_status st = burn_disc_get_status(d->drive);
        *ready = st != BURN_DISC_EMPTY && st != BURN_DISC_UNREADY ? 1 : 0;
    }
    return OK;
}

uint32_t CBurnEngine::UnitInfo2(uint32_t, uint32_t unit, std::vector<uint32_t>* types, uint32_t* unitClass)
{
    Drive* d = Grabbed(unit);
    if (!d)
        return BADUNIT;
    if (types) {
        types->clear();
        // The list opens with CDROM for each kind of drive and closes with END_MARK, which is no
        // type itself.
        types->push_back(CDROM);
        if (d->cd) {
            types->push_back(CDR);
            if (d->cd->Rewritable())
                types->push_back(CDRW);
        } else if (d->dvd) {
            types->push_back(DVDROM);
            types->push_back(DVDR);
        } else if (burn_drive_get_drive_role(d->drive) != 1) {
            types->push_back(DVDRAM);
        } else {
            const burn_drive_info& info = d->info[0];
            if (info.write_cdr)
                types->push_back(CDR);
            if (info.write_cdrw)
                types->push_back(CDRW);
            if (info.read_dvdrom)
                types->push_back(DVDROM);
            if (info.write_dvdr)
                types->push_back(DVDR);
            if (info.write_dvdram)
                types->push_back(DVDRAM);
        }
        types->push_back(END_MARK);
    }
    if (unitClass)
        *unitClass = 0;
    return OK;
}

// In both tables list 0 holds reading speeds, list 1 those for write-once media and list 2 those
// for rewritable ones. A list stays empty when the drive lacks that ability. Null outputs are
// skipped.
uint32_t CBurnEngine::UnitSpeeds(uint32_t, uint32_t unit, SpeedTable* cd, SpeedTable* dvd, uint32_t* capabilities)
{
    Drive* d = Grabbed(unit);
    if (!d)
        return BADUNIT;
    if (d->cd) {
        // What a CD-R drive of 48x reports; CD-Text and underrun protection offered.
        if (cd) {
            *cd = SpeedTable{};
            cd->lists[0] = SpeedsUpTo(CVirtualCdRecorder::kTopSpeed);
            cd->lists[1] = {4, 8, 16, 24, 32, CVirtualCdRecorder::kTopSpeed};
            if (d->cd->Rewritable())
                cd->lists[2] = {4, 8, 10};
        }
        if (dvd)
            *dvd = SpeedTable{};
        if (capabilities)
            *capabilities = 1u | 2u;
        return OK;
    }
    // libburn speaks kB/s; 1x CD is 176.4 kB/s, 1x DVD 1385 kB/s.
    int readKb = 0, writeKb = 0;
    writeKb = burn_drive_get_write_speed(d->drive);
    readKb = burn_drive_get_read_speed(d->drive);
    // The quotient is cut to a whole speed: 3000 / 176.4 is 17.006, so the list is 1, 2, 4, 8, 16,
    // 17. A speed of 0 kB/s still gives 1.
    auto upTo = [](int kb, double unitKb) {
        std::vector<uint32_t> out;
        const uint32_t top = std::max<uint32_t>(1, static_cast<uint32_t>(kb / unitKb));
        for (uint32_t s = 1; s <= top; s *= 2)
            out.push_back(s);
        if (out.back() != top)
            out.push_back(top);
        return out;
    };
    // For a file used as a drive all lists are filled, whatever the capability flags say.
    const bool file = burn_drive_get_drive_role(d->drive) != 1;
    const burn_drive_info& info = d->info[0];
    if (cd) {
        *cd = SpeedTable{};
        cd->lists[0] = upTo(readKb, 176.4);
        if (info.write_cdr || file)
            cd->lists[1] = upTo(writeKb, 176.4);
        if (info.write_cdrw || file)
            cd->lists[2] = upTo(writeKb, 176.4);
    }
    if (dvd) {
        *dvd = SpeedTable{};
        if (info.read_dvdrom || file)
            dvd->lists[0] = upTo(readKb, 1385.0);
        if (info.write_dvdr || file)
            dvd->lists[1] = upTo(writeKb, 1385.0);
        if (info.write_dvdram || file)
            dvd->lists[2] = upTo(writeKb, 1385.0);
    }
    if (capabilities)
        *capabilities = (file && !d->dvd ? 0u : 1u) | (info.write_cdr ? 2u : 0u);
    return OK;
}

uint32_t CBurnEngine::UnitReady(uint32_t, uint32_t unit, uint32_t* ready)
{
    Drive* d = Grabbed(unit);
    if (!d)
        return BADUNIT;
    // For the virtual recorder just the presence of a medium matters here, so BLANK stands for a
    // disc in any state.
    const burn_disc_status st = d->cd ? (d->cd->HasMedium() ? BURN_DISC_BLANK : BURN_DISC_EMPTY)
                                      : burn_disc_get_status(d->drive);
    const bool isReady = st != BURN_DISC_EMPTY && st != BURN_DISC_UNREADY;
    if (ready)
        *ready = isReady ? 1 : 0;
    return isReady ? OK : NOTREADY;
}

// No sense data is kept: the outputs are zeroed even for an unknown unit. The drive is looked up
// without being grabbed.
uint32_t CBurnEngine::UnitStatus(uint32_t, uint32_t unit, uint32_t* command, uint32_t* sense, uint32_t* asc,
                                 uint32_t* ascq)
{
    for (uint32_t* p : {command, sense, asc, ascq})
        if (p)
            *p = 0;
    return DriveOf(unit) ? OK : BADUNIT;
}

uint32_t CBurnEngine::MoveMedium(uint32_t, uint32_t unit, uint32_t flags)
{
    Drive* d = Grabbed(unit);
    if (!d)
        return BADUNIT;
    // A job works through the grabbed drive, so it is not ejected before RunningStatus has
    // collected that job.
    if (d->busy)
        return RUNNING;
    // Without this flag nothing more is done, as Grabbed has already had the disc loaded if the
    // drive was not held. A virtual CD recorder has no `drive`, so an eject is accepted there
    // without effect.
    if ((flags & OPENTRAYEJECT) && d->drive) {
        // Eject hands the drive back; it is grabbed again on next use.
        burn_drive_release(d->drive, 1);
        burn_drive_info_free(d->info);
        d->info = nullptr;
        d->drive = nullptr;
    }
    return OK;
}

// Accepts the request without acting on it; just the unit is checked. UnitLock does the same.
uint32_t CBurnEngine::UnitAIN(uint32_t, uint32_t unit, uint32_t)
{
    return DriveOf(unit) ? OK : BADUNIT;
}

uint32_t CBurnEngine::UnitLock(uint32_t, uint32_t unit, uint32_t)
{
    return DriveOf(unit) ? OK : BADUNIT;
}

uint32_t CBurnEngine::UnitVxBlock(uint32_t, uint32_t unit, uint32_t, const std::string&)
{
    // libburn holds a grabbed drive exclusively (O_EXCL): that is the block.
    return Grabbed(unit) ? OK : BADUNIT;
}

uint32_t CBurnEngine::Command(uint32_t, uint32_t unit, std::span<const uint8_t> cmd, std::span<uint8_t> data,
                              uint32_t, uint32_t, uint32_t* sense, uint32_t* asc, uint32_t* ascq)
{
    Drive* d = DriveOf(unit);
    if (!d)
        return BADUNIT;
    if (d->cd)
        return d->cd->Command(cmd, data, sense, asc, ascq);
    // libburn passes no command of a caller to a drive.
    return INCOMPATIBLE;
}

uint32_t CBurnEngine::DiscInfo(uint32_t, uint32_t unit, primo::DiscInfo* info)
{
    Drive* d = Grabbed(unit);
    if (!d)
        return BADUNIT;
    if (!info)
        return BADPARAM;
    if (d->cd) {
        if (!d->cd->HasMedium())
            return NOTREADY;
        *info = d->cd->Disc();
        return OK;
    }
    // Answered from the file alone, without asking libburn: an empty or absent file is a blank
    // disc with its full capacity.
    if (d->dvd && !DvdWritten(d->address)) {
        *info = primo::DiscInfo{BLANK, FORMAT_B1, 0, 0, 0, kDvdCapacity};
        return OK;
    }
    const burn_disc_status st = burn_disc_get_status(d->drive);
    if (st == BURN_DISC_EMPTY || st == BURN_DISC_UNREADY)
        return NOTREADY;
    int profile = 0;
    char name[80] = {};
    burn_disc_get_profile(d->drive, &profile, name);
    const bool file = burn_drive_get_drive_role(d->drive) != 1;
    *info = primo::DiscInfo{};
    info->erasable = burn_disc_erasable(d->drive) ? 1 : 0;
    const off_t space = burn_disc_available_space(d->drive, nullptr);
    // Turns bytes into sectors of 2048. Space of 8 TiB or more would not fit into 32 bits, so it
    // is capped.
    info->free = static_cast<uint32_t>(std::min<off_t>(space / 2048, 0xFFFFFFFF));
    bool audio = false;
    // libburn hands out a reference to the disc, given back below. Without a disc structure the
    // counts of tracks and used sectors stay 0.
    if (burn_disc* disc = burn_drive_get_disc(d->drive)) {
        int nsessions = 0;
        burn_session** sessions = burn_disc_get_sessions(disc, &nsessions);
        for (int s = 0; s < nsessions; ++s) {
            int ntracks = 0;
            burn_track** tracks = burn_session_get_tracks(sessions[s], &ntracks);
            for (int t = 0; t < ntracks; ++t) {
                burn_toc_entry e{};
                burn_track_get_entry(tracks[t], &e);
                ++info->tracks;
                info->used += static_cast<uint32_t>(e.track_blocks);
                // The first track decides whether the disc counts as audio; the value 4 in a
                // track's control field marks data.
                if (s == 0 && t == 0)
                    audio = !(e.control & 4);
            }
        }
        burn_disc_free(disc);
    }
    const bool cd = IsCdProfile(profile);
    if (d->dvd) {
        // Written once, closed after its session.
        info->kind = SILVER;
        info->format = FORMAT_F3;
        // A file may come without a track list; its one session counts as a track all the same.
        info->tracks = std::max<uint32_t>(info->tracks, 1);
        info->free = 0;
        return OK;
    }
    // The status sets the kind; the format then depends on the medium: for a CD on its first
    // track, next on whether it is a file, and otherwise on the DVD side.
    switch (st) {
    case BURN_DISC_BLANK:
        info->kind = BLANK;
        info->format = FORMAT_B1;
        // A blank disc reports no tracks and no used sectors, whatever was counted above.
        info->tracks = 0;
        info->used = 0;
        break;
    case BURN_DISC_APPENDABLE:
        info->kind = COMPLIANTGOLD;
        info->format = cd ? (audio ? 162 : FORMAT_D8) : file ? 250 : 248;
        break;
    // Full and closed discs end up here. An erasable one gets the same kind as an appendable one,
    // the others SILVER.
    default:
        info->kind = info->erasable ? COMPLIANTGOLD : SILVER;
        info->format = cd ? (audio ? FORMAT_A1 : FORMAT_D3) : file ? 250 : (profile == 0x10 ? 241 : FORMAT_F3);
        break;
    }
    return OK;
}

uint32_t CBurnEngine::DiscInfo2(uint32_t, uint32_t unit, uint32_t* mediaType, uint32_t* protectedDvd,
                                uint32_t* flags, uint32_t* physicalType)
{
    Drive* d = Grabbed(unit);
    if (!d)
        return BADUNIT;
    int profile = 0;
    char name[80] = {};
    if (d->drive)
        burn_disc_get_profile(d->drive, &profile, name);
    uint32_t type;
    if (d->cd)
        type = d->cd->Rewritable() ? CDRW : CDR;
    else if (d->dvd)
        type = DVDR;
    else if (burn_drive_get_drive_role(d->drive) != 1)
        type = DVDRAM;
    else {
        // The MMC profile describes the medium, not the drive. Paired numbers are variants of one
        // type: 0x15 and 0x2B are the dual-layer forms of DVD-R and DVD+R, while 0x13 and 0x14 are
        // two recording modes of DVD-RW. Without a known profile the type is OTHER.
        switch (profile) {
        case 0x08: type = CDROM; break;
        case 0x09: type = CDR; break;
        case 0x0A: type = CDRW; break;
        case 0x10: type = DVDROM; break;
        case 0x11: case 0x15: type = DVDR; break;
        case 0x12: type = DVDRAM; break;
        case 0x13: case 0x14: type = DVDRW; break;
        case 0x1A: type = DVDPRW; break;
        case 0x1B: case 0x2B: type = DVDPR; break;
        default: type = OTHER; break;
        }
    }
    if (mediaType)
        *mediaType = type;
    if (physicalType)
        *physicalType = type;
    if (protectedDvd)
        *protectedDvd = 0;
    if (flags)
        *flags = 0;
    return OK;
}

// Tracks are numbered from 1 across all sessions, and a number out of range gives BADPARAM. The
// type is 1 for data and 0 for audio; positions and lengths are in sectors. Each output may be
// null.
uint32_t CBurnEngine::TrackInfo(uint32_t, uint32_t unit, uint32_t track, uint32_t* session, uint32_t* type,
                                uint32_t* preGap, uint32_t* start, uint32_t* length)
{
    Drive* d = Grabbed(unit);
    if (!d)
        return BADUNIT;
    if (d->cd) {
        const std::vector<CVirtualCdRecorder::TocEntry> toc = d->cd->Toc();
        if (track == 0 || track > toc.size())
            return BADPARAM;
        const CVirtualCdRecorder::TocEntry& e = toc[track - 1];
        // Pairs each output with its value, so that the null check stands in one place.
        for (auto [p, v] : {std::pair{session, 1u}, {type, 0u}, {preGap, e.preGap}, {start, e.start},
                            {length, e.length}})
            if (p)
                *p = v;
        return OK;
    }
    burn_disc* disc = burn_drive_get_disc(d->drive);
    if (!disc && d->dvd && DvdWritten(d->address) && track == 1) {
        // The DVD-R's one data track: the whole file.
        std::error_code ec;
        const uint32_t sectors = static_cast<uint32_t>(fs::file_size(d->address.substr(4), ec) / 2048);
        for (auto [p, v] : {std::pair{session, 1u}, {type, 1u}, {preGap, 0u}, {start, 0u}, {length, sectors}})
            if (p)
                *p = v;
        return OK;
    }
    if (!disc)
        return BADPARAM;
    // Counts on over session borders: with two tracks in session 1, number 3 is the first track of
    // session 2.
    uint32_t number = 0;
    uint32_t result = BADPARAM;
    int nsessions = 0;
    burn_session** sessions = burn_disc_get_sessions(disc, &nsessions);
    for (int s = 0; s < nsessions && result != OK; ++s) {
        int ntracks = 0;
        burn_track** tracks = burn_session_get_tracks(sessions[s], &ntracks);
        for (int t = 0; t < ntracks; ++t) {
            if (++number != track)
                continue;
            burn_toc_entry e{};
            burn_track_get_entry(tracks[t], &e);
            if (session)
                *session = static_cast<uint32_t>(s + 1);
            if (type)
                *type = (e.control & 4) ? 1 : 0;
            // The usual two seconds, given for each track and not measured on the disc.
            if (preGap)
                *preGap = 150;
            if (start)
                *start = static_cast<uint32_t>(e.start_lba);
            if (length)
                *length = static_cast<uint32_t>(e.track_blocks);
            result = OK;
            break;
        }
    }
    burn_disc_free(disc);
    return result;
}

// Speeds are in hundredths of 1x. A request within the limit comes back unchanged, not rounded to
// a speed from the drive's list: with a top of 4800, 1000 stays 1000 and 5200 becomes 4800. Values
// with the top bit set count as a wish for the maximum.
uint32_t CBurnEngine::GetDiscSpeed(uint32_t, uint32_t unit, uint32_t requested, uint32_t* gotten)
{
    Drive* d = Grabbed(unit);
    if (!d)
        return BADUNIT;
    const uint32_t top = d->cd ? CVirtualCdRecorder::kTopSpeed * 100
                               : static_cast<uint32_t>(burn_drive_get_write_speed(d->drive) / 176.4 * 100);
    if (gotten)
        *gotten = (requested == SPEED_MAX || requested == SPEED_BEST || static_cast<int32_t>(requested) < 0 ||
                   requested > top)
                      ? top
                      : requested;
    return OK;
}

uint32_t CBurnEngine::GetDiscSpeedList(uint32_t handle, uint32_t unit, uint32_t maxCount,
                                       std::vector<uint32_t>* speeds100thX)
{
    SpeedTable cd;
    const uint32_t r = UnitSpeeds(handle, unit, &cd, nullptr, nullptr);
    if (r != OK)
        return r;
    if (speeds100thX) {
        speeds100thX->clear();
        // Walks the CD-R write list backwards, fastest first. From 4, 8, 16, 24, 32 and 48 a
        // maxCount of 2 yields 4800 and 3200. A drive that writes no CD-R gives an empty list.
        for (auto it = cd.lists[1].rbegin(); it != cd.lists[1].rend() && speeds100thX->size() < maxCount; ++it)
            speeds100thX->push_back(*it * 100);
    }
    return OK;
}

uint32_t CBurnEngine::EraseMedium(uint32_t, uint32_t unit, uint32_t flags)
{
    Drive* d = Grabbed(unit);
    if (!d)
        return BADUNIT;
    if (d->busy)
        return RUNNING;
    if (d->cd)
        return d->cd->Erase();
    if (d->dvd || !burn_disc_erasable(d->drive))
        return INVALIDMEDIUM;
    d->busy = true;
    d->aborted = false;
    d->write = false;
    // Taken right before libburn starts its worker, because each new thread with the caller's name
    // is held to be that worker. Both listings have to be made on the thread that makes the
    // libburn call.
    const std::vector<pid_t> before = ProcessThreads();
    // The second argument asks for the fast erase, so a full one passes 0.
    burn_disc_erase(d->drive, (flags & ERASEFULL) ? 0 : 1);
    d->workers = ThreadsSince(before);
    return OK;
}

// Returns once the header is written and the reader has started; the samples follow in the
// background. The handle is not used here, so the job can be polled only through a handle already
// set to this unit.
uint32_t CBurnEngine::ExtractAudioTrack(uint32_t, uint32_t unit, uint32_t track, const std::string& wavePath,
                                       uint32_t* size)
{
    Drive* d = Grabbed(unit);
    if (!d)
        return BADUNIT;
    if (d->busy || (d->cd && d->cd->Busy()))
        return RUNNING;
    if (d->cd)
        return d->cd->ExtractTrack(track, wavePath, size);
    // libburn reads audio from a drive's CD only; its file drives hold no audio.
    if (d->dvd || burn_drive_get_drive_role(d->drive) != 1)
        return INCOMPATIBLE;
    burn_disc* disc = burn_drive_get_disc(d->drive);
    if (!disc)
        return NOTREADABLE;
    // BADPARAM doubles as "not found yet": the loops go on while it stands, and it is the answer
    // if the number is never reached.
    uint32_t result = BADPARAM, number = 0;
    int nsessions = 0;
    burn_session** sessions = burn_disc_get_sessions(disc, &nsessions);
    for (int s = 0; s < nsessions && result == BADPARAM; ++s) {
        int ntracks = 0;
        burn_track** tracks = burn_session_get_tracks(sessions[s], &ntracks);
        for (int t = 0; t < ntracks && result == BADPARAM; ++t) {
            if (++number != track)
                continue;
            burn_toc_entry e{};
            burn_track_get_entry(tracks[t], &e);
            if (e.control & 4) {
                result = INCOMPATIBLE; // a data track
                break;
            }
            // The track's sectors as libburn reads them, behind a WAVE header.
            const auto length = static_cast<uint32_t>(std::max(0, e.track_blocks));
            // Opened only after the track proved to be audio, so a wrong number or a data track
            // leaves an existing file untouched.
            auto out = std::make_unique<std::ofstream>(wavePath, std::ios::binary | std::ios::trunc);
            // The table of contents gives the length beforehand, so the header goes first and
            // needs no later correction.
            const std::array<uint8_t, 44> header = CWaveFile::CdHeader(length * CWaveFile::kSectorBytes);
            if (!*out || !out->write(reinterpret_cast<const char*>(header.data()), header.size())) {
                result = FILEERROR;
                break;
            }
            // The reader uses this pointer after the function has returned. It stays good because
            // a drive marked busy is neither ejected nor dropped by a scan, and End joins the
            // reader before the release.
            burn_drive* drive = d->drive;
            StartReader(*d, std::move(out), static_cast<uint32_t>(std::max(0, e.start_lba)), length,
                        CWaveFile::kSectorBytes, [drive](uint32_t sector, uint32_t n, char* into) {
                            const off_t want = static_cast<off_t>(n) * CWaveFile::kSectorBytes;
                            off_t got = 0;
                            // A short read counts as an error too, since the chunk is written out
                            // in full.
                            return burn_read_audio(drive, static_cast<int>(sector), into, want, &got, 0) > 0 &&
                                   got == want;
                        });
            result = OK;
            if (size)
                *size = length;
        }
    }
    burn_disc_free(disc);
    return result;
}

uint32_t CBurnEngine::NewImage(uint32_t handle, const std::vector<uint32_t>& units, const std::string& volume,
                               uint32_t, uint32_t flags, uint32_t, const std::string&)
{
    Context* c = ContextOf(handle);
    if (!c)
        return BADHANDLE;
    if (units.empty() || !DriveOf(units[0]))
        return BADUNIT;
    // A second NewImage on the handle replaces the first image. It also ends audio mode, so the
    // audio calls need a new NewAudio.
    if (c->image)
        iso_image_unref(c->image);
    c->image = nullptr;
    c->audio = false;
    if (iso_image_new(volume.empty() ? "CDROM" : volume.c_str(), &c->image) < 0) {
        c->image = nullptr;
        return INTERR;
    }
    c->unit = units[0];
    // Kept for WriteImage, which takes the file system options and the CLOSEDISC, TAO and SAO
    // requests from it.
    c->imageFlags = flags;
    c->volume = volume;
    return OK;
}

uint32_t CBurnEngine::AddFolder(uint32_t handle, const std::string& discPath)
{
    Context* c = ContextOf(handle);
    if (!c || !c->image)
        return CMDSEQUENCE;
    // A folder that is already there gives OK; ALREADYEXIST stands for each failure of
    // MakeFolders.
    return MakeFolders(c->image, ImagePath(discPath)) ? OK : ALREADYEXIST;
}

uint32_t CBurnEngine::AddFile(uint32_t handle, const std::string& discPath, const std::string& sourcePath)
{
    Context* c = ContextOf(handle);
    if (!c || !c->image)
        return CMDSEQUENCE;
    const std::string path = ImagePath(discPath);
    // ImagePath puts a slash in front, so one is found: "/A/x.txt" splits into "/A" and "x.txt",
    // and "/x.txt" into "" and "x.txt", where "" means the root.
    const size_t slash = path.find_last_of('/');
    IsoDir* parent = MakeFolders(c->image, path.substr(0, slash));
    if (!parent)
        return ALREADYEXIST;
    IsoNode* node = nullptr;
    // The node refers to the source file, whose content is read while the disc is being written;
    // the file has to stay in place until then.
    const int r = iso_tree_add_new_node(c->image, parent, path.substr(slash + 1).c_str(), sourcePath.c_str(), &node);
    if (r == static_cast<int>(ISO_NODE_NAME_NOT_UNIQUE))
        return ALREADYEXIST;
    return r < 0 ? FILEERROR : OK;
}

// Takes over `disc`: a refusal frees it here, and otherwise it stays in `writing` until
// RunningStatus or End frees it. OK means that the write has started, not that it went well.
uint32_t CBurnEngine::StartWrite(Drive& d, burn_disc* disc, uint32_t flags, uint32_t speed, bool audio)
{
    burn_write_opts* opts = burn_write_opts_new(d.drive);
    if (!opts) {
        burn_disc_free(disc);
        return INTERR;
    }
    burn_write_opts_set_simulate(opts, (flags & TEST) ? 1 : 0);
    burn_write_opts_set_underrun_proof(opts, (flags & BURNPROOF) ? 1 : 0);
    // A file cannot hold further sessions: it is always closed.
    burn_write_opts_set_multi(opts, (flags & CLOSEDISC) || burn_drive_get_drive_role(d.drive) != 1 ? 0 : 1);
    burn_write_opts_set_perform_opc(opts, 0);
    char reasons[BURN_REASONS_LEN] = {};
    // The write type asked for: track at once, or session (disc) at once, which an audio
    // session with CD-Text needs; libburn checks that the drive and medium take it.
    // Without a request libburn picks what the medium takes.
    int check = 0;
    if (flags & TAO) {
        burn_write_opts_set_write_type(opts, BURN_WRITE_TAO, BURN_BLOCK_MODE1);
        check = 1;
    } else if ((flags & SAO) || audio) {
        burn_write_opts_set_write_type(opts, BURN_WRITE_SAO, BURN_BLOCK_SAO);
        check = 1;
    }
    // With `check` at 1 libburn only tests the type set above; with 0 it picks one and sets it.
    // The text of a refusal is kept in m_message.
    if (burn_write_opts_auto_write_type(opts, disc, reasons, check) == BURN_WRITE_NONE ||
        burn_precheck_write(opts, disc, reasons, 0) <= 0) {
        m_message = reasons;
        burn_write_opts_free(opts);
        burn_disc_free(disc);
        return audio ? INVALIDMEDIUM : INCOMPATIBLE;
    }
    // From hundredths of 1x to kB/s: 1600, which is 16x, gives 1600 * 176.4 / 100 = 2822. A 0
    // leaves libburn at the top speed.
    const int kbPerSec = (speed == SPEED_MAX || static_cast<int32_t>(speed) < 0)
                             ? 0
                             : static_cast<int>(speed * 176.4 / 100.0);
    burn_drive_set_speed(d.drive, 0, kbPerSec);
    d.writing = disc;
    d.busy = true;
    d.aborted = false;
    d.write = true;
    d.total = static_cast<uint32_t>(std::max(0, burn_disc_get_sectors(disc)));
    // Taken directly before the start, for the same reason as in EraseMedium.
    const std::vector<pid_t> before = ProcessThreads();
    burn_disc_write(opts, disc);
    d.workers = ThreadsSince(before);
    // Gives up this function's reference; the running write holds its own.
    burn_write_opts_free(opts);
    return OK;
}

uint32_t CBurnEngine::WriteImage(uint32_t handle, uint32_t flags, uint32_t speed, uint32_t* size)
{
    Context* c = ContextOf(handle);
    if (!c || !c->image)
        return CMDSEQUENCE;
    Drive* d = Grabbed(c->unit);
    if (!d)
        return BADUNIT;
    if (d->busy)
        return RUNNING;
    if (d->cd)
        return INCOMPATIBLE; // the CD recorder takes audio only
    if (d->dvd && DvdWritten(d->address))
        return INVALIDMEDIUM;
    IsoWriteOpts* opts = nullptr;
    if (iso_write_opts_new(&opts, 0) < 0)
        return INTERR;
    // ISO level 1 is used only when it was asked for without Joliet or UDF; all other requests get
    // level 2.
    iso_write_opts_set_iso_level(opts, (c->imageFlags & ISOLEVEL1) && !(c->imageFlags & (JOLIET | UDF)) ? 1 : 2);
    iso_write_opts_set_rockridge(opts, 1);
    // Joliet, and the same for a request of UDF, which this system cannot make.
    iso_write_opts_set_joliet(opts, (c->imageFlags & (JOLIET | UDF)) ? 1 : 0);
    ::burn_source* isoSource = nullptr;
    const int r = iso_image_create_burn_source(c->image, opts, &isoSource);
    // libisofs and libburn name the same C structure from two C++ scopes.
    auto* image = reinterpret_cast<burn::burn_source*>(isoSource);
    iso_write_opts_free(opts);
    if (r < 0 || !image)
        return INTERR;
    burn_disc* disc = DataDisc(image);
    // Read before StartWrite, which may free the disc.
    const uint32_t sectors = static_cast<uint32_t>(std::max(0, burn_disc_get_sectors(disc)));
    if (d->dvd && sectors > kDvdCapacity) {
        burn_disc_free(disc);
        return NOSPACE;
    }
    // The requests made at NewImage are added to those of this call, so either one can close the
    // disc or choose the write type.
    const uint32_t started = StartWrite(*d, disc, flags | (c->imageFlags & (CLOSEDISC | TAO | SAO)), speed, false);
    if (started == OK && size)
        *size = sectors;
    return started;
}

uint32_t CBurnEngine::CloseImage(uint32_t handle)
{
    Context* c = ContextOf(handle);
    if (!c)
        return BADHANDLE;
    if (c->image)
        iso_image_unref(c->image);
    c->image = nullptr;
    return OK;
}

// The checks that WriteGI and ReadGI share, made in the order handle, unit, running job. Null
// means refused, with the reason in `result`. The handle's unit changes on success only, so after
// a refusal it still polls the drive it polled before.
CBurnEngine::Drive* CBurnEngine::ImageDrive(uint32_t handle, const std::vector<uint32_t>& units, uint32_t& result)
{
    Context* c = ContextOf(handle);
    Drive* d = !c || units.empty() ? nullptr : Grabbed(units[0]);
    result = !c ? BADHANDLE : !d ? BADUNIT : (d->busy || (d->cd && d->cd->Busy())) ? RUNNING : OK;
    if (result != OK)
        return nullptr;
    c->unit = units[0]; // its status is asked through this handle
    return d;
}

uint32_t CBurnEngine::WriteGI(uint32_t handle, const std::vector<uint32_t>& units, const std::string& file,
                              uint32_t flags, uint32_t speed)
{
    uint32_t result = OK;
    Drive* d = ImageDrive(handle, units, result);
    if (!d)
        return result;
    // A CD image (a cue sheet with its bin and CD-Text files) goes to the CD recorder.
    if (d->cd)
        return d->cd->StartImage(file, (flags & TEST) != 0, speed);
    // A data image (2048-byte sectors, as ReadGI makes it) becomes the disc's one data track.
    std::error_code ec;
    const uintmax_t bytes = fs::file_size(file, ec);
    // The file has to hold whole sectors: 4096 bytes are two, while 5000 or 0 are refused.
    if (ec || bytes == 0 || bytes % 2048 != 0)
        return INVALIDSOURCE;
    // A disc already written is reported ahead of an image that is too large, if both apply.
    if (d->dvd && (DvdWritten(d->address) || bytes / 2048 > kDvdCapacity))
        return DvdWritten(d->address) ? INVALIDMEDIUM : NOSPACE;
    burn::burn_source* source = burn_file_source_new(file.c_str(), nullptr);
    if (!source)
        return FILEERROR;
    // DataDisc takes over the source and StartWrite the disc, so nothing is left to free here even
    // on failure. The disc is closed whatever the caller's flags say.
    return StartWrite(*d, DataDisc(source), flags | CLOSEDISC, speed, false);
}

uint32_t CBurnEngine::ReadGI(uint32_t handle, const std::vector<uint32_t>& units, const std::string& file, uint32_t)
{
    uint32_t result = OK;
    Drive* d = ImageDrive(handle, units, result);
    if (!d)
        return result;
    if (d->cd)
        return d->cd->CopyImageTo(file);
    // A data disc: its first track's sectors, as libburn reads them, into the file. A file
    // drive has no table of contents: all it holds is read.
    uint32_t start = 0, length = 0;
    bool data = false;
    if (burn_disc* disc = burn_drive_get_disc(d->drive)) {
        int nsessions = 0;
        burn_session** sessions = burn_disc_get_sessions(disc, &nsessions);
        int ntracks = 0;
        // Looks at the first track of the first session only; later ones are not copied.
        burn_track** tracks = nsessions > 0 ? burn_session_get_tracks(sessions[0], &ntracks) : nullptr;
        if (ntracks > 0) {
            burn_toc_entry e{};
            burn_track_get_entry(tracks[0], &e);
            start = static_cast<uint32_t>(std::max(0, e.start_lba));
            length = static_cast<uint32_t>(std::max(0, e.track_blocks));
            data = (e.control & 4) != 0;
        }
        burn_disc_free(disc);
    } else if (burn_drive_get_drive_role(d->drive) != 1) {
        int capacity = 0;
        if (d->dvd && !DvdWritten(d->address))
            return NOTREADABLE;
        // The capacity is a count of 2048-byte blocks, so it serves directly as the length.
        if (burn_get_read_capacity(d->drive, &capacity, 0) > 0 && capacity > 0)
            length = static_cast<uint32_t>(capacity);
        data = true;
    }
    if (length == 0)
        return NOTREADABLE;
    if (!data)
        return INCOMPATIBLE; // audio tracks: ExtractAudioTrack
    auto out = std::make_unique<std::ofstream>(file, std::ios::binary | std::ios::trunc);
    if (!*out)
        return FILEERROR;
    burn_drive* drive = d->drive;
    // libburn wants a byte address here. The sector number is widened before it is multiplied,
    // since sector 1,100,000 already lies at byte 2,252,800,000, beyond a signed 32-bit value.
    StartReader(*d, std::move(out), start, length, 2048, [drive](uint32_t sector, uint32_t n, char* into) {
        const off_t want = static_cast<off_t>(n) * 2048;
        off_t got = 0;
        return burn_read_data(drive, static_cast<off_t>(sector) * 2048, into, want, &got, 1) > 0 && got == want;
    });
    return OK;
}

// Starts the copy of `count` sectors on the drive's reader thread. The caller must have found the
// drive not busy: assigning to a std::thread that was not joined ends the program. RunningStatus
// keeps to this by joining before it clears `busy`.
void CBurnEngine::StartReader(Drive& d, std::unique_ptr<std::ofstream> out, uint32_t first, uint32_t count,
                              uint32_t sectorBytes, std::function<bool(uint32_t, uint32_t, char*)> read)
{
    d.busy = true;
    d.aborted = false;
    d.write = false;
    d.total = count;
    // The shared values are reset before the thread exists, so that the first poll does not see
    // those of the last run.
    d.sectorsRead = 0;
    d.stopReading = false;
    d.readResult = OK;
    d.reading = true;
    // Holds the Drive by reference, so the object must not move or go while the thread runs.
    // m_drives keeps it behind a unique_ptr, and a scan leaves busy entries in place.
    d.reader = std::thread([&d, out = std::move(out), first, count, sectorBytes, read = std::move(read)] {
        constexpr uint32_t kChunk = 32; // sectors per read
        std::vector<char> buffer(static_cast<size_t>(kChunk) * sectorBytes);
        uint32_t result = OK;
        for (uint32_t at = 0; at < count && result == OK;) {
            if (d.stopReading) {
                result = USERABORT;
                break;
            }
            // 100 sectors are read as 32, 32, 32 and 4.
            const uint32_t n = std::min(kChunk, count - at);
            if (!read(first + at, n, buffer.data()))
                result = READERROR;
            else if (!out->write(buffer.data(), static_cast<std::streamsize>(n) * sectorBytes))
                result = FILEERROR;
            at += n;
            d.sectorsRead = at;
        }
        // Closing writes out what is still buffered, so a full disk may show only now; hence the
        // second test of the stream.
        out->close();
        if (result == OK && !*out)
            result = FILEERROR;
        // Must come before `reading` is cleared, because RunningStatus takes that as the sign that
        // the result is final.
        d.readResult = result;
        d.reading = false;
    });
}

void CBurnEngine::StopReader(Drive& d)
{
    if (!d.reader.joinable())
        return;
    // The join lasts until the chunk in hand is done, as the flag is looked at between chunks.
    d.stopReading = true;
    d.reader.join();
}

// Polling also finishes a job: the first call after its end waits for the threads, frees the disc,
// clears `busy` and returns the outcome. That outcome is given once, and the next poll says OK. Of
// the other calls only End cleans up a job, so a caller that stops polling leaves the drive busy.
uint32_t CBurnEngine::RunningStatus(uint32_t handle, uint32_t flags, uint32_t* current, uint32_t* total)
{
    Context* c = ContextOf(handle);
    if (!c)
        return BADHANDLE;
    Drive* d = DriveOf(c->unit);
    if (current)
        *current = 0;
    if (total)
        *total = 0;
    if (d && d->cd)
        return d->cd->Status((flags & ABORT) != 0, current, total);
    // Nothing running is reported as OK, and so is a drive that has gone.
    if (!d || !d->drive || !d->busy)
        return OK;
    // A joinable reader tells a read from a job of libburn's, which has its own way of reporting
    // progress.
    if (d->reader.joinable()) {
        if (flags & ABORT)
            d->stopReading = true;
        if (current)
            *current = d->sectorsRead;
        if (total)
            *total = d->total;
        if (d->reading)
            return RUNNING;
        d->reader.join();
        d->busy = false;
        return d->readResult;
    }
    burn_progress p{};
    const burn_drive_status st = burn_drive_get_status(d->drive, &p);
    if (st != BURN_DRIVE_IDLE) {
        // The cancel takes time: this poll still returns RUNNING, and USERABORT follows when the
        // drive has come to rest.
        if (flags & ABORT) {
            burn_drive_cancel(d->drive);
            d->aborted = true;
        }
        if (current)
            *current = static_cast<uint32_t>(std::max(0, p.sector));
        // The total of an erase comes from libburn's progress, as it has no sector count of its
        // own.
        if (total)
            *total = d->write ? d->total : static_cast<uint32_t>(std::max(0, p.sectors));
        return RUNNING;
    }
    // Comes before `busy` is cleared, so that no new job starts beside the old worker.
    AwaitThreadsEnd(d->workers);
    d->busy = false;
    // An erase gets no such verdict and counts as good once it has ended.
    const bool wroteWell = !d->write || burn_drive_wrote_well(d->drive);
    if (d->writing)
        burn_disc_free(d->writing);
    d->writing = nullptr;
    if (current)
        *current = d->total;
    if (total)
        *total = d->total;
    // Goes ahead of the write's verdict, so that a cancelled write is not reported as WRITEERROR.
    if (d->aborted)
        return USERABORT;
    return wroteWell ? OK : WRITEERROR;
}

// Begins an empty audio session on the handle; calling it again drops the tracks and texts
// collected so far. A data image on the same handle is left alone.
uint32_t CBurnEngine::NewAudio(uint32_t handle, const std::vector<uint32_t>& units)
{
    Context* c = ContextOf(handle);
    if (!c)
        return BADHANDLE;
    if (units.empty() || !DriveOf(units[0]))
        return BADUNIT;
    c->unit = units[0];
    c->audio = true;
    c->tracks.clear();
    for (auto& block : c->cdText)
        for (auto& list : block)
            list.clear();
    c->hasJapanese = false;
    return OK;
}

// Opens the WAVE to check and measure it, but keeps only its path; BuildAudioSession opens it
// again for each layout or write. A rejected file adds no track.
uint32_t CBurnEngine::AddAudioTrack(uint32_t handle, const std::string& path, uint32_t preGap, uint32_t* size)
{
    Context* c = ContextOf(handle);
    if (!c || !c->audio)
        return CMDSEQUENCE;
    CWaveFile wave;
    std::string error;
    if (!wave.Open(path, error)) {
        m_message = path + ": " + error;
        return INVALIDSOURCE;
    }
    c->tracks.push_back({path, preGap});
    if (size)
        *size = wave.Sectors();
    return OK;
}

uint32_t CBurnEngine::AddCDText(uint32_t handle, uint32_t, const std::string& titles, const std::string& performers,
                                const std::string& composers)
{
    Context* c = ContextOf(handle);
    if (!c || !c->audio)
        return CMDSEQUENCE;
    c->cdText[0][0] = titles;
    c->cdText[0][1] = performers;
    c->cdText[0][2] = composers;
    // Switches the second language off; texts from an earlier AddCDTextEJ stay in place unused.
    c->hasJapanese = false;
    return OK;
}

uint32_t CBurnEngine::AddCDTextEJ(uint32_t handle, uint32_t, const std::string (&european)[3],
                                  const std::string (&japanese)[3])
{
    Context* c = ContextOf(handle);
    if (!c || !c->audio)
        return CMDSEQUENCE;
    for (int i = 0; i < 3; ++i) {
        c->cdText[0][i] = european[i];
        c->cdText[1][i] = japanese[i];
    }
    c->hasJapanese = true;
    return OK;
}

// Builds the libburn session for a real drive as well as for the virtual one, so both get the same
// gaps and CD-Text. The caller frees it, and that also closes the WAVE files. If one of them does
// not open, all built so far is freed and null returned. `layout`, if given, gains one entry per
// track.
burn_session* CBurnEngine::BuildAudioSession(Context& c, std::vector<AudioTrackLayout>* layout)
{
    burn_session* session = burn_session_create();
    if (!session)
        return nullptr;
    const int blocks = c.hasJapanese ? 2 : 1;
    // Block 0 European (ISO-8859-1, English), block 1 Japanese (MS-JIS).
    int charCodes[8] = {0x00, 0x80}, copyrights[8] = {}, languages[8] = {0x09, 0x69};
    // Without Japanese texts block 1 is marked as unused, like blocks 2 to 7.
    if (blocks == 1)
        charCodes[1] = languages[1] = 0;
    burn_session_set_cdtext_par(session, charCodes, copyrights, languages, 0);
    // The CD-Text pack types for title, performer and composer, in the order of cdText's second
    // index.
    static const int kPackTypes[3] = {0x80, 0x81, 0x83};
    auto setText = [](auto setter, int block, int pack, const std::string& text) {
        // A missing text sets nothing, so libburn is given no empty one.
        if (text.empty())
            return;
        std::vector<unsigned char> payload(text.begin(), text.end());
        payload.push_back(0);
        setter(block, pack, payload);
    };
    for (int b = 0; b < blocks; ++b)
        for (int k = 0; k < 3; ++k) {
            const std::vector<std::string> lines = Lines(c.cdText[b][k]);
            if (!lines.empty())
                setText([&](int block, int pack, std::vector<unsigned char>& p) {
                    burn_session_set_cdtext(session, block, pack, nullptr, p.data(), static_cast<int>(p.size()), 0);
                }, b, kPackTypes[k], lines[0]);
        }
    for (size_t i = 0; i < c.tracks.size(); ++i) {
        uint32_t sectors = 0;
        burn::burn_source* src = NewWaveSource(c.tracks[i].path, &sectors, m_message);
        if (!src) {
            burn_session_free(session);
            return nullptr;
        }
        burn_track* track = burn_track_create();
        // The 1 has libburn fill up an incomplete last sector with zeros.
        burn_track_define_data(track, 0, 0, 1, BURN_AUDIO);
        burn_track_set_source(track, src);
        // The track holds its own reference, so the source lives on with it.
        burn_source_free(src);
        const uint32_t gap = c.tracks[i].preGap;
        // The first track gets at least 150 sectors: a gap of 0 becomes 150, and 200 stays. Later
        // tracks take their gap as given, and a 0 sets none.
        if (gap > 0 || i == 0)
            burn_track_set_pregap_size(track, static_cast<int>(i == 0 ? std::max<uint32_t>(gap, 150) : gap), 0);
        for (int b = 0; b < blocks; ++b)
            for (int k = 0; k < 3; ++k) {
                const std::vector<std::string> lines = Lines(c.cdText[b][k]);
                // The track at index i has line i + 1. A list with fewer lines leaves the
                // remaining tracks without this text.
                if (lines.size() > i + 1)
                    setText([&](int block, int pack, std::vector<unsigned char>& p) {
                        burn_track_set_cdtext(track, block, pack, nullptr, p.data(), static_cast<int>(p.size()), 0);
                    }, b, kPackTypes[k], lines[i + 1]);
            }
        burn_session_add_track(session, track, BURN_POS_END);
        burn_track_free(track);
        if (layout)
            layout->push_back({i == 0 ? std::max<uint32_t>(gap, 150) : gap, sectors});
    }
    return session;
}

// Shows what WriteAudio would burn, without touching a drive: the session is built, its gaps,
// lengths and CD-Text are copied out, and it is freed again. Both outputs are emptied first, so
// nothing from an earlier call remains.
uint32_t CBurnEngine::AudioLayout(uint32_t handle, std::vector<AudioTrackLayout>& tracks,
                                  std::vector<uint8_t>& cdTextPacks)
{
    tracks.clear();
    cdTextPacks.clear();
    Context* c = ContextOf(handle);
    if (!c || !c->audio)
        return CMDSEQUENCE;
    burn_session* session = BuildAudioSession(*c, &tracks);
    if (!session)
        return INVALIDSOURCE;
    unsigned char* packs = nullptr;
    int count = 0;
    const int r = burn_cdtext_from_session(session, &packs, &count, 0);
    // A CD-Text pack is 18 bytes long, so 3 packs copy 54 bytes.
    if (r > 0 && packs)
        cdTextPacks.assign(packs, packs + static_cast<size_t>(count) * 18);
    // libburn allocates the packs with malloc and leaves them to the caller; free accepts null if
    // there are none.
    std::free(packs);
    burn_session_free(session);
    return r > 0 ? OK : INTERR;
}

uint32_t CBurnEngine::WriteAudio(uint32_t handle, uint32_t flags, uint32_t speed)
{
    Context* c = ContextOf(handle);
    if (!c || !c->audio || c->tracks.empty())
        return CMDSEQUENCE;
    Drive* d = Grabbed(c->unit);
    if (!d)
        return BADUNIT;
    if (d->busy)
        return RUNNING;
    if (d->dvd)
        return INVALIDMEDIUM;
    if (d->cd)
        return WriteVirtualAudio(*c, *d->cd, flags, speed);
    burn_session* session = BuildAudioSession(*c, nullptr);
    if (!session)
        return INVALIDSOURCE;
    burn_disc* disc = burn_disc_create();
    burn_disc_add_session(disc, session, BURN_POS_END);
    // The disc has its own reference to the session.
    burn_session_free(session);
    // The last argument marks the disc as audio: session at once is then used unless TAO was asked
    // for, and a refusal is reported as INVALIDMEDIUM.
    return StartWrite(*d, disc, flags, speed, true);
}

uint32_t CBurnEngine::CloseAudio(uint32_t handle)
{
    Context* c = ContextOf(handle);
    if (!c)
        return BADHANDLE;
    // The texts stay behind, but the calls that would use them are refused until NewAudio, which
    // clears them.
    c->audio = false;
    c->tracks.clear();
    return OK;
}

// Hands the job to the virtual recorder. The libburn session is built only for its layout and
// CD-Text packs and is dropped before the start; the recorder is given the paths of the WAVE
// files.
uint32_t CBurnEngine::WriteVirtualAudio(Context& c, CVirtualCdRecorder& recorder, uint32_t flags, uint32_t speed)
{
    CVirtualCdRecorder::Session session;
    std::vector<AudioTrackLayout> layout;
    // The CD-Text packs as they would go to a drive: libburn makes them from the session.
    burn_session* built = BuildAudioSession(c, &layout);
    if (!built)
        return INVALIDSOURCE;
    unsigned char* packs = nullptr;
    int count = 0;
    // If libburn makes no packs, the job goes on without them.
    if (burn_cdtext_from_session(built, &packs, &count, 0) > 0 && packs)
        session.cdTextPacks.assign(packs, packs + static_cast<size_t>(count) * 18);
    std::free(packs);
    burn_session_free(built);
    // The plain texts come from the European lists only; Japanese ones reach the recorder within
    // the packs.
    for (int k = 0; k < 3; ++k) {
        const std::vector<std::string> lines = Lines(c.cdText[0][k]);
        if (!lines.empty())
            session.discTexts[k] = lines[0];
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            // The first round, for the titles, adds the tracks; the other two find them in place
            // and add just their texts. `layout` has one entry per track, so the index holds.
            if (session.tracks.size() <= i)
                session.tracks.push_back({c.tracks[i].path, layout[i].preGap, layout[i].sectors, {}});
            if (lines.size() > i + 1)
                session.tracks[i].texts[k] = lines[i + 1];
        }
    }
    // TEST goes ahead of TAO: with both flags set the run is a test. Without either, the session
    // is written disc at once.
    const CVirtualCdRecorder::WriteType type = (flags & TEST) ? CVirtualCdRecorder::WriteType::Test
                                               : (flags & TAO) ? CVirtualCdRecorder::WriteType::TrackAtOnce
                                                               : CVirtualCdRecorder::WriteType::DiscAtOnce;
    return recorder.StartAudio(std::move(session), type, speed);
}
