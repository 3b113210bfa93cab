/*
 * Drives the convert setup dialog and its progress dialog against a real convert controller whose
 * device is a scripted fake. The fixture makes sound files and source projects in a private
 * folder; each test builds a controller and a dialog on them, acts on the widgets, then checks
 * messages, files, settings and device calls. The run tests go further: accept runs an event loop,
 * so their actions are queued into it, message boxes are answered by a script, and device events
 * are handed to the controller by the test itself.
 */
#include "output/conversion/CDlgProjectConvertProgress.h"
#include "output/conversion/CDlgProjectConvertSetup.h"
#include "output/conversion/CLDControllerConvertImp.h"

#include "effects/CEffectHost.h"
#include "output/controllers/tests/OutputTestSupport.h"
#include "output/conversion/tests/ConvertTestSupport.h"
#include "platform/messages/qt/QtMessagePump.h"
#include "platform/ui/Skin.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"
#include "shell/stage/RegisteredMessages.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <functional>

namespace {

using namespace convtest;
using output_test::FakeDevice;

constexpr int kPcm = CLDProject::kModePcm;
constexpr int kDsd = CLDProject::kModeDsd;

// Hands out fake devices that a test scripts when they are made.
class ScriptedBinding final : public IDevrixBinding {
public:
    // ended: where the calls of each device go when it is destroyed; may be null.
    ScriptedBinding(FakeDevice** made, std::function<void(FakeDevice&)> script,
                    std::vector<std::string>* ended = nullptr)
        : m_made(made), m_script(std::move(script)), m_ended(ended)
    {
    }
    // The script runs before the device is handed over, so the results it sets apply from the
    // controller's first call on.
    CMdDevice* Create() override
    {
        auto* device = new FakeDevice(); // freed by Destroy
        if (m_script)
            m_script(*device);
        *m_made = device;
        return device;
    }
    // Moves the device's calls to the ended list before freeing it, and clears the test's pointer
    // so that Called and Count see null instead of a freed device.
    void Destroy(CMdDevice* device) override
    {
        // A later Create may have put a newer device here, and that one must stay.
        if (*m_made == device)
            *m_made = nullptr;
        // Create makes nothing but FakeDevice, which is what makes this downcast valid.
        auto* fake = static_cast<FakeDevice*>(device);
        if (m_ended != nullptr)
            m_ended->insert(m_ended->end(), fake->calls.begin(), fake->calls.end());
        delete fake;
    }
    void Unload() override {}

private:
    // Points at a variable of the test, which must outlive the binding because Destroy still reads
    // and writes it.
    FakeDevice** m_made;
    std::function<void(FakeDevice&)> m_script;
    std::vector<std::string>* m_ended;
};

// Answers the skinned boxes in turn: a button id, or a step run while the box is open.
class BoxScript final : public QObject {
public:
    // A filter on the application sees the events of its widgets, so boxes that the dialogs open
    // by themselves are caught without the test holding them.
    BoxScript() { platform::ui::uitest::EnsureApplication().installEventFilter(this); }
    ~BoxScript() override { qApp->removeEventFilter(this); }
    std::deque<std::function<void(CAutoCloseMessageBox&)>> steps;
    std::vector<bool> closedFromOutside;
    static std::function<void(CAutoCloseMessageBox&)> Press(int id)
    {
        // A box without a button of this id is left open, and its step is used up all the same.
        return [id](CAutoCloseMessageBox& box) {
            if (auto* button = qobject_cast<QAbstractButton*>(platform::ui::FindControl(box, id)))
                button->click();
        };
    }
    // Each Show of a box takes one step from the front, so the steps must be queued in the order
    // in which the boxes will open. With no step left the box is not touched. The answer is false
    // throughout, so the box still gets its own events.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<CAutoCloseMessageBox*>(watched);
        if (box != nullptr && event->type() == QEvent::Show && !steps.empty()) {
            auto step = std::move(steps.front());
            steps.pop_front();
            // Queued, so that the step runs from the event loop after the Show event has been
            // dealt with, not in the middle of it. With the box as context, Qt drops the call if
            // the box is destroyed first.
            QMetaObject::invokeMethod(box, [box, step] { step(*box); }, Qt::QueuedConnection);
        }
        return false;
    }
};

// Calls the controller's handler directly, so the event has been handled when this returns. The
// message carries a pointer to the local info, which is valid no longer than this call.
void PostDeviceEvent(CLDControllerConvertImp& controller, int32_t code)
{
    CMdNotifyInfo info{kMdNotifyFiles, code, 0};
    platform::Message message;
    message.id = g_msgConvertRenderNotify;
    message.lParam = reinterpret_cast<intptr_t>(&info);
    (void)controller.HandleMessage(message);
}

