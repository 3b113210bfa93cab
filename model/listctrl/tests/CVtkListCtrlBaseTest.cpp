/*
 * Drives the list control as its owner and user would and checks what comes back: cell texts,
 * selection, focus, signals, commands and recorded calls. Most tests share a fixture whose dialog
 * holds a list of five rows and three columns between two other focusable controls. An edit begins
 * by storing a point inside a cell and then asking for an edit of the row, so the point decides
 * the column. Events then go straight to the list, its viewport or the open editor. The layout,
 * notification and drag tests build lists of their own.
 */
#include "model/helpers/CBWRegistry.h"
#include "model/listctrl/CVtkCellCombo.h"
#include "model/listctrl/CVtkCellEdit.h"
#include "model/listctrl/CVtkListCtrlBase.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/ui/CommandEvent.h"
#include "platform/ui/MenuResource.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace {

// Records what the list reports to its owner.
class RecordingList final : public CVtkListCtrlBase {
public:
    using CVtkListCtrlBase::CVtkListCtrlBase;
    // An edit field left with Escape adds an entry too, carrying the old text. The row is not
    // kept, so tests check it through the cell text.
    std::vector<std::pair<int, std::string>> edited; // column, text
    std::vector<std::string> choices{"x", "y"};
    std::vector<std::string> added;
    uint32_t menuId = 0;

    void OnCellEdited(int, int column, const std::string& text) override { edited.emplace_back(column, text); }
    // The offered index 1 gives way to the cell's own text: the drop-down test opens a cell
    // holding "x" and finds index 0 selected.
    void GetCellChoices(int, std::vector<std::string>& out, int& selected) override
    {
        out = choices;
        selected = 1;
    }
    // Gets the full list with the new text at its end and keeps a copy. Nothing is written back to
    // choices, so the next drop-down is offered x and y again.
    void OnChoiceAdded(int, std::vector<std::string>& list) override { added = list; }
    uint32_t GetContextMenuId() override { return menuId; }
    // Matches the data value of the Properties action in the context menu test, which is how that
    // action becomes the default one.
    uint32_t GetContextMenuDefault() override { return 602; }
};

// Receives the commands of the context menu.
class CommandOwner final : public QWidget {
public:
    std::vector<uint32_t> commands;
    // The default GetContextMenuOwner returns the list's window(), which is this widget in the
    // fixture, so a chosen menu command arrives here. Other events must go on to QWidget or the
    // dialog would stop working as a window.
    bool event(QEvent* e) override
    {
        if (e->type() == platform::ui::CommandEvent::EventType()) {
            commands.push_back(static_cast<platform::ui::CommandEvent*>(e)->CommandId());
            return true;
        }
        return QWidget::event(e);
    }
};

// The dialog member is constructed before SetUp runs, and a widget needs an application by then.
// Base classes are constructed ahead of members, so the application helper has to stay a base.
class ListFixture : public ::testing::Test, protected platform::ui::uitest::WithApplication {
protected:
    void SetUp() override
    {
        platform::ui::uitest::EnsureApplication();
        // Creation order sets the tab order: before, list, after. The row navigation test relies
        // on it when Tab or Shift+Tab leaves the list.
        before = new QLineEdit(&dialog);
        list = new RecordingList(&dialog);
        after = new QPushButton("OK", &dialog);
        list->setGeometry(0, 30, 360, 200);
        list->setColumnCount(3);
        list->setHeaderLabels({"Title", "Kind", "Number"});
        for (int row = 0; row < 5; ++row) {
            list->InsertRow(row, QString("title %1").arg(row), 0, 0, -1);
            list->SetItemText(row, 1, "x");
            list->SetItemText(row, 2, QString::number(row));
        }
        // One kind per column: 0 and 2 open the edit field, 1 the drop-down. Column 2 also keeps
        // digits alone, through its text kind below.
        list->SetColumnEditKinds({CVtkListCtrlBase::kEditField, CVtkListCtrlBase::kDropDown,
                                  CVtkListCtrlBase::kEditField});
        list->SetColumnTextKinds({CVtkListCtrlBase::kTextAsTyped, CVtkListCtrlBase::kTextAsTyped,
                                  CVtkListCtrlBase::kTextDigits});
        // Lets StartEdit choose the column by a stored point, with no mouse event needed.
        list->SetEditStartMode(CVtkListCtrlBase::kStartAtStoredPoint);
        dialog.resize(360, 260);
        dialog.show();
        // Focus checks through QApplication::focusWidget() need an active window, and showing the
        // dialog does not by itself guarantee one.
        QApplication::setActiveWindow(&dialog);
        list->setFocus();
    }

