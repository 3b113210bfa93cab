/*
 * Runs the import controller against the real sound pool: tone files go into a temporary folder,
 * are imported into a model project, and the outcome is read from the disk, the play list's
 * sections, the recorded view events and the messages shown. Each test fills a host structure
 * first, because the controller takes it in its constructor, then sets the project and imports.
 * The import call returns after the work has ended, so the checks can follow it directly. Whatever
 * has to happen meanwhile, such as a press on Stop or a look at the progress window, is hung on a
 * timer or an event filter beforehand.
 */
#include "app/import/tests/ImportTestSupport.h"

#include "app/import/CDlgImportFile.h"
#include "app/import/CDlgImportProgress.h"
#include "model/play/CBwPlayList.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QTimer>

#include <fstream>

using importtest::ImportWorld;
using importtest::ProgressShownWatch;

namespace {

// Turns the shown texts back into numbers, in the order shown. Each text has to begin with digits,
// as those from NumberTexts do, because std::stoul throws on a text without them.
std::vector<uint32_t> MessageIds(const FakeMessageBoxSink& sink)
{
    std::vector<uint32_t> ids;
    for (const auto& shown : sink.shown)
        ids.push_back(static_cast<uint32_t>(std::stoul(shown.text)));
    return ids;
}

// Gives each listed id its own number as text, 8006 becoming "8006", so a test names a message
// without depending on its wording. A test that expects another id adds it itself, as the stop
// test does with 8002.
void NumberTexts(FakeMessageBoxSink& sink)
{
    for (uint32_t id : {8006u, 8007u, 8013u, 8014u, 8015u, 8016u, 8029u})
        sink.texts[id] = std::to_string(id);
}

} // namespace

TEST_F(ImportWorld, ConvertedFilesLandInTheSoundFolderOneSectionEachWithProgress)
{
    NumberTexts(messages);
    messages.answer = IDYES;
    pooltest::WriteTone(dir.File("a.wav"), 2, 16, 44100, 44100);
    pooltest::WriteTone(dir.File("b.wav"), 2, 16, 44100, 66150);
    bool inputOff = false;
    CLDControllerImportImp::SHost host;
    host.makePool = RealPool;
    // The callback receives the wanted state, true for input on, so the flag is stored inverted.
    // It has to be false again once the import has returned.
    host.enableInput = [&](bool on) { inputOff = !on; };
    CLDControllerImportImp controller(host);
    ASSERT_EQ(controller.AddView(&view), S_OK);
    ASSERT_EQ(controller.AddView(&view), S_OK); // twice is once
    ASSERT_EQ(controller.SetProject(&project), S_OK);
    ASSERT_NE(controller.GetSoundPool(), nullptr);
    // The progress shows while the pool works, with the input off.
    bool inputOffWhenShown = false;
    // Made before the import, since the window opens and closes inside that one call. The callback
    // samples the input flag at the moment of the show event.
    ProgressShownWatch progress(&controller, [&](QWidget&) { inputOffWhenShown = inputOff; });
    // 16-bit files into a 24-bit project are converted: asked with 8006.
    EXPECT_EQ(controller.ImportFiles({dir.File("a.wav"), dir.File("b.wav")}), S_OK);
    EXPECT_TRUE(progress.Shown());
    EXPECT_TRUE(inputOffWhenShown);
    EXPECT_FALSE(inputOff);
    EXPECT_EQ(controller.Progress(), nullptr);
    EXPECT_EQ(MessageIds(messages), std::vector<uint32_t>{8006});
    EXPECT_TRUE(std::filesystem::exists(dir.File("project/Sound/a.wav")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("project/Sound/b.wav")));
    // Positions count samples. The second section starts one past the end of the first, at 44101,
    // and is 66150 long, so it ends at 110251.
    EXPECT_EQ(Sections(), (std::vector<std::string>{"0-44100", "44101-110251"}));
    EXPECT_EQ(view.events, (std::vector<std::string>{"section 44100 first a", "section 66150 b", "done"}));
    // One removal undoes both AddView calls. Had the second call made another entry, the next
    // removal would succeed instead of giving E_FAIL.
    EXPECT_EQ(controller.RemoveView(&view), S_OK);
    EXPECT_EQ(controller.RemoveView(&view), E_FAIL);

    // Answering No to the conversion imports nothing and says so.
    messages.shown.clear();
    messages.answer = IDNO;
    // A refusal comes back as a negative, failing HRESULT. 8006 is the question, 8007 the notice
    // after No, and the two sections of the first import stay.
    EXPECT_LT(controller.ImportFiles({dir.File("a.wav")}), 0);
    EXPECT_EQ(MessageIds(messages), (std::vector<uint32_t>{8006, 8007}));
    EXPECT_EQ(Sections().size(), 2u);
}

