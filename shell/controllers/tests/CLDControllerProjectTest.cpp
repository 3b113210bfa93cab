/*
 * Checks the project controller's own decisions with its surroundings replaced: a factory whose
 * script sets how a project loads and saves, dialogs with preset answers, and a message sink that
 * records what is shown. A test writes settings to the sandboxed registry, calls the controller
 * and then looks at the project it holds, the files below the work folder and the recorded
 * messages. Messages are told apart by number, since their texts are first set to their own ids.
 * The settings are written after the controller is built, so these tests need it to read them when
 * it uses them.
 */
#include "shell/controllers/CLDControllerProject.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "shell/common/tests/FakeMessageBoxSink.h"
#include "shell/controllers/CProjectManagerModel.h"
#include "shell/controllers/tests/FakeProject.h"
#include "shell/prefs/CBWRecentFileList.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Answers with preset values and counts the calls, so that a save that asked for a name can be
// told from one that wrote straight away. The out values are filled in even when the answer is
// false: a cancel shows in the return value alone.
struct FakeDialogs final : CLDProjectDialogs {
    bool answer = true;
    std::string path, name = "Mine";
    int asked = 0;
    bool ChooseProjectFile(const std::string&, std::string& out) override
    {
        ++asked;
        out = path;
        return answer;
    }
    bool ChooseSaveAs(const std::string&, std::string& outName, std::string& outPath) override
    {
        ++asked;
        outName = name;
        outPath = path;
        return answer;
    }
};

class ProjectControllerTest : public testing::Test {
protected:
    // Members are built from here down and destroyed in reverse, so the controller, which is given
    // the factory and the dialogs, comes last and goes first.
    platform::testing::RegistrySandbox sandbox{false};
    FakeMessageBoxSink messages;
    FakeProjectFactory factory;
    FakeDialogs dialogs;
    CLDControllerProjectImp controller{factory, dialogs};
    fs::path work;

    void SetUp() override
    {
        work = sandbox.Root() / "work";
        fs::create_directories(work);
        CBWRegistry reg;
        reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
        // Stored with a trailing slash, while the paths the tests expect, such as work/.New
        // Project, carry no doubled one.
        reg.WriteString("WorkDirectory", work.string() + "/", false);
        reg.WriteString("DefaultProjectName", "Project.smp", false);
        // Text 4 gives the new project's name; its folder is that name with a dot in front.
        messages.texts[4] = "New Project";
    }
    // std::stoul reads the leading digits and stops there, and it throws when there are none. A
    // message whose text was not set to its number therefore fails the test instead of being
    // passed over.
    std::vector<uint32_t> Shown() const
    {
        std::vector<uint32_t> ids;
        for (const auto& s : messages.shown)
            ids.push_back(static_cast<uint32_t>(std::stoul(s.text)));
        return ids;
    }
    void UseIdTexts()
    {
        for (uint32_t id : {12004u, 12005u, 12012u, 12013u, 12026u, 12027u, 12032u})
            messages.texts[id] = std::to_string(id);
    }
};

TEST_F(ProjectControllerTest, NewProjectsLiveInOneHiddenFolderThatIsEmptied)
{
    const fs::path folder = work / ".New Project";
    // A file inside a subfolder, so that emptying has to go below the first level, and beside it a
    // file of the work folder itself that must survive.
    fs::create_directories(folder / "old");
    std::ofstream(folder / "old" / "take.wav") << "x";
    std::ofstream(work / "keep.txt") << "x";
    ILDProject* project = controller.NewDefaultProject();
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->GetFolder(), folder.string());
    EXPECT_EQ(project->GetFileName(), "Project.smp");
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(controller.IsNewProject());
    EXPECT_EQ(controller.GetCurrentProjectPath(), folder.string());
    EXPECT_TRUE(fs::exists(work / "keep.txt"));

    // Names that would point the emptying at the work folder or elsewhere are refused.
    for (const char* name : {"", ".", "..", "a/b", "..\\x", ".hidden"}) {
        // The empty string is the refusal. The file beside the project folders is looked at after
        // each name, so the name that emptied the work folder would be shown in the failure.
        EXPECT_EQ(CLDControllerProjectImp::PrepareNewProjectFolder(work.string(), name), "") << name;
        EXPECT_TRUE(fs::exists(work / "keep.txt")) << name;
    }
    std::vector<std::string> titles, paths;
    // At this point the work folder holds the hidden folder and a plain file, and neither counts
    // as a project. A visible folder does, even an empty one like Album below.
    controller.ListProjects(titles, paths);
    EXPECT_TRUE(titles.empty());
    fs::create_directories(work / "Album");
    controller.ListProjects(titles, paths);
    EXPECT_EQ(titles, std::vector<std::string>{"Album"});
    EXPECT_EQ(paths, std::vector<std::string>{(work / "Album").string()});
}

