#pragma once
// What the session tests of the whole program share: WAVE files read back sample by
// sample, the play list's and the song's positions read from a saved project file, keys
// sent to the main window, songs imported through the import dialog, takes placed in the
// song as the recorder places them, and the output step's WAVE and DSF runs from the main
// view with bounded waits.

#include "app/CBrantwellDlg.h"
#include "app/CDlgProjectSaveAs.h"
#include "platform/ui/CByteLimitEdit.h"
#include "app/import/CDlgImportFile.h"
#include "editing/timeline/CLDOutputTrackPlayListView.h"
#include "editing/timeline/CLDOutputTrackTimeline.h"
#include "editing/views/CLDViewRecordEdit.h"
#include "model/nodes/CMtEditTrack.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtOutputTrack.h"
#include "model/nodes/CMtSong.h"
#include "model/nodes/CMtSoundSegment.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "output/controllers/OutputParts.h"
#include "output/views/OutputViews.h"
#include "playrec/CBWPlayRecordManager.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"
#include "shell/common/ui/tests/UiDialogTestSupport.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "platform/ui/stage/CZuStageView.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuStageCustom.h"
#include "soundpool/converter/CDsAudioConverter.h"
#include "soundpool/tests/PoolTestSupport.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/TwCsCore.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace sessiontest {

namespace fs = std::filesystem;

// The import reads songs through the media framework of the folder `plugins` (made
// here); CDsAudioConverter::SetManagerSource(nullptr) ends that.
inline void UseImportFramework(const fs::path& plugins)
{
    fs::create_directories(plugins);
    CDsAudioConverter::SetManagerSource([folder = plugins.string()](platform::twcs::ITwCsManager** out) {
        *out = platform::MakeCom<platform::twcs::CTwCsManager>(folder).Detach();
        return S_OK;
    });
}

// A WAVE's format and its samples, channels interleaved, as integers of its word length.
struct Wave {
    int channels = 0, rate = 0, bits = 0;
    std::vector<int32_t> samples;
    [[nodiscard]] int64_t Frames() const { return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0; }
    [[nodiscard]] int32_t At(int64_t frame, int channel) const
    {
        return samples[static_cast<size_t>(frame * channels + channel)];
    }
};

inline Wave ReadWave(const fs::path& path)
{
    Wave wave;
    const std::vector<uint8_t> bytes = pooltest::ReadAll(path.string());
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const auto size = static_cast<size_t>(pooltest::Le(bytes, at + 4, 4));
        const std::string id(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at) + 4);
        if (id == "fmt " && at + 24 <= bytes.size()) {
            wave.channels = static_cast<int>(pooltest::Le(bytes, at + 10, 2));
            wave.rate = static_cast<int>(pooltest::Le(bytes, at + 12, 4));
            wave.bits = static_cast<int>(pooltest::Le(bytes, at + 22, 2));
        } else if (id == "data" && wave.bits > 0) {
            const int width = wave.bits / 8;
            for (size_t i = at + 8; i + static_cast<size_t>(width) <= at + 8 + size && i + static_cast<size_t>(width) <= bytes.size();
                 i += static_cast<size_t>(width)) {
                const auto raw = static_cast<uint32_t>(pooltest::Le(bytes, i, width));
                const int shift = 32 - wave.bits;
                wave.samples.push_back(static_cast<int32_t>(raw << shift) >> shift);
            }
            return wave;
        }
        at += 8 + size + (size & 1);
    }
    return wave;
}

// The start and end attributes of every element `tag` of a saved project, in order.
struct Range {
    int64_t start = 0, end = 0;
    bool operator==(const Range&) const = default;
};
inline std::vector<Range> RangesOf(const std::string& xml, const std::string& tag)
{
    std::vector<Range> out;
    const std::string open = "<" + tag + " ";
    const auto attribute = [](const std::string& element, const std::string& name) -> int64_t {
        const std::string key = " " + name + "=\"";
        const size_t at = element.find(key);
        return at == std::string::npos ? INT64_MIN : static_cast<int64_t>(std::stod(element.substr(at + key.size())));
    };
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        const std::string element = xml.substr(at, xml.find('>', at) - at);
        out.push_back({attribute(element, "start"), attribute(element, "end")});
    }
    return out;
}
inline std::ostream& operator<<(std::ostream& out, const Range& r)
{
    return out << "[" << r.start << ", " << r.end << "]";
}

inline std::string ReadText(const fs::path& path)
{
    const std::vector<uint8_t> bytes = pooltest::ReadAll(path.string());
    return {bytes.begin(), bytes.end()};
}

