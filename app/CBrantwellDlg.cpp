/*
 * Joins the Qt window to the stage that fills it. Qt input such as shortcuts, cursor keys and
 * menu-bar choices is turned into numeric commands that end in RunMenuCommand, while the stage
 * calls back through the window's private interfaces for dialogs, pop-ups, cursors and window
 * state. The menu bar is a real widget laid over the stage, so its place is worked out from stage
 * coordinates whenever the window or the bar's look changes. The window, the view, the message
 * target and the power watcher all reach into the stage, so the constructor makes the stage first
 * and the destructor drops it last.
 */
#include "app/CBrantwellDlg.h"

#include "app/CDlgProjectManager.h"
#include "app/CDlgProjectSaveAs.h"
#include "app/StageQMenu.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/Trace.h"
#include "output/conversion/ConversionParts.h"
#include "platform/keepawake/CPowerWatcher.h"
#include "platform/module/Module.h"
#include "platform/ui/CMenuBar.h"
#include "platform/ui/CMyCoolBar.h"
#include "platform/ui/CommandEvent.h"
#include "platform/ui/MonitorHelpers.h"
#include "shell/common/MessageBox.h"
#include "shell/common/ui/CAboutDlg.h"
#include "shell/stage/CZuItemMenuBar.h"
#include "shell/stage/ProgramParts.h"
#include "shell/stage/RegisteredMessages.h"
#include "shell/startup/CBrantwellApp.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QFileInfo>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

using platform::ui::stage::CZuItem;

namespace {

// Every read and write of the window's settings in these methods goes through this key, so the
// values StorePlacement writes are the ones PlaceFromSettings finds.
CBWRegistry AppKey()
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "App");
    return reg;
}

constexpr uint32_t kBarAlignTop = 0x1000;

// Red sits in the lowest byte and blue in the third, the reverse of the usual RRGGBB order:
// 0x00FF8000 gives red 0, green 128, blue 255. The top byte is ignored.
QColor FromColorRef(uint32_t colour)
{
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

// The main window's rebar: the menu bar item's look applied to the program's rebar.
class MainRebar final : public CZuItemMenuBar::Rebar {
public:
    MainRebar(std::unique_ptr<platform::ui::CMyCoolBar> bar, std::filesystem::path pictures, std::function<void()> place)
        : m_bar(std::move(bar)), m_pictures(std::move(pictures)), m_place(std::move(place))
    {
    }

    // Colours go in first, then the picture and font, then the repaint. The placing callback comes
    // last because it reads the bar's size hint, which has to reflect the new look by then.
    void SetLook(const CZuItemMenuBar::BarLook& look) override
    {
        m_bar->m_backgroundColor = FromColorRef(look.background);
        platform::ui::CMenuBar& menuBar = m_bar->MenuBar();
        menuBar.m_normalColor = FromColorRef(look.background);
        menuBar.m_hotColor = FromColorRef(look.hotBackground);
        // With no picture named, or one that cannot be loaded, the pixmap stays null and is still
        // handed on, so the look is applied without a picture.
        QPixmap picture;
        if (!look.picture.empty())
            (void)picture.load(QString::fromStdString((m_pictures / look.picture).string()));
        m_bar->SetMenuBarLook(picture, FromColorRef(look.textColour), QString::fromStdString(look.face), look.pointSize);
        m_bar->update();
        // Its height follows the picture: the window places it again.
        m_place();
    }

    bool HandleFrameMessage(QObject* target, QEvent* event) override
    {
        return m_bar->MenuBar().HandleFrameMessage(target, event);
    }

    [[nodiscard]] platform::ui::CMyCoolBar& Bar() const noexcept { return *m_bar; }

private:
    // The bar is also a Qt child of the window, so this owner has to be gone before the window's
    // base class deletes its remaining children; otherwise the bar would be deleted twice.
    std::unique_ptr<platform::ui::CMyCoolBar> m_bar;
    std::filesystem::path m_pictures;
    std::function<void()> m_place;
};

} // namespace