TEST_F(ProjectControllerTest, FormatFollowsModeAndSettings)
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Project");
    reg.WriteString("BitsPerSample", "24", false);
    reg.WriteString("FrequencyDx", "96000", false);
    reg.WriteString("Channel", "2", false);
    // No stage is set here, so no input device can be asked, and the rate comes from FrequencyDx
    // as it does for an input that is not ASIO.
    EXPECT_EQ(controller.NewDefaultProject()->GetAudioFormat(), (LDAudioFormat{2, 24, 96000}));
    controller.SetProjectMode(2);
    EXPECT_EQ(controller.GetProject()->GetMode(), 2); // the unsaved new project follows
    // The mode stays with the controller: a project made after the change starts in it without
    // being told.
    ILDProject* dsd = controller.NewDefaultProject();
    EXPECT_EQ(dsd->GetMode(), 2);
}

// Without a stored bit depth an ASIO input records 24 bits, any other 16; the rate is
// the ASIO or the other input's own setting, 44100 when that is absent.
TEST_F(ProjectControllerTest, ANewProjectsDefaultsFollowTheInputDeviceKind)
{
    struct InputKind final : CLDProjectStage {
        int kind = -1;
        int GetCurrentInputDevice() override { return kind; }
    } stage;
    controller.SetStage(&stage);
    struct Case {
        int kind;
        const char* bits;  // stored "BitsPerSample", null: none
        const char* asio;  // stored "FrequencyAsio"
        const char* other; // stored "FrequencyDx"
        LDAudioFormat expected;
    };
    // Kind 4 is the ASIO input. With 96000 and 48000 stored for the two kinds, kind 4 gives 24
    // bits at 96000 and kind 1 gives 16 bits at 48000. A stored depth of 16 wins over the kind. In
    // the last case just the other input's rate is stored, and ASIO still gets 44100, not 48000.
    const Case cases[] = {
        {4, nullptr, nullptr, nullptr, {2, 24, 44100}}, {1, nullptr, nullptr, nullptr, {2, 16, 44100}},
        {-1, nullptr, nullptr, nullptr, {2, 16, 44100}}, {4, nullptr, "96000", "48000", {2, 24, 96000}},
        {1, nullptr, "96000", "48000", {2, 16, 48000}},  {4, "16", "88200", nullptr, {2, 16, 88200}},
        {4, nullptr, nullptr, "48000", {2, 24, 44100}},
    };
    for (const Case& c : cases) {
        CBWRegistry reg;
        reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Project");
        // The values outlive a round of the loop, so each is deleted first; otherwise a null would
        // mean the value of the case before instead of none.
        for (const auto& [name, value] : {std::pair{"BitsPerSample", c.bits}, std::pair{"FrequencyAsio", c.asio},
                                          std::pair{"FrequencyDx", c.other}}) {
            (void)reg.DeleteValue(name);
            if (value != nullptr)
                reg.WriteString(name, value, false);
        }
        stage.kind = c.kind;
        ILDProject* project = controller.NewDefaultProject();
        ASSERT_NE(project, nullptr);
        EXPECT_EQ(project->GetAudioFormat(), c.expected)
            << "kind " << c.kind << " bits " << (c.bits ? c.bits : "-") << " asio " << (c.asio ? c.asio : "-");
    }
    // The controller belongs to the fixture and outlives the local stage, so its pointer is taken
    // back here.
    controller.SetStage(nullptr);
}

