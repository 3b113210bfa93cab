// Audio CD writes from the window that end badly, on the CD recorders without hardware: the
// output step, its worker, the back end, the CD-R writer component and the disc engine all
// real. Each run is checked by what the user was told and by what the recorder's disc holds.

#include "app/tests/DiscRoadSupport.h"

#include <QPushButton>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using outputtest::PumpUntil;
using outputtest::ScriptedBoxes;

constexpr size_t kSectorBytes = 2352;

class CdFailuresProgramTest : public discroadtest::CdWriteTest {
protected:
    // The bytes of the recorder's audio file; 0 while there is none.
    static uintmax_t Written(const fs::path& prefix)
    {
        std::error_code ec;
        const uintmax_t size = fs::file_size(prefix.string() + ".bin", ec);
        return ec ? 0 : size;
    }
    // A 30-second 44.1 kHz 16-bit tone of two tracks of 15 s (1,125 sectors each).
    void OpenTwoTracks(CZuStageCustom& stage)
    {
        const std::string source = (sandbox.Root() / "source.wav").string();
        pooltest::WriteTone(source, 2, 16, 44100, 44100 * 30);
        ASSERT_NO_FATAL_FAILURE(OpenPcmProjectInStep3(stage, 16, 44100, source,
                                                      {{0, 44100 * 15.0, "One", ""}, {44100 * 15.0, 44100 * 30.0, "Two", ""}}));
    }
};

// Writes that end badly, each on a recorder of its own: a write failure in the recorder ends
// the run with the failure message, the disc spoilt after the sectors it took; a stop asked
// for from the progress dialog mid-write ends it with the stop message, the disc holding
// part of the audio and no cue sheet; a drive without a disc asks for one, and Cancel ends
// the run without touching it. No run leaves image files behind.
TEST_F(CdFailuresProgramTest, AFailedStoppedOrDisclessWriteEndsTheRunAndSaysSo)
{
    const fs::path failing = discs / "failing" / "disc", stopped = discs / "stopped" / "disc",
                   tray = discs / "tray" / "disc";
    fs::create_directories(failing.parent_path());
    fs::create_directories(stopped.parent_path());
    // The first recorder fails after 300 sectors; the third one's folder is missing: no disc.
    std::ofstream(failing.parent_path() / ".write-failure") << "300\n";
    ASSERT_NO_FATAL_FAILURE(UsePseudoDrives({"cd:" + failing.string(), "cd:" + stopped.string(), "cd:" + tray.string()}));
    bool checked = false;
    const int code = Run(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_NO_FATAL_FAILURE(OpenTwoTracks(stage));
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        {
            SCOPED_TRACE("a write failure");
            ASSERT_NO_FATAL_FAILURE(ChooseCd(stage, 0));
            ScriptedBoxes boxes([](const std::string&) { return IDOK; });
            std::vector<int32_t> states;
            Start(stage);
            ASSERT_TRUE(RunToEnd(*main, states, "the failed write"));
            EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadMessageText(11013) + "\n" + LoadMessageText(57346)});
            EXPECT_EQ(Written(failing), 300u * kSectorBytes);
            EXPECT_FALSE(fs::exists(failing.string() + ".cue"));
            EXPECT_NE(Log(failing).find("failed at sector 300"), std::string::npos) << Log(failing);
            EXPECT_EQ(ImageLeftovers(), std::vector<std::string>{});
        }
        {
            SCOPED_TRACE("a stop mid-write");
            ASSERT_NO_FATAL_FAILURE(ChooseCd(stage, 1));
            ASSERT_NO_FATAL_FAILURE(ChooseWrite(stage, LoadMessageText(11067), -1)); // the lowest speed
            // Yes to the question that the click on Cancel asks, OK to the rest.
            bool clicked = false;
            size_t question = 0;
            ScriptedBoxes boxes([&](const std::string&) {
                if (!clicked || question != 0)
                    return IDOK;
                question = boxes.texts.size();
                return IDYES;
            });
            Start(stage);
            ASSERT_TRUE(PumpUntil([&] { return main->IsObserving(); }, "the run to start"));
            // The write runs (state 9) and has taken its first second of audio.
            CDlgOutputProgress* dialog = nullptr;
            ASSERT_TRUE(PumpUntil(
                [&] {
                    dialog = DiscProgressDialog();
                    return dialog != nullptr && dialog->State() == 9 && Written(stopped) > kSectorBytes * 75;
                },
                "the write"));
            auto* cancel = dialog->findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            ASSERT_TRUE(PumpUntil([&] { return cancel->isEnabled(); }, "the cancel button"));
            clicked = true;
            cancel->click(); // returns once the question is answered
            ASSERT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the end of the stopped run"));
            EXPECT_NE(question, 0u) << "no question";
            ASSERT_FALSE(boxes.texts.empty());
            EXPECT_EQ(boxes.texts.back(), LoadMessageText(57349)) << ::testing::PrintToString(boxes.texts);
            // 2,250 sectors make the whole disc: the stop came long before its end.
            EXPECT_LT(Written(stopped), kSectorBytes * 2250);
            EXPECT_FALSE(fs::exists(stopped.string() + ".cue"));
            EXPECT_NE(Log(stopped).find("aborted at sector"), std::string::npos) << Log(stopped);
            EXPECT_EQ(ImageLeftovers(), std::vector<std::string>{});
        }
        {
            SCOPED_TRACE("no disc");
            ASSERT_NO_FATAL_FAILURE(ChooseDisc(stage, 2));
            ScriptedBoxes boxes([](const std::string& text) { return text == LoadMessageText(11109) ? IDCANCEL : IDOK; });
            Start(stage);
            ASSERT_TRUE(PumpUntil([&] { return !boxes.texts.empty() || !main->IsObserving(); }, "the question for a disc"));
            ASSERT_TRUE(PumpUntil([&] { return !main->IsObserving(); }, "the end of the run without a disc"));
            EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadMessageText(11109)});
            EXPECT_FALSE(fs::exists(tray.parent_path()));
            EXPECT_EQ(ImageLeftovers(), std::vector<std::string>{});
        }
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