// The order of the steps matters: the stage gets its trace, command line and message target before
// Create builds its items, and the menus are set up after Create because they look for an item of
// the layout.
CBrantwellDlg::CBrantwellDlg(ILDProjectFactory& projects, const std::string& layout, const std::string& imageFolder,
                             const std::string& commandLine, platform::InstanceChannel* channel,
                             const CProgramParts* parts)
    : m_channel(channel), m_imageFolder(imageFolder)
{
    const std::string title = LoadMessageText(57344);
    setWindowTitle(QString::fromStdString(title.empty() ? std::string("Marovane Loomdeck") : title));
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_stage = std::make_unique<CZuStageCustom>(projects, *static_cast<CLDProjectDialogs*>(this),
                                               static_cast<IStageMainWindow*>(this));
    m_stage->SetTrace([](int level, const std::string& text) { TracePrintf(level, "%s", text.c_str()); });
    m_stage->SetCommandLine(commandLine);
    m_stage->SetMainWindowHandle(this);
    // Sorts incoming messages. The two sub-menu notices are handled by the window, everything else
    // by the stage. The open notice carries the button index in wParam and, in lParam, the address
    // where the pop-up is to be written, so that address must stay valid until the handler
    // returns.
    m_target = std::make_unique<platform::MessageTarget>("CBrantwellDlg", [this](platform::Message& message) {
        intptr_t result = 0;
        if (message.id == g_msgSubMenuOpenNotify)
            OnSubMenuOpen(static_cast<int>(message.wParam), reinterpret_cast<QMenu**>(message.lParam));
        else if (message.id == g_msgSubMenuCloseNotify)
            OnSubMenuClose(reinterpret_cast<QMenu*>(message.lParam));
        else
            (void)m_stage->HandleWindowMessage(message, result);
        return result;
    });
    m_stage->SetMainWindowTarget(m_target->Handle());
    if (parts != nullptr)
        parts->InstallInto(*m_stage);
    m_view = std::make_unique<platform::ui::stage::CZuStageView>(*m_stage, this);
    // A negative result means the layout failed. Construction still runs to its end, and the
    // caller learns of the failure from IsStageLoaded().
    m_loaded = m_stage->Create(layout, imageFolder) >= 0;
    if (!m_loaded)
        TracePrintf(0, "CBrantwellDlg: the stage layout %s could not be loaded", layout.c_str());
    SetUpMenus();
    uint32_t minX = 100, minY = 100;
    (void)AppKey().ReadDword("WindowTrackMinX", minX);
    (void)AppKey().ReadDword("WindowTrackMinY", minY);
    // The limit is applied while the values are still unsigned, so a stored 0xFFFFFFFF becomes
    // 4000 and not -1. Without stored values the minimum is 100 by 100.
    setMinimumSize(static_cast<int>(std::min<uint32_t>(minX, 4000)), static_cast<int>(std::min<uint32_t>(minY, 4000)));
    if (m_channel != nullptr) {
        m_notifier = std::make_unique<QSocketNotifier>(m_channel->Fd(), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { OnCopyData(); });
    }
}

// Takes things down in the reverse direction of use: first whatever can still call into the stage
// (power listener, key filter, menu-bar host, channel notifier, message target), then the view
// that refers to it, and the stage itself at the end.
CBrantwellDlg::~CBrantwellDlg()
{
    m_power.reset();
    qApp->removeEventFilter(this);
    if (auto* bar = dynamic_cast<CZuItemMenuBar*>(m_stage->FindItem("MenuBar", "CZuItemMenuBar")))
        bar->SetHost(nullptr);
    m_openPopup.reset();
    m_notifier.reset();
    // Posts after this fail; those still queued are dropped with their payloads.
    m_target.reset();
    // The stage still holds the handle of the target just destroyed, so it is given an empty one
    // before its own teardown runs.
    m_stage->SetMainWindowTarget({});
    m_view.reset();
    m_stage.reset();
}

