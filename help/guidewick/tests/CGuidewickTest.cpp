/*
 * Tests the help state, the page lookup and the C exports against a temporary folder made afresh
 * for each test. The fixture joins a recording viewer to the real settings class, so tests write
 * settings, call CGuidewick and then compare the requests that reached the viewer; no browser is
 * started. The page lookup and the URI text are checked by calling their functions directly. The
 * export test works on the process-wide state instead of the fixture's own object.
 */
#include "help/guidewick/CGuidewick.h"

#include "help/guidewick/CBrowserHelpViewer.h"
#include "help/guidewick/CRegistryHelpSettings.h"
#include "help/guidewick/Guidewick.h"
#include "model/helpers/CBWRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace help {
namespace {

namespace fs = std::filesystem;

// One request as the viewer received it; the defaulted comparison lets a whole vector of requests
// be checked at once, order included.
struct Shown {
    std::string file;
    HelpCommand command;
    uint32_t data;
    bool operator==(const Shown&) const = default;
};

// Stands in for the browser viewer and keeps the requests in call order. The owner is dropped, so
// no test checks it.
class RecordingViewer final : public IHelpViewer {
public:
    void Show(void*, const std::string& helpFile, HelpCommand command, uint32_t data) override
    {
        shown.push_back({helpFile, command, data});
    }
    std::vector<Shown> shown;
};

class CGuidewickTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("QVLD_TEST_TMP");
        const fs::path base = root != nullptr && *root ? fs::path(root) : fs::temp_directory_path();
        fs::create_directories(base);
        std::string pattern = (base / "guidewick-XXXXXX").string();
        // mkdtemp replaces the Xs in pattern with a unique ending, so the folder name may be taken
        // from pattern only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_help = m_folder / "help";
        ::setenv("QVLD_REGISTRY_USER_DIR", (m_folder / "user").c_str(), 1);
        ::setenv("QVLD_REGISTRY_MACHINE_DIR", (m_folder / "machine").c_str(), 1);
        fs::create_directories(m_help);
        // Only topic 1200 gets a page of its own; any other number has to fall back to the index
        // page.
        for (const char* page : {"index.html", "1200.html"}) {
            std::ofstream(m_help / page) << "<html></html>";
        }
    }
    // Undoes SetUp, so neither the variables nor the files carry over into the next test.
    void TearDown() override
    {
        ::unsetenv("QVLD_REGISTRY_USER_DIR");
        ::unsetenv("QVLD_REGISTRY_MACHINE_DIR");
        fs::remove_all(m_folder);
    }

    fs::path m_folder;
    fs::path m_help;
    RecordingViewer m_viewer;
    CRegistryHelpSettings m_settings;
    // Must stay below the viewer and the settings: it holds references to both, and members are
    // built in the order of declaration.
    CGuidewick m_guidewick{m_viewer, m_settings};
};

TEST_F(CGuidewickTest, InitReadsThePathsFromSettingsAndShowHelpPicksTheCommand)
{
    const fs::path map = m_folder / "map.txt";
    // The second entry stores a 0, so that the test can compare it with a key that is missing
    // altogether.
    std::ofstream(map) << "\"ID_QVLD_HELP\", \"ID_PROJECT\", 1200\n\"ID_QVLD_HELP\", \"ID_ZERO\", 0\n";
    CBWRegistry registry;
    registry.SetKey("Quenvar Corporation", "Marovane Loomdeck", "App");
    ASSERT_TRUE(registry.WriteString("HelpPath", m_help.string(), true));
    ASSERT_TRUE(registry.WriteString("MapfilePath", map.string(), true));

    // The map is still empty too, so this call records a default topic request with an empty path,
    // the first entry expected below.
    EXPECT_FALSE(m_guidewick.ShowHelp(nullptr, "ID_QVLD_HELP", "ID_PROJECT")); // no path yet
    m_guidewick.InitHelpRegistory("Quenvar Corporation", "Marovane Loomdeck", "App", "HelpPath", "MapfilePath");
    EXPECT_EQ(m_guidewick.HelpFilePath(), m_help.string());
    EXPECT_EQ(m_guidewick.TopicMap().Get("ID_QVLD_HELP", "ID_PROJECT"), 1200);

    EXPECT_TRUE(m_guidewick.ShowHelp(nullptr, "ID_QVLD_HELP", "ID_PROJECT"));
    EXPECT_TRUE(m_guidewick.ShowHelp(nullptr, "ID_QVLD_HELP", "ID_MISSING"));
    EXPECT_TRUE(m_guidewick.ShowHelp(nullptr, "ID_QVLD_HELP", "ID_ZERO"));
    const std::vector<Shown> expected = {
        {"", HelpCommand::DisplayTopic, 0},
        {m_help.string(), HelpCommand::HelpContext, 1200},
        {m_help.string(), HelpCommand::DisplayTopic, 0},
        {m_help.string(), HelpCommand::DisplayTopic, 0},
    };
    EXPECT_EQ(m_viewer.shown, expected);
}