// A null device counts as not called, so a waiting condition may go on asking while no device
// exists.
bool Called(const FakeDevice* device, const std::string& name)
{
    return device != nullptr && std::find(device->calls.begin(), device->calls.end(), name) != device->calls.end();
}

int Count(const FakeDevice* device, const std::string& name)
{
    return device == nullptr ? 0 : static_cast<int>(std::count(device->calls.begin(), device->calls.end(), name));
}

class ConvertDialogsTest : public testing::Test {
protected:
    void SetUp() override
    {
        platform::ui::uitest::EnsureApplication();
        pooltest::WriteTone(files.File("jazz.wav"), 2, 16, 44100, 44100);
        pooltest::WriteSilentDsf(files.File("opera.dsf"), 44100);
        // Two divisions cut the song into three parts, hence three tracks.
        const SourceShape shape{{10000, 30000}, 441, 882, 1, 2, {{"One", "A", "G"}, {"Two", "B", "H"}, {"Three", "C", "I"}}};
        jazz = MakeSource(kPcm, 2, 16, 44100, files.File("jazz.wav"), shape, "Jazz");
        opera = MakeSource(kDsd, 2, 64, 44100, files.File("opera.dsf"), shape, "Opera");
        // This project has a format and a name but no sound, which is enough for a source that the
        // setup dialog is expected to refuse.
        surround = std::make_unique<CLDModelProject>();
        surround->SetAudioFormat({6, 24, 48000});
        surround->SetName("Surround");
    }
    // The binding writes to `device` and `endedCalls` of the fixture. The tests keep the
    // controller in a local variable, so it is gone before these members are.
    std::unique_ptr<CLDControllerConvertImp> Controller(std::function<void(FakeDevice&)> script = {})
    {
        return std::make_unique<CLDControllerConvertImp>(std::make_unique<ScriptedBinding>(&device, std::move(script), &endedCalls),
                                                         MakeLinkedSoundPoolBinding(), &host);
    }
    static void Select(CDlgProjectConvertSetup& dialog, int index) { dialog.SourceList().setCurrentIndex(index); }

    Sandbox sandbox;
    pooltest::TempDir files;
    CEffectHost host;
    FakeDevice* device = nullptr;
    // The calls of the devices already destroyed, in order.
    std::vector<std::string> endedCalls;
    // How often any device made, alive or destroyed, was asked `name`.
    int CountEver(const std::string& name) const
    {
        // Destroy clears `device` as it hands over the calls, so a device is counted either in the
        // ended list or through the pointer, not in both.
        return static_cast<int>(std::count(endedCalls.begin(), endedCalls.end(), name)) + Count(device, name);
    }
    std::unique_ptr<CLDModelProject> jazz, opera, surround;
};

TEST_F(ConvertDialogsTest, SetupNamesTheNewProjectAndOffersTheFormatsOfItsKind)
{
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Convert");
    ASSERT_TRUE(settings.WriteString("BitsPerSample", "24", true));
    ASSERT_TRUE(settings.WriteString("Frequency", "88200", true));
    ASSERT_TRUE(settings.WriteString("Effect", "0", true));
    // With this folder taken, the default folder for the first source has to move on to "Jazz
    // (DSD)(1)".
    fs::create_directories(sandbox.work / "Jazz (DSD)");
    auto controller = Controller();
    CDlgProjectConvertSetup dialog(*controller);
    dialog.SetProjects({jazz.get(), opera.get(), surround.get()}, 1);
    const std::string work = sandbox.work.string() + "/";
    EXPECT_EQ(dialog.BitsList().currentText(), "24");
    EXPECT_EQ(dialog.RateList().currentText(), "88200");
    EXPECT_FALSE(dialog.EffectCheck().isChecked());

    // One action and the state expected after it. The steps share one dialog, so each starts from
    // what the step before it left and their order matters.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string name, folder;
        bool formats, ok;
    };
    const Step steps[] = {
        {"a DSD source becomes PCM at a chosen format", [] {}, "Opera (PCM)", work + "Opera (PCM)", true, true},
        {"a PCM source becomes DSD, in a folder of its own", [&] { Select(dialog, 0); }, "Jazz (DSD)",
         work + "Jazz (DSD)(1)", false, true},
        {"a typed name survives a change of source", [&] {
             dialog.NameEdit().setText("Mine");
             // QLineEdit::setText resets the modified flag, so it is set by hand to make the text
             // count as typed by the user.
             dialog.NameEdit().setModified(true);
             Select(dialog, 1);
         },
         "Mine", work + "Jazz (DSD)(1)", true, true},
        {"a cleared name brings the default back", [&] {
             // An empty name is expected to count as none, so the next change of source fills in
             // the default again.
             dialog.NameEdit().clear();
             Select(dialog, 0);
         },
         "Jazz (DSD)", work + "Jazz (DSD)(1)", false, true},
        {"six PCM channels cannot be converted", [&] { Select(dialog, 2); }, "", work, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(dialog.NameEdit().text().toStdString(), s.name);
        EXPECT_EQ(dialog.FolderEdit().text().toStdString(), s.folder);
        // The dialog is not shown in this test, so isVisible would be false for its widgets in
        // either case; isHidden tells whether the dialog hid them itself.
        EXPECT_EQ(!dialog.BitsList().isHidden(), s.formats);
        EXPECT_EQ(!dialog.RateList().isHidden(), s.formats);
        EXPECT_EQ(!dialog.EffectCheck().isHidden(), !s.formats);
        EXPECT_EQ(dialog.OkButton().isEnabled(), s.ok);
        EXPECT_EQ(dialog.NameEdit().isEnabled(), s.ok);
    }
}

