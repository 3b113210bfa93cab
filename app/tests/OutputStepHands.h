#pragma once
// A person at the output step of the running program on the X server: the main window shown
// at the size of the layout, clicks at the places where the stage's items show, entries of
// the stage's combo boxes chosen in the popup they open, the buttons of the run's dialogs
// and questions clicked. Every event is the server's own (XTEST), so a popup or a question
// runs its own loop as it does for a user; the steps that answer them run from a timer
// inside that loop.

#include "app/tests/DiscRoadSupport.h"
#include "platform/ui/stage/CZuStageView.h"
#include "platform/ui/testing/XUserInput.h"
#include "platform/ui/tests/X11Test.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace outputx11 {

using platform::ui::stage::CZuItem;
using platform::ui::stage::CZuRect;
using platform::ui::stage::CZuStageView;

// Waits with the event loop running; a failure names what was waited for.
inline bool Await(const std::function<bool()>& done, const std::string& what, int timeoutMs = 20000)
{
    if (xuser::WaitUntil(done, timeoutMs))
        return true;
    ADD_FAILURE() << "gave up waiting for " << what << " after " << timeoutMs << " ms";
    return false;
}

// Runs `step` once, from the event loop that runs when `ready` first holds (checked every
// 50 ms for at most timeoutMs; a failure names `what` when it never does). Made for the
// popups and questions that a click opens: they run their own loop inside the click.
class WhenReady final {
public:
    WhenReady(std::function<bool()> ready, std::function<void()> step, std::string what, int timeoutMs = 20000)
        : m_ready(std::move(ready)), m_step(std::move(step)), m_what(std::move(what)),
          m_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs))
    {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
    }
    ~WhenReady()
    {
        if (!m_done && !m_failed)
            ADD_FAILURE() << "never came: " << m_what;
    }
    WhenReady(const WhenReady&) = delete;
    WhenReady& operator=(const WhenReady&) = delete;
    [[nodiscard]] bool Done() const noexcept { return m_done; }

private:
    void Poll()
    {
        if (m_done || m_failed)
            return;
        if (m_ready()) {
            m_timer.stop();
            m_done = true;
            m_step();
        } else if (std::chrono::steady_clock::now() > m_until) {
            m_timer.stop();
            m_failed = true;
            ADD_FAILURE() << "gave up waiting for " << m_what;
        }
    }

    std::function<bool()> m_ready;
    std::function<void()> m_step;
    std::string m_what;
    std::chrono::steady_clock::time_point m_until;
    QTimer m_timer;
    bool m_done = false;
    bool m_failed = false;
};

// The person's hands on the main window's stage.
class StageHands {
public:
    StageHands(xuser::XUserInput& input, CBrantwellDlg& window) : m_input(input), m_window(window) {}

    // Shows the window at the layout's size and waits until the X server shows it.
    bool ShowWindow()
    {
        m_window.resize(1280, 800);
        m_window.show();
        m_window.activateWindow();
        if (!QTest::qWaitForWindowExposed(&m_window, 20000)) {
            ADD_FAILURE() << "the main window never showed on the X server";
            return false;
        }
        return View() != nullptr;
    }
    [[nodiscard]] CZuStageView* View() const { return m_window.findChild<CZuStageView*>(); }
    [[nodiscard]] CZuStageCustom& Stage() const { return m_window.Stage(); }

    // The item of that name that shows now, or null.
    [[nodiscard]] CZuItem* Shown(const std::string& name) const
    {
        for (CZuItem* item : Stage().SearchItem(name))
            if (Stage().IsShown(*item))
                return item;
        return nullptr;
    }
    // The screen point of the middle of an item.
    [[nodiscard]] QPoint Place(const CZuItem& item) const
    {
        const CZuRect r = item.StageRect();
        const CZuStageView* view = View();
        const int x = static_cast<int>(int64_t(r.x + r.w / 2) * view->width() / std::max(1, Stage().Width()));
        const int y = static_cast<int>(int64_t(r.y + r.h / 2) * view->height() / std::max(1, Stage().Height()));
        return view->mapToGlobal(QPoint(x, y));
    }
    // Clicks the item where it shows; false (a failure) when it does not show or is disabled.
    bool Click(const std::string& name)
    {
        CZuItem* item = Shown(name);
        if (item == nullptr) {
            ADD_FAILURE() << "the item " << name << " does not show";
            return false;
        }
        if (!item->IsEnabled()) {
            ADD_FAILURE() << "the item " << name << " is disabled";
            return false;
        }
        m_input.Click(Place(*item));
        xuser::Settle(30);
        return true;
    }
    // Opens the combo box with a click and clicks its entry `index` in the popup.
    bool Choose(const std::string& combo, int index)
    {
        bool clicked = false;
        WhenReady pick([] { return xuser::OpenPopup() != nullptr; },
                       [&] {
                           QMenu* menu = xuser::OpenPopup();
                           for (QAction* action : menu->actions())
                               if (action->data().toInt() == index)
                                   clicked = m_input.ClickMenuItem(menu, action);
                           if (!clicked) {
                               ADD_FAILURE() << "no entry " << index << " in the popup of " << combo;
                               menu->close();
                           }
                       },
                       "the popup of " + combo);
        if (!Click(combo))
            return false;
        return Await([&] { return pick.Done() && xuser::OpenPopup() == nullptr; }, "the popup of " + combo + " to close") &&
               clicked;
    }

private:
    xuser::XUserInput& m_input;
    CBrantwellDlg& m_window;
};

