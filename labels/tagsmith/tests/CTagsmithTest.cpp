/*
 * Runs CTagsmith against a fake label program, a shell script that records its arguments, with the
 * registry and the data folder redirected into a temporary folder. A test writes registry values
 * to "install" the program, sets names, and then calls Initialize, IsLabelProgramAvailable and
 * StartLabelProgram in that order. What happened is judged from the return values, the recorded
 * arguments and the XML file they point to. The label names are shared by the whole process, so
 * the fixture resets them before each test.
 */
#include "labels/tagsmith/CTagsmith.h"

#include "labels/content/tests/LabelTempFolder.h"
#include "labels/tagsmith/TagsmithNames.h"
#include "platform/module/Module.h"
#include "platform/registry/Registry.h"
#include "platform/tests/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace labels {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegistryKey;

constexpr const char* kFotheron = "Software\\Quenvar Corporation\\Fotheron Studio\\Label";
constexpr const char* kPrintvane = "Software\\Quenvar Corporation\\Printvane\\Labelvane";

// A file that is missing or cannot be opened gives an empty string, so a failed run shows up in
// the caller's expectations.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns void because ASSERT_EQ needs it; a failed assertion leaves only this helper, and the
// calling test goes on. The size passed is one more than the text length, so that the stored
// REG_SZ data includes its terminating zero.
void SetString(const char* key, const char* name, const std::string& value)
{
    RegistryKey handle;
    ASSERT_EQ(RegistryKey::Create(RegistryHive::LocalMachine, key, handle), S_OK);
    ASSERT_EQ(handle.SetValue(name, platform::REG_SZ, value.c_str(), static_cast<uint32_t>(value.size() + 1)), S_OK);
}

void SetDword(const std::string& key, const char* name, uint32_t value)
{
    RegistryKey handle;
    ASSERT_EQ(RegistryKey::Create(RegistryHive::LocalMachine, key, handle), S_OK);
    ASSERT_EQ(handle.SetValue(name, platform::REG_DWORD, &value, sizeof value), S_OK);
}

// Opening the empty subkey gives the root of the hive. The result of the delete is ignored because
// the key need not exist, as before the first case of a table.
void DeleteKey(const char* key)
{
    RegistryKey root;
    ASSERT_EQ(RegistryKey::Open(RegistryHive::LocalMachine, "", root), S_OK);
    (void)root.DeleteSubKey(key);
}

class CTagsmithTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ResetTagsmithNames();
        fs::create_directories(m_programFolder);
        // Both hives and the data folder must be redirected before a test touches them, otherwise
        // the tests would read and write the real user's settings.
        m_environment.Set("QVLD_REGISTRY_MACHINE_DIR", (m_temp.Path() / "machine").string());
        m_environment.Set("QVLD_REGISTRY_USER_DIR", (m_temp.Path() / "user").string());
        m_environment.Set("XDG_DATA_HOME", m_data.string());
        // The fake label program writes its argument vector, one a line, then moves
        // the list into place so that a reader never sees half of it.
        const fs::path script = m_programFolder / "Labelvane.exe";
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete before it can be started. "$0" makes the program's own path the first recorded
        // line.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << m_record.string()
                              << ".part'\nmv '" << m_record.string() << ".part' '" << m_record.string() << "'\n";
        // Replaces the whole mode: the owner may execute the script, and neither group nor others
        // may write it. The case of a program others may replace adds just that one bit.
        fs::permissions(script, fs::perms::owner_all);
    }
    void TearDown() override { m_environment.Restore(); }

    // RootPath names the folder that holds the program, whereas the LabelPath value used with the
    // other key names the program file itself.
    void InstallPrintvane(uint32_t validVersion = 0)
    {
        SetString(kPrintvane, "RootPath", m_programFolder.string());
        SetDword(std::string(kPrintvane) + "\\ValidTemplate", "ValidVersion1", validVersion);
    }

    static void SetNamesAsTheOutputBackEnd(CTagsmith& tagsmith)
    {
        tagsmith.SetWorkFolderName("Quenvar Corporation\\Marovane Loomdeck");
        tagsmith.SetExportFolderName("Export");
        tagsmith.SetFileNameFormat("QVLD%8.8X%8.8X%s");
        tagsmith.SetLabelProgramName("Labelvane.exe");
    }

    // The argument vector the fake program received, one a line.
    std::string WaitForRecord() const
    {
        // Polls for at most 1000 times 10 ms, about ten seconds. After that the record reads as
        // empty and the test fails instead of hanging.
        for (int i = 0; i < 1000 && !fs::exists(m_record); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ReadFile(m_record);
    }

    // Must stay the first member: the paths below are initialized from it in order of declaration.
    test::LabelTempFolder m_temp;
    fs::path m_data = m_temp.Path() / "data";
    platform::testing::ScopedEnvironment m_environment;
    fs::path m_programFolder = m_temp.Path() / "program";
    fs::path m_record = m_temp.Path() / "arguments";
};

