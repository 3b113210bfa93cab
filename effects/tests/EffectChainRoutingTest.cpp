/*
 * Runs effect chains on marked samples and checks which node each pin is linked to, which input
 * channel and which sum of unit offsets arrive at each output, and how the buffers are used. Add
 * and Absent build chains of TestUnits, ResetPins links them, and Process then runs a block. A
 * table drives the pin layouts; separate tests cover failing units, extra channels, list
 * operations and the unit limit. The global operator new is replaced so that AllocationsDuring can
 * show that a warmed-up chain leaves the heap alone.
 */
#include "effects/chain/CEffectChain.h"
#include "effects/effect-list/CEffectListManager.h"
#include "effects/tests/TestUnits.h"
#include "model/buffers/CMtSampleData.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

// Counts allocations while a test asks for it.
namespace {
// Both start from constant values, so operator new can already read them while other globals, such
// as kCases, are still being built.
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
} // namespace

// The replacements pair malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, but operator new has to return a real pointer, so a size of 0
    // asks for 1 byte.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The allocations made while run runs.
int AllocationsDuring(const std::function<void()>& run)
{
    // The std::function argument is built before counting starts, so its own storage is not
    // counted. Callers keep their results in locals and check them afterwards, because a gtest
    // check inside run could allocate.
    g_allocations = 0;
    g_counting = true;
    run();
    g_counting = false;
    return g_allocations.load();
}

constexpr int kFrames = 16;

float Marker(int channel, int frame)
{
    // Channel 3, frame 5 gives 3005. Markers plus the units' offsets stay small whole numbers that
    // a float holds exactly, which lets the tests compare with EXPECT_EQ.
    return static_cast<float>(channel * 1000 + frame);
}

// Links of each node by order: "T:<outputs>/<inputs> 0:..." with T for the terminal,
// the unit index, - for none.
std::string DescribeLinks(const CEffectChain& chain)
{
    std::string text;
    for (int n = -1; n < chain.GetUnitCount(); ++n) {
        const int node = n < 0 ? ChainTerminalIndex : n;
        text += (n < 0 ? std::string("T") : " " + std::to_string(n)) + ":";
        for (bool isInput : {false, true}) {
            if (isInput)
                text += "/";
            for (int c = 0; c < 6; ++c) {
                int link = -1;
                const HRESULT hr = isInput ? chain.GetInputLinkOf(node, c, &link) : chain.GetOutputLinkOf(node, c, &link);
                // x marks a refused query. The terminal is tested before link < 0, so it prints T
                // whatever the sign of its index is.
                text += FAILED(hr) ? "x" : link == ChainTerminalIndex ? "T" : link < 0 ? "-" : std::to_string(link);
            }
        }
    }
    return text;
}

// What one output channel must hold: the marker of source, or 0 for -1, plus offset. {1, 11} at
// frame 5 means 1005 + 11 = 1016.
struct Expected {
    int source; // input channel whose marker arrives, -1 for none
    float offset;
};

// setUp returns void because ASSERT_* leaves a function with a bare return; a failed one ends only
// setUp, not the test. Entries of output from outChannels on are not read.
struct RoutingCase {
    const char* name;
    std::function<void(CEffectChain&, std::vector<TestUnit*>&)> setUp;
    int inChannels;
    int outChannels;
    const char* links;
    std::array<Expected, 6> output;
};

// The reference stays good while the chain holds the unit. The check is EXPECT because ASSERT does
// not compile in a function that returns a value.
TestUnit& Add(CEffectChain& chain, std::vector<TestUnit*>& units, float add, int inputs = 6, int outputs = 6)
{
    auto unit = std::make_unique<TestUnit>(add, inputs, outputs);
    TestUnit& ref = *unit;
    EXPECT_EQ(chain.AddUnit(std::move(unit), nullptr), S_OK);
    units.push_back(&ref);
    return ref;
}

// Status 2 takes the pin out on both sides, so linking passes the unit by on this channel. It has
// to be set before the links are made.
void Absent(TestUnit& unit, int channel)
{
    (void)unit.SetPinStatus(true, channel, 2);
    (void)unit.SetPinStatus(false, channel, 2);
}

constexpr std::array<Expected, 6> Straight = {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}};

