/*
 * Simulates a CD recorder with files that share one path prefix: the .bin holds the sectors, the
 * .cue the sheet, the .cdt the CD-Text packs and the .log a line per event. The disc's state is
 * read from these files at each query rather than kept in memory. StartAudio and StartImage check
 * their source and wrap the write in a job. Start launches the job on a worker thread, where Run
 * feeds it a paced sector sink and Close finishes the disc. Callers then poll Status, which shares
 * the progress, abort and result members with the worker and joins it at the end.
 */
#include "disc-writer/CVirtualCdRecorder.h"

#include "disc-writer/CWaveFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <utility>

using namespace primo;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSector = CWaveFile::kSectorBytes;
constexpr uint32_t kLeadGap = 150; // the pre-gap of track 1 that no image holds

// Splits a sector count at 75 sectors a second and 4500 a minute: 4725 gives 01:03:00.
std::string Msf(uint32_t sectors)
{
    // Even UINT32_MAX gives six minute digits, so 12 characters and the terminator fit.
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", sectors / 4500, sectors / 75 % 60, sectors % 75);
    return text;
}

// A cue sheet text in quotes; a cue sheet has no escape for the quote itself.
std::string Quoted(std::string text)
{
    std::replace(text.begin(), text.end(), '"', '\'');
    return '"' + text + '"';
}

// The reverse of Msf: "00:02:10" gives (0 * 60 + 2) * 75 + 10 = 160. Seconds from 60 and frames
// from 75 are refused, minutes have no limit, and sectors stays untouched on failure.
bool ParseMsf(const std::string& text, uint32_t& sectors)
{
    unsigned m = 0, s = 0, f = 0;
    if (std::sscanf(text.c_str(), "%u:%u:%u", &m, &s, &f) != 3 || s >= 60 || f >= 75)
        return false;
    sectors = (m * 60 + s) * 75 + f;
    return true;
}

// Where the quoted value of the line that `keyword` begins lies in a cue sheet (the
// first such line); both npos when there is none. Only that line's value is a file's
// name: a TITLE may hold the same text.
std::pair<size_t, size_t> FindValue(const std::string& cue, std::string_view keyword)
{
    constexpr size_t npos = std::string::npos;
    for (size_t line = 0; line < cue.size();) {
        // The last line may lack its newline; npos then becomes the sheet's size.
        const size_t end = std::min(cue.find('\n', line), cue.size());
        const size_t word = cue.find_first_not_of(" \t", line);
        // The keyword must be the line's first word and be followed by a space, so FILE does not
        // match inside CDTEXTFILE.
        if (word < end && cue.compare(word, keyword.size(), keyword) == 0 && word + keyword.size() < end &&
            cue[word + keyword.size()] == ' ') {
            const size_t open = cue.find_first_not_of(' ', word + keyword.size());
            // The positions returned lie inside the quotes. A value without an opening quote, or
            // whose closing quote is not on this line, does not count, and the search goes on with
            // the next line.
            const size_t close = open < end && cue[open] == '"' ? cue.find('"', open + 1) : npos;
            if (close < end)
                return {open + 1, close};
        }
        line = end + 1;
    }
    return {npos, npos};
}

// Gives an empty string both for a missing line and for an empty value; callers cannot tell the
// two apart.
std::string ValueOf(const std::string& cue, std::string_view keyword)
{
    const auto [from, to] = FindValue(cue, keyword);
    return from == std::string::npos ? std::string() : cue.substr(from, to - from);
}

// A sheet without such a line stays as it is; CopyImageTo relies on this for discs without
// CD-Text.
void SetValue(std::string& cue, std::string_view keyword, const std::string& value)
{
    if (const auto [from, to] = FindValue(cue, keyword); from != std::string::npos)
        cue.replace(from, to - from, value);
}