inline CLDModelProject* Project(CZuStageCustom& stage)
{
    return dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
}
inline CMtManager* Song(CZuStageCustom& stage)
{
    CLDModelProject* project = Project(stage);
    return project != nullptr ? project->Model().GetManager() : nullptr;
}
inline CBwPlayList* PlayList(CZuStageCustom& stage)
{
    CLDModelProject* project = Project(stage);
    return project != nullptr ? project->Model().GetPlayer() : nullptr;
}
inline CLDOutputTrackTimeline* Timeline(CZuStageCustom& stage)
{
    return dynamic_cast<CLDOutputTrackTimeline*>(stage.FindItem("TrackTimelineEdit", "CLDOutputTrackTimeline"));
}

// The play list's sections and the song's output tracks, as the model holds them.
inline std::vector<Range> Sections(CZuStageCustom& stage)
{
    std::vector<Range> out;
    CBwPlayList* list = PlayList(stage);
    int count = 0;
    if (list == nullptr || list->GetItemCount(count) < 0)
        return out;
    for (int i = 0; i < count; ++i) {
        double start = 0, end = 0;
        (void)list->GetSectionTimes(i, start, end);
        out.push_back({static_cast<int64_t>(start), static_cast<int64_t>(end)});
    }
    return out;
}
inline std::vector<Range> OutputTracks(CZuStageCustom& stage)
{
    std::vector<Range> out;
    CMtManager* song = Song(stage);
    if (song == nullptr || song->GetSong() == nullptr)
        return out;
    for (int i = 0; i < song->GetOutputTrackCount(); ++i)
        if (const CMtOutputTrack* track = song->GetSong()->GetOutputTrack(i))
            out.push_back({static_cast<int64_t>(track->start), static_cast<int64_t>(track->end)});
    return out;
}

// A stand-in for xdg-open in `root`/bin, first on PATH from here on, that notes each
// argument it is given as a line of `log`; `savedPath` is the PATH to put back.
inline void UseBrowserStandIn(const fs::path& root, const fs::path& log, const std::string& savedPath)
{
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
}

// The browser stand-in (UseBrowserStandIn) and `handler`'s slot "Open" (taking a QUrl)
// as the desktop's handler of web and file addresses, for the object's life; PATH and
// the desktop's own handling come back at its end.
class DesktopStandIns {
public:
    DesktopStandIns(const fs::path& root, const fs::path& log, QObject* handler)
    {
        UseBrowserStandIn(root, log, m_savedPath);
        for (const char* scheme : kSchemes)
            QDesktopServices::setUrlHandler(scheme, handler, "Open");
    }
    ~DesktopStandIns()
    {
        for (const char* scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
        ::setenv("PATH", m_savedPath.c_str(), 1);
    }
    DesktopStandIns(const DesktopStandIns&) = delete;
    DesktopStandIns& operator=(const DesktopStandIns&) = delete;

private:
    static constexpr const char* kSchemes[] = {"https", "http", "file"};
    std::string m_savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
};

// Pumps the UI thread until done; gives up (a failure) after `seconds`.
inline bool PumpUntil(const std::function<bool()>& done, const std::string& what, int seconds = 100)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "gave up waiting for " << what;
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void Key(CBrantwellDlg& window, QKeyCombination key)
{
    QApplication::setActiveWindow(&window);
    QTest::keyClick(&window, key.key(), key.keyboardModifiers());
}

// Ctrl+I with the files of `folder` chosen in the import dialog once it is up.
inline void ImportWithKeys(CBrantwellDlg& window, const fs::path& folder, std::vector<std::string> names)
{
    QTimer::singleShot(50, [folder, names] {
        auto* dialog = dynamic_cast<CDlgImportFile*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            ADD_FAILURE() << "no import dialog";
            return;
        }
        dialog->setDirectory(QString::fromStdString(folder.string()));
        QStringList quoted;
        for (const auto& n : names)
            quoted << QString::fromStdString("\"" + n + "\"");
        if (QWidget* focused = dialog->focusWidget())
            focused->clearFocus();
        dialog->selectFile(quoted.join(' '));
        dialog->OnSelectionChanged();
        dialog->accept();
    });
    Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_I));
}