TEST_F(ProjectControllerTest, OpenFailuresShowTheirMessageAndFallBack)
{
    UseIdTexts();
    // Three outcomes: the project opens; the load gives E_FAIL and the old project stays; or a
    // later check fails, the old project is gone and a fresh default one stands in its place. A
    // rate of 32000 is refused with 12026, mode 2 at 44100 with 12032. A failed sound file check
    // shows nothing from the controller, because the real project's check tells the user itself.
    struct Case {
        HRESULT load;
        int rate;
        int mode;
        bool sounds;
        std::vector<uint32_t> shown;
        bool opened;
        bool oldKept;
    } cases[] = {
        {S_OK, 48000, 1, true, {}, true, false},
        {E_FAIL, 48000, 1, true, {12005}, false, true},
        {E_UNEXPECTED, 48000, 1, true, {12027}, false, false},
        {S_OK, 32000, 1, true, {12026}, false, false},
        {S_OK, 44100, 2, true, {12032}, false, false},
        {S_OK, 44100, 1, false, {}, false, false},
    };
    for (const Case& c : cases) {
        messages.shown.clear();
        // Made anew for each case, since most cases leave another project in its place, and the
        // name is what tells the old one afterwards.
        ASSERT_NE(controller.NewProject("Old"), nullptr);
        const uint64_t oldSerial = controller.GetProjectSerial();
        factory.script.loadResult = c.load;
        factory.script.loadedFormat.rate = c.rate;
        factory.script.loadedMode = c.mode;
        factory.script.soundFilesOk = c.sounds;
        const std::string path = (work / "Album" / "Album.smp").string();
        ILDProject* opened = controller.OpenProject(path);
        EXPECT_EQ(opened != nullptr, c.opened) << c.rate;
        EXPECT_EQ(Shown(), c.shown) << c.rate;
        ASSERT_NE(controller.GetProject(), nullptr);
        // Told by name: a freed project's address may be reused by the next one.
        EXPECT_EQ(controller.GetProject()->GetName() == "Old", c.oldKept) << c.rate;
        // Any project in the old one's place has a number of its own.
        EXPECT_EQ(controller.GetProjectSerial() == oldSerial, c.oldKept) << c.rate;
        EXPECT_NE(controller.GetProjectSerial(), 0u);
        if (c.opened) {
            EXPECT_EQ(opened->GetFolder(), (work / "Album").string());
            EXPECT_EQ(opened->GetFileName(), "Album.smp");
            EXPECT_FALSE(controller.IsNewProject());
        } else if (!c.oldKept) {
            EXPECT_TRUE(controller.IsNewProject()); // a fresh default project
        }
    }
    // An over-long path from the open dialog is refused before opening.
    messages.shown.clear();
    // A slash and 259 letters make 260 characters. The flag below starts as true, so the refusal
    // has to reset it.
    dialogs.path = "/" + std::string(259, 'a');
    bool chosen = true;
    EXPECT_EQ(controller.OpenProjectDialog(chosen), nullptr);
    EXPECT_FALSE(chosen);
    EXPECT_EQ(Shown(), std::vector<uint32_t>{12012});
}