std::string TypeName(CVirtualCdRecorder::WriteType type)
{
    switch (type) {
    case CVirtualCdRecorder::WriteType::TrackAtOnce: return "track at once";
    case CVirtualCdRecorder::WriteType::DiscAtOnce: return "disc at once";
    case CVirtualCdRecorder::WriteType::Test: return "test write";
    }
    return "?";
}

} // namespace

CVirtualCdRecorder::CVirtualCdRecorder(fs::path prefix, bool rewritable)
    : m_prefix(std::move(prefix)), m_rewritable(rewritable)
{
}

CVirtualCdRecorder::~CVirtualCdRecorder()
{
    // The worker uses this object, so it must end first. The flag makes its next put fail, and the
    // join waits for that; destroying a std::thread that is still joinable would end the process.
    m_abort = true;
    if (m_thread.joinable())
        m_thread.join();
}

fs::path CVirtualCdRecorder::File(const char* extension) const
{
    fs::path p = m_prefix;
    // Appends to the text of the path, with no separator and no extension replaced: prefix
    // "d/disc" and ".cue" give "d/disc.cue".
    p += extension;
    return p;
}

// Rebuilds the track list from the sheet and the size of the bin. Starts and lengths are sectors
// within the bin. The list is empty when there is no sheet, the bin's size cannot be read, or the
// two do not fit together.
std::vector<CVirtualCdRecorder::TocEntry> CVirtualCdRecorder::Toc() const
{
    std::vector<TocEntry> toc;
    std::ifstream cue(File(".cue"));
    if (!cue)
        return toc;
    std::error_code ec;
    const uintmax_t binBytes = fs::file_size(File(".bin"), ec);
    if (ec)
        return {};
    std::vector<uint32_t> gapStarts;
    std::string line;
    while (std::getline(cue, line)) {
        std::istringstream words(line);
        std::string word, number, msf;
        words >> word;
        if (word == "TRACK") {
            toc.emplace_back();
            // UINT32_MAX marks a track that has no INDEX 00; its gap then starts at its INDEX 01.
            gapStarts.push_back(UINT32_MAX);
        } else if (word == "INDEX" && !toc.empty()) {
            words >> number >> msf;
            uint32_t at = 0;
            if (!ParseMsf(msf, at))
                return {};
            if (number == "00")
                gapStarts.back() = at;
            else if (number == "01")
                toc.back().start = at;
        }
    }
    const uint32_t end = static_cast<uint32_t>(binBytes / kSector);
    for (size_t i = 0; i < toc.size(); ++i) {
        const uint32_t gapStart = gapStarts[i] == UINT32_MAX ? toc[i].start : gapStarts[i];
        // A track's pre-gap begins before its first index, and the tracks follow one
        // another inside the bin: another sheet is no image of this recorder's.
        if (gapStart > toc[i].start || toc[i].start > end || (i > 0 && gapStart < toc[i - 1].start))
            return {};
        // The bin leaves out the first 150 sectors of track 1's pre-gap, so they are added back
        // here. With track 1 at 0 and track 2 having INDEX 00 at 1000 and INDEX 01 at 1150, both
        // pre-gaps are 150 and track 1 is 1000 sectors long.
        toc[i].preGap = toc[i].start - gapStart + (i == 0 ? kLeadGap : 0);
        // A track ends where the next one's pre-gap begins, so gap sectors count to no track's
        // length. The last track runs to the end of the bin.
        const uint32_t next = i + 1 < toc.size()
                                  ? (gapStarts[i + 1] == UINT32_MAX ? toc[i + 1].start : gapStarts[i + 1])
                                  : end;
        // The next track is checked only on the next pass, so the subtraction must be kept from
        // wrapping here.
        toc[i].length = next > toc[i].start ? next - toc[i].start : 0;
    }
    return toc;
}

// The directory that holds the files stands for the medium: without it the drive is empty.
bool CVirtualCdRecorder::HasMedium() const
{
    std::error_code ec;
    return fs::is_directory(m_prefix.parent_path(), ec);
}

