#pragma once
// CPCMFileWrite: writes a 16-bit 44100 Hz WAVE file (44-byte header, interleaved
// samples) from float planes, in blocks of 2048 frames. Its sample ring doubles as
// pre-record memory: opened for pre-record, it creates no file and keeps the newest
// samples until Trigger creates the file starting up to 81919 frames in the past.
//
// Samples beyond full scale saturate. The RIFF and data sizes are patched every few
// seconds of data, so a take cut off by a crash stays readable. A failed write is
// remembered (WriteFailed) and the sizes are patched at once to the whole frames that
// did reach the file, and again at Close. No thread
// and no lock: Write runs on the packet thread, the rest under the engine's lock.

#include "dsd-engine/io/CFileWrapper.h"
#include "dsd-engine/io/CRingBuffer.h"

#include <cstdint>
#include <memory>
#include <string>

class CPCMFileWrite {
public:
    static constexpr long kRingSamples = 163840;
    static constexpr long kBlockFrames = 2048;
    static constexpr uint32_t kHeaderBytes = 44;
    // Seconds of sound data between two size patches: a take cut off by a crash holds at
    // most this much past the sizes its header gives, which other programs read by.
    static constexpr int64_t kPatchSeconds = 1;

    CPCMFileWrite() = default;
    virtual ~CPCMFileWrite();
    CPCMFileWrite(const CPCMFileWrite&) = delete;
    CPCMFileWrite& operator=(const CPCMFileWrite&) = delete;

    // Replaces an existing file (or, with preRecord, only arms). False when the file
    // cannot be created or the channel count is not 1 to 8.
    bool Open(const char* name, long channels, bool preRecord);
    // Queues `frames` frames of planes[0 .. channels-1] and writes every whole block,
    // unless waiting for a trigger. No allocation.
    void Write(const float* const* planes, long frames);
    // Creates the pre-recorded file, starting -offset frames before now (offset <= 0;
    // clamped to the frames queued since Open and to what the ring holds).
    bool Trigger(long offset);
    // Writes what is queued, patches the sizes and closes. An armed writer that was
    // never triggered creates nothing.
    void Close();

    [[nodiscard]] bool IsOpen() const noexcept { return m_bOpen; }
    [[nodiscard]] bool IsPreRecord() const noexcept { return m_bPreRecord; }
    [[nodiscard]] bool WriteFailed() const noexcept { return m_bFailed; }
    [[nodiscard]] int64_t GetDataBytes() const noexcept { return m_dataBytes; }
    // Frames from before the trigger that the last Trigger put at the file's start.
    [[nodiscard]] int64_t GetRewoundFrames() const noexcept { return m_rewound; }

private:
    bool CreateFile();
    bool PatchSizes();
    void WriteBlocks(bool all);
    void WriteSamples(long samples);

    long m_channels = 0;
    CFileWrapper m_file;
    bool m_bOpen = false;
    int64_t m_dataBytes = 0;
    int64_t m_riffSize = 0;
    int64_t m_patchedBytes = 0;
    std::unique_ptr<int16_t[]> m_block;
    CRingBuffer<int16_t> m_ring;
    bool m_bPreRecord = false;
    bool m_bFailed = false;
    int64_t m_framesQueued = 0; // since Open, for bounding a trigger
    int64_t m_rewound = 0;
    std::string m_name;
};