// Works on plain rectangles and touches no window. With a single 1920 x 1080 screen, a 2500 x 900
// window lying far off to the right is first cut to 1920 x 900 and then moved onto the screen.
// Without any screens the rectangle comes back unchanged.
QRect CBrantwellDlg::FitToScreens(const QRect& rect, const QList<QRect>& screens)
{
    if (screens.isEmpty())
        return rect;
    std::vector<platform::ui::MonitorArea> monitors;
    // Each rectangle serves as both areas of its monitor entry, because PlaceFromSettings already
    // passes the available geometry, without task bars and docks.
    for (const QRect& screen : screens)
        monitors.push_back({screen, screen});
    QRect fitted = rect;
    // A window larger than the monitor it comes back to is cut to that monitor's size.
    QRect area;
    if (!platform::ui::IsRectOnScreen(monitors, fitted, false)) {
        (void)platform::ui::GetRectMonitorArea(monitors, area, fitted, false);
        fitted.setSize(fitted.size().boundedTo(area.size()));
    }
    (void)platform::ui::FitRectToScreen(monitors, fitted, true);
    return fitted;
}

void CBrantwellDlg::PlaceFromSettings()
{
    // The order is left, top, right, bottom, with right and bottom one past the last pixel. An
    // empty or inverted rectangle fails the test below and leads to the default placement.
    int32_t stored[4] = {0, 0, 0, 0};
    // Starts at 1 so that a window without a usable stored rectangle opens maximised.
    uint32_t maximised = 1;
    if (AppKey().ReadBinary("WindowRect", stored, sizeof stored) && stored[2] > stored[0] && stored[3] > stored[1]) {
        (void)AppKey().ReadBinary("WindowMax", &maximised, sizeof maximised);
        QList<QRect> screens;
        for (QScreen* screen : QGuiApplication::screens())
            screens.push_back(screen->availableGeometry());
        // QRect built from two points counts the second point as inside, hence the -1: a stored
        // left of 100 and right of 900 give a last column of 899 and a width of 800.
        const QRect rect = FitToScreens(QRect(QPoint(stored[0], stored[1]), QPoint(stored[2] - 1, stored[3] - 1)), screens);
        // The same inner geometry that StorePlacement stored, so the window never creeps
        // by its frame.
        setGeometry(rect);
    } else {
        // The offset of 512 by 369 used for centring is half of this size, so the two must be
        // changed together.
        resize(1024, 738);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - QPoint(512, 369));
    }
    // This toggles and does not set, so the method expects a window that is not maximised yet.
    // Going through the stage's controller leaves the change of state to the stage.
    if (maximised != 0)
        m_stage->GetApplicationController().ToggleMaximize();
}

// Only the first call writes. Later close events find the flag set and leave the stored values
// alone.
void CBrantwellDlg::StorePlacement()
{
    if (m_placementStored)
        return;
    m_placementStored = true;
    // For a maximised window this is the rectangle it returns to when restored, so the full-screen
    // size is not stored as its normal size. The plain geometry stands in when Qt has no normal
    // one.
    const QRect r = normalGeometry().isValid() ? normalGeometry() : geometry();
    // Adds the width to the left edge because QRect::right() is one less: left 100 and width 800
    // are stored as 100 and 900, which is what PlaceFromSettings expects.
    const int32_t rect[4] = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    const uint32_t maximised = isMaximized() ? 1 : 0;
    CBWRegistry reg = AppKey();
    reg.WriteBinary("WindowRect", rect, sizeof rect, false);
    reg.WriteBinary("WindowMax", &maximised, sizeof maximised, false);
}

void CBrantwellDlg::resizeEvent(QResizeEvent* event)
{
    // The view is sized before the menu bar is placed, since FromStage scales by the view's size
    // and would otherwise use the old one.
    m_view->setGeometry(rect());
    PlaceMenuBar();
    QWidget::resizeEvent(event);
}

