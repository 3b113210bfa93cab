// The menu bar as a person uses it on the X server: a click on a button opens its popup and
// a click on an item gives the item's command to the window; Alt with the mnemonic, the arrows
// and Return do the same from the keyboard. The events are the server's own (XTEST), so Qt
// closes the popup before the item fires, as it does for a real user.

#include "platform/ui/CMenuBar.h"
#include "platform/ui/CMyCoolBar.h"
#include "platform/ui/CommandEvent.h"
#include "platform/ui/testing/XUserInput.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>

#include <vector>

using namespace platform::ui;

namespace {

constexpr int kToolBarId = 59392;

// A frame that routes its keys through the bar, as the main window does, and notes the
// commands it is given.
class CommandFrame final : public QWidget {
public:
    std::vector<uint32_t> commands;
    CMyCoolBar* rebar = nullptr;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == CommandEvent::EventType()) {
            commands.push_back(static_cast<CommandEvent*>(event)->CommandId());
            return true;
        }
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && rebar != nullptr &&
            rebar->MenuBar().HandleFrameMessage(this, event))
            return true;
        return QWidget::event(event);
    }
};

class MenuBarX11 : public ::testing::Test, protected uitest::WithApplication {
protected:
    void SetUp() override
    {
        QVLD_XUSER_REQUIRE_OR_SKIP(input);
#if defined(__SANITIZE_THREAD__)
        // On X11 the first widget shown starts Qt's accessibility bridge, which asks for the
        // session bus through Qt's D-Bus thread by a posted call that the sanitizer cannot
        // see ordered (Qt is not built with it).
        GTEST_SKIP() << "Qt's D-Bus thread, started by its X11 accessibility bridge, is not followed by ThreadSanitizer";
#endif
        auto menu = std::make_unique<QMenu>();
        int id = 100;
        for (const char* title : {"&File", "&Edit", "&Tools"}) {
            QMenu* popup = menu->addMenu(title);
            for (const char* item : {"First", "Second", "Third"})
                popup->addAction(QString("%1 %2").arg(title + 1, item))->setData(id++);
        }
        frame.rebar = new CMyCoolBar(&frame);
        ASSERT_TRUE(frame.rebar->CreateMenuBar(std::move(menu), &frame, 0, kToolBarId));
        frame.resize(480, 160);
        frame.rebar->resize(480, frame.rebar->sizeHint().height());
        frame.setFocusPolicy(Qt::StrongFocus);
        frame.show();
        frame.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame, 10000)) << "the frame never showed on the X server";
        frame.setFocus();
        xuser::WaitUntil([&] { return frame.hasFocus(); }, 5000);
    }
    void TearDown() override
    {
        if (frame.rebar == nullptr)
            return; // skipped before the bar was made
        if (QMenu* popup = bar().OpenPopup())
            popup->close();
        xuser::Settle();
    }

    CMenuBar& bar() { return frame.rebar->MenuBar(); }
    bool CommandArrives(uint32_t id)
    {
        return xuser::WaitUntil([&] { return !frame.commands.empty(); }, 10000) && frame.commands.size() == 1 &&
               frame.commands.front() == id;
    }

    xuser::XUserInput input;
    CommandFrame frame;
};

TEST_F(MenuBarX11, AClickOnAnItemOfTheOpenPopupGivesItsCommand)
{
    struct Row {
        int button;
        int item;
    };
    for (const Row row : {Row{0, 0}, Row{1, 2}, Row{2, 1}}) {
        SCOPED_TRACE(testing::Message() << "button " << row.button << ", item " << row.item);
        frame.commands.clear();
        input.Click(bar().mapToGlobal(bar().ButtonRect(row.button).center()));
        ASSERT_TRUE(xuser::WaitUntil([&] { return bar().OpenPopup() != nullptr && bar().OpenPopup()->isVisible(); },
                                     10000))
            << "the click on the button opened no popup";
        QMenu* popup = bar().OpenPopup();
        QAction* action = popup->actions().at(row.item);
        ASSERT_TRUE(input.ClickMenuItem(popup, action));
        EXPECT_TRUE(CommandArrives(static_cast<uint32_t>(100 + 3 * row.button + row.item)))
            << frame.commands.size() << " commands arrived";
        EXPECT_TRUE(xuser::WaitUntil([&] { return bar().OpenPopup() == nullptr; }, 5000)) << "the popup stayed open";
    }
}

TEST_F(MenuBarX11, AltWithTheMnemonicArrowsAndReturnGiveTheItemsCommand)
{
    // Alt+T opens Tools, Down moves onto its second item, Return chooses it.
    input.Key(Qt::Key_T, Qt::AltModifier);
    ASSERT_TRUE(xuser::WaitUntil([&] { return bar().OpenPopup() != nullptr && bar().OpenPopup()->isVisible(); },
                                 10000))
        << "Alt+T opened no popup";
    input.Key(Qt::Key_Down);
    input.Key(Qt::Key_Down);
    input.Key(Qt::Key_Return);
    EXPECT_TRUE(CommandArrives(107)) << frame.commands.size() << " commands arrived";
}

} // namespace