// Saves the project under `name` through the save-as dialog, as File > Save As does; the
// saved file's path, empty when it was not saved.
// The dialog is looked for until it shows (a minute at most: then whatever modal window
// stands is closed, so that the save returns).
inline fs::path SaveAs(CZuStageCustom& stage, const std::string& name)
{
    QTimer look;
    look.setInterval(50);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    QObject::connect(&look, &QTimer::timeout, [&look, name, until] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = dynamic_cast<CDlgProjectSaveAs*>(modal)) {
            look.stop();
            dialog->NameEdit().setText(QString::fromStdString(name));
            dialog->accept();
        } else if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "gave up waiting for the save-as dialog";
            if (auto* other = dynamic_cast<QDialog*>(modal))
                other->reject();
            else
                look.stop();
        }
    });
    look.start();
    const bool saved = stage.SaveProjectAs();
    look.stop();
    if (!saved)
        return {};
    ILDProject* project = stage.GetProjectController().GetProject();
    return fs::path(project->GetFolder()) / project->GetFileName();
}

// Selects one row of the play list's time line as a click does and puts the cursor in it.
inline bool Pick(CZuStageCustom& stage, int row)
{
    CLDOutputTrackTimeline* timeline = Timeline(stage);
    double start = 0, length = 0;
    if (timeline == nullptr || !timeline->GetRowRange(row, &start, &length))
        return false;
    timeline->SelectRow(row, true);
    timeline->FocusRow(row);
    timeline->MoveCursor(start + length / 2, true);
    return true;
}

inline CLDOutputTrackPlayListView* PlayListView(CZuStageCustom& stage)
{
    return dynamic_cast<CLDOutputTrackPlayListView*>(stage.FindItem("PlayListOnStep1Hint2", "CLDOutputTrackPlayListView"));
}

// Clicks a line of the play list as the mouse does.
inline void ClickPlayListLine(CZuStageCustom& stage, int line)
{
    CLDOutputTrackPlayListView* list = PlayListView(stage);
    ASSERT_TRUE(list != nullptr && list->GetLine(line) != nullptr);
    const platform::ui::stage::CZuRect rect = list->GetLine(line)->StageRect();
    const int x = rect.x + 120, y = rect.y + rect.h / 2;
    ASSERT_EQ(stage.MouseItemAt(x, y), list->GetLine(line)) << "the line is not under the mouse";
    stage.MouseDown(x, y);
    stage.MouseUp(x, y);
}

// A take as the recorder leaves it in a PCM song: a new edit track whose one segment over
// the take's file follows the last output track, the section of the take in the play list
// and the output track the section makes.
inline testing::AssertionResult PlaceTake(CZuStageCustom& stage, const fs::path& file)
{
    CMtManager* song = Song(stage);
    CBwPlayList* list = PlayList(stage);
    if (song == nullptr || list == nullptr)
        return testing::AssertionFailure() << "no project";
    int index = -1;
    if (FAILED(song->AddEditTrack(&index, 2, 0, 0)))
        return testing::AssertionFailure() << "no edit track";
    std::unique_ptr<CMtSoundSegment> segment = song->CreateSoundSegment();
    auto source = std::make_unique<CBWSoundFile>(nullptr);
    if (FAILED(source->SetFileName(file.string())) || FAILED(segment->SetSoundSourceRange(std::move(source), 0, 0, 0)) ||
        FAILED(segment->SetChannelCount(2)))
        return testing::AssertionFailure() << "the take's file cannot be read";
    CMtSoundSegment* placed = segment.get();
    if (FAILED(song->AddElement(index, std::move(segment))))
        return testing::AssertionFailure() << "the take is not added";
    const int outputs = song->GetOutputTrackCount();
    const double start = outputs > 0 ? song->GetSong()->GetOutputTrack(outputs - 1)->end + 1 : 0.0;
    const double length = placed->GetEnd() - placed->GetStart();
    placed->SetStart(start);
    placed->SetEnd(start + length);
    if (FAILED(list->AddSection(start, start + length)) || FAILED(song->AppendOutputTrack(start + length, 2)))
        return testing::AssertionFailure() << "no section for the take";
    song->GetEditTrack(index)->UpdateRange(); // as the take's end gives its edit track its span
    return testing::AssertionSuccess();
}

// The time line shows a row per placed take, as the recording view adds one per take
// (here: built again from the song, as after opening a project).
inline void ShowTakesInTheTimeline(CZuStageCustom& stage)
{
    for (auto* item : stage.SearchItem("ViewRecordEdit", "CLDViewRecordEdit"))
        if (auto* view = dynamic_cast<CLDViewRecordEdit*>(item))
            view->OnOpenProjectDone(nullptr);
}

