#pragma once
// CRiffRead: a file walked as nested chunks: RIFF (4-byte little-endian sizes) or
// DSDIFF (8-byte big-endian sizes; wide sizes and big-endian go together). Each search
// is the shared bounded chunk walk within the innermost entered chunk (or the file's
// end): odd sizes are followed by a pad byte, and an entered chunk whose stated size
// runs past its parent is cut to the parent's end.

#include "dsd-engine/io/CFileWrapper.h"

#include <cstdint>
#include <vector>

class CRiffRead : public CFileWrapper {
public:
    struct Chunk {
        int64_t size;         // data bytes after the chunk header
        int64_t dataPosition; // file position of the first data byte
    };

    CRiffRead() = default;
    ~CRiffRead() override;

    void SetWideSizes(bool wide) noexcept { m_bWideSizes = wide; }
    void SetBigEndian(bool big) noexcept { m_bBigEndian = big; }
    void ClearChunks() noexcept { m_chunks.clear(); }

    // Enters the next chunk called `id` (four characters) within the innermost chunk,
    // from the current position or, with fromStart, from byte 0 with an empty stack.
    // On success the file position is the chunk's first data byte.
    bool FindChunk(const char* id, bool fromStart);
    // Leaves the innermost chunk: seeks past its data (and pad byte) and pops it.
    bool Ascend();

    [[nodiscard]] const std::vector<Chunk>& GetChunks() const noexcept { return m_chunks; }
    // Changes the innermost chunk's size (kept within its parent); false when empty.
    bool ResizeInnermost(int64_t size);
    // End of the innermost chunk's data, or the file's length when none is entered.
    [[nodiscard]] int64_t InnermostEnd() const;

private:
    std::vector<Chunk> m_chunks;
    bool m_bWideSizes = false;
    bool m_bBigEndian = false;
};