TEST_F(ConvertDialogsTest, RefusalsAndStartFailuresLeaveNothingOfTheirs)
{
    struct Case {
        const char* name;
        std::string typed;
        bool folderExisted;
        std::function<void(FakeDevice&)> script;
        std::vector<std::string> shown;
        bool started; // the device was asked to start
    };
    // The colon case must stay first. The settings last for the whole test, and its check that no
    // Frequency was stored would fail once another case had saved one. For a failed start, the
    // device's last error picks the text: 9 gives 12033, while 10 and 4 give 12016.
    const Case cases[] = {
        {"a colon is refused first", "a:b", false, {}, {"12010"}, false},
        {"short of disk space", "", false, [](FakeDevice& d) { d.shortOfSpace = 1; }, {"12031"}, false},
        {"a file too large", "", true,
         [](FakeDevice& d) {
             d.results["StartMastering"] = E_FAIL;
             d.lastError = 9;
         },
         {"12033"}, true},
        {"the drive", "", false,
         [](FakeDevice& d) {
             d.results["StartMastering"] = E_FAIL;
             d.lastError = 10;
         },
         {"12016"}, true},
        {"anything else, in the user's own folder", "", true,
         [](FakeDevice& d) {
             d.results["StartMastering"] = E_FAIL;
             d.lastError = 4;
         },
         {"12016"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.messages.shown.clear();
        // The controller of the previous pass ends with its loop body and may add its device's
        // calls only then, so the list is emptied at the start of a pass.
        endedCalls.clear();
        auto controller = Controller(c.script);
        CDlgProjectConvertSetup dialog(*controller);
        dialog.SetProjects({opera.get()}, 0);
        const fs::path destination = sandbox.work / "Here";
        if (c.folderExisted) {
            fs::create_directories(destination);
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the conversion is tried.
            std::ofstream(destination / "mine.txt") << "keep";
        }
        dialog.FolderEdit().setText(QString::fromStdString(destination.string()));
        if (!c.typed.empty())
            dialog.NameEdit().setText(QString::fromStdString(c.typed));
        dialog.accept();
        EXPECT_EQ(sandbox.Shown(), c.shown);
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Progress(), nullptr);
        // A folder made for the conversion must be gone again, while one that was there before
        // must remain.
        EXPECT_EQ(fs::exists(destination), c.folderExisted);
        EXPECT_FALSE(fs::exists(sandbox.work / "New Project"));
        if (c.folderExisted) {
            EXPECT_TRUE(fs::exists(destination / "mine.txt"));
            // Exactly one entry means that the user's file is still there and nothing was added
            // beside it.
            EXPECT_EQ(std::distance(fs::directory_iterator(destination), fs::directory_iterator()), 1);
        }
        // A refused name touches nothing: no device, no settings. The calls of a device the
        // failure has already destroyed count too.
        const bool refused = c.typed == "a:b";
        EXPECT_EQ(CountEver("StartMastering"), c.started ? 1 : 0);
        if (refused) {
            EXPECT_EQ(endedCalls.size() + (device != nullptr ? device->calls.size() : 0u), 0u);
        }
        CBWRegistry settings;
        settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Convert");
        std::string rate;
        EXPECT_EQ(settings.ReadString("Frequency", rate), !refused);
        EXPECT_EQ(ReadLayout(opera->Model()).divisions, (std::vector<double>{10000, 30000}));
        fs::remove_all(destination);
    }
}

class ConvertRunTest : public ConvertDialogsTest {
protected:
    // Runs OK with `during` queued for when the progress dialog is up.
    void Run(CDlgProjectConvertSetup& dialog, std::function<void()> during)
    {
        // accept does not return until the conversion is over, so a timer that fires inside its
        // event loop watches for the progress dialog.
        QTimer poll;
        poll.setInterval(5);
        bool started = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (started || dialog.Progress() == nullptr || !dialog.Progress()->isVisible())
                return;
            started = true;
            poll.stop();
            // Queued rather than called here, so that `during` does not run inside the timer's
            // slot; it may open boxes and process events itself.
            QMetaObject::invokeMethod(dialog.Progress(), during, Qt::QueuedConnection);
        });
        poll.start();
        dialog.accept();
    }
    // Processes events until the condition holds; fails the test after a minute.
    static void Until(const std::function<bool()>& condition)
    {
        const QDeadlineTimer deadline(60000);
        while (!condition() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        // Asked once more after the loop, so a condition that came true in the last round still
        // passes.
        EXPECT_TRUE(condition()) << "the awaited dialog state never came";
    }
    platform::QtMessagePump pump;
    BoxScript boxes;
};

