// The disc progress dialog over the real controller and a scripted device: the bar of
// one segment per disc, the scaling while erasing and formatting, the size still to
// write, and the animation over the frames the data folder holds.

#include "output/views/OutputDialogs.h"

#include "model/helpers/CBWRegistry.h"
#include "model/play/CBwPlayList.h"
#include "output/controllers/tests/OutputTestSupport.h"
#include "platform/ui/Skin.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/common/tests/FakeMessageBoxSink.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace output_test;

namespace {

// Builds the scene the tests here run in: a three-track project, a real controller over a fake
// device, and a disc boundary split so that each track needs a disc of its own. Members are
// destroyed in reverse order, so the controller goes before the project it was given by raw
// pointer and before the two variables whose addresses its binding received.
struct DialogRig {
    explicit DialogRig(int32_t kind) : project(MakeTrackProject({44100.0 * 240, 44100.0 * 240, 44100.0 * 240})),
                                       controller(std::make_unique<FakeBinding>(&device, &destroyed))
    {
        platform::ui::uitest::EnsureApplication();
        controller.SetProject(project.get());
        controller.SetOutputKind(kind);
        (void)controller.Device();
        // At 16-bit stereo a 240 s track takes 240 × 176,400 = 42,336,000 bytes. One fits into 45
        // MiB (47,185,920 bytes) and two do not, so the split yields three discs. A change to the
        // track lengths or this capacity shifts the bar and size figures expected below.
        CBWDiskBoundary* boundary = controller.GetDiskBoundary();
        boundary->SetCapacity(45.0 * 1024 * 1024);
        (void)boundary->Split();
        // `device` starts as null and is reached through the pointer given to the binding, so it
        // may be used only after the `Device()` call above.
        device->running = 1;
    }
    TempHives hives;
    FakeDevice* device = nullptr;
    int destroyed = 0;
    std::unique_ptr<CLDProject> project;
    CLDControllerOutputImp controller;
};

// Hands every self-closing box, once shown, to `act` (which answers or closes it).
class BoxWatch final : public QObject {
public:
    // Filters at application level, since the boxes are created deep inside the dialog's own calls
    // and a test has no pointer to them beforehand. A QApplication must exist by then; the rig
    // sees to that, so build the rig first.
    explicit BoxWatch(std::function<void(CAutoCloseMessageBox&)> act) : m_act(std::move(act))
    {
        qApp->installEventFilter(this);
    }
    ~BoxWatch() override { qApp->removeEventFilter(this); }
    BoxWatch(const BoxWatch&) = delete;
    BoxWatch& operator=(const BoxWatch&) = delete;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<CAutoCloseMessageBox*>(watched);
        // Each showing adds one entry to `texts`, even when the label is not found (an empty
        // string then). Comparing `texts` with a one-element vector therefore also proves that no
        // second box came up.
        if (box != nullptr && event->type() == QEvent::Show) {
            const auto* label = qobject_cast<QLabel*>(platform::ui::FindControl(*box, CAutoCloseMessageBox::kTextControl));
            texts.push_back(label != nullptr ? label->text().toStdString() : std::string());
            // Queued, so `act` runs from the event loop after the show event has been delivered,
            // when the box can be clicked or closed. With the box as context the call is dropped
            // if the box dies first. The lambda also uses the watch, which must outlive the box.
            QMetaObject::invokeMethod(box, [this, box] { m_act(*box); }, Qt::QueuedConnection);
        }
        // The event is only observed; returning true would keep the box from handling its own show
        // event.
        return false;
    }
    // Clicks the button with the given control id. Without such a button the test fails, and the
    // box is closed so that the call waiting for its answer can return instead of hanging.
    static void Press(CAutoCloseMessageBox& box, int id)
    {
        if (auto* button = qobject_cast<QAbstractButton*>(platform::ui::FindControl(box, id)))
            button->click();
        else {
            ADD_FAILURE() << "no button " << id;
            box.close();
        }
    }
    std::vector<std::string> texts;

private:
    std::function<void(CAutoCloseMessageBox&)> m_act;
};

long Count(const std::vector<std::string>& calls, const std::string& name)
{
    return std::count(calls.begin(), calls.end(), name);
}

