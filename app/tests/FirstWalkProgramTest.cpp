// What a new user meets on a first walk through the program's window, on the program's
// own parts: imports named in the report however they were cut, and the output step
// of a machine without a drive.

#include "app/tests/StartupHostFixture.h"
#include "app/tests/SessionTestSupport.h"

#include "app/DefaultProgramParts.h"
#include "app/import/CDlgImportFile.h"
#include "model/play/CBwPlayList.h"
#include "output/controllers/CLDControllerOutputImp.h"
#include "output/controllers/OutputParts.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/TwCsCore.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuStageCustom.h"
#include "shell/stage/tests/StageFakes.h"
#include "soundpool/converter/CDsAudioConverter.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void WalkShot(QWidget& window, const std::string& name)
{
    fs::create_directories(QVLD_SCREENSHOT_DIR);
    EXPECT_TRUE(window.grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/" + name + ".png")));
}

class FirstWalkTest : public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        UseWorkFolder(sandbox.Root() / "work");
        UseProgramTexts();
        const std::string plugins = (sandbox.Root() / "plugins").string();
        fs::create_directories(plugins);
        CDsAudioConverter::SetManagerSource([plugins](platform::twcs::ITwCsManager** out) {
            *out = platform::MakeCom<platform::twcs::CTwCsManager>(plugins).Detach();
            return S_OK;
        });
        messages.answer = IDYES;
    }
    void TearDown() override
    {
        CDsAudioConverter::SetManagerSource(nullptr);
        StartupHostTest::TearDown();
    }
    std::string Source(const char* name) const { return (sandbox.Root() / name).string(); }
    CProgramParts Parts()
    {
        CProgramParts parts = DefaultProgramParts();
        parts.pcmManager = [this](CZuStageCustom&) { return std::make_unique<FakePlayRecordManager>(pcm); };
        parts.dsdManager = [this](CZuStageCustom&) { return std::make_unique<FakePlayRecordManager>(dsd); };
        return parts;
    }
    // Ctrl+I with the files chosen in the import dialog once it is up.
    void ImportWithKeys(CBrantwellDlg& window, std::vector<std::string> names)
    {
        sessiontest::ImportWithKeys(window, sandbox.Root(), std::move(names));
    }
    // The boxes shown so far whose text holds `needle`.
    [[nodiscard]] std::vector<std::string> Boxes(const std::string& needle) const
    {
        std::vector<std::string> found;
        for (const auto& box : messages.shown)
            if (box.text.find(needle) != std::string::npos)
                found.push_back(box.text);
        return found;
    }

    FakeManagerState pcm, dsd;
};

// A WAVE cut short is named in the import's report beside a refused file, whether the
// import copies it (the project's format) or converts it (another word length).
TEST_F(FirstWalkTest, AWaveCutShortIsNamedInTheReportWhetherItIsCopiedOrConverted)
{
    // Each cut file's header promises 8 s; 1.70 s of frames are there.
    const int64_t present = 74970; // 1.70 s at 44100 Hz
    struct Case {
        int projectBits;
        const char* name;
    } const cases[] = {{16, "copied.wav"}, {24, "converted.wav"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.shown.clear();
        pooltest::WriteTone(Source(c.name), 2, 16, 44100, 8 * 44100);
        fs::resize_file(Source(c.name), 44 + present * 4);
        platform::testing::RegistrySandbox::WriteFile(Source("noise.wav"), std::string(5000, '\x5a'));
        bool checked = false;
        const int code = Run(Parts(), [&](CBrantwellDlg& window) {
            CZuStageCustom& stage = window.Stage();
            ASSERT_TRUE(stage.NewProject());
            ILDProject* project = stage.GetProjectController().GetProject();
            ASSERT_NE(project, nullptr);
            project->SetAudioFormat({2, c.projectBits, 44100});
            ImportWithKeys(window, {c.name, "noise.wav"});
            // One report: the refused file with its reason, the cut one with the length
            // it gave.
            const std::vector<std::string> reports = Boxes("noise.wav");
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_NE(reports[0].find(messages.texts[8041]), std::string::npos) << reports[0];
            const std::string cut = std::string(c.name) + ": " + [&] {
                std::string text = messages.texts[8045];
                const size_t at = text.find("%s");
                return at == std::string::npos ? text : text.replace(at, 2, "1.7");
            }();
            EXPECT_NE(reports[0].find(cut), std::string::npos) << reports[0] << "\nlacks: " << cut;
            // The project holds what the cut file gave: 1.70 s.
            auto* model = dynamic_cast<CLDModelProject*>(project);
            ASSERT_NE(model, nullptr);
            CBwPlayList* list = model->Model().GetPlayer();
            int count = 0;
            ASSERT_EQ(list->GetItemCount(count), S_OK);
            ASSERT_EQ(count, 1);
            double start = 0, end = 0;
            ASSERT_EQ(list->GetSectionTimes(0, start, end), S_OK);
            EXPECT_NEAR(end - start, static_cast<double>(present), 2.0);
            checked = true;
            Finish(0);
        });
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(checked);
    }
}

// Entering the output step with a programme of 1:14 on a machine without a drive
// warns of no disc it would not fit on; the file targets are offered.
TEST_F(FirstWalkTest, TheOutputStepWithoutADriveWarnsOfNoDiscThatTheProgrammeWouldNotFit)
{
    pooltest::WriteTone(Source("programme.wav"), 2, 16, 44100, 74 * 44100);
    const std::string warning = messages.texts[11104];
    ASSERT_FALSE(warning.empty());
    bool checked = false;
    const int code = Run(Parts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        window.resize(1280, 800);
        window.show();
        ASSERT_TRUE(stage.NewProject());
        stage.GetProjectController().GetProject()->SetAudioFormat({2, 16, 44100});
        ImportWithKeys(window, {"programme.wav"});
        ASSERT_EQ(stage.GetProjectController().GetProject()->GetPlayListItemCount(), 1);
        CLDOutputExtension* extension = stage.FindExtension<CLDOutputExtension>();
        ASSERT_NE(extension, nullptr);
        CLDControllerOutputImp& output = extension->GetOutputController();
        Go(stage, "Step3");
        std::vector<std::string> drives;
        if (SUCCEEDED(output.GetDeviceList(&drives)) && !drives.empty()) {
            checked = true;
            Finish(0);
            GTEST_SKIP() << "this machine has a drive: " << drives.front();
        }
        // The check runs from a posted message, and again half a second after a disc
        // target is chosen: both have run well within 2 s.
        stage.DispatchCommand({"Step3Main", "OnDiscSetting", {"", "", ""}, {}, {}});
        QTest::qWait(2000);
        EXPECT_TRUE(Boxes(warning.substr(0, 30)).empty()) << Boxes(warning.substr(0, 30)).front();
        stage.DispatchCommand({"Step3Main", "OnFileSetting", {"", "", ""}, {}, {}});
        EXPECT_EQ(output.GetOutputKind(), kOutputWave);
        WalkShot(window, "Step3WithoutADrive");
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
