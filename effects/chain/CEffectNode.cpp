/*
 * Keeps the input and output pins of one effect node, reached either by position, the index in the
 * pin vector, or by order, the channel a pin currently carries. Swapping orders therefore reroutes
 * channels without moving pins. InitPins rebuilds both sides; ApplyArrangement can call it, then
 * names the pins and moves them to their standard channels. Lookups by order rely on the orders of
 * a side being distinct.
 */
#include "effects/chain/CEffectNode.h"

#include "model/nodes/CSpeakerArrangeMaker.h"

#include <string>

CEffectNode::CEffectNode() = default;

CEffectNode::~CEffectNode() = default;

// The first match in position order wins. Orders outside 0 to size - 1 are refused, so a pin whose
// order is -1 cannot be found this way. The pointer goes into the vector and holds only until
// InitPins or CopyPins refills it.
const TEffectPin* CEffectNode::FindByOrder(bool isInput, int order) const noexcept
{
    const std::vector<TEffectPin>& pins = Pins(isInput);
    if (order < 0 || order >= static_cast<int>(pins.size()))
        return nullptr;
    for (const TEffectPin& pin : pins)
        if (pin.order == order)
            return &pin;
    return nullptr;
}

TEffectPin* CEffectNode::FindByOrder(bool isInput, int order) noexcept
{
    return const_cast<TEffectPin*>(static_cast<const CEffectNode*>(this)->FindByOrder(isInput, order));
}

HRESULT CEffectNode::GetOutputLink(int order, int* link) const
{
    const TEffectPin* pin = FindByOrder(false, order);
    if (pin == nullptr || link == nullptr)
        return E_FAIL;
    *link = pin->link;
    return S_OK;
}

HRESULT CEffectNode::GetInputLink(int order, int* link) const
{
    const TEffectPin* pin = FindByOrder(true, order);
    if (pin == nullptr || link == nullptr)
        return E_FAIL;
    *link = pin->link;
    return S_OK;
}

HRESULT CEffectNode::GetPinStatusByOrder(bool isInput, int order, int* status) const
{
    const TEffectPin* pin = FindByOrder(isInput, order);
    if (pin == nullptr || status == nullptr)
        return E_FAIL;
    *status = pin->status;
    return S_OK;
}

HRESULT CEffectNode::GetPinNameByOrder(bool isInput, int order, std::string* name) const
{
    const TEffectPin* pin = FindByOrder(isInput, order);
    if (pin == nullptr || name == nullptr)
        return E_FAIL;
    *name = pin->name;
    return S_OK;
}

HRESULT CEffectNode::GetPinIndexByOrder(bool isInput, int order, int* position) const
{
    const TEffectPin* pin = FindByOrder(isInput, order);
    if (pin == nullptr || position == nullptr)
        return E_FAIL;
    *position = static_cast<int>(pin - Pins(isInput).data());
    return S_OK;
}

HRESULT CEffectNode::GetPinOrder(bool isInput, int position, int* order) const
{
    const std::vector<TEffectPin>& pins = Pins(isInput);
    if (position < 0 || position >= static_cast<int>(pins.size()) || order == nullptr)
        return E_FAIL;
    *order = pins[static_cast<size_t>(position)].order;
    return S_OK;
}

HRESULT CEffectNode::GetPinOrderAt(bool isInput, int position, int* order) const
{
    return GetPinOrder(isInput, position, order);
}

// Absent pins count too: after InitPins(2, 2) both counts are kPins.
HRESULT CEffectNode::GetPinCounts(int* inputs, int* outputs) const
{
    if (inputs != nullptr)
        *inputs = static_cast<int>(m_inputs.size());
    if (outputs != nullptr)
        *outputs = static_cast<int>(m_outputs.size());
    return S_OK;
}

// Copies statuses, orders, links and names, but not the arrangement types, which a caller has to
// carry over separately.
HRESULT CEffectNode::CopyPins(const CEffectNode* from)
{
    if (from == nullptr)
        return E_FAIL;
    if (from == this)
        return S_OK;
    m_inputs = from->m_inputs;
    m_outputs = from->m_outputs;
    return S_OK;
}

// S_FALSE passes SUCCEEDED, so a caller must compare with S_OK to learn whether an arrangement was
// given; the out pointers are left unwritten.
HRESULT CEffectNode::GetSpeakerArrangement(VstSpeakerArrangement** /*in*/, VstSpeakerArrangement** /*out*/)
{
    return S_FALSE;
}

HRESULT CEffectNode::SetSpeakerArrangementTypes(int inType, int outType, bool apply)
{
    // Zeroed first, so a type that Make fills nothing in for goes on with no channels. Both
    // structures live only for this call, so their addresses must not be kept.
    VstSpeakerArrangement in{};
    VstSpeakerArrangement out{};
    (void)CSpeakerArrangeMaker::Make(inType, in);
    (void)CSpeakerArrangeMaker::Make(outType, out);
    return SetSpeakerArrangement(&in, &out, apply);
}

HRESULT CEffectNode::SetSpeakerArrangement(const VstSpeakerArrangement* /*in*/, const VstSpeakerArrangement* /*out*/,
                                           bool /*apply*/)
{
    return S_FALSE;
}

