/*
 * Wraps the model's sound file classes in plain functions that take paths and return byte counts,
 * so callers need none of the model's headers. The three readers turn any refusal into -1. The
 * writer records a synthetic take, reports through a file descriptor and then stays alive with the
 * file open.
 */
#include "dsd-engine/io/tests/ModelSoundFiles.h"

#include "model/buffers/CMtSampleData.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "model/soundfiles/CDSDFileRead.h"
#include "model/soundfiles/CWaveRead.h"

#include <unistd.h>

namespace modelfiles {

int64_t WaveDataBytes(const std::string& path)
{
    CWaveRead reader;
    return reader.Open(path) ? static_cast<int64_t>(reader.GetDataSize()) : -1;
}

int64_t DsdDataBytes(const std::string& path)
{
    CDSDFileRead reader;
    return reader.Open(path, 4, 4) ? static_cast<int64_t>(reader.GetDataBytes()) : -1;
}

int64_t SoundFileBytes(const std::string& path, bool dsd)
{
    CBWSoundFile sound(nullptr);
    if (FAILED(sound.SetFileName(path)) || FAILED(sound.Open()))
        return -1;
    // A DSD frame of the model holds 64 one-bit samples of each channel.
    const double frameBytes = dsd ? sound.GetChannelCount() * 8.0 : sound.GetChannelCount() * sound.GetBitsPerSample() / 8.0;
    // Whole frames times bytes a frame: 1000 frames of 16-bit stereo give 4000.
    const auto bytes = static_cast<int64_t>(sound.GetLengthFrames() * frameBytes);
    (void)sound.Close();
    return bytes;
}

void WriteTakeAndWait(const std::string& path, int seconds, bool ok, int ready)
{
    CBWSoundFile take(nullptr);
    take.SetBitsPerSample(24);
    take.SetSampleRate(48000);
    take.SetChannelCount(2);
    // An earlier failure passed in as ok skips the file altogether, yet is still reported below.
    ok = ok && SUCCEEDED(take.SetFileName(path)) && SUCCEEDED(take.Create(0));
    // A tenth of a second at 48000 Hz, hence ten writes for each second.
    CMtSampleData block(2, 4800);
    for (int c = 0; c < 2; ++c)
        for (uint32_t f = 0; f < 4800; ++f)
            *block.GetChannel(c, f) = (f % 100) / 400.0f;
    for (int i = 0; ok && i < seconds * 10; ++i) {
        uint32_t written = 0;
        ok = SUCCEEDED(take.Write(block, 4800, &written)) && written == 4800;
    }
    const char verdict = ok ? 'k' : 'f';
    (void)!::write(ready, &verdict, 1);
    // pause returns after a handled signal, so it is repeated. Never leaving the function also
    // keeps the destructor of take from running.
    for (;;)
        ::pause();
}

} // namespace modelfiles
