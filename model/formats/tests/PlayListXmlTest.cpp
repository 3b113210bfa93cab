/*
 * Drives play lists through the XML writer and reader and compares the results as text. Save puts
 * a list under a root element and hands back the stored bytes, Load points the reader at the
 * playlist element of such a file, and Describe flattens a list into one string so that two lists
 * can be compared in one check. Hand-written XML pins down which entries the reader takes, and an
 * empty list pins down the exact bytes written.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "model/formats/CLDReadPlayListXML.h"
#include "model/formats/CLDWritePlayListXML.h"
#include "model/formats/CMtDom.h"
#include "model/formats/XmlAttributes.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/play/CBwPlayList.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Saves the list under a root element and returns the file's text.
std::string Save(CBwPlayList& list, const std::string& path)
{
    CMtDom dom;
    dom.GetRoot();
    CMtDomNode root = dom.AppendElement(dom.GetCurrent(), "QVLDProject");
    // The writer adds its elements below the current node, so the root has to be current first. It
    // must also leave the cursor there on return, which lets a caller append more elements beside
    // the play list.
    dom.SetCurrent(root);
    CLDWritePlayListXML writer(dom);
    list.Accept(writer);
    EXPECT_EQ(dom.GetCurrent(), root);
    EXPECT_EQ(dom.Save(path), S_OK);
    return ReadAll(path);
}

// Reads the "playlist" element of a file's root into `list`.
void Load(CBwPlayList& list, const std::string& path)
{
    CMtDom dom;
    ASSERT_EQ(dom.Load(path), S_OK);
    CMtDomNode playlist = dom.GetChild(0).child("playlist");
    ASSERT_TRUE(playlist);
    // The reader starts from the top cursor, and the one pushed here is the only one: it must
    // still be there after the read, and popping it must leave none.
    dom.PushCursor(std::make_unique<CMtDomCursor>(playlist));
    CLDReadPlayListXML reader(dom);
    list.Accept(reader);
    EXPECT_NE(dom.GetTopCursor(), nullptr);
    dom.PopCursor();
    EXPECT_EQ(dom.GetTopCursor(), nullptr);
}

std::string Describe(const CBwPlayList& list)
{
    std::string out, text;
    (void)list.GetName(text);
    out += text + "/";
    (void)list.GetArtist(text);
    out += text + "/";
    (void)list.GetGenre(text);
    out += text + "|";
    for (int d = 0; d < list.GetDiscCount(); ++d) {
        int32_t first = 0, last = 0, selected = 0;
        std::string name, artist, third;
        (void)list.GetDiscInfo(d, name, artist, third, selected, first, last);
        out += std::to_string(first) + "-" + std::to_string(last) + " " + name + "," + artist + "," +
               std::to_string(selected) + ";";
    }
    out += "|";
    int count = 0;
    (void)list.GetItemCount(count);
    for (int i = 0; i < count; ++i) {
        double s = 0, e = 0;
        (void)list.GetSectionTimes(i, s, e);
        out += XmlFormatDouble(s) + "-" + XmlFormatDouble(e) + " " + list.GetSectionName(i) + "," +
               list.GetSectionArtist(i) + "," + list.GetSectionGenre(i) + ";";
    }
    return out;
}

} // namespace

TEST(PlayListXmlTest, PlayListWritesAndReadsBackEqual)
{
    ScopedTempFolder folder;
    CBwPlayList list;
    ASSERT_EQ(list.SetName("Live & <Loud>"), S_OK);
    ASSERT_EQ(list.SetArtist("Bj\xC3\xB6rk \"B\""), S_OK);
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(list.AddSection(i * 44100.0, i * 44100.0 + 44099.5), S_OK);
        ASSERT_EQ(list.SetSectionName(i, "T" + std::to_string(i)), S_OK);
    }
    ASSERT_EQ(list.SetSectionGenre(8, "Jazz"), S_OK);
    // Both calls return 0 because the result is the disc's place in order of start: the disc at 5
    // is alone at first, and the one at 0 then goes ahead of it. With nine sections, the first
    // disc covers 0 to 4 and the second 5 to 8.
    ASSERT_EQ(list.AddDisc(5, "Second", "B", "", 0), 0);
    ASSERT_EQ(list.AddDisc(0, "First", "A", "", 1), 0);

    const std::string text = Save(list, folder / "p.xml");
    EXPECT_NE(text.find("<disc start=\"0\" end=\"4\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<disc start=\"5\" end=\"8\">"), std::string::npos);
    EXPECT_NE(text.find("<track start=\"0.000000\" end=\"44099.500000\">"), std::string::npos);
    EXPECT_NE(text.find("<genre/>"), std::string::npos);  // empty texts still written

    CBwPlayList back;
    Load(back, folder / "p.xml");
    EXPECT_EQ(Describe(back), Describe(list));
}

TEST(PlayListXmlTest, ReaderCountsOnlyAcceptedEntries)
{
    ScopedTempFolder folder;
    std::ofstream(folder / "p.xml") <<
        "<QVLDProject><playlist><name>N</name>"
        "<disclist><!-- c --><disc start=\"0\" end=\"2\"><name>D0</name><selected>0</selected></disc>"
        "<disc start=\"0\"><name>dup</name></disc><disc start=\"-3\"><name>neg</name></disc>"
        "<disc start=\"3\"><name>D1</name></disc></disclist>"
        "<tracklist><!-- note --><track start=\"0\" end=\"9\"><name>A</name></track><other/>"
        "<track start=\"10\" end=\"19\"><name>B</name><artist>X</artist></track><track/></tracklist>"
        "</playlist></QVLDProject>";
    CBwPlayList list;
    ASSERT_EQ(list.SetGenre("kept"), S_OK);
    Load(list, folder / "p.xml");
    // The second disc at 0 and the one at -3 are dropped, while the empty track counts as a
    // section from 0 to 0. That makes three sections, so the disc starting at 3 ends at 2, an
    // empty range. The missing genre leaves the old one in place, and a disc without a selected
    // element reads as 1.
    EXPECT_EQ(Describe(list), "N//kept|0-2 D0,,0;3-2 D1,,1;|"
                              "0.000000-9.000000 A,,;10.000000-19.000000 B,X,;0.000000-0.000000 ,,;");
}

TEST(PlayListXmlTest, EmptyPlayListWritesEmptyLists)
{
    ScopedTempFolder folder;
    CBwPlayList list;
    EXPECT_EQ(Save(list, folder / "p.xml"),
              "<QVLDProject><playlist><name/><artist/><genre/><disclist/><tracklist/></playlist></QVLDProject>");
    CBwPlayList back;
    Load(back, folder / "p.xml");
    EXPECT_EQ(back.GetDiscCount(), 0);
    EXPECT_EQ(Describe(back), "//||");
}