// The name is more than a label: PinLayoutsGiveTheirLinksAndOutputs searches it for "switched" and
// "same set C" to choose its steps, so a renamed case can run differently.
const RoutingCase kCases[] = {
    {"a new chain passes straight through", [](CEffectChain&, std::vector<TestUnit*>&) {}, 6, 6,
     "T:TTTTTT/TTTTTT", Straight},
    {"two inputs, six outputs", [](CEffectChain&, std::vector<TestUnit*>&) {}, 2, 6, "T:TTTTTT/TTTTTT",
     {{{0, 0}, {1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}}},
    {"a stereo unit in a six-channel chain",
     [](CEffectChain& c, std::vector<TestUnit*>& u) { Add(c, u, 1, 2, 2); }, 6, 6,
     "T:00TTTT/00TTTT 0:TT----/TT----", {{{0, 1}, {1, 1}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}}},
    {"a stereo unit, two inputs, six outputs",
     [](CEffectChain& c, std::vector<TestUnit*>& u) { Add(c, u, 1, 2, 2); }, 2, 6,
     "T:00TTTT/00TTTT 0:TT----/TT----", {{{0, 1}, {1, 1}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}}},
    {"A without channel 3, B with it",
     [](CEffectChain& c, std::vector<TestUnit*>& u) {
         // Channel 3 goes from the terminal straight to B, so it gains only 10 where the others
         // gain 1 + 10 = 11.
         Absent(Add(c, u, 1), 3);
         Add(c, u, 10);
     },
     6, 6, "T:000100/111111 0:111-11/TTT-TT 1:TTTTTT/000T00",
     {{{0, 11}, {1, 11}, {2, 11}, {3, 10}, {4, 11}, {5, 11}}}},
    {"a middle unit without channel 2 is skipped through set C",
     [](CEffectChain& c, std::vector<TestUnit*>& u) {
         // Unit 0 hands channel 2 directly to unit 2 (the 2 in 112111), giving 1 + 100 = 101 there
         // and 1 + 10 + 100 = 111 elsewhere.
         Add(c, u, 1);
         Absent(Add(c, u, 10), 2);
         Add(c, u, 100);
     },
     6, 6, "T:000000/222222 0:112111/TTTTTT 1:22-222/00-000 2:TTTTTT/110111",
     {{{0, 111}, {1, 111}, {2, 101}, {3, 111}, {4, 111}, {5, 111}}}},
    {"a switched-off input pin",
     [](CEffectChain& c, std::vector<TestUnit*>& u) {
         // With input pin 0 off the first unit reads silence there but still writes its output, so
         // channel 0 ends as 0 + 1 + 10 = 11. The case links its own pins, and the test leaves out
         // its ResetPins for it.
         Add(c, u, 1);
         Add(c, u, 10);
         ASSERT_EQ(c.ResetPins(), S_OK);
         ASSERT_EQ(c.SetPinStatusOf(0, true, 0, 0), S_OK);
         ASSERT_EQ(c.ResetPinsOfChannel(0), S_OK);
     },
     6, 6, "T:-00000/111111 0:111111/-TTTTT 1:TTTTTT/000000",
     {{{-1, 11}, {1, 11}, {2, 11}, {3, 11}, {4, 11}, {5, 11}}}},
    {"pins named R, L under AutoConnect",
     [](CEffectChain& c, std::vector<TestUnit*>& u) {
         // The names cross the inputs: output 0 carries input 1 and output 1 carries input 0. The
         // links look the same as for unnamed pins because they name nodes, not pins.
         Add(c, u, 1, 2, 2).NameInputs({"R", "L"});
         ASSERT_EQ(c.AutoConnect(), S_OK);
     },
     6, 6, "T:00TTTT/00TTTT 0:TT----/TT----", {{{1, 1}, {0, 1}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}}},
    {"the terminal's input pin 4 switched off zeroes output 4",
     [](CEffectChain& c, std::vector<TestUnit*>&) {
         ASSERT_EQ(c.ResetPins(), S_OK);
         ASSERT_EQ(c.SetPinStatusOf(ChainTerminalIndex, true, 4, 0), S_OK);
         ASSERT_EQ(c.ResetPinsOfChannel(4), S_OK);
     },
     6, 6, "T:TTTT-T/TTTT-T", {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {-1, 0}, {5, 0}}}},
    {"bypass copies inputs and zeroes outputs without one",
     [](CEffectChain& c, std::vector<TestUnit*>& u) {
         // The unit stays linked, yet its offset of 1 appears in no output; outputs 2 to 5 have no
         // input to copy and become 0.
         Add(c, u, 1);
         ASSERT_EQ(c.SetBypass(1), S_OK);
     },
     2, 6, "T:000000/000000 0:TTTTTT/TTTTTT", {{{0, 0}, {1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}}},
    {"terminal orders that differ from positions route by channel",
     [](CEffectChain& c, std::vector<TestUnit*>& u) {
         Absent(Add(c, u, 1), 2);
         ASSERT_EQ(c.SwapPinOrders(true, 2, 3), S_OK);
         ASSERT_EQ(c.SwapPinOrders(false, 4, 5), S_OK);
     },
     6, 6, "T:00T000/00T000 0:TT-TTT/TT-TTT", {{{0, 1}, {1, 1}, {2, 0}, {3, 1}, {4, 1}, {5, 1}}}},
    {"a unit between two skips reads and writes the same set C buffer",
     [](CEffectChain& c, std::vector<TestUnit*>& u) {
         // Channel 2 skips units 1 and 3, so it gathers 1 + 100 + 10000 = 10101, and unit 2 both
         // receives and sends it across a skip.
         Add(c, u, 1);
         Absent(Add(c, u, 10), 2);
         Add(c, u, 100);
         Absent(Add(c, u, 1000), 2);
         Add(c, u, 10000);
     },
     6, 6, "T:000000/444444 0:112111/TTTTTT 1:22-222/00-000 2:334333/110111 3:44-444/22-222 4:TTTTTT/332333",
     {{{0, 11111}, {1, 11111}, {2, 10101}, {3, 11111}, {4, 11111}, {5, 11111}}}},
    {"a unit between two skips with its outputs for them swapped hands both on whole",
     [](CEffectChain& c, std::vector<TestUnit*>& u) {
         // Channels 2 and 3 skip units 1 and 3 and cross once at unit 2, so each arrives in the
         // other's place with 1 + 100 + 10000. Were one overwritten before it is passed on, its
         // marker would be missing.
         Add(c, u, 1);
         TestUnit& second = Add(c, u, 10);
         Absent(second, 2);
         Absent(second, 3);
         ASSERT_EQ(Add(c, u, 100).SwapPinOrders(false, 2, 3), S_OK);
         TestUnit& fourth = Add(c, u, 1000);
         Absent(fourth, 2);
         Absent(fourth, 3);
         Add(c, u, 10000);
     },
     6, 6, "T:000000/444444 0:112211/TTTTTT 1:22--22/00--00 2:334433/110011 3:44--44/22--22 4:TTTTTT/332233",
     {{{0, 11111}, {1, 11111}, {3, 10101}, {2, 10101}, {4, 11111}, {5, 11111}}}},
};

TEST(EffectChainRoutingTest, PinLayoutsGiveTheirLinksAndOutputs)
{
    for (const RoutingCase& c : kCases) {
        CEffectChain chain("Vendor", "Host", 1);
        std::vector<TestUnit*> units;
        c.setUp(chain, units);
        if (std::string(c.name).find("switched") == std::string::npos) {
            ASSERT_EQ(chain.ResetPins(), S_OK);
        }
        EXPECT_EQ(DescribeLinks(chain), c.links) << c.name;

        CMtSampleData in(c.inChannels, kFrames);
        CMtSampleData out(c.outChannels, kFrames);
        for (int ch = 0; ch < c.inChannels; ++ch)
            for (int i = 0; i < kFrames; ++i)
                in.GetChannel(ch)[i] = Marker(ch, i);
        for (int ch = 0; ch < c.outChannels; ++ch)
            for (int i = 0; i < kFrames; ++i)
                out.GetChannel(ch)[i] = -7.0f; // anything the chain leaves shows
        uint32_t done = 0;
        ASSERT_EQ(chain.Process(in, out, kFrames, &done), S_OK) << c.name;
        EXPECT_EQ(done, static_cast<uint32_t>(kFrames)) << c.name;
        for (int ch = 0; ch < c.outChannels; ++ch)
            for (int i = 0; i < kFrames; i += 5) {
                const Expected& e = c.output[static_cast<size_t>(ch)];
                const float want = (e.source < 0 ? 0.0f : Marker(e.source, i)) + e.offset;
                EXPECT_EQ(out.GetChannel(ch)[i], want) << c.name << ", channel " << ch << ", frame " << i;
            }
        if (std::string(c.name).find("same set C") != std::string::npos) {
            ASSERT_EQ(units.size(), 5U);
            // The unit recorded the buffers it was given: channel 2 is worked on in place, in a
            // buffer that is not the caller's input.
            EXPECT_EQ(units[2]->m_in[2], units[2]->m_out[2]);
            EXPECT_NE(units[2]->m_in[2], in.GetChannel(2));
        }
    }
}

TEST(EffectChainRoutingTest, FirstAndLastUnitsWorkOnTheChainsOwnBuffers)
{
    CEffectChain chain("Vendor", "Host", 1);
    std::vector<TestUnit*> units;
    Add(chain, units, 1);
    Add(chain, units, 1);
    ASSERT_EQ(chain.ResetPins(), S_OK);
    CMtSampleData in(6, kFrames), out(6, kFrames);
    ASSERT_EQ(chain.Process(in, out, kFrames, nullptr), S_OK);
    // No copies at either end: the first unit reads the caller's input, the last writes the
    // caller's output, and the buffer written by the first is the very one the second reads.
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(units[0]->m_in[static_cast<size_t>(c)], in.GetChannel(c));
        EXPECT_EQ(units[1]->m_out[static_cast<size_t>(c)], out.GetChannel(c));
        EXPECT_EQ(units[0]->m_out[static_cast<size_t>(c)], units[1]->m_in[static_cast<size_t>(c)]);
    }
}

