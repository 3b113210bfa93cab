/*
 * ImportWorld prepares what a controller needs before a test makes one: the Qt application, a
 * source for the converter's media framework and a project in mode 1 with 24 bits at 44100 Hz. A
 * test hands RealPool to the controller's host, imports, and compares Sections(), read from the
 * model's play list, with the lines RecordingView kept in the order they came. ProgressShownWatch
 * listens on the application object for the progress window. The converter source is set on the
 * class and not on an object, so TearDown has to clear it or it would reach into the next test.
 */
#pragma once
// The import tests' world: a registry sandbox, a message pump, the real sound pool with
// an in-process media framework, a model project in a temporary folder, and a view
// that records what the controller tells it.

#include "app/import/CDlgImportProgress.h"
#include "app/import/CLDControllerImportImp.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/controllers/CLDViewImport.h"

#include "model/helpers/CBWRegistry.h"
#include "model/play/CBwPlayList.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/TwCsCore.h"
#include "platform/messages/qt/QtMessagePump.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/common/tests/FakeMessageBoxSink.h"
#include "soundpool/converter/CDsAudioConverter.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <QApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <string>
#include <vector>

namespace importtest {

// Notes when the controller's progress window is first shown. A short import on a fast
// machine opens and closes it between two polls of any timer, so this watches the
// window's show event instead.
class ProgressShownWatch final : public QObject {
public:
    // Keeps a plain pointer, so declare the watch after the controller and let it go first. Qt
    // removes the event filter when the watch is destroyed.
    explicit ProgressShownWatch(const CLDControllerImportImp* controller,
                                std::function<void(QWidget&)> first = {})
        : m_controller(controller), m_first(std::move(first))
    {
        qApp->installEventFilter(this);
    }
    [[nodiscard]] bool Shown() const noexcept { return m_shown; }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter sees the events of every object in the application, and the window does not
        // exist until an import opens it, so the controller is asked for it anew at each show
        // event.
        if (event->type() == QEvent::Show && m_controller != nullptr && m_controller->Progress() != nullptr &&
            watched == m_controller->Progress() && !m_shown) {
            // Set before the callback, so a show event raised from within it does not call it
            // again.
            m_shown = true;
            if (m_first)
                m_first(*m_controller->Progress());
        }
        // Returning false passes the event on; true would keep it from its receiver.
        return false;
    }

private:
    const CLDControllerImportImp* m_controller;
    std::function<void(QWidget&)> m_first;
    bool m_shown = false;
};

inline CBWRegistry SettingsKey(const char* section)
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", section);
    return reg;
}

class RecordingView final : public CLDViewImport {
public:
    // One line of text per call lets a test compare order and arguments at once: 44100.0, "a" and
    // true give "section 44100 first a". The duration loses its fraction, and an empty name adds
    // no blank.
    int OnImportSection(double duration, const std::string& name, bool first) override
    {
        events.push_back("section " + std::to_string(static_cast<int64_t>(duration)) + (first ? " first" : "") +
                         (name.empty() ? "" : " " + name));
        return 0;
    }
    int OnImportDone(ILDProject*) override
    {
        events.push_back("done");
        return 0;
    }
    int OnImportFormat(int channels, int bits, int rate) override
    {
        events.push_back("format " + std::to_string(channels) + " " + std::to_string(bits) + " " +
                         std::to_string(rate));
        return 0;
    }
    std::vector<std::string> events;
};

class ImportWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::ui::uitest::EnsureApplication();
        const std::string plugins = dir.File("plugins");
        std::filesystem::create_directories(plugins);
        // The folder is captured by copy, because the source is called after SetUp has returned.
        // Detach() gives the reference to the caller, who has to release it.
        CDsAudioConverter::SetManagerSource([plugins](platform::twcs::ITwCsManager** out) {
            *out = platform::MakeCom<platform::twcs::CTwCsManager>(plugins).Detach();
            return S_OK;
        });
        project.SetFolder(dir.File("project"));
        project.SetSoundFolderName("Sound");
        project.SetMode(1);
        project.SetAudioFormat({2, 24, 44100});
        std::filesystem::create_directories(dir.File("project/Sound"));
    }
    void TearDown() override { CDsAudioConverter::SetManagerSource(nullptr); }

    static CLDControllerImportImp::PoolPtr RealPool()
    {
        // The pointer travels with its own destroy function, so the pool is not ended by a plain
        // delete.
        return CLDControllerImportImp::PoolPtr(CreateBWSPInstance(), &DestroyBWSPInstance);
    }
    [[nodiscard]] std::vector<std::string> Sections()
    {
        std::vector<std::string> out;
        CBwPlayList* list = project.Model().GetPlayer();
        // The count stays 0 if the call fails, which gives an empty list.
        int count = 0;
        (void)list->GetItemCount(count);
        for (int i = 0; i < count; ++i) {
            double start = 0, end = 0;
            (void)list->GetSectionTimes(i, start, end);
            out.push_back(std::to_string(static_cast<int64_t>(start)) + "-" + std::to_string(static_cast<int64_t>(end)));
        }
        return out;
    }

    // First in, last out: the registry stays redirected while the members below are destroyed.
    platform::testing::RegistrySandbox sandbox{false};
    platform::QtMessagePump pump;
    FakeMessageBoxSink messages;
    pooltest::TempDir dir;
    CLDModelProject project;
    RecordingView view;
};

} // namespace importtest
