// The divide-at-marks dialog with the edit controller over a real model (1000 Hz, so
// milliseconds and samples agree), its check on OK, its peak reports and its drawing.

#include "editing/commands/CBWCommandController.h"
#include "editing/controllers/CLDControllerEditImp.h"
#include "editing/dialogs/CLDDlgDivideSetting.h"
#include "editing/tests/ModelFixture.h"
#include "editing/tests/StepTestSupport.h"
#include "model/nodes/CMtSoundSegment.h"
#include "model/soundfiles/CBWPeakFile.h"
#include "model/soundfiles/CBWPeakFileCallback.h"
#include "model/soundfiles/PeakFileCache.h"
#include "platform/sync/Event.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "platform/ui/tests/UiTestApp.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using platform::ui::stage::CZuItem;
using platform::ui::stage::CZuItemButton;
using platform::ui::stage::CZuMouse;

namespace {

struct DivideSetup : platform::ui::uitest::WithApplication, ModelFixture {
    DivideSetup()
    {
        previous = SetMessageBoxSink(&sink);
        (void)controller.SetCommandController(&commands);
        (void)controller.SetStage(&stage);
        (void)controller.SetPlayRecordManager(&player);
        stage.dialogs["CLDDlgDivideSetting"] = &dialog;
        auto made = dialog.NewChildItem("CLDDlgDivideSetting_EditView");
        made->name = "LDDlgDivideSetting_EditView";
        made->rect = {0, 0, 3000, 400};
        view = dynamic_cast<CLDDlgDivideSetting::CLDDlgDivideSetting_EditView*>(dialog.AddChild(std::move(made)));
        auto wave = std::make_unique<platform::ui::stage::CZuItemPlain>();
        wave->name = "LDDlgDivideSetting_WaveView";
        wave->className = "CZuItemPlain";
        wave->rect = {0, 80, 400, 120};
        dialog.AddChild(std::move(wave));
        for (const char* name : {"BeforeMark", "NextMark", "ZoomIn", "ZoomOut", "PlayMark", "PlayNear"}) {
            auto button = std::make_unique<CZuItemButton>();
            button->name = name;
            button->className = "CZuItemButton";
            dialog.AddChild(std::move(button));
        }
    }
    ~DivideSetup() { SetMessageBoxSink(previous); }
    DivideSetup(const DivideSetup&) = delete;
    DivideSetup& operator=(const DivideSetup&) = delete;
    void Open() { (void)controller.SetProject(&project); }
    std::vector<double> Boundaries(int track)
    {
        std::vector<double> out;
        CMtSoundElement* e = manager->GetElement(track, 0);
        for (int i = 0; i < e->GetTrackBoundaryCount(); ++i)
            out.push_back(e->GetTrackBoundary(i));
        return out;
    }
    std::vector<int> Times()
    {
        std::vector<int> out;
        for (const auto& m : dialog.Marks())
            out.push_back(m->time);
        return out;
    }
    // Drags the current mark's handle to a pixel of the map.
    void DragCurrentTo(int mapX)
    {
        auto* handle = dialog.Marks()[static_cast<size_t>(dialog.GetCurrent())]->handle;
        ASSERT_NE(handle, nullptr);
        handle->OnMouseDown(CZuMouse{});
        CZuMouse move;
        move.at.x = mapX - handle->rect.x;
        handle->OnMouseMove(move);
        handle->OnMouseUp(move);
    }
    bool Enabled(const char* name) { return dialog.SearchChildCItem(name, "", false)->IsEnabled(); }

    StepSink sink;
    CMessageBoxSink* previous = nullptr;
    CBWCommandController commands;
    StepStage stage;
    StepPlayer player;
    CLDControllerEditImp controller;
    CLDDlgDivideSetting dialog;
    CLDDlgDivideSetting::CLDDlgDivideSetting_EditView* view = nullptr;
};

struct DivideDialog : ::testing::Test, DivideSetup {};

} // namespace

