#pragma once
// A file with a stack of open chunks and a forward chunk search, for little-endian
// RIFF (32-bit sizes) and big-endian IFF-style files with 64-bit sizes (DSDIFF). Each
// search is the shared bounded chunk walk within the innermost open chunk (or the
// file): odd sizes are padded, and a chunk running past its parent is cut to it.

#include "model/soundfiles/CFileWrapper.h"

#include <cstdint>
#include <vector>

// The DSD engine has file classes of the same names; this namespace keeps the
// two apart in programs that link both, while callers keep the plain names.
inline namespace mtsound {

class CRiffRead : public CFileWrapper {
public:
    CRiffRead(bool sizes64, bool bigEndian) noexcept : m_sizes64(sizes64), m_bigEndian(bigEndian) {}
    ~CRiffRead() override;

    // Switches the size layout (the stack is emptied).
    void SetMode(bool sizes64, bool bigEndian) noexcept;
    // Searches forward (from the file start when fromStart is set) for the chunk id;
    // on success pushes {size, data position} and leaves the pointer at the data.
    bool FindChunk(const char id[4], bool fromStart);
    // Moves behind the innermost chunk's data and pops it; false for an empty stack.
    bool Ascend();
    [[nodiscard]] uint64_t GetChunkSize() const noexcept;
    [[nodiscard]] int64_t GetChunkDataPosition() const noexcept;
    // Pops the innermost entry without moving; false for an empty stack.
    bool PopChunk() noexcept;
    void ClearChunks() noexcept { m_chunks.clear(); }

private:
    struct Chunk {
        uint64_t size;
        int64_t position;
    };
    std::vector<Chunk> m_chunks;
    bool m_sizes64;
    bool m_bigEndian;
};

} // namespace mtsound
