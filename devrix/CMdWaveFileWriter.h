#pragma once
// Writes one PCM output file: a provisional header at open, the sample bytes, and the
// final header at close. The bytes go to a temporary file beside the target, which
// replaces the target only when the closing header has been written and the data
// flushed; a failed write (a full disk) leaves an older file of the name untouched.
//
// Plain header: 44 bytes. Extensible header: 68 bytes (format 0xFFFE, channel mask 3
// for stereo, 63 for 5.1, 0 otherwise); 16-bit files with at most 2 channels always get
// the plain header. The RIFF size never passes 2^32 - 1: a write that would make it do
// so fails and writes nothing.

#include "platform/Result.h"

#include <cstdint>
#include <string>
#include <vector>

class CMdWaveFileWriter {
public:
    CMdWaveFileWriter() = default;
    ~CMdWaveFileWriter();
    CMdWaveFileWriter(const CMdWaveFileWriter&) = delete;
    CMdWaveFileWriter& operator=(const CMdWaveFileWriter&) = delete;

    // Abandons an open file, clears the byte count, extensible = channels > 2.
    void SetFormat(int32_t channels, int32_t bits, int32_t rate);
    void SetExtensible(bool extensible) noexcept { m_extensible = extensible; }
    [[nodiscard]] bool UsesExtensibleHeader() const noexcept;
    [[nodiscard]] uint32_t HeaderBytes() const noexcept { return UsesExtensibleHeader() ? 68u : 44u; }

    // Starts a file for `path` (abandoning an open one). E_FAIL when it cannot be made.
    HRESULT Open(const std::string& path);
    // Appends; the bytes written, or -1 (no file, null buffer, write failure, size limit).
    int64_t Write(const void* bytes, uint32_t count);
    // Final header, flush, then the file takes its name. *seconds (when given) receives
    // bytes / byte rate rounded half up. E_FAIL when the file could not be completed; the
    // temporary file is then removed and the target is left as it was.
    HRESULT Close(int32_t* seconds);
    // Removes an open file without giving it its name.
    void Abandon() noexcept;
    // Removes from `folder` what writers that were killed left behind: files named
    // "<name>.wav.part" or "<name>.dsf.part" and six letters or digits that no writer
    // holds locked (the WAVE writer and the DSF files of a run hold theirs).
    static void RemoveLeftovers(const std::string& folder) noexcept;
    // The process's file-creation mask, read without changing it (umask() would set it for
    // every thread); a temporary output file takes the mode a new file gets.
    static unsigned CurrentUmask() noexcept;
    [[nodiscard]] bool IsOpen() const noexcept { return m_fd >= 0; }
    [[nodiscard]] uint32_t GetBytesWritten() const noexcept { return m_bytes; }
    // The text of the last failure ("" when none).
    [[nodiscard]] const std::string& GetLastErrorText() const noexcept { return m_error; }

    // The header for the current format and a data size.
    [[nodiscard]] std::vector<uint8_t> MakeHeader(uint32_t dataBytes) const;

private:
    void Fail(const char* what, int error);

    int32_t m_channels = 2;
    int32_t m_bits = 16;
    int32_t m_rate = 44100;
    bool m_extensible = false;
    uint32_t m_bytes = 0;
    uint64_t m_flushedTo = 0; // file bytes handed to the disk so far
    int m_fd = -1;
    std::string m_path;
    std::string m_temp;
    std::string m_error;
};
