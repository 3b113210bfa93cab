/*
 * Fills arrangement records by type and steps through the pairs of input and output types. First
 * gives 15 with 15, and Next lowers the output fastest, for 17 times 17 or 289 pairs.
 */
#include "fxhost/vst/BwSpeakerArrange.h"

namespace fxhost {

bool BwSimpleSpeakerArrangeMaker::Make(int type, VstSpeakerArrangement& record) noexcept
{
    // channels of types -1 (empty) .. 15 (5.1)
    static constexpr int kChannels[] = {0, 1, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4, 4, 5, 5, 5, 6};
    if (type < -1 || type > 15)
        return false;
    record = VstSpeakerArrangement{};
    record.type = type;
    // The table starts at type -1, hence the shift by one: type 15 reads entry 16, 6 channels.
    record.numChannels = kChannels[type + 1];
    for (int i = 0; i < record.numChannels; ++i)
        record.speakers[i].type = kSpeakerUndefined;
    return true;
}

bool BwSimpleSpeakerArrangeMaker::First(VstSpeakerArrangement& input, VstSpeakerArrangement& output)
{
    m_in = 15;
    m_out = 15;
    return Make(m_in, input) && Make(m_out, output);
}

bool BwSimpleSpeakerArrangeMaker::Next(VstSpeakerArrangement& input, VstSpeakerArrangement& output)
{
    if (--m_out < -1) {
        m_out = 15;
        if (--m_in < -1)
            return false;
    }
    return Make(m_in, input) && Make(m_out, output);
}

} // namespace fxhost
