/*
 * Drives a menu bar inside a cool bar without a real mouse or keyboard: keys are handed straight
 * to the bar's frame handler, mouse events are sent to the open popup, and the state, hot button
 * and popup are then read back. The fixture builds a fresh, shown frame with three popups for each
 * of its tests and closes a popup left open before the frame goes. The last test needs none of
 * that: it hooks two objects onto one plain widget and reads the order in which they get an event.
 */
#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "platform/ui/CMyCoolBar.h"
#include "platform/ui/CSubclassWnd.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

using namespace platform::ui;

namespace {

// Every popup's single item carries the same number, 100, so these tests tell popups apart by
// button index and not by command. The popups are children of the returned menu and go with it.
std::unique_ptr<QMenu> MakeMenu(const QStringList& titles)
{
    auto menu = std::make_unique<QMenu>();
    for (const QString& title : titles) {
        QMenu* popup = menu->addMenu(title);
        popup->addAction(title + " item")->setData(100);
    }
    return menu;
}

// The frame member is a widget, which needs the application object before it is built. SetUp runs
// only after the members exist, while a base class is built before them, so the base has to stay.
class MenuBarFixture : public ::testing::Test, protected platform::ui::uitest::WithApplication {
protected:
    void SetUp() override
    {
        uitest::EnsureApplication();
        frame.resize(400, 100);
        ASSERT_TRUE(rebar->CreateMenuBar(MakeMenu({"&File", "&Edit", "&Help"}), &frame, 0, kToolBarId));
        rebar->resize(400, rebar->sizeHint().height());
        frame.show();
    }
    void TearDown() override
    {
        // A popup still open is closed while the frame and the bar live; the event loop then gets
        // a turn, so events posted by the closing are delivered before the members are destroyed.
        if (QMenu* popup = bar().OpenPopup())
            popup->close();
        QCoreApplication::processEvents();
    }

    CMenuBar& bar() { return rebar->MenuBar(); }
    // The event goes to the bar directly and not through the frame, so the result is the bar's own
    // answer: true when it ate the key.
    bool Key(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(type, key, modifiers);
        return bar().HandleFrameMessage(&frame, &event);
    }
    bool Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        return Key(QEvent::KeyPress, key, modifiers);
    }

    QWidget frame;
    // Stays below the frame, whose address it takes: members are built in the order they are
    // declared.
    CMyCoolBar* rebar = new CMyCoolBar(&frame);
};

} // namespace

TEST_F(MenuBarFixture, ButtonsCutLongTextsAndShareEqualTexts)
{
    const QString longText(70, QLatin1Char('x'));
    auto menu = std::make_unique<QMenu>();
    for (const QString& title : {QString("Same"), QString(), longText, QString("Same")})
        menu->addMenu(title.isEmpty() ? QString() : title);
    menu->actions()[1]->setText(QString());
    bar().LoadMenu(std::move(menu));
    ASSERT_EQ(bar().ButtonCount(), 3);
    // A command id is the item's place in the menu, not among the buttons. The blank item at place
    // 1 gets no button, so buttons 0, 1 and 2 carry 0, 2 and 3.
    EXPECT_EQ(bar().ButtonAt(0).commandId, 0);
    EXPECT_EQ(bar().ButtonAt(1).commandId, 2);
    EXPECT_EQ(bar().ButtonAt(2).commandId, 3);
    EXPECT_EQ(bar().ButtonText(1).size(), CMenuBar::kMaxItemText);
    EXPECT_EQ(bar().ButtonAt(0).stringIndex, bar().ButtonAt(2).stringIndex);
    // Three buttons need two strings: the cut text, and "Same" once for both of its buttons.
    EXPECT_EQ(bar().Strings().size(), 2);
}

