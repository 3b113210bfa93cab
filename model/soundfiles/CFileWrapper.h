#pragma once
// A thin file object over a POSIX descriptor with 64-bit positions. None of its
// operations throws; failures are reported by their results. One thread at a time.

#include "platform/soundformat/SoundFormat.h"

#include <cstdint>
#include <string>

// The DSD engine has file classes of the same names; this namespace keeps the
// two apart in programs that link both, while callers keep the plain names.
inline namespace mtsound {

class CFileWrapper {
public:
    // Access rights: reading opens an existing file; writing alone creates or truncates.
    static constexpr uint32_t kAccessRead = 0x80000000u;
    static constexpr uint32_t kAccessWrite = 0x40000000u;
    // Seek origins.
    static constexpr int kBegin = 0;
    static constexpr int kCurrent = 1;
    static constexpr int kEnd = 2;

    CFileWrapper() = default;
    virtual ~CFileWrapper();
    CFileWrapper(const CFileWrapper&) = delete;
    CFileWrapper& operator=(const CFileWrapper&) = delete;

    // With the read right: opens an existing file (read and write when both rights are
    // given). Write right alone: creates the file anew. True when a descriptor is held.
    virtual bool Open(const std::string& name, uint32_t access);
    // The new position, or -1 when the move fails (the position is then unchanged).
    virtual int64_t Seek(int64_t distance, int method);
    // Bytes read (short only at the end of the file), 0 when the read fails.
    virtual uint32_t Read(void* buffer, uint32_t count);
    // The current position, or -1.
    virtual int64_t Tell();
    // True when every byte was written.
    virtual bool Write(const void* buffer, uint32_t count);
    // Closes and clears the descriptor; true when the close succeeded.
    virtual bool Close();
    // The size of the open file, or -1.
    [[nodiscard]] int64_t Size() const;
    [[nodiscard]] bool IsOpen() const noexcept { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// An open file as a source of the shared sound-file parser (positions move).
class SoundFileSource final : public platform::soundformat::ByteSource {
public:
    explicit SoundFileSource(CFileWrapper& file) noexcept : m_file(file) {}
    [[nodiscard]] int64_t Length() override { return m_file.Size(); }
    [[nodiscard]] uint32_t ReadAt(int64_t position, void* buffer, uint32_t count) override
    {
        return m_file.Seek(position, CFileWrapper::kBegin) == position ? m_file.Read(buffer, count) : 0;
    }

private:
    CFileWrapper& m_file;
};

} // namespace mtsound
