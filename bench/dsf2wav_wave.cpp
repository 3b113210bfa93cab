/*
 * Writes a PCM WAVE header, with both the layout and the size limit taken from CWavePcmHandler.
 */
#include "bench/dsf2wav_wave.h"

#include "model/soundfiles/CWavePcmHandler.h"

uint64_t MaxWaveDataBytes() noexcept
{
    return CWavePcmHandler::kMaxDataSize;
}

bool WriteWaveHeader(std::FILE* file, uint32_t rate, uint16_t bits, uint16_t channels, uint64_t dataBytes)
{
    // Checked first, since the cast to 32 bits below would cut a larger size.
    if (dataBytes > CWavePcmHandler::kMaxDataSize)
        return false;
    uint8_t header[CWavePcmHandler::kHeaderLength];
    uint32_t length = 0;
    CWavePcmHandler::BuildHeader(header, rate, bits, channels, static_cast<uint32_t>(dataBytes), length);
    return std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(header, 1, length, file) == length;
}
