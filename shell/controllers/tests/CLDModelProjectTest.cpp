#include "shell/controllers/CLDModelProject.h"

#include "model/helpers/CBWRegistry.h"
#include "model/nodes/CMtManager.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "shell/common/tests/FakeMessageBoxSink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(ModelProject, SavesAndLoadsThroughTheProjectFile)
{
    platform::testing::RegistrySandbox sandbox{false};
    const fs::path file = sandbox.Root() / "Album" / "Album.smp";
    CLDModelProject saved;
    saved.SetName("Album");
    saved.SetAudioFormat({2, 24, 96000});
    ASSERT_EQ(saved.Save(file.string()), S_OK);

    CLDModelProject loaded;
    ASSERT_EQ(loaded.Load(file.string()), S_OK);
    EXPECT_EQ(loaded.GetName(), "Album");
    EXPECT_EQ(loaded.GetMode(), 1);
    EXPECT_EQ(loaded.GetAudioFormat(), (LDAudioFormat{2, 24, 96000}));
    EXPECT_EQ(loaded.GetFolder(), file.parent_path().string());
    EXPECT_EQ(loaded.GetFileName(), "Album.smp");

    std::ofstream(sandbox.Root() / "broken.smp") << "<QVLDProject";
    EXPECT_EQ(CLDModelProject().Load((sandbox.Root() / "broken.smp").string()), E_FAIL);
    std::ofstream(sandbox.Root() / "other.smp") << "<Other/>";
    EXPECT_EQ(CLDModelProject().Load((sandbox.Root() / "other.smp").string()), E_UNEXPECTED);

    if (::geteuid() != 0) { // root may write anywhere
        fs::create_directories(sandbox.Root() / "locked");
        fs::permissions(sandbox.Root() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(saved.Save((sandbox.Root() / "locked" / "x.smp").string()), E_ACCESSDENIED);
        fs::permissions(sandbox.Root() / "locked", fs::perms::owner_all);
    }
}

// A silent 16-bit stereo WAVE file of 100 frames at 44100 Hz.
void WriteWave(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&out](uint32_t v) { out.put(char(v)).put(char(v >> 8)).put(char(v >> 16)).put(char(v >> 24)); };
    auto u16 = [&out](uint16_t v) { out.put(char(v)).put(char(v >> 8)); };
    const uint32_t bytes = 100 * 4;
    out << "RIFF";
    u32(36 + bytes);
    out << "WAVEfmt ";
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
    CMtManager* manager = project.Model().GetManager();
    int track = -1;
    ASSERT_EQ(manager->AddEditTrack(&track, 2, 0, 0), S_OK);
    auto segment = manager->CreateSoundSegment();
    auto file = std::make_unique<CBWSoundFile>(project.Model().GetSoundDirectory());
    ASSERT_EQ(file->SetFileName(name), S_OK);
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
        const fs::path root = sandbox.Root() / std::to_string(n++);
        const fs::path projectFile = root / "Album" / "Album.smp";
        const fs::path inSound = root / "Album" / "Sound" / "a.wav";
        const fs::path elsewhere = root / "Takes" / "b.wav";
        WriteWave(inSound);
        WriteWave(elsewhere);
        {
            CLDModelProject saved;
            saved.SetSoundFolderName("Sound");
            saved.SetFolder(projectFile.parent_path().string());
            AddSegment(saved, "a.wav");
            AddSegment(saved, elsewhere.string());
            ASSERT_EQ(saved.Save(projectFile.string()), S_OK);
        }
        c.beforeLoad(inSound, elsewhere);
        CLDModelProject loaded;
        loaded.SetSoundFolderName("Sound");
        ASSERT_EQ(loaded.Load(projectFile.string()), S_OK);
        ASSERT_EQ(loaded.Model().GetManager()->GetEditTrackCount(), 2);
        c.afterLoad(inSound, elsewhere);

        EXPECT_EQ(loaded.CheckSoundFiles(), c.ok);
        if (c.ok) {
            EXPECT_TRUE(box.shown.empty());
        } else {
            ASSERT_EQ(box.shown.size(), 1u);
            EXPECT_EQ(box.shown[0].text, "Cannot open " + (c.namesBareFile ? inSound : elsewhere).string() + ".");
            EXPECT_EQ(box.shown[0].flags & MB_ICONMASK, MB_ICONEXCLAMATION);
        }
    }
}

} // namespace
