// The call log: record layout, argument formats, and when a log is written at all.
#include "disc-writer/tests/DiscWriterFixture.h"

#include "disc-writer/CCommonException.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace {

// Overrides Write to collect the log fragments in memory, so the argument formats can be checked
// on a bare binder, with no host, settings or log file behind it.
class CapturingBinder final : public CPrimoBinder {
public:
    CapturingBinder(std::unique_ptr<primo::IPrimoEngine> engine, platform::Clock& clock)
        : CPrimoBinder(std::move(engine), clock)
    {
        // A constant stamp keeps the captured text the same from run to run.
        SetTimeStamp([] { return std::string("T"); });
    }
    std::string text;

protected:
    void Write(std::string_view fragment) override { text += fragment; }
};

// Builds the application name expected in the block records. The %8.8X pads the process id to
// eight upper-case hex digits, so pid 4660 gives "disc_writer_tests (00001234)", 28 characters
// that fit well inside the buffer.
std::string AppName()
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "disc_writer_tests (%8.8X)", static_cast<unsigned>(getpid()));
    return buffer;
}

} // namespace

TEST_F(DiscWriterTest, CallLogRecordsEachEngineCallWithArgumentsAndResult)
{
    Start(true);
    Refresh();
    // Start and Refresh log engine calls of their own. Dropping them here lets the test compare
    // the whole file instead of searching in it.
    ClearLog();
    ASSERT_EQ(writer->MoveMedium(kUnitD, 1), S_OK);
    // One tray move leaves three records: block, move, unblock. The two block records differ only
    // in dwFlags, 4 to lock and 8 to unlock, so they share this prefix.
    const std::string vx = "[T] PrimoSDK_UnitVxBlock (Enter) || dwHandle=0x00000100, *pdwUnit=0x01000044, dwFlags=";
    const std::string expected =
        vx + "0x00000004 (PRIMOSDK_LOCK), szAppName=" + AppName() +
        " || Return=0 (PRIMOSDK_OK) || PrimoSDK_UnitVxBlock (Exit) [T]\n\n"
        "[T] PrimoSDK_MoveMedium (Enter) || dwHandle=0x00000100, *pdwUnit=0x01000044, dwFlags=0x00000001 "
        "(PRIMOSDK_OPENTRAYEJECT) || Return=0 (PRIMOSDK_OK) || PrimoSDK_MoveMedium (Exit) [T]\n\n" +
        vx + "0x00000008 (PRIMOSDK_UNLOCK), szAppName=" + AppName() +
        " || Return=0 (PRIMOSDK_OK) || PrimoSDK_UnitVxBlock (Exit) [T]\n\n";
    EXPECT_EQ(Log(), expected);
}

TEST_F(DiscWriterTest, CallLogShowsDiscNamesAndFailedResults)
{
    // After type and format come erasable, tracks, used and free sectors. The format 216 is 0xD8,
    // which is how the log prints it below.
    fake->drives['D'].discs = {{primo::COMPLIANTGOLD, 216, 0, 1, 1000, 5000}};
    Start(true);
    Refresh();
    int32_t exists = 0;
    ASSERT_EQ(writer->IsDiscExist(kUnitD, &exists), S_OK);
    // The queued result is used up by the next MoveMedium. Its value 14 shows up twice: as
    // Return=14 in the log and as the low byte 0x0E of the HRESULT.
    fake->Queue("PrimoSDK_MoveMedium", primo::NOTREADY);
    EXPECT_EQ(writer->MoveMedium(kUnitD, 0), static_cast<HRESULT>(0x8100000Eu));
    const std::string log = Log();
    EXPECT_NE(log.find("*pdwMediumType=0x00000302 (PRIMOSDK_COMPLIANTGOLD - recordable by PrimoSDK), "
                       "*pdwMediumFormat=0x000000D8 (PRIMOSDK_D8 - Gold Data Mode 1 - Data multis. Mode 1, open), "
                       "*pdwErasable=0 (Not erasable), *pdwTracks=1, *pdwUsed=1000 (sectors), *pdwFree=5000 (sectors)"),
              std::string::npos);
    EXPECT_NE(log.find("dwFlags=0x00000002 (PRIMOSDK_CLOSETRAY) || Return=14 (PRIMOSDK_NOTREADY) || "),
              std::string::npos);
}

