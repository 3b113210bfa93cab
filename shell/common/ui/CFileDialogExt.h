#pragma once
// An open or save dialog for many files at once with a filter built from groups of
// texts (description and pattern alternating) and its own title and button texts.
// UI thread only.

#include <string>
#include <vector>

#include <QFileDialog>

class CFileDialogExt : public QFileDialog {
    Q_OBJECT
public:
    CFileDialogExt(bool open, const QString& defaultExtension, const QString& fileName, QWidget* parent = nullptr);

    std::string m_title;        // empty keeps the standard texts
    std::string m_okText;
    std::string m_cancelText;

    void AddFilterGroup(std::vector<std::string> texts) { m_filterGroups.push_back(std::move(texts)); }
    // Every text of every group in order, each ended by a zero character, and one
    // more zero at the end; a "|" inside a text splits it. Empty without groups.
    [[nodiscard]] std::string BuildFilter() const;
    // The same as the dialog's name filters ("description (pattern)").
    [[nodiscard]] QStringList NameFilters() const;

    // Sets the filter and the texts and runs the dialog: 1 (OK) or 2 (Cancel).
    int DoModal();

private:
    [[nodiscard]] std::vector<std::string> FilterTexts() const;
    std::vector<std::vector<std::string>> m_filterGroups;
};
