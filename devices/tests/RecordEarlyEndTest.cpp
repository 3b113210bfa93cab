// A take that ends by itself, as the record controller finishes it over the real song
// model: whatever the recorder kept stays in the song, and the user is told that the take
// ended early, why, and how much of it was kept; the take's end state says the same. A
// take the user stopped, or one the disk stop ended, is told as before.

#include "devices/tests/RecordTestSupport.h"

namespace {

using recordtest::RecordFixture;

TEST_F(RecordFixture, ATakeThatEndsByItselfIsKeptAndTheUserIsToldWhyAndHowMuch)
{
    struct Case {
        int status;
        double seconds;     // recorded before the end
        const char* reason; // the text of the first line, "" for no message
        bool early;
    } cases[] = {
        {1, 3.0, "", false},                 // stopped by the user
        {-1, 17.1, "#13156", true},          // the take writer fell behind: a slow disk
        {-8, 5.5, "#13157", true},           // the take's file could not be written: a full disk
        {-7, 0.0, "#13158", true},           // the take's file could not be opened
        {-8, 0.5, "#13157", true},           // ended too soon to keep: told as ended early
        {3, 4.0, "#13104", true},            // the disk stop, as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " after " + std::to_string(c.seconds) + " s");
        Reset();
        Attach();
        ASSERT_EQ(controller->RecordStart(), S_OK);
        ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
        Record(controller->GetRecordingSegment(), c.seconds);
        (void)controller->OnRecordStatus(c.status, 1024);
        const bool kept = c.seconds >= 1.0;
        EXPECT_EQ(controller->GetSectionCount(), kept ? 1 : 0);
        const auto& end = controller->GetLastTakeEnd();
        EXPECT_EQ(end.status, c.status);
        EXPECT_EQ(end.endedEarly, c.early);
        EXPECT_EQ(end.keptFrames, kept ? std::round(c.seconds * 44100.0) : 0.0);
        if (*c.reason == 0) {
            EXPECT_TRUE(messages.shown.empty());
            EXPECT_TRUE(end.told.empty());
            continue;
        }
        ASSERT_EQ(messages.shown.size(), 1u) << "the user is not told once";
        const std::string& text = messages.shown[0].text;
        EXPECT_EQ(text.substr(0, text.find('\n')), c.reason);
        if (c.status < 0) {
            EXPECT_EQ(text.substr(text.find('\n') + 1), kept ? "#13159" : "#6019") << "how much was kept is not told";
        }
        EXPECT_EQ(end.told, text);
        // The views hear a take end either way, with what was kept.
        EXPECT_NE(view.log.find("status(1024," + std::to_string(kept ? static_cast<int>(std::round(c.seconds * 44100.0)) : 0) + ")"),
                  std::string::npos)
            << view.log;
    }
}

TEST_F(RecordFixture, ATakeWhoseDeviceWentIsToldOnceAndItsEndSaysSo)
{
    Attach();
    ASSERT_EQ(controller->RecordStart(), S_OK);
    ASSERT_EQ(controller->OnRecordStatus(1, 1025), S_OK);
    Record(controller->GetRecordingSegment(), 2.0);
    manager.recording = true;
    (void)controller->OnRecordStatus(-12, 0);
    manager.recording = false;
    (void)controller->OnRecordStatus(1, 1024);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "#13153");
    EXPECT_EQ(controller->GetSectionCount(), 1);
    EXPECT_TRUE(controller->GetLastTakeEnd().endedEarly);
    EXPECT_TRUE(controller->GetLastTakeEnd().deviceLost);
    EXPECT_EQ(controller->GetLastTakeEnd().told.substr(0, 6), "#13153");
}

} // namespace
