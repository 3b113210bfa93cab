// The property window on an X11 display: a plug-in's editor (an in-tree test module)
// opens embedded in the window, and is disabled while a preset dialog runs.

#include "effects/effect-list/CEffectListManager.h"
#include "effects/units/CPluginEffectUnit.h"
#include "effects/views/CWndEffectRealtimeProperty.h"
#include "effects/views/tests/FakeControllers.h"
#include "fxhost/vst/BwWindowProvider.h"
#include "fxhost/wnd/BwQtWindows.h"
#include "platform/messages/Messages.h"
#include "platform/ui/tests/UiTestApp.h"
#include "platform/ui/tests/X11Test.h"

#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

using namespace effectviews;

// Whether a native window lies in the widget or below it.
bool HoldsNativeWindow(const QWidget& widget)
{
    for (const QWidget* child : widget.findChildren<QWidget*>())
        if (child->windowHandle() != nullptr && child->windowHandle()->winId() != 0)
            return true;
    return false;
}

struct PropertyX11 : ::testing::Test, platform::ui::uitest::WithApplication {
    void SetUp() override { fxhost::BwSetWindowProvider(&provider); }
    void TearDown() override { fxhost::BwSetWindowProvider(nullptr); }
    fxhost::BwQtWindowProvider provider;
};

TEST_F(PropertyX11, APluginEditorIsEmbeddedAndDisabledWhileAPresetDialogRuns)
{
    QVLD_REQUIRE_X11_OR_SKIP();
#if defined(__SANITIZE_THREAD__)
    // On X11 the first widget shown starts Qt's accessibility bridge, which asks for the
    // session bus through Qt's D-Bus thread by a posted call that the sanitizer cannot
    // see ordered (Qt is not built with it).
    GTEST_SKIP() << "Qt's D-Bus thread, started by its X11 accessibility bridge, is not followed by ThreadSanitizer";
#endif
    auto gate = std::make_shared<CEffectListManager>("Quenvar", "QVLD", 100, nullptr);
    gate->SetPluginFolders({FXTEST_MODULE_DIR});
    CEffectDescriptor d(std::string_view("Quenvar"), "QVLD", 100);
    d.m_nKind = CEffectDescriptor::kKindVst;
    d.m_wszVstPath = std::string(FXTEST_MODULE_DIR) + "/fxtest_chunk.so";
    d.m_nSampleRate = 44100;
    CPluginEffectUnit unit("Quenvar", "QVLD", 100);
    unit.SetModuleGate(gate);
    ASSERT_EQ(unit.OpenFromDescriptor(&d), S_OK);
    ASSERT_EQ(unit.SetParameter(1, 0.1f), S_OK); // an editor 400 pixels wide

    QWidget owner;
    effectviews::testing::FakeChainController controller;
    CWndEffectRealtimeProperty window(&owner, &controller, 0, &unit, 0);
    ASSERT_TRUE(window.Create());
    window.show();
    ASSERT_EQ(window.ShowEditorOrPanel(), S_OK);
    ASSERT_NE(window.EditorWidget(), nullptr) << "the editor, not the generic panel";
    EXPECT_EQ(window.RowCount(), 0);
    EXPECT_TRUE(HoldsNativeWindow(*window.EditorWidget())) << "the editor's window is embedded";
    EXPECT_TRUE(window.EditorWidget()->isEnabled());

    // The preset dialog announces itself; while it runs the editor takes no input.
    bool disabledMeanwhile = false;
    platform::MessageTarget dialog("dialog", [](platform::Message&) { return platform::LResult{0}; });
    controller.onSave = [&] {
        (void)platform::SendMessage(window.NotifyTarget(),
                                    platform::RegisterMessage("{967E36C9-D9FA-45AA-ACCF-CE611FC1379E}"), 0,
                                    static_cast<platform::LParam>(dialog.Handle().value));
        disabledMeanwhile = !window.EditorWidget()->isEnabled();
        return E_FAIL;
    };
    window.OnSavePreset();
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_TRUE(window.EditorWidget()->isEnabled()) << "enabled again once the dialog ended";
    window.hide();
    (void)unit.CloseEditor();
}

} // namespace
