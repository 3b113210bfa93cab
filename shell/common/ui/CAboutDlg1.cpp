/*
 * Lays out the credits as two columns of labels and then removes the rows whose technology the
 * settings or the disk do not show as installed. The constructor first places every row as if all
 * were present, sizes the page, and only then applies the checks, because hiding a row works on
 * the finished geometry: it measures the distance to the next row and shifts everything below.
 * Entries of column A and column B are moved separately, since one row of A can own several
 * entries of B.
 */
#include "shell/common/ui/CAboutDlg1.h"

#include "model/helpers/CBWRegistry.h"
#include "shell/common/MessageBox.h"
#include "shell/common/ui/TextIds.h"
#include "platform/ui/Skin.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <QLabel>
#include <QPainter>

namespace {

constexpr const char* kVendor = "Quenvar Corporation";
constexpr int kLeftA = 12;
constexpr int kLeftB = 190;
constexpr int kWidthA = 170;
constexpr int kWidthB = 320;
constexpr int kLine = 18;
constexpr int kRowGap = 8;

// Column B entries of each row of column A; row 7 holds two entries on one line.
constexpr int kRowsOfB[11][3] = {{0, -1, -1}, {1, -1, -1},  {2, -1, -1},  {3, -1, -1},  {4, -1, -1},  {5, 6, -1},
                                 {7, 8, 9},   {10, 11, -1}, {12, -1, -1}, {13, -1, -1}, {14, -1, -1}};
constexpr std::size_t kPairedRow = 7;

// The number at the start of a text, as decimal; what follows the digits is ignored.
long LeadingNumber(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long value = 0;
    // The limit is tested before each digit is added, so at most nine significant digits are taken
    // and the value stays below 1000000000, which fits even a 32-bit long. "12345678901" gives
    // 123456789.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 100000000; ++i)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

// On failure the output keeps its old value, so callers must test the result before they look at
// the number.
bool MachineNumber(const char* product, const char* section, const char* name, long& value)
{
    CBWRegistry settings;
    settings.SetKey(kVendor, product, section);
    std::string text;
    if (!settings.ReadStringHKLM(name, text))
        return false;
    value = LeadingNumber(text);
    return true;
}

} // namespace

CAboutDlg1::CAboutDlg1(bool dsdAvailable, QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(false);
    int y = 10;
    // Each row advances by its lines plus the gap: row 0 starts at 10 and row 1 at 10 + 18 + 8 =
    // 36, while the three lines of row 6 take 62 pixels.
    for (std::size_t row = 0; row < m_a.size(); ++row) {
        auto* a = new QLabel(QString::fromStdString(LoadMessageText(kAboutCreditTextBase + kColumnA[row])), this);
        platform::ui::SetControlId(*a, kColumnA[row]);
        QFont bold = a->font();
        bold.setBold(true);
        a->setFont(bold);
        a->setGeometry(kLeftA, y, kWidthA, kLine - 2);
        int lines = 0;
        for (int k = 0; k < 3 && kRowsOfB[row][k] >= 0; ++k) {
            const int index = kRowsOfB[row][k];
            auto* b = new QLabel(QString::fromStdString(LoadMessageText(kAboutCreditTextBase + kColumnB[static_cast<std::size_t>(index)])), this);
            platform::ui::SetControlId(*b, kColumnB[static_cast<std::size_t>(index)]);
            // This entry does not count as a line, so the paired row is as high as a row with one
            // entry.
            if (row == kPairedRow && k == 1) {
                // Beside the first entry of its row, one pixel lower.
                const QRect first = m_b[static_cast<std::size_t>(kRowsOfB[row][0])]->geometry();
                b->setGeometry(first.right() + 5, first.top() + 1, kWidthB - first.width() - 5, kLine - 2);
            } else {
                // The first entry of the paired row is only as wide as its text; at the full
                // column width it would leave no room for the second one.
                const int width = row == kPairedRow ? b->sizeHint().width() : kWidthB;
                b->setGeometry(kLeftB, y + lines * kLine, width, kLine - 2);
                ++lines;
            }
            m_b[static_cast<std::size_t>(index)] = b;
        }
        m_a[row] = a;
        y += lines * kLine + kRowGap;
    }
    for (QLabel* label : findChildren<QLabel*>())
        label->setStyleSheet(QStringLiteral("color: #202020; background: transparent;"));
    // The size must be set before the credits are applied, since each hidden row subtracts from
    // the current height.
    resize(kLeftB + kWidthB + 12, y + 2);
    ApplyInstalledCredits(dsdAvailable);
}

void CAboutDlg1::ApplyInstalledCredits(bool dsdAvailable)
{
    if (!dsdAvailable) {
        HideCreditRow(0, 0);
        HideCreditRow(1, 1);
    }
    long value = 0;
    // This credit needs exactly 1, unlike the later ones, which accept any number but 0. The ||
    // keeps a value left from an earlier read from being tested after a failed one.
    if (!MachineNumber("Marovane Effect Plugins", "App", "UseBrisholm", value) || value != 1)
        HideCreditRow(3, 3);

    bool waves = false;
    CBWRegistry plugins;
    plugins.SetKey(kVendor, "Marovane Effect Plugins", "Settings");
    std::string fxPath;
    if (plugins.ReadString("AudioFxPath", fxPath) && !fxPath.empty()) {
        std::error_code ec;
        // With the error code, an unreadable path counts as not found instead of throwing, and the
        // machine setting below then decides.
        waves = std::filesystem::exists(std::filesystem::path(fxPath + "/WavesPelk.DLL"), ec);
    }
    if (!waves && MachineNumber("Marovane Effect Plugins", "App", "UseWaves", value))
        waves = value != 0;
    if (!waves)
        HideCreditRow(4, 4);
    if (!MachineNumber("Marovane Effect Plugins", "App", "UseQSound", value) || value == 0)
        HideCreditRow(5, 5);
    // Passing entry 7 makes HideCreditRow take entries 8 and 9 away as well.
    if (!MachineNumber("Marovane Loomdeck", "App", "UseQel", value) || value == 0)
        HideCreditRow(6, 7);
}

void CAboutDlg1::HideCreditRow(int a, int b)
{
    const int countA = static_cast<int>(m_a.size());
    const int countB = static_cast<int>(m_b.size());
    if (a < 0 || a >= countA || b < 0 || b >= countB)
        return;
    // Both rectangles are taken before b is advanced to the last entry of its group, so gapB spans
    // the whole group. For row 6 that is 3 * 18 + 8 = 62, the same as gapA.
    const QRect rectA = m_a[static_cast<std::size_t>(a)]->geometry();
    const QRect rectB = m_b[static_cast<std::size_t>(b)]->geometry();
    m_a[static_cast<std::size_t>(a)]->hide();
    m_b[static_cast<std::size_t>(b)]->hide();
    if (b == 5) {
        m_b[6]->hide();
        b = 6;
    } else if (b == 7) {
        m_b[8]->hide();
        m_b[9]->hide();
        b = 9;
    }
    const auto top = [](QLabel* label) { return label->geometry().top(); };
    // The gap is the distance to the next entry, whether that one is visible or not. Hiding row 0
    // of the full page gives 36 - 10 = 26. The last entry has nothing below it, so its gap is 0.
    int gapA = a + 1 < countA ? top(m_a[static_cast<std::size_t>(a + 1)]) - rectA.top() : 0;
    const int gapB = b + 1 < countB ? top(m_b[static_cast<std::size_t>(b + 1)]) - rectB.top() : 0;
    // Entry 11 sits one pixel below entry 10, so with the constructor's layout this adds 1 - 1 =
    // 0.
    if (a == 6 && b + 2 < countB)
        gapA += 1 - (top(m_b[static_cast<std::size_t>(b + 2)]) - top(m_b[static_cast<std::size_t>(b + 1)]));
    // Hidden entries further down move too, which keeps the distances right for later calls.
    for (int i = a + 1; i < countA; ++i)
        m_a[static_cast<std::size_t>(i)]->move(m_a[static_cast<std::size_t>(i)]->x(), top(m_a[static_cast<std::size_t>(i)]) - gapA);
    for (int i = b + 1; i < countB; ++i)
        m_b[static_cast<std::size_t>(i)]->move(m_b[static_cast<std::size_t>(i)]->x(), top(m_b[static_cast<std::size_t>(i)]) - gapB);
    resize(width(), height() - std::max(rectA.height(), rectB.height()));
}

void CAboutDlg1::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}