TEST_F(MenuBarFixture, AltSelectsFirstButtonArrowsWrapDownOpensEscapeKeepsSelection)
{
    // Pressing Alt is eaten but selects nothing yet, because a mnemonic may follow; the release
    // makes the selection.
    EXPECT_TRUE(Key(QEvent::KeyPress, Qt::Key_Alt));
    EXPECT_EQ(bar().MenuState(), CMenuBar::kStateNone);
    EXPECT_TRUE(Key(QEvent::KeyRelease, Qt::Key_Alt));
    EXPECT_EQ(bar().MenuState(), CMenuBar::kStateButton);
    EXPECT_EQ(bar().HotButton(), 0);
    EXPECT_TRUE(Press(Qt::Key_Left));
    EXPECT_EQ(bar().HotButton(), 2);
    EXPECT_TRUE(Press(Qt::Key_Right));
    EXPECT_EQ(bar().HotButton(), 0);
    EXPECT_TRUE(Press(Qt::Key_Right));
    EXPECT_TRUE(Press(Qt::Key_Down));
    EXPECT_EQ(bar().MenuState(), CMenuBar::kStatePopup);
    EXPECT_EQ(bar().PopupButton(), 1);
    ASSERT_NE(bar().OpenPopup(), nullptr);
    EXPECT_TRUE(bar().OpenPopup()->isVisible());

    // This key goes to the popup, not through the bar. It closes the popup alone and leaves its
    // button hot, so leaving the bar takes a second Escape, given to the bar.
    QTest::keyClick(bar().OpenPopup(), Qt::Key_Escape);
    EXPECT_EQ(bar().OpenPopup(), nullptr);
    EXPECT_EQ(bar().MenuState(), CMenuBar::kStateButton);
    EXPECT_EQ(bar().HotButton(), 1);
    EXPECT_TRUE(Press(Qt::Key_Escape));
    EXPECT_EQ(bar().MenuState(), CMenuBar::kStateNone);

    // F10 toggles too; another key leaves the selection without being eaten.
    EXPECT_TRUE(Press(Qt::Key_F10));
    EXPECT_EQ(bar().MenuState(), CMenuBar::kStateButton);
    EXPECT_FALSE(Press(Qt::Key_Return));
    EXPECT_EQ(bar().MenuState(), CMenuBar::kStateNone);
    EXPECT_FALSE(Press(Qt::Key_F10, Qt::ShiftModifier));
}

TEST_F(MenuBarFixture, MnemonicsOpenTheirPopup)
{
    EXPECT_FALSE(Press(Qt::Key_E)); // no Alt, nothing selected
    EXPECT_EQ(bar().OpenPopup(), nullptr);
    EXPECT_TRUE(Press(Qt::Key_Alt));
    EXPECT_TRUE(Press(Qt::Key_H, Qt::AltModifier));
    // The popup is open by now, so this release must not toggle the selection as a lone Alt does.
    EXPECT_TRUE(Key(QEvent::KeyRelease, Qt::Key_Alt));
    EXPECT_EQ(bar().PopupButton(), 2) << "releasing Alt after a mnemonic keeps the popup";
    EXPECT_EQ(bar().MenuState(), CMenuBar::kStatePopup);
    bar().OpenPopup()->close();
    EXPECT_TRUE(Press(Qt::Key_F10));
    EXPECT_TRUE(Press(Qt::Key_Q)); // no such mnemonic: refused with a beep, eaten
    EXPECT_EQ(bar().OpenPopup(), nullptr);
    // The refused Q left the selection in place; otherwise this E without Alt would be passed over
    // like the first one above.
    EXPECT_TRUE(Press(Qt::Key_E));
    EXPECT_EQ(bar().PopupButton(), 1);
}

TEST_F(MenuBarFixture, PopupsFollowTheKeysAndTheMouseAcrossButtons)
{
    bar().OpenPopups(0);
    QTest::keyClick(bar().OpenPopup(), Qt::Key_Left);
    QCoreApplication::processEvents();
    ASSERT_NE(bar().OpenPopup(), nullptr);
    EXPECT_EQ(bar().PopupButton(), 2) << "left wraps to the last popup";

    const QPoint over = bar().mapToGlobal(bar().ButtonRect(1).center());
    // An open popup receives the mouse even outside its own area, so the move is sent to it, with
    // the local position worked out from a global point over button 1.
    QMouseEvent move(QEvent::MouseMove, bar().OpenPopup()->mapFromGlobal(over), over, Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(bar().OpenPopup(), &move);
    QCoreApplication::processEvents();
    ASSERT_NE(bar().OpenPopup(), nullptr);
    EXPECT_EQ(bar().PopupButton(), 1);

    const QPoint own = bar().mapToGlobal(bar().ButtonRect(1).center());
    QMouseEvent click(QEvent::MouseButtonPress, bar().OpenPopup()->mapFromGlobal(own), own, Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar().OpenPopup(), &click);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar().OpenPopup(), nullptr) << "a click on the open popup's button closes it";
    // A click leaves the bar altogether, while Escape would have kept the button selected.
    EXPECT_EQ(bar().MenuState(), CMenuBar::kStateNone);
}

