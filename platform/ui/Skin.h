#pragma once
// The one look of the program's dialogs and controls: a style sheet, the message
// icons (drawn here, no picture files needed), colour helpers and the convention that
// a dialog control's numeric id is its object name, so tests and layouts find it.

#include <cstdint>

#include <QColor>
#include <QPixmap>
#include <QString>

class QWidget;

namespace platform::ui {

// Bitmap ids of the four message icons.
inline constexpr int kIconStop = 13409;
inline constexpr int kIconQuestion = 13437;
inline constexpr int kIconExclamation = 13410;
inline constexpr int kIconInformation = 13438;

// A colour given as 0x00BBGGRR.
[[nodiscard]] QColor FromColorRef(uint32_t colorRef);
[[nodiscard]] uint32_t ToColorRef(const QColor& color);

// The style sheet of skinned dialogs.
[[nodiscard]] QString SkinStyleSheet();
// Gives the widget (a dialog) the skin.
void ApplySkin(QWidget& widget);

// The 32 x 32 picture of a message icon id; a null pixmap for any other id.
[[nodiscard]] QPixmap MessageIconPixmap(int bitmapId);

// Object name of a control id, and the lookup by id among the widget's descendants.
[[nodiscard]] QString ControlName(int id);
[[nodiscard]] QWidget* FindControl(const QWidget& parent, int id);
void SetControlId(QWidget& control, int id);

} // namespace platform::ui

class QPainter;
class QRect;

namespace platform::ui {

// Pictures by bitmap id: the message icons are built in; the program registers others.
void RegisterBitmapResource(int id, const QPixmap& pixmap);
[[nodiscard]] QPixmap BitmapResource(int id);

// The skin's progress bar parts: the sunken background and the smooth bar filled to
// `fraction` (0 to 1) of the rectangle, with a moving sheen at animation step `phase`.
void DrawProgressBackground(QPainter& painter, const QRect& rect);
void DrawSmoothBar(QPainter& painter, const QRect& rect, double fraction, int phase);

} // namespace platform::ui
