#include "fxhost/FxHost.h"
#include "fxhost/wnd/BwQtWindows.h"
#include "fxhost/wnd/tests/QtTestApp.h"
#include "platform/ui/tests/X11Test.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimerEvent>
#include <QWindow>

#include <memory>
#include <string>

using namespace fxhost;

namespace {

std::u16string ModulePath(const char* name)
{
    const std::string p = std::string(FXTEST_MODULE_DIR) + "/fxtest_" + name + ".so";
    return std::u16string(p.begin(), p.end());
}

// The Qt provider, keeping the last timer and editor window it made.
class RecordingProvider final : public BwWindowProvider {
public:
    std::unique_ptr<BwIdleTimer> CreateTimerWindow(void* instance, int32_t ms, void (*cb)(void*), void* data) override
    {
        auto t = m_qt.CreateTimerWindow(instance, ms, cb, data);
        timer = static_cast<BW_BS_TIMERWND_timerwnd1*>(t.get());
        return t;
    }
    std::unique_ptr<BwEditorWindow> MakeEditorWindow(BW_BS_VSTHOST_vsthost2& host, void* instance) override
    {
        auto w = m_qt.MakeEditorWindow(host, instance);
        editor = static_cast<BW_BS_VSTPROPERTYWND_vstpropertywnd2*>(w.get());
        return w;
    }
    BW_BS_TIMERWND_timerwnd1* timer = nullptr;
    BW_BS_VSTPROPERTYWND_vstpropertywnd2* editor = nullptr;

private:
    BwQtWindowProvider m_qt;
};

class BwQtWindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fxhost::testing::EnsureTestApp(); }
    void SetUp() override { BwSetWindowProvider(&m_provider); }
    void TearDown() override { BwSetWindowProvider(nullptr); }

    // What the test plug-in saw (its vendor-specific report).
    static VstIntPtr Seen(BW_BS_VSTHOST_vsthost2& host, VstInt32 what)
    {
        VstIntPtr r = 0;
        EXPECT_TRUE(host.Dispatch(effVendorSpecific, what, 0, nullptr, 0.0f, &r));
        return r;
    }
    // One timeout of the host's idle timer, delivered as the event loop would.
    void Tick()
    {
        ASSERT_NE(m_provider.timer, nullptr);
        QTimerEvent ev(m_provider.timer->Timer().timerId());
        QCoreApplication::sendEvent(&m_provider.timer->Timer(), &ev);
    }

    RecordingProvider m_provider;
};

} // namespace

TEST_F(BwQtWindowsTest, EditorOpensInItsNativeWindowAndClosesWithIt)
{
    QWidget parent;
    BW_BS_VSTHOST_vsthost2 host;
    ASSERT_TRUE(host.Open(nullptr, nullptr, ModulePath("chunk"), 44100, 256, u"QVLD", u"Q", 1, 0));
    EXPECT_TRUE(host.HasIdleTimer());
    host.SetParameter(1, 0.1); // the test editor is then 400 x 300
    ASSERT_TRUE(host.OpenEditorWindow(&parent));
    ASSERT_NE(m_provider.editor, nullptr);
    QWidget* widget = m_provider.editor->GetWindowHandle();
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget(), &parent);
    // The plug-in draws into the child's own native window.
    EXPECT_NE(Seen(host, 1), 0);
    EXPECT_EQ(static_cast<WId>(Seen(host, 1)), widget->winId());
    EXPECT_TRUE(host.IsEditorOpen());
    EXPECT_TRUE(host.OpenEditorWindow(&parent)); // already open: nothing new
    EXPECT_EQ(m_provider.editor->GetWindowHandle(), widget);
    int32_t w = 0, h = 0;
    host.EditorWindowSize(&w, &h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    host.CloseEditorWindow();
    EXPECT_FALSE(host.IsEditorOpen());
    EXPECT_EQ(Seen(host, 1), 0); // the editor was told to close
    host.EditorWindowSize(&w, &h);
    EXPECT_EQ(w, 0);
    // It opens again in a fresh window.
    ASSERT_TRUE(host.OpenEditorWindow(&parent));
    EXPECT_EQ(static_cast<WId>(Seen(host, 1)), m_provider.editor->GetWindowHandle()->winId());
    host.Unload(); // closes the editor and its window before the plug-in
    host.EditorWindowSize(&w, &h);
    EXPECT_EQ(w + h, 0);
    EXPECT_FALSE(host.IsEditorOpen());
}

