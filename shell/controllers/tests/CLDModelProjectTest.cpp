/*
 * Exercises real project objects, first alone and then behind the controller, against real files:
 * projects are saved, edited as XML or damaged, and opened again. Most tests follow one path:
 * write sound files, build a project with segments over them, save it, change something on disk,
 * open it, then compare the messages shown and the folder's bytes. The fixture keeps the registry,
 * the message sink and the work folder in a sandbox, and its save-as dialog answers with the path
 * a test has set. Cases that need a file system of their own mount one when run as root and are
 * left out otherwise.
 */
#include "shell/controllers/CLDModelProject.h"

#include "model/helpers/CBWRegistry.h"
#include "model/nodes/CMtManager.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "model/soundfiles/PeakFileCache.h"
#include "model/soundfiles/tests/SoundFileBytes.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "shell/common/tests/FakeMessageBoxSink.h"
#include "shell/controllers/CLDControllerProject.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <cstdlib>
#include <sstream>
#include <random>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(ModelProject, SavesAndLoadsThroughTheProjectFile)
{
    platform::testing::RegistrySandbox sandbox{false};
    const fs::path file = sandbox.Root() / "Album" / "Album.smp";
    // Nothing here makes the Album folder, so the first save has to make it.
    CLDModelProject saved;
    saved.SetName("Album");
    saved.SetAudioFormat({2, 24, 96000});
    ASSERT_EQ(saved.Save(file.string()), S_OK);

    CLDModelProject loaded;
    ASSERT_EQ(loaded.Load(file.string()), S_OK);
    EXPECT_EQ(loaded.GetName(), "Album");
    // The mode was never set, so this is the value a project starts with, carried through the
    // file.
    EXPECT_EQ(loaded.GetMode(), 1);
    EXPECT_EQ(loaded.GetAudioFormat(), (LDAudioFormat{2, 24, 96000}));
    EXPECT_EQ(loaded.GetFolder(), file.parent_path().string());
    EXPECT_EQ(loaded.GetFileName(), "Album.smp");

    std::ofstream(sandbox.Root() / "broken.smp") << "<QVLDProject";
    // The two codes must stay apart, since the controller acts on them differently: E_FAIL, for
    // text that is not XML, leaves the project that was open in place, while E_UNEXPECTED, for XML
    // with another root, ends with a fresh default project.
    EXPECT_EQ(CLDModelProject().Load((sandbox.Root() / "broken.smp").string()), E_FAIL);
    std::ofstream(sandbox.Root() / "other.smp") << "<Other/>";
    EXPECT_EQ(CLDModelProject().Load((sandbox.Root() / "other.smp").string()), E_UNEXPECTED);

    if (::geteuid() != 0) { // root may write anywhere
        fs::create_directories(sandbox.Root() / "locked");
        // Read and execute without write: the folder can be entered, but no file can be made in
        // it.
        fs::permissions(sandbox.Root() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(saved.Save((sandbox.Root() / "locked" / "x.smp").string()), E_ACCESSDENIED);
        fs::permissions(sandbox.Root() / "locked", fs::perms::owner_all);
    }
}

// A silent 16-bit stereo WAVE file of 100 frames at 44100 Hz.
void WriteWave(const fs::path& path)
{
    // An ofstream makes no folders, and a failed open here would go unnoticed until a later check
    // missed the file.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    // WAVE numbers are little-endian, so the low byte goes out first.
    auto u32 = [&out](uint32_t v) { out.put(char(v)).put(char(v >> 8)).put(char(v >> 16)).put(char(v >> 24)); };
    auto u16 = [&out](uint16_t v) { out.put(char(v)).put(char(v >> 8)); };
    // 100 frames of 2 channels with 2 bytes each give 400 bytes; with the 44 bytes of header the
    // file is 444 bytes long, the size later tests look for.
    const uint32_t bytes = 100 * 4;
    out << "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 444 - 8 = 436.
    u32(36 + bytes);
    out << "WAVEfmt ";
    // The format fields have to agree with one another: 2 channels of 16 bits make 4 bytes a
    // frame, and 44100 frames a second make 176400 bytes a second.
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    out << "data";
    u32(bytes);
    out << std::string(bytes, '\0');
}

// Adds a track with one segment over the named file.
void AddSegment(CLDModelProject& project, const std::string& name)
{
    // A failed ASSERT leaves just this helper. The calling test is marked as failed but goes on
    // with the project as far as it was built.
    CMtManager* manager = project.Model().GetManager();
    int track = -1;
    ASSERT_EQ(manager->AddEditTrack(&track, 2, 0, 0), S_OK);
    auto segment = manager->CreateSoundSegment();
    // The file is tied to the project's sound directory, so a bare name is looked for there. The
    // project's folder and sound folder name must be set before this is called.
    auto file = std::make_unique<CBWSoundFile>(project.Model().GetSoundDirectory());
    ASSERT_EQ(file->SetFileName(name), S_OK);
    // Frames 0 to 100 are the whole of a file made by WriteWave. The segment takes over the file
    // here and the manager takes over the segment below, so neither pointer may be used after its
    // move.
    ASSERT_EQ(segment->SetSoundSourceRange(std::move(file), 0, 100, 0), S_OK);
    ASSERT_EQ(manager->AddElement(track, std::move(segment)), S_OK);
}

TEST(ModelProject, CheckSoundFilesNamesTheFirstFileThatDoesNotOpen)
{
    platform::testing::RegistrySandbox sandbox{false};
    FakeMessageBoxSink box;
    box.texts[12023] = "Cannot open %s.";
    CBWRegistry settings; // small blocks keep the many project objects quick
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    ASSERT_TRUE(settings.WriteDword("BufferSize", 1024, true));

    using Step = std::function<void(const fs::path& inSound, const fs::path& elsewhere)>;
    const Step nothing = [](const fs::path&, const fs::path&) {};
    struct Case {
        const char* what;
        // The first step runs between the save and the load, the second between the load and the
        // check. The second kind shows that the check opens the files again instead of relying on
        // what the load found.
        Step beforeLoad, afterLoad;
        bool ok;
        bool namesBareFile; // else the file outside the sound folder
    };
    const Case cases[] = {
        {"all open", nothing, nothing, true, false},
        {"missing when read", [](const fs::path& a, const fs::path&) { fs::remove(a); }, nothing, false, true},
        {"removed later", nothing, [](const fs::path&, const fs::path& b) { fs::remove(b); }, false, false},
        {"no longer a plain file", nothing,
         [](const fs::path& a, const fs::path&) {
             fs::remove(a);
             fs::create_directory(a);
         },
         false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        box.shown.clear();
        // A folder of its own for each case, so that files removed or replaced in one are whole
        // again in the next.
        const fs::path root = sandbox.Root() / std::to_string(n++);
        const fs::path projectFile = root / "Album" / "Album.smp";
        const fs::path inSound = root / "Album" / "Sound" / "a.wav";
        const fs::path elsewhere = root / "Takes" / "b.wav";
        WriteWave(inSound);
        WriteWave(elsewhere);
        {
            CLDModelProject saved;
            saved.SetAudioFormat({2, 16, 44100});
            // Both names are set before the segments are added, since AddSegment asks the project
            // for its sound directory.
            saved.SetSoundFolderName("Sound");
            saved.SetFolder(projectFile.parent_path().string());
            AddSegment(saved, "a.wav");
            // Given with its full path, as it lies outside the sound folder; the message must then
            // show that path and not one below Album.
            AddSegment(saved, elsewhere.string());
            ASSERT_EQ(saved.Save(projectFile.string()), S_OK);
        }
        c.beforeLoad(inSound, elsewhere);
        CLDModelProject loaded;
        // Set before the load, so that the bare a.wav is looked for in Album/Sound.
        loaded.SetSoundFolderName("Sound");
        ASSERT_EQ(loaded.Load(projectFile.string()), S_OK);
        // A sound file that cannot be opened does not fail the load: both tracks are there, and
        // telling the user is left to the check.
        ASSERT_EQ(loaded.Model().GetManager()->GetEditTrackCount(), 2);
        c.afterLoad(inSound, elsewhere);

        EXPECT_EQ(loaded.CheckSoundFiles(), c.ok);
        if (c.ok) {
            EXPECT_TRUE(box.shown.empty());
        } else {
            // One message even though there are two files: the check stops at the first that does
            // not open.
            ASSERT_EQ(box.shown.size(), 1u);
            EXPECT_EQ(box.shown[0].text, "Cannot open " + (c.namesBareFile ? inSound : elsewhere).string() + ".");
            EXPECT_EQ(box.shown[0].flags & MB_ICONMASK, MB_ICONEXCLAMATION);
        }
    }
}

} // namespace

// The controller over real project objects, with a save-as dialog that answers a set
// path and the settings of a first work folder.
class RealProjectTest : public testing::Test {
protected:
    struct Dialogs final : CLDProjectDialogs {
        std::string path;
        int saveAsAsked = 0;
        bool ChooseProjectFile(const std::string&, std::string& out) override
        {
            out = path;
            return true;
        }
        bool ChooseSaveAs(const std::string&, std::string& name, std::string& out) override
        {
            ++saveAsAsked;
            // The project name is the file name without its extension, so .../Second/Second.smp
            // gives "Second".
            name = fs::path(path).stem().string();
            out = path;
            return true;
        }
    };
    platform::testing::RegistrySandbox sandbox{false};
    FakeMessageBoxSink box;
    CLDModelProjectFactory factory;
    Dialogs dialogs;
    CLDControllerProjectImp controller{factory, dialogs};
    fs::path work;

    void SetUp() override
    {
        work = sandbox.Root() / "work";
        CBWRegistry reg;
        reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
        ASSERT_TRUE(reg.WriteString("WorkDirectory", work.string() + "/", false));
        ASSERT_TRUE(reg.WriteString("DefaultProjectName", "Project.smp", false));
        ASSERT_TRUE(reg.WriteString("SoundDirectory", "Sound", false));
        // A small play buffer keeps the many projects made by these tests quick to build.
        ASSERT_TRUE(reg.WriteDword("BufferSize", 1024, true));
        box.texts[4] = "New Project";
        for (uint32_t id : {12005u, 12013u, 12041u})
            box.texts[id] = std::to_string(id);
    }
    // A new project with a recorded take in its sound folder.
    CLDModelProject& NewProjectWithTake()
    {
        // The cast gives access to the model, which the controller's interface does not offer. The
        // controller keeps ownership, so the returned reference is good just until it puts another
        // project in this one's place.
        auto* project = dynamic_cast<CLDModelProject*>(controller.NewDefaultProject());
        EXPECT_NE(project, nullptr);
        // The take is on disk before a segment names it, in the subfolder that the SoundDirectory
        // setting gives.
        WriteWave(fs::path(project->GetFolder()) / "Sound" / "take1.wav");
        AddSegment(*project, "take1.wav");
        return *project;
    }
    static std::string Read(const fs::path& path) { return platform::testing::RegistrySandbox::ReadFile(path); }
};

TEST_F(RealProjectTest, SaveAsMovesEveryTakeBeforeWritingOrLeavesAllAsItWas)
{
    // A second file system when the test may mount one.
    const fs::path mounted = sandbox.Root() / "tmpfs";
    fs::create_directories(mounted);
    // A file cannot be renamed from one file system to another, so this case makes the save as
    // copy the take and remove the original. Mounting needs root; when it fails, the case is left
    // out.
    const bool haveTmpfs = ::geteuid() == 0 && ::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=8m") == 0;
    struct Case {
        const char* what;
        fs::path base;
        bool occupied; // a take of that name is there already
        bool locked;   // the chosen folder may not be written
        // The expected message, where 0 stands for a save that succeeds.
        uint32_t message;
    };
    std::vector<Case> cases = {
        {"same file system", sandbox.Root() / "a", false, false, 0},
        {"the name is taken", sandbox.Root() / "b", true, false, 12041},
    };
    // Root gets the mounted case and other users the locked folder, so one run never covers both;
    // a change to the move needs a run as each.
    if (haveTmpfs)
        cases.push_back({"across file systems", mounted, false, false, 0});
    if (::geteuid() != 0) // root may write anywhere
        cases.push_back({"a folder that may not be written", sandbox.Root() / "c", false, true, 12013});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        box.answer = IDNO; // the take a failed case left behind is given up when asked
        CLDModelProject& project = NewProjectWithTake();
        // Making the project may have asked about the take left by the case before. That message
        // is dropped here, so the counts below are the save's own.
        box.shown.clear();
        // Copied before the save, because a save that succeeds changes the project's folder.
        const fs::path hidden = project.GetFolder();
        const fs::path target = c.base / "Album";
        if (c.occupied)
            platform::testing::RegistrySandbox::WriteFile(target / "Sound" / "take1.wav", "theirs");
        // The parent is locked, not the target, so already the making of the Album folder fails.
        if (c.locked) {
            fs::create_directories(c.base);
            fs::permissions(c.base, fs::perms::owner_read | fs::perms::owner_exec);
        }
        dialogs.path = (target / "Album.smp").string();
        // The takes are moved before the project file is written. A move that fails can then be
        // given up with nothing written, and no project file ever names takes that did not arrive.
        const bool saved = controller.SaveProjectAs();
        if (c.locked)
            fs::permissions(c.base, fs::perms::owner_all);
        EXPECT_EQ(saved, c.message == 0);
        if (c.message == 0) {
            EXPECT_TRUE(box.shown.empty());
            EXPECT_TRUE(fs::exists(target / "Album.smp"));
            EXPECT_EQ(fs::file_size(target / "Sound" / "take1.wav"), 444u);
            // The take was moved and not merely copied: nothing stays behind in the hidden folder.
            EXPECT_TRUE(fs::is_empty(hidden));
            EXPECT_EQ(project.GetFolder(), target.string());
            EXPECT_FALSE(controller.IsNewProject());
            // The segments must find the take at its new place without the project being opened
            // again.
            EXPECT_TRUE(project.CheckSoundFiles());
        } else {
            ASSERT_EQ(box.shown.size(), 1u);
            EXPECT_EQ(box.shown[0].text, std::to_string(c.message));
            // After a failure the old state holds in every part: no project file at the target,
            // the take at full length in the hidden folder, and the project still new and still
            // pointing there.
            EXPECT_FALSE(fs::exists(target / "Album.smp"));
            EXPECT_EQ(fs::file_size(hidden / "Sound" / "take1.wav"), 444u);
            EXPECT_EQ(project.GetFolder(), hidden.string());
            EXPECT_TRUE(controller.IsNewProject());
            if (c.occupied) {
                EXPECT_EQ(Read(target / "Sound" / "take1.wav"), "theirs");
            }
        }
    }
    controller.NewDefaultProject(); // nothing of the project stays on the mounted folder
    if (haveTmpfs) {
        // MNT_DETACH takes the mount out of the tree at once, even if something still holds a file
        // on it.
        EXPECT_EQ(::umount2(mounted.c_str(), MNT_DETACH), 0);
    }
}

