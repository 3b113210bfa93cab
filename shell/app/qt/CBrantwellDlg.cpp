/*
 * The main window: a Qt shell around a stage and the view that shows it. The constructor wires the
 * stage to this window, its message target and any program parts before it loads the layout. Qt
 * events and posted messages then flow to the stage, while this class supplies the dialogs, menus,
 * browser calls and closing. The window's placement is kept under the App settings key. Text
 * received on an optional instance channel raises the window and is opened by the stage.
 */
#include "shell/app/qt/CBrantwellDlg.h"

#include "model/helpers/CBWRegistry.h"
#include "model/helpers/Trace.h"
#include "platform/module/Module.h"
#include "platform/ui/MonitorHelpers.h"
#include "shell/app/CBrantwellApp.h"
#include "shell/app/qt/CDlgProjectManager.h"
#include "shell/app/qt/ProgramParts.h"
#include "shell/app/qt/StageQMenu.h"
#include "shell/common/MessageBox.h"
#include "shell/common/ui/CAboutDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace {

CBWRegistry AppKey()
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "App");
    return reg;
}

} // namespace

CBrantwellDlg::CBrantwellDlg(ILDProjectFactory& projects, const std::string& layout, const std::string& imageFolder,
                             const std::string& commandLine, platform::InstanceChannel* channel,
                             const CProgramParts* parts)
    : m_channel(channel)
{
    const std::string title = LoadMessageText(57344);
    setWindowTitle(QString::fromStdString(title.empty() ? std::string("Marovane Loomdeck") : title));
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The casts pick the two interfaces of this window that the stage is given, so the window must
    // outlive the stage.
    m_stage = std::make_unique<CZuStageCustom>(projects, *static_cast<CLDProjectDialogs*>(this),
                                               static_cast<IStageMainWindow*>(this));
    m_stage->SetTrace([](int level, const std::string& text) { TracePrintf(level, "%s", text.c_str()); });
    m_stage->SetCommandLine(commandLine);
    m_stage->SetMainWindowHandle(this);
    m_target = std::make_unique<platform::MessageTarget>("CBrantwellDlg", [this](platform::Message& message) {
        intptr_t result = 0;
        (void)m_stage->HandleWindowMessage(message, result);
        return result;
    });
    m_stage->SetMainWindowTarget(m_target->Handle());
    if (parts != nullptr)
        parts->InstallInto(*m_stage);
    m_view = std::make_unique<platform::ui::stage::CZuStageView>(*m_stage, this);
    m_loaded = m_stage->Create(layout, imageFolder) >= 0;
    if (!m_loaded)
        TracePrintf(0, "CBrantwellDlg: the stage layout %s could not be loaded", layout.c_str());
    uint32_t minX = 100, minY = 100;
    (void)AppKey().ReadDword("WindowTrackMinX", minX);
    (void)AppKey().ReadDword("WindowTrackMinY", minY);
    // The limit is applied while the value is unsigned: a stored 0xFFFFFFFF becomes 4000, where a
    // cast first would give -1.
    setMinimumSize(static_cast<int>(std::min<uint32_t>(minX, 4000)), static_cast<int>(std::min<uint32_t>(minY, 4000)));
    if (m_channel != nullptr) {
        m_notifier = std::make_unique<QSocketNotifier>(m_channel->Fd(), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { OnHandOver(); });
    }
}

CBrantwellDlg::~CBrantwellDlg()
{
    // First, so that no hand-over can reach a stage that is being taken down.
    m_notifier.reset();
    // Posts after this fail; those still queued are dropped with their payloads.
    m_target.reset();
    m_stage->SetMainWindowTarget({});
    // The view was built on a reference to the stage and has to go before it.
    m_view.reset();
    m_stage.reset();
}

QRect CBrantwellDlg::FitToScreens(const QRect& rect, const QList<QRect>& screens)
{
    if (screens.isEmpty())
        return rect;
    std::vector<platform::ui::MonitorArea> monitors;
    for (const QRect& screen : screens)
        monitors.push_back({screen, screen});
    QRect fitted = rect;
    // A window larger than the monitor it comes back to is cut to that monitor's size.
    QRect area;
    // Each side is cut by itself: 3000x800 coming back to a 1920x1040 area becomes 1920x800.
    if (!platform::ui::IsRectOnScreen(monitors, fitted, false)) {
        (void)platform::ui::GetRectMonitorArea(monitors, area, fitted, false);
        fitted.setSize(fitted.size().boundedTo(area.size()));
    }
    (void)platform::ui::FitRectToScreen(monitors, fitted, true);
    return fitted;
}

void CBrantwellDlg::PlaceFromSettings()
{
    int32_t stored[4] = {0, 0, 0, 0};
    // Stays 1 when no usable rectangle is stored, so a first start opens maximised.
    uint32_t maximised = 1;
    if (AppKey().ReadBinary("WindowRect", stored, sizeof stored) && stored[2] > stored[0] && stored[3] > stored[1]) {
        (void)AppKey().ReadBinary("WindowMax", &maximised, sizeof maximised);
        QList<QRect> screens;
        for (QScreen* screen : QGuiApplication::screens())
            screens.push_back(screen->availableGeometry());
        // The stored right and bottom lie one past the window, while this QRect constructor takes
        // the last point inside: 100, 50, 1124, 788 gives 1024x738.
        const QRect rect = FitToScreens(QRect(QPoint(stored[0], stored[1]), QPoint(stored[2] - 1, stored[3] - 1)), screens);
        // The same inner geometry that StorePlacement stored, so the window never creeps
        // by its frame.
        setGeometry(rect);
    } else {
        resize(1024, 738);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - QPoint(512, 369));
    }
    if (maximised != 0)
        m_stage->GetApplicationController().ToggleMaximize();
}

