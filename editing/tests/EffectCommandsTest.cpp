/*
 * Runs the realtime and offline effect commands over a small model and compares its state after
 * execute, undo and redo. The realtime command copies a source chain into elements; the offline
 * one processes the sound into a new file and moves the element's reference to it. An offline run
 * finishes after Execute has returned, so the tests pump messages until the end callback sets its
 * flag. Views are checked through the text of the notices they received.
 */
#include "editing/commands/CBWCmdSeEffect.h"
#include "editing/commands/CBWCommandController.h"
#include "editing/tests/CommandTestSupport.h"
#include "editing/tests/ModelFixture.h"
#include "model/buffers/CMtSampleData.h"
#include "model/formats/tests/FakeEffectHost.h"

#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Chains of the model tests' fake: a copy takes the source's units with their
// settings and bypass.
class FakeChains final : public IBWEffectChains {
public:
    // Tells chains newly created from existing ones that were refilled.
    int made = 0;
    std::unique_ptr<CMtRealtimeEffect> CreateChain(const CMtEffectHostIdentity& host) override
    {
        EXPECT_EQ(host.name, "QVLD");
        ++made;
        return std::make_unique<FakeChain>();
    }
    HRESULT CopyFrom(CMtRealtimeEffect& target, CMtRealtimeEffect& source) override
    {
        auto* to = dynamic_cast<FakeChain*>(&target);
        auto* from = dynamic_cast<FakeChain*>(&source);
        if (to == nullptr || from == nullptr)
            return E_INVALIDARG;
        // The target's old units must go first, or the element that already had "old" would end
        // with three units instead of "eq inflator ".
        to->units.clear();
        for (const auto& unit : from->units) {
            const auto& u = static_cast<const FakeUnit&>(*unit);
            to->Add(u.descriptor.m_nKind, u.settings).bypass = u.bypass;
        }
        to->bypass = from->bypass;
        return S_OK;
    }
};

// An element without a chain gives "none" and one with an empty chain gives "", so undo can be
// shown to remove the chain itself. Each unit is followed by a space, the last one too.
std::string Units(CMtSoundElement& element)
{
    auto* chain = dynamic_cast<FakeChain*>(element.GetEffect());
    if (chain == nullptr)
        return "none";
    std::string out;
    for (const auto& unit : chain->units)
        out += static_cast<const FakeUnit&>(*unit).settings + " ";
    return out;
}

TEST(CBWCmdSeRealtimeEffect, ElementsGetACopyOfTheChainAndUndoTakesANewChainAway)
{
    ModelFixture song;
    song.AddElement("a.wav", 2000);
    song.AddElement("b.wav", 2000);
    CMtSoundElement& plain = *song.manager->GetElement(0, 0);
    CMtSoundElement& withChain = *song.manager->GetElement(1, 0);
    auto own = std::make_unique<FakeChain>();
    own->Add(2, "old");
    // Kept to compare addresses later: the command must leave this object in place through execute
    // and undo.
    FakeChain* ownChain = own.get();
    withChain.SetEffect(std::move(own));
    FakeChain source;
    source.Add(2, "eq");
    source.Add(3, "inflator").bypass = true;

    FakeChains chains;
    CBWCommandController controller;
    RecordingView view;
    (void)controller.AddView(&view);
    auto command = std::make_unique<CBWCmdSeRealtimeEffect>(chains, &source, CMtEffectHostIdentity{"Quenvar", "QVLD", 1});
    command->AddTarget(&plain);
    command->AddTarget(&withChain);
    ASSERT_EQ(controller.Execute(std::move(command)), S_OK);
    EXPECT_EQ(Units(plain), "eq inflator ");
    EXPECT_EQ(Units(withChain), "eq inflator ");
    EXPECT_EQ(withChain.GetEffect(), ownChain); // the element's own chain is rebuilt, not replaced
    // Of the two targets just the plain one lacked a chain, so one was made.
    EXPECT_EQ(chains.made, 1);
    EXPECT_EQ(view.Take(), "realtime -1; executed");

    ASSERT_EQ(controller.Undo(), S_OK);
    EXPECT_EQ(Units(plain), "none");
    EXPECT_EQ(withChain.GetEffect(), ownChain);
    EXPECT_EQ(view.Take(), "realtime -1; undone");
    ASSERT_EQ(controller.Redo(), S_OK);
    EXPECT_NE(plain.GetEffect(), nullptr);
    // Undo gave up the chain it took away, so redo asks for another one and the count rises to 2.
    // Pointers to the first chain must not be kept across an undo.
    EXPECT_EQ(chains.made, 2);
    EXPECT_EQ(view.Take(), "realtime -1; redone");
    // Elements without fades have none after the edit, its undo and its redo: the project
    // file holds no empty envelope for them.
    EXPECT_EQ(plain.GetEnvelope(), nullptr);
    EXPECT_EQ(withChain.GetEnvelope(), nullptr);
    ASSERT_EQ(controller.Undo(), S_OK);
    EXPECT_EQ(plain.GetEnvelope(), nullptr);
    EXPECT_EQ(withChain.GetEnvelope(), nullptr);
}

