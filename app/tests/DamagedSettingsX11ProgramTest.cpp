// The program's start with a damaged settings file in the user's home, on the X server: the
// user reads in the program's own message box which file was damaged, where it is kept as
// it was and that what it could not give is back at its defaults, and presses OK; the
// program then starts with every setting that could be read. A sound file shows nothing.

#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "platform/ui/testing/XUserInput.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"
#include "shell/common/ui/CQtMessageBoxSink.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using startuptest::StartupHostTest;

// A box a person has to wait for on a loaded machine; the whole start.
constexpr int kBoxWaitMs = 60000;

CBWRegistry Section(const char* section)
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", section);
    return reg;
}

// Looks for the program's message boxes while the start runs, notes each text, photographs
// the first and clicks its OK button, as a person reads a box and clicks OK.
class BoxReader final {
public:
    explicit BoxReader(xuser::XUserInput& input) : m_input(input)
    {
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start();
    }
    std::vector<std::string> texts;

private:
    void Look()
    {
        auto* box = dynamic_cast<CAutoCloseMessageBox*>(xuser::ActiveModal());
        if (box == nullptr || !box->isVisible())
            return;
        if (box != m_seen) {
            m_seen = box;
            std::string text;
            for (QLabel* label : box->findChildren<QLabel*>())
                text += label->text().toStdString();
            texts.push_back(text);
            if (texts.size() == 1) {
                fs::create_directories(QVLD_SCREENSHOT_DIR);
                EXPECT_TRUE(box->grab().save(QString(QVLD_SCREENSHOT_DIR) + "/damaged-settings-box.png"));
            }
            m_clicked = false;
        }
        if (!box->isActiveWindow()) {
            box->activateWindow();
            return;
        }
        if (m_clicked)
            return;
        for (QPushButton* button : box->findChildren<QPushButton*>())
            if (button->isVisible() && button->text() == "OK") {
                m_input.ClickWidget(button);
                m_clicked = true;
            }
    }
    xuser::XUserInput& m_input;
    QTimer m_timer;
    QWidget* m_seen = nullptr;
    bool m_clicked = false;
};

class DamagedSettingsX11Test : public StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        input.emplace();
        QVLD_XUSER_REQUIRE_OR_SKIP(*input);
        UseWorkFolder(sandbox.Root() / "work");
        ASSERT_EQ(catalogue.LoadFile(fs::path(QVLD_DATA_DIR) / "Text" / "QVLDRes.txt"), S_OK);
    }

    // The whole start as the program makes it, the program's own message boxes; the main
    // window closes as soon as it shows. Gives the texts of the boxes the user read.
    std::vector<std::string> Start()
    {
        CQtMessageBoxSink sink(catalogue, "Marovane Loomdeck");
        CMessageBoxSink* previous = SetMessageBoxSink(&sink);
        BoxReader boxes(*input);
        CQtStartupHost host("", DefaultProgramParts());
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            ADD_FAILURE() << "the start did not reach its main window within " << kBoxWaitMs << " ms";
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = dynamic_cast<CAutoCloseMessageBox*>(widget))
                    box->CloseFromOutside();
        });
        watchdog.start(kBoxWaitMs);
        shown = false;
        host.SetWindowShown([&](CBrantwellDlg& dialog) {
            shown = true;
            watchdog.stop();
            QTimer::singleShot(0, &dialog, [&dialog] {
                platform::PostQuitMessage(0);
                dialog.close();
            });
        });
        EXPECT_EQ(CBrantwellApp::InitInstance(host, ""), 0);
        SetMessageBoxSink(previous);
        return boxes.texts;
    }

    std::optional<xuser::XUserInput> input;
    platform::ui::CTextCatalogue catalogue;
    bool shown = false;
};

// The user's settings: texts, a number and bytes in several sections, the layout paths that
// the fixture stored among them.
struct Setting {
    const char* section;
    const char* name;
    std::string value;
};

// Where the line after the project name's value starts in the hive's text; `line` is its
// number.
size_t AfterProjectName(const std::string& sound, size_t& line)
{
    const size_t at = sound.find('\n', sound.find("\"DefaultProjectName\"")) + 1;
    line = static_cast<size_t>(std::count(sound.begin(), sound.begin() + static_cast<long>(at), '\n')) + 1;
    return at;
}