TEST_F(RealProjectTest, SaveAfterSaveAsOfAnOpenedProjectWritesTheNewFile)
{
    NewProjectWithTake();
    const fs::path first = sandbox.Root() / "First" / "First.smp";
    dialogs.path = first.string();
    ASSERT_TRUE(controller.SaveProjectAs());
    // Opening the file again turns the project from one that was new into one opened from disk.
    // That decides what the next save as does: a new project takes its recordings along, an opened
    // one leaves them where they are.
    ASSERT_NE(controller.OpenProject(first.string()), nullptr);

    const fs::path second = sandbox.Root() / "Second" / "Second.smp";
    dialogs.path = second.string();
    ASSERT_TRUE(controller.SaveProjectAs());
    ILDProject* project = controller.GetProject();
    // What the recent list is given after a save.
    EXPECT_EQ(project->GetFolder() + "/" + project->GetFileName(), second.string());
    project->SetName("Changed");
    // Kept to show that the save after the save as goes to the second file and leaves the first
    // byte for byte as it was. The changed name makes the write visible.
    const std::string before = Read(first);
    ASSERT_TRUE(controller.SaveProject());
    EXPECT_EQ(Read(first), before);
    EXPECT_NE(Read(second).find("Changed"), std::string::npos);
    EXPECT_EQ(project->GetFolder() + "/" + project->GetFileName(), second.string());

    // The takes stayed with the first project and are found from the second.
    EXPECT_TRUE(fs::exists(first.parent_path() / "Sound" / "take1.wav"));
    // The second project refers to the take across folders; if its reference were taken as
    // relative to its own sound folder, the open below would show a message.
    EXPECT_FALSE(fs::exists(second.parent_path() / "Sound" / "take1.wav"));
    ASSERT_NE(controller.OpenProject(second.string()), nullptr);
    EXPECT_TRUE(box.shown.empty());
}

