/*
 * Builds the fixed-size about box: title and version labels on top, the credits scroller below
 * them, and an OK button that accepts the dialog. All texts are fetched once in the constructor,
 * so the two text getters simply read back what the labels show. A missing or empty version file
 * is no error: the version line then holds just its prefix and a space.
 */
#include "shell/common/ui/CAboutDlg.h"

#include "platform/ui/Skin.h"
#include "shell/common/MessageBox.h"
#include "shell/common/ui/CAboutDlg2.h"
#include "shell/common/ui/TextIds.h"

#include <fstream>
#include <string>

#include <QLabel>
#include <QPushButton>

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 380;

std::string FirstLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (in)
        std::getline(in, line);
    // getline removes the newline only, so a file with CRLF line ends would leave a carriage
    // return in the version label.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

CAboutDlg::CAboutDlg(const std::filesystem::path& programFolder, bool dsdAvailable, QWidget* parent)
    : QDialog(parent), m_title(new QLabel(this)), m_version(new QLabel(this)),
      m_credits(new CAboutDlg2(dsdAvailable, this))
{
    platform::ui::ApplySkin(*this);
    setWindowTitle(QString::fromStdString(LoadMessageText(kTextAboutTitle)));
    setFixedSize(kWidth, kHeight);
    platform::ui::SetControlId(*m_title, kTitleControl);
    platform::ui::SetControlId(*m_version, kVersionControl);
    QFont big = m_title->font();
    big.setPointSize(big.pointSize() + 5);
    big.setBold(true);
    m_title->setFont(big);
    m_title->setGeometry(12, 12, kWidth - 24, 30);
    m_version->setGeometry(12, 46, kWidth - 24, 22);
    m_title->setText(QString::fromStdString(LoadMessageText(kTextAboutTitle)));
    m_version->setText(QString::fromStdString(LoadMessageText(kTextVersionPrefix) + " " +
                                              FirstLine(programFolder / "Version.txt")));
    // The scroller gets 380 - 100 - 12 = 268 pixels, so the button below it starts at 80 + 268 + 6
    // = 354 and ends 5 pixels above the lower edge.
    m_credits->setGeometry(12, 80, kWidth - 24, kHeight - 100 - 12);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    platform::ui::SetControlId(*ok, 1);
    ok->setDefault(true);
    ok->setGeometry(kWidth - 12 - 88, 80 + m_credits->height() + 6, 88, 21);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

QString CAboutDlg::VersionText() const
{
    return m_version->text();
}

QString CAboutDlg::TitleText() const
{
    return m_title->text();
}
