// The time-ruler view, the normalize and fade dialogs (the fade dialog with the edit
// controller over a real model).

#include "editing/commands/CBWCommandController.h"
#include "editing/controllers/CLDControllerEditImp.h"
#include "editing/dialogs/CLDDlgEffectNormalize.h"
#include "editing/dialogs/CLDDlgFadeInOutSetting.h"
#include "editing/tests/ModelFixture.h"
#include "editing/tests/StepTestSupport.h"
#include "editing/views/CLDViewRecordEdit.h"
#include "editing/views/CLDZuControllerEditView.h"
#include "model/nodes/CMtSoundProcessTarget.h"
#include "model/song/FadeCurves.h"
#include "platform/sync/ManualClock.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/stage/RegisteredMessages.h"

#include <gtest/gtest.h>

using platform::ui::stage::CZuItem;
using platform::ui::stage::CZuItemButton;
using platform::ui::stage::CZuItemTextBox;
using platform::ui::stage::CZuPoint;

namespace {

// Counts calls of the protected zoom hook, which is how the tests tell a real change from a
// repeated value.
class CountingView final : public CLDZuControllerEditView {
public:
    using CLDZuControllerEditView::CLDZuControllerEditView;
    int changes = 0;

protected:
    void OnZoomChanged() override { ++changes; }
};

// Builds a child, hands its ownership to the parent and returns a plain pointer to it. The pointer
// is good for as long as the parent keeps the child.
template <class T>
T* AddNamed(CZuItem& parent, const std::string& name, platform::ui::stage::CZuRect rect = {0, 0, 100, 20})
{
    auto item = std::make_unique<T>();
    item->name = name;
    item->rect = rect;
    // Taken before the move, since the unique_ptr is empty afterwards.
    T* raw = item.get();
    parent.AddChild(std::move(item));
    return raw;
}

} // namespace

TEST(CLDZuControllerEditView, ZoomPicksTheFirstRowNotAboveItAndNotifiesOnlyChanges)
{
    struct Case {
        float zoom;
        int64_t tick, label;
    };
    // 0.1f lies exactly on a row's limit and still gets that row, 100 and 500. 0.0999f falls just
    // short and drops to 200 and 1000, the row that 0.085f shares. The tiny 0.00001f shows that a
    // very small zoom still ends on a row, 60000 and 600000, instead of finding none.
    const Case cases[] = {{0.1f, 100, 500}, {0.0999f, 200, 1000}, {1.5f, 10, 100}, {0.00001f, 60000, 600000},
                          {0.085f, 200, 1000}};
    for (const Case& c : cases) {
        CountingView view;
        view.ApplyZoom(c.zoom);
        EXPECT_EQ(view.GetTickStep(), c.tick) << c.zoom;
        EXPECT_EQ(view.GetLabelStep(), c.label) << c.zoom;
    }
    CountingView view;
    view.ApplyZoom(0.3f);
    // The second call brings the value already set, so the hook stays silent and the count remains
    // 1.
    view.ApplyZoom(0.3f);
    EXPECT_EQ(view.changes, 1);
}

