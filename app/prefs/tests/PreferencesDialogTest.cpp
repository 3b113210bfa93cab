// The preferences dialog: its tree by settings and selector, the order in which it
// validates, deactivates, applies and cancels pages, and its layout strings.

#include "app/prefs/tests/PrefsTestSupport.h"

#include "app/prefs/CPropertyTreeDlg.h"
#include "app/prefs/CPropertyTreePage.h"
#include "app/prefs/PreferencesDialog.h"
#include "shell/prefs/CBWPreferences.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace {

using namespace prefstest;
using Calls = std::vector<std::string>;

// A page that logs the dialog's calls.
class LogPage final : public CPropertyTreePage {
public:
    LogPage(int id, Calls& log) : CPropertyTreePage(id, nullptr), m_log(log) {}
    // The window is destroyed while this class is still whole, because overrides can no longer be
    // reached once the base destructor runs.
    ~LogPage() override { DestroyPageWindow(); }
    bool refuse = false;
    void OnApply() override { Log("apply"); }
    bool Validate() override
    {
        Log("validate");
        return !refuse;
    }
    void OnActivatePage(bool shown) override { Log(shown ? "show" : "leave"); }
    void OnCancel() override { Log("cancel"); }

protected:
    // The tab separates the left part of the heading from the right part.
    void BuildControls(QWidget& window) override { AddHeadingControl(window, "Heading\tright"); }
    void OnInitPage() override { Log("init"); }
    const char* HelpTopic() const override { return "ID_TEST"; }

private:
    // Puts the page id before the event, as in "10 apply", so the order across pages can be read
    // from the one shared log.
    void Log(const char* what) { m_log.push_back(std::to_string(GetTemplateId()) + " " + what); }
    Calls& m_log;
};

// The tree has page 10 with child 20, and page 30 beside it. The pages and the tree belong to the
// fixture and the dialog gets only their addresses. The log is declared before the pages because
// they keep a reference to it.
class PropertyTreeDlgTest : public testing::Test, public platform::ui::uitest::WithApplication {
protected:
    Calls log;
    LogPage a{10, log}, b{20, log}, c{30, log};
    CPropertyTreeInfo root;
    std::unique_ptr<CPropertyTreeDlg> dialog;

    void SetUp() override
    {
        auto first = CPropertyTreeInfo::Create(10, "A");
        (void)first->AddChild(CPropertyTreeInfo::Create(20, "B"));
        (void)root.AddChild(std::move(first));
        (void)root.AddChild(CPropertyTreeInfo::Create(30, "C"));
        dialog = std::make_unique<CPropertyTreeDlg>(400, nullptr);
        dialog->SetTreeInfo(&root);
        for (LogPage* page : {&a, &b, &c})
            dialog->AddPage(page->GetTemplateId(), page);
        dialog->SetExpandAll(true);
        dialog->show();
    }
    // The dialog goes first, while the pages and the tree it points to still exist.
    void TearDown() override { dialog.reset(); }
};

