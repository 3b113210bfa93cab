// The editors' controls as models, driven by mouse event sequences, and the meter scale.
#include "plugins/common/EditorControls.h"
#include "plugins/downmix/DownmixEditor.h"
#include "plugins/surroundpan/SurroundPanEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace plugins::test {
namespace {

using gui::CPoint;
using gui::CRect;
using gui::kControl;
using gui::kLButton;
using gui::kShift;

// Collects what controls report: changes and the edits around them.
struct Recorder final : gui::CControlListener, gui::CFrameOwner {
    struct Event {
        char kind; // 'v' value, 'b' begin, 'e' end
        int32_t tag;
        float value;
    };
    std::vector<Event> events;
    void valueChanged(gui::CDrawContext*, gui::CControl* c) override
    {
        events.push_back({'v', c->getTag(), c->getValue()});
        c->update(nullptr);
    }
    void beginEdit(int32_t tag) override { events.push_back({'b', tag, 0.0f}); }
    void endEdit(int32_t tag) override { events.push_back({'e', tag, 0.0f}); }
    std::vector<float> values() const
    {
        std::vector<float> out;
        for (const Event& e : events)
            if (e.kind == 'v')
                out.push_back(e.value);
        return out;
    }
    std::string kinds() const
    {
        std::string s;
        for (const Event& e : events)
            s += e.kind;
        return s;
    }
};

gui::BitmapRef Picture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::gray);
    return std::make_shared<gui::CBitmap>(image);
}

// A gesture: press, moves, release, at the given buttons.
template <class C>
void Drag(C& c, std::initializer_list<CPoint> path, int32_t buttons = kLButton)
{
    auto it = path.begin();
    c.onMouseDown(*it, buttons);
    CPoint last = *it;
    for (++it; it != path.end(); ++it) {
        c.onMouseMove(*it, buttons);
        last = *it;
    }
    c.onMouseUp(last, 0);
}

TEST(MeterScale, PositionsOfLevels)
{
    struct Case {
        float peak;
        float position;
    };
    const Case cases[] = {{1.0f, 1.0f}, {std::pow(10.0f, -10.0f / 20.0f), 0.67f}, {std::pow(10.0f, -30.0f / 20.0f), 0.34f},
                          {0.001f, 0.0f}, {0.0f, 0.0f}, {2.0f, 1.0f}, {-1.0f, 1.0f}, {0.5f, 0.8013f}};
    for (const Case& c : cases)
        EXPECT_NEAR(peakPosition(c.peak), c.position, c.peak == 0.5f ? 1e-4f : 1e-5f) << c.peak;
    EXPECT_EQ(meterPosition(-INFINITY), 0.0f);
    EXPECT_EQ(meterPosition(NAN), 0.0f);
}

TEST(MeterScale, TwoRefreshesWithoutARedrawKeepTheHigherPositionAndEitherOver)
{
    PeakMeter m(CRect::Sized(0, 0, 6, 183), nullptr, nullptr, CRect::Sized(0, 0, 12, 12), nullptr, nullptr, 183, 1.5f,
                Variant::Panner);
    QImage image(20, 200, QImage::Format_RGB32);
    QPainter painter(&image);
    gui::CDrawContext context(painter);
    m.paint(context); // drawn: the next refresh replaces
    RefreshMeter(m, 0.8f, true);
    RefreshMeter(m, 0.3f, false);
    EXPECT_FLOAT_EQ(m.getValue(), 0.8f);
    EXPECT_TRUE(m.over());
    m.paint(context);
    RefreshMeter(m, 0.3f, false);
    EXPECT_FLOAT_EQ(m.getValue(), 0.3f);
    EXPECT_FALSE(m.over());
}

class LitHandleSliderTest : public ::testing::Test {
protected:
    // The Ly guide slider of the panner: vertical, travel 116..268, handle 6 x 22 (2 of 11).
    LitHandleSliderTest()
        : slider(CRect(59, 116, 69, 279), &rec, 1, 116, 268, Picture(6, 22), Picture(10, 163), CPoint{},
                 gui::kVertical | gui::kBottom, 2, 11)
    {
        slider.setOffsetHandle({1, 0});
        slider.setFreeClick(false);
        slider.setDefaultValue(1.0f);
        slider.setValue(0.5f);
        slider.attached(&frame);
    }
    // The handle's top on the screen.
    int handleTop() const { return 116 + slider.handleRect().top; }
    Recorder rec;
    gui::CFrame frame{600, 380, &rec};
    LitHandleSlider slider;
};

