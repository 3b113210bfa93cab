// Audio compilations and CD-Text on the scripted engine.
#include "disc-writer/tests/DiscWriterFixture.h"

#include <cstring>

namespace {

// The length passed counts the terminating zero, so "A" goes in as 2.
HRESULT SetText(CPrimoCdrDataWriter& w, int32_t page, int32_t pack, const std::string& text)
{
    return w.SetCdText(page, pack, static_cast<int32_t>(text.size() + 1), text.c_str());
}

constexpr int32_t kEuropean = static_cast<int32_t>(kCodePageEuropean);

} // namespace

class AudioDiscTest : public DiscWriterTest {
protected:
    // Each test starts with an open compilation of two tracks, so CD-Text has room for three
    // lines: the disc and one per track.
    void SetUp() override
    {
        Start(true);
        Refresh();
        ASSERT_EQ(writer->NewAudio(), S_OK);
        ASSERT_EQ(writer->AddAudio("/music/one.wav", 150, 0), S_OK);
        ASSERT_EQ(writer->AddAudio("/music/two.wav", 75, 0), S_OK);
    }
};

TEST_F(AudioDiscTest, TracksAndPaddedCdTextReachTheEngine)
{
    ASSERT_EQ(SetText(*writer, kEuropean, 0, "Album"), S_OK);
    ClearLog();
    ASSERT_EQ(writer->WriteAudio(kUnitD, 1, primo::SPEED_MAX, 1), S_OK);
    EXPECT_EQ(fake->audioTracks, (std::vector<std::string>{"/music/one.wav 150", "/music/two.wav 75"}));
    // The three lists are titles, performers and composers. The single line "Album" is padded to
    // three, and the lists never set become three empty lines.
    EXPECT_EQ(fake->cdText, (std::vector<std::string>{"Album\r\n\r\n\r\n", "\r\n\r\n\r\n", "\r\n\r\n\r\n"}));
    // 0x000100A0 is CLOSEDISC 0x10000, BURNPROOF 0x80 and WRITE 0x20 combined.
    EXPECT_NE(Log().find("dwFlags=0x000100A0 (PRIMOSDK_WRITE,PRIMOSDK_BURNPROOF,PRIMOSDK_CLOSEDISC), "
                         "dwSpeed=0 (PRIMOSDK_MAX)"),
              std::string::npos);
}

TEST_F(AudioDiscTest, CdTextChecks)
{
    // Lines are parted by a bare LF and a trailing one is accepted, while CR and other control
    // bytes are refused.
    struct Case {
        const char* name;
        int32_t page, pack;
        std::string text;
        HRESULT hr;
    } cases[] = {
        {"lines", kEuropean, 1, "Band\nOne\nTwo\n", S_OK},
        {"high bytes", kEuropean, 0, "Caf\xE9", S_OK},
        {"CR LF", kEuropean, 0, "A\r\nB", E_INVALIDARG},
        {"control byte", kEuropean, 0, "A\tB", E_INVALIDARG},
        {"Japanese page on a European system", static_cast<int32_t>(kCodePageJapanese), 0, "A", E_INVALIDARG},
        {"composer category", kEuropean, 2, "A", E_INVALIDARG},
        {"too long", kEuropean, 0, std::string(1998, 'x'), E_INVALIDARG},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SetText(*writer, c.page, c.pack, c.text), c.hr) << c.name;
    // A length of 0 is refused as a pointer error even though the text pointer is valid.
    EXPECT_EQ(writer->SetCdText(kEuropean, 0, 0, "A"), E_POINTER);
    int32_t count = 0;
    int32_t* pages = nullptr;
    ASSERT_EQ(writer->GetSupportedCDTextCodePages(&count, &pages), S_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(pages[0], kEuropean);
    // The page array belongs to the caller, who releases it with free.
    std::free(pages);
}

TEST_F(AudioDiscTest, MoreTextLinesThanTracksFailTheWrite)
{
    // Four lines against one disc and two tracks is one too many; the write is refused before the
    // engine's WriteAudio is reached.
    ASSERT_EQ(SetText(*writer, kEuropean, 0, "Album\nOne\nTwo\nThree"), S_OK);
    EXPECT_EQ(writer->WriteAudio(kUnitD, 1, 0, 1), E_FAIL);
    EXPECT_EQ(fake->CallCount("PrimoSDK_WriteAudio"), 0u);
    // Without CD-Text the same compilation still writes.
    EXPECT_EQ(writer->WriteAudio(kUnitD, 1, 0, 0), S_OK);
}

TEST_F(AudioDiscTest, EveryFailingStepFailsTheWriteAndKeepsTheCompilation)
{
    struct Case {
        // Each name queues one failure, so naming NewAudio twice also defeats the retry. No text
        // is set here, yet the AddCDText case fails because the last argument of WriteAudio asks
        // for CD-Text.
        std::vector<const char*> failing;
        HRESULT hr;
    } cases[] = {
        {{"PrimoSDK_NewAudio"}, S_OK}, // one retry after a second
        {{"PrimoSDK_NewAudio", "PrimoSDK_NewAudio"}, E_FAIL},
        {{"PrimoSDK_AddAudioTrack"}, E_FAIL},
        {{"PrimoSDK_AddCDText"}, E_FAIL},
        {{"PrimoSDK_WriteAudio"}, E_FAIL},
    };
    for (const Case& c : cases) {
        for (const char* entry : c.failing)
            fake->Queue(entry, primo::INTERR);
        EXPECT_EQ(writer->WriteAudio(kUnitD, 2, 0, 1), c.hr) << c.failing[0];
        // A write that started has to be aborted and its status read before a new compilation is
        // built for the next case.
        if (SUCCEEDED(c.hr)) {
            uint32_t cur, tot;
            EXPECT_EQ(writer->Abort(kUnitD), S_OK);
            (void)writer->GetRunningStatusMV(kUnitD, &cur, &tot);
            ASSERT_EQ(writer->NewAudio(), S_OK);
            ASSERT_EQ(writer->AddAudio("/music/one.wav", 150, 0), S_OK);
        }
        EXPECT_EQ(Table().compilation, ECompilation::Audio) << c.failing[0];
        EXPECT_FALSE(Table().audioTracks.empty());
    }
}

TEST_F(AudioDiscTest, UnknownWriteFlagsCloseTheCompilation)
{
    // The refused flag value also closes the compilation, so the valid AddAudio after it fails. A
    // null path still answers E_POINTER, which shows that the pointer is checked first.
    EXPECT_EQ(writer->WriteAudio(kUnitD, 3, 0, 0), E_INVALIDARG);
    EXPECT_EQ(writer->AddAudio("/music/three.wav", 0, 0), E_FAIL);
    EXPECT_EQ(writer->AddAudio(nullptr, 0, 0), E_POINTER);
}
