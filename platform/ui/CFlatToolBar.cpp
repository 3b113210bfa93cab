/*
 * Lays out, paints and hit-tests a row of text buttons. A derived class fills the bar with
 * ClearButtons, AddString and AddButton, then calls Relayout, which turns the texts into
 * rectangles. Painting, hit testing and the size hint read those rectangles, so a change of text,
 * font or height shows only after another Relayout.
 */
#include "platform/ui/CFlatToolBar.h"

#include "platform/ui/CCoolBar.h"

#include <QPainter>

namespace platform::ui {

namespace {

constexpr int kTextPadding = 8;

} // namespace

CFlatToolBar::CFlatToolBar(QWidget* parent)
    : QWidget(parent), m_textColor(palette().color(QPalette::ButtonText)),
      m_inRebar(qobject_cast<CCoolBar*>(parent) != nullptr)
{
    setMouseTracking(true);
}

QWidget* CFlatToolBar::Owner() const
{
    QWidget* parent = parentWidget();
    if (m_inRebar && parent != nullptr && parent->parentWidget() != nullptr)
        return parent->parentWidget();
    return parent;
}

QString CFlatToolBar::ButtonText(int index) const
{
    if (index < 0 || index >= ButtonCount())
        return QString();
    // Buttons refer to their text by index; the default of -1 gives an empty string.
    const int string = ButtonAt(index).stringIndex;
    return string >= 0 && string < m_strings.size() ? m_strings[string] : QString();
}

QRect CFlatToolBar::ButtonRect(int index) const
{
    return index >= 0 && index < static_cast<int>(m_rects.size()) ? m_rects[static_cast<std::size_t>(index)] : QRect();
}

int CFlatToolBar::HitTest(const QPoint& point) const
{
    for (std::size_t i = 0; i < m_rects.size(); ++i)
        if (m_rects[i].contains(point))
            return static_cast<int>(i);
    return -1;
}

QSize CFlatToolBar::HorizontalSize() const
{
    // QRect::right() is the last column inside, hence the + 1: widths 40 and 50 end at column 89
    // and give 90.
    return QSize(m_rects.empty() ? 0 : m_rects.back().right() + 1, m_buttonHeight);
}

void CFlatToolBar::SetHotButton(int index)
{
    if (index != m_hot) {
        m_hot = index;
        update();
    }
}

void CFlatToolBar::SetPressedButton(int index)
{
    if (index != m_pressed) {
        m_pressed = index;
        update();
    }
}

// Buttons hold indexes into the strings, so both go together. Without rectangles HitTest finds
// nothing until the next Relayout.
void CFlatToolBar::ClearButtons()
{
    m_buttons.clear();
    m_strings.clear();
    m_rects.clear();
    m_hot = -1;
    m_pressed = -1;
}

int CFlatToolBar::AddString(const QString& text)
{
    m_strings.push_back(text);
    return static_cast<int>(m_strings.size()) - 1;
}

void CFlatToolBar::AddButton(const Button& button)
{
    m_buttons.push_back(button);
}

void CFlatToolBar::Relayout()
{
    m_rects.clear();
    const QFontMetrics metrics(font());
    int x = 0;
    for (int i = 0; i < ButtonCount(); ++i) {
        QString text = ButtonText(i);
        // The mnemonic mark is drawn as an underline and takes no width of its own. A text 30
        // pixels wide gives a button of 30 + 2 * 8 = 46.
        text.remove(QLatin1Char('&'));
        const int width = metrics.horizontalAdvance(text) + 2 * kTextPadding;
        m_rects.emplace_back(x, 0, width, m_buttonHeight);
        x += width;
    }
    updateGeometry();
    update();
}

void CFlatToolBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    for (int i = 0; i < ButtonCount(); ++i) {
        const QRect rect = ButtonRect(i);
        const bool pressed = i == m_pressed;
        // The rightmost column and the bottom row stay unfilled.
        painter.fillRect(rect.adjusted(0, 0, -1, -1), pressed || i == m_hot ? m_hotColor : m_normalColor);
        QRect textRect = rect;
        // An odd height is made even before centring: 21 rows become 22, while 20 stay 20.
        if (textRect.height() % 2 != 0)
            textRect.setBottom(textRect.bottom() + 1);
        if (pressed)
            textRect.translate(1, 1);
        painter.setPen(m_textColor);
        painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, ButtonText(i));
    }
}

} // namespace platform::ui
