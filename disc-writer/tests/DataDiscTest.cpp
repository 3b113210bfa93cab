// The data disc tree and its hand-over to the engine.
#include "disc-writer/tests/DiscWriterFixture.h"

// Each test starts with the debug log on, the units read and an empty data image open. Some tests
// look for engine flags in the log, so they depend on the debug setting.
class DataDiscTest : public DiscWriterTest {
protected:
    void SetUp() override
    {
        Start(true);
        Refresh();
        ASSERT_EQ(writer->NewDataImage(), S_OK);
        source = MakeFile("src/x.txt");
    }
    // A real file on disk that the tests add under various disc paths.
    std::string source;
};

TEST_F(DataDiscTest, TreeRules)
{
    // One addition to the tree, as a folder or a file, with the result it must give.
    struct Step {
        bool folder;
        const char* path;
        HRESULT hr;
    };
    // In order: adding a folder again is fine, but a file may not take a folder's name; a path may
    // not lead through a file; a path must begin with a backslash; and names match without regard
    // to case, so \a\F.TXT is the same item as \A\f.txt.
    const std::vector<std::vector<Step>> scripts = {
        {{true, "\\A\\B", S_OK}, {true, "\\A\\B", S_OK}, {false, "\\A", PCDR_E_NAMEISFOLDER}},
        {{false, "\\A\\B", S_OK}, {true, "\\A\\B\\C", PCDR_E_COMPONENTISFILE}},
        {{true, "A", E_FAIL}, {false, "x.txt", E_FAIL}},
        {{false, "\\A\\f.txt", S_OK}, {false, "\\a\\F.TXT", S_OK}},
    };
    for (const auto& script : scripts) {
        // A new image drops the tree of the previous script, so a name such as \A can be a folder
        // in one script without upsetting the next.
        ASSERT_EQ(writer->NewDataImage(), S_OK);
        for (const Step& s : script) {
            const HRESULT hr = s.folder ? writer->AddFolderMV(s.path) : writer->AddFileMV(s.path, source.c_str());
            EXPECT_EQ(hr, s.hr) << s.path;
        }
    }
    // The same file path twice keeps one item (the last script above).
    ASSERT_EQ(Table().tree.Folders().size(), 1u);
    EXPECT_EQ(Table().tree.Folders()[0]->Files().size(), 1u);
    // The source is looked for when the file is added, not first at the write.
    EXPECT_EQ(writer->AddFileMV("\\missing.txt", (settings.Folder() / "none").c_str()), PCDR_E_NOSOURCE);
}

TEST_F(DataDiscTest, TreeIsSentFilesFirstThenFolders)
{
    ASSERT_EQ(writer->AddFileMV("\\A\\x.txt", source.c_str()), S_OK);
    ASSERT_EQ(writer->AddFolderMV("\\B"), S_OK);
    ASSERT_EQ(writer->AddFileMV("\\top.txt", source.c_str()), S_OK);
    uint32_t size = 0;
    ASSERT_EQ(writer->WriteDataImage(kUnitD, "VOL", 0, 1, 1, 0, &size), S_OK);
    EXPECT_EQ(size, 5000u);
    // The items were added as \A\x.txt, \B, \top.txt. The root's file still goes out first, and
    // then each folder is followed by its own files.
    EXPECT_EQ(fake->imageItems, (std::vector<std::string>{"file \\top.txt < " + source, "folder \\A\\",
                                                          "file \\A\\x.txt < " + source, "folder \\B\\"}));
}

TEST_F(DataDiscTest, FileSystemFollowsThePhysicalMedium)
{
    // The three values share 0x15000. A CD-R adds 0x200, a DVD-RAM adds 0x400 and a CD-ROM adds
    // neither.
    struct Case {
        uint32_t physical;
        const char* flags;
    } cases[] = {{primo::CDR, "dwFlags=0x00015200"}, {primo::DVDRAM, "dwFlags=0x00015400"},
                 {primo::CDROM, "dwFlags=0x00015000"}};
    for (const Case& c : cases) {
        fake->drives['D'].physicalType = c.physical;
        clock.Advance(5000); // the picture is old: read again
        int32_t exists = 0;
        ASSERT_EQ(writer->IsDiscExist(kUnitD, &exists), S_OK);
        ASSERT_EQ(writer->NewDataImage(), S_OK);
        // Without this, the flags of an earlier round would still be in the log and could satisfy
        // the search.
        ClearLog();
        uint32_t size = 0;
        ASSERT_EQ(writer->WriteDataImage(kUnitD, "VOL", 0, 1, 2, 0, &size), S_OK) << c.physical;
        EXPECT_NE(Log().find(c.flags), std::string::npos) << c.physical;
        ASSERT_EQ(writer->CloseDataImage(kUnitD), S_OK);
    }
}

TEST_F(DataDiscTest, FailuresOfTheWrite)
{
    ASSERT_EQ(writer->AddFileMV("\\a.txt", source.c_str()), S_OK);
    uint32_t size = 0;
    // The engine refuses the file in the middle of the hand-over, and the caller gets a plain
    // E_FAIL instead of the engine's own code.
    fake->Queue("PrimoSDK_AddFile", primo::FILEERROR);
    EXPECT_EQ(writer->WriteDataImage(kUnitD, "VOL", 0, 1, 1, 0, &size), E_FAIL);
    EXPECT_EQ(writer->WriteDataImage(kUnitD, "VOL", 0, 1, 7, 0, &size), E_FAIL);
    EXPECT_EQ(Table().compilation, ECompilation::None);
    // These arguments are valid, but the failures above left no compilation to write, so the call
    // fails as well.
    EXPECT_EQ(writer->WriteDataImage(kUnitD, "VOL", 0, 1, 1, 0, &size), E_FAIL);
}

TEST_F(DataDiscTest, ImageFormatChoicesOfTheLetterInterface)
{
    // Formats 8 and 1 pass with modes 1 and 2, while 32 and 2 are refused. The last case shows
    // that mode 3 is refused even with an accepted format. The volume name is null throughout,
    // which is allowed.
    struct Case {
        ECdrWritingFormat format;
        ECdrWritingMode mode;
        HRESULT hr;
    } cases[] = {{8, 1, S_OK}, {1, 2, S_OK}, {32, 1, CDR_E_NOTSUPPORTED}, {2, 1, CDR_E_NOTSUPPORTED},
                 {8, 3, CDR_E_NOTSUPPORTED}};
    for (const Case& c : cases) {
        EXPECT_EQ(writer->CreateImage('D', nullptr, 0, c.format, c.mode, 1, 1, u"/tmp", 1), c.hr) << c.format;
        // Closing succeeds after a refused CreateImage too, so the loop needs no special case.
        ASSERT_EQ(writer->CloseImage('D'), S_OK);
    }
    ASSERT_EQ(writer->CreateImage('D', u"VOL", 0, 8, 1, 2, 2, u"/tmp", 0), S_OK);
    ASSERT_EQ(writer->AddFolder('D', u"\\DIR"), S_OK);
    uint32_t size = 0;
    EXPECT_EQ(writer->WriteImage('D', 5, 0, &size), CDR_E_NOTSUPPORTED);
    // The refused 5 above did not spoil the image, which can still be written. The flags 0xA0 are
    // 0x20 for writing plus 0x80 for burn-proof.
    EXPECT_EQ(writer->WriteImage('D', 4, -1, &size), S_OK);
    EXPECT_NE(Log().find("dwFlags=0x000000A0 (PRIMOSDK_WRITE,PRIMOSDK_BURNPROOF), dwSpeed=-16 (PRIMOSDK_BEST)"),
              std::string::npos);
}
