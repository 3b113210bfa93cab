/*
 * Pins down the path helpers in two groups. The plain tests work on strings alone: splitting,
 * trailing separators and replacing characters that may not stand in a file name. The on-disk
 * tests create files and folders in a temporary folder, then ask for free names, missing folders,
 * parents, disk space and default locations. Several of them build on files made earlier in the
 * same test, so the order of steps matters there.
 */
#include "model/helpers/PathHelpers.h"

#include "model/helpers/tests/ScopedTempFolder.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

// Creates the file, or empties an existing one, and leaves one byte in it. The temporary stream
// closes at the end of the statement, so the file is on disk when the next call looks.
void Touch(const std::string& path)
{
    std::ofstream(path).put('x');
}

TEST(PathHelpers, SplitsPathsIntoFolderNameAndExtension)
{
    struct Case {
        const char* path;
        const char* ext;
        const char* folder;
        const char* withoutExt;
        const char* titleExt;
    };
    // The dot in the folder b.c must not be taken for an extension, and just the last dot counts:
    // take.tar.gz gives .gz. A lone final dot is itself the extension. Folders keep their closing
    // separator.
    const Case cases[] = {
        {"/a/b.c/take.wav", ".wav", "/a/b.c/", "/a/b.c/take", "take.wav"},
        {"/a/b.c/take", "", "/a/b.c/", "/a/b.c/take", "take"},
        {"take.tar.gz", ".gz", "", "take.tar", "take.tar.gz"},
        {"/folder/", "", "/folder/", "/folder/", ""},
        {"name.", ".", "", "name", "name."},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GetFileExt(c.path), c.ext);
        EXPECT_EQ(GetDrivePath(c.path), c.folder);
        EXPECT_EQ(GetPathWithoutExt(c.path), c.withoutExt);
        EXPECT_EQ(GetFileTitleExt(c.path), c.titleExt);
    }
}

TEST(PathHelpers, TrailingSeparatorIsAddedOrRemovedOnceAndRootKeepsItsOwn)
{
    struct Case {
        const char* text;
        const char* without;
        const char* with;
    };
    // One separator is removed at most, so a// becomes a/, and none is added where one is present.
    // The root stays / in both directions.
    const Case cases[] = {
        {"", "", "/"}, {"/", "/", "/"}, {"/a/b/", "/a/b", "/a/b/"}, {"/a/b", "/a/b", "/a/b/"}, {"a//", "a/", "a//"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PathWithoutBackslash(c.text), c.without);
        EXPECT_EQ(PathWithBackslash(c.text), c.with);
    }
    std::string empty, folder = "/a", ended = "/a/";
    AppendBackslash(empty);
    AppendBackslash(folder);
    AppendBackslash(ended);
    // Unlike PathWithBackslash, which turns an empty text into /, the appending form leaves it
    // empty.
    EXPECT_EQ(empty, "");
    EXPECT_EQ(folder, "/a/");
    EXPECT_EQ(ended, "/a/");
}

TEST(PathHelpers, MakeValidFileNameReplacesReservedCharactersAndTrailingBlank)
{
    std::string name = "a.b:c ";
    MakeValidFileName(name);
    // Dots are replaced as well, so this is meant for a name without its extension. The blank at
    // the end becomes an underscore too.
    EXPECT_EQ(name, "a_b_c_");
    name = "*/.:<>?\"\\|;% x y";
    MakeValidFileName(name);
    // Twelve reserved characters give twelve underscores, while blanks inside the name stay.
    EXPECT_EQ(name, "____________ x y");
    EXPECT_FALSE(HasMultiByteChar("plain ascii"));
    // The accented letter takes two bytes in UTF-8, both above the ASCII range.
    EXPECT_TRUE(HasMultiByteChar("caf\xc3\xa9"));
}

class PathHelpersOnDisk : public testing::Test {
protected:
    // The test framework builds a new fixture for each test, so every test starts with an empty
    // folder.
    ScopedTempFolder m_dir;
};

TEST_F(PathHelpersOnDisk, MakeUniqueFileNameNumbersTakenNames)
{
    // A name that is not taken comes back unchanged, without a number.
    std::string free = m_dir / "Take.wav";
    EXPECT_EQ(MakeUniqueFileName(free), S_OK);
    EXPECT_EQ(free, m_dir / "Take.wav");

    Touch(m_dir / "Take.wav");
    std::string path = m_dir / "Take.wav";
    EXPECT_EQ(MakeUniqueFileName(path), S_OK);
    EXPECT_EQ(path, m_dir / "Take(1).wav");

    CreateFolderTree(m_dir / "Take(1).wav"); // a folder of that name counts as taken
    path = m_dir / "Take.wav";
    EXPECT_EQ(MakeUniqueFileName(path), S_OK);
    EXPECT_EQ(path, m_dir / "Take(2).wav");
}

