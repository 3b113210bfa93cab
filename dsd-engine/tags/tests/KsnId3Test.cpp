/*
 * Tests the C-style ID3 library on files built byte by byte, both plain files that start with a
 * tag and DSF files whose header points to one. Context opens a file for the length of a scope and
 * wraps the frame calls. An edit runs from edit_begin through adds and removals to edit_end, the
 * step that writes the file. Checks then go back to the raw file: size fields, pointers, untouched
 * sound data and the number of files left in the folder.
 */
#include "dsd-engine/tags/KsnId3.h"

#include "dsd-engine/io/tests/DsdTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

using namespace dsdtest;

namespace {

Bytes Syncsafe(uint32_t v)
{
    return {static_cast<unsigned char>((v >> 21) & 0x7F), static_cast<unsigned char>((v >> 14) & 0x7F),
            static_cast<unsigned char>((v >> 7) & 0x7F), static_cast<unsigned char>(v & 0x7F)};
}

// The reverse of Syncsafe: the bytes 0, 0, 0F, 56 in hex give 15 * 128 + 86 = 2006.
uint32_t SyncsafeAt(const Bytes& b, size_t at)
{
    return (uint32_t{b[at]} << 21) | (uint32_t{b[at + 1]} << 14) | (uint32_t{b[at + 2]} << 7) | b[at + 3];
}

Bytes Frame23(const char* id, const Bytes& body, unsigned char status = 0)
{
    return Cat({Id(id), Be(body.size(), 4), Bytes{status, 0}, body});
}

Bytes Frame22(const char* id, const Bytes& body) { return Cat({Bytes(id, id + 3), Be(body.size(), 3), body}); }

// A tag: header with major version and flags, body, zero padding; size from the body
// unless stated.
Bytes Tag(unsigned char major, unsigned char flags, const Bytes& body, size_t padding = 0, int64_t size = -1)
{
    // A stated size goes into the header as it is, with no bytes to back it, which lets a test
    // describe a tag longer than its file.
    const uint32_t n = size < 0 ? static_cast<uint32_t>(body.size() + padding) : static_cast<uint32_t>(size);
    return Cat({Bytes{'I', 'D', '3', major, 0, flags}, Syncsafe(n), body, Bytes(padding, 0)});
}

Bytes Text(const char* s) { return Cat({Bytes{0}, Bytes(s, s + std::strlen(s))}); }

const Bytes kAudio = [] {
    Bytes b(5000);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = Pattern(0, static_cast<int64_t>(i));
    return b;
}();

// A small DSF image (header and sound data) with the metadata pointer given.
Bytes Dsf(uint64_t pointer)
{
    DsfFields f;
    f.payload = Bytes(4096 * 2, 0x69);
    Bytes b = MakeDsf(f);
    for (int i = 0; i < 8; ++i)
        b[20 + i] = static_cast<unsigned char>(pointer >> (8 * i));
    return b;
}

// result keeps the outcome of the creation, since a constructor cannot return it. The destructor
// closes the file, so a test puts a Context in a block of its own when the file has to be closed
// before the next step.
struct Context {
    explicit Context(const std::string& path, int mode = KSN_ID3_MODE_READWRITE)
    {
        result = ksn_id3_create_context(path.c_str(), mode, nullptr, &ctx);
    }
    ~Context() { (void)ksn_id3_destroy_context(&ctx); }
    Bytes Data(const char* id, int index = 0)
    {
        Bytes b(1 << 16);
        unsigned n = static_cast<unsigned>(b.size());
        if (ksn_id3_v2_get_frame_data(&ctx, KsnFrameId(id), index, &n, b.data()) != KSN_OK)
            return {};
        b.resize(n);
        return b;
    }
    int Count(const char* id)
    {
        int n = -1;
        EXPECT_EQ(ksn_id3_v2_get_frame_num(&ctx, KsnFrameId(id), &n), KSN_OK);
        return n;
    }
    int Add(const char* id, const Bytes& body, int readOnly = 0)
    {
        ksn_id3_v2_frame_header h;
        h.id = KsnFrameId(id);
        h.size = static_cast<int>(body.size());
        h.readOnly = readOnly;
        return ksn_id3_v2_add_frame(&ctx, &h, body.data());
    }
    ksn_id3_context ctx;
    int result = 0;
};

class KsnId3Test : public ::testing::Test {
protected:
    std::string Put(const Bytes& b, const char* name = "f.bin")
    {
        const std::string path = m_dir.File(name);
        WriteFile(path, b);
        return path;
    }
    size_t FilesInFolder() const
    {
        // The name x just serves to get at the folder's path and need not exist. Counting entries
        // shows whether a rebuild left its temporary file behind.
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(std::filesystem::path(m_dir.File("x")).parent_path()))
            ++n;
        return n;
    }
    TempDir m_dir;
};

