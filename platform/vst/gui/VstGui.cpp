/*
 * Implements the editor kit's bitmaps, drawing, control bookkeeping and the frame's mouse routing.
 * A change by the user marks its control dirty and changed; the dirty mark asks the frame's owner
 * for a repaint, and a report tells the listener. A later drawAll() paints the background and the
 * controls and clears the dirty flags. A press captures the topmost enabled control under the
 * point, which then gets the moves and the release wherever they happen. Controls hold a plain
 * pointer to their frame, and without one their repaint and edit requests go nowhere.
 */
#include "platform/vst/gui/VstGui.h"

#include <QFont>
#include <QFontDatabase>

#include <algorithm>

namespace platform::vst::gui {

int FontPixelSize(CFontId font) noexcept
{
    switch (font) {
    case kNormalFontVeryBig: return 18;
    case kNormalFontBig: return 14;
    case kNormalFont: return 12;
    case kNormalFontSmall: return 11;
    case kNormalFontSmaller: return 10;
    case kNormalFontVerySmall: return 9;
    // kSystemFont and kSymbolFont land here too.
    default: return 12;
    }
}

void CRect::normalize() noexcept
{
    // Swaps edges given in reverse: (10, 5, 2, 8) counts as empty, and becomes (2, 5, 10, 8), 8
    // wide and 3 high.
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
}

std::shared_ptr<CBitmap> CBitmap::Load(const QString& folder, int id, bool french, bool transparent)
{
    QImage image;
    if (french)
        image.load(QStringLiteral(":/%1/fr/%2.png").arg(folder).arg(id));
    // Reached with a null image when French was not asked for or has no picture of its own, so
    // only translated pictures need a French file.
    if (image.isNull())
        image.load(QStringLiteral(":/%1/%2.png").arg(folder).arg(id));
    if (image.isNull())
        return nullptr;
    // RGB32 has no alpha channel, so transparency stored in the file is dropped; only the key
    // colour can make pixels transparent.
    auto bitmap = std::make_shared<CBitmap>(image.convertToFormat(QImage::Format_RGB32));
    if (transparent)
        bitmap->setTransparentColor();
    return bitmap;
}

void CBitmap::setTransparentColor()
{
    setTransparentColor(QColor(255, 0, 255));
}

void CBitmap::setTransparentColor(QColor colour)
{
    // The alpha byte is masked off here and in the loop, so pixels match by colour alone: magenta
    // compares as 0xFF00FF.
    const QRgb key = colour.rgb() & 0xFFFFFFu;
    QImage out = m_image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        // Fetched for each row, since image rows may be padded.
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((row[x] & 0xFFFFFFu) == key)
                row[x] = 0;
    }
    m_image = std::move(out);
}

void CDrawContext::drawBitmapAlpha(const CBitmap& bitmap, const CRect& dest, CPoint offset, int alpha)
{
    // Qt takes a source size of zero or less as the rest of the image, so an empty rectangle would
    // draw too much instead of nothing.
    if (dest.isEmpty())
        return;
    const qreal before = m_painter.opacity();
    // Multiplies with the opacity already set: at 0.5, an alpha of 51 draws at 0.5 * 51 / 255 =
    // 0.1.
    m_painter.setOpacity(before * std::clamp(alpha, 0, 255) / 255.0);
    m_painter.drawImage(QPoint(dest.left, dest.top), bitmap.image(),
                        QRect(offset.h, offset.v, dest.width(), dest.height()));
    m_painter.setOpacity(before);
}

void CDrawContext::drawBitmap(const CBitmap& bitmap, const CRect& dest, CPoint offset)
{
    if (dest.isEmpty())
        return;
    // The source has the size of `dest`, so pixels are copied unscaled and `offset` picks the
    // image within a stack.
    m_painter.drawImage(QPoint(dest.left, dest.top), bitmap.image(),
                        QRect(offset.h, offset.v, dest.width(), dest.height()));
}

void CDrawContext::fillRect(const CRect& rect, QColor colour)
{
    m_painter.fillRect(QRect(rect.left, rect.top, rect.width(), rect.height()), colour);
}

void CDrawContext::frameRect(const CRect& rect, QColor colour)
{
    m_painter.save();
    m_painter.setPen(colour);
    m_painter.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel past the given width and height. Taking 1 off keeps a
    // 10 by 5 frame within 10 by 5 pixels.
    m_painter.drawRect(QRect(rect.left, rect.top, rect.width() - 1, rect.height() - 1));
    m_painter.restore();
}

