// The menus, their keys and help in the running program: the program's own start with
// its real parts, the menu bar's menus and the pop-ups of each scene opened and saved
// as screenshots, help pages reaching the browser (a stand-in for xdg-open that notes
// what it was given) and pages and links reaching the desktop's URL handler.

#include "app/tests/StartupHostFixture.h"
#include "app/tests/SessionTestSupport.h"

#include "app/DefaultProgramParts.h"
#include "app/StageQMenu.h"
#include "help/guidewick/HelpTopicMap.h"
#include "platform/ui/CMenuBar.h"
#include "platform/ui/TextCatalogue.h"
#include "shell/stage/CZuItemMenuBar.h"
#include "shell/stage/tests/StageFakes.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFontMetrics>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

// Notes the URLs the program hands the desktop.
class UrlCatcher final : public QObject {
    Q_OBJECT
public:
    QStringList urls;
public slots:
    void Open(const QUrl& url) { urls.push_back(url.toString()); }
};

namespace {

void PutMachine(const char* name, const std::string& text)
{
    ASSERT_TRUE(PutMachineText("App", name, text));
}

class StageMenusTest : public startuptest::StartupHostTest {
protected:
    fs::path opened;
    UrlCatcher catcher;
    std::optional<sessiontest::DesktopStandIns> desktop;

    void SetUp() override
    {
        StartupHostTest::SetUp();
        SetStageMenuFile(fs::path(QVLD_DATA_DIR) / "Text" / "QVLDMenu.txt");
        // The program's texts, so that the screenshots show the menus as they are.
        UseProgramTexts();
        // The help pages of the tree, as scripts/run-program names them.
        PutMachine("HelpPath", (fs::path(QVLD_DATA_DIR) / "Help").string());
        PutMachine("MapfilePath", (fs::path(QVLD_DATA_DIR) / "Help" / "QVLD.map").string());
        // xdg-open is a script of the test's that notes its argument.
        opened = sandbox.Root() / "opened.txt";
        desktop.emplace(sandbox.Root(), opened, &catcher);
        fs::create_directories(fs::path(QVLD_SCREENSHOT_DIR));
    }
    void TearDown() override
    {
        desktop.reset();
        SetStageMenuFile({});
        StartupHostTest::TearDown();
    }
    // The lines the xdg-open stand-in has written once there are `count` (it runs
    // detached); all of them after 60 s.
    std::vector<std::string> Opened(size_t count)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < 6000; ++i) {
            lines.clear();
            std::ifstream in(opened);
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            if (lines.size() >= count)
                break;
            QTest::qWait(10);
        }
        return lines;
    }
    static void Save(QWidget& widget, const std::string& name)
    {
        EXPECT_TRUE(widget.grab().save(QString::fromStdString((fs::path(QVLD_SCREENSHOT_DIR) / (name + ".png")).string())))
            << name;
    }
    // Every text of the menu fits its width; returns how many items are greyed and checked.
    static std::pair<int, int> Check(QMenu& menu, const std::string& name)
    {
        int greyed = 0, checked = 0;
        const QFontMetrics metrics(menu.font());
        for (QAction* action : menu.actions()) {
            if (action->isSeparator())
                continue;
            EXPECT_FALSE(action->text().isEmpty()) << name << " " << CommandOf(action);
            const QString shown = action->text().section('\t', 0, 0).remove('&');
            EXPECT_LT(metrics.horizontalAdvance(shown), menu.actionGeometry(action).width()) << name << " " << shown.toStdString();
            greyed += action->isEnabled() ? 0 : 1;
            checked += action->isChecked() ? 1 : 0;
        }
        return {greyed, checked};
    }
    // Shows a pop-up the stage runs modally, saves it, and closes it (or chooses `pick`).
    void Popup(CZuStageCustom& stage, const platform::ui::stage::CZuCommand& command, const std::string& name,
               int* greyed = nullptr)
    {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr) << name;
            seen = true;
            Save(*menu, name);
            const auto [grey, check] = Check(*menu, name);
            if (greyed != nullptr)
                *greyed = grey;
            menu->close();
        });
        stage.DispatchCommand(command);
        EXPECT_TRUE(seen) << name;
    }
};

