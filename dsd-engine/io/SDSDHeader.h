#pragma once
// SDSDHeader: the format description the DSD file reader hands out (the DSF "fmt "
// chunk body from its size field on), defined with the shared sound-file parser.

#include "platform/soundformat/SoundFormat.h"

using SDSDHeader = platform::soundformat::SDSDHeader;