// Leaves the output step for the editing step and comes back, with the step buttons.
inline void VisitEditingAndComeBack(StageHands& hands)
{
    platform::ui::stage::CZuSceneChanger& scenes = hands.Stage().GetSceneChanger();
    ASSERT_TRUE(hands.Click("Step2"));
    ASSERT_TRUE(Await([&] { return scenes.GetCurrentScene() == "Step2"; }, "the editing step"));
    ASSERT_TRUE(hands.Click("Step3"));
    ASSERT_TRUE(Await([&] { return scenes.GetCurrentScene() == "Step3"; }, "the output step again"));
    xuser::Settle(600); // the step's own checks after entry
}

// The disc roads' fixture on the X server: the kit's input, skipped where there is none.
class OutputStepX11Test : public discroadtest::CdWriteTest {
protected:
    void SetUp() override
    {
        QVLD_REQUIRE_X11_OR_SKIP();
        if (!input.Available())
            GTEST_SKIP() << input.Why();
        CdWriteTest::SetUp();
    }
    // The texts of the shell's message boxes shown since the list was last cleared.
    [[nodiscard]] std::vector<std::string> ShownTexts() const
    {
        std::vector<std::string> out;
        for (const FakeMessageBoxSink::Shown& shown : messages.shown)
            out.push_back(shown.text);
        return out;
    }
    // The disc recorder's entry picked in the disc box and "Write a disc" clicked (again
    // after a moment while the recorder has not reported its disc yet), until the output
    // step writes to `kind`.
    void ChooseDiscTarget(StageHands& hands, int32_t kind, const char* what)
    {
        CZuStageCustom& stage = hands.Stage();
        auto* box = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage.FindItem("ComboOutputDisc", "CZuItemComboBox"));
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(Await([&] { return box->GetCount() > 0; }, "the recorder in the disc box"));
        ASSERT_TRUE(hands.Choose("ComboOutputDisc", 0));
        CLDControllerOutputImp& output = Controller(stage);
        auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        ASSERT_TRUE(Await(
            [&] {
                if (output.GetOutputKind() == kind)
                    return true;
                if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(700)) {
                    last = std::chrono::steady_clock::now();
                    (void)hands.Click("ButtonCDRSetting");
                }
                return false;
            },
            what));
    }
    // The CD recorder chosen as a person does in the output step: the recorder's entry picked in the disc box and "Write a disc" clicked (again after a
    // moment while the recorder has not reported its disc yet), the write method of text
    // `method` and the lowest write speed picked in their boxes.
    void ChooseCdByHand(StageHands& hands, const std::string& method)
    {
        ChooseDiscTarget(hands, kOutputCdr, "the CD target after Write a disc");
        if (::testing::Test::HasFatalFailure())
            return;
        CZuStageCustom& stage = hands.Stage();
        auto* methods = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage.FindItem("ComboSelectCDROnWriteType", "CZuItemComboBox"));
        ASSERT_NE(methods, nullptr);
        const int found = methods->FindStringExact(method);
        ASSERT_GE(found, 0) << method;
        if (methods->GetCurSel() != found) {
            ASSERT_TRUE(hands.Choose("ComboSelectCDROnWriteType", found));
        }
        auto* speeds = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage.FindItem("ComboSelectCDROnWriteSpeepd", "CZuItemComboBox"));
        ASSERT_NE(speeds, nullptr);
        ASSERT_GT(speeds->GetCount(), 0);
        if (speeds->GetCurSel() != speeds->GetCount() - 1) {
            ASSERT_TRUE(hands.Choose("ComboSelectCDROnWriteSpeepd", speeds->GetCount() - 1));
        }
        ASSERT_TRUE(Await([&] { return hands.Shown("ButtonOutputStart") != nullptr && hands.Shown("ButtonOutputStart")->IsEnabled(); },
                          "the start button"));
    }
    // The DSD disc chosen as a person does in the output step.
    void ChooseDsdDiscByHand(StageHands& hands)
    {
        ChooseDiscTarget(hands, kOutputDsdDisc, "the DSD disc target after Write a disc");
    }
    // The percent the progress dialog shows ("37 %"), -1 while it shows none.
    static int ShownPercent(const QWidget& dialog)
    {
        for (const QLabel* label : dialog.findChildren<QLabel*>()) {
            const QString text = label->text();
            if (text.endsWith(" %"))
                return text.left(text.size() - 2).toInt();
        }
        return -1;
    }
    [[nodiscard]] bool Shows(uint32_t id) const
    {
        const std::string text = LoadMessageText(id);
        for (const FakeMessageBoxSink::Shown& shown : messages.shown)
            if (shown.text == text)
                return true;
        return false;
    }

    platform::ui::uitest::WithApplication application; // before the input, which asks the platform
    xuser::XUserInput input;
};

} // namespace outputx11