    // EditLabel takes just a row, so the column is passed as the centre of its cell in viewport
    // coordinates. The row becomes the sole selected one first, so earlier selections do not mix
    // in. A failed assertion here leaves this helper but not the calling test.
    void StartEdit(int row, int column)
    {
        list->clearSelection();
        list->topLevelItem(row)->setSelected(true);
        list->SetStoredPoint(list->CellRect(row, column).center());
        ASSERT_TRUE(list->EditLabel(row));
    }

    // Parent of the three widgets below and so their owner; a test that deletes the list itself is
    // fine with that, because a deleted child leaves its parent's child list.
    CommandOwner dialog;
    QLineEdit* before = nullptr;
    RecordingList* list = nullptr;
    QPushButton* after = nullptr;
};

} // namespace

TEST_F(ListFixture, EditFieldCommitsCancelsAndStaysPinned)
{
    StartEdit(1, 0);
    CVtkCellEdit* edit = list->GetEditControl();
    ASSERT_TRUE(edit->isVisible());
    EXPECT_EQ(edit->text(), "title 1");
    // The field keeps the geometry the list gave it at the start of the edit; the move and resize
    // below must have no effect.
    const QRect pinned = edit->geometry();
    edit->move(0, 0);
    edit->resize(10, 10);
    EXPECT_EQ(edit->geometry(), pinned) << "the list cannot move the field";

    edit->setText("renamed");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(edit->isVisible());
    EXPECT_EQ(list->GetItemText(1, 0), "renamed");

    // The same field object serves each edit of this test, so the pointer taken at the start stays
    // in use after the field was hidden.
    StartEdit(2, 0);
    QTest::keyClicks(edit, "typed");
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(list->GetItemText(2, 0), "title 2");
    // Column 2 normalises to digits when the edit ends: "a1b2" loses its letters and is stored as
    // "12".
    StartEdit(3, 2);
    edit->setText("a1b2");
    QTest::keyClick(edit, Qt::Key_Enter);
    EXPECT_EQ(list->GetItemText(3, 2), "12");
    // Three edits ended, so three reports: the middle one is the Escape, which hands over the
    // unchanged "title 2" and not the typed text.
    EXPECT_EQ(list->edited, (std::vector<std::pair<int, std::string>>{{0, "renamed"}, {0, "title 2"}, {2, "12"}}));
    EXPECT_EQ(list->EditingItem(), -1);
    EXPECT_EQ(list->EditingColumn(), -1);
}

TEST_F(ListFixture, RowNavigationMovesTheEditAndTabLeavesAtTheEnds)
{
    StartEdit(1, 2);
    CVtkCellEdit* edit = list->GetEditControl();
    // Moving to another row commits the current one first, so the 7 must be in row 1 once the edit
    // is in row 2.
    edit->setText("7");
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(list->GetItemText(1, 2), "7");
    EXPECT_EQ(list->EditingItem(), 2);
    EXPECT_EQ(list->EditingColumn(), 2) << "the edit stays in its column";
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_EQ(list->EditingItem(), 3);
    // Up goes from row 3 to 2 and Backtab from 2 to 1; the selection has to follow the edit.
    QTest::keyClick(edit, Qt::Key_Up);
    QTest::keyClick(edit, Qt::Key_Backtab);
    EXPECT_EQ(list->EditingItem(), 1);
    EXPECT_EQ(list->GetSelectedIndex(), 1);

    // Row 0 has no previous row, so the edit ends and focus leaves the list. Shift+Tab is sent
    // here as Tab with the Shift modifier and above as Backtab; both forms have to work.
    StartEdit(0, 0);
    QTest::keyClick(edit, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_FALSE(edit->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), before) << "Shift+Tab in the first row goes to the previous control";
    // The mirror case: row 4 is the last of the five, so Tab has no next row and focus moves on to
    // the button.
    StartEdit(4, 0);
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
}

