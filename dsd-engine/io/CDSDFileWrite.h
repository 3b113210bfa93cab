#pragma once
// CDSDFileWrite: the DSD file writer's file object: the output file, per-channel rings
// of engine words, the DSF fmt image and the counters of what reached the disk.
//
// Design: DSF data is laid out as whole block groups (4096 bytes per channel), DSDIFF
// data interleaved and bit-reversed; both are gathered in an output buffer of 16
// groups' size and written in one call when it is full, at a header patch, a trigger
// and at the end. Every write is checked: counters only count whole groups (DSF) or
// frames (DSDIFF) that reached the file, the first failure stops further data
// writes, and finishing reports it. The header is patched every few
// seconds of data so that a recording cut off by a crash stays readable. While the
// take runs (from its creation on for both formats, at every patch for DSDIFF) the
// header is provisional: its sizes state more sound than the take can reach before
// its next patch, so a file cut off at any moment has its sound run to the file's end
// rather than on past a stated chunk, which other readers take for damage; the last
// patch, and the patch after a failed write, state exactly what reached the file. In
// pre-record the rings run in overwrite mode and keep the newest words until a
// trigger creates the file.

#include "dsd-engine/io/CFileWrapper.h"
#include "dsd-engine/io/CRingBuffer.h"
#include "dsd-engine/io/SDSDHeader.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class CDSDFileWrite {
public:
    static constexpr long kRingWords = 40960;
    static constexpr long kBlockWords = 1024;
    // Seconds of sound data between two header patches.
    static constexpr int64_t kPatchSeconds = 5;
    // Block groups gathered before one write.
    static constexpr size_t kFlushGroups = 16;

    CDSDFileWrite() = default;
    // Finishes a file that is still open.
    virtual ~CDSDFileWrite();
    CDSDFileWrite(const CDSDFileWrite&) = delete;
    CDSDFileWrite& operator=(const CDSDFileWrite&) = delete;

    // Refused while a file is open (or pending).
    bool SetFormat(bool dsdiff, bool leadIn);
    // Prepares a file of `channels` channels (1 to 8). Pending: the file is created
    // later by Trigger. False when the file cannot be created and its header written.
    bool Open(const char* path, int32_t channels, bool pending);
    // Appends `words` words per channel from planes[c] + byteOffset into the rings.
    void Take(const unsigned char* const* planes, size_t byteOffset, long words);
    // Writes what the rings hold: DSF whole block groups, DSDIFF every word.
    void Drain();
    // Creates a pending file and starts it `words` words per channel before the
    // newest captured one (never further back than what was captured).
    bool Trigger(int64_t words);
    // Writes the rest, patches the header, closes. False when any write failed.
    bool Finish();

    [[nodiscard]] bool IsOpen() const noexcept { return m_bOpen; }
    [[nodiscard]] bool IsPending() const noexcept { return m_bPending; }
    [[nodiscard]] bool IsDSDIFF() const noexcept { return m_bDSDIFF; }
    [[nodiscard]] uint64_t GetDataBytes() const noexcept { return m_dataBytes; }
    [[nodiscard]] uint64_t GetSampleCount() const noexcept { return m_fmt.l64SampleCount; }
    [[nodiscard]] bool HasFailed() const noexcept { return m_bFailed; }
    // Words per channel from before the trigger that the last Trigger put at the
    // file's start (always even: whole packet samples).
    [[nodiscard]] int64_t GetRewoundWords() const noexcept { return m_rewoundWords; }

private:
    bool CreateFile();
    void Flush();
    // Writes the header: provisional (sizes past what the take reaches before the next
    // patch) or exact; the file position is kept.
    bool PatchHeader(bool provisional);
    [[nodiscard]] size_t GroupBytes() const noexcept;
    void DrainDsf(bool final);
    void DrainDsdiff();

    CFileWrapper m_file;
    bool m_bOpen = false;
    bool m_bCreated = false;
    SDSDHeader m_fmt{};
    uint64_t m_dataBytes = 0;
    uint64_t m_patchedBytes = 0;
    int32_t m_channels = 0;
    std::unique_ptr<unsigned char[]> m_staging; // DSDIFF: one block per channel
    std::unique_ptr<unsigned char[]> m_output;  // kFlushGroups groups of file data
    size_t m_outputUsed = 0;
    long m_lastGroupWords = 0; // DSF: words per channel of the last gathered group
    std::array<CRingBuffer<int32_t>, 8> m_rings;
    int64_t m_capturedWords = 0;
    int64_t m_rewoundWords = 0;
    bool m_bDSDIFF = false;
    bool m_bLeadIn = false;
    bool m_bPending = false;
    bool m_bFailed = false;
    std::string m_path;
};