// Record, clicked again every 2 s until the take runs (the recorder may still be going
// back to monitoring after the take before), until the take holds `frames`.
inline bool ClickUntilTheTakeHolds(CZuStageCustom& stage, CBWPlayRecordManager& manager,
                                   platform::ui::stage::CZuItem& record, int64_t frames)
{
    int clicks = 0;
    return PumpUntil(
        [&] {
            if (!manager.IsRecording() && clicks++ % 1000 == 0)
                stage.Click(record);
            return manager.IsRecording() && manager.GetRecordedLength() >= frames;
        },
        "the take's frames", 60);
}

// Records takes from the recording panel as a user does, once the recorder monitors:
// "Start with the input signal" switched off where it is on, then for each entry of `frames` Record
// (clicked again every 2 s until the take runs: the recorder may still be going back to
// monitoring after the take before), Stop once the take holds that many frames, and a
// wait for the take's section. False (with a failure) when a take does not come.
inline bool RecordTakesFromThePanel(CZuStageCustom& stage, const std::vector<int64_t>& frames)
{
    auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
    platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
    platform::ui::stage::CZuItem* record =
        panel != nullptr ? panel->SearchChildCItem("RecordStartOnStep2Main", "CZuItemButton", true) : nullptr;
    platform::ui::stage::CZuItem* stop = panel != nullptr ? panel->SearchChildCItem("RecordStop", "CZuItemButton", true) : nullptr;
    platform::ui::stage::CZuItem* synchro = stage.FindItem("SynchroRec", "CZuItemCheckBox");
    if (manager == nullptr || record == nullptr || stop == nullptr || synchro == nullptr) {
        ADD_FAILURE() << "no recording panel";
        return false;
    }
    // On a machine with DSD work ("useRFMode" on) the step may show its ASIO and RF inputs
    // first; the take device is a sound card input, shown by "Sound card inputs".
    platform::ui::stage::CZuItem* title = stage.FindItem("DeviceTypeTitleText", "CZuItemTextBox");
    platform::ui::stage::CZuItem* soundCards = stage.FindItem("ModeChange", "CZuItemButton");
    if (!PumpUntil([&] { return manager->IsMonitoring() || (title != nullptr && title->GetMode() == "ASIO"); }, "monitoring", 60))
        return false;
    if (!manager->IsMonitoring()) {
        if (soundCards == nullptr || !stage.IsShown(*soundCards)) {
            ADD_FAILURE() << "the recording step shows its ASIO and RF inputs and no way to the sound card inputs";
            return false;
        }
        stage.Click(*soundCards);
        if (!PumpUntil([&] { return manager->IsMonitoring(); }, "monitoring on a sound card input", 60))
            return false;
    }
    // The take starts at once, not with the signal (switched off once: a later call finds
    // it off already).
    if (auto* box = dynamic_cast<platform::ui::stage::CZuItemCheckBox*>(synchro); box == nullptr || box->IsChecked())
        stage.Click(*synchro);
    const std::string scene = stage.GetSceneChanger().GetCurrentScene();
    for (size_t take = 0; take < frames.size(); ++take) {
        SCOPED_TRACE("take " + std::to_string(take));
        const size_t sections = Sections(stage).size();
        if (!ClickUntilTheTakeHolds(stage, *manager, *record, frames[take]))
            return false;
        stage.Click(*stop);
        if (!PumpUntil([&] { return !manager->IsRecording(); }, "the end of the take", 60) ||
            !PumpUntil([&] { return Sections(stage).size() == sections + 1; }, "the take's section", 30))
            return false;
        EXPECT_EQ(stage.GetSceneChanger().GetCurrentScene(), scene) << "the take took the window to another step";
    }
    return true;
}

// The files this process writes may not pass `bytes` while the object lives; a write
// beyond fails as it does on a full disk (the signal that would end the process is
// ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldSignal = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { Lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    [[nodiscard]] bool Set() const noexcept { return m_set; }
    void Lift()
    {
        if (!m_lifted) {
            ::setrlimit(RLIMIT_FSIZE, &m_old);
            ::signal(SIGXFSZ, m_oldSignal);
            m_lifted = true;
        }
    }

private:
    rlimit m_old{};
    sighandler_t m_oldSignal = SIG_DFL;
    bool m_set = false, m_lifted = false;
};

