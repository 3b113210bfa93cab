/*
 * Exercises CMtDom, CMtDomCursor and the attribute helpers against real files and documents built
 * in memory. A document comes either from LoadRoot, which writes XML text and loads it, or from
 * GetRoot followed by AppendElement at the current node; the helpers then work on the nodes this
 * gives. The cases fix the limits callers depend on: what a failed read does to its output
 * argument, what a failed Load leaves in the document, and what a failed Save leaves on disk.
 */
#include "model/formats/CMtDom.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "model/formats/XmlAttributes.h"
#include "model/helpers/tests/ScopedTempFolder.h"

namespace {

// Binary mode matters for the check on line breaks, which must see the bytes as Save wrote them.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the caller goes on to load it.
    std::ofstream(path, std::ios::binary) << text;
}

// The node returned is a handle into dom and holds no data of its own, so it must not be used once
// dom has been replaced by another load or destroyed.
CMtDomNode LoadRoot(CMtDom& dom, ScopedTempFolder& folder, const std::string& xml)
{
    WriteText(folder / "in.xml", xml);
    EXPECT_EQ(dom.Load(folder / "in.xml"), S_OK);
    return dom.GetChild(0);
}

std::string Repeat(const std::string& unit, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += unit;
    return s;
}

} // namespace

TEST(CMtDomTest, IntAndDoubleAttributesReadAsTheCConversionsDo)
{
    struct Case {
        const char* text;
        HRESULT intResult;
        int intValue;
        HRESULT doubleResult;
        double doubleValue;
    };
    // Defaults before each read: int 77, double -3.5.
    const Case cases[] = {
        {"44100", S_OK, 44100, S_OK, 44100.0},
        {"  -1", S_OK, -1, S_OK, -1.0},
        {"+12", S_OK, 12, S_OK, 12.0},
        {"12abc", S_OK, 12, S_OK, 12.0},
        {"2.75", S_OK, 2, S_OK, 2.75},
        {"abc", S_OK, 77, E_FAIL, -3.5},
        {"", S_OK, 77, E_FAIL, -3.5},
        {"99999999999", S_OK, 77, S_OK, 99999999999.0},
    };
    ScopedTempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CMtDom dom;
        // The result is dropped: each document built here without loading a file starts with this
        // call, so that GetCurrent gives a node to append to.
        dom.GetRoot();
        CMtDomNode e = dom.AppendElement(dom.GetCurrent(), "e");
        ASSERT_EQ(XmlSetAttribute(e, "v", c.text), S_OK);
        int i = 77;
        double d = -3.5;
        EXPECT_EQ(XmlGetIntAttribute(e, "v", i), c.intResult);
        EXPECT_EQ(i, c.intValue);
        EXPECT_EQ(XmlGetDoubleAttribute(e, "v", d), c.doubleResult);
        EXPECT_DOUBLE_EQ(d, c.doubleValue);
        // Missing attributes: the integer reports 1, the double E_FAIL; both keep defaults.
        i = 5;
        d = 6.0;
        // S_FALSE is 1 and not negative, so a caller that tests only for negative results takes a
        // missing integer for a success with its default.
        EXPECT_EQ(XmlGetIntAttribute(e, "none", i), S_FALSE);
        EXPECT_EQ(XmlGetDoubleAttribute(e, "none", d), E_FAIL);
        EXPECT_EQ(i, 5);
        EXPECT_EQ(d, 6.0);
    }
}

