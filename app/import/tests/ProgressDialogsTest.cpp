/*
 * Tests two progress windows and the helpers that make their texts. The helpers need no window and
 * are compared with tables of values. The window tests replace the clock or report from a second
 * thread, then process events, because such reports reach the widgets as posted messages on the UI
 * thread. Closing is posted too: after a cancel the window stays up until the work itself ends it.
 */
#include "app/import/CDlgDsdImportProgress.h"
#include "shell/common/ui/CDlgSingleProgress.h"
#include "shell/common/ImportTexts.h"

#include "platform/messages/qt/QtMessagePump.h"
#include "platform/ui/CBWVelmoraProgressCtrl.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/common/tests/FakeMessageBoxSink.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <thread>

namespace {

// The percent texts differ by a blank, 14003 giving "10 %" and 11020 giving "40%", so a check can
// tell which one a window used.
void FillTexts(FakeMessageBoxSink& sink)
{
    sink.texts = {{14002, "%d s left"}, {14003, "%d %%"}, {14004, "%d min %d s left"}, {8003, "%d:%02d:%02d"},
                  {8004, "%d:%02d"},    {8005, "%d s"},   {8018, "Copying"},         {8026, "Reference"},
                  {8027, "Stop references?"}, {8028, "Stop copying?"}, {11020, "%d%%"}, {57344, "Marovane Loomdeck"}};
}

} // namespace

TEST(ProgressTexts, SingleProgressPercentAndTime)
{
    FakeMessageBoxSink sink;
    FillTexts(sink);
    struct Case {
        double done, total;
        int64_t elapsed;
        int percent;
        // No value means the time is unknown, which is not the same as 0, nothing left to do.
        std::optional<int64_t> remaining;
    };
    // The remaining time follows from the pace so far: 10 of 100 in 1000 ms leaves 90, which take
    // 9000 ms.
    const Case cases[] = {
        {10, 100, 1000, 10, 9000},          // exactly 10 percent
        {0, 100, 1000, 0, std::nullopt},    // nothing done: no remaining time
        {5, 0, 1000, 0, std::nullopt},      // no total yet: no division
        {150, 100, 1000, 100, 0},           // capped, never negative
    };
    for (const Case& c : cases) {
        const SingleProgressValues v = ComputeSingleProgress(c.done, c.total, c.elapsed);
        EXPECT_EQ(v.percent, c.percent) << c.done << "/" << c.total;
        EXPECT_EQ(v.remainingMs, c.remaining) << c.done << "/" << c.total;
    }
    // Takes milliseconds and drops the fraction: 59999 is still 59 s, and one more turns to
    // minutes.
    EXPECT_EQ(SingleRemainingText(59999), "59 s left");
    EXPECT_EQ(SingleRemainingText(60000), "1 min 0 s left");
    // Takes seconds, unlike the function above: 3725 is 1 * 3600 + 2 * 60 + 5. Below an hour the
    // hour field goes, below a minute plain seconds remain, and a negative, unknown time gives an
    // empty text.
    EXPECT_EQ(ImportRemainingText(3725), "1:02:05");
    EXPECT_EQ(ImportRemainingText(59), "59 s");
    EXPECT_EQ(ImportRemainingText(61), "1:01");
    EXPECT_EQ(ImportRemainingText(-1), "");
    // The width pads "42" to five places, %% becomes one percent sign without using a value, and
    // the last field finds no value left and becomes empty.
    EXPECT_EQ(FillText("%s|%5d|%%|%s", {"a", "42"}), "a|   42|%|");
}

