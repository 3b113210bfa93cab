/*
 * Exercises the skinned controls directly: tables of inputs with expected results, calls that read
 * the state back, and pictures of the controls whose pixels are compared. No control is shown,
 * since grabbing draws a hidden widget as well. Animation ticks are called by hand, so no test
 * waits for a timer.
 */
#include "platform/ui/CBWVelmoraListBox.h"
#include "platform/ui/CBWVelmoraListCtrl.h"
#include "platform/ui/CBWVelmoraProgressCtrl.h"
#include "platform/ui/CBWVelmoraProgressCtrlEx.h"
#include "platform/ui/CByteLimitEdit.h"
#include "platform/ui/Skin.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>

using namespace platform::ui;

namespace {

// The controls are locals of the test bodies, which run after SetUp, so the application exists
// before any of them.
class SkinnedControls : public ::testing::Test {
protected:
    void SetUp() override { uitest::EnsureApplication(); }
};

enum class Input { Type, Ime, Paste, Backspace };

// The limit counts UTF-8 bytes, with 0 for none, while the selection counts characters; the cases
// rest on that difference.
struct EditCase {
    const char* name;
    std::size_t limit;
    const char* start;
    int selectFrom; // characters; -1 = caret at the end
    int selectLength;
    Input input;
    const char* what;
    const char* expected;
};

// Sends one input the way the edit would meet it, since each way enters the edit by a different
// path. Pasting overwrites the application's clipboard.
void Apply(CByteLimitEdit& edit, Input input, const QString& what)
{
    switch (input) {
    case Input::Type: QTest::keyClicks(&edit, what); break;
    // Composed characters arrive as one committed string without key presses, which is how the
    // multi-byte cases get in.
    case Input::Ime: {
        QInputMethodEvent event;
        event.setCommitString(what);
        QCoreApplication::sendEvent(&edit, &event);
        break;
    }
    case Input::Paste:
        QGuiApplication::clipboard()->setText(what);
        edit.paste();
        break;
    case Input::Backspace: QTest::keyClick(&edit, Qt::Key_Backspace); break;
    }
}

} // namespace

