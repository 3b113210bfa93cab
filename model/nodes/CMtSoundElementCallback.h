#pragma once
// Receiver of track-detection progress (the record step's controller implements it).
// A failure result of OnDetectTrackBoundary refuses that boundary; a failure of
// OnStartDetectTrackBoundaries or OnProgressTrackBoundaries stops the detection.

#include "platform/Result.h"

class CMtSoundElementCallback {
public:
    virtual ~CMtSoundElementCallback() = default;
    [[nodiscard]] virtual HRESULT OnStartDetectTrackBoundaries(double duration) = 0;
    [[nodiscard]] virtual HRESULT OnDetectTrackBoundary(int index, double time, double value) = 0;
    [[nodiscard]] virtual HRESULT OnEndDetectTrackBoundaries(double time) = 0;
    [[nodiscard]] virtual HRESULT OnProgressTrackBoundaries(double duration, double position) = 0;
};
