#pragma once
// The fade envelope of a node: a fade-in at its start and a fade-out at its end, each
// with a length in frames and a curve (1, 2 or any other value for the middle curve).

#include "platform/Result.h"

#include <memory>

class CMtSampleData;

struct CMtMementoEnvelope {
    double fadeIn = 0.0;
    double fadeOut = 0.0;
    double duration = 0.0;
    int fadeInCurve = 0;
    int fadeOutCurve = 0;
};

class CMtEnvelope {
public:
    CMtEnvelope() = default;
    explicit CMtEnvelope(double duration) : m_duration(duration) {}
    virtual ~CMtEnvelope() = default;

    // The gain at frame x of the node.
    [[nodiscard]] double GetGain(double x) const noexcept;
    // Multiplies every frame i of the block by GetGain(position + i).
    [[nodiscard]] HRESULT Apply(CMtSampleData& block, double position) const noexcept;

    [[nodiscard]] std::unique_ptr<CMtMementoEnvelope> CreateMemento() const;
    HRESULT CopyFrom(const CMtMementoEnvelope& memento) noexcept;
    HRESULT CopyFrom(const CMtEnvelope& other) noexcept;
    [[nodiscard]] HRESULT Clone(std::unique_ptr<CMtEnvelope>* copy) const;

    double fadeIn = 0.0;
    double fadeOut = 0.0;
    [[nodiscard]] double GetDuration() const noexcept { return m_duration; }
    void SetDuration(double duration) noexcept { m_duration = duration; }
    int fadeInCurve = 0;
    int fadeOutCurve = 0;

private:
    // Equal for two frames exactly when GetGain gives both the same gain by the same
    // rule; never falls as x grows.
    [[nodiscard]] int RunKey(double x) const noexcept;

    double m_duration = 0.0;
};