TEST_F(PathHelpersOnDisk, MakeUniqueFileNameFailsWhenAllNumbersAreTaken)
{
    // Takes the plain name and the numbers 1 to 999, so no candidate is left.
    Touch(m_dir / "x");
    for (int n = 1; n <= 999; ++n)
        Touch(m_dir / ("x(" + std::to_string(n) + ")"));
    std::string path = m_dir / "x";
    EXPECT_EQ(MakeUniqueFileName(path), E_FAIL);
    // On failure the argument does not return to its first value; it holds the last name tried.
    EXPECT_EQ(path, m_dir / "x(999)");
}

TEST_F(PathHelpersOnDisk, MakeUniqueFilePathGivesABareFreeNameWithNoUpperBound)
{
    // Joining with an empty name gives the folder with its closing separator.
    const std::string folder = m_dir / "";
    std::string name = "preset.pre";
    EXPECT_EQ(MakeUniqueFilePath(name, folder), S_OK);
    EXPECT_EQ(name, "preset.pre");

    Touch(m_dir / "preset.pre");
    Touch(m_dir / "preset(1).pre");
    // The name goes in and comes out without the folder, which serves just for the search. Plain
    // and (1) are taken, so (2) is the first free one.
    EXPECT_EQ(MakeUniqueFilePath(name, folder), S_OK);
    EXPECT_EQ(name, "preset(2).pre");

    // Past the 999 that bounds the path form.
    Touch(m_dir / "x");
    for (int n = 1; n <= 999; ++n)
        Touch(m_dir / ("x(" + std::to_string(n) + ")"));
    name = "x";
    EXPECT_EQ(MakeUniqueFilePath(name, folder), S_OK);
    EXPECT_EQ(name, "x(1000)");
}