void CBrantwellDlg::SetUpMenus()
{
    // The keys of the menus: each runs its command as the menu would. Ctrl+Right and
    // Ctrl+Left are the keys' own next and previous song (32855, 32854), usable while
    // nothing plays; the Play menu's items (32819, 32820) serve only a running play.
    static constexpr std::pair<QKeyCombination, uint32_t> kKeys[] = {
        {Qt::CTRL | Qt::Key_N, 32771},          {Qt::CTRL | Qt::Key_O, 32772},   {Qt::CTRL | Qt::Key_S, 32773},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_S, 32780}, {Qt::CTRL | Qt::Key_I, 32837}, {Qt::CTRL | Qt::Key_Z, 57643},
        {Qt::CTRL | Qt::Key_Y, 57644},          {Qt::CTRL | Qt::Key_A, 57642},   {Qt::CTRL | Qt::Key_P, 32875},
        {Qt::ALT | Qt::Key_Right, 32825},       {Qt::ALT | Qt::Key_Left, 32826}, {Qt::CTRL | Qt::Key_Right, 32855},
        {Qt::CTRL | Qt::Key_Left, 32854},       {QKeyCombination(Qt::Key_F1), 32784},
        {QKeyCombination(Qt::Key_Delete), 32805}, {QKeyCombination(Qt::Key_F2), 32811},
        {QKeyCombination(Qt::Key_F6), 32853},   {QKeyCombination(Qt::Key_F8), 32823},
        {QKeyCombination(Qt::Key_F9), 32829},   {QKeyCombination(Qt::Key_F10), 32821},
    };
    for (const auto& [key, id] : kKeys) {
        auto* shortcut = new QShortcut(QKeySequence(key), this); // owned by the window
        const uint32_t command = id;
        connect(shortcut, &QShortcut::activated, this, [this, command] { RunMenuCommand(command); });
    }
    // A layout without this item gets neither host nor key filter; the shortcuts above work all
    // the same.
    if (auto* bar = dynamic_cast<CZuItemMenuBar*>(m_stage->FindItem("MenuBar", "CZuItemMenuBar"))) {
        bar->SetHost(this);
        // The main window's keys reach the menu bar before anything else sees them.
        qApp->installEventFilter(this);
    }
    // Sleep stops the engines first; the watcher holds the sleep until the stage is done.
    m_power = std::make_unique<platform::CPowerWatcher>("Marovane Loomdeck", "Stopping playback and recording");
    (void)m_power->AddListener([this](bool sleeping) { (void)m_stage->OnPowerBroadcast(sleeping ? 4 : 7); });
}

std::unique_ptr<CZuItemMenuBar::Rebar> CBrantwellDlg::CreateRebar(uint32_t menuId)
{
    // Kept for OnSubMenuOpen, which loads the same description again and uses the button number as
    // an index into it.
    m_menuBarId = menuId;
    auto menu = std::make_unique<QMenu>();
    if (std::optional<CStageMenu> stageMenu = LoadStageMenu(menuId))
        FillQMenu(*stageMenu, *menu);
    auto bar = std::make_unique<platform::ui::CMyCoolBar>(this);
    // A child of the window over the stage view, so that its commands reach the window.
    if (!bar->CreateMenuBar(std::move(menu), this, kBarAlignTop, platform::ui::kToolBarId)) {
        TracePrintf(0, "CBrantwellDlg: the menu bar could not be made");
        // The bar is destroyed on this path. Rebar() and MenuBar() then find none, and
        // PlaceMenuBar does nothing.
        return nullptr;
    }
    // Both notices come back through the message target, which passes them to OnSubMenuOpen and
    // OnSubMenuClose.
    bar->SetSubMenuNotify(m_target->Handle(), g_msgSubMenuOpenNotify, g_msgSubMenuCloseNotify);
    return std::make_unique<MainRebar>(std::move(bar), std::filesystem::path(m_imageFolder), [this] { PlaceMenuBar(); });
}