TEST_F(LitHandleSliderTest, MouseGestures)
{
    EXPECT_EQ(handleTop(), 116 + 76); // half of the 152 pixel travel
    // A click beside the handle does nothing.
    Drag(slider, {{64, 130}, {64, 140}});
    EXPECT_TRUE(rec.events.empty());
    EXPECT_FLOAT_EQ(slider.getValue(), 0.5f);

    // Dragging the handle 38 pixels down moves a quarter, showing the pressed image meanwhile.
    const int grab = handleTop() + 5;
    slider.onMouseDown({62, grab}, kLButton);
    EXPECT_TRUE(slider.pressed());
    slider.onMouseMove({62, grab + 38}, kLButton);
    EXPECT_NEAR(slider.getValue(), 0.25f, 0.01f);
    slider.onMouseUp({62, grab + 38}, 0);
    EXPECT_FALSE(slider.pressed());
    EXPECT_EQ(rec.kinds().front(), 'b');
    EXPECT_EQ(rec.kinds().back(), 'e');

    // With Shift the same movement goes a tenth as far.
    const float before = slider.getValue();
    const int at = handleTop() + 5;
    slider.onMouseDown({62, at}, kLButton);
    slider.onMouseMove({62, at}, kLButton | kShift);
    slider.onMouseMove({62, at - 76}, kLButton | kShift);
    slider.onMouseUp({62, at - 76}, 0);
    EXPECT_NEAR(slider.getValue() - before, 0.05f, 0.01f);

    // Control-click returns to the default without an edit bracket.
    rec.events.clear();
    slider.onMouseDown({64, 130}, kControl | kLButton);
    EXPECT_EQ(slider.getValue(), 1.0f);
    EXPECT_EQ(rec.kinds(), "v");
}

