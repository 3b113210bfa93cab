/*
 * Keeps a slider's whole-number position inside its range and mirrors it as a value from 0 to 1,
 * from which the thumb is placed. Pointer and key input both end in MoveTo, which sends the layout
 * commands, while SetRange and SetPosition change the slider silently. One static pointer names
 * the slider that the keys move; the sliders and the key filter share it. The filter sits on the
 * application object while it lives and turns key presses into steps, focus changes or the two
 * given actions.
 */
#include "editing/dialogs/CLDStageSlider.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QColor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPen>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

using platform::ui::stage::CZuRect;

namespace {

// Returns a reference, so that callers both read and replace the one shared pointer through it.
CLDStageSlider*& TheKeyFocus() noexcept
{
    static CLDStageSlider* focus = nullptr;
    return focus;
}

} // namespace

CLDStageSlider::~CLDStageSlider()
{
    // Without this the shared pointer would dangle, and the next TakeKeyFocus would call
    // UpdateItem on a destroyed slider.
    if (TheKeyFocus() == this)
        TheKeyFocus() = nullptr;
}

void CLDStageSlider::OnXMLLoadEnd()
{
    // A missing attribute falls back to 0 or 100, and without the element the current range stays.
    for (const auto& element : elements)
        if (platform::ui::stage::EqualsNoCase(element.name, "SliderRange"))
            SetRange(GetNumber(element, "min", 0), GetNumber(element, "max", 100));
}

void CLDStageSlider::SetRange(int minimum, int maximum)
{
    m_min = minimum;
    // A maximum below the minimum collapses the range to the minimum: SetRange(5, 2) gives 5 to 5.
    // The old position is then clamped into the new range.
    m_max = std::max(minimum, maximum);
    SetPosition(m_position);
}

void CLDStageSlider::SetPosition(int position)
{
    m_position = std::clamp(position, m_min, m_max);
    // In a range of 0 to 10, position 3 becomes 0.3. A range of one value gives 0.0 instead of
    // dividing by zero.
    SetValue(m_max > m_min ? static_cast<double>(m_position - m_min) / (m_max - m_min) : 0.0);
}

CZuRect CLDStageSlider::GetThumbRect() const noexcept
{
    if (rect.w <= kThumbWidth)
        return {};
    const int travel = rect.w - kThumbWidth;
    // The value scales the free travel, not the full width: at width 110 the travel is 100, so 0.3
    // puts the thumb's left edge at 30.
    return {static_cast<int>(std::lround(GetValue() * travel)), 0, kThumbWidth, rect.h};
}

CZuRect CLDStageSlider::GetThumbStageRect() const noexcept
{
    CZuRect thumb = GetThumbRect();
    const CZuRect at = StageRect();
    thumb.x += at.x;
    thumb.y += at.y;
    return thumb;
}

void CLDStageSlider::OnMouseDown(const platform::ui::stage::CZuMouse& mouse)
{
    if (IsEnabled())
        TakeKeyFocus();
    Drag(mouse.at.x);
}

void CLDStageSlider::MoveTo(int position)
{
    position = std::clamp(position, m_min, m_max);
    // Pointer moves within one step end here, so a drag sends commands once per step and not once
    // per mouse event.
    if (position == m_position)
        return;
    // The position is stored before the commands go out, so a handler that reads GetPosition gets
    // the new one.
    SetPosition(position);
    for (const auto& command : commands)
        SendCommand(command);
}

void CLDStageSlider::Drag(int x)
{
    if (!IsEnabled() || rect.w <= kThumbWidth)
        return;
    // Half a thumb is taken off so that the thumb's centre follows the pointer. At width 110 and
    // range 0 to 10, x = 38 gives 33 / 100 = 0.33, which rounds to position 3.
    const double t = std::clamp(static_cast<double>(x - kThumbWidth / 2) / (rect.w - kThumbWidth), 0.0, 1.0);
    MoveTo(m_min + static_cast<int>(std::lround(t * (m_max - m_min))));
}

int CLDStageSlider::PageSize() const noexcept
{
    // Integer division: a range of 0 to 10 pages by 2, and one of 0 to 3 would page by 0 without
    // the lower bound of 1.
    return std::max(1, (m_max - m_min) / 5);
}

bool CLDStageSlider::Key(int qtKey)
{
    if (!IsEnabled())
        return false;
    // A known key counts as handled even when the slider already stands at that end and nothing
    // moves.
    switch (qtKey) {
    case Qt::Key_Left:
    case Qt::Key_Up: MoveTo(m_position - 1); return true;
    case Qt::Key_Right:
    case Qt::Key_Down: MoveTo(m_position + 1); return true;
    case Qt::Key_PageUp: MoveTo(m_position - PageSize()); return true;
    case Qt::Key_PageDown: MoveTo(m_position + PageSize()); return true;
    case Qt::Key_Home: MoveTo(m_min); return true;
    case Qt::Key_End: MoveTo(m_max); return true;
    default: return false;
    }
}

CLDStageSlider* CLDStageSlider::KeyFocus() noexcept
{
    return TheKeyFocus();
}

void CLDStageSlider::TakeKeyFocus()
{
    CLDStageSlider* old = TheKeyFocus();
    if (old == this)
        return;
    // The pointer changes before either redraw is requested, because HasKeyFocus compares against
    // it when the frame is drawn.
    TheKeyFocus() = this;
    if (old != nullptr)
        old->UpdateItem();
    UpdateItem();
}

