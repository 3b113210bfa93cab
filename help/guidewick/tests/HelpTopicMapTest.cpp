/*
 * Checks how one text line becomes a map key, a topic key and a number, how entries are set,
 * looked up and counted, and how a map is written to a file and read back. The parsing and lookup
 * tests work in memory. The file tests share a fixture that gives each test its own new folder and
 * removes it with its contents afterwards.
 */
#include "help/guidewick/HelpTopicMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace help {
namespace {

namespace fs = std::filesystem;

class HelpTopicMapFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("QVLD_TEST_TMP");
        // An unset and an empty variable both fall back to the system's temporary folder.
        const fs::path base = root != nullptr && *root ? fs::path(root) : fs::temp_directory_path();
        fs::create_directories(base);
        std::string pattern = (base / "help-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // mkdtemp replaces the X's in the string itself, so the pattern holds the real folder name
        // only after the call.
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string Read(const fs::path& path) const
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_folder;
};

TEST(HelpTopicMap, LinesAreReadLeniently)
{
    struct Case {
        const char* line;
        bool skipped;
        const char* mapKey;
        const char* topicKey;
        int32_t number;
    };
    // Numbers stop at the int32_t limit, so 99999999999 gives INT32_MAX, and reading ends at the
    // first character that is no digit, so "12abc" gives 12.
    const Case cases[] = {
        {"\"ID_QVLD_HELP\", \"ID_PROJECT\", 1200", false, "ID_QVLD_HELP", "ID_PROJECT", 1200},
        {"#\"M\", \"T\", 5", true, "", "", 0},
        {"", true, "", "", 0},
        {"\r", true, "", "", 0},
        {"junk \"M\"\"T\",   12abc", false, "M", "T", 12},      // no comma between the keys
        {"\"M\", \"T\"  7", false, "M", "T", 0},                // no comma: the whole line, from a quote
        {"  \"M\", \"T\", -3\r", false, "M", "T", -3},
        {"\"M\", \"T\", 99999999999", false, "M", "T", INT32_MAX},
        {"\"M\", \"T\", 12, 13", false, "M", "T", 12},
        {"\"only one", false, "", "", 0},
        {"\"M\" only", false, "M", "", 0},
        {"42", false, "", "", 42},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSkippedHelpTopicLine(c.line), c.skipped) << c.line;
        // The key and number columns of skipped lines are only fillers, so those lines are not
        // parsed.
        if (c.skipped) {
            continue;
        }
        const HelpTopicEntry entry = ParseHelpTopicLine(c.line);
        EXPECT_EQ(entry.mapKey, c.mapKey) << c.line;
        EXPECT_EQ(entry.topicKey, c.topicKey) << c.line;
        EXPECT_EQ(entry.number, c.number) << c.line;
    }
}

TEST(HelpTopicMap, KeysAreCaseSensitiveAndMapsAreCountedByMapKey)
{
    HelpTopicMap map;
    map.Set("M", "T1", 1);
    map.Set("M", "T2", 2);
    map.Set("m", "T1", 3);
    // Setting the same pair again replaces 1 with 4 and adds no map; "M" and "m" make the count 2.
    map.Set("M", "T1", 4);
    EXPECT_EQ(map.Get("M", "T1"), 4);
    EXPECT_EQ(map.Get("m", "T1"), 3);
    EXPECT_EQ(map.Get("M", "t1"), 0);
    EXPECT_EQ(map.Get("X", "T1"), 0);
    EXPECT_EQ(map.MapCount(), 2u);
}

TEST_F(HelpTopicMapFile, WritingReplacesTheFileAndReadsBack)
{
    const fs::path file = m_folder / "map.txt";
    // The old content and the second write below show that a write replaces the file and does not
    // append.
    std::ofstream(file) << "stale line\n";
    HelpTopicMap map;
    map.Set("M", "T1", 1);
    map.Set("M", "T2", 2);
    map.Set("N", "", -7);
    ASSERT_TRUE(map.Write(file));
    ASSERT_TRUE(map.Write(file));
    EXPECT_EQ(Read(file), "\"M\", \"T1\", 1\n\"M\", \"T2\", 2\n\"N\", \"\", -7\n");

    HelpTopicMap back;
    // Reading adds to what the map already holds: "M" and "N" from the file and "Kept" make three
    // maps.
    back.Set("Kept", "K", 9);
    ASSERT_TRUE(back.Read(file));
    EXPECT_EQ(back.Get("M", "T1"), 1);
    EXPECT_EQ(back.Get("M", "T2"), 2);
    EXPECT_EQ(back.Get("N", ""), -7);
    EXPECT_EQ(back.Get("Kept", "K"), 9);
    EXPECT_EQ(back.MapCount(), 3u);
}

TEST_F(HelpTopicMapFile, OldLineEndsReadAndUnopenableFilesFail)
{
    const fs::path file = m_folder / "old.txt";
    // Binary mode keeps these exact bytes, including the doubled carriage return after the 5.
    std::ofstream(file, std::ios::binary) << "# keys\r\n\"M\", \"T\", 5\r\r\n\r\n\"M\", \"U\", 6\r\n";
    HelpTopicMap map;
    ASSERT_TRUE(map.Read(file));
    EXPECT_EQ(map.Get("M", "T"), 5);
    EXPECT_EQ(map.Get("M", "U"), 6);
    EXPECT_EQ(map.MapCount(), 1u);

    EXPECT_FALSE(map.Read(m_folder / "missing.txt"));
    EXPECT_FALSE(map.Write(m_folder / "no-folder" / "map.txt"));
    fs::create_directory(m_folder / "dir");
    EXPECT_FALSE(map.Write(m_folder / "dir"));
    // The failed write must leave the folder standing.
    EXPECT_TRUE(fs::is_directory(m_folder / "dir"));
}

} // namespace
} // namespace help
