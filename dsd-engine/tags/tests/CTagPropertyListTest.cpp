/*
 * Checks the property list, the tag parser and the DSD file reader and writer against small tag
 * images built byte by byte in memory. Frames are nested into a tag, the tag is put alone or
 * behind a DSF image, and the fixture writes the result into a temporary folder. Besides the round
 * trip, tests compare raw frame bytes fetched by FrameOf. The list is both input and output: a
 * save empties it and a load fills it again, so properties have to be put anew before a further
 * save.
 */
#include "dsd-engine/tags/CId3parser.h"
#include "dsd-engine/tags/CTagPropertyList.h"

#include "dsd-engine/io/CDSDFileIn.h"
#include "dsd-engine/io/CDSDFileOut.h"
#include "dsd-engine/io/tests/DsdTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace dsdtest;

namespace {

// ID3v2 tag sizes put seven bits in each of four bytes, so no size byte has its top bit set. For
// example 257 becomes 0, 0, 2, 1, as 257 is 2 * 128 + 1.
Bytes Syncsafe(uint32_t v)
{
    return {static_cast<unsigned char>((v >> 21) & 0x7F), static_cast<unsigned char>((v >> 14) & 0x7F),
            static_cast<unsigned char>((v >> 7) & 0x7F), static_cast<unsigned char>(v & 0x7F)};
}
Bytes Str(const char* s) { return Bytes(s, s + std::strlen(s)); }
Bytes Frame23(const char* id, const Bytes& body) { return Cat({Id(id), Be(body.size(), 4), Bytes{0, 0}, body}); }
Bytes Frame22(const char* id, const Bytes& body) { return Cat({Str(id), Be(body.size(), 3), body}); }
// The size in the header leaves out the header's own ten bytes but takes in the padding, so a
// later save can grow frames into these zeros without moving what follows.
Bytes Tag(unsigned char major, const Bytes& frames, size_t padding = 32)
{
    return Cat({Bytes{'I', 'D', '3', major, 0, 0}, Syncsafe(static_cast<uint32_t>(frames.size() + padding)), frames,
                Bytes(padding, 0)});
}
Bytes Text0(const char* s) { return Cat({Bytes{0}, Str(s)}); }

// A DSF file (no tag) followed by `tag` with the metadata pointer on it.
Bytes DsfWith(const Bytes& tag)
{
    DsfFields f;
    f.payload = Bytes(8192, 0x69);
    Bytes b = MakeDsf(f);
    // The pointer is the length of the image before the tag is appended, hence the tag's first
    // byte, stored lowest byte first. With an empty tag it stays as MakeDsf wrote it.
    if (!tag.empty())
        for (int i = 0; i < 8; ++i)
            b[20 + i] = static_cast<unsigned char>(b.size() >> (8 * i));
    return Cat({b, tag});
}

double Ole(int y, int m, int d)
{
    double v = 0;
    EXPECT_TRUE(OleDateFromYmd(y, m, d, &v));
    return v;
}

// The first frame `id` of the file's tag, read through the library.
Bytes FrameOf(const std::string& path, const char* id, int index = 0)
{
    ksn_id3_context ctx;
    EXPECT_EQ(ksn_id3_create_context(path.c_str(), KSN_ID3_MODE_READ, nullptr, &ctx), KSN_OK);
    Bytes b(1 << 16);
    // The count goes in as the room in the buffer and comes back as the frame's length. A frame
    // that can't be read gives an empty result, which still differs from a frame holding one zero
    // byte.
    unsigned n = static_cast<unsigned>(b.size());
    if (ksn_id3_v2_get_frame_data(&ctx, KsnFrameId(id), index, &n, b.data()) != KSN_OK)
        n = 0;
    b.resize(n);
    (void)ksn_id3_destroy_context(&ctx);
    return b;
}

class CTagPropertyListTest : public ::testing::Test {
protected:
    std::string Put(const Bytes& b, const char* name = "t.dsf")
    {
        const std::string path = m_dir.File(name);
        WriteFile(path, b);
        return path;
    }
    TempDir m_dir;
    CTagPropertyList m_list;
};

TEST_F(CTagPropertyListTest, SaveAndLoadRoundTripEveryPropertyAndPickEncodings)
{
    const std::string path = Put(DsfWith({}));
    // The first two characters do not fit Latin-1, so this text has to be stored as UTF-16, while
    // the accented letter in the other properties still fits in one byte.
    const std::u16string title = u"\u97f3\u697d title";
    ASSERT_EQ(m_list.PutText(eTagTitle, title.c_str()), S_OK);
    for (long id : {eTagTrack, eTagIsrc, eTagGenre, eTagCopyright, eTagAlbum, eTagArtist, eTagArtistUrl, eTagComposer})
        ASSERT_EQ(m_list.PutText(id, (u"v\u00e9" + std::u16string(1, static_cast<char16_t>(u'0' + id))).c_str()), S_OK);
    const Bytes picture = {0xFF, 0xD8, 1, 2, 3, 0, 4};
    ASSERT_EQ(m_list.PutBinary(eTagPicture, picture.data(), static_cast<long>(picture.size())), S_OK);
    ASSERT_EQ(m_list.PutDate(eTagDate, Ole(2006, 3, 5)), S_OK);
    ASSERT_EQ(m_list.Save(path.c_str()), S_OK);
    EXPECT_EQ(m_list.GetDate(eTagDate, nullptr), E_FAIL); // Save empties the list

    EXPECT_EQ(FrameOf(path, "TIT2"), Cat({Bytes{1, 0xFF, 0xFE, 0xF3, 0x97, 0x7D, 0x69}, Bytes{' ', 0, 't', 0, 'i', 0, 't', 0, 'l', 0, 'e', 0}}));
    EXPECT_EQ(FrameOf(path, "TALB"), Cat({Bytes{0, 'v', 0xE9, '5'}}));
    EXPECT_EQ(FrameOf(path, "WOAR"), Cat({Bytes{'v', 0xE9, '7'}}));
    EXPECT_EQ(FrameOf(path, "TYER"), Text0("2006"));
    EXPECT_EQ(FrameOf(path, "TDAT"), Text0("0305"));
    // Encoding 0, an empty MIME type, picture type 3 and an empty description come before the
    // picture bytes.
    EXPECT_EQ(FrameOf(path, "APIC"), Cat({Bytes{0, 0, 3, 0}, picture}));

    ASSERT_EQ(m_list.Load(path.c_str()), S_OK);
    std::u16string text;
    ASSERT_EQ(m_list.GetText(eTagTitle, &text), S_OK);
    EXPECT_EQ(text, title);
    ASSERT_EQ(m_list.GetText(eTagComposer, &text), S_OK);
    EXPECT_EQ(text, u"v\u00e98");
    unsigned char* data = nullptr;
    long size = 0;
    ASSERT_EQ(m_list.GetBinary(eTagPicture, &data, &size), S_OK);
    EXPECT_EQ(Bytes(data, data + size), picture);
    delete[] data;
    double date = 0;
    ASSERT_EQ(m_list.GetDate(eTagDate, &date), S_OK);
    EXPECT_EQ(date, Ole(2006, 3, 5));
}

TEST_F(CTagPropertyListTest, SaveTouchesOnlyWhatIsStored)
{
    const Bytes original = DsfWith(Tag(3, Frame23("TALB", Text0("kept"))));
    const std::string path = Put(original);
    ASSERT_EQ(m_list.Save(path.c_str()), S_OK); // empty list: file untouched
    EXPECT_EQ(ReadFile(path), original);

    // The artist frame needs 10 + 3 bytes and the empty title 10 + 1, together 24, which the 32
    // bytes of padding can take, so the file keeps its length.
    ASSERT_EQ(m_list.PutText(eTagArtist, u"me"), S_OK);
    ASSERT_EQ(m_list.Save(path.c_str()), S_OK);
    EXPECT_EQ(FrameOf(path, "TALB"), Text0("kept"));
    EXPECT_EQ(FrameOf(path, "TPE1"), Text0("me"));
    EXPECT_EQ(FrameOf(path, "TIT2"), Bytes{0}); // an empty title joins a tag without one
    EXPECT_EQ(ReadFile(path).size(), original.size()); // fitted into the padding

    EXPECT_EQ(m_list.Load(m_dir.File("missing.dsf").c_str()), TAG_E_NOFILE);
    EXPECT_EQ(m_list.Load(m_dir.File("").c_str()), TAG_E_NOFILE);
    ASSERT_EQ(m_list.PutText(eTagTitle, u"x"), S_OK);
    EXPECT_EQ(m_list.Save(m_dir.File("missing.dsf").c_str()), TAG_E_NOFILE);
    // The text after << is printed when the check fails: the list has to be empty after a failed
    // save too, so a second try needs its properties put again.
    EXPECT_EQ(m_list.GetText(eTagTitle, nullptr), E_FAIL) << "items kept after a failed save";
}

TEST_F(CTagPropertyListTest, V24TagIsRefusedForSavingAndLeftIntact)
{
    Bytes v24 = DsfWith(Tag(3, Frame23("TIT2", Text0("four"))));
    // The untagged image has the length at which the tag starts, and the three bytes of ID3 come
    // before the version.
    v24[DsfWith({}).size() + 3] = 4; // major version of the tag
    const std::string path = Put(v24);
    ASSERT_EQ(m_list.Load(path.c_str()), S_OK);
    std::u16string text;
    EXPECT_EQ(m_list.GetText(eTagTitle, &text), E_FAIL); // reads as having no frames
    ASSERT_EQ(m_list.PutText(eTagTitle, u"new"), S_OK);
    // Loading accepts this tag and just finds nothing in it, while saving has to refuse, because a
    // rewrite from that empty view would drop the frame that is there.
    EXPECT_EQ(m_list.Save(path.c_str()), TAG_E_UNSUPPORTED);
    EXPECT_EQ(ReadFile(path), v24);
}

TEST_F(CTagPropertyListTest, DatesReadFromYearDateAndId3v1Frames)
{
    // An ID3v1 trailer is the last 128 bytes of a file. The year sits at 93, after the three bytes
    // TAG and three fields of 30 bytes.
    Bytes v1(128, ' ');
    std::memcpy(v1.data(), "TAG", 3);
    std::memcpy(v1.data() + 93, "1987", 4);
    struct Case {
        const char* name;
        Bytes file;
        double date; // kTagNoDate: none
    };
    // A year alone stands for 1 January. 29 February 2005 does not exist, so that case yields no
    // date at all rather than falling back to the year. The trailer case has no year frame in its
    // ID3v2 tag, so the year comes from the ID3v1 block.
    const Case cases[] = {
        {"year only", Tag(3, Frame23("TYER", Text0("1999"))), Ole(1999, 1, 1)},
        {"year and date", Tag(3, Cat({Frame23("TYER", Text0("2006")), Frame23("TDAT", Text0("0305"))})), Ole(2006, 3, 5)},
        {"year below 1000", Tag(3, Frame23("TYER", Text0("0999"))), kTagNoDate},
        {"invalid day", Tag(3, Cat({Frame23("TYER", Text0("2005")), Frame23("TDAT", Text0("0229"))})), kTagNoDate},
        {"v1 trailer", Cat({Tag(3, Frame23("TIT2", Text0("t"))), v1}), Ole(1987, 1, 1)},
        {"v22", Tag(2, Cat({Frame22("TYE", Text0("2000")), Frame22("TDA", Text0("1231"))})), Ole(2000, 12, 31)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CId3parser parser;
        ASSERT_EQ(parser.Open(Put(c.file, "d.mp3").c_str(), 1), S_OK);
        double date = 0;
        const HRESULT hr = parser.GetDate(kFrameDate, &date);
        if (c.date == kTagNoDate) {
            EXPECT_EQ(hr, TAG_E_NOTPRESENT);
        } else {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(date, c.date);
        }
    }
    EXPECT_EQ(Ole(1899, 12, 30), 0.0);
    // 1 January 100 is the first day of the OLE date range, and its value doubles as the mark for
    // no date, so the two cannot be told apart.
    EXPECT_EQ(Ole(100, 1, 1), kTagNoDate);
    int y = 0, m = 0, d = 0;
    ASSERT_TRUE(YmdFromOleDate(Ole(2000, 2, 29), &y, &m, &d));
    EXPECT_EQ(y * 10000 + m * 100 + d, 20000229);
}

TEST_F(CTagPropertyListTest, V22FramesUrlsAndPictures)
{
    const Bytes jpg = {0xFF, 0xD8, 0, 9};
    // A v2.2 picture frame holds an encoding byte, a three-letter format without terminator, the
    // picture type, the description with its zero, then the data. The hundred sevens lie behind
    // the tag and must survive a save.
    const Bytes file = Cat({Tag(2, Cat({Frame22("TT2", Text0("Caf\xe9")), Frame22("WAR", Str("http://a")),
                                        Frame22("WAR", Str("http://b")),
                                        Frame22("PIC", Cat({Bytes{0}, Str("JPG"), Bytes{3}, Str("desc"), Bytes{0}, jpg}))})),
                            Bytes(100, 7)});
    const std::string path = Put(file, "v22.mp3");
    {
        CId3parser parser;
        ASSERT_EQ(parser.Open(path.c_str(), 1), S_OK);
        EXPECT_EQ(parser.GetVersion(), KSN_ID3_V22);
        CId3parser::TextList texts;
        ASSERT_EQ(parser.GetText(kFrameTitle, &texts), S_OK);
        EXPECT_EQ(texts, CId3parser::TextList{u"Caf\u00e9"});
        ASSERT_EQ(parser.GetText(kFrameArtistUrl, &texts), S_OK);
        EXPECT_EQ(texts, (CId3parser::TextList{u"http://a", u"http://b"}));
        CId3parser::PictureList pictures;
        ASSERT_EQ(parser.GetPictures(kFramePicture, &pictures), S_OK);
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0]->GetMimeType(), u"image/jpeg");
        Bytes two(2);
        unsigned char* dest = two.data();
        int count = 2;
        ASSERT_EQ(pictures[0]->CopyData(&dest, &count), S_OK);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(two, Bytes(jpg.begin(), jpg.begin() + 2));
        EXPECT_EQ(parser.GetPictures(kFrameTitle, &pictures), TAG_E_BADCODE);
        EXPECT_EQ(parser.Open(path.c_str(), 1), TAG_E_CANNOTOPEN);
    }
    ASSERT_EQ(m_list.Load(path.c_str()), S_OK);
    std::u16string url;
    ASSERT_EQ(m_list.GetText(eTagArtistUrl, &url), S_OK);
    EXPECT_EQ(url, u"http://a");
    ASSERT_EQ(m_list.PutBinary(eTagPicture, jpg.data(), static_cast<long>(jpg.size())), S_OK);
    ASSERT_EQ(m_list.Save(path.c_str()), S_OK);
    // The picture was put as bare bytes, so the three format characters come out as zeros. The tag
    // stays v2.2, with its three-letter ids.
    EXPECT_EQ(FrameOf(path, "PIC"), Cat({Bytes{0, 0, 0, 0, 3, 0}, jpg}));
    EXPECT_EQ(FrameOf(path, "TT2"), Text0("Caf\xe9"));
    const Bytes after = ReadFile(path);
    EXPECT_EQ(Bytes(after.end() - 100, after.end()), Bytes(100, 7));
}