TEST_F(KsnId3Test, ReadsV22V23UnsynchronisedAndExtendedTags)
{
    struct Case {
        const char* name;
        Bytes file;
        const char* id;
        Bytes data;
        int version;
    };
    // The unsynchronised frame states a size of 5, the length after decoding, although 6 bytes are
    // stored.
    const Bytes ff = {0, 'A', 0xFF, 0xE0, 'B'};
    // An extended header's size leaves out its own four bytes: 6 covers two flag bytes and the
    // padding size, ten bytes in all.
    const Bytes ext = Cat({Be(6, 4), Bytes{0, 0}, Be(0, 4)});
    // Text comes back normalised: big-endian UTF-16 is returned with the mark FF FE and each pair
    // of bytes swapped. The version numbers 0 and 1 stand for v2.2 and v2.3.
    const Case cases[] = {
        {"v22", Tag(2, 0, Cat({Frame22("TT2", Text("two")), Frame22("TAL", Text("al"))})), "TAL", Text("al"), 0},
        {"v23", Tag(3, 0, Frame23("TIT2", Text("three")), 100), "TIT2", Text("three"), 1},
        // FF E0 is stored as FF 00 E0; the reader drops the inserted zero.
        {"unsync", Tag(3, 0x80, Cat({Id("TIT2"), Be(5, 4), Bytes{0, 0, 0, 'A', 0xFF, 0, 0xE0, 'B'}})), "TIT2", ff, 1},
        {"extended", Tag(3, 0x40, Cat({ext, Frame23("TALB", Text("x"))})), "TALB", Text("x"), 1},
        {"be utf16", Tag(3, 0, Frame23("TPE1", {1, 0xFE, 0xFF, 0, 'h', 0, 'i', 0, 0})), "TPE1",
         Bytes{1, 0xFF, 0xFE, 'h', 0, 'i', 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context k(Put(Cat({c.file, kAudio})), KSN_ID3_MODE_READ);
        ASSERT_EQ(k.result, KSN_OK);
        ksn_id3_v2_header h;
        ASSERT_EQ(ksn_id3_v2_get_header(&k.ctx, &h), KSN_OK);
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(k.Count(c.id), 1);
        EXPECT_EQ(k.Data(c.id), c.data);
    }
}

TEST_F(KsnId3Test, V24AndBrokenTagsReadAsEmptyAndAreNeverRewritten)
{
    struct Case {
        const char* name;
        Bytes file;
        int headerResult;
        int editResult;
    };
    // For v2.4 both calls refuse, so the file has to keep each byte. The other two state lengths
    // far beyond their data, yet can be edited.
    const Case cases[] = {
        {"v24", Tag(4, 0, Frame23("TIT2", Text("four")), 50), KSN_E_UNSUPPORTED, KSN_E_UNSUPPORTED},
        // A stated size far past the end of the file: frames are bounded by the file.
        {"huge size", Tag(3, 0, Frame23("TIT2", Text("t")), 0, 200000000), KSN_OK, KSN_OK},
        {"frame past end", Tag(3, 0, Cat({Id("TIT2"), Be(0x7FFFFFF0, 4), Bytes{0, 0, 0, 'x'}})), KSN_OK, KSN_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Put(c.file);
        Context k(path);
        ksn_id3_v2_header h;
        EXPECT_EQ(ksn_id3_v2_get_header(&k.ctx, &h), c.headerResult);
        ASSERT_EQ(ksn_id3_v2_get_header2(&k.ctx, &h), KSN_OK);
        EXPECT_EQ(ksn_id3_v2_edit_begin(&k.ctx), c.editResult);
        if (c.editResult == KSN_OK) {
            EXPECT_EQ(k.Add("TALB", Text("a")), KSN_OK);
            EXPECT_EQ(ksn_id3_v2_edit_end(&k.ctx), KSN_OK);
            // The first broken file has 22 bytes but claims 200,000,000; the small limit shows
            // that the claim is not carried into the new file.
            EXPECT_LT(std::filesystem::file_size(path), 4096u);
        } else {
            EXPECT_EQ(k.Count("TIT2"), 0);
            EXPECT_EQ(ReadFile(path), c.file);
        }
    }
}

TEST_F(KsnId3Test, EditFitsInPlaceOrRebuildsWithPaddingKeepingAudio)
{
    // The frame takes 10 + 4 bytes, so the size field starts at 214. TALB takes 10 + 6 out of the
    // 200 bytes of padding, which leaves both the size field and the file length as they were.
    const std::string path = Put(Cat({Tag(3, 0, Frame23("TIT2", Text("old")), 200), kAudio}));
    const uint64_t before = std::filesystem::file_size(path);
    {
        Context k(path);
        ASSERT_EQ(ksn_id3_v2_edit_begin(&k.ctx), KSN_OK);
        ASSERT_EQ(k.Add("TALB", Text("album")), KSN_OK);
        ASSERT_EQ(ksn_id3_v2_edit_end(&k.ctx), KSN_OK);
        EXPECT_EQ(k.Data("TIT2"), Text("old"));
        EXPECT_EQ(k.Data("TALB"), Text("album"));
    }
    Bytes f = ReadFile(path);
    EXPECT_EQ(f.size(), before);
    EXPECT_EQ(SyncsafeAt(f, 6), 10u + 4 + 200);
    {
        // Frames end at 1000: 1016 bytes of padding, size field 2006.
        Context k(path);
        ASSERT_EQ(ksn_id3_v2_edit_begin(&k.ctx), KSN_OK);
        ASSERT_EQ(ksn_id3_v2_remove_frame(&k.ctx, KsnFrameId("TALB"), 0), KSN_OK);
        // The terms taken off are the tag header, the TIT2 frame and this frame's own header. The
        // 966 bytes left make the frames end at 1000, past the 224 bytes of the old tag, so the
        // whole file is rebuilt.
        ASSERT_EQ(k.Add("TXXX", Bytes(1000 - 10 - 14 - 10, 'x')), KSN_OK);
        ASSERT_EQ(ksn_id3_v2_edit_end(&k.ctx), KSN_OK);
        EXPECT_EQ(k.Count("TXXX"), 1);
    }
    f = ReadFile(path);
    EXPECT_EQ(SyncsafeAt(f, 6), 2006u);
    ASSERT_EQ(f.size(), 10 + 2006 + kAudio.size());
    EXPECT_EQ(Bytes(f.begin() + 2016, f.end()), kAudio);
    EXPECT_EQ(FilesInFolder(), 1u); // no temporary file left
}

TEST_F(KsnId3Test, RemoveKeepsOrderAndRespectsReadOnlyFrames)
{
    const std::string path = Put(Tag(3, 0x80, Cat({Frame23("TXXX", Text("1")), Frame23("TXXX", Text("2")),
                                                    Frame23("TXXX", Text("3")), Frame23("TCOP", Text("c"), 0x20)}), 64));
    Context k(path);
    ASSERT_EQ(ksn_id3_v2_edit_begin(&k.ctx), KSN_OK);
    EXPECT_EQ(ksn_id3_v2_edit_begin(&k.ctx), KSN_E_TRANSACTION);
    // The index counts from zero among frames with the same id. With the second of three removed,
    // two are left and index 2 no longer exists.
    EXPECT_EQ(ksn_id3_v2_remove_frame(&k.ctx, KsnFrameId("TXXX"), 1), KSN_OK);
    EXPECT_EQ(ksn_id3_v2_remove_frame(&k.ctx, KsnFrameId("TXXX"), 2), KSN_E_NOTFOUND);
    // The read-only bit blocks removal. The refusal leaves the edit open, so edit_end still
    // succeeds.
    EXPECT_EQ(ksn_id3_v2_remove_frame(&k.ctx, KsnFrameId("TCOP"), 0), KSN_E_PARAM);
    ASSERT_EQ(ksn_id3_v2_edit_end(&k.ctx), KSN_OK);
    EXPECT_EQ(k.Data("TXXX", 0), Text("1"));
    EXPECT_EQ(k.Data("TXXX", 1), Text("3"));
    EXPECT_EQ(k.Count("TCOP"), 1);
    EXPECT_EQ(ReadFile(path)[5] & 0x80, 0); // written without unsynchronisation
    EXPECT_EQ(ksn_id3_v2_remove_frame(&k.ctx, KsnFrameId("TXXX"), 0), KSN_E_TRANSACTION);
}

TEST_F(KsnId3Test, ExtendedHeaderIsKeptOnlyWithItsFlag)
{
    const Bytes ext = Cat({Be(10, 4), Bytes{0x80, 0}, Be(0, 4), Be(0x12345678, 4)}); // with a CRC
    const std::string path = Put(Tag(3, 0x40, Cat({ext, Frame23("TIT2", Text("t"))}), 100));
    // 14 bytes of extended header, a 12-byte frame and 100 of padding make 126. Dropping the four
    // CRC bytes turns them into padding, so the padding field then reads 126 - 10 - 12 = 104 and
    // the tag keeps its size.
    const uint32_t size = 14 + 12 + 100;
    Context k(path);
    ASSERT_EQ(ksn_id3_v2_edit_begin(&k.ctx), KSN_OK);
    // A failed edit_end keeps the edit open, so the flag can be set and the same edit ended once
    // more.
    EXPECT_EQ(ksn_id3_v2_edit_end(&k.ctx), KSN_E_TRANSACTION) << "flag not set for a kept header";
    ksn_id3_v2_header flags;
    flags.extendedHeader = 1;
    ASSERT_EQ(ksn_id3_v2_set_header_flag_info(&k.ctx, &flags), KSN_OK);
    ASSERT_EQ(ksn_id3_v2_edit_end(&k.ctx), KSN_OK);
    Bytes f = ReadFile(path);
    EXPECT_EQ(f[5], 0x40);
    EXPECT_EQ(SyncsafeAt(f, 6), size);
    // Kept without its stale CRC; the padding field tells the room left.
    EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 20), Cat({Be(6, 4), Bytes{0, 0}, Be(size - 10 - 12, 4)}));
    EXPECT_EQ(k.Data("TIT2"), Text("t"));

    ASSERT_EQ(ksn_id3_v2_edit_begin(&k.ctx), KSN_OK);
    ASSERT_EQ(ksn_id3_v2_remove_extended_header(&k.ctx), KSN_OK);
    ASSERT_EQ(ksn_id3_v2_edit_end(&k.ctx), KSN_OK);
    f = ReadFile(path);
    EXPECT_EQ(f[5], 0);
    EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 14), Id("TIT2"));
    EXPECT_EQ(f.size(), 10u + size);
}

