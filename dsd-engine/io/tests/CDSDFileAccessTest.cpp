/*
 * Checks the status rules of the file access base class through a minimal unit that does no sound
 * work. One test covers a unit before Initialize, one runs a table of operations from forced
 * statuses, and one covers opening twice.
 */
#include "dsd-engine/io/CDSDFileAccess.h"

#include <gtest/gtest.h>

namespace {

// Supplies the packet call and makes two getters public for the checks.
class CProbeUnit final : public CDSDFileAccess {
public:
    bool Process(int64_t, float**, float**) override { return true; }
    using CDSDFileAccess::GetDuration;
    using CDSDFileAccess::GetFilePath;
};

TEST(CDSDFileAccess, RefusesEverythingWhenNotInitialised)
{
    CProbeUnit unit;
    EXPECT_FALSE(unit.OpenFile("x"));
    EXPECT_FALSE(unit.Start(0, 0, -1));
    EXPECT_FALSE(unit.StopSoon());
    EXPECT_FALSE(unit.Stop(10));
    EXPECT_FALSE(unit.CloseFile());
    // The refused calls must leave neither a changed status nor an error behind.
    EXPECT_EQ(unit.GetStatusFileAccess(), eStatusClosed);
    EXPECT_EQ(unit.GetFileError(), eFileErrorNone);
}

struct Transition {
    EStatusFileAccess from;
    const char* op; // "start", "stopsoon", "stop5000", "stop500", "stop-1", "close"
    bool result;
    EStatusFileAccess to;
};

TEST(CDSDFileAccess, StatusTransitionsFollowTheOperation)
{
    // The run starts at 1000. A stop at 5000 lies ahead, so a running unit keeps running; 500 is
    // already behind the start and -1 names no time, so both lead to stop-soon.
    const Transition cases[] = {
        {eStatusClosed, "start", false, eStatusClosed},
        {eStatusOpened, "start", true, eStatusStarted},
        {eStatusRunning, "start", true, eStatusStarted},
        {eStatusStopSoon, "start", true, eStatusStarted},
        {eStatusOpened, "stopsoon", true, eStatusOpened},
        {eStatusRunning, "stopsoon", true, eStatusStopSoon},
        {eStatusStopSoon, "stopsoon", true, eStatusStopSoon},
        {eStatusClosed, "stopsoon", false, eStatusClosed},
        {eStatusOpened, "stop5000", true, eStatusOpened},
        {eStatusRunning, "stop5000", true, eStatusRunning},
        {eStatusRunning, "stop500", true, eStatusStopSoon},
        {eStatusStarted, "stop-1", true, eStatusStopSoon},
        {eStatusStopSoon, "stop5000", false, eStatusStopSoon},
        {eStatusClosed, "close", false, eStatusClosed},
        {eStatusRunning, "close", true, eStatusClosed},
    };
    for (const auto& c : cases) {
        // A fresh unit for each row keeps one row's times out of the next.
        CProbeUnit unit;
        ASSERT_TRUE(unit.Initialize(256, 44100.0f, true));
        ASSERT_TRUE(unit.OpenFile("file.dsf"));
        ASSERT_TRUE(unit.Start(1000, 0, -1));
        // Forced after a real start, so the start time is 1000 in every row, whatever status it
        // begins with.
        unit.SetStatusFileAccess(c.from);
        // A std::string makes the comparisons below compare text, not pointers.
        const std::string op = c.op;
        bool result = false;
        if (op == "start")
            result = unit.Start(1000, 0, -1);
        else if (op == "stopsoon")
            result = unit.StopSoon();
        else if (op == "stop5000")
            result = unit.Stop(5000);
        else if (op == "stop500")
            result = unit.Stop(500);
        else if (op == "stop-1")
            result = unit.Stop(-1);
        else
            result = unit.CloseFile();
        EXPECT_EQ(result, c.result) << c.from << " " << c.op;
        EXPECT_EQ(unit.GetStatusFileAccess(), c.to) << c.from << " " << c.op;
        // Stop turns an end time into a length: 5000 - 1000 = 4000.
        if (op == "stop5000" && c.from == eStatusRunning) {
            EXPECT_EQ(unit.GetDuration(), 4000);
        }
    }
}

TEST(CDSDFileAccess, OpenIsRefusedWhileAFileIsOpenAndKeepsLongPaths)
{
    CProbeUnit unit;
    ASSERT_TRUE(unit.Initialize(256, 44100.0f, true));
    // Long enough to show a path cut to a shorter fixed buffer.
    const std::string longPath(400, 'a');
    EXPECT_TRUE(unit.OpenFile(longPath.c_str()));
    EXPECT_EQ(unit.GetFilePath(), longPath);
    EXPECT_FALSE(unit.OpenFile("other"));
    EXPECT_EQ(unit.GetFilePath(), longPath);
    EXPECT_EQ(unit.GetStatusFileAccess(), eStatusOpened);
}

} // namespace
