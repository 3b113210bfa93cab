/*
 * Checks the work folder functions and CheckProjectSoundFiles against real files and a registry
 * kept in a temporary folder. The plain tests need no fixture; the disk tests add a temporary
 * folder and a sink that records messages, and the settings tests add environment variables that
 * move the registry hives and default folders into that folder. Values are written through
 * CBWRegistry or directly into the machine hive, then the functions run, and the results are
 * compared with the stored values, the disk and the recorded messages.
 */
#include "output/work/WorkFolders.h"

#include "model/helpers/CBWRegistry.h"
#include "model/helpers/PathHelpers.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "platform/registry/Registry.h"
#include "shell/common/tests/FakeMessageBoxSink.h"
#include "shell/prefs/CBWPreferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace {

// The temporary stream is closed at the end of the statement, so the file is complete when the
// function returns.
void Touch(const std::string& path)
{
    std::ofstream(path).put('x');
}

TEST(WorkFolders, FormatPlayTimeShowsHoursOnlyWhenThereAreAny)
{
    struct Case {
        int32_t count;
        int32_t perSecond;
        const char* text;
    };
    // The first row is one sample short of 3600 seconds and must stay at "59:59"; the second adds
    // that sample. 3661 seconds put a one into each field, and the last row covers a rate of 0.
    const Case cases[] = {
        {3599 * 44100 + 44099, 44100, "59:59"}, {3600 * 44100, 44100, "01:00:00"}, {360000, 1, "100:00:00"},
        {44099, 44100, "00:00"},                 {3661, 1, "01:01:01"},          {100, 0, "00:00"},
    };
    for (const Case& c : cases) {
        // The old content shows that the text is replaced and not appended to.
        std::string text = "old";
        EXPECT_EQ(FormatPlayTime(text, c.count, c.perSecond), c.text);
        EXPECT_EQ(text, c.text);
    }
}

TEST(WorkFolders, InvalidFileNameCharacters)
{
    // Each of the nine forbidden characters occurs in one of these names.
    for (const char* bad : {"a\\b", "a/b", "C:", "*", "why?", "\"q\"", "<", ">", "a|b"})
        EXPECT_TRUE(ContainsInvalidFileNameChar(bad)) << bad;
    // The empty name passes, as do names with UTF-8 characters of two and three bytes.
    for (const char* good : {"", "Take 1.wav", "caf\xc3\xa9 (2)", "\xe8\xa1\xa8"})
        EXPECT_FALSE(ContainsInvalidFileNameChar(good)) << good;
}

// googletest builds a new fixture for each test, so every test starts with its own folder and
// message sink.
class WorkFoldersOnDisk : public testing::Test {
protected:
    ScopedTempFolder m_dir;
    FakeMessageBoxSink m_box;
};

TEST_F(WorkFoldersOnDisk, EnumProjectFilesListsProjectFilesButNoFolders)
{
    // Only the first two may be listed: "A.SMP" checks that case is ignored, "x.smp.bak" has the
    // ending in the middle, and "folder.smp" has the right name but is a folder.
    Touch(m_dir / "b.smp");
    Touch(m_dir / "A.SMP");
    Touch(m_dir / "notes.txt");
    Touch(m_dir / "x.smp.bak");
    CreateFolderTree(m_dir / "folder.smp");
    std::vector<std::string> paths = {"stale"};
    // The trailing separator must not turn up twice in the paths compared below.
    EXPECT_EQ(EnumProjectFiles(m_dir.Path() + "/", paths), 2);
    EXPECT_EQ(paths, (std::vector<std::string>{m_dir / "A.SMP", m_dir / "b.smp"}));
    // The list still holds two paths here, so this also shows that a missing folder empties it.
    EXPECT_EQ(EnumProjectFiles(m_dir / "missing", paths), 0);
    EXPECT_TRUE(paths.empty());
}

