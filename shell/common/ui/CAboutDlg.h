#pragma once
// The about box: the product name, the installed version (first line of
// "Version.txt" in the program's folder) and the scrollable credits. UI thread only.

#include <filesystem>

#include <QDialog>

class CAboutDlg2;
class QLabel;

class CAboutDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTitleControl = 1163;
    static constexpr int kVersionControl = 1162;

    // `programFolder`: where "Version.txt" lies.
    CAboutDlg(const std::filesystem::path& programFolder, bool dsdAvailable, QWidget* parent = nullptr);

    [[nodiscard]] CAboutDlg2& Credits() const noexcept { return *m_credits; }
    [[nodiscard]] QString VersionText() const;
    [[nodiscard]] QString TitleText() const;

private:
    QLabel* m_title;
    QLabel* m_version;
    CAboutDlg2* m_credits;
};
