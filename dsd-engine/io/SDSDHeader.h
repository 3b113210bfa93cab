#pragma once
// SDSDHeader: the format description the DSD file reader hands out. Its layout is the
// DSF "fmt " chunk body from the size field on (file offsets 32 to 79), so it is a
// stored-format record and pinned below.

#include <cstddef>
#include <cstdint>

struct SDSDHeader {
    uint64_t l64ChunkSize;
    uint32_t lFormatVersion;
    uint32_t lFormatID;
    uint32_t lChannelType;
    uint32_t lChannelNum;
    uint32_t lSamplingFrequency;
    uint32_t lBitsPerSample;
    uint64_t l64SampleCount;
    uint32_t lBlockSizePerChannel;
    uint32_t lReserved;
};

static_assert(sizeof(SDSDHeader) == 48);
static_assert(offsetof(SDSDHeader, lFormatVersion) == 8);
static_assert(offsetof(SDSDHeader, lChannelNum) == 20);
static_assert(offsetof(SDSDHeader, lSamplingFrequency) == 24);
static_assert(offsetof(SDSDHeader, l64SampleCount) == 32);
static_assert(offsetof(SDSDHeader, lBlockSizePerChannel) == 40);
static_assert(offsetof(SDSDHeader, lReserved) == 44);
