// Discs put together through the access layer and started in Burnwick over its
// scripted engine, which records what reached it.

#include "cdr-writer/TwCsCdrAccess.h"
#include "cdr-writer/tests/CdrTestSupport.h"
#include "model/helpers/CTwCsException.h"
#include "platform/framework/cdhelper/CdHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::ComPtr;
// The drive that the tests in this file write to and abort on.
constexpr uint32_t kUnitD = BurnwickUnderTest::kUnitD;

// Turns a thrown CTwCsException into the HRESULT it carries, and a call that returns normally into
// S_OK. Exceptions of other types are not caught here and fail the test.
HRESULT ResultOf(const std::function<void()>& call)
{
    try {
        call();
        return S_OK;
    } catch (const CTwCsException& e) {
        return e.GetResult();
    }
}

class WritingTest : public testing::Test {
protected:
    // Called by each test rather than from SetUp, so that a test can first change the scripted
    // environment, as the CD-Text test does with japaneseLocale.
    void Start()
    {
        burnwick.Start(folder.Path());
        TwCsCdrPartners partners = burnwick.Partners();
        access = std::make_unique<CTwCsCdrAccess>(std::move(partners));
    }

    // Members are destroyed in reverse order: the access layer goes first, then the engine's
    // support, and the folder with the source files last.
    CdrTempFolder folder;
    BurnwickUnderTest burnwick;
    std::unique_ptr<CTwCsCdrAccess> access;
};

TEST_F(WritingTest, AnAudioDiscReachesTheWriterWithItsCdText)
{
    burnwick.japaneseLocale = true;
    Start();
    const std::string one = folder.MakeFile("one.wav", std::string(44 + 2352, '\0'));
    const std::string two = folder.MakeFile("two.wav", std::string(44 + 2352, '\0'));
    access->NewAudio();
    // CD-Text lines follow the order of the calls: the first names the disc, the next the first
    // track, and so on.
    access->AddCDText("Caf\xC3\xA9 Album", "");
    access->AddAudio(one, 150);
    // 256 characters are still accepted. The performer is two literals because a hex escape would
    // otherwise take the final "e" as another digit.
    access->AddCDText(std::string(256, 't'), "Ren\xC3\xA9" "e");
    access->AddAudio(two, 0);
    // One character more is refused and leaves no line behind, so the Japanese title below still
    // becomes the second track's.
    EXPECT_EQ(ResultOf([&] { access->AddCDText(std::string(257, 't'), "p"); }), E_FAIL);
    access->AddCDText("\xE6\x97\xA5\xE6\x9C\xAC", "x");
    access->WriteAudio(kUnitD, 1, 0, "unused", true);

    primo::CFakeEngine& engine = *burnwick.engine;
    EXPECT_EQ(engine.audioTracks, (std::vector<std::string>{one + " 150", two + " 0"}));
    ASSERT_EQ(engine.cdText.size(), 6u); // European then Japanese: titles, performers, composers
    // Latin-1 and CP932 bytes reach the engine as the helper made them.
    EXPECT_EQ(engine.cdText[0], "Caf\xE9 Album\r\n" + std::string(256, 't') + "\r\n??\r\n");
    // The disc's empty performer arrives as a single blank, which keeps the lines of titles and
    // performers in step.
    EXPECT_EQ(engine.cdText[1], " \r\nRen\xE9" "e\r\nx\r\n");
    EXPECT_EQ(engine.cdText[3], "Caf? Album\r\n" + std::string(256, 't') + "\r\n\x93\xFA\x96\x7B\r\n");
}

TEST_F(WritingTest, ADataDiscGetsItsFoldersThenTheFilesThatHaveASource)
{
    Start();
    const std::string x = folder.MakeFile("x.txt", "hello");
    access->NewDataImage();
    access->AddFolder(0, "\\Docs");
    access->AddFile(1, "\\Docs\\a:b.txt", x);
    access->AddFile(2, "\\Docs\\second.txt", x);
    EXPECT_EQ(ResultOf([&] { access->AddFile(3, "\\" + std::string(240, 'l'), folder.Path() / "missing"); }),
              E_FAIL); // refused before the source is looked at
    // With a short path the source is looked at, and its absence comes back as the Windows "file
    // not found" code.
    EXPECT_EQ(ResultOf([&] { access->AddFile(3, "\\missing", (folder.Path() / "missing").string()); }),
              static_cast<HRESULT>(0x80070002u));
    const std::string volume = "DATA";
    // Two files were added but the source list has one entry: a:b.txt takes it, its colon replaced
    // by an underscore, and second.txt never reaches the engine.
    access->WriteDataImage(kUnitD, 1, 2, {x}, &volume, false, true, 1, 0);
    EXPECT_EQ(burnwick.engine->imageItems,
              (std::vector<std::string>{"folder \\Docs\\", "file \\Docs\\a_b.txt < " + x}));
}

// A disc's speed is one of the medium's list, in whole multiples of 1x; the writer's
// engine takes hundredths of 1x. Values that name no speed pass unchanged.
TEST_F(WritingTest, TheSpeedOfTheMediumsListReachesTheEngineInHundredthsOf1x)
{
    Start();
    const std::string track = folder.MakeFile("one.wav", std::string(44 + 2352, '\0'));
    const std::string file = folder.MakeFile("x.txt", "hello");
    const std::string volume = "DATA";
    struct Case {
        uint32_t listed, engine;
    };
    // 48 becomes 4800. The last two values must arrive as they are; 0xFFFFFFFF times 100 would not
    // even fit into 32 bits.
    for (const Case c : {Case{48, 4800}, Case{4, 400}, Case{1, 100}, Case{0, 0}, Case{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(c.listed);
        // No case expects 12345, so a write that leaves the speed unset cannot pass on the value
        // of an earlier one.
        burnwick.engine->writeSpeed = 12345;
        EXPECT_EQ(ResultOf([&] {
                      access->NewAudio();
                      access->AddCDText("Album", "");
                      access->AddAudio(track, 0);
                      access->WriteAudio(kUnitD, 1, c.listed, "unused", false);
                      access->AbortAudio(kUnitD);
                  }),
                  S_OK);
        EXPECT_EQ(burnwick.engine->writeSpeed, c.engine) << "audio";
        burnwick.engine->writeSpeed = 12345;
        EXPECT_EQ(ResultOf([&] {
                      access->NewDataImage();
                      access->AddFile(0, "\\x.txt", file);
                      // The speed is the last argument here, but the third in WriteAudio.
                      access->WriteDataImage(kUnitD, 0, 1, {file}, &volume, false, true, 1, c.listed);
                      access->AbortDataImage(kUnitD);
                  }),
                  S_OK);
        EXPECT_EQ(burnwick.engine->writeSpeed, c.engine) << "data";
    }
}

TEST_F(WritingTest, CdTextChecksAndAdjusting)
{
    Start();
    // The third performer has no title beside it, and this alone does not count as too long.
    EXPECT_FALSE(access->IsExceedCDTextMaxLenght({"Album", "One"}, {"Artist", "Someone", "unpaired"}));
    EXPECT_TRUE(access->IsExceedCDTextMaxLenght({"Album", std::string(257, 'a')}, {"Artist", "b"}));
    std::string adjusted;
    // Curly quotes become plain ones and the tab at the end is dropped.
    EXPECT_TRUE(access->AdjustCDText(0, "\xE2\x80\x9CQuoted\xE2\x80\x9D\t", 0, adjusted));
    EXPECT_EQ(adjusted, "\"Quoted\"");
}

} // namespace
