/*
 * Builds one dark palette from a few base colours and makes it the application's. The edge shades
 * and the link colour are derived from the button, field and highlight colours, so a change to one
 * of those moves them too.
 */
#include "app/StagePalette.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

QPalette StagePalette()
{
    const QColor panel(0x2f, 0x35, 0x40);
    const QColor field(0x1f, 0x23, 0x2a);
    const QColor text(0xe8, 0xe8, 0xe8);
    const QColor button(0x4a, 0x52, 0x60);
    const QColor muted(0x8a, 0x8f, 0x98);
    const QColor highlight(0x3d, 0x6f, 0xb4);
    QPalette palette;
    palette.setColor(QPalette::Window, panel);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, field);
    palette.setColor(QPalette::AlternateBase, panel);
    palette.setColor(QPalette::ToolTipBase, panel);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf0));
    palette.setColor(QPalette::BrightText, Qt::white);
    // The factors are percentages of brightness: lighter(130) takes the button's strongest channel
    // from 96 to about 125, and darker(120) divides it by 1.2, to 80.
    palette.setColor(QPalette::Light, button.lighter(130));
    palette.setColor(QPalette::Midlight, button.lighter(115));
    palette.setColor(QPalette::Mid, button.darker(120));
    palette.setColor(QPalette::Dark, field.darker(120));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, highlight.lighter(140));
    // setColor without a group writes every colour group, so these disabled entries must come
    // after the general ones.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, muted);
    palette.setColor(QPalette::Disabled, QPalette::Base, panel);
    palette.setColor(QPalette::Disabled, QPalette::Button, panel);
    return palette;
}

void ApplyStagePalette()
{
    // create gives null for a missing style; the palette is then still set on the current one.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(StagePalette());
}