TEST_F(BwQtWindowsTest, AnEditorThatFaultsWhileOpeningIsNeverClosed)
{
    QWidget parent;
    BW_BS_VSTHOST_vsthost2 host;
    ASSERT_TRUE(host.Open(nullptr, nullptr, ModulePath("chunk"), 44100, 256, u"QVLD", u"Q", 1, 0));
    host.SetParameter(1, 1.0); // the test editor then faults in effEditOpen
    EXPECT_FALSE(host.OpenEditorWindow(&parent));
    EXPECT_FALSE(host.IsEditorOpen());
    EXPECT_FALSE(host.OpenEditorWindow(&parent)); // asked again: still failed
    host.CloseEditorWindow();
    EXPECT_EQ(Seen(host, 5), 0);
    // A later open in a fresh window works.
    host.SetParameter(1, 0.1);
    EXPECT_TRUE(host.OpenEditorWindow(&parent));
    host.CloseEditorWindow();
    EXPECT_EQ(Seen(host, 5), 1);
}

TEST_F(BwQtWindowsTest, TheX11WindowIdReachesTheEditor)
{
    QVLD_REQUIRE_X11_OR_SKIP();
    QWidget parent;
    parent.show();
    BW_BS_VSTHOST_vsthost2 host;
    ASSERT_TRUE(host.Open(nullptr, nullptr, ModulePath("chunk"), 44100, 256, u"QVLD", u"Q", 1, 0));
    ASSERT_TRUE(host.OpenEditorWindow(&parent));
    QWidget* widget = m_provider.editor->GetWindowHandle();
    ASSERT_NE(widget->windowHandle(), nullptr);
    EXPECT_EQ(static_cast<WId>(Seen(host, 1)), widget->windowHandle()->winId());
    host.CloseEditorWindow();
}

TEST_F(BwQtWindowsTest, IdleTimerDrivesTheEditorAndTheAskedIdle)
{
    QWidget parent;
    BW_BS_VSTHOST_vsthost2 host;
    ASSERT_TRUE(host.Open(nullptr, nullptr, ModulePath("chunk"), 44100, 256, u"QVLD", u"Q", 1, 0));
    ASSERT_NE(m_provider.timer, nullptr);
    EXPECT_TRUE(m_provider.timer->Timer().isActive());
    EXPECT_EQ(m_provider.timer->Timer().interval(), 25);

    Tick(); // no editor, no idle asked: nothing reaches the plug-in
    EXPECT_EQ(Seen(host, 2), 0);
    EXPECT_EQ(Seen(host, 3), 0);
    ASSERT_TRUE(host.OpenEditorWindow(&parent));
    Tick();
    Tick();
    EXPECT_EQ(Seen(host, 2), 2);
    // Asking for idle is answered 1 with one idle call at once, then one per tick.
    EXPECT_EQ(Seen(host, 4), 1);
    EXPECT_EQ(Seen(host, 3), 1);
    Tick();
    EXPECT_EQ(Seen(host, 3), 2);
    host.CloseEditorWindow();
    Tick();
    EXPECT_EQ(Seen(host, 2), 3); // no editor idle once the editor is closed
    EXPECT_EQ(Seen(host, 3), 3);

    m_provider.timer->StopTimer();
    EXPECT_FALSE(m_provider.timer->Timer().isActive());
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
