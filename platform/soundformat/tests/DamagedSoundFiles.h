/*
 * Builds small WAVE, DSF and DSDIFF files in memory and lists each with the verdict and sound size
 * expected for it. Le, Be and Id append raw fields, RiffChunk and IffChunk wrap a body in a chunk,
 * and Wave, Dsf and Dsdiff put the chunks together into whole files. Damage is mostly made by
 * stating a size or header value that disagrees with the bytes present, so the builders take
 * overrides, with -1 for the true size because 0 is itself a case. DamagedCases combines them and
 * returns the table by value, with no state kept between calls.
 */
#pragma once
// A table of sound files, sound and damaged, with the verdict every reader of the
// suite must reach on each: the shared parser's own tests and the readers of the
// model and of the DSD engine all run through it.

#include "platform/soundformat/SoundFormat.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace soundfiletest {

using platform::soundformat::kWaveMaxChannels;
using platform::soundformat::kWaveMaxSampleRate;

using Bytes = std::vector<uint8_t>;

enum class Kind { Wave, Dsd };

// One row of the table. Rows that must be rejected carry 0 in dataBytes, and the parser's test
// compares that number only for accepted files.
struct DamagedCase {
    std::string name;
    Kind kind;
    Bytes bytes;
    bool accepted;
    int64_t dataBytes; // sound data the readers find (all channels)
};

// Appends the low n bytes of v, lowest first: 44100 (0xAC44) with n = 2 gives 44 AC. n must not
// exceed 8, since a shift by 64 or more is undefined.
inline void Le(Bytes& b, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Be(Bytes& b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Copies exactly four characters, so shorter ids must be padded with spaces, as in "fmt ".
inline void Id(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }
inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Fills n bytes with 1, 8, 15 and so on, wrapping at 256. The step is odd, so the pattern repeats
// only after 256 bytes.
inline Bytes Counting(size_t n, uint8_t from = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(from + i * 7);
    return b;
}
// A RIFF chunk; `size` overrides the stated size; an odd body gets its pad byte.
inline Bytes RiffChunk(const char* id, const Bytes& body, int64_t size = -1)
{
    Bytes b;
    Id(b, id);
    // The stated size leaves out the pad byte: a 5-byte body states 5 but takes 8 + 5 + 1 = 14
    // bytes in the file.
    Le(b, size < 0 ? body.size() : static_cast<uint64_t>(size), 4);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2)
        b.push_back(0);
    return b;
}
inline Bytes WaveFmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t size = 16)
{
    Bytes f;
    Le(f, tag, 2);
    Le(f, channels, 2);
    Le(f, rate, 4);
    Le(f, uint64_t{rate} * channels * bits / 8, 4);
    // Cut to 16 bits like any field: 65535 channels of 16 bits make 131070, which is stored as
    // 65534.
    Le(f, channels * bits / 8, 2);
    Le(f, bits, 2);
    // The fields above fill 16 bytes. A smaller size cuts from the end, so 14 drops the bit depth;
    // a larger one appends zeros.
    f.resize(size);
    return RiffChunk("fmt ", f);
}
// RIFF WAVE around `chunks`; riffSize -1 states the true size.
inline Bytes Wave(const Bytes& chunks, int64_t riffSize = -1)
{
    Bytes b;
    Id(b, "RIFF");
    // The 4 covers the "WAVE" id, which the form size counts. With a 24-byte fmt chunk and a
    // 20-byte data chunk the true size is 48.
    Le(b, riffSize < 0 ? chunks.size() + 4 : static_cast<uint64_t>(riffSize), 4);
    Id(b, "WAVE");
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

// A stereo DSD64 DSF: sizes as given (-1: the true ones), `groups` block groups.
inline Bytes Dsf(size_t groups, int64_t dataChunk, uint64_t sampleCount, uint32_t channels = 2, uint32_t rate = 2822400,
                 uint64_t metadata = 0, const Bytes& tail = {})
{
    // A group is one 4096-byte block for each of two channels. The payload keeps this size even
    // when the channels argument says otherwise.
    const Bytes payload = Counting(groups * 8192);
    Bytes b;
    Id(b, "DSD ");
    Le(b, 28, 8);
    // 92 is the length of everything before the sound: 28 for the first chunk, 52 for fmt and 12
    // for the data chunk's header. This total stays true even when dataChunk is overridden.
    Le(b, 92 + payload.size() + tail.size(), 8);
    Le(b, metadata, 8);
    Id(b, "fmt ");
    Le(b, 52, 8);
    for (uint32_t v : {1u, 0u, 2u, channels, rate, 1u})
        Le(b, v, 4);
    Le(b, sampleCount, 8);
    Le(b, 4096, 4);
    Le(b, 0, 4);
    Id(b, "data");
    // Unlike a RIFF size, this one includes the chunk's own 12-byte header, so one group is stated
    // as 12 + 8192.
    Le(b, dataChunk < 0 ? 12 + payload.size() : static_cast<uint64_t>(dataChunk), 8);
    return Cat({b, payload, tail});
}
// Same layout rules as RiffChunk, but the size is eight bytes with the highest first, which makes
// the header 12 bytes long.
inline Bytes IffChunk(const char* id, const Bytes& body, int64_t size = -1)
{
    Bytes b;
    Id(b, id);
    Be(b, size < 0 ? body.size() : static_cast<uint64_t>(size), 8);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2)
        b.push_back(0);
    return b;
}
inline Bytes DsdiffProp(uint16_t channels = 2, uint32_t rate = 2822400)
{
    Bytes fs, chnl, cmpr;
    Be(fs, rate, 4);
    Be(chnl, channels, 2);
    for (uint16_t c = 0; c < channels; ++c)
        Id(chnl, c == 0 ? "SLFT" : "SRGT");
    Id(cmpr, "DSD ");
    // This byte makes the body five bytes long, so every DSDIFF file built here also has a padded
    // chunk inside PROP.
    cmpr.push_back(0);
    Bytes snd;
    Id(snd, "SND ");
    return IffChunk("PROP", Cat({snd, IffChunk("FS  ", fs), IffChunk("CHNL", chnl), IffChunk("CMPR", cmpr)}));
}
// FRM8 "DSD " around `chunks` (after FVER); formSize -1 states the true size.
inline Bytes Dsdiff(const Bytes& chunks, int64_t formSize = -1)
{
    Bytes fver, type;
    Be(fver, 0x01050000, 4);
    Id(type, "DSD ");
    const Bytes body = Cat({type, IffChunk("FVER", fver), chunks});
    return IffChunk("FRM8", body, formSize);
}