// A catalogue text only places its values: lengths are read past, and a field that
// is no placeholder of ours (a translator's %n or %x) stays text and takes no value.
TEST(ProgressTexts, FillTextPlacesValuesWhateverTheTextHolds)
{
    // Two kinds of field stay as text, and they differ in what happens to the value. In "%
    // d|%-3d|%s" the first two are no fields, so the 5 goes to the %s. In "%65d|%s" the field is
    // known but too wide, so it uses up the 1 and the %s receives the 2.
    const struct {
        const char* text;
        // Numbers arrive as text as well. A field such as %.2f reads the number back and rounds
        // it, 0.977... to 0.98, while "4.7 GB" is not a number as a whole and goes in unchanged.
        std::initializer_list<std::string> values;
        std::string filled;
    } cases[] = {
        {"%lld samples", {"1234567890123"}, "1234567890123 samples"},
        {"%ld|%hd|%lu|%05lld", {"1", "2", "3", "42"}, "1|2|3|00042"},
        {"%s%n at 50 %% of %x", {"7"}, "7%n at 50 % of %x"},
        {"%s %s %s", {"only"}, "only  "},
        {"%lll%", {"9"}, "%lll%"},
        {"100% done", {"1"}, "100% done"},
        {"% d|%-3d|%s", {"5"}, "% d|%-3d|5"},
        {"%d min %02d s", {"3", "7"}, "3 min 07 s"},
        // A number written with the text's own precision, whatever the code gave.
        {"%.2f GB", {FillNumber(1001.0 / 1024)}, "0.98 GB"}, // 0.977...
        {"%.0f MB", {FillNumber(1000)}, "1000 MB"},
        {"%.3f GB", {FillNumber(1.5)}, "1.500 GB"},
        {"%f", {"2.5"}, "2.500000"},
        {"%06.1f|%5.1lf", {"-2.5", "8.5"}, "-002.5|  8.5"},
        {"%.1f GB discs", {"4.7 GB"}, "4.7 GB GB discs"}, // no number: placed as given
        {"%.2d %s", {"5"}, "%.2d 5"},                       // a precision of %d is no field of ours
        {"%s%n MB", {FillNumber(700)}, "700%n MB"},
        {"%d%n%%", {"12"}, "12%n%"},
        // Widths and precisions past 64 stay as written and take their value.
        {"%64d", {"1"}, std::string(63, ' ') + "1"},
        {"%65d|%s", {"1", "2"}, "%65d|2"},
        {"%9999999999s|%s", {"a", "b"}, "%9999999999s|b"},
        {"%018446744073709551617lld!", {"3"}, "%018446744073709551617lld!"},
        {"%.65f|%.64f", {"1", "0.5"}, "%.65f|0.5" + std::string(63, '0')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FillText(c.text, c.values), c.filled) << c.text;
}

TEST(SingleProgress, ShowsTenPercentWithItsTimeAndCancelWithoutQuestionStaysOpen)
{
    platform::ui::uitest::EnsureApplication();
    platform::QtMessagePump pump;
    FakeMessageBoxSink sink;
    FillTexts(sink);
    CDlgSingleProgress dialog;
    int64_t now = 1000;
    // The dialog asks this function for the time, and the lambda refers to the local variable, so
    // adding to it moves the clock without waiting.
    dialog.m_now = [&now] { return now; };
    dialog.m_showRemainingTime = true;
    dialog.SetProgressTotal(200);
    dialog.show();
    now += 4000;
    // 20 of 200 in 4000 ms is 10 percent; the other 180 take 4000 * 180 / 20 = 36000 ms, the 36 s
    // expected below.
    dialog.m_done = 20;
    dialog.UpdateProgress();
    EXPECT_EQ(dialog.PercentText().text().toStdString(), "10 %");
    EXPECT_EQ(dialog.TimeText().text().toStdString(), "36 s left");
    EXPECT_EQ(dialog.Bar().value(), 10);
    // Under the threshold no time shows.
    CDlgSingleProgress early;
    early.m_now = [&now] { return now; };
    early.m_showRemainingTime = true;
    early.SetProgressTotal(100);
    early.show();
    // 9 percent, one less than the share at which the first window showed its time.
    early.m_done = 9;
    early.UpdateProgress();
    EXPECT_TRUE(early.TimeText().text().isEmpty());

    dialog.CancelButton().click();
    // Cancel merely records the request and locks its button. The work has to notice the request
    // and close the window.
    EXPECT_TRUE(dialog.IsCancelRequested());
    EXPECT_FALSE(dialog.CancelButton().isEnabled());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(sink.shown.empty());
    // The work ends it from another thread.
    std::thread([&dialog] { (void)CDlgSingleProgress::PostSingleProgressClose(&dialog); }).join();
    // The close message was queued by the thread, so it takes effect while events are processed
    // here. The bound keeps a window that does not close from hanging the test.
    for (int i = 0; i < 20 && dialog.isVisible(); ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(dialog.isVisible());
    // A close by the work counts as accepted even after a cancel, so IsCancelRequested() is what
    // tells the two endings apart.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(SingleProgress, CancelWithQuestionStopsOnlyOnYes)
{
    platform::ui::uitest::EnsureApplication();
    FakeMessageBoxSink sink;
    FillTexts(sink);
    CDlgSingleProgress dialog;
    dialog.m_askBeforeCancel = true;
    dialog.m_cancelQuestion = 8028;
    sink.answer = IDNO;
    dialog.CancelButton().click();
    // After No the button has to stay enabled, since click() does nothing on a disabled one and
    // the second question would not come.
    EXPECT_FALSE(dialog.IsCancelRequested());
    sink.answer = IDYES;
    dialog.CancelButton().click();
    EXPECT_TRUE(dialog.IsCancelRequested());
    EXPECT_EQ(sink.shown.size(), 2u);
}

TEST(DsdImportProgress, WorkerUpdatesArriveThroughTheUiThreadClampedAndCancelFollowsThePhase)
{
    platform::ui::uitest::EnsureApplication();
    platform::QtMessagePump pump;
    FakeMessageBoxSink sink;
    FillTexts(sink);
    // Manual reset keeps an event set until it is reset explicitly, so its state can be read after
    // the fact. The dialog gets the addresses of both, so they are declared before it and outlive
    // it.
    platform::Event pause(platform::EventReset::Manual, true);
    platform::Event cancel(platform::EventReset::Manual, false);
    CDlgDsdImportProgress dialog;
    dialog.SetEvents(&pause, &cancel);
    dialog.show();
    EXPECT_TRUE(dialog.ShownEvent().IsSet());

    // Phase 0 asks nothing and leaves both events as they are.
    dialog.reject();
    EXPECT_TRUE(sink.shown.empty());
    EXPECT_TRUE(pause.IsSet());
    EXPECT_FALSE(cancel.IsSet());

    std::thread worker([&dialog] {
        dialog.SetPhase(1);
        dialog.SetFileName("TAKE01.dff");
        dialog.UpdateProgress(140, 50, -1); // estimated sizes overshoot; time unknown
        dialog.UpdateProgress(40, 20, 75);
    });
    // Joining first means that the worker's four calls have been made before events are processed.
    // The later update wins, which is why 40, 20 and 75 s, shown as 1:15, are expected.
    worker.join();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(dialog.Phase(), 1);
    EXPECT_EQ(dialog.PhaseText().text().toStdString(), "Copying");
    EXPECT_EQ(dialog.FileText().text().toStdString(), "TAKE01.dff");
    EXPECT_EQ(dialog.FileBar().value(), 40);
    EXPECT_EQ(dialog.WholeBar().value(), 20);
    // The percent text follows the bar of the current file, 40, and not the 20 of the whole
    // import.
    EXPECT_EQ(dialog.PercentText().text().toStdString(), "40%");
    EXPECT_EQ(dialog.TimeText().text().toStdString(), "1:15");

    // Now the overshooting value is the last one, so the limit shows: 140 becomes 100, and the
    // unknown time clears the 1:15 from before.
    dialog.UpdateProgress(140, 60, -1);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(dialog.FileBar().value(), 100);
    EXPECT_TRUE(dialog.TimeText().text().isEmpty());

    sink.answer = IDNO;
    dialog.reject();
    ASSERT_EQ(sink.shown.size(), 1u);
    // The phase selects the question: phase 1 asks with 8028, not with 8027 about references.
    EXPECT_EQ(sink.shown[0].text, "Stop copying?");
    EXPECT_TRUE(pause.IsSet());
    EXPECT_FALSE(cancel.IsSet());
    sink.answer = IDYES;
    dialog.reject();
    EXPECT_TRUE(cancel.IsSet());
    // Yes sets the cancel event but leaves the window up for the work to close.
    EXPECT_TRUE(dialog.isVisible());

    // The thread gets a copy of the target handle instead of the dialog, so it touches no widget
    // from outside the UI thread.
    std::thread([handle = dialog.Target()] { CDlgDsdImportProgress::PostClose(handle); }).join();
    for (int i = 0; i < 20 && dialog.isVisible(); ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(dialog.isVisible());
}
