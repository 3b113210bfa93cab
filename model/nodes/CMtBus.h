#pragma once
// The song's bus: routes an edit track's output through the master effect chains and
// the channel converters into the song's channel layout. Units sit in slots; the four
// routes refer to slots, so replacing a unit needs no rebuild.
//
// Threads: Process runs on the song's play thread under the bus lock; code that changes
// units takes the same lock.

#include "model/helpers/CCriticalSectionWrapper.h"
#include "model/nodes/CMtEffect.h"

#include <array>
#include <memory>
#include <vector>

// A unit of the effect chain as a route runs it: processes one set of six channel
// buffers into another and reports its output channel count.
class CMtBusUnit {
public:
    virtual ~CMtBusUnit() = default;
    [[nodiscard]] virtual HRESULT Process(const float* const* in, float* const* out, uint32_t frames) = 0;
    [[nodiscard]] virtual HRESULT GetOutputChannelCount(int* channels) = 0;
};

class CMtBus final : public CMtEffect {
public:
    static constexpr int kChannels = 6;

    CMtBus();
    ~CMtBus() override;

    [[nodiscard]] HRESULT SetMasterChain(int index, std::unique_ptr<CMtRealtimeEffect> chain);
    [[nodiscard]] HRESULT SetOutput(int index, std::unique_ptr<CMtBusUnit> unit);
    [[nodiscard]] HRESULT SetInput(int index, std::unique_ptr<CMtBusUnit> unit);
    [[nodiscard]] HRESULT SetSurroundConverter(int index, std::unique_ptr<CMtBusUnit> unit);
    [[nodiscard]] HRESULT SetSendLevel(int index, std::unique_ptr<CMtBusUnit> unit);
    [[nodiscard]] HRESULT SetBalance(std::unique_ptr<CMtBusUnit> unit);
    [[nodiscard]] CMtRealtimeEffect* GetMasterChain(int index) const noexcept;
    [[nodiscard]] CMtBusUnit* GetOutput(int index) const noexcept;
    [[nodiscard]] CMtBusUnit* GetInput(int index) const noexcept;
    [[nodiscard]] CMtBusUnit* GetSurroundConverter(int index) const noexcept;
    [[nodiscard]] CMtBusUnit* GetSendLevel(int index) const noexcept;
    [[nodiscard]] CMtBusUnit* GetBalance() const noexcept { return m_balance.get(); }

    void BuildRouting();
    // Selects the route for 1/2/6 input and 1/2/6 output channels, a mono side taking the
    // stereo routes (a mono input fed to both sides, a mono output taking the left side);
    // E_INVALIDARG otherwise.
    [[nodiscard]] HRESULT SetRoute(int inChannels, int outChannels);
    // The channel pair selected last (0, 0 before any); E_INVALIDARG for a null pointer.
    [[nodiscard]] HRESULT GetRouting(int* inChannels, int* outChannels) const noexcept;
    HRESULT Process(CMtSampleData& in, CMtSampleData& out, uint32_t frames, uint32_t* done) override;
    // True when a route is selected and none of its slots holds a unit: Process then
    // only copies its input. Under the bus lock.
    [[nodiscard]] bool PassesThrough() const noexcept;
    [[nodiscard]] bool GetChainValid() const noexcept { return m_chainValid; }
    void SetChainValid(bool valid) noexcept { m_chainValid = valid; }
    [[nodiscard]] CCriticalSectionWrapper& GetLock() noexcept { return m_lock; }

private:
    using Slot = std::unique_ptr<CMtBusUnit>*;

    std::array<std::unique_ptr<CMtRealtimeEffect>, 2> m_masterChains;
    std::array<std::unique_ptr<CMtBusUnit>, 2> m_outputs;
    std::array<std::unique_ptr<CMtBusUnit>, 2> m_inputs;
    std::array<std::unique_ptr<CMtBusUnit>, 2> m_converters;
    std::array<std::unique_ptr<CMtBusUnit>, 2> m_sendLevels;
    std::unique_ptr<CMtBusUnit> m_balance;
    std::array<std::vector<Slot>, 4> m_routes;
    int m_route = -1;
    int m_routeIn = 0;
    int m_routeOut = 0;
    std::array<std::vector<float>, 2 * kChannels> m_buffers;
    uint32_t m_bufferFrames = 0;
    bool m_chainValid = false;
    CCriticalSectionWrapper m_lock;
};
