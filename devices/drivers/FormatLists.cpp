/*
 * Assigns fixed choices to the caller's list; positions count from 0, so sample rate index 1 is
 * 176400.
 */
#include "devices/drivers/FormatLists.h"

HRESULT FillBitsPerSampleList(std::vector<std::string>& list)
{
    list = {"24", "16"};
    return S_OK;
}

HRESULT FillSampleRateList(std::vector<std::string>& list)
{
    list = {"192000", "176400", "96000", "88200", "48000", "44100"};
    return S_OK;
}

HRESULT FillChannelCountList(std::vector<unsigned>& list)
{
    list = {2, 6};
    return S_OK;
}