TEST_F(MenuBarFixture, NotificationTargetSeesOpenAndCloseAndMayReplaceThePopup)
{
    const platform::MessageId open = platform::RegisterMessage("menu bar test open");
    const platform::MessageId close = platform::RegisterMessage("menu bar test close");
    QMenu replacement;
    replacement.addAction("Recent file");
    std::vector<std::pair<platform::MessageId, int>> seen;
    QMenu* closedPopup = nullptr;
    // Both messages carry the button index in wParam. On opening, lParam is the address of a menu
    // pointer that the handler may overwrite; on closing, it is the menu itself.
    platform::MessageTarget target("", [&](platform::Message& m) -> platform::LResult {
        seen.emplace_back(m.id, static_cast<int>(m.wParam));
        if (m.id == open)
            *reinterpret_cast<QMenu**>(m.lParam) = &replacement;
        else if (m.id == close)
            closedPopup = reinterpret_cast<QMenu*>(m.lParam);
        return 0;
    });
    rebar->SetSubMenuNotify(target.Handle(), open, close);
    bar().OpenPopups(1);
    EXPECT_EQ(bar().OpenPopup(), &replacement);
    replacement.close();
    EXPECT_EQ(closedPopup, &replacement);
    EXPECT_EQ(seen, (std::vector<std::pair<platform::MessageId, int>>{{open, 1}, {close, 1}}));
}

TEST_F(MenuBarFixture, BackgroundPictureSetsTheBandAndButtonHeight)
{
    EXPECT_EQ(rebar->BarHeight(), 20);
    QPixmap picture(8, 30);
    picture.fill(Qt::darkGray);
    rebar->SetMenuBarLook(picture, QColor(Qt::white), "Sans", 9);
    // The picture's height of 30 replaces the default 20 in the bar, the band, the buttons and the
    // size hint alike.
    EXPECT_EQ(rebar->BarHeight(), 30);
    EXPECT_EQ(rebar->BandMinSize(0).height(), 30);
    EXPECT_EQ(bar().ButtonRect(0).height(), 30);
    EXPECT_EQ(rebar->sizeHint().height(), 30);
    EXPECT_EQ(bar().font().pointSize(), 9);
    rebar->UseBackgroundBitmap(QPixmap()); // a null picture is ignored
    EXPECT_FALSE(rebar->BackgroundBitmap().isNull());
}

namespace {

// Notes its id for each user event and passes other events on. The list belongs to the test and is
// held by reference, so it must outlive the hook.
class CountingHook final : public CSubclassWnd {
public:
    CountingHook(std::vector<int>& order, int id, bool eat) : m_order(order), m_id(id), m_eat(eat) {}

protected:
    bool WindowProc(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return Default(event);
        // Noted before the event is passed on, so the list shows the order of entry: the newest
        // hook, 2, then 1.
        m_order.push_back(m_id);
        return m_eat || Default(event);
    }

private:
    std::vector<int>& m_order;
    int m_id;
    bool m_eat;
};

} // namespace

TEST(CSubclassWnd, HooksChainNewestFirstAndLeaveWithTheWindow)
{
    uitest::EnsureApplication();
    std::vector<int> order;
    CountingHook first(order, 1, false);
    CountingHook second(order, 2, false);
    auto window = std::make_unique<QWidget>();
    ASSERT_TRUE(first.HookTo(window.get()));
    ASSERT_TRUE(second.HookTo(window.get()));
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(window.get(), &event);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));

    second.HookTo(nullptr);
    order.clear();
    QCoreApplication::sendEvent(window.get(), &event);
    EXPECT_EQ(order, (std::vector<int>{1}));
    first.HookTo(nullptr);
    EXPECT_FALSE(CSubclassWnd::IsHooked(window.get())) << "the only hook gone: the window is on its own";

    first.HookTo(window.get());
    second.HookTo(window.get());
    // Kept as an address to look up only; the widget behind it is deleted on the next line, and
    // the hooks must let go of it by themselves.
    QWidget* gone = window.get();
    window.reset();
    EXPECT_FALSE(CSubclassWnd::IsHooked(gone));
    EXPECT_EQ(first.HookedWindow(), nullptr);
    EXPECT_EQ(second.HookedWindow(), nullptr);
}
