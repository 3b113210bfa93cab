#pragma once
// The ID3 tag library: plain functions over a caller-owned context bound to one open
// file. Reads and edits the ID3v2.2 / ID3v2.3 tag of a plain file (tag at offset 0) or
// of a DSF container (first bytes "DSD ", tag at the metadata pointer), and reads the
// year of an ID3v1 trailer.
//
// Design: a query reads the tag into memory (resynchronised when stored with
// unsynchronisation), bounded by the file's length, and walks it there; nothing read
// from the file can make a size exceed the file. An edit works on a snapshot of the
// stored tag and on the frames added to it; ksn_id3_v2_edit_end writes the result:
// - in place when the frames fit into the old tag (its size is kept, the rest zeroed);
// - a DSF container without a tag gets the tag appended, and only then its metadata
//   pointer and file size (a failure truncates the file back);
// - otherwise the whole file is rebuilt as a temporary file in the same folder that is
//   renamed over the original: a failure leaves the original untouched.
// Tags are never written unsynchronised. ID3v2.4 (and any other version) is read as
// having no frames and refused for editing (7), so such a tag is never rewritten.
// Every function returns one of the codes below; 0 is success.

#include <cstdint>
#include <memory>
#include <string>

inline constexpr int KSN_OK = 0;
inline constexpr int KSN_E_OPEN = 1;       // open failed (not a missing file), or reopen after a rewrite
inline constexpr int KSN_E_READ = 2;       // short read
inline constexpr int KSN_E_WRITE = 3;      // failed or short write
inline constexpr int KSN_E_SEEK = 4;       // seek failed (or the file is too short for it)
inline constexpr int KSN_E_CLOSE = 5;      // closing failed
inline constexpr int KSN_E_UNSUPPORTED = 7; // version other than 2.2/2.3, or no extended header in 2.2
inline constexpr int KSN_E_MEMORY = 8;
inline constexpr int KSN_E_NOTFOUND = 9;   // no tag, no frame, no ID3v1, missing file, folder
inline constexpr int KSN_E_PARAM = 10;     // null argument, or removing a read-only frame
inline constexpr int KSN_E_TRANSACTION = 11; // wrong edit state, or extended-header flag mismatch
inline constexpr int KSN_E_TEMPFILE = -999; // temporary file could not be made or put in place

// Context modes.
inline constexpr int KSN_ID3_MODE_READ = 0;      // existing file, read only
inline constexpr int KSN_ID3_MODE_CREATE = 1;    // new file (must not exist), tag written at once
inline constexpr int KSN_ID3_MODE_READWRITE = 2; // existing file

// Version indices of a header record.
inline constexpr int KSN_ID3_V22 = 0;
inline constexpr int KSN_ID3_V23 = 1;
inline constexpr int KSN_ID3_V24 = 2;
inline constexpr int KSN_ID3_VUNKNOWN = -999;

// A frame id as its characters in big-endian order; a three-character id has a zero
// low byte ("TT2" is 0x54543200).
[[nodiscard]] constexpr int KsnFrameId(const char* id) noexcept
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | (id[i] == 0 ? 0u : static_cast<unsigned char>(id[i]));
    return static_cast<int>(v);
}

// Mode 1 only: the padding of the new tag and its header flags.
struct ksn_id3_init {
    int padding = 0;
    int unsynchronisation = 0;
    int compression = 0;
    int extendedHeader = 0;
    int experimental = 0;
};

struct ksn_id3_v2_header {
    int version = KSN_ID3_V23;
    int size = 0; // bytes after the 10 header bytes
    int unsynchronisation = 0;
    int compression = 0;    // ID3v2.2
    int extendedHeader = 0; // ID3v2.3
    int experimental = 0;   // ID3v2.3
};

struct ksn_id3_v2_frame_header {
    int id = 0;
    int size = 0; // data bytes, after the header and its flag-dependent extra bytes
    int tagAlterPreservation = 0;
    int fileAlterPreservation = 0;
    int readOnly = 0;
    int grouping = 0;
    int compression = 0;
    int encryption = 0;
    int encryptionMethod = 0;
    int groupId = 0;
    unsigned decompressedSize = 0;
};

struct ksn_id3_edit;

struct ksn_id3_context {
    ksn_id3_context();
    ~ksn_id3_context(); // closes a file still held
    ksn_id3_context(const ksn_id3_context&) = delete;
    ksn_id3_context& operator=(const ksn_id3_context&) = delete;

    int mode = 0;
    std::string path;
    int content = -1; // file descriptor
    int transaction = 0; // 0 none, 2 edit in progress
    std::unique_ptr<ksn_id3_edit> edit;
    int container = 0;
    int tagAtEnd = 0;
    uint64_t tagOffset = 0;
};

[[nodiscard]] int ksn_id3_create_context(const char* path, int mode, const ksn_id3_init* init,
                                         ksn_id3_context* ctx);
int ksn_id3_destroy_context(ksn_id3_context* ctx);
[[nodiscard]] int ksn_id3_v2_get_header(ksn_id3_context* ctx, ksn_id3_v2_header* header);
// As ksn_id3_v2_get_header, but an absent or unusable tag reads as an empty ID3v2.3 one.
[[nodiscard]] int ksn_id3_v2_get_header2(ksn_id3_context* ctx, ksn_id3_v2_header* header);
[[nodiscard]] int ksn_id3_v2_get_frame_num(ksn_id3_context* ctx, int id, int* count);
[[nodiscard]] int ksn_id3_v2_get_frame_header(ksn_id3_context* ctx, int id, int index,
                                              ksn_id3_v2_frame_header* header);
// Reads min(*size, data size) bytes of the frame's data and stores the count in *size.
// Big-endian UTF-16 text of T??? and WXXX frames is handed out little-endian (FF FE).
[[nodiscard]] int ksn_id3_v2_get_frame_data(ksn_id3_context* ctx, int id, int index, unsigned* size,
                                            void* buffer);
[[nodiscard]] int ksn_id3_v1_get_year(ksn_id3_context* ctx, int* year);
[[nodiscard]] int ksn_id3_v2_edit_begin(ksn_id3_context* ctx);
[[nodiscard]] int ksn_id3_v2_remove_frame(ksn_id3_context* ctx, int id, int index);
[[nodiscard]] int ksn_id3_v2_add_frame(ksn_id3_context* ctx, const ksn_id3_v2_frame_header* header,
                                       const void* data);
[[nodiscard]] int ksn_id3_v2_set_header_flag_info(ksn_id3_context* ctx, const ksn_id3_v2_header* flags);
[[nodiscard]] int ksn_id3_v2_remove_extended_header(ksn_id3_context* ctx);
[[nodiscard]] int ksn_id3_v2_edit_end(ksn_id3_context* ctx);