TEST_F(WorkFoldersOnDisk, CheckProjectSoundFilesStopsAtTheFirstFileThatCannotBeOpened)
{
    const std::string sounds = m_dir / "Sound";
    CreateFolderTree(sounds);
    Touch(sounds + "/take.wav");
    Touch(m_dir / "elsewhere.wav");
    CreateFolderTree(sounds + "/folder.wav");
    m_box.texts[12023] = "Cannot open %s.";
    // Root may open a file whatever its mode, so the expected result for the locked file depends
    // on the user who runs the test.
    const bool root = ::geteuid() == 0;
    Touch(sounds + "/locked.wav");
    ::chmod((sounds + "/locked.wav").c_str(), 0);

    // A result of 0 marks a file that opens, -1 one that is missing or not given, and -2 one that
    // exists but cannot be used as a sound file.
    struct Case {
        const char* name;
        TProjectSoundFile file;
        int result;
        std::string message; // of a failing entry
    };
    const Case cases[] = {
        {"bare name in the sound folder", {"e1", "take.wav"}, 0, ""},
        {"full path used unchanged", {"e2", m_dir / "elsewhere.wav"}, 0, ""},
        {"missing bare name", {"e3", "gone.wav"}, -1, "Cannot open " + sounds + "/gone.wav."},
        {"missing folder", {"e4", m_dir / "no/take.wav"}, -1, "Cannot open " + m_dir / "no/take.wav."},
        {"element without a file", {"Segment 7", std::nullopt}, -1, "Cannot open Segment 7."},
        {"a folder is no sound file", {"e5", "folder.wav"}, -2, "Cannot open " + sounds + "/folder.wav."},
        {"unreadable file", {"e6", "locked.wav"}, root ? 0 : -2, root ? "" : "Cannot open " + sounds + "/locked.wav."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sink keeps its messages between the cases, and the count below is meant for one
        // case.
        m_box.shown.clear();
        // A file that opens lets the check go on to the missing last one.
        const TProjectSoundFile files[] = {{"ok", "take.wav"}, c.file, {"last", "gone-too.wav"}};
        // If the middle file opens, the check reaches "gone-too.wav" and reports that one with -1.
        // If not, the middle file's own result and message are expected.
        const int expected = c.result != 0 ? c.result : -1;
        const std::string message = c.result != 0 ? c.message : "Cannot open " + sounds + "/gone-too.wav.";
        EXPECT_EQ(CheckProjectSoundFiles(files, sounds), expected);
        // Exactly one message shows that the check stopped at the first failure, as the last file
        // would have added a second one. The assert also guards the access to shown[0].
        ASSERT_EQ(m_box.shown.size(), 1u);
        EXPECT_EQ(m_box.shown[0].text, message);
        EXPECT_EQ(m_box.shown[0].flags, MB_ICONEXCLAMATION);
    }

    // A file that another writer holds open still opens.
    const int writer = ::open((sounds + "/take.wav").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    const TProjectSoundFile held[] = {{"held", "take.wav"}};
    // Here the sound folder ends in a separator, unlike in the cases above, and the bare name must
    // still be found.
    EXPECT_EQ(CheckProjectSoundFiles(held, sounds + "/"), 0);
    ::close(writer);
}

// Settings live in hives in the fixture's folder; the default folders below its data
// home and its music folder.
class WorkFolderSettings : public WorkFoldersOnDisk {
protected:
    // The base class is built first, so m_dir exists when the variables are set from it. On the
    // way out the ScopedEnv members go before m_dir does.
    WorkFolderSettings()
        : m_user("QVLD_REGISTRY_USER_DIR", m_dir / "user"), m_machine("QVLD_REGISTRY_MACHINE_DIR", m_dir / "machine"),
          m_data("XDG_DATA_HOME", m_dir / "data"), m_config("XDG_CONFIG_HOME", m_dir / "config"),
          m_music("XDG_MUSIC_DIR", m_dir / "data")
    {
        CreateFolderTree(m_dir / "user");
        CreateFolderTree(m_dir / "machine");
        CreateFolderTree(m_dir / "data");
        m_box.texts[5002] = "settings not written";
        m_box.texts[65204] = "folder not made";
    }

    static CBWRegistry Key(const char* section)
    {
        CBWRegistry registry;
        registry.SetKey("Quenvar Corporation", "Marovane Loomdeck", section);
        return registry;
    }
    // The read result is dropped, so a value that is missing and one that is empty both compare
    // equal to "".
    static std::string Read(const char* section, const char* name)
    {
        std::string text;
        (void)Key(section).ReadStringHKCU(name, text);
        return text;
    }
    // The expectation inside makes a test fail when the preferences have no such default, instead
    // of comparing two empty strings.
    static std::string Default(const char* name)
    {
        std::string text;
        EXPECT_TRUE(CBWPreferences::GetValueOrDefault(name, text));
        return text;
    }

    ScopedEnv m_user, m_machine, m_data, m_config, m_music;
};

TEST_F(WorkFolderSettings, StoredWorkDirectoryIsTakenAsItIs)
{
    CBWRegistry settings = Key("Settings");
    ASSERT_TRUE(settings.WriteString("WorkDirectory", m_dir / "work", false));
    ASSERT_TRUE(settings.WriteString("SoundDirectory", "Sound", false));
    // No project name is stored, so the preset "kept" must come through unchanged.
    std::string work, project = "kept", sound;
    EXPECT_TRUE(GetWorkFolderSettings(work, project, sound));
    EXPECT_EQ(work, m_dir / "work");
    EXPECT_EQ(project, "kept");
    EXPECT_EQ(sound, "Sound");
    // A stored folder is neither created nor checked, and the temporary folder's default is not
    // recorded, because the function returns before those steps.
    EXPECT_FALSE(FolderExists(work));
    EXPECT_EQ(Read("Settings", "MasteringTempPath"), "");
    EXPECT_TRUE(m_box.shown.empty());
}

TEST_F(WorkFolderSettings, MissingWorkDirectoryGetsTheDefaultsRecordedAndCreated)
{
    // The user's own WAVE folder is stored beforehand and must survive while the other defaults
    // are recorded.
    ASSERT_TRUE(Key("Settings\\Output").WriteString("WaveFileOutputDir", "/music/out", false));
    platform::RegistryKey machine;
    ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                            "Software\\Quenvar Corporation\\Marovane Loomdeck\\Settings", machine),
              S_OK);
    // The size of 5 is the four letters and the closing zero. The user hive has no project name,
    // so this one from the machine hive is found.
    ASSERT_EQ(machine.SetValue("DefaultProjectName", platform::REG_SZ, "Song", 5), S_OK);

    std::string work, project, sound;
    EXPECT_TRUE(GetWorkFolderSettings(work, project, sound));
    EXPECT_EQ(work, Default("WorkDirectory"));
    EXPECT_EQ(project, "Song");
    EXPECT_TRUE(FolderExists(work));
    EXPECT_EQ(Read("Settings", "WorkDirectory"), work);
    EXPECT_EQ(Read("Settings", "MasteringTempPath"), Default("MasteringTempPath"));
    EXPECT_EQ(Read("Settings\\Output", "WaveFileOutputDir"), "/music/out");
    EXPECT_TRUE(m_box.shown.empty());

    // An empty work directory must count as missing; otherwise the function would return early and
    // the deleted WAVE folder would not get its default.
    ASSERT_TRUE(Key("Settings").WriteString("WorkDirectory", "", false));
    ASSERT_TRUE(Key("Settings\\Output").DeleteValue("WaveFileOutputDir"));
    EXPECT_TRUE(GetWorkFolderSettings(work, project, sound));
    EXPECT_EQ(Read("Settings\\Output", "WaveFileOutputDir"), Default("DefaultWaveFileOutputDir"));
}