TEST_F(CTagPropertyListTest, FileUnitsCarryUtf8TagsIntoAndOutOfDsfFiles)
{
    const std::string path = m_dir.File("rec.dsf");
    {
        CDSDFileOut out;
        ASSERT_TRUE(out.Initialize(256, 44100.0f, true));
        ASSERT_TRUE(out.OpenFile(path.c_str()));
        // The text is UTF-8 here. The euro sign lies outside Latin-1, so the round trip covers the
        // wider encoding as well as the conversion.
        ASSERT_TRUE(out.PutProperty(eTagTitle, "R\xc3\xa9sum\xc3\xa9 \xe2\x82\xac"));
        ASSERT_TRUE(out.PutProperty(eTagDate, Ole(2024, 7, 1)));
        ASSERT_TRUE(out.Start(-1, 0, -1));
        Planes planes(256);
        for (int i = 0; i < 4; ++i) {
            planes.FillPattern(i * 256, 256);
            ASSERT_TRUE(out.Process(i * 256, planes.in, planes.out));
        }
        ASSERT_TRUE(out.CloseFile());
        (void)out.Uninitialize();
    }
    CDSDFileIn in;
    ASSERT_TRUE(in.Initialize(256, 44100.0f, true));
    ASSERT_TRUE(in.OpenFile(path.c_str(), 32, 32));
    // One packet frame carries 64 one-bit samples per channel, so four packets of 256 frames give
    // 65536 samples.
    EXPECT_EQ(in.GetDSDHeader()->l64SampleCount, 4u * 256 * 64);
    char* title = nullptr;
    ASSERT_TRUE(in.GetProperty(eTagTitle, &title));
    EXPECT_STREQ(title, "R\xc3\xa9sum\xc3\xa9 \xe2\x82\xac");
    delete[] title;
    double date = 0;
    ASSERT_TRUE(in.GetProperty(eTagDate, &date));
    EXPECT_EQ(date, Ole(2024, 7, 1));
    EXPECT_TRUE(in.CloseFile());
    (void)in.Uninitialize();
}

