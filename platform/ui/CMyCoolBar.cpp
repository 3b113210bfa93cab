/*
 * Builds a rebar whose single band is a menu bar. CreateMenuBar parks the menu in a member because
 * BuildBands takes no arguments; BuildBands then moves it into the menu bar and sizes the band
 * from the resulting buttons. The bar height is shared between building and SetMenuBarLook.
 */
#include "platform/ui/CMyCoolBar.h"

#include "platform/ui/Skin.h"

#include <QMenu>
#include <QPainter>

namespace platform::ui {

CMyCoolBar::CMyCoolBar(QWidget* parent) : CCoolBar(parent), m_menuBar(new CMenuBar(this)) {}

CMyCoolBar::~CMyCoolBar() = default;

bool CMyCoolBar::CreateMenuBar(std::unique_ptr<QMenu> menu, QWidget* parent, uint32_t barStyle, int id)
{
    m_pendingMenu = std::move(menu);
    return Create(parent, barStyle, id);
}

bool CMyCoolBar::BuildBands()
{
    SetControlId(*m_menuBar, kToolBarId);
    // Must precede LoadMenu, which lays the buttons out with this height.
    m_menuBar->m_buttonHeight = m_barHeight;
    // The previous menu (if any) is dropped with the returned owner.
    m_menuBar->LoadMenu(std::move(m_pendingMenu));
    const QRect first = m_menuBar->ButtonRect(0);
    const QSize size = m_menuBar->HorizontalSize();
    // A menu without buttons has no first rectangle; the band then gets width 0 and the bar
    // height.
    return AddBand(m_menuBar, size.width(), first.isValid() ? first.height() : m_barHeight, 2047);
}

void CMyCoolBar::PaintBackground(QPainter& painter)
{
    painter.fillRect(rect(), m_backgroundColor);
}

void CMyCoolBar::SetMenuBarLook(const QPixmap& picture, const QColor& textColor, const QString& face, int pointSize)
{
    m_menuBar->m_textColor = textColor;
    m_menuBar->SetMenuFace(face, pointSize);
    if (!picture.isNull()) {
        UseBackgroundBitmap(picture);
        m_barHeight = picture.height();
        m_menuBar->m_buttonHeight = m_barHeight;
        // The band size is read from the rectangles, so they are rebuilt with the new height
        // first.
        m_menuBar->Relayout();
        SetBandMinSize(m_menuBar, m_menuBar->HorizontalSize().width(), m_barHeight);
    }
    m_menuBar->update();
}

void CMyCoolBar::SetSubMenuNotify(TargetHandle target, MessageId openMessage, MessageId closeMessage)
{
    m_menuBar->SetSubMenuNotify(target, openMessage, closeMessage);
}

} // namespace platform::ui
