/*
 * Drives CEffectNode's pin operations and checks both the returned HRESULT and the pins left
 * behind. The first test is a table: for each row a new node gets InitPins(2, 2), the row's
 * operation runs, and Describe turns the pins into one line of text to compare with the expected
 * one. The second test covers what that text leaves out: arrangement types, pin names, lookups
 * between position and order, and copying to another node.
 */
#include "effects/chain/CEffectNode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Each pin as status.order, with @link when linked: "i[1.0 1.1 2.2 ...] o[...]".
std::string Describe(const CEffectNode& node)
{
    // Pins are written in stored position, inputs first, so a place in the text identifies a
    // position even after orders were swapped. A pin of status 1, order 1 and link 128 reads
    // 1.1@128.
    std::string text;
    for (bool isInput : {true, false}) {
        text += isInput ? "i[" : " o[";
        const auto& pins = isInput ? node.GetInputPins() : node.GetOutputPins();
        for (size_t p = 0; p < pins.size(); ++p) {
            if (p > 0)
                text += ' ';
            text += std::to_string(pins[p].status) + "." + std::to_string(pins[p].order);
            if (pins[p].link != -1)
                text += "@" + std::to_string(pins[p].link);
        }
        text += "]";
    }
    return text;
}

// The pins after InitPins(2, 2): six on both sides, status 1 for the first two and 2 for the rest,
// order equal to position and no links.
constexpr const char* kFresh = "i[1.0 1.1 2.2 2.3 2.4 2.5] o[1.0 1.1 2.2 2.3 2.4 2.5]";

struct NodeCase {
    const char* name;
    // Setup calls inside an operation have their results discarded, so a setup that fails shows up
    // only through the final result or the pin text.
    std::function<HRESULT(CEffectNode&)> operation; // the last result counts
    HRESULT result;
    const char* pins;
};

