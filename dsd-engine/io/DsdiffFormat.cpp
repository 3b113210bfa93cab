#include "dsd-engine/io/DsdiffFormat.h"

#include "dsd-engine/io/CRiffRead.h"

#include <cstring>

namespace {

bool ReadBe(CRiffRead& file, int bytes, uint64_t& value)
{
    unsigned char b[8] = {};
    if (file.Read(b, static_cast<uint32_t>(bytes)) != static_cast<uint32_t>(bytes))
        return false;
    value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | b[i];
    return true;
}

bool ReadId(CRiffRead& file, const char* expected)
{
    char id[4] = {};
    return file.Read(id, 4) == 4 && std::memcmp(id, expected, 4) == 0;
}

int64_t InnermostSize(const CRiffRead& file)
{
    return file.GetChunks().back().size;
}

void PutBe(unsigned char* p, uint64_t v, int bytes) noexcept
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
}

} // namespace

EDsdOpenError ReadDsdiffLayout(CRiffRead& file, SDsdFileLayout& layout)
{
    layout = SDsdFileLayout{};
    SDSDHeader& h = layout.header;
    if (!file.FindChunk("FRM8", true))
        return eDsdOpenNoForm;
    // A form size of 0 is what a recording that never closed leaves behind.
    if (InnermostSize(file) == 0)
        (void)file.ResizeInnermost(file.GetLength());
    if (InnermostSize(file) < 4 || !ReadId(file, "DSD "))
        return eDsdOpenNoForm;

    uint64_t value = 0;
    if (!file.FindChunk("FVER", false))
        return eDsdOpenNoVersion;
    if (InnermostSize(file) < 4 || !ReadBe(file, 4, value))
        return eDsdOpenNoVersion;
    h.lFormatVersion = static_cast<uint32_t>(value);
    (void)file.Ascend();

    if (!file.FindChunk("PROP", false) || InnermostSize(file) < 4 || !ReadId(file, "SND "))
        return eDsdOpenNoProperties;
    const int64_t propBody = file.Tell();

    // Each property chunk is looked for across the whole PROP chunk, in any order.
    if (file.Seek(propBody, CFileWrapper::eSeekBegin) != propBody || !file.FindChunk("FS  ", false) ||
        InnermostSize(file) < 4 || !ReadBe(file, 4, value))
        return eDsdOpenIncompleteProperties;
    h.lSamplingFrequency = static_cast<uint32_t>(value);
    h.lBitsPerSample = 1;
    h.lBlockSizePerChannel = 1;
    if (h.lSamplingFrequency != kDsd64Rate)
        return eDsdOpenUnsupported;
    (void)file.Ascend();

    if (file.Seek(propBody, CFileWrapper::eSeekBegin) != propBody || !file.FindChunk("CHNL", false) ||
        InnermostSize(file) < 2 || !ReadBe(file, 2, value))
        return eDsdOpenIncompleteProperties;
    h.lChannelNum = static_cast<uint32_t>(value);
    if (h.lChannelNum != kDsdFileChannels)
        return eDsdOpenUnsupported;
    if (InnermostSize(file) < 2 + 4 * static_cast<int64_t>(h.lChannelNum))
        return eDsdOpenIncompleteProperties;
    (void)file.Ascend();

    if (file.Seek(propBody, CFileWrapper::eSeekBegin) != propBody || !file.FindChunk("CMPR", false) ||
        InnermostSize(file) < 4)
        return eDsdOpenIncompleteProperties;
    if (!ReadId(file, "DSD "))
        return eDsdOpenCompressed;
    (void)file.Ascend();

    if (!file.Ascend()) // leave PROP
        return eDsdOpenNoProperties;
    if (!file.FindChunk("DSD ", false))
        return eDsdOpenNoSoundData;
    if (InnermostSize(file) == 0)
        (void)file.ResizeInnermost(file.GetLength());
    layout.dataSize = InnermostSize(file);
    layout.dataStart = file.GetChunks().back().dataPosition;
    h.l64SampleCount = static_cast<uint64_t>(layout.dataSize) / h.lChannelNum * 8;
    layout.dsdiff = true;
    return eDsdOpenOk;
}

std::array<unsigned char, kDsdiffHeaderBytes> BuildDsdiffHeader(uint64_t leadIn, uint64_t dataBytes,
                                                               bool placeholder) noexcept
{
    std::array<unsigned char, kDsdiffHeaderBytes> b{};
    unsigned char* p = b.data();
    auto chunk = [&](int at, const char* id, uint64_t size) {
        std::memcpy(p + at, id, 4);
        PutBe(p + at + 4, size, 8);
    };
    chunk(0, "FRM8", placeholder ? 0 : 118 + leadIn + dataBytes);
    std::memcpy(p + 12, "DSD ", 4);
    chunk(16, "FVER", 4);
    PutBe(p + 28, 0x01040000, 4);
    chunk(32, "PROP", 74);
    std::memcpy(p + 44, "SND ", 4);
    chunk(48, "FS  ", 4);
    PutBe(p + 60, kDsd64Rate, 4);
    chunk(64, "CHNL", 10);
    PutBe(p + 76, 2, 2);
    std::memcpy(p + 78, "SLFT", 4);
    std::memcpy(p + 82, "SRGT", 4);
    chunk(86, "CMPR", 20);
    std::memcpy(p + 98, "DSD ", 4);
    p[102] = 14;
    std::memcpy(p + 103, "not compressed", 14);
    p[117] = 0;
    chunk(118, "DSD ", placeholder ? 0 : leadIn + dataBytes);
    return b;
}
