// dsdtrack: one DSD track through the converter's mixer routes, as Devrix runs them, with
// fades and a song gain: to float PCM (route 3, written as raw little-endian floats, left
// then right of each frame) and to a DSF file (route 4). Its outputs are what a change
// of the mixer or the decimators must keep bit for bit (compare them with cmp), and its
// run times are those of the two routes alone.
//
//   dsdtrack <in.dsf> <out.pcm|-> <out.dsf|-> <fade samples> <gain> [pcm rate]
//
// The fades are the same length at both ends (0: none); the rate defaults to 88200.

#include "dsd-engine/chain/CProcessProc.h"
#include "platform/sync/Event.h"
#include "soundpool/converter/CDsdAudioConverter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& what)
{
    std::fprintf(stderr, "dsdtrack: %s\n", what.c_str());
    return 1;
}

int Usage()
{
    std::fprintf(stderr, "usage: dsdtrack <in.dsf> <out.pcm|-> <out.dsf|-> <fade samples> <gain> [pcm rate]\n");
    return 2;
}

// Waits for the route's end, a minute of waiting at most per call.
bool AwaitEnd(platform::Event& done)
{
    return done.Wait(60000);
}

// The fields both mixer routes share: the engine, the source, its length, the fades at
// both ends and the song gain.
template <typename Route>
Route MixerRoute(CProcessProc& engine, const std::string& in, int32_t samples, int32_t fade, float gain)
{
    Route route;
    route.engine = &engine;
    route.path = in;
    route.duration = samples;
    route.fadeInLength = route.fadeOutLength = fade;
    route.masterGain = gain;
    return route;
}

int ToPcm(CProcessProc& engine, const std::string& in, const std::string& out, int32_t samples, int32_t fade,
          float gain, int32_t rate)
{
    std::FILE* file = std::fopen(out.c_str(), "wb");
    if (file == nullptr)
        return Fail("cannot write " + out);
    CDsdAudioConverter converter;
    if (FAILED(converter.Initialize(false)))
        return Fail("no converter");
    platform::Event done(platform::EventReset::Manual);
    converter.SetEvent(&done);
    auto route = MixerRoute<TDsdConvDsdt2Pcms>(engine, in, samples, fade, gain);
    route.pcmRate = rate;
    if (FAILED(converter.Start(CDsdAudioConverter::eRouteDsdt2Pcms, route)))
        return Fail("the route to PCM did not start on " + in);
    constexpr int32_t kBlock = 4096;
    std::vector<float> l(kBlock), r(kBlock), frames(2 * kBlock);
    float* planes[2] = {l.data(), r.data()};
    const int64_t total = static_cast<int64_t>(samples) * rate / 44100;
    int64_t got = 0;
    bool written = true;
    while (got < total) {
        auto n = static_cast<int32_t>(std::min<int64_t>(kBlock, total - got));
        const HRESULT hr = converter.ReadPcmFloat(planes, 2, &n);
        if (FAILED(hr) || n <= 0)
            break;
        for (int32_t i = 0; i < n; ++i) {
            frames[2 * static_cast<size_t>(i)] = l[static_cast<size_t>(i)];
            frames[2 * static_cast<size_t>(i) + 1] = r[static_cast<size_t>(i)];
        }
        written = written && std::fwrite(frames.data(), sizeof(float), 2 * static_cast<size_t>(n), file) ==
                                 2 * static_cast<size_t>(n);
        got += n;
    }
    (void)AwaitEnd(done);
    const bool stopped = SUCCEEDED(converter.Stop(0));
    written = std::fclose(file) == 0 && written;
    if (got != total)
        return Fail("the route to PCM gave " + std::to_string(got) + " of " + std::to_string(total) + " frames");
    return stopped && written ? 0 : Fail("the PCM output could not be completed: " + out);
}

int ToDsf(CProcessProc& engine, const std::string& in, const std::string& out, int32_t samples, int32_t fade,
          float gain)
{
    CDsdAudioConverter converter;
    if (FAILED(converter.Initialize(false)))
        return Fail("no converter");
    platform::Event done(platform::EventReset::Manual);
    converter.SetEvent(&done);
    auto route = MixerRoute<TDsdConvDsdt2Dsdf>(engine, in, samples, fade, gain);
    route.outputPath = out;
    if (FAILED(converter.Start(CDsdAudioConverter::eRouteDsdt2Dsdf, route)))
        return Fail("the route to DSF did not start on " + in);
    // A minute of waiting per minute of signal at most, and a minute more.
    bool ended = false;
    for (int64_t minutes = static_cast<int64_t>(samples) / (60 * 44100) + 1; minutes >= 0 && !ended; --minutes)
        ended = AwaitEnd(done);
    const bool stopped = SUCCEEDED(converter.Stop(0));
    if (!ended)
        return Fail("the route to DSF did not end: " + out);
    return stopped ? 0 : Fail("the DSF output could not be completed: " + out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6 || argc > 7)
        return Usage();
    const std::string in = argv[1], pcm = argv[2], dsf = argv[3];
    const auto fade = static_cast<int32_t>(std::atol(argv[4]));
    const auto gain = static_cast<float>(std::atof(argv[5]));
    const auto rate = static_cast<int32_t>(argc == 7 ? std::atol(argv[6]) : 88200);
    int32_t samples = 0;
    if (FAILED(CDsdAudioConverter::GetProperty(in, nullptr, nullptr, nullptr, &samples)) || samples <= 0)
        return Fail("not a DSD file: " + in);
    CProcessProc engine;
    if (!engine.Initialize(256, 44100.0f, true))
        return Fail("no DSD engine");
    if (pcm != "-")
        if (const int rc = ToPcm(engine, in, pcm, samples, fade, gain, rate); rc != 0)
            return rc;
    if (dsf != "-")
        if (const int rc = ToDsf(engine, in, dsf, samples, fade, gain); rc != 0)
            return rc;
    return 0;
}
