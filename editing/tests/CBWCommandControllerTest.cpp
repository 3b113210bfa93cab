/*
 * Checks a command history by running scripted commands through it and comparing four things after
 * a step: the returned HRESULT, the journal of calls the commands received, the sizes and top
 * names of both stacks, and what an observer heard. The commands write into the fixture's journal
 * and the observer into its own log, and Fixture::Prepare empties both, so that the expected
 * strings cover only the step under test. Some notifications are posted rather than called
 * directly; they reach the observer when the message loop is pumped or the next command starts.
 * The later tests deal with that timing, with suspended observers and with a destroyed message
 * target.
 */
#include "editing/commands/CBWCommandController.h"

#include "editing/tests/CommandTestSupport.h"
#include "shell/stage/RegisteredMessages.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// A scripted command: logs what the history does with it into a shared journal.
class ScriptCommand final : public CBWCommand {
public:
    // The name is set from m_id because id has been moved from by then. The journal is only
    // pointed to and must outlive the command, whose destructor still writes into it.
    ScriptCommand(std::string id, std::string* journal) : m_id(std::move(id)), m_journal(journal) { SetName(m_id); }
    // Logging the destruction shows when the history lets go of a command and in which order:
    // "dropredo b; delete b" means the drop call came first.
    ~ScriptCommand() override { Log("delete"); }

    HRESULT doResult = S_OK;
    HRESULT undoResult = S_OK;
    int kind = kKindUndoable;
    bool throwInDo = false;
    double postTime = -1;                // >= 0: Do reports a boundary added there
    std::function<void()> duringUndo;    // runs inside Undo

    // The call is logged before anything can go wrong, so a failing or throwing Do still leaves
    // "do x" in the journal. The fault comes before the report to the observers, and doResult
    // counts only if that report succeeded.
    HRESULT Do() override
    {
        Log("do");
        if (throwInDo)
            throw std::runtime_error("fault");
        if (postTime >= 0) {
            // The failure becomes Do's own result; that is how a post to a destroyed target makes
            // Execute fail.
            const HRESULT hr = View().OnTrackBoundaryAdded(postTime);
            if (FAILED(hr))
                return hr;
        }
        return doResult;
    }
    HRESULT Undo() override
    {
        Log("undo");
        // Calling an empty std::function would throw, so the hook is optional.
        if (duringUndo)
            duringUndo();
        return undoResult;
    }
    int GetKind() const override { return kind; }
    std::string GetClassName() const override { return "ScriptCommand"; }
    HRESULT OnDroppedFromUndo() override
    {
        Log("dropundo");
        return S_OK;
    }
    HRESULT OnDroppedFromRedo() override
    {
        Log("dropredo");
        return E_FAIL; // nobody reads it
    }

private:
    // Entries are joined by "; " with the verb before the id, as in "do x; dropredo b".
    void Log(const std::string& what) { *m_journal += (m_journal->empty() ? "" : "; ") + what + " " + m_id; }
    std::string m_id;
    std::string* m_journal;
};

// The journal is declared before the controller and is therefore destroyed after it: commands
// still held by the history log their deletion while the string exists.
struct Fixture {
    std::string journal;
    CBWCommandController controller;
    RecordingView view;

    Fixture() { (void)controller.AddView(&view); }
    // The setup runs on the concrete type before the command is returned as a plain CBWCommand,
    // because its script fields are out of reach afterwards.
    std::unique_ptr<CBWCommand> Make(const std::string& id, std::function<void(ScriptCommand&)> setup = {})
    {
        auto command = std::make_unique<ScriptCommand>(id, &journal);
        if (setup)
            setup(*command);
        return command;
    }
    // Runs commands, then undoes `undone` of them; clears journal and log.
    void Prepare(const std::string& ids, int undone, int savePointAt = -1)
    {
        // One character is one command. The save point is counted from 1, so "abcd" with 2 saves
        // after b, and -1 never matches.
        int n = 0;
        for (char id : ids) {
            // A failed ASSERT leaves only Prepare; the calling test goes on.
            ASSERT_EQ(controller.Execute(Make(std::string(1, id))), S_OK);
            if (++n == savePointAt)
                (void)controller.SetSavePoint();
        }
        // Undone commands move to the redo stack: "abc" with one undone leaves a and b to undo and
        // c to redo.
        for (int i = 0; i < undone; ++i)
            ASSERT_EQ(controller.Undo(), S_OK);
        journal.clear();
        view.log.clear();
    }
    // Puts the count and the top command's name together without a blank: "undo 2x redo 1b saved 0
    // modified" means two commands to undo with x on top, one to redo, a save point at size 0 and
    // unsaved changes.
    std::string State() const
    {
        std::string undoName, redoName;
        controller.GetUndoName(undoName);
        controller.GetRedoName(redoName);
        return "undo " + std::to_string(controller.GetUndoCount()) + undoName + " redo " +
               std::to_string(controller.GetRedoCount()) + redoName + " saved " +
               std::to_string(controller.GetSavedUndoSize()) + (controller.IsModified() ? " modified" : "");
    }
};