TEST_F(ListFixture, DropDownEditorAcceptsCancelsAndAddsNewChoices)
{
    // Drops are turned on first so that the test can see them go off while the drop-down is open
    // and come back afterwards.
    list->setAcceptDrops(true);
    // "z" is not among x and y, so the editor puts it in front and selects it, overriding the
    // suggested index 1.
    list->SetItemText(0, 1, "z");
    StartEdit(0, 1);
    CVtkCellCombo* combo = list->GetCellCombo();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->itemText(0), "z") << "a text that is not a choice comes first";
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_FALSE(list->acceptDrops());
    combo->setEditText("new");
    QTest::keyClick(combo, Qt::Key_Tab); // Tab accepts
    EXPECT_EQ(list->GetItemText(0, 1), "new");
    // The new text joins the owner's choices; the "z" shown for the cell's old text does not.
    EXPECT_EQ(list->added, (std::vector<std::string>{"x", "y", "new"}));
    // The drop-down deletes itself when its edit ends, so the local pointer must not be used from
    // here on until it is fetched again.
    EXPECT_EQ(list->GetCellCombo(), nullptr);

    // Emptied so that the check after Escape tells whether the cancelled text was added.
    list->added.clear();
    StartEdit(1, 1);
    combo = list->GetCellCombo();
    EXPECT_EQ(combo->currentIndex(), 0) << "the cell text picks its choice";
    combo->setEditText("other");
    QTest::keyClick(combo, Qt::Key_Escape);
    EXPECT_EQ(list->GetItemText(1, 1), "x");
    EXPECT_TRUE(list->added.empty());

    // At 70 pixels the five rows no longer fit, which gives the scroll bar a range to move in.
    list->resize(360, 70);
    StartEdit(2, 1);
    ASSERT_NE(list->GetCellCombo(), nullptr);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 1); // scrolling cancels it
    EXPECT_EQ(list->GetItemText(2, 1), "x");
    EXPECT_EQ(list->GetCellCombo(), nullptr);
    EXPECT_TRUE(list->acceptDrops());
}

TEST_F(ListFixture, RefusedCellsStartNoEdit)
{
    // One kind for three columns: column 0 is refused by its kind, column 1 because it lies past
    // the end of the vector.
    list->SetColumnEditKinds({CVtkListCtrlBase::kNotEditable});
    list->SetStoredPoint(list->CellRect(0, 0).center());
    EXPECT_FALSE(list->EditLabel(0));
    list->SetStoredPoint(list->CellRect(0, 1).center());
    EXPECT_FALSE(list->EditLabel(0)) << "no kind for the column";
    // The list has rows 0 to 4, so row 9 is refused before a cell can matter.
    EXPECT_FALSE(list->EditLabel(9));
    EXPECT_EQ(list->EditingItem(), -1);
}

