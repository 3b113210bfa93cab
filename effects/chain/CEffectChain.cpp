/*
 * Runs up to six channels of audio through a row of effect units and keeps the wiring between
 * them. The chain is itself a node, the terminal: its output pins feed the units and its input
 * pins collect the result. ResetPins derives the links from the pins that are on, and ProcessBlock
 * turns those links into buffer pointers for each unit in turn. Links hold unit indices, and
 * adding, removing, swapping or moving units does not renumber them, so ResetPins has to follow
 * such a change. Copying and restoring build a new unit list aside and swap it in at the end.
 */
#include "effects/chain/CEffectChain.h"

#include "effects/chain/CEffectChainMemento.h"
#include "effects/units/CBuiltinEffectUnit.h"
#include "effects/units/CPluginEffectUnit.h"
#include "model/buffers/CMtSampleData.h"

#include <algorithm>
#include <cstring>

namespace {

// The six standard channel labels, in channel order.
constexpr const char* StandardChannelNames[] = {"L", "R", "C", "LFE", "LS", "RS"};

// Chains may run in place, and memcpy must not be given overlapping buffers, so equal pointers are
// skipped.
void CopySamples(const float* from, float* to, int frames) noexcept
{
    if (from != to)
        std::memcpy(to, from, static_cast<size_t>(frames) * sizeof(float));
}

void ZeroSamples(float* to, int frames) noexcept
{
    std::memset(to, 0, static_cast<size_t>(frames) * sizeof(float));
}

} // namespace

CEffectChain::CEffectChain(const std::string& vendorName, const std::string& hostName, int hostVersion)
    : m_vendor(vendorName), m_hostName(hostName), m_hostVersion(hostVersion)
{
    GrowBuffers(kInitialFrames);
    (void)InitPins(kPins, kPins);
}

CEffectChain::~CEffectChain()
{
    m_units.clear();
}

// The block holds sets A, B and C, then silence, discard and the spare set, so kBufferCount has to
// cover four sets and two single buffers. Growing drops the old contents and may move the block,
// which is why all pointers are computed again.
void CEffectChain::GrowBuffers(int frames)
{
    // One block for all buffers; set C and the silence buffer start zeroed.
    m_storage.assign(static_cast<size_t>(kBufferCount) * static_cast<size_t>(frames), 0.0f);
    float* at = m_storage.data();
    for (int c = 0; c < kSetSize; ++c) {
        m_setA[static_cast<size_t>(c)] = at + static_cast<ptrdiff_t>(c) * frames;
        m_setB[static_cast<size_t>(c)] = at + static_cast<ptrdiff_t>(kSetSize + c) * frames;
        m_setC[static_cast<size_t>(c)] = at + static_cast<ptrdiff_t>(2 * kSetSize + c) * frames;
        m_spare[static_cast<size_t>(c)] = at + static_cast<ptrdiff_t>(3 * kSetSize + 2 + c) * frames;
    }
    // Zeroed here and not again before each block, so nothing may write to it.
    m_silence = at + static_cast<ptrdiff_t>(3 * kSetSize) * frames;
    // Output pins without a taker share this buffer; its contents are not read.
    m_discard = at + static_cast<ptrdiff_t>(3 * kSetSize + 1) * frames;
    m_capacity = frames;
}

HRESULT CEffectChain::AddOwnUnit(std::unique_ptr<CEffectUnit> unit, int* index)
{
    if (!unit)
        return E_INVALIDARG;
    // Index 128 names the terminal: a 128th unit would make the routing loops endless.
    if (static_cast<int>(m_units.size()) >= kMaxUnits)
        return E_FAIL;
    m_units.push_back(std::move(unit));
    if (index != nullptr)
        *index = static_cast<int>(m_units.size()) - 1;
    return S_OK;
}

// Takes units derived from CEffectUnit. Another type is refused and destroyed with the argument.
HRESULT CEffectChain::AddUnit(std::unique_ptr<IMtEffectUnit> unit, int* index)
{
    auto* own = dynamic_cast<CEffectUnit*>(unit.get());
    if (own == nullptr)
        return E_INVALIDARG;
    // Both pointers own the unit until the release that follows; nothing between the two can
    // throw.
    std::unique_ptr<CEffectUnit> taken(own);
    (void)unit.release();
    return AddOwnUnit(std::move(taken), index);
}

