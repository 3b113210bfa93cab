// The program's start on an X11 display: a plug-in editor opens into a child of the
// main window through the provider the start-up host installed.

#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "fxhost/FxHost.h"
#include "fxhost/wnd/BwQtWindows.h"
#include "platform/ui/tests/X11Test.h"

#include <QWidget>
#include <QWindow>

#include <string>

namespace {

using startuptest::StartupHostTest;

std::u16string ModulePath(const char* name)
{
    const std::string p = std::string(FXTEST_MODULE_DIR) + "/fxtest_" + name + ".so";
    return std::u16string(p.begin(), p.end());
}

TEST_F(StartupHostTest, APluginEditorOpensInAChildOfTheMainWindow)
{
    QVLD_REQUIRE_X11_OR_SKIP();
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& dialog) {
        fxhost::BW_BS_VSTHOST_vsthost2 host;
        ASSERT_TRUE(host.Open(nullptr, nullptr, ModulePath("chunk"), 44100, 256, u"QVLD", u"Q", 1, 0));
        ASSERT_TRUE(host.OpenEditorWindow(&dialog));
        // The test plug-in reports the window id it was given in effEditOpen.
        VstIntPtr seen = 0;
        EXPECT_TRUE(host.Dispatch(effVendorSpecific, 1, 0, nullptr, 0.0f, &seen));
        bool found = false;
        for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->windowHandle() != nullptr && static_cast<VstIntPtr>(child->windowHandle()->winId()) == seen)
                found = true;
        EXPECT_NE(seen, 0);
        EXPECT_TRUE(found);
        host.CloseEditorWindow();
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
    EXPECT_EQ(fxhost::BwGetWindowProvider(), nullptr);
}

} // namespace