// Gives "(none)" for a missing label, so a renamed control shows up as a readable mismatch rather
// than a null access.
QString Text(CDlgOutputProgress& dialog, const char* name)
{
    auto* label = dialog.findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QString("(none)");
}

} // namespace

// Each disc owns 100 steps of the bar. With an erase first, writing fills the last 90: 10 + 0.9 ×
// 50 = 55. Formatting fills the first 10: disc index 1 at 50 % gives 100 + 5 = 105. State 10
// completes the segment whatever the progress says, hence 300, while 100 % in state 6 still shows
// 99.
TEST(OutputDialogs, DiscProgressRunsOneSegmentPerDiscAndTellsTheSizeStillToWrite)
{
    struct Case {
        const char* name;
        int32_t kind;
        double capacityMiB;
        int32_t state, disc, progress;
        bool erase;
        double discMiB;
        int bar;
        std::string size;
    };
    FakeMessageBoxSink messages;
    // The letters in front tell which catalogue text was picked: G or M for the unit, a leading D
    // for DSD discs. The size is that of one disc times the discs after the current one: 600 MiB ×
    // 2 = 1200 MiB, shown as 1.17 G, but 400 × 1 stays 400 M.
    messages.texts = {{11116, "G %.2f/%d/%d"}, {11117, "M %d/%d/%d"}, {11130, "DG %.2f/%.1f/%d"}, {11131, "DM %d/%.1f/%d"}};
    const std::vector<Case> cases = {
        {"writing disc 2 of 3", kOutputCdr, 700, 6, 1, 50, false, 400, 150, "M 400/700/1"},
        {"erased first: the write is 90 % of the disc", kOutputCdr, 700, 6, 0, 50, true, 600, 55,
         "G 1.17/700/2"},
        {"formatting: 10 %", kOutputCdr, 699, 14, 1, 50, false, 400, 105, "M 400/650/1"},
        {"last disc written", kOutputCdr, 700, 10, 2, 40, false, 400, 300, "M 0/700/0"},
        {"DSD disc of 8.5 GB", kOutputDsdDisc, 4700, 6, 0, 99, false, 4000, 99,
         "DG 7.81/8.5/2"},
        {"DSD disc below 4700 MB", kOutputDsdDisc, 4699, 6, 0, 100, false, 100, 99, "DM 200/4.7/2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogRig rig(c.kind);
        // The bar's maximum of 300 and the count of remaining discs in the size texts both rest on
        // three discs, so nothing below makes sense without them.
        ASSERT_EQ(rig.controller.GetDiskBoundary()->GetDiskCount(), 3);
        // The shown capacity is a nominal size, not this value: 700 MiB gives 700 and 699 gives
        // 650; for DSD discs 4700 gives 8.5 and 4699 gives 4.7.
        rig.device->capacity = c.capacityMiB * 1048576.0;
        rig.device->discBytes = c.discMiB * 1048576.0;
        rig.device->disc = c.disc;
        rig.device->progress = c.progress;
        rig.controller.SetEraseMode(c.erase);
        CDlgOutputProgress dialog(true, rig.controller, nullptr);
        auto* bar = dialog.findChild<platform::ui::CBWVelmoraProgressCtrl*>();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->maximum(), 300);
        // The state goes first because the progress update scales the device's figure by it.
        dialog.SetState(c.state);
        dialog.OnProgress();
        EXPECT_EQ(bar->value(), c.bar);
        EXPECT_EQ(Text(dialog, "OutputDiscSize").toStdString(), c.size);
    }
}

