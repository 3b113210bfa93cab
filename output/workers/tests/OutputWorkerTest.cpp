// The output workers' runs over the real controller and a scripted device: every
// question is answered from a script, the device's notices are given by the test on
// its own thread (which owns the controller's window and pumps it).

#include "output/controllers/CBWDiskBoundary.h"
#include "output/controllers/tests/OutputTestSupport.h"
#include "output/workers/CBWOutputWorker.h"
#include "platform/messages/qt/QtMessagePump.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/common/MessageBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>

using namespace output_test;

namespace {

// Starts a run as the main view does: the progress dialog first, on this (the UI) thread.
bool StartRun(CBWOutputWorker& worker)
{
    worker.PrepareProgress();
    return worker.Start();
}

// Answers questions from a script; records the ids asked and the progress dialog's calls.
class ScriptedUi final : public IOutputUi {
public:
    std::string Text(uint32_t id) override
    {
        return id == 11098 ? "disc %d too large" : id == 11137 ? "clipped %lld" : "text " + std::to_string(id);
    }
    int Ask(uint32_t id, const std::string& text, uint32_t, CPromptCloser* closer) override
    {
        std::unique_lock lock(m_lock);
        asked.push_back(id);
        texts.push_back(text);
        auto& queue = answers[id];
        int answer = IDNO;
        if (!queue.empty()) {
            answer = queue.front();
            queue.pop_front();
        }
        if (answer != kWaitForClose || closer == nullptr)
            return answer;
        // The box stays open until someone closes it. The close comes from another thread
        // that holds the closer's lock, so it cannot take this one: the flag is atomic and
        // the wait looks again every few milliseconds.
        std::atomic<bool> closed{false};
        closer->Attach([this, &closed] {
            closed = true;
            m_changed.notify_all();
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!closed && std::chrono::steady_clock::now() < deadline)
            (void)m_changed.wait_for(lock, std::chrono::milliseconds(5));
        EXPECT_TRUE(closed) << "prompt " << id << " was never closed";
        lock.unlock();
        closer->Detach();
        return IDCANCEL;
    }
    class Progress final : public IOutputProgress {
    public:
        explicit Progress(ScriptedUi& ui) : m_ui(ui) {}
        void SetState(int32_t code) override { m_ui.Note("state " + std::to_string(code)); }
        int32_t Show() override { m_shown = true; return m_ui.Note("show"), 1; }
        void Close() override { m_shown = false; m_ui.Note("close"); }
        bool IsShown() const override { return m_shown; }
        void NotifySuspendRefused() override { m_ui.Note("suspend"); }

    private:
        ScriptedUi& m_ui;
        std::atomic<bool> m_shown{false};
    };
    std::unique_ptr<IOutputProgress> MakeProgress(bool, CLDControllerOutput&) override
    {
        return std::make_unique<Progress>(*this);
    }
    void Note(const std::string& what)
    {
        std::lock_guard lock(m_lock);
        progress.push_back(what);
    }
    // The progress dialog's calls so far (the worker's thread adds to them).
    [[nodiscard]] std::vector<std::string> ProgressCalls()
    {
        std::lock_guard lock(m_lock);
        return progress;
    }
    [[nodiscard]] std::vector<uint32_t> Asked()
    {
        std::lock_guard lock(m_lock);
        return asked;
    }
    [[nodiscard]] bool HasAsked(uint32_t id)
    {
        const auto list = Asked();
        return std::find(list.begin(), list.end(), id) != list.end();
    }
    static constexpr int kWaitForClose = -1;
    std::map<uint32_t, std::deque<int>> answers;
    std::vector<uint32_t> asked;
    std::vector<std::string> texts;
    std::vector<std::string> progress;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

// The program's surroundings: its Qt application and the pump that hands the posted and
// sent messages to the windows of this thread, as the main window's loop does.
struct Rig : platform::ui::uitest::WithApplication {
    explicit Rig(int32_t kind, std::vector<double> frames = {44100.0 * 60, 44100.0 * 90})
        : project(MakeTrackProject(frames)), controller(std::make_unique<FakeBinding>(&device, &destroyed))
    {
        controller.SetProject(project.get());
        controller.SetOutputKind(kind);
        (void)controller.Device();
    }
    // Pumps the controller's window until the condition holds.
    // A run that never gets there fails the test within a minute instead of waiting for
    // ctest's limit.
    void Until(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool late = false;
        WaitWithMessageLoop([&] { return done() || (late = std::chrono::steady_clock::now() > deadline); });
        if (late)
            ADD_FAILURE() << "the wait did not end within 60 s";
    }
    [[nodiscard]] int Count(const std::string& call)
    {
        std::lock_guard lock(device->callLock);
        return static_cast<int>(std::count(device->calls.begin(), device->calls.end(), call));
    }
    // Waits for the run's next StartMastering.
    void UntilStarted(int n) { Until([&] { return Count("StartMastering") >= n; }); }
    platform::QtMessagePump pump;
    TempHives hives;
    FakeDevice* device = nullptr;
    int destroyed = 0;
    std::unique_ptr<CLDProject> project;
    CLDControllerOutputImp controller;
    ScriptedUi ui;
};

// Splits the rig's tracks into discs of `capacity` bytes; all discs selected.
void Divide(Rig& rig, double capacity)
{
    CBWDiskBoundary* boundary = rig.controller.GetDiskBoundary();
    boundary->SetCapacity(capacity);
    (void)boundary->Split();
}

// Gives the rig a project of these track lengths, divided again.
void Replace(Rig& rig, const std::vector<double>& frames)
{
    rig.project = MakeTrackProject(frames);
    rig.controller.SetProject(rig.project.get());
    Divide(rig, 800.0 * 1024 * 1024);
}

} // namespace

TEST(OutputWorkers, DiscRunsWriteEachSelectedDiscThenAskForAnotherSet)
{
    // One disc: after it, the question for another set; No ends the run.
    Rig one(kOutputCdr);
    Divide(one, 700.0 * 1024 * 1024);
    CBWOutputCdrWorker worker(one.ui);
    worker.SetControllerOutput(&one.controller);
    ASSERT_TRUE(StartRun(worker));
    one.UntilStarted(1);
    worker.OnOutputNotify(4);
    worker.OnOutputNotify(10);
    one.Until([&] { return worker.IsWorking() == 0; });
    worker.EndCdrWorkerThread();
    EXPECT_EQ(one.ui.Asked(), (std::vector<uint32_t>{11015, 11113}));
    EXPECT_EQ(one.Count("HalfFlushMastering"), 0);
    EXPECT_EQ(one.Count("FlushMastering"), 1);
    EXPECT_EQ(one.ui.ProgressCalls(), (std::vector<std::string>{"state 4", "show", "state 10", "close"}));

    // Three discs: two further passes, each after a half flush; Yes to another set
    // writes the three again.
    Rig three(kOutputCdr, {44100.0 * 240, 44100.0 * 240, 44100.0 * 240});
    Divide(three, 45.0 * 1024 * 1024);
    ASSERT_EQ(three.controller.GetDiskBoundary()->GetDiskCount(), 3);
    three.ui.answers[11113] = {IDYES, IDNO};
    CBWOutputCdrWorker discs(three.ui);
    discs.SetControllerOutput(&three.controller);
    ASSERT_TRUE(StartRun(discs));
    EXPECT_EQ(discs.DiscList(), (std::vector<uint32_t>{0, 1, 2}));
    for (int n = 1; n <= 6; ++n) {
        three.UntilStarted(n);
        discs.OnOutputNotify(10);
    }
    three.Until([&] { return discs.IsWorking() == 0; });
    EXPECT_EQ(three.Count("HalfFlushMastering"), 5);
    EXPECT_EQ(three.Count("StartMastering"), 6);
    EXPECT_EQ(three.ui.Asked(), (std::vector<uint32_t>{11015, 11015, 11015, 11113, 11015, 11015, 11015, 11113}));
    EXPECT_EQ(three.Count("FlushMastering"), 1);
}

TEST(OutputWorkers, MediaQuestionsAndChecksEndOrContinueTheRun)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> setup;
        std::map<uint32_t, std::deque<int>> answers;
        std::vector<uint32_t> asked;
        bool started;
        int ejects;
    };
    const std::vector<Case> cases = {
        {"not writable: eject, then declined", [](Rig& r) { r.device->writable = 0; },
         {{11084, {IDYES, IDNO}}, {11109, {IDOK}}}, {11084, 11109, 11084, 11085}, false, 1},
        {"rewritable: format declined, kept, checked again, cancelled",
         [](Rig& r) { r.device->needFormat = 1; },
         {{11068, {IDNO, IDCANCEL}}, {11007, {IDNO}}}, {11068, 11007, 11068}, false, 0},
        {"CD-Text too long and declined", [](Rig& r) { r.device->exceedsCdText = 1; }, {}, {11090}, false, 0},
        {"CD-Text too long and accepted", [](Rig& r) { r.device->exceedsCdText = 1; },
         {{11090, {IDYES}}}, {11090}, true, 0},
        {"short track", [](Rig& r) { Replace(r, {44100.0 * 3.0, 44100.0 * 60}); },
         {}, {11096}, false, 0},
        {"disc larger than its capacity", [](Rig& r) { r.controller.GetDiskBoundary()->SetCapacity(1.0 * 1024 * 1024); },
         {}, {11095}, false, 0},
        {"4441 seconds asks", [](Rig& r) { Replace(r, {44100.0 * 4441}); },
         {}, {11110}, false, 0},
        {"4440 seconds does not", [](Rig& r) { Replace(r, {44100.0 * 4440}); },
         {}, {}, true, 0},
        {"execute fails with 7", [](Rig& r) { r.device->results["StartMastering"] = E_FAIL; r.device->lastError = 7; },
         {}, {11101}, false, 0},
        {"execute fails with 11", [](Rig& r) { r.device->results["StartMastering"] = E_FAIL; r.device->lastError = 11; },
         {}, {11013}, false, 0},
        {"execute fails otherwise", [](Rig& r) { r.device->results["StartMastering"] = E_FAIL; r.device->lastError = 4; },
         {}, {11103}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(kOutputCdr);
        Divide(rig, 800.0 * 1024 * 1024);
        c.setup(rig);
        rig.ui.answers = c.answers;
        CBWOutputCdrWorker worker(rig.ui);
        worker.SetControllerOutput(&rig.controller);
        ASSERT_TRUE(StartRun(worker));
        rig.Until([&] { return worker.IsWorking() == 0 || rig.Count("StartMastering") > 0; });
        const bool started = rig.Count("StartMastering") > 0 && rig.device->results.count("StartMastering") == 0;
        if (started)
            worker.OnOutputNotify(7); // the user stops the run
        rig.Until([&] { return worker.IsWorking() == 0; });
        worker.EndCdrWorkerThread();
        EXPECT_EQ(rig.ui.Asked(), c.asked);
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(rig.Count("EjectMedia"), c.ejects);
        EXPECT_EQ(rig.Count("FlushMastering"), 1);
    }
}

TEST(OutputWorkers, InsertPromptClosesWhenAMediumArrivesAndAFailedQueryWaits)
{
    Rig rig(kOutputCdr);
    Divide(rig, 800.0 * 1024 * 1024);
    rig.device->inserted = 0;
    rig.ui.answers[11109] = {ScriptedUi::kWaitForClose};
    CBWOutputCdrWorker worker(rig.ui);
    worker.SetControllerOutput(&rig.controller);
    ASSERT_TRUE(StartRun(worker));
    rig.Until([&] { return worker.IsInsertPromptOpen(); });
    rig.device->insertedResult = S_OK;
    rig.device->inserted = 1; // the media timer sees it and closes the prompt
    rig.UntilStarted(1);
    EXPECT_FALSE(worker.IsInsertPromptOpen());
    worker.OnOutputNotify(7);
    rig.Until([&] { return worker.IsWorking() == 0; });
    EXPECT_EQ(rig.ui.Asked(), (std::vector<uint32_t>{11109}));

    // Cancel on the prompt ends the run.
    Rig cancel(kOutputCdr);
    Divide(cancel, 800.0 * 1024 * 1024);
    cancel.device->inserted = 0;
    cancel.ui.answers[11109] = {IDCANCEL};
    CBWOutputCdrWorker declined(cancel.ui);
    declined.SetControllerOutput(&cancel.controller);
    ASSERT_TRUE(StartRun(declined));
    cancel.Until([&] { return declined.IsWorking() == 0; });
    EXPECT_EQ(cancel.Count("StartMastering"), 0);
    EXPECT_EQ(cancel.Count("FlushMastering"), 1);

    // A query that fails opens no prompt and goes no further: the run waits for its stop.
    Rig failing(kOutputCdr);
    Divide(failing, 800.0 * 1024 * 1024);
    failing.device->insertedResult = E_FAIL;
    failing.device->inserted = 1;
    CBWOutputCdrWorker waiting(failing.ui);
    waiting.SetControllerOutput(&failing.controller);
    ASSERT_TRUE(StartRun(waiting));
    failing.Until([&] { return failing.Count("IsMediaInserted") >= 1; });
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    failing.Until([&] { return std::chrono::steady_clock::now() >= settle; });
    EXPECT_EQ(waiting.IsWorking(), 1);
    EXPECT_FALSE(waiting.IsInsertPromptOpen());
    EXPECT_TRUE(failing.ui.Asked().empty());
    EXPECT_EQ(failing.Count("IsWritableMedia"), 0);
    EXPECT_EQ(failing.Count("StartMastering"), 0);
    waiting.OnOutputNotify(7); // the progress dialog's cancel
    failing.Until([&] { return waiting.IsWorking() == 0; });
    EXPECT_EQ(failing.Count("FlushMastering"), 1);
}

TEST(OutputWorkers, NoticesDuringAnEraseAndDiscFailures)
{
    // Erase before writing: code 4 in erase mode opens nothing; 14 opens the dialog,
    // 15 ends the format and the chain asks for the disc again.
    Rig rig(kOutputCdr);
    Divide(rig, 800.0 * 1024 * 1024);
    rig.device->needFormat = 1;
    rig.ui.answers[11068] = {IDYES};
    rig.ui.answers[11109] = {IDCANCEL};
    CBWOutputCdrWorker worker(rig.ui);
    worker.SetControllerOutput(&rig.controller);
    ASSERT_TRUE(StartRun(worker));
    rig.Until([&] { return rig.Count("StartMediaFormat") > 0; });
    EXPECT_TRUE(rig.controller.GetEraseMode());
    worker.OnOutputNotify(4);
    worker.OnOutputNotify(14);
    rig.device->needFormat = 0;
    rig.device->inserted = 0;
    worker.OnOutputNotify(15);
    rig.Until([&] { return worker.IsWorking() == 0; });
    EXPECT_EQ(rig.ui.Asked(), (std::vector<uint32_t>{11068, 11129, 11109}));
    EXPECT_EQ(rig.Count("FlushMediaFormat"), 1);
    EXPECT_EQ(rig.ui.ProgressCalls(), (std::vector<std::string>{"state 4", "state 14", "show", "state 15", "close"}));

    // Failure notices: the text by the last error, an eject where the table says.
    struct Case {
        int32_t code, error;
        uint32_t text;
        int ejects;
    };
    for (const Case& c : {Case{8, 5, 57356, 0}, Case{8, 2, 11103, 0}, Case{13, 0, 11013, 1}, Case{12, 0, 57349, 1}}) {
        SCOPED_TRACE(c.code);
        Rig run(kOutputCdr);
        Divide(run, 800.0 * 1024 * 1024);
        CBWOutputCdrWorker disc(run.ui);
        disc.SetControllerOutput(&run.controller);
        ASSERT_TRUE(StartRun(disc));
        run.UntilStarted(1);
        run.device->lastError = c.error;
        disc.OnOutputNotify(4);
        disc.OnOutputNotify(c.code);
        run.Until([&] { return disc.IsWorking() == 0; });
        EXPECT_EQ(run.ui.Asked(), (std::vector<uint32_t>{c.text}));
        EXPECT_EQ(run.Count("EjectMedia"), c.ejects);
    }
}

TEST(OutputWorkers, DsdDiscWorkerSkipsTheCdChecks)
{
    Rig rig(kOutputDsdDisc, {44100.0 * 3.0, 44100.0 * 5000});
    Divide(rig, 4.3e9);
    rig.device->exceedsCdText = 1;
    rig.device->writableDvd = 1;
    CBWOutputDsdDiscWorker worker(rig.ui);
    worker.SetControllerOutput(&rig.controller);
    ASSERT_TRUE(StartRun(worker));
    rig.UntilStarted(1);
    rig.device->lastError = 7;
    worker.OnOutputNotify(7);
    rig.Until([&] { return worker.IsWorking() == 0; });
    // No CD-Text, short-track or 4441-second question; writability by the DVD query.
    EXPECT_TRUE(rig.ui.Asked().empty());
    EXPECT_EQ(rig.Count("IsWritableDvd"), 1);
    EXPECT_EQ(rig.Count("IsWritableMedia"), 0);

    Rig failing(kOutputDsdDisc);
    Divide(failing, 4.3e9);
    failing.device->writableDvd = 1;
    failing.device->results["StartMastering"] = E_FAIL;
    failing.device->lastError = 7;
    CBWOutputDsdDiscWorker declined(failing.ui);
    declined.SetControllerOutput(&failing.controller);
    ASSERT_TRUE(StartRun(declined));
    failing.Until([&] { return declined.IsWorking() == 0; });
    EXPECT_EQ(failing.ui.Asked(), (std::vector<uint32_t>{11102}));
}

TEST(OutputWorkers, FileWorkerRunsAndReportsFailures)
{
    struct Case {
        const char* name;
        HRESULT start;
        int32_t error;
        std::vector<int32_t> notices;
        std::vector<uint32_t> asked;
    };
    const std::vector<Case> cases = {
        {"written", S_OK, 0, {4, 6, 5}, {11017}},
        {"stopped", S_OK, 0, {4, 7}, {}},
        {"failed 3", S_OK, 3, {4, 8}, {11115}},
        {"failed 2", S_OK, 2, {4, 8}, {11118}},
        {"failed other", S_OK, 1, {4, 8}, {11103}},
        {"start fails 11", E_FAIL, 11, {}, {11100}},
        {"start fails 10", E_FAIL, 10, {}, {5031}},
        {"start fails 9", E_FAIL, 9, {}, {11112}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(kOutputWave);
        rig.controller.SetOutputFolder(rig.hives.Root().string() + "/out");
        rig.device->results["StartMastering"] = c.start;
        rig.device->lastError = c.error;
        CBWOutputFileWorker worker(rig.ui);
        worker.SetControllerOutput(&rig.controller);
        ASSERT_TRUE(StartRun(worker));
        if (SUCCEEDED(c.start)) {
            rig.UntilStarted(1);
            for (const int32_t code : c.notices)
                worker.OnOutputNotify(code);
        }
        rig.Until([&] { return worker.IsWorking() == 0; });
        worker.EndFileWorkerThread();
        EXPECT_EQ(rig.ui.Asked(), c.asked);
        EXPECT_EQ(rig.Count("FlushMastering"), 1);
    }
}

// A failed file run's message comes after the flush and names the files that the flush
// removed; a run whose files stay (only their registration failed) names none.
TEST(OutputWorkers, AFailedFileRunsMessageNamesTheFilesItsFlushRemoved)
{
    struct Case {
        int32_t error;
        std::vector<std::string> removed;
        std::string text;
    };
    const std::vector<Case> cases = {
        {1, {"/out/01-One.wav", "/out/02-Two.wav"}, "text 11103\n\ntext 11136\n/out/01-One.wav\n/out/02-Two.wav"},
        {3, {"/out/01-One.wav"}, "text 11115\n\ntext 11136\n/out/01-One.wav"},
        {2, {}, "text 11118"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Rig rig(kOutputWave);
        rig.controller.SetOutputFolder(rig.hives.Root().string() + "/out");
        rig.device->lastError = c.error;
        rig.device->removed = c.removed;
        CBWOutputFileWorker worker(rig.ui);
        worker.SetControllerOutput(&rig.controller);
        ASSERT_TRUE(StartRun(worker));
        rig.UntilStarted(1);
        worker.OnOutputNotify(4);
        worker.OnOutputNotify(8);
        rig.Until([&] { return worker.IsWorking() == 0; });
        worker.EndFileWorkerThread();
        EXPECT_EQ(rig.ui.texts, std::vector<std::string>{c.text});
        std::vector<std::string> calls;
        {
            std::lock_guard lock(rig.device->callLock);
            calls = rig.device->calls;
        }
        const auto flush = std::find(calls.begin(), calls.end(), "FlushMastering");
        const auto asked = std::find(calls.begin(), calls.end(), "GetRemovedFiles");
        ASSERT_NE(flush, calls.end());
        ASSERT_NE(asked, calls.end());
        EXPECT_LT(flush - calls.begin(), asked - calls.begin());
    }
}

// A run whose DSD went above PCM full scale tells the user at its end how many samples
// were clipped: a file run in its closing box, a disc run before the disc's own end.
TEST(OutputWorkers, ARunThatClippedSaysHowManySamplesAtItsEnd)
{
    {
        Rig rig(kOutputWave);
        rig.controller.SetOutputFolder(rig.hives.Root().string() + "/out");
        rig.device->clipped = 5000000000; // more than 32 bits hold
        CBWOutputFileWorker worker(rig.ui);
        worker.SetControllerOutput(&rig.controller);
        ASSERT_TRUE(StartRun(worker));
        rig.UntilStarted(1);
        for (const int32_t code : {4, 6, 5})
            worker.OnOutputNotify(code);
        rig.Until([&] { return worker.IsWorking() == 0; });
        worker.EndFileWorkerThread();
        EXPECT_EQ(rig.ui.texts, std::vector<std::string>{"text 11017\n\nclipped 5000000000"});
    }
    {
        Rig rig(kOutputCdr);
        Divide(rig, 700.0 * 1024 * 1024);
        rig.device->clipped = 17;
        CBWOutputCdrWorker worker(rig.ui);
        worker.SetControllerOutput(&rig.controller);
        ASSERT_TRUE(StartRun(worker));
        rig.UntilStarted(1);
        worker.OnOutputNotify(4);
        worker.OnOutputNotify(10);
        rig.Until([&] { return worker.IsWorking() == 0; });
        worker.EndCdrWorkerThread();
        EXPECT_EQ(rig.ui.Asked(), (std::vector<uint32_t>{11137, 11015, 11113}));
        ASSERT_FALSE(rig.ui.texts.empty());
        EXPECT_EQ(rig.ui.texts[0], "clipped 17");
    }
}
