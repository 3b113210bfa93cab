/*
 * Supplies the colours, icons and progress bar drawing of the dialogs, and the lookup of controls
 * and pictures by id. A control's id becomes its object name, which FindControl searches for. A
 * picture id goes through BitmapResource, which looks in the registered map first and otherwise
 * draws a message icon. That map is shared by the whole process and has no lock. The progress
 * functions paint directly with the caller's painter, background first and bar second.
 */
#include "platform/ui/Skin.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <map>

namespace platform::ui {

// Red sits in the low byte, so 0x002D32C8 gives red 0xC8, green 0x32 and blue 0x2D. The top byte
// is ignored and the result is opaque.
QColor FromColorRef(uint32_t colorRef)
{
    return QColor(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                  static_cast<int>((colorRef >> 16) & 0xFF));
}

// Alpha is dropped, so a translucent colour comes back opaque from a round trip.
uint32_t ToColorRef(const QColor& color)
{
    return static_cast<uint32_t>(color.red()) | (static_cast<uint32_t>(color.green()) << 8) |
           (static_cast<uint32_t>(color.blue()) << 16);
}

QString SkinStyleSheet()
{
    // Each selector, also within a comma list, starts with QDialog, so the rules reach a control
    // only inside a dialog. Where two states hold at once the later rule wins: pressed must follow
    // hover, because a button under the mouse is usually in both, and disabled must follow
    // read-only to set the field's background.
    return QStringLiteral(
        "QDialog { background-color: #2f3540; color: #e8e8e8; }"
        "QDialog QLabel { color: #e8e8e8; }"
        "QDialog QPushButton { background-color: #4a5260; color: #f0f0f0; border: 1px solid #6a7280;"
        " border-radius: 3px; padding: 2px 8px; }"
        "QDialog QPushButton:hover { background-color: #5a6475; }"
        "QDialog QPushButton:pressed { background-color: #3c4350; }"
        "QDialog QPushButton:default { border: 1px solid #9fb4d8; }"
        "QDialog QPushButton:disabled { color: #8a8f98; border-color: #4a5260; }"
        // The fields are sunk into the panel: darker than it, with the panel's light text.
        "QDialog QLineEdit, QDialog QComboBox, QDialog QAbstractSpinBox, QDialog QTextEdit,"
        " QDialog QPlainTextEdit { background-color: #1f232a; color: #e8e8e8; border: 1px solid #6a7280;"
        " padding: 1px 3px; selection-background-color: #3d6fb4; selection-color: #ffffff; }"
        "QDialog QLineEdit:focus, QDialog QComboBox:focus, QDialog QAbstractSpinBox:focus,"
        " QDialog QTextEdit:focus, QDialog QPlainTextEdit:focus { border-color: #9fb4d8; }"
        "QDialog QLineEdit:read-only, QDialog QTextEdit:read-only, QDialog QPlainTextEdit:read-only"
        " { background-color: #282d35; }"
        "QDialog QLineEdit:disabled, QDialog QComboBox:disabled, QDialog QAbstractSpinBox:disabled,"
        " QDialog QTextEdit:disabled, QDialog QPlainTextEdit:disabled { background-color: #2f3540;"
        " color: #8a8f98; border-color: #4a5260; }"
        "QDialog QAbstractSpinBox::up-button, QDialog QAbstractSpinBox::down-button { subcontrol-origin: border;"
        " width: 14px; background-color: #4a5260; border-left: 1px solid #6a7280; }"
        "QDialog QAbstractSpinBox::up-button { subcontrol-position: top right; }"
        "QDialog QAbstractSpinBox::down-button { subcontrol-position: bottom right; }"
        "QDialog QAbstractSpinBox::up-arrow, QDialog QAbstractSpinBox::down-arrow { width: 6px; height: 3px;"
        " background-color: #e8e8e8; }"
        "QDialog QAbstractItemView { background-color: #1f232a; color: #e8e8e8;"
        " alternate-background-color: #262b33; border: 1px solid #6a7280;"
        " selection-background-color: #3d6fb4; selection-color: #ffffff; }"
        "QDialog QAbstractItemView:disabled { color: #8a8f98; }"
        "QDialog QHeaderView::section { background-color: #4a5260; color: #f0f0f0; border: none;"
        " border-right: 1px solid #2f3540; padding: 2px 4px; }"
        "QDialog QCheckBox, QDialog QRadioButton, QDialog QGroupBox { color: #e8e8e8; }"
        "QDialog QCheckBox:disabled, QDialog QRadioButton:disabled, QDialog QGroupBox:disabled,"
        " QDialog QLabel:disabled { color: #8a8f98; }");
}

// Replaces a style sheet the widget already had; its children inherit the new one.
void ApplySkin(QWidget& widget)
{
    widget.setStyleSheet(SkinStyleSheet());
}

QPixmap MessageIconPixmap(int bitmapId)
{
    QColor fill;
    QString mark;
    bool triangle = false;
    switch (bitmapId) {
    case kIconStop: fill = QColor(0xc8, 0x32, 0x2d); mark = QStringLiteral("\u00d7"); break;
    case kIconQuestion: fill = QColor(0x2d, 0x6c, 0xc8); mark = QStringLiteral("?"); break;
    case kIconExclamation: fill = QColor(0xe8, 0xb0, 0x20); mark = QStringLiteral("!"); triangle = true; break;
    case kIconInformation: fill = QColor(0x2d, 0x6c, 0xc8); mark = QStringLiteral("i"); break;
    default: return QPixmap();
    }
    QPixmap pixmap(32, 32);
    // A new pixmap starts with undefined content, so it is cleared before drawing; the area around
    // the shape stays transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(fill.darker(140), 1.5));
    painter.setBrush(fill);
    if (triangle) {
        QPainterPath path;
        path.moveTo(16, 2);
        path.lineTo(30, 29);
        path.lineTo(2, 29);
        path.closeSubpath();
        painter.drawPath(path);
    } else {
        painter.drawEllipse(QRectF(2, 2, 28, 28));
    }
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(triangle ? 18 : 20);
    painter.setFont(font);
    painter.setPen(triangle ? QColor(0x20, 0x20, 0x20) : QColor(Qt::white));
    // The triangle is widest near its base, so its mark is smaller and centred near y = 21,
    // against 15 in the circle.
    painter.drawText(QRect(0, triangle ? 7 : 1, 32, 28), Qt::AlignCenter, mark);
    return pixmap;
}

QString ControlName(int id)
{
    return QString::number(id);
}

// Finds only controls named through ControlName: id 1001 is the object "1001", and giving it
// another object name breaks the lookup. Null when there is no match.
QWidget* FindControl(const QWidget& parent, int id)
{
    return parent.findChild<QWidget*>(ControlName(id));
}

void SetControlId(QWidget& control, int id)
{
    control.setObjectName(ControlName(id));
}

namespace {

std::map<int, QPixmap>& Bitmaps()
{
    static std::map<int, QPixmap> bitmaps;
    return bitmaps;
}

} // namespace

void RegisterBitmapResource(int id, const QPixmap& pixmap)
{
    Bitmaps()[id] = pixmap;
}

// A registered picture takes precedence, even over a built-in icon of the same id. An id known to
// neither gives a null pixmap, which callers must check for.
QPixmap BitmapResource(int id)
{
    const auto it = Bitmaps().find(id);
    return it != Bitmaps().end() ? it->second : MessageIconPixmap(id);
}

// The pen and brush set here stay on the painter after the call.
void DrawProgressBackground(QPainter& painter, const QRect& rect)
{
    painter.fillRect(rect, QColor(0x1c, 0x20, 0x27));
    painter.setPen(QColor(0x5a, 0x62, 0x70));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline is drawn one pixel wider and higher than the rectangle given, so it is
    // shrunk to stay inside.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
}

void DrawSmoothBar(QPainter& painter, const QRect& rect, double fraction, int phase)
{
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    // Leaves the one-pixel frame of the background visible.
    const QRect inner = rect.adjusted(1, 1, -1, -1);
    const int width = static_cast<int>(inner.width() * fraction);
    // A rectangle 202 wide has 200 inside, so a fraction of 0.25 fills 50. Leaving here when
    // nothing is filled also ensures that the inner width is positive for the modulo below.
    if (width <= 0)
        return;
    const QRect bar(inner.left(), inner.top(), width, inner.height());
    QLinearGradient gradient(bar.topLeft(), bar.bottomLeft());
    gradient.setColorAt(0, QColor(0x8c, 0xb8, 0xf0));
    gradient.setColorAt(1, QColor(0x3a, 0x6e, 0xc0));
    painter.fillRect(bar, gradient);
    // A light band that walks along the bar while it animates.
    const int band = 24;
    // The band starts hidden left of the bar and wraps once it has passed the full inner width.
    // With 200 inside the cycle is 224: step 37 puts it at 222 - 24 = 198, and step 38 wraps to
    // 228 - 224 - 24 = -20.
    const int x = inner.left() + (phase * 6) % (inner.width() + band) - band;
    painter.save();
    // Keeps the sheen off the unfilled part; save and restore stop this clip from affecting the
    // caller's later drawing.
    painter.setClipRect(bar);
    painter.fillRect(QRect(x, bar.top(), band, bar.height()), QColor(255, 255, 255, 50));
    painter.restore();
}

} // namespace platform::ui