TEST(CLDZuControllerEditView, GlideRunsOneSecondAndARestartStartsFromTheMomentaryZoom)
{
    // Time moves only through Advance, so the halfway values below are exact and do not depend on
    // the speed of the machine.
    platform::ManualClock clock(5000);
    CountingView view(clock);
    view.ApplyZoom(0.1f);
    view.SetZoom(0.2f, true);
    float target = 0;
    EXPECT_TRUE(view.IsZoomAnimating());
    // The return value is the zoom at this moment and the pointer receives the glide's goal; a
    // null pointer is accepted when the goal is not wanted. The expected value is widened from
    // 0.1f, because the double 0.1 is a slightly different number.
    EXPECT_DOUBLE_EQ(view.GetZoom(&target), static_cast<double>(0.1f));
    EXPECT_FLOAT_EQ(target, 0.2f);
    clock.Advance(500);
    view.StepGlide();
    // 500 of 1000 ms have passed, so the zoom is halfway: 0.1 + (0.2 - 0.1) * 0.5 = 0.15.
    EXPECT_NEAR(view.GetZoom(nullptr), 0.15, 1e-6);
    view.SetZoom(0.05f, true); // replaces the glide from where it stands
    clock.Advance(500);
    view.StepGlide();
    // The new glide has its own full second and starts at 0.15, not at 0.1 or 0.2. After half of
    // it the zoom is 0.15 - 0.10 * 0.5 = 0.10.
    EXPECT_NEAR(view.GetZoom(nullptr), 0.15 + (0.05 - 0.15) * 0.5, 1e-6);
    clock.Advance(500);
    view.StepGlide();
    // At the full second the glide is over and the zoom has landed on the goal, so later steps
    // have nothing left to move.
    EXPECT_FALSE(view.IsZoomAnimating());
    EXPECT_FLOAT_EQ(static_cast<float>(view.GetZoom(nullptr)), 0.05f);
}

TEST(CLDZuControllerEditView, TimeTextsAndConversions)
{
    struct Case {
        int ms;
        bool fraction;
        const char* text;
    };
    // Trailing zeros of the fraction go but leading ones stay: 61500 gives ".5" and 61050 gives
    // ".05", while 61000 has no point at all. Minutes run on past 59 without an hour part, so
    // 6000000 is "100:00". With the fraction off, 61500 is cut to "01:01", not rounded up. A
    // negative time is formatted by its size with the sign in front.
    const Case cases[] = {{0, true, "00:00"},           {61500, true, "01:01.5"},  {61250, true, "01:01.25"},
                          {61050, true, "01:01.05"},    {61000, true, "01:01"},    {3600000, false, "60:00"},
                          {6000000, true, "100:00"},    {61500, false, "01:01"},   {-5000, true, "-00:05"},
                          {-61500, true, "-01:01.5"}};
    for (const Case& c : cases)
        EXPECT_EQ(CLDZuControllerEditView::FormatTime(c.ms, c.fraction), c.text) << c.ms;
    // Both conversions cut toward zero. 44099 samples are 999.98 ms and give 999; -1 ms is -44.1
    // samples and gives -44, where rounding down would give -45.
    EXPECT_EQ(CLDZuControllerEditView::SamplesToMilliseconds(44099, 44100), 999);
    EXPECT_EQ(CLDZuControllerEditView::MillisecondsToSamples(-1, 44100), -44);
    EXPECT_EQ(CLDZuControllerEditView::MillisecondsToSamples(1000, 44100), 44100);
}

