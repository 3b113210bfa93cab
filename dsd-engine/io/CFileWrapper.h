#pragma once
// CFileWrapper: one owned file descriptor with the engine's small file operations.
// Reads and writes loop over short transfers; a write succeeds only when every byte
// went out. Not safe for concurrent use.

#include <cstdint>

struct iovec;

class CFileWrapper {
public:
    // Access mask of Open. With eAccessRead the file must exist (and is opened for
    // writing too when eAccessWrite is also set); without it the file is created or
    // truncated for writing.
    enum EAccess : uint32_t { eAccessRead = 1, eAccessWrite = 2 };
    enum ESeek { eSeekBegin, eSeekCurrent, eSeekEnd };

    CFileWrapper() = default;
    virtual ~CFileWrapper();
    CFileWrapper(const CFileWrapper&) = delete;
    CFileWrapper& operator=(const CFileWrapper&) = delete;

    // Closes a file already held, then opens `name`. True on success.
    virtual bool Open(const char* name, uint32_t access);
    // The new absolute position, or -1 on failure.
    virtual int64_t Seek(int64_t distance, ESeek method);
    // Bytes read (fewer at the end of the file), 0 on failure.
    virtual uint32_t Read(void* buffer, uint32_t count);
    // Reads from `position` into the `count` pieces in turn, without moving the file
    // position; the bytes read (fewer at the end of the file), or -1 on failure.
    int64_t ReadPiecesAt(int64_t position, const iovec* pieces, int count);
    // The current position, or -1.
    virtual int64_t Tell();
    // True when all `count` bytes were written; `written` (when given) receives the
    // bytes that did go out, also on failure.
    virtual bool Write(const void* buffer, uint32_t count, uint32_t* written = nullptr);
    virtual bool Close();
    // Cuts (or extends) the open file to `length` bytes; the position is unchanged.
    bool Truncate(int64_t length);

    [[nodiscard]] bool IsOpen() const noexcept { return m_fd >= 0; }
    // The file's length in bytes, or -1.
    [[nodiscard]] int64_t GetLength() const;

private:
    int m_fd = -1;
};
