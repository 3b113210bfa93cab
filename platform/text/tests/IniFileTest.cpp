/*
 * Checks the INI reader on text held in memory and on files written to a folder of the test's own.
 * One shared sample packs the awkward line forms together, and tables of cases query it through
 * the public getters.
 */
#include "platform/text/IniFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

using platform::IniFile;

namespace {

// Mixes both line endings and repeats the Drive section in another case, so that merging and the
// first-value rule are exercised along with the skipped lines.
const char* const kSample =
    "\xEF\xBB\xBF; leading comment\r\n"
    "orphan=before any section\r\n"
    "[Drive]\r\n"
    "  Name = \"Disc One\"  \r\n"
    "Speed=12x\r\n"
    "Offset=-48\r\n"
    "Empty=\r\n"
    "no equals sign here\r\n"
    "[ Other ] trailing\n"
    "key=first\n"
    "[drive]\n"
    "name=ignored, the first value wins\n"
    "Extra=merged\n";

} // namespace

TEST(IniFile, ReadsValuesWithPrivateProfileSemantics)
{
    IniFile ini;
    ini.Parse(kSample);
    struct Case { const char* section; const char* key; const char* expected; };
    const Case cases[] = {
        {"Drive", "Name", "Disc One"},
        {"DRIVE", "name", "Disc One"},
        {"drive", "Speed", "12x"},
        {"Drive", "Empty", ""},
        {"Drive", "Extra", "merged"},
        {"Other", "KEY", "first"},
        {"Drive", "Missing", "default"},
        {"Missing", "Name", "default"},
        {"Drive", "orphan", "default"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.GetString(c.section, c.key, "default"), c.expected) << c.section << "/" << c.key;

    // The second "[drive]" adds no entry, and the spelling met first is the one reported.
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"Drive", "Other"}));
    // Extra comes from the repeated section and joins at the end; the repeated name adds nothing.
    EXPECT_EQ(ini.KeyNames("DRIVE"), (std::vector<std::string>{"Name", "Speed", "Offset", "Empty", "Extra"}));
    EXPECT_TRUE(ini.KeyNames("Missing").empty());
}

TEST(IniFile, IntegersTakeTheLeadingNumber)
{
    IniFile ini;
    ini.Parse("[S]\na=42\nb=-48\nc=12x\nd=x12\ne=\nf=99999999999\ng=-99999999999\nh=+7\n");
    struct Case { const char* key; int expected; };
    // The default of -5 differs from 0, so a missing key can be told from one whose value has no
    // leading digits.
    const Case cases[] = {{"a", 42}, {"b", -48}, {"c", 12}, {"d", 0}, {"e", 0},
                          {"f", 2147483647}, {"g", -2147483647 - 1}, {"h", 7}, {"missing", -5}};
    for (const Case& c : cases)
        EXPECT_EQ(ini.GetInt("s", c.key, -5), c.expected) << c.key;
}

TEST(IniFile, LoadsFilesAndRefusesMissingOnes)
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    // The process id keeps test runs going on at the same time out of each other's folder.
    const std::filesystem::path dir =
        std::filesystem::path(root ? root : "/tmp") / ("ini-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream(dir / "utf8.ini", std::ios::binary) << kSample;
        // UTF-16LE with its byte-order mark: "[A]\nk=\u00e9\n"
        const char wide[] = "\xFF\xFE[\0A\0]\0\n\0k\0=\0\xE9\0\n\0";
        // The text contains zero bytes, so its length must be given; the 1 taken off is the
        // terminator the literal adds.
        std::ofstream(dir / "utf16.ini", std::ios::binary).write(wide, sizeof wide - 1);
    }
    IniFile ini;
    ASSERT_EQ(ini.Load(dir / "utf8.ini"), S_OK);
    EXPECT_EQ(ini.GetString("Drive", "Speed", ""), "12x");
    ASSERT_EQ(ini.Load(dir / "utf16.ini"), S_OK);
    // The value was the single unit 0x00E9 in the file and is held as two UTF-8 bytes.
    EXPECT_EQ(ini.GetString("a", "K", ""), "\xC3\xA9");
    EXPECT_EQ(ini.Load(dir / "missing.ini"), E_FAIL);
    // The object still held the UTF-16 file's section before this failed load, so an empty list
    // shows that the old content was cleared.
    EXPECT_TRUE(ini.SectionNames().empty());
    std::filesystem::remove_all(dir);
}
