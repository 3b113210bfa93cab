#include "app/CDlgProjectManager.h"
#include "app/CDlgProjectSaveAs.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/ui/CByteLimitEdit.h"
#include "platform/ui/tests/FieldFace.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/common/tests/FakeMessageBoxSink.h"
#include "shell/controllers/CLDControllerProject.h"
#include "shell/controllers/CLDPlainProject.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Both choosers answer false and leave their output strings untouched, so nothing in these tests
// can depend on a path picked here.
struct NoDialogs final : CLDProjectDialogs {
    bool ChooseProjectFile(const std::string&, std::string&) override { return false; }
    bool ChooseSaveAs(const std::string&, std::string&, std::string&) override { return false; }
};

// A conversion controller that reads "projects" from files holding "<mode> <channels> <name>".
class FakeConvert final : public CLDControllerConvert {
public:
    HRESULT SetDSDProcess(CBWDSDProcessManager*) override { return S_OK; }
    // The folder is logged before the file is opened, so failed loads count too. "1 4 Four" gives
    // mode 1, four channels at 24 bits and 44100, and the name Four. Extraction stops at white
    // space, so a name must be one word; content that does not start with two numbers gives null.
    std::unique_ptr<ILDProject> LoadProject(const std::string& path) override
    {
        loads.push_back(fs::path(path).parent_path().filename().string());
        std::ifstream in(path);
        int mode = 0, channels = 0;
        std::string name;
        if (!(in >> mode >> channels >> name))
            return nullptr;
        auto project = std::make_unique<CLDPlainProject>();
        project->SetMode(mode);
        project->SetAudioFormat({channels, 24, 44100});
        project->SetName(name);
        return project;
    }
    uint64_t GetFolderSizeKB(const std::string&) override { return 0; }
    // Keeps names rather than pointers, so the record does not depend on how long the projects
    // live. It holds the latest run only, while setups counts them all.
    bool RunConvertSetup(QWidget*, const std::vector<ILDProject*>& projects, int preselect) override
    {
        ++setups;
        offered.clear();
        for (ILDProject* p : projects)
            offered.push_back(p->GetName());
        chosen = preselect;
        return false;
    }
    std::vector<std::string> loads;
    std::vector<std::string> offered;
    int setups = 0;
    // Starts at -1 so that a run with row 0 preselected differs from no run at all.
    int chosen = -1;
};

class ProjectDialogsTest : public testing::Test {
protected:
    void SetUp() override
    {
        platform::ui::uitest::EnsureApplication();
        fs::create_directories(work);
        CBWRegistry reg;
        reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
        reg.WriteString("WorkDirectory", work.string() + "/", false);
        // Each message's text is its own id, so Shown() tells which message appeared whatever its
        // real wording.
        for (uint32_t id : {12010u, 12011u, 12028u, 12030u, 12042u})
            messages.texts[id] = std::to_string(id);
    }
    void Project(const std::string& folder, const std::string& file, const std::string& content)
    {
        fs::create_directories(work / folder);
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before a dialog looks for it.
        std::ofstream(work / folder / file) << content;
    }
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> out;
        for (const auto& s : messages.shown)
            out.push_back(s.text);
        return out;
    }

    // Members are built in this order: work needs the sandbox's root, and the controller is given
    // the factory and the dialogs declared before it. Destruction runs in reverse, so the sandbox
    // goes last.
    platform::testing::RegistrySandbox sandbox{false};
    FakeMessageBoxSink messages;
    CLDPlainProjectFactory projects;
    NoDialogs dialogs;
    CLDControllerProjectImp controller{projects, dialogs};
    fs::path work = sandbox.Root() / "work";
};

TEST_F(ProjectDialogsTest, SaveAsNamesTheNewProjectsFolderAndRefusesBadNames)
{
    ASSERT_NE(controller.NewProject("Untitled"), nullptr);
    ASSERT_TRUE(controller.IsNewProject());
    {
        CDlgProjectSaveAs dialog(controller);
        EXPECT_EQ(dialog.NameEdit().GetLimitText(), 80u);
        dialog.NameEdit().setText("a:b");
        EXPECT_EQ(dialog.FolderEdit().text().toStdString(), (work / "a_b").string());
        // With a_b now taken, the same name must lead to a_b(1). The detour through "a:b " is
        // needed because a line edit signals a change only when its text differs.
        fs::create_directories(work / "a_b");
        dialog.NameEdit().setText("a:b ");
        dialog.NameEdit().setText("a:b");
        EXPECT_EQ(dialog.FolderEdit().text().toStdString(), (work / "a_b(1)").string());

        struct Case {
            const char* name;
            const char* message;
        };
        // Names of nothing but blanks give 12011, unusable ones 12010. "a:b" is refused here
        // although the folder field turned it into a_b: cleaning the folder does not make the name
        // valid.
        for (const Case& c : {Case{"   ", "12011"}, Case{" \t", "12011"}, Case{"a:b", "12010"}, Case{"x|y", "12010"},
                                  Case{".", "12010"}, Case{"..", "12010"}}) {
            messages.shown.clear();
            dialog.NameEdit().setText(c.name);
            dialog.accept();
            EXPECT_EQ(Shown(), std::vector<std::string>{c.message}) << c.name;
            EXPECT_NE(dialog.result(), QDialog::Accepted) << c.name;
        }
        messages.shown.clear();
        dialog.NameEdit().setText("Album");
        // Both edits are the skin's dark fields with the name and folder light on them.
        dialog.show();
        const QImage shot = dialog.grab().toImage();
        // QImage::save does not create directories. Its result is dropped, so a picture that
        // cannot be written does not fail the test.
        fs::create_directories(QVLD_SCREENSHOT_DIR);
        (void)shot.save(QStringLiteral(QVLD_SCREENSHOT_DIR "/save-as.png"));
        for (QWidget* edit : {static_cast<QWidget*>(&dialog.NameEdit()), static_cast<QWidget*>(&dialog.FolderEdit())}) {
            std::string why;
            EXPECT_TRUE(platform::ui::uitest::IsDarkWithLightText(platform::ui::uitest::FaceOf(shot, dialog, *edit), &why))
                << edit->objectName().toStdString() << ": " << why;
        }
        dialog.accept();
        EXPECT_TRUE(messages.shown.empty());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.GetPath(), (work / "Album" / "Album.smp").string());
    }
    // A saved project keeps its folder whatever the name.
    controller.GetProject()->SetNewProjectMark(0);
    controller.GetProject()->SetFolder((work / "Kept").string());
    CDlgProjectSaveAs saved(controller);
    saved.NameEdit().setText("Other");
    EXPECT_EQ(saved.FolderEdit().text().toStdString(), (work / "Kept").string());

    // A project file already there is replaced only on Yes.
    fs::create_directories(work / "Kept");
    std::ofstream(work / "Kept" / "Other.smp") << "another project";
    messages.shown.clear();
    messages.answer = IDNO;
    saved.accept();
    EXPECT_EQ(Shown(), std::vector<std::string>{"12042"});
    EXPECT_NE(saved.result(), QDialog::Accepted);
    // The path stays empty after a No, and the same dialog can then be accepted again with Yes.
    EXPECT_TRUE(saved.GetPath().empty());
    messages.answer = IDYES;
    saved.accept();
    EXPECT_EQ(saved.result(), QDialog::Accepted);
    EXPECT_EQ(saved.GetPath(), (work / "Kept" / "Other.smp").string());
}