// An old setting file is one that an earlier save named and the new one does not: going from
// Setting.dat and Setting(2).dat to Setting(1).dat and Setting(2).dat, just Setting.dat goes.
TEST_F(ProjectControllerTest, SaveDropsOnlyOldEffectSettingFilesAfterWriting)
{
    ASSERT_NE(controller.NewDefaultProject(), nullptr);
    const fs::path album = work / "Album";
    dialogs.path = (album / "Album.smp").string();
    // Seen from the album folder the third name leads up to work/outside.dat. The last save no
    // longer names it either, yet that file must stay, because it lies outside the project folder.
    factory.script.settingFiles = {"Setting.dat", "Setting(2).dat", "../outside.dat"};
    std::ofstream(work / "outside.dat") << "x";
    // The new project is saved through save as, which moves its folder's files along.
    std::ofstream(fs::path(controller.GetProject()->GetFolder()) / "take1.wav") << "x";
    ASSERT_TRUE(controller.SaveProject());
    EXPECT_EQ(dialogs.asked, 1);
    EXPECT_TRUE(fs::exists(album / "take1.wav"));
    EXPECT_EQ(controller.GetProject()->GetFolder(), album.string());
    EXPECT_FALSE(controller.IsNewProject());
    // Looks like a setting file by its first letters but was never named by a save, so a cleanup
    // that went by the beginning of the name would wrongly take it.
    std::ofstream(album / "Setting-mine.dat") << "a track title names this";

    // A failed save deletes nothing.
    factory.script.saveResult = E_FAIL;
    EXPECT_FALSE(controller.SaveProject());
    EXPECT_TRUE(fs::exists(album / "Setting.dat"));

    factory.script.saveResult = S_OK;
    factory.script.settingFiles = {"Setting(1).dat", "Setting(2).dat"};
    ASSERT_TRUE(controller.SaveProject());
    // Still one: after the save as the project has a place of its own, and later saves write there
    // without asking.
    EXPECT_EQ(dialogs.asked, 1);
    EXPECT_FALSE(fs::exists(album / "Setting.dat"));
    EXPECT_TRUE(fs::exists(album / "Setting(1).dat"));
    EXPECT_TRUE(fs::exists(album / "Setting(2).dat"));
    EXPECT_TRUE(fs::exists(album / "Setting-mine.dat"));
    EXPECT_TRUE(fs::exists(work / "outside.dat"));
}

TEST_F(ProjectControllerTest, QuerySaveChangesFollowsTheAnswer)
{
    // Starts as true, so the call has to clear it even when there is nothing to ask.
    bool saved = true;
    EXPECT_EQ(controller.QuerySaveChanges(saved), S_OK); // no project: nothing to ask
    EXPECT_FALSE(saved);
    EXPECT_TRUE(messages.shown.empty());
    ASSERT_NE(controller.NewDefaultProject(), nullptr);
    dialogs.path = (work / "Q" / "Q.smp").string();
    struct Case {
        int answer;
        bool dialogOk;
        HRESULT result;
        bool saved;
    } cases[] = {{IDNO, true, S_OK, false}, {IDCANCEL, true, E_FAIL, false},
                 {IDYES, false, E_FAIL, false}, {IDYES, true, S_OK, true}};
    // The one case that really saves comes last, so those before it meet the same unsaved new
    // project. Yes followed by a cancelled dialog counts as a cancel, which keeps the caller from
    // going on and losing the work.
    for (const Case& c : cases) {
        messages.answer = c.answer;
        dialogs.answer = c.dialogOk;
        EXPECT_EQ(controller.QuerySaveChanges(saved), c.result) << c.answer;
        EXPECT_EQ(saved, c.saved) << c.answer;
        EXPECT_EQ(messages.shown.back().flags, 0x33u);
    }
    EXPECT_TRUE(fs::exists(work / "Q" / "Q.smp"));
    // A trailing slash makes no difference to the answer, the letter case of the folder name does.
    EXPECT_TRUE(controller.IsProjectFolder((work / "Q").string() + "/"));
    EXPECT_FALSE(controller.IsProjectFolder((work / "q").string()));
}

// Folders of the work directory with project files; the last one is opened.
void MakeFolders(const fs::path& work, const std::vector<std::pair<std::string, std::vector<std::string>>>& folders)
{
    for (const auto& [folder, files] : folders) {
        fs::create_directories(work / folder);
        for (const std::string& file : files)
            std::ofstream(work / folder / file) << std::string(700, 'x');
    }
}

