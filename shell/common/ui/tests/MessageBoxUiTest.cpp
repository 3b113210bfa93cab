/*
 * Checks the skinned message box at two levels: the static layout and icon functions alone, then
 * real boxes opened through ShowMessageText or on a CAutoCloseMessageBox. Showing a box blocks
 * until it is answered, so a BoxAnswerer has to exist first. It reacts to the Show event, lets a
 * lambda copy the box's state into locals, then clicks the wanted button. The expectations run
 * after the call has returned, on those locals. The last test moves the call to a worker thread
 * while the UI thread runs an event loop.
 */
#include "shell/common/ui/tests/UiDialogTestSupport.h"

#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

QLabel* IconOf(CAutoCloseMessageBox& box)
{
    // The cast is unchecked: kIconControl must name a QLabel, and callers dereference the result
    // at once.
    return static_cast<QLabel*>(platform::ui::FindControl(box, CAutoCloseMessageBox::kIconControl));
}

// Reads the ids in screen order, left to right. Hidden buttons are left out, and isVisible() is
// true only while the box itself is shown, so this has to be called from a BoxAnswerer's lambda.
std::vector<int> VisibleButtons(CAutoCloseMessageBox& box)
{
    std::vector<std::pair<int, int>> byX;
    for (const int id : {IDOK, IDCANCEL, IDYES, IDNO})
        if (QWidget* button = platform::ui::FindControl(box, id); button != nullptr && button->isVisible())
            byX.emplace_back(button->x(), id);
    // Pairs compare by x first, so the sort gives the row order whatever order the ids were looked
    // up in.
    std::sort(byX.begin(), byX.end());
    std::vector<int> ids;
    for (const auto& [x, id] : byX)
        ids.push_back(id);
    return ids;
}

} // namespace