TEST(CLDZuControllerEditView, PlayPositionComesFromTheNotifyWindowAndDrawsOnlyInsideTheRange)
{
    CLDZuControllerEditView view;
    view.rect = {0, 0, 400, 100};
    (void)view.SetNumberRect({1000, 5000});
    // 0.1 pixel per millisecond spreads the 4000 ms range over exactly the 400 pixels of the view.
    view.ApplyZoom(0.1f);
    int x = 0;
    EXPECT_FALSE(view.GetHookMapDraw()->GetPlayLineX(&x)) << "no position yet";
    // Positions arrive in hundredths of a second and are kept in milliseconds: 150 becomes 1500,
    // inside 1000 to 5000, whereas 600 becomes 6000 and 50 becomes 500, one on either side of the
    // range. The last case leaves 500 behind for the check after the loop.
    const struct {
        long hundredths;
        bool drawn;
    } cases[] = {{150, true}, {600, false}, {50, false}};
    for (const auto& c : cases) {
        // Read before the post, so the comparison covers just this one message. A position outside
        // the range has to redraw too, because a line drawn earlier must disappear.
        const unsigned redraws = view.GetRedrawCount();
        ASSERT_TRUE(platform::PostMessage(view.GetNotifyWindow(), g_msgControllerEditNotify, 0, c.hundredths));
        // The post merely queues the position; the view takes it in when the messages are pumped.
        PumpMessages();
        EXPECT_EQ(view.GetPlayPosition(), c.hundredths * 10);
        EXPECT_EQ(view.GetRedrawCount(), redraws + 1) << "each position redraws the view";
        EXPECT_EQ(view.GetHookMapDraw()->GetPlayLineX(&x), c.drawn) << c.hundredths;
    }
    (void)view.SetNumberRect({0, 5000});
    EXPECT_TRUE(view.GetHookMapDraw()->GetPlayLineX(&x));
    // The stored 500 ms became visible when the range was widened, without a new message: (500 -
    // 0) * 0.1 = 50 pixels.
    EXPECT_EQ(x, 50);
    // Labelled ticks every label step, 5 pixels long.
    const auto ticks = view.GetHookMapDraw()->GetRulerTicks();
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front().label, "00:00");
    EXPECT_EQ(ticks.front().length, 5);
    // At zoom 0.1 the tick step is 100 and the label step 500, so the second tick falls between
    // labels and gets the short length.
    EXPECT_EQ(ticks[1].length, 3);
}

TEST(CLDDlgEffectNormalize, ShowsTheLevelResetsToHundredAndCancelKeepsTheSliderLevel)
{
    CLDDlgEffectNormalize dialog;
    auto* slider = AddNamed<CLDDlgEffectNormalize::CLDDlgEffectNormalizeSlider>(dialog, "EffectLevel", {20, 90, 360, 24});
    slider->SetRange(0, 100);
    auto* text = AddNamed<CZuItemTextBox>(dialog, "PercentText", {20, 60, 60, 24});
    text->className = "CZuItemTextBox";
    // The lambda runs while DoModal below is open, so its checks see the dialog after it has set
    // itself up. It must close the dialog at its end.
    ScopedModalRunner runner([&](CZuItemModal& d) {
        EXPECT_EQ(text->GetText(), "100 %");
        // The thumb can travel the slider's width less its own. 60 percent of that travel plus
        // half a thumb puts the pointer where the thumb's centre belongs at 60.
        slider->Drag(slider->GetThumbRect().w / 2 + static_cast<int>(0.6 * (slider->rect.w - CLDStageSlider::kThumbWidth)));
        d.Command("EffectLevelChange");
        EXPECT_EQ(dialog.GetLevel(), 60);
        EXPECT_EQ(text->GetText(), "60 %");
        // The text's centre stands over the thumb's.
        EXPECT_EQ(text->rect.x + text->rect.w / 2, slider->rect.x + slider->GetThumbRect().x + slider->GetThumbRect().w / 2);
        d.Command("Reset");
        EXPECT_EQ(slider->GetPosition(), 100);
        EXPECT_EQ(text->GetText(), "100 %");
        // The dialog takes the level over at EffectLevelChange, so the cancel that follows does
        // not bring back 100. The caller tells the two outcomes apart by DoModal's result, not by
        // the level.
        slider->SetPosition(30);
        d.Command("EffectLevelChange");
        d.Command("Cancel");
    });
    EXPECT_EQ(dialog.DoModal(), CZuItemModal::kResultCancel);
    EXPECT_EQ(dialog.GetLevel(), 30);
}

