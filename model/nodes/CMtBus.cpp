/*
 * Runs audio blocks through the units of a selected route, one after the other, over two sets of
 * six channel buffers that swap roles after each unit. The setters fill the slots, SetRoute picks
 * one of four slot sequences by channel counts, and Process walks it. Process fails until SetRoute
 * has accepted a channel pair. No method here takes m_lock, so the caller has to hold it around
 * Process and around changes to units.
 */
#include "model/nodes/CMtBus.h"

#include "model/buffers/CMtSampleData.h"

#include <algorithm>

CMtBus::CMtBus()
{
    // The routes hold addresses of this object's own members, so they are valid only for this
    // object.
    BuildRouting();
}

CMtBus::~CMtBus() = default;

namespace {

bool ValidIndex(int index) noexcept
{
    return index == 0 || index == 1;
}

} // namespace

// Takes ownership and destroys the chain held before; null empties the place. With a bad index the
// chain passed in is destroyed on return, so the caller has lost it either way. The indexed unit
// setters below work alike.
HRESULT CMtBus::SetMasterChain(int index, std::unique_ptr<CMtRealtimeEffect> chain)
{
    if (!ValidIndex(index))
        return E_INVALIDARG;
    m_masterChains[static_cast<size_t>(index)] = std::move(chain);
    return S_OK;
}

HRESULT CMtBus::SetOutput(int index, std::unique_ptr<CMtBusUnit> unit)
{
    if (!ValidIndex(index))
        return E_INVALIDARG;
    m_outputs[static_cast<size_t>(index)] = std::move(unit);
    return S_OK;
}

HRESULT CMtBus::SetInput(int index, std::unique_ptr<CMtBusUnit> unit)
{
    if (!ValidIndex(index))
        return E_INVALIDARG;
    m_inputs[static_cast<size_t>(index)] = std::move(unit);
    return S_OK;
}

HRESULT CMtBus::SetSurroundConverter(int index, std::unique_ptr<CMtBusUnit> unit)
{
    if (!ValidIndex(index))
        return E_INVALIDARG;
    m_converters[static_cast<size_t>(index)] = std::move(unit);
    return S_OK;
}

HRESULT CMtBus::SetSendLevel(int index, std::unique_ptr<CMtBusUnit> unit)
{
    if (!ValidIndex(index))
        return E_INVALIDARG;
    m_sendLevels[static_cast<size_t>(index)] = std::move(unit);
    return S_OK;
}

HRESULT CMtBus::SetBalance(std::unique_ptr<CMtBusUnit> unit)
{
    m_balance = std::move(unit);
    return S_OK;
}

CMtRealtimeEffect* CMtBus::GetMasterChain(int index) const noexcept
{
    // The bus keeps ownership; the pointer lasts until the same place is set again.
    return ValidIndex(index) ? m_masterChains[static_cast<size_t>(index)].get() : nullptr;
}

CMtBusUnit* CMtBus::GetOutput(int index) const noexcept
{
    return ValidIndex(index) ? m_outputs[static_cast<size_t>(index)].get() : nullptr;
}

CMtBusUnit* CMtBus::GetInput(int index) const noexcept
{
    return ValidIndex(index) ? m_inputs[static_cast<size_t>(index)].get() : nullptr;
}

CMtBusUnit* CMtBus::GetSurroundConverter(int index) const noexcept
{
    return ValidIndex(index) ? m_converters[static_cast<size_t>(index)].get() : nullptr;
}

CMtBusUnit* CMtBus::GetSendLevel(int index) const noexcept
{
    return ValidIndex(index) ? m_sendLevels[static_cast<size_t>(index)].get() : nullptr;
}

void CMtBus::BuildRouting()
{
    // The position in m_routes is the number SetRoute picks, and the order within a route is the
    // processing order. m_outputs[0] serves the two-channel side and m_outputs[1] the six-channel
    // side, with a converter slot between them where the counts differ.
    m_routes[0] = {&m_balance, &m_outputs[0]};
    m_routes[1] = {&m_balance, &m_outputs[0], &m_sendLevels[0], &m_converters[0], &m_outputs[1]};
    m_routes[2] = {&m_outputs[1], &m_sendLevels[1], &m_converters[1], &m_balance, &m_outputs[0]};
    m_routes[3] = {&m_outputs[1]};
}

HRESULT CMtBus::GetRouting(int* inChannels, int* outChannels) const noexcept
{
    if (inChannels == nullptr || outChannels == nullptr)
        return E_INVALIDARG;
    *inChannels = m_routeIn;
    *outChannels = m_routeOut;
    return S_OK;
}

