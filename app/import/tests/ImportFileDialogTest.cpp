/*
 * Tests the file dialog without a user or a decoder: how a file's format is matched to the lists,
 * what is written about the file, when the preview plays and when OK is refused. The fixture
 * writes one-byte files, and a fake pool makes up their format from the extension and counts the
 * preview calls. Dialog() joins pool and project to a new dialog, Run() queues the test's steps
 * and enters the modal loop, and Choose() changes the selection from within it. A test changes the
 * project before it calls Dialog(), so the dialog meets the mode, format and sections it is to
 * follow.
 */
#include "app/import/CDlgImportFile.h"

#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/common/tests/FakeMessageBoxSink.h"
#include "soundpool/CBwSoundPool.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <fstream>

namespace {

// A pool that describes files by their extension and counts preview calls.
class FakePool final : public CBwSoundPool {
public:
    // The overrides from here to GetCopyPosition report success and do nothing else. Their out
    // parameters stay untouched, so a caller reads back whatever it had put there.
    HRESULT SetNotifyWnd(platform::TargetHandle, platform::MessageId) override { return S_OK; }
    HRESULT SetProjectType(int) override { return S_OK; }
    HRESULT SetDsdProcess(CProcessProc*, const std::string&) override { return S_OK; }
    HRESULT SetProjectSoundQuality(int, int, int) override { return S_OK; }
    HRESULT SetProjectSetting(int, int, int, int) override { return S_OK; }
    HRESULT SetOutputPath(const std::string&) override { return S_OK; }
    HRESULT GetOutputPath(std::string*) override { return S_OK; }
    HRESULT AddImportFile(const std::string&) override { return S_OK; }
    HRESULT AddImportFiles(const std::vector<std::string>&) override { return S_OK; }
    HRESULT RemoveAtImportFile(int) override { return S_OK; }
    HRESULT RemoveUnImportableFiles() override { return S_OK; }
    HRESULT RemoveAllImportFile() override { return S_OK; }
    HRESULT GetImportState(int*) override { return S_OK; }
    HRESULT GetSoundFileArray(CBwSpSoundFileArray**) override { return S_OK; }
    HRESULT SortSoundFileArray(int) override { return S_OK; }
    HRESULT GetConvertTotalByte(uint64_t*) override { return S_OK; }
    HRESULT GetCopyTotalByte(uint64_t*) override { return S_OK; }
    HRESULT GetReferenceTotalByte(uint64_t*) override { return S_OK; }
    HRESULT IsEnoughHardDiskFreeSpace(int*, uint64_t) override { return S_OK; }
    HRESULT IsExistMaxFileLength(int*) override { return S_OK; }
    HRESULT IsExistNeedConvert(int*) override { return S_OK; }
    HRESULT IsExistNeedCopy(int*) override { return S_OK; }
    HRESULT IsExistNeedReference(int*) override { return S_OK; }
    HRESULT IsExistCopyFailed(int*) override { return S_OK; }
    HRESULT IsExistUnImportable(int*) override { return S_OK; }
    HRESULT IsExistConvertFailed(int*) override { return S_OK; }
    HRESULT IsExistReferenceFailed(int*) override { return S_OK; }
    HRESULT StartImport() override { return S_OK; }
    HRESULT StopImport() override { return S_OK; }
    HRESULT PauseImport(int) override { return S_OK; }
    HRESULT GetImportPosition(int*, int*) override { return S_OK; }
    HRESULT WaitImport(uint32_t) override { return S_OK; }
    HRESULT StartConvPosUpdate(int, int) override { return S_OK; }
    HRESULT StopConvPosUpdate() override { return S_OK; }
    HRESULT GetConvPosition(int*, int*) override { return S_OK; }
    HRESULT StartCopyPosUpdate() override { return S_OK; }
    HRESULT StopCopyPosUpdate() override { return S_OK; }
    HRESULT GetCopyPosition(int*, int*) override { return S_OK; }
    // The kind doubles as the format code. An unknown extension writes 0 and fails.
    HRESULT GetSoundFormat(const std::string& path, int* format) override
    {
        *format = Kind(path);
        return *format != 0 ? S_OK : E_FAIL;
    }
    HRESULT GetSoundDuration(const std::string&, int* milliseconds) override
    {
        *milliseconds = duration;
        return S_OK;
    }
    // Bits depend on the kind: 16 for wav, 0 for mp3, which has none, and 64 otherwise, so c.dsf
    // reports 64. An unknown extension gets 64 too, but the call fails. The bit rate is in bits
    // per second, hence the "192 kbit/s" expected for b.mp3.
    HRESULT GetSoundQuality(const std::string& path, int* format, int* channels, int* bits, int* rate,
                            int* bitRate) override
    {
        *format = Kind(path);
        *channels = 2;
        *bits = *format == 1 ? 16 : *format == 2 ? 0 : 64;
        *rate = fileRate;
        *bitRate = 192000;
        return *format != 0 ? S_OK : E_FAIL;
    }
    // Forwards to the long form and drops format, channels and bit rate, so both forms give the
    // same answer for a path.
    HRESULT GetSoundQuality(const std::string& path, int* bits, int* rate) override
    {
        int f = 0, c = 0, b = 0;
        return GetSoundQuality(path, &f, &c, bits, rate, &b);
    }
    // Handing over a file and starting it are separate steps: this one records the path, while
    // PlaybackStart counts the start and sets the playing flag.
    HRESULT PlaybackFile(const std::string& path) override
    {
        playedFiles.push_back(path);
        return S_OK;
    }
    HRESULT PlaybackStart() override
    {
        ++starts;
        playing = 1;
        return S_OK;
    }
    HRESULT PlaybackStop() override
    {
        playing = 0;
        return S_OK;
    }
    HRESULT PlaybackSeek(int) override { return S_OK; }
    // The position stands still at 0, so the time text begins with 00:00 however long a test
    // takes. Playback also never reaches an end by itself; the flag stays set until PlaybackStop.
    HRESULT PlaybackPosition(int* milliseconds) override
    {
        *milliseconds = 0;
        return S_OK;
    }
    HRESULT PlaybackDuration(int* milliseconds) override
    {
        *milliseconds = duration;
        return S_OK;
    }
    HRESULT PlaybackPlaying(int* flag) override
    {
        *flag = playing;
        return S_OK;
    }