// A disc is blank when none of its files exists and closed once the .cue does. In between, also
// while a write is running, it is OTHERGOLD.
primo::DiscInfo CVirtualCdRecorder::Disc() const
{
    primo::DiscInfo info;
    info.erasable = m_rewritable ? 1 : 0;
    std::error_code ec;
    const bool closed = fs::exists(File(".cue"), ec);
    const bool touched = closed || fs::exists(File(".bin"), ec) || fs::exists(File(".cdt"), ec);
    if (!touched) {
        info.kind = BLANK;
        info.format = FORMAT_B1;
        info.free = kCapacity;
        return info;
    }
    const uintmax_t bytes = fs::file_size(File(".bin"), ec);
    info.used = ec ? 0 : static_cast<uint32_t>(bytes / kSector);
    if (closed) {
        info.kind = m_rewritable ? COMPLIANTGOLD : SILVER;
        info.format = FORMAT_A1;
        info.tracks = static_cast<uint32_t>(Toc().size());
    } else {
        // A write that did not end well spoils a CD-R: it is neither blank nor readable.
        info.kind = OTHERGOLD;
        info.format = 193;
    }
    return info;
}

// Refuses a running recorder, a disc that is not blank, too many sectors and a missing directory,
// in that order, before any state changes. A test write needs a blank disc too.
uint32_t CVirtualCdRecorder::Start(uint64_t total, const std::string& what, bool test, uint32_t speed100thX, Job job)
{
    if (Busy())
        return RUNNING;
    // A worker that has finished stays joinable until joined, and assigning a new thread over a
    // joinable one would end the process.
    if (m_thread.joinable())
        m_thread.join();
    if (Disc().kind != BLANK)
        return INVALIDMEDIUM;
    // Compared in 64 bits, before the total is narrowed for m_total. The 150 sectors count because
    // they take room on the disc though the bin leaves them out.
    if (total + kLeadGap > kCapacity)
        return NOSPACE;
    std::error_code ec;
    if (!fs::is_directory(m_prefix.parent_path(), ec))
        return FILEERROR;
    // The failure of a test of the failure road: ".write-failure" holds the sectors to write first.
    uint32_t failAfter = UINT32_MAX;
    const fs::path marker = m_prefix.parent_path() / ".write-failure";
    if (fs::exists(marker, ec)) {
        std::ifstream in(marker);
        unsigned long n = 0;
        // A marker without a readable number fails the very first sector. The cap keeps a huge
        // number apart from UINT32_MAX, which stands for no planned failure.
        failAfter = (in >> n) ? static_cast<uint32_t>(std::min<unsigned long>(n, UINT32_MAX - 1)) : 0;
    }
    uint32_t times = kTopSpeed;
    // Speeds come in hundredths: 1600 asks for 16x, and 50 is raised to 1x. Values that are
    // negative when read as signed go on to the named speeds below, and one that no branch matches
    // keeps kTopSpeed.
    if (speed100thX != SPEED_MAX && static_cast<int32_t>(speed100thX) > 0)
        times = std::clamp<uint32_t>(speed100thX / 100, 1, kTopSpeed);
    else if (speed100thX == SPEED_MIN)
        times = 1;
    else if (speed100thX == SPEED_MEDIUM)
        times = kTopSpeed / 2;
    m_abort = false;
    m_current = 0;
    m_total = static_cast<uint32_t>(total);
    m_result = OK;
    m_reported = false;
    // Set before the thread exists. Run clears the flag at its end, and setting it afterwards
    // could overwrite that and leave the recorder running for ever.
    m_running = true;
    Log(what + ": " + std::to_string(total) + " sectors, " + std::to_string(times) + "x");
    m_thread = std::thread([this, j = std::move(job), test, times, failAfter]() mutable {
        // Single speed is 75 sectors a second, so 16x is paced at 1200.
        Run(std::move(j), test, times * 75, failAfter);
    });
    return OK;
}

