#pragma once
// CDSDFileRead: the DSD file reader's file object: the open DSF or DSDIFF file, its
// format description, one read-ahead ring per channel of the file and their locks.
//
// Design: the rings hold engine words (4 bytes of one channel in time order, earliest
// bit least significant). Two locks: the refill lock serialises every refill and
// positioning from its position query to its last ring write (the packet thread's
// shortfall refill, SetPosition and the read-ahead thread all move the one file
// position); the ring lock guards the rings themselves and is held only for copies,
// never across disk reads. Order: refill lock, then ring lock. Rings and buffers are
// sized for the channels the file has; a refill never asks for more than the rings
// can take, so no read data is dropped.

#include "model/helpers/CCriticalSectionWrapper.h"
#include "dsd-engine/io/CRingBuffer.h"
#include "dsd-engine/io/CRiffRead.h"
#include "dsd-engine/io/DsdFormat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class CDSDFileRead {
public:
    static constexpr int32_t kDefaultPrimeBlocks = 512;
    static constexpr int32_t kDefaultRefillBlocks = 32;
    static constexpr long kWordsPerBlock = 1024;

    CDSDFileRead() = default;
    virtual ~CDSDFileRead() = default;
    CDSDFileRead(const CDSDFileRead&) = delete;
    CDSDFileRead& operator=(const CDSDFileRead&) = delete;

    // Opens and checks `path`; sizes rings and buffers from the block counts (blocks
    // of 4096 bytes per channel read when positioned / per refill; at least 1).
    [[nodiscard]] EDsdOpenError Open(const char* path, int32_t primeBlocks, int32_t refillBlocks);
    void Close();
    [[nodiscard]] bool IsOpen() const noexcept { return m_bOpen; }

    // Empties the rings, moves to the block holding `word` (32-bit words per channel),
    // primes the rings and makes `word` the first to be read. Packet thread.
    bool SetPosition(int64_t word);
    // Reads the next span of up to `blocks` blocks per channel into the rings. False
    // when no data is left, the read fails or the rings have no room.
    bool FillBuffer(int32_t blocks);
    // Read-ahead thread: refills with the refill block count when ring 0 is empty or
    // has more than that much room.
    bool RefillIfRoom();
    [[nodiscard]] bool NeedsRefill();

    // Copies up to `words` words per channel, the same count for every channel, into
    // out[c] + byteOffset for each channel of the file. Returns the count copied.
    long TakeWords(unsigned char* const* out, size_t byteOffset, long words);
    // Copies words [word, word + words) of every channel straight from the file into
    // out[c] (no ring between), for converters that keep their own buffers; the rings
    // are emptied and SetPosition comes before the next TakeWords. Returns the count
    // copied to every channel: fewer at the end of the sound data or of a short file,
    // -1 when no file is open or `word` lies past the data.
    long ReadWordsAt(int64_t word, long words, unsigned char* const* out);
    // Words ring 0 holds.
    [[nodiscard]] long StoredWords();

    [[nodiscard]] const SDSDHeader& GetHeader() const noexcept { return m_layout.header; }
    [[nodiscard]] int64_t GetDataSize() const noexcept { return m_layout.dataSize; }
    [[nodiscard]] int64_t GetPayloadSize() const noexcept { return m_layout.payloadSize; }
    [[nodiscard]] bool IsDSDIFF() const noexcept { return m_layout.dsdiff; }
    [[nodiscard]] int32_t GetChannels() const noexcept { return m_channels; }
    [[nodiscard]] int32_t GetPrimeBlocks() const noexcept { return m_primeBlocks; }
    [[nodiscard]] int32_t GetRefillBlocks() const noexcept { return m_refillBlocks; }
    [[nodiscard]] bool IsPrimed() const noexcept { return m_bPrimed; }
    [[nodiscard]] long GetRingCapacity() const noexcept { return m_rings[0].GetCapacity(); }
    // Bytes of rings and buffers the open file holds.
    [[nodiscard]] size_t GetAllocatedBytes() const noexcept;

private:
    void CreateRings();
    bool FillLocked(int32_t blocks);
    bool FillDsf(int32_t blocks);
    bool FillDsdiff(int32_t blocks);
    long ReadDsfWordsAt(int64_t word, long words, unsigned char* const* out);
    long ReadDsdiffWordsAt(int64_t word, long words, unsigned char* const* out);
    [[nodiscard]] int32_t BlockCount() const noexcept;

    CRiffRead m_file;
    bool m_bOpen = false;
    SDsdFileLayout m_layout;
    int32_t m_channels = 0;
    std::unique_ptr<int32_t[]> m_readBuffer; // M blocks per channel
    std::unique_ptr<int32_t[]> m_staging;    // one block per channel (DSDIFF de-interleave)
    size_t m_readBufferBytes = 0;
    int32_t m_primeBlocks = kDefaultPrimeBlocks;
    int32_t m_refillBlocks = kDefaultRefillBlocks;
    bool m_bPrimed = false;
    int64_t m_wordPosition = 0;
    std::array<CRingBuffer<int32_t>, 8> m_rings;
    CCriticalSectionWrapper m_ringLock;
    std::mutex m_refillLock;
};
