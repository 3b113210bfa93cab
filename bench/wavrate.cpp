// wavrate: converts the sample rate of a WAVE file through the sound-file layer's
// reader and its sample-rate converter, written as 24-bit PCM: the whole-process side
// of the benchmark's comparison with sox (same input file, same output width).
//
//   wavrate <input.wav> <output.wav> <rate> <quality type 0..4> [threads]
//
// Without threads the file streams through the converter block by block; with them the
// whole file is read and converted at once in that many parts side by side (0: one per
// processor), to the same bits.

#include "bench/dsf2wav_wave.h"
#include "model/buffers/CMtSampleData.h"
#include "model/buffers/CSampleRateConverter.h"
#include "model/buffers/SampleConversions.h"
#include "model/soundfiles/CBWSoundFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kBlock = 4096;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "wavrate: %s\n", message.c_str());
    return 1;
}

bool ParseInt(const char* text, long lo, long hi, int& value)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < lo || v > hi)
        return false;
    value = static_cast<int>(v);
    return true;
}

// Writes the first frames of the block's planes as 24-bit samples.
bool WriteBlock(std::FILE* file, CMtSampleData& block, int frames, int channels, std::vector<uint8_t>& bytes,
                uint64_t& written)
{
    const size_t size = static_cast<size_t>(frames) * static_cast<size_t>(channels) * 3;
    if (bytes.size() < size)
        bytes.resize(size);
    if (FAILED(block.SetFrameCount(static_cast<uint32_t>(frames))) ||
        FAILED(block.ToIntegerInterleaved(kFormat24LE, 0, static_cast<uint32_t>(frames), bytes.data())) ||
        std::fwrite(bytes.data(), 1, size, file) != size)
        return false;
    written += size;
    return true;
}

// Writes frames x channels interleaved floats as 24-bit samples.
bool WriteFrames(std::FILE* file, CMtSampleData& block, const float* interleaved, int frames, int channels,
                 std::vector<uint8_t>& bytes, uint64_t& written)
{
    if (frames <= 0)
        return true;
    for (int c = 0; c < channels; ++c) {
        float* plane = block.GetChannel(c);
        for (int i = 0; i < frames; ++i)
            plane[i] = interleaved[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    }
    return WriteBlock(file, block, frames, channels, bytes, written);
}

// Writes the converter's output planes as 24-bit samples.
bool WritePlanes(std::FILE* file, CMtSampleData& block, const float* const* planes, int frames, int channels,
                 std::vector<uint8_t>& bytes, uint64_t& written)
{
    if (frames <= 0)
        return true;
    for (int c = 0; c < channels; ++c)
        std::memcpy(block.GetChannel(c), planes[c], static_cast<size_t>(frames) * sizeof(float));
    return WriteBlock(file, block, frames, channels, bytes, written);
}

}  // namespace