    // Compares what follows the last dot, with case, so "a.WAV" gives 0. Without a dot, npos + 1
    // wraps round to 0 and the whole path is compared.
    static int Kind(const std::string& path)
    {
        const std::string ext = path.substr(path.rfind('.') + 1);
        return ext == "wav" ? 1 : ext == "mp3" ? 2 : ext == "dsf" ? 4 : ext == "dff" ? 16 : 0;
    }
    // In milliseconds: 5000 is shown as 00:05.
    int duration = 5000;
    // The rate reported for any file; a test sets it before choosing one to steer the match
    // against the rate list.
    int fileRate = 44100;
    int playing = 0;
    int starts = 0;
    std::vector<std::string> playedFiles;
};

class ImportFileDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        platform::ui::uitest::EnsureApplication();
        // The files have to exist to be selectable, but their content is not looked at by the fake
        // pool.
        for (const char* name : {"a.wav", "b.mp3", "c.dsf", "d.wav"})
            std::ofstream(dir.File(name)) << "x";
        messages.texts = {{8020, "WAVE %d bits %d Hz %d ch"}, {8022, "MP3 %d kbit/s %d Hz %d ch"},
                          {8024, "DSD %d ch"}, {8011, "8011"}, {8009, "Import"}, {8010, "Import"}};
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs on a
        // project that could not be created.
        ASSERT_EQ(project.Create(2, 2, 4096), S_OK);
        project.SetMode(1);
        project.SetAudioFormat(2, 24, 44100);
    }
    // The dialog receives the addresses of the fixture's pool and project, so it has to be gone
    // before the fixture is. The tests hold it in a local variable, which ensures that.
    std::unique_ptr<CDlgImportFile> Dialog(bool autoPlay)
    {
        auto dialog = std::make_unique<CDlgImportFile>(true, QString(), QString::fromStdString(dir.Folder()), autoPlay,
                                                      "Sound files|*.wav;*.mp3;*.dsf");
        dialog->SetSoundPool(&pool);
        dialog->SetProject(&project);
        return dialog;
    }
    // Runs the dialog; `act` runs once it is up, then the dialog is cancelled if still open.
    int Run(CDlgImportFile& dialog, const std::function<void()>& act)
    {
        // Queued before DoModal() blocks, and run by its loop. An accepted dialog is no longer
        // visible and keeps its result; one that is still open, for instance after a refused OK,
        // is rejected here, or the loop would not end.
        QTimer::singleShot(0, &dialog, [&] {
            act();
            if (dialog.isVisible())
                dialog.reject();
        });
        return dialog.DoModal();
    }
    // Quotes the names so that several form one selection, as in "a.wav" "d.wav", and sets the
    // folder first because they are bare names. The handler is called directly, so the dialog has
    // reacted when this returns.
    void Choose(CDlgImportFile& dialog, std::initializer_list<const char*> names)
    {
        QStringList quoted;
        for (const char* n : names)
            quoted << QString("\"%1\"").arg(n);
        dialog.setDirectory(QString::fromStdString(dir.Folder()));
        dialog.selectFile(quoted.join(' '));
        dialog.OnSelectionChanged();
    }

    // Members are destroyed in reverse order, so the sandbox outlasts the project, the pool and
    // the folder.
    platform::testing::RegistrySandbox sandbox{false};
    FakeMessageBoxSink messages;
    pooltest::TempDir dir;
    FakePool pool;
    CLDProject project;
};