void CDrawContext::drawString(const QString& text, const CRect& rect, CHoriTxtAlign align, CFontId font,
                              QColor colour)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setFamily(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    // A size in pixels keeps the text fitted to the bitmaps, whatever the screen's resolution in
    // dots per inch.
    f.setPixelSize(FontPixelSize(font));
    m_painter.save();
    m_painter.setFont(f);
    m_painter.setPen(colour);
    // Values other than left and right are centred.
    const Qt::Alignment h = align == kLeftText ? Qt::AlignLeft : (align == kRightText ? Qt::AlignRight : Qt::AlignHCenter);
    m_painter.drawText(QRect(rect.left, rect.top, rect.width(), rect.height()), static_cast<int>(h | Qt::AlignVCenter),
                       text);
    m_painter.restore();
}

CControl::CControl(const CRect& size, CControlListener* listener, int32_t tag, BitmapRef background) noexcept
    : m_size(size), m_listener(listener), m_tag(tag), m_background(std::move(background))
{
}

void CControl::setDirty(bool dirty) noexcept
{
    m_dirty = dirty;
    // Clearing the flag asks for nothing, and a control not yet in a frame just stays dirty until
    // it is painted.
    if (dirty && m_frame)
        m_frame->invalidate();
}

void CControl::bounceValue() noexcept
{
    // 1.2 becomes 1 and -0.1 becomes 0. The dirty flag is untouched, so a caller that needs a
    // redraw marks it itself.
    m_value = std::clamp(m_value, 0.0f, 1.0f);
}

void CControl::update(CDrawContext*)
{
    // Drops a pending report: a reportIfDirty() after this stays silent until the next change.
    m_changed = false;
    if (m_dirty && m_frame)
        m_frame->invalidate();
}

void CControl::reportIfDirty()
{
    if (m_changed)
        report();
}

void CControl::report()
{
    // Cleared before the call, so a change made by the listener itself still counts as unreported.
    m_changed = false;
    if (m_listener)
        m_listener->valueChanged(nullptr, this);
}

void CControl::beginEdit()
{
    // Gestures go to the frame's owner, whereas values go to the listener; a control without a
    // frame sends values only.
    if (m_frame && m_frame->owner())
        m_frame->owner()->beginEdit(m_tag);
}

void CControl::endEdit()
{
    if (m_frame && m_frame->owner())
        m_frame->owner()->endEdit(m_tag);
}

CFrame::~CFrame()
{
    m_captured = nullptr;
    // The controls are destroyed while the frame still exists, as each points back to it.
    m_controls.clear();
}

bool CFrame::removeView(CControl* control)
{
    auto it = std::find_if(m_controls.begin(), m_controls.end(), [&](const auto& c) { return c.get() == control; });
    if (it == m_controls.end())
        return false;
    // Otherwise the next move or release would reach a destroyed control.
    if (m_captured == control)
        m_captured = nullptr;
    m_controls.erase(it);
    // The area the control covered has to show the background again.
    m_backgroundDirty = true;
    invalidate();
    return true;
}

void CFrame::setDirty()
{
    m_backgroundDirty = true;
    for (auto& c : m_controls)
        c->setDirty();
    // Each control's setDirty() already asked for a repaint; this call serves a frame without
    // controls.
    invalidate();
}

bool CFrame::isDirty() const noexcept
{
    return m_backgroundDirty ||
           std::any_of(m_controls.begin(), m_controls.end(), [](const auto& c) { return c->isDirty(); });
}

void CFrame::drawAll(QPainter& painter)
{
    CDrawContext context(painter);
    if (m_background)
        context.drawBitmap(*m_background, CRect(0, 0, m_width, m_height));
    else
        context.fillRect(CRect(0, 0, m_width, m_height), QColor(0, 0, 0));
    m_backgroundDirty = false;
    // Paints every control, dirty or not, in the order added, so later ones cover earlier ones.
    // paint() clears each flag after drawing.
    for (auto& c : m_controls)
        c->paint(context);
}