TEST(StepSlider, FiveKnobPlacesAndFiveValues)
{
    Recorder rec;
    StepSlider s(CRect::Sized(327, 81, 105, 22), &rec, 6, 5, 20, Picture(22, 40), Picture(105, 22));
    const int places[] = {0, 20, 41, 62, 83};
    for (int i = 0; i < 5; ++i) {
        s.setValue(static_cast<float>(i) / 4.0f);
        EXPECT_EQ(s.knobLeft(), places[i]);
    }
    // Zones of 21 pixels from the track's left edge.
    struct Case {
        int x;
        float value;
    };
    const Case zones[] = {{300, 0.0f}, {327, 0.0f}, {348, 0.0f}, {349, 0.25f}, {369, 0.25f}, {370, 0.5f},
                          {411, 0.75f}, {412, 1.0f}, {500, 1.0f}};
    for (const Case& z : zones)
        EXPECT_EQ(s.step(z.x), z.value) << z.x;
    // Dragged across, only the five values occur.
    s.setValue(0.0f);
    s.onMouseDown({328, 90}, kLButton);
    for (int x = 328; x < 440; ++x)
        s.onMouseMove({x, 90}, kLButton);
    s.onMouseUp({440, 90}, 0);
    EXPECT_EQ(rec.values(), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    s.onMouseDown({400, 90}, kControl | kLButton);
    EXPECT_EQ(s.getValue(), 0.5f);
}

TEST(LedRadioGroup, ButtonsValuesAndLeds)
{
    Recorder rec;
    gui::CFrame frame(600, 380, &rec);
    // Two buttons, panner style with value indexes (first button is 1.0).
    LedRadioGroup pan(CRect(477, 76, 546, 125), &rec, 7, 2, 14, 2, Picture(14, 28), {}, Variant::Panner);
    pan.addButton(Picture(45, 40), 501, 76, 20, 477, 79, 1);
    pan.addButton(Picture(45, 40), 501, 105, 20, 477, 107, 0);
    EXPECT_EQ(pan.addButton(Picture(45, 40), 0, 0, 20, 0, 0), -1);
    struct Lit {
        float value;
        bool first, second;
    };
    for (const Lit& l : {Lit{0.4f, false, true}, Lit{0.5f, true, false}, Lit{1.0f, true, false}, Lit{0.0f, false, true}}) {
        pan.setValue(l.value);
        EXPECT_EQ(pan.lit(0), l.first) << l.value;
        EXPECT_EQ(pan.lit(1), l.second) << l.value;
    }
    Drag(pan, {{510, 110}});
    EXPECT_EQ(pan.getValue(), 0.0f);
    Drag(pan, {{510, 80}});
    EXPECT_EQ(pan.getValue(), 1.0f);
    EXPECT_EQ(pan.ledRect(0).left, 477);
    EXPECT_TRUE(pan.buttonRect(5).isEmpty());

    // Three buttons, multi fader style: 0.0, 0.5, 1.0 by position.
    LedRadioGroup hold(CRect(277, 198, 359, 272), &rec, 3, 2, 14, 3, Picture(14, 28), {}, Variant::MultiFader);
    hold.addButton(Picture(60, 40), 299, 198, 20, 277, 200);
    hold.addButton(Picture(60, 40), 299, 225, 20, 277, 227);
    hold.addButton(Picture(60, 40), 299, 252, 20, 277, 254);
    hold.attached(&frame);
    const float expected[] = {0.0f, 0.5f, 1.0f};
    for (int i = 0; i < 3; ++i) {
        Drag(hold, {{310, 205 + 27 * i}, {310, 205}});
        EXPECT_EQ(hold.getValue(), expected[i]);
    }
    // A click outside every button changes nothing but is an edit.
    rec.events.clear();
    Drag(hold, {{280, 270}});
    EXPECT_EQ(hold.getValue(), 1.0f);
    EXPECT_EQ(rec.kinds().front(), 'b');

    // Toggle mode: one flip per click, however long it is held.
    LedRadioGroup group(CRect(45, 260, 124, 280), &rec, 10, 1, 14, 1, Picture(14, 28), {}, Variant::MultiFader, true);
    group.addButton(Picture(60, 40), 64, 260, 20, 45, 262);
    EXPECT_EQ(group.addButton(Picture(60, 40), 0, 0, 20, 0, 0), -1);
    group.setValue(0.0f);
    Drag(group, {{70, 265}, {71, 265}, {72, 266}, {73, 266}});
    EXPECT_EQ(group.getValue(), 1.0f);
    EXPECT_TRUE(group.lit(0));
    Drag(group, {{70, 265}, {71, 265}});
    EXPECT_EQ(group.getValue(), 0.0f);
}

TEST(LedRadioGroup, ControlClickSendsTheValueOfTheLitButton)
{
    Recorder rec;
    LedRadioGroup decay(CRect(277, 82, 359, 129), &rec, 2, 2, 14, 2, Picture(14, 28), {}, Variant::MultiFader);
    decay.addButton(Picture(60, 40), 299, 82, 20, 277, 84);
    decay.addButton(Picture(60, 40), 299, 109, 20, 277, 111);
    decay.setValue(0.0f);
    decay.onMouseDown({300, 90}, kControl | kLButton);
    // The kit default 0.5 lights Slow, so Slow's 1.0 is what is sent.
    EXPECT_EQ(decay.getValue(), 1.0f);
    EXPECT_TRUE(decay.lit(1));
    EXPECT_EQ(rec.values(), std::vector<float>{1.0f});

    LedRadioGroup hold(CRect(277, 198, 359, 272), &rec, 3, 2, 14, 3, Picture(14, 28), {}, Variant::MultiFader);
    hold.onMouseDown({300, 200}, kControl | kLButton);
    EXPECT_EQ(hold.getValue(), 0.5f);
}

TEST(MomentaryButton, SendsOneThenZero)
{
    Recorder rec;
    MomentaryButton b(CRect::Sized(566, 10, 22, 22), &rec, 8, 22, Picture(22, 44));
    Drag(b, {{570, 15}});
    EXPECT_EQ(rec.values(), (std::vector<float>{1.0f, 0.0f}));
    rec.events.clear();
    // Released outside: 0 when the pointer leaves, and 0 again at the end.
    Drag(b, {{570, 15}, {600, 60}});
    EXPECT_EQ(rec.values(), (std::vector<float>{1.0f, 0.0f, 0.0f}));
}

TEST(LedToggle, FlipsOnReleaseAndTheLedDoesNotReact)
{
    Recorder rec;
    LedToggle t(CRect(36, 240, 56, 278), &rec, 1, 21, Picture(20, 42), {36, 257}, CRect(39, 240, 53, 254), 14,
                Picture(14, 28));
    t.setValue(0.0f);
    t.onMouseDown({40, 260}, kLButton);
    EXPECT_TRUE(t.pressed());
    EXPECT_EQ(t.getValue(), 0.0f);
    t.onMouseMove({200, 200}, kLButton); // dragged off the button: still flips on release
    t.onMouseUp({200, 200}, 0);
    EXPECT_EQ(t.getValue(), 1.0f);
    Drag(t, {{40, 260}});
    EXPECT_EQ(t.getValue(), 0.0f);
    EXPECT_EQ(rec.values(), (std::vector<float>{1.0f, 0.0f}));
    Drag(t, {{45, 245}}); // the LED
    EXPECT_EQ(t.getValue(), 0.0f);
    EXPECT_EQ(rec.values().size(), 2u);
}

// Redraws a meter n times at a constant value.
// Redraws a meter at a constant value without overs (as each refresh sets them) until done.
int RedrawsUntil(PeakMeter& m, float value, const std::function<bool()>& done, int limit = 500)
{
    for (int n = 1; n <= limit; ++n) {
        m.setValue(value);
        m.setOver(false);
        m.advance();
        if (done())
            return n;
    }
    return -1;
}

TEST(PeakMeter, HoldModesAndFalls)
{
    auto make = [](Variant v) {
        return std::make_unique<PeakMeter>(CRect::Sized(0, 0, 6, 183), Picture(6, 183), Picture(6, 183),
                                           CRect::Sized(0, 0, 12, 12), nullptr, nullptr, 183, 1.5f, v);
    };
    // Auto: the mark holds 45 redraws (1.5 s) after one loud value, then falls.
    auto m = make(Variant::Panner);
    m->setValue(1.0f);
    m->setOver(true);
    m->advance();
    EXPECT_TRUE(m->lampLit());
    EXPECT_EQ(RedrawsUntil(*m, 0.0f, [&] { return m->peak() < 1.0f; }), 46);
    EXPECT_NEAR(m->peak(), 1.0f - 1.0f / 14.0f, 1e-6);
    EXPECT_FALSE(m->lampLit());

    // Falls of the bar and the held peak: fast 42 and 14 redraws, slow 78 and 26.
    struct Fall {
        float speed;
        int bar, peak;
    };
    for (const Fall& f : {Fall{0.0f, 42, 14}, Fall{1.0f, 78, 26}}) {
        auto a = make(Variant::MultiFader);
        a->setHoldMode(0.0f);
        a->setDecaySpeed(f.speed);
        a->setValue(1.0f);
        a->advance();
        EXPECT_NEAR(RedrawsUntil(*a, 0.0f, [&] { return a->displayedLevel() <= 1e-5f; }), f.bar, 1) << f.speed;
        auto b = make(Variant::MultiFader);
        b->setHoldMode(0.0f);
        b->setDecaySpeed(f.speed);
        b->setValue(1.0f);
        b->advance();
        EXPECT_EQ(RedrawsUntil(*b, 0.0f, [&] { return b->peak() < 1.0f; }), 46);
        EXPECT_NEAR(RedrawsUntil(*b, 0.0f, [&] { return b->peak() <= 1e-5f; }), f.peak - 1, 1) << f.speed;
    }

    // Hold: until resetPeak(1.0); other values do nothing.
    auto h = make(Variant::Panner);
    h->setHoldMode(0.5f);
    h->setValue(0.8f);
    h->setOver(true);
    h->advance();
    EXPECT_EQ(RedrawsUntil(*h, 0.0f, [&] { return h->peak() != 0.8f || !h->lampLit(); }, 200), -1);
    h->resetPeak(0.5f);
    EXPECT_FLOAT_EQ(h->peak(), 0.8f);
    h->resetPeak(1.0f);
    EXPECT_EQ(h->peak(), 0.0f);
    EXPECT_FALSE(h->lampLit());

    // Off: no mark, the lamp never lights.
    auto o = make(Variant::Panner);
    o->setHoldMode(1.0f);
    o->setValue(1.0f);
    o->setOver(true);
    o->advance();
    EXPECT_EQ(o->peak(), 0.0f);
    EXPECT_FALSE(o->lampLit());

    // The multi fader's lamp stays 1.5 s after the last over, whatever the level does.
    auto mf = make(Variant::MultiFader);
    mf->setHoldMode(0.0f);
    mf->setValue(0.2f);
    mf->setOver(true);
    mf->advance();
    EXPECT_TRUE(mf->lampLit());
    for (int i = 0; i < 20; ++i) {
        mf->setValue(0.9f);
        mf->advance();
    }
    mf->setOver(true);
    mf->advance();
    EXPECT_EQ(RedrawsUntil(*mf, 0.9f, [&] { return !mf->lampLit(); }), 45);
}

TEST(PanFieldTest, HitsDragsAndReset)
{
    Recorder rec;
    std::array<gui::BitmapRef, PanField::kSources> icons{Picture(20, 20), Picture(20, 20), nullptr, nullptr, nullptr};
    PanField f(CRect::Sized(97, 111, 173, 173), &rec, Picture(173, 173), icons);
    gui::CFrame frame(600, 380, &rec);
    f.attached(&frame);
    // L and R in the top corners, C, LS, RS on their loudspeakers (invisible in stereo).
    f.positions = {0.0f, 1.0f, 0.0f, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};
    struct Hit {
        CPoint at;
        int source;
    };
    for (const Hit& h : {Hit{{97, 111}, PanField::kL}, Hit{{117, 131}, PanField::kL}, Hit{{183, 111}, PanField::kC},
                         Hit{{100, 280}, PanField::kLS}, Hit{{265, 280}, PanField::kRS}, Hit{{180, 200}, -1}})
        EXPECT_EQ(f.hit(h.at), h.source) << h.at.h << "," << h.at.v;

    // Shift mirrors L with R; the move is clamped at the field's edge.
    f.positions[2] = 1.0f;
    Drag(f, {{100, 115}, {160, 150}, {140, 900}}, kLButton | kShift);
    EXPECT_NEAR(f.positions[0], 40.0f / 153.0f, 1e-5);
    EXPECT_EQ(f.positions[1], 0.0f);
    EXPECT_NEAR(f.positions[2], 1.0f - 40.0f / 153.0f, 1e-5);
    EXPECT_EQ(f.positions[3], 0.0f);
    EXPECT_EQ(rec.kinds().front(), 'b');
    EXPECT_EQ(rec.kinds().back(), 'e');

    // C has no partner.
    const auto before = f.positions;
    Drag(f, {{183, 115}, {190, 115}}, kLButton | kShift);
    EXPECT_GT(f.positions[4], 0.5f);
    EXPECT_EQ(f.positions[0], before[0]);
    EXPECT_EQ(f.positions[2], before[2]);

    rec.events.clear();
    f.onMouseDown({180, 200}, kControl | kLButton);
    EXPECT_EQ(f.positions, (std::array<float, 10>{0.0f, 1.0f, 1.0f, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(rec.kinds(), "v");
}

TEST(ValueTextTest, DroppedFilesAreListed)
{
    ValueText t(CRect(305, 261, 341, 272), Variant::Downmix);
    EXPECT_TRUE(t.onDrop({"/tmp/a.wav", "/tmp/b.wav"}, {312, 265}));
    EXPECT_EQ(t.text(), "2 : /tmp/a.wav at 7");
    EXPECT_FALSE(t.onDrop({}, {312, 265}));
}

} // namespace
} // namespace plugins::test