TEST_F(DamagedSettingsX11Test, TheUserIsToldWhichFileWasDamagedAndWhereItIsKeptAndKeepsEveryValueThatCouldBeRead)
{
    const std::vector<Setting> settings = {
        {"Settings", "DefaultProjectName", "Evening Session"},
        {"Settings\\Record", "SynchroLevel", "-42.50000"},
        {"Settings\\Output", "WaveFileOutputDir", (sandbox.Root() / "wave out").string()},
        {"Settings", "MasteringTempPath", (sandbox.Root() / "temp").string()},
    };
    const std::string hive = platform::RegistryHivePath(platform::RegistryHive::CurrentUser);
    struct Case {
        const char* name;
        // The damage done to the sound file's text, and the line of the first damage.
        std::string (*damage)(const std::string& sound, size_t& line);
    };
    const Case cases[] = {
        {"a type misspelt in the middle",
         [](const std::string& sound, size_t& line) {
             const size_t at = AfterProjectName(sound, line);
             return sound.substr(0, at) + "\"Broken\"=dwrod:12\n" + sound.substr(at);
         }},
        {"a number where a text stands, and a text where a number stands",
         [](const std::string& sound, size_t& line) {
             const size_t at = AfterProjectName(sound, line);
             return sound.substr(0, at) + "\"Count\"=dword:\"twelve\"\n\"Name\"=sz:12\n" + sound.substr(at);
         }},
        {"cut short in its last value",
         [](const std::string& sound, size_t& line) {
             std::string text = sound + "[Software\\Quenvar Corporation\\Marovane Loomdeck\\Last]\n\"Cut\"=sz:\"half a";
             line = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
             return text;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Setting& s : settings)
            ASSERT_TRUE(Section(s.section).WriteString(s.name, s.value, true));
        const std::string sound = platform::testing::RegistrySandbox::ReadFile(hive);
        size_t line = 0;
        const std::string damaged = c.damage(sound, line);
        platform::testing::RegistrySandbox::WriteFile(hive, damaged);
        const std::string kept = hive + ".corrupt";
        fs::remove(kept);

        const std::vector<std::string> texts = Start();
        EXPECT_TRUE(shown) << "the program went on to its main window";
        ASSERT_EQ(texts.size(), 1u) << "one box tells the damage";
        // The catalogue's text with the file, the reason and the kept file in it.
        const std::string format = catalogue.Text(5001);
        ASSERT_NE(format.find("%s"), std::string::npos);
        const std::string head = format.substr(0, format.find("%s"));
        EXPECT_EQ(texts[0].rfind(head + hive + " ", 0), 0u) << texts[0];
        EXPECT_NE(texts[0].find("line " + std::to_string(line)), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find(kept + "."), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find("back at their defaults"), std::string::npos) << texts[0];

        // The file as it was is kept byte for byte; every value that could be read stays,
        // and the program's own start wrote nothing over them.
        EXPECT_EQ(platform::testing::RegistrySandbox::ReadFile(kept), damaged);
        for (const Setting& s : settings) {
            std::string value;
            EXPECT_TRUE(Section(s.section).ReadStringHKCU(s.name, value)) << s.name;
            EXPECT_EQ(value, s.value) << s.name;
        }
        std::string layout;
        EXPECT_TRUE(startuptest::AppKey().ReadStringHKCU("XmlPath", layout));
        EXPECT_EQ(layout.rfind(sandbox.Root().string(), 0), 0u) << layout;

        // The next start finds a sound file and says nothing; nothing more is kept aside.
        EXPECT_EQ(Start(), std::vector<std::string>{});
        EXPECT_TRUE(shown);
        EXPECT_FALSE(fs::exists(kept + ".1"));
        fs::remove(kept);
    }
}

} // namespace

// A settings file that cannot be read at all (a folder stands in its place, as a restore
// gone wrong leaves it): the user is told that it cannot be read and where it is kept; the
// program starts on its defaults and writes a settings file of its own, and the next start
// says nothing. What stood there is kept as it was.
TEST_F(DamagedSettingsX11Test, ASettingsFileThatCannotBeReadIsToldAndKeptAndTheProgramStartsOnItsDefaults)
{
    const std::string hive = platform::RegistryHivePath(platform::RegistryHive::CurrentUser);
    const std::string sound = platform::testing::RegistrySandbox::ReadFile(hive);
    ASSERT_FALSE(sound.empty());
    fs::remove(hive);
    fs::create_directories(hive);
    platform::testing::RegistrySandbox::WriteFile(fs::path(hive) / "registry.txt", sound);
    const std::string kept = hive + ".corrupt";

    const std::vector<std::string> texts = Start();
    EXPECT_TRUE(shown) << "the program went on to its main window";
    ASSERT_EQ(texts.size(), 1u) << "one box tells the damage";
    const std::string format = catalogue.Text(5001);
    const std::string head = format.substr(0, format.find("%s"));
    EXPECT_EQ(texts[0].rfind(head + hive + " ", 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find("cannot be read"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(kept + "."), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("back at their defaults"), std::string::npos) << texts[0];

    EXPECT_EQ(platform::testing::RegistrySandbox::ReadFile(fs::path(kept) / "registry.txt"), sound)
        << "what stood in the settings file's place is kept as it was";
    EXPECT_TRUE(fs::is_regular_file(hive)) << "the program's start wrote a settings file of its own";
    EXPECT_EQ(Start(), std::vector<std::string>{});
    EXPECT_TRUE(shown);
    EXPECT_FALSE(fs::exists(kept + ".1"));
}
