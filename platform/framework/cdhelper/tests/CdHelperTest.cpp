/*
 * Exercises the disc image helper and the CD text helper through their COM interfaces, first by
 * direct creation and at the end through the loaded module. Small builders create a configured
 * helper and fail the running test if a setup call is refused. Most tests then walk a table of
 * cases, feed the helper and compare names, encoded bytes or result codes with fixed expectations.
 * The text tests set code pages and length limits before any text is added.
 */
#include "platform/framework/cdhelper/CdHelper.h"

#include "platform/com/ComModule.h"
#include "platform/com/ComPtr.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace platform;
using namespace platform::cdhelper;

ComPtr<ICdDataImageHelper> DataHelper()
{
    // EXPECT is used here because the ASSERT macros return without a value and so do not compile
    // in a function that returns one.
    ComPtr<ICdDataImageHelper> helper;
    EXPECT_EQ(CreateDataImageHelper(nullptr, ICdDataImageHelper::kIid, helper.PutVoid()), S_OK);
    return helper;
}

// The limits apply per category, title first and performer second, and are in force before the
// first AddPair.
ComPtr<ICdTextHelper> TextHelper(std::vector<int32_t> pages, int32_t titleLimit = 256, int32_t performerLimit = 256)
{
    ComPtr<ICdTextHelper> helper;
    EXPECT_EQ(CreateCdTextHelper(nullptr, ICdTextHelper::kIid, helper.PutVoid()), S_OK);
    EXPECT_EQ(helper->SetCodePages(static_cast<int32_t>(pages.size()), pages.data()), S_OK);
    const int32_t categories[] = {kCdTextTitle, kCdTextPerformer};
    const int32_t limits[] = {titleLimit, performerLimit};
    EXPECT_EQ(helper->SetMaxLengths(2, categories, limits), S_OK);
    return helper;
}

// Adds one title and one performer for a single code page; the texts stand in the same order as
// the categories. The ASSERT leaves only this function, so a caller carries on after a failure.
void AddPair(ICdTextHelper& helper, std::u16string title, std::u16string performer, int32_t page = 0)
{
    const int32_t categories[] = {kCdTextTitle, kCdTextPerformer};
    const BStr texts[] = {BStr(title), BStr(performer)};
    ASSERT_EQ(helper.AddTexts(1, &page, 2, categories, texts), S_OK);
}

std::string List(ICdTextHelper& helper, int32_t page, int32_t category)
{
    // The first call has no buffer and only asks for the length, which leaves out the closing
    // zero; the second therefore offers one byte more.
    int32_t length = -1;
    EXPECT_EQ(helper.GetTextList(page, category, &length, 0, nullptr), S_OK);
    // The filler byte is not zero, so the check of the last byte proves that the helper wrote the
    // terminator itself.
    std::string buffer(static_cast<size_t>(length) + 1, '\x7F');
    EXPECT_EQ(helper.GetTextList(page, category, &length, length + 1, buffer.data()), S_OK);
    EXPECT_EQ(buffer.back(), '\0');
    buffer.pop_back();
    return buffer;
}

std::string Utf8(const BStr& text)
{
    return text.Utf8();
}

