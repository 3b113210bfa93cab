#pragma once
// An open or save dialog that remembers the last folder the user looked into.
// UI thread only.

#include <string>

#include <QFileDialog>

class CFileDialogEx : public QFileDialog {
    Q_OBJECT
public:
    // `filter` is in the dialog's own form ("Sound files (*.wav);;All files (*)").
    CFileDialogEx(bool open, const QString& defaultExtension, const QString& fileName, const QString& filter,
                  QWidget* parent = nullptr);

    [[nodiscard]] const std::string& GetLastFolder() const noexcept { return m_lastFolder; }

private:
    std::string m_lastFolder;
};