TEST_F(DivideDialog, OpensWithEveryMarkDragsInsideTheRangeAndRecordsOneMove)
{
    AddElement("a.wav", 20000);
    AddElement("b.wav", 10000);
    for (double at : {5000.0, 10000.0, 15000.0})
        AddBoundary(0, at);
    Open();
    ScopedModalRunner runner([&](CZuItemModal& d) {
        EXPECT_EQ(Times(), (std::vector<int>{5000, 10000, 15000, 20000}));
        EXPECT_EQ(dialog.GetCurrent(), 1) << "the mark it was opened from";
        EXPECT_EQ(dialog.GetMarkRange(1), (std::pair<int, int>{0, 20000}));
        EXPECT_TRUE(Enabled("BeforeMark"));
        d.Command("NextMark", {-1});
        DragCurrentTo(0);
        EXPECT_EQ(Times()[0], 1) << "stops 1 ms after the element's start";
        d.Command("NextMark", {1});
        d.Command("NextMark", {1});
        EXPECT_EQ(dialog.GetCurrent(), 2);
        EXPECT_FALSE(Enabled("NextMark")) << "the element start is no mark to step to";
        d.Command("NextMark", {1});
        EXPECT_EQ(dialog.GetCurrent(), 2) << "nothing after the last mark";
        DragCurrentTo(view->PositionToPixel(25000));
        EXPECT_EQ(Times()[2], 19999) << "stops 1 ms before the next element";
        // Move the last mark back to a sound place, then accept.
        DragCurrentTo(view->PositionToPixel(14000));
        d.Command("Ok");
    });
    ASSERT_EQ(controller.ShowDivideSettingDialog(10000), S_OK);
    EXPECT_TRUE(sink.shown.size() == 1 && sink.Saw(6013)) << "the mark 1 ms after the start is asked about";
    EXPECT_EQ(commands.GetUndoCount(), 1u) << "one move command for every boundary";
    const std::vector<double> after = Boundaries(0);
    EXPECT_EQ(after, (std::vector<double>{10000, static_cast<double>(static_cast<int>(view->PixelToPosition(view->PositionToPixel(14000))))}));
    EXPECT_TRUE(dialog.Marks().empty()) << "the lists empty between openings";
}

TEST(DivideDialogCheck, AsksAndDropsCloseMarks)
{
    struct Case {
        std::vector<std::pair<size_t, int>> moves; // entry index and its new time
        int asked;                                 // the message id asked
        std::vector<double> keptFirst, keptSecond;
    };
    // Entries: 5000, 12000 | 20000 (second element's start), 25000.
    const Case cases[] = {
        // Two marks 999 ms apart: 6014, the later one goes.
        {{{1, 5999}}, 6014, {5000}, {25000}},
        // 500 ms after the second element's start, and a pair 200 ms apart: only 6013,
        // and the mark near the start and the later of the pair go.
        {{{1, 5200}, {3, 20500}}, 6013, {5000}, {}},
    };
    for (const Case& c : cases) {
        DivideSetup s;
        s.AddElement("a.wav", 20000);
        s.AddElement("b.wav", 10000);
        s.AddBoundary(0, 5000);
        s.AddBoundary(0, 12000);
        s.AddBoundary(1, 25000);
        s.Open();
        ScopedModalRunner runner([&](CZuItemModal& d) {
            for (const auto& [index, time] : c.moves)
                s.dialog.Marks()[index]->time = time;
            d.Command("Ok");
        });
        ASSERT_EQ(s.controller.ShowDivideSettingDialog(5000), S_OK);
        ASSERT_EQ(s.sink.shown.size(), 1u) << c.asked;
        EXPECT_TRUE(s.sink.Saw(c.asked));
        EXPECT_EQ(s.Boundaries(0), c.keptFirst) << c.asked;
        EXPECT_EQ(s.Boundaries(1), c.keptSecond) << c.asked;
    }
    // Any answer but OK keeps the dialog open with every mark unchanged.
    DivideSetup s;
    s.AddElement("a.wav", 20000);
    s.AddBoundary(0, 5000);
    s.AddBoundary(0, 12000);
    s.Open();
    s.sink.answers = {IDCANCEL};
    ScopedModalRunner runner([&](CZuItemModal& d) {
        s.dialog.Marks()[1]->time = 5500;
        d.Command("Ok");
        EXPECT_TRUE(d.IsRunning());
        EXPECT_TRUE(s.dialog.IsCancelFlagSet()) << "a peak build started now stops at once";
        EXPECT_EQ(s.Times(), (std::vector<int>{5000, 5500}));
        d.Command("Cancel");
    });
    ASSERT_EQ(s.controller.ShowDivideSettingDialog(5000), S_OK);
    EXPECT_EQ(s.Boundaries(0), (std::vector<double>{5000, 12000}));
}