TEST_F(KsnId3Test, DsfContainerGetsPointerOnlyWhenATagIsWrittenAndGrowsSafely)
{
    // Offset 12 holds the file length and offset 20 the metadata pointer, both little-endian and
    // eight bytes wide. An edit may change the bytes from 12 to 27, while the rest of the image
    // has to stay.
    const Bytes dsf = Dsf(0);
    const std::string path = Put(dsf, "a.dsf");
    {
        Context k(path);
        ASSERT_EQ(k.result, KSN_OK);
    }
    EXPECT_EQ(ReadFile(path), dsf); // opening alone changes nothing
    {
        Context k(path);
        ASSERT_EQ(ksn_id3_v2_edit_begin(&k.ctx), KSN_OK);
        ASSERT_EQ(k.Add("TIT2", Text("small")), KSN_OK);
        ASSERT_EQ(ksn_id3_v2_edit_end(&k.ctx), KSN_OK);
    }
    Bytes f = ReadFile(path);
    EXPECT_EQ(GetLe(f, 20, 8), dsf.size());
    EXPECT_EQ(GetLe(f, 12, 8), f.size());
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 12), Bytes(dsf.begin(), dsf.begin() + 12));
    {
        // Growing past the padding rebuilds the file with the pointer on the new tag.
        Context k(path);
        ASSERT_EQ(ksn_id3_v2_edit_begin(&k.ctx), KSN_OK);
        ASSERT_EQ(k.Add("APIC", Bytes(5000, 0xAB)), KSN_OK);
        ASSERT_EQ(ksn_id3_v2_edit_end(&k.ctx), KSN_OK);
    }
    f = ReadFile(path);
    EXPECT_EQ(GetLe(f, 20, 8), dsf.size());
    EXPECT_EQ(GetLe(f, 12, 8), f.size());
    EXPECT_EQ(Bytes(f.begin() + 28, f.begin() + static_cast<long>(dsf.size())), Bytes(dsf.begin() + 28, dsf.end()));
    Context k(path, KSN_ID3_MODE_READ);
    EXPECT_EQ(k.Data("TIT2"), Text("small"));
    EXPECT_EQ(k.Data("APIC"), Bytes(5000, 0xAB));
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(KsnId3Test, PointerPastTheEndNeverExtendsTheFile)
{
    // 1 << 30 points a full GiB in, far beyond a file of some kilobytes. Reading fails there, but
    // an edit puts the tag at the real end and corrects the pointer.
    const Bytes dsf = Dsf(1u << 30);
    const std::string path = Put(dsf, "p.dsf");
    Context k(path);
    ksn_id3_v2_header h;
    EXPECT_EQ(ksn_id3_v2_get_header(&k.ctx, &h), KSN_E_READ);
    ASSERT_EQ(ksn_id3_v2_edit_begin(&k.ctx), KSN_OK);
    ASSERT_EQ(k.Add("TIT2", Text("t")), KSN_OK);
    ASSERT_EQ(ksn_id3_v2_edit_end(&k.ctx), KSN_OK);
    const Bytes f = ReadFile(path);
    EXPECT_EQ(GetLe(f, 20, 8), dsf.size());
    EXPECT_LT(f.size(), dsf.size() + 2048);
}

