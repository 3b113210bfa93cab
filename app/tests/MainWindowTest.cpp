/*
 * Drives the main window from its real layout and images: every scene is shown and compared, the
 * window's place goes through the registry and back, and a project file handed over by an instance
 * channel is opened. The window tests share one fixture that prepares the application and item
 * classes, builds windows and changes scenes by stage commands. Two tests without the fixture
 * check the conversion of a stage menu to a Qt menu and the choice of addresses for the browser.
 * The last one runs the project manager dialog on real folders, with dialogs that cancel and a
 * message box that answers by itself.
 */
#include "app/CBrantwellDlg.h"

#include "app/CDlgProjectManager.h"
#include "app/DefaultProgramParts.h"
#include "app/StageQMenu.h"
#include "shell/stage/ProgramParts.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/testing/TestRuntimeFolder.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/common/tests/FakeMessageBoxSink.h"
#include "shell/controllers/CLDPlainProject.h"
#include "shell/prefs/CBWRecentFileList.h"
#include "shell/stage/CZuItemMenuBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

namespace fs = std::filesystem;

namespace {

class MainWindowTest : public testing::Test {
protected:
    // Members are built in this order before SetUp and destroyed in reverse after the test body,
    // so a window held as a local in a test is gone before the project factory and the sandbox
    // are.
    platform::testing::RegistrySandbox sandbox{false};
    FakeMessageBoxSink messages;
    CLDPlainProjectFactory projects;
    const std::string layout = std::string(QVLD_DATA_DIR) + "/Data/XML/QVLD.xml";
    const std::string images = std::string(QVLD_DATA_DIR) + "/Data/Image";

