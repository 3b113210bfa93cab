#pragma once
// The speaker-arrangement pairs the scan offers each module. The sound model's
// arrangement maker will stand behind this interface; until then a small maker of
// our own walks the same iteration: input type 15 down to -1, and for each the
// output type 15 down to -1.

#include "platform/vst/VstTypes.h"

namespace fxhost {

class IBwSpeakerArrangeMaker {
public:
    virtual ~IBwSpeakerArrangeMaker() = default;
    virtual bool First(VstSpeakerArrangement& input, VstSpeakerArrangement& output) = 0;
    virtual bool Next(VstSpeakerArrangement& input, VstSpeakerArrangement& output) = 0;
};

class BwSimpleSpeakerArrangeMaker final : public IBwSpeakerArrangeMaker {
public:
    // Fills type and channel count for types -1..15; false for any other type.
    static bool Make(int type, VstSpeakerArrangement& record) noexcept;
    bool First(VstSpeakerArrangement& input, VstSpeakerArrangement& output) override;
    bool Next(VstSpeakerArrangement& input, VstSpeakerArrangement& output) override;

private:
    int m_in = 15, m_out = 15;
};

} // namespace fxhost
