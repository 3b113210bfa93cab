/*
 * Each test runs on a new stage built from XML text. SetUp makes the stage through the factory,
 * changes to the scene and only then attaches the recorder, so commands sent by these first steps
 * are not recorded. It then hooks in the shift flag, the faked questions and the selection object,
 * which the tests read to see what the timeline selected. Animation and the questions pointer are
 * settings outside the fixture object, so TearDown has to put them back. Build uses the timeline
 * found in SetUp and can run again in the same test.
 */
#pragma once
// A headless stage holding a timeline in its scroll view and a play list, made by a
// factory that knows the three item classes; a recorder of the commands that reach the
// stage; helpers that build timelines from element lengths and mark times.

#include "editing/CLDElementSelectInfo.h"
#include "editing/timeline/CLDOutputTrackPlayListView.h"
#include "editing/timeline/CLDOutputTrackTimeline.h"
#include "editing/timeline/CLDOutputTrackTimelineViews.h"
#include "editing/timeline/LDTimelineQuestions.h"
#include "platform/ui/stage/CZuClassFactory.h"
#include "platform/ui/stage/CZuStage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace timeline_test {

using namespace platform::ui::stage;
using Timeline = CLDOutputTrackTimeline;

// Samples per second. Passed to SetTimeScale it makes one pixel one second, so sample 441000
// stands at x 10.
constexpr double kRate = 44100.0;

class Factory final : public CZuClassFactory {
public:
    using CZuClassFactory::CZuClassFactory;
    std::unique_ptr<CZuItem> NewItem(std::string_view name) override
    {
        // The base class is asked first; the three names below count only when it returns null.
        if (auto item = CZuClassFactory::NewItem(name))
            return item;
        if (EqualsNoCase(name, "CLDOutputTrackTimeline"))
            return std::make_unique<CLDOutputTrackTimeline>();
        if (EqualsNoCase(name, "CLDOutputTrackTimelineScrollView"))
            return std::make_unique<CLDOutputTrackTimelineScrollView>();
        if (EqualsNoCase(name, "CLDOutputTrackPlayListView"))
            return std::make_unique<CLDOutputTrackPlayListView>();
        return nullptr;
    }
};

class TestStage final : public CZuStage {
protected:
    std::unique_ptr<CZuClassFactory> CreateClassFactory() override { return std::make_unique<Factory>(this); }
};

struct Recorder final : CZuCommandObserver {
    // In order of arrival. Tests clear it after their own preparation, so that only the commands
    // of the gesture remain.
    std::vector<CZuCommand> commands;
    bool OnCommand(const CZuCommand& c) override
    {
        // Scroll reports come with every cursor move; the tables leave them out.
        if (!EqualsNoCase(c.name, "TimelineScrollPositionChanged") && !EqualsNoCase(c.name, "PlaylistScrollPositionChanged"))
            commands.push_back(c);
        return true;
    }
    // Joins the commands as "group/name" with blanks between them, such as "Edit/AddTB Play/Play";
    // empty when nothing was recorded.
    [[nodiscard]] std::string Names() const
    {
        std::string out;
        for (const CZuCommand& c : commands)
            out += (out.empty() ? "" : " ") + c.group + "/" + c.name;
        return out;
    }
};

struct FakeQuestions final : ILDTimelineQuestions {
    // Set by a test to play a title edit in progress; cursor moves must not scroll the view
    // meanwhile.
    bool editingTitle = false;
    HRESULT GetTrackInfoText(int track, std::string& text) override
    {
        // Tracks count from 0 and the text from 1: track 0 gives "Track 1".
        text = "Track " + std::to_string(track + 1);
        return S_OK;
    }
    // The answers differ by track: track 0 has both effects, track 1 only normalize, and tracks
    // from 2 up neither.
    HRESULT HasNoiseReduction(int track) override { return track == 0 ? S_OK : E_FAIL; }
    HRESULT HasNormalize(int track) override { return track <= 1 ? S_OK : E_FAIL; }
    bool IsNotEditingTitle() override { return !editingTitle; }
};

inline std::string BarImages()
{
    std::string out;
    // Three modes by four fades give twelve images; "Focused" with "FadeIn" names
    // SegmentFocusedFadeIn.png.
    for (const char* mode : {"Normal", "Selected", "Focused"})
        for (const char* fade : {"", "FadeIn", "FadeOut", "FadeInOut"})
            out += std::string("<Image mode=\"") + mode + fade + "\" file=\"Segment" + mode + fade + ".png\"/>";
    return out;
}

