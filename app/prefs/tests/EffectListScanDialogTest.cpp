// The plug-in scan dialog over the effect list manager's real scan of a folder that
// holds the host library's gain test module, and over a scan that fails on its way.

#include "app/prefs/EditingStepDialogs.h"
#include "editing/chains/EffectListScan.h"
#include "effects/effect-list/CEffectListManager.h"
#include "effects/tests/ProbeScan.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/ui/CBWVelmoraProgressCtrl.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

// Watches the first scan dialog that shows: the bar's every value, and Enter and
// Escape pressed while the scan runs (at the bar's first move).
class ScanWatcher final : public QObject {
public:
    std::vector<int> values;
    bool openAfterKeys = false;
    int result = -1;

    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* dialog = dynamic_cast<CDlgEffectListScan*>(object);
        if (dialog == nullptr || event->type() != QEvent::Show || m_dialog != nullptr)
            return false;
        m_dialog = dialog;
        auto* bar = dialog->findChild<platform::ui::CBWVelmoraProgressCtrl*>();
        if (bar == nullptr)
            return false;
        QObject::connect(bar, &QProgressBar::valueChanged, dialog, [this, dialog](int value) {
            values.push_back(value);
            if (values.size() != 1)
                return;
            // The dialog ends only by a later queued call after the last value.
            QTest::keyClick(dialog, Qt::Key_Return);
            QTest::keyClick(dialog, Qt::Key_Escape);
            openAfterKeys = dialog->isVisible();
        });
        QObject::connect(dialog, &QDialog::finished, dialog, [this](int code) { result = code; });
        return false;
    }

private:
    CDlgEffectListScan* m_dialog = nullptr;
};

struct EffectListScanDialog : testing::Test, platform::ui::uitest::WithApplication {
    EffectListScanDialog() { qApp->installEventFilter(&watcher); }
    ~EffectListScanDialog() override
    {
        qApp->removeEventFilter(&watcher);
        SetEffectListScanRunner(nullptr);
    }
    platform::testing::RegistrySandbox sandbox{false};
    ScanWatcher watcher;
};

TEST_F(EffectListScanDialog, TheRealScanFillsTheBarToItsEndAndTheKeysDoNotStopIt)
{
    const fs::path folder = sandbox.Root() / "vst";
    fs::create_directories(folder);
    fs::copy_file(fs::path(FXTEST_MODULE_DIR) / "fxtest_gain.so", folder / "fxtest_gain.so");
    CEffectListManager lists("Vendor", "Host", 1, nullptr);
    effecttest::ScanWithTheBuildsProbe(lists);
    InstallEffectListScanDialog();
    RunEffectListScan(lists, {folder.string()});

    EXPECT_EQ(watcher.result, QDialog::Accepted) << "the dialog ends itself, when the scan is done";
    EXPECT_TRUE(watcher.openAfterKeys) << "Enter and Escape do not end the scan";
    ASSERT_FALSE(watcher.values.empty());
    EXPECT_TRUE(std::is_sorted(watcher.values.begin(), watcher.values.end()))
        << "the bar only moves forward: " << testing::PrintToString(watcher.values);
    EXPECT_NE(std::find(watcher.values.begin(), watcher.values.end(), 100), watcher.values.end())
        << "the VST scan fills the first half";
    EXPECT_EQ(watcher.values.back(), 200);
    ASSERT_EQ(lists.GetVstCount(), 1);
}

// A scan that throws on its way still ends the dialog, with nothing found.
TEST_F(EffectListScanDialog, AScanThatFailsOnItsWayStillEndsTheDialog)
{
    class Failing final : public IEffectListScan {
    public:
        HRESULT ScanVst(const std::vector<std::string>&, int*, bool) override
        {
            throw std::runtime_error("scan failed");
        }
        HRESULT ScanDx(int*, bool) override { throw std::runtime_error("scan failed"); }
        HRESULT SaveLists(const std::string&, const std::string&) override { return E_FAIL; }
    } failing;
    const std::string folders[] = {"/nowhere"};
    CDlgEffectListScan dialog(nullptr, &failing, 1, folders, 1);
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    int vst = -1, dx = -1;
    EXPECT_EQ(dialog.GetScanCounts(vst, dx), S_OK);
    EXPECT_EQ(vst, 0);
    EXPECT_EQ(dx, 0);
    ASSERT_FALSE(watcher.values.empty());
    EXPECT_EQ(watcher.values.back(), 200);
}

} // namespace
