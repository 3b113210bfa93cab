/*
 * Collects filter texts and turns them into two forms, a zero-separated string and Qt name
 * filters. Both forms start from FilterTexts, so they agree on where one text ends and the next
 * begins. Groups and texts must be set before DoModal, which applies them just before it runs the
 * dialog.
 */
#include "shell/common/ui/CFileDialogExt.h"

#include "shell/common/MessageBox.h"

CFileDialogExt::CFileDialogExt(bool open, const QString& defaultExtension, const QString& fileName, QWidget* parent)
    : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    setFileMode(open ? QFileDialog::ExistingFiles : QFileDialog::AnyFile);
    setDefaultSuffix(defaultExtension);
    if (!fileName.isEmpty())
        selectFile(fileName);
}

// Joins all texts with bars and cuts the result at every bar, so {"Sound files|*.wav"} and {"Sound
// files", "*.wav"} give the same two texts.
std::vector<std::string> CFileDialogExt::FilterTexts() const
{
    std::string joined;
    bool first = true;
    for (const auto& group : m_filterGroups) {
        for (const std::string& text : group) {
            if (!first)
                joined += '|';
            joined += text;
            first = false;
        }
    }
    std::vector<std::string> texts;
    // Without this, the push after the loop would return one empty text for no groups.
    if (first)
        return texts;
    std::size_t start = 0;
    for (std::size_t bar = joined.find('|'); bar != std::string::npos; bar = joined.find('|', start)) {
        texts.push_back(joined.substr(start, bar - start));
        start = bar + 1;
    }
    texts.push_back(joined.substr(start));
    return texts;
}

std::string CFileDialogExt::BuildFilter() const
{
    std::string filter;
    const std::vector<std::string> texts = FilterTexts();
    if (texts.empty())
        return filter;
    for (const std::string& text : texts) {
        filter += text;
        filter += '\0';
    }
    filter += '\0';
    return filter;
}

QStringList CFileDialogExt::NameFilters() const
{
    QStringList filters;
    const std::vector<std::string> texts = FilterTexts();
    // Takes description and pattern in pairs; a last description without a pattern is dropped.
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
        QString patterns = QString::fromStdString(texts[i + 1]);
        // Qt separates the patterns of a name filter with blanks, not semicolons.
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << QStringLiteral("%1 (%2)").arg(QString::fromStdString(texts[i]), patterns);
    }
    return filters;
}

int CFileDialogExt::DoModal()
{
    const QStringList filters = NameFilters();
    if (!filters.isEmpty())
        setNameFilters(filters);
    if (!m_title.empty())
        setWindowTitle(QString::fromStdString(m_title));
    if (!m_okText.empty())
        setLabelText(QFileDialog::Accept, QString::fromStdString(m_okText));
    if (!m_cancelText.empty())
        setLabelText(QFileDialog::Reject, QString::fromStdString(m_cancelText));
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}