TEST_F(ImportWorld, FilesUsedInPlaceFinishAtOnceAndAnImportThatAddsNothingTellsNoView)
{
    NumberTexts(messages);
    // With FileCopy at 0 and the project's format equal to the file's, there is nothing to copy or
    // convert, so the section refers to the file where it lies.
    importtest::SettingsKey("Settings\\Import").WriteDword("FileCopy", 0, true);
    project.SetAudioFormat({2, 16, 44100});
    pooltest::WriteTone(dir.File("match.wav"), 2, 16, 44100, 70560);
    CLDControllerImportImp::SHost host;
    host.makePool = RealPool;
    CLDControllerImportImp controller(host);
    (void)controller.AddView(&view);
    (void)controller.SetProject(&project);
    bool progressEver = false;
    QTimer probe;
    // Ticks run whenever events are processed, and |= keeps a single sighting for the check after
    // the import.
    QObject::connect(&probe, &QTimer::timeout, [&] { progressEver |= controller.Progress() != nullptr; });
    probe.start(1);
    EXPECT_EQ(controller.ImportFiles({dir.File("match.wav")}), S_OK);
    QCoreApplication::processEvents();
    EXPECT_FALSE(progressEver);
    EXPECT_FALSE(std::filesystem::exists(dir.File("project/Sound/match.wav")));
    EXPECT_EQ(Sections(), std::vector<std::string>{"0-70560"});
    EXPECT_EQ(view.events, (std::vector<std::string>{"section 70560 first match", "done"}));

    // A file that is no sound file adds nothing: the message names it and why, no view
    // hears of it.
    messages.texts[8040] = "8040 %s";
    messages.texts[8041] = "no sound";
    view.events.clear();
    pooltest::TempDir other;
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the import opens the file.
        std::ofstream(other.File("text.wav")) << "not a sound file";
    }
    (void)controller.ImportFiles({other.File("text.wav")});
    EXPECT_TRUE(view.events.empty());
    EXPECT_EQ(Sections().size(), 1u);
    ASSERT_FALSE(messages.shown.empty());
    EXPECT_EQ(messages.shown.back().text, "8040 text.wav: no sound");
}

TEST_F(ImportWorld, AStoppedImportAddsNothingAndIsNotReportedAsDone)
{
    NumberTexts(messages);
    messages.texts[8002] = "8002";
    messages.answer = IDYES; // convert, then stop
    // Two minutes to convert: the stop comes while the pool still works.
    pooltest::WriteTone(dir.File("long.wav"), 2, 16, 44100, 44100 * 120);
    CLDControllerImportImp::SHost host;
    host.makePool = RealPool;
    CLDControllerImportImp controller(host);
    (void)controller.AddView(&view);
    (void)controller.SetProject(&project);
    bool stopped = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // The window can exist before it is visible, so the probe waits for both. The flag is set
        // before reject(), so a tick that arrives while that call runs cannot stop the import
        // twice.
        if (!stopped && controller.Progress() != nullptr && controller.Progress()->isVisible()) {
            stopped = true;
            static_cast<QDialog*>(controller.Progress())->reject(); // the Stop button
        }
    });
    probe.start(5);
    EXPECT_LT(controller.ImportFiles({dir.File("long.wav")}), 0);
    probe.stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(controller.Progress(), nullptr);
    EXPECT_TRUE(Sections().empty());
    EXPECT_TRUE(view.events.empty());
    EXPECT_EQ(MessageIds(messages), (std::vector<uint32_t>{8006, 8002}));
}

