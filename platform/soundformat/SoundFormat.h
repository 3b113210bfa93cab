#pragma once
// One parser and one validation of the sound file headers every reader of the suite
// meets: RIFF WAVE (integer PCM), DSF and DSDIFF. Chunks are walked within their
// parents (an odd size is followed by a pad byte; a chunk running past its parent ends
// the walk), and impossible values (no channels, rate 0, counts the file cannot hold)
// are refused. Files left by a recording that never closed are recovered from the
// file's length: sizes of 0 or past the end, and sound data that runs on past the
// stated size with nothing behind it.
//
// Nothing here throws; a parse reads through a ByteSource and keeps no state.

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform::soundformat {

// Random access to the bytes of one file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The length in bytes, or -1.
    [[nodiscard]] virtual int64_t Length() = 0;
    // Bytes read at `position` (fewer at the end of the file, 0 on failure).
    [[nodiscard]] virtual uint32_t ReadAt(int64_t position, void* buffer, uint32_t count) = 0;
};

// A ByteSource over an open POSIX descriptor (not owned).
class DescriptorSource final : public ByteSource {
public:
    explicit DescriptorSource(int fd) noexcept : m_fd(fd) {}
    [[nodiscard]] int64_t Length() override;
    [[nodiscard]] uint32_t ReadAt(int64_t position, void* buffer, uint32_t count) override;

private:
    int m_fd;
};

// ---- chunks ----------------------------------------------------------------

enum class SizeLayout {
    Riff,  // 4-byte little-endian sizes (WAVE, DSF)
    Iff64, // 8-byte big-endian sizes (DSDIFF)
};

struct Chunk {
    uint64_t statedSize = 0;  // as the header says
    int64_t size = 0;         // cut to the bound the chunk was searched in
    int64_t dataPosition = 0; // first byte after the chunk header
};

// Finds the next chunk called `id` from `from` within [from, bound). A chunk sought
// whose size runs past the bound is cut to it; any other chunk that does not fit ends
// the search.
[[nodiscard]] bool FindChunk(ByteSource& file, SizeLayout layout, int64_t from, int64_t bound, const char* id,
                             Chunk& out);
// The end of a chunk's data with its pad byte (the next chunk's position).
[[nodiscard]] constexpr int64_t ChunkEnd(const Chunk& c) noexcept
{
    return c.dataPosition + c.size + (c.size & 1);
}
// True when the bytes at `position` are the header of a chunk that fits in the file,
// or an ID3 tag: something other than sound data follows there.
[[nodiscard]] bool SomethingFollows(ByteSource& file, SizeLayout layout, int64_t position);

// ---- WAVE ------------------------------------------------------------------

enum EWaveError : int32_t {
    eWaveOk = 0,
    eWaveNotRiff,       // no RIFF form of type "WAVE"
    eWaveNoFormat,      // no complete "fmt " chunk of at least 16 bytes
    eWaveUnsupported,   // not integer PCM (tag 1, or extensible with the PCM sub-format)
    eWaveBadFormat,     // no channels, rate 0, beyond the limits below, or a width other than 8, 16, 24, 32 bits
    eWaveNoData,        // no "data" chunk
};

struct WaveLayout {
    uint32_t riffSize = 0;    // as stated
    uint32_t formatSize = 0;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bytesPerSecond = 0;
    uint16_t blockAlign = 0;  // channels x bytes per sample, whatever the file says
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
    uint32_t factSamples = 0;
    bool hasFact = false;
    int64_t dataStart = 0;
    int64_t dataSize = 0;     // whole frames only, within the file
    uint32_t statedDataSize = 0;
    bool recovered = false;   // dataSize was worked out from the file's length
};

// The widest WAVE the suite takes. No device, project or output format of the suite
// carries more (projects go to 192 kHz and 6 channels, the device engine exchanges 8
// planes; the rate leaves room for any interface's 768 kHz), and every buffer and
// filter sized from a header stays bounded. Above either, a header is refused.
inline constexpr uint16_t kWaveMaxChannels = 8;
inline constexpr uint32_t kWaveMaxSampleRate = 768000;

[[nodiscard]] EWaveError ReadWaveLayout(ByteSource& file, WaveLayout& out);

inline constexpr uint32_t kWaveHeaderBytes = 44;
// The largest data size a WAVE header can state: the RIFF size (data + 36) is 32 bits.
inline constexpr uint64_t kWaveMaxDataSize = 0xFFFFFFFFull - 36;
// The 44-byte header of an integer PCM file holding `dataSize` bytes (sizes above
// what the header can state are cut to the largest).
[[nodiscard]] std::array<uint8_t, kWaveHeaderBytes> BuildWaveHeader(uint32_t sampleRate, uint16_t bitsPerSample,
                                                                     uint16_t channels, uint64_t dataSize) noexcept;
