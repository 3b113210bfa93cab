// The disc progress dialog over the real controller and a scripted device: the bar of
// one segment per disc, the scaling while erasing and formatting, the size still to
// write, and the animation over the frames the data folder holds.

#include "output/views/OutputDialogs.h"

#include "model/helpers/CBWRegistry.h"
#include "model/play/CBwPlayList.h"
#include "output/controllers/tests/OutputTestSupport.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/common/tests/FakeMessageBoxSink.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace output_test;

namespace {

struct DialogRig {
    explicit DialogRig(int32_t kind) : project(MakeTrackProject({44100.0 * 240, 44100.0 * 240, 44100.0 * 240})),
                                       controller(std::make_unique<FakeBinding>(&device, &destroyed))
    {
        platform::ui::uitest::EnsureApplication();
        controller.SetProject(project.get());
        controller.SetOutputKind(kind);
        (void)controller.Device();
        CBWDiskBoundary* boundary = controller.GetDiskBoundary();
        boundary->SetCapacity(45.0 * 1024 * 1024);
        (void)boundary->Split();
        device->running = 1;
    }
    TempHives hives;
    FakeDevice* device = nullptr;
    int destroyed = 0;
    std::unique_ptr<CLDProject> project;
    CLDControllerOutputImp controller;
};

QString Text(CDlgOutputProgress& dialog, const char* name)
{
    auto* label = dialog.findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QString("(none)");
}

} // namespace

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
        ASSERT_EQ(rig.controller.GetDiskBoundary()->GetDiskCount(), 3);
        rig.device->capacity = c.capacityMiB * 1048576.0;
        rig.device->discBytes = c.discMiB * 1048576.0;
        rig.device->disc = c.disc;
        rig.device->progress = c.progress;
        rig.controller.SetEraseMode(c.erase);
        CDlgOutputProgress dialog(true, rig.controller, nullptr);
        auto* bar = dialog.findChild<platform::ui::CBWVelmoraProgressCtrl*>();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->maximum(), 300);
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
    for (const int i : {1, 3}) {
        QImage frame(10 * i, 8, QImage::Format_RGB32);
        frame.fill(Qt::red);
        ASSERT_TRUE(frame.save(QString::fromStdString((images / "Step3" / "encording" / (std::to_string(i) + ".bmp")).string())));
    }
    CBWRegistry app;
    app.SetKey("Quenvar Corporation", "Marovane Loomdeck", "App");
    app.WriteString("DataPath", images.string(), true);

    CDlgOutputProgress dialog(true, rig.controller, nullptr);
    auto* picture = dialog.findChild<QLabel*>("OutputAnimation");
    ASSERT_NE(picture, nullptr);
    auto width = [&] { return picture->pixmap().width(); };
    EXPECT_EQ(width(), 10);
    EXPECT_EQ(picture->width(), 30);
    std::vector<int> widths;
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
        ASSERT_EQ(rig.controller.IsDeviceOpen(), 1);
        rig.controller.SetOutputKind(c.kind);
        FakeMessageBoxSink messages;
        messages.texts[13003] = "(no name)";
        (void)rig.project->GetPlayer()->SetSectionName(0, "First");
        (void)rig.project->GetPlayer()->SetSectionArtist(0, "Artist");
        CLDSelectOutputFileSongList view(c.dsd, c.dvra);
        view.SetControllerForTest(&rig.controller);
        view.SetProject(rig.project.get());
        for (const char* name : c.lists) {
            auto list = std::make_unique<platform::ui::stage::CZuItemListView>();
            list->name = name;
            for (const auto& [column, width] : std::vector<std::pair<const char*, const char*>>{
                     {"No.", "60"}, {"Name", "400"}, {"Artist", "180"}, {"Genre", "120"}, {"Time", "100"}})
                list->elements.push_back({"Column", {{"name", column}, {"width", width}}, "", {}, ""});
            list->OnLoaded();
            (void)view.AddChild(std::move(list));
        }
        for (const char* name : {c.total, c.count}) {
            auto box = std::make_unique<platform::ui::stage::CZuItemTextBox>();
            box->name = name;
            (void)view.AddChild(std::move(box));
        }
        EXPECT_EQ(view.Update(), 1);
        for (const char* name : c.lists) {
            auto* list = dynamic_cast<platform::ui::stage::CZuItemListView*>(view.FindChild(name, "", true));
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->GetLineCount(), 3);
            EXPECT_EQ(list->GetLine(0)->GetColumnText("No."), "01");
            EXPECT_EQ(list->GetLine(0)->GetColumnText("Name"), "First");
            EXPECT_EQ(list->GetLine(1)->GetColumnText("Name"), "(no name)");
            EXPECT_EQ(list->GetLine(0)->GetColumnText("Artist"), c.artist);
            EXPECT_EQ(list->GetLine(2)->GetColumnText("Time"), "04:00");
            EXPECT_EQ(list->GetLine(2)->GetMode(), c.mode);
            EXPECT_EQ(list->GetColumnWidth("Name"), c.nameWidth);
        }
        EXPECT_EQ(view.FindChild(c.count, "", true)->GetText(), "3");
        EXPECT_FALSE(view.FindChild(c.total, "", true)->GetText().empty());
    }
}
