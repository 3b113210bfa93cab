#include "fxhost/FxHost.h"
#include "fxhost/wnd/BwQtWindows.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <string>

using namespace fxhost;

namespace {

std::u16string ModulePath(const char* name)
{
    const std::string p = std::string(FXTEST_MODULE_DIR) + "/fxtest_" + name + ".so";
    return std::u16string(p.begin(), p.end());
}

class BwQtWindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "fxhost_ui_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            s_app = new QApplication(argc, argv); // lives for the whole test program
    }
    void SetUp() override { BwSetWindowProvider(&m_provider); }
    void TearDown() override { BwSetWindowProvider(nullptr); }

    static QApplication* s_app;
    BwQtWindowProvider m_provider;
};
QApplication* BwQtWindowsTest::s_app = nullptr;

} // namespace

TEST_F(BwQtWindowsTest, EditorOpensInAChildWindowSizedByThePlugin)
{
    QWidget parent;
    BW_BS_VSTHOST_vsthost2 host;
    ASSERT_TRUE(host.Open(nullptr, nullptr, ModulePath("chunk"), 44100, 256, u"QVLD", u"Q", 1, 0));
    EXPECT_TRUE(host.HasIdleTimer());
    host.SetParameter(1, 0.1); // the test editor is then 400 x 300
    ASSERT_TRUE(host.OpenEditorWindow(&parent));
    EXPECT_TRUE(host.IsEditorOpen());
    EXPECT_TRUE(host.OpenEditorWindow(&parent)); // already open: nothing new
    int32_t w = 0, h = 0;
    host.EditorWindowSize(&w, &h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    host.CloseEditorWindow();
    EXPECT_FALSE(host.IsEditorOpen());
    host.EditorWindowSize(&w, &h);
    EXPECT_EQ(w, 0);
}

TEST_F(BwQtWindowsTest, EffectInterfacePlacesTheEditor)
{
    QWidget parent;
    std::u16string path = ModulePath("chunk");
    BW_VSTDESC desc{path.c_str(), u"QVLD", u"Q", 1, 0};
    const BW_AUDIOFORMAT format{256, 44100, nullptr};
    std::unique_ptr<BW_EFFECT_effectlib1, void (*)(BW_EFFECT_effectlib1*)> e(
        CreateEffectInstance(kKindVstEffect, &desc, &format), BwDeleteEffect);
    ASSERT_TRUE(e);
    e->SetParameter(1, 0.1);
    ASSERT_TRUE(e->HasEditor());
    ASSERT_TRUE(e->ShowEditorAt(&parent, 10, 20));
    int32_t w = 0, h = 0;
    e->GetEditorSize(&w, &h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    // A plug-in without an editor never opens one.
    path = ModulePath("gain");
    desc.modulePath = path.c_str();
    std::unique_ptr<BW_EFFECT_effectlib1, void (*)(BW_EFFECT_effectlib1*)> plain(
        CreateEffectInstance(kKindVstEffect, &desc, &format), BwDeleteEffect);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->ShowEditorAt(&parent, 0, 0));
    plain->GetEditorSize(&w, &h);
    EXPECT_EQ(w + h, 0);
}

TEST_F(BwQtWindowsTest, IdleTimerRunsEvery25MsUntilStopped)
{
    int calls = 0;
    BW_BS_TIMERWND_timerwnd1 timer(25, [](void* d) { ++*static_cast<int*>(d); }, &calls);
    EXPECT_TRUE(timer.Timer().isActive());
    EXPECT_EQ(timer.Timer().interval(), 25);
    timer.OnTimer();
    EXPECT_EQ(calls, 1);
    timer.Stop();
    EXPECT_FALSE(timer.Timer().isActive());
}
