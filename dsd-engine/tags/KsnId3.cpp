/*
 * Reads ID3v2.2 and ID3v2.3 tags and rewrites them in plain files, where the tag stands at offset
 * 0, and in DSF files, whose header points at it. ksn_id3_create_context opens the file and finds
 * the tag offset that later calls share through the context. The frame getters load the tag from
 * the file each time, so they see an edit only after it is written. ksn_id3_v2_edit_begin lists
 * the stored frames, add and remove calls change that list, and ksn_id3_v2_edit_end lays out the
 * tag and writes it in place, through a temporary file or at the file's end.
 */
#include "dsd-engine/tags/KsnId3.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kCopyBlock = 65536;
// Four bytes of 7 bits each hold 28 bits, so 268435455 is the largest size a tag header can state.
constexpr uint32_t kMaxSyncsafe = (1u << 28) - 1;
// Both offsets count from the start of a DSF file: a 4-byte magic and an 8-byte chunk size come
// first, then the file size and the metadata pointer, 8 little-endian bytes each.
constexpr uint64_t kDsfFileSizeOffset = 12;
constexpr uint64_t kDsfMetadataOffset = 20;

// The file layer: descriptors opened close-on-exec, reads and writes at an offset that
// go on until the count is done (fewer bytes only at the end of the file).
int ksn_open(const char* path, int flags) { return ::open(path, flags | O_CLOEXEC, 0644); }

int ksn_close(int fd) { return ::close(fd); }

// Moves the descriptor's own offset. The reads and writes here pass their offset to pread and
// pwrite, so FileLength can seek to the end without disturbing them.
int64_t ksn_lseek(int fd, int64_t offset, int whence)
{
    return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), whence));
}

// Bytes read (fewer only at the end of the file), or -1.
int64_t KSN_KSA_READ(int fd, void* buffer, size_t count, uint64_t offset)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, count - done,
                                  static_cast<off_t>(offset + done));
        // A signal may interrupt the call before it moves a byte; the same range is then tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool KSN_KSA_WRITE(int fd, const void* buffer, size_t count, uint64_t offset)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, static_cast<const char*>(buffer) + done, count - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure too, or the loop would never end.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The length of the file behind a descriptor, or -1.
int64_t FileLength(int fd) { return ksn_lseek(fd, 0, SEEK_END); }

// The content layer: the context's own file, opened by its mode.
int ksn_id3_open_content(ksn_id3_context* ctx, const char* path)
{
    const int flags = ctx->mode == KSN_ID3_MODE_READ     ? O_RDONLY
                      : ctx->mode == KSN_ID3_MODE_CREATE ? O_RDWR | O_CREAT | O_EXCL
                                                         : O_RDWR;
    const int fd = ksn_open(path, flags);
    // errno is read straight after the open, before another call can change it. A path that leads
    // through something that is not a folder also counts as not found.
    if (fd < 0)
        return (errno == ENOENT || errno == ENOTDIR) ? KSN_E_NOTFOUND : KSN_E_OPEN;
    ctx->content = fd;
    return KSN_OK;
}

int ksn_id3_close_content(ksn_id3_context* ctx)
{
    // The descriptor is forgotten before it is closed, so a second call does nothing and returns
    // KSN_OK, even when the first close failed.
    const int fd = ctx->content;
    ctx->content = -1;
    return fd >= 0 && ksn_close(fd) != 0 ? KSN_E_CLOSE : KSN_OK;
}

int64_t ksn_id3_read_content(ksn_id3_context* ctx, void* buffer, size_t count, uint64_t offset)
{
    return KSN_KSA_READ(ctx->content, buffer, count, offset);
}

bool ksn_id3_write_content(ksn_id3_context* ctx, const void* buffer, size_t count, uint64_t offset)
{
    return KSN_KSA_WRITE(ctx->content, buffer, count, offset);
}

// Copies [from, to) of `src` to `dst` at `at`.
bool CopyRange(int src, uint64_t from, uint64_t to, int dst, uint64_t at)
{
    // An empty range copies nothing and succeeds. A range of 150000 bytes goes in blocks of 65536,
    // 65536 and 18928; a short read fails the copy, since the whole range is expected to exist.
    Bytes block(kCopyBlock);
    while (from < to) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, to - from));
        if (KSN_KSA_READ(src, block.data(), n, from) != static_cast<int64_t>(n) || !KSN_KSA_WRITE(dst, block.data(), n, at))
            return false;
        from += n;
        at += n;
    }
    return true;
}

