/*
 * Runs Qt's own folder dialog and lets through only folders that pass a drive, memory card and
 * path length test. The test is applied twice: while the user browses, it switches the accept
 * button, and after the dialog is accepted, it decides whether the choice becomes m_result. The
 * string members must be filled in before Browse, which reads them once while setting up the
 * dialog.
 */
#include "shell/common/ui/CBrowseFolderCustom.h"

#include "shell/common/MessageBox.h"
#include "shell/common/ui/TextIds.h"

#include <filesystem>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

// A file of this name directly in a folder marks it as a memory card's root; a directory of that
// name does not count.
constexpr const char* kMemoryCardMark = "Cardmoor.ind";

// Null when the dialog has no button box or neither button; the selection check then leaves the
// dialog as it is.
QPushButton* AcceptButton(QFileDialog& dialog)
{
    auto* box = dialog.findChild<QDialogButtonBox*>();
    if (box == nullptr)
        return nullptr;
    QPushButton* button = box->button(QDialogButtonBox::Open);
    return button != nullptr ? button : box->button(QDialogButtonBox::Save);
}

} // namespace

CBrowseFolderCustom::CBrowseFolderCustom(QWidget* owner, uint32_t flags) : m_owner(owner), m_flags(flags) {}

CBrowseFolderCustom::~CBrowseFolderCustom() = default;

bool CBrowseFolderCustom::IsAcceptedLength(const std::string& path)
{
    std::string trimmed = path;
    // Every trailing slash is dropped, but the root "/" keeps its only one. The length counts
    // bytes: 4095 pass, 4096 do not.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    return trimmed.size() < kMaxPathLength;
}

bool CBrowseFolderCustom::IsAcceptedFolder(const std::string& path) const
{
    if (path.empty())
        return false;
    const DriveType type = DriveTypeOf(path);
    if (type != DriveType::Fixed && type != DriveType::RamDisk)
        return false;
    std::error_code ec;
    const std::filesystem::path folder(path);
    // A path that is not an existing directory skips the mark test and is accepted on its drive
    // type alone.
    if (std::filesystem::is_directory(folder, ec)) {
        const std::filesystem::path mark = folder / kMemoryCardMark;
        if (std::filesystem::exists(mark, ec) && !std::filesystem::is_directory(mark, ec))
            return false;
    }
    return true;
}

bool CBrowseFolderCustom::Browse()
{
    QFileDialog dialog(m_owner);
    // AcceptButton searches the dialog's child widgets, and a native dialog would not offer its
    // buttons there.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!m_initialFolder.empty())
        dialog.setDirectory(QString::fromStdString(m_initialFolder));
    if (!m_caption.empty())
        dialog.setWindowTitle(QString::fromStdString(m_caption));
    if (!m_title.empty())
        dialog.setLabelText(QFileDialog::LookIn, QString::fromStdString(m_title));
    (void)m_flags; // the browser shows file-system folders only in any case

    const auto check = [this, &dialog](const QString& current) {
        if (QPushButton* ok = AcceptButton(dialog)) {
            const std::string path = current.toStdString();
            ok->setEnabled(!path.empty() && IsAcceptedFolder(path) && IsAcceptedLength(path));
        }
    };
    QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, check);
    QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, check);
    // The zero timer fires once exec runs its event loop, so the callback meets a running dialog.
    if (m_onShown)
        QTimer::singleShot(0, &dialog, [this, &dialog] { m_onShown(dialog); });

    // Clearing first means that a cancelled run leaves no folder from an earlier one.
    m_result.clear();
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        m_result = dialog.selectedFiles().front().toStdString();
        // The button follows only the two signals above, so the final choice is tested again here.
        if (!IsAcceptedFolder(m_result)) {
            ShowMessageId(kTextFolderRefused, MB_ICONEXCLAMATION);
            m_result.clear();
        } else if (!IsAcceptedLength(m_result)) {
            ShowMessageId(kTextFolderPathTooLong, MB_ICONEXCLAMATION);
            m_result.clear();
        }
    }
    return !m_result.empty();
}
