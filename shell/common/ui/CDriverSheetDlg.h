#pragma once
// The dialog that hosts a driver module's own settings sheet: on opening the engine
// keeps a working copy and shows the sheet inside the dialog's sheet area; OK takes
// the sheet's values over and commits them, Cancel gives the kept values back.
// Failures of the engine are not reported here. UI thread only.

#include "shell/common/ui/CDriverSheetEngine.h"

#include <QDialog>

class CDriverSheetDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kSheetArea = 1000;

    explicit CDriverSheetDlg(QWidget* parent = nullptr);

    int m_driverIndex = 0;                  // set by the caller before the dialog runs
    CDriverSheetEngine* m_engine = nullptr; // not owned
    [[nodiscard]] int ResultIndex() const noexcept { return m_resultIndex; }
    [[nodiscard]] QWidget* SheetArea() const noexcept { return m_sheetArea; }

    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* m_sheetArea;
    int m_resultIndex = 0;
    bool m_initialised = false;
};
