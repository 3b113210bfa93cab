/*
 * Checks both message functions through a fake sink, and their results once it is gone.
 */
#include "shell/common/MessageBox.h"

#include "shell/common/tests/FakeMessageBoxSink.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageBox, CaptionIsTheTitleAndExclamationIsTheDefaultIcon)
{
    // Installed by its constructor and removed by its destructor, so the test needs no clean-up.
    FakeMessageBoxSink sink;
    sink.texts[5002] = "Cannot write the settings.";
    // Differs from the fake's default answer, so a match shows that the sink's own result is
    // returned.
    sink.answer = IDNO;

    struct Case {
        uint32_t flags;
        uint32_t shownFlags;
    };
    // Two rows without an icon gain one, and two with an icon stay unchanged.
    const Case cases[] = {
        {MB_OK, MB_OK | MB_ICONEXCLAMATION},
        {MB_YESNO, MB_YESNO | MB_ICONEXCLAMATION},
        {MB_OKCANCEL | MB_ICONSTOP, MB_OKCANCEL | MB_ICONSTOP},
        {MB_ICONINFORMATION, MB_ICONINFORMATION},
    };
    for (const Case& c : cases) {
        // The records pile up across rows, and the count of two below holds for one row alone.
        sink.shown.clear();
        EXPECT_EQ(ShowMessageText("text", c.flags), IDNO);
        EXPECT_EQ(ShowMessageId(5002, c.flags), IDNO);
        ASSERT_EQ(sink.shown.size(), 2u);
        EXPECT_EQ(sink.shown[0].text, "text");
        EXPECT_EQ(sink.shown[1].text, "Cannot write the settings.");
        for (const auto& box : sink.shown) {
            EXPECT_EQ(box.caption, "Marovane Loomdeck");
            EXPECT_EQ(box.flags, c.shownFlags);
        }
    }
    sink.shown.clear();
    EXPECT_EQ(ShowMessageId(1, MB_OK), IDNO); // an unknown id shows an empty text
    EXPECT_EQ(sink.shown.at(0).text, "");
}

TEST(MessageBox, WithoutASinkNothingIsShownAndTheResultIsZero)
{
    {
        // Leaving this block restores the previous sink, here null, which the rest of the test
        // relies on.
        FakeMessageBoxSink sink;
        EXPECT_EQ(GetMessageBoxSink(), &sink);
    }
    EXPECT_EQ(GetMessageBoxSink(), nullptr);
    EXPECT_EQ(ShowMessageText("lost", MB_OK), 0);
    EXPECT_EQ(ShowMessageId(5002, MB_OK), 0);
    EXPECT_EQ(LoadMessageText(5002), "");
}

} // namespace
