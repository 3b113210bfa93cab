// Cancel while an audio CD is written, as a person does it: a click on the progress dialog's
// Cancel button while the recorder without hardware burns, the question read and answered
// with a click. The question asks to stop the write of the disc, and the write goes on
// behind it: a recorder cannot hold a burn without spoiling the disc.

#include "app/tests/OutputStepHands.h"

#include "shell/common/ui/CAutoCloseMessageBox.h"

#include <QLabel>
#include <QPushButton>

#include <cmath>
#include <numbers>

namespace {

namespace fs = std::filesystem;
using outputtest::ScriptedBoxes;
using outputx11::Await;
using outputx11::OutputStepX11Test;
using outputx11::StageHands;
using outputx11::WhenReady;

constexpr int kCancelRate = 44100;

class OutputCancelX11Test : public OutputStepX11Test {
protected:
    // Two writes of 20 s at the lowest speed with their images on a loaded machine.
    OutputCancelX11Test() { watchdogMs = 600000; }
    // The bytes the recorder has burned so far.
    [[nodiscard]] uintmax_t Burned() const
    {
        std::error_code ec;
        const uintmax_t size = fs::file_size(prefix.string() + ".bin", ec);
        return ec ? 0 : size;
    }
    // Clicks the dialog's Cancel once the recorder burns, reads the question and answers it
    // with a click on `answer` after checking that the burn goes on behind it.
    void CancelWhileBurning(CDlgOutputProgress& dialog, int answer, std::string& asked)
    {
        ASSERT_TRUE(Await([&] { return Burned() > 400 * 2352; }, "the recorder to burn", 100000));
        auto* cancel = dialog.findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        ASSERT_TRUE(Await([&] { return cancel->isEnabled(); }, "Cancel to be offered"));
        uintmax_t before = 0, after = 0;
        WhenReady question(
            [] { return qobject_cast<CAutoCloseMessageBox*>(xuser::ActiveModal()) != nullptr; },
            [&] {
                auto* box = qobject_cast<CAutoCloseMessageBox*>(xuser::ActiveModal());
                fs::create_directories(QVLD_SCREENSHOT_DIR);
                (void)box->grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/OutputCancelQuestion.png"));
                if (const auto* label = qobject_cast<QLabel*>(platform::ui::FindControl(*box, CAutoCloseMessageBox::kTextControl)))
                    asked = label->text().toStdString();
                before = Burned();
                xuser::Settle(1500);
                after = Burned();
                if (auto* button = qobject_cast<QAbstractButton*>(platform::ui::FindControl(*box, answer)))
                    input.ClickWidget(button);
                else
                    ADD_FAILURE() << "no button " << answer << " on the question";
            },
            "the cancel question");
        input.ClickWidget(cancel);
        ASSERT_TRUE(Await([&] { return question.Done() && qobject_cast<CAutoCloseMessageBox*>(xuser::ActiveModal()) == nullptr; },
                          "the question to be answered"));
        EXPECT_GT(after, before) << "the burn stood still behind the question";
    }

    fs::path prefix = discs / "album";
};

TEST_F(OutputCancelX11Test, CancelWhileTheCdBurnsAsksToStopTheWriteAndTheBurnGoesOnBehindTheQuestion)
{
    ASSERT_NO_FATAL_FAILURE(UsePseudoDrives({"cd:" + prefix.string()}));
    // Two tracks of 40 s: 6000 sectors, 20 s at the lowest speed (4x).
    const std::string source = (sandbox.Root() / "source.wav").string();
    pooltest::WriteWave(source, 2, 16, kCancelRate, 81 * kCancelRate, [](int64_t f, int) {
        return 0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(f) / kCancelRate);
    });
    const std::vector<Section> sections = {{0.0, 40.0 * kCancelRate, "One", "A"}, {40.0 * kCancelRate, 80.0 * kCancelRate, "Two", "B"}};
    bool checked = false;
    const int code = RunStepsThenFinish(PartsWithoutDevices(), [&](CBrantwellDlg& window) {
        StageHands hands(input, window);
        ASSERT_TRUE(hands.ShowWindow());
        CZuStageCustom& stage = window.Stage();
        ASSERT_NO_FATAL_FAILURE(OpenPcmProject(stage, 16, kCancelRate, source, sections));
        ASSERT_TRUE(hands.Click("Step3"));
        ASSERT_NO_FATAL_FAILURE(ChooseCdByHand(hands, LoadMessageText(11067)));
        CLDSelectOutputMain* main = Main(stage);
        ASSERT_NE(main, nullptr);
        {
            SCOPED_TRACE("No: the write ends well");
            ASSERT_TRUE(hands.Click("ButtonOutputStart"));
            ASSERT_TRUE(Await([&] { return DiscProgressDialog() != nullptr; }, "the progress dialog"));
            std::string asked;
            ASSERT_NO_FATAL_FAILURE(CancelWhileBurning(*DiscProgressDialog(), IDNO, asked));
            EXPECT_EQ(asked, LoadMessageText(11065));
            ScriptedBoxes boxes([](const std::string& text) { return text == LoadMessageText(11113) ? IDNO : IDOK; });
            ASSERT_TRUE(Await([&] { return !main->IsObserving(); }, "the end of the write", 100000));
            EXPECT_EQ(boxes.texts, (std::vector<std::string>{LoadMessageText(11015), LoadMessageText(11113)}));
            const std::string log = Log(prefix);
            EXPECT_NE(log.find("ended well"), std::string::npos) << log;
            EXPECT_EQ(fs::file_size(prefix.string() + ".bin"), 6000u * 2352u);
        }
        {
            SCOPED_TRACE("Yes: the write stops");
            RemoveImage(prefix); // a fresh disc in the drive, which the recorder tells of to no one:
            ASSERT_TRUE(hands.Click("ButtonCDRSetting")); // the recorder is looked at again
            ASSERT_NO_FATAL_FAILURE(ChooseCdByHand(hands, LoadMessageText(11067)));
            ASSERT_TRUE(hands.Click("ButtonOutputStart"));
            ASSERT_TRUE(Await([&] { return DiscProgressDialog() != nullptr; }, "the progress dialog"));
            std::string asked;
            ASSERT_NO_FATAL_FAILURE(CancelWhileBurning(*DiscProgressDialog(), IDYES, asked));
            EXPECT_EQ(asked, LoadMessageText(11065));
            ScriptedBoxes boxes([](const std::string&) { return IDOK; }); // what the stop tells
            ASSERT_TRUE(Await([&] { return !main->IsObserving(); }, "the end of the stopped write", 100000));
            const std::string log = Log(prefix);
            EXPECT_NE(log.find("aborted at sector"), std::string::npos) << log;
            EXPECT_LT(fs::file_size(prefix.string() + ".bin"), 6000u * 2352u);
        }
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