// Records a take from the recording panel (once the recorder monitors, "Start with the
// input signal" off) on a disk that takes `bytes` of any file and no more: Record, no
// Stop, until the take has ended by itself and the program is done with it. False (with
// a failure) when the take does not run or does not end.
inline bool RecordTakeTheDiskEnds(CZuStageCustom& stage, rlim_t bytes)
{
    auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
    platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
    platform::ui::stage::CZuItem* record =
        panel != nullptr ? panel->SearchChildCItem("RecordStartOnStep2Main", "CZuItemButton", true) : nullptr;
    auto* synchro = dynamic_cast<platform::ui::stage::CZuItemCheckBox*>(stage.FindItem("SynchroRec", "CZuItemCheckBox"));
    if (manager == nullptr || record == nullptr || synchro == nullptr) {
        ADD_FAILURE() << "no recording panel";
        return false;
    }
    if (!PumpUntil([&] { return manager->IsMonitoring(); }, "monitoring", 60))
        return false;
    if (synchro->IsChecked())
        stage.Click(*synchro);
    FileSizeLimit full(bytes);
    if (!full.Set()) {
        ADD_FAILURE() << "no file size limit";
        return false;
    }
    const size_t sections = Sections(stage).size();
    if (!ClickUntilTheTakeHolds(stage, *manager, *record, 0) ||
        !PumpUntil([&] { return !manager->IsRecording(); }, "the take to end by itself", 60) ||
        !PumpUntil([&] { return Sections(stage).size() == sections + 1; }, "the take's section", 30))
        return false;
    QApplication::processEvents();
    return true;
}

// The output step's main view and controller.
inline CLDControllerOutputImp& Output(CZuStageCustom& stage)
{
    return stage.FindExtension<CLDOutputExtension>()->GetOutputController();
}
inline CLDSelectOutputMain* OutputMain(CZuStageCustom& stage)
{
    return dynamic_cast<CLDSelectOutputMain*>(stage.FindItem("Step3Main", "CLDSelectOutputMain"));
}

// WAVE files of 16 bits chosen in the output step's file settings, which brings the
// word length reduction with it.
inline void ChooseSixteenBitWaveFiles(CZuStageCustom& stage)
{
    auto* bits = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(
        stage.FindItem("ComboSelectWaveFileConvOnSampleBitWave", "CZuItemComboBox"));
    ASSERT_NE(bits, nullptr);
    const int sixteen = bits->FindStringExact("16");
    ASSERT_GE(sixteen, 0);
    bits->Choose(sixteen);
    ASSERT_EQ(Output(stage).GetUseTQR(), 1);
}

// Chooses `folder` in the folder browser once it is up; `probe` lives as long as the wait.
inline void ChooseFolderWhenShown(QTimer& probe, const fs::path& folder)
{
    QObject::disconnect(&probe, nullptr, nullptr, nullptr);
    QObject::connect(&probe, &QTimer::timeout, [&probe, folder] {
        auto* dialog = dynamic_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        probe.stop();
        dialog->setDirectory(QString::fromStdString(folder.parent_path().string()));
        if (QWidget* focused = dialog->focusWidget())
            focused->clearFocus();
        dialog->selectFile(QString::fromStdString(folder.string()));
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    probe.start(10);
}

// The song written as WAVE files from the output step's main view as a user does it: the
// file settings, then `choose` (the word length, say), the folder `target` in the folder
// browser, Start, every box of the run answered with OK. `written` gets the run's files
// in order.
inline void WriteWaveFiles(CZuStageCustom& stage, const fs::path& target, QTimer& probe,
                           const std::function<void()>& choose, std::vector<fs::path>& written)
{
    CLDSelectOutputMain* main = OutputMain(stage);
    ASSERT_NE(main, nullptr);
    uitest::BoxAnswerer boxes(IDOK, [](CAutoCloseMessageBox&) {});
    stage.DispatchCommand({"Step3Main", "OnFileSetting", {"", "", ""}, {}, {}});
    ASSERT_EQ(Output(stage).GetOutputKind(), kOutputWave);
    if (choose) {
        ASSERT_NO_FATAL_FAILURE(choose());
    }
    fs::create_directories(target);
    ChooseFolderWhenShown(probe, target);
    stage.DispatchCommand({"SelectWaveFile", "OnBrowse", {"", "", ""}, {}, {}});
    const fs::path run = Output(stage).GetOutputFolder();
    ASSERT_TRUE(stage.FindItem("ButtonOutputStart")->IsEnabled());
    stage.DispatchCommand({"Step3Main", "OnOutputStart", {"", "", ""}, {}, {}});
    ASSERT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the end of the run"));
    for (const auto& entry : fs::directory_iterator(run))
        if (entry.path().extension() == ".wav")
            written.push_back(entry.path());
    std::sort(written.begin(), written.end());
}

} // namespace sessiontest