TEST_F(WorkFolderSettings, AWorkDirectoryThatCannotBeMadeIsReported)
{
    // The registry can be written here and just the folder cannot be made, so the folder message
    // is the one expected.
    const std::string work = Default("WorkDirectory");
    // A plain file in the way of the default folder.
    Touch(PathWithoutBackslash(work));
    std::string dir, project, sound;
    EXPECT_FALSE(GetWorkFolderSettings(dir, project, sound));
    ASSERT_EQ(m_box.shown.size(), 1u);
    EXPECT_EQ(m_box.shown[0].text, "folder not made");
    EXPECT_EQ(m_box.shown[0].flags, MB_ICONSTOP);
}

TEST_F(WorkFolderSettings, ADefaultThatCannotBeRecordedIsReported)
{
    Touch(m_dir / "plain");
    // The hive's path lies below a plain file, so no folder can exist there and the write must
    // fail. This variable takes the place of the fixture's until the test ends.
    ScopedEnv unwritable("QVLD_REGISTRY_USER_DIR", m_dir / "plain/user");
    std::string dir, project, sound;
    EXPECT_FALSE(GetWorkFolderSettings(dir, project, sound));
    ASSERT_EQ(m_box.shown.size(), 1u);
    EXPECT_EQ(m_box.shown[0].text, "settings not written");
    EXPECT_EQ(m_box.shown[0].flags, MB_ICONSTOP);
    // Recording comes before creating, so a failed write must leave no folder.
    EXPECT_FALSE(FolderExists(Default("WorkDirectory")));
}

TEST_F(WorkFolderSettings, GetWorkDirectoryEndsInOneSeparatorOrFallsBackToTheDefault)
{
    std::string text;
    // The failure code still comes with a usable text, the default folder.
    EXPECT_EQ(GetWorkDirectory(text), E_FAIL);
    EXPECT_EQ(text, Default("WorkDirectory"));
    ASSERT_TRUE(Key("Settings").WriteString("WorkDirectory", "/work/projects//", false));
    EXPECT_EQ(GetWorkDirectory(text), S_OK);
    EXPECT_EQ(text, "/work/projects/");
}

TEST_F(WorkFolderSettings, AudioBufferSettingsReadOverTheCallersValues)
{
    // No key exists in either hive yet, so the first call must give false.
    uint32_t channel = 2, count = 3, size = 4096;
    EXPECT_FALSE(ReadAudioBufferSettings(channel, count, size));
    const uint32_t six = 6;
    ASSERT_TRUE(Key("Settings").WriteDword("Channel", six, false));
    platform::RegistryKey machine;
    ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                            "Software\\Quenvar Corporation\\Marovane Loomdeck\\Settings", machine),
              S_OK);
    // Channel lies in the user hive and BufferNum in the machine hive, which shows that each value
    // is looked up on its own. BufferSize is in neither and keeps 4096.
    const uint32_t eight = 8;
    ASSERT_EQ(machine.SetValue("BufferNum", platform::REG_DWORD, &eight, 4), S_OK);
    EXPECT_TRUE(ReadAudioBufferSettings(channel, count, size));
    EXPECT_EQ(channel, 6u);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(size, 4096u);
}

} // namespace