// The worker thread's body. The job produces the sectors and the sheet, while this method owns the
// bin, the pacing and the final result. An exception must not leave the thread, as that would end
// the process, so it becomes INTERR.
void CVirtualCdRecorder::Run(Job job, bool test, uint32_t sectorsPerSecond, uint32_t failAfter)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    uint32_t result = OK;
    try {
        std::ofstream bin;
        // A test write opens no bin, so the disc is still blank after it.
        if (!test)
            bin.open(File(".bin"), std::ios::binary | std::ios::trunc);
        // Holds the reason why put refused a sector; the job returns it as its own result.
        uint32_t written = 0, stop = OK;
        // One sector out, paced at the speed; false ends the write with `stop`.
        const Put put = [&](const uint8_t* data) {
            if (m_abort) {
                stop = USERABORT;
                return false;
            }
            if (written >= failAfter ||
                (!test && !bin.write(reinterpret_cast<const char*>(data), CWaveFile::kSectorBytes))) {
                stop = WRITEERROR;
                return false;
            }
            m_current = ++written;
            // Due times count from the start of the write, so one late sleep does not delay the
            // sectors after it. At 1200 sectors a second, sector 600 is due after 500 ms. The
            // product needs 64 bits from sector 4295 on.
            const Clock::time_point due =
                begin + std::chrono::microseconds(uint64_t{written} * 1000000 / sectorsPerSecond);
            // A lead of 5 ms or less is not slept off. At high speeds a sector lasts less than
            // that, so several go out between two sleeps.
            if (due - Clock::now() > std::chrono::milliseconds(5))
                std::this_thread::sleep_until(due);
            return true;
        };
        std::string cue;
        std::vector<uint8_t> packs;
        if (!test && !bin)
            result = FILEERROR;
        else
            result = job(put, stop, cue, packs);
        // An abort may arrive after the last sector, when no put is left to notice it; it must
        // still keep the disc from being closed.
        if (result == OK && m_abort)
            result = USERABORT;
        if (!test) {
            // Closing flushes the last buffered sectors, so the stream's state is only conclusive
            // after it. On any failure the bin stays without a sheet, which Disc reports as
            // OTHERGOLD.
            bin.close();
            if (result == OK)
                result = bin ? Close(cue, packs) : WRITEERROR;
        }
    } catch (...) {
        result = INTERR;
    }
    Log(result == OK ? "ended well" : result == USERABORT ? "aborted at sector " + std::to_string(m_current.load())
                                                          : "failed at sector " + std::to_string(m_current.load()));
    m_result = result;
    // Cleared last: from here on Status takes the write as over and joins this thread.
    m_running = false;
}