namespace {

// Wires the real controller to a test stage, player and message sink, and registers a hand-built
// dialog under the name the controller asks the stage for. ShowFadeDialog therefore opens this
// very object, and the tests can hold pointers to its sliders and buttons.
struct FadeDialog : ::testing::Test, platform::ui::uitest::WithApplication, ModelFixture {
    FadeDialog()
    {
        // The sink is a member of the fixture, so the destructor must put the previous one back
        // before the sink dies, or the global setting would point to a destroyed object.
        previous = SetMessageBoxSink(&sink);
        (void)controller.SetCommandController(&commands);
        (void)controller.SetStage(&stage);
        (void)controller.SetPlayRecordManager(&player);
        stage.dialogs["CLDDlgFadeInOutSetting"] = &dialog;
        in = AddNamed<CLDStageSlider>(dialog, "SliderFadeIn", {0, 0, 210, 20});
        // This slider runs the other way from the fade-in one: 10 is no fade-out, and the fade's
        // length is 10 minus the position.
        out = AddNamed<CLDStageSlider>(dialog, "SliderFadeOut", {0, 0, 210, 20});
        begin = AddNamed<CZuItemButton>(dialog, "PlayBegin");
        end = AddNamed<CZuItemButton>(dialog, "PlayEnd");
        begin->className = end->className = "CZuItemButton";
        for (const char* name : {"FadeIn6db", "FadeIn3db", "FadeIn20db", "FadeOut6db", "FadeOut3db", "FadeOut20db"})
            AddNamed<CZuItemButton>(dialog, name);
        // Built by hand because the image needs the dialog in its constructor, which AddNamed
        // cannot pass.
        for (const char* name : {"EnvelopeImageFadeIn", "EnvelopeImageFadeOut"}) {
            auto image = std::make_unique<CLDDlgFadeInOutSetting::CLDDlgFadeInOutSetting_EnvelopeImage>(dialog, true);
            image->name = name;
            image->rect = {0, 0, 240, 130};
            dialog.AddChild(std::move(image));
        }
        // At 1000 samples a second, a fade of n seconds reads as n * 1000 on the element.
        AddElement("a.wav", 30000); // 30 s at 1000 Hz
        (void)controller.SetProject(&project);
    }
    ~FadeDialog() override { SetMessageBoxSink(previous); }
    CMtSoundProcessTarget& Element() { return *dynamic_cast<CMtSoundProcessTarget*>(manager->GetElement(0, 0)); }
    std::string Mode(const char* name) { return dialog.SearchChildCItem(name, "", true)->GetMode(); }

    StepSink sink;
    CMessageBoxSink* previous = nullptr;
    CBWCommandController commands;
    StepStage stage;
    StepPlayer player;
    CLDControllerEditImp controller;
    CLDDlgFadeInOutSetting dialog;
    CLDStageSlider* in = nullptr;
    CLDStageSlider* out = nullptr;
    CZuItemButton* begin = nullptr;
    CZuItemButton* end = nullptr;
};

} // namespace