TEST_F(ConvertRunTest, CancelPausesNoResumesYesStops)
{
    // Makes the fake report a run in progress, since nothing is rendered here.
    auto controller = Controller([](FakeDevice& d) { d.running = 1; });
    CDlgProjectConvertSetup dialog(*controller);
    dialog.SetProjects({opera.get()}, 0);
    const fs::path destination = sandbox.work / "Stopped";
    dialog.FolderEdit().setText(QString::fromStdString(destination.string()));
    boxes.steps.push_back(BoxScript::Press(IDNO));
    boxes.steps.push_back(BoxScript::Press(IDYES));
    Run(dialog, [&] {
        CDlgProjectConvertProgress& progress = *dialog.Progress();
        progress.CancelButton().click(); // No
        // Two PauseMastering calls are expected for each question, whichever answer is given: 2
        // after No and 4 after Yes. They can be counted at once because click returns after the
        // box has been answered.
        EXPECT_EQ(Count(device, "PauseMastering"), 2);
        EXPECT_FALSE(progress.IsCancelRequested());
        progress.CancelButton().click(); // Yes
        EXPECT_EQ(Count(device, "PauseMastering"), 4);
        EXPECT_TRUE(progress.IsCancelRequested());
        EXPECT_FALSE(progress.CancelButton().isEnabled());
        // The next tick stops the device, which then reports the stop.
        Until([&] { return Called(device, "StopMastering"); });
        PostDeviceEvent(*controller, kMdCodeStopped);
    });
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.Succeeded());
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(ReadLayout(opera->Model()).divisions, (std::vector<double>{10000, 30000}));
}

TEST_F(ConvertRunTest, AnEndWhileTheQuestionIsOpenClosesItAndSaves)
{
    const fs::path destination = sandbox.work / "Finished";
    // The fake renders nothing; it only names this file as its result, and the box step below
    // writes it.
    auto controller = Controller([&](FakeDevice& d) { d.registered = {(destination / "01-One.wav").string()}; });
    CDlgProjectConvertSetup dialog(*controller);
    dialog.SetProjects({opera.get()}, 0);
    dialog.FolderEdit().setText(QString::fromStdString(destination.string()));
    dialog.BitsList().setCurrentText("24");
    dialog.RateList().setCurrentText("88200");
    bool closed = false;
    boxes.steps.push_back([&](CAutoCloseMessageBox& box) {
        // The render ends while the user thinks about it.
        pooltest::WriteTone((destination / "01-One.wav").string(), 2, 24, 88200, 88200);
        // The rendered file is on disk before the end is reported, because the project saved
        // afterwards is built over it.
        PostDeviceEvent(*controller, kMdCodeFinished);
        // The script presses no button, so the box can only go away because the end of the render
        // closes it.
        Until([&] { return !box.isVisible(); });
        closed = box.ClosedFromOutside();
    });
    Run(dialog, [&] { dialog.Progress()->CancelButton().click(); });
    EXPECT_TRUE(closed);
    EXPECT_EQ(sandbox.Shown(), std::vector<std::string>{"12014"});
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The name field is left alone, yet the file is expected under the last part of the folder
    // path, with text 1 of the sandbox, "smp", as its extension.
    const fs::path saved = destination / "Finished.smp";
    ASSERT_TRUE(fs::exists(saved));
    auto reopened = controller->OpenProjectFile(saved.string());
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->GetAudioFormat(), (LDAudioFormat{2, 24, 88200}));
    // Song frames follow the new rate: from 44100 to 88200 the division at 10000 moves to 20000
    // and the one at 30000 to 60000.
    EXPECT_EQ(ReadLayout(reopened->Model()).divisions, (std::vector<double>{20000, 60000}));
    EXPECT_EQ(ReadLayout(opera->Model()).divisions, (std::vector<double>{10000, 30000}));
}

} // namespace