TEST(EffectChainRoutingTest, FailingUnitFailsTheBlockAndLaterUnitsDoNotRun)
{
    CEffectChain chain("Vendor", "Host", 1);
    std::vector<TestUnit*> units;
    Add(chain, units, 1).m_fail = true;
    Add(chain, units, 1);
    ASSERT_EQ(chain.ResetPins(), S_OK);
    CMtSampleData in(2, kFrames), out(2, kFrames);
    EXPECT_EQ(chain.Process(in, out, kFrames, nullptr), E_FAIL);
    EXPECT_EQ(units[1]->m_calls, 0);
}

TEST(EffectChainRoutingTest, MoreThanSixChannelsAreClampedAndTheRestKept)
{
    CEffectChain chain("Vendor", "Host", 1);
    std::vector<TestUnit*> units;
    Add(chain, units, 1);
    ASSERT_EQ(chain.ResetPins(), S_OK);
    CMtSampleData in(8, kFrames), out(8, kFrames);
    for (int i = 0; i < kFrames; ++i) {
        in.GetChannel(7)[i] = 3.0f;
        out.GetChannel(7)[i] = 9.0f;
    }
    ASSERT_EQ(chain.Process(in, out, kFrames, nullptr), S_OK);
    // Channel 5 is the last one routed; its input was never filled, so 1 is silence plus the
    // unit's offset. Channel 7 is neither copied nor cleared: the 3 does not come through and the
    // 9 stays.
    EXPECT_EQ(out.GetChannel(5)[3], 1.0f);
    EXPECT_EQ(out.GetChannel(7)[3], 9.0f);
}

