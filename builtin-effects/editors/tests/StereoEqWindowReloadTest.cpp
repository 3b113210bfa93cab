// The stereo equaliser's high band frequency through its window: shown, reloaded while
// the editor is open, and shown again in a unit opened from the first one's description
// and state, at a rate not yet known (0 Hz), below 30 kHz and above.
#include "builtin-effects/editors/BuiltinEditorParts.h"
#include "builtin-effects/editors/tests/EditorTestSupport.h"
#include "effects/units/CBuiltinEffectUnit.h"
#include "effects/views/CWndEffectRealtimeProperty.h"
#include "fxhost/vst/BwWindowProvider.h"
#include "fxhost/wnd/BwQtWindows.h"
#include "model/formats/CEffectDescriptor.h"

#include <QTest>

#include <gtest/gtest.h>

namespace builtin::editors {
namespace {

std::vector<float> Values(CEffectUnit& unit)
{
    int count = 0;
    EXPECT_EQ(unit.GetParameterCount(&count), S_OK);
    std::vector<float> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(unit.GetParameter(i, &values[static_cast<size_t>(i)], nullptr, nullptr, nullptr), S_OK);
    return values;
}

// Lets the editor's idle timer run a few times.
void LetTheEditorIdle()
{
    for (int i = 0; i < 2; ++i)
        QTest::qWait(120);
}

TEST(StereoEqWindow, TheHighBandsFrequencyStaysThroughReloadAndReopen)
{
    testing::EnsureApp();
    SetBuiltinEditorFactory(&MakeBuiltinEditor);
    fxhost::BwQtWindowProvider provider;
    fxhost::BwSetWindowProvider(&provider);
    // 10 kHz in the normalised scale of 2 to 20 kHz, where the band is held below 30 kHz.
    const float held = (10000.0f - 2000.0f) / 18000.0f;
    struct Case {
        double rate;
        float frequency;
    };
    const Case cases[] = {{0.0, 0.0f}, {0.0, 1.0f}, {22050.0, 1.0f}, {48000.0, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rate " << c.rate << ", frequency " << c.frequency);
        const float expected = c.rate < 30000 && c.frequency > held ? held : c.frequency;
        std::unique_ptr<CEffectUnit> unit = CreateBuiltinEffectUnit(CEffectDescriptor::kKindStereoEq, "Quenvar", "QVLD", 1);
        ASSERT_EQ(unit->Open(nullptr, CEffectDescriptor::kKindStereoEq, 0, nullptr, 512, c.rate), S_OK);
        ASSERT_EQ(unit->SetParameter(12, 1.0f), S_OK); // HF In
        ASSERT_EQ(unit->SetParameter(13, 1.0f), S_OK); // HF shelf
        ASSERT_EQ(unit->SetParameter(14, c.frequency), S_OK);
        const std::vector<float> set = Values(*unit);
        ASSERT_EQ(set.size(), 18u);
        EXPECT_FLOAT_EQ(set[14], expected);
        std::vector<uint8_t> state;
        ASSERT_EQ(unit->GetState(&state), S_OK);

        QWidget owner;
        owner.resize(900, 700);
        {
            effectviews::CWndEffectRealtimeProperty window(&owner, nullptr, 0, unit.get(), 0);
            ASSERT_TRUE(window.Create());
            ASSERT_EQ(window.ShowEditorOrPanel(), S_OK);
            window.show();
            LetTheEditorIdle();
            EXPECT_EQ(Values(*unit), set) << "showing the editor changes nothing";
            ASSERT_EQ(unit->SetState(state.data(), static_cast<int>(state.size())), S_OK);
            LetTheEditorIdle();
            EXPECT_EQ(Values(*unit), set) << "reloaded while the editor is open";
            EXPECT_EQ(unit->CloseEditor(), S_OK);
        }

        std::unique_ptr<CEffectUnit> again = CreateBuiltinEffectUnit(CEffectDescriptor::kKindStereoEq, "Quenvar", "QVLD", 1);
        ASSERT_EQ(again->OpenFromDescriptor(unit->GetDescriptor()), S_OK);
        ASSERT_EQ(again->SetState(state.data(), static_cast<int>(state.size())), S_OK);
        effectviews::CWndEffectRealtimeProperty window(&owner, nullptr, 0, again.get(), 0);
        ASSERT_TRUE(window.Create());
        ASSERT_EQ(window.ShowEditorOrPanel(), S_OK);
        window.show();
        LetTheEditorIdle();
        EXPECT_EQ(Values(*again), set) << "reopened from the description and the state";
        EXPECT_EQ(again->CloseEditor(), S_OK);
    }
    fxhost::BwSetWindowProvider(nullptr);
    SetBuiltinEditorFactory(nullptr);
}

} // namespace
} // namespace builtin::editors
