/*
 * Copies the layout found by the shared parser into a WaveHeader and leaves the file at its first
 * data byte; for writing, copies a newly built header into the caller's buffer.
 */
#include "model/soundfiles/CWavePcmHandler.h"

#include <algorithm>
#include <cstring>

bool CWavePcmHandler::Parse(CFileWrapper& file, WaveHeader& h, int64_t& dataOffset) const
{
    SoundFileSource source(file);
    platform::soundformat::WaveLayout w;
    if (platform::soundformat::ReadWaveLayout(source, w) != platform::soundformat::eWaveOk)
        return false;
    // The RIFF size leaves out its own 8 bytes of id and size, so a 1044-byte file must state
    // 1036.
    if ((m_flags & kNoRiffSizeCheck) == 0 && static_cast<int64_t>(w.riffSize) != file.Size() - 8)
        return false;
    h.riffSize = w.riffSize;
    h.formatSize = w.formatSize;
    h.formatTag = w.formatTag;
    h.channels = w.channels;
    h.sampleRate = w.sampleRate;
    h.bytesPerSecond = w.bytesPerSecond;
    h.blockAlign = w.blockAlign;
    h.bitsPerSample = w.bitsPerSample;
    h.factSize = w.hasFact ? 4 : 0;
    h.factSamples = w.factSamples;
    // A size over 32 bits is capped, as a plain cast would turn 4294967296 into 0.
    h.dataSize = static_cast<uint32_t>(std::min<int64_t>(w.dataSize, 0xFFFFFFFF));
    dataOffset = w.dataStart;
    return file.Seek(dataOffset, CFileWrapper::kBegin) == dataOffset;
}

void CWavePcmHandler::BuildHeader(uint8_t* p, uint32_t sampleRate, uint16_t bitsPerSample, uint16_t channels,
                                  uint32_t dataSize, uint32_t& length) noexcept
{
    const auto header = platform::soundformat::BuildWaveHeader(sampleRate, bitsPerSample, channels, dataSize);
    // The caller's buffer must have room for the whole header.
    std::memcpy(p, header.data(), header.size());
    length = kHeaderLength;
}
