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

TEST(PropertyWindow, ShowsTheInflatorsEditorFromItsUnit)
{
    testing::EnsureApp();
    SetBuiltinEditorFactory(&MakeBuiltinEditor);
    fxhost::BwQtWindowProvider provider;
    fxhost::BwSetWindowProvider(&provider);
    {
        std::unique_ptr<CEffectUnit> unit =
            CreateBuiltinEffectUnit(CEffectDescriptor::kKindInflator, "Quenvar", "QVLD", 1);
        ASSERT_NE(unit, nullptr);
        ASSERT_EQ(unit->Open(nullptr, CEffectDescriptor::kKindInflator, 0, nullptr, 512, 48000.0), S_OK);
        TEffectRect r{};
        int hasEditor = 0;
        ASSERT_EQ(unit->GetEditorRect(&r, &hasEditor), S_OK);
        EXPECT_EQ(hasEditor, 1);
        EXPECT_EQ(r.right - r.left, 313);
        EXPECT_EQ(r.bottom - r.top, 443);

        QWidget owner;
        owner.resize(800, 600);
        effectviews::CWndEffectRealtimeProperty window(&owner, nullptr, 0, unit.get(), 0);
        ASSERT_TRUE(window.Create());
        ASSERT_EQ(window.ShowEditorOrPanel(), S_OK);
        window.show();
        EXPECT_EQ(window.RowCount(), 0); // the editor, not the generic panel
        ASSERT_NE(window.EditorWidget(), nullptr);
        QWidget* editor = nullptr;
        for (QWidget* w : window.EditorWidget()->findChildren<QWidget*>())
            if (w->size() == QSize(313, 443))
                editor = w;
        ASSERT_NE(editor, nullptr);

        float before = 0;
        ASSERT_EQ(unit->GetParameter(6, &before, nullptr, nullptr, nullptr), S_OK);
        QTest::mousePress(editor, Qt::LeftButton, Qt::NoModifier, QPoint(183, 300));
        QTest::mouseMove(editor, QPoint(183, 380));
        QTest::mouseRelease(editor, Qt::LeftButton, Qt::NoModifier, QPoint(183, 380));
        float after = 0;
        ASSERT_EQ(unit->GetParameter(6, &after, nullptr, nullptr, nullptr), S_OK);
        EXPECT_LT(after, before);
        EXPECT_EQ(unit->CloseEditor(), S_OK);
    }
    fxhost::BwSetWindowProvider(nullptr);
    SetBuiltinEditorFactory(nullptr);
}

} // namespace
} // namespace builtin::editors
