#pragma once
// What the program tests of the editing step's dialogs on the X server share: a new 24-bit
// project of 44.1 kHz with a 20 s song of constant level imported, real clicks and keys at
// stage items, menus chosen from the menu bar and the song bar's context menu, and stage
// dialogs used from inside the loop they run.

#include "app/tests/SessionTestSupport.h"
#include "app/tests/StartupHostFixture.h"

#include "editing/dialogs/CLDStageSlider.h"
#include "editing/timeline/CLDOutputTrackTimelineViews.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/nodes/CMtSoundProcessTarget.h"
#include "platform/ui/CMenuBar.h"
#include "platform/ui/stage/CZuStageView.h"
#include "platform/ui/testing/XUserInput.h"
#include "shell/stage/CStageMenu.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace edittest {

using namespace sessiontest;
using platform::ui::stage::CZuItem;
using platform::ui::stage::CZuRect;
using platform::ui::stage::CZuStageView;

inline constexpr int kRate = 44100;
inline constexpr int64_t kFrames = 20 * kRate;
// The song's level on each side: a constant, so that each output sample is the gain at
// its place times this level.
inline constexpr double kLeft = 0.5, kRight = -0.25;

inline void Shot(QWidget& widget, const std::string& name)
{
    std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
    EXPECT_TRUE(widget.grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/" + name + ".png")));
}

// The path of items from the menu down to the one that gives the command, through the
// sub-menus on the way.
inline bool MenuPath(QMenu& menu, int command, std::vector<QAction*>& path)
{
    for (QAction* action : menu.actions()) {
        path.push_back(action);
        if (action->menu() == nullptr && action->data().toInt() == command)
            return true;
        if (action->menu() != nullptr && MenuPath(*action->menu(), command, path))
            return true;
        path.pop_back();
    }
    return false;
}

// A click on the menu bar's button, then on each item down to the command's, each at its
// place on the screen.
inline void ChooseFromMenuBarButton(xuser::XUserInput& input, CBrantwellDlg& window, int button, int command)
{
    platform::ui::CMenuBar* bar = window.MenuBar();
    ASSERT_NE(bar, nullptr);
    input.Click(bar->mapToGlobal(bar->ButtonRect(button).center()));
    ASSERT_TRUE(xuser::WaitUntil([&] { return bar->OpenPopup() != nullptr && bar->OpenPopup()->isVisible(); }, 20000))
        << "the click on the menu bar's button " << button << " opened no menu";
    QMenu* menu = bar->OpenPopup();
    std::vector<QAction*> path;
    ASSERT_TRUE(MenuPath(*menu, command, path)) << "the menu has no item " << command;
    for (QAction* step : path) {
        ASSERT_TRUE(xuser::WaitUntil([&] { return menu->isVisible(); }, 20000)) << "a sub-menu did not open";
        ASSERT_TRUE(step->isEnabled()) << step->text().toStdString() << " is greyed";
        // The last click runs the command, which may take the menus away.
        QMenu* sub = step->menu();
        ASSERT_TRUE(input.ClickMenuItem(menu, step));
        if (sub != nullptr)
            menu = sub;
    }
}

class EditDialogX11Test : public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        input.emplace(); // on the application's platform, which the fixture has made
        QVLD_XUSER_REQUIRE_OR_SKIP(*input);
        UseWorkFolder(sandbox.Root() / "work");
        UseProgramTexts();
        UseImportFramework(sandbox.Root() / "plugins");
        // The menus the program reads beside itself.
        SetStageMenuFile(fs::path(QVLD_DATA_DIR) / "Text" / "QVLDMenu.txt");
        messages.answer = IDYES;
        fs::create_directories(sources);
        pooltest::WriteWave((sources / "level.wav").string(), 2, 24, kRate, kFrames,
                            [](int64_t, int c) { return c == 0 ? kLeft : kRight; });
    }
    void TearDown() override
    {
        CDsAudioConverter::SetManagerSource(nullptr);
        SetStageMenuFile({});
        StartupHostTest::TearDown();
    }

    // The global screen point of a stage point of the window.
    static QPoint Global(CBrantwellDlg& window, int x, int y)
    {
        auto* view = window.findChild<CZuStageView*>();
        return view->mapToGlobal(window.FromStage({x, y}));
    }
    static QPoint Centre(CBrantwellDlg& window, const CZuItem& item)
    {
        const CZuRect r = item.StageRect();
        return Global(window, r.x + r.w / 2, r.y + r.h / 2);
    }
    // The screen point on a slider's track at which its thumb stands for `position`.
    static QPoint SliderPoint(CBrantwellDlg& window, const CLDStageSlider& slider, int position)
    {
        const CZuRect r = slider.StageRect();
        const int travel = r.w - CLDStageSlider::kThumbWidth;
        const int x = r.x + CLDStageSlider::kThumbWidth / 2 + (position - slider.GetMin()) * travel / (slider.GetMax() - slider.GetMin());
        return Global(window, x, r.y + r.h / 2);
    }
    // A new 24-bit project of 44.1 kHz in the editing step with the song imported, the
    // window active on the X server and the tracks view shown by its button.
    void ShowTheSong(CBrantwellDlg& window)
    {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step2"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000)) << "the main window never showed on the X server";
        window.activateWindow();
        ASSERT_TRUE(xuser::WaitUntil([&] { return window.isActiveWindow(); }, 20000)) << "the main window never became active";
        stage.GetProjectController().GetProject()->SetAudioFormat({2, 24, kRate});
        ImportWithKeys(window, sources, {"level.wav"});
        ASSERT_EQ(Sections(stage).size(), 1u);
        ASSERT_EQ(Target(stage)->GetEnvelope(), nullptr) << "the imported song has no fades";
        // The import's dialogs gone from the screen and the window active again, so that
        // the click is the window's.
        ASSERT_TRUE(xuser::WaitUntil(
            [&] {
                const QWidgetList shown = QApplication::topLevelWidgets();
                const bool dialogShown = std::any_of(shown.begin(), shown.end(), [&](const QWidget* w) {
                    return w != &window && w->isVisible() && w->windowType() == Qt::Dialog;
                });
                // Without a window manager the window is made active again by the program.
                if (!dialogShown && !window.isActiveWindow())
                    window.activateWindow();
                return QApplication::activeModalWidget() == nullptr && !dialogShown && window.isActiveWindow();
            },
            20000))
            << "the import's dialogs never left the screen";
        xuser::Settle(200);
        // The first click of a fresh X server can go before the window takes the pointer;
        // a person clicks again.
        const auto barShown = [&] { return Bar(stage) != nullptr && stage.IsShown(*Bar(stage)); };
        for (int click = 0; click < 3 && !barShown(); ++click) {
            input->Click(Centre(window, *stage.FindItem("EditMode1")));
            (void)xuser::WaitUntil(barShown, 7000);
        }
        ASSERT_TRUE(barShown()) << "three clicks on Tracks never showed the song's bar";
    }
    static CMtSoundProcessTarget* Target(CZuStageCustom& stage)
    {
        return dynamic_cast<CMtSoundProcessTarget*>(Song(stage)->GetElement(0, 0));
    }
    static CZuItem* Bar(CZuStageCustom& stage)
    {
        CLDOutputTrackTimeline* timeline = Timeline(stage);
        return timeline != nullptr ? timeline->GetBar(0) : nullptr;
    }
    // The item of a menu (or of one of its submenus) that gives the command.
    static QAction* ItemFor(QMenu& menu, uint32_t command)
    {
        for (QAction* action : menu.actions())
            if (action->data().toInt() == static_cast<int>(command))
                return action;
        return nullptr;
    }
    // Runs `use` on a stage dialog once it is open: it runs its own loop inside the click
    // that opened it, so it is used from there. `open` gives the click.
    template <class Dialog>
    void UseDialog(Dialog* dialog, const std::function<void()>& open, const std::function<void(Dialog&)>& use)
    {
        ASSERT_NE(dialog, nullptr);
        bool used = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (used || !dialog->IsRunning())
                return;
            used = true;
            probe.stop();
            use(*dialog);
        });
        probe.start(20);
        open();
        ASSERT_TRUE(xuser::WaitUntil([&] { return used && !dialog->IsRunning(); }, 60000))
            << "the dialog did not open and close";
    }
    // The song bar's context menu, as a right click gives it (the menu opens when the
    // button is let go and runs its own loop inside that), and its item for the command.
    void ChooseFromTheBarsMenu(CBrantwellDlg& window, uint32_t command)
    {
        bool chosen = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            QMenu* menu = xuser::OpenPopup();
            if (chosen || menu == nullptr || !menu->isVisible())
                return;
            chosen = true;
            probe.stop();
            QAction* item = ItemFor(*menu, command);
            ASSERT_NE(item, nullptr) << "the bar's menu has no item " << command;
            ASSERT_TRUE(item->isEnabled());
            ASSERT_TRUE(input->ClickMenuItem(menu, item));
        });
        probe.start(20);
        input->Click(Centre(window, *Bar(window.Stage())), Qt::RightButton);
        ASSERT_TRUE(xuser::WaitUntil([&] { return chosen; }, 20000)) << "the right click on the song's bar opened no menu";
    }
    // Edit on the menu bar, then the item for the command (through its sub-menu).
    void ChooseFromTheEditMenu(CBrantwellDlg& window, uint32_t command)
    {
        ChooseFromMenuBarButton(*input, window, 1, static_cast<int>(command));
    }
    // Waits for a slider's position; false (with what it waited for) when it never comes.
    static testing::AssertionResult Reaches(const CLDStageSlider& slider, int position, const char* after)
    {
        if (xuser::WaitUntil([&] { return slider.GetPosition() == position; }, 10000))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << after << " left " << slider.name << " at " << slider.GetPosition()
                                           << ", not " << position;
    }

    std::optional<xuser::XUserInput> input;
    fs::path sources = sandbox.Root() / "sources";
    QTimer browserProbe;
};

} // namespace edittest