// Each case starts from a new fixture, brings the stacks into the given state, takes one step and
// compares the outcome as text. A new rule of the history needs only a new row.
TEST(CBWCommandController, HistoryStateMachine)
{
    struct Case {
        const char* what;
        const char* done;  // commands executed first
        int undone;        // then undone
        int savePointAt;   // save point after this many executions (-1 none)
        // The second parameter receives the command a step executed; steps that create none leave
        // it null.
        std::function<HRESULT(Fixture&, std::unique_ptr<CBWCommand>& back)> step;
        HRESULT result;
        const char* journal;
        const char* state;
        const char* told;
        // True where Execute failed and left the command in the caller's pointer instead of taking
        // or deleting it.
        bool handedBack = false;
    };
    // The setup is captured by value because the returned lambda outlives this call. Execute gets
    // the pointer as an lvalue, so a refused command can stay in it.
    auto execute = [](std::function<void(ScriptCommand&)> setup) {
        return [setup](Fixture& f, std::unique_ptr<CBWCommand>& back) {
            back = f.Make("x", setup);
            return f.controller.Execute(back);
        };
    };
    // Adapts a parameterless controller method to the signature of a step.
    auto run = [](HRESULT (CBWCommandController::*op)()) {
        return [op](Fixture& f, std::unique_ptr<CBWCommand>&) { return (f.controller.*op)(); };
    };
    // In the first row "ab" with one undone leaves a to undo and b to redo. Executing x puts it on
    // top of a and drops b, giving "undo 2x redo 0"; size 2 differs from the saved 0, hence
    // "modified". The discard rows expect no "undo b": the command is dropped without being
    // undone.
    const Case cases[] = {
        {"kind 1 is kept and drops the redo stack", "ab", 1, -1, execute({}), S_OK,
         "do x; dropredo b; delete b", "undo 2x redo 0 saved 0 modified", "executed"},
        {"kind 0 is deleted, then the redo stack goes", "ab", 1, -1, execute([](ScriptCommand& c) { c.kind = 0; }),
         S_OK, "do x; delete x; dropredo b; delete b", "undo 1a redo 0 saved 0 modified", "executed"},
        {"kind 2 clears both stacks", "abc", 1, 2, execute([](ScriptCommand& c) { c.kind = 2; }), S_OK,
         "do x; dropundo a; delete a; dropundo b; delete b; dropredo c; delete c; delete x", "undo 0 redo 0 saved 0",
         "executed"},
        {"kind 3 after Do is refused and handed back", "a", 0, -1, execute([](ScriptCommand& c) { c.kind = 3; }),
         E_INVALIDARG, "do x", "undo 1a redo 0 saved 0 modified", "", true},
        {"a failed Do keeps nothing and tells nobody", "a", 1, -1,
         execute([](ScriptCommand& c) { c.doResult = E_ABORT; }), E_ABORT, "do x", "undo 0 redo 1a saved 0", "",
         true},
        {"a throwing Do", "", 0, -1, execute([](ScriptCommand& c) { c.throwInDo = true; }), E_UNEXPECTED, "do x",
         "undo 0 redo 0 saved 0", "", true},
        {"null command", "", 0, -1,
         [](Fixture& f, std::unique_ptr<CBWCommand>&) { return f.controller.Execute(std::unique_ptr<CBWCommand>()); },
         E_INVALIDARG, "", "undo 0 redo 0 saved 0", ""},
        {"undo", "ab", 0, -1, run(&CBWCommandController::Undo), S_OK, "undo b", "undo 1a redo 1b saved 0 modified",
         "undone"},
        {"undo on an empty stack", "a", 1, -1, run(&CBWCommandController::Undo), E_FAIL, "",
         "undo 0 redo 1a saved 0", ""},
        {"redo", "ab", 2, -1, run(&CBWCommandController::Redo), S_OK, "do a", "undo 1a redo 1b saved 0 modified",
         "redone"},
        {"redo on an empty stack", "a", 0, -1, run(&CBWCommandController::Redo), E_FAIL, "",
         "undo 1a redo 0 saved 0 modified", ""},
        {"discard last", "ab", 0, -1, run(&CBWCommandController::DiscardLast), S_OK, "dropredo b; delete b",
         "undo 1a redo 0 saved 0 modified", "executed"},
        {"discard last on an empty history still tells", "", 0, -1, run(&CBWCommandController::DiscardLast), E_FAIL,
         "", "undo 0 redo 0 saved 0", "executed"},
        {"clear history", "abc", 1, 1,
         [](Fixture& f, std::unique_ptr<CBWCommand>&) {
             // The mark is set first to show that clearing the history removes it too, together
             // with the saved size of 1.
             f.controller.SetModified(true);
             f.controller.ClearHistory();
             return S_OK;
         },
         S_OK, "dropundo a; delete a; dropundo b; delete b; dropredo c; delete c", "undo 0 redo 0 saved 0",
         "cleared"},
        {"revert undoes to the save point", "abcd", 0, 2, run(&CBWCommandController::RevertToSavePoint), S_OK,
         "undo d; undo c", "undo 2b redo 2c saved 2", ""},
        {"revert redoes to the save point", "abcd", 2, 4, run(&CBWCommandController::RevertToSavePoint), S_OK,
         "do c; do d", "undo 4d redo 0 saved 4", ""},
        {"revert past an empty redo stack", "abc", 1, 3,
         [](Fixture& f, std::unique_ptr<CBWCommand>&) {
             // Builds a save point that cannot be reached: y is executed, saved at size 1 and then
             // discarded, which leaves nothing on the redo stack. Reverting from size 0 to 1 would
             // need a redo and fails.
             f.controller.ClearHistory();
             (void)f.controller.Execute(f.Make("y"));
             (void)f.controller.SetSavePoint();
             (void)f.controller.DiscardLast();
             f.journal.clear();
             f.view.log.clear();
             // saved size 1, nothing to redo
             return f.controller.RevertToSavePoint();
         },
         E_FAIL, "", "undo 0 redo 0 saved 1 modified", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.Prepare(c.done, c.undone, c.savePointAt);
        // Declared after the fixture and so destroyed before it: a handed-back command logs its
        // deletion while the journal exists, but after the comparison below. The expected text is
        // therefore "do x" without "delete x".
        std::unique_ptr<CBWCommand> back;
        EXPECT_EQ(c.step(f, back), c.result);
        EXPECT_EQ(back != nullptr, c.handedBack);
        EXPECT_EQ(f.journal, c.journal);
        EXPECT_EQ(f.State(), c.state);
        EXPECT_EQ(f.view.Take(), c.told);
    }
}

// With three commands saved, two undos leave size 1 and count as a change, and two redos bring
// back size 3 and a clean state. The size alone stops being enough once a new command has dropped
// the saved ones from the redo stack.
TEST(CBWCommandController, ModifiedComparesSizesUntilTheSavedStateIsDropped)
{
    Fixture f;
    f.Prepare("abc", 0, 3);
    EXPECT_FALSE(f.controller.IsModified());
    ASSERT_EQ(f.controller.Undo(), S_OK);
    ASSERT_EQ(f.controller.Undo(), S_OK);
    EXPECT_TRUE(f.controller.IsModified());
    ASSERT_EQ(f.controller.Redo(), S_OK);
    ASSERT_EQ(f.controller.Redo(), S_OK);
    EXPECT_FALSE(f.controller.IsModified()) << "back at the save point";
    ASSERT_EQ(f.controller.Undo(), S_OK);
    ASSERT_EQ(f.controller.Undo(), S_OK);
    // Drops b and c, so the saved state of three commands can no longer be reached by undo or
    // redo.
    ASSERT_EQ(f.controller.Execute(f.Make("d")), S_OK);
    EXPECT_EQ(f.State(), "undo 2d redo 0 saved 3 modified");
    // As many commands as were saved, but not the saved ones: still a change.
    ASSERT_EQ(f.controller.Execute(f.Make("e")), S_OK);
    EXPECT_TRUE(f.controller.IsModified());
    (void)f.controller.SetSavePoint();
    EXPECT_FALSE(f.controller.IsModified());

    f.controller.SetModified(true); // a change no command records
    ASSERT_EQ(f.controller.Undo(), S_OK);
    ASSERT_EQ(f.controller.Redo(), S_OK);
    // The size is back at the saved one, yet the mark set by hand stays until the next save point.
    EXPECT_TRUE(f.controller.IsModified());
    (void)f.controller.SetSavePoint();
    EXPECT_FALSE(f.controller.IsModified());
}

TEST(CBWCommandController, ObserverListsSuspendAndResume)
{
    CBWCommandController controller;
    // The prefixes tell the logs of the three observers apart.
    RecordingView a("a"), b("b"), c("c");
    std::vector<std::string> log;
    (void)controller.AddView(&a);
    (void)controller.AddView(nullptr); // skipped
    (void)controller.AddView(&b);
    (void)controller.AddView(&a); // duplicates allowed
    EXPECT_EQ(controller.RemoveView(&c), E_INVALIDARG);
    (void)controller.GetCommandView().OnFadeSet(1, 2, 3);
    EXPECT_EQ(a.Take(), "a:fade 1 2 3; a:fade 1 2 3");
    EXPECT_EQ(b.Take(), "b:fade 1 2 3");

    (void)controller.SuspendViews();
    (void)controller.SuspendViews(); // an empty list changes nothing
    (void)controller.AddView(&c);    // lost at resume
    (void)controller.GetCommandView().OnChannelCountSet(6);
    // Only the list made during the suspension hears this. That a and b missed it shows below,
    // where their logs hold nothing but "cleared".
    EXPECT_EQ(c.Take(), "c:channels 6");
    (void)controller.ResumeViews();
    // Removes one entry only, so a stays registered once and is told once from here on.
    EXPECT_EQ(controller.RemoveView(&a), S_OK); // the first of the two
    (void)controller.GetCommandView().OnHistoryCleared();
    EXPECT_EQ(a.Take(), "a:cleared");
    EXPECT_EQ(b.Take(), "b:cleared");
    EXPECT_EQ(c.Take(), "");
}

TEST(CBWCommandController, PostedNotificationsArriveAfterTheCommandReturned)
{
    Fixture f;
    ASSERT_EQ(f.controller.Execute(f.Make("a", [](ScriptCommand& c) { c.postTime = 4410; })), S_OK);
    // The boundary reported by Do was posted and is still in the queue; the end of the command is
    // told directly.
    EXPECT_EQ(f.view.Take(), "executed");
    CBWCommandView& relay = f.controller.GetCommandView();
    (void)relay.OnMetaDataSet({1, 3}, {"t1", "t3"}, {"a1", "a3"}, {"g1", "g3"});
    (void)relay.OnOfflineEffectApplied(-1);
    (void)relay.OnTrackBoundaryRemoved(7); // synchronous, so it comes first
    EXPECT_EQ(f.view.Take(), "removed 7");
    PumpMessages();
    // Posted records arrive in the order of posting, starting with the one from Do.
    EXPECT_EQ(f.view.Take(), "added 4410; metadata 1=t1/a1/g1 3=t3/a3/g3; offline -1");

    // A record of another name reaches nobody.
    auto odd = std::make_unique<TBWCommandNotify>();
    odd->name = "addtrackboundary";
    // The post itself has to succeed, otherwise the empty log below would say nothing about the
    // record's name.
    ASSERT_TRUE(platform::PostMessage(f.controller.GetWindow(), g_msgBWCommandControllerNotify, 0, 0,
                                      std::move(odd)));
    PumpMessages();
    EXPECT_EQ(f.view.Take(), "");

    // From another thread: still delivered on this one.
    std::thread worker([&] { (void)relay.OnTrackBoundaryAdded(1); });
    // After the join the post is certainly done, so an empty log means that delivery waits for
    // this thread's pump.
    worker.join();
    EXPECT_EQ(f.view.Take(), "");
    PumpMessages();
    EXPECT_EQ(f.view.Take(), "added 1");
}

// A record still on its way when the next command starts reaches the observers before
// that command runs, once: Execute, Undo and Redo each deliver what is pending first,
// whichever thread posted it, and the message handled later adds nothing.
TEST(CBWCommandController, ARecordStillOnItsWayArrivesBeforeTheNextCommandRuns)
{
    struct Case {
        const char* name;
        std::function<HRESULT(Fixture&)> next;
        const char* told; // the whole log after the next step and the message loop
    };
    const Case cases[] = {
        {"execute", [](Fixture& f) { return f.controller.Execute(f.Make("b")); }, "added 4410; executed"},
        {"undo", [](Fixture& f) { return f.controller.Undo(); }, "added 4410; undone"},
        {"redo after an undo",
         [](Fixture& f) {
             const HRESULT hr = f.controller.Undo();
             // The pending record is delivered by the Undo, so the Redo finds none and the
             // boundary is told once, at the front.
             return FAILED(hr) ? hr : f.controller.Redo();
         },
         "added 4410; undone; redone"},
    };
    for (const Case& c : cases) {
        for (bool fromWorker : {false, true}) {
            Fixture f;
            ASSERT_EQ(f.controller.Execute(f.Make("a")), S_OK);
            // Removes the "executed" of the preparing command, which the expected text does not
            // contain.
            f.view.log.clear();
            if (fromWorker) {
                std::thread worker([&] { (void)f.controller.GetCommandView().OnTrackBoundaryAdded(4410); });
                worker.join();
            } else {
                (void)f.controller.GetCommandView().OnTrackBoundaryAdded(4410);
            }
            EXPECT_TRUE(f.view.log.empty()) << c.name << ": posted, not yet delivered";
            ASSERT_EQ(c.next(f), S_OK) << c.name;
            PumpMessages();
            EXPECT_EQ(f.view.Take(), c.told) << c.name << (fromWorker ? ", from a worker" : "");
        }
    }
}

// The save point lies at size 0, so reverting undoes a. Its Undo pumps the queue, which makes the
// boundary posted by Do arrive while the observers are to hear nothing. The record is used up
// there and does not turn up later.
TEST(CBWCommandController, RevertTellsNobodyEvenOfARecordArrivingMeanwhile)
{
    Fixture f;
    ASSERT_EQ(f.controller.SetSavePoint(), S_OK);
    ASSERT_EQ(f.controller.Execute(f.Make("a", [](ScriptCommand& c) {
        c.postTime = 5;
        c.duringUndo = [] { PumpMessages(); };
    })),
              S_OK);
    f.view.log.clear();
    ASSERT_EQ(f.controller.RevertToSavePoint(), S_OK); // the record posted by Do arrives inside Undo
    PumpMessages();
    EXPECT_EQ(f.view.Take(), "");
    // Redo runs Do again, which posts a new record; it arrives after "redone".
    ASSERT_EQ(f.controller.Redo(), S_OK);
    PumpMessages();
    EXPECT_EQ(f.view.Take(), "redone; added 5");
}

// Once the window is destroyed, posting fails. Do returns that failure, Execute passes it on and
// the command stays with the caller, while the relay reports the same error when called directly.
TEST(CBWCommandController, APostToAGoneTargetFailsTheStep)
{
    Fixture f;
    f.controller.DestroyWindow();
    std::unique_ptr<CBWCommand> command = f.Make("a", [](ScriptCommand& c) { c.postTime = 1; });
    EXPECT_EQ(f.controller.Execute(command), E_FAIL);
    EXPECT_NE(command, nullptr);
    EXPECT_EQ(f.controller.GetCommandView().OnMetaDataSet({1}, {"t"}, {"a"}, {"g"}), E_FAIL);
    EXPECT_EQ(f.controller.GetCommandView().OnOfflineEffectApplied(0), E_FAIL);
    PumpMessages();
    EXPECT_EQ(f.view.Take(), "");
}

} // namespace