// Counts the sectors first, so that Start can refuse them before anything is written, then builds
// a job that writes gaps and tracks and composes the sheet alongside.
uint32_t CVirtualCdRecorder::StartAudio(Session session, WriteType type, uint32_t speed100thX)
{
    if (session.tracks.empty())
        return CMDSEQUENCE;
    uint64_t total = 0;
    for (size_t i = 0; i < session.tracks.size(); ++i) {
        const Track& t = session.tracks[i];
        // Only the part of track 1's pre-gap beyond 150 sectors goes into the bin: 200 gives 50,
        // and 150 or less gives none. The job must use the same formula, or the total would not
        // match what it writes.
        total += t.sectors + (i == 0 ? std::max(t.preGap, kLeadGap) - kLeadGap : t.preGap);
    }
    // The job outlives this call, so it takes the session over.
    Job job = [this, s = std::move(session)](const Put& put, uint32_t& stop, std::string& cue,
                                              std::vector<uint8_t>& packs) {
        static const char* const kWords[3] = {"TITLE", "PERFORMER", "SONGWRITER"};
        for (int k = 0; k < 3; ++k)
            if (!s.discTexts[k].empty())
                cue += std::string(kWords[k]) + " " + Quoted(s.discTexts[k]) + "\n";
        // Close writes the .cdt under the same condition, so the sheet names it only when it will
        // exist.
        if (!s.cdTextPacks.empty())
            cue += "CDTEXTFILE " + Quoted(File(".cdt").filename().string()) + "\n";
        cue += "FILE " + Quoted(File(".bin").filename().string()) + " BINARY\n";
        uint8_t sector[kSector];
        uint32_t at = 0;
        for (size_t i = 0; i < s.tracks.size(); ++i) {
            const Track& t = s.tracks[i];
            char head[48];
            std::snprintf(head, sizeof head, "  TRACK %02zu AUDIO\n", i + 1);
            cue += head;
            for (int k = 0; k < 3; ++k)
                if (!t.texts[k].empty())
                    cue += std::string("    ") + kWords[k] + " " + Quoted(t.texts[k]) + "\n";
            const uint32_t gap = i == 0 ? std::max(t.preGap, kLeadGap) - kLeadGap : t.preGap;
            if (gap > 0) {
                // Written only when the bin holds gap sectors. For a pre-gap of 200 on track 1 the
                // sheet has INDEX 00 at 00:00:00 and INDEX 01 at 00:00:50, from which Toc gets 50
                // + 150 = 200 again.
                cue += "    INDEX 00 " + Msf(at) + "\n";
                std::memset(sector, 0, kSector);
                for (uint32_t g = 0; g < gap; ++g)
                    if (!put(sector))
                        return stop;
                at += gap;
            }
            cue += "    INDEX 01 " + Msf(at) + "\n";
            CWaveFile wave;
            std::string error;
            if (!wave.Open(t.path, error))
                return FILEERROR;
            for (uint32_t n = 0; n < t.sectors; ++n) {
                // A sector that cannot be read becomes silence, so the track keeps its announced
                // length and the later indexes stay right.
                if (!wave.ReadSector(sector))
                    std::memset(sector, 0, kSector);
                if (!put(sector))
                    return stop;
            }
            at += t.sectors;
        }
        packs = s.cdTextPacks;
        return OK;
    };
    return Start(total, TypeName(type), type == WriteType::Test, speed100thX, std::move(job));
}

uint32_t CVirtualCdRecorder::StartImage(const fs::path& cuePath, bool test, uint32_t speed100thX)
{
    // The image's cue sheet names its bin and CD-Text files beside it.
    std::ifstream in(cuePath);
    if (!in)
        return FILEERROR;
    std::stringstream text;
    text << in.rdbuf();
    std::string cue = text.str();
    const std::string binName = ValueOf(cue, "FILE"), cdtName = ValueOf(cue, "CDTEXTFILE");
    // Both files must lie beside the sheet, so a name with a slash is refused. CD-Text is
    // optional, and its name may be empty.
    if (binName.empty() || binName.find('/') != std::string::npos || cdtName.find('/') != std::string::npos)
        return INVALIDSOURCE;
    const fs::path source = cuePath.parent_path() / binName;
    std::error_code ec;
    const uintmax_t bytes = fs::file_size(source, ec);
    // The bin must hold whole sectors, and at least one.
    if (ec || bytes == 0 || bytes % kSector != 0)
        return INVALIDSOURCE;
    std::vector<uint8_t> packs;
    if (!cdtName.empty()) {
        std::ifstream cdt(cuePath.parent_path() / cdtName, std::ios::binary);
        packs.assign(std::istreambuf_iterator<char>(cdt), {});
    }
    // The sectors are copied unchanged, so the sheet's indexes stay valid and only the file names
    // change to this recorder's own.
    SetValue(cue, "FILE", File(".bin").filename().string());
    if (!cdtName.empty())
        SetValue(cue, "CDTEXTFILE", File(".cdt").filename().string());
    Job job = [source, c = std::move(cue), p = std::move(packs)](const Put& put, uint32_t& stop, std::string& out,
                                                                 std::vector<uint8_t>& outPacks) {
        std::ifstream bin(source, std::ios::binary);
        std::vector<char> sector(kSector);
        while (bin.read(sector.data(), kSector))
            if (!put(reinterpret_cast<const uint8_t*>(sector.data())))
                return stop;
        // The loop also ends on a read error; only the end of the file counts as a complete copy.
        if (!bin.eof())
            return READERROR;
        out = c;
        outPacks = p;
        return OK;
    };
    return Start(bytes / kSector, test ? "test write of an image" : "image at once", test, speed100thX,
                 std::move(job));
}

