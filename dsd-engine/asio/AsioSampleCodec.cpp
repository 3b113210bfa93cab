/*
 * Maps a driver's sample type and the DSD flag to the function pointers that convert one element,
 * by instantiating the matching codec template.
 */
#include "dsd-engine/asio/AsioSampleCodec.h"

#include "platform/audio/AsioTypes.h"

SAsioSampleCodec SelectAsioSampleCodec(int32_t type, bool dsd) noexcept
{
    using namespace platform::audio;
    using namespace asio_codec;
    if (dsd)
        return type == kDSDInt8MSB1 ? SAsioSampleCodec::Of<DsdMsb>() : SAsioSampleCodec::Of<DsdLsb>();
    switch (type) {
    case kInt16MSB: return SAsioSampleCodec::Of<Int<2, 16, 0, true>>();
    case kInt16LSB: return SAsioSampleCodec::Of<Int<2, 16, 0, false>>();
    case kInt24MSB: return SAsioSampleCodec::Of<Int<3, 24, 0, true>>();
    case kInt24LSB: return SAsioSampleCodec::Of<Int<3, 24, 0, false>>();
    // Shift 8 puts the 24 bits at the top of the container: +1.0 becomes 8388607 * 256, stored
    // big-endian as 7F FF FF 00.
    case kInt32MSB: return SAsioSampleCodec::Of<Int<4, 24, 8, true>>();
    case kInt32LSB: return SAsioSampleCodec::Of<Int<4, 24, 8, false>>();
    // The integer types from here on have Shift 0, so the value sits at the low end with its sign
    // filling the bytes above: -1.0 in 16 bits is -32767, stored as FF FF 80 01.
    case kInt32MSB16: return SAsioSampleCodec::Of<Int<4, 16, 0, true>>();
    case kInt32LSB16: return SAsioSampleCodec::Of<Int<4, 16, 0, false>>();
    case kInt32MSB18: return SAsioSampleCodec::Of<Int<4, 18, 0, true>>();
    case kInt32LSB18: return SAsioSampleCodec::Of<Int<4, 18, 0, false>>();
    case kInt32MSB20: return SAsioSampleCodec::Of<Int<4, 20, 0, true>>();
    case kInt32LSB20: return SAsioSampleCodec::Of<Int<4, 20, 0, false>>();
    case kInt32MSB24: return SAsioSampleCodec::Of<Int<4, 24, 0, true>>();
    case kInt32LSB24: return SAsioSampleCodec::Of<Int<4, 24, 0, false>>();
    case kFloat32MSB: return SAsioSampleCodec::Of<Float32<true>>();
    case kFloat32LSB: return SAsioSampleCodec::Of<Float32<false>>();
    case kFloat64MSB: return SAsioSampleCodec::Of<Float64<true>>();
    case kFloat64LSB: return SAsioSampleCodec::Of<Float64<false>>();
    // Size 0 and null pointers: test bytes before calling encode or decode.
    default: return {};
    }
}
