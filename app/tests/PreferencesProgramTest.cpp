// The preferences in the running program: opened from the window's menu bar, changed
// and closed with OK (stored, and the next new project takes the format), then opened
// again, changed and cancelled (nothing stored).

#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "app/StagePalette.h"
#include "app/prefs/CPropertyTreeDlg.h"
#include "app/prefs/CPropertyTreePage.h"
#include "app/prefs/PreferencesDialog.h"
#include "platform/ui/CommandEvent.h"
#include "platform/ui/Skin.h"
#include "platform/ui/tests/FieldFace.h"
#include "shell/controllers/ILDProject.h"
#include "shell/stage/CStageMenu.h"
#include "shell/stage/CZuStageCustom.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QStyle>
#include <QTreeWidget>
#include <QTest>

namespace {

using startuptest::StartupHostTest;

std::string Stored(const char* section, const char* name)
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", section);
    std::string text;
    return reg.ReadStringHKCU(name, text) ? text : "<absent>";
}

// Chooses the preferences command as the window's menu bar does when the user clicks
// it: the command event to the window, handled in the window's loop.
void OpenPreferencesFromTheMenu(CBrantwellDlg& window, const int& runs)
{
    const int before = runs;
    QCoreApplication::postEvent(&window, new platform::ui::CommandEvent(32782));
    for (int i = 0; i < 6000 && runs == before; ++i)
        QTest::qWait(10);
}

// Sets the longest recording and the project format on their pages.
void Change(CPropertyTreeDlg& dialog, const char* minutes, int bitsIndex, int rateIndex)
{
    ASSERT_TRUE(dialog.SelectPage(154));
    auto* edit = qobject_cast<QLineEdit*>(platform::ui::FindControl(*dialog.GetCurrentPage()->Window(), 1123));
    ASSERT_NE(edit, nullptr);
    edit->setText(minutes);
    ASSERT_TRUE(dialog.SelectPage(152));
    QWidget& page = *dialog.GetCurrentPage()->Window();
    qobject_cast<QComboBox*>(platform::ui::FindControl(page, 1124))->setCurrentIndex(bitsIndex);
    qobject_cast<QComboBox*>(platform::ui::FindControl(page, 1108))->setCurrentIndex(rateIndex);
    qobject_cast<QComboBox*>(platform::ui::FindControl(page, 1114))->setCurrentIndex(rateIndex);
}

TEST_F(StartupHostTest, PreferencesFromTheMenuStoreOnOkAndNothingOnCancel)
{
    SetStageMenuFile(std::filesystem::path(QVLD_DATA_DIR) / "Text" / "QVLDMenu.txt");
    int runs = 0;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        Go(stage, "Step1");
        SetPreferencesDialogDriver([&](CPropertyTreeDlg& dialog) {
            ++runs;
            EXPECT_TRUE(stage.IsPreferencesOpen());
            dialog.show();
            Change(dialog, "90", 1, 2); // 16 bits, 96000
            static_cast<QAbstractButton*>(platform::ui::FindControl(dialog, 1))->click();
            return dialog.result();
        });
        OpenPreferencesFromTheMenu(window, runs);
        EXPECT_EQ(runs, 1);
        EXPECT_FALSE(stage.IsPreferencesOpen());
        EXPECT_EQ(Stored("Settings\\Record", "MaxRecordingTime"), "90");
        EXPECT_EQ(Stored("Settings\\Project", "BitsPerSample"), "16");
        EXPECT_EQ(Stored("Settings\\Project", "FrequencyDx"), "96000");
        EXPECT_TRUE(stage.NewProject());
        ASSERT_NE(stage.GetProjectController().GetProject(), nullptr);
        const LDAudioFormat format = stage.GetProjectController().GetProject()->GetAudioFormat();
        EXPECT_EQ(format.bits, 16);
        EXPECT_EQ(format.rate, 96000);

        SetPreferencesDialogDriver([&](CPropertyTreeDlg& dialog) {
            ++runs;
            dialog.show();
            Change(dialog, "110", 0, 0);
            static_cast<QAbstractButton*>(platform::ui::FindControl(dialog, 2))->click();
            return dialog.result();
        });
        OpenPreferencesFromTheMenu(window, runs);
        EXPECT_EQ(runs, 2);
        EXPECT_EQ(Stored("Settings\\Record", "MaxRecordingTime"), "90");
        EXPECT_EQ(Stored("Settings\\Project", "BitsPerSample"), "16");
        EXPECT_EQ(Stored("Settings\\Project", "FrequencyDx"), "96000");
        SetPreferencesDialogDriver({});
        Finish(0);
    });
    SetStageMenuFile({});
    EXPECT_EQ(code, 0);
}

// A field that holds text is dark as the stage's panels, and its text stands out light.
void ExpectDarkFieldWithLightText(CPropertyTreeDlg& dialog, int page, int control, const char* name)
{
    SCOPED_TRACE(name);
    ASSERT_TRUE(dialog.SelectPage(page));
    QWidget* field = platform::ui::FindControl(*dialog.GetCurrentPage()->Window(), control);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isVisible());
    const QImage shot = dialog.grab().toImage();
    (void)shot.save(QStringLiteral(QVLD_SCREENSHOT_DIR "/preferences-field-%1.png").arg(control));
    std::string why;
    EXPECT_TRUE(platform::ui::uitest::IsDarkWithLightText(platform::ui::uitest::FaceOf(shot, dialog, *field), &why))
        << why;
}

// The program's dialogs take the dark stage's colours: the preferences' page tree is dark
// with light text, as the stage around it, and so are its fields.
TEST_F(StartupHostTest, ThePreferencesTakeTheStagePalette)
{
    const QPalette previous = QApplication::palette();
    const QString style = QApplication::style()->name();
    ApplyStagePalette();
    UseProgramTexts();
    SetStageMenuFile(std::filesystem::path(QVLD_DATA_DIR) / "Text" / "QVLDMenu.txt");
    int runs = 0;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        Go(window.Stage(), "Step1");
        SetPreferencesDialogDriver([&](CPropertyTreeDlg& dialog) {
            ++runs;
            dialog.show();
            const QImage shot = dialog.grab().toImage();
            std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
            (void)shot.save(QStringLiteral(QVLD_SCREENSHOT_DIR "/preferences-stage-palette.png"));
            const auto* tree = dialog.findChild<QTreeWidget*>();
            EXPECT_NE(tree, nullptr);
            if (tree != nullptr) {
                // Below the last entry of the tree: its empty background.
                const QWidget* view = tree->viewport();
                const QPoint empty = view->mapTo(&dialog, QPoint(view->width() / 2, view->height() - 4));
                EXPECT_LT(shot.pixelColor(empty).lightness(), 80) << "the tree is drawn light";
            }
            ExpectDarkFieldWithLightText(dialog, 154, 1123, "the longest recording's edit");
            ExpectDarkFieldWithLightText(dialog, 152, 1124, "the word length's combo box");
            static_cast<QAbstractButton*>(platform::ui::FindControl(dialog, 2))->click();
            return dialog.result();
        });
        OpenPreferencesFromTheMenu(window, runs);
        EXPECT_EQ(runs, 1);
        SetPreferencesDialogDriver({});
        Finish(0);
    });
    SetStageMenuFile({});
    QApplication::setStyle(style);
    QApplication::setPalette(previous);
    EXPECT_EQ(code, 0);
}

} // namespace
