#pragma once
// The format choice lists of the program (project format page, import and conversion
// dialogs, the output, project and input controllers). Each empties the list first,
// then fills it in the order shown to the user, and answers 0.

#include "platform/Result.h"

#include <string>
#include <vector>

HRESULT FillBitsPerSampleList(std::vector<std::string>& list);
HRESULT FillSampleRateList(std::vector<std::string>& list);
HRESULT FillChannelCountList(std::vector<unsigned>& list);