TEST_F(CTagsmithTest, AvailabilityFollowsTheInstalledProgram)
{
    // The install functions are lambdas without captures, so they convert to plain function
    // pointers and get the fixture as an argument.
    struct Case {
        const char* what;
        void (*install)(CTagsmithTest&);
        int expected;
    };
    const Case cases[] = {
        {"printvane only, version 0", [](CTagsmithTest& t) { t.InstallPrintvane(0); }, 1},
        {"version as text counts as missing",
         [](CTagsmithTest& t) {
             SetString(kPrintvane, "RootPath", t.m_programFolder.string());
             SetString((std::string(kPrintvane) + "\\ValidTemplate").c_str(), "ValidVersion1", "0");
         },
         0},
        {"program refusing minor 0", [](CTagsmithTest& t) { t.InstallPrintvane(0xFFFFFFFFu); }, 0},
        {"missing label path falls back to the root path",
         [](CTagsmithTest& t) {
             t.InstallPrintvane(3);
             SetString(kFotheron, "LabelPath", (t.m_programFolder / "gone.exe").string());
             SetDword(std::string(kFotheron) + "\\ValidTemplate", "ValidVersion1", 0);
         },
         1},
        {"label path alone",
         [](CTagsmithTest& t) {
             SetString(kFotheron, "LabelPath", (t.m_programFolder / "Labelvane.exe").string());
             SetDword(std::string(kFotheron) + "\\ValidTemplate", "ValidVersion1", 0);
         },
         1},
        {"fotheron key without its template key hides printvane's",
         [](CTagsmithTest& t) {
             // A single unrelated value is enough to create the key; its presence alone keeps the
             // valid Printvane entry from counting.
             t.InstallPrintvane(0);
             SetString(kFotheron, "Other", "x");
         },
         0},
        {"nothing installed", [](CTagsmithTest&) {}, 0},
        {"machine settings a group may change name no program",
         [](CTagsmithTest& t) {
             // The install comes first because it creates the settings on disk whose permissions
             // are changed next.
             t.InstallPrintvane(0);
             fs::permissions(platform::RegistryHivePath(platform::RegistryHive::LocalMachine), fs::perms::group_write,
                             fs::perm_options::add);
         },
         0},
        {"a program others may replace is not started",
         [](CTagsmithTest& t) {
             t.InstallPrintvane(0);
             fs::permissions(t.m_programFolder / "Labelvane.exe", fs::perms::others_write, fs::perm_options::add);
         },
         0},
    };
    for (const Case& c : cases) {
        // All cases share one fixture, so keys and permission bits left by the previous case are
        // undone before the next install.
        DeleteKey("Software");
        std::error_code ec; // the settings file may not exist yet
        fs::permissions(platform::RegistryHivePath(platform::RegistryHive::LocalMachine), fs::perms::group_write,
                        fs::perm_options::remove, ec);
        fs::permissions(m_programFolder / "Labelvane.exe", fs::perms::others_write, fs::perm_options::remove, ec);
        c.install(*this);
        CTagsmith tagsmith;
        ASSERT_EQ(tagsmith.Initialize(), 1);
        EXPECT_EQ(tagsmith.IsLabelProgramAvailable(), c.expected) << c.what;
    }
}

TEST_F(CTagsmithTest, ChecksAreKeptUntilTheNextInitialize)
{
    InstallPrintvane();
    CTagsmith tagsmith;
    ASSERT_EQ(tagsmith.Initialize(), 1); // makes the built-in work folder
    ASSERT_EQ(tagsmith.IsLabelProgramAvailable(), 1);

    // The export folder stays under the work folder that was current at the first check.
    SetNamesAsTheOutputBackEnd(tagsmith);
    // Removes the installation behind the object's back; the answer stays 1 because the earlier
    // check is kept.
    DeleteKey("Software");
    EXPECT_EQ(tagsmith.IsLabelProgramAvailable(), 1);
    ASSERT_EQ(tagsmith.StartLabelProgram(), 1);
    const std::string record = WaitForRecord();
    // The path holds the built-in work folder, not the one set above, since the first check ran
    // before the names changed.
    EXPECT_NE(record.find("/Quenvar Corporation/Kessin Zizerer/Export/QVLD"), std::string::npos) << record;

    // Initialize drops the kept checks, so the deleted keys are noticed now.
    ASSERT_EQ(tagsmith.Initialize(), 1);
    EXPECT_EQ(tagsmith.IsLabelProgramAvailable(), 0);
    EXPECT_EQ(tagsmith.StartLabelProgram(), 0);
}