void CLDStageSlider::ClearKeyFocus()
{
    if (CLDStageSlider* old = std::exchange(TheKeyFocus(), nullptr))
        old->UpdateItem();
}

void CLDStageSlider::OnDrawOver(void* painter, const CZuRect&) const
{
    auto* p = static_cast<QPainter*>(painter);
    if (p == nullptr || rect.w <= kThumbWidth || rect.h <= 0)
        return;
    p->save();
    if (!IsEnabled())
        p->setOpacity(p->opacity() * 0.45);
    // A tick under the bar for every whole step of a short range.
    const int steps = m_max - m_min;
    const int travel = rect.w - kThumbWidth;
    // The test for more than zero steps also protects the division by steps below.
    if (steps > 0 && steps <= kMostTicks) {
        p->setPen(QPen(QColor(0x8a, 0x93, 0x9c), 0));
        for (int i = 0; i <= steps; ++i) {
            // The half thumb offset puts each tick under the thumb's centre at that position: at
            // width 110 with 10 steps, tick 3 lies at 5 + 30 = 35.
            const int x = kThumbWidth / 2 + static_cast<int>(std::lround(static_cast<double>(i) * travel / steps));
            p->drawLine(x, rect.h - 4, x, rect.h - 1);
        }
    }
    const CZuRect thumb = GetThumbRect();
    // The box ends above the bottom four pixel rows, which hold the ticks.
    const QRect box(thumb.x, 1, thumb.w, std::max(1, rect.h - 6));
    p->fillRect(box, QColor(0xc8, 0xd2, 0xdc));
    p->setPen(QPen(QColor(0x4f, 0xa3, 0xc7), 0));
    p->drawRect(box.adjusted(0, 0, -1, -1));
    if (HasKeyFocus()) {
        QPen frame(QColor(0x4f, 0xa3, 0xc7), 0, Qt::DotLine);
        p->setPen(frame);
        p->drawRect(QRect(0, 0, rect.w - 1, rect.h - 1));
    }
    p->restore();
}

// --- Keys -------------------------------------------------------------------------

CLDStageSliderKeys::CLDStageSliderKeys(std::vector<CLDStageSlider*> sliders, std::function<void()> onReturn,
                                       std::function<void()> onEscape)
    : m_sliders(std::move(sliders)), m_onReturn(std::move(onReturn)), m_onEscape(std::move(onEscape))
{
    // Null entries are dropped first, so the rest of the class can use each slider without a
    // check.
    std::erase(m_sliders, nullptr);
    if (!m_sliders.empty())
        m_sliders.front()->TakeKeyFocus();
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

CLDStageSliderKeys::~CLDStageSliderKeys()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    // The focus is cleared only if it is on one of these sliders; one outside the list keeps it.
    if (Owns(CLDStageSlider::KeyFocus()))
        CLDStageSlider::ClearKeyFocus();
}

bool CLDStageSliderKeys::Owns(const CLDStageSlider* slider) const
{
    return slider != nullptr && std::find(m_sliders.begin(), m_sliders.end(), slider) != m_sliders.end();
}

bool CLDStageSliderKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    // Key presses also pass through objects that are not widgets, such as the native window; the
    // cast fails for those and they go on untouched.
    auto* widget = qobject_cast<QWidget*>(watched);
    // The program's window only, and never a field that takes text.
    if (widget == nullptr || widget->window() != QApplication::activeWindow() || QApplication::activeModalWidget() != nullptr ||
        QApplication::activePopupWidget() != nullptr || qobject_cast<QLineEdit*>(widget) != nullptr ||
        qobject_cast<QTextEdit*>(widget) != nullptr || qobject_cast<QPlainTextEdit*>(widget) != nullptr ||
        qobject_cast<QAbstractSpinBox*>(widget) != nullptr)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is masked out so that Enter and the arrows on the number pad count as plain
    // keys.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const bool plain = modifiers == Qt::NoModifier;
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && plain && m_onReturn) {
        m_onReturn();
        return true;
    }
    if (key->key() == Qt::Key_Escape && plain && m_onEscape) {
        m_onEscape();
        return true;
    }
    CLDStageSlider* focus = CLDStageSlider::KeyFocus();
    // With the focus nowhere or on a foreign slider, the first one takes it and the same key still
    // acts: a Tab then goes on to the second slider.
    if (!Owns(focus)) {
        focus = m_sliders.empty() ? nullptr : m_sliders.front();
        if (focus == nullptr)
            return false;
        focus->TakeKeyFocus();
    }
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        // Qt normally reports Shift+Tab as Key_Backtab; both forms are accepted.
        const bool back = key->key() == Qt::Key_Backtab || modifiers == Qt::ShiftModifier;
        const auto at = std::find(m_sliders.begin(), m_sliders.end(), focus) - m_sliders.begin();
        const auto count = static_cast<ptrdiff_t>(m_sliders.size());
        // Going back adds count - 1 so the sum never turns negative before the modulo: with 3
        // sliders, back from 0 gives (0 + 2) % 3 = 2.
        m_sliders[static_cast<size_t>((at + (back ? count - 1 : 1)) % count)]->TakeKeyFocus();
        return true;
    }
    // False lets the key travel on to its widget, as happens for keys with modifiers and those the
    // slider doesn't know.
    return plain && focus->Key(key->key());
}