TEST_F(CTagPropertyListTest, FileUnitsReportATagThatCouldNotBeSaved)
{
    // The file is moved away before the close, so the tag cannot be written to it.
    const std::string path = m_dir.File("gone.dsf");
    const std::string moved = m_dir.File("moved.dsf");
    {
        CDSDFileOut out;
        ASSERT_TRUE(out.Initialize(256, 44100.0f, true));
        ASSERT_TRUE(out.OpenFile(path.c_str()));
        ASSERT_TRUE(out.PutProperty(eTagTitle, "title"));
        ASSERT_TRUE(out.Start(-1, 0, -1));
        Planes planes(256);
        planes.FillPattern(0, 256);
        ASSERT_TRUE(out.Process(0, planes.in, planes.out));
        // The writer's open file follows the rename, so the sound data ends up under the new name
        // and can be opened below; closing must still report the failed tag.
        ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
        EXPECT_FALSE(out.CloseFile());
        (void)out.Uninitialize();
    }
    CDSDFileIn in;
    ASSERT_TRUE(in.Initialize(256, 44100.0f, true));
    ASSERT_TRUE(in.OpenFile(moved.c_str(), 32, 32));
    ASSERT_TRUE(in.PutProperty(eTagTitle, "title"));
    ASSERT_EQ(std::rename(moved.c_str(), path.c_str()), 0);
    EXPECT_FALSE(in.CloseFile());
    (void)in.Uninitialize();
}

} // namespace

