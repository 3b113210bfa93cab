/*
 * Drives the small editor controls with made-up mouse presses, typed texts and menu choices, and
 * checks the value, the frame shown and the reports to the listener. Simple controls get their
 * handlers called directly; the ones that need a parent or a rendered picture sit in a frame,
 * which owns them. Control values run from 0 to 1, and a display's range maps them to the number a
 * user reads. Scoped choosers answer text fields and menus at once, so no test waits for a user.
 */
#include "builtin-effects/editors/BuiltinControls.h"
#include "builtin-effects/editors/tests/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace builtin::editors {
namespace {

using testing::MenuAnswer;
using testing::Recorder;
using testing::TextAnswer;

const gui::CRect kRect(0, 0, 36, 28);

// Calls the control's own handlers without a frame, so no hit testing takes place. The release
// passes 0 because no button is down any more.
void Click(gui::CControl& c, gui::CPoint at = {5, 5}, int32_t buttons = gui::kLButton)
{
    c.onMouseDown(at, buttons);
    c.onMouseUp(at, 0);
}

TEST(StepButton, StepsThroughItsPositionsAndWraps)
{
    Recorder r;
    CStepButton six(kRect, &r, 1, nullptr, 6);
    // Six frames are three positions of two frames each, so the step is 1 / (3 - 1) = 0.5.
    EXPECT_FLOAT_EQ(six.step(), 0.5f);
    // From 0 the clicks go to 0.5 and 1, wrap to 0, and start again at 0.5.
    for (float expected : {0.5f, 1.0f, 0.0f, 0.5f}) {
        Click(six);
        EXPECT_FLOAT_EQ(six.getValue(), expected);
    }
    EXPECT_EQ(r.values, (std::vector<float>{0.5f, 1.0f, 0.0f, 0.5f}));
    // The value 0.5 is position 1, whose pair of frames starts at 2; the button is released, so
    // the first of the pair shows.
    EXPECT_EQ(six.frameShown(), 2);
}

TEST(StepButton, TwoFramesMakeAMomentaryButton)
{
    Recorder r;
    // Two frames are a single position, which leaves nothing to step through: the press itself
    // reports 1 and the release goes back to 0.
    CStepButton b(kRect, &r, 1, nullptr, 2);
    b.onMouseDown({5, 5}, gui::kLButton);
    EXPECT_EQ(r.values, std::vector<float>{1.0f});
    EXPECT_EQ(b.frameShown(), 1);
    b.onMouseUp({5, 5}, 0);
    EXPECT_FLOAT_EQ(b.getValue(), 0.0f);
    EXPECT_EQ(b.frameShown(), 0);
    EXPECT_EQ(r.values.size(), 1u); // the release is not reported
}

TEST(StepButton, ToggleSelectAndDisabledMouse)
{
    Recorder r;
    CToggleButton t(kRect, &r, 2, nullptr, 4);
    Click(t);
    Click(t);
    EXPECT_EQ(r.values, (std::vector<float>{1.0f, 0.0f}));

    Recorder s;
    CSelectButton select(kRect, &s, 40, nullptr, 4);
    // Setting a value from code reports nothing, so the list stays empty until a click changes the
    // value. A click on a button that is already on neither clears it nor reports.
    select.setValue(1.0f);
    Click(select);
    EXPECT_FLOAT_EQ(select.getValue(), 1.0f);
    EXPECT_TRUE(s.values.empty());
    select.setValue(0.0f);
    Click(select);
    EXPECT_EQ(s.values, std::vector<float>{1.0f});

    // The count stays at the two reports of the earlier clicks, for the left and the right button
    // alike.
    t.setMouseEnabled(false);
    Click(t);
    Click(t, {5, 5}, gui::kRButton);
    EXPECT_EQ(r.values.size(), 2u);
}

TEST(ValueDisplay, MapsEveryKindAndBack)
{
    struct Case { float first, second; int kind; float n, d; };
    // Kind 1 is logarithmic: halfway between 20 and 20000 lies sqrt(20 * 20000) = 632.456. A range
    // may also run downwards, as 5 to 0.5 does.
    const Case cases[] = {
        {5.0f, 0.5f, 2, 0.0f, 5.0f},       {5.0f, 0.5f, 2, 1.0f, 0.5f},
        {20.0f, 20000.0f, 1, 0.5f, 632.456f}, {20.0f, 20000.0f, 1, 0.0f, 20.0f},
        {20.0f, 20000.0f, 1, 1.0f, 20000.0f}, {-12.0f, 12.0f, 0, 0.5f, 0.0f},
        {-12.0f, 12.0f, 0, 1.0f, 12.0f},
    };
    for (const Case& c : cases) {
        const TDisplayRange r = TDisplayRange::Make(c.first, c.second, c.kind);
        // The tolerance is relative plus a fixed part: about 2 at 20000, and still 1e-4 where the
        // expected value is 0.
        EXPECT_NEAR(MapToDisplay(r, c.n), c.d, std::abs(c.d) * 1e-4 + 1e-4) << c.kind << " " << c.n;
    }
    // Inside the dead zones the inverse gives back the value.
    for (int kind : {0, 1, 2})
        for (auto [a, b] : {std::pair{20.0f, 20000.0f}, std::pair{18.0f, -18.0f}}) {
            // A logarithmic range needs both ends above zero, so 18 to -18 is tried with the other
            // kinds only.
            if (kind == 1 && std::min(a, b) <= 0)
                continue;
            const TDisplayRange r = TDisplayRange::Make(a, b, kind);
            for (float n : {0.1f, 0.3f, 0.62f, 0.9f})
                EXPECT_NEAR(MapFromDisplay(r, MapToDisplay(r, n)), n, 1e-4) << kind << " " << a << " " << n;
        }
}

TEST(ValueDisplay, FormatsWithTheFormattersAndCleansTexts)
{
    CValueDisplay d(kRect, nullptr, 8);
    d.SetRange(5.0f, 0.5f, 2);
    d.setValue(0.25f);
    // With no formatter set, the text is the control's own value and not the number mapped into
    // the range.
    EXPECT_EQ(d.text(), "0.25");
    float seen = -1;
    // A formatter is handed the mapped number: the control value 0 arrives as 5, the first end of
    // the range.
    d.setFormatter([&](float v) { seen = v; return FormatNumber("%2.1f", v); });
    d.setValue(0.0f);
    EXPECT_FLOAT_EQ(seen, 5.0f);
    d.setFormatter([](float) { return std::string("100.0"); });
    d.setValue(0.5f);
    // Text from an ordinary formatter loses a trailing ".0".
    EXPECT_EQ(d.text(), "100");
    // A raw formatter's text keeps its ".0", but the minus sign of a zero is still dropped.
    d.setRawFormatter([](float) { return std::string("-0.0"); });
    d.setValue(0.5f);
    EXPECT_EQ(d.text(), "0.0");
}

TEST(ValueDisplay, TypedTextIsReadInTheCLocaleAndOnlyWhenFinite)
{
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the pointer refers to.
    const std::string saved = before != nullptr ? before : "C";
    (void)std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // a decimal comma, when installed
    EXPECT_EQ(FormatNumber("%2.1f", 1.5), "1.5");
    (void)std::setlocale(LC_NUMERIC, saved.c_str());

    Recorder r;
    CValueDisplay d(kRect, &r, 8);
    d.SetRange(-12.0f, 12.0f, 2);
    d.setValue(0.5f);
    struct Case { const char* typed; float expected; };
    // On -12..12 a typed 6 becomes (6 + 12) / 24 = 0.75, while 40 and -99 are held to the ends 1
    // and 0. A leading space or plus sign is accepted.
    const Case cases[] = {{"6", 0.75f},  {" +12", 1.0f}, {"40", 1.0f}, {"-99", 0.0f},
                          {"abc", 0.0f}, {"nan", 0.0f}, {"inf", 0.0f}, {"", 0.0f}};
    for (const Case& c : cases) {
        // Starting from 0 makes a text that is not a finite number show as an unchanged 0.
        d.setValue(0.0f);
        d.SetFromText(c.typed);
        EXPECT_FLOAT_EQ(d.getValue(), c.expected) << c.typed;
    }
    // One report comes for each typed text, including those that leave the value as it was.
    EXPECT_EQ(r.values.size(), std::size(cases));
}

TEST(ValueDisplay, AClickInTheEditAreaTakesTypedText)
{
    testing::EnsureApp();
    gui::CFrame frame(100, 100, nullptr);
    Recorder r;
    auto* d = frame.addView(std::make_unique<CValueDisplay>(gui::CRect(10, 10, 40, 22), &r, 8));
    d->SetRange(0.0f, 100.0f, 2);
    d->SetEditable(true);
    // Stands in for the text field while in scope and puts the former chooser back afterwards.
    TextAnswer answer(QStringLiteral("25"));
    d->onMouseDown({10, 15}, gui::kLButton); // on the edge left out of the area
    EXPECT_TRUE(r.values.empty());
    d->onMouseDown({20, 15}, gui::kLButton);
    ASSERT_EQ(r.values.size(), 1u);
    // The listener sees the control value, 25 / 100, and not the typed number.
    EXPECT_FLOAT_EQ(r.values[0], 0.25f);
    EXPECT_FALSE(d->editing());
}

TEST(ShadowFader, ClicksDragsFineMovesAndDefault)
{
    testing::EnsureApp();
    gui::CFrame frame(60, 200, nullptr);
    Recorder r;
    // 137 pixels high: the handle travels 97 pixels.
    auto* f = frame.addView(std::make_unique<CShadowFader>(gui::CRect(0, 0, 35, 137), &r, 3, nullptr, nullptr, nullptr));
    f->setDefaultValue(0.25f);
    f->setValue(1.0f);
    EXPECT_EQ(f->handleOffset(), 0);
    f->setValue(0.0f);
    EXPECT_EQ(f->handleOffset(), 97);
    frame.mouseDown({10, 48}, gui::kLButton); // beside the handle: the handle's middle goes there
    frame.mouseUp({10, 48}, 0);
    ASSERT_FALSE(r.values.empty());
    // The travel is 97 pixels with 1 at the top, so a press at 48 gives 1 - 48/97, about 0.505.
    EXPECT_NEAR(f->getValue(), 1.0f - 48.0f / 97.0f, 1e-4);
    const float at = f->getValue();
    frame.mouseDown({10, f->handleOffset()}, gui::kLButton);
    // With Shift held, ten pixels count as one: the value falls by 10/970, not 10/97. The press
    // before it, on the handle itself, must not move the value.
    frame.mouseMove({10, f->handleOffset() + 10}, gui::kLButton | gui::kShift);
    EXPECT_NEAR(f->getValue(), at - 10.0f / 970.0f, 1e-4);
    frame.mouseUp({10, f->handleOffset()}, gui::kShift);
    // Control and a click restore the default wherever the press lands; a plain press at 5 would
    // give about 0.95.
    frame.mouseDown({10, 5}, gui::kLButton | gui::kControl);
    frame.mouseUp({10, 5}, 0);
    EXPECT_FLOAT_EQ(f->getValue(), 0.25f);
    const QImage picture = frame.render(); // draws through its kept buffers
    EXPECT_FALSE(picture.isNull());
}

TEST(DitherSelector, ValuesToIndexesAndMenuChoices)
{
    testing::EnsureApp();
    // The switch to the second entry comes exactly at 0.5.
    for (auto [v, index] : {std::pair{0.0f, 0}, std::pair{0.49f, 0}, std::pair{0.5f, 1}, std::pair{1.0f, 1}}) {
        CDitherSelector d(kRect, nullptr, 79, nullptr);
        d.setValue(v);
        EXPECT_EQ(d.index(), index) << v;
    }
    gui::CFrame frame(100, 100, nullptr);
    Recorder r;
    auto* d = frame.addView(std::make_unique<CDitherSelector>(kRect, &r, 79, nullptr));
    MenuAnswer answer(1);
    d->onMouseDown({3, 3}, gui::kLButton);
    EXPECT_EQ(answer.entries, (std::vector<QString>{QStringLiteral("Dither 24 bits"), QStringLiteral("Dither 16 bits")}));
    // The checked entry is the choice in force when the menu opened, before the answer is applied.
    EXPECT_EQ(answer.checked, 0);
    EXPECT_EQ(d->index(), 1);
    EXPECT_EQ(r.values, std::vector<float>{1.0f});
}

TEST(RockerSwitch, SelectsAHalfAndReportsOnlyChanges)
{
    Recorder r;
    auto first = std::make_shared<gui::CBitmap>(QImage(20, 30, QImage::Format_RGB32));
    auto second = std::make_shared<gui::CBitmap>(QImage(20, 30, QImage::Format_RGB32));
    // Three frames in a bitmap 30 pixels high make each half 10 pixels high.
    CRockerSwitch rocker(gui::CRect(0, 0, 50, 10), &r, 5, first, second, 3, false);
    EXPECT_EQ(rocker.firstHalf().width(), 20);
    EXPECT_EQ(rocker.firstHalf().height(), 10);
    // Frame 1 is the pressed look, 2 the selected one and 0 the unselected one. Pressing the
    // selected half still shows frame 1, but reports nothing.
    rocker.onMouseDown({5, 5}, gui::kLButton); // the selected half
    EXPECT_TRUE(r.values.empty());
    EXPECT_EQ(rocker.firstFrame(), 1);
    rocker.onMouseUp({5, 5}, 0);
    EXPECT_EQ(rocker.firstFrame(), 2);
    // The change is reported on the press, and the first half drops to frame 0 before the button
    // is released.
    rocker.onMouseDown({45, 5}, gui::kLButton);
    EXPECT_EQ(r.values, std::vector<float>{1.0f});
    EXPECT_EQ(rocker.secondFrame(), 1);
    EXPECT_EQ(rocker.firstFrame(), 0);
    rocker.onMouseUp({45, 5}, 0);
    EXPECT_EQ(rocker.secondFrame(), 2);
}

} // namespace
} // namespace builtin::editors