TEST(CallLogFormats, BuffersFlagsAndMissingEntries)
{
    platform::ManualClock clock;
    auto engine = std::make_unique<primo::CFakeEngine>();
    // The missing entry and the drive must be set while the test still owns the engine, since the
    // binder takes it over below.
    engine->missing = {"PrimoSDK_DiscInfo2"};
    primo::FakeDrive d;
    d.id = 0x44;
    engine->drives['D'] = d;
    CapturingBinder binder(std::move(engine), clock);

    // At 300 bytes the command is longer than the 256 the log prints, so the record ends in ",..."
    // after 256 times "ab".
    std::vector<uint8_t> cmd(300, 0xAB), data;
    (void)binder.PrimoSDK_Command(1, 0x44, cmd, data, 0, 5000, nullptr, nullptr, nullptr);
    std::string hex;
    for (int i = 0; i < 256; ++i)
        hex += "ab";
    EXPECT_NE(binder.text.find("pCmd={ " + hex + ",... }, dwDataLen=0, dwFlag=0 (PRIMOSDK_NODATA), "
                               "dwTimeOut=5000 ([msec])"),
              std::string::npos);

    // A bit without a name is left out: 0x40000020 gives only PRIMOSDK_WRITE, and 0x40000000 alone
    // gives an empty text. 0x10090 splits into 0x10, 0x80 and 0x10000, hence three names joined by
    // commas.
    struct Case {
        uint32_t flags;
        std::string names;
    } cases[] = {{0x40000020, "PRIMOSDK_WRITE"}, {0x40000000, ""}, {0x10090, "PRIMOSDK_TEST,PRIMOSDK_BURNPROOF,PRIMOSDK_CLOSEDISC"}};
    for (const Case& c : cases)
        EXPECT_EQ(CPrimoBinder::FlagNames(c.flags), c.names) << c.flags;

    EXPECT_FALSE(binder.IsExported("PrimoSDK_DiscInfo2"));
    EXPECT_TRUE(binder.IsExported("PrimoSDK_DiscInfo"));
    try {
        uint32_t a, b, c, e;
        (void)binder.PrimoSDK_DiscInfo2(1, 0x44, &a, &b, &c, &e);
        ADD_FAILURE() << "a missing entry was called";
    } catch (const CCommonException& e) {
        EXPECT_EQ(e.Result(), E_UNEXPECTED);
    }
    // Only one binder lives in a process.
    EXPECT_THROW(CapturingBinder(std::make_unique<primo::CFakeEngine>(), clock), CCommonException);
}

TEST_F(DiscWriterTest, NoLogWithoutDebugAndObjectsShareOneEngine)
{
    Start(false);
    platform::ComPtr<CPrimoCdrDataWriter> second;
    ASSERT_EQ(CPrimoCdrDataWriter::Create(second), S_OK);
    EXPECT_EQ(fake->CallCount("PrimoSDK_Init"), 1u);
    writer.Reset();
    // This has to be asked while the second object lives, because the host owns the fake engine
    // and the pointer is no longer valid once the host has gone.
    EXPECT_EQ(fake->CallCount("PrimoSDK_End"), 0u);
    int32_t count = -1;
    EXPECT_EQ(second->GetUnitCount(&count), S_OK);
    second.Reset();
    EXPECT_FALSE(std::filesystem::exists(settings.Folder() / "Burnwick.log"));
}

TEST_F(DiscWriterTest, EngineEndsWithTheLastObject)
{
    Start(true);
    platform::ComPtr<CPrimoCdrDataWriter> second;
    ASSERT_EQ(CPrimoCdrDataWriter::Create(second), S_OK);
    writer.Reset();
    EXPECT_EQ(Log().find("PrimoSDK_End"), std::string::npos);
    second.Reset();
    // The end is looked up in the log file, which outlives the engine. The call counts of the fake
    // cannot be used after the last object is released.
    EXPECT_NE(Log().find("PrimoSDK_End (Enter)"), std::string::npos);
}
