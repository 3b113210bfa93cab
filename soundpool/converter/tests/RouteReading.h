#pragma once
// Reading a converter's PCM to the end, as a route's client does.

#include "soundpool/converter/CDsdAudioConverter.h"
#include "soundpool/converter/tests/EngineRoute.h"

#include <vector>

namespace enginetest {

// Reads the converter's PCM until a read returns no frame.
inline Pcm ReadAll(CDsdAudioConverter& converter)
{
    Pcm pcm;
    std::vector<float> l(1000), r(1000);
    float* planes[] = {l.data(), r.data()};
    for (;;) {
        int32_t frames = 1000;
        const HRESULT hr = converter.ReadPcmFloat(planes, 2, &frames);
        pcm.s[0].insert(pcm.s[0].end(), l.begin(), l.begin() + frames);
        pcm.s[1].insert(pcm.s[1].end(), r.begin(), r.begin() + frames);
        if (frames == 0 || FAILED(hr))
            return pcm;
    }
}

} // namespace enginetest