TEST_F(ImportWorld, AMissingPoolSays8013AndALaterImportWorks)
{
    NumberTexts(messages);
    importtest::SettingsKey("Settings\\Import").WriteDword("FileCopy", 0, true);
    project.SetAudioFormat({2, 16, 44100});
    pooltest::WriteTone(dir.File("match.wav"), 2, 16, 44100, 52920);
    bool present = false;
    CLDControllerImportImp::SHost host;
    // The lambda reads the flag at each call, so the same controller can get a pool on its second
    // try. That works because a failed attempt does not make the controller give up asking.
    host.makePool = [&present]() { return present ? RealPool() : CLDControllerImportImp::PoolPtr(nullptr, nullptr); };
    CLDControllerImportImp controller(host);
    (void)controller.SetProject(&project);
    EXPECT_EQ(controller.Import(1), E_FAIL);
    EXPECT_EQ(MessageIds(messages), std::vector<uint32_t>{8013});
    present = true;
    EXPECT_EQ(controller.ImportFiles({dir.File("match.wav")}), S_OK);
    EXPECT_EQ(Sections(), std::vector<std::string>{"0-52920"});
}

TEST_F(ImportWorld, TheDialogsChoiceSetsTheFormatAndDsdFilesAreConvertedWithoutDsdWork)
{
    NumberTexts(messages);
    messages.answer = IDYES;
    pooltest::WriteTone(dir.File("tone.wav"), 2, 16, 48000, 48000);
    pooltest::WriteSilentDsf(dir.File("take.dsf"), 44100);
    bool dsdAvailable = false;
    std::vector<std::string> choose;
    CLDControllerImportImp::SHost host;
    host.makePool = RealPool;
    host.dsdAvailable = [&] { return dsdAvailable; };
    // Instead of a user: the dialog is set up, the files chosen, OK pressed.
    host.runDialog = [&](CDlgImportFile& dialog) {
        // DoModal() blocks in its own event loop, so the user's steps are queued first and run
        // once that loop turns. With the dialog as context object, they are dropped if it is
        // destroyed earlier.
        QTimer::singleShot(0, &dialog, [&] {
            dialog.setDirectory(QString::fromStdString(dir.Folder()));
            QStringList names;
            // Quoted names separated by blanks are how the file dialog takes several files in one
            // text.
            for (const auto& name : choose)
                names << QString::fromStdString("\"" + name + "\"");
            // The dialog leaves the name box alone while it has the focus.
            if (QWidget* focused = dialog.focusWidget())
                focused->clearFocus();
            dialog.selectFile(names.join(' '));
            // Called directly so that the dialog has matched its format lists to the chosen file
            // before OK is pressed.
            dialog.OnSelectionChanged();
            dialog.accept();
        });
        return dialog.DoModal();
    };
    CLDControllerImportImp controller(host);
    (void)controller.AddView(&view);
    (void)controller.SetProject(&project);

    // The WAVE alone: the dialog matched its 16 bits and 48000 Hz, the project takes them.
    choose = {"tone.wav"};
    EXPECT_GE(controller.Import(1), 0);
    // The format has to be the first event, ahead of the section, so a view knows the new rate
    // before it hears of a length counted in it.
    EXPECT_EQ(view.events.front(), "format 2 16 48000");
    EXPECT_EQ(project.GetAudioFormat(), (LDAudioFormat{2, 16, 48000}));
    EXPECT_EQ(Sections(), std::vector<std::string>{"0-48000"});
    // The remembered path ends without a slash, the temporary folder's name with one.
    EXPECT_EQ(CLDControllerImportImp::GetLastPath() + "/", dir.Folder());

    // A DSD file where DSD work is not available is converted to the stereo project's PCM,
    // after the question whether to convert.
    messages.shown.clear();
    choose = {"take.dsf"};
    EXPECT_GE(controller.Import(1), 0);
    EXPECT_EQ(MessageIds(messages), std::vector<uint32_t>{8006});
    // The converted file is counted at the project's 48000 Hz: it starts at 48001, one past the
    // first section, and 48000 samples later ends at 96001.
    EXPECT_EQ(Sections(), (std::vector<std::string>{"0-48000", "48001-96001"}));

    // In a DSD project the views hear 2 channels, 64 bits and 44100 Hz.
    view.events.clear();
    CLDModelProject dsd;
    dsd.SetFolder(dir.File("dsd"));
    dsd.SetSoundFolderName("Sound");
    // Mode 2 makes this a DSD project, where the fixture's own is mode 1. The result of the import
    // is dropped below, as the check concerns the format announced first.
    dsd.SetMode(2);
    (void)controller.SetProject(&dsd);
    dsdAvailable = true;
    choose = {"take.dsf"};
    (void)controller.Import(1);
    ASSERT_FALSE(view.events.empty());
    EXPECT_EQ(view.events.front(), "format 2 64 44100");
}