TEST_F(PropertyTreeDlgTest, LeavingValidatesAndApplyWalksOpenedPagesInIdOrder)
{
    // The first entry is shown at once; a page never selected has no window.
    EXPECT_EQ(log, (Calls{"10 init", "10 show"}));
    EXPECT_FALSE(c.HasWindow());
    // Each part comes back with one space of padding on its outer side.
    EXPECT_EQ(a.HeadingLeft(), " Heading");
    EXPECT_EQ(a.HeadingRight(), "right ");
    log.clear();

    ASSERT_TRUE(dialog->SelectPage(20));
    // The old page must accept and leave before the new one is built. A window is created at the
    // first selection and not before.
    EXPECT_EQ(log, (Calls{"10 validate", "10 leave", "20 init", "20 show"}));
    log.clear();

    // A refusing page keeps the selection.
    b.refuse = true;
    EXPECT_FALSE(dialog->SelectPage(30));
    EXPECT_EQ(dialog->GetCurrentPageId(), 20);
    // The refusal comes before "leave", so the page stays active and 30 is not even built.
    EXPECT_EQ(log, (Calls{"20 validate"}));
    log.clear();

    // Apply refuses at the first refusing page and stays; after the refusal is gone it
    // validates all, deactivates the current one and applies all.
    EXPECT_FALSE(dialog->Apply());
    // Page 10 is asked too although it is not the current one. Page 30 was never opened, so it has
    // nothing to validate and is not in the list.
    EXPECT_EQ(log, (Calls{"10 validate", "20 validate"}));
    log.clear();
    b.refuse = false;
    // Control 3 is the apply button: it runs the same steps as Apply() and leaves the dialog open.
    static_cast<QPushButton*>(platform::ui::FindControl(*dialog, 3))->click();
    EXPECT_EQ(log, (Calls{"10 validate", "20 validate", "20 leave", "10 apply", "20 apply"}));
    EXPECT_TRUE(dialog->isVisible());
    log.clear();

    dialog->reject();
    // Both opened pages are cancelled, in id order, before the current one is told to leave.
    EXPECT_EQ(log, (Calls{"10 cancel", "20 cancel", "20 leave"}));
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(PropertyTreeDlgTest, ButtonsAreLaidOutFromTheRightEdge)
{
    // Walks from the right: margins of 15 at the right and 10 at the bottom, gaps of 5. In a
    // dialog 600 wide with buttons of 80, the first ends at 585 and the next at 585 - 80 - 5 =
    // 500.
    int right = dialog->width() - 15;
    for (int id : {3, 9, 2, 1}) {
        QWidget* button = platform::ui::FindControl(*dialog, id);
        ASSERT_NE(button, nullptr);
        // QRect::right() is left + width - 1, so 1 is added to get the edge itself; bottom() works
        // the same way.
        EXPECT_EQ(button->geometry().right() + 1, right) << id;
        EXPECT_EQ(button->geometry().bottom() + 1, dialog->height() - 10) << id;
        right -= button->width() + 5;
    }
}

TEST(PreferencesLayout, CatalogueStringsParseAndMalformedTextsFallBack)
{
    // This is a plain TEST without the application fixture, so the application is set up here.
    platform::ui::uitest::EnsureApplication();
    TextSink sink;
    const CPreferencesLayout layout = ReadPreferencesLayout();
    // The expected values are parsed from the same texts, so new numbers in the catalogue do not
    // break this test. The two comparisons at the end check that they still fit together: the tree
    // left of the page, and the page inside the client width.
    EXPECT_EQ(layout.tree, ParseLayoutRect(sink.Catalogue().Text(5501)).value());
    EXPECT_EQ(layout.page, ParseLayoutRect(sink.Catalogue().Text(5502)).value());
    EXPECT_EQ(layout.client, ParseLayoutSize(sink.Catalogue().Text(5503)).value());
    EXPECT_TRUE(layout.tree.right() < layout.page.left());
    EXPECT_TRUE(layout.page.right() < layout.client.width());

    // Too few or too many numbers, no numbers, a right edge before the left one, trailing
    // characters and a wrong separator are each refused.
    for (const char* bad : {"", "1,2,3", "1,2,3,4,5", "a,b,c,d", "10,10,5,20", "1,2,3,4x", "1;2;3;4"})
        EXPECT_FALSE(ParseLayoutRect(bad).has_value()) << bad;
    // The text gives left, top, right and bottom with the last two exclusive, so 30 and 40 end at
    // pixels 29 and 39: 29 wide and 38 high. Spaces before the numbers are accepted.
    EXPECT_EQ(ParseLayoutRect(" 1, 2, 30, 40"), QRect(QPoint(1, 2), QPoint(29, 39)));
    // A size needs exactly two numbers, both above zero.
    for (const char* bad : {"", "10", "0,5", "5,-1", "5,5,5"})
        EXPECT_FALSE(ParseLayoutSize(bad).has_value()) << bad;
}

// The whole dialog through CBWPreferences::Run.
class PreferencesRunTest : public testing::Test, public platform::ui::uitest::WithApplication {
protected:
    platform::testing::RegistrySandbox sandbox{false};
    TextSink sink;
    FakeConfig config;

    void SetUp() override { InstallPreferencesDialog(); }
    // The drivers set by the tests capture locals by reference, so none may outlive its test.
    void TearDown() override { SetPreferencesDialogDriver({}); }
};

// One start of the dialog: the settings and selector that go in, and the selection, child count
// and expansion expected to come out.
struct TreeCase {
    const char* name;
    bool useQel;
    bool dsd;
    int selector;
    int selected;
    int recordingChildren;
    std::vector<int> expanded; // page ids of the expanded entries
};

TEST_F(PreferencesRunTest, TreeEntriesSelectionAndExpansionFollowSettingsAndSelector)
{
    // Selector 0 expands the parents and selects 152. The others select one page and expand only
    // its parent, so 168 expands 401 and 157 expands 152. Selector 3 needs a DSD driver; without
    // one the selection falls back to 152 with nothing expanded.
    const TreeCase cases[] = {
        {"all expanded", false, false, 0, 152, 3, {152, 401, 154}},
        {"song information", true, false, 0, 152, 4, {152, 401, 154}},
        {"DirectSound", false, false, 1, 401, 3, {}},
        {"ASIO", false, true, 2, 168, 3, {401}},
        {"DSD", false, true, 3, 405, 3, {401}},
        {"DSD without DSD work", false, false, 3, 152, 3, {}},
        {"project folder", false, false, 4, 157, 3, {152}},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case, so that UseQel or a DSD driver set by one does not reach
        // the next.
        platform::testing::RegistrySandbox cleanSettings{false};
        if (c.useQel)
            PutMachine("App", "UseQel", "1");
        if (c.dsd) {
            ASSERT_TRUE(Key("Settings\\Play Record\\Audio Driver\\DSD").WriteString("AsioDsdDriverName0", "Drv", false));
        }
        // -1 can never be a child count, so a driver that did not run would show up in the
        // comparison.
        int selected = 0, recordingChildren = -1, topCount = 0, driverChildren = 0;
        std::vector<int> expanded;
        // Stands in for the user: it shows the dialog, reads the tree and closes it with a cancel.
        SetPreferencesDialogDriver([&](CPropertyTreeDlg& dialog) {
            dialog.show();
            QTreeWidget* tree = dialog.Tree();
            topCount = tree->topLevelItemCount();
            recordingChildren = tree->topLevelItem(5)->childCount();
            driverChildren = tree->topLevelItem(1)->childCount();
            selected = tree->currentItem()->data(0, Qt::UserRole).toInt();
            // The iterator visits a parent before its children, from top to bottom, which is the
            // order of the expected lists. Entries without children are left out.
            for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it)
                if ((*it)->childCount() > 0 && (*it)->isExpanded()) {
                    expanded.push_back((*it)->data(0, Qt::UserRole).toInt());
                }
            dialog.reject();
            return dialog.result();
        });
        CBWPreferences preferences(&config);
        // Run returns 1 after a cancel; the OK in the next test gives 0.
        EXPECT_EQ(preferences.Run(c.selector), 1);
        EXPECT_EQ(topCount, 7);
        EXPECT_EQ(recordingChildren, c.recordingChildren);
        // A DSD driver adds a second entry below the driver entry.
        EXPECT_EQ(driverChildren, c.dsd ? 2 : 1);
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(expanded, c.expanded);
    }
}