TEST_F(ListFixture, KeysSelectAllAndAreReportedToTheNotifyTarget)
{
    std::vector<platform::WParam> ids;
    // The message id is registered at run time, so it is looked up by name and compared. wParam
    // carries the control id and lParam the list's address.
    platform::MessageTarget target("", [&](platform::Message& m) -> platform::LResult {
        if (m.id == platform::RegisterMessage("VtkListCtrlKeyDown")) {
            ids.push_back(m.wParam);
            EXPECT_EQ(reinterpret_cast<CVtkListCtrlBase*>(m.lParam), list);
        }
        return 0;
    });
    list->SetControlId(1030);
    list->SetNotifyTarget(target.Handle());
    // Ctrl+A is handled on its own: it selects all five rows and sends no message, whereas End
    // below sends exactly one for its press and release.
    QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::sendEvent(list, &selectAll);
    EXPECT_EQ(list->GetSelectedCount(), 5);
    EXPECT_TRUE(ids.empty()) << "Ctrl+A does nothing else";
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(ids, (std::vector<platform::WParam>{1030}));
    EXPECT_EQ(list->GetLastKey().key, Qt::Key_End);

    list->clearSelection();
    // The last index is cut to the final row: 3 to 99 selects rows 3 and 4, and the focus goes to
    // 3.
    list->SelectRange(3, 99);
    EXPECT_EQ(list->GetSelectedCount(), 2);
    EXPECT_EQ(list->currentIndex().row(), 3);
    // With five rows, 5 is already past the end, and -1 is negative; both calls must leave the two
    // selected rows as they are.
    list->SelectRange(5, 6);
    list->SelectRange(-1, 2);
    EXPECT_EQ(list->GetSelectedCount(), 2);
}

TEST_F(ListFixture, RowColoursFollowSelectionFocusAndParity)
{
    // Six distinct colours, so a mixed-up pair or parity shows as a wrong value.
    const QColor oddNormal(1, 1, 1), evenNormal(2, 2, 2), oddSel(3, 3, 3), evenSel(4, 4, 4), oddUn(5, 5, 5),
        evenUn(6, 6, 6);
    list->SetRowColors(CVtkListCtrlBase::kNormal, oddNormal, evenNormal);
    list->SetRowColors(CVtkListCtrlBase::kSelected, oddSel, evenSel);
    list->SetRowColors(CVtkListCtrlBase::kUnfocused, oddUn, evenUn);
    const QPalette& p = list->palette();
    struct Case {
        bool colors;
        int row;
        bool selected, focused;
        QColor text, back;
    };
    // Selection outranks focus: an unselected row takes the normal pair even in a focused list. A
    // selected row takes the selected pair with focus and the unfocused pair without it. With
    // colours off, the palette supplies Base, Highlight or Midlight instead, and the text turns to
    // HighlightedText just for a selected row with focus.
    const Case cases[] = {
        {false, 1, false, false, p.color(QPalette::Text), p.color(QPalette::Base)},
        {true, 1, false, true, p.color(QPalette::Text), oddNormal},
        {true, 2, false, true, p.color(QPalette::Text), evenNormal},
        {true, 3, true, true, p.color(QPalette::HighlightedText), oddSel},
        {false, 3, true, true, p.color(QPalette::HighlightedText), p.color(QPalette::Highlight)},
        {true, 4, true, false, p.color(QPalette::Text), evenUn},
        {false, 4, true, false, p.color(QPalette::Text), p.color(QPalette::Midlight)},
    };
    for (const Case& c : cases) {
        list->EnableColors(c.colors);
        QColor text, back;
        list->GetRowColors(c.row, c.selected, c.focused, text, back);
        EXPECT_EQ(text, c.text) << "row " << c.row;
        EXPECT_EQ(back, c.back) << "row " << c.row << " colours " << c.colors;
    }
}

