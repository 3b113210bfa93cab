/*
 * Copies the input planes unchanged to the output planes, with Process choosing the copy size by
 * mode.
 */
#include "dsd-engine/chain/CProcessTemplate.h"

#include <algorithm>
#include <cstring>

CProcessTemplate::CProcessTemplate()
{
    (void)SetInCh(2);
    (void)SetOutCh(2);
}

bool CProcessTemplate::Process(int64_t position, float** in, float** out)
{
    return IsDSDMode() ? ProcessDSD(position, in, out) : ProcessPCM(position, in, out);
}

bool CProcessTemplate::ProcessPCM(int64_t, float** in, float** out)
{
    // The smaller channel count limits the copy, and the clamp keeps it within the eight plane
    // pointers.
    const int channels = std::clamp(std::min(GetInCh(), GetOutCh()), 0, kPlaneCount);
    for (int k = 0; k < channels; ++k)
        std::memcpy(out[k], in[k], sizeof(float) * static_cast<size_t>(PacketSamples()));
    return true;
}

bool CProcessTemplate::ProcessDSD(int64_t, float** in, float** out)
{
    const int channels = std::clamp(std::min(GetInCh(), GetOutCh()), 0, kPlaneCount);
    // Eight bytes per sample: 2048 for a packet of 256, against 1024 in PCM.
    for (int k = 0; k < channels; ++k)
        std::memcpy(out[k], in[k], kDsdBytesPerPacketSample * static_cast<size_t>(PacketSamples()));
    return true;
}