TEST(ImportFileFormat, MatchingPicksTheListEntries)
{
    const std::vector<int> bits{24, 16};
    const std::vector<int> rates{192000, 176400, 96000, 88200, 48000, 44100};
    struct Case {
        bool dsd;
        // The last two are positions in the lists above, not values: 1 and 5 stand for 16 bits and
        // 44100 Hz.
        int bits, rate, bitsAt, rateAt;
    };
    const Case cases[] = {
        {false, 16, 32000, 1, 5},  // an unknown low rate takes 44100
        {false, 24, 384000, 0, 0}, // above the list: 192000
        {false, 20, 96000, 0, 2},  // unknown bits: the first entry
        {false, 64, 48000, 0, 4},  // a DSD source into PCM: 24 bits
        {false, 0, 88200, 0, 3},   // MP3: no bits
        {true, 16, 48000, 0, 0},   // DSD project: its one entry
    };
    for (const Case& c : cases) {
        const auto at = CDlgImportFile::MatchFormat(c.dsd, bits, rates, c.bits, c.rate);
        EXPECT_EQ(at.bits, c.bitsAt) << c.bits << " " << c.rate;
        EXPECT_EQ(at.rate, c.rateAt) << c.bits << " " << c.rate;
    }
    // 3725000 ms is 1 h 2 min 5 s. The hour field appears because the length needs it; the
    // position keeps its short form.
    EXPECT_EQ(CDlgImportFile::FormatPreviewTime(0, 3725000), "  00:00 / 01:02:05");
    // Times are rounded to the nearest second: 61400 ms gives 61 s, or 01:01, and 125600 ms gives
    // 126 s, or 02:06. Without an hour, two blanks follow the length.
    EXPECT_EQ(CDlgImportFile::FormatPreviewTime(61400, 125600), "  01:01 / 02:06  ");
}