TEST(CdDataImageHelper, LaysNamesOutByJolietRulesAndKeepsThemUnique)
{
    // Seventy units exceed the Joliet limit of 64. With a four-unit extension, 60 units of the
    // base remain; a "~1" suffix takes two more and leaves 58.
    const std::u16string longBase(70, u'n');
    const std::u16string cut60(60, u'n');
    struct Case {
        std::u16string path;
        bool folder;
        std::u16string expected;
    };
    // The position in this table is also the index given to the helper, shared by files and
    // folders. A renamed folder must show up in the paths below it, as with "music~1", and a
    // folder such as "Deep" may appear in a path without being added itself.
    const std::vector<Case> cases = {
        {u"\\Music", true, u"\\Music"},
        {u"\\Music\\a*b?c.txt", false, u"\\Music\\a_b_c.txt"},
        {u"\\Music\\" + longBase + u".wav", false, u"\\Music\\" + cut60 + u".wav"},
        // Cut to the same 64 units as the one above: made unique again.
        {u"\\Music\\" + longBase + u"x.wav", false, u"\\Music\\" + std::u16string(58, u'n') + u"~1.wav"},
        // Joliet names compare without case.
        {u"\\music", true, u"\\music~1"},
        {u"\\music\\Inner\\x.txt", false, u"\\music~1\\Inner\\x.txt"},
        {u"\\Deep\\" + longBase + u"\\y", false, u"\\Deep\\" + std::u16string(64, u'n') + u"\\y"},
    };
    auto helper = DataHelper();
    ASSERT_EQ(helper->NewImage(), S_OK);
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto index = static_cast<int32_t>(i);
        if (cases[i].folder)
            ASSERT_EQ(helper->AddFolder(index, cases[i].path.c_str()), S_OK);
        else
            ASSERT_EQ(helper->AddFile(index, cases[i].path.c_str(), 5000, 0), S_OK);
    }
    BStr path;
    // Paths can be asked for only after a successful LayOut.
    EXPECT_EQ(helper->GetFolderPath(0, &path), E_UNEXPECTED);
    ASSERT_EQ(helper->LayOut(1), E_INVALIDARG);
    ASSERT_EQ(helper->LayOut(kJolietLayout), S_OK);
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto index = static_cast<int32_t>(i);
        const HRESULT hr = cases[i].folder ? helper->GetFolderPath(index, &path) : helper->GetFilePath(index, &path);
        ASSERT_EQ(hr, S_OK) << i;
        EXPECT_EQ(Utf8(path), Utf16ToUtf8(cases[i].expected)) << i;
    }
    EXPECT_EQ(helper->GetFilePath(0, &path), E_INVALIDARG); // a folder
    // Only the indexes 0 to 6 were added above.
    EXPECT_EQ(helper->GetFolderPath(99, &path), E_INVALIDARG);
    EXPECT_EQ(helper->AddFile(0, u"\\again", 1, 0), E_INVALIDARG);
    EXPECT_EQ(helper->AddFile(50, u"relative", 1, 0), E_INVALIDARG);
}

TEST(CdDataImageHelper, AdjustsVolumeAndFileNames)
{
    auto helper = DataHelper();
    BStr out;
    // The colon becomes an underscore and the name is cut to 16 characters.
    ASSERT_EQ(helper->AdjustVolumeName(u"My:Very Long Volume Name", &out), S_OK);
    EXPECT_EQ(out.Utf8(), "My_Very Long Vol");
    // The base has 81 units with the slash; the cut to 60 removes the slash's replacement, while
    // the extension survives.
    ASSERT_EQ(helper->AdjustFileName((std::u16string(80, u'f') + u"/.mp3").c_str(), &out), S_OK);
    EXPECT_EQ(out.Length(), kJolietNameLength);
    EXPECT_EQ(out.Utf8(), std::string(60, 'f') + ".mp3");
    EXPECT_EQ(helper->AdjustFileName(nullptr, &out), E_POINTER);
}