TEST_F(CGuidewickTest, MissingSettingsOrFilesLeaveThePathAlone)
{
    // The path need not exist: SetHelpFilePath refuses only an empty one, while InitHelpRegistory
    // also checks the disk.
    ASSERT_TRUE(m_guidewick.SetHelpFilePath("/kept"));
    EXPECT_FALSE(m_guidewick.SetHelpFilePath(""));
    CBWRegistry registry;
    registry.SetKey("V", "P", "S");
    // The folder "gone" is never created, so the value is read but fails the existence check, and
    // the path set above must survive.
    ASSERT_TRUE(registry.WriteString("HelpPath", (m_folder / "gone").string(), true));
    m_guidewick.InitHelpRegistory("V", "P", "S", "HelpPath", "NoSuchValue");
    EXPECT_EQ(m_guidewick.HelpFilePath(), "/kept");
    EXPECT_EQ(m_guidewick.TopicMap().MapCount(), 0u);

    EXPECT_FALSE(m_guidewick.ShowHelpByRegistry(nullptr, "V", "P", "S", "HelpPath"));
    ASSERT_TRUE(registry.WriteString("Other", (m_help / "index.html").string(), true));
    EXPECT_TRUE(m_guidewick.ShowHelpByRegistry(nullptr, "V", "P", "S", "Other"));
    EXPECT_TRUE(m_guidewick.ShowHelpByFileName(nullptr, "/anything"));
    // Only the three ShowHelp calls count, as InitHelpRegistory shows nothing.
    ASSERT_EQ(m_viewer.shown.size(), 3u);
    EXPECT_EQ(m_viewer.shown[0].file, (m_folder / "gone").string()); // asked for even so
    EXPECT_EQ(m_viewer.shown[2], (Shown{"/anything", HelpCommand::DisplayTopic, 0}));
}

TEST_F(CGuidewickTest, PagesComeFromTheHelpFolderOrFile)
{
    const std::string folder = m_help.string();
    const std::string page = (m_help / "1200.html").string();
    struct Case {
        std::string helpFile;
        HelpCommand command;
        uint32_t data;
        fs::path expected;
    };
    // In order: a topic with its page, a topic without one, the default topic, a single page that
    // wins over topic 7, a path that does not exist, and an empty path. The last two give no page.
    const Case cases[] = {
        {folder, HelpCommand::HelpContext, 1200, m_help / "1200.html"},
        {folder, HelpCommand::HelpContext, 7, m_help / "index.html"},
        {folder, HelpCommand::DisplayTopic, 0, m_help / "index.html"},
        {page, HelpCommand::HelpContext, 7, m_help / "1200.html"},
        {(m_folder / "none").string(), HelpCommand::DisplayTopic, 0, {}},
        {"", HelpCommand::DisplayTopic, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HelpPageFor(c.helpFile, c.command, c.data), c.expected) << c.helpFile << " " << c.data;
    }
    // The percent sign is itself escaped as %25, and é becomes two escapes, one for each of its
    // UTF-8 bytes. The third slash is the path's own.
    EXPECT_EQ(FileUri("/a b/-x/%é.html"), "file:///a%20b/-x/%25%C3%A9.html");
}

// No other test here calls the exports, and the counts below rely on that, because their map lives
// as long as the process.
TEST_F(CGuidewickTest, ExportsKeepOneMapForTheProcess)
{
    const fs::path file = m_folder / "exported.txt";
    EXPECT_EQ(GW_SetTopicNumber("M", "T1", 1), 0);
    EXPECT_EQ(GW_SetTopicNumber("M", "T2", 2), 0);
    EXPECT_EQ(GW_GetTopicNumber("M", "T2"), 2);
    // Null reads as an empty map key, which was never stored.
    EXPECT_EQ(GW_GetTopicNumber(nullptr, "T2"), 0);
    EXPECT_EQ(GW_GetNumOfMapInfo(), 1);
    EXPECT_EQ(GW_WriteHelpTopicFile(file.c_str()), 1);
    EXPECT_EQ(GW_ReadHelpTopicFile(nullptr), 0);
    EXPECT_EQ(GW_ReadHelpTopicFile(file.c_str()), 1);
    // Reading the file back replaces T1 and T2 under the same key M, so the count of map keys
    // stays 1.
    EXPECT_EQ(GW_GetNumOfMapInfo(), 1);

    const char* path = nullptr;
    EXPECT_EQ(GW_GetHelpTopicFilePath(nullptr), 0);
    EXPECT_EQ(GW_SetHelpTopicFilePath(""), 0);
    EXPECT_EQ(GW_SetHelpTopicFilePath(m_help.c_str()), 1);
    ASSERT_EQ(GW_GetHelpTopicFilePath(&path), 1);
    // Compares the text, not the pointer, which leads into the exports' own string.
    EXPECT_STREQ(path, m_help.c_str());
}

} // namespace
} // namespace help