TEST_F(StageMenusTest, EveryScenesMenusOpenWithTheirStates)
{
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& dialog) {
        CZuStageCustom& stage = dialog.Stage();
        ASSERT_NE(dialog.MenuBar(), nullptr);
        auto* item = dynamic_cast<CZuItemMenuBar*>(stage.FindItem("MenuBar", "CZuItemMenuBar"));
        ASSERT_NE(item, nullptr);
        struct Step {
            const char* scene;
            const char* mode;
            uint32_t menu;
        };
        // A mode's menu comes with the next scene change. Without an input to record from
        // the editing step opens on its play list (mode 2).
        const Step steps[] = {
            {"Step0", nullptr, 261}, {"Step1", nullptr, 257}, {"Step2", nullptr, 263},
            {"Step2", "Mode1", 263}, {"Step3", nullptr, 257}, {"Step2", nullptr, 257},
        };
        int greyedInAll = 0, checkedInAll = 0;
        for (const Step& step : steps) {
            if (step.mode != nullptr)
                stage.DispatchCommand({"SceneChange", "Change", {"Mode", step.mode, step.scene}, {}, {}});
            else if (std::string(step.scene) != "Step0")
                Go(stage, step.scene);
            EXPECT_EQ(stage.GetSceneChanger().GetCurrentScene(), step.scene);
            EXPECT_EQ(item->GetMenuID(), step.menu) << step.scene;
            // Each menu comes in a rebar of its own.
            platform::ui::CMenuBar* bar = dialog.MenuBar();
            ASSERT_NE(bar, nullptr);
            ASSERT_NE(bar->Menu(), nullptr);
            const int buttons = static_cast<int>(bar->Menu()->actions().size());
            EXPECT_EQ(static_cast<size_t>(buttons), LoadStageMenu(step.menu)->Items().size()) << step.scene;
            EXPECT_TRUE(bar->isVisible());
            // The menu leaves the program's title and the window buttons in sight.
            for (const auto& child : item->Children()) {
                const auto c = child->StageRect();
                const QRect place(dialog.FromStage({c.x, c.y}), dialog.FromStage({c.x + c.w - 1, c.y + c.h - 1}));
                EXPECT_FALSE(QRect(bar->mapTo(&dialog, QPoint(0, 0)), bar->size()).intersects(place))
                    << child->name << " under the menu in " << step.scene;
            }
            EXPECT_GE(bar->width(), bar->sizeHint().width()) << "the menu is cut in " << step.scene;
            Save(dialog, std::string("window-") + step.scene + (step.mode ? step.mode : ""));
            const std::string shot = std::string(step.scene) + (step.mode ? step.mode : "") + "-" + std::to_string(step.menu);
            Save(*bar, "menubar-" + shot);
            for (int button = 0; button < buttons; ++button) {
                bar->OpenPopups(button);
                QMenu* popup = bar->OpenPopup();
                ASSERT_NE(popup, nullptr) << step.scene << " " << button;
                const std::string name = "menubar-" + shot + "-" + std::to_string(button);
                Save(*popup, name);
                const auto [greyed, checked] = Check(*popup, name);
                greyedInAll += greyed;
                checkedInAll += checked;
                popup->close();
                QCoreApplication::processEvents();
            }
        }
        EXPECT_GT(greyedInAll, 0);
        EXPECT_GT(checkedInAll, 0); // "Show All" in the second step's first mode
        // The main menu button and the editing items' pop-ups.
        int greyed = 0;
        Popup(stage, {"Application", "Menu", {"MainMenu", "", ""}, {}, {}}, "popup-main", &greyed);
        EXPECT_GT(greyed, 0); // nothing to save in a new, unchanged project
        Popup(stage, {"Application", "HelpMenu", {"HelpMenu", "", ""}, {}, {}}, "popup-help");
        Popup(stage, {"Edit", "ShowPlayListMenu", {}, {}, {}}, "popup-playlist");
        Popup(stage, {"Edit", "MenuOnSegment", {}, {}, {}}, "popup-segment");
        Popup(stage, {"Edit", "ShowTrackBoundaryMenu", {}, {}, {}}, "popup-boundary");
        Popup(stage, {"Edit", "DivideMenu", {"MainMenu", "", ""}, {}, {}}, "popup-divide");
        Finish(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(StageMenusTest, HelpKeysAndLinksReachTheirPages)
{
    PutMachine("FirstUserGuidePath", (fs::path(QVLD_DATA_DIR) / "Help" / "index.html").string());
    PutMachine("QelGracenoteLink", "https://lookup.example/about");
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& dialog) {
        CZuStageCustom& stage = dialog.Stage();
        Go(stage, "Step2");
        dialog.activateWindow();
        (void)QTest::qWaitForWindowActive(&dialog);
        QTest::keyClick(&dialog, Qt::Key_F1);
        // In a DSD project the topic of an item's help is the DSD page.
        stage.GetProjectController().SetProjectMode(2);
        (void)stage.GetProjectController().NewDefaultProject();
        stage.DispatchCommand({"Help", "Any", {"LD_HELP_TOPIC_FADEINOUT", "", ""}, {}, {}});
        const std::vector<std::string> pages = Opened(2);
        ASSERT_EQ(pages.size(), 2u);
        help::HelpTopicMap map;
        ASSERT_TRUE(map.Read(fs::path(QVLD_DATA_DIR) / "Help" / "QVLD.map"));
        const std::string folder = QUrl::fromLocalFile(QString::fromStdString((fs::path(QVLD_DATA_DIR) / "Help").string()))
                                       .toString(QUrl::FullyEncoded)
                                       .toStdString();
        EXPECT_EQ(pages[0], folder + "/index.html");
        EXPECT_EQ(pages[1], folder + "/" + std::to_string(map.Get("ID_QVLD_HELP", "ID_DSD_FADE")) + ".html");
        // The guide and the lookup link go to the desktop's handler.
        stage.DispatchCommand({"Application", "Guidance", {}, {}, {}});
        (void)stage.OnMenuCommand(32939);
        EXPECT_EQ(catcher.urls.size(), 2);
        if (catcher.urls.size() == 2) {
            EXPECT_TRUE(catcher.urls[0].startsWith("file:///")) << catcher.urls[0].toStdString();
            EXPECT_TRUE(catcher.urls[0].endsWith("/Help/index.html")) << catcher.urls[0].toStdString();
            EXPECT_EQ(catcher.urls[1], "https://lookup.example/about");
        }
        Finish(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(StageMenusTest, SavedProjectReopensFromTheRecentEntries)
{
    const fs::path file = sandbox.Root() / "Album" / "Album.smp";
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& dialog) {
        CZuStageCustom& stage = dialog.Stage();
        Go(stage, "Step1");
        ASSERT_NE(stage.GetProjectController().GetProject(), nullptr);
        stage.GetProjectController().GetProject()->SetName("Album");
        ASSERT_TRUE(stage.GetProjectController().SaveProjectTo(file.string()));
        ASSERT_TRUE(stage.OpenProjectFromPath(file.string()));
        EXPECT_TRUE(stage.NewProject());
        ASSERT_NE(stage.GetProjectController().GetProject(), nullptr);
        EXPECT_NE(stage.GetProjectController().GetProject()->GetName(), "Album");
        // The project menu of the bar lists it first; choosing it opens it.
        platform::ui::CMenuBar* bar = dialog.MenuBar();
        ASSERT_NE(bar, nullptr);
        bar->OpenPopups(0);
        QMenu* popup = bar->OpenPopup();
        ASSERT_NE(popup, nullptr);
        QAction* recent = nullptr;
        for (QAction* action : popup->actions())
            if (CommandOf(action) == 32787)
                recent = action;
        ASSERT_NE(recent, nullptr);
        EXPECT_EQ(recent->text(), "&1 Album");
        Save(*popup, "menubar-recent");
        recent->trigger();
        popup->close();
        for (int i = 0; i < 6000 && stage.GetProjectController().GetProject()->GetName() != "Album"; ++i)
            QTest::qWait(10);
        EXPECT_EQ(stage.GetProjectController().GetProject()->GetName(), "Album");
        EXPECT_EQ(stage.GetProjectController().GetProject()->GetFolder(), file.parent_path().string());
        Finish(0);
    });
    EXPECT_EQ(code, 0);
}

TEST(BrowserAddresses, OnlyWebAddressesAndLocalDocumentsOpen)
{
    platform::testing::RegistrySandbox sandbox{false};
    const fs::path page = sandbox.Root() / "guide #1.html";
    const fs::path script = sandbox.Root() / "guide.sh";
    std::ofstream(page) << "<p>guide</p>";
    std::ofstream(script) << "#!/bin/sh\n";
    EXPECT_EQ(CBrantwellDlg::BrowserUrl(page.string()), QUrl::fromLocalFile(QString::fromStdString(page.string())));
    EXPECT_EQ(CBrantwellDlg::BrowserUrl(
                  QUrl::fromLocalFile(QString::fromStdString(page.string())).toString(QUrl::FullyEncoded).toStdString()),
              QUrl::fromLocalFile(QString::fromStdString(page.string())));
    EXPECT_EQ(CBrantwellDlg::BrowserUrl("https://example.org/guide"), QUrl("https://example.org/guide"));
    for (const std::string& refused : {script.string(), "file://" + script.string(), (sandbox.Root() / "none.pdf").string(),
                                      sandbox.Root().string(), std::string("javascript:alert(1)"), std::string("http:x")})
        EXPECT_TRUE(CBrantwellDlg::BrowserUrl(refused).isEmpty()) << refused;
}

} // namespace

#include "StageMenusTest.moc"