TEST_F(KsnId3Test, FailedRebuildLeavesTheOriginalIntact)
{
    const Bytes plain = Cat({Tag(3, 0, Frame23("TIT2", Text("keep")), 16), kAudio});
    // This file carries its tag behind the sound data, the other one before it, so both layouts
    // meet the write error.
    const Bytes dsfTagged = [] {
        Bytes d = Dsf(0);
        const uint64_t at = d.size();
        for (int i = 0; i < 8; ++i)
            d[20 + i] = static_cast<unsigned char>(at >> (8 * i));
        return Cat({d, Tag(3, 0, Frame23("TIT2", Text("keep")), 16)});
    }();
    for (const Bytes& original : {plain, dsfTagged}) {
        const std::string path = Put(original, "keep.bin");
        Context k(path);
        ASSERT_EQ(ksn_id3_v2_edit_begin(&k.ctx), KSN_OK);
        ASSERT_EQ(k.Add("APIC", Bytes(20000, 1)), KSN_OK);
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // With SIGXFSZ at its default the write past the limit would end the process; ignored, the
        // write just fails and edit_end can return an error.
        auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Just the soft limit goes down, so it can be raised again without privileges. The new
        // frame alone has 20000 bytes, so a rebuild cannot fit into 12000.
        small.rlim_cur = 12000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int r = ksn_id3_v2_edit_end(&k.ctx);
        // The limit and the handler go back before the checks, so that neither these nor the next
        // round's Put run under them.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(r, KSN_E_WRITE);
        EXPECT_EQ(ReadFile(path), original);
        EXPECT_EQ(FilesInFolder(), 1u);
    }
}

