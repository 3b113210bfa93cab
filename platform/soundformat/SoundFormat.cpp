/*
 * Reads the headers of RIFF WAVE, DSF and DSDIFF files into layout structs that say where the
 * sound starts and how many bytes of it are usable, and builds a 44-byte WAVE header. Reads go
 * through a ByteSource at absolute positions, so no file cursor is shared between steps. WAVE and
 * DSDIFF are walked chunk by chunk with FindChunk and sized by RecoveredSize, which asks
 * SomethingFollows whether the sound was cut off; DSF has fixed offsets and its own recovery
 * arithmetic. The layout readers clear their output first and fill it as they go, so after an
 * error it may be partly filled and only an Ok result makes it meaningful.
 */
#include "platform/soundformat/SoundFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace platform::soundformat {
namespace {

uint16_t Le16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) noexcept
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would reach the sign bit.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t Le64(const uint8_t* p) noexcept { return uint64_t{Le32(p)} | uint64_t{Le32(p + 4)} << 32; }
// Folds big-endian bytes from the most significant down: 00 2B 11 00 gives 0x2B1100, or 2822400.
// It holds 8 bytes at most, since a ninth would push the first one out.
uint64_t Be(const uint8_t* p, int bytes) noexcept
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}
// Writes the low `bytes` bytes of v and drops the rest. `bytes` must not exceed 4, because
// shifting a 32-bit value by 32 is undefined.
void PutLe(uint8_t* p, uint32_t v, int bytes) noexcept
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A short read counts as failure, though the buffer may already be partly overwritten by then.
bool ReadExactly(ByteSource& file, int64_t position, void* buffer, uint32_t count)
{
    return position >= 0 && file.ReadAt(position, buffer, count) == count;
}

// Printable ASCII with the space included, as ids such as "fmt " and "FS  " are padded with
// spaces.
bool IsIdByte(uint8_t c) noexcept { return c >= 0x20 && c < 0x7F; }

// The sub-format of an extensible format chunk that stands for integer PCM.
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Sound data that runs past its stated end, up to the file's end in whole frames,
// when nothing but sound follows: what a recording cut off after a header patch left.
int64_t RecoveredSize(ByteSource& file, SizeLayout layout, const Chunk& data, int64_t length, int64_t frameBytes,
                      bool& recovered)
{
    // Becomes 0 rather than negative when the length is unknown (-1) or ends before the data.
    const int64_t available = std::max<int64_t>(0, length - data.dataPosition);
    // This size was already cut to the enclosing form; the tests below compare the stated size
    // with the whole file instead, because the form's own size may be just as stale.
    int64_t size = data.size;
    // A stated size of 0 is accepted as real silence of length zero when a chunk or tag comes
    // right behind it; otherwise the header was never patched.
    const bool unset = data.statedSize == 0 && !SomethingFollows(file, layout, data.dataPosition);
    const bool pastEnd = data.statedSize > static_cast<uint64_t>(available);
    const int64_t statedEnd = pastEnd ? length : data.dataPosition + static_cast<int64_t>(data.statedSize);
    // Skips the pad byte of an odd-sized chunk, judged by the size and not by the file offset, to
    // land where a following chunk would begin.
    const int64_t next = statedEnd + (statedEnd - data.dataPosition) % 2;
    // With data at 44, a stated size of 1000 and a file of 5044 bytes, next is 1044. If no chunk
    // or tag is there, the size becomes 5000, which 6-byte frames round down to 4998.
    const bool runsOn = !pastEnd && data.statedSize != 0 && next < length && !SomethingFollows(file, layout, next);
    recovered = unset || pastEnd || runsOn;
    if (recovered)
        size = available;
    return frameBytes > 0 ? size / frameBytes * frameBytes : size;
}

} // namespace

