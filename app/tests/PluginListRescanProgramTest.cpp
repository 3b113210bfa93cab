// The plug-in list never shrinks without the user's word: "Search again" on the
// preferences' plug-in page scans two plug-in folders with the build's probe and stores
// both modules; once one folder cannot be read, the next search finds one module, and
// the program asks before it stores the shorter list. No keeps the stored list, in its
// file and in what the scan's manager answers; Yes stores the one module.

#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "app/prefs/CBWPropEffectPluginPage.h"
#include "app/prefs/CPropertyTreeDlg.h"
#include "app/prefs/CPropertyTreePage.h"
#include "app/prefs/EditingStepDialogs.h"
#include "app/prefs/PreferencesDialog.h"
#include "effects/effect-list/CEffectListManager.h"
#include "effects/tests/ProbeScan.h"
#include "platform/ui/CommandEvent.h"
#include "platform/ui/Skin.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"
#include "shell/stage/CZuStageCustom.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using startuptest::StartupHostTest;

// The program's own manager for the rescan, probing with the build's helper program.
class ProbedList final : public IEffectListScan {
public:
    ProbedList(const std::string& vendor, const std::string& host, int version, int& modules)
        : m_manager(vendor, host, version, nullptr), m_ref(m_manager), m_modules(modules)
    {
        effecttest::ScanWithTheBuildsProbe(m_manager);
    }
    ~ProbedList() override { m_modules = m_manager.GetVstModuleCount(); }
    HRESULT ScanVst(const std::vector<std::string>& folders, int* total, bool force) override
    {
        return m_ref.ScanVst(folders, total, force);
    }
    HRESULT ScanDx(int* count, bool force) override { return m_ref.ScanDx(count, force); }
    HRESULT SaveLists(const std::string& vst, const std::string& dx) override { return m_ref.SaveLists(vst, dx); }
    void KeepStoredLists(const std::string& vst, const std::string& dx) override { m_ref.KeepStoredLists(vst, dx); }
    std::string SaveFailure() const override { return m_ref.SaveFailure(); }

private:
    CEffectListManager m_manager;
    CEffectListManagerRef m_ref;
    int& m_modules; // what the manager answers once the rescan is over
};

std::vector<char> Bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The modules a stored VST list holds, read back by a manager of its own.
int StoredModules(const fs::path& vst, const fs::path& dx)
{
    CEffectListManager back("", "", 0, nullptr);
    return SUCCEEDED(back.LoadLists(vst.string(), dx.string())) ? back.GetVstModuleCount() : -1;
}

TEST_F(StartupHostTest, ASearchThatFindsFewerPlugInsAsksBeforeTheStoredListIsShortened)
{
    UseProgramTexts();
    const fs::path first = sandbox.Root() / "vst-a";
    const fs::path second = sandbox.Root() / "vst-b";
    fs::create_directories(first);
    fs::create_directories(second);
    fs::copy_file(fs::path(FXTEST_MODULE_DIR) / "fxtest_gain.so", first / "fxtest_gain.so");
    fs::copy_file(fs::path(FXTEST_MODULE_DIR) / "fxtest_chunk.so", second / "fxtest_chunk.so");
    CBWRegistry folders;
    folders.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Effect\\Plugin");
    ASSERT_TRUE(folders.WriteString("1", first.string(), false));
    ASSERT_TRUE(folders.WriteString("2", second.string(), false));
    std::string listFolder;
    ASSERT_TRUE(CPluginListRescan::GetListFolder(listFolder));
    const fs::path vst = fs::path(listFolder) / "vstlist.dat";
    const fs::path dx = fs::path(listFolder) / "dxlist.dat";
    int answered = -1; // the modules the last rescan's manager answers
    CPluginListRescan::SetListMaker([&answered](const std::string& vendor, const std::string& host, int version) {
        return std::make_unique<ProbedList>(vendor, host, version, answered);
    });

    int runs = 0;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        // The window ends however the steps end, so a failure never waits out the guard.
        struct AtEnd {
            std::function<void()> end;
            ~AtEnd() { end(); }
        } atEnd{[this] { Finish(0); }};
        CZuStageCustom& stage = window.Stage();
        Go(stage, "Step1");
        // "Search again" on the plug-in page, clicked as the user does; the scan's
        // dialog runs while the click is handled.
        const auto searchAgain = [&](int answer) {
            messages.answer = answer;
            messages.shown.clear();
            const int before = runs;
            SetPreferencesDialogDriver([&](CPropertyTreeDlg& dialog) {
                ++runs;
                dialog.show();
                EXPECT_TRUE(dialog.SelectPage(234));
                QWidget& page = *dialog.GetCurrentPage()->Window();
                auto* button = qobject_cast<QAbstractButton*>(platform::ui::FindControl(page, 1097));
                EXPECT_NE(button, nullptr) << "no Search again button";
                if (button != nullptr) {
                    if (runs == 1)
                        (void)dialog.grab().save(QStringLiteral(QVLD_SCREENSHOT_DIR "/plugin-list-search-again.png"));
                    QTest::mouseClick(button, Qt::LeftButton);
                }
                static_cast<QAbstractButton*>(platform::ui::FindControl(dialog, 2))->click();
                return dialog.result();
            });
            QCoreApplication::postEvent(&window, new platform::ui::CommandEvent(32782));
            for (int i = 0; i < 6000 && runs == before; ++i)
                QTest::qWait(10);
            SetPreferencesDialogDriver({});
            ASSERT_EQ(runs, before + 1) << "the preferences did not open within a minute";
        };
        const auto asked = [&] {
            std::vector<std::string> texts;
            for (const auto& shown : messages.shown)
                if (shown.text.find("fewer than") != std::string::npos)
                    texts.push_back(shown.text);
            return texts;
        };

        searchAgain(IDYES);
        ASSERT_EQ(StoredModules(vst, dx), 2) << "the first search stores both modules";
        EXPECT_TRUE(asked().empty());
        const std::vector<char> stored = Bytes(vst);

        // The second folder cannot be read (for a user who may read every folder, it
        // is gone: not mounted).
        fs::permissions(second, fs::perms::none);
        const bool readable = ::access(second.c_str(), R_OK | X_OK) == 0;
        const fs::path away = sandbox.Root() / "vst-b-unmounted";
        if (readable) {
            fs::permissions(second, fs::perms::owner_all);
            fs::rename(second, away);
        }
        AtEnd readableAgain{[&] {
            std::error_code ec;
            if (readable)
                fs::rename(away, second, ec);
            fs::permissions(second, fs::perms::owner_all, ec);
        }};
        searchAgain(IDNO);
        ASSERT_EQ(asked().size(), 1u) << "the shorter list is not stored without a question";
        EXPECT_EQ(asked()[0], FillTextId(CEffectListManager::kTextShorterList, {"1", "2"}));
        EXPECT_EQ(messages.shown.back().flags, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2)
            << "No is the default button";
        EXPECT_EQ(Bytes(vst), stored) << "answered No, the stored list stays as it was";
        EXPECT_EQ(answered, 2) << "answered No, the scan's manager answers from the stored list";

        searchAgain(IDYES);
        EXPECT_EQ(asked().size(), 1u);
        EXPECT_EQ(StoredModules(vst, dx), 1) << "answered Yes, the shorter list is stored";
        EXPECT_EQ(answered, 1);
    });
    CPluginListRescan::SetListMaker({});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(runs, 3);
}

} // namespace