// Slider and curve commands write to the element at once, so the user hears the change, while the
// undo list waits for the Ok.
TEST_F(FadeDialog, OpensAtTheElementsFadesChangesItWhileOpenAndRecordsOneCommandOnOk)
{
    const int tracks[] = {0};
    ScopedModalRunner runner([&](CZuItemModal& d) {
        EXPECT_EQ(in->GetPosition(), 0);
        EXPECT_EQ(out->GetPosition(), 10);
        EXPECT_EQ(Mode("FadeIn6db"), "On");
        EXPECT_EQ(Mode("FadeIn3db"), "Off");
        in->SetPosition(4);
        out->SetPosition(7); // a 3 s fade-out
        // One command applies both sliders, though it is named for the fade-in: 4 gives 4000
        // samples in, and 10 - 7 = 3 gives 3000 samples out.
        d.Command("SilderPositionChangedFadeIn");
        EXPECT_DOUBLE_EQ(Element().GetFadeIn(), 4 * 1000.0);
        EXPECT_DOUBLE_EQ(Element().GetFadeOut(), 3 * 1000.0);
        // The third argument names the pressed button, and the curve follows from it: the 6 dB
        // button stands for 0 and the 20 dB one for 2.
        d.Command("SelectFadeOutType", {}, "FadeOut20db");
        EXPECT_EQ(Element().GetFadeOutCurve(), 2);
        EXPECT_EQ(Mode("FadeOut20db"), "On");
        // The buttons are switched by comparing names, so none of the three matches and the 6 dB
        // one goes off, although curve 0 stays in force.
        d.Command("SelectFadeInType", {}, "NoSuchCurve");
        EXPECT_EQ(Mode("FadeIn6db"), "Off");
        EXPECT_EQ(dialog.GetFadeInCurve(), 0) << "an unknown name keeps the curve";
        d.Command("FadeInReset");
        EXPECT_EQ(in->GetPosition(), 0);
        EXPECT_DOUBLE_EQ(Element().GetFadeIn(), 0.0);
        // Moved once more after the reset, so the 2000 expected after the Ok proves that the last
        // state is the one recorded.
        in->SetPosition(2);
        d.Command("SilderPositionChangedFadeIn");
        d.Command("Ok");
    });
    ASSERT_EQ(controller.ShowFadeDialog(tracks, 1), S_OK);
    // Many live changes were made, yet they count as one step to undo.
    EXPECT_EQ(commands.GetUndoCount(), 1u);
    EXPECT_DOUBLE_EQ(Element().GetFadeIn(), 2000.0);
    EXPECT_DOUBLE_EQ(Element().GetFadeOut(), 3000.0);
    EXPECT_EQ(Element().GetFadeOutCurve(), 2);

    // Cancel leaves the element as it was and records nothing.
    ScopedModalRunner cancel([&](CZuItemModal& d) {
        // The reset moves the slider to its far end, 10, and the element loses its fade-out at
        // once. This gives the cancel something real to take back: the 3000 samples from the first
        // round.
        d.Command("FadeOutReset");
        EXPECT_EQ(out->GetPosition(), 10);
        EXPECT_DOUBLE_EQ(Element().GetFadeOut(), 0.0);
        d.Command("Cancel");
    });
    ASSERT_EQ(controller.ShowFadeDialog(tracks, 1), S_OK);
    EXPECT_EQ(commands.GetUndoCount(), 1u);
    EXPECT_DOUBLE_EQ(Element().GetFadeOut(), 3000.0);
}

// The preview mode is 0 when idle, 1 for the start and 2 for the end. The playing button shows
// "Play" and the other is disabled, while an idle button shows "Stop".
TEST_F(FadeDialog, PreviewButtonsFollowTheMode)
{
    const int tracks[] = {0};
    ScopedModalRunner runner([&](CZuItemModal& d) {
        EXPECT_EQ(begin->GetMode(), "Stop");
        d.Command("PlayBegin");
        EXPECT_EQ(dialog.GetPreviewMode(), 1);
        EXPECT_EQ(begin->GetMode(), "Play");
        EXPECT_FALSE(end->IsEnabled());
        // The number of player calls is kept, so the repeated command is shown to reach the player
        // not at all.
        const size_t plays = player.calls.size();
        d.Command("PlayBegin");
        EXPECT_EQ(player.calls.size(), plays) << "the start already plays";
        // Sent straight to the dialog, past the disabled button. The dialog switches from one
        // preview to the other without a Stop in between.
        d.Command("PlayEnd");
        EXPECT_EQ(dialog.GetPreviewMode(), 2);
        EXPECT_FALSE(begin->IsEnabled());
        EXPECT_TRUE(end->IsEnabled());
        EXPECT_EQ(end->GetMode(), "Play");
        d.Command("Stop");
        EXPECT_EQ(dialog.GetPreviewMode(), 0);
        d.Command("Cancel");
    });
    ASSERT_EQ(controller.ShowFadeDialog(tracks, 1), S_OK);
}