TEST(CId3parserPicture, DescriptionEndsAtItsTerminatorInEitherEncoding)
{
    // The picture starts with a zero byte, so a parser that skips one zero too many after the
    // description loses part of the image and fails the comparison.
    const Bytes png = {0x00, 0x89, 'P', 'N', 'G'};
    struct Case {
        const char* name;
        Bytes description; // encoding byte first, terminator included
    };
    const Case cases[] = {
        {"latin-1", Cat({Bytes{0}, Str("cover"), Bytes{0}})},
        // 'A' is 41 00: its high byte and the terminator's first byte make a zero pair
        // one byte before the real terminator.
        {"utf-16", Bytes{1, 0xFF, 0xFE, 'A', 0, 0, 0}},
        {"utf-16 empty", Bytes{1, 0xFF, 0xFE, 0, 0}},
    };
    for (const auto& c : cases) {
        const Bytes encoding(c.description.begin(), c.description.begin() + 1);
        const Bytes rest(c.description.begin() + 1, c.description.end());
        const Bytes apic = Cat({encoding, Str("image/png"), Bytes{0, 3}, rest, png});
        CId3parser::CPicture picture;
        ASSERT_EQ(picture.ParseApic(reinterpret_cast<const char*>(apic.data()), static_cast<int>(apic.size())), S_OK)
            << c.name;
        EXPECT_EQ(picture.GetMimeType(), u"image/png") << c.name;
        EXPECT_EQ(Bytes(picture.Data(), picture.Data() + picture.GetSize()), png) << c.name;

        const Bytes pic = Cat({encoding, Str("PNG"), Bytes{3}, rest, png});
        // The same object parses a second frame, so the result of the first must be replaced in
        // full.
        ASSERT_EQ(picture.ParsePic(reinterpret_cast<const char*>(pic.data()), static_cast<int>(pic.size())), S_OK)
            << c.name;
        EXPECT_EQ(Bytes(picture.Data(), picture.Data() + picture.GetSize()), png) << c.name;
    }
}