TEST_F(ListFixture, EmptyAreaBelowTheRowsIsStripedWhenAsked)
{
    const QColor odd(200, 0, 0), even(0, 0, 200);
    list->SetRowColors(CVtkListCtrlBase::kNormal, odd, even);
    list->EnableColors(true);
    list->resize(360, 400);
    // The distance between two row tops is the height of a band. QRect::bottom() is the last pixel
    // inside, so one more gives the first pixel under row 4. With 20-pixel rows starting at 0,
    // below is 100 and the samples lie at 110 and 130, mid-band and away from edges.
    const int height = list->CellRect(1, 0).top() - list->CellRect(0, 0).top();
    const int below = list->CellRect(4, 0).bottom() + 1;
    const auto colourAt = [&](int y) {
        return list->viewport()->grab().toImage().pixelColor(300, y);
    };
    list->SetFillEmptyRows(true);
    EXPECT_EQ(colourAt(below + height / 2), odd) << "band of row 5";
    EXPECT_EQ(colourAt(below + height + height / 2), even) << "band of row 6";
    list->SetFillEmptyRows(false);
    // Row 6's band tells the two modes apart: it is even-coloured when striped and has the odd
    // colour when striping is off.
    EXPECT_EQ(colourAt(below + height + height / 2), odd);
}

TEST_F(ListFixture, FitTextShortensFromTheEnd)
{
    const QFontMetrics metrics(list->font());
    const QString longText = "A rather long title that cannot fit";
    struct Case {
        QString text;
        int width;
        bool shortened;
    };
    // At width 1 not even the dots fit, so the result is the bare "...", which may be wider than
    // asked.
    const Case cases[] = {{"", 0, false}, {"short", 500, false}, {longText, 80, true}, {longText, 1, true}};
    for (const Case& c : cases) {
        const QString fitted = list->FitText(metrics, c.text, c.width);
        if (!c.shortened) {
            EXPECT_EQ(fitted, c.text);
            continue;
        }
        EXPECT_TRUE(fitted.endsWith("...")) << fitted.toStdString();
        // Without its three dots the result must be an unchanged beginning of the text.
        EXPECT_TRUE(longText.startsWith(fitted.chopped(3)));
        EXPECT_TRUE(metrics.horizontalAdvance(fitted) <= c.width || fitted == "...");
    }
}

TEST_F(ListFixture, ContextMenuComesFromTheOwnersMenuAndSendsItsCommands)
{
    platform::ui::RegisterMenuResource(700, [] {
        auto menu = std::make_unique<QMenu>();
        // The outer menu owns the popup, so it has to outlive the popup's display. The list opens
        // the popup, not the outer menu: the first action found below is Delete.
        QMenu* popup = menu->addMenu("Popup");
        popup->addAction("Delete")->setData(601);
        popup->addAction("Properties")->setData(602);
        return menu;
    });
    list->menuId = 700;
    // A keyboard request has no useful position. The list stores the point (5, 5) instead and
    // takes the selected row as the right-clicked one.
    QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, QPoint(-1, -1), QPoint(-1, -1));
    QCoreApplication::sendEvent(list->viewport(), &keyboard);
    EXPECT_EQ(list->OpenContextMenu(), nullptr) << "from the keyboard only with a selection";
    list->topLevelItem(2)->setSelected(true);
    QCoreApplication::sendEvent(list->viewport(), &keyboard);
    QMenu* menu = list->OpenContextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(list->StoredPoint(), QPoint(5, 5));
    EXPECT_EQ(list->RightClickedItem(), 2);
    ASSERT_NE(menu->defaultAction(), nullptr);
    EXPECT_EQ(menu->defaultAction()->data().toUInt(), 602u);
    menu->actions().front()->trigger();
    menu->close();
    // Lets pending events run before the command is looked for in the dialog.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.commands, (std::vector<uint32_t>{601}));
    // The registration was made through a free function and is not tied to the fixture, so the
    // factory is replaced with an empty one.
    platform::ui::RegisterMenuResource(700, {});
}