HRESULT CEffectChain::RemoveUnit(int index)
{
    if (index < 0 || index >= GetUnitCount())
        return E_INVALIDARG;
    // Units behind the removed one move down by one index.
    m_units.erase(m_units.begin() + index);
    return S_OK;
}

HRESULT CEffectChain::GetUnitCount(int* count) const
{
    if (count == nullptr)
        return E_INVALIDARG;
    *count = GetUnitCount();
    return S_OK;
}

HRESULT CEffectChain::DeleteAllUnits()
{
    m_units.clear();
    return S_OK;
}

HRESULT CEffectChain::SwapUnits(int a, int b)
{
    const int count = GetUnitCount();
    if (a < 0 || a >= count || b < 0 || b >= count)
        return E_INVALIDARG;
    // Each unit takes its pins and links along to its new place.
    std::swap(m_units[static_cast<size_t>(a)], m_units[static_cast<size_t>(b)]);
    return S_OK;
}

// The chain keeps ownership; the pointer is good until the unit is removed or the list replaced.
HRESULT CEffectChain::GetUnit(int index, CEffectUnit** unit) const
{
    if (unit == nullptr || index < 0 || index >= GetUnitCount())
        return E_INVALIDARG;
    *unit = m_units[static_cast<size_t>(index)].get();
    return S_OK;
}

IMtEffectUnit* CEffectChain::GetUnit(int index) const
{
    return index >= 0 && index < GetUnitCount() ? m_units[static_cast<size_t>(index)].get() : nullptr;
}

// The target is the index the unit has after the move: in A B C D, moving 0 to 2 gives B C A D.
HRESULT CEffectChain::MoveUnit(int to, int from, int /*ignored*/)
{
    const int count = GetUnitCount();
    // The unit count is accepted as "to the end". With four units, moving 0 to 4 becomes 0 to 3
    // and gives B C D A.
    if (from < to && to == count)
        to = to - 1;
    if (from < 0 || from >= count || to < 0 || to > count)
        return E_INVALIDARG;
    std::unique_ptr<CEffectUnit> unit = std::move(m_units[static_cast<size_t>(from)]);
    m_units.erase(m_units.begin() + from);
    m_units.insert(m_units.begin() + std::min(to, static_cast<int>(m_units.size())), std::move(unit));
    return S_OK;
}

// An injected factory decides alone, even when it returns null. Otherwise built-in kinds come
// first, and any other kind becomes a closed plug-in unit that carries the kind and the gate for a
// later opening.
std::unique_ptr<CEffectUnit> CEffectChain::CreateEffectUnit(int kind)
{
    try {
        const CMtEffectHostIdentity host{m_vendor, m_hostName, m_hostVersion};
        if (m_factory)
            return m_factory(kind, host);
        if (std::unique_ptr<CEffectUnit> builtIn = CreateBuiltinEffectUnit(kind, m_vendor, m_hostName, m_hostVersion))
            return builtIn;
        auto unit = std::make_unique<CPluginEffectUnit>(m_vendor, m_hostName, m_hostVersion);
        CEffectDescriptor descriptor = *unit->GetDescriptor();
        descriptor.m_nKind = kind;
        (void)unit->SetDescriptor(&descriptor);
        unit->SetModuleGate(m_gate);
        return unit;
    } catch (...) {
        return nullptr;
    }
}

// The identity passed in is ignored; units get the one the chain was made with.
std::unique_ptr<IMtEffectUnit> CEffectChain::CreateUnit(int kind, const CMtEffectHostIdentity& /*host*/)
{
    return CreateEffectUnit(kind);
}