TEST(OutputDialogs, AnimationStepsThroughTheFramesThatLoad)
{
    DialogRig rig(kOutputCdr);
    // Frames 1 and 3 of the encoding list only, of different widths; no burning frames.
    const std::filesystem::path images = rig.hives.Root() / "Image";
    std::filesystem::create_directories(images / "Step3" / "encording");
    // Frame 2 is left out to show that a gap does not end the list. The width, 10 × number,
    // identifies the frame on display.
    for (const int i : {1, 3}) {
        QImage frame(10 * i, 8, QImage::Format_RGB32);
        frame.fill(Qt::red);
        ASSERT_TRUE(frame.save(QString::fromStdString((images / "Step3" / "encording" / (std::to_string(i) + ".bmp")).string())));
    }
    CBWRegistry app;
    app.SetKey("Quenvar Corporation", "Marovane Loomdeck", "App");
    // Has to be written before the dialog is built: the first frame is expected right after
    // construction.
    app.WriteString("DataPath", images.string(), true);

    CDlgOutputProgress dialog(true, rig.controller, nullptr);
    auto* picture = dialog.findChild<QLabel*>("OutputAnimation");
    ASSERT_NE(picture, nullptr);
    auto width = [&] { return picture->pixmap().width(); };
    EXPECT_EQ(width(), 10);
    // The label is as wide as the widest frame (30) although the 10 pixel one is showing, so its
    // size does not change with the frames.
    EXPECT_EQ(picture->width(), 30);
    std::vector<int> widths;
    // From frame 1 (10), state 4 steps to 30, the first 6 wraps round to 10 and the second goes to
    // 30. States 9 and 5 leave 30 in place.
    for (const int32_t state : {4, 6, 6, 9, 5}) {
        dialog.SetState(state);
        dialog.OnAnimate();
        widths.push_back(width());
    }
    // Writing steps through the two frames; burning has none and other states hold.
    EXPECT_EQ(widths, (std::vector<int>{30, 10, 30, 30, 30}));
}

TEST(OutputSongLists, FileSongListsFillTheirRowsColumnsAndTotals)
{
    struct Case {
        const char* name;
        bool dsd, dvra;
        int32_t kind;
        std::vector<const char*> lists;
        const char *total, *count;
        std::string artist, mode;
        int nameWidth;
    };
    // Only the WAVE list of the WAVE kind widens its name column, by the artist and genre widths:
    // 400 + 180 + 120 = 700. The artist text stays in its row even then. A case creates just the
    // items it names, so the views must also cope with lists and boxes that are absent.
    const std::vector<Case> cases = {
        {"WAVE files: artist and genre folded into the name", false, false, kOutputWave,
         {"WaveFileListViewSongs1", "WaveFileListViewSongs2"}, "WaveFileTotalTime2", "WaveTotalTrack2", "Artist", "WaveFile", 700},
        {"WAVE list for another kind: widths kept", false, false, kOutputCdr, {"WaveFileListViewSongs1"},
         "WaveFileTotalTime1", "WaveTotalTrack1", "Artist", "Normal", 400},
        {"DSF files", true, false, kOutputDsf, {"DsdFileListViewSongs"}, "DsdFileTotalTime1", "DsdTotalTrack1", "Artist",
         "DsdFile", 400},
        {"DV-RA1000 files: number, name and length only", false, true, 5, {"DVRA1000FileListViewSongs"},
         "DVRA1000FileTotalTime1", "DVRA1000TotalTrack1", "", "DsdFile", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogRig rig(c.kind);
        (void)rig.controller.OnStart();
        // A view gets its controller only while the device is open; otherwise the lists would have
        // nothing to fill from.
        ASSERT_EQ(rig.controller.IsDeviceOpen(), 1);
        rig.controller.SetOutputKind(c.kind);
        FakeMessageBoxSink messages;
        // Shown for tracks without a name. Only track 0 is named below, so row 1 must carry this
        // text.
        messages.texts[13003] = "(no name)";
        (void)rig.project->GetPlayer()->SetSectionName(0, "First");
        (void)rig.project->GetPlayer()->SetSectionArtist(0, "Artist");
        std::unique_ptr<CLDSelectOutputFileSongList> made;
        if (c.dvra)
            made = std::make_unique<CLDSelectOutputDVRA1000FileSongList>();
        else if (c.dsd)
            made = std::make_unique<CLDSelectOutputDsdFileSongList>();
        else
            made = std::make_unique<CLDSelectOutputWaveFileSongList>();
        CLDSelectOutputFileSongList& view = *made;
        view.SetControllerForTest(&rig.controller);
        view.SetProject(rig.project.get());
        for (const char* name : c.lists) {
            auto list = std::make_unique<platform::ui::stage::CZuItemListView>();
            list->name = name;
            for (const auto& [column, width] : std::vector<std::pair<const char*, const char*>>{
                     {"No.", "60"}, {"Name", "400"}, {"Artist", "180"}, {"Genre", "120"}, {"Time", "100"}})
                list->elements.push_back({"Column", {{"name", column}, {"width", width}}, "", {}, ""});
            // Plays the end of the layout's loading, so the column elements have to be in place
            // before it.
            list->OnXMLLoadEnd();
            (void)view.AddChild(std::move(list));
        }
        for (const char* name : {c.total, c.count}) {
            auto box = std::make_unique<platform::ui::stage::CZuItemTextBox>();
            box->name = name;
            (void)view.AddChild(std::move(box));
        }
        EXPECT_EQ(view.Update(), 1);
        for (const char* name : c.lists) {
            auto* list = dynamic_cast<platform::ui::stage::CZuItemListView*>(view.SearchChildCItem(name, "", true));
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->GetLineCount(), 3);
            EXPECT_EQ(list->GetLine(0)->GetColumnText("No."), "01");
            EXPECT_EQ(list->GetLine(0)->GetColumnText("Name"), "First");
            EXPECT_EQ(list->GetLine(1)->GetColumnText("Name"), "(no name)");
            EXPECT_EQ(list->GetLine(0)->GetColumnText("Artist"), c.artist);
            // 240 s at 44,100 Hz, shown as minutes and seconds because it is below an hour.
            EXPECT_EQ(list->GetLine(2)->GetColumnText("Time"), "04:00");
            EXPECT_EQ(list->GetLine(2)->GetMode(), c.mode);
            EXPECT_EQ(list->GetColumnWidth("Name"), c.nameWidth);
        }
        EXPECT_EQ(view.SearchChildCItem(c.count, "", true)->GetText(), "3");
        EXPECT_FALSE(view.SearchChildCItem(c.total, "", true)->GetText().empty());
    }
}

