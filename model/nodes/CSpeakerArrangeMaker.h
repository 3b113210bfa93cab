#pragma once
// Builds the plug-in protocol's speaker-arrangement records for the arrangement types
// -1 to 15, names their speakers for display, and walks through every pair of input
// and output arrangements (output type fastest, both from 15 down to -1).

#include "platform/vst/VstTypes.h"

#include <string>
#include <vector>

class CSpeakerArrangeMaker {
public:
    CSpeakerArrangeMaker() = default;
    virtual ~CSpeakerArrangeMaker() = default;

    // Clears the record and fills it for the type; false (record cleared) outside -1..15.
    static bool Make(int type, VstSpeakerArrangement& record);
    // One name per channel, in order; false outside -1..15.
    static bool MakeSpeakerNames(int type, std::vector<std::string>& names);
    bool First(VstSpeakerArrangement& input, VstSpeakerArrangement& output);
    bool Next(VstSpeakerArrangement& input, VstSpeakerArrangement& output);

private:
    int m_input = 15;
    int m_output = 15;
};