TEST_F(PathHelpersOnDisk, MakeUniqueSoundFilePathReplacesAnEarlierNumber)
{
    struct Case {
        const char* existing;
        const char* expected;
    };
    // An earlier number is dropped and counting starts at 1, so Take(3) becomes Take(1) rather
    // than Take(3)(1). Neither (0) nor (a) counts as such a number; they stay part of the name and
    // get a new number behind them.
    const Case cases[] = {
        {"Take(3).wav", "Take(1).wav"},
        {"Take(0).wav", "Take(0)(1).wav"},
        {"Take(a).wav", "Take(a)(1).wav"},
        {"Rec.dsf", "Rec(1).dsf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        Touch(m_dir / c.existing);
        std::string path = m_dir / c.existing;
        EXPECT_EQ(MakeUniqueSoundFilePath(path), S_OK);
        EXPECT_EQ(path, m_dir / c.expected);
    }
}

TEST_F(PathHelpersOnDisk, CreateFolderPathMakesTheFolderPartOnly)
{
    // With no folder part there is nothing to create, which is reported as 1; success is 0.
    EXPECT_EQ(CreateFolderPath("bare-name.txt"), 1);
    EXPECT_FALSE(FileExists("bare-name.txt") || FolderExists("bare-name.txt"));

    // The doubled separator must not get in the way of creating a/b.
    const std::string file = m_dir / "a//b/file.txt";
    EXPECT_EQ(CreateFolderPath(file), 0);
    EXPECT_TRUE(FolderExists(m_dir / "a/b"));
    EXPECT_FALSE(FileExists(file) || FolderExists(file));
    // What follows the last separator is taken as a file name, so e is not created.
    EXPECT_EQ(CreateFolderPathA((m_dir / "c/d/e").c_str()), 0);
    EXPECT_TRUE(FolderExists(m_dir / "c/d"));
    EXPECT_EQ(CreateFolderPathA(nullptr), 0);
}

TEST_F(PathHelpersOnDisk, CreateFolderTreeMakesMissingParentsAndReportsFailure)
{
    EXPECT_FALSE(CreateFolderTree(""));
    EXPECT_TRUE(CreateFolderTree(m_dir.Path()));
    EXPECT_TRUE(CreateFolderTree(m_dir / "x/y/z"));
    EXPECT_TRUE(FolderExists(m_dir / "x/y/z"));

    // A plain file where a parent folder is needed makes the call fail.
    Touch(m_dir / "plain");
    EXPECT_FALSE(CreateFolderTree(m_dir / "plain/sub"));

    const std::u16string wide = u"/w\u00fcrfel/a";
    std::u16string base;
    // Widening byte by byte is right for ASCII alone, so this relies on the temporary folder's
    // path having no other characters.
    for (const char ch : m_dir.Path())
        base += static_cast<char16_t>(ch);
    EXPECT_TRUE(CreateFolderTreeW(base + wide));
    // The UTF-16 letter must arrive on disk as its two UTF-8 bytes.
    EXPECT_TRUE(FolderExists(m_dir / "w\xc3\xbcrfel/a"));
    EXPECT_TRUE(FolderExistsW(base + wide));
}

TEST_F(PathHelpersOnDisk, ExistenceTestsTellFilesFromFolders)
{
    Touch(m_dir / "f");
    EXPECT_TRUE(FileExists(m_dir / "f"));
    EXPECT_FALSE(FolderExists(m_dir / "f"));
    EXPECT_TRUE(FolderExists(m_dir.Path()));
    EXPECT_FALSE(FileExists(m_dir.Path()));
    EXPECT_FALSE(FileExists(m_dir / "missing"));
    EXPECT_FALSE(FolderExists(""));
}

TEST_F(PathHelpersOnDisk, GetParentFolderNeedsAnExistingFolderBelowTheRoot)
{
    CreateFolderTree(m_dir / "p/q");
    std::string out = "stale";
    // The closing separator is ignored, so the parent of p/q/ is p and not p/q.
    EXPECT_TRUE(GetParentFolder(out, m_dir / "p/q/"));
    EXPECT_EQ(out, m_dir / "p");
    EXPECT_FALSE(GetParentFolder(out, m_dir / "missing"));
    // Failure clears the output instead of keeping the previous result.
    EXPECT_EQ(out, "");
    EXPECT_FALSE(GetParentFolder(out, "/"));
    EXPECT_TRUE(GetParentFolder(out, "/tmp"));
    EXPECT_EQ(out, "/");
}

TEST_F(PathHelpersOnDisk, DiskFreeBytesMeasuresTheNearestExistingFolder)
{
    EXPECT_GT(GetDiskFreeBytes(m_dir.Path()), 0u);
    // Neither the file nor its folders exist; the measurement climbs to the nearest folder that
    // does. An empty path has none and gives 0.
    EXPECT_GT(GetDiskFreeBytes(m_dir / "not/yet/made.wav"), 0u);
    EXPECT_EQ(GetDiskFreeBytes(""), 0u);
    EXPECT_TRUE(IsOnWindowsDrive("/"));
    EXPECT_TRUE(IsOnWindowsDrive("/not-there/at-all"));
    EXPECT_FALSE(IsOnWindowsDrive(""));
    // 0x40000000 bytes are 1024 times 1024 times 1024, the same amount as the 1024 MB below.
    EXPECT_EQ(GetMinFreeDiskBytes(), 0x40000000u);
    EXPECT_EQ(GetRecordDiskReserveMB(), 1024u);
}

TEST_F(PathHelpersOnDisk, DefaultWorkFolderComesFromTheDataHomeElseTheFallback)
{
    CreateFolderTree(m_dir / "data");
    CreateFolderTree(m_dir / "home/.local/share");
    std::string out;
    {
        // These variables are restored when their block ends, so the settings of one block do not
        // leak into the next.
        ScopedEnv data("XDG_DATA_HOME", m_dir / "data");
        EXPECT_TRUE(GetDefaultWorkFolder(out, true, false));
        EXPECT_EQ(out, m_dir / "data/");
        EXPECT_TRUE(GetCommonDataParent(out, false));
        EXPECT_EQ(out, m_dir / "data");
    }
    {
        // A relative data home is skipped in favour of .local/share below HOME. The flag true asks
        // for a closing separator.
        ScopedEnv data("XDG_DATA_HOME", "relative/is/ignored");
        ScopedEnv home("HOME", m_dir / "home");
        EXPECT_TRUE(GetCommonDataParent(out, true));
        EXPECT_EQ(out, m_dir / "home/.local/share/");
    }
    {
        // The data home does not exist and this HOME has no .local/share, so the search fails
        // until the last flag permits HOME itself.
        ScopedEnv data("XDG_DATA_HOME", m_dir / "missing");
        ScopedEnv home("HOME", m_dir.Path());
        out = "stale";
        EXPECT_FALSE(GetDefaultWorkFolder(out, true, false));
        EXPECT_EQ(out, "");
        EXPECT_TRUE(GetDefaultWorkFolder(out, true, true));
        EXPECT_EQ(out, m_dir.Path() + "/");
    }
    {
        // Without HOME the fallback is TMPDIR, here returned without a closing separator.
        ScopedEnv home("HOME", nullptr);
        ScopedEnv tmp("TMPDIR", m_dir / "home");
        GetFallbackFolder(out, false);
        EXPECT_EQ(out, m_dir / "home");
    }
    EXPECT_EQ(GetDefaultWorkDrive(), "/");
}

} // namespace