TEST(EffectChainRoutingTest, BuffersGrowOnceAndLaterBlocksAllocateNothing)
{
    CEffectChain chain("Vendor", "Host", 1);
    std::vector<TestUnit*> units;
    Add(chain, units, 1);
    // The absent pin makes channel 2 cross a skip, so the buffers for skipped channels are covered
    // too.
    Absent(Add(chain, units, 1), 2);
    Add(chain, units, 1);
    ASSERT_EQ(chain.ResetPins(), S_OK);
    EXPECT_EQ(chain.GetBufferCapacity(), 4096);
    CMtSampleData in(6, 8192), out(6, 8192);
    // This larger block may allocate; from then on neither a smaller block nor one of the same
    // size may, and the smaller one must not shrink the capacity.
    ASSERT_EQ(chain.Process(in, out, 8192, nullptr), S_OK);
    EXPECT_EQ(chain.GetBufferCapacity(), 8192);
    HRESULT small = E_FAIL, large = E_FAIL;
    EXPECT_EQ(AllocationsDuring([&] {
                  small = chain.Process(in, out, 256, nullptr);
                  large = chain.Process(in, out, 8192, nullptr);
              }),
              0);
    EXPECT_EQ(small, S_OK);
    EXPECT_EQ(large, S_OK);
    EXPECT_EQ(chain.GetBufferCapacity(), 8192);
}

TEST(EffectChainRoutingTest, PluginUnitsAllocateNothingPerBlock)
{
    struct AllowAll final : IPluginModuleGate {
        bool IsModuleAllowed(const std::string&) const override { return true; }
    };
    CEffectChain chain("Vendor", "Host", 1);
    chain.SetModuleGate(std::make_shared<AllowAll>());
    std::unique_ptr<CEffectUnit> unit = chain.CreateEffectUnit(CEffectDescriptor::kKindVst);
    CEffectDescriptor d(std::string_view("Vendor"), "Host", 1);
    d.m_nKind = CEffectDescriptor::kKindVst;
    d.m_wszVstPath = std::string(FXTEST_MODULE_DIR) + "/fxtest_gain.so";
    d.m_nSampleRate = 48000;
    ASSERT_EQ(unit->OpenFromDescriptor(&d), S_OK);
    ASSERT_EQ(chain.AddUnit(std::move(unit), nullptr), S_OK);
    ASSERT_EQ(chain.ResetPins(), S_OK);
    CMtSampleData in(2, 8192), out(2, 8192);
    ASSERT_EQ(chain.Process(in, out, 8192, nullptr), S_OK);
    HRESULT small = E_FAIL, large = E_FAIL;
    EXPECT_EQ(AllocationsDuring([&] {
                  small = chain.Process(in, out, 256, nullptr);
                  large = chain.Process(in, out, 8192, nullptr);
              }),
              0);
    EXPECT_EQ(small, S_OK);
    EXPECT_EQ(large, S_OK);
}