TEST_F(DivideDialog, ZoomGlidesFromTheTargetAndBoundsTheButtons)
{
    AddElement("a.wav", 20000);
    AddBoundary(0, 10000);
    Open();
    ScopedModalRunner runner([&](CZuItemModal& d) {
        view->ApplyZoom(0.17f);
        d.Command("Zoom", {200});
        EXPECT_TRUE(view->IsZoomAnimating());
        EXPECT_FLOAT_EQ(view->GetTargetZoom(), 0.34f);
        EXPECT_FALSE(Enabled("ZoomIn"));
        EXPECT_TRUE(Enabled("ZoomOut"));
        d.Command("PlayMark");
        EXPECT_EQ(controller.GetLoopMode(), 1);
        EXPECT_EQ(dialog.SearchChildCItem("PlayMark", "", false)->GetMode(), "Play");
        EXPECT_EQ(dialog.SearchChildCItem("PlayNear", "", false)->GetMode(), "Stop");
        d.Command("Cancel");
    });
    ASSERT_EQ(controller.ShowDivideSettingDialog(10000), S_OK);
    EXPECT_EQ(commands.GetUndoCount(), 0u);
}

TEST_F(DivideDialog, PeakReportsFromTheBuildThreadAndTheWaveImageFromRealPeakFiles)
{
    AddElement("a.wav", 20000);
    AddBoundary(0, 10000);
    Open();
    auto bar = std::make_unique<platform::ui::stage::CZuItemValue>(CZuItem::Look::Progress);
    bar->name = "PeakCreateProgress";
    bar->SetVisible(false);
    CZuItem* progress = dialog.AddChild(std::move(bar));
    ScopedModalRunner runner([&](CZuItemModal& d) {
        // Reports from another thread reach the dialog as messages.
        std::thread build([&] {
            dialog.Begin(200);
            dialog.Progress(100);
        });
        build.join();
        PumpMessages();
        EXPECT_TRUE(progress->IsVisible());
        EXPECT_EQ(dialog.GetProgressPosition(), 50);
        // The first paint asks for peaks: the real peak file builds and reports.
        EXPECT_FALSE(dialog.BuildWaveImage());
        // A loaded machine can take seconds to build; wait by the clock, not by a count.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (progress->IsVisible() && std::chrono::steady_clock::now() < deadline) {
            PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(progress->IsVisible()) << "the build ended";
        EXPECT_TRUE(dialog.BuildWaveImage());
        ASSERT_TRUE(dialog.HasWaveImage());
        EXPECT_EQ(dialog.GetWaveImage()->width(), 400);
        // A cancelled build leaves no image and asks again later.
        std::thread cancelled([&] { dialog.End(1); });
        cancelled.join();
        PumpMessages();
        EXPECT_FALSE(dialog.HasWaveImage());
        EXPECT_EQ(controller.IsWaveDirty(), 1);
        d.Command("Cancel");
    });
    ASSERT_EQ(controller.ShowDivideSettingDialog(10000), S_OK);
}

namespace {

// A build that holds the process's one build turn while the test keeps it paused.
class HeldBuild final : public CBWPeakFileCallback {
public:
    platform::Event begun{platform::EventReset::Manual};
    platform::Event ended{platform::EventReset::Manual};
    std::atomic<bool> hold{true};
    void Begin(double) override { begun.Set(); }
    void Progress(double) override {}
    void End(int) override { ended.Set(); }
    int IsPaused() override { return hold.load() ? 1 : 0; }
    int IsCancelled() override { return 0; }
};

} // namespace

