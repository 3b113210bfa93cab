// The manager interface's shared parts: keep-awake, free space and the notice tables.

#include "playrec/CBWPlayRecordManager.h"
#include "playrec/tests/FakePlayRecordManager.h"

#include "platform/keepawake/IKeepAwake.h"
#include "platform/messages/Messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds one inhibitor and one screen-saver inhibition at most, as the D-Bus form does.
class FakeKeepAwake final : public platform::IKeepAwake {
public:
    void SetSystemRequired(bool on) override
    {
        // Counts only the change from off to on, so it must run before held is overwritten.
        takes += on && !held;
        held = on;
    }
    bool ScreenSaverActive() override { return !saverInhibited; }
    void SetScreenSaverActive(bool active) override { saverInhibited = !active; }
    bool held = false, saverInhibited = false;
    int takes = 0;
};

TEST(PlayRecordManager, SetSystemIdleAllowedIsNotCounted)
{
    FakeKeepAwake keepAwake;
    // Two requests and a single release: a counted hold would still be held after the release, and
    // takes would show a second inhibitor.
    playrec::SetSystemIdleAllowed(keepAwake, false);
    playrec::SetSystemIdleAllowed(keepAwake, false);
    EXPECT_TRUE(keepAwake.held);
    EXPECT_TRUE(keepAwake.saverInhibited);
    EXPECT_EQ(keepAwake.takes, 1);
    playrec::SetSystemIdleAllowed(keepAwake, true);
    EXPECT_FALSE(keepAwake.held) << "one release ends the hold";
    EXPECT_FALSE(keepAwake.saverInhibited);
}

TEST(PlayRecordManager, FreeDiskSpaceInWholeMegabytes)
{
    struct Case {
        bool ok;
        uint64_t bytes;
        HRESULT hr;
        double mb;
    };
    // Megabytes are 2^20 bytes and are cut, not rounded: 1048575 bytes give 0 and 5 MiB plus 17
    // bytes give 5. When the query fails, the byte count it left behind is ignored and the result
    // is 0.
    const Case cases[] = {
        {true, 1048575, S_OK, 0.0},
        {true, 1048576, S_OK, 1.0},
        {true, (5ull << 20) + 17, S_OK, 5.0},
        {false, 1ull << 40, E_FAIL, 0.0},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that a call which leaves the output unwritten cannot pass for a result
        // of 0.
        double mb = -1.0;
        const HRESULT hr = playrec::GetFreeDiskSpace("/rec", &mb, [&](const std::string& folder, uint64_t& bytes) {
            EXPECT_EQ(folder, "/rec");
            bytes = c.bytes;
            return c.ok;
        });
        EXPECT_EQ(hr, c.hr) << c.bytes;
        EXPECT_EQ(mb, c.mb) << c.bytes;
    }
    double mb = -1.0;
    EXPECT_EQ(playrec::GetFreeDiskSpace("", &mb), E_FAIL) << "no folder";
    EXPECT_EQ(mb, 0.0);
    // Asks the real file system, so only the return code can be checked.
    EXPECT_EQ(playrec::GetFreeDiskSpace("/", &mb), S_OK);
}

TEST(PlayRecordManager, EveryStatusAndEventHasAText)
{
    for (int status : {1, 2, 3, 4, 5, 6, -1, -2, -3, -5, -6, -7, -8, -11, -12})
        EXPECT_NE(std::string(playrec::RecordStatusText(status)), "") << status;
    for (intptr_t event : {256, 512, 513, 1024, 1025, 1040, 1041})
        EXPECT_NE(std::string(playrec::RecordEventText(event)), "") << event;
    // An unknown status yields an empty text, not a null pointer, from which a std::string must
    // not be built.
    EXPECT_EQ(std::string(playrec::RecordStatusText(99)), "");
}

TEST(PlayRecordManager, TheMessageTableNamesTheRegisteredMessages)
{
    const auto& table = playrec::PlayRecordMessages();
    ASSERT_EQ(table.size(), 8u);
    for (const auto& m : table) {
        // Registering a name again has to return the id the table already holds, so code that
        // registers by name and code that uses the table agree.
        EXPECT_EQ(m.id(), platform::RegisterMessage(m.name)) << m.name;
        EXPECT_NE(m.install, nullptr);
    }
}

TEST(PlayRecordManager, TheStagesStopAllIsStop)
{
    struct Counting final : FakePlayRecordManager {
        HRESULT Stop() override
        {
            ++stops;
            return S_OK;
        }
        int stops = 0;
    } manager;
    // The call goes through the base interface, so it shows that StopAll reaches the Stop
    // overridden in the derived manager, and does so once.
    IStagePlayRecordManager& stage = manager;
    stage.StopAll();
    EXPECT_EQ(manager.stops, 1);
}

} // namespace