TEST(CAutoCloseMessageBoxLayout, PlacesButtonsUnderTheTextAndSizesTheBox)
{
    struct Case {
        const char* name;
        QSize text;
        uint32_t flags;
        int firstX;
        QSize client;
        std::vector<int> shownOrder; // indexes OK 0, Cancel 1, Yes 2, No 3, left to right
    };
    // The text starts at x 71, with a margin of 15 at the right. A 600 wide text gives 71 + 600 +
    // 15 = 686, and the two-button row of 94 + 88 = 182 starts at (686 - 182) / 2 = 252. Three
    // buttons need 2 * 94 + 88 = 276, so with margins the row (306) outgrows the 200 wide text
    // (286) and sets the width. Narrower contents stop at 215. The last row uses a button set
    // outside the other four and expects all buttons at the template size.
    const Case cases[] = {
        {"short line, OK", {20, 15}, MB_OK, 15, {215, 25 + 15 + 14 + 21 + 15}, {0}},
        {"long line centres the row", {600, 15}, MB_OKCANCEL, (671 + 15 - 182) / 2, {686, 90}, {0, 1}},
        {"yes no cancel", {200, 30}, MB_YESNOCANCEL, 15, {15 + 276 + 15, 25 + 30 + 14 + 21 + 15}, {2, 3, 1}},
        {"yes no, two lines", {120, 30}, MB_YESNO, 15, {215, 105}, {2, 3}},
        {"abort retry ignore keeps the template", {60, 15}, 2, 15, CAutoCloseMessageBox::kTemplateSize, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = CAutoCloseMessageBox::ComputeLayout(c.text, c.flags);
        EXPECT_EQ(layout.icon, QRect(15, 15, 32, 32));
        EXPECT_EQ(layout.text.topLeft(), QPoint(71, 25));
        EXPECT_EQ(layout.client, c.client);
        std::vector<int> shown;
        for (int i = 0; i < 4; ++i)
            if (layout.shown[static_cast<std::size_t>(i)])
                shown.push_back(i);
        // Only the counts are compared, because shown is in index order and shownOrder in screen
        // order: Yes, No, Cancel is {1, 2, 3} here but {2, 3, 1} in the table. The x checks below
        // tie each index to its place.
        EXPECT_EQ(shown.size(), c.shownOrder.size());
        const QRect first = layout.buttons[static_cast<std::size_t>(c.shownOrder.front())];
        EXPECT_EQ(first.x(), c.firstX);
        // The step of 94 is the button width of 88 plus a gap of 6.
        for (std::size_t k = 1; k < c.shownOrder.size(); ++k)
            EXPECT_EQ(layout.buttons[static_cast<std::size_t>(c.shownOrder[k])].x(), c.firstX + 94 * static_cast<int>(k));
        EXPECT_EQ(first.size(), QSize(88, 21));
    }
}

TEST(CAutoCloseMessageBoxLayout, IconBitsChooseTheBitmap)
{
    // Flags without a known icon value give 0, both for no bits and for 0x50. The last pair shows
    // that button bits beside the icon bits do not disturb the choice.
    const std::pair<uint32_t, int> cases[] = {{MB_ICONSTOP, 13409}, {MB_ICONQUESTION, 13437}, {MB_ICONEXCLAMATION, 13410},
                                              {MB_ICONINFORMATION, 13438}, {0x00, 0}, {0x50, 0}, {MB_YESNO | 0x20, 13437}};
    for (const auto& [flags, bitmap] : cases)
        EXPECT_EQ(CAutoCloseMessageBox::IconBitmapId(flags), bitmap) << flags;
}

// The test framework builds a new fixture for each test, so a text added to the catalogue by one
// test is gone in the next, and the previous sink is back in place.
class MessageBoxes : public ::testing::Test {
protected:
    uitest::CatalogueSink sink;
};

TEST_F(MessageBoxes, EveryButtonSetIsAnsweredWithItsButtonId)
{
    struct Case {
        const char* name;
        uint32_t flags;
        int click;
        std::vector<int> buttons;
        bool closeButton;
    };
    // Buttons are listed as they stand on screen. The title bar's close button is expected just
    // where the row has a Cancel. The last row passes no icon bits and still expects an icon.
    const Case cases[] = {
        {"ok", MB_OK | MB_ICONINFORMATION, IDOK, {IDOK}, false},
        {"ok_cancel", MB_OKCANCEL | MB_ICONQUESTION, IDCANCEL, {IDOK, IDCANCEL}, true},
        {"yes_no_cancel", MB_YESNOCANCEL | MB_ICONQUESTION, IDYES, {IDYES, IDNO, IDCANCEL}, true},
        {"yes_no", MB_YESNO | MB_ICONSTOP, IDNO, {IDYES, IDNO}, false},
        {"exclamation", MB_OK, IDOK, {IDOK}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the answerer, whose lambda writes to them by reference, so they outlive
        // it.
        std::vector<int> seen;
        bool hasIcon = false;
        bool closable = false;
        QString caption;
        uitest::BoxAnswerer answer(c.click, [&](CAutoCloseMessageBox& box) {
            seen = VisibleButtons(box);
            hasIcon = !IconOf(box)->pixmap().isNull();
            closable = (box.windowFlags() & Qt::WindowCloseButtonHint) != 0;
            caption = box.windowTitle();
            uitest::SaveScreenshot(box, std::string("messagebox_") + c.name);
        });
        EXPECT_EQ(ShowMessageText("The project has changed.\nDo you want to save it before closing?", c.flags), c.click);
        EXPECT_EQ(seen, c.buttons);
        EXPECT_TRUE(hasIcon) << "an icon is always shown through ShowMessageText";
        EXPECT_EQ(closable, c.closeButton);
        EXPECT_EQ(caption, "Marovane Loomdeck");
    }
}

// Enter presses the default button: the first of the row unless the flags name another.
TEST_F(MessageBoxes, TheDefaultButtonIsTheOneTheFlagsName)
{
    struct Case {
        uint32_t flags;
        int expected;
    };
    // The number counts along the row, so the third of Yes, No, Cancel is Cancel. A lone OK has no
    // second button and stays the default.
    const Case cases[] = {{MB_YESNO, IDYES},
                          {MB_YESNO | MB_DEFBUTTON2, IDNO},
                          {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
                          {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                          {MB_OK | MB_DEFBUTTON2, IDOK}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // The answerer clicks by id, so the returned value alone does not prove which button was
        // the default. Counting also catches two defaults at once.
        int defaults = 0, chosen = 0;
        uitest::BoxAnswerer answer(c.expected, [&](CAutoCloseMessageBox& box) {
            for (const int id : {IDOK, IDCANCEL, IDYES, IDNO})
                if (auto* button = dynamic_cast<QPushButton*>(platform::ui::FindControl(box, id));
                    button != nullptr && button->isVisible() && button->isDefault()) {
                    ++defaults;
                    chosen = id;
                }
        });
        EXPECT_EQ(ShowMessageText("Use the chosen titles?", c.flags), c.expected);
        EXPECT_EQ(defaults, 1);
        EXPECT_EQ(chosen, c.expected);
    }
}

TEST_F(MessageBoxes, StringIdsAddTheExclamationIconButPlainTextsDoNot)
{
    sink.Catalogue().LoadString("14005\tThis folder cannot be used.");
    for (const bool byId : {true, false}) {
        // Starts true so that the plain text pass fails if the lambda never runs; in the other
        // pass the text comparison would show that.
        bool hasIcon = true;
        QString text;
        QString caption;
        uitest::BoxAnswerer answer(IDOK, [&](CAutoCloseMessageBox& box) {
            hasIcon = !IconOf(box)->pixmap().isNull();
            text = static_cast<QLabel*>(platform::ui::FindControl(box, CAutoCloseMessageBox::kTextControl))->text();
            caption = box.windowTitle();
        });
        CAutoCloseMessageBox box;
        EXPECT_EQ(byId ? box.ShowStringId(14005, MB_OK) : box.ShowText("Plain", "", MB_OK), IDOK);
        EXPECT_EQ(hasIcon, byId);
        EXPECT_EQ(text, byId ? "This folder cannot be used." : "Plain");
        EXPECT_EQ(caption, byId ? "Marovane Loomdeck" : "shell_ui_tests") << "an empty caption shows the program's name";
    }
    EXPECT_EQ(LoadMessageText(999999), "") << "a missing id gives an empty text";
}

TEST_F(MessageBoxes, HolderClosesTheOpenBoxAsCancel)
{
    CAutoCloseMessageBox box;
    box.EnableQueryCancelAutoPlay(true);
    EXPECT_TRUE(box.RefusesAutoPlay());
    // Id 0 is none of the button ids used here: the box is ended by CloseFromOutside, called while
    // ShowText is still waiting.
    uitest::BoxAnswerer watch(0, [&](CAutoCloseMessageBox& shown) { shown.CloseFromOutside(); });
    EXPECT_EQ(box.ShowText("Insert a blank disc.", "Marovane Loomdeck", MB_OKCANCEL), IDCANCEL);
    EXPECT_TRUE(box.ClosedFromOutside());
    box.EnableQueryCancelAutoPlay(false);
    EXPECT_FALSE(box.RefusesAutoPlay());
}

TEST_F(MessageBoxes, AWorkerThreadsMessageRunsOnTheUiThread)
{
    // Qt calls an application's event filters only for objects of the main thread, so a box
    // created in the worker would go unseen and unanswered.
    uitest::BoxAnswerer answer(IDYES);
    QEventLoop loop;
    int result = 0;
    std::thread worker([&] {
        result = ShowMessageText("From a worker", MB_YESNO);
        // Queued, so the quit waits for the loop: a direct quit() before exec() would be lost.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    bool late = false;
    // The loop is the timer's context, so the timer dies with it and cannot touch these locals
    // after the test.
    QTimer::singleShot(60000, &loop, [&] {
        late = true;
        loop.quit();
    });
    loop.exec();
    if (late) {
        // The worker still waits for the box and cannot be joined.
        std::fprintf(stderr, "the worker's message box never came back within a minute\n");
        std::abort();
    }
    // Joining first makes the worker's write to result visible here.
    worker.join();
    EXPECT_EQ(result, IDYES);
    EXPECT_EQ(answer.shown, 1);
}
