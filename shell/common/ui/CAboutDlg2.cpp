/*
 * Puts the credits page into a scroll area. The page is created without a parent and handed over
 * by setWidget; as it is not resizable, it keeps the size it computed for itself and scrolls when
 * larger than the viewport.
 */
#include "shell/common/ui/CAboutDlg2.h"

#include "shell/common/ui/CAboutDlg1.h"

#include <QScrollBar>

CAboutDlg2::CAboutDlg2(bool dsdAvailable, QWidget* parent)
    : QScrollArea(parent), m_page(new CAboutDlg1(dsdAvailable))
{
    setObjectName(QStringLiteral("407"));
    m_page->setObjectName(QStringLiteral("406"));
    setWidget(m_page);
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QScrollArea { background: white; }"));
    viewport()->setStyleSheet(QStringLiteral("background: white;"));
    verticalScrollBar()->setSingleStep(10);
    horizontalScrollBar()->setSingleStep(10);
}
