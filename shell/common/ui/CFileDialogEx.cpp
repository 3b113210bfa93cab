/*
 * Sets up Qt's own file dialog and keeps the visited folder as text, first from the starting
 * directory and then from each directoryEntered signal.
 */
#include "shell/common/ui/CFileDialogEx.h"

CFileDialogEx::CFileDialogEx(bool open, const QString& defaultExtension, const QString& fileName,
                             const QString& filter, QWidget* parent)
    : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    setDefaultSuffix(defaultExtension);
    if (!filter.isEmpty())
        setNameFilter(filter);
    if (!fileName.isEmpty())
        selectFile(fileName);
    // Read after selectFile, which can move the dialog to the file's folder.
    m_lastFolder = directory().absolutePath().toStdString();
    connect(this, &QFileDialog::directoryEntered, this,
            [this](const QString& folder) { m_lastFolder = folder.toStdString(); });
}