// The dialog hands itself to the peak build of its waveform; a build still waiting for
// its turn when the dialog goes reports to it no more (the sanitizer sees any late
// call), stops without leaving a partial peak file, and a later request builds it.
TEST_F(DivideDialog, ABuildStillWaitingWhenTheDialogGoesNeverCallsIt)
{
    SetPeakFileProjectFolder(temp.Path());
    struct Cleanup {
        ~Cleanup()
        {
            DeleteAllPeakFiles();
            SetPeakFileProjectFolder("");
        }
    } cleanup;
    AddElement("a.wav", 20000);
    AddElement("held.wav", 4000);
    Open();
    auto* song = dynamic_cast<CBWSoundFile*>(dynamic_cast<CMtSoundSegment*>(manager->GetElement(0, 0))->GetSoundSource());
    auto* held = dynamic_cast<CBWSoundFile*>(dynamic_cast<CMtSoundSegment*>(manager->GetElement(1, 0))->GetSoundSource());
    ASSERT_NE(song, nullptr);
    ASSERT_NE(held, nullptr);
    CBWPeakFile* songPeaks = song->GetPeakFile();
    CBWPeakFile* heldPeaks = held->GetPeakFile();
    ASSERT_NE(songPeaks, nullptr);
    ASSERT_NE(heldPeaks, nullptr);

    // Another build takes the turn and pauses in it.
    HeldBuild other;
    ASSERT_TRUE(heldPeaks->StartBuild(&other));
    ASSERT_TRUE(other.begun.Wait(60000)) << "the other build began within 60 s";

    // The dialog asks for the song's peaks: its build starts and waits for the turn.
    auto dialog = std::make_unique<CLDDlgDivideSetting>();
    std::vector<float> values(2 * 800);
    EXPECT_EQ(controller.GetWavePeaks(0, 19999, 800, values.data(), dialog.get()), 0);
    ASSERT_TRUE(songPeaks->IsBuilding());
    dialog.reset();

    // The turn passes on; the song's build runs without anybody to tell.
    other.hold = false;
    ASSERT_TRUE(other.ended.Wait(60000)) << "the other build ended within 60 s";
    songPeaks->StopBuild(); // waits for the song's worker to end
    EXPECT_TRUE(heldPeaks->IsBuilt());
    EXPECT_FALSE(songPeaks->IsBuilt()) << "the build stopped with its dialog";
    EXPECT_FALSE(std::filesystem::exists(songPeaks->GetPath())) << "no partial peak file is left";

    // Asked again, the peaks are built and read.
    EXPECT_EQ(controller.GetWavePeaks(0, 19999, 800, values.data(), nullptr), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (songPeaks->IsBuilding() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(songPeaks->IsBuilt()) << "the build ended within 60 s";
    EXPECT_GT(controller.GetWavePeaks(0, 19999, 800, values.data(), nullptr), 0);
}

TEST(CLDDlgDivideSetting, WaveWindowLabelsAndWaveformStayInside)
{
    platform::ui::uitest::WithApplication app; // the channel names need fonts
    int start = -1, length = -1;
    CLDDlgDivideSetting::WaveWindow(44100, 44100, 400, static_cast<double>(0.085f), &start, &length);
    EXPECT_EQ(length, 207529);
    EXPECT_EQ(start, 0) << "half the length exceeds the mark";
    CLDDlgDivideSetting::WaveWindow(441000, 44100, 400, static_cast<double>(0.085f), &start, &length);
    EXPECT_EQ(start, 441000 - 207529 / 2);

    // Six channels and two names; 0, fewer, exactly and more values than asked.
    const int width = 50;
    for (const int count : {0, 30, 6 * width * 2, 6 * width * 4}) {
        QImage image(width, 60, QImage::Format_RGB888);
        image.fill(Qt::black);
        std::vector<float> values(static_cast<size_t>(std::max(count, 1)), 1.0f);
        CLDDlgDivideSetting::DrawWaveform(image, values.data(), count, 6, 4.0f, {"L", "R"}, "#ffffff");
        EXPECT_EQ(image.width(), width);
    }
}

TEST_F(DivideDialog, PieceLabelsSitAroundTheCurrentMark)
{
    AddElement("a.wav", 20000);
    AddBoundary(0, 5000);
    AddBoundary(0, 15000);
    Open();
    ScopedModalRunner runner([&](CZuItemModal& d) {
        // Two entries: three pieces, labelled 1, 2, 3; the current is index 1.
        d.Command("NextMark", {1});
        ASSERT_EQ(dialog.GetCurrent(), 1);
        const int mapWidth = view->GetMapSize().x;
        auto labels = dialog.ComputePieceLabels(mapWidth, [](const std::string&) { return 10; });
        ASSERT_EQ(labels.size(), 3u);
        EXPECT_TRUE(labels[0].alignRight);
        EXPECT_TRUE(labels[1].alignRight);
        EXPECT_FALSE(labels[2].alignRight);
        EXPECT_EQ(labels[2].box.x, view->PositionToPixel(15000) + 8);
        // A text too wide for a piece gives it no label.
        labels = dialog.ComputePieceLabels(mapWidth, [&](const std::string&) { return view->PositionToPixel(5000) - 16; });
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(labels[0].index, 1);
        d.Command("Cancel");
    });
    ASSERT_EQ(controller.ShowDivideSettingDialog(5000), S_OK);
}
