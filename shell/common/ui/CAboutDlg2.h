#pragma once
// The scrolling container of the about box's credits page: white, scrolled in steps
// of 10 pixels per line; a page shorter than the container has nothing to scroll.

#include <QScrollArea>

class CAboutDlg1;

class CAboutDlg2 final : public QScrollArea {
    Q_OBJECT
public:
    CAboutDlg2(bool dsdAvailable, QWidget* parent = nullptr);
    [[nodiscard]] CAboutDlg1& Page() const noexcept { return *m_page; }

private:
    CAboutDlg1* m_page; // owned by the scroll area
};
