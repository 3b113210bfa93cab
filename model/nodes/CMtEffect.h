#pragma once
// The processing interface held by nodes (their real-time effect) and by the song's bus.

#include "platform/Result.h"

#include <cstdint>
#include <memory>

class CMtSampleData;
class CMtMementoRealtimeEffect;

class CMtEffect {
public:
    virtual ~CMtEffect() = default;
    // Processes frames of in into out; *done receives the frames produced.
    [[nodiscard]] virtual HRESULT Process(CMtSampleData& in, CMtSampleData& out, uint32_t frames,
                                          uint32_t* done) = 0;
};

// What the memento of a real-time effect holds is the effect chain's business.
class CMtMementoRealtimeEffect {
public:
    virtual ~CMtMementoRealtimeEffect() = default;
    [[nodiscard]] virtual std::unique_ptr<CMtMementoRealtimeEffect> Clone() const
    {
        return std::make_unique<CMtMementoRealtimeEffect>();
    }
};

// The real-time effect of a node, implemented by the effect chain.
class CMtRealtimeEffect : public CMtEffect {
public:
    [[nodiscard]] virtual std::unique_ptr<CMtMementoRealtimeEffect> CreateMemento()
    {
        return std::make_unique<CMtMementoRealtimeEffect>();
    }
    [[nodiscard]] virtual HRESULT SetMemento(const CMtMementoRealtimeEffect& /*memento*/) { return S_OK; }
    [[nodiscard]] virtual HRESULT Clone(std::unique_ptr<CMtRealtimeEffect>& copy) = 0;
};
