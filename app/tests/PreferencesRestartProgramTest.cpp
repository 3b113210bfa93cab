// The preferences as a user walks them: every entry of the tree opens its page from the
// menu's dialog, and what OK keeps is there again when the program is started anew in
// the same home.

#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "app/prefs/CPropertyTreeDlg.h"
#include "app/prefs/CPropertyTreePage.h"
#include "app/prefs/PreferencesDialog.h"
#include "platform/ui/CommandEvent.h"
#include "platform/ui/Skin.h"
#include "shell/stage/CZuStageCustom.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using startuptest::StartupHostTest;

// The menu's preferences command, handled in the window's loop; the driver runs the dialog.
void ChoosePreferences(CBrantwellDlg& window, const int& runs)
{
    // The driver raises the caller's counter while the dialog runs, so a value other than this one
    // means the dialog was opened. The posted event returns at once; the loop below lets it be
    // handled, for 6000 waits of 10 ms, about a minute. If nothing opens, it just returns and the
    // caller's check of the count fails.
    const int before = runs;
    QCoreApplication::postEvent(&window, new platform::ui::CommandEvent(32782));
    for (int i = 0; i < 6000 && runs == before; ++i)
        QTest::qWait(10);
}

// Leaves page 154 selected. The result is null when the page cannot be selected or the control is
// no line edit, because gtest's ASSERT macros cannot be used in a function that returns a value;
// callers test the pointer.
QLineEdit* LongestRecording(CPropertyTreeDlg& dialog)
{
    if (!dialog.SelectPage(154))
        return nullptr;
    return qobject_cast<QLineEdit*>(platform::ui::FindControl(*dialog.GetCurrentPage()->Window(), 1123));
}

TEST_F(StartupHostTest, EveryPreferencesPageOpensAndWhatOkKeptIsThereAfterARestart)
{
    SetStageMenuFile(std::filesystem::path(QVLD_DATA_DIR) / "Text" / "QVLDMenu.txt");
    std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
    UseProgramTexts();
    // Counts over both starts and is not reset: 1 after the first, 2 after the second.
    int runs = 0;
    std::vector<std::string> entries, unopened;
    std::string before, after;
    // The first start: every entry clicked, then the longest recording changed and kept.
    int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        Go(window.Stage(), "Step1");
        SetPreferencesDialogDriver([&](CPropertyTreeDlg& dialog) {
            ++runs;
            dialog.show();
            for (QTreeWidgetItemIterator it(dialog.Tree()); *it != nullptr; ++it) {
                const std::string text = (*it)->text(0).toStdString();
                // Added before the page is checked, so the size is the entry's number from 1 and
                // names its screenshot. If the third entry fails, number 3 is missing and the next
                // picture is 4.
                entries.push_back(text);
                EXPECT_FALSE(text.empty()) << "an entry of the tree without its text";
                dialog.Tree()->setCurrentItem(*it);
                QCoreApplication::processEvents();
                CPropertyTreePage* page = dialog.GetCurrentPage();
                if (page == nullptr || page->Window() == nullptr || !page->Window()->isVisible()) {
                    // Collected rather than asserted, so one broken page does not hide the ones
                    // after it.
                    unopened.push_back(text);
                    continue;
                }
                (void)dialog.grab().save(
                    QStringLiteral(QVLD_SCREENSHOT_DIR "/preferences-page-%1.png").arg(entries.size()));
            }
            if (QLineEdit* minutes = LongestRecording(dialog)) {
                before = minutes->text().toStdString();
                // The new value must differ from the stored one, or the restart would prove
                // nothing: "75" becomes "76", anything else becomes "75".
                minutes->setText(before == "75" ? "76" : "75");
                after = minutes->text().toStdString();
            }
            static_cast<QAbstractButton*>(platform::ui::FindControl(dialog, 1))->click();
            return dialog.result();
        });
        ChoosePreferences(window, runs);
        // The driver holds references to this test's locals, so it is taken out before the window
        // ends.
        SetPreferencesDialogDriver({});
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    ASSERT_EQ(runs, 1);
    EXPECT_GE(entries.size(), 8u) << "the tree lists fewer entries than the dialog's pages";
    EXPECT_EQ(unopened, std::vector<std::string>{}) << "entries whose page did not open";
    ASSERT_FALSE(after.empty()) << "the longest recording's field was not found";
    EXPECT_NE(after, before);

    // The second start, in the same home: the page shows what OK kept.
    std::string shown;
    code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        Go(window.Stage(), "Step1");
        SetPreferencesDialogDriver([&](CPropertyTreeDlg& dialog) {
            ++runs;
            dialog.show();
            if (QLineEdit* minutes = LongestRecording(dialog))
                shown = minutes->text().toStdString();
            // Button 2 cancels, so this start only reads. Had the field been missing, the text
            // would stay empty and differ from the kept value.
            static_cast<QAbstractButton*>(platform::ui::FindControl(dialog, 2))->click();
            return dialog.result();
        });
        ChoosePreferences(window, runs);
        SetPreferencesDialogDriver({});
        Finish(0);
    });
    SetStageMenuFile({});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(shown, after);
}

} // namespace