TEST_F(PreferencesRunTest, AsioSelectorAndOkAppliesTheAsioPageAlone)
{
    SetPreferencesDialogDriver([&](CPropertyTreeDlg& dialog) {
        dialog.show();
        // Drops the calls made while the dialog opened, so that those caused by OK remain.
        config.calls.clear();
        static_cast<QPushButton*>(platform::ui::FindControl(dialog, 1))->click();
        return dialog.result();
    });
    CBWPreferences preferences(&config);
    EXPECT_EQ(preferences.Run(2), 0);
    // Leaving the page closes sheet 0, the index FakeConfig gave out; the apply then finds no open
    // sheet and passes -1. No setter appears, because pages that were never opened are not
    // applied.
    EXPECT_EQ(config.Take(), (Calls{"CloseDriverSettingsPage(0)", "CloseDriverSettingsPage(-1)", "EndDriverSetup(1)"}));
}

TEST_F(PreferencesRunTest, ApplyWritesStayAfterCancelAndEveryPageScreenshot)
{
    PutMachine("App", "UseQel", "1");
    SetPreferencesDialogDriver([&](CPropertyTreeDlg& dialog) {
        dialog.show();
        for (int id : {152, 157, 401, 168, 234, 252, 220, 154, 155, 221, 156, 242, 233}) {
            // Changing the page validates the one being left, so each page must also accept the
            // values it loaded. EXPECT is used because ASSERT cannot return from a lambda that has
            // a result.
            EXPECT_TRUE(dialog.SelectPage(id)) << id;
            dialog.grab().save(QString("%1/preferences-%2.png").arg(QVLD_SCREENSHOT_DIR).arg(id));
            // No control of a page reaches past the page or is narrower than its text.
            for (QWidget* w : dialog.GetCurrentPage()->Window()->findChildren<QWidget*>()) {
                // Hidden controls are not drawn, so their size and place do not matter.
                if (!w->isVisible()) {
                    continue;
                }
                // Maps the control's lower right corner into dialog coordinates and compares its
                // horizontal part alone.
                EXPECT_LE(w->mapTo(&dialog, QPoint(w->width(), w->height())).x(), dialog.width()) << id;
                if (auto* button = qobject_cast<QAbstractButton*>(w); button != nullptr && !button->text().isEmpty()) {
                    EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text())) << id;
                }
            }
        }
        EXPECT_TRUE(dialog.SelectPage(154));
        // Id 1123 is used on several pages, so it is looked up inside the current page and not in
        // the whole dialog.
        auto* edit = static_cast<QLineEdit*>(platform::ui::FindControl(*dialog.GetCurrentPage()->Window(), 1123));
        edit->setText("90");
        static_cast<QPushButton*>(platform::ui::FindControl(dialog, 3))->click();
        EXPECT_EQ(Stored("Settings\\Record", "MaxRecordingTime"), "90");
        // Typed after the apply and then cancelled, so it must never reach the store.
        edit->setText("100");
        dialog.reject();
        return dialog.result();
    });
    // Saving an image does not create its folder, so this has to come before Run starts the
    // driver.
    std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
    CBWPreferences preferences(&config);
    EXPECT_EQ(preferences.Run(0), 1);
    EXPECT_EQ(Stored("Settings\\Record", "MaxRecordingTime"), "90");
    // Every page that registered as an input view is gone from the controller.
    EXPECT_TRUE(config.views.empty());
}

} // namespace
