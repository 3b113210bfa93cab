/*
 * Sound goes to a temporary file that is renamed over the target at the close. Open creates and
 * locks that file and writes a header for 0 bytes, Write appends at an offset worked out from
 * m_bytes, and Close overwrites the header with the final sizes before it flushes and renames.
 * m_fd tells whether a file is open, and both Close and Abandon leave it at -1. The header form
 * must stay the same from Open to Close, because its length is worked out anew for each write.
 */
#include "devrix/CMdWaveFileWriter.h"

#include "devrix/MdTrace.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The low byte goes first, as RIFF fields are little-endian: 0xFFFE is stored as FE FF. Bits above
// the sixteenth are dropped.
void Put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

void PutTag(std::vector<uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// KSDATAFORMAT_SUBTYPE_PCM.
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Written sound is handed to the disk in steps of this many bytes while the file grows,
// so the flush at the close finds little left to write.
constexpr uint64_t kWritebackStep = 2u << 20;

// pwrite may take fewer bytes than asked, so pointer, count and offset move on by what it took. An
// interrupted call is repeated. A result of 0 would loop forever, so it is reported as a full disk
// through errno, which the callers hand to Fail.
bool WriteAll(int fd, const uint8_t* p, size_t n, off_t offset)
{
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, offset);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        offset += w;
    }
    return true;
}

} // namespace

CMdWaveFileWriter::~CMdWaveFileWriter() { Abandon(); }

void CMdWaveFileWriter::SetFormat(int32_t channels, int32_t bits, int32_t rate)
{
    // A file already begun carries a header of the old format, so it cannot be continued.
    Abandon();
    m_bytes = 0;
    m_channels = channels;
    m_bits = bits;
    m_rate = rate;
    m_extensible = channels > 2;
}

bool CMdWaveFileWriter::UsesExtensibleHeader() const noexcept
{
    return m_extensible && !(m_bits == 16 && m_channels <= 2);
}

std::vector<uint8_t> CMdWaveFileWriter::MakeHeader(uint32_t dataBytes) const
{
    const bool ext = UsesExtensibleHeader();
    // Bytes in one frame: 16 bits * 2 channels / 8 = 4, which at 44100 Hz makes 176400 bytes per
    // second in the header.
    const uint32_t align = static_cast<uint32_t>(m_bits * m_channels / 8);
    std::vector<uint8_t> b;
    b.reserve(68);
    PutTag(b, "RIFF");
    // The RIFF size leaves out its own tag and size field: 68 - 8 = 60 or 44 - 8 = 36, plus the
    // data.
    Put32(b, dataBytes + (ext ? 60u : 36u));
    PutTag(b, "WAVE");
    PutTag(b, "fmt ");
    Put32(b, ext ? 40 : 16);
    Put16(b, ext ? 0xFFFE : 1);
    Put16(b, static_cast<uint32_t>(m_channels));
    Put32(b, static_cast<uint32_t>(m_rate));
    Put32(b, static_cast<uint32_t>(m_rate) * align);
    Put16(b, align);
    Put16(b, static_cast<uint32_t>(m_bits));
    if (ext) {
        // Length of the extension that follows this field: 2 bytes of valid bits, 4 of channel
        // mask and 16 of subformat.
        Put16(b, 22);
        // Valid bits: every bit of the container holds sound (readers refuse 0).
        Put16(b, static_cast<uint32_t>(m_bits));
        Put32(b, m_channels == 2 ? 3u : m_channels == 6 ? 63u : 0u);
        b.insert(b.end(), kPcmSubFormat, kPcmSubFormat + 16);
    }
    PutTag(b, "data");
    Put32(b, dataBytes);
    return b;
}

void CMdWaveFileWriter::Fail(const char* what, int error)
{
    m_error = std::string(what) + " " + m_path + ": " + std::strerror(error);
    MdTrace(0, "CMdWaveFileWriter: %s", m_error.c_str());
}

HRESULT CMdWaveFileWriter::Open(const std::string& path)
{
    Abandon();
    m_bytes = 0;
    m_flushedTo = 0;
    m_error.clear();
    m_path = path;
    // Runs after Abandon, so this writer no longer has a file of its own in the folder.
    RemoveLeftovers(std::filesystem::path(path).parent_path().string());
    std::string temp = path + ".partXXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    // mkostemp makes the file private; the finished file gets the mode of any new file.
    if (fd >= 0)
        (void)::fchmod(fd, 0666 & ~CurrentUmask());
    if (fd < 0) {
        Fail("cannot create", errno);
        return E_FAIL;
    }
    // Held while the file is written: a later run tells a live file from a leftover.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    // Both members are set before the header is written, so that Abandon can close and remove the
    // file if that write fails.
    m_fd = fd;
    m_temp = temp;
    const std::vector<uint8_t> header = MakeHeader(0);
    if (!WriteAll(m_fd, header.data(), header.size(), 0)) {
        Fail("cannot write the header of", errno);
        Abandon();
        return E_FAIL;
    }
    return S_OK;
}

