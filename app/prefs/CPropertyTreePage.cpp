/*
 * Gives each preference page its window on demand and gives number fields their range checks.
 * CreatePageWindow makes the window, lets the derived page fill it, takes the heading out of a
 * hidden label, loads the values and finally runs the enable rules. Controls are then looked up by
 * id inside that window, and a missing window or control is passed over without an error.
 * CRangeEdit joins a line edit to two step buttons: stepping clamps to the range, while reading
 * refuses a bad number and leaves the text as typed.
 */
#include "app/prefs/CPropertyTreePage.h"

#include "platform/ui/Skin.h"
#include "shell/common/MessageBox.h"
#include "shell/stage/CHelpTopicRef.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <string>

namespace {

constexpr uint32_t kRangeMessage = 61715;

// The page's window: paints the page's heading band over the skinned background.
class CPageWindow final : public QWidget {
public:
    CPageWindow(CPropertyTreePage& page, QWidget* parent) : QWidget(parent), m_page(page) {}

protected:
    void paintEvent(QPaintEvent*) override { m_page.PaintHeading(*this); }

private:
    // The page deletes this window in its destructor at the latest, so the reference holds for the
    // window's whole life.
    CPropertyTreePage& m_page;
};

} // namespace

QString CatalogueText(uint32_t id)
{
    return QString::fromStdString(LoadMessageText(id));
}

bool AskYesNo(uint32_t textId)
{
    return ShowMessageId(textId, MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
}

CRangeEdit::CRangeEdit(QWidget& parent, int editId, int spinId)
    : m_edit(new QLineEdit(&parent)), m_spin(new QWidget(&parent))
{
    platform::ui::SetControlId(*m_edit, editId);
    platform::ui::SetControlId(*m_spin, spinId);
    auto* layout = new QVBoxLayout(m_spin);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* up = new QToolButton(m_spin);
    auto* down = new QToolButton(m_spin);
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    up->setObjectName("up");
    down->setObjectName("down");
    for (QToolButton* b : {up, down}) {
        b->setFixedSize(16, 11);
        layout->addWidget(b);
    }
    // Both slots keep the address of this object, so it has to stay in place while the buttons can
    // be clicked. With m_edit as context, the connections end when the edit is destroyed.
    QObject::connect(up, &QToolButton::clicked, m_edit, [this] { Step(1); });
    QObject::connect(down, &QToolButton::clicked, m_edit, [this] { Step(-1); });
}

void CRangeEdit::SetRange(int low, int high) noexcept
{
    m_low = low;
    m_high = high;
}

void CRangeEdit::SetLimit(int characters)
{
    m_edit->setMaxLength(characters);
}

void CRangeEdit::SetValue(int value)
{
    m_edit->setText(QString::number(value));
}

// Writes value only on success. With the range 0 to 100, " 42 " gives 42, while an empty text,
// "4x" or "101" is refused and value stays as it was.
bool CRangeEdit::GetValue(int& value) const
{
    bool ok = false;
    const int number = m_edit->text().trimmed().toInt(&ok);
    if (ok && number >= m_low && number <= m_high) {
        value = number;
        return true;
    }
    std::string text = LoadMessageText(kRangeMessage);
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, text.empty() ? "Enter a number from %d to %d." : text.c_str(), m_low, m_high);
    ShowMessageText(buffer, MB_OK | MB_ICONEXCLAMATION);
    m_edit->setFocus();
    m_edit->selectAll();
    return false;
}

// A text that is no number becomes the low bound, without adding delta. With the range 0 to 100, a
// step up from 100 gives 101 and is clamped to 100, and a step down from 250 gives 249, also
// clamped to 100.
void CRangeEdit::Step(int delta)
{
    bool ok = false;
    int number = m_edit->text().trimmed().toInt(&ok);
    if (!ok)
        number = m_low;
    else
        number += delta;
    number = number < m_low ? m_low : (number > m_high ? m_high : number);
    SetValue(number);
}