// The cancel question: its text follows the run's state, the run is paused while it is open
// and goes on after it; only Yes stops the run. A second Cancel while it is open asks no
// more; a written disc or the run's end closes it as No.
TEST(OutputDialogs, CancelQuestionPausesTheRunAndOnlyYesStopsIt)
{
    FakeMessageBoxSink messages;
    messages.texts = {{11077, "Stop the files?"}, {11094, "Stop the writing?"}, {11065, "Stop the burning?"}};
    // The four ways the question can end: a press on either button, a state change to 10, or the
    // hiding of the dialog.
    enum class Act { Yes, No, DiscWritten, RunEnds };
    struct Case {
        const char* name;
        bool disc;
        int32_t state;
        Act act;
        std::string text;
        bool stops;
    };
    // The file dialog has one text. The disc dialog asks about writing in states 4 and 6 and about
    // burning in 9 and 11.
    const Case cases[] = {
        {"files, Yes", false, 4, Act::Yes, "Stop the files?", true},
        {"files, No", false, 4, Act::No, "Stop the files?", false},
        {"files, the run ends", false, 4, Act::RunEnds, "Stop the files?", false},
        {"disc being made, Yes", true, 6, Act::Yes, "Stop the writing?", true},
        {"disc burning, No", true, 11, Act::No, "Stop the burning?", false},
        {"disc starting to burn, Yes", true, 9, Act::Yes, "Stop the burning?", true},
        {"disc image starting, No", true, 4, Act::No, "Stop the writing?", false},
        {"disc written meanwhile", true, 11, Act::DiscWritten, "Stop the burning?", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogRig rig(c.disc ? kOutputCdr : kOutputWave);
        CDlgOutputProgress dialog(c.disc, rig.controller, nullptr);
        dialog.show();
        dialog.SetState(c.state);
        dialog.OnProgress(); // a disc dialog offers Cancel in the writing and burning states
        // Takes the first push button found, without a name. Another one added to the dialog could
        // be picked instead of Cancel.
        auto* cancel = dialog.findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        ASSERT_TRUE(cancel->isEnabled());
        // Stays -1 if no box ever shows, which tells that failure from a run that was not paused
        // (0).
        long pausedWhileAsked = -1;
        // Runs inside the `click()` below, while the question's event loop is active, so it sees
        // the device calls made up to that moment.
        BoxWatch boxes([&](CAutoCloseMessageBox& box) {
            pausedWhileAsked = Count(rig.device->calls, "PauseMastering");
            cancel->click(); // asks nothing while the question is open
            switch (c.act) {
            case Act::Yes: BoxWatch::Press(box, IDYES); break;
            case Act::No: BoxWatch::Press(box, IDNO); break;
            case Act::DiscWritten: dialog.SetState(10); break;
            case Act::RunEnds: dialog.hide(); break;
            }
            // The timer has the box as its context and vanishes with it, so a question that closed
            // in time cannot report a failure later.
            if (c.act == Act::DiscWritten || c.act == Act::RunEnds)
                // Only a guard against a hang: the dialog closes the box at once.
                QTimer::singleShot(20000, &box, [&box] {
                    ADD_FAILURE() << "the question stayed open";
                    BoxWatch::Press(box, IDNO);
                });
        });
        cancel->click(); // returns once the question is gone
        EXPECT_EQ(boxes.texts, std::vector<std::string>{c.text});
        EXPECT_EQ(pausedWhileAsked, 1);
        // The fake records pausing and going on under the same name, so two calls are expected
        // even after Yes, where the stop comes on top.
        EXPECT_EQ(Count(rig.device->calls, "PauseMastering"), 2); // paused, then going on
        EXPECT_EQ(Count(rig.device->calls, "StopMastering"), c.stops ? 1 : 0);
    }
}

// The run ends and lets its dialog go while the dialog's cancel question is open: the
// question closes as No, nothing stops, and the dialog goes once its own call returned
// (deleting it inside the question's loop freed the box and the dialog under that call).
TEST(OutputDialogs, ADialogLetGoWhileItsCancelQuestionIsOpenGoesOnceTheQuestionClosed)
{
    FakeMessageBoxSink messages;
    messages.texts = {{11077, "Stop the files?"}};
    DialogRig rig(kOutputWave);
    // Created with `new` because `Dispose` deletes it. The QPointer becomes null on deletion,
    // which lets the test see when that happens.
    QPointer<CDlgOutputProgress> dialog = new CDlgOutputProgress(false, rig.controller, nullptr);
    dialog->show();
    dialog->SetState(4);
    auto* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    BoxWatch boxes([&](CAutoCloseMessageBox& box) {
        // Called from within the dialog's own `click()` handling; the deletion has to wait until
        // that call has unwound.
        CDlgOutputProgress::Dispose(dialog.data());
        EXPECT_FALSE(dialog.isNull()) << "not deleted under its own call";
        // Only a guard against a hang: the dialog closes the box at once.
        QTimer::singleShot(20000, &box, [&box] {
            ADD_FAILURE() << "the question stayed open";
            BoxWatch::Press(box, IDNO);
        });
    });
    cancel->click(); // returns once the question is gone
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Stop the files?"});
    EXPECT_EQ(Count(rig.device->calls, "StopMastering"), 0);
    // No event loop runs in the test at this point, so a deferred deletion would stay pending
    // unless it is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull()) << "the dialog went after its question";
    // Without a question open it goes at once.
    QPointer<CDlgOutputProgress> second = new CDlgOutputProgress(false, rig.controller, nullptr);
    // No events are delivered between this call and the check, so the deletion must have happened
    // inside it.
    CDlgOutputProgress::Dispose(second.data());
    EXPECT_TRUE(second.isNull());
}

// A refused system suspend is told by the disc dialog, once while its box is open, and not
// by the file dialog.
TEST(OutputDialogs, ARefusedSuspendIsToldOnlyByTheDiscDialog)
{
    FakeMessageBoxSink messages;
    messages.texts = {{11105, "The computer stays awake while the disc is written."}};
    for (const bool disc : {false, true}) {
        SCOPED_TRACE(disc ? "disc" : "files");
        DialogRig rig(disc ? kOutputCdr : kOutputWave);
        CDlgOutputProgress dialog(disc, rig.controller, nullptr);
        dialog.show();
        BoxWatch boxes([&](CAutoCloseMessageBox& box) {
            // A repeated refusal while the first box is open. A second box would add another entry
            // to `texts` and break the comparison below.
            dialog.OnSuspendRefused();
            BoxWatch::Press(box, IDOK);
        });
        dialog.OnSuspendRefused();
        // For the file dialog the handler never runs, and the empty vector proves that no box
        // appeared.
        EXPECT_EQ(boxes.texts, disc ? std::vector<std::string>{messages.texts[11105]} : std::vector<std::string>{});
    }
}