int main(int argc, char** argv)
{
    int rate = 0;
    int type = 0;
    int threads = -1;
    if ((argc != 5 && argc != 6) || !ParseInt(argv[3], 8000, 768000, rate) || !ParseInt(argv[4], 0, 4, type) ||
        (argc == 6 && !ParseInt(argv[5], 0, 1024, threads)))
        return Fail("usage: wavrate <input.wav> <output.wav> <rate> <quality type 0..4> [threads]");
    CBWSoundFile in(nullptr);
    if (FAILED(in.SetFileName(argv[1])) || FAILED(in.Open()))
        return Fail(std::string("cannot open ") + argv[1]);
    const int channels = in.GetChannelCount();
    CSampleRateConverter conv;
    if (channels < 1 || conv.Setup(in.GetSampleRate(), rate, 24, channels, type, static_cast<int>(kBlock)) < 0)
        return Fail("no converter for this file and rate");

    std::FILE* file = std::fopen(argv[2], "wb");
    if (!file)
        return Fail(std::string("cannot create ") + argv[2]);
    CMtSampleData block;
    CMtSampleData outBlock;
    bool ok = SUCCEEDED(block.Allocate(channels, kBlock)) &&
              SUCCEEDED(outBlock.Allocate(channels, std::max(kBlock, static_cast<uint32_t>(conv.GetMaxOutFrames()))));
    std::vector<float> out(static_cast<size_t>(conv.GetMaxOutFrames()) * static_cast<size_t>(channels));
    std::vector<uint8_t> bytes;
    uint64_t written = 0;
    ok = ok && WriteWaveHeader(file, static_cast<uint32_t>(rate), 24, static_cast<uint16_t>(channels), 0);
    if (ok && threads >= 0) {
        // Stretches of a few blocks per thread, each kept with the 2N frames before it,
        // converted in parts side by side; the buffers are reused from stretch to stretch.
        const int parts = threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        const auto stretch = static_cast<int64_t>(parts) * 8 * kBlock;
        const int64_t history = conv.GetHistoryFrames();
        std::vector<std::vector<float>> planes(static_cast<size_t>(channels),
                                               std::vector<float>(static_cast<size_t>(history + stretch)));
        std::vector<std::vector<float>> outPlanes(
            static_cast<size_t>(channels),
            std::vector<float>(static_cast<size_t>(conv.RangeOutputs(0, stretch, true) + 1)));
        std::vector<const float*> inPointers;
        std::vector<float*> outPointers;
        for (int c = 0; c < channels; ++c) {
            inPointers.push_back(planes[static_cast<size_t>(c)].data());
            outPointers.push_back(outPlanes[static_cast<size_t>(c)].data());
        }
        std::vector<const float*> writePointers(static_cast<size_t>(channels));
        for (int64_t first = 0; ok;) {
            int64_t have = 0;
            for (uint32_t got = kBlock; ok && got > 0 && have < stretch;) {
                const auto want = static_cast<uint32_t>(std::min<int64_t>(kBlock, stretch - have));
                ok = SUCCEEDED(in.Read(block, want, &got));
                for (int c = 0; ok && c < channels; ++c)
                    std::memcpy(planes[static_cast<size_t>(c)].data() + history + have, block.GetChannel(c),
                                got * sizeof(float));
                have += ok ? got : 0;
            }
            const bool last = have < stretch;
            const int64_t made =
                ok ? conv.ConvertRange(inPointers.data(), first - history, first, first + have, last, outPointers.data(),
                                       threads)
                   : -1;
            ok = made >= 0;
            for (int64_t done = 0; ok && done < made; done += kBlock) {
                const int n = static_cast<int>(std::min<int64_t>(kBlock, made - done));
                for (int c = 0; c < channels; ++c)
                    writePointers[static_cast<size_t>(c)] = outPlanes[static_cast<size_t>(c)].data() + done;
                ok = WritePlanes(file, outBlock, writePointers.data(), n, channels, bytes, written);
            }
            if (last)
                break;
            // The stretch's last 2N frames are the next one's history.
            for (auto& plane : planes)
                std::memmove(plane.data(), plane.data() + stretch, static_cast<size_t>(history) * sizeof(float));
            first += have;
        }
    }
    // The reader's planes go straight to the converter's and its planes to the writer's
    // packing, as the sound pool's planar runs do.
    for (uint32_t got = threads < 0 ? kBlock : 0; ok && got > 0;) {
        ok = SUCCEEDED(in.Read(block, kBlock, &got));
        for (int c = 0; ok && c < channels; ++c)
            std::memcpy(conv.InputPlanes()[c], block.GetChannel(c), got * sizeof(float));
        const int n = ok && got > 0 ? conv.ProcessPlanes(static_cast<int>(got)) : 0;
        ok = ok && n >= 0 && WritePlanes(file, outBlock, conv.OutputPlanes(), n, channels, bytes, written);
    }
    if (threads < 0)
        ok = ok && WriteFrames(file, outBlock, out.data(), conv.Flush(out.data()), channels, bytes, written);
    ok = ok && std::fseek(file, 0, SEEK_SET) == 0 &&
         WriteWaveHeader(file, static_cast<uint32_t>(rate), 24, static_cast<uint16_t>(channels), written);
    ok = (std::fclose(file) == 0) && ok;
    (void)in.Close();
    if (!ok) {
        std::remove(argv[2]);
        return Fail(std::string("writing ") + argv[2] + " failed");
    }
    return 0;
}