void CRangeEdit::SetEnabled(bool enabled)
{
    m_edit->setEnabled(enabled);
    m_spin->setEnabled(enabled);
}

CPropertyTreePage::CPropertyTreePage(int templateId, QWidget* parent) : m_templateId(templateId), m_parent(parent) {}

// The derived part is already gone at this point, so calling OnDestroyWindow from here would run
// only the empty base version.
CPropertyTreePage::~CPropertyTreePage()
{
    // Derived pages unregister in their own DestroyPageWindow call; here only the window goes.
    delete m_window;
}

void CPropertyTreePage::CreatePageWindow(QWidget& parent, const QSize& size)
{
    if (m_window != nullptr)
        return;
    m_window = new CPageWindow(*this, &parent);
    // The size has to be set before the controls are built, because AddHeadingControl takes the
    // width of its label from the window.
    m_window->resize(size);
    platform::ui::SetControlId(*m_window, m_templateId);
    m_window->setAutoFillBackground(false);
    // The order matters: the heading label must exist before OnInitDialog looks for it, and the
    // values must be loaded before the enable rules read them.
    BuildControls(*m_window);
    OnInitDialog();
    OnInitPage();
    UpdateControls();
}

void CPropertyTreePage::DestroyPageWindow()
{
    if (m_window == nullptr)
        return;
    OnDestroyWindow();
    delete m_window;
    m_window = nullptr;
}

// Turns the label into the painted band. "Sound\tStep 2" gives " Sound" on the left and "Step 2 "
// on the right, the added spaces keeping the text off the edges. Without the label the rectangle
// stays empty and nothing is painted.
void CPropertyTreePage::OnInitDialog()
{
    auto* heading = dynamic_cast<QLabel*>(Control(kHeadingControl));
    if (heading == nullptr)
        return;
    heading->hide();
    const QStringList parts = heading->text().split('\t');
    m_headingLeft = parts.value(0);
    if (!m_headingLeft.startsWith(' '))
        m_headingLeft.prepend(' ');
    if (parts.size() > 1 && !parts[1].isEmpty()) {
        m_headingRight = parts[1];
        if (!m_headingRight.endsWith(' '))
            m_headingRight.append(' ');
    }
    m_headingRect = heading->geometry();
}

// Call it only while the window handles its paint event, since Qt does not let a painter work on a
// widget at other times.
void CPropertyTreePage::PaintHeading(QWidget& window) const
{
    if (m_headingRect.isEmpty())
        return;
    QPainter painter(&window);
    painter.fillRect(m_headingRect, platform::ui::FromColorRef(kHeadingBandColor));
    QFont font = window.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(platform::ui::FromColorRef(kHeadingTextColor));
    painter.drawText(m_headingRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_headingLeft);
    painter.drawText(m_headingRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, m_headingRight);
}

void CPropertyTreePage::OnHelp()
{
    if (CHelpTopicRef* help = GetHelpTopicRef())
        (void)help->ShowHelp(m_parent, kProgramHelpMap, HelpTopic());
}

QWidget* CPropertyTreePage::Control(int id) const
{
    return m_window != nullptr ? platform::ui::FindControl(*m_window, id) : nullptr;
}

void CPropertyTreePage::EnableControl(int id, bool enabled) const
{
    if (QWidget* control = Control(id))
        control->setEnabled(enabled);
}

void CPropertyTreePage::ShowControl(int id, bool shown) const
{
    if (QWidget* control = Control(id))
        control->setVisible(shown);
}

// Meant for BuildControls. The label's geometry later becomes the band, so a window 460 wide gets
// a band of 460 by 22.
void CPropertyTreePage::AddHeadingControl(QWidget& window, const QString& text)
{
    auto* heading = new QLabel(text, &window);
    platform::ui::SetControlId(*heading, kHeadingControl);
    heading->setGeometry(0, 0, window.width(), 22);
}

bool CPropertyTreePage::WriteOrReport(bool written)
{
    if (!written)
        (void)ShowMessageId(5002, MB_OK | MB_ICONSTOP);
    return written;
}
