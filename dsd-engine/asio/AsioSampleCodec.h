#pragma once
// Conversions between engine plane elements and a driver's buffer samples, one
// function pair per sample type. PCM: float (+-1.0 full scale) to and from the type's
// container, integers truncated toward zero and clamped (full scale 2^(n-1) - 1, so
// +1.0 and -1.0 are symmetric and only values below -1.0 reach the negative limit);
// the 32-bit type carries 24 bits (low byte 0); float types carry the float itself.
// DSD: one 32-bit engine word (bytes in time order, earliest bit in the least
// significant bit) to and from four buffer bytes; the most-significant-bit-first type
// has each byte's bits reversed.

#include "dsd-engine/io/DsdFormat.h"

#include <cstdint>

struct SAsioSampleCodec {
    int bytes = 0; // container bytes of one element
    void (*encode)(const float* planeSlot, unsigned char* sample) = nullptr;
    void (*decode)(const unsigned char* sample, float* planeSlot) = nullptr;
};

// The codec of a driver sample type in PCM (dsd false) or DSD mode; bytes is 0 for a
// type without a codec. In DSD mode the LSB-first layout serves every type but 33.
[[nodiscard]] SAsioSampleCodec SelectAsioSampleCodec(int32_t sampleType, bool dsd) noexcept;