TEST(CMtDomTest, AttributeLengthLimitCountsUtf16Units)
{
    struct Case {
        std::string value;
        bool accepted;
    };
    // The limit counts neither bytes nor characters. 254 two-byte letters are 508 bytes but 254
    // units and pass; 127 characters outside the basic plane are also 508 bytes and, at two units
    // each, 254 units; one more makes 256 and is refused.
    const Case cases[] = {
        {Repeat("a", 254), true},
        {Repeat("a", 255), false},
        {Repeat("\xC3\xA9", 254), true},           // two bytes, one unit each
        {Repeat("\xF0\x9F\x8E\xB5", 127), true},  // surrogate pairs: 254 units
        {Repeat("\xF0\x9F\x8E\xB5", 128), false},
    };
    for (const Case& c : cases) {
        CMtDom dom;
        dom.GetRoot();
        CMtDomNode e = dom.AppendElement(dom.GetCurrent(), "anything");
        // Writing has no such limit: the values that are refused below are stored without an
        // error.
        ASSERT_EQ(XmlSetAttribute(e, "name", c.value), S_OK);
        std::string out = "old";
        EXPECT_EQ(XmlGetAttribute(e, "name", out), c.accepted ? S_OK : E_FAIL) << c.value.size();
        EXPECT_EQ(out, c.accepted ? c.value : std::string());
    }
}

TEST(CMtDomTest, NumbersAreWrittenInFixedForms)
{
    CMtDom dom;
    dom.GetRoot();
    CMtDomNode e = dom.AppendElement(dom.GetCurrent(), "e");
    ASSERT_EQ(XmlSetIntAttribute(e, "a", -1), S_OK);
    ASSERT_EQ(XmlSetIntAttribute(e, "b", 44100), S_OK);
    ASSERT_EQ(XmlSetDoubleAttribute(e, "c", 88200), S_OK);
    ASSERT_EQ(XmlSetDoubleAttribute(e, "d", 0.5), S_OK);
    // In fixed notation 1e300 has 301 digits before the point and needs 308 characters, so what is
    // stored is its first 99.
    ASSERT_EQ(XmlSetDoubleAttribute(e, "huge", 1e300), S_OK);
    EXPECT_STREQ(e.attribute("a").value(), "-1");
    EXPECT_STREQ(e.attribute("b").value(), "44100");
    EXPECT_STREQ(e.attribute("c").value(), "88200.000000");
    EXPECT_STREQ(e.attribute("d").value(), "0.500000");
    EXPECT_EQ(std::string(e.attribute("huge").value()).size(), 99u);
    // Attribute operations on a node that is not an element change nothing.
    CMtDomNode text = e.append_child(pugi::node_pcdata);
    std::string out = "kept";
    EXPECT_EQ(XmlSetAttribute(text, "a", "1"), E_FAIL);
    EXPECT_EQ(XmlGetAttribute(text, "a", out), E_FAIL);
    // Unlike a value that is too long, which empties the output, the wrong kind of node leaves it
    // alone.
    EXPECT_EQ(out, "kept");
}

TEST(CMtDomTest, SavedDocumentLoadsBackAndWalksByCursor)
{
    ScopedTempFolder folder;
    const std::string path = folder / "doc.xml";
    {
        CMtDom dom;
        dom.GetRoot();
        CMtDomNode root = dom.AppendElement(dom.GetCurrent(), "QVLDProject");
        ASSERT_EQ(XmlSetAttribute(root, "name", "Tom & \"Jerry\" <live>"), S_OK);
        // Moves the point of insertion: the next two elements become children of the root instead
        // of its siblings.
        dom.SetCurrent(root);
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // letter e is one.
        ASSERT_EQ(XmlSetText(dom.AppendElement(dom.GetCurrent(), "name"), "Stra\xC3\x9F" "e"), S_OK);
        (void)dom.AppendElement(dom.GetCurrent(), "SONG");
        ASSERT_EQ(dom.Save(path), S_OK);
    }
    const std::string text = ReadAll(path);
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // the prefix.
    EXPECT_EQ(text.rfind("<QVLDProject", 0), 0u) << text;  // no declaration
    EXPECT_EQ(text.find('\n'), std::string::npos);

    CMtDom dom;
    ASSERT_EQ(dom.Load(path), S_OK);
    EXPECT_EQ(dom.GetFilePath(), path);
    CMtDomNode root = dom.GetChild(0);
    EXPECT_TRUE(XmlIsElement(root, "qvldproject"));
    EXPECT_FALSE(dom.GetChild(1));
    std::string name;
    EXPECT_EQ(XmlGetAttribute(root, "name", name), S_OK);
    EXPECT_EQ(name, "Tom & \"Jerry\" <live>");

    dom.PushCursor(std::make_unique<CMtDomCursor>(root));
    CMtDomCursor* top = dom.GetTopCursor();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->GetCount(), 2);
    EXPECT_EQ(XmlGetText(top->GetChild(0)), "Stra\xC3\x9F" "e");
    EXPECT_TRUE(XmlIsElement(top->GetChild(1), "song"));
    EXPECT_FALSE(top->GetChild(2));
    EXPECT_FALSE(top->GetChild(-1));
    dom.PopCursor();
    EXPECT_EQ(dom.GetTopCursor(), nullptr);
    dom.PopCursor();  // nothing on an empty stack
}

