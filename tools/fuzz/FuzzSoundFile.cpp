// The model's sound file: opening a WAVE file and reading every frame of it, plainly
// and converted to another rate.
#include "model/buffers/CMtSampleData.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "tools/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = qvldfuzz::WriteInput("input.wav", data, size);
    for (const int target : {0, 48000}) {
        CBWSoundFile file(nullptr);
        if (FAILED(file.SetFileName(path)))
            return 0;
        if (target != 0)
            file.SetTargetSampleRate(target);
        if (FAILED(file.Open()))
            return 0;
        CMtSampleData block(file.GetChannelCount(), 4096);
        for (int i = 0; i < 64; ++i) {
            uint32_t done = 0;
            if (FAILED(file.Read(block, 4096, &done)) || done == 0)
                break;
        }
        (void)file.Close();
    }
    return 0;
}