HRESULT CMtBus::SetRoute(int inChannels, int outChannels)
{
    // A mono side takes the stereo routes: a mono input is fed to both sides, a mono
    // output takes the left side of the result.
    const int in = inChannels == 1 ? 2 : inChannels;
    const int out = outChannels == 1 ? 2 : outChannels;
    // For 1 in and 6 out, in becomes 2 and route 1 is taken, while m_routeIn stays 1 so that
    // Process knows to double the channel.
    int route = -1;
    if (in == 2 && out == 2)
        route = 0;
    else if (in == 2 && out == 6)
        route = 1;
    else if (in == 6 && out == 2)
        route = 2;
    else if (in == 6 && out == 6)
        route = 3;
    // This must be worked out before the two assignments below, or the new pair would be compared
    // with itself.
    const bool same = route >= 0 && route == m_route && m_routeIn == inChannels && m_routeOut == outChannels;
    m_routeIn = inChannels;
    m_routeOut = outChannels;
    if (same)
        return S_OK;
    if (route < 0)
        return E_INVALIDARG;
    m_route = route;
    return S_OK;
}

bool CMtBus::PassesThrough() const noexcept
{
    if (m_route < 0)
        return false;
    for (Slot slot : m_routes[static_cast<size_t>(m_route)])
        if (*slot != nullptr)
            return false;
    return true;
}

HRESULT CMtBus::Process(CMtSampleData& in, CMtSampleData& out, uint32_t frames, uint32_t* done)
{
    if (done != nullptr)
        *done = 0;
    if (m_route < 0)
        return E_FAIL;
    const std::vector<Slot>& route = m_routes[static_cast<size_t>(m_route)];
    if (PassesThrough() && !(m_routeIn == 1 && out.GetChannelCount() > 1)) {
        // Nothing to run: the output takes the input as it is (a mono input to more
        // channels is fed to both sides below).
        if (FAILED(out.CopyFrom(0, in, 0, frames)))
            return E_INVALIDARG;
        if (done != nullptr)
            *done = frames;
        return S_OK;
    }
    // The buffers only grow, so a block no larger than an earlier one allocates nothing.
    if (m_bufferFrames < frames) {
        for (auto& buffer : m_buffers)
            buffer.assign(frames, 0.0f);
        m_bufferFrames = frames;
    }
    // The first six pointers form one set and the last six the other. They are fetched on each
    // call because assign may have moved the storage.
    std::array<float*, 2 * kChannels> sets{};
    for (size_t i = 0; i < sets.size(); ++i)
        sets[i] = m_buffers[i].data();
    float** current = sets.data();
    float** other = sets.data() + kChannels;
    for (int c = 0; c < kChannels; ++c) {
        // With a mono route channels 0 and 1 both read input channel 0. Channels the input lacks,
        // or an input shorter than the block, become silence instead of a read past the end.
        const int from = m_routeIn == 1 && c == 1 ? 0 : c;
        const float* src = from < in.GetChannelCount() ? in.GetChannel(from) : nullptr;
        if (src != nullptr && in.GetCapacity() >= frames)
            std::copy_n(src, frames, current[c]);
        else
            std::fill_n(current[c], frames, 0.0f);
    }
    for (Slot slot : route) {
        CMtBusUnit* unit = slot->get();
        // An empty slot is skipped without a swap, so current still holds the latest result.
        if (unit == nullptr)
            continue;
        // A failing unit ends the call before out is written, with *done still 0.
        if (FAILED(unit->Process(current, other, frames)))
            return E_FAIL;
        int channels = 0;
        if (FAILED(unit->GetOutputChannelCount(&channels)))
            return E_FAIL;
        // A two-channel result leaves channels 2 to 5 of this set with old samples, which the next
        // unit or the output would pick up.
        if (channels == 2)
            for (int c = 2; c < kChannels; ++c)
                std::fill_n(other[c], frames, 0.0f);
        std::swap(current, other);
    }
    // A mono output takes only current[0], the left side; output channels past the sixth are not
    // written.
    for (int c = 0; c < out.GetChannelCount() && c < kChannels; ++c) {
        float* dst = out.GetChannel(c);
        if (dst != nullptr && out.GetCapacity() >= frames)
            std::copy_n(current[c], frames, dst);
    }
    if (done != nullptr)
        *done = frames;
    return S_OK;
}