int64_t CMdWaveFileWriter::Write(const void* bytes, uint32_t count)
{
    if (m_fd < 0 || bytes == nullptr)
        return -1;
    // Summed in 64 bits so that it cannot wrap. With the plain header the data may reach
    // 4294967295 - 36 = 4294967259 bytes, which also keeps m_bytes within 32 bits.
    const uint64_t riff = static_cast<uint64_t>(m_bytes) + count + HeaderBytes() - 8;
    if (riff > 0xFFFFFFFFull) {
        Fail("4 GiB limit reached in", EFBIG);
        return -1;
    }
    // m_bytes grows only after the whole block is written, so a later Write starts again at the
    // same offset and covers what a failed one left.
    if (!WriteAll(m_fd, static_cast<const uint8_t*>(bytes), count, static_cast<off_t>(HeaderBytes()) + m_bytes)) {
        Fail("cannot write", errno);
        return -1;
    }
    m_bytes += count;
    // Starts the disk write of what is complete and does not wait for it; the flush at
    // the close still makes sure of every byte.
    const uint64_t end = static_cast<uint64_t>(HeaderBytes()) + m_bytes;
    if (end - m_flushedTo >= kWritebackStep) {
        (void)::sync_file_range(m_fd, static_cast<off_t>(m_flushedTo), static_cast<off_t>(end - m_flushedTo),
                                SYNC_FILE_RANGE_WRITE);
        m_flushedTo = end;
    }
    return count;
}

HRESULT CMdWaveFileWriter::Close(int32_t* seconds)
{
    // Half a second's bytes are added before the division: 264600 bytes at 176400 per second give
    // (264600 + 88200) / 176400 = 2. A byte rate of 0 yields 0 seconds.
    const uint64_t byteRate = static_cast<uint64_t>(m_rate) * m_bits * m_channels / 8;
    if (seconds != nullptr)
        *seconds = byteRate > 0 ? static_cast<int32_t>((m_bytes + byteRate / 2) / byteRate) : 0;
    if (m_fd < 0) {
        m_bytes = 0;
        return S_OK;
    }
    const std::vector<uint8_t> header = MakeHeader(m_bytes);
    HRESULT hr = S_OK;
    // The order matters: the rename comes last, so the target's name never points to a file whose
    // header or data failed to reach the disk.
    if (!WriteAll(m_fd, header.data(), header.size(), 0)) {
        Fail("cannot complete", errno);
        hr = E_FAIL;
    } else if (::fdatasync(m_fd) != 0) {
        Fail("cannot flush", errno);
        hr = E_FAIL;
    }
    // The descriptor is closed even after an earlier failure, and the SUCCEEDED test keeps the
    // text of that first error.
    if (::close(m_fd) != 0 && SUCCEEDED(hr)) {
        Fail("cannot close", errno);
        hr = E_FAIL;
    }
    m_fd = -1;
    if (SUCCEEDED(hr) && std::rename(m_temp.c_str(), m_path.c_str()) != 0) {
        Fail("cannot name", errno);
        hr = E_FAIL;
    }
    if (FAILED(hr))
        (void)::unlink(m_temp.c_str());
    m_temp.clear();
    m_bytes = 0;
    return hr;
}

unsigned CMdWaveFileWriter::CurrentUmask() noexcept
{
    // Stays in force when the status file cannot be opened or has no Umask line; new files then
    // get 0666 & ~022 = 0644.
    unsigned mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, status) != nullptr)
            if (std::sscanf(line, "Umask: %o", &mask) == 1)
                break;
        std::fclose(status);
    }
    return mask & 0777;
}

void CMdWaveFileWriter::RemoveLeftovers(const std::string& folder) noexcept
{
    namespace fs = std::filesystem;
    // The temporary names of the output's WAVE and DSF files.
    static constexpr std::string_view kMarks[] = {".wav.part", ".dsf.part"};
    constexpr size_t kSuffix = 6; // the letters that make the temporary name unique
    const auto ours = [](const std::string& name) {
        // Something must stand before the mark: "a.wav.partXy12Zq" has 16 characters, more than 9
        // + 6, and its mark is found at 16 - 6 - 9 = 1.
        for (const std::string_view mark : kMarks)
            if (name.size() > mark.size() + kSuffix &&
                name.compare(name.size() - kSuffix - mark.size(), mark.size(), mark) == 0)
                return true;
        return false;
    };
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!ours(name))
            continue;
        bool suffix = true;
        for (size_t i = name.size() - kSuffix; i < name.size(); ++i)
            suffix = suffix && std::isalnum(static_cast<unsigned char>(name[i])) != 0;
        std::error_code sc;
        if (!suffix || !fs::is_regular_file(it->symlink_status(sc)) || sc)
            continue;
        // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK avoids waiting on a pipe, should the
        // entry have been swapped since the type check.
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        // An flock lock belongs to the open file, not to the process, so a writer in this same
        // process also makes this attempt fail.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            MdTrace(2, "CMdWaveFileWriter: removes the leftover %s", it->path().c_str());
            (void)::unlink(it->path().c_str());
        }
        (void)::close(fd);
    }
}

void CMdWaveFileWriter::Abandon() noexcept
{
    // m_bytes is left alone, so the count can still be read after an abandoned file.
    if (m_fd >= 0) {
        (void)::close(m_fd);
        m_fd = -1;
        (void)::unlink(m_temp.c_str());
    }
    m_temp.clear();
}
