// The import's closing report in a language file of the user's: a DSF above full scale
// imported into a PCM project is named with the count of its clipped samples in the
// text the catalogue gives, whatever else that text holds. A translator's text is the
// catalogue's to place values in, never a format the program hands its values to: a
// "%s" or "%n" there stays text.

#include "app/tests/StartupHostFixture.h"
#include "app/tests/DsdToneFile.h"
#include "app/tests/SoundFileReading.h"

#include "app/DefaultProgramParts.h"
#include "app/import/CDlgImportFile.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/TwCsCore.h"
#include "shell/stage/tests/StageFakes.h"
#include "soundpool/converter/CDsAudioConverter.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <QTest>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ImportClipTextProgramTest : public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        UseWorkFolder(sandbox.Root() / "work");
        CBWRegistry dsd;
        dsd.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver\\DSD");
        dsd.WriteString("AsioDsdDriverName0", "Fake DSD", true);
        const std::string plugins = (sandbox.Root() / "plugins").string();
        fs::create_directories(plugins);
        CDsAudioConverter::SetManagerSource([plugins](platform::twcs::ITwCsManager** out) {
            *out = platform::MakeCom<platform::twcs::CTwCsManager>(plugins).Detach();
            return S_OK;
        });
        messages.answer = IDYES;
        messages.texts[4] = "New Project";
        messages.texts[1] = "smp";
        for (uint32_t id : {8006u, 8014u})
            messages.texts[id] = std::to_string(id);
        messages.texts[8040] = "8040 %s";
    }
    void TearDown() override
    {
        CDsAudioConverter::SetManagerSource(nullptr);
        StartupHostTest::TearDown();
    }
    CProgramParts Parts()
    {
        CProgramParts parts = DefaultProgramParts();
        parts.pcmManager = [this](CZuStageCustom&) { return std::make_unique<FakePlayRecordManager>(pcm); };
        parts.dsdManager = [this](CZuStageCustom&) { return std::make_unique<FakePlayRecordManager>(dsd); };
        return parts;
    }
    FakeManagerState pcm, dsd;
};

// The samples of a PCM WAVE file at full scale (its largest step, either way), counted
// from its own samples.
int64_t FullScaleSamples(const fs::path& file)
{
    const std::vector<uint8_t> bytes = pooltest::ReadAll(file.string());
    if (bytes.size() < 44)
        return -1;
    const auto bits = static_cast<int>(pooltest::Le(bytes, 34, 2));
    const double top = 1.0 - 1.0 / static_cast<double>(int64_t{1} << (bits - 1));
    int64_t full = 0;
    for (const std::vector<double>& channel : soundread::ReadWave(file.string()))
        for (const double x : channel)
            full += x >= top || x <= -top ? 1 : 0;
    return full;
}

TEST_F(ImportClipTextProgramTest, TheClippedCountGoesIntoATranslatedTextThatHoldsPercentFields)
{
    dsdtone::WriteDsdTones((sandbox.Root() / "loud.dsf").string(), 44100, 1.75);
    messages.texts[11137] = "%lld samples clipped (above 50 %% modulation); kept as %s%n";
    bool checked = false;
    const int code = Run(Parts(), [&](CBrantwellDlg& window) {
        // The window ends however the steps end, so a failure never waits out the guard.
        struct AtEnd {
            std::function<void()> end;
            ~AtEnd() { end(); }
        } atEnd{[this] { Finish(0); }};
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(stage.NewProject());
        ILDProject* project = stage.GetProjectController().GetProject();
        ASSERT_NE(project, nullptr);
        project->SetAudioFormat({2, 16, 44100});
        QTimer::singleShot(50, [this] {
            auto* dialog = dynamic_cast<CDlgImportFile*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                ADD_FAILURE() << "no import dialog";
                return;
            }
            dialog->setDirectory(QString::fromStdString(sandbox.Root().string()));
            if (QWidget* focused = dialog->focusWidget())
                focused->clearFocus();
            dialog->selectFile(QStringLiteral("\"loud.dsf\""));
            dialog->OnSelectionChanged();
            dialog->accept();
        });
        QApplication::setActiveWindow(&window);
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);

        std::vector<std::string> reported;
        for (const auto& shown : messages.shown)
            if (shown.text.rfind("8040 ", 0) == 0)
                reported.push_back(shown.text.substr(5));
        ASSERT_EQ(reported.size(), 1u) << "one report at the end of the import";
        const fs::path made = fs::path(project->GetFolder()) / project->GetSoundFolderName() / "loud.wav";
        const int64_t full = FullScaleSamples(made);
        // The left tone at 1.4 of full scale is past it about half of the time.
        ASSERT_GT(full, 44100 / 4) << made;
        EXPECT_EQ(reported[0],
                  "loud.dsf: " + std::to_string(full) + " samples clipped (above 50 % modulation); kept as %n");
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
