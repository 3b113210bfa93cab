// The built-in units open the editors inside the effect's property window, the way
// the running program shows them.
#include "builtin-effects/editors/BuiltinEditorParts.h"
#include "builtin-effects/editors/tests/EditorTestSupport.h"
#include "effects/units/CBuiltinEffectUnit.h"
#include "effects/views/CWndEffectRealtimeProperty.h"
#include "fxhost/vst/BwWindowProvider.h"
#include "fxhost/wnd/BwQtWindows.h"
#include "model/formats/CEffectDescriptor.h"

#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace builtin::editors {
namespace {

// Each built-in unit shows its editor in the property window; a gesture there
// changes the unit's parameter.
TEST(PropertyWindow, ShowsEachBuiltinEditorFromItsUnit)
{
    testing::EnsureApp();
    // The factory and the window provider are process-wide. Both are installed before a unit is
    // opened, since the property window gets its editor through them.
    SetBuiltinEditorFactory(&MakeBuiltinEditor);
    fxhost::BwQtWindowProvider provider;
    fxhost::BwSetWindowProvider(&provider);
    struct Case {
        int kind;
        QSize size;
        int parameter;
        QPoint press, release; // a click when both are the same
        bool lower;            // the parameter falls (else it rises)
    };
    // Positions are in the editor's own pixels. The first case is a drag, 80 pixels down from 300
    // to 380, which lowers the value; the others are clicks on a switch, and the direction tells
    // whether it was on before.
    const Case cases[] = {
        {CEffectDescriptor::kKindInflator, {313, 443}, 6, {183, 300}, {183, 380}, true},
        {CEffectDescriptor::kKindStereoEq, {481, 465}, 2, {80, 420}, {80, 420}, false},
        {CEffectDescriptor::kKindRestorer, {322, 441}, 7, {150, 210}, {150, 210}, true},
        {CEffectDescriptor::kKindMultiChannelEq, {708, 505}, 21, {320, 475}, {320, 475}, false},
    };
    for (const Case& c : cases) {
        // Adds the unit's kind to failure messages, as all cases share the same lines.
        SCOPED_TRACE(c.kind);
        std::unique_ptr<CEffectUnit> unit = CreateBuiltinEffectUnit(c.kind, "Quenvar", "QVLD", 1);
        ASSERT_NE(unit, nullptr);
        ASSERT_EQ(unit->Open(nullptr, c.kind, 0, nullptr, 512, 48000.0), S_OK);
        TEffectRect r{};
        int hasEditor = 0;
        ASSERT_EQ(unit->GetEditorRect(&r, &hasEditor), S_OK);
        EXPECT_EQ(hasEditor, 1);
        EXPECT_EQ(QSize(r.right - r.left, r.bottom - r.top), c.size);

        QWidget owner;
        owner.resize(900, 700);
        // Declared after the unit and the owner, so it is destroyed before both of them in each
        // round.
        effectviews::CWndEffectRealtimeProperty window(&owner, nullptr, 0, unit.get(), 0);
        ASSERT_TRUE(window.Create());
        ASSERT_EQ(window.ShowEditorOrPanel(), S_OK);
        window.show();
        EXPECT_EQ(window.RowCount(), 0); // the editor, not the generic panel
        ASSERT_NE(window.EditorWidget(), nullptr);
        QWidget* editor = nullptr;
        // The editor is nested inside the container widget, so it is recognised by its exact size.
        // The case positions hold only relative to this widget, not to the container.
        for (QWidget* w : window.EditorWidget()->findChildren<QWidget*>())
            if (w->size() == c.size)
                editor = w;
        ASSERT_NE(editor, nullptr);

        float before = 0;
        ASSERT_EQ(unit->GetParameter(c.parameter, &before, nullptr, nullptr, nullptr), S_OK);
        QTest::mousePress(editor, Qt::LeftButton, Qt::NoModifier, c.press);
        // A move is sent for real drags alone; a click stays at one point.
        if (c.press != c.release)
            QTest::mouseMove(editor, c.release);
        QTest::mouseRelease(editor, Qt::LeftButton, Qt::NoModifier, c.release);
        float after = 0;
        ASSERT_EQ(unit->GetParameter(c.parameter, &after, nullptr, nullptr, nullptr), S_OK);
        if (c.lower)
            EXPECT_LT(after, before);
        else
            EXPECT_GT(after, before);
        // Closed while the property window and its owner still exist.
        EXPECT_EQ(unit->CloseEditor(), S_OK);
    }
    // The provider is a local object, so the global pointer to it is cleared before it goes out of
    // scope.
    fxhost::BwSetWindowProvider(nullptr);
    SetBuiltinEditorFactory(nullptr);
}

} // namespace
} // namespace builtin::editors