TEST(CVtkListCtrlBaseLayout, StoredLayoutIsUsedOnlyWhenItHoldsEveryDefaultColumn)
{
    platform::ui::uitest::EnsureApplication();
    platform::testing::RegistrySandbox sandbox(false);
    using Record = CVtkListCtrlBase::ColumnRecord;
    const auto rec = [](int32_t width, int32_t id) { return Record{{width, 0, 0, id, 0}}; };
    // The record with identifier 0 ends the defaults and is itself left out, so the record with
    // identifier 9 behind it does not count and three remain.
    const std::vector<Record> defaults{rec(100, 1), rec(80, 2), rec(60, 3), rec(0, 0), rec(9, 9)};
    const std::vector<Record> expectedDefaults{rec(100, 1), rec(80, 2), rec(60, 3)};
    struct Case {
        const char* name;
        std::vector<Record> stored;
        std::vector<Record> expected;
    };
    // Stored order and widths are kept as long as identifiers 1, 2 and 3 are all present. One
    // missing, as when 7 stands in for 3, discards the whole stored layout, widths included. A
    // stored zero identifier ends the list and is dropped.
    const Case cases[] = {
        {"nothing stored", {}, expectedDefaults},
        {"reordered", {rec(60, 3), rec(120, 1), rec(80, 2)}, {rec(60, 3), rec(120, 1), rec(80, 2)}},
        {"stored before a new column came", {rec(50, 1), rec(50, 2)}, expectedDefaults},
        {"an unknown column instead", {rec(50, 1), rec(50, 2), rec(50, 7)}, expectedDefaults},
        {"ends early at a zero id", {rec(50, 2), rec(50, 3), rec(50, 1), rec(0, 0)}, {rec(50, 2), rec(50, 3), rec(50, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBWRegistry settings;
        settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Layout");
        // The value outlives a pass of the loop, so it is removed first; otherwise one case would
        // read the layout of the case before.
        settings.DeleteValue("Columns");
        if (!c.stored.empty())
            settings.WriteBinary("Columns", c.stored.data(), static_cast<uint32_t>(c.stored.size() * sizeof(Record)), false);
        CVtkListCtrlBase list;
        EXPECT_EQ(list.LoadColumnLayout("Quenvar Corporation", "Marovane Loomdeck", "Layout", "Columns", defaults),
                  c.expected);
    }
}

TEST_F(ListFixture, DestroyingTheListWhileEditorsAreOpenIsSafe)
{
    StartEdit(1, 0);
    ASSERT_TRUE(list->GetEditControl()->isVisible());
    delete list;
    // The new list has none of the settings from SetUp, so columns, row and edit kind are given
    // again. A child added to a dialog already on screen also stays hidden until show() is called.
    list = new RecordingList(&dialog);
    list->setColumnCount(2);
    list->InsertRow(0, "row", 0, 0, -1);
    list->SetColumnEditKinds({CVtkListCtrlBase::kDropDown});
    list->show();
    StartEdit(0, 0);
    ASSERT_NE(list->GetCellCombo(), nullptr);
    // This time the drop-down is open. The pointer is cleared afterwards, as the fixture still
    // holds it.
    delete list;
    list = nullptr;
    QCoreApplication::processEvents(); // the editors' queued deletions find nothing left
}

// A click, a double click and Return are told to the owner; the release that ends a
// double click is no second click, and Return stays in the list: the dialog's default
// button does not take it as well.
TEST(CVtkListCtrlBaseNotifications, ClicksDoubleClicksAndReturnReachTheOwnerOnce)
{
    platform::ui::uitest::EnsureApplication();
    QDialog dialog;
    auto* list = new CVtkListCtrlBase(&dialog);
    auto* ok = new QPushButton("OK", &dialog);
    // QDialog clicks its default button on a Return that reaches it, so the counter shows whether
    // the list let the key through.
    ok->setDefault(true);
    int defaults = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++defaults; });
    list->setGeometry(0, 0, 300, 200);
    ok->setGeometry(0, 210, 80, 24);
    list->setColumnCount(1);
    for (int row = 0; row < 3; ++row)
        list->InsertRow(row, QString("row %1").arg(row), 0, 0, -1);
    std::vector<std::pair<int, QPoint>> clicks, doubles;
    int returns = 0;
    QObject::connect(list, &CVtkListCtrlBase::Clicked, [&](int row, QPoint at) { clicks.emplace_back(row, at); });
    QObject::connect(list, &CVtkListCtrlBase::DoubleClicked, [&](int row, QPoint at) { doubles.emplace_back(row, at); });
    QObject::connect(list, &CVtkListCtrlBase::ReturnPressed, [&] { ++returns; });
    dialog.resize(300, 240);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    list->setFocus();

    const QPoint onRow1 = list->visualRect(list->model()->index(1, 0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onRow1);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], (std::pair<int, QPoint>{1, onRow1}));
    const QPoint below(10, 190);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, below);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[1].first, -1) << "a click below the rows hits none";

    const QPoint onRow2 = list->visualRect(list->model()->index(2, 0)).center();
    // A person's double click: a click, then the press that makes it double and its release.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onRow2);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, onRow2);
    ASSERT_EQ(doubles.size(), 1u);
    EXPECT_EQ(doubles[0], (std::pair<int, QPoint>{2, onRow2}));
    // The three are the click on row 1, the one below the rows and the single click that came
    // before the double click.
    EXPECT_EQ(clicks.size(), 3u) << "the double click's own release is no click";
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, onRow1);
    EXPECT_EQ(clicks.size(), 3u) << "the right button makes no click";

    QTest::keyClick(list, Qt::Key_Return);
    // Return and the keypad's Enter are different key codes; each has to send the signal once.
    QTest::keyClick(list, Qt::Key_Enter);
    EXPECT_EQ(returns, 2);
    EXPECT_EQ(defaults, 0) << "Return went on to the default button";
    EXPECT_TRUE(dialog.isVisible());
}