// Looks the bar up through the stage on each call and keeps no pointer, so nothing goes stale when
// the item drops its rebar. A missing item, a missing rebar or one of another class gives null.
platform::ui::CMyCoolBar* CBrantwellDlg::Rebar() const
{
    const auto* item = dynamic_cast<const CZuItemMenuBar*>(m_stage->FindItem("MenuBar", "CZuItemMenuBar"));
    const auto* rebar = item != nullptr ? dynamic_cast<const MainRebar*>(item->GetRebar()) : nullptr;
    return rebar != nullptr ? &rebar->Bar() : nullptr;
}

platform::ui::CMenuBar* CBrantwellDlg::MenuBar() const
{
    platform::ui::CMyCoolBar* rebar = Rebar();
    return rebar != nullptr ? &rebar->MenuBar() : nullptr;
}

// Installed on the application, so it sees the events of every object and first lets go of all
// that are not keys. Returning true would stop the event, so that is left to the menu bar's own
// answer.
bool CBrantwellDlg::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    // Only keys of this window (not of its dialogs or of an open popup); F10 is a command
    // key of the program, so the menu bar does not take it.
    auto* widget = qobject_cast<QWidget*>(watched);
    // Key events also pass through the underlying QWindow, which is no widget and is skipped here.
    // The cast to QKeyEvent relies on the type test above.
    if (widget == nullptr || widget->window() != this || static_cast<QKeyEvent*>(event)->key() == Qt::Key_F10)
        return false;
    return m_stage->PreTranslateMenuBarKey(watched, event);
}

void CBrantwellDlg::PlaceMenuBar()
{
    const CZuItem* item = m_stage->FindItem("MenuBar", "CZuItemMenuBar");
    platform::ui::CMyCoolBar* rebar = Rebar();
    if (rebar == nullptr || item == nullptr)
        return;
    // Over the left of the bar item, as wide as its buttons: the item's own children
    // (the program's title, the window buttons) stay in sight, so the menu ends before
    // the first of them.
    const platform::ui::stage::CZuRect r = item->StageRect();
    // Starts with the full width and shrinks to the nearest child that begins right of the item's
    // left edge. For an item at x 10, 800 wide, with children at 10, 300 and 600, the first is
    // ignored and the room becomes 290.
    int room = r.w;
    for (const auto& child : item->Children()) {
        const platform::ui::stage::CZuRect c = child->StageRect();
        if (c.x > r.x && c.x - r.x < room)
            room = c.x - r.x;
    }
    const QPoint topLeft = FromStage({r.x, r.y});
    // Both edges are converted to widget points before they are subtracted, so the room is in the
    // same units as the bar's size hint.
    const int roomRight = FromStage({r.x + room, r.y}).x();
    const int width = std::min(rebar->sizeHint().width(), roomRight - topLeft.x());
    // As high as its band (the bar's picture), whatever the stage's scale.
    rebar->setGeometry(topLeft.x(), topLeft.y(), std::max(0, width), rebar->sizeHint().height());
    // The bar and the stage view are siblings, and the view covers the whole window, so the bar
    // has to be lifted above it.
    rebar->raise();
    rebar->show();
}

// Answers through the out pointer: it is cleared first, so each early return means that no pop-up
// opens. The pop-up stays owned by m_openPopup, and the receiver only borrows it.
void CBrantwellDlg::OnSubMenuOpen(int button, QMenu** popup)
{
    if (popup == nullptr)
        return;
    *popup = nullptr;
    const CZuItem* item = m_stage->FindItem("MenuBar", "CZuItemMenuBar");
    std::optional<CStageMenu> menu = LoadStageMenu(m_menuBarId);
    // A modal operation disables the bar; its menus then do not open.
    if (item == nullptr || !item->IsEnabled() || !menu || button < 0 ||
        static_cast<size_t>(button) >= menu->Items().size() || !menu->Items()[static_cast<size_t>(button)].IsPopup())
        return;
    // Taken out of a description loaded for this call alone, so what the stage does to it for one
    // opening does not carry over to the next.
    CStageMenu sub(std::move(menu->Items()[static_cast<size_t>(button)].items));
    m_stage->PrepareMenu(m_menuBarId, button, sub);
    m_stage->UpdateMenu(sub);
    // Replacing the pointer also deletes an earlier pop-up whose close notice never came.
    m_openPopup = std::make_unique<QMenu>(this);
    FillQMenu(sub, *m_openPopup);
    *popup = m_openPopup.get();
}