// The file offsets of the two sizes a recording patches.
inline constexpr int64_t kWaveRiffSizeOffset = 4;
inline constexpr int64_t kWaveDataSizeOffset = 40;

// ---- DSF and DSDIFF ----------------------------------------------------------

// The DSF "fmt " chunk body from its size field on (file offsets 32 to 79); the DSD
// readers hand it out as it stands, so it is a stored-format record.
struct SDSDHeader {
    uint64_t l64ChunkSize;
    uint32_t lFormatVersion;
    uint32_t lFormatID;
    uint32_t lChannelType;
    uint32_t lChannelNum;
    uint32_t lSamplingFrequency;
    uint32_t lBitsPerSample;
    uint64_t l64SampleCount;
    uint32_t lBlockSizePerChannel;
    uint32_t lReserved;
};
static_assert(sizeof(SDSDHeader) == 48);
static_assert(offsetof(SDSDHeader, lFormatVersion) == 8);
static_assert(offsetof(SDSDHeader, lChannelNum) == 20);
static_assert(offsetof(SDSDHeader, lSamplingFrequency) == 24);
static_assert(offsetof(SDSDHeader, l64SampleCount) == 32);
static_assert(offsetof(SDSDHeader, lBlockSizePerChannel) == 40);
static_assert(offsetof(SDSDHeader, lReserved) == 44);

// Why a DSD file was refused; eDsdOpenOk when it was accepted.
enum EDsdOpenError : int32_t {
    eDsdOpenOk = 0,
    eDsdOpenCannotOpen,      // the file does not open
    eDsdOpenUnknownFormat,   // first four bytes are neither "DSD " nor "FRM8"
    eDsdOpenTruncated,       // shorter than its fixed header
    eDsdOpenBadFmtChunk,     // DSF: no "fmt " chunk of size 52 at offset 28
    eDsdOpenUnsupported,     // not raw 1-bit stereo DSD64 with 4096-byte blocks
    eDsdOpenBadDataChunk,    // DSF: no "data" chunk at 80, or an impossible size/count
    eDsdOpenNoForm,          // DSDIFF: no FRM8 form of type "DSD "
    eDsdOpenNoVersion,       // DSDIFF: no complete FVER chunk
    eDsdOpenNoProperties,    // DSDIFF: no PROP chunk of type "SND "
    eDsdOpenIncompleteProperties, // DSDIFF: FS, CHNL or CMPR missing or cut short
    eDsdOpenCompressed,      // DSDIFF: compressed ("DST " or any type but "DSD ")
    eDsdOpenNoSoundData,     // DSDIFF: no "DSD " sound data chunk
};

// What a reader learns about an accepted DSD file.
struct SDsdFileLayout {
    SDSDHeader header{};
    int64_t dataSize = 0;    // bytes of real sound data of all channels
    int64_t payloadSize = 0; // DSF: bytes of the data chunk after its header, zero fill included
    int64_t dataStart = 0;   // file position of the first sound data byte
    bool dsdiff = false;
    bool recovered = false;  // sizes were worked out from the file's length
};

inline constexpr uint32_t kDsd64Rate = 2822400;
inline constexpr int64_t kDsfHeaderBytes = 92;
inline constexpr int64_t kDsfBlockBytes = 4096;
inline constexpr int64_t kDsdiffHeaderBytes = 130;
inline constexpr int64_t kDsdiffLeadInBytes = 1918;
inline constexpr uint32_t kDsdFileChannels = 2;

// Either format, by its first four bytes.
[[nodiscard]] EDsdOpenError ReadDsdFileLayout(ByteSource& file, SDsdFileLayout& out);
[[nodiscard]] EDsdOpenError ReadDsfLayout(ByteSource& file, SDsdFileLayout& out);
// The "fmt " body of a DSF file as it stands, checked only for the fixed layout ("fmt "
// of 52 bytes at 28, "data" at 80); ReadDsfLayout adds the checks of what can be played.
[[nodiscard]] EDsdOpenError ReadDsfFormat(ByteSource& file, SDSDHeader& out);
[[nodiscard]] EDsdOpenError ReadDsdiffLayout(ByteSource& file, SDsdFileLayout& out);

} // namespace platform::soundformat
