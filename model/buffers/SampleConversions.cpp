#include "model/buffers/SampleConversions.h"

uint32_t FormatCodeForBytes(int bytesPerSample) noexcept
{
    switch (bytesPerSample) {
    case 1: return kFormat8U;
    case 2: return kFormat16LE;
    case 3: return kFormat24LE;
    case 4: return kFormat32LE;
    default: return 0;
    }
}

int BytesForFormatCode(uint32_t code) noexcept
{
    switch (code) {
    case kFormat8U: return 1;
    case kFormat16BE:
    case kFormat16LE:
    case kFormat16LEDithered: return 2;
    case kFormat24BE:
    case kFormat24LE:
    case kFormat24LEDithered: return 3;
    case kFormat32LE:
    case kFormatFloatBE:
    case kFormatFloatLE: return 4;
    default: return 0;
    }
}