QImage CFrame::render()
{
    QImage image(m_width, m_height, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and a background bitmap need not cover all of them.
    image.fill(Qt::black);
    QPainter painter(&image);
    drawAll(painter);
    return image;
}

CControl* CFrame::controlAt(CPoint where) const
{
    // Searches from the last added, the reverse of the drawing order, so the control seen on top
    // wins. A control with its mouse disabled lets the press through to the one below.
    for (auto it = m_controls.rbegin(); it != m_controls.rend(); ++it)
        if ((*it)->size().pointInside(where) && (*it)->getMouseEnabled())
            return it->get();
    return nullptr;
}

void CFrame::mouseDown(CPoint where, int32_t buttons)
{
    // A press on empty space stores null, so the moves and the release after it go nowhere.
    m_captured = controlAt(where);
    if (m_captured)
        m_captured->onMouseDown(where, buttons);
}

void CFrame::mouseMove(CPoint where, int32_t buttons)
{
    // Sent even when the point has left the control, which is how a kick button notices being
    // dragged off.
    if (m_captured)
        m_captured->onMouseMove(where, buttons);
}

void CFrame::mouseUp(CPoint where, int32_t buttons)
{
    if (CControl* c = m_captured) {
        // Released before the handler runs: one that opens a menu enters a nested event loop, and
        // moves arriving there must not reach this control.
        m_captured = nullptr;
        c->onMouseUp(where, buttons);
    }
}

bool CFrame::drop(const std::vector<std::string>& files, CPoint where)
{
    // Uses the same search as a press, so controls with the mouse disabled get no files.
    if (CControl* c = controlAt(where))
        (void)c->onDrop(files, where);
    return true;
}

CKickButton::CKickButton(const CRect& size, CControlListener* listener, int32_t tag, int imageHeight,
                         BitmapRef bitmap, CPoint offset) noexcept
    : CControl(size, listener, tag, std::move(bitmap)), m_imageHeight(imageHeight)
{
    setOffset(offset);
}

void CKickButton::draw(CDrawContext& context)
{
    if (!background())
        return;
    CPoint src = offset();
    // The pressed picture lies one image below the resting one: with a height of 20 and offset 0,
    // the source starts at row 20.
    if (m_value != 0.0f)
        src.v += m_imageHeight;
    context.drawBitmap(*background(), CRect::Sized(size().left, size().top, size().width(), m_imageHeight), src);
}

void CKickButton::onMouseDown(CPoint where, int32_t buttons)
{
    m_tracking = false;
    if (!getMouseEnabled() || !(buttons & kLButton))
        return;
    m_entry = m_value;
    // An exact match, so left with Shift (9) skips tracking and takes the flip below, without
    // beginEdit().
    if (buttons == kLButton) {
        m_tracking = true;
        beginEdit();
        // Sets the first value through the move handler: a press inside turns 0 into 1 and reports
        // it.
        onMouseMove(where, buttons);
        return;
    }
    // A click with other keys held flips the value once; the gesture ends at 0.
    changeValue(1.0f - m_value);
    report();
}

void CKickButton::onMouseMove(CPoint where, int32_t)
{
    if (!m_tracking)
        return;
    // Always computed from the value at the press, so dragging off and back gives 1, 0, 1. Moves
    // that do not cross the edge change nothing and report nothing.
    changeValue(size().pointInside(where) ? 1.0f - m_entry : m_entry);
    reportIfDirty();
}

void CKickButton::onMouseUp(CPoint, int32_t)
{
    // Only a tracked press called beginEdit(), so only that one is closed here.
    if (m_tracking)
        endEdit();
    m_tracking = false;
    changeValue(0.0f);
    // Reported on every release, even if dragging off had already brought the value to 0.
    report();
}

CSwitchBase::CSwitchBase(const CRect& size, CControlListener* listener, int32_t tag, int subImages, int imageHeight,
                         BitmapRef background, CPoint offset) noexcept
    : CControl(size, listener, tag, std::move(background)), m_subImages(subImages), m_imageHeight(imageHeight)
{
    setOffset(offset);
}

CSlider::CSlider(const CRect& size, CControlListener* listener, int32_t tag, int minPos, int maxPos, BitmapRef handle,
                 BitmapRef background, CPoint offset, int32_t style) noexcept
    : CControl(size, listener, tag, std::move(background)), m_handle(std::move(handle)), m_style(style)
{
    setOffset(offset);
    // A slider without a handle bitmap counts its handle as one pixel.
    m_handleWidth = m_handle ? m_handle->width() : 1;
    m_handleHeight = m_handle ? m_handle->height() : 1;
    if (horizontal()) {
        // Absolute positions become relative to the control: with left 100, positions 105 to 185
        // and a handle 20 wide, the minimum is 5, the travel 80 and the maximum 5 + 80 + 20 = 105.
        m_minPos = minPos - size.left;
        m_range = maxPos - minPos;
        m_maxPos = m_minPos + m_range + m_handleWidth;
    } else {
        m_minPos = minPos - size.top;
        m_range = maxPos - minPos;
        m_maxPos = m_minPos + m_range + m_handleHeight;
    }
    // Keeps the travel usable as a divisor when both positions coincide or are reversed. m_maxPos
    // keeps the travel as given.
    if (m_range <= 0)
        m_range = 1;
}

// Takes no listener and tag 0, as it only displays, and raises an LED count of zero or less to 1.
CVuMeter::CVuMeter(const CRect& size, BitmapRef onBitmap, BitmapRef offBitmap, int nbLed, int32_t style) noexcept
    : CControl(size, nullptr, 0), m_onBitmap(std::move(onBitmap)), m_offBitmap(std::move(offBitmap)),
      m_nbLed(nbLed > 0 ? nbLed : 1), m_style(style)
{
}

// Also has no listener, so a report from a display reaches nobody.
CParamDisplay::CParamDisplay(const CRect& size, BitmapRef background) noexcept
    : CControl(size, nullptr, 0, std::move(background))
{
}

} // namespace platform::vst::gui
