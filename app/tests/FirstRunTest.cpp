// The first start of the program in an empty home: where projects and output go, and
// what a new project and the first import's format are.

#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "app/import/CDlgImportFile.h"
#include "platform/ui/stage/CZuItem.h"

#include <QComboBox>
#include <QTest>

#include <optional>

namespace {

namespace fs = std::filesystem;

// Sets an environment variable (or removes it) for the life of the object.
class ScopedEnv {
public:
    // Saves the old value before changing anything, so that the destructor can put it back. A
    // value of nullopt removes the variable, which is not the same as setting it to an empty text.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        // The text is copied because a later setenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Restores the state found at construction: a variable that was not set then is removed again,
    // not left empty.
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // A copy would restore the same variable a second time, perhaps after someone else has changed
    // it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Reads one text value back from the program's settings. The read's result is dropped, so the
// caller's comparison has to catch a missing value.
std::string Setting(const char* section, const char* name)
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", section);
    std::string text;
    (void)reg.ReadStringHKCU(name, text);
    return text;
}

class FirstRunTest : public startuptest::StartupHostTest {};

// Each case gets a home folder of its own and no stored folders, then asks a fresh host for the
// work folder and checks what that left in the settings and on disk.
TEST_F(FirstRunTest, AnEmptyHomeKeepsProjectsAndOutputInTheMusicFolderAndNewProjectsGetTheDefaultFormat)
{
    struct Case {
        const char* what;
        const char* userDirs; // the text of "user-dirs.dirs", or none
        const char* music;    // below the home folder
    };
    // The first case names a folder other than "Music", so falling back to the usual name instead
    // of reading the file would fail it.
    const Case cases[] = {
        {"the user directories name the music folder", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\n", "Tunes"},
        {"no user directories", nullptr, "Music"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path home = sandbox.Root() / ("home" + std::to_string(n++));
        fs::create_directories(home);
        // These objects live until the end of the loop pass, so each case starts from the real
        // environment again.
        const ScopedEnv homeVar("HOME", home.string());
        const ScopedEnv config("XDG_CONFIG_HOME", (home / ".config").string());
        const ScopedEnv data("XDG_DATA_HOME", (home / ".local" / "share").string());
        // A value set on the machine running the test could otherwise decide the folder instead of
        // the case's file.
        const ScopedEnv music("XDG_MUSIC_DIR", std::nullopt);
        fs::create_directories(home / ".local" / "share");
        if (c.userDirs != nullptr)
            platform::testing::RegistrySandbox::WriteFile(home / ".config" / "user-dirs.dirs", c.userDirs);
        // The registry is shared by both cases. Without the deletion the second would find the
        // first one's "Tunes" folder stored and never work out its own.
        for (const char* name : {"WorkDirectory", "MasteringTempPath"}) {
            CBWRegistry reg;
            reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
            (void)reg.DeleteValue(name);
        }
        {
            CBWRegistry reg;
            reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Output");
            (void)reg.DeleteValue("WaveFileOutputDir");
        }

        // Built only after the environment and settings are in place, as it must see the case's
        // home and no stored folders.
        CQtStartupHost host("", DefaultProgramParts());
        std::string folder;
        ASSERT_TRUE(host.GetWorkFolder(folder));
        // For the first case this is "home0/Tunes/Marovane Loomdeck" below the sandbox.
        const fs::path expected = home / c.music / "Marovane Loomdeck";
        EXPECT_EQ(Setting("Settings", "WorkDirectory"), expected.string());
        EXPECT_TRUE(fs::is_directory(expected));
        EXPECT_EQ(Setting("Settings\\Output", "WaveFileOutputDir"), (home / c.music / "Marovane Loomdeck Output").string());
        // rfind with position 0 matches at the start only, so this is a prefix test: the path must
        // lie below the data folder, whatever follows.
        EXPECT_EQ(Setting("Settings", "MasteringTempPath").rfind((home / ".local" / "share").string(), 0), 0u);
    }
}

TEST_F(FirstRunTest, ANewProjectWithoutSettingsShowsAndImportsInTheDefaultFormat)
{
    // A failed ASSERT leaves just the lambda, so this flag shows that the steps ran to their end.
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        // The opening screen's New project button takes the new project to its first step.
        ASSERT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step0");
        stage.DispatchCommand({"Project", "New", {}, {}, {}});
        EXPECT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step1");
        ILDProject* project = stage.GetProjectController().GetProject();
        ASSERT_NE(project, nullptr);
        // Nothing has set a format before this point, so the values are the program's own default.
        EXPECT_EQ(project->GetAudioFormat(), (LDAudioFormat{2, 16, 44100}));
        const auto* title = stage.FindItem("ProjectTitle");
        ASSERT_NE(title, nullptr);
        EXPECT_NE(title->GetText().find("16bit / 44100Hz"), std::string::npos) << title->GetText();
        // The first import offers the project's format.
        std::string bits, rate, openedIn;
        // Set before the key press, because the dialog is modal and keyClick returns only once it
        // has closed. The strings captured by reference are therefore still alive when the timer
        // fires.
        QTimer::singleShot(50, [&] {
            auto* dialog = dynamic_cast<CDlgImportFile*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                ADD_FAILURE() << "no import dialog";
                return;
            }
            openedIn = dialog->directory().absolutePath().toStdString();
            const auto lists = dialog->findChildren<QComboBox*>();
            for (QComboBox* list : lists) {
                // The lists are told apart by their entries: one with "44100" is the rate, one
                // with both "16" and "24" the word length. Other lists in the dialog are passed
                // over.
                if (list->findText("44100") >= 0)
                    rate = list->currentText().toStdString();
                else if (list->findText("16") >= 0 && list->findText("24") >= 0)
                    bits = list->currentText().toStdString();
            }
            // Closes the dialog without importing, which lets the key press below return.
            dialog->reject();
        });
        QApplication::setActiveWindow(&window);
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
        EXPECT_EQ(bits, "16");
        EXPECT_EQ(rate, "44100");
        // With no desktop folder the dialog opens in a folder of the user's, not in the
        // program's working folder.
        std::error_code ec;
        // With the error code a bad path gives false and a failed check instead of an exception.
        EXPECT_TRUE(fs::is_directory(openedIn, ec)) << openedIn;
        EXPECT_NE(fs::path(openedIn), fs::current_path()) << openedIn;
        // Confirms the premise of the two checks above: this home really has no desktop folder.
        EXPECT_FALSE(fs::exists(fs::path(std::getenv("HOME")) / "Desktop"));
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