// Reads n big-endian bytes, at most 4 to fit the result: 00 01 02 gives 258.
uint32_t Be(const unsigned char* p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

void PutBe(Bytes& b, uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Spreads the value over four bytes with the top bit of each left clear: 1110 becomes 00 00 08 56
// in hex, as 8 * 128 + 86 is 1110. Bits above the 28th are lost, so callers must keep to
// kMaxSyncsafe.
void PutSyncsafe(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((v >> (7 * (3 - i))) & 0x7F);
}

void PutLe64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

int VersionIndex(int major)
{
    switch (major) {
    case 2: return KSN_ID3_V22;
    case 3: return KSN_ID3_V23;
    case 4: return KSN_ID3_V24;
    default: return KSN_ID3_VUNKNOWN;
    }
}

// ID3v2.4 is recognised but refused, because the frame walk reads frame sizes as plain big-endian
// numbers.
bool Supported(int version) { return version == KSN_ID3_V22 || version == KSN_ID3_V23; }

// One frame of a tag held in memory.
struct FrameRef {
    // Positions count from the start of StoredTag::body, not from the start of the file. The
    // frame's data begin at pos + headerLen.
    size_t pos = 0;       // header start
    size_t headerLen = 0; // header plus extra bytes
    uint32_t dataSize = 0;
    ksn_id3_v2_frame_header fh;
};

// The stored tag, read whole into memory and bounded by the file.
struct StoredTag {
    bool present = false; // "ID3" found at the tag offset
    // The header bytes as stored; ksn_id3_v2_edit_end starts the new header from them, which keeps
    // the version bytes.
    unsigned char raw[10] = {};
    ksn_id3_v2_header header;
    Bytes body; // the bytes after the header, resynchronised
    size_t framesBegin = 0;
    Bytes ext; // extended header with its size field, when flagged
};

// Reads the 10 header bytes at the tag offset and decodes them.
int ksn_id3_v2_read_header(ksn_id3_context* ctx, StoredTag& tag)
{
    const int64_t n = ksn_id3_read_content(ctx, tag.raw, 10, ctx->tagOffset);
    // At the end of a file without a tag the read comes back short, so such a file gives
    // KSN_E_READ rather than KSN_E_NOTFOUND.
    if (n != 10)
        return KSN_E_READ;
    if (std::memcmp(tag.raw, "ID3", 3) != 0)
        return KSN_E_NOTFOUND;
    tag.present = true;
    ksn_id3_v2_header& h = tag.header;
    h = ksn_id3_v2_header{};
    h.version = VersionIndex(tag.raw[3]);
    // The reverse of PutSyncsafe; the masks drop a top bit that should not be set. The size leaves
    // out these 10 header bytes.
    h.size = static_cast<int>(((tag.raw[6] & 0x7F) << 21) | ((tag.raw[7] & 0x7F) << 14) |
                              ((tag.raw[8] & 0x7F) << 7) | (tag.raw[9] & 0x7F));
    const unsigned char f = tag.raw[5];
    h.unsynchronisation = (f & 0x80) ? 1 : 0;
    // Bit 0x40 means compression in ID3v2.2 but an extended header in ID3v2.3, so the version has
    // to be known first.
    if (h.version == KSN_ID3_V22) {
        h.compression = (f & 0x40) ? 1 : 0;
    } else if (h.version == KSN_ID3_V23) {
        h.extendedHeader = (f & 0x40) ? 1 : 0;
        h.experimental = (f & 0x20) ? 1 : 0;
    }
    return KSN_OK;
}

// Keeps the extended header of an ID3v2.3 tag (its size field and the bytes it states)
// and moves the start of the frames behind it.
void ksn_id3_v2_get_exist_ex_header(StoredTag& tag)
{
    if (tag.header.version != KSN_ID3_V23 || !tag.header.extendedHeader || tag.body.size() < 4)
        return;
    // The stated size leaves out its own 4 bytes: a size of 6 puts the first frame at 10. The sum
    // is made in 64 bits so it cannot wrap, and a size past the body is cut to it, which leaves no
    // frames to walk.
    const uint64_t extSize = Be(tag.body.data(), 4);
    tag.framesBegin = static_cast<size_t>(std::min<uint64_t>(extSize + 4, tag.body.size()));
    tag.ext.assign(tag.body.begin(), tag.body.begin() + static_cast<long>(tag.framesBegin));
}

// Reads the header and, for a supported version, the tag's body.
int LoadTag(ksn_id3_context* ctx, StoredTag& tag)
{
    if (const int r = ksn_id3_v2_read_header(ctx, tag); r != KSN_OK)
        return r;
    if (!Supported(tag.header.version))
        return KSN_E_UNSUPPORTED;
    const int64_t length = FileLength(ctx->content);
    if (length < 0)
        return KSN_E_SEEK;
    const uint64_t start = ctx->tagOffset + 10;
    const uint64_t avail = static_cast<uint64_t>(length) > start ? static_cast<uint64_t>(length) - start : 0;
    // A header may state more than the file holds; the body is then cut at the end of the file,
    // and avail is 0 when the header is the last thing there.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint32_t>(tag.header.size), avail));
    try {
        tag.body.resize(n);
    } catch (const std::bad_alloc&) {
        return KSN_E_MEMORY;
    }
    if (ksn_id3_read_content(ctx, tag.body.data(), n, start) != static_cast<int64_t>(n))
        return KSN_E_READ;
    // Unsynchronisation puts a 00 after an FF, and this takes it out again: FF 00 E0 becomes FF
    // E0, and FF 00 00 becomes FF 00. The write position never passes the read position, so body[i
    // - 1] still holds its stored value when it is tested.
    if (tag.header.unsynchronisation) {
        size_t out = 0;
        for (size_t i = 0; i < n; ++i) {
            if (tag.body[i] == 0x00 && i > 0 && tag.body[i - 1] == 0xFF)
                continue;
            tag.body[out++] = tag.body[i];
        }
        tag.body.resize(out);
    }
    // This must follow the resynchronisation, since framesBegin is a position in the shortened
    // body.
    ksn_id3_v2_get_exist_ex_header(tag);
    return KSN_OK;
}

std::vector<FrameRef> WalkFrames(const StoredTag& tag)
{
    std::vector<FrameRef> frames;
    const Bytes& b = tag.body;
    const size_t end = b.size();
    const bool v22 = tag.header.version == KSN_ID3_V22;
    const size_t hl = v22 ? 6 : 10;
    size_t pos = tag.framesBegin;
    // A zero byte where an id should start is padding and ends the walk. Each round advances by at
    // least the header length, so a frame of size 0 cannot stall it.
    while (pos + hl <= end && b[pos] != 0) {
        FrameRef f;
        f.pos = pos;
        ksn_id3_v2_frame_header& fh = f.fh;
        const uint32_t size = v22 ? Be(&b[pos + 3], 3) : Be(&b[pos + 4], 4);
        if (size > end - pos - hl)
            break; // a frame running past the tag ends the walk
        size_t extra = 0;
        if (v22) {
            // A three-letter id is shifted up one byte, so the first letter is in the top byte for
            // both versions and the last byte is 0.
            fh.id = static_cast<int>(Be(&b[pos], 3) << 8);
        } else {
            fh.id = static_cast<int>(Be(&b[pos], 4));
            const unsigned char s = b[pos + 8], g = b[pos + 9];
            fh.tagAlterPreservation = (s & 0x80) ? 1 : 0;
            fh.fileAlterPreservation = (s & 0x40) ? 1 : 0;
            // Flags past the defined bits mark a damaged header, not a frame to keep.
            fh.readOnly = (s & 0x20) != 0 && (s & 0x1F) == 0 && (g & 0x1F) == 0 ? 1 : 0;
            fh.compression = (g & 0x80) ? 1 : 0;
            fh.encryption = (g & 0x40) ? 1 : 0;
            fh.grouping = (g & 0x20) ? 1 : 0;
            // The stored size counts these extra bytes, but dataSize does not. A grouped frame of
            // size 6 has 1 extra byte, so headerLen is 11 and dataSize is 5, while the walk moves
            // on by 16.
            extra = (fh.compression ? 4u : 0u) + (fh.encryption ? 1u : 0u) + (fh.grouping ? 1u : 0u);
            if (extra > size)
                break;
            size_t at = pos + hl;
            if (fh.compression) {
                fh.decompressedSize = Be(&b[at], 4);
                at += 4;
            }
            if (fh.encryption)
                fh.encryptionMethod = b[at++];
            if (fh.grouping)
                fh.groupId = b[at++];
        }
        f.headerLen = hl + extra;
        f.dataSize = static_cast<uint32_t>(size - extra);
        fh.size = static_cast<int>(f.dataSize);
        frames.push_back(f);
        pos += hl + size;
    }
    return frames;
}

// The index-th frame with the id in the stored tag; 9 when absent (or no usable tag).
int FindStored(ksn_id3_context* ctx, int id, int index, StoredTag& tag, FrameRef& found)
{
    // Any load failure, a read error included, is reported as not found.
    if (LoadTag(ctx, tag) != KSN_OK)
        return KSN_E_NOTFOUND;
    int seen = 0;
    for (const FrameRef& f : WalkFrames(tag)) {
        // The count goes up only for frames with the id, so index 0 is the first of its kind
        // wherever it stands in the tag.
        if (f.fh.id == id && seen++ == index) {
            found = f;
            return KSN_OK;
        }
    }
    return KSN_E_NOTFOUND;
}

} // namespace

// One frame of an edit, in tag order.
struct ksn_id3_frame {
    // A stored frame keeps only its header here and points into the snapshot's body for its data,
    // so the snapshot must outlive the frame list. An added frame owns a copy instead.
    int id = 0;
    Bytes header;          // raw header with its extra bytes
    size_t storedData = 0; // data position in the snapshot, for a stored frame
    bool stored = false;
    bool readOnly = false;
    Bytes data; // copy of an added frame's data
    uint32_t dataSize = 0;
};

struct ksn_id3_edit {
    int version = KSN_ID3_V23;
    bool flagsSet = false;
    unsigned char flags = 0;
    // Set when the stored tag has an extended header; an edit can drop that header but not add
    // one.
    bool keepExt = false;
    StoredTag snapshot;
    std::vector<ksn_id3_frame> frames;
};

// The constructor and destructor are defined here because ksn_id3_edit is a complete type only in
// this file.
ksn_id3_context::ksn_id3_context() = default;

// An edit that is still open is dropped without being written.
ksn_id3_context::~ksn_id3_context()
{
    if (content >= 0)
        ksn_close(content);
}

int ksn_id3_create_context(const char* path, int mode, const ksn_id3_init* init, ksn_id3_context* ctx)
{
    if (path == nullptr || ctx == nullptr || (mode == KSN_ID3_MODE_CREATE && init == nullptr))
        return KSN_E_PARAM;
    if (mode < KSN_ID3_MODE_READ || mode > KSN_ID3_MODE_READWRITE)
        return KSN_E_PARAM;
    struct stat st {};
    // Opening a folder for reading would succeed, so folders are turned away before the open.
    if (mode != KSN_ID3_MODE_CREATE && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return KSN_E_NOTFOUND;
    (void)ksn_id3_close_content(ctx);
    ctx->transaction = 0;
    ctx->container = ctx->tagAtEnd = 0;
    ctx->tagOffset = 0;
    try {
        ctx->edit = std::make_unique<ksn_id3_edit>();
        // The path is kept because a rewrite puts its temporary file beside the original and
        // renames it over this name.
        ctx->path = path;
    } catch (const std::bad_alloc&) {
        return KSN_E_MEMORY;
    }
    ctx->mode = mode;
    if (const int r = ksn_id3_open_content(ctx, path); r != KSN_OK) {
        ctx->edit.reset();
        return r;
    }
    const int fd = ctx->content;
    // Closes the file and drops the edit, so that a later ksn_id3_v2_edit_begin on this context is
    // refused.
    auto fail = [ctx](int r) {
        (void)ksn_id3_close_content(ctx);
        ctx->edit.reset();
        return r;
    };
    unsigned char magic[4] = {};
    if (KSN_KSA_READ(fd, magic, 4, 0) == 4 && std::memcmp(magic, "DSD ", 4) == 0) {
        ctx->container = 1;
        unsigned char p[8] = {};
        if (KSN_KSA_READ(fd, p, 8, kDsfMetadataOffset) != 8)
            return fail(KSN_E_READ);
        // The pointer is little-endian, so the loop starts from the last byte: 5C followed by
        // seven zeros gives 92.
        uint64_t pointer = 0;
        for (int i = 7; i >= 0; --i)
            pointer = (pointer << 8) | p[i];
        const int64_t length = FileLength(fd);
        if (length < 0)
            return fail(KSN_E_SEEK);
        // A pointer of 0, or one past the end of the file, means no tag yet. The pointer
        // itself is written only when an edit puts a tag there.
        if (pointer == 0 || pointer >= static_cast<uint64_t>(length)) {
            ctx->tagAtEnd = 1;
            ctx->tagOffset = static_cast<uint64_t>(length);
        } else {
            ctx->tagOffset = pointer;
        }
    }
    if (mode == KSN_ID3_MODE_CREATE) {
        // The padding is held between 0 and 1048576 bytes, well within what the size field can
        // state. All of it is zeros, so the frame walk ends at once.
        const uint32_t padding = static_cast<uint32_t>(std::clamp(init->padding, 0, 1 << 20));
        Bytes tag(10 + padding, 0);
        std::memcpy(tag.data(), "ID3\x03\x00", 5);
        tag[5] = static_cast<unsigned char>((init->unsynchronisation ? 0x80 : 0) | (init->extendedHeader ? 0x40 : 0) |
                                            (init->experimental ? 0x20 : 0));
        PutSyncsafe(&tag[6], padding);
        if (!KSN_KSA_WRITE(fd, tag.data(), tag.size(), 0))
            return fail(KSN_E_WRITE);
    }
    return KSN_OK;
}

// Gives up an open edit and closes the file; the result tells whether the close worked. The
// context object itself stays with the caller.
int ksn_id3_destroy_context(ksn_id3_context* ctx)
{
    if (ctx == nullptr)
        return KSN_E_PARAM;
    const int r = ksn_id3_close_content(ctx);
    ctx->edit.reset();
    ctx->path.clear();
    ctx->transaction = 0;
    return r;
}

int ksn_id3_v2_get_header(ksn_id3_context* ctx, ksn_id3_v2_header* header)
{
    if (ctx == nullptr || header == nullptr)
        return KSN_E_PARAM;
    StoredTag tag;
    if (const int r = ksn_id3_v2_read_header(ctx, tag); r != KSN_OK)
        return r;
    if (!Supported(tag.header.version))
        return KSN_E_UNSUPPORTED;
    *header = tag.header;
    return KSN_OK;
}

// Any failure to read a header gives a default one and still returns KSN_OK; only a null argument
// fails.
int ksn_id3_v2_get_header2(ksn_id3_context* ctx, ksn_id3_v2_header* header)
{
    if (ctx == nullptr || header == nullptr)
        return KSN_E_PARAM;
    if (ksn_id3_v2_get_header(ctx, header) != KSN_OK)
        *header = ksn_id3_v2_header{};
    return KSN_OK;
}

int ksn_id3_v2_get_frame_num(ksn_id3_context* ctx, int id, int* count)
{
    if (ctx == nullptr || count == nullptr)
        return KSN_E_PARAM;
    *count = 0;
    StoredTag tag;
    // A missing, unsupported or unreadable tag counts as zero frames, not as an error.
    if (LoadTag(ctx, tag) == KSN_OK)
        for (const FrameRef& f : WalkFrames(tag))
            *count += f.fh.id == id ? 1 : 0;
    return KSN_OK;
}

int ksn_id3_v2_get_frame_header(ksn_id3_context* ctx, int id, int index, ksn_id3_v2_frame_header* header)
{
    if (ctx == nullptr || header == nullptr)
        return KSN_E_PARAM;
    StoredTag tag;
    FrameRef f;
    if (const int r = FindStored(ctx, id, index, tag, f); r != KSN_OK)
        return r;
    *header = f.fh;
    return KSN_OK;
}

int ksn_id3_v2_get_frame_data(ksn_id3_context* ctx, int id, int index, unsigned* size, void* buffer)
{
    if (ctx == nullptr || size == nullptr || buffer == nullptr)
        return KSN_E_PARAM;
    StoredTag tag;
    FrameRef f;
    if (const int r = FindStored(ctx, id, index, tag, f); r != KSN_OK)
        return r;
    // On entry *size is the room in the buffer and on return the bytes copied. A longer frame is
    // cut without an error, so the caller should take the size from the frame header first.
    const unsigned n = std::min<unsigned>(*size, f.dataSize);
    auto* out = static_cast<unsigned char*>(buffer);
    std::memcpy(out, tag.body.data() + f.pos + f.headerLen, n);
    *size = n;
    const bool text = ((static_cast<uint32_t>(id) >> 24) == 'T') || id == KsnFrameId("WXXX");
    // Big-endian UTF-16 is turned into little-endian: 01 FE FF 00 41 becomes 01 FF FE 41 00. The
    // swap stops at the first terminator, which leaves the Latin-1 address after a WXXX
    // description as it is, and an odd last byte stays unswapped.
    if (text && n > 2 && out[0] == 1 && out[1] == 0xFE && out[2] == 0xFF) {
        for (unsigned i = 3; i + 1 < n; i += 2) {
            if (out[i] == 0 && out[i + 1] == 0)
                break;
            std::swap(out[i], out[i + 1]);
        }
        out[1] = 0xFF;
        out[2] = 0xFE;
    }
    return KSN_OK;
}

int ksn_id3_v1_get_year(ksn_id3_context* ctx, int* year)
{
    if (ctx == nullptr || year == nullptr)
        return KSN_E_PARAM;
    const int64_t length = FileLength(ctx->content);
    // An ID3v1 tag is the last 128 bytes of the file, so a shorter file cannot have one.
    if (length < 128)
        return KSN_E_SEEK;
    unsigned char t[128];
    if (ksn_id3_read_content(ctx, t, 128, static_cast<uint64_t>(length - 128)) != 128)
        return KSN_E_READ;
    if (std::memcmp(t, "TAG", 3) != 0)
        return KSN_E_NOTFOUND;
    int y = 0;
    // The year follows the 3-byte mark and three fields of 30 bytes, hence 93. Reading stops at
    // the first character that is not a digit, so an empty field gives 0.
    for (int i = 93; i < 97 && t[i] >= '0' && t[i] <= '9'; ++i)
        y = y * 10 + (t[i] - '0');
    *year = y;
    return KSN_OK;
}

int ksn_id3_v2_edit_begin(ksn_id3_context* ctx)
{
    if (ctx == nullptr || !ctx->edit)
        return KSN_E_PARAM;
    if (ctx->transaction != 0)
        return KSN_E_TRANSACTION;
    if (ctx->mode == KSN_ID3_MODE_READ)
        return KSN_E_OPEN;
    // The new edit is built aside and moved into the context only when complete, so a failure
    // leaves no transaction open.
    auto edit = std::make_unique<ksn_id3_edit>();
    const int r = LoadTag(ctx, edit->snapshot);
    if (r == KSN_E_UNSUPPORTED)
        return r; // a tag of another version is never rewritten
    if (r != KSN_OK) {
        edit->snapshot = StoredTag{}; // no usable tag: the edit starts an empty ID3v2.3 one
    }
    StoredTag& s = edit->snapshot;
    edit->version = s.present ? s.header.version : KSN_ID3_V23;
    edit->keepExt = !s.ext.empty();
    try {
        for (const FrameRef& f : WalkFrames(s)) {
            ksn_id3_frame e;
            e.id = f.fh.id;
            // The extra bytes are copied along with the header, so flags, group ids and the like
            // go back unchanged.
            e.header.assign(s.body.begin() + static_cast<long>(f.pos),
                            s.body.begin() + static_cast<long>(f.pos + f.headerLen));
            e.stored = true;
            e.storedData = f.pos + f.headerLen;
            e.dataSize = f.dataSize;
            e.readOnly = f.fh.readOnly != 0;
            edit->frames.push_back(std::move(e));
        }
    } catch (const std::bad_alloc&) {
        return KSN_E_MEMORY;
    }
    ctx->edit = std::move(edit);
    // 2 marks an open edit, which the add, remove and flag calls require; 0 means none.
    ctx->transaction = 2;
    return KSN_OK;
}

int ksn_id3_v2_remove_frame(ksn_id3_context* ctx, int id, int index)
{
    if (ctx == nullptr || !ctx->edit)
        return KSN_E_PARAM;
    if (ctx->transaction != 2)
        return KSN_E_TRANSACTION;
    auto& frames = ctx->edit->frames;
    int seen = 0;
    for (auto it = frames.begin(); it != frames.end(); ++it) {
        // Removing a frame moves the later ones down by one index, so a caller that removes them
        // all keeps asking for index 0 until KSN_E_NOTFOUND.
        if (it->id != id || seen++ != index)
            continue;
        // Only a frame that came from the file is protected; one added in this edit can be removed
        // whatever its flags. The code differs from KSN_E_NOTFOUND, so a caller can tell a refusal
        // from the end of the frames.
        if (it->stored && it->readOnly && ctx->edit->version == KSN_ID3_V23)
            return KSN_E_PARAM;
        frames.erase(it);
        return KSN_OK;
    }
    return KSN_E_NOTFOUND;
}

namespace {

// Builds the list entry of a frame added in an edit: its raw header for the tag's
// version and a copy of its data.
int ksn_id3_v2_set_frame(int version, const ksn_id3_v2_frame_header* h, const void* data, ksn_id3_frame& e)
{
    e.id = h->id;
    e.dataSize = static_cast<uint32_t>(h->size);
    try {
        const uint32_t id = static_cast<uint32_t>(h->id);
        if (version == KSN_ID3_V22) {
            // ID3v2.2 has 3 bytes for a frame's size, so 16777215 is the limit.
            if (e.dataSize > 0xFFFFFFu)
                return KSN_E_PARAM;
            PutBe(e.header, id >> 8, 3);
            PutBe(e.header, e.dataSize, 3);
        } else {
            const uint32_t extra = (h->compression ? 4u : 0u) + (h->encryption ? 1u : 0u) + (h->grouping ? 1u : 0u);
            if (e.dataSize > kMaxSyncsafe)
                return KSN_E_PARAM;
            PutBe(e.header, id, 4);
            // The stored size includes the extra bytes that follow the header, the same count that
            // WalkFrames takes off again.
            PutBe(e.header, e.dataSize + extra, 4);
            e.header.push_back(static_cast<unsigned char>((h->tagAlterPreservation ? 0x80 : 0) |
                                                          (h->fileAlterPreservation ? 0x40 : 0) |
                                                          (h->readOnly ? 0x20 : 0)));
            e.header.push_back(static_cast<unsigned char>((h->compression ? 0x80 : 0) | (h->encryption ? 0x40 : 0) |
                                                          (h->grouping ? 0x20 : 0)));
            if (h->compression)
                PutBe(e.header, h->decompressedSize, 4);
            if (h->encryption)
                e.header.push_back(static_cast<unsigned char>(h->encryptionMethod));
            if (h->grouping)
                e.header.push_back(static_cast<unsigned char>(h->groupId));
        }
        const auto* p = static_cast<const unsigned char*>(data);
        // The data are copied, so the caller may release its buffer once the frame is added.
        e.data.assign(p, p + e.dataSize);
    } catch (const std::bad_alloc&) {
        return KSN_E_MEMORY;
    }
    return KSN_OK;
}

} // namespace

int ksn_id3_v2_add_frame(ksn_id3_context* ctx, const ksn_id3_v2_frame_header* h, const void* data)
{
    if (ctx == nullptr || h == nullptr || data == nullptr || !ctx->edit || h->size < 0)
        return KSN_E_PARAM;
    if (ctx->transaction != 2)
        return KSN_E_TRANSACTION;
    ksn_id3_frame e;
    if (const int r = ksn_id3_v2_set_frame(ctx->edit->version, h, data, e); r != KSN_OK)
        return r;
    try {
        ctx->edit->frames.push_back(std::move(e));
    } catch (const std::bad_alloc&) {
        return KSN_E_MEMORY;
    }
    return KSN_OK;
}

int ksn_id3_v2_set_header_flag_info(ksn_id3_context* ctx, const ksn_id3_v2_header* flags)
{
    if (ctx == nullptr || flags == nullptr || !ctx->edit)
        return KSN_E_PARAM;
    if (ctx->transaction != 2)
        return KSN_E_TRANSACTION;
    // The flags replace those of an earlier call. The extended header bit must match what the edit
    // keeps, or ksn_id3_v2_edit_end refuses to write.
    ksn_id3_edit& e = *ctx->edit;
    unsigned char f = flags->unsynchronisation ? 0x80 : 0;
    if (e.version == KSN_ID3_V22)
        f |= flags->compression ? 0x40 : 0;
    else
        f |= static_cast<unsigned char>((flags->extendedHeader ? 0x40 : 0) | (flags->experimental ? 0x20 : 0));
    e.flags = f;
    e.flagsSet = true;
    return KSN_OK;
}

int ksn_id3_v2_remove_extended_header(ksn_id3_context* ctx)
{
    if (ctx == nullptr || !ctx->edit)
        return KSN_E_PARAM;
    if (ctx->transaction != 2)
        return KSN_E_TRANSACTION;
    ksn_id3_edit& e = *ctx->edit;
    if (e.version != KSN_ID3_V23)
        return KSN_E_UNSUPPORTED;
    e.keepExt = false;
    // The other stored flags are kept and only the extended header bit is cleared. This also
    // overrides flags set earlier in the edit.
    e.flags = e.snapshot.present ? static_cast<unsigned char>(e.snapshot.raw[5] & ~0x40) : 0;
    e.flagsSet = true;
    return KSN_OK;
}

namespace {

// An ID3v2.3 tag carries the extended-header flag exactly when it keeps an extended header.
int ksn_id3_v2_check_header_flag(const ksn_id3_edit& e, unsigned char flags)
{
    // With no flags set the byte is 0, so an edit of a tag with an extended header fails here
    // unless the caller set the flag or removed that header.
    if (e.version == KSN_ID3_V23 && ((flags & 0x40) != 0) != e.keepExt)
        return KSN_E_TRANSACTION;
    return KSN_OK;
}

// Rebuilds the file as a temporary file in its folder: [0, keepBefore) of the old file,
// the tag, then the old file from resumeAt on; renames it over the original and opens
// the new file. A DSF container gets its metadata pointer and file size set.
int RewriteThroughTemp(ksn_id3_context* ctx, const Bytes& tag, uint64_t keepBefore, uint64_t resumeAt)
{
    const int64_t length = FileLength(ctx->content);
    if (length < 0)
        return KSN_E_SEEK;
    const size_t slash = ctx->path.rfind('/');
    std::string name = (slash == std::string::npos ? std::string(".") : ctx->path.substr(0, slash)) + "/.id3XXXXXX";
    // The temporary file is made in the same folder because rename cannot cross file systems.
    const int tmp = ::mkstemp(name.data());
    if (tmp < 0)
        return KSN_E_TEMPFILE;
    auto fail = [&](int r) {
        ksn_close(tmp);
        ::unlink(name.c_str());
        return r;
    };
    const uint64_t end = static_cast<uint64_t>(length);
    // The old header may state a size beyond the end of the file; without this limit, end -
    // resumeAt would wrap.
    resumeAt = std::min(resumeAt, end);
    if (!CopyRange(ctx->content, 0, keepBefore, tmp, 0))
        return fail(KSN_E_WRITE);
    if (!KSN_KSA_WRITE(tmp, tag.data(), tag.size(), keepBefore))
        return fail(KSN_E_WRITE);
    if (!CopyRange(ctx->content, resumeAt, end, tmp, keepBefore + tag.size()))
        return fail(KSN_E_WRITE);
    if (ctx->container) {
        unsigned char v[8];
        // With 1000 bytes kept, a new tag of 1120 and nothing after the old one, the header gets a
        // file size of 2120 and a pointer of 1000.
        PutLe64(v, keepBefore + tag.size() + (end - resumeAt));
        if (!KSN_KSA_WRITE(tmp, v, 8, kDsfFileSizeOffset))
            return fail(KSN_E_WRITE);
        PutLe64(v, keepBefore);
        if (!KSN_KSA_WRITE(tmp, v, 8, kDsfMetadataOffset))
            return fail(KSN_E_WRITE);
    }
    struct stat st {};
    // mkstemp makes a file that only its owner can use, so the original's permissions are copied
    // over.
    if (::fstat(ctx->content, &st) == 0)
        (void)::fchmod(tmp, st.st_mode & 07777);
    // The contents must reach the disk before the rename makes them the file; after a crash the
    // name could otherwise lead to incomplete data.
    if (::fsync(tmp) != 0)
        return fail(KSN_E_WRITE);
    // From here on the descriptor is closed, so the failure paths unlink the file themselves
    // instead of calling fail, which would close it twice.
    if (ksn_close(tmp) != 0) {
        ::unlink(name.c_str());
        return KSN_E_CLOSE;
    }
    // The original is untouched up to this rename, so an earlier failure only has to drop the
    // temporary file.
    if (::rename(name.c_str(), ctx->path.c_str()) != 0) {
        ::unlink(name.c_str());
        return KSN_E_TEMPFILE;
    }
    (void)ksn_id3_close_content(ctx);
    // The old descriptor still refers to the replaced file, so the path is opened again for the
    // calls that follow.
    ctx->content = ksn_open(ctx->path.c_str(), O_RDWR);
    if (ctx->content < 0)
        return KSN_E_OPEN;
    ctx->tagOffset = keepBefore;
    ctx->tagAtEnd = 0;
    return KSN_OK;
}

// Appends the tag to a DSF container that has none, then points the header at it.
int AppendToContainer(ksn_id3_context* ctx, const Bytes& tag)
{
    const int64_t length = FileLength(ctx->content);
    unsigned char oldHeader[16];
    // The file size and pointer fields are read as one block of 16 bytes, from 12 to 28, so that a
    // failed append can put them back.
    if (length < 28 || ksn_id3_read_content(ctx, oldHeader, 16, kDsfFileSizeOffset) != 16)
        return KSN_E_READ;
    const uint64_t at = static_cast<uint64_t>(length);
    unsigned char v[16];
    PutLe64(v, at + tag.size());
    PutLe64(v + 8, at);
    // The tag is written and synced before the header points at it, so the pointer does not reach
    // the disk ahead of the tag. On failure the old fields are restored and the file is cut to its
    // old length.
    if (!ksn_id3_write_content(ctx, tag.data(), tag.size(), at) || ::fsync(ctx->content) != 0 ||
        !ksn_id3_write_content(ctx, v, 16, kDsfFileSizeOffset) || ::fsync(ctx->content) != 0) {
        (void)ksn_id3_write_content(ctx, oldHeader, 16, kDsfFileSizeOffset);
        (void)::ftruncate(ctx->content, static_cast<off_t>(at));
        return KSN_E_WRITE;
    }
    ctx->tagOffset = at;
    ctx->tagAtEnd = 0;
    return KSN_OK;
}

} // namespace

int ksn_id3_v2_edit_end(ksn_id3_context* ctx)
{
    if (ctx == nullptr || !ctx->edit)
        return KSN_E_PARAM;
    if (ctx->transaction != 2)
        return KSN_E_TRANSACTION;
    ksn_id3_edit& e = *ctx->edit;
    const StoredTag& old = e.snapshot;
    // The body was resynchronised on loading and is written that way, so the unsynchronisation bit
    // is cleared even when a caller asked for it.
    const unsigned char flags = static_cast<unsigned char>((e.flagsSet ? e.flags : 0) & ~0x80);
    if (const int r = ksn_id3_v2_check_header_flag(e, flags); r != KSN_OK)
        return r;

    Bytes body; // extended header and frames, laid out from offset 10
    try {
        if (e.keepExt) {
            // The extended header is rebuilt as 10 bytes: a size of 6, two flag bytes and a 4-byte
            // padding size. A stored checksum would no longer match the changed frames, so its
            // flag is cleared.
            PutBe(body, 6, 4);
            body.push_back(old.ext.size() > 4 ? static_cast<unsigned char>(old.ext[4] & 0x7F) : 0); // no CRC kept
            body.push_back(old.ext.size() > 5 ? old.ext[5] : 0);
            PutBe(body, 0, 4); // padding size, set below
        }
        for (const auto& f : e.frames) {
            body.insert(body.end(), f.header.begin(), f.header.end());
            if (f.stored)
                body.insert(body.end(), old.body.begin() + static_cast<long>(f.storedData),
                            old.body.begin() + static_cast<long>(f.storedData + f.dataSize));
            else
                body.insert(body.end(), f.data.begin(), f.data.end());
        }
    } catch (const std::bad_alloc&) {
        return KSN_E_MEMORY;
    }
    const int64_t length = FileLength(ctx->content);
    if (length < 0)
        return KSN_E_SEEK;
    const uint64_t oldSize = static_cast<uint32_t>(old.header.size);
    const bool oldValid = old.present && Supported(old.header.version);
    // The old space can be reused only if the file holds all of it; a tag cut short by the end of
    // the file is rewritten instead.
    const bool oldUsable = oldValid && ctx->tagOffset + 10 + oldSize <= static_cast<uint64_t>(length);
    Bytes tag;
    int r = KSN_OK;
    try {
        // The new tag fits in the old space: the stored size bytes stay valid and the rest is
        // filled with zeros, which wipes old frames and ends the walk. With an old size of 1110
        // and a body of 100, the padding is 1010.
        if (oldUsable && body.size() <= oldSize) {
            tag.assign(old.raw, old.raw + 10);
            tag[5] = flags;
            if (e.keepExt)
                for (int i = 0; i < 4; ++i)
                    body[6 + i] = static_cast<unsigned char>((oldSize - body.size()) >> (8 * (3 - i)));
            tag.insert(tag.end(), body.begin(), body.end());
            tag.resize(10 + oldSize, 0);
            r = ksn_id3_write_content(ctx, tag.data(), tag.size(), ctx->tagOffset) ? KSN_OK : KSN_E_WRITE;
        } else {
            const uint64_t newEnd = 10 + body.size();
            // Padding of 1009 to 1024 bytes leaves room for later edits in place and rounds the
            // tag up to a multiple of 16. A body of 100 gives newEnd 110, padding 1010 and a tag
            // of 1120 bytes.
            const uint64_t padding = 1024 - newEnd % 16;
            if (newEnd + padding - 10 > kMaxSyncsafe)
                return KSN_E_WRITE;
            if (oldValid)
                tag.assign(old.raw, old.raw + 10);
            else
                tag = Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
            tag[5] = flags;
            PutSyncsafe(&tag[6], static_cast<uint32_t>(newEnd + padding - 10));
            if (e.keepExt)
                for (int i = 0; i < 4; ++i)
                    body[6 + i] = static_cast<unsigned char>(padding >> (8 * (3 - i)));
            tag.insert(tag.end(), body.begin(), body.end());
            tag.resize(newEnd + padding, 0);
            // In a plain file the new tag goes to the front and the old one, if there was one, is
            // skipped. In a container the bytes before and after the old tag are both kept.
            if (!ctx->container)
                r = RewriteThroughTemp(ctx, tag, 0, oldValid ? 10 + oldSize : 0);
            else if (!oldValid)
                r = AppendToContainer(ctx, tag);
            else
                r = RewriteThroughTemp(ctx, tag, ctx->tagOffset, ctx->tagOffset + 10 + oldSize);
        }
    } catch (const std::bad_alloc&) {
        return KSN_E_MEMORY;
    }
    // A failed write leaves the edit and its transaction open, so the caller can end it again or
    // destroy the context to drop it.
    if (r != KSN_OK)
        return r;
    // A fresh, empty edit takes the old one's place, because ksn_id3_v2_edit_begin refuses a
    // context without one.
    ctx->edit = std::make_unique<ksn_id3_edit>();
    ctx->transaction = 0;
    return KSN_OK;
}