HRESULT CEffectNode::SwapPinOrders(bool isInput, int orderA, int orderB)
{
    std::vector<TEffectPin>& pins = Pins(isInput);
    if (orderA < 0 || orderA >= static_cast<int>(pins.size()) || orderB < 0 || orderB >= kPins)
        return E_FAIL;
    bool foundA = false;
    bool foundB = false;
    // The else-if keeps a pin just renumbered from being swapped back in the same pass: swapping 0
    // and 2 turns orders 0, 1, 2 into 2, 1, 0. Equal orders change nothing and give E_FAIL.
    for (TEffectPin& pin : pins) {
        if (pin.order == orderA) {
            pin.order = orderB;
            foundA = true;
        } else if (pin.order == orderB) {
            pin.order = orderA;
            foundB = true;
        }
    }
    return foundA && foundB ? S_OK : E_FAIL;
}

HRESULT CEffectNode::SetPinStatusByOrder(bool isInput, int order, int status)
{
    TEffectPin* pin = FindByOrder(isInput, order);
    if (pin == nullptr)
        return E_FAIL;
    pin->status = status;
    return S_OK;
}

HRESULT CEffectNode::SetOutputLink(int order, int link)
{
    TEffectPin* pin = FindByOrder(false, order);
    if (pin == nullptr)
        return E_FAIL;
    pin->link = link;
    return S_OK;
}

HRESULT CEffectNode::SetInputLink(int order, int link)
{
    TEffectPin* pin = FindByOrder(true, order);
    if (pin == nullptr)
        return E_FAIL;
    pin->link = link;
    return S_OK;
}

// The answer depends on the input side alone; an output pin with this order is unlinked either
// way.
HRESULT CEffectNode::ClearLinks(int order)
{
    for (TEffectPin& pin : m_outputs)
        if (pin.order == order) {
            pin.link = -1;
            break;
        }
    for (TEffectPin& pin : m_inputs)
        if (pin.order == order) {
            pin.link = -1;
            return S_OK;
        }
    return E_FAIL;
}

HRESULT CEffectNode::SetPinOrder(bool isInput, int position, int order)
{
    std::vector<TEffectPin>& pins = Pins(isInput);
    const int count = static_cast<int>(pins.size());
    // An order of -1 is allowed and hides the pin from FindByOrder. Duplicates are not checked, so
    // the caller must keep the orders distinct.
    if (position < 0 || position >= count || order < -1 || order >= count)
        return E_FAIL;
    pins[static_cast<size_t>(position)].order = order;
    return S_OK;
}

HRESULT CEffectNode::SetPinStatus(bool isInput, int position, int status)
{
    std::vector<TEffectPin>& pins = Pins(isInput);
    if (position < 0 || position >= static_cast<int>(pins.size()))
        return E_FAIL;
    pins[static_cast<size_t>(position)].status = status;
    return S_OK;
}

HRESULT CEffectNode::GetPinStatus(bool isInput, int position, int* status) const
{
    const std::vector<TEffectPin>& pins = Pins(isInput);
    if (position < 0 || position >= static_cast<int>(pins.size()) || status == nullptr)
        return E_FAIL;
    *status = pins[static_cast<size_t>(position)].status;
    return S_OK;
}

HRESULT CEffectNode::InitPins(int inputs, int outputs)
{
    m_inputs.clear();
    m_outputs.clear();
    // Both sides get kPins entries whatever the counts, so that each order has a pin; those past
    // the count are absent. InitPins(2, 1) switches on input pins 0 and 1 and output pin 0.
    for (int p = 0; p < kPins; ++p) {
        m_inputs.push_back({p < inputs ? kStatusOn : kStatusAbsent, p, -1, std::to_string(p + 1)});
        m_outputs.push_back({p < outputs ? kStatusOn : kStatusAbsent, p, -1, std::to_string(p + 1)});
    }
    m_inputType = kNotSet;
    m_outputType = kNotSet;
    return S_OK;
}

void CEffectNode::ApplyArrangement(const VstSpeakerArrangement& in, const VstSpeakerArrangement& out, bool repin)
{
    static constexpr const char* kStandardNames[] = {"L", "R", "C", "LFE", "LS", "RS"};
    // Must come before the naming, since InitPins resets the names to numbers and both types to
    // kNotSet. It also drops the links, which then have to be made again. Without repin, orders,
    // statuses and links stay.
    if (repin)
        (void)InitPins(in.numChannels, out.numChannels);
    for (bool isInput : {true, false}) {
        const VstSpeakerArrangement& a = isInput ? in : out;
        std::vector<std::string> names;
        (void)CSpeakerArrangeMaker::MakeSpeakerNames(a.type, names);
        std::vector<TEffectPin>& pins = Pins(isInput);
        for (int k = 0; k < a.numChannels && k < static_cast<int>(names.size()) && k < static_cast<int>(pins.size());
             ++k)
            pins[static_cast<size_t>(k)].name = names[static_cast<size_t>(k)];
        if (isInput)
            SetInputArrangementType(a.type);
        else
            SetOutputArrangementType(a.type);
    }
    // A pin named for standard channel i but sitting at a lower order j trades orders with the pin
    // at i. With names L, R, LS, RS at orders 0 to 3, LS trades 2 for 4 and RS trades 3 for 5,
    // leaving the absent pins on C and LFE. This needs the names set above.
    if (repin)
        for (int i = 0; i < kPins; ++i)
            for (int j = 0; j < i && j < 5; ++j)
                for (bool isInput : {true, false}) {
                    std::string name;
                    if (SUCCEEDED(GetPinNameByOrder(isInput, j, &name)) && name == kStandardNames[i])
                        (void)SwapPinOrders(isInput, j, i);
                }
}