// Ownership moves from m_openPopup to Qt's deferred deletion. The pointer is null afterwards, so a
// repeated notice, or one for another pop-up, does nothing.
void CBrantwellDlg::OnSubMenuClose(QMenu* popup)
{
    // The chosen action is reported after the pop-up hides: it goes once that is done.
    if (popup != nullptr && popup == m_openPopup.get())
        m_openPopup.release()->deleteLater();
}

// Shortcuts, menu-bar commands and cursor keys all end here. The view is redrawn whatever the
// command returned, and because that happens straight after it, a command must not destroy the
// window.
void CBrantwellDlg::RunMenuCommand(uint32_t id)
{
    (void)m_stage->OnMenuCommand(id);
    m_view->Refresh();
}

// Commands chosen in the menu bar arrive as this custom event. Its type is obtained by a call, and
// every other event goes on to QWidget, which passes it to the specific handlers.
bool CBrantwellDlg::event(QEvent* event)
{
    if (event->type() == platform::ui::CommandEvent::EventType()) {
        RunMenuCommand(static_cast<platform::ui::CommandEvent*>(event)->CommandId());
        return true;
    }
    return QWidget::event(event);
}

void CBrantwellDlg::closeEvent(QCloseEvent* event)
{
    intptr_t result = 0;
    // A close that arrives while the window is torn down (its stage already gone).
    if (m_stage == nullptr) {
        event->accept();
        return;
    }
    // The stage may refuse the close. Ignoring the event keeps the window open, and nothing has
    // been stored by then, so the single write of StorePlacement is still available for the close
    // that succeeds.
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
    // The editing step's cursor keys come here only when no list, box or field took them,
    // so they never steal the keys of the other steps' controls (the commands do nothing
    // outside the editing step).
    static constexpr std::pair<int, uint32_t> kCursorKeys[] = {
        {Qt::Key_Up, 32838},  {Qt::Key_Down, 32839}, {Qt::Key_PageUp, 32840}, {Qt::Key_PageDown, 32841},
        {Qt::Key_End, 32842}, {Qt::Key_Home, 32843}, {Qt::Key_Tab, 32844},    {Qt::Key_Backtab, 32845},
    };
    // Qt marks keys of the numeric pad with a modifier of their own; removing it lets those arrows
    // work like the others. Ctrl, Alt or Shift with a cursor key still prevents a match.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Shift+Tab is reported as Backtab with Shift held, so that key alone expects the modifier;
    // the test below also takes it without. Qt tries both Tab keys as focus moves first, so they
    // arrive here only when the focus did not move.
    const Qt::KeyboardModifiers expected = event->key() == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier;
    if (modifiers == expected || (event->key() == Qt::Key_Backtab && modifiers == Qt::NoModifier))
        for (const auto& [key, id] : kCursorKeys)
            if (event->key() == key) {
                RunMenuCommand(id);
                event->accept();
                return;
            }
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
    if (event->type() == QEvent::ActivationChange)
        OnActivate(isActiveWindow());
    QWidget::changeEvent(event);
}

void CBrantwellDlg::OnActivate(bool active)
{
    m_stage->SetActiveLook(active);
    m_view->Refresh();
}

// The posted form runs from the event loop after the current handlers have returned, and is
// dropped if the window is destroyed before then. Both forms go through closeEvent and can
// therefore be refused.
void CBrantwellDlg::Close(bool post)
{
    if (post)
        QTimer::singleShot(0, this, [this] { close(); });
    else
        close();
}

void CBrantwellDlg::OnCopyData()
{
    std::string text;
    // The notifier only says that the channel is readable, so the receive does not wait. Without a
    // complete message the window is left as it is; an empty one still brings it to the front.
    if (m_channel == nullptr || m_channel->Receive(text, std::chrono::milliseconds(0)) != S_OK)
        return;
    // Raising alone does not bring back a minimised window, so it is restored first.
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
    // Cancelling yields an empty string, and path is overwritten with it, so callers must go by
    // the return value.
    path = file.toStdString();
    return !file.isEmpty();
}

