#pragma once
// The program's rebar: exactly one band, holding the menu bar, over a background
// colour, with the look (picture, text colour, font) set by its owner. UI thread only.

#include "platform/ui/CCoolBar.h"
#include "platform/ui/CMenuBar.h"

#include <memory>

#include <QColor>

namespace platform::ui {

class CMyCoolBar : public CCoolBar {
    Q_OBJECT
public:
    explicit CMyCoolBar(QWidget* parent = nullptr);
    ~CMyCoolBar() override;

    // Keeps the menu and creates the bar in `parent`; false when the band cannot be made.
    bool CreateMenuBar(std::unique_ptr<QMenu> menu, QWidget* parent, uint32_t barStyle, int id);
    // Text colour and font of the menu bar; with a picture, the picture becomes the
    // background and its height the height of the band and the buttons.
    void SetMenuBarLook(const QPixmap& picture, const QColor& textColor, const QString& face, int pointSize);
    void SetSubMenuNotify(TargetHandle target, MessageId openMessage, MessageId closeMessage);

    [[nodiscard]] CMenuBar& MenuBar() noexcept { return *m_menuBar; }
    [[nodiscard]] int BarHeight() const noexcept { return m_barHeight; }
    QColor m_backgroundColor{0, 0, 0};

protected:
    bool BuildBands() override;
    void PaintBackground(QPainter& painter) override;

private:
    CMenuBar* m_menuBar; // child widget, owned by this bar
    std::unique_ptr<QMenu> m_pendingMenu;
    int m_barHeight = 20;
};

} // namespace platform::ui