// Builds every file afresh on each call. A new row needs a name of its own, since the parser's
// test reports a failing case by name only.
inline std::vector<DamagedCase> DamagedCases()
{
    const Bytes frames = Counting(12); // three 16-bit stereo frames
    const Bytes pcm = WaveFmt(1, 2, 44100, 16);
    const Bytes list = RiffChunk("LIST", Bytes{'I', 'N', 'F', 'O', 'x'});
    const Bytes id3{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    const Bytes sound = Counting(2000);
    std::vector<DamagedCase> c;
    const auto wave = [&](std::string name, Bytes bytes, bool ok, int64_t data) {
        c.push_back({std::move(name), Kind::Wave, std::move(bytes), ok, data});
    };
    const auto dsd = [&](std::string name, Bytes bytes, bool ok, int64_t data) {
        c.push_back({std::move(name), Kind::Dsd, std::move(bytes), ok, data});
    };
    wave("wave plain", Wave(Cat({pcm, RiffChunk("data", frames)})), true, 12);
    // LIST has a 5-byte body. A reader that skips the pad byte looks for the data chunk one byte
    // early and misses it.
    wave("wave odd LIST padded before data", Wave(Cat({pcm, list, RiffChunk("data", frames)})), true, 12);
    wave("wave JUNK and LIST before fmt", Wave(Cat({RiffChunk("JUNK", Bytes(28)), list, pcm, RiffChunk("data", frames)})),
         true, 12);
    wave("wave LIST after data is no sound", Wave(Cat({pcm, RiffChunk("data", frames), list})), true, 12);
    // Both sizes are 0 although 12 bytes of sound follow, so the expected size can only come from
    // the file's length.
    wave("wave sizes 0 after a crash", Wave(Cat({pcm, RiffChunk("data", frames, 0)}), 0), true, 12);
    wave("wave data size past the end", Wave(Cat({pcm, RiffChunk("data", frames, 1 << 20)})), true, 12);
    // The form states 40 bytes and the data chunk 4, so the two sizes agree with each other and
    // only the file's length shows the two further frames.
    wave("wave patched after one frame, three written",
         Wave(Cat({pcm, RiffChunk("data", frames, 4)}), 4 + 24 + 8 + 4), true, 12);
    // 14 bytes hold three 4-byte frames and two bytes over; the expected 12 leaves the rest out.
    wave("wave partial frame at the end", Wave(Cat({pcm, RiffChunk("data", Counting(14), 0)}), 0), true, 12);
    wave("wave no channels", Wave(Cat({WaveFmt(1, 0, 44100, 16), RiffChunk("data", frames)})), false, 0);
    wave("wave rate 0", Wave(Cat({WaveFmt(1, 2, 0, 16), RiffChunk("data", frames)})), false, 0);
    wave("wave 0 bits", Wave(Cat({WaveFmt(1, 2, 44100, 0), RiffChunk("data", frames)})), false, 0);
    wave("wave short fmt chunk", Wave(Cat({WaveFmt(1, 2, 44100, 16, 14), RiffChunk("data", frames)})), false, 0);
    wave("wave float", Wave(Cat({WaveFmt(3, 2, 44100, 32), RiffChunk("data", frames)})), false, 0);
    wave("wave no data chunk", Wave(pcm), false, 0);
    wave("wave fmt overrunning the form", Wave(Cat({RiffChunk("fmt ", Counting(8), 4000)})), false, 0);
    // Rates and channel counts past what the suite carries would size buffers and filters
    // from the header alone.
    wave("wave at the highest rate", Wave(Cat({WaveFmt(1, 2, kWaveMaxSampleRate, 16), RiffChunk("data", frames)})),
         true, 12);
    wave("wave above the highest rate",
         Wave(Cat({WaveFmt(1, 2, kWaveMaxSampleRate + 1, 16), RiffChunk("data", frames)})), false, 0);
    wave("wave at 33554433 Hz", Wave(Cat({WaveFmt(1, 2, 33554433, 16), RiffChunk("data", frames)})), false, 0);
    // At 8 bits a frame has as many bytes as channels. The expected 32 therefore relies on
    // kWaveMaxChannels dividing 32, so check this row if that limit changes.
    wave("wave of the most channels", Wave(Cat({WaveFmt(1, kWaveMaxChannels, 44100, 8), RiffChunk("data", Counting(32))})),
         true, 32);
    wave("wave of one channel more",
         Wave(Cat({WaveFmt(1, kWaveMaxChannels + 1, 44100, 8), RiffChunk("data", Counting(36))})), false, 0);
    wave("wave of 65535 channels", Wave(Cat({WaveFmt(1, 65535, 44100, 16), RiffChunk("data", Counting(4000))})), false,
         0);

    // Each byte holds eight one-bit samples, so 16384 bytes over two channels are 65536 samples
    // per channel.
    dsd("dsf whole", Dsf(2, -1, 65536), true, 16384);
    dsd("dsf sizes 0 after a crash", Dsf(2, 0, 0), true, 16384);
    // Size and sample count agree on one group (32768 samples), yet both groups must be found.
    dsd("dsf patched after one group, two written", Dsf(2, 12 + 8192, 32768), true, 16384);
    // The metadata offset 92 + 8192 points at the tag right behind the sound. Here the bytes past
    // the stated size are not sound, so they must not be added to it.
    dsd("dsf patched after one group, tag behind", Dsf(1, 12 + 8192, 32768, 2, 2822400, 92 + 8192, id3), true, 8192);
    dsd("dsf no channels", Dsf(2, -1, 65536, 0), false, 0);
    dsd("dsf rate 0", Dsf(2, -1, 65536, 2, 0), false, 0);
    // Adding even 1 to this count wraps to 0, so arithmetic done before the comparison could make
    // it look small.
    dsd("dsf sample count 2^64-1", Dsf(1, -1, ~uint64_t{0}), false, 0);
    // The count is 17 * 2^36 samples per channel, while the 8192 bytes present hold only 32768.
    dsd("dsf 17 billion frames in 8 KB", Dsf(1, -1, uint64_t{17} << 30 << 6), false, 0);
    dsd("dsdiff whole", Dsdiff(Cat({DsdiffProp(), IffChunk("DSD ", sound)})), true, 2000);
    dsd("dsdiff 3-byte comment padded", Dsdiff(Cat({DsdiffProp(), IffChunk("COMT", Counting(3)), IffChunk("DSD ", sound)})),
        true, 2000);
    dsd("dsdiff sizes 0 after a crash", Dsdiff(Cat({DsdiffProp(), IffChunk("DSD ", sound, 0)}), 0), true, 2000);
    {
        // The file has 2116 bytes: 12 for the form header, 4 + 16 + 72 for type, FVER and PROP,
        // then 12 + 2000 for the sound. The loop below writes 2116 - 12 - 1000 = 1104 into the
        // form size, highest byte first, to agree with the 1000 stated by the sound chunk.
        const Bytes whole = Dsdiff(Cat({DsdiffProp(), IffChunk("DSD ", sound, 1000)}));
        Bytes patched = whole;
        // The form states what a patch after 1000 bytes wrote.
        for (int i = 0; i < 8; ++i)
            patched[4 + i] = static_cast<uint8_t>((whole.size() - 12 - 1000) >> (8 * (7 - i)));
        dsd("dsdiff patched after 1000 bytes, 2000 written", patched, true, 2000);
    }
    // The sizes are true here, so the sound must end at 2000 and not take in the DIIN chunk behind
    // it.
    dsd("dsdiff DIIN behind the sound", Dsdiff(Cat({DsdiffProp(), IffChunk("DSD ", sound), IffChunk("DIIN", Counting(8))})),
        true, 2000);
    dsd("dsdiff no channels", Dsdiff(Cat({DsdiffProp(0), IffChunk("DSD ", sound)})), false, 0);
    dsd("dsdiff rate 0", Dsdiff(Cat({DsdiffProp(2, 0), IffChunk("DSD ", sound)})), false, 0);
    dsd("dsdiff no sound chunk", Dsdiff(DsdiffProp()), false, 0);
    dsd("neither format", Cat({Bytes{'O', 'g', 'g', 'S'}, Counting(200)}), false, 0);
    return c;
}

} // namespace soundfiletest
