/*
 * Checks the order in which the driver sheet dialog calls its engine and what each way of closing
 * leaves behind. A fake engine logs its calls and changes its setting as soon as the sheet opens;
 * a timer then accepts or rejects the running dialog. The log, the setting and the result index
 * are compared afterwards.
 */
#include "shell/common/ui/CDriverSheetDlg.h"
#include "shell/common/ui/tests/UiDialogTestSupport.h"

#include <QLabel>
#include <QTimer>

namespace {

// A driver engine with one setting, a working copy and a sheet that changes it.
class FakeEngine final : public CDriverSheetEngine {
public:
    // Starts at 10, becomes 99 when the sheet opens and returns to 10 only through a restore.
    int setting = 10;
    int saved = 0;
    std::vector<std::string> calls;
    QWidget* sheetParent = nullptr;

    HRESULT BeginDriverEdit() override
    {
        calls.push_back("begin");
        saved = setting;
        return S_OK;
    }
    HRESULT OpenDriverSheet(int index, QWidget* parent, int, int) override
    {
        calls.push_back("open " + std::to_string(index));
        sheetParent = parent;
        auto* sheet = new QLabel("Buffer size: 512 samples", parent);
        sheet->setGeometry(10, 10, 300, 24);
        sheet->show();
        setting = 99; // the user changes the driver through its sheet
        return S_OK;
    }
    HRESULT EndDriverSheet(int* result) override
    {
        calls.push_back("end");
        if (result != nullptr)
            *result = 2;
        return S_OK;
    }
    HRESULT CommitDriverEdit() override
    {
        calls.push_back("commit");
        return S_OK;
    }
    HRESULT RestoreDriverSheet(int* result) override
    {
        // The log text tells whether the dialog passed a null pointer, which the test expects.
        calls.push_back(result == nullptr ? "restore" : "restore with index");
        setting = saved;
        return S_OK;
    }
};

int RunDialog(CDriverSheetDlg& dialog, bool ok)
{
    // The timer fires once exec runs its event loop, so the dialog has been shown and the sheet
    // opened by then.
    QTimer::singleShot(0, &dialog, [&dialog, ok] {
        if (dialog.m_engine != nullptr)
            uitest::SaveScreenshot(dialog, "driver_sheet");
        ok ? dialog.accept() : dialog.reject();
    });
    return dialog.exec();
}

} // namespace

TEST(CDriverSheetDlg, OkTakesTheSheetOverAndCancelGivesTheOldSettingsBack)
{
    uitest::CatalogueSink sink;
    for (const bool ok : {true, false}) {
        // Declared before the dialog so that it outlives the pointer the dialog holds without
        // owning it.
        FakeEngine engine;
        CDriverSheetDlg dialog;
        dialog.m_engine = &engine;
        dialog.m_driverIndex = 3;
        EXPECT_EQ(RunDialog(dialog, ok), ok ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(engine.sheetParent, dialog.SheetArea());
        if (ok) {
            EXPECT_EQ(engine.calls, (std::vector<std::string>{"begin", "open 3", "end", "commit"}));
            EXPECT_EQ(engine.setting, 99);
            EXPECT_EQ(dialog.ResultIndex(), 2);
        } else {
            // The sheet is ended on Cancel too, before the kept values are given back.
            EXPECT_EQ(engine.calls, (std::vector<std::string>{"begin", "open 3", "end", "restore"}));
            EXPECT_EQ(engine.setting, 10) << "Cancel leaves the driver as it was";
        }
    }
    // With no engine the dialog must still open and close, and reject alone sets the index to -1.
    CDriverSheetDlg empty;
    EXPECT_EQ(RunDialog(empty, false), QDialog::Rejected);
    EXPECT_EQ(empty.ResultIndex(), -1);
    EXPECT_EQ(empty.windowTitle(), "Driver Settings");
}