// Unlike ChooseProjectFile, a cancelled dialog leaves both outputs untouched.
bool CBrantwellDlg::ChooseSaveAs(const std::string& /*currentName*/, std::string& name, std::string& path)
{
    CDlgProjectSaveAs dialog(m_stage->GetProjectController(), this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    name = dialog.GetName();
    path = dialog.GetPath();
    return true;
}

QPoint CBrantwellDlg::FromStage(const StagePoint& point) const
{
    // At least 1, so that a stage without a size cannot cause a division by zero. The products are
    // formed in 64 bits to avoid overflow. With a stage 1000 wide and a view 1500 wide, x 200
    // becomes 300; fractions are cut off.
    const int stageWidth = std::max(1, m_stage->Width());
    const int stageHeight = std::max(1, m_stage->Height());
    return QPoint(static_cast<int>(int64_t(point.x) * m_view->width() / stageWidth),
                  static_cast<int>(int64_t(point.y) * m_view->height() / stageHeight));
}

// Blocks until the pop-up closes, which is why it can live on the stack. Without a given point it
// opens at the mouse pointer. A dismissed menu yields a null action, which CommandOf receives like
// any other.
int CBrantwellDlg::TrackPopupMenu(const CStageMenu& menu, const std::optional<StagePoint>& at)
{
    QMenu popup(this);
    FillQMenu(menu, popup);
    const QPoint place = at ? m_view->mapToGlobal(FromStage(*at)) : QCursor::pos();
    return CommandOf(popup.exec(place));
}

QUrl CBrantwellDlg::BrowserUrl(const std::string& target)
{
    const QString text = QString::fromStdString(target);
    // Only a leading slash marks a plain path. A bare name such as help.html becomes a URL without
    // a scheme, fails both tests below and is refused.
    QUrl url = text.startsWith('/') ? QUrl::fromLocalFile(text) : QUrl(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty())
        return url;
    if (url.isValid() && url.isLocalFile()) {
        // A local document only, never a program or a script.
        const QFileInfo file(url.toLocalFile());
        // Only the last suffix counts, in any case: GUIDE.PDF passes, while page.html.sh does not.
        const QString suffix = file.suffix().toLower();
        if (file.isFile() && (suffix == "html" || suffix == "htm" || suffix == "pdf"))
            return url;
    }
    TracePrintf(0, "CBrantwellDlg: \"%s\" is not a web address or a local HTML or PDF document", target.c_str());
    return {};
}

bool CBrantwellDlg::OpenInBrowser(const std::string& target)
{
    const QUrl url = BrowserUrl(target);
    return url.isValid() && !url.isEmpty() && QDesktopServices::openUrl(url);
}

// Qt keeps override cursors on a stack, so each call needs exactly one matching EndWaitCursor, on
// early exits too.
void CBrantwellDlg::BeginWaitCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void CBrantwellDlg::EndWaitCursor()
{
    QApplication::restoreOverrideCursor();
}

void CBrantwellDlg::ShowAboutBox()
{
    CAboutDlg about(platform::ProgramFolder(), IsDSDAvailable(), this);
    (void)about.exec();
}

int CBrantwellDlg::RunProjectManager(CLDControllerProject& controller)
{
    // Stays null when no conversion extension joined the stage; the dialog then hides its Convert
    // button and loads projects itself.
    std::unique_ptr<CLDControllerConvert> convert;
    if (const auto* conversion = Stage().FindExtension<CLDConversionExtension>())
        convert = conversion->CreateConvertController();
    CDlgProjectManager manager(controller, this, std::move(convert));
    manager.SetDSDManager(Stage().GetCurrentPlayRecordManager().GetDSDProcessManager());
    // The dialog's Close button rejects, so IDCANCEL is the ordinary result and does not signal a
    // failure.
    return manager.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}
