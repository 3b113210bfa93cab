// dsf2wav: converts a stereo DSD64 file (DSF or DSDIFF) to a PCM WAVE file through the
// engine's float conversion route: the file reader, CDSDToPCM at the chosen rate and
// the sample block's integer conversion (no dither).
//
//   dsf2wav <input.dsf> <output.wav> <rate> <bits>
//
// rate: 44100, 48000, 88200, 96000, 176400 or 192000; bits: 16 or 24. The output holds
// as many frames as the input's duration gives at the output rate: the last packet and
// the decimators' delay are filled with idle DSD and the result cut to that length. It
// is written beside the target and renamed into place only when complete.

#include "bench/dsf2wav_wave.h"
#include "dsd-engine/convert/CDSDToPCM.h"
#include "dsd-engine/io/CDSDFileRead.h"
#include "model/buffers/CMtSampleData.h"
#include "model/buffers/SampleConversions.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kChannels = 2;
constexpr int32_t kPacketSamples = 256;              // engine packet: 8 DSD bytes a sample
constexpr long kPacketWords = 2 * kPacketSamples;    // 32-bit words per channel
constexpr long kPcmPacket = 4096;                    // frames per callback
constexpr uint32_t kDsdRate = 2822400;
constexpr int kTailPackets = 64;                     // far beyond any decimator's delay

struct Output {
    std::FILE* file = nullptr;
    CMtSampleData block;
    std::vector<uint8_t> bytes;
    uint32_t format = 0;
    int64_t framesWanted = 0;
    int64_t framesWritten = 0;
    bool failed = false;
};

void Deliver(void** planes, void* context, long count)
{
    auto& out = *static_cast<Output*>(context);
    const int64_t room = out.framesWanted - out.framesWritten;
    const auto n = static_cast<uint32_t>(count < room ? count : room);
    if (n == 0 || out.failed)
        return;
    for (int c = 0; c < kChannels; ++c)
        std::memcpy(out.block.GetChannel(c), planes[c], sizeof(float) * n);
    const size_t bytes = static_cast<size_t>(n) * kChannels * static_cast<size_t>(BytesForFormatCode(out.format));
    if (FAILED(out.block.SetFrameCount(n)) || FAILED(out.block.ToIntegerInterleaved(out.format, 0, n, out.bytes.data())) ||
        std::fwrite(out.bytes.data(), 1, bytes, out.file) != bytes)
        out.failed = true;
    out.framesWritten += n;
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "dsf2wav: %s\n", message.c_str());
    return 1;
}

bool IsRate(long r)
{
    return r == 44100 || r == 48000 || r == 88200 || r == 96000 || r == 176400 || r == 192000;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return Fail("usage: dsf2wav <input.dsf> <output.wav> <rate> <bits>");
    char* end = nullptr;
    const long rate = std::strtol(argv[3], &end, 10);
    if (*end != '\0' || !IsRate(rate))
        return Fail("rate must be 44100, 48000, 88200, 96000, 176400 or 192000");
    const long bits = std::strtol(argv[4], &end, 10);
    if (*end != '\0' || (bits != 16 && bits != 24))
        return Fail("bits must be 16 or 24");

    CDSDFileRead in;
    if (in.Open(argv[1], 256, 64) != eDsdOpenOk || !in.SetPosition(0))
        return Fail(std::string("cannot read ") + argv[1] + " as stereo DSD64");
    const SDSDHeader& fmt = in.GetHeader();
    if (in.GetChannels() != kChannels || fmt.lSamplingFrequency != kDsdRate)
        return Fail("input is not stereo DSD64");
    const int64_t dsdSamples = in.GetDataSize() / kChannels * 8;

    Output out;
    out.format = bits == 16 ? kFormat16LE : kFormat24LE;
    out.framesWanted = dsdSamples * rate / kDsdRate;
    const uint64_t dataBytes =
        static_cast<uint64_t>(out.framesWanted) * kChannels * static_cast<uint64_t>(bits / 8);
    if (dataBytes > MaxWaveDataBytes())
        return Fail("output would exceed the 4 GB of a WAVE file");
    if (FAILED(out.block.Allocate(kChannels, kPcmPacket)))
        return Fail("out of memory");
    out.bytes.resize(static_cast<size_t>(kPcmPacket) * kChannels * 4);

    CDSDToPCM unit;
    if (!unit.Initialize(kPacketSamples, 44100.0f, true) || !unit.SetPCMFs(static_cast<float>(rate), 0) ||
        !unit.SetPCMPacketSize(kPcmPacket) || !unit.SetCallback(&Deliver, &out))
        return Fail("the converter refused the settings");

    const std::string target = argv[2];
    const std::string partial = target + ".part";
    out.file = std::fopen(partial.c_str(), "wb");
    if (!out.file)
        return Fail("cannot create " + partial + ": " + std::strerror(errno));
    std::vector<char> fileBuffer(1 << 20);
    (void)std::setvbuf(out.file, fileBuffer.data(), _IOFBF, fileBuffer.size());
    bool ok = WriteWaveHeader(out.file, static_cast<uint32_t>(rate), static_cast<uint16_t>(bits), kChannels, dataBytes);

    // Packet planes: float arrays that carry DSD bytes, as the chain's planes do.
    std::vector<float> planeStorage(static_cast<size_t>(kChannels * kPacketWords));
    float* planes[kPlaneCount] = {planeStorage.data(), planeStorage.data() + kPacketWords};
    unsigned char* bytes[kChannels] = {reinterpret_cast<unsigned char*>(planes[0]),
                                       reinterpret_cast<unsigned char*>(planes[1])};
    int64_t position = 0;
    bool more = true;
    while (ok && more && !out.failed) {
        long have = 0;
        while (have < kPacketWords) {
            const long n = in.TakeWords(bytes, 4 * static_cast<size_t>(have), kPacketWords - have);
            have += n;
            if (n == 0 && !in.FillBuffer(in.GetRefillBlocks())) {
                more = false;
                break;
            }
        }
        if (have == 0)
            break;
        for (auto* b : bytes)
            std::memset(b + 4 * have, 0x69, 4 * static_cast<size_t>(kPacketWords - have));
        ok = unit.Process(position, planes, planes);
        position += kPacketSamples;
    }
    // Idle packets push the decimators' last samples out; then the partial packet.
    for (auto* b : bytes)
        std::memset(b, 0x69, 4 * kPacketWords);
    for (int i = 0; ok && !out.failed && out.framesWritten < out.framesWanted && i < kTailPackets; ++i) {
        ok = unit.Process(position, planes, planes);
        position += kPacketSamples;
    }
    ok = ok && unit.FlushBuffer();
    (void)unit.Uninitialize();
    in.Close();

    ok = ok && !out.failed;
    if (ok && out.framesWritten != out.framesWanted)
        ok = WriteWaveHeader(out.file, static_cast<uint32_t>(rate), static_cast<uint16_t>(bits), kChannels,
                             static_cast<uint64_t>(out.framesWritten) * kChannels * static_cast<uint64_t>(bits / 8));
    ok = (std::fclose(out.file) == 0) && ok;
    if (!ok || std::rename(partial.c_str(), target.c_str()) != 0) {
        std::remove(partial.c_str());
        return Fail("writing " + target + " failed");
    }
    return 0;
}
