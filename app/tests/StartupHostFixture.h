#pragma once
// The program's own start for tests: the Qt application and the message pump as main
// makes them, the start-up host given parts, its main window run by the host's event
// loop, ended from inside with the quit message (or after 5 s with a failure). The
// layout is a copy of the program's with one recording view ("RecordMain") in Step1
// (added when the program's layout has none). The program's driver modules see only the
// sound devices a test declares (none unless it calls UseSoundDevices), never the
// machine's: ALSA reads a configuration of the test's own, and JACK's default server
// is one that nobody runs.

#include "app/CBrantwellDlg.h"
#include "app/CQtStartupHost.h"
#include "shell/stage/ProgramParts.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/messages/Messages.h"
#include "platform/messages/qt/QtMessagePump.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/testing/TestRuntimeFolder.h"
#include "platform/ui/TextCatalogue.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/common/tests/FakeMessageBoxSink.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace startuptest {

inline CBWRegistry AppKey()
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "App");
    return reg;
}

// Sets environment variables for the life of the object and puts the old values back.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() { Restore(); }

    // value nullopt: the variable is removed.
    void Set(const std::string& name, const std::optional<std::string>& value)
    {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    void Restore()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
        m_saved.clear();
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

class StartupHostTest : public testing::Test {
protected:
    platform::testing::RegistrySandbox sandbox{false};
    FakeMessageBoxSink messages;
    std::optional<platform::testing::TestRuntimeFolder> runtime;
    ScopedEnvironment soundEnvironment;

    void SetUp() override
    {
        platform::ui::uitest::EnsureApplication();
        runtime.emplace();
        UseSoundDevices("", "qvld-no-server-" + std::to_string(::getpid()));
        // The layout copy with one recording view in Step1, the tree's images.
        std::ifstream in(std::string(QVLD_DATA_DIR) + "/Data/XML/QVLD.xml");
        std::stringstream text;
        text << in.rdbuf();
        std::string layout = text.str();
        const std::string step1 = "<Scene name=\"Step1\">";
        const size_t at = layout.find(step1);
        ASSERT_NE(at, std::string::npos);
        if (layout.find("name=\"RecordMain\" class=\"CLDViewRecordMain\"") == std::string::npos)
            layout.insert(at + step1.size(),
                          "\n    <Item name=\"RecordMain\" class=\"CLDViewRecordMain\" rect=\"0,120,1280,620\"/>");
        const std::filesystem::path copy = sandbox.Root() / "layout" / "QVLD.xml";
        platform::testing::RegistrySandbox::WriteFile(copy, layout);
        AppKey().WriteString("XmlPath", copy.string(), true);
        AppKey().WriteString("DataPath", std::string(QVLD_DATA_DIR) + "/Data/Image", true);
    }
    void TearDown() override
    {
        soundEnvironment.Restore();
        snd_config_update_free_global();
        (void)CZuClassFactoryCustom::RegisterItemClass("CLDViewRecordMain", nullptr);
        runtime.reset();
    }

    // The sound devices the driver modules find from here on: the ALSA devices of the
    // configuration text, and the JACK server `jackServer` as JACK's default one.
    void UseSoundDevices(const std::string& alsaConfig, const std::string& jackServer)
    {
        soundEnvironment.Restore();
        const std::filesystem::path config = sandbox.Root() / "sound" / "alsa.conf";
        platform::testing::RegistrySandbox::WriteFile(config, alsaConfig);
        soundEnvironment.Set("ALSA_CONFIG_PATH", config.string());
        soundEnvironment.Set("JACK_DEFAULT_SERVER", jackServer);
        soundEnvironment.Set("QVLD_JACK_SERVERS", std::nullopt);
        snd_config_update_free_global();
    }

    // A take device and nothing else: ALSA's null device ("Null take device"), which reads
    // silence as fast as it is asked; projects in the sandbox's "work", the program's
    // own texts in the message boxes.
    void UseNullTakeDevice()
    {
        UseSoundDevices("pcm.nulltake { type null hint { show on description \"Null take device\" } }\n",
                        "qvld-no-server-" + std::to_string(::getpid()));
        UseWorkFolder(sandbox.Root() / "work");
        UseProgramTexts();
    }
    // The program keeps its projects in `work`.
    static void UseWorkFolder(const std::filesystem::path& work)
    {
        std::filesystem::create_directories(work);
        CBWRegistry settings;
        settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
        settings.WriteString("WorkDirectory", work.string() + "/", true);
    }
    // The program's own texts in the message boxes, as the user reads them.
    void UseProgramTexts()
    {
        platform::ui::CTextCatalogue catalogue;
        ASSERT_EQ(catalogue.LoadFile(std::filesystem::path(QVLD_DATA_DIR) / "Text" / "QVLDRes.txt"), S_OK);
        std::ifstream lines(std::filesystem::path(QVLD_DATA_DIR) / "Text" / "QVLDRes.txt");
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line.front()))) {
                const auto id = static_cast<uint32_t>(std::stoul(line));
                messages.texts[id] = catalogue.Text(id);
            }
    }

    // Runs the host's main window with the parts; `shown` runs once the window shows.
    // The test ends the loop with Finish; after 5 s it fails and ends it itself.
    int Run(CProgramParts parts, std::function<void(CBrantwellDlg&)> shown)
    {
        platform::QtMessagePump pump; // exactly as main makes it, after the application
        std::unique_ptr<platform::InstanceChannel> channel;
        EXPECT_EQ(platform::InstanceChannel::Listen("startup-host-test", channel), S_OK);
        if (!channel)
            return -1;
        CQtStartupHost host("", std::move(parts));
        QTimer watchdog;
        watchdog.setSingleShot(true);
        host.SetWindowShown([&](CBrantwellDlg& dialog) {
            m_dialog = &dialog;
            QObject::connect(&watchdog, &QTimer::timeout, [this] {
                ADD_FAILURE() << "the main window was not ended within " << watchdogMs << " ms";
                Finish(-1);
            });
            watchdog.start(watchdogMs);
            QTimer::singleShot(0, &dialog, [&dialog, shown] { shown(dialog); });
        });
        const bool quitOnClose = QGuiApplication::quitOnLastWindowClosed();
        QGuiApplication::setQuitOnLastWindowClosed(false);
        const int code = host.RunMainWindow(*channel);
        QGuiApplication::setQuitOnLastWindowClosed(quitOnClose);
        watchdog.stop();
        m_dialog = nullptr;
        return code;
    }
    // Runs the window with the parts and `steps`; whichever way the steps end (a failed
    // assertion returns early), every later question is answered No and the loop ends.
    int RunStepsThenFinish(CProgramParts parts, std::function<void(CBrantwellDlg&)> steps)
    {
        return Run(std::move(parts), [this, steps = std::move(steps)](CBrantwellDlg& window) {
            steps(window);
            messages.answer = IDNO;
            Finish(0);
        });
    }
    // Ends the host's loop through the message layer, then closes the window.
    void Finish(int code)
    {
        platform::PostQuitMessage(code);
        if (m_dialog != nullptr)
            m_dialog->close();
    }
    static void Go(CZuStageCustom& stage, const char* scene)
    {
        stage.DispatchCommand({"SceneChange", "Change", {"Scene", scene, ""}, {}, {}});
    }
    // Shows the window at the size the recording tests' screenshots use, with a new
    // project open in `scene`; false when no project could be made.
    static bool ShowNewProjectIn(CBrantwellDlg& window, const char* scene)
    {
        window.resize(1280, 800);
        window.show();
        if (!window.Stage().NewProject())
            return false;
        Go(window.Stage(), scene);
        return true;
    }

    CBrantwellDlg* m_dialog = nullptr;
    // Only a guard against a hang: a loaded machine (every test at once, sanitizers)
    // takes many times a quiet one's time, so it is far beyond any run's length.
    int watchdogMs = 120000;
};

} // namespace startuptest