int64_t DescriptorSource::Length()
{
    struct stat st {};
    // Asked of the descriptor on every call, so a file that is still growing gives its present
    // length.
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

// Uses pread, which leaves the descriptor's own offset alone, and loops because one call may
// return fewer bytes than asked for.
uint32_t DescriptorSource::ReadAt(int64_t position, void* buffer, uint32_t count)
{
    if (m_fd < 0 || position < 0 || buffer == nullptr)
        return 0;
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(m_fd, p + done, count - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        // End of file and a read error both stop here, and the bytes gathered so far are reported;
        // the caller sees only a short count.
        if (n <= 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

// Walks sibling chunks header by header, so `from` must be the start of a chunk header. `out` is
// written only on a match.
bool FindChunk(ByteSource& file, SizeLayout layout, int64_t from, int64_t bound, const char* id, Chunk& out)
{
    if (id == nullptr || std::strlen(id) != 4 || from < 0)
        return false;
    const int sizeBytes = layout == SizeLayout::Iff64 ? 8 : 4;
    int64_t pos = from;
    for (;;) {
        if (pos + 4 + sizeBytes > bound)
            return false;
        uint8_t header[12] = {};
        if (!ReadExactly(file, pos, header, static_cast<uint32_t>(4 + sizeBytes)))
            return false;
        const uint64_t size = layout == SizeLayout::Iff64 ? Be(header + 4, 8) : Le32(header + 4);
        const int64_t dataPos = pos + 4 + sizeBytes;
        // Cannot be negative, since the header was just checked to fit within the bound; the
        // unsigned comparisons below depend on that.
        const int64_t room = bound - dataPos;
        // The id is compared before the fit is tested, so a data chunk with an oversized size from
        // an unclosed recording is still found and cut to the bound.
        if (std::memcmp(header, id, 4) == 0) {
            out.statedSize = size;
            out.size = size > static_cast<uint64_t>(room) ? room : static_cast<int64_t>(size);
            out.dataPosition = dataPos;
            return true;
        }
        // A chunk that does not fit in its parent ends the walk: nothing behind it
        // can be trusted.
        if (size > static_cast<uint64_t>(room))
            return false;
        // An odd size is followed by a pad byte: a RIFF chunk at 12 with size 5 has its data at 20
        // and its successor at 26. Each round advances by at least the header, so even zero-sized
        // chunks cannot stall the loop.
        pos = dataPos + static_cast<int64_t>(size) + static_cast<int64_t>(size & 1);
    }
}

bool SomethingFollows(ByteSource& file, SizeLayout layout, int64_t position)
{
    const int64_t length = file.Length();
    uint8_t h[12] = {};
    const int sizeBytes = layout == SizeLayout::Iff64 ? 8 : 4;
    if (length < 0 || position + 3 > length || !ReadExactly(file, position, h, 3))
        return false;
    // Tested first and on three bytes alone, because an ID3 tag has no chunk header and may not
    // pass the id and size checks below.
    if (std::memcmp(h, "ID3", 3) == 0)
        return true;
    if (position + 4 + sizeBytes > length || !ReadExactly(file, position, h, static_cast<uint32_t>(4 + sizeBytes)))
        return false;
    // Sound bytes can resemble an id by chance, so the size must also fit in the rest of the file
    // before they count as a chunk.
    if (!(IsIdByte(h[0]) && IsIdByte(h[1]) && IsIdByte(h[2]) && IsIdByte(h[3])))
        return false;
    const uint64_t size = layout == SizeLayout::Iff64 ? Be(h + 4, 8) : Le32(h + 4);
    return size <= static_cast<uint64_t>(length - position - 4 - sizeBytes);
}

// ---- WAVE ------------------------------------------------------------------

EWaveError ReadWaveLayout(ByteSource& file, WaveLayout& w)
{
    w = WaveLayout{};
    const int64_t length = file.Length();
    uint8_t b[40] = {};
    if (length < 12 || !ReadExactly(file, 0, b, 12) || std::memcmp(b, "RIFF", 4) != 0 ||
        std::memcmp(b + 8, "WAVE", 4) != 0)
        return eWaveNotRiff;
    w.riffSize = Le32(b + 4);
    // A form size of 0 or past the end (a recording that never closed) covers the file.
    const int64_t formEnd = w.riffSize == 0 || 8 + static_cast<int64_t>(w.riffSize) > length
                                ? length
                                : 8 + static_cast<int64_t>(w.riffSize);

    // The format chunk is searched for rather than required at offset 12: broadcast
    // recorders put "bext" first, many workstations a "JUNK" chunk kept for a later
    // 64-bit header, and taggers a "LIST" chunk. Refusing those would turn away valid
    // recordings that every other reader opens; the walk still ends at the first chunk
    // that does not fit, so nothing past a damaged chunk is trusted.
    Chunk fmt;
    if (!FindChunk(file, SizeLayout::Riff, 12, formEnd, "fmt ", fmt) || fmt.size < 16)
        return eWaveNoFormat;
    // Reads no more than the 40 bytes of the extensible layout, while formatSize keeps the chunk's
    // full size. Shorter chunks are valid: 16 bytes hold the basic fields, and the extra size
    // needs 18.
    const auto n = static_cast<uint32_t>(std::min<int64_t>(fmt.size, sizeof b));
    if (!ReadExactly(file, fmt.dataPosition, b, n))
        return eWaveNoFormat;
    w.formatSize = static_cast<uint32_t>(fmt.size);
    w.formatTag = Le16(b);
    w.channels = Le16(b + 2);
    w.sampleRate = Le32(b + 4);
    w.bytesPerSecond = Le32(b + 8);
    w.bitsPerSample = Le16(b + 14);
    w.extraSize = n >= 18 ? Le16(b + 16) : uint16_t{0};
    if (w.formatTag == 0xFFFE) {
        // The sub-format occupies bytes 24 to 39, so a shorter chunk cannot prove that it holds
        // PCM.
        if (n < 40 || std::memcmp(b + 24, kPcmSubFormat, 16) != 0)
            return eWaveUnsupported;
    } else if (w.formatTag != 1) {
        return eWaveUnsupported;
    }
    const unsigned bits = w.bitsPerSample;
    if (w.channels == 0 || w.channels > kWaveMaxChannels || w.sampleRate == 0 || w.sampleRate > kWaveMaxSampleRate ||
        !(bits == 8 || bits == 16 || bits == 24 || bits == 32))
        return eWaveBadFormat;
    // Derived from the checked fields, not read from the header. The limits above keep it at 32 or
    // less (8 channels of 4 bytes), so the narrowing loses nothing and it is never 0 as a divisor.
    w.blockAlign = static_cast<uint16_t>(w.channels * (bits / 8));

    Chunk fact;
    // Optional: a missing or short "fact" chunk only leaves hasFact false. The searches restart at
    // 12, so "fact" and "data" may come in either order.
    if (FindChunk(file, SizeLayout::Riff, 12, formEnd, "fact", fact) && fact.size >= 4 &&
        ReadExactly(file, fact.dataPosition, b, 4)) {
        w.hasFact = true;
        w.factSamples = Le32(b);
    }
    Chunk data;
    if (!FindChunk(file, SizeLayout::Riff, 12, formEnd, "data", data))
        return eWaveNoData;
    w.dataStart = data.dataPosition;
    w.statedDataSize = static_cast<uint32_t>(data.statedSize);
    // Takes the file's length and not formEnd, so sound written after the form size was last
    // patched is still counted.
    w.dataSize = RecoveredSize(file, SizeLayout::Riff, data, length, w.blockAlign, w.recovered);
    return eWaveOk;
}

std::array<uint8_t, kWaveHeaderBytes> BuildWaveHeader(uint32_t sampleRate, uint16_t bitsPerSample, uint16_t channels,
                                                       uint64_t dataSize) noexcept
{
    // The clamp keeps data + 36 below from wrapping around 32 bits.
    const auto data = static_cast<uint32_t>(std::min(dataSize, kWaveMaxDataSize));
    const uint32_t blockAlign = uint32_t{bitsPerSample} / 8 * channels;
    std::array<uint8_t, kWaveHeaderBytes> h{};
    uint8_t* p = h.data();
    std::memcpy(p, "RIFF", 4);
    // The 36 is what lies between this field and the sound: 4 bytes of "WAVE", 24 of format chunk
    // and 8 of data chunk header. This field and the one at 40 must agree with kWaveRiffSizeOffset
    // and kWaveDataSizeOffset.
    PutLe(p + 4, data + 36, 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    PutLe(p + 16, 16, 4);
    PutLe(p + 20, 1, 2);
    PutLe(p + 22, channels, 2);
    PutLe(p + 24, sampleRate, 4);
    // For 44100 Hz, 16 bits and 2 channels, blockAlign is 4 and this rate is 176400 bytes per
    // second.
    PutLe(p + 28, sampleRate * blockAlign, 4);
    PutLe(p + 32, blockAlign, 2);
    PutLe(p + 34, bitsPerSample, 2);
    std::memcpy(p + 36, "data", 4);
    PutLe(p + 40, data, 4);
    return h;
}

// ---- DSF -------------------------------------------------------------------

namespace {

// The fmt body of the 92 header bytes `b` as it stands, checked for the fixed layout.
EDsdOpenError DsfFormatOf(const uint8_t* b, SDSDHeader& h)
{
    if (std::memcmp(b + 28, "fmt ", 4) != 0 || Le64(b + 32) != 52)
        return eDsdOpenBadFmtChunk;
    // Starts at the chunk's size field, so these offsets equal the field offsets asserted for
    // SDSDHeader.
    const uint8_t* f = b + 32;
    h.l64ChunkSize = Le64(f);
    h.lFormatVersion = Le32(f + 8);
    h.lFormatID = Le32(f + 12);
    h.lChannelType = Le32(f + 16);
    h.lChannelNum = Le32(f + 20);
    h.lSamplingFrequency = Le32(f + 24);
    h.lBitsPerSample = Le32(f + 28);
    h.l64SampleCount = Le64(f + 32);
    h.lBlockSizePerChannel = Le32(f + 40);
    h.lReserved = Le32(f + 44);
    // Checked last, so `h` is already filled when the data id is missing; ReadDsfLayout relies on
    // that to examine the format anyway.
    return std::memcmp(b + 80, "data", 4) == 0 ? eDsdOpenOk : eDsdOpenBadDataChunk;
}

} // namespace

// `out` stays untouched when the file is too short or the "fmt " chunk is wrong, but is filled
// when only the "data" id is missing.
EDsdOpenError ReadDsfFormat(ByteSource& file, SDSDHeader& out)
{
    uint8_t b[kDsfHeaderBytes];
    if (!ReadExactly(file, 0, b, sizeof b))
        return eDsdOpenTruncated;
    return DsfFormatOf(b, out);
}

EDsdOpenError ReadDsfLayout(ByteSource& file, SDsdFileLayout& layout)
{
    layout = SDsdFileLayout{};
    uint8_t b[kDsfHeaderBytes];
    if (!ReadExactly(file, 0, b, sizeof b))
        return eDsdOpenTruncated;
    SDSDHeader& h = layout.header;
    const EDsdOpenError format = DsfFormatOf(b, h);
    // A missing data chunk is held back until the format has been judged, so an unplayable format
    // is reported as unsupported first.
    if (format != eDsdOpenOk && format != eDsdOpenBadDataChunk)
        return format;
    if (h.lFormatID != 0 || h.lChannelNum != kDsdFileChannels || h.lSamplingFrequency != kDsd64Rate ||
        h.lBitsPerSample != 1 || h.lBlockSizePerChannel != kDsfBlockBytes)
        return eDsdOpenUnsupported;
    if (format != eDsdOpenOk)
        return format;

    const int64_t length = file.Length();
    if (length < kDsfHeaderBytes)
        return eDsdOpenTruncated;
    const int64_t available = length - kDsfHeaderBytes;
    const int64_t channels = h.lChannelNum;
    const int64_t groupBytes = channels * kDsfBlockBytes;
    // This size counts the chunk's own 12-byte header, so the sound takes chunk - 12 bytes. The
    // value at offset 20 is the position of the metadata chunk, 0 for none.
    const uint64_t chunk = Le64(b + 84);
    const uint64_t metadata = Le64(b + 20);
    // Also keeps chunk - 12 from wrapping below zero in the steps that follow; 0 is let through as
    // a size never patched.
    if (chunk != 0 && chunk < 12)
        return eDsdOpenBadDataChunk;

    // Sound is stored as one 4096-byte block per channel in turn, so a group is 8192 bytes and a
    // partly written last group is left out.
    const int64_t wholeGroups = available / groupBytes * groupBytes;
    // A header left with zero or oversized sizes (a recording that never closed), or
    // one patched while recording went on, is recovered from the whole block groups
    // the file holds when no tag follows the sound.
    const bool unset = chunk == 0 || chunk - 12 > static_cast<uint64_t>(available);
    uint8_t tail[3] = {};
    const bool tagFollows =
        !unset && ReadExactly(file, kDsfHeaderBytes + static_cast<int64_t>(chunk - 12), tail, 3) &&
        std::memcmp(tail, "ID3", 3) == 0;
    // For a chunk size of 8204 (8192 bytes of sound) in a file with three whole groups, 24576
    // exceeds 8192, so the payload becomes 24576 and the count limit 12288 * 8 = 98304.
    const bool runsOn = !unset && metadata == 0 && !tagFollows && static_cast<uint64_t>(wholeGroups) > chunk - 12;
    const bool recovered = unset || runsOn;
    const int64_t payload = recovered ? wholeGroups : static_cast<int64_t>(chunk - 12);
    const uint64_t maxCount = static_cast<uint64_t>(payload / channels) * 8;
    // The stated count belongs to the same outdated patch as the size, so it is replaced even
    // though it would fit.
    if (runsOn) {
        h.l64SampleCount = maxCount;
    } else if (h.l64SampleCount > maxCount) {
        // A stated data chunk that cannot hold its own sample count is no crash
        // remnant but a damaged or crafted file.
        if (!recovered)
            return eDsdOpenBadDataChunk;
        h.l64SampleCount = maxCount;
    } else if (h.l64SampleCount == 0 && recovered) {
        // A count of 0 is replaced only in a recovered file; with consistent sizes it means empty
        // sound. A nonzero count that fits survives when only the chunk size was unusable.
        h.l64SampleCount = maxCount;
    }
    layout.payloadSize = payload;
    // Leaves out the zero fill of the last blocks: 32000 samples per channel give 8000 bytes even
    // where the payload is 8192.
    layout.dataSize = static_cast<int64_t>(h.l64SampleCount / 8) * channels;
    layout.dataStart = kDsfHeaderBytes;
    layout.dsdiff = false;
    layout.recovered = recovered;
    return eDsdOpenOk;
}

// ---- DSDIFF ------------------------------------------------------------------

EDsdOpenError ReadDsdiffLayout(ByteSource& file, SDsdFileLayout& layout)
{
    layout = SDsdFileLayout{};
    SDSDHeader& h = layout.header;
    const int64_t length = file.Length();
    constexpr SizeLayout kIff = SizeLayout::Iff64;
    uint8_t b[8] = {};
    Chunk form;
    // The search could step over other chunks, so the position 12 requires FRM8 to be the very
    // first one.
    if (length < 0 || !FindChunk(file, kIff, 0, length, "FRM8", form) || form.dataPosition != 12)
        return eDsdOpenNoForm;
    // A form size of 0 is what a recording that never closed leaves behind.
    const int64_t formEnd = form.statedSize == 0 ? length : form.dataPosition + form.size;
    if (formEnd - form.dataPosition < 4 || !ReadExactly(file, form.dataPosition, b, 4) ||
        std::memcmp(b, "DSD ", 4) != 0)
        return eDsdOpenNoForm;

    Chunk fver;
    // Chunks begin 4 bytes into the form's data, behind its type "DSD ". From here FVER, PROP and
    // the sound must come in that order, as each search starts where the previous chunk ended.
    if (!FindChunk(file, kIff, form.dataPosition + 4, formEnd, "FVER", fver) || fver.size < 4 ||
        !ReadExactly(file, fver.dataPosition, b, 4))
        return eDsdOpenNoVersion;
    h.lFormatVersion = static_cast<uint32_t>(Be(b, 4));

    Chunk prop;
    if (!FindChunk(file, kIff, ChunkEnd(fver), formEnd, "PROP", prop) || prop.size < 4 ||
        !ReadExactly(file, prop.dataPosition, b, 4) || std::memcmp(b, "SND ", 4) != 0)
        return eDsdOpenNoProperties;
    const int64_t propBody = prop.dataPosition + 4;
    const int64_t propEnd = prop.dataPosition + prop.size;

    // Each property chunk is looked for across the whole PROP chunk, in any order.
    Chunk c;
    if (!FindChunk(file, kIff, propBody, propEnd, "FS  ", c) || c.size < 4 || !ReadExactly(file, c.dataPosition, b, 4))
        return eDsdOpenIncompleteProperties;
    h.lSamplingFrequency = static_cast<uint32_t>(Be(b, 4));
    // Not read from the file: one bit per sample, and channels alternating byte by byte, expressed
    // in the DSF header's terms.
    h.lBitsPerSample = 1;
    h.lBlockSizePerChannel = 1;
    if (h.lSamplingFrequency != kDsd64Rate)
        return eDsdOpenUnsupported;

    if (!FindChunk(file, kIff, propBody, propEnd, "CHNL", c) || c.size < 2 || !ReadExactly(file, c.dataPosition, b, 2))
        return eDsdOpenIncompleteProperties;
    h.lChannelNum = static_cast<uint32_t>(Be(b, 2));
    if (h.lChannelNum != kDsdFileChannels)
        return eDsdOpenUnsupported;
    // A 2-byte count is followed by a 4-byte id per channel, so stereo needs 10 bytes.
    if (c.size < 2 + 4 * static_cast<int64_t>(h.lChannelNum))
        return eDsdOpenIncompleteProperties;

    if (!FindChunk(file, kIff, propBody, propEnd, "CMPR", c) || c.size < 4)
        return eDsdOpenIncompleteProperties;
    if (!ReadExactly(file, c.dataPosition, b, 4) || std::memcmp(b, "DSD ", 4) != 0)
        return eDsdOpenCompressed;

    Chunk sound;
    if (!FindChunk(file, kIff, ChunkEnd(prop), formEnd, "DSD ", sound))
        return eDsdOpenNoSoundData;
    // The frame is one byte per channel, so an odd trailing byte is dropped and both channels keep
    // equal lengths.
    layout.dataSize = RecoveredSize(file, kIff, sound, length, h.lChannelNum, layout.recovered);
    layout.dataStart = sound.dataPosition;
    // Counted per channel from the final size: 8000 bytes in stereo give 4000 * 8 = 32000 samples.
    // payloadSize stays 0 for this format.
    h.l64SampleCount = static_cast<uint64_t>(layout.dataSize) / h.lChannelNum * 8;
    layout.dsdiff = true;
    return eDsdOpenOk;
}

// The id must be at offset 0, since DSDIFF also contains "DSD " further in, as its form type. A
// file shorter than four bytes is reported as an unknown format, not as truncated.
EDsdOpenError ReadDsdFileLayout(ByteSource& file, SDsdFileLayout& layout)
{
    layout = SDsdFileLayout{};
    char magic[4] = {};
    if (!ReadExactly(file, 0, magic, 4))
        return eDsdOpenUnknownFormat;
    if (std::memcmp(magic, "DSD ", 4) == 0)
        return ReadDsfLayout(file, layout);
    if (std::memcmp(magic, "FRM8", 4) == 0)
        return ReadDsdiffLayout(file, layout);
    return eDsdOpenUnknownFormat;
}

} // namespace platform::soundformat