    void SetUp() override
    {
        // Qt allows no widget before the application object exists, so this comes ahead of every
        // window a test makes.
        platform::ui::uitest::EnsureApplication();
        (void)DefaultProgramParts().RegisterItemClasses(); // the layout's program items
    }
    // A layout that fails to load is recorded as a failure, but the window is still returned and
    // the test goes on. The channel is passed as a plain pointer and stays owned by the caller.
    std::unique_ptr<CBrantwellDlg> Make(platform::InstanceChannel* channel = nullptr, const std::string& cmd = {})
    {
        auto dialog = std::make_unique<CBrantwellDlg>(projects, layout, images, cmd, channel);
        EXPECT_TRUE(dialog->IsStageLoaded());
        return dialog;
    }
    static void Go(CBrantwellDlg& d, const char* scene)
    {
        d.Stage().DispatchCommand({"SceneChange", "Change", {"Scene", scene, ""}, {}, {}});
    }
};

TEST_F(MainWindowTest, EveryScenePaintsAndIsSaved)
{
    auto dialog = Make();
    CZuStageCustom& stage = dialog->Stage();
    // The streamed front() is evaluated only when the expectation fails, that is, when the list
    // has at least one warning, so an empty list is never read.
    EXPECT_TRUE(stage.LoadWarnings().empty()) << stage.LoadWarnings().front();
    for (const char* name : {"MainBase", "OpeningMain", "OpeningHint", "ProjectDSD", "DSDGroup", "OpeningImage",
                             "LaunchHintSetting", "ProjectTitle", "MenuBar", "InformationPanelTitle", "Step3Hint0",
                             "SelectWaveFileMusicListOnStep3HintPageInInit", "AboutDsdDiscOnStep3HintPageInInit",
                             "Step1", "NoiseReductionPage", "LevelArrangementPage", "MasterVolume", "MainMenu",
                             "HelpMenu", "ManageProjects", "UserGuide"})
        EXPECT_NE(stage.FindItem(name), nullptr) << name;
    dialog->resize(1280, 800);
    dialog->show();
    // Stage time is moved by hand instead of waiting on the clock: this step and at most 40 more
    // give the opening 4100 units in which to show.
    stage.AdvanceTime(100);
    for (int i = 0; i < 40 && !stage.IsOpeningShown(); ++i)
        stage.AdvanceTime(100);
    EXPECT_TRUE(stage.IsOpeningShown());
    fs::create_directories(QVLD_SCREENSHOT_DIR);
    std::vector<QImage> shots;
    for (const char* scene : {"Step0", "Step1", "Step2", "Step3"}) {
        Go(*dialog, scene);
        EXPECT_EQ(stage.GetSceneChanger().GetCurrentScene(), scene);
        const QImage shot = dialog->grab().toImage();
        ASSERT_EQ(shot.size(), QSize(1280, 800));
        EXPECT_TRUE(shot.save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/" + scene + ".png")));
        shots.push_back(shot);
    }
    // Compares each pair once: four shots make six pairs. Two scenes that paint alike fail here,
    // as would happen if a scene change left the old picture standing.
    for (size_t i = 0; i < shots.size(); ++i)
        for (size_t j = i + 1; j < shots.size(); ++j)
            EXPECT_NE(shots[i], shots[j]) << i << " " << j;
    // Modes change what a scene shows.
    Go(*dialog, "Step2");
    stage.DispatchCommand({"SceneChange", "Change", {"Mode", "Mode3", ""}, {}, {}});
    EXPECT_TRUE(stage.IsShown(*stage.FindItem("EffectPanel")));
    EXPECT_FALSE(stage.IsShown(*stage.FindItem("TrackTimelineEditScrollView")));
    EXPECT_EQ(dynamic_cast<CZuItemMenuBar*>(stage.FindItem("MenuBar"))->GetMenuID(), 257u);
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(MainWindowTest, PlaceAndSizePersist)
{
    {
        // The inner scope destroys the first window before the stored value is read and the second
        // window is built, so the size can only come back through the registry.
        auto dialog = Make();
        dialog->PlaceFromSettings(); // first start: centred, then maximised
        dialog->show();
        // Leaves the maximised state first, so that the geometry set next is that of a normal
        // window.
        dialog->showNormal();
        dialog->setGeometry(40, 50, 900, 600);
        dialog->close();
    }
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "App");
    // Left, top, right and bottom as 32-bit integers: the width is the third less the first, the
    // height the fourth less the second.
    int32_t rect[4] = {};
    ASSERT_TRUE(reg.ReadBinary("WindowRect", rect, sizeof rect));
    EXPECT_EQ(rect[2] - rect[0], 900);
    EXPECT_EQ(rect[3] - rect[1], 600);
    auto again = Make();
    again->PlaceFromSettings();
    EXPECT_EQ(again->size(), QSize(900, 600));
    EXPECT_EQ(again->geometry().topLeft(), QPoint(rect[0], rect[1])); // no creep by the frame

    // Two screens side by side, together reaching x = 3200. The first rectangle fits and is kept.
    // The second lies beyond the right edge and moves back to 3200 - 800 = 2400 with its y
    // unchanged. The third is wider than a screen, so it is cut from 4000 to 1920 and put at the
    // corner, keeping its height of 400.
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    EXPECT_EQ(CBrantwellDlg::FitToScreens(QRect(100, 100, 800, 600), screens), QRect(100, 100, 800, 600));
    EXPECT_EQ(CBrantwellDlg::FitToScreens(QRect(5000, 100, 800, 600), screens), QRect(2400, 100, 800, 600));
    EXPECT_EQ(CBrantwellDlg::FitToScreens(QRect(-3000, -3000, 4000, 400), screens), QRect(0, 0, 1920, 400));
}

TEST_F(MainWindowTest, HandedOverFileIsOpened)
{
    platform::testing::TestRuntimeFolder runtime;
    const fs::path file = sandbox.Root() / "Album" / "Album.smp";
    CLDPlainProject saved;
    saved.SetName("Album");
    saved.SetAudioFormat({2, 24, 96000});
    ASSERT_EQ(saved.Save(file.string()), S_OK);

    // Declared before the window, which gets only a pointer to it, so the channel outlives the
    // window on an early return too.
    std::unique_ptr<platform::InstanceChannel> channel;
    ASSERT_EQ(platform::InstanceChannel::Listen("main-window-test", channel), S_OK);
    auto dialog = Make(channel.get());
    dialog->show();
    // Sends from a thread of its own, which leaves this one free to run the event loop in the wait
    // below.
    auto sent = std::async(std::launch::async, [&] {
        return platform::InstanceChannel::Send("main-window-test", file.string(), std::chrono::seconds(60));
    });
    const auto opened = [&] {
        ILDProject* p = dialog->Stage().GetProjectController().GetProject();
        return p != nullptr && p->GetName() == "Album";
    };
    // By the clock: a loaded machine may take far longer than 10 ms a turn.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !opened() && std::chrono::steady_clock::now() < until;)
        QTest::qWait(10);
    // Blocks until the sender is done, hence only after the loop that has been handling events.
    EXPECT_EQ(sent.get(), S_OK);
    ILDProject* project = dialog->Stage().GetProjectController().GetProject();
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->GetName(), "Album");
    EXPECT_EQ(project->GetFolder(), file.parent_path().string());
    EXPECT_EQ(dialog->Stage().FindItem("ProjectTitle")->GetText(), "   Album  - 24bit / 96000Hz");
    // The recent list is stored while the program still runs, as a crash would find it.
    EXPECT_EQ(CBWRecentFileList(5).GetPath(0), file.string());
    dialog.reset();
    channel.reset();
}

TEST(StageQtMenu, CommandsCarryTheirIdsAndStates)
{
    platform::ui::uitest::EnsureApplication();
    // The three flags are all off here, and the action comes out disabled; the next item sets the
    // last two and comes out checked.
    CStageMenuItem open{32772, "&Open", false, false, false, {}};
    CStageMenuItem all{32875, "Show &All", false, true, true, {}};
    CStageMenuItem separator;
    separator.separator = true;
    CStageMenuItem steps{0, "&Step", false, true, false, {all}};
    QMenu menu;
    FillQMenu(CStageMenu({open, separator, steps}), menu);
    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(CommandOf(actions[0]), 32772);
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isSeparator());
    ASSERT_NE(actions[2]->menu(), nullptr);
    QAction* inner = actions[2]->menu()->actions().value(0);
    EXPECT_EQ(CommandOf(inner), 32875);
    EXPECT_TRUE(inner->isChecked());
    EXPECT_EQ(CommandOf(nullptr), 0);
}