TEST(EffectChainRoutingTest, UnitListOperations)
{
    CEffectChain chain("Vendor", "Host", 1);
    std::vector<TestUnit*> units;
    for (int i = 0; i < 3; ++i)
        Add(chain, units, static_cast<float>(i));
    // Reads the order from the chain itself, since units keeps the order of adding. The cast holds
    // because this test adds TestUnits only, and their offsets 0 to 2 serve as names.
    const auto order = [&chain]() {
        std::string text;
        for (int i = 0; i < chain.GetUnitCount(); ++i)
            text += std::to_string(static_cast<int>(static_cast<TestUnit*>(chain.GetUnit(i))->m_add));
        return text;
    };
    EXPECT_EQ(chain.MoveUnit(3, 0, 0), S_OK) << "to = count moves to the end";
    EXPECT_EQ(order(), "120");
    EXPECT_EQ(chain.MoveUnit(0, 3, 0), E_INVALIDARG) << "from = count";
    EXPECT_EQ(chain.MoveUnit(0, 2, 0), S_OK);
    EXPECT_EQ(order(), "012");
    EXPECT_EQ(chain.SwapUnits(0, 2), S_OK);
    EXPECT_EQ(order(), "210");
    EXPECT_EQ(chain.SwapUnits(0, 3), E_INVALIDARG);
    EXPECT_EQ(chain.RemoveUnit(1), S_OK);
    EXPECT_EQ(order(), "20");
    EXPECT_EQ(chain.RemoveUnit(2), E_INVALIDARG);
    EXPECT_EQ(chain.AddUnit(std::unique_ptr<CEffectUnit>(), nullptr), E_INVALIDARG);
    CEffectUnit* unit = nullptr;
    EXPECT_EQ(chain.GetUnit(5, &unit), E_INVALIDARG);
    EXPECT_EQ(chain.SetPinStatusOf(0, true, 0, 2), E_FAIL) << "absent is refused";
    int status = -1;
    ASSERT_EQ(chain.GetPinStatusOf(0, true, 0, &status), S_OK);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(chain.GetPinStatusOf(2, true, 0, &status), E_FAIL) << "no such node";
    // The nodes form a ring through the terminal: terminal, 0, 1, terminal. In an empty chain the
    // terminal is its own neighbour.
    EXPECT_EQ(chain.NextNode(ChainTerminalIndex), 0);
    EXPECT_EQ(chain.NextNode(1), ChainTerminalIndex);
    EXPECT_EQ(chain.PrevNode(0), ChainTerminalIndex);
    EXPECT_EQ(chain.PrevNode(ChainTerminalIndex), 1);
    EXPECT_EQ(chain.DeleteAllUnits(), S_OK);
    EXPECT_EQ(chain.NextNode(ChainTerminalIndex), ChainTerminalIndex);
}

TEST(EffectChainRoutingTest, A128thUnitIsRefusedAndLinkingEnds)
{
    CEffectChain chain("Vendor", "Host", 1);
    for (int i = 0; i < CEffectChain::kMaxUnits; ++i) {
        // Every second unit lacks input pin 3, so linking that channel has to search past units
        // along the whole chain and still come to an end.
        auto unit = std::make_unique<TestUnit>(0.0f);
        if (i % 2 == 1)
            (void)unit->SetPinStatus(true, 3, 2);
        ASSERT_EQ(chain.AddUnit(std::move(unit), nullptr), S_OK);
    }
    EXPECT_EQ(chain.AddUnit(std::make_unique<TestUnit>(0.0f), nullptr), E_FAIL);
    EXPECT_EQ(chain.GetUnitCount(), CEffectChain::kMaxUnits);
    ASSERT_EQ(chain.ResetPins(), S_OK);
    int link = -1;
    ASSERT_EQ(chain.GetInputLinkOf(ChainTerminalIndex, 0, &link), S_OK);
    EXPECT_EQ(link, CEffectChain::kMaxUnits - 1);
}

} // namespace