TEST_F(ImportFileDialogTest, DescriptionsFormatAndPreviewFollowTheSelection)
{
    auto dialog = Dialog(false);
    Run(*dialog, [&] {
        // This rate is not in the list, so the two displays part: the description keeps the file's
        // own 32000, while the list falls back to 44100.
        pool.fileRate = 32000;
        Choose(*dialog, {"a.wav"});
        EXPECT_EQ(dialog->Description().text().toStdString(), "WAVE 16 bits 32000 Hz 2 ch");
        EXPECT_EQ(dialog->BitsList().currentText(), "16");
        EXPECT_EQ(dialog->RateList().currentText(), "44100");
        // Auto play off: only the duration shows.
        EXPECT_FALSE(dialog->IsPlaying());
        EXPECT_EQ(dialog->TimeText().text().toStdString(), "  00:00 / 00:05  ");
        dialog->PlayButton().click();
        EXPECT_TRUE(dialog->IsPlaying());
        EXPECT_EQ(pool.starts, 1);
        Choose(*dialog, {"a.wav"}); // the same file again does not restart it
        EXPECT_EQ(pool.starts, 1);
        EXPECT_TRUE(dialog->IsPlaying());
        dialog->StopButton().click();
        EXPECT_FALSE(dialog->IsPlaying());

        pool.fileRate = 44100;
        Choose(*dialog, {"b.mp3"});
        EXPECT_EQ(dialog->Description().text().toStdString(), "MP3 192 kbit/s 44100 Hz 2 ch");
        Choose(*dialog, {"c.dsf"});
        EXPECT_EQ(dialog->Description().text().toStdString(), "DSD 2 ch");
        Choose(*dialog, {"a.wav", "d.wav"});
        EXPECT_TRUE(dialog->Description().text().isEmpty()); // several files: no description
    });
    // The one entry comes from the click on Play. With auto play off, choosing a file, even after
    // the stop, hands nothing to the pool.
    EXPECT_EQ(pool.playedFiles.size(), 1u);
}

TEST_F(ImportFileDialogTest, AProjectWithSectionsKeepsItsFormatAndHoldsAtMost99)
{
    // Leaves room for one more section. Each runs from i * 10 to i * 10 + 9, so 0-9 is followed by
    // 10-19 and none overlap.
    for (int i = 0; i < 98; ++i)
        ASSERT_EQ(project.GetPlayer()->AddSection(i * 10.0, i * 10.0 + 9), S_OK);
    project.SetAudioFormat(2, 16, 96000);
    auto dialog = Dialog(false);
    const int answer = Run(*dialog, [&] {
        // Existing sections are counted in the project's format, so both lists are locked and show
        // that format instead of the file's 44100 Hz.
        EXPECT_FALSE(dialog->BitsList().isEnabled());
        EXPECT_FALSE(dialog->RateList().isEnabled());
        EXPECT_EQ(dialog->BitsList().currentText(), "16");
        EXPECT_EQ(dialog->RateList().currentText(), "96000");
        Choose(*dialog, {"a.wav", "d.wav"});
        // 98 sections and two files would make 100, so OK shows 8011 and the dialog stays open for
        // another choice. With one file the count is 99, which passes.
        dialog->accept();
        EXPECT_EQ(dialog->IsAccepted(), 0);
        // A failing ASSERT leaves this lambda and not the whole test. Run() then rejects the open
        // dialog, so the modal loop still ends.
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, "8011");
        Choose(*dialog, {"a.wav"});
        dialog->accept();
    });
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(dialog->IsAccepted(), 1);
    int bits = 0, rate = 0;
    dialog->GetFormat(bits, rate);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(rate, 96000);
    EXPECT_EQ(dialog->GetFolder() + "/", dir.Folder());
}

TEST_F(ImportFileDialogTest, ADsdProjectOffersItsOneFormatAndLinksAreTheirTargets)
{
    project.SetMode(2);
    // The link ends in .dsf like its target, so filter and fake pool treat both alike and the path
    // alone tells which one was used.
    std::filesystem::create_symlink(dir.File("c.dsf"), dir.File("link.dsf"));
    auto dialog = Dialog(true);
    Run(*dialog, [&] {
        ASSERT_EQ(dialog->BitsList().count(), 1);
        ASSERT_EQ(dialog->RateList().count(), 1);
        EXPECT_EQ(dialog->BitsList().currentText(), "64");
        EXPECT_EQ(dialog->RateList().currentText(), "44100");
        Choose(*dialog, {"link.dsf"});
        EXPECT_EQ(dialog->SelectedPaths(), std::vector<std::string>{dir.File("c.dsf")});
        EXPECT_TRUE(dialog->IsPlaying()); // auto play
    });
    ASSERT_FALSE(pool.playedFiles.empty());
    // The preview receives the target's path as well, not the link's.
    EXPECT_EQ(pool.playedFiles.front(), dir.File("c.dsf"));
}

} // namespace