// Halves the sound; refuses the elements it is told to, fails when asked.
class HalfJob final : public CMtOfflineEffect {
public:
    std::set<CMtSoundElement*> refuse;
    bool fail = false;
    HRESULT AddTarget(CMtSoundElement* element) override
    {
        // The refusal leaves the element out of the job; the command is expected to carry on with
        // the others.
        return refuse.count(element) != 0 ? E_INVALIDARG : CMtOfflineEffect::AddTarget(element);
    }
    HRESULT Process(CMtSampleData&, CMtSampleData&, uint32_t frames, uint32_t* done) override
    {
        *done = frames;
        return S_OK;
    }
    HRESULT ProcessRange(CMtSoundSource& source, CMtSoundSource& target, double mediaStart,
                         double mediaEnd) override
    {
        // Comes before the first read, so a failed run has written nothing to the target.
        if (fail)
            return E_ABORT;
        // Both ends belong to the range: 0 to 1999 is 1999 - 0 + 1 = 2000 frames.
        const auto frames = static_cast<uint32_t>(mediaEnd - mediaStart + 1);
        CMtSampleData block(source.GetChannelCount(), frames);
        uint32_t read = 0, written = 0;
        if (FAILED(source.Read(block, frames, &read)))
            return E_FAIL;
        block.ApplyGain(0.5f);
        // Writes the frames really read, which can be fewer than were asked for at the end of a
        // source.
        return target.Write(block, read, &written);
    }
};

// Collects what a run reports. The two atomics are there because Run polls while the job may be
// working on another thread.
class RunEnd final : public CMtOfflineEffectCallback {
public:
    std::atomic<int> progress{0};
    std::atomic<bool> ended{false};
    HRESULT result = S_OK;
    std::string seenOnEnd;
    std::function<std::string()> look;
    HRESULT OnStart(double) override { return S_OK; }
    HRESULT OnProgress(double, double) override
    {
        ++progress;
        return S_OK;
    }
    HRESULT OnEnd(HRESULT hr) override
    {
        result = hr;
        // The model is looked at inside the callback, to show that the command had finished its
        // bookkeeping before it reported the end.
        if (look)
            seenOnEnd = look();
        // Set last, so whoever sees the flag also finds the result and the text complete.
        ended = true;
        return S_OK;
    }
};

// Two elements of 2000 frames with the job and the callback beside them. The controller is
// declared last and so destroyed first, along with the commands it holds, which point to the job
// and the callback.
struct Offline : ModelFixture {
    Offline()
    {
        AddElement("a.wav", 2000);
        AddElement("b.wav", 2000);
        (void)controller.AddView(&view);
        end.look = [this] { return Dump(); };
    }
    void Run(bool fail)
    {
        job.fail = fail;
        // The second element is refused in each run, so every run has one processed and one
        // untouched element.
        job.refuse.insert(manager->GetElement(1, 0));
        auto command = std::make_unique<CBWCmdSeOfflineEffect>(&job, &end, manager);
        command->SetSoundDirectory(project.GetSoundDirectory());
        command->SetJobProperty("CBWEffectNormalize", 80);
        command->AddTarget(manager->GetElement(0, 0));
        command->AddTarget(manager->GetElement(1, 0));
        ASSERT_EQ(controller.Execute(std::move(command)), S_OK);
        // A limit of 60 seconds turns a run that does not end into a failed check instead of a
        // hang.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!end.ended && std::chrono::steady_clock::now() < limit) {
            PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(end.ended);
        // Takes in what was still queued when the end was reported, so the view's notices are
        // complete before a test reads them.
        PumpMessages();
    }
    HalfJob job; // outlives the command
    RunEnd end;
    RecordingView view;
    CBWCommandController controller;
};

TEST(CBWCmdSeOfflineEffect, ARunMovesOneFileReferenceEachWay)
{
    Offline o;
    const std::string before = o.Dump();
    o.Run(false);
    std::string processed;
    ASSERT_EQ(o.manager->GetElement(0, 0)->GetSoundSource()->GetPlayFileName(processed), S_OK);
    EXPECT_EQ(o.end.result, S_OK);
    EXPECT_NE(processed, "a.wav");
    // The new file is added to the list that Dump prints, so its reference count shows up as well.
    o.AddFile(processed);
    const std::string after = o.Dump();
    // A refused target keeps its file and gets no property.
    EXPECT_EQ(after, "E [0-1999 CBWEffectNormalize=80 a(1).wav] [2000-3999 b.wav] | O 0-1999 2000-3999 | S 0-1999 "
                     "// 2000-3999 // | C 2/2 | F a.wav:0 b.wav:1 a(1).wav:1");
    // The dump in the callback was taken before the new file joined the list, so its entry is
    // appended to make the two texts comparable.
    EXPECT_EQ(o.end.seenOnEnd + " " + processed + ":1", after); // the bookkeeping came before the end
    EXPECT_EQ(o.view.Take(), "executed; offline -1");

    ASSERT_EQ(o.controller.Undo(), S_OK);
    // The reference counts are compared after the queue has been worked off, as the offline notice
    // may still be waiting in it.
    PumpMessages();
    EXPECT_EQ(o.Dump(), "E [0-1999 a.wav] [2000-3999 b.wav] | O 0-1999 2000-3999 | S 0-1999 // 2000-3999 // | C 2/2 "
                        "| F a.wav:1 b.wav:1 a(1).wav:0");
    EXPECT_EQ(o.view.Take(), "undone; offline -1");
    ASSERT_EQ(o.controller.Redo(), S_OK);
    PumpMessages();
    EXPECT_EQ(o.Dump(), after);
    ASSERT_EQ(o.controller.Undo(), S_OK); // the copies kept by the first undo go first
    EXPECT_EQ(o.Dump(), before + " a(1).wav:0");
}

TEST(CBWCmdSeOfflineEffect, AFailedRunChangesNothingAndStillEnds)
{
    Offline o;
    const std::string before = o.Dump();
    // Execute succeeds even here, since it merely starts the run; the failure arrives through the
    // end callback as E_ABORT.
    o.Run(true);
    EXPECT_EQ(o.end.result, E_ABORT);
    EXPECT_EQ(o.Dump(), before);
    // The view hears of the end as after a good run, so it can leave its busy state although the
    // model is unchanged.
    EXPECT_EQ(o.view.Take(), "executed; offline -1");
}

} // namespace