TEST_F(KsnId3Test, Id3v1Year)
{
    Bytes v1(128, ' ');
    std::memcpy(v1.data(), "TAG", 3);
    std::memcpy(v1.data() + 93, "1987", 4);
    Bytes noTag(300, 0);
    struct Case {
        Bytes file;
        int result;
        int year;
    };
    // 100 bytes are too few for the 128-byte trailer, so seeking back from the end fails; 300
    // zeros are long enough but lack TAG. In both cases the year stays 0.
    const Case cases[] = {{Cat({kAudio, v1}), KSN_OK, 1987}, {Bytes(100, 0), KSN_E_SEEK, 0}, {noTag, KSN_E_NOTFOUND, 0}};
    for (const Case& c : cases) {
        Context k(Put(c.file), KSN_ID3_MODE_READ);
        int year = 0;
        EXPECT_EQ(ksn_id3_v1_get_year(&k.ctx, &year), c.result);
        EXPECT_EQ(year, c.year);
    }
}

TEST_F(KsnId3Test, ArgumentsModesAndMissingFiles)
{
    ksn_id3_context ctx;
    EXPECT_EQ(ksn_id3_create_context(nullptr, 0, nullptr, &ctx), KSN_E_PARAM);
    EXPECT_EQ(ksn_id3_create_context(m_dir.File("x").c_str(), KSN_ID3_MODE_CREATE, nullptr, &ctx), KSN_E_PARAM);
    EXPECT_EQ(ksn_id3_create_context(m_dir.File("missing").c_str(), 0, nullptr, &ctx), KSN_E_NOTFOUND);
    const std::string folder = m_dir.File("sub");
    std::filesystem::create_directory(folder);
    EXPECT_EQ(ksn_id3_create_context(folder.c_str(), 2, nullptr, &ctx), KSN_E_NOTFOUND);
    EXPECT_EQ(ksn_id3_v2_get_header(nullptr, nullptr), KSN_E_PARAM);

    // Mode 1 writes a fresh tag with the padding asked for; read mode refuses edits.
    ksn_id3_init init;
    init.padding = 64;
    const std::string made = m_dir.File("new.tag");
    ASSERT_EQ(ksn_id3_create_context(made.c_str(), KSN_ID3_MODE_CREATE, &init, &ctx), KSN_OK);
    EXPECT_EQ(ksn_id3_destroy_context(&ctx), KSN_OK);
    EXPECT_EQ(ReadFile(made), Tag(3, 0, {}, 64));
    // Creating refuses a name that exists, so a finished tag is not overwritten.
    EXPECT_EQ(ksn_id3_create_context(made.c_str(), KSN_ID3_MODE_CREATE, &init, &ctx), KSN_E_OPEN);
    Context ro(made, KSN_ID3_MODE_READ);
    EXPECT_NE(ksn_id3_v2_edit_begin(&ro.ctx), KSN_OK);
}

} // namespace