inline std::string Layout(bool scrollView)
{
    const std::string timeline = R"(
        <Item name="TrackTimelineEdit" class="CLDOutputTrackTimeline" rect="0,0,600,200">
          <SegmentViewHeight>20</SegmentViewHeight>
          <MarkTimelineViewHeight>62</MarkTimelineViewHeight>
          <SegmentViewOffset>0,0</SegmentViewOffset>
          <SegmentView>)" + BarImages() + R"(
            <Item name="SegmentViewGlue" class="CZuItemPlain" rect="0,0,4,20"/></SegmentView>
          <MarkView><Image file="MarkView.png"/></MarkView>
          <CursorButton><Image file="CursorButton.png"/></CursorButton>
          <Item name="FocusedLine" class="CZuItemPlain" visible="false" fill="#252e38"/>
          <Item name="StartTimeText" class="CZuItemTextBox" visible="false"><Font size="7"/></Item>
          <Item name="EndTimeText" class="CZuItemTextBox" visible="false"><Font size="7"/></Item>
          <Item name="OfflineEffectIcon1" class="CZuItemPlain" visible="false"/>
          <Item name="OfflineEffectIcon2" class="CZuItemPlain" visible="false"/>
        </Item>)";
    std::string xml = R"(<?xml version="1.0"?><Stage width="1280" height="800"><Scene name="Step2"><Mode name="All"/>)";
    // Both parents have the same rectangle, so the timeline starts at the same stage point with or
    // without the scroll view.
    if (scrollView)
        xml += R"(<Item name="TrackTimelineEditScrollView" class="CLDOutputTrackTimelineScrollView" rect="20,100,600,200">)" +
               timeline + "</Item>";
    else
        xml += R"(<Item name="Panel" class="CZuItemPlain" rect="20,100,600,200">)" + timeline + "</Item>";
    xml += R"(
      <Item name="PlayListOnStep1Hint2" class="CLDOutputTrackPlayListView" rect="640,100,600,300">
        <Column name="No." width="60"/><Column name="Title" width="300"/><Column name="Time" width="80"/><Column name="CH" width="60"/>
        <ListAttr line="20" header="20"/>
        <PlayListElement>
          <MusicNote name="Normal">MusicNoteNormal.png</MusicNote>
          <MusicNote name="Playing">MusicNotePlaying.png</MusicNote>
          <MusicNote name="SelectedPlaying">MusicNoteSelectedPlaying.png</MusicNote>
          <Item name="TrackEffectSetup" class="CZuItemButton" rect="500,2,40,16"><Command group="Edit" name="RealtimeEffect"/></Item>
        </PlayListElement>
      </Item>
    </Scene></Stage>)";
    return xml;
}

// One element of the song: its length and its boundary times (absolute samples).
struct Element {
    double length = 0;
    // Each time must fall inside this element as Build places it, after the elements before it.
    std::vector<double> marks;
};

class TimelineFixture : public ::testing::Test {
protected:
    explicit TimelineFixture(bool scrollView = true) : m_scrollView(scrollView) {}

    void SetUp() override
    {
        // Tests read rectangles directly after an action, so moves must not be animated.
        CZuItem::SetMovesAnimated(false);
        ASSERT_EQ(stage.CreateFromText(Layout(m_scrollView), DataDir()), S_OK);
        stage.CreateSceneChanger().ChangeScene("Step2");
        stage.AddCommandObserver("", &recorder);
        // The flag is read at each call, so a test can change it between two clicks.
        stage.SetShiftKeySource([this] { return shift; });
        SetTimelineQuestionsForTests(&questions);
        // The cast gives null for a missing item and for one of another class; the assertion
        // catches both.
        timeline = dynamic_cast<Timeline*>(stage.FindItem("TrackTimelineEdit"));
        ASSERT_NE(timeline, nullptr);
        timeline->SetElementSelectInfo(&selection);
        list = dynamic_cast<CLDOutputTrackPlayListView*>(stage.FindItem("PlayListOnStep1Hint2"));
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override
    {
        // The questions object dies with the fixture, so the pointer to it must be cleared first.
        SetTimelineQuestionsForTests(nullptr);
        CZuItem::SetMovesAnimated(true);
    }

    static std::string DataDir() { return std::string(QVLD_DATA_DIR) + "/Data/Image"; }

    // The full rebuild the record/edit view performs.
    void Build(const std::vector<Element>& elements)
    {
        timeline->DeleteRows(0, -1, true, -1.0);
        timeline->SetMarkRange(0, 0, false);
        for (const Element& e : elements) {
            // The element has to exist before its marks, since AddMark finds its place by time
            // alone.
            timeline->AppendElement(e.length, false, true, -1.0);
            // A failed assertion leaves Build only; the calling test goes on.
            for (double t : e.marks)
                ASSERT_NE(timeline->AddMark(t), nullptr) << t;
        }
    }

    // The stage point of a row bar's centre (plus an offset).
    [[nodiscard]] CZuPoint BarPoint(int row, int dx = 0, int dy = 0) const
    {
        // The x is at most 5 pixels from the bar's left end: a bar 30 wide is hit at 5, one 4 wide
        // at 2. The row must have a bar.
        const CZuRect r = timeline->GetBar(row)->StageRect();
        return {r.x + std::min(r.w / 2, 5) + dx, r.y + r.h / 2 + dy};
    }

    TestStage stage;
    Recorder recorder;
    FakeQuestions questions;
    CLDElementSelectInfo selection;
    // Both views belong to the stage and are found by name in SetUp.
    Timeline* timeline = nullptr;
    CLDOutputTrackPlayListView* list = nullptr;
    bool shift = false;

private:
    bool m_scrollView;
};

} // namespace timeline_test