TEST_F(ProjectControllerTest, DeleteTakesProjectFilesOrTheWholeFolderButNeverTheOpenOne)
{
    MakeFolders(work, {{"A", {"A.smp", "B.SMP", "take.wav"}}, {"B", {"B.smp"}}, {"Open", {"Open.smp"}}});
    ASSERT_NE(controller.OpenProject((work / "Open" / "Open.smp").string()), nullptr);
    CBWRecentFileList recent(5);
    controller.SetRecentFileList(&recent);
    for (const char* file : {"A/A.smp", "B/B.smp", "Open/Open.smp"})
        ASSERT_EQ(recent.Add((work / file).string(), file), S_OK);

    // Without the whole-folder flag just the project files go, B.SMP among them whatever the case
    // of its extension; the take and the folder stay.
    EXPECT_TRUE(controller.DeleteProject((work / "A").string() + "/", false));
    EXPECT_EQ(CProjectManagerModel(controller).ProjectFiles(0), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(work / "A" / "take.wav"));
    EXPECT_FALSE(controller.DeleteProject((work / "A").string(), false)); // nothing left to delete
    EXPECT_TRUE(controller.DeleteProject((work / "B").string(), true));
    EXPECT_FALSE(fs::exists(work / "B"));
    MakeFolders(work, {{"Deep/C", {"C.smp"}}});
    // In turn: the folder of the open project, one that does not exist, a file, an empty path, a
    // folder one level too deep, and the work folder itself under another spelling.
    for (const fs::path& refused :
         {work / "Open", work / "missing", work / "Open" / "Open.smp", fs::path(), work / "Deep" / "C", work / "."})
        EXPECT_FALSE(controller.DeleteProject(refused.string(), true)) << refused;
    EXPECT_TRUE(fs::exists(work / "Deep" / "C" / "C.smp"));
    EXPECT_TRUE(fs::exists(work / "Open" / "Open.smp"));
    // Deleting a project also takes its files out of the recent list: of the three added, the open
    // one is left.
    ASSERT_EQ(recent.GetCount(), 1u);
    EXPECT_EQ(recent.GetPath(0), (work / "Open" / "Open.smp").string());
}

TEST_F(ProjectControllerTest, ProjectManagerListsSizesAndDeletesOnlyAfterAsking)
{
    for (uint32_t id : {12007u, 12009u, 12029u})
        messages.texts[id] = std::to_string(id);
    MakeFolders(work, {{"Album", {"b.smp", "a.smp", "take.wav"}}, {"Open", {"Open.smp"}}});
    ASSERT_NE(controller.OpenProject((work / "Open" / "Open.smp").string()), nullptr);
    CProjectManagerModel model(controller);
    ASSERT_EQ(model.Entries().size(), 2u);
    EXPECT_EQ(model.Entries()[0].title, "Album");
    // Album holds three files of 700 bytes; 2100 / 1024 is a little over 2 and is rounded up.
    EXPECT_EQ(CProjectManagerModel::SizeText(model.Entries()[0].sizeKB), "3 KB"); // 2100 bytes
    EXPECT_EQ(model.ProjectFiles(0), (std::vector<std::string>{"a.smp", "b.smp"}));

    using R = CProjectManagerModel::DeleteResult;
    EXPECT_EQ(model.Delete(1), R::CurrentProject);
    messages.answer = IDNO;
    EXPECT_EQ(model.Delete(0), R::Declined);
    EXPECT_TRUE(fs::exists(work / "Album"));
    messages.answer = IDYES;
    EXPECT_EQ(model.Delete(0), R::Deleted);
    EXPECT_FALSE(fs::exists(work / "Album"));
    // The open project is refused with a notice and no question; both tries on Album ask, and the
    // second one is answered with yes.
    EXPECT_EQ(Shown(), (std::vector<uint32_t>{12009, 12007, 12007}));
    ASSERT_EQ(model.Entries().size(), 1u);
    // The list shrank with the deletion, so index 1, valid before, is now past the end.
    EXPECT_EQ(model.Delete(1), R::NoSuchEntry);
}

} // namespace
