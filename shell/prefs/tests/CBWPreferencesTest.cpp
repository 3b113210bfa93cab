/*
 * Runs the preference readers, the default folders and the level migration against a sandboxed
 * registry, with the data and home folders placed below the sandbox root. The fixture redirects
 * the environment variables before each test and puts them back afterwards. A test seeds the
 * machine hive through PutMachine or PutMachineDword and the user's values through Key, then calls
 * CBWPreferences or the table readers and compares the resulting texts. Seeding has to come before
 * the call it should influence, and a case that writes the same value again replaces the one
 * before it.
 */
#include "shell/prefs/CBWPreferences.h"
#include "shell/prefs/PreferenceValues.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "shell/common/tests/FakeMessageBoxSink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace {

class CBWPreferencesTest : public testing::Test {
protected:
    // Built before SetUp, which needs Root(), and destroyed after TearDown, when the variables no
    // longer point below it.
    platform::testing::RegistrySandbox sandbox{false};
    FakeMessageBoxSink messages;
    std::string savedData;
    // Tells an unset variable from one set to an empty text; savedData is empty in both cases.
    bool hadData = false;

    // The home folder's variables as the test found them.
    std::vector<std::pair<const char*, std::optional<std::string>>> savedHome;

    void SetUp() override
    {
        // The text is copied because a later setenv may invalidate the pointer getenv returned.
        if (const char* d = std::getenv("XDG_DATA_HOME")) {
            hadData = true;
            savedData = d;
        }
        std::filesystem::create_directories(sandbox.Root() / "data");
        ::setenv("XDG_DATA_HOME", (sandbox.Root() / "data").c_str(), 1);
        // Each value is read before the first of these variables is changed. An empty optional
        // stands for "was not set", so that TearDown removes the variable again instead of leaving
        // it empty. Keeping the names as plain pointers works because they are string literals.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_MUSIC_DIR"}) {
            const char* value = std::getenv(name);
            savedHome.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", Home().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (Home() + "/.config").c_str(), 1);
        ::unsetenv("XDG_MUSIC_DIR");
    }
    void TearDown() override
    {
        if (hadData)
            ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        for (const auto& [name, value] : savedHome) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    // Only a path: SetUp creates the data folder but not this one.
    std::string Home() const { return (sandbox.Root() / "home").string(); }

    // The program's key for one section. Tests write through it with a last argument of false and
    // read the same text back with ReadStringHKCU.
    static CBWRegistry Key(const char* section)
    {
        CBWRegistry reg;
        reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", section);
        return reg;
    }
    // A failed ASSERT leaves only this helper, not the calling test, and needs the function to
    // return void.
    static void PutMachine(const char* section, const char* name, const std::string& text)
    {
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                                std::string("Software\\Quenvar Corporation\\Marovane Loomdeck\\") + section, key),
                  S_OK);
        // The size counts the terminating null: "0.10000" has seven characters and is stored as
        // eight bytes.
        ASSERT_EQ(key.SetValue(name, platform::REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1)), S_OK);
    }
    static void PutMachineDword(const char* section, const char* name, uint32_t value)
    {
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                                std::string("Software\\Quenvar Corporation\\Marovane Loomdeck\\") + section, key),
                  S_OK);
        ASSERT_EQ(key.SetValue(name, platform::REG_DWORD, &value, 4), S_OK);
    }
    std::string Data() const { return (sandbox.Root() / "data").string(); }
};

// Two rounds: first with nothing in the machine hive, so the built-in values show, then with
// machine values laid over them. Names match regardless of case, as "channel" and "Channel" show.
TEST_F(CBWPreferencesTest, DefaultsComeFromTheMachineSettingsElseTheBuiltInTable)
{
    struct Case {
        const char* name;
        bool ok;
        std::string text;
    };
    const std::vector<Case> bare = {
        {"MaxRecordingTime", true, "120"}, {"channel", true, "2"},     {"AutoLevelArrangeTime", false, ""},
        {"SynchroLevel", true, "0.05154"}, {"FrequencyAsio", true, "44100"},
        {"WorkDirectory", true, Home() + "/Music/Marovane Loomdeck"},
        {"DefaultWaveFileOutputDir", true, Home() + "/Music/Marovane Loomdeck Output"},
    };
    for (const Case& c : bare) {
        // Starting from "junk" proves that a failed lookup clears the text: AutoLevelArrangeTime
        // has no default here and must give false and "".
        std::string out = "junk";
        EXPECT_EQ(CBWPreferences::GetValueOrDefault(c.name, out), c.ok) << c.name;
        EXPECT_EQ(out, c.text) << c.name;
    }

    // A number comes back as decimal text, so 6 replaces the built-in "2" as "6".
    PutMachineDword("Settings", "Channel", 6);
    PutMachine("Settings", "SynchroLevel", "0.10000"); // machine defaults all live in "Settings"
    // An empty machine text does not count as a default, so the built-in "30" is expected.
    PutMachine("Settings", "AutoStopTime", "");
    PutMachine("Settings\\Record", "AutoStopLevel", "0.2");
    const std::vector<Case> machine = {
        {"Channel", true, "6"},
        {"SynchroLevel", true, "0.10000"},
        {"AutoStopTime", true, "30"},
        {"AutoStopLevel", true, "0.05154"},
    };
    for (const Case& c : machine) {
        std::string out;
        EXPECT_EQ(CBWPreferences::GetValueOrDefault(c.name, out), c.ok) << c.name;
        EXPECT_EQ(out, c.text) << c.name;
    }
}