TEST_F(ProjectDialogsTest, ManagerLoadsOnlyTheFolderTheSelectionRestedOnAndConvertRefusesWhatItCannot)
{
    Project("Four", "Four.smp", "1 4 Four");
    Project("Mixed", "a.smp", "1 6 Surround");
    Project("Mixed", "b.smp", "1 2 Stereo");
    Project("Mixed", "c.smp", "2 2 Dsd");
    // Not a project: it must neither be loaded nor disappear when the manager closes.
    Project("Mixed", "take.wav", "sound");
    Project("Open", "Open.smp", "1 2 Open");
    auto fake = std::make_unique<FakeConvert>();
    // The manager takes ownership of the fake, so this reference is valid only until
    // manager.reset().
    FakeConvert& convert = *fake;
    std::optional<CDlgProjectManager> manager;
    manager.emplace(controller, nullptr, std::move(fake));
    // Even a zero rest waits for the event loop, so two selections in a row without processing
    // events count as one.
    manager->SetRestInterval(0);
    int marker = 1;
    // Any non-null pointer will do, as the fake ignores it.
    manager->SetDSDManager(reinterpret_cast<CBWDSDProcessManager*>(&marker));
    QTreeWidget& list = manager->ProjectList();
    ASSERT_EQ(list.topLevelItemCount(), 3);
    auto select = [&](const char* title) {
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            if (list.topLevelItem(i)->text(0) == title)
                list.setCurrentItem(list.topLevelItem(i));
    };
    // Moving on before the rest is over loads only the last folder.
    select("Four");
    select("Mixed");
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // One entry for each .smp file in Mixed; an entry for Four would mean the first selection was
    // loaded, and a fourth Mixed that take.wav was tried.
    EXPECT_EQ(convert.loads, (std::vector<std::string>{"Mixed", "Mixed", "Mixed"}));
    ASSERT_EQ(manager->ProjectTree().topLevelItemCount(), 3);
    ASSERT_TRUE(manager->ConvertButton().isEnabled());
    // The six-channel project leaves the offer; the DSD project ends the examination.
    manager->ProjectTree().setCurrentItem(manager->ProjectTree().topLevelItem(1));
    // Row 1 of the tree is Stereo. With Surround dropped it moves to index 0 of the offer, which
    // is the preselection expected below.
    manager->ConvertButton().click();
    EXPECT_EQ(convert.setups, 1);
    EXPECT_EQ(convert.offered, (std::vector<std::string>{"Stereo", "Dsd"}));
    EXPECT_EQ(convert.chosen, 0);
    EXPECT_EQ(manager->LoadedProjects().size(), 3u); // all stay alive while the tree shows them

    select("Four");
    // Loads the folder at once, without the rest or a pass of the event loop.
    manager->ShowSelectedFolder();
    manager->ConvertButton().click();
    // Four's only project has four channels, so nothing is left to offer and the setup count stays
    // at 1.
    EXPECT_EQ(Shown(), std::vector<std::string>{"12030"});
    EXPECT_EQ(convert.setups, 1);

    // The current project's folder is not converted.
    messages.shown.clear();
    ASSERT_NE(controller.NewProject("Open"), nullptr);
    controller.GetProject()->SetFolder((work / "Open").string());
    select("Open");
    manager->ShowSelectedFolder();
    manager->ConvertButton().click();
    EXPECT_EQ(Shown(), std::vector<std::string>{"12028"});
    EXPECT_EQ(convert.setups, 1);

    // Closing the manager also destroys the fake, so the checks after this look only at the disk.
    manager.reset();
    EXPECT_TRUE(fs::exists(work / "Mixed" / "take.wav"));
    EXPECT_TRUE(fs::exists(work / "Four" / "Four.smp"));
}

} // namespace