namespace {

// Notes the drag events the list hands on; its OnDropEx takes the drop when told to.
class DropList final : public CVtkListCtrlBase {
public:
    std::vector<std::string> seen;
    bool dropExTakes = false;
    int OnDragEnter(QDragEnterEvent* event) override
    {
        // Qt delivers drag moves and the drop to a widget that has accepted the enter event;
        // without this the later calls would not be made.
        event->acceptProposedAction();
        return Note("enter");
    }
    int OnDragOver(QDragMoveEvent*) override { return Note("over"); }
    int OnDragScroll(QDragMoveEvent*) override { return Note("scroll"); }
    int OnDragLeave(QDragLeaveEvent*) override { return Note("leave"); }
    int OnDrop(QDropEvent*) override { return Note("drop"); }
    int OnDropEx(QDropEvent*) override
    {
        Note("dropex");
        // A nonzero result tells the list that the drop is dealt with, which keeps OnDrop from
        // being called.
        return dropExTakes ? 1 : 0;
    }

private:
    int Note(const char* what)
    {
        seen.emplace_back(what);
        return 0;
    }
};

} // namespace

// A drag over the list reaches the owner's operations: every move asks for a scroll
// first; a drop goes to OnDropEx, and to OnDrop only when OnDropEx did nothing.
TEST(CVtkListCtrlBaseDrops, DragEventsReachTheOwnersOperationsInTheirOrder)
{
    platform::ui::uitest::EnsureApplication();
    DropList list;
    list.setAcceptDrops(true);
    list.resize(200, 120);
    list.show();
    QMimeData data;
    data.setText("take 1");
    const QPoint at(20, 20);
    for (const bool taken : {false, true}) {
        list.seen.clear();
        list.dropExTakes = taken;
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QDragMoveEvent move(at + QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
        QDropEvent drop(at + QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
        // A scroll area receives drag input on its viewport, so the events are sent there and not
        // to the list itself.
        QCoreApplication::sendEvent(list.viewport(), &enter);
        QCoreApplication::sendEvent(list.viewport(), &move);
        QCoreApplication::sendEvent(list.viewport(), &drop);
        const std::vector<std::string> expected =
            taken ? std::vector<std::string>{"enter", "scroll", "over", "dropex"}
                  : std::vector<std::string>{"enter", "scroll", "over", "dropex", "drop"};
        EXPECT_EQ(list.seen, expected) << (taken ? "OnDropEx took the drop" : "OnDropEx did nothing");
    }
}