// A machine name is accepted only when it stays below the data folder. A drive path, an absolute
// path, one that climbs with ".." and an empty name each fall back to "Marovane Loomdeck/Temp",
// while "Studio Temp" is joined straight to the data folder.
TEST_F(CBWPreferencesTest, MachineFolderNamesMustStayRelative)
{
    struct Case {
        const char* machineName;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"D:\\Work", Data() + "/Marovane Loomdeck/Temp"},
        {"/srv/work", Data() + "/Marovane Loomdeck/Temp"},
        {"../../etc", Data() + "/Marovane Loomdeck/Temp"},
        {"", Data() + "/Marovane Loomdeck/Temp"},
        {"Studio Temp", Data() + "/Studio Temp"},
    };
    for (const Case& c : cases) {
        PutMachine("Settings", "DefaultMasteringTempDirName", c.machineName);
        std::string out;
        EXPECT_TRUE(CBWPreferences::GetDefaultFolder(out, 2)) << c.machineName;
        EXPECT_EQ(out, c.folder) << c.machineName;
    }
    // 4 is no folder number: the call fails and must also clear the old text.
    std::string out = "junk";
    EXPECT_FALSE(CBWPreferences::GetDefaultFolder(out, 4));
    EXPECT_EQ(out, "");
}

// The order of sources is the user-dirs.dirs file, then XDG_MUSIC_DIR, then "Music" in the home
// folder. In the file, $HOME is expanded, blanks before the name are accepted and a closing slash
// is dropped, so "/srv/music/" gives "/srv/music/Marovane Loomdeck". A relative entry is ignored.
TEST_F(CBWPreferencesTest, ProjectsAndOutputGoBelowTheMusicFolderOfTheUserDirectories)
{
    struct Case {
        const char* what;
        const char* userDirs;  // null: no file
        const char* variable;  // XDG_MUSIC_DIR, or null
        std::string music;
    };
    const std::vector<Case> cases = {
        {"below the home folder", "XDG_MUSIC_DIR=\"$HOME/Audio\"\n", nullptr, Home() + "/Audio"},
        {"absolute, among others", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n  XDG_MUSIC_DIR=\"/srv/music/\"\n",
         nullptr, "/srv/music"},
        {"a relative name is no folder", "XDG_MUSIC_DIR=\"Audio\"\n", nullptr, Home() + "/Music"},
        {"the file before the variable", "XDG_MUSIC_DIR=\"$HOME/Audio\"\n", "/mnt/music", Home() + "/Audio"},
        {"the variable without the file", nullptr, "/mnt/music", "/mnt/music"},
        {"neither", nullptr, nullptr, Home() + "/Music"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path file = Home() + "/.config/user-dirs.dirs";
        // Removing a missing file is no error. Without this step a case that has no file would
        // still read the one from the case before.
        std::filesystem::remove(file);
        if (c.userDirs != nullptr)
            platform::testing::RegistrySandbox::WriteFile(file, c.userDirs);
        if (c.variable != nullptr)
            ::setenv("XDG_MUSIC_DIR", c.variable, 1);
        else
            ::unsetenv("XDG_MUSIC_DIR");
        std::string out;
        ASSERT_TRUE(CBWPreferences::GetDefaultFolder(out, 1));
        EXPECT_EQ(out, c.music + "/Marovane Loomdeck");
        ASSERT_TRUE(CBWPreferences::GetDefaultFolder(out, 3));
        EXPECT_EQ(out, c.music + "/Marovane Loomdeck Output");
        // Folder 2 lies below the data folder, so no music setting may move it.
        ASSERT_TRUE(CBWPreferences::GetDefaultFolder(out, 2));
        EXPECT_EQ(out, Data() + "/Marovane Loomdeck/Temp");
    }
}

// "5" is a whole percentage and becomes 5 / 100, written with five decimals. "0.05154" is already
// a fraction and an empty text has nothing to convert, so both stay as they are.
TEST_F(CBWPreferencesTest, MigrationRewritesOnlyWholePercentages)
{
    struct Case {
        const char* section;
        const char* name;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"Settings\\Record", "SynchroLevel", "5", "0.05000"},
        {"Settings\\Record", "AutoStopLevel", "0.05154", "0.05154"},
        {"Settings", "TrackBoundaryJudgeLevel", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Key(c.section).WriteString(c.name, c.before, false));
    // One run handles all the cases, so each needs a value of its own and must be stored
    // beforehand.
    CBWPreferences::MigrateLevelValues();
    for (const Case& c : cases) {
        std::string text;
        EXPECT_TRUE(Key(c.section).ReadStringHKCU(c.name, text));
        EXPECT_EQ(text, c.after) << c.name;
    }
    EXPECT_TRUE(messages.shown.empty());
}

// Both stored values need rewriting and neither can be written. Two messages are expected, which
// shows that the first failure does not end the migration.
TEST_F(CBWPreferencesTest, MigrationThatCannotWriteShowsTheErrorAndKeepsTheOldText)
{
    messages.texts[5002] = "cannot write";
    EXPECT_TRUE(Key("Settings\\Record").WriteString("SynchroLevel", "5", false));
    EXPECT_TRUE(Key("Settings").WriteString("TrackBoundaryJudgeLevel", "7", false));
    // A folder where the hive's lock file belongs makes every change fail; reads still work.
    const std::string lock = platform::RegistryHivePath(platform::RegistryHive::CurrentUser) + ".lock";
    // The writes above must come first, since they need a working lock. A leftover lock file has
    // to go as well, because create_directory fails where a plain file has the name.
    std::filesystem::remove(lock);
    std::filesystem::create_directory(lock);
    CBWPreferences::MigrateLevelValues();
    // ASSERT, because the next lines index into the list.
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_EQ(messages.shown[0].text, "cannot write");
    // The mask picks out the icon bits, so the test does not depend on the message's buttons.
    EXPECT_EQ(messages.shown[0].flags & MB_ICONMASK, MB_ICONSTOP);
    std::string text;
    EXPECT_TRUE(Key("Settings\\Record").ReadStringHKCU("SynchroLevel", text));
    EXPECT_EQ(text, "5");
}

// Unlike GetValueOrDefault, these readers also look at the user's value, and each table row has
// its own section and default. AutoLevelArrangeTime therefore gives "60" here but fails there.
TEST_F(CBWPreferencesTest, TableReadersApplyEachValuesHivesAndDefaultRule)
{
    PutMachineDword("Settings", "PluginFolderMaxPath", 0);
    PutMachineDword("Settings\\Output", "AutoEject", 1);
    PutMachine("Settings\\Record", "SynchroLevel", "0.9"); // not in "Settings": not a default
    EXPECT_TRUE(Key("Settings\\Record").WriteString("AutoStopTime", "", false));
    EXPECT_TRUE(Key("Settings\\Record").WriteString("MaxRecordingTime", "90", false));

    struct Case {
        const char* section;
        const char* name;
        bool ok;
        const char* text;
    };
    // A machine value of 0 for PluginFolderMaxPath is not taken, so "249" is used; an empty user
    // text for AutoStopTime likewise gives "30". The user's "90" wins over the default "120".
    // DriverName fails and leaves the caller's text untouched, where GetValueOrDefault would clear
    // it.
    const Case cases[] = {
        {"Settings", "PluginFolderMaxPath", true, "249"},
        {"Settings\\Output", "AutoEject", true, "1"},
        {"Settings\\Import", "FileCopy", true, "1"},
        {"Settings\\Record", "SynchroLevel", true, "0.05154"},
        {"Settings\\Record", "AutoStopTime", true, "30"},
        {"Settings\\Record", "MaxRecordingTime", true, "90"},
        {"Settings", "AutoLevelArrangeTime", true, "60"},
        {"Settings\\Play Record\\Audio Driver\\DSD", "DriverName", false, "junk"},
    };
    for (const Case& c : cases) {
        const PreferenceValue* value = FindPreferenceValue(c.section, c.name);
        ASSERT_NE(value, nullptr) << c.name;
        std::string out = "junk";
        EXPECT_EQ(ReadPreference(*value, out), c.ok) << c.name;
        EXPECT_EQ(out, c.text) << c.name;
    }

    // Section and name are both found in any case. The level is then written with five decimals:
    // 0.0515411 becomes "0.05154".
    const PreferenceValue* level = FindPreferenceValue("settings\\record", "synchrolevel");
    ASSERT_NE(level, nullptr);
    EXPECT_TRUE(WritePreferenceLevel(*level, 0.0515411));
    const PreferenceValue* time = FindPreferenceValue("Settings\\Record", "AutoStopTime");
    EXPECT_TRUE(WritePreferenceNumber(*time, 45));
    std::string text;
    EXPECT_TRUE(Key("Settings\\Record").ReadStringHKCU("SynchroLevel", text));
    EXPECT_EQ(text, "0.05154");
    int number = 0;
    // The number just written takes the place of the empty text stored at the start, so the
    // default 30 no longer applies.
    EXPECT_TRUE(ReadPreferenceNumber(*time, number));
    EXPECT_EQ(number, 45);
    // An unknown name gives null, so the result must be checked before it is dereferenced.
    EXPECT_EQ(FindPreferenceValue("Settings", "NoSuchValue"), nullptr);
}

} // namespace
