/*
 * Tests the about dialog and its credit pages against a sandboxed registry and files in the
 * sandbox's folder. Each test first writes the registry values or files that stand for an
 * installation, then constructs a page and checks its texts, hidden entries or positions. The
 * order matters because the pages under test are built after the change they should reflect.
 */
#include "model/helpers/CBWRegistry.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "shell/common/ui/CAboutDlg.h"
#include "shell/common/ui/CAboutDlg1.h"
#include "shell/common/ui/CAboutDlg2.h"
#include "shell/common/ui/tests/UiDialogTestSupport.h"

#include <fstream>

#include <QLabel>
#include <QScrollBar>

namespace {

// Gives each test a fresh registry sandbox and a text sink, with helpers that fill in the
// machine-wide values.
class AboutBox : public ::testing::Test {
protected:
    void PutMachine(const char* product, const char* section, const char* name, const std::string& text)
    {
        // A failed ASSERT leaves only this helper, so the calling test goes on after it.
        platform::RegistryKey key;
        const std::string path = std::string("Software\\Quenvar Corporation\\") + product + "\\" + section;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, path, key), S_OK);
        // The size includes the terminating zero, so "1" is stored as 2 bytes.
        ASSERT_EQ(key.SetValue(name, platform::REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1)), S_OK);
    }
    void InstallAll()
    {
        PutMachine("Marovane Effect Plugins", "App", "UseBrisholm", "1");
        PutMachine("Marovane Effect Plugins", "App", "UseWaves", "1");
        PutMachine("Marovane Effect Plugins", "App", "UseQSound", "3 units");
        PutMachine("Marovane Loomdeck", "App", "UseQel", "1");
    }

    platform::testing::RegistrySandbox registry{false};
    uitest::CatalogueSink sink;
};

} // namespace

TEST_F(AboutBox, VersionIsTheFirstLineOfVersionTxt)
{
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the dialog is built. The carriage return and the second line must not appear in the
        // version text.
        std::ofstream(registry.Root() / "Version.txt") << "2.4.1 build 77\r\nsecond line\n";
    }
    CAboutDlg about(registry.Root(), true);
    EXPECT_EQ(about.VersionText(), "Marovane Loomdeck version 2.4.1 build 77");
    EXPECT_EQ(about.TitleText(), "Marovane Loomdeck");
    InstallAll();
    CAboutDlg full(registry.Root(), true);
    uitest::SaveScreenshot(full, "about_box");

    CAboutDlg missing(registry.Root() / "nowhere", true);
    // Without the file the prefix remains, with its trailing blank.
    EXPECT_EQ(missing.VersionText(), "Marovane Loomdeck version ");

    // The build puts its own version beside the program.
    CAboutDlg shipped(QVLD_BIN_DIR, true);
    // The version macro must be a string literal, as it is joined to the prefix at compile time.
    EXPECT_EQ(shipped.VersionText(), "Marovane Loomdeck version " QVLD_BUILD_VERSION);
}

TEST_F(AboutBox, CreditsOfTechnologiesNotInstalledAreHidden)
{
    struct Case {
        const char* name;
        const char* brisholm; // nullptr: missing
        bool kept;
    };
    // The value is judged by its leading number: "1x" still counts as 1, while "2" hides the
    // credit just as a missing value does.
    const Case cases[] = {{"one", "1", true}, {"one with text", "1x", true}, {"two", "2", false}, {"missing", nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBWRegistry settings;
        settings.SetKey("Quenvar Corporation", "Marovane Effect Plugins", "App");
        platform::RegistryKey key;
        // The cases share one registry, so the missing case has to delete what the case before it
        // wrote.
        if (c.brisholm != nullptr)
            PutMachine("Marovane Effect Plugins", "App", "UseBrisholm", c.brisholm);
        else if (platform::RegistryKey::Open(platform::RegistryHive::LocalMachine,
                                             "Software\\Quenvar Corporation\\Marovane Effect Plugins\\App", key) == S_OK)
            (void)key.DeleteValue("UseBrisholm");
        CAboutDlg1 page(true);
        EXPECT_EQ(!page.EntryA(3)->isHidden(), c.kept);
        EXPECT_EQ(!page.EntryB(3)->isHidden(), c.kept);
    }

    // Waves counts as installed when its module lies in the effect folder.
    CAboutDlg1 withoutWaves(true);
    // Neither the registry value nor the module has been set up in this test yet, so the entry
    // starts out hidden.
    EXPECT_TRUE(withoutWaves.EntryA(4)->isHidden());
    // An empty file is enough, as its presence is what counts; the path written below points to
    // its folder.
    std::ofstream(registry.Root() / "WavesPelk.DLL") << "";
    CBWRegistry fx;
    fx.SetKey("Quenvar Corporation", "Marovane Effect Plugins", "Settings");
    fx.WriteString("AudioFxPath", registry.Root().string(), false);
    CAboutDlg1 withWaves(true);
    EXPECT_FALSE(withWaves.EntryA(4)->isHidden());
}

TEST_F(AboutBox, WithoutDsdTheFirstTwoRowsGoAndTheRestMovesUp)
{
    // With the optional credits installed, the two pages differ only in the constructor argument,
    // so their positions can be compared.
    InstallAll();
    CAboutDlg1 full(true);
    CAboutDlg1 page(false);
    EXPECT_TRUE(page.EntryA(0)->isHidden());
    EXPECT_TRUE(page.EntryA(1)->isHidden());
    EXPECT_TRUE(page.EntryB(1)->isHidden());
    // The third row must take exactly the place the first row has on the full page.
    EXPECT_EQ(page.EntryA(2)->y(), full.EntryA(0)->y());
    EXPECT_EQ(page.EntryB(2)->y(), full.EntryB(0)->y());
    EXPECT_EQ(page.EntryA(10)->y(), page.EntryB(14)->y()) << "the columns stay in line";
    EXPECT_LT(page.height(), full.height());

    // Every optional credit hidden: the rows below still line up.
    CBWRegistry app;
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::Open(platform::RegistryHive::LocalMachine,
                                          "Software\\Quenvar Corporation\\Marovane Loomdeck\\App", key), S_OK);
    (void)key.DeleteValue("UseQel");
    // Built after UseQel is deleted, while the other values from InstallAll stay in place.
    CAboutDlg1 noQel(true);
    EXPECT_TRUE(noQel.EntryB(9)->isHidden());
    // Hiding an entry in one column must not shift the rows below it against the other column.
    EXPECT_EQ(noQel.EntryA(7)->y(), noQel.EntryB(10)->y());
}

TEST_F(AboutBox, APageShorterThanItsContainerDoesNotScroll)
{
    CAboutDlg2 container(false);
    // Being 50 taller than the page leaves nothing to scroll, so the maximum is 0.
    container.resize(600, container.Page().height() + 50);
    container.show();
    EXPECT_EQ(container.verticalScrollBar()->maximum(), 0);
    container.resize(600, 100);
    // The range is the part of the page that does not fit, measured against the viewport because a
    // frame can take some of the container's 100 pixels.
    EXPECT_EQ(container.verticalScrollBar()->maximum(), container.Page().height() - container.viewport()->height());
}