TEST(StageQtMenu, OnlyPathsAndWebOrFileAddressesReachTheBrowser)
{
    // An empty QUrl means refusal. The https address must come through unchanged, while an empty
    // string, a relative name, other schemes and text that looks like an option are refused.
    EXPECT_TRUE(CBrantwellDlg::BrowserUrl("/usr/share/doc/no such guide #1.html").isEmpty());
    EXPECT_EQ(CBrantwellDlg::BrowserUrl("https://example.org/guide"), QUrl("https://example.org/guide"));
    for (const char* refused : {"", "guide.html", "javascript:alert(1)", "mailto:a@b", "-x"})
        EXPECT_TRUE(CBrantwellDlg::BrowserUrl(refused).isEmpty()) << refused;
}

// Answers as a user who cancels each choice: false, with the output strings left untouched.
struct CancelDialogs final : CLDProjectDialogs {
    bool ChooseProjectFile(const std::string&, std::string&) override { return false; }
    bool ChooseSaveAs(const std::string&, std::string&, std::string&) override { return false; }
};

TEST_F(MainWindowTest, ProjectManagerShowsAFolderAndDeletesIt)
{
    const fs::path work = sandbox.Root() / "work";
    for (const char* folder : {"Album", "Empty"})
        fs::create_directories(work / folder);
    // The temporary stream closes at the end of the statement, so the single byte is on disk
    // before the manager looks. One byte is listed as "1 KB", so sizes round up.
    std::ofstream(work / "Album" / "Album.smp") << "x";
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    // Has to be stored before the manager is built, whose list is expected to be filled straight
    // after construction.
    reg.WriteString("WorkDirectory", work.string(), false);
    CancelDialogs dialogs;
    CLDControllerProjectImp controller(projects, dialogs);
    CDlgProjectManager manager(controller);
    ASSERT_EQ(manager.ProjectList().topLevelItemCount(), 2);
    EXPECT_EQ(manager.ProjectList().topLevelItem(0)->text(1), "1 KB");
    manager.ProjectList().setCurrentItem(manager.ProjectList().topLevelItem(1));
    manager.ShowSelectedFolder();
    EXPECT_FALSE(manager.DeleteButton().isEnabled()); // no project in it
    manager.ProjectList().setCurrentItem(manager.ProjectList().topLevelItem(0));
    EXPECT_FALSE(manager.DeleteButton().isEnabled()); // not before the tree shows
    manager.ShowSelectedFolder();
    ASSERT_EQ(manager.ProjectTree().topLevelItemCount(), 1);
    EXPECT_EQ(manager.ProjectTree().topLevelItem(0)->text(0), "Album.smp");
    // Qt ignores click() on a disabled button, so the test stops here rather than failing later on
    // a folder that was not deleted.
    ASSERT_TRUE(manager.DeleteButton().isEnabled());
    // Set before the click, because click() runs the connected handlers before it returns and the
    // question is answered within it.
    messages.answer = IDYES;
    manager.DeleteButton().click();
    EXPECT_FALSE(fs::exists(work / "Album"));
    EXPECT_EQ(manager.ProjectList().topLevelItemCount(), 1);
}

} // namespace