HRESULT CEffectChain::CopyFrom(const CEffectChain* source)
{
    if (source == nullptr)
        return E_INVALIDARG;
    if (source == this)
        return S_OK;
    try {
        // Units are made and filled outside the chain, so one that fails leaves the present list
        // and pins untouched.
        std::vector<std::unique_ptr<CEffectUnit>> units;
        units.reserve(source->m_units.size());
        for (const std::unique_ptr<CEffectUnit>& from : source->m_units) {
            // Made by this chain's own factory, gate and host identity, not those of the source.
            std::unique_ptr<CEffectUnit> unit = CreateEffectUnit(from->GetKind());
            if (!unit)
                return E_FAIL;
            const HRESULT hr = unit->CopyFrom(from.get());
            if (FAILED(hr))
                return hr;
            units.push_back(std::move(unit));
        }
        (void)CopyPins(source);
        m_bypass = source->m_bypass;
        // Has to come before ResetPins, which links the units in m_units; the old units are
        // destroyed when the local list goes.
        m_units.swap(units);
        (void)ResetPins();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CEffectChain::Clone(std::unique_ptr<CMtRealtimeEffect>& copy)
{
    try {
        auto chain = std::make_unique<CEffectChain>(m_vendor, m_hostName, m_hostVersion);
        // Gate and factory go over before CopyFrom, because it creates the units with them. The
        // caller's pointer is set after success alone.
        chain->m_gate = m_gate;
        chain->m_factory = m_factory;
        const HRESULT hr = chain->CopyFrom(this);
        if (FAILED(hr))
            return hr;
        copy = std::move(chain);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

std::unique_ptr<CMtMementoRealtimeEffect> CEffectChain::CreateMemento()
{
    try {
        auto memento = std::make_unique<CEffectChainMemento>();
        (void)memento->Capture(*this); // a failed capture marks the memento incomplete
        return memento;
    } catch (...) {
        return nullptr;
    }
}

HRESULT CEffectChain::RestoreMemento(const CMtMementoRealtimeEffect& memento)
{
    const auto* record = dynamic_cast<const CEffectChainMemento*>(&memento);
    if (record == nullptr)
        return E_INVALIDARG;
    // A record whose capture failed may lack units, so it is refused before anything changes.
    if (!record->IsComplete())
        return E_FAIL;
    try {
        // Collected aside as in CopyFrom: a unit that fails to come back leaves the chain's list
        // as it was.
        std::vector<std::unique_ptr<CEffectUnit>> units;
        units.reserve(record->GetUnits().size());
        for (const CEffectUnitMemento& saved : record->GetUnits()) {
            std::unique_ptr<CEffectUnit> unit = CreateEffectUnit(saved.descriptor.m_nKind);
            if (!unit)
                return E_FAIL;
            // Opened before its state is set, so that the state reaches an effect already made
            // where that is possible.
            HRESULT hr = unit->OpenFromDescriptor(&saved.descriptor);
            // A plug-in that cannot be made here comes back closed, with what it held.
            const auto* plugin = dynamic_cast<const CPluginEffectUnit*>(unit.get());
            // A failed opening is forgiven for a plug-in that reports itself unavailable; for
            // other units it ends the restore.
            if (FAILED(hr) && (plugin == nullptr || !plugin->IsUnavailable()))
                return hr;
            (void)unit->SetDescriptor(&saved.descriptor);
            // An empty state is skipped, not passed on as a block of zero bytes.
            if (!saved.state.empty() &&
                FAILED(hr = unit->SetState(saved.state.data(), static_cast<int>(saved.state.size()))))
                return hr;
            (void)unit->SetBypass(saved.bypass);
            (void)unit->SetName(saved.name);
            // The effect takes the arrangement it had (a 5.1 unit plays six channels
            // again), then the pins and both types are exactly those saved.
            if (saved.inputArrangement != kNotSet && saved.outputArrangement != kNotSet)
                (void)unit->SetSpeakerArrangementTypes(saved.inputArrangement, saved.outputArrangement, false);
            unit->SetPins(saved.inputPins, saved.outputPins);
            unit->SetInputArrangementType(saved.inputArrangement);
            unit->SetOutputArrangementType(saved.outputArrangement);
            units.push_back(std::move(unit));
        }
        // The chain's own pins change after all units are ready. No ResetPins follows, because it
        // would replace saved links with derived ones.
        SetPins(record->GetInputPins(), record->GetOutputPins());
        m_units.swap(units);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Lets routing code treat the terminal like a unit: its index gives the chain itself, and an index
// outside the list gives null, which the helpers below report as E_FAIL.
const CEffectNode* CEffectChain::Node(int node) const noexcept
{
    if (node == ChainTerminalIndex)
        return this;
    if (node < 0 || node >= GetUnitCount())
        return nullptr;
    return m_units[static_cast<size_t>(node)].get();
}

CEffectNode* CEffectChain::Node(int node) noexcept
{
    // Casting the const away is valid because this overload is called on a chain that is not
    // const.
    return const_cast<CEffectNode*>(static_cast<const CEffectChain*>(this)->Node(node));
}

HRESULT CEffectChain::GetPinOrderOf(int node, bool isInput, int position, int* order) const
{
    const CEffectNode* n = Node(node);
    return n == nullptr ? E_FAIL : n->GetPinOrder(isInput, position, order);
}

HRESULT CEffectChain::GetOutputLinkOf(int node, int order, int* link) const
{
    const CEffectNode* n = Node(node);
    return n == nullptr ? E_FAIL : n->GetOutputLink(order, link);
}

HRESULT CEffectChain::GetInputLinkOf(int node, int order, int* link) const
{
    const CEffectNode* n = Node(node);
    return n == nullptr ? E_FAIL : n->GetInputLink(order, link);
}

HRESULT CEffectChain::GetPinStatusOf(int node, bool isInput, int order, int* status) const
{
    const CEffectNode* n = Node(node);
    return n == nullptr ? E_FAIL : n->GetPinStatusByOrder(isInput, order, status);
}

HRESULT CEffectChain::GetPinNameOf(int node, bool isInput, int order, std::string* name) const
{
    const CEffectNode* n = Node(node);
    return n == nullptr ? E_FAIL : n->GetPinNameByOrder(isInput, order, name);
}

HRESULT CEffectChain::SwapPinOrdersOf(int node, bool isInput, int orderA, int orderB)
{
    CEffectNode* n = Node(node);
    return n == nullptr ? E_FAIL : n->SwapPinOrders(isInput, orderA, orderB);
}

HRESULT CEffectChain::SetPinStatusOf(int node, bool isInput, int order, int status)
{
    // Pins can be switched on or off here, but not made absent.
    if (status == kStatusAbsent)
        return E_FAIL;
    CEffectNode* n = Node(node);
    return n == nullptr ? E_FAIL : n->SetPinStatusByOrder(isInput, order, status);
}

// The nodes form a ring: with three units it runs terminal, 0, 1, 2, terminal. In an empty chain
// the terminal is its own neighbour.
int CEffectChain::NextNode(int node) const noexcept
{
    const int count = GetUnitCount();
    if (count == 0)
        return ChainTerminalIndex;
    if (node == ChainTerminalIndex)
        return 0;
    if (node >= count - 1)
        return ChainTerminalIndex;
    return node + 1;
}

// Walks the same ring backwards: from the terminal to the last unit, and from unit 0 to the
// terminal.
int CEffectChain::PrevNode(int node) const noexcept
{
    const int count = GetUnitCount();
    if (count == 0)
        return ChainTerminalIndex;
    if (node == ChainTerminalIndex)
        return count - 1;
    if (node <= 0)
        return ChainTerminalIndex;
    return node - 1;
}

// ---- Links ----

bool CEffectChain::PinOn(int node, bool isInput, int channel) const
{
    // A failed lookup leaves the status off, so an unknown node counts as having no active pin.
    int status = kStatusOff;
    return SUCCEEDED(GetPinStatusOf(node, isInput, channel, &status)) && status == kStatusOn;
}

// A link is stored at both ends, since outputs and inputs are bound separately. Both nodes are
// looked up before either is written, so a bad index leaves no half link.
HRESULT CEffectChain::Connect(int from, int channel, int to)
{
    CEffectNode* source = Node(from);
    CEffectNode* target = Node(to);
    if (source == nullptr || target == nullptr)
        return E_FAIL;
    (void)source->SetOutputLink(channel, to);
    (void)target->SetInputLink(channel, from);
    return S_OK;
}

HRESULT CEffectChain::ResetPins()
{
    for (int c = 0; c < kPins; ++c)
        (void)ResetPinsOfChannel(c);
    return S_OK;
}

// The order matters: old links are cleared first, then adjacent nodes are joined, and last the
// gaps are bridged. The last step reads the links of the second to see where a channel ends.
HRESULT CEffectChain::ResetPinsOfChannel(int channel)
{
    (void)DisconnectChannel(channel);
    (void)ConnectNeighbours(channel);
    (void)ConnectAcross(channel);
    return S_OK;
}

HRESULT CEffectChain::DisconnectChannel(int channel)
{
    (void)ClearLinks(channel);
    for (auto& unit : m_units)
        (void)unit->ClearLinks(channel);
    return S_OK;
}

// Index -1 stands for the terminal, so three units give four pairs: terminal to 0, 0 to 1, 1 to 2
// and 2 to terminal. A pair is linked if the channel is on at both facing pins.
HRESULT CEffectChain::ConnectNeighbours(int channel)
{
    const int count = GetUnitCount();
    for (int i = -1; i < count; ++i) {
        const int n = i < 0 ? ChainTerminalIndex : i;
        if (!PinOn(n, false, channel))
            continue;
        const int m = NextNode(n);
        if (PinOn(m, true, channel))
            (void)Connect(n, channel, m);
    }
    return S_OK;
}

// Walks back from the terminal and links each active input to the nearest earlier node that puts
// the channel out. If unit 1 of three has the channel off on both sides, unit 2 finds no output at
// 1, goes on to 0 and links 0 to 2.
HRESULT CEffectChain::ConnectAcross(int channel)
{
    const int count = GetUnitCount();
    // Needed because the index below the terminal's is 127, which is no node when the chain holds
    // fewer units.
    const auto isNode = [count](int d) { return d == ChainTerminalIndex || (d >= 0 && d < count); };
    int n = ChainTerminalIndex;
    while (n >= 0) {
        bool moved = false;
        if (PinOn(n, true, channel)) {
            // From the terminal the search begins at the last unit; from unit 0 the next line
            // turns it to the terminal.
            int d = n == ChainTerminalIndex ? count - 1 : n - 1;
            if (n != ChainTerminalIndex && d < 0)
                d = ChainTerminalIndex;
            while (d >= 0 && isNode(d)) {
                if (PinOn(d, false, channel)) {
                    (void)Connect(d, channel, n);
                    // The channel now reaches back to the chain's input, so nothing is left to
                    // link.
                    if (d == ChainTerminalIndex)
                        return S_OK;
                    n = d;
                    moved = true;
                    break;
                }
                int link = -1;
                // This node takes the channel in but puts none out, so the channel ends here.
                // Searching further would lead the sound around it; the input being served stays
                // unlinked and reads silence.
                if (SUCCEEDED(GetInputLinkOf(d, channel, &link)) && link != -1)
                    break;
                d = d == 0 ? ChainTerminalIndex : d - 1;
            }
        }
        // No source was found or the input is off; the walk goes on with the node before.
        if (!moved)
            n = n == ChainTerminalIndex ? count - 1 : n - 1;
    }
    return S_OK;
}

// Resets pin orders and switches on the pins that are off, then sorts the units' pins by channel
// name. Links stay as they are; ResetPins makes them.
HRESULT CEffectChain::AutoConnect()
{
    const auto resetOrders = [](CEffectNode& node) {
        for (bool isInput : {false, true})
            for (int p = 0; p < kPins; ++p) {
                (void)node.SetPinOrder(isInput, p, p);
                int status = kStatusAbsent;
                // An absent pin stays absent; just those that are off are switched on.
                if (SUCCEEDED(node.GetPinStatus(isInput, p, &status)) && status == kStatusOff)
                    (void)node.SetPinStatus(isInput, p, kStatusOn);
            }
    };
    resetOrders(*this);
    for (auto& unit : m_units)
        resetOrders(*unit);
    for (auto& unit : m_units)
        for (int i = 0; i < kPins; ++i)
            for (int j = 0; j < i; ++j)
                for (bool isInput : {true, false}) {
                    std::string name;
                    // Moves a pin found too early to its standard place. With "C" at order 1 and
                    // "R" at order 2, i = 2 and j = 1 match and the two trade orders.
                    if (SUCCEEDED(unit->GetPinNameByOrder(isInput, j, &name)) && name == StandardChannelNames[i])
                        (void)unit->SwapPinOrders(isInput, j, i);
                }
    return S_OK;
}

// ---- Processing ----

void CEffectChain::BindPinBuffers(int unit, bool isInput, float** sourceOrTarget, float** pointers,
                                  float** chainSide, int count)
{
    // Fills one pointer per pin position. The pin's order names the channel, and the link of that
    // channel names the node at the other end. sourceOrTarget holds the buffers shared with the
    // adjacent node, chainSide the caller's own.
    const CEffectNode* node = Node(unit);
    for (int p = 0; p < kPins; ++p) {
        int c = -1;
        int link = -1;
        if (node == nullptr || FAILED(node->GetPinOrder(isInput, p, &c)) || c < 0 || c >= kPins ||
            FAILED(isInput ? node->GetInputLink(c, &link) : node->GetOutputLink(c, &link)))
            link = -1;
        // Inputs without a source read silence; outputs without a taker write the discard.
        const size_t ch = static_cast<size_t>(std::max(c, 0));
        float* const unconnected = isInput ? m_silence : m_discard;
        const int neighbour = isInput ? PrevNode(unit) : NextNode(unit);
        // count matters for inputs alone; a missing output channel shows as a null pointer.
        const bool chainLacks = isInput ? c >= count : chainSide[ch] == nullptr;
        float* chosen = nullptr;
        // An adjacent node shares the passed set, and the terminal means the caller's buffers.
        // Other links skip units and use set C: sets A and B are reused in turn, so a channel
        // passing over several units would be overwritten there. A link from 0 to 2 is written to
        // set C by unit 0 and read there by unit 2.
        if (link < 0 || (link == ChainTerminalIndex && chainLacks))
            chosen = unconnected;
        else if (link == neighbour)
            chosen = sourceOrTarget[ch];
        else if (link == ChainTerminalIndex)
            chosen = chainSide[ch];
        else
            chosen = m_setC[ch];
        // Catches a null channel pointer from the caller, so the unit gets a usable buffer for
        // each pin.
        if (chosen == nullptr)
            chosen = unconnected;
        pointers[p] = chosen;
    }
}

int CEffectChain::SeparateOutputs(float* const* inputs, float** outputs, std::array<float*, kPins>& destinations)
{
    // Connections past neighbours share set C, one buffer per channel: a unit that takes
    // one channel from it and puts another there (its pins swapped on one side) would
    // have that input overwritten before it read it. A pin reading and writing the same
    // buffer stays in place, as effects may process in place.
    int moved = 0;
    for (int p = 0; p < kPins; ++p) {
        // Null marks an output that was not moved; ProcessBlock copies back just the others.
        destinations[static_cast<size_t>(p)] = nullptr;
        if (outputs[p] == m_discard)
            continue;
        for (int q = 0; q < kPins; ++q)
            if (q != p && inputs[q] == outputs[p]) {
                destinations[static_cast<size_t>(p)] = outputs[p];
                outputs[p] = m_spare[static_cast<size_t>(p)];
                ++moved;
                break;
            }
    }
    return moved;
}

// Null channel pointers are allowed within both arrays: a missing input reads as silence and a
// missing output is dropped.
HRESULT CEffectChain::ProcessBlock(float** in, float** out, int frames, int /*reserved*/, int* done,
                                   int inChannels, int outChannels)
{
    if (in == nullptr || out == nullptr || frames < 0)
        return E_INVALIDARG;
    inChannels = std::clamp(inChannels, 0, kPins);
    outChannels = std::clamp(outChannels, 0, kPins);
    const auto finish = [&]() {
        if (done != nullptr)
            *done = frames;
        return S_OK;
    };
    // A channel the terminal feeds straight through, or one no node delivers.
    const auto terminalOutput = [&](int c, bool viaUnits) {
        if (out[c] == nullptr)
            return;
        int link = -1;
        if (FAILED(GetInputLink(c, &link)))
            link = -1;
        if (viaUnits && link != ChainTerminalIndex && link >= 0)
            return; // as the unit delivering it wrote it
        // Silence if nothing is linked or the caller gave no such input.
        if (link < 0 || c >= inChannels || in[c] == nullptr)
            ZeroSamples(out[c], frames);
        else
            CopySamples(in[c], out[c], frames);
    };

    // Bypass ignores links and pins: channel c goes to channel c, and outputs without an input are
    // silenced.
    if (m_bypass != 0) {
        for (int c = 0; c < outChannels; ++c) {
            if (out[c] == nullptr)
                continue;
            if (c < inChannels && in[c] != nullptr)
                CopySamples(in[c], out[c], frames);
            else
                ZeroSamples(out[c], frames);
        }
        return finish();
    }
    if (m_units.empty()) {
        // No unit can have written anything here, so a link of 0 or more also counts as straight
        // through.
        for (int c = 0; c < outChannels; ++c)
            terminalOutput(c, false);
        return finish();
    }
    // Has to happen before buffers are bound, since growing moves them. Larger blocks allocate
    // here; smaller ones reuse the space.
    if (frames > m_capacity)
        GrowBuffers(frames);

    const int count = GetUnitCount();
    float* chainIn[kPins];
    float* chainOut[kPins];
    for (int c = 0; c < kPins; ++c) {
        chainIn[c] = c < inChannels ? in[c] : nullptr;
        chainOut[c] = c < outChannels ? out[c] : nullptr;
    }
    // Each unit reads what the one before wrote, with two sets taking turns. Three units run from
    // the caller's input to A, from A to B, and from B to the caller's output.
    float** source = chainIn;
    float** setOne = m_setA.data();
    float** setTwo = m_setB.data();
    for (int i = 0; i < count; ++i) {
        CEffectUnit* unit = m_units[static_cast<size_t>(i)].get();
        if (unit == nullptr)
            continue;
        float** target = i == count - 1 ? chainOut : setOne;
        float* inputs[kPins];
        float* outputs[kPins];
        BindPinBuffers(i, true, source, inputs, chainIn, inChannels);
        BindPinBuffers(i, false, target, outputs, chainOut, kPins);
        std::array<float*, kPins> destinations{};
        const int moved = SeparateOutputs(inputs, outputs, destinations);
        int unitDone = 0;
        // A failure ends the block without setting done; the outputs may be partly written by
        // then.
        if (unit->Process(inputs, outputs, frames, &unitDone) < 0)
            return E_FAIL;
        // Copied after the unit has finished, when its inputs are no longer needed.
        for (int p = 0; moved > 0 && p < kPins; ++p)
            if (float* destination = destinations[static_cast<size_t>(p)])
                CopySamples(outputs[p], destination, frames);
        source = target;
        std::swap(setOne, setTwo);
    }
    // Fills the channels that no unit delivers, with the input or with silence.
    for (int c = 0; c < outChannels; ++c)
        terminalOutput(c, true);
    return finish();
}

HRESULT CEffectChain::Process(CMtSampleData& in, CMtSampleData& out, uint32_t frames, uint32_t* done)
{
    // Cleared first, so each failure below reports no frames.
    if (done != nullptr)
        *done = 0;
    // Keeps the frame count times the number of buffers within an int, and with it the cast to int
    // below.
    if (frames > static_cast<uint32_t>(INT32_MAX / kBufferCount))
        return E_INVALIDARG;
    // Six channels at most per side; further channels of the block keep what it holds.
    const int inChannels = std::min(in.GetChannelCount(), kPins);
    const int outChannels = std::min(out.GetChannelCount(), kPins);
    // A side without channels has no buffer to read or write, so its capacity doesn't matter.
    if ((inChannels > 0 && in.GetCapacity() < frames) || (outChannels > 0 && out.GetCapacity() < frames))
        return E_INVALIDARG;
    float* inPointers[kPins] = {};
    float* outPointers[kPins] = {};
    for (int c = 0; c < inChannels; ++c)
        inPointers[c] = in.GetChannel(c);
    for (int c = 0; c < outChannels; ++c)
        outPointers[c] = out.GetChannel(c);
    int made = 0;
    const HRESULT hr = ProcessBlock(inPointers, outPointers, static_cast<int>(frames), 0, &made, inChannels,
                                    outChannels);
    if (done != nullptr && SUCCEEDED(hr))
        *done = static_cast<uint32_t>(made);
    return hr;
}

// Stops at the first failure and returns E_FAIL in place of the unit's own code. Otherwise the
// last unit's success code comes back, or S_OK for an empty chain.
HRESULT CEffectChain::ForEachUnit(const std::function<HRESULT(CEffectUnit&)>& operation)
{
    HRESULT last = S_OK;
    for (auto& unit : m_units) {
        last = operation(*unit);
        if (FAILED(last))
            return E_FAIL;
    }
    return last;
}

HRESULT CEffectChain::ResetUnits(double seconds)
{
    return ForEachUnit([seconds](CEffectUnit& unit) { return unit.Reset(seconds); });
}

// Activation isn't rolled back: if one unit fails, those before it stay active.
HRESULT CEffectChain::ActivateUnits()
{
    return ForEachUnit([](CEffectUnit& unit) { return unit.Activate(); });
}