TEST(CdTextHelper, GivesTheEuropeanListsAsLatin1Bytes)
{
    auto helper = TextHelper({kCdTextEuropean});
    // This pair comes before the first AddTrack and forms the first line of each list; each later
    // pair follows its track.
    AddPair(*helper, u"Caf\u00E9 Album", u"Ren\u00E9e");
    ASSERT_EQ(helper->AddTrack(u"/t/1.wav"), S_OK);
    AddPair(*helper, u"\u03A9mega", u" ");
    ASSERT_EQ(helper->AddTrack(u"/t/2.wav"), S_OK);
    AddPair(*helper, u"Tab\there", u"\u65E5\u672C");
    ASSERT_EQ(helper->Build(1), S_OK);
    EXPECT_EQ(List(*helper, kCdTextEuropean, kCdTextTitle), "Caf\xE9 Album\n?mega\nTab?here");
    // The literal is split because the letter e would otherwise be read as a further hex digit of
    // the escape. The single blank stays as a line of its own.
    EXPECT_EQ(List(*helper, kCdTextEuropean, kCdTextPerformer), "Ren\xE9" "e\n \n??");
    int32_t length = 0;
    EXPECT_EQ(helper->GetTextList(kCdTextJapanese, kCdTextTitle, &length, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(helper->GetTextList(kCdTextEuropean, 2, &length, 0, nullptr), E_INVALIDARG);
    // The title list takes 25 bytes and a terminator, so four bytes are refused.
    char small[4];
    EXPECT_EQ(helper->GetTextList(kCdTextEuropean, kCdTextTitle, &length, sizeof small, small), E_INVALIDARG);
}

TEST(CdTextHelper, GivesTheJapaneseListsInCp932)
{
    auto helper = TextHelper({kCdTextJapanese, kCdTextEuropean});
    AddPair(*helper, u"\u65E5\u672C", u"\uFF71A");   // full-width kanji, half-width katakana
    AddPair(*helper, u"\u0100x", u"\u00E9");           // letters CP932 lacks
    // In code page 932 each of these kanji takes two bytes and the half-width katakana one. No
    // Build is needed before the lists are read.
    EXPECT_EQ(List(*helper, kCdTextJapanese, kCdTextTitle), "\x93\xFA\x96\x7B\n?x");
    EXPECT_EQ(List(*helper, kCdTextJapanese, kCdTextPerformer), "\xB1" "A\n?");
    EXPECT_EQ(List(*helper, kCdTextEuropean, kCdTextTitle), "??\n?x");
}

TEST(CdTextHelper, CheckAnswersFalseWhenATextOrAListIsTooLong)
{
    struct Case {
        const char* name;
        int32_t limit;
        std::vector<std::u16string> titles;
        HRESULT expected;
    };
    // Limits count encoded bytes: two kanji make four and exceed three. Ten titles of 220 bytes
    // with nine line breaks make 2209 and fail, nine with eight make 1988 and pass; the exact
    // bound between them is not tested.
    const std::vector<Case> cases = {
        {"at the limit", 5, {u"abcde", u"x"}, S_OK},
        {"one past the limit", 5, {u"abcdef"}, S_FALSE},
        {"kanji count two bytes", 3, {u"\u65E5\u672C"}, S_FALSE},
        {"list past the writer's bytes", 256, std::vector<std::u16string>(10, std::u16string(220, u'a')), S_FALSE},
        {"list just within", 256, std::vector<std::u16string>(9, std::u16string(220, u'a')), S_OK},
    };
    for (const Case& c : cases) {
        auto helper = TextHelper({kCdTextJapanese}, c.limit);
        for (const auto& title : c.titles)
            AddPair(*helper, title, u"p");
        EXPECT_EQ(helper->Build(0), c.expected) << c.name;
        // Once the texts are cleared, the same helper must build successfully, so a failed check
        // leaves no lasting state.
        ASSERT_EQ(helper->Clear(), S_OK);
        EXPECT_EQ(helper->Build(0), S_OK) << c.name;
    }
}

TEST(CdTextHelper, AdjustsATextToWhatTheBlockHolds)
{
    struct Case {
        std::u16string text;
        int32_t codePage;
        std::u16string expected;
    };
    const std::u16string kanji = u"\u65E5\u672C";
    // Characters the code page lacks are replaced by similar ones, and the tab is dropped. The cut
    // is by encoded bytes: the limit of 20 keeps twenty digits and letters, but only ten of the
    // twelve kanji.
    const std::vector<Case> cases = {
        {u"\u0152uvre \u2013 \u201Cdeux\u201D\t\u2026", 0, u"OEuvre - \"deux\"..."},
        {u"Dvo\u0159\u00E1k \uFF21", kCdTextEuropean, u"Dvor\u00E1k A"},
        {kanji + u"\u0159", kCdTextJapanese, kanji + u"r"},
        {u"0123456789abcdefghijXYZ", 0, u"0123456789abcdefghij"},
        {kanji + kanji + kanji + kanji + kanji + kanji, kCdTextJapanese, kanji + kanji + kanji + kanji + kanji},
    };
    auto helper = TextHelper({kCdTextEuropean, kCdTextJapanese}, 20);
    for (const Case& c : cases) {
        BStr out;
        ASSERT_EQ(helper->AdjustCDText(0, c.text.c_str(), kCdTextTitle, c.codePage, &out), S_OK);
        EXPECT_EQ(out.Utf8(), Utf16ToUtf8(c.expected));
    }
    BStr out;
    EXPECT_EQ(helper->AdjustCDText(1, u"x", 0, 0, &out), E_INVALIDARG);
    EXPECT_EQ(helper->AdjustCDText(0, u"x", 0, 1252, &out), E_INVALIDARG);
}

TEST(CdHelperModule, OffersBothClassesThroughItsClassObjects)
{
    // Declared before the interface pointers, so it is destroyed after them and the module object
    // outlives the helpers created from it.
    std::unique_ptr<ComModule> module;
    ASSERT_EQ(ComModule::Load(QVLD_CD_HELPER_MODULE, module), S_OK);
    ComPtr<ICdDataImageHelper> data;
    ComPtr<ICdTextHelper> text;
    ASSERT_EQ(module->CreateInstance(CLSID_CdDataImageHelper, data), S_OK);
    ASSERT_EQ(module->CreateInstance(CLSID_CdTextHelper, text), S_OK);
    ComPtr<ICdTextHelper> wrong;
    // The class exists but lacks this interface; in the next call an interface id stands where a
    // class id belongs, so no class is found at all.
    EXPECT_EQ(module->CreateInstance(CLSID_CdDataImageHelper, wrong), E_NOINTERFACE);
    EXPECT_EQ(module->CreateInstance(ICdTextHelper::kIid, wrong), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(data->NewImage(), S_OK);
}

} // namespace