TEST_F(SkinnedControls, ByteLimitEditCountsUtf8BytesAndRefusesWholeInputs)
{
    // An input goes in whole or not at all: 5 + 6 = 11 bytes against a limit of 10 inserts
    // nothing, not the five that would fit. Selected text is counted as gone: eight digits and a
    // two-byte character fill the limit, and replacing that character with another of two bytes
    // still makes 10.
    const EditCase cases[] = {
        {"one more single byte fits", 10, "123456789", -1, 0, Input::Type, "a", "123456789a"},
        {"two-byte character refused", 10, "123456789", -1, 0, Input::Ime, "\xC3\xA9", "123456789"},
        {"selection of a two-byte character makes room", 10, "12345678\xC3\xA9", 8, 1, Input::Ime, "\xC3\xBC",
         "12345678\xC3\xBC"},
        {"three-byte character refused with two free", 10, "12345678", -1, 0, Input::Ime, "\xE6\x97\xA5", "12345678"},
        {"punctuation refused when full", 10, "1234567890", -1, 0, Input::Type, " ", "1234567890"},
        {"backspace passes when full", 10, "1234567890", -1, 0, Input::Backspace, "", "123456789"},
        {"paste one byte too long inserts nothing", 10, "12345", -1, 0, Input::Paste, "abcdef", "12345"},
        {"paste that fits", 10, "12345", -1, 0, Input::Paste, "abcde", "12345abcde"},
        {"no limit", 0, "1234567890", -1, 0, Input::Paste, "\xE6\x97\xA5", "1234567890\xE6\x97\xA5"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        CByteLimitEdit edit;
        edit.SetLimitText(c.limit);
        edit.setText(QString::fromUtf8(c.start));
        if (c.selectFrom >= 0)
            edit.setSelection(c.selectFrom, c.selectLength);
        else
            edit.end(false);
        Apply(edit, c.input, QString::fromUtf8(c.what));
        EXPECT_EQ(edit.text().toStdString(), c.expected);
        EXPECT_TRUE(c.limit == 0 || CByteLimitEdit::ByteLength(edit.text()) <= c.limit);
    }
}

TEST_F(SkinnedControls, ProgressAnimationStopsWhenFullOnlyWhenAsked)
{
    // The first tick, at 5 of 10, moves the step to 1 either way. The second comes with the bar
    // full: it ends the timer and leaves the step at 1 when stopping was asked for, and otherwise
    // moves it to 2.
    for (const bool stopWhenFull : {true, false}) {
        CBWVelmoraProgressCtrl bar;
        bar.setRange(0, 10);
        bar.setValue(5);
        EXPECT_EQ(bar.StartAnimation(stopWhenFull), 200);
        // A second start answers with the same timer id.
        EXPECT_EQ(bar.StartAnimation(stopWhenFull), 200); // already running
        bar.OnAnimationTimer();
        EXPECT_EQ(bar.AnimationStep(), 1);
        bar.setValue(10);
        bar.OnAnimationTimer();
        EXPECT_EQ(bar.TimerId(), stopWhenFull ? 0 : 200);
        EXPECT_EQ(bar.AnimationStep(), stopWhenFull ? 1 : 2);
    }
    CBWVelmoraProgressCtrlEx ex;
    ex.StartAnimation();
    ex.StartAnimation();
    EXPECT_EQ(ex.TimerId(), 200);
    ex.StopAnimation();
    EXPECT_EQ(ex.TimerId(), 0);
}

TEST_F(SkinnedControls, ExtendedBarScalesPositionsAndKeepsMarkersInRange)
{
    struct Case {
        int position, width, min, max, maxX, expected;
    };
    // The position is scaled to the width, its fraction dropped, and then held between 0 and the
    // last argument before the result: 150 of 0..100 on 200 pixels gives 300, cut to 198. An empty
    // or reversed range gives 0.
    const Case cases[] = {
        {50, 200, 0, 100, 200, 100}, {33, 100, 0, 99, 100, 33}, {150, 200, 0, 100, 198, 198},
        {-5, 200, 0, 100, 200, 0},   {10, 200, 5, 5, 200, 0},   {10, 200, 9, 1, 200, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VelmoraProgressPainterEx::ScaledX(c.position, c.width, c.min, c.max, c.maxX), c.expected)
            << c.position << " of " << c.min << ".." << c.max;

    CBWVelmoraProgressCtrlEx bar;
    bar.SetMarkerCount(3);
    bar.SetMarker(1, 40);
    bar.SetMarker(3, 99);  // past the array: ignored
    bar.SetMarker(-1, 99);
    EXPECT_EQ(bar.Painter().Markers(), (std::vector<int>{0, 40, 0}));
    // Shrinking keeps the first markers and drops the rest, here the one at 40.
    bar.SetMarkerCount(1);
    EXPECT_EQ(bar.Painter().Markers(), (std::vector<int>{0}));
    bar.SetRange(0, 100);
    EXPECT_EQ(bar.maximum(), 100);
    EXPECT_FALSE(bar.LoadBarBitmap(1));
    EXPECT_TRUE(bar.LoadBarBitmap(kIconStop));
    // On 200 pixels with a range of 0 to 100 the first position ends at x = 100 and the second at
    // 40. The pixels read below at 20, 70 and 150 thus lie in the picture, in the bare segment and
    // past both.
    bar.SetFirstPosition(50);
    bar.SetSecondPosition(20);
    bar.resize(200, 16);
    const QImage image = bar.grab().toImage();
    EXPECT_EQ(bar.Painter().BarWidth(), 200);
    const QColor segment = FromColorRef(VelmoraProgressPainterEx::kSegmentColor);
    EXPECT_NE(image.pixelColor(20, 8), segment) << "the picture part covers the segment";
    EXPECT_EQ(image.pixelColor(70, 8), segment) << "dark segment up to the first position";
    EXPECT_NE(image.pixelColor(150, 8), segment);
    bar.Reset();
    EXPECT_EQ(bar.GetFirstPosition(), 0);
    EXPECT_EQ(bar.GetMarkerCount(), 0);
}

TEST_F(SkinnedControls, ListBoxSortsWithoutCaseAndSearchesFromStartWrapping)
{
    CBWVelmoraListBox sorted;
    for (const char* text : {"delta", "Alpha", "charlie", "bravo"})
        sorted.AddString(text);
    // Equal to "Alpha" when case is ignored, it is placed after the one already there, at index 1.
    EXPECT_EQ(sorted.AddString("ALPHA"), 1);
    std::vector<std::string> order;
    for (int i = 0; i < sorted.GetCount(); ++i) {
        std::string text;
        sorted.GetText(i, text);
        order.push_back(text);
        // The text kept by the list and the text of its visible item must stay the same after
        // sorted inserts.
        EXPECT_EQ(sorted.item(i)->text().toStdString(), text);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "ALPHA", "bravo", "charlie", "delta"}));
    std::string untouched = "x";
    // The five strings end at index 4; an index past them leaves the caller's string alone.
    sorted.GetText(5, untouched);
    EXPECT_EQ(untouched, "x");

    // Unsorted, so the strings keep the order in which they are added and the indexes below are
    // fixed.
    CBWVelmoraListBox plain(nullptr, false);
    for (const char* text : {"a", "K", "b", "c", "k"})
        plain.AddString(text);
    struct Case {
        int start;
        const char* text;
        int expected;
    };
    // Case is ignored and the start decides which match is found: "k" from 0 gives the K at 1,
    // from 3 the k at 4. From 4 the search for "A" wraps to 0. A start of 9 or -1, outside the
    // list, still searches, and -1 comes back when nothing matches.
    const Case cases[] = {{3, "k", 4}, {0, "k", 1}, {2, "K", 4}, {4, "A", 0}, {9, "k", 1}, {-1, "c", 3}, {3, "z", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(plain.FindStringExact(c.start, c.text), c.expected) << "start " << c.start << " " << c.text;
    EXPECT_TRUE(plain.DeleteString(1));
    // With the K at 1 gone, the k has moved up from 4 to 3.
    EXPECT_EQ(plain.FindStringExact(0, "k"), 3);
    EXPECT_FALSE(plain.DeleteString(7));
}

TEST_F(SkinnedControls, ReportListStripesRowsWithImages)
{
    uint32_t text = 0;
    uint32_t back = 0;
    struct Case {
        int row;
        bool selected, disabled;
        uint32_t text, back;
    };
    // Odd rows are white and even rows tinted; selection overrides the stripe, and disabled
    // overrides selection, as the last case has both.
    const Case cases[] = {{1, false, false, 0, 0xFFFFFF},
                          {2, false, false, 0, 0xF1EFEE},
                          {2, true, false, 0, 0xFFDF8E},
                          {3, true, true, 0xB3B1AC, 0xCCC6B8}};
    for (const Case& c : cases) {
        CBWVelmoraListCtrl::RowColors(c.row, c.selected, c.disabled, text, back);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(back, c.back) << "row " << c.row;
    }

    CBWVelmoraListCtrl list;
    EXPECT_EQ(list.GetRowHeight(), 18);
    QPixmap icon(16, 16);
    icon.fill(Qt::red);
    list.SetSmallImageList({icon});
    // The image list changes the row height from 18 to 17, the step used for the pixel rows below.
    EXPECT_EQ(list.GetRowHeight(), 17);
    list.setHeaderLabels({"Name", "Size"});
    for (int i = 0; i < 3; ++i) {
        list.addTopLevelItem(new QTreeWidgetItem(QStringList{QString("row %1").arg(i), "1"}));
        list.SetItemImage(i, 0);
    }
    list.SetItemImage(2, 5); // beyond the image list: drawn the standard way
    list.topLevelItem(1)->setSelected(true);
    list.resize(240, 200);
    const QImage image = list.grab().toImage();
    const QPoint origin = list.viewport()->mapTo(&list, QPoint(0, 0));
    // The picture is of the whole list with its header, so points in the row area are shifted by
    // the viewport's corner.
    const auto colourAt = [&](int y) { return ToColorRef(image.pixelColor(origin.x() + 200, origin.y() + y)); };
    EXPECT_EQ(colourAt(8), 0xF1EFEEu);        // row 0
    EXPECT_EQ(colourAt(17 + 8), 0xFFDF8Eu);   // row 1, selected
    // Only three rows exist; y = 17 * 5 + 8 = 93 is the middle of band 5, which is odd and so
    // white, and band 6 is tinted again.
    EXPECT_EQ(colourAt(17 * 5 + 8), 0xFFFFFFu); // empty band 5 continues the stripes
    EXPECT_EQ(colourAt(17 * 6 + 8), 0xF1EFEEu);
}