void CBrantwellDlg::StorePlacement()
{
    if (m_placementStored)
        return;
    m_placementStored = true;
    // For a maximised window this is the rectangle it returns to, so the stored size is not that
    // of the whole screen.
    const QRect r = normalGeometry().isValid() ? normalGeometry() : geometry();
    // QRect::right() is left + width - 1, so the edges are computed as sums to match what
    // PlaceFromSettings expects.
    const int32_t rect[4] = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    const uint32_t maximised = isMaximized() ? 1 : 0;
    CBWRegistry reg = AppKey();
    reg.WriteBinary("WindowRect", rect, sizeof rect, false);
    reg.WriteBinary("WindowMax", &maximised, sizeof maximised, false);
}

void CBrantwellDlg::resizeEvent(QResizeEvent* event)
{
    m_view->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void CBrantwellDlg::closeEvent(QCloseEvent* event)
{
    intptr_t result = 0;
    // The stage can veto the close; neither the close message nor the placement has gone out at
    // that point.
    if (!m_stage->QueryClose()) {
        event->ignore();
        return;
    }
    (void)m_stage->HandleWindowMessage(CZuStageCustom::kCloseMessage, 0, 0, result);
    StorePlacement();
    event->accept();
}

void CBrantwellDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape never close the window or press a button.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void CBrantwellDlg::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange) {
        m_stage->SetActiveLook(isActiveWindow());
        m_view->Refresh();
    }
    QWidget::changeEvent(event);
}

void CBrantwellDlg::Close(bool post)
{
    // Posting lets the caller's own event handler return before the window closes. With this
    // window as its context, the timer is dropped if the window is destroyed first.
    if (post)
        QTimer::singleShot(0, this, [this] { close(); });
    else
        close();
}

void CBrantwellDlg::OnHandOver()
{
    std::string text;
    // The zero wait keeps the interface thread from blocking when there is nothing to receive.
    if (m_channel == nullptr || m_channel->Receive(text, std::chrono::milliseconds(0)) != S_OK)
        return;
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    // While a modal dialog of the program is open the path is ignored.
    if (!text.empty() && QApplication::activeModalWidget() == nullptr) {
        (void)m_stage->OpenFromCommandLine(text);
        m_view->Refresh();
    }
}

bool CBrantwellDlg::ChooseProjectFile(const std::string& initialFolder, std::string& path)
{
    const QString file = QFileDialog::getOpenFileName(this, QString::fromStdString(LoadMessageText(12008)),
                                                      QString::fromStdString(initialFolder), "*.smp");
    // Cancelling empties path, unlike ChooseSaveAs, which sets its outputs only after both dialogs
    // are answered.
    path = file.toStdString();
    return !file.isEmpty();
}

bool CBrantwellDlg::ChooseSaveAs(const std::string& currentName, std::string& name, std::string& path)
{
    bool ok = false;
    const QString entered = QInputDialog::getText(this, windowTitle(), QString(), QLineEdit::Normal,
                                                  QString::fromStdString(currentName), &ok);
    if (!ok || entered.isEmpty())
        return false;
    const QString file = QFileDialog::getSaveFileName(this, windowTitle(), entered + ".smp", "*.smp");
    if (file.isEmpty())
        return false;
    // The name and the file are separate answers: the typed name just proposes the file name, and
    // the user may pick another.
    name = entered.toStdString();
    path = file.toStdString();
    return true;
}

QPoint CBrantwellDlg::FromStage(const StagePoint& point) const
{
    // At least 1, as both values are divisors below. A point is scaled with the view: x 200 on a
    // stage 1000 wide in a view 1500 wide gives 300.
    const int stageWidth = std::max(1, m_stage->Width());
    const int stageHeight = std::max(1, m_stage->Height());
    return QPoint(static_cast<int>(int64_t(point.x) * m_view->width() / stageWidth),
                  static_cast<int>(int64_t(point.y) * m_view->height() / stageHeight));
}

int CBrantwellDlg::TrackPopupMenu(const CStageMenu& menu, const std::optional<StagePoint>& at)
{
    QMenu popup(this);
    FillQMenu(menu, popup);
    const QPoint place = at ? m_view->mapToGlobal(FromStage(*at)) : QCursor::pos();
    // exec blocks until the menu closes and returns null when nothing was picked, so CommandOf has
    // to accept null.
    return CommandOf(popup.exec(place));
}

QUrl CBrantwellDlg::BrowserUrl(const std::string& target)
{
    const QString text = QString::fromStdString(target);
    // Taken first, because a bare path would parse as a URL without a scheme and be turned down
    // below.
    if (text.startsWith('/'))
        return QUrl::fromLocalFile(text);
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Other schemes, such as mailto, end as an empty URL, which OpenInBrowser answers with false.
    if (url.isValid() && (scheme == "http" || scheme == "https" || scheme == "file"))
        return url;
    return {};
}

bool CBrantwellDlg::OpenInBrowser(const std::string& target)
{
    const QUrl url = BrowserUrl(target);
    return url.isValid() && !url.isEmpty() && QDesktopServices::openUrl(url);
}

void CBrantwellDlg::ShowAboutBox()
{
    CAboutDlg about(platform::ProgramFolder(), IsDSDAvailable(), this);
    (void)about.exec();
}

int CBrantwellDlg::RunProjectManager(CLDControllerProject& controller)
{
    CDlgProjectManager manager(controller, this);
    // Leaving the dialog in any way other than accepting it counts as IDCANCEL.
    return manager.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}
