/*
 * Turns a WAVE or an MP3 file into float frames behind one pull interface. OpenPcmSource picks the
 * concrete source by extension, lets it read the header and fill m_info, and hands it out once
 * that has succeeded. The WAVE source fetches raw bytes into its own buffer and converts them per
 * call, interleaved or by plane. The MP3 source lends out frames lying in libmpg123's buffer and
 * builds its copying read on top of that, while the library gets its input through a buffered file
 * object that it releases itself. Both sources keep a reading place between calls, so reads follow
 * on from one another until a seek moves it.
 */
#include "soundpool/decoders/PcmSource.h"

#include "model/buffers/SampleConversions.h"
#include "model/soundfiles/CWaveRead.h"
#include "platform/text/Utf.h"

#include <mpg123.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace soundpool {

namespace {

std::string LowerExtension(const std::string& path)
{
    // The extension keeps its dot: "a/Song.WAV" gives ".wav", and a name without a dot gives an
    // empty string.
    std::string ext = std::filesystem::path(path).extension().string();
    // The lambda takes unsigned char because tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

uint32_t Le32(const unsigned char* p)
{
    // The top byte is widened to unsigned before its shift, since 0x80 or more shifted by 24 would
    // not fit an int. Bytes 10 27 00 00 give 0x2710, that is 10000.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The INAM, IART and IGNR texts of a WAVE's "LIST" "INFO" chunk (bounded reads; a
// damaged chunk gives no texts).
void ReadWaveInfo(const std::string& path, PcmSourceInfo& info)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char header[12];
    if (!file.read(reinterpret_cast<char*>(header), 12) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return;
    // The RIFF size leaves out its own 8-byte header, hence the 8 added here. The sum is made in
    // 64 bits so that a size near 4 GiB does not wrap.
    const uint64_t riffEnd = 8 + static_cast<uint64_t>(Le32(header + 4));
    uint64_t at = 12;
    unsigned char chunk[8];
    while (at + 8 <= riffEnd && file.seekg(static_cast<std::streamoff>(at)) &&
           file.read(reinterpret_cast<char*>(chunk), 8)) {
        const uint32_t size = Le32(chunk + 4);
        // At least 4 bytes are needed for the list type compared below, and the 1 MiB limit bounds
        // the allocation that a damaged size could ask for. A LIST outside these limits is stepped
        // over like another chunk.
        if (std::memcmp(chunk, "LIST", 4) == 0 && size >= 4 && size <= (1u << 20)) {
            std::vector<unsigned char> list(size);
            if (!file.read(reinterpret_cast<char*>(list.data()), size) || std::memcmp(list.data(), "INFO", 4) != 0)
                return;
            for (size_t p = 4; p + 8 <= list.size();) {
                const uint32_t n = Le32(&list[p + 4]);
                // The loop condition guarantees p + 8 <= list.size(), so the subtraction cannot
                // wrap. An entry that claims more than the rest of the list ends the walk, and the
                // texts found so far stay.
                if (n > list.size() - p - 8)
                    break;
                std::string text(reinterpret_cast<const char*>(&list[p + 8]), n);
                // Cuts at the first zero, because the stored length usually counts the terminator:
                // "Etude" stored with length 6 becomes 5 characters.
                text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
                if (std::memcmp(&list[p], "INAM", 4) == 0)
                    info.title = text;
                else if (std::memcmp(&list[p], "IART", 4) == 0)
                    info.artist = text;
                else if (std::memcmp(&list[p], "IGNR", 4) == 0)
                    info.genre = text;
                // Entries start at even offsets, but the length leaves out the pad byte: a text of
                // 5 bytes moves p by 8 + 5 + 1 = 14.
                p += 8 + n + (n & 1);
            }
            return;
        }
        // Chunks are padded to even sizes in the same way. The 64-bit sum grows by at least 8 a
        // turn, so the loop ends even on sizes of zero.
        at += 8 + static_cast<uint64_t>(size) + (size & 1);
    }
}

// A WAVE file read through CWaveRead. m_position is the frame the next read starts at, and reads
// are bounded by it and the length taken from the header, so bytes behind the sample data are not
// delivered as sound.
class CWaveSource final : public CPcmSource {
public:
    HRESULT Open(const std::string& path, PcmSourceUse use)
    {
        if (!m_reader.Open(path))
            return E_FAIL;
        const WaveFormat& format = m_reader.GetFormat();
        // Integer PCM (1) or its extensible form (0xFFFE) of up to 32 bits only.
        if (format.channels == 0 || format.samplesPerSecond == 0 || format.bitsPerSample == 0 ||
            format.bitsPerSample > 32 ||
            (format.formatTag != 1 && format.formatTag != 0xFFFE))
            return E_FAIL;
        m_info.channels = format.channels;
        m_info.sampleRate = static_cast<int>(format.samplesPerSecond);
        m_info.bitsPerSample = format.bitsPerSample;
        // Samples fill whole bytes: 12 bits take 2 bytes and 20 bits take 3. Open lets 1 to 32
        // bits through, so the width is 1 to 4, which the switch in ReadPlanes relies on.
        m_bytesPerSample = (format.bitsPerSample + 7) / 8;
        m_frameBytes = m_bytesPerSample * format.channels;
        // The division drops an incomplete last frame: 10 data bytes at 4 bytes a frame make 2
        // frames. The checks above keep the divisor from being zero.
        m_info.frames = m_reader.GetDataSize() / static_cast<uint32_t>(m_frameBytes);
        // The texts are read through a stream of their own, so the place of m_reader in the file
        // is left alone.
        if (use == PcmSourceUse::Describe)
            ReadWaveInfo(path, m_info);
        return S_OK;
    }
    int64_t Read(float* out, int64_t frames) override
    {
        // At the end n is 0, no samples are converted and out stays untouched.
        const int64_t n = ReadBytes(frames);
        const size_t samples = static_cast<size_t>(n) * static_cast<size_t>(m_info.channels);
        LoadSamplesLE(m_bytes.data(), samples, m_bytesPerSample, out);
        return n;
    }
    bool ReadsPlanes() const noexcept override { return true; }
    int64_t ReadPlanes(float* const* planes, int64_t frames) override
    {
        const int64_t n = ReadBytes(frames);
        const uint8_t* p = m_bytes.data();
        const int channels = m_info.channels;
        // The width is chosen once, outside the sample loops, so each lambda gets its own instance
        // of Deinterleave without a branch per sample.
        switch (m_bytesPerSample) {
        case 1: Deinterleave(p, n, channels, m_frameBytes, planes, [](const uint8_t* q) { return From8U(q); }); break;
        case 2: Deinterleave(p, n, channels, m_frameBytes, planes, [](const uint8_t* q) { return From16LE(q); }); break;
        case 3:
            // Four bytes a read on a little-endian host (the buffer has a spare byte),
            // the sign taken by an arithmetic shift: From24LE's value.
            if constexpr (std::endian::native == std::endian::little)
                Deinterleave(p, n, channels, m_frameBytes, planes, [](const uint8_t* q) {
                    // The fourth byte belongs to the next sample and the shift left pushes it out.
                    // Bytes 00 00 80 followed by 7F load as 0x7F800000, become 0x80000000, then
                    // -8388608 after the shift right, and -1.0 after scaling. The copy through
                    // memcpy allows an unaligned address.
                    uint32_t w = 0;
                    std::memcpy(&w, q, 4);
                    return static_cast<float>(static_cast<int32_t>(w << 8) >> 8) * (1.0f / 8388608.0f);
                });
            else
                Deinterleave(p, n, channels, m_frameBytes, planes, [](const uint8_t* q) { return From24LE(q); });
            break;
        default: Deinterleave(p, n, channels, m_frameBytes, planes, [](const uint8_t* q) { return From32LE(q); }); break;
        }
        return n;
    }
    bool Seek(int64_t frame) override
    {
        if (frame < 0 || frame > m_info.frames)
            return false;
        // The end is a valid place to seek to. The reader need not move for it, because ReadBytes
        // returns 0 from m_position alone before it touches the reader.
        if (frame == m_info.frames) {
            m_position = frame;
            return true;
        }
        // m_position changes after the reader has moved, so a failed seek leaves it as it was.
        // Frame 1000 of 16-bit stereo is asked for as byte 4000.
        if (!m_reader.Seek(static_cast<uint32_t>(frame * m_frameBytes)))
            return false;
        m_position = frame;
        return true;
    }

private:
    // Reads up to frames whole frames into m_bytes (one spare byte after them).
    int64_t ReadBytes(int64_t frames)
    {
        // Clamped to what the header says is left, so want is 0 at the end, and a request of zero
        // or fewer frames also returns 0.
        const int64_t want = std::min<int64_t>(frames, m_info.frames - m_position);
        if (want <= 0)
            return 0;
        const auto bytes = static_cast<size_t>(want * m_frameBytes);
        // The spare byte is for the four-byte loads of 24-bit samples. Two stereo frames take 12
        // bytes, and the load of the last sample, at offset 9, reaches offset 12.
        m_bytes.resize(bytes + 1);
        const uint32_t got = m_reader.Read(m_bytes.data(), static_cast<uint32_t>(bytes));
        const int64_t n = got / static_cast<uint32_t>(m_frameBytes);
        // Since want was clamped to the header's length, fewer frames mean that the file is cut
        // short or the read failed. The whole frames that did arrive are still delivered, and a
        // partial one is dropped.
        if (n < want)
            m_failed = true;
        m_position += n;
        return n;
    }
    template <class Load>
    static void Deinterleave(const uint8_t* p, int64_t frames, int channels, int frameBytes, float* const* planes,
                             Load load)
    {
        const int width = frameBytes / channels;
        // Stereo has a loop of its own that writes both planes in one step. The general loop below
        // would give the same values.
        if (channels == 2) {
            float* left = planes[0];
            float* right = planes[1];
            for (int64_t f = 0; f < frames; ++f, p += frameBytes) {
                left[f] = load(p);
                right[f] = load(p + width);
            }
            return;
        }
        // p moves on by one sample per channel, so after the inner loop it already stands at the
        // next frame.
        for (int64_t f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c, p += width)
                planes[c][f] = load(p);
    }

    CWaveRead m_reader;
    int m_bytesPerSample = 0;
    int m_frameBytes = 0;
    int64_t m_position = 0;
    // Kept between reads so that its memory is reused. Its contents are valid for the read in
    // progress.
    std::vector<uint8_t> m_bytes;
};

} // namespace

int64_t CPcmSource::ReadPlanes(float* const*, int64_t)
{
    // The answer of a source that does not offer planes. A caller cannot tell this 0 from the end
    // of the source, so it must ask ReadsPlanes() first.
    return 0;
}

int64_t CPcmSource::ReadInPlace(const float**, int64_t)
{
    // As with ReadPlanes, 0 here means not offered; *data is not set, so ReadsInPlace() must be
    // asked first.
    return 0;
}

namespace {

std::string Id3Text(const mpg123_string* text)
{
    if (!text || !text->p || text->fill == 0)
        return {};
    // Stops at the first zero and reads at most fill bytes, so a terminator counted in fill does
    // not end up in the text.
    return std::string(text->p, strnlen(text->p, text->fill));
}

// An ID3v1 field: Latin-1, padded with zeros or blanks.
std::string Id3v1Text(const char* field, size_t size)
{
    // A field filled to its last byte has no terminator, hence the bounded length.
    std::string text(field, strnlen(field, size));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    std::string utf8;
    // A Latin-1 byte is its own Unicode code point: 0xE9 is appended as the two bytes C3 A9. The
    // unsigned type keeps bytes above 0x7F from turning negative.
    for (const unsigned char c : text)
        platform::AppendUtf8(utf8, c);
    return utf8;
}

// The MP3 file as the decoder reads it: the library asks for a few hundred bytes at a
// time (a frame header, then its body) on each of its passes over the file (the length
// scan, the bit-rate pass, the decoding), so its reads are served from one buffer of
// kBufferBytes filled by whole reads of the file. The decoder sees exactly the file's
// bytes in the order it asks for them.
class BufferedMp3File {
public:
    static constexpr size_t kBufferBytes = 256 * 1024;

    // The file descriptor is owned from here on (closed by Cleanup).
    explicit BufferedMp3File(int fd) : m_fd(fd), m_buffer(kBufferBytes) {}

    // Serves a request from the buffer, refilling as often as needed. It returns the bytes copied,
    // 0 at the end of the file and -1 on an error. With 4 bytes left in the buffer, a request for
    // 10 copies 4, refills and copies 6.
    static mpg123_ssize_t Read(void* self, void* out, size_t bytes)
    {
        auto& f = *static_cast<BufferedMp3File*>(self);
        auto* to = static_cast<unsigned char*>(out);
        size_t done = 0;
        while (done < bytes) {
            if (f.m_at == f.m_filled) {
                // Checked only when the buffer is drained, so that no buffered bytes are skipped.
                // What is left of the request is then large enough to do without the extra copy.
                if (bytes - done >= f.m_buffer.size())
                    return f.ReadDirect(to, done, bytes);
                // Bytes already copied are reported as a short read; a failure is returned as -1
                // when there are none to deliver.
                if (!f.Fill())
                    return done > 0 ? static_cast<mpg123_ssize_t>(done) : f.m_error ? -1 : 0;
                if (f.m_filled == 0)
                    break;
            }
            const size_t n = std::min(bytes - done, f.m_filled - f.m_at);
            std::memcpy(to + done, f.m_buffer.data() + f.m_at, n);
            f.m_at += n;
            done += n;
        }
        return static_cast<mpg123_ssize_t>(done);
    }
    static off_t Seek(void* self, off_t offset, int whence)
    {
        auto& f = *static_cast<BufferedMp3File*>(self);
        // The reading position: the buffer's start in the file plus the bytes taken.
        const off_t position = f.m_bufferStart + static_cast<off_t>(f.m_at);
        off_t target = 0;
        if (whence == SEEK_SET) {
            target = offset;
        } else if (whence == SEEK_CUR) {
            target = position + offset;
        } else if (whence == SEEK_END) {
            // Asking for the end moves the descriptor there, so the buffer no longer matches it
            // and has to be dropped before the target is worked out.
            const off_t end = ::lseek(f.m_fd, 0, SEEK_END);
            if (end < 0)
                return -1;
            f.Drop(end);
            target = end + offset;
        } else {
            return -1;
        }
        if (target < 0)
            return -1;
        // The buffer's end counts as inside, because the descriptor stands exactly there and the
        // next read refills from it. With a start of 1000 and 500 bytes held, target 1500 sets
        // m_at to 500 without a system call.
        if (target >= f.m_bufferStart && target <= f.m_bufferStart + static_cast<off_t>(f.m_filled)) {
            f.m_at = static_cast<size_t>(target - f.m_bufferStart);
            return target;
        }
        if (::lseek(f.m_fd, target, SEEK_SET) < 0)
            return -1;
        f.Drop(target);
        return target;
    }
    static void Cleanup(void* self) { delete static_cast<BufferedMp3File*>(self); }

    ~BufferedMp3File() { ::close(m_fd); }
    BufferedMp3File(const BufferedMp3File&) = delete;
    BufferedMp3File& operator=(const BufferedMp3File&) = delete;

private:
    // An empty buffer whose start is `position`, where the descriptor stands.
    void Drop(off_t position)
    {
        m_bufferStart = position;
        m_at = m_filled = 0;
    }
    // Refills the buffer from where the descriptor stands (after its last byte).
    bool Fill()
    {
        // Moves the start to where the descriptor stands. m_filled is zeroed before the read, so
        // the two still agree when the read fails.
        m_bufferStart += static_cast<off_t>(m_filled);
        m_at = m_filled = 0;
        for (;;) {
            const ssize_t n = ::read(m_fd, m_buffer.data(), m_buffer.size());
            if (n >= 0) {
                m_filled = static_cast<size_t>(n);
                return true;
            }
            if (errno != EINTR) {
                m_error = true;
                return false;
            }
        }
    }
    // A request at least the buffer's size goes straight to the file.
    mpg123_ssize_t ReadDirect(unsigned char* to, size_t done, size_t bytes)
    {
        // Gives up the drained buffer as Fill does; from here m_bufferStart follows the descriptor
        // read by read, so a later Seek computes the right position.
        m_bufferStart += static_cast<off_t>(m_filled);
        m_at = m_filled = 0;
        while (done < bytes) {
            const ssize_t n = ::read(m_fd, to + done, bytes - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return done > 0 ? static_cast<mpg123_ssize_t>(done) : -1;
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
            m_bufferStart += n;
        }
        return static_cast<mpg123_ssize_t>(done);
    }

    // The descriptor stands at m_bufferStart + m_filled whenever a call returns normally. Fill,
    // Drop and ReadDirect each restore this, and Seek depends on it.
    int m_fd;
    std::vector<unsigned char> m_buffer;
    off_t m_bufferStart = 0; // the file offset of m_buffer[0]
    size_t m_at = 0;         // bytes of the buffer already read
    size_t m_filled = 0;     // bytes the buffer holds
    bool m_error = false;
};

// An MP3 file through libmpg123. The undelivered rest of the last decoded frame is kept as a
// pointer into the library's buffer, so another decode or a seek makes it stale.
class CMp3Source final : public CPcmSource {
public:
    ~CMp3Source() override
    {
        // Runs after a failed Open too, when the handle may be missing or have no file. Closing
        // comes first because it releases the reader the handle uses.
        if (m_handle) {
            mpg123_close(m_handle);
            mpg123_delete(m_handle);
        }
    }
    HRESULT Open(const std::string& path, PcmSourceUse use)
    {
        int error = MPG123_OK;
        m_handle = mpg123_new(nullptr, &error);
        if (!m_handle)
            return E_OUTOFMEMORY;
        // Gapless decoding (the encoder's delay and padding cut), float output, no
        // messages on stderr.
        mpg123_param(m_handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return E_FAIL;
        auto* file = new BufferedMp3File(fd);
        if (mpg123_replace_reader_handle(m_handle, &BufferedMp3File::Read, &BufferedMp3File::Seek,
                                         &BufferedMp3File::Cleanup) != MPG123_OK) {
            // The library has not been given the object yet, so it is freed here, which also
            // closes the descriptor.
            delete file;
            return E_FAIL;
        }
        // From here on mpg123_close (or the failed open) hands the file to Cleanup.
        if (mpg123_open_handle(m_handle, file) != MPG123_OK)
            return E_FAIL;
        // A full scan gives the exact length.
        if (mpg123_scan(m_handle) != MPG123_OK)
            return E_FAIL;
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        // The encoding has to be 32-bit float because DecodeFrame reinterprets the library's bytes
        // as floats without converting them.
        if (mpg123_getformat(m_handle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels <= 0 ||
            encoding != MPG123_ENC_FLOAT_32)
            return E_FAIL;
        // Output stays in this format whatever later frames say.
        mpg123_format_none(m_handle);
        mpg123_format(m_handle, rate, channels, MPG123_ENC_FLOAT_32);
        // Counted in samples per channel, which are frames here, with the gapless cut taken into
        // account.
        const off_t length = mpg123_length(m_handle);
        if (length <= 0)
            return E_FAIL;
        m_info.channels = channels;
        m_info.sampleRate = static_cast<int>(rate);
        m_info.frames = length;
        m_info.compressed = true;
        // Decoding needs no more than the length and the format. The seek puts the first read at
        // frame 0 whatever was parsed to find them.
        if (use == PcmSourceUse::Decode)
            return mpg123_seek(m_handle, 0, SEEK_SET) >= 0 ? S_OK : E_FAIL;

        // The bit rate averaged over every frame (all frames last equally long); a
        // constant rate comes out exactly.
        double sum = 0;
        int64_t count = 0;
        // Steps from frame to frame without producing sound. A new format is reported on a frame
        // that is still valid, so it does not end the loop.
        for (int r = mpg123_framebyframe_next(m_handle); r == MPG123_OK || r == MPG123_NEW_FORMAT;
             r = mpg123_framebyframe_next(m_handle)) {
            mpg123_frameinfo frame{};
            if (mpg123_info(m_handle, &frame) == MPG123_OK) {
                sum += frame.bitrate;
                ++count;
            }
        }
        if (count == 0)
            return E_FAIL;
        // The library gives kilobits per second. Two frames of 128 and 192 average 160, which is
        // stored as 160000.
        m_info.bitRate = static_cast<int32_t>(std::lround(sum / static_cast<double>(count) * 1000.0));
        ReadTags();
        // The pass above ran to the end of the file, so the place is set back for the first read.
        return mpg123_seek(m_handle, 0, SEEK_SET) >= 0 ? S_OK : E_FAIL;
    }
    int64_t Read(float* out, int64_t frames) override
    {
        const auto channels = static_cast<size_t>(m_info.channels);
        int64_t total = 0;
        const float* run = nullptr;
        // One call gives at most what is left of a decoded frame, hence the loop. With runs of
        // 1152, a request for 3000 copies 1152, 1152 and 696, and 456 frames stay held for the
        // next call. The count is tested first so that nothing is decoded once out is full.
        for (int64_t n = 0; total < frames && (n = ReadInPlace(&run, frames - total)) > 0; total += n)
            std::memcpy(out + static_cast<size_t>(total) * channels, run, static_cast<size_t>(n) * channels * sizeof(float));
        return total;
    }
    bool ReadsInPlace() const noexcept override { return true; }
    int64_t ReadInPlace(const float** data, int64_t frames) override
    {
        // Decodes only when nothing is held, since decoding overwrites the memory m_held points
        // into.
        if (m_heldFrames == 0 && !DecodeFrame())
            return 0;
        const int64_t n = std::min(frames, m_heldFrames);
        *data = m_held;
        m_held += static_cast<size_t>(n) * static_cast<size_t>(m_info.channels);
        m_heldFrames -= n;
        return n;
    }
    bool Seek(int64_t frame) override
    {
        if (frame < 0 || frame > m_info.frames)
            return false;
        // Dropped before the seek, so that even a failed one leaves no frames from the old place
        // to be read.
        m_heldFrames = 0;
        if (mpg123_seek(m_handle, static_cast<off_t>(frame), SEEK_SET) < 0)
            return false;
        // Lets DecodeFrame go on after the end was reached once.
        m_ended = false;
        return true;
    }

private:
    void ReadTags()
    {
        mpg123_id3v1* v1 = nullptr;
        mpg123_id3v2* v2 = nullptr;
        if (!(mpg123_meta_check(m_handle) & MPG123_ID3) || mpg123_id3(m_handle, &v1, &v2) != MPG123_OK)
            return;
        // ID3v2 goes first and the older tag fills in the title and artist it left empty. The
        // library owns both structures, so nothing is freed here.
        if (v2) {
            m_info.title = Id3Text(v2->title);
            m_info.artist = Id3Text(v2->artist);
            m_info.genre = Id3Text(v2->genre);
        }
        if (v1) {
            if (m_info.title.empty())
                m_info.title = Id3v1Text(v1->title, sizeof v1->title);
            if (m_info.artist.empty())
                m_info.artist = Id3v1Text(v1->artist, sizeof v1->artist);
        }
    }
    // The library's next frame into its own buffer (m_held); false at the end or on a
    // failure. A frame the gapless cut empties gives nothing and the next one follows.
    bool DecodeFrame()
    {
        const size_t frameBytes = sizeof(float) * static_cast<size_t>(m_info.channels);
        while (!m_ended) {
            off_t number = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int result = mpg123_decode_frame(m_handle, &number, &audio, &bytes);
            if (result == MPG123_DONE) {
                // The audio check below still runs after the end or a failure, so frames that came
                // with that result are delivered before the loop stops.
                m_ended = true;
            } else if (result != MPG123_OK && result != MPG123_NEW_FORMAT) {
                m_failed = true;
                m_ended = true;
            }
            // Stereo floats take 8 bytes a frame, so 9216 bytes make 1152 frames. With less than
            // one frame the loop asks for the next.
            if (audio != nullptr && bytes >= frameBytes) {
                m_held = reinterpret_cast<const float*>(audio);
                m_heldFrames = static_cast<int64_t>(bytes / frameBytes);
                return true;
            }
        }
        return false;
    }

    mpg123_handle* m_handle = nullptr;
    bool m_ended = false;
    // Meaningful while m_heldFrames is above 0.
    const float* m_held = nullptr; // decoded frames not yet read, in the library's buffer
    int64_t m_heldFrames = 0;
};

} // namespace

bool IsDecodedExtension(const std::string& path)
{
    // Looks at the name alone; the file need not exist.
    const std::string ext = LowerExtension(path);
    return ext == ".wav" || ext == ".mp3";
}

HRESULT OpenPcmSource(const std::string& path, std::unique_ptr<CPcmSource>& out, PcmSourceUse use)
{
    // Cleared first, so out is null on every failing return.
    out.reset();
    try {
        const std::string ext = LowerExtension(path);
        if (ext == ".wav") {
            auto source = std::make_unique<CWaveSource>();
            // On failure the local pointer destroys the half-opened source, which closes what it
            // had opened.
            if (const HRESULT hr = source->Open(path, use); FAILED(hr))
                return hr;
            out = std::move(source);
            return S_OK;
        }
        if (ext == ".mp3") {
            auto source = std::make_unique<CMp3Source>();
            if (const HRESULT hr = source->Open(path, use); FAILED(hr))
                return hr;
            out = std::move(source);
            return S_OK;
        }
        return E_FAIL;
    } catch (...) {
        // Any exception ends here as an HRESULT, so none reaches the caller.
        return E_OUTOFMEMORY;
    }
}

} // namespace soundpool