TEST_F(CTagsmithTest, UnsafeNamesMakeNoFileOutsideTheExportFolder)
{
    InstallPrintvane();
    struct Case {
        const char* work;
        const char* exportName;
        const char* format;
        int available;
    };
    // The first two cases fail on a folder name that climbs with "..", so the program is not even
    // available. The third has good folders and is refused only at the start, because of its file
    // name format.
    const Case cases[] = {
        {"Quenvar Corporation\\..\\..\\x", "Export", "QVLD%8.8X%8.8X%s", 0},
        {"Quenvar Corporation\\Marovane Loomdeck", "..", "QVLD%8.8X%8.8X%s", 0},
        {"Quenvar Corporation\\Marovane Loomdeck", "Export", "%s%n%X", 1},
    };
    for (const Case& c : cases) {
        ResetTagsmithNames();
        CTagsmith tagsmith;
        tagsmith.SetWorkFolderName(c.work);
        tagsmith.SetExportFolderName(c.exportName);
        tagsmith.SetFileNameFormat(c.format);
        ASSERT_EQ(tagsmith.Initialize(), 1);
        EXPECT_EQ(tagsmith.IsLabelProgramAvailable(), c.available) << c.work << " " << c.exportName;
        EXPECT_EQ(tagsmith.StartLabelProgram(), 0);
    }
    EXPECT_FALSE(fs::exists(m_record));
    // The first work folder would resolve to this path: from data/Quenvar Corporation, two steps
    // up lead to the temporary folder, and then x.
    EXPECT_FALSE(fs::exists(m_temp.Path() / "x"));
}

TEST_F(CTagsmithTest, LoadedLibraryHandsTheAlbumToTheLabelProgram)
{
    InstallPrintvane();
    // Declared before the object is created, so the library stays loaded until after the object is
    // destroyed.
    std::unique_ptr<platform::Module> module;
    ASSERT_EQ(platform::Module::Load(QVLD_TAGSMITH_LIBRARY, module), S_OK);
    auto* create = module->Function<CTagsmith*()>("CreateInstance");
    auto* destroy = module->Function<void(void*)>("DestroyInstance");
    ASSERT_NE(create, nullptr);
    ASSERT_NE(destroy, nullptr);

    CTagsmith* tagsmith = create();
    ASSERT_NE(tagsmith, nullptr);
    ASSERT_EQ(tagsmith->Initialize(), 1);
    tagsmith->ClearContent();
    SetNamesAsTheOutputBackEnd(*tagsmith);
    // The output back end's work folder only exists once something made it.
    fs::create_directories(m_data / "Quenvar Corporation" / "Marovane Loomdeck");
    ASSERT_EQ(tagsmith->IsLabelProgramAvailable(), 1);
    tagsmith->SetAlbumName("Blue");
    tagsmith->SetAlbumArtist("Ann");
    tagsmith->SetAlbumGenre("Jazz");
    for (int i = 1; i <= 20; ++i) {
        const std::string name = "Take " + std::to_string(i);
        // The name string dies with each pass, so finding "Take 20" in the XML later also shows
        // that the text was copied. A null genre is accepted.
        const TagsmithTrackInfo track{name.c_str(), "Ann", nullptr, 60 * i};
        ASSERT_EQ(tagsmith->AddTrack(&track), 1);
    }
    EXPECT_EQ(tagsmith->AddTrack(nullptr), 0);
    ASSERT_EQ(tagsmith->StartLabelProgram(), 1);
    // The object is gone before the record is read: the started program and its file must not
    // depend on it.
    tagsmith->Uninitialize();
    destroy(tagsmith);
    destroy(nullptr);

    const fs::path exportFolder = m_data / "Quenvar Corporation" / "Marovane Loomdeck" / "Export";
    std::istringstream record(WaitForRecord());
    std::string program, option, file, extra;
    std::getline(record, program);
    std::getline(record, option);
    std::getline(record, file);
    EXPECT_EQ(program, (m_programFolder / "Labelvane.exe").string());
    EXPECT_EQ(option, "/content");
    EXPECT_EQ(fs::path(file).parent_path(), exportFolder);
    EXPECT_EQ(fs::path(file).filename().string().rfind("QVLD", 0), 0u);
    // Exactly three lines are expected: program, option and file.
    EXPECT_FALSE(std::getline(record, extra));

    const std::string xml = ReadFile(file);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tagsmith version=\"1.00\">", 0), 0u);
    EXPECT_NE(xml.find("<name>Blue</name>\n\t\t\t<artist>Ann</artist>\n\t\t\t<genre>Jazz</genre>"), std::string::npos);
    size_t tracks = 0;
    // Counts the tracks and checks that a matching number follows each: after the third "<track>"
    // there must be "<number>3</number>".
    for (size_t at = xml.find("<track>"); at != std::string::npos; at = xml.find("<track>", at + 1)) {
        ++tracks;
        EXPECT_NE(xml.find("<number>" + std::to_string(tracks) + "</number>", at), std::string::npos);
    }
    EXPECT_EQ(tracks, 20u);
    // Track 20 was added with 60 * 20 = 1200 seconds, which is written as 00:20:00.
    EXPECT_NE(xml.find("<name>Take 20</name>\n\t\t\t\t<artist>Ann</artist>\n\t\t\t\t<album-name>Blue</album-name>\n"
                       "\t\t\t\t<play-time>00:20:00</play-time>"),
              std::string::npos);
}

} // namespace
} // namespace labels
