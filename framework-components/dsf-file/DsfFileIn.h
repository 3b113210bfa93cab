#pragma once
// The DSF file component's own reader of DSD files: the header of a DSF file taken as
// it stands, the header of a DSDIFF file checked only for its rate and compression,
// and the ID3 tag of a DSF file read at open and written back at close when a tag
// changed. No playback: the component only opens, asks and closes.

#include "platform/soundformat/SoundFormat.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace twcsdsf {

// The body of a DSF "fmt " chunk from its size field on; a DSDIFF header fills the
// same fields it knows and leaves the rest 0.
using SDSDHeader = platform::soundformat::SDSDHeader;

// Reads the header of one open file through the suite's sound-file parser, leniently:
// a DSF header as it stands (any channels, rate and block size), a DSDIFF file checked
// only for its rate and compression, its chunks found in any order.
class CDSDFileRead {
public:
    CDSDFileRead() = default;
    CDSDFileRead(const CDSDFileRead&) = delete;
    CDSDFileRead& operator=(const CDSDFileRead&) = delete;
    ~CDSDFileRead() { Close(); }

    bool Open(const std::string& path);
    void Close() noexcept;
    bool ReadHeader();
    [[nodiscard]] const SDSDHeader& Header() const noexcept { return m_header; }
    [[nodiscard]] bool IsDsdiff() const noexcept { return m_dsdiff; }

private:
    bool ReadDsfHeader(platform::soundformat::ByteSource& file);
    bool ReadDsdiffHeader(platform::soundformat::ByteSource& file);

    int m_fd = -1;
    SDSDHeader m_header{};
    bool m_dsdiff = false;
};

// Tag keys of the reader: 0 TIT2, 1 TRCK, 2 TSRC, 3 TCON, 4 TCOP, 5 TALB, 6 TPE1,
// 7 WOAR, 8 TCOM, 9 APIC (bytes), 10 the tag's date.
inline constexpr long kTagKeyPicture = 9;
inline constexpr long kTagKeyLast = 10;

class CDSDFileIn {
public:
    CDSDFileIn() = default;
    CDSDFileIn(const CDSDFileIn&) = delete;
    CDSDFileIn& operator=(const CDSDFileIn&) = delete;
    ~CDSDFileIn() { Uninitialize(); }

    bool Initialize(long packetSize, float fs, bool dsd);
    bool Uninitialize();
    // The whole path is kept: tags are saved to the file that was opened.
    bool OpenFile(const char* path, long readAheadA, long readAheadB);
    // Closes the file; changed tags are written first. False when no file was open or
    // the tags could not be saved.
    bool CloseFile();
    [[nodiscard]] const SDSDHeader* GetDSDHeader() const noexcept { return &m_reader.Header(); }

    // UTF-8 texts; false for DSDIFF, a key outside 0..10 or an absent tag.
    bool GetProperty(long key, std::string& text) const;
    bool GetProperty(long key, std::vector<uint8_t>& bytes) const;
    bool PutProperty(long key, const std::string& text);
    bool PutProperty(long key, const uint8_t* bytes, size_t size);

private:
    [[nodiscard]] bool TagsUsable(long key) const noexcept;
    void ReadTags();
    bool SaveTags();

    bool m_initialised = false;
    bool m_open = false;
    std::string m_path;
    CDSDFileRead m_reader;
    std::map<long, std::string> m_texts;
    std::optional<std::vector<uint8_t>> m_picture;
    std::map<long, bool> m_changed; // keys set since the open
};

} // namespace twcsdsf