TEST(EffectNodeTest, OperationsAnswerAndChangePinsAsSpecified)
{
    const NodeCase cases[] = {
        {"fresh", [](CEffectNode&) { return S_OK; }, S_OK, kFresh},
        {"input link of order 6", [](CEffectNode& n) { int l = 0; return n.GetInputLink(6, &l); }, E_FAIL, kFresh},
        {"input link of order -1", [](CEffectNode& n) { int l = 0; return n.GetInputLink(-1, &l); }, E_FAIL, kFresh},
        {"status by order, null out", [](CEffectNode& n) { return n.GetPinStatusByOrder(true, 0, nullptr); },
         E_FAIL, kFresh},
        {"swap input orders 0 and 1", [](CEffectNode& n) { return n.SwapPinOrders(true, 0, 1); }, S_OK,
         "i[1.1 1.0 2.2 2.3 2.4 2.5] o[1.0 1.1 2.2 2.3 2.4 2.5]"},
        {"swap 2 with itself", [](CEffectNode& n) { return n.SwapPinOrders(true, 2, 2); }, E_FAIL, kFresh},
        {"swap with order 6", [](CEffectNode& n) { return n.SwapPinOrders(false, 0, 6); }, E_FAIL, kFresh},
        {"half-found swap keeps its change",
         [](CEffectNode& n) {
             (void)n.SetPinOrder(true, 1, -1);
             // Position 1 now carries order -1, so just order 0 is found. That pin has already
             // become order 1 when the call fails, and the expected text keeps the change.
             return n.SwapPinOrders(true, 0, 1);
         },
         E_FAIL, "i[1.1 1.-1 2.2 2.3 2.4 2.5] o[1.0 1.1 2.2 2.3 2.4 2.5]"},
        {"order -1 accepted", [](CEffectNode& n) { return n.SetPinOrder(true, 0, -1); }, S_OK,
         "i[1.-1 1.1 2.2 2.3 2.4 2.5] o[1.0 1.1 2.2 2.3 2.4 2.5]"},
        {"order 6 refused", [](CEffectNode& n) { return n.SetPinOrder(true, 0, 6); }, E_FAIL, kFresh},
        {"position 6 refused", [](CEffectNode& n) { return n.SetPinStatus(false, 6, 0); }, E_FAIL, kFresh},
        {"negative position refused", [](CEffectNode& n) { int s = 0; return n.GetPinStatus(true, -1, &s); },
         E_FAIL, kFresh},
        {"links by order",
         [](CEffectNode& n) {
             (void)n.SetOutputLink(2, 5);
             return n.SetInputLink(1, 128);
         },
         S_OK, "i[1.0 1.1@128 2.2 2.3 2.4 2.5] o[1.0 1.1 2.2@5 2.3 2.4 2.5]"},
        {"clear links clears both sides",
         [](CEffectNode& n) {
             (void)n.SetOutputLink(2, 5);
             (void)n.SetInputLink(2, 7);
             // Both sides carried a link of order 2, and the row expects the text of an unlinked
             // node again.
             return n.ClearLinks(2);
         },
         S_OK, kFresh},
        {"clear links without an input pin keeps the output cleared",
         [](CEffectNode& n) {
             (void)n.SetPinOrder(true, 3, -1);
             (void)n.SetOutputLink(3, 9);
             // No input pin carries order 3 any more, hence E_FAIL, yet the expected output side
             // has already lost its link 9.
             return n.ClearLinks(3);
         },
         E_FAIL, "i[1.0 1.1 2.2 2.-1 2.4 2.5] o[1.0 1.1 2.2 2.3 2.4 2.5]"},
        {"status by order of a missing order",
         [](CEffectNode& n) {
             (void)n.SetPinOrder(false, 4, -1);
             return n.SetPinStatusByOrder(false, 4, 0);
         },
         E_FAIL, "i[1.0 1.1 2.2 2.3 2.4 2.5] o[1.0 1.1 2.2 2.3 2.-1 2.5]"},
        {"status by order finds the first pin carrying it",
         [](CEffectNode& n) {
             (void)n.SetPinOrder(false, 5, 1);
             // Output positions 1 and 5 now both carry order 1. The expected text has status 0 at
             // position 1 and still 2 at position 5.
             return n.SetPinStatusByOrder(false, 1, 0);
         },
         S_OK, "i[1.0 1.1 2.2 2.3 2.4 2.5] o[1.0 0.1 2.2 2.3 2.4 2.1]"},
        {"copy onto itself", [](CEffectNode& n) { return n.CopyPins(&n); }, S_OK, kFresh},
        {"copy from null", [](CEffectNode& n) { return n.CopyPins(nullptr); }, E_FAIL, kFresh},
        {"plain node has no arrangement to set", [](CEffectNode& n) { return n.SetSpeakerArrangementTypes(1, 1, true); },
         S_FALSE, kFresh},
    };
    for (const NodeCase& c : cases) {
        CEffectNode node;
        // A new node per row keeps one operation's changes out of the next.
        ASSERT_EQ(node.InitPins(2, 2), S_OK);
        EXPECT_EQ(c.operation(node), c.result) << c.name;
        EXPECT_EQ(Describe(node), c.pins) << c.name;
    }
}

TEST(EffectNodeTest, InitPinsNamesAndResetsArrangementsAndLookupsByOrder)
{
    CEffectNode node;
    EXPECT_TRUE(node.GetInputPins().empty());
    EXPECT_EQ(node.GetInputArrangementType(), -3);
    // Values other than -3 are stored first, so that the checks after InitPins show a reset and
    // not just the initial value.
    node.SetInputArrangementType(4);
    node.SetOutputArrangementType(5);
    ASSERT_EQ(node.InitPins(2, 2), S_OK);
    EXPECT_EQ(node.GetInputArrangementType(), -3);
    EXPECT_EQ(node.GetOutputArrangementType(), -3);
    for (int p = 0; p < 6; ++p) {
        std::string name;
        ASSERT_EQ(node.GetPinNameByOrder(false, p, &name), S_OK);
        EXPECT_EQ(name, std::to_string(p + 1));
    }
    // After the swap position 0 carries order 4 and position 4 carries order 0, which separates
    // the two lookups: one goes from order to position, the other from position to order.
    ASSERT_EQ(node.SwapPinOrders(false, 0, 4), S_OK);
    int position = -1;
    ASSERT_EQ(node.GetPinIndexByOrder(false, 4, &position), S_OK);
    EXPECT_EQ(position, 0);
    int order = -1;
    ASSERT_EQ(node.GetPinOrderAt(false, 4, &order), S_OK);
    EXPECT_EQ(order, 0);

    CEffectNode copy;
    ASSERT_EQ(copy.CopyPins(&node), S_OK);
    EXPECT_EQ(copy.GetOutputPins(), node.GetOutputPins());
}

} // namespace