TEST(CMtDomTest, CommentsAndTextNeverMatchAnElementName)
{
    ScopedTempFolder folder;
    CMtDom dom;
    // The three children are a comment, an element and a text. pugixml drops comments unless told
    // otherwise, so the count of 3 also shows that Load keeps them and that indices include them.
    CMtDomNode root = LoadRoot(dom, folder, "<song><!--song--><song/>song</song>");
    CMtDomCursor cursor(root);
    ASSERT_EQ(cursor.GetCount(), 3);
    EXPECT_FALSE(XmlIsElement(cursor.GetChild(0), "song"));
    EXPECT_TRUE(XmlIsElement(cursor.GetChild(1), "song"));
    EXPECT_FALSE(XmlIsElement(cursor.GetChild(2), "song"));
    // The comment's content is not part of the text, or the result would hold the word twice.
    EXPECT_EQ(XmlGetText(root), "song");
}

TEST(CMtDomTest, LoadFailures)
{
    ScopedTempFolder folder;
    CMtDom dom;
    CMtDomNode root = LoadRoot(dom, folder, "<a><b/></a>");
    ASSERT_TRUE(root);
    // A missing file changes nothing.
    EXPECT_LT(dom.Load(folder / "missing.xml"), 0);
    EXPECT_EQ(dom.GetFilePath(), folder / "in.xml");
    EXPECT_TRUE(XmlIsElement(dom.GetChild(0), "a"));
    // A file that does not parse leaves an empty document as current node.
    WriteText(folder / "bad.xml", "<a><b></a>");
    EXPECT_EQ(dom.Load(folder / "bad.xml"), E_FAIL);
    EXPECT_EQ(dom.GetFilePath(), folder / "bad.xml");
    // pugixml keeps the part of a tree it parsed before an error, so Load has to clear it; without
    // that the unfinished element a would be found as child 0.
    EXPECT_EQ(dom.GetCurrent().type(), pugi::node_document);
    EXPECT_FALSE(dom.GetChild(0));
}

TEST(CMtDomTest, SaveReplacesAtomicallyAndRefusesReadOnlyTargets)
{
    ScopedTempFolder folder;
    const std::string path = folder / "p.smp";
    CMtDom dom;
    dom.GetRoot();
    (void)dom.AppendElement(dom.GetCurrent(), "new");

    WriteText(path, "<old/>");
    ASSERT_EQ(dom.Save(path), S_OK);
    EXPECT_EQ(ReadAll(path), "<new/>");

    WriteText(path, "<old/>");
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    EXPECT_LT(dom.Save(path), 0);
    // A refused save must leave the old content whole, not an emptied or half-written file.
    EXPECT_EQ(ReadAll(path), "<old/>");

    EXPECT_LT(dom.Save(folder / "no-such-folder/p.smp"), 0);
    EXPECT_LT(dom.Save(folder.Path()), 0);  // a folder is not replaced
    // Nothing but the target is left in the folder.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        ++entries;
    // Two saves into this folder failed and one succeeded, so a temporary file left behind on
    // either path would raise the count above 1.
    EXPECT_EQ(entries, 1u);
}