// Runs on the worker after the last sector is out. A failure at any step leaves the disc without
// its .cue, and so not closed.
uint32_t CVirtualCdRecorder::Close(const std::string& cue, const std::vector<uint8_t>& cdTextPacks)
{
    if (!cdTextPacks.empty()) {
        std::ofstream cdt(File(".cdt"), std::ios::binary | std::ios::trunc);
        cdt.write(reinterpret_cast<const char*>(cdTextPacks.data()), static_cast<std::streamsize>(cdTextPacks.size()));
        if (!cdt)
            return WRITEERROR;
    }
    // The cue sheet last: with it the disc is closed.
    const fs::path cuePath = File(".cue");
    // The sheet is written under another name and then renamed, so a half-written one never
    // appears as the .cue that Disc and Toc look for.
    fs::path partial = cuePath;
    partial += ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << cue;
        if (!out)
            return WRITEERROR;
    }
    std::error_code ec;
    fs::rename(partial, cuePath, ec);
    return ec ? WRITEERROR : OK;
}

// Answers a few SCSI commands from the files' state. The data is zeroed first, and each of the
// three sense outputs may be null.
uint32_t CVirtualCdRecorder::Command(std::span<const uint8_t> cdb, std::span<uint8_t> data, uint32_t* sense,
                                     uint32_t* asc, uint32_t* ascq) const
{
    uint32_t key = 0, code = 0;
    std::fill(data.begin(), data.end(), uint8_t{0});
    // An empty command block is treated as 0xFF, which no case handles, and so ends as an illegal
    // request.
    switch (cdb.empty() ? 0xFF : cdb[0]) {
    case 0x00: // TEST UNIT READY
        if (Busy()) {
            key = 2; // not ready: a write in progress
            code = 4;
        }
        break;
    case 0x12: { // INQUIRY: a CD-ROM device (type 5), removable
        uint8_t answer[36] = {5, 0x80, 5, 2, 31};
        // The text fields have fixed widths of 8, 16 and 4 bytes and carry no terminator.
        std::memcpy(answer + 8, "Burnwick", 8);
        std::memcpy(answer + 16, "VirtualCD-R     ", 16);
        std::memcpy(answer + 32, "1.00", 4);
        // A shorter buffer gets only the beginning of the answer; a longer one keeps zeros after
        // it.
        std::copy_n(answer, std::min<size_t>(sizeof answer, data.size()), data.begin());
        break;
    }
    case 0x25: { // READ CAPACITY: the last sector and the sector size
        const primo::DiscInfo d = Disc();
        // With 1000 sectors used, the last one is 999, sent high byte first as 00 00 03 E7. A disc
        // without sectors also answers 0, as the subtraction would wrap.
        const uint32_t last = d.used > 0 ? d.used - 1 : 0, size = 2048;
        uint8_t answer[8] = {uint8_t(last >> 24), uint8_t(last >> 16), uint8_t(last >> 8), uint8_t(last),
                             uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
        std::copy_n(answer, std::min<size_t>(sizeof answer, data.size()), data.begin());
        break;
    }
    default:
        key = 5; // illegal request: invalid command operation code
        code = 0x20;
        break;
    }
    if (sense)
        *sense = key;
    if (asc)
        *asc = code;
    if (ascq)
        *ascq = 0;
    return key == 0 ? OK : SCSIERROR;
}

// Removing the files is all it takes to make the disc blank again, since Disc looks at nothing
// else. The log stays.
uint32_t CVirtualCdRecorder::Erase()
{
    if (Busy())
        return RUNNING;
    if (!m_rewritable)
        return INVALIDMEDIUM;
    std::error_code ec;
    // The sheet goes first, so a stop midway leaves an unclosed disc and not a sheet without its
    // sectors.
    for (const char* ext : {".cue", ".bin", ".cdt"})
        fs::remove(File(ext), ec);
    Log("erased");
    return OK;
}

// Polled until the write is over. An abort is only a request: the call still returns RUNNING, and
// the worker stops at its next sector. An aborted write thus reads as RUNNING, then USERABORT
// once, then OK.
uint32_t CVirtualCdRecorder::Status(bool abort, uint32_t* current, uint32_t* total)
{
    if (abort && m_running)
        m_abort = true;
    if (m_running) {
        if (current)
            *current = m_current;
        if (total)
            *total = m_total;
        return RUNNING;
    }
    if (m_thread.joinable())
        m_thread.join();
    if (current)
        *current = m_current;
    if (total)
        *total = m_total;
    // The result is handed out once; later calls return OK until the next Start.
    if (m_reported)
        return OK;
    m_reported = true;
    return m_result;
}

// Copies one track, numbered from 1 and without its pre-gap, into a wave file. sectors is set only
// on success.
uint32_t CVirtualCdRecorder::ExtractTrack(uint32_t number, const fs::path& wave, uint32_t* sectors) const
{
    const std::vector<TocEntry> toc = Toc();
    if (number == 0 || number > toc.size())
        return BADPARAM;
    const TocEntry& t = toc[number - 1];
    std::ifstream bin(File(".bin"), std::ios::binary);
    std::ofstream out(wave, std::ios::binary | std::ios::trunc);
    if (!bin || !out)
        return FILEERROR;
    // The length is known from the table of contents, so the header can go out complete before the
    // data.
    const std::array<uint8_t, 44> header = CWaveFile::CdHeader(t.length * kSector);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    bin.seekg(static_cast<std::streamoff>(t.start) * kSector);
    std::vector<char> buffer(kSector);
    for (uint32_t n = 0; n < t.length; ++n) {
        if (!bin.read(buffer.data(), kSector))
            return READERROR;
        out.write(buffer.data(), kSector);
    }
    // A failed stream stays failed, so one check at the end covers every write above.
    if (!out)
        return FILEERROR;
    if (sectors)
        *sectors = t.length;
    return OK;
}

// Needs a closed disc: an unfinished one has no sheet, so its Toc is empty.
uint32_t CVirtualCdRecorder::CopyImageTo(const fs::path& target) const
{
    if (Disc().kind == BLANK || Toc().empty())
        return INVALIDMEDIUM;
    std::ifstream in(File(".cue"));
    std::stringstream text;
    text << in.rdbuf();
    std::string cue = text.str();
    // The copies take the target's name: "x.cue" gets "x.bin" and "x.cdt" beside it, and the sheet
    // is changed to match.
    fs::path bin = target, cdt = target;
    bin.replace_extension(".bin");
    cdt.replace_extension(".cdt");
    SetValue(cue, "FILE", bin.filename().string());
    SetValue(cue, "CDTEXTFILE", cdt.filename().string());
    std::error_code ec;
    fs::copy_file(File(".bin"), bin, fs::copy_options::overwrite_existing, ec);
    if (!ec && fs::exists(File(".cdt")))
        fs::copy_file(File(".cdt"), cdt, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return FILEERROR;
    // The sheet is written only after the copies succeeded, so a failed copy leaves no new sheet
    // pointing at it.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << cue;
    return out ? OK : FILEERROR;
}

// Opens and closes the log for each line, so no stream is shared between the caller's thread and
// the worker.
void CVirtualCdRecorder::Log(const std::string& line) const
{
    std::ofstream log(File(".log"), std::ios::app);
    log << line << '\n';
}