// A save that fails is told, with the file and the reason, and the file saved before stays
// as it was: a full disk, a file system mounted read-only, a project folder that has gone
// (which is not made again: the project's sound went with it). The disks are small file
// systems of the test's own where it may mount them.
TEST_F(RealProjectTest, EveryFailedSaveIsToldWithTheFileAndTheReason)
{
    struct Case {
        const char* what;
        const char* reason;
        bool mounts;
    };
    // The first two reasons are the system's own texts for the error, the third is the program's,
    // as no system call says that a folder has gone.
    const Case cases[] = {
        {"a full disk", "No space left on device", true},
        {"a read-only file system", "Read-only file system", true},
        {"a folder that has gone", "no longer exists", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path base = sandbox.Root() / ("disk" + std::to_string(n++));
        fs::create_directories(base);
        // Mounting is tried just for the cases that need it and just as root. The 256 KB size
        // keeps the filling below short.
        if (c.mounts && (::geteuid() != 0 || ::mount("tmpfs", base.c_str(), "tmpfs", 0, "size=256k") != 0)) {
            std::cout << "[ SKIPPED  ] " << c.what << ": no file system of the test's own can be mounted here\n";
            continue;
        }
        box.answer = IDNO;
        NewProjectWithTake();
        const fs::path file = base / "Album" / "Album.smp";
        dialogs.path = file.string();
        // This first save has to work: it gives the file that the failing save must leave alone.
        ASSERT_TRUE(controller.SaveProjectAs());
        const std::string before = Read(file);
        ASSERT_FALSE(before.empty());
        controller.GetProject()->SetName("Changed");
        if (std::string_view(c.what) == "a full disk") {
            // Filled to the last byte.
            std::ofstream filler(base / "filler", std::ios::binary);
            // Each block is flushed, so a full disk puts the stream into its failed state and ends
            // the loop. With 4096 bytes a block, 256 KB are used up after at most 64 of them.
            const std::string block(4096, 'x');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
                filler.flush();
        } else if (std::string_view(c.what) == "a read-only file system") {
            // A remount changes the flags of the mount that is there, so no source or type is
            // given and the saved files stay.
            ASSERT_EQ(::mount(nullptr, base.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        } else {
            fs::remove_all(file.parent_path());
        }
        // Cleared after all the preparation, so that the one message counted below comes from the
        // failing save.
        box.shown.clear();
        EXPECT_FALSE(controller.SaveProject());
        ASSERT_EQ(box.shown.size(), 1u) << "the failure is told";
        EXPECT_NE(box.shown[0].text.find(file.string()), std::string::npos) << box.shown[0].text;
        EXPECT_NE(box.shown[0].text.find(c.reason), std::string::npos) << box.shown[0].text;
        EXPECT_EQ(box.shown[0].flags & MB_ICONMASK, MB_ICONEXCLAMATION);
        if (c.mounts) {
            // Read while the file system is still mounted; after the unmount the path would lead
            // into the empty folder underneath.
            EXPECT_EQ(Read(file), before) << "the file saved before stays as it was";
            (void)::umount2(base.c_str(), MNT_DETACH);
        } else {
            EXPECT_FALSE(fs::exists(file.parent_path())) << "the folder that had gone is not made again";
        }
    }
}

TEST_F(RealProjectTest, SavingWithoutAnEffectHostKeepsChainsAndSettingFiles)
{
    NewProjectWithTake();
    const fs::path file = sandbox.Root() / "Fx" / "Fx.smp";
    dialogs.path = file.string();
    ASSERT_TRUE(controller.SaveProjectAs());
    // Chains on the song, on a segment and on the bus, as an effect host writes them.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(file.c_str()));
    pugi::xml_node song = doc.child("QVLDProject").child("song");
    ASSERT_TRUE(song);
    // Returns the chain so that the bus chain can be given its name as well; the other two have
    // none.
    const auto addChain = [](pugi::xml_node parent, const char* setting) {
        pugi::xml_node chain = parent.append_child("effectchain");
        chain.append_attribute("bypass") = "0";
        pugi::xml_node effect = chain.append_child("effect");
        effect.append_attribute("name") = "Reverb";
        effect.append_attribute("settingfile") = setting;
        return chain;
    };
    addChain(song, "Setting1.dat");
    addChain(song.child("edittrack").child("soundsegment"), "Setting2.dat");
    // The bus is put in front of the song's other children, where the loader meets it first.
    addChain(song.prepend_child("bus"), "Setting3.dat").append_attribute("name") = "master effect id 0";
    ASSERT_TRUE(doc.save_file(file.c_str()));
    // Setting4.dat is named by no chain and must stay as well, because a save without an effect
    // host has no list of files in use to clean up by. Each file holds its own name, so a mix-up
    // would show in the contents.
    for (const char* name : {"Setting1.dat", "Setting2.dat", "Setting3.dat", "Setting4.dat"})
        platform::testing::RegistrySandbox::WriteFile(file.parent_path() / name, name);

    ASSERT_NE(controller.OpenProject(file.string()), nullptr);
    ASSERT_TRUE(controller.SaveProject());
    ASSERT_TRUE(doc.load_file(file.c_str()));
    // Loading again throws the old tree away, so the song node has to be fetched anew.
    song = doc.child("QVLDProject").child("song");
    EXPECT_STREQ(song.child("effectchain").child("effect").attribute("settingfile").value(), "Setting1.dat");
    EXPECT_STREQ(song.child("edittrack").child("soundsegment").child("effectchain").child("effect")
                     .attribute("settingfile").value(),
                 "Setting2.dat");
    EXPECT_STREQ(song.child("bus").child("effectchain").attribute("name").value(), "master effect id 0");
    // One bus and no more: the kept chains must not end up beside a second bus element written by
    // the save.
    EXPECT_EQ(std::distance(song.children("bus").begin(), song.children("bus").end()), 1);
    for (const char* name : {"Setting1.dat", "Setting2.dat", "Setting3.dat", "Setting4.dat"})
        EXPECT_EQ(Read(file.parent_path() / name), name);
}

TEST_F(RealProjectTest, AFailedOpenLeavesTheUnsavedProjectWithItsTakesAsItWas)
{
    CLDModelProject& project = NewProjectWithTake();
    const fs::path hidden = project.GetFolder();
    const fs::path broken = sandbox.Root() / "Elsewhere" / "broken.smp";
    platform::testing::RegistrySandbox::WriteFile(broken, "<QVLDProject");

    EXPECT_EQ(controller.OpenProject(broken.string()), nullptr);
    ASSERT_EQ(box.shown.size(), 1u);
    // The message is the text for a failed open, a line break, the path and then the reason.
    EXPECT_EQ(box.shown[0].text, "12005\n" + broken.string() + ": it is not a well-formed XML document.");
    // The same object and not a copy, so references to it and its unsaved state hold after the
    // failed open.
    EXPECT_EQ(controller.GetProject(), &project);
    EXPECT_TRUE(controller.IsNewProject());
    EXPECT_EQ(controller.GetCurrentProjectPath(), hidden.string());
    // The folder for peak files is shared by the whole program, so an open that failed must leave
    // it, too, on the project that stayed.
    EXPECT_EQ(GetPeakFileProjectFolder(), hidden.string());

    // Save still asks for a name and takes the recording along; a new project after it
    // leaves the saved take alone.
    const fs::path album = sandbox.Root() / "Album" / "Album.smp";
    dialogs.path = album.string();
    ASSERT_TRUE(controller.SaveProject());
    // The project still counts as new, so the save has to ask for a name; without that it would
    // write into the hidden folder, which the next new project empties.
    EXPECT_EQ(dialogs.saveAsAsked, 1);
    EXPECT_FALSE(fs::exists(hidden / "Project.smp"));
    // This empties the hidden folder. The take is out of reach by then, since the save moved it.
    ASSERT_NE(controller.NewDefaultProject(), nullptr);
    EXPECT_EQ(fs::file_size(album.parent_path() / "Sound" / "take1.wav"), 444u);
    auto* reopened = dynamic_cast<CLDModelProject*>(controller.OpenProject(album.string()));
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->Model().GetManager()->GetEditTrackCount(), 1);
    EXPECT_TRUE(reopened->CheckSoundFiles());
}

// Takes of a new project that was never saved, left behind as by a program that ended
// without asking, and what the next start and the next new project do with them.
TEST_F(RealProjectTest, TakesLeftInTheNewProjectFolderAreOnlyDeletedAfterTheUsersAnswer)
{
    for (uint32_t id : {12004u, 12043u, 12044u, 12045u})
        box.texts[id] = std::to_string(id);
    box.texts[12046] = "Recovered Project";
    const fs::path hidden = work / ".New Project";
    const fs::path recovered = work / "Recovered Project";
    // The expected texts are compared in order. 12043 is the offer; 12044 follows when it is
    // accepted. A No to saving counts as the answer for the takes too, so the new project then
    // deletes them without a second question.
    struct Case {
        const char* what;
        bool atStart;   // the next start offers them, else the next new project asks
        bool declined;  // the user answered No to saving the project
        int answer;     // to the offer
        std::vector<std::string> asked;
        bool kept;
    };
    const Case cases[] = {
        {"kept at the start", true, false, IDYES, {"12043", "12044"}, true},
        {"given up at the start", true, false, IDNO, {"12043"}, false},
        {"a new project asks first", false, false, IDYES, {"12043", "12044"}, true},
        {"save declined", false, true, IDYES, {"12004"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder of an earlier case would make the check for a kept project pass by itself.
        fs::remove_all(recovered);
        NewProjectWithTake();
        const std::string take = Read(hidden / "Sound" / "take1.wav");
        ASSERT_EQ(take.size(), 444u);
        // A second controller over the same settings stands in for a restart: the files are there,
        // but it has no project that they belong to.
        CLDControllerProjectImp next(factory, dialogs); // the next start
        CLDControllerProjectImp& asking = c.atStart ? next : controller;
        box.shown.clear();
        if (c.declined) {
            box.answer = IDNO;
            bool saved = true;
            EXPECT_EQ(controller.QuerySaveChanges(saved), S_OK);
        }
        // Set after the save question, so in the declined case the next question would get a yes
        // and the takes would be kept; the test then fails if one is asked.
        box.answer = c.answer;
        if (c.atStart)
            next.OfferLeftFilesAsProject();
        ASSERT_NE(asking.NewDefaultProject(), nullptr); // asks nothing more
        std::vector<std::string> asked;
        for (const auto& shown : box.shown)
            asked.push_back(shown.text);
        EXPECT_EQ(asked, c.asked);
        EXPECT_TRUE(fs::is_empty(hidden));
        EXPECT_EQ(fs::exists(recovered), c.kept);
        if (c.kept) {
            EXPECT_EQ(Read(recovered / "Sound" / "take1.wav"), take);
            box.shown.clear();
            // The recovered folder holds more than the sound: a project file with one track for
            // the one take was written, and it opens without a message.
            auto* opened = dynamic_cast<CLDModelProject*>(asking.OpenProject((recovered / "Project.smp").string()));
            ASSERT_NE(opened, nullptr);
            EXPECT_TRUE(box.shown.empty());
            EXPECT_EQ(opened->GetName(), "Recovered Project");
            EXPECT_EQ(opened->GetAudioFormat(), (LDAudioFormat{2, 16, 44100}));
            EXPECT_EQ(opened->Model().GetManager()->GetEditTrackCount(), 1);
            EXPECT_TRUE(opened->CheckSoundFiles());
            std::vector<std::string> titles, paths;
            asking.ListProjects(titles, paths);
            EXPECT_EQ(titles, std::vector<std::string>{"Recovered Project"});
        }
        if (&asking != &controller) {
            // The second controller ends with the round, while the fixture's one still holds the
            // project it made over the same folder. A new project replaces it before the next
            // round.
            ASSERT_NE(controller.NewDefaultProject(), nullptr);
        }
    }
}

namespace {

// Every file below the folder with its bytes.
std::map<std::string, std::vector<uint8_t>> FolderContents(const fs::path& folder)
{
    // Ordered by path, so two snapshots compare equal whatever order the folder is walked in. A
    // file added, removed or changed makes them differ; an empty folder does not.
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().string()] = ReadFile(entry.path().string());
    return files;
}

// A WAVE of `frames` frames of a ramp, byte by byte.
void WriteRamp(const fs::path& path, uint16_t channels, uint16_t bits, uint32_t frames)
{
    // The index runs over the samples of all channels, and each value is seven times the index,
    // low byte first. In 16 bits sample 100 is 700, or 0x02BC, and is stored as BC 02; larger
    // values wrap around.
    std::vector<uint8_t> data;
    const int bytes = bits / 8;
    for (uint32_t i = 0; i < frames * channels; ++i)
        for (int b = 0; b < bytes; ++b)
            data.push_back(static_cast<uint8_t>((i * 7) >> (8 * b)));
    fs::create_directories(path.parent_path());
    WriteFile(path.string(), SimpleWave(WaveSpec{1, channels, 44100, bits}, data));
}

} // namespace

// Hand edits of a saved project and sound files replaced behind its back are told at the
// open with the project file and what does not fit, and nothing on disk changes; the
// untouched project still opens.
TEST_F(RealProjectTest, HandEditsThatDoNotFitTheSoundFilesAreToldAtOpen)
{
    box.texts[12027] = "12027";
    const fs::path album = sandbox.Root() / "Album";
    const fs::path file = album / "Album.smp";
    const fs::path take = album / "Sound" / "take.wav";
    using Edit = std::function<void(pugi::xml_node root)>;
    // Finds the sound file element of the first segment on the first track, the one the edits are
    // made to.
    const auto segmentFile = [](pugi::xml_node root) {
        return root.child("song").child("edittrack").child("soundsegment").child("soundfile");
    };
    struct Case {
        const char* what;
        Edit edit;
        // The file is replaced by one of these channels, bits and frames (0: kept).
        uint16_t channels, bits;
        uint32_t frames;
        std::string reason; // "" when the project opens
    };
    const std::string takeName = take.string();
    // The file holds frames 0 to 88199, so a media start of 88200 is already past it. A start of
    // 100 with the range still 88200 long ends at 100 + 88200 = 88300. Where the sound file is
    // replaced, the project text stays as it was and the file no longer fits it.
    const Case cases[] = {
        {"untouched", [](pugi::xml_node) {}, 0, 0, 0, ""},
        {"end past the file", [&](pugi::xml_node r) { segmentFile(r).attribute("end") = "90000000"; }, 0, 0, 0,
         "a segment ends at frame 90000000 of " + takeName + ", which holds 88200 frames"},
        {"media start past the file", [&](pugi::xml_node r) { segmentFile(r).attribute("mstart") = "88200"; }, 0, 0,
         0, "a segment starts at frame 88200 of " + takeName + ", which holds 88200 frames"},
        {"range reaching past the file", [&](pugi::xml_node r) { segmentFile(r).attribute("mstart") = "100"; }, 0, 0,
         0, "a segment ends at frame 88300 of " + takeName + ", which holds 88200 frames"},
        {"no channels", [](pugi::xml_node r) { r.attribute("channelnum") = "0"; }, 0, 0, 0,
         "its channel count of 0 is not one a project can have (1 to 8)"},
        {"a thousand channels", [](pugi::xml_node r) { r.attribute("channelnum") = "1000"; }, 0, 0, 0,
         "its channel count of 1000 is not one a project can have (1 to 8)"},
        {"seven bits", [](pugi::xml_node r) { r.attribute("bitspersample") = "7"; }, 0, 0, 0,
         "its 7 bits per sample are not a word length a project can have"},
        {"a shorter file", [](pugi::xml_node) {}, 2, 16, 44100,
         "a segment ends at frame 88200 of " + takeName + ", which holds 44100 frames"},
        {"a mono file", [](pugi::xml_node) {}, 1, 16, 88200,
         "a segment plays 2 channels of " + takeName + ", which holds 1"},
        {"a newer version", [](pugi::xml_node r) { r.attribute("version") = "2.2"; }, 0, 0, 0,
         "its version 2.2 is newer than this program reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        box.shown.clear();
        fs::remove_all(album);
        WriteRamp(take, 2, 16, 88200);
        {
            CLDModelProject saved;
            saved.SetAudioFormat({2, 16, 44100});
            saved.SetSoundFolderName("Sound");
            saved.SetFolder(album.string());
            CMtManager* manager = saved.Model().GetManager();
            int track = -1;
            ASSERT_EQ(manager->AddEditTrack(&track, 2, 0, 0), S_OK);
            auto segment = manager->CreateSoundSegment();
            auto sound = std::make_unique<CBWSoundFile>(saved.Model().GetSoundDirectory());
            ASSERT_EQ(sound->SetFileName("take.wav"), S_OK);
            ASSERT_EQ(segment->SetSoundSourceRange(std::move(sound), 0, 88200, 0), S_OK);
            // Gives the segment a channel count of its own, which the mono file is then measured
            // against.
            ASSERT_EQ(segment->SetChannelCount(2), S_OK);
            ASSERT_EQ(manager->AddElement(track, std::move(segment)), S_OK);
            ASSERT_EQ(saved.Save(file.string()), S_OK);
        }
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file(file.c_str()));
        c.edit(doc.child("QVLDProject"));
        ASSERT_TRUE(doc.save_file(file.c_str(), "", pugi::format_raw | pugi::format_no_declaration));
        if (c.frames != 0)
            WriteRamp(take, c.channels, c.bits, c.frames);
        // Taken after the damage, so any difference later on comes from the open or from closing
        // the project.
        const auto before = FolderContents(album);

        ILDProject* opened = controller.OpenProject(file.string());
        if (c.reason.empty()) {
            EXPECT_NE(opened, nullptr);
            EXPECT_TRUE(box.shown.empty());
        } else {
            EXPECT_EQ(opened, nullptr);
            ASSERT_EQ(box.shown.size(), 1u);
            // Compared as a whole, so the reasons in the table carry neither the file name in
            // front nor the full stop.
            EXPECT_EQ(box.shown[0].text, "12027\n" + file.string() + ": " + c.reason + ".");
            EXPECT_TRUE(controller.IsNewProject()); // a fresh default project in its place
        }
        // Lets go of the project before the comparison, so that anything written while closing it
        // would show, and before the next round deletes its folder.
        controller.NewDefaultProject();
        EXPECT_EQ(FolderContents(album), before) << "the open changed a file of the project";
    }
}

// Randomly damaged projects, seeded (QVLD_TEST_SEED gives the seed again): values out of
// range, groups nested past the deepest the editor makes, missing and replaced sound files
// and malformed text, one to three at once. Every damaged project is refused at the open
// with one message that names the project file or the damaged sound file, and the open
// changes nothing on disk; the same project undamaged opens.
TEST_F(RealProjectTest, RandomlyDamagedProjectsAreToldAtOpenAndNothingOnDiskChanges)
{
    const char* given = std::getenv("QVLD_TEST_SEED");
    // A given seed repeats a run; without one the device supplies a fresh seed, which is printed
    // so that a failure can be repeated.
    const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10))
                                           : static_cast<uint32_t>(std::random_device{}());
    std::cout << "QVLD_TEST_SEED=" << seed << "\n";
    SCOPED_TRACE("QVLD_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // Gives 0 to n - 1, and n must be above 0. The plain remainder is used with a generator whose
    // sequence the C++ standard fixes, while the library's distributions may differ between
    // implementations and would make a seed worthless elsewhere.
    const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    for (uint32_t id : {12005u, 12023u, 12026u, 12027u})
        box.texts[id] = std::to_string(id) + (id == 12023 ? " %s" : "");

    const fs::path album = sandbox.Root() / "Damaged";
    const fs::path file = album / "Album.smp";
    const std::string names[] = {"one.wav", "two.wav", "three.wav"};
    const auto started = std::chrono::steady_clock::now();
    int round = 0;
    // Ends after 40 rounds or 30 seconds, whichever is first. On a slow machine the same seed
    // gives the same rounds, but maybe fewer of them.
    for (; round < 40 && std::chrono::steady_clock::now() - started < std::chrono::seconds(30); ++round) {
        box.shown.clear();
        fs::remove_all(album);
        // Three segments of 88200 frames, the second in a group.
        for (const std::string& name : names)
            WriteRamp(album / "Sound" / name, 2, 16, 88200);
        {
            CLDModelProject saved;
            saved.SetAudioFormat({2, 16, 44100});
            saved.SetSoundFolderName("Sound");
            saved.SetFolder(album.string());
            CMtManager* manager = saved.Model().GetManager();
            for (const std::string& name : names) {
                int track = -1;
                ASSERT_EQ(manager->AddEditTrack(&track, 2, 0, 0), S_OK);
                auto segment = manager->CreateSoundSegment();
                auto sound = std::make_unique<CBWSoundFile>(saved.Model().GetSoundDirectory());
                ASSERT_EQ(sound->SetFileName(name), S_OK);
                ASSERT_EQ(segment->SetSoundSourceRange(std::move(sound), 0, 88200, 0), S_OK);
                ASSERT_EQ(segment->SetChannelCount(2), S_OK);
                ASSERT_EQ(manager->AddElement(track, std::move(segment)), S_OK);
            }
            ASSERT_EQ(saved.Save(file.string()), S_OK);
        }
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file(file.c_str()));
        pugi::xml_node root = doc.child("QVLDProject");
        // Handles to the three sound file elements, kept for the damages below; a damage that
        // moves an element has to update its handle.
        std::vector<pugi::xml_node> files;
        for (pugi::xml_node track : root.child("song").children("edittrack"))
            files.push_back(track.child("soundsegment").child("soundfile"));
        ASSERT_EQ(files.size(), 3u);

        std::vector<std::string> done;
        bool malformed = false;
        // One to three damages, drawn independently, so the same file or the same attribute may be
        // hit twice.
        const int damages = 1 + pick(3);
        for (int d = 0; d < damages; ++d) {
            const int which = pick(3);
            const std::string sound = (album / "Sound" / names[which]).string();
            switch (pick(9)) {
            case 0: {
                // 88201 is the closest miss, one frame more than the file holds.
                const char* values[] = {"90000000", "88201", "2147483647"};
                files[size_t(which)].attribute("end") = values[pick(3)];
                done.push_back("end past the file");
                break;
            }
            case 1: {
                // The range stays at least 88200 frames long, so even a start of 50000 takes it to
                // frame 138200.
                const char* values[] = {"88200", "100000", "50000"};
                files[size_t(which)].attribute("mstart") = values[pick(3)];
                done.push_back("media start past the range");
                break;
            }
            case 2: {
                // All four lie outside the 1 to 8 channels a project can have, 9 just past the
                // upper end.
                const char* values[] = {"0", "1000", "9", "-1"};
                root.attribute("channelnum") = values[pick(4)];
                done.push_back("project channels");
                break;
            }
            case 3: {
                const char* values[] = {"7", "0", "12", "64"};
                root.attribute("bitspersample") = values[pick(4)];
                done.push_back("project word length");
                break;
            }
            case 4: {
                const char* values[] = {"1", "1000", "6"};
                files[size_t(which)].attribute("channelnum") = values[pick(3)];
                done.push_back("segment channels");
                break;
            }
            case 5: {
                // The segment nested 257 to 400 groups deep.
                pugi::xml_node segment = files[size_t(which)].parent();
                // The outermost group goes in where the segment stands, so the segment has to stay
                // until then as the marker of the place.
                pugi::xml_node holder = segment.parent();
                pugi::xml_node group = holder.insert_child_before("soundsegmentgroup", segment);
                // The group above is level 1 and the loop adds the rest: a pick of 0 gives 257
                // levels, a pick of 143 gives 400.
                for (int level = 1, levels = 257 + pick(144); level < levels; ++level)
                    group = group.append_child("soundsegmentgroup");
                group.append_copy(segment);
                // The handle moves to the copy before the original is removed; a later damage to
                // the same file would otherwise write to a node that is gone.
                files[size_t(which)] = group.child("soundsegment").child("soundfile");
                holder.remove_child(segment);
                done.push_back("nesting");
                break;
            }
            case 6:
                // Removing a file that an earlier damage already took is no error, so the same
                // pick may come twice.
                fs::remove(sound);
                done.push_back("missing " + names[which]);
                break;
            case 7: {
                // Shorter or of another channel count (another word length plays as it is).
                const int kind = pick(2);
                // Kind 0 keeps two channels but holds half the frames, kind 1 keeps the length but
                // holds one channel.
                WriteRamp(sound, kind == 1 ? 1 : 2, 16, kind == 0 ? 44100 : 88200);
                done.push_back("replaced " + names[which]);
                break;
            }
            default:
                // Just noted here, since a parsed tree cannot hold broken text; it is done to the
                // bytes once the other damages are in.
                malformed = true;
                done.push_back("malformed text");
                break;
            }
        }
        std::ostringstream text;
        doc.save(text, "", pugi::format_raw | pugi::format_no_declaration);
        std::string bytes = text.str();
        if (malformed) {
            // Cut short, or a stray tag opener in the middle of the text.
            const size_t at = 20 + static_cast<size_t>(pick(static_cast<int>(bytes.size()) - 40));
            // The place lies between byte 20 and 21 bytes before the end. A cut there always loses
            // the root's closing tag, and the search for the next bracket always finds one,
            // because the text ends with it.
            bytes = pick(2) == 0 ? bytes.substr(0, at) : bytes.insert(bytes.find('>', at) + 1, "<<");
        }
        platform::testing::RegistrySandbox::WriteFile(file, bytes);
        std::string what;
        for (const std::string& damage : done)
            what += damage + "; ";
        SCOPED_TRACE("round " + std::to_string(round) + ": " + what);
        const auto before = FolderContents(album);

        EXPECT_EQ(controller.OpenProject(file.string()), nullptr) << "a damaged project opened";
        // One message even for three damages: the open stops at the first that it meets.
        ASSERT_EQ(box.shown.size(), 1u) << "one message for the damage";
        const std::string& message = box.shown[0].text;
        // Which damage is met first depends on the mix, so either name will do: the project file
        // for what is wrong in it, the full path of a sound file for one that is missing.
        bool named = message.find(file.string()) != std::string::npos;
        for (const std::string& name : names)
            named = named || message.find((album / "Sound" / name).string()) != std::string::npos;
        EXPECT_TRUE(named) << message;
        controller.NewDefaultProject();
        EXPECT_EQ(FolderContents(album), before) << "the open changed a file of the project";
    }
    std::cout << round << " damaged projects opened\n";
}

namespace {

// The resident memory of this process, in bytes.
int64_t ResidentBytes()
{
    // The first two numbers are the total and the resident size, both in pages, hence the page
    // size below. If the file cannot be read, both stay 0.
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

} // namespace

// A project's memory follows what plays, not what it holds: a project of 1,000 segments
// over one short file (each with its play buffers of the default size, 2 x 65,536 frames)
// opens within a few hundred megabytes, where a ring allocated for every segment and
// group would take more than a gigabyte.
TEST_F(RealProjectTest, AThousandSegmentsOpenWithoutAPlayBufferEach)
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    // Puts the default size back in place of the small one from SetUp; with 1024 frames the test
    // would pass even if each segment had its buffers.
    ASSERT_TRUE(reg.WriteDword("BufferSize", 65536, true));
    const fs::path album = sandbox.Root() / "Many";
    const fs::path file = album / "Many.smp";
    WriteRamp(album / "Sound" / "take.wav", 2, 16, 88200);
    std::string text = R"(<QVLDProject name="Many" encoding="PCM" channelnum="2" samplingrate="44100" )"
                       R"(bitspersample="16" bypass="0" version="2.1"><playlist/><song channelnum="2">)";
    // Segment i plays the 88 frames from i * 88 on. The last, 999, runs from 87912 to 88000 and so
    // stays within the 88200 frames of the file.
    for (int i = 0; i < 1000; ++i) {
        const std::string start = std::to_string(i * 88), end = std::to_string(i * 88 + 88);
        text += "<edittrack><soundsegment gain=\"1.000000\" MasterVol=\"1.000000\"><soundfile src=\"take.wav\" start=\"" +
                start + "\" end=\"" + end + "\" mstart=\"" + start + "\" channelnum=\"2\"/></soundsegment></edittrack>";
    }
    text += "</song></QVLDProject>";
    platform::testing::RegistrySandbox::WriteFile(file, text);

    // Measured after the text is built and the files are written, so the growth is that of the
    // open alone.
    const int64_t before = ResidentBytes();
    ILDProject* opened = controller.OpenProject(file.string());
    ASSERT_NE(opened, nullptr) << (box.shown.empty() ? "" : box.shown[0].text);
    auto* model = dynamic_cast<CLDModelProject*>(opened);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->Model().GetManager()->GetEditTrackCount(), 1000);
    const int64_t grown = ResidentBytes() - before;
    // The limit is 300 MB, and it is on the growth, not on the total, so memory still held from
    // earlier tests in the same process does not count.
    EXPECT_LT(grown, int64_t{300} << 20) << "the open took " << (grown >> 20) << " MB";
}