TEST(CLDDlgFadeInOutSetting, CurvePointsFollowTheFormulas)
{
    const int y0 = 100, h = y0 - CLDDlgFadeInOutSetting::kTopY;
    // 10 and 37 leave a remainder after steps of 4, 200 does not.
    for (const int w : {10, 37, 200}) {
        // Fade-in from x0 = 5: a point every 4 pixels, then the end point.
        const auto in1 = CLDDlgFadeInOutSetting::CurvePoints(1, true, 5, 5 + w, y0);
        // For w = 10 the points lie at 0, 4, 8 and the end 10: (10 - 1) / 4 + 2 = 4. The minus one
        // keeps a width divisible by 4 from getting its end twice: 200 gives 51 points, the last
        // step at 196.
        ASSERT_EQ(in1.size(), static_cast<size_t>((w - 1) / 4 + 2)) << w;
        EXPECT_EQ(in1.front(), (CZuPoint{5, y0}));
        EXPECT_EQ(in1.back(), (CZuPoint{5 + w, CLDDlgFadeInOutSetting::kTopY}));
        // The first and last points are left out, as they are fixed by the ends and not by the
        // formula.
        for (size_t i = 1; i + 1 < in1.size(); ++i) {
            const int d = static_cast<int>(i) * 4;
            const double t = static_cast<double>(d) / w;
            // Halfway, t = 0.5 gives 0.5 * (0.5 * 0.82842713 + 1) = 0.7071 of the height. The cut
            // to int is applied to the finished y, so a change in the order of the arithmetic can
            // shift a point by one pixel.
            EXPECT_EQ(in1[i].y, static_cast<int>(y0 - t * ((1 - t) * 0.82842713 + 1) * h)) << w << " " << d;
        }
        // Fade-out of curve 2 from x1 = 50 down to x0 = 50 + w.
        const auto out2 = CLDDlgFadeInOutSetting::CurvePoints(2, false, 50 + w, 50, y0);
        // Stretches the width over 250 table steps. Since d stays below w, the index stays below
        // 250; at w = 200 and d = 4 it is 5.
        const double k = 250.0 / w;
        for (size_t i = 1; i + 1 < out2.size(); ++i) {
            const int d = static_cast<int>(i) * 4;
            const float* table = FadeCurveTable(eFadeOut3);
            EXPECT_EQ(out2[i].x, 50 + d);
            // Unlike the fade-in above, the height is rounded first and then taken from y0.
            EXPECT_EQ(out2[i].y, y0 - static_cast<int>(table[static_cast<int>(d * k)] * h + 0.5)) << w << " " << d;
        }
    }
    // A fade of 0 seconds is one vertical segment.
    for (int curve : {0, 1, 2}) {
        const auto zero = CLDDlgFadeInOutSetting::CurvePoints(curve, true, 30, 30, y0);
        ASSERT_EQ(zero.size(), 2u);
        EXPECT_EQ(zero[0].x, zero[1].x);
    }
    // The label rounds to whole seconds before it splits off the minutes: 59.6 becomes 60 and so
    // "01:00", not "00:60".
    EXPECT_EQ(CLDDlgFadeInOutSetting::FadeEndLabel(59.6), "01:00");
    EXPECT_EQ(CLDDlgFadeInOutSetting::FadeEndLabel(59.4), "00:59");
}

TEST(CLDViewRecordEdit, RowTimesAndChannelTexts)
{
    // Rounded to whole seconds first, a half going up: 59.5 carries into the minute and 3599.6
    // into the hour. The hour part appears just when there is one, unlike the ruler's texts, which
    // let the minutes run on.
    const std::pair<double, const char*> times[] = {{3599.6, "1:00:00"}, {59.4, "00:59"}, {59.5, "01:00"}, {0.0, "00:00"}};
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(CLDViewRecordEdit::FormatRowTime(seconds), text) << seconds;
    // Six channels are shown as a surround layout; the other counts tried are plain numbers.
    const std::pair<int, const char*> channels[] = {{6, "5.1"}, {1, "1"}, {2, "2"}};
    for (const auto& [count, text] : channels)
        EXPECT_EQ(CLDViewRecordEdit::FormatChannels(count), text) << count;
}

