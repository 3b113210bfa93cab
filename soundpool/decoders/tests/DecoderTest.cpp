/*
 * Checks the registered decoders from end to end: files are made on the spot, selected through the
 * manager's interfaces, and the properties, samples, positions and events that come out are
 * compared with what went in. WriteWave returns the integers it stored, which serve as the
 * reference for exact comparisons, while lossy or converted output is judged by its length and RMS
 * level. The fixture gives each test a folder and a manager of its own. A buffer conversion is
 * selected, started with Play and read until the more-data flag falls. The last two tests send the
 * sound to an audio device instead and follow it by position and state.
 */
#include "soundpool/decoders/DecoderClasses.h"
#include "soundpool/decoders/PcmFormatter.h"

#include "model/buffers/SampleConversions.h"

#include "platform/com/TaskMemory.h"
#include "platform/audio/AlsaAudioBackend.h"
#include "platform/audio/FakeAudioDevice.h"
#include "platform/framework/TwCsCore.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace platform::twcs;

namespace {

namespace fs = std::filesystem;

using Signal = std::function<double(int channel, int64_t frame)>;

// Describes the file to write. The values go into the header unchecked, so a test can also make a
// header with no channels or no rate.
struct WaveSpec {
    int channels;
    int bits;
    int rate;
    int64_t frames;
    std::vector<std::pair<std::string, std::string>> info; // INFO chunk entries
};

void Put16(std::string& s, uint32_t v)
{
    // Low byte first; bits above the sixteenth are dropped.
    s += static_cast<char>(v);
    s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// The integer sample of a signal value in [-1, 1) at bits.
int32_t Quantise(double x, int bits)
{
    // At 16 bits the scale is 32768: 0.5 gives 16384, and 1.0 would give 32768 and is held at
    // 32767. Flooring sends a tiny negative value to -1.
    const double scale = std::ldexp(1.0, bits - 1);
    return static_cast<int32_t>(std::clamp(std::floor(x * scale), -scale, scale - 1));
}

// Writes an integer PCM file and returns its samples, interleaved as in the file, for comparison
// with what a decoder delivers.
std::vector<int32_t> WriteWave(const fs::path& path, const WaveSpec& wave, const Signal& signal)
{
    const int width = wave.bits / 8;
    std::string data;
    std::vector<int32_t> samples;
    for (int64_t f = 0; f < wave.frames; ++f)
        for (int c = 0; c < wave.channels; ++c) {
            const int32_t v = Quantise(signal(c, f), wave.bits);
            samples.push_back(v);
            // Keeps the low bytes of the two's complement value: -2 at 24 bits is written FE FF
            // FF.
            for (int b = 0; b < width; ++b)
                data += static_cast<char>(static_cast<uint32_t>(v) >> (8 * b));
        }
    std::string info;
    if (!wave.info.empty()) {
        info = "INFO";
        for (const auto& [id, text] : wave.info) {
            // The stored length counts the terminator but not the pad byte. "Etude" takes 6 bytes
            // and needs no pad, while "Surround" takes 9 and gets one.
            std::string value = text + '\0';
            info += id;
            Put32(info, static_cast<uint32_t>(value.size()));
            info += value;
            if (value.size() & 1)
                info += '\0';
        }
        // The size is left as four zeros and filled in below, once the whole list is known. It
        // leaves out the 8 bytes of the chunk's own header.
        info = "LIST" + std::string(4, '\0') + info;
        const uint32_t size = static_cast<uint32_t>(info.size() - 8);
        for (int b = 0; b < 4; ++b)
            info[4 + static_cast<size_t>(b)] = static_cast<char>(size >> (8 * b));
    }
    std::string fmt = "fmt ";
    // The length of the six fields that follow: 2 + 2 + 4 + 4 + 2 + 2 bytes.
    Put32(fmt, 16);
    Put16(fmt, 1);
    Put16(fmt, static_cast<uint32_t>(wave.channels));
    Put32(fmt, static_cast<uint32_t>(wave.rate));
    Put32(fmt, static_cast<uint32_t>(wave.rate * wave.channels * width));
    Put16(fmt, static_cast<uint32_t>(wave.channels * width));
    Put16(fmt, static_cast<uint32_t>(wave.bits));
    // The INFO list stands before the samples, so a reader has to step over it to find the data
    // chunk.
    std::string body = "WAVE" + fmt + info + "data";
    Put32(body, static_cast<uint32_t>(data.size()));
    body += data;
    std::string file = "RIFF";
    Put32(file, static_cast<uint32_t>(body.size()));
    file += body;
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the caller opens it.
    std::ofstream(path, std::ios::binary) << file;
    return samples;
}

Signal Tone(double hz, double amplitude, int rate)
{
    // The same tone on every channel, with phase zero at frame 0, so the first sample is 0.
    return [=](int, int64_t f) { return amplitude * std::sin(2 * M_PI * hz * static_cast<double>(f) / rate); };
}

// Pseudo-random full-scale samples: any lost bit shows.
Signal Noise()
{
    // Depends on channel and frame alone, so every run writes the same file. The shift by 40
    // leaves 24 bits, and taking off 2^23 centres them, which gives values from -1 up to just
    // below 1 in steps of a 24-bit sample. Quantise at 24 bits therefore returns the integer
    // exactly.
    return [](int c, int64_t f) {
        uint64_t x = static_cast<uint64_t>(f) * 2654435761u + static_cast<uint64_t>(c) * 40503u + 12345u;
        x ^= x >> 13;
        x *= 0x9E3779B97F4A7C15ull;
        return static_cast<double>(static_cast<int64_t>(x >> 40) - (1 << 23)) / (1 << 23);
    };
}

bool HaveFfmpeg()
{
    // The shell's own lookup: the exit status is 0 when the program is on the PATH.
    return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

class Decoders : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("QVLD_TEST_TMP");
        const fs::path base = root && *root ? root : "/tmp";
        fs::create_directories(base);
        // mkdtemp replaces the six X characters in this string with a unique ending, so the
        // folder's name can be read from it afterwards.
        std::string pattern = (base / "decoders-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_manager = MakeCom<CTwCsManager>(m_folder);
        ASSERT_EQ(m_manager->Open(0, 4, 0, 0), S_OK);
        // The tests find the decoders through this manager, so they are registered after it opens
        // and before any media is asked for.
        ASSERT_EQ(soundpool::RegisterDecoders(m_manager.Get()), S_OK);
    }
    void TearDown() override
    {
        (void)m_manager->Close();
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }

    ComPtr<ITwCsMedia> Media(std::vector<std::pair<int32_t, Variant>> properties)
    {
        ComPtr<ITwCsMedia> media;
        EXPECT_EQ(m_manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, media.PutVoid()), S_OK);
        // Failures are recorded with EXPECT, since ASSERT cannot be used in a function that
        // returns a value.
        for (const auto& [id, value] : properties)
            EXPECT_EQ(media->PutProperty(id, value), S_OK);
        return media;
    }
    ComPtr<ITwCsMedia> FileSource(const fs::path& path)
    {
        return Media({{twCsProp_Category, Variant(int32_t{1})},
                      {twCsProp_ClassKind, Variant(int32_t{twCsKind_DsfFile})},
                      {twCsProp_FilePath, Variant(BStr::FromUtf8(path.string()))}});
    }
    // The file object opened, as the pool selects it.
    HRESULT OpenFile(const fs::path& path, ComPtr<ITwCsItem>& item)
    {
        // Getting the object does not read the file; OpenObject does, and the properties can be
        // read from then on. A bad file therefore fails at the second step.
        ComPtr<ITwCsObject> object;
        const ComPtr<ITwCsMedia> source = FileSource(path);
        if (const HRESULT hr = m_manager->GetObject(ITwCsMedia::kIid, source.Get(), ITwCsObject::kIid,
                                                    object.PutVoid());
            FAILED(hr))
            return hr;
        if (const HRESULT hr = object->OpenObject(0); FAILED(hr))
            return hr;
        return object.As(item);
    }
    static int32_t Int(ITwCsItem* item, int32_t id)
    {
        Variant value;
        EXPECT_EQ(item->GetProperty(id, &value), S_OK) << id;
        // A value of another type gives -1, so the comparison in the test fails instead of a null
        // pointer being followed.
        return value.Get<int32_t>() ? *value.Get<int32_t>() : -1;
    }
    static std::string Text(ITwCsItem* item, int32_t id)
    {
        Variant value;
        EXPECT_EQ(item->GetProperty(id, &value), S_OK) << id;
        // Tells a property that succeeds without a string from one that holds an empty string.
        return value.Get<BStr>() ? value.Get<BStr>()->Utf8() : "<empty>";
    }

    // The interfaces of one conversion. All of them are obtained from the converter, the reader by
    // way of the writer.
    struct Conversion {
        ComPtr<ITwCsConverter> converter;
        ComPtr<ITwCsPlayControl> play;
        ComPtr<ITwCsBufferWriter> writer;
        ComPtr<ITwCsBufferReader> reader;
    };
    // A buffer conversion selected as the pool selects it (without playing).
    HRESULT Select(const fs::path& path, int channels, int bits, int rate, Conversion& c)
    {
        const ComPtr<ITwCsMedia> source = FileSource(path);
        const ComPtr<ITwCsMedia> destination = Media({{twCsProp_Category, Variant(int32_t{1})},
                                                      {twCsProp_ClassKind, Variant(int32_t{twCsKind_PcmBuffer})},
                                                      {twCsProp_MediaKind, Variant(int32_t{264})},
                                                      {twCsProp_MediaSubKind, Variant(int32_t{256})},
                                                      {twCsProp_Channels, Variant(int32_t{channels})},
                                                      {twCsProp_BitsPerSample, Variant(int32_t{bits})},
                                                      {twCsProp_SampleRate, Variant(int32_t{rate})}});
        HRESULT hr = m_manager->GetConverter(ITwCsMedia::kIid, source.Get(), ITwCsMedia::kIid, destination.Get(),
                                             ITwCsConverter::kIid, c.converter.PutVoid());
        if (FAILED(hr))
            return hr;
        // The converter is opened before its filter is asked for a writer. The first failing call
        // decides the result, and c then keeps whatever was obtained up to that point.
        if (FAILED(hr = c.converter->OpenConverter(0)))
            return hr;
        ComPtr<ITwCsBufferFilter> filter;
        if (FAILED(hr = c.converter.As(filter)) ||
            FAILED(hr = filter->GetBufferWriter(0, ITwCsBufferWriter::kIid, c.writer.PutVoid())) ||
            FAILED(hr = c.writer.As(c.reader)) || FAILED(hr = c.writer->SetBufferSize(channels * rate)) ||
            FAILED(hr = c.converter.As(c.play)))
            return hr;
        // The size is in bytes and holds 1024 frames: 2 channels at 16 bits make 4096.
        return c.reader->SetReadSize(channels * bits * 1024 / 8);
    }
    // Reads blocks until the more-data flag falls; the samples as integers.
    // pace, when given, runs before each read with the count of reads so far.
    static std::vector<int32_t> ReadAll(ITwCsBufferReader* reader, int bits, int* blocks = nullptr,
                                        const std::function<void(int)>& pace = {})
    {
        std::vector<int32_t> samples;
        const int width = bits / 8;
        // more starts at 1 so that at least one read is made. The read that clears the flag may
        // still carry samples, so the block is taken before the flag is tested again.
        for (int32_t more = 1, n = 0, reads = 0; more; ++reads) {
            if (pace)
                pace(reads);
            uint8_t* data = nullptr;
            int32_t count = 0;
            EXPECT_EQ(reader->ReadBuffer(&more, &count, &data), S_OK);
            // The caller owns each returned block, so it is wrapped at once.
            TaskArray<uint8_t> block(data, static_cast<size_t>(count));
            for (int32_t i = 0; i + width <= count; i += width) {
                int32_t v = 0;
                for (int b = 0; b < width; ++b)
                    v |= static_cast<int32_t>(data[i + b]) << (8 * b);
                // Extends the sign from the sample's top bit: at 24 bits 0xFFFFFE becomes
                // 0xFFFFFE00 and then -2.
                samples.push_back(v << (32 - bits) >> (32 - bits));
            }
            // Counts reads that brought data, whereas reads counts all of them for pace.
            if (blocks && count)
                *blocks = ++n;
        }
        return samples;
    }
    static double RmsDb(const std::vector<int32_t>& samples, int channels, int channel, int bits, size_t skip)
    {
        double sum = 0;
        size_t n = 0;
        // Leaves out skip frames at both ends, where a rate converter's edges would disturb the
        // level. The run must be longer than twice that, or n stays 0 and the result is not a
        // number.
        for (size_t i = skip * channels + channel; i + skip * channels < samples.size(); i += channels, ++n)
            sum += std::pow(samples[i] / std::ldexp(1.0, bits - 1), 2);
        // Full scale is 0 dB: a sine of amplitude 0.5 measures about -9.03. Digital silence gives
        // minus infinity.
        return 10 * std::log10(sum / static_cast<double>(n));
    }

    fs::path m_folder;
    ComPtr<CTwCsManager> m_manager;
};

} // namespace

TEST_F(Decoders, FileObjectsDescribeWaveFiles)
{
    struct Case {
        WaveSpec wave;
        int32_t duration;
        const char* title;
        const char* artist;
    };
    // Durations are cut to whole milliseconds: 88641 frames at 44100 are 2010, 47999 at 48000 are
    // 999, and a single frame is 0.
    const Case cases[] = {
        {{2, 16, 44100, 44100 * 2 + 441, {{"INAM", "Etude"}, {"IART", "Quartet"}, {"IGNR", "Classical"}}},
         2010, "Etude", "Quartet"},
        {{1, 24, 48000, 48000 / 2, {}}, 500, "<empty>", "<empty>"},
        {{6, 16, 48000, 47999, {{"INAM", "Surround"}}}, 999, "Surround", "<empty>"},
        {{2, 24, 44100, 1, {}}, 0, "<empty>", "<empty>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The extension is written in capitals, so the choice by extension is also shown to ignore
        // case.
        const fs::path path = m_folder / ("case" + std::to_string(n++) + ".WAV");
        WriteWave(path, c.wave, Tone(1000, 0.5, c.wave.rate));
        ComPtr<ITwCsItem> item;
        ASSERT_EQ(OpenFile(path, item), S_OK) << path;
        EXPECT_EQ(Int(item.Get(), twCsProp_Channels), c.wave.channels);
        EXPECT_EQ(Int(item.Get(), twCsProp_SampleRate), c.wave.rate);
        EXPECT_EQ(Int(item.Get(), twCsProp_BitsPerSample), c.wave.bits);
        EXPECT_EQ(Int(item.Get(), twCsProp_MediaKind), twCsMediaType_Pcm);
        EXPECT_EQ(Int(item.Get(), twCsProp_DurationMs), c.duration);
        // A file without the text answers S_OK with no string, which the helper turns into
        // "<empty>".
        EXPECT_EQ(Text(item.Get(), twCsProp_DisplayName), c.title);
        EXPECT_EQ(Text(item.Get(), twCsProp_Artist), c.artist);
        Variant value;
        // A missing bit rate fails, unlike a missing text, which succeeds with an empty value.
        EXPECT_EQ(item->GetProperty(twCsProp_BitRate, &value), E_FAIL) << "PCM has no bit rate";
    }
}

TEST_F(Decoders, RefusesFilesItCannotDescribe)
{
    // A well-formed file whose header gives no channels. With no channels the signal is not called
    // at all.
    WriteWave(m_folder / "none.wav", {0, 16, 44100, 0, {}}, Tone(1, 0, 1));
    WriteWave(m_folder / "norate.wav", {2, 16, 0, 10, {}}, Tone(1, 0, 1));
    // The extension is accepted here, but the contents hold no MP3 frame.
    std::ofstream(m_folder / "noise.mp3", std::ios::binary) << std::string(4000, 'x');
    std::ofstream(m_folder / "tune.ogg", std::ios::binary) << "OggS";
    // missing.wav was never written, and tune.ogg is refused for its extension.
    for (const char* name : {"none.wav", "norate.wav", "noise.mp3", "missing.wav", "tune.ogg"}) {
        ComPtr<ITwCsItem> item;
        EXPECT_EQ(OpenFile(m_folder / name, item), E_FAIL) << name;
    }
    ComPtr<ITwCsObject> object;
    const ComPtr<ITwCsMedia> source = FileSource(m_folder / "none.wav");
    // The object can be had even for a file that cannot be described, since nothing has been read
    // yet.
    ASSERT_EQ(m_manager->GetObject(ITwCsMedia::kIid, source.Get(), ITwCsObject::kIid, object.PutVoid()), S_OK);
    ComPtr<ITwCsItem> item;
    ASSERT_EQ(object.As(item), S_OK);
    Variant value;
    EXPECT_EQ(item->GetProperty(twCsProp_Channels, &value), E_FAIL) << "nothing before the object opens";
}

TEST_F(Decoders, DecodesWaveSamplesBitForBitInBlocksOf1024Frames)
{
    // Channels, rate and word length all match the target, so neither mapping, rate conversion nor
    // dither changes a sample. A float holds a 24-bit integer exactly, so the way through floats
    // loses nothing.
    for (const int bits : {16, 24}) {
        const WaveSpec wave{2, bits, 44100, 5000, {}};
        const fs::path path = m_folder / ("exact" + std::to_string(bits) + ".wav");
        const std::vector<int32_t> written = WriteWave(path, wave, Noise());
        Conversion c;
        ASSERT_EQ(Select(path, 2, bits, 44100, c), S_OK);
        ASSERT_EQ(c.play->Play(), S_OK);
        int blocks = 0;
        const std::vector<int32_t> read = ReadAll(c.reader.Get(), bits, &blocks);
        EXPECT_EQ(read, written) << bits;
        // 5000 frames are 4 blocks of 1024 and one of 904.
        EXPECT_EQ(blocks, 5) << "4 full blocks and the rest";
        int64_t position = 0;
        ASSERT_EQ(c.play->GetPosition(&position), S_OK);
        // The position at the end is in whole milliseconds: 113.
        EXPECT_EQ(position, 5000 * 1000 / 44100);
        ASSERT_EQ(c.writer->SetStopBuffering(1), S_OK);
        ASSERT_EQ(c.converter->CloseConverter(), S_OK);
    }
}

TEST_F(Decoders, ConvertsRateChannelsAndWordLength)
{
    struct Case {
        WaveSpec wave;
        Signal signal;
        int channels, bits, rate;
        double leftDb, rightDb; // expected RMS levels of the output's two first channels
    };
    // The RMS level of a sine of amplitude 0.5, about -9.03 dB.
    const double tone = 20 * std::log10(0.5 / std::sqrt(2.0));
    // Puts the tone on one channel and silence on the others, so the output levels show where that
    // channel goes and at what gain.
    const auto only = [](int channel, int rate) {
        return [=](int c, int64_t f) { return c == channel ? Tone(1000, 0.5, rate)(c, f) : 0.0; };
    };
    // Each case isolates one conversion: the rate, a shorter word, mono to both sides, three
    // channels of a 5.1 file, and a target with more channels than the source. A gain of 1/sqrt(2)
    // is -3.0103 dB, and -200 stands for silence.
    const Case cases[] = {
        {{2, 16, 48000, 48000, {}}, Tone(1000, 0.5, 48000), 2, 16, 44100, tone, tone},
        {{2, 24, 44100, 44100, {}}, Tone(1000, 0.5, 44100), 2, 16, 44100, tone, tone}, // dithered
        {{1, 16, 44100, 44100, {}}, Tone(1000, 0.5, 44100), 2, 24, 44100, tone, tone},
        {{6, 24, 48000, 48000, {}}, only(0, 48000), 2, 24, 48000, tone, -200},            // front left
        {{6, 24, 48000, 48000, {}}, only(2, 48000), 2, 24, 48000, tone - 3.0103, tone - 3.0103}, // centre
        {{6, 24, 48000, 48000, {}}, only(3, 48000), 2, 24, 48000, -200, -200},            // LFE left out
        {{2, 16, 44100, 44100, {}}, Tone(1000, 0.5, 44100), 4, 16, 44100, tone, tone},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path path = m_folder / ("convert" + std::to_string(n++) + ".wav");
        WriteWave(path, c.wave, c.signal);
        Conversion conversion;
        ASSERT_EQ(Select(path, c.channels, c.bits, c.rate, conversion), S_OK);
        ASSERT_EQ(conversion.play->Play(), S_OK);
        const std::vector<int32_t> out = ReadAll(conversion.reader.Get(), c.bits);
        // A 48000-frame file at 48 kHz should give 44100 frames at 44.1 kHz. The 64 frames of
        // tolerance below allow for the converter's edges.
        const double expectedFrames = static_cast<double>(c.wave.frames) * c.rate / c.wave.rate;
        EXPECT_NEAR(static_cast<double>(out.size()) / c.channels, expectedFrames, 64.0) << n;
        // Raises everything under -150 dB to that value, so the minus infinity of silence and the
        // -200 of the table compare as equal.
        const auto level = [](double db) { return db < -150 ? -150.0 : db; };
        // 2000 frames are left out at each end, so the level is measured on the steady tone.
        EXPECT_NEAR(level(RmsDb(out, c.channels, 0, c.bits, 2000)), level(c.leftDb), 0.1) << n;
        EXPECT_NEAR(level(RmsDb(out, c.channels, 1, c.bits, 2000)), level(c.rightDb), 0.1) << n;
        if (c.channels > 2) {
            // Channel 3 is measured over the whole run, with no frames skipped, because the
            // two-channel source has nothing to put there.
            EXPECT_LT(RmsDb(out, c.channels, 3, c.bits, 0), -150) << "missing channels are silent";
        }
    }
}

// The decoder converts in large planar runs; its bytes must be those of the formatter's
// plain interleaved path fed in small blocks (which the MP3 decoder uses).
TEST_F(Decoders, ResampledOutputEqualsThePlainFormatterByteForByte)
{
    struct Case {
        // Mind the order: the source lists bits before rate, while PcmFormat lists rate before
        // bits.
        int channels, bits, rate; // source
        soundpool::PcmFormat target;
    };
    // Every case changes the rate, which is the condition for the planar path. Among them are a
    // channel count that stays, one that grows, a fold from 5.1 and a target word shorter than the
    // source's.
    const Case cases[] = {
        {2, 24, 48000, {2, 44100, 24}}, {2, 24, 48000, {2, 44100, 16}}, // dithered
        {1, 16, 44100, {2, 48000, 16}}, {6, 24, 48000, {2, 44100, 24}}, {2, 16, 44100, {4, 48000, 24}},
        {3, 16, 96000, {3, 44100, 16}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // Not a multiple of 1000 or 1024, so both ways of feeding end with a partial block.
        const int64_t frames = 20011;
        const fs::path path = m_folder / ("plain" + std::to_string(n++) + ".wav");
        const std::vector<int32_t> written = WriteWave(path, {c.channels, c.bits, c.rate, frames, {}}, Noise());
        // Rebuilds the bytes of the file's data chunk, so the plain path begins from the same
        // input as the decoder.
        std::vector<uint8_t> bytes(written.size() * static_cast<size_t>(c.bits / 8));
        for (size_t i = 0; i < written.size(); ++i) {
            if (c.bits == 16)
                Store16LE(&bytes[i * 2], written[i]);
            else
                Store24LE(&bytes[i * 3], written[i]);
        }
        soundpool::CPcmFormatter plain;
        constexpr int kBlock = 1000;
        ASSERT_EQ(plain.Setup(c.channels, c.rate, c.bits, c.target, kBlock), S_OK);
        std::vector<uint8_t> expected;
        std::vector<float> floats(static_cast<size_t>(kBlock) * static_cast<size_t>(c.channels));
        for (int64_t done = 0; done < frames; done += kBlock) {
            // 20 blocks of 1000 frames and a last one of 11.
            const auto k = static_cast<int>(std::min<int64_t>(kBlock, frames - done));
            const size_t samples = static_cast<size_t>(k) * static_cast<size_t>(c.channels);
            LoadSamplesLE(&bytes[static_cast<size_t>(done) * static_cast<size_t>(c.channels * c.bits / 8)], samples,
                          c.bits / 8, floats.data());
            plain.Process(floats.data(), k, expected);
        }
        // The converter still holds the end of the sound; without this call the expected bytes
        // would be too few.
        plain.Flush(expected);
        const int width = c.target.bitsPerSample / 8;
        std::vector<int32_t> expectedSamples;
        for (size_t i = 0; i + static_cast<size_t>(width) <= expected.size(); i += static_cast<size_t>(width)) {
            // Unpacks the formatter's bytes in the way ReadAll does, so both sides are compared as
            // signed integers.
            int32_t v = 0;
            for (int b = 0; b < width; ++b)
                v |= static_cast<int32_t>(expected[i + static_cast<size_t>(b)]) << (8 * b);
            expectedSamples.push_back(v << (32 - 8 * width) >> (32 - 8 * width));
        }

        Conversion conversion;
        ASSERT_EQ(Select(path, c.target.channels, c.target.bitsPerSample, c.target.sampleRate, conversion), S_OK);
        ASSERT_EQ(conversion.play->Play(), S_OK);
        const std::vector<int32_t> out = ReadAll(conversion.reader.Get(), c.target.bitsPerSample);
        // A different length stops the test here, before the contents are compared.
        ASSERT_EQ(out.size(), expectedSamples.size());
        // Compared as a plain truth value, so a mismatch does not print tens of thousands of
        // numbers.
        EXPECT_TRUE(out == expectedSamples);
        // A second run (the filter reused) read slowly at first, so that the thread's
        // read-ahead serves it, then at full speed, so that the reader takes over;
        // whichever decodes, the bytes are the same.
        ASSERT_EQ(conversion.play->Stop(), S_OK);
        ASSERT_EQ(conversion.writer->SetBufferSize(4096), S_OK); // a short queue refills often
        ASSERT_EQ(conversion.play->Play(), S_OK);
        // The reader waits 5 ms before its first read and half a millisecond before each of the
        // next 23; after that it does not wait.
        const std::vector<int32_t> slow = ReadAll(conversion.reader.Get(), c.target.bitsPerSample, nullptr, [](int read) {
            if (read < 24)
                std::this_thread::sleep_for(std::chrono::microseconds(read == 0 ? 5000 : 500));
        });
        // This holds for the dithered cases too, so a new run has to start the dither from the
        // same state as the first.
        EXPECT_TRUE(slow == expectedSamples);
    }
}

TEST_F(Decoders, PauseHoldsSeekMovesStopReleases)
{
    const fs::path path = m_folder / "seek.wav";
    // Noise makes nearly every place in the file distinct, so a seek that lands a frame off is
    // noticed.
    const std::vector<int32_t> written = WriteWave(path, {2, 16, 44100, 44100 * 3, {}}, Noise());
    Conversion c;
    ASSERT_EQ(Select(path, 2, 16, 44100, c), S_OK);
    int64_t duration = 0;
    // The length is known once the conversion is selected, before anything plays.
    ASSERT_EQ(c.play->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 3000);

    // Seeking before play starts decoding at the new place.
    ASSERT_EQ(c.play->Seek(1000, 0), S_OK);
    ASSERT_EQ(c.play->Play(), S_OK);
    int32_t state = 0;
    ASSERT_EQ(c.play->GetState(&state), S_OK);
    // The states this test expects are 1 while playing, 2 while paused and 0 after a stop.
    EXPECT_EQ(state, 1);
    int32_t more = 0;
    int32_t count = 0;
    uint8_t* data = nullptr;
    ASSERT_EQ(c.reader->ReadBuffer(&more, &count, &data), S_OK);
    // One full block: 1024 frames of 2 channels at 2 bytes.
    ASSERT_EQ(count, 4096);
    // 1000 ms is frame 44100, whose left sample has index 88200. The cast to int16_t gives the two
    // bytes their sign.
    EXPECT_EQ(static_cast<int16_t>(data[0] | data[1] << 8), written[44100 * 2]);
    CoTaskMemFree(data);

    ASSERT_EQ(c.play->Pause(1), S_OK);
    ASSERT_EQ(c.play->GetState(&state), S_OK);
    EXPECT_EQ(state, 2);
    // Paused, the reader still gets what was decoded, and never waits for more.
    for (int i = 0; i < 100 && more; ++i) {
        ASSERT_EQ(c.reader->ReadBuffer(&more, &count, &data), S_OK);
        CoTaskMemFree(data);
        // An empty block while more is still 1 means that nothing is ready now, not that the sound
        // has ended. The limit of 100 turns keeps a pause that does not hold from looping on.
        if (count == 0)
            break;
    }
    EXPECT_EQ(more, 1);

    // The seek is made while paused and takes effect on resuming. 2500 ms is frame 110250, which
    // is sample 220500 or 44100 * 5.
    ASSERT_EQ(c.play->Seek(2500, 0), S_OK);
    ASSERT_EQ(c.play->Pause(0), S_OK);
    const std::vector<int32_t> rest = ReadAll(c.reader.Get(), 16);
    // 264600 samples less 220500 leave 44100. Blocks decoded before the seek would make this
    // longer, so they must have been discarded.
    ASSERT_EQ(rest.size(), written.size() - 44100 * 5);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), written.begin() + 44100 * 5));
    int64_t position = 0;
    ASSERT_EQ(c.play->GetPosition(&position), S_OK);
    // The position counts from the start of the file, not from the seek.
    EXPECT_EQ(position, 3000);

    // Stop releases everything; a second selection starts afresh.
    ASSERT_EQ(c.play->Stop(), S_OK);
    ASSERT_EQ(c.play->GetState(&state), S_OK);
    EXPECT_EQ(state, 0);
    // The first conversion still exists here, so this also shows that a stopped one does not keep
    // the file from being selected again.
    Conversion again;
    ASSERT_EQ(Select(path, 2, 16, 44100, again), S_OK);
    ASSERT_EQ(again.play->Play(), S_OK);
    EXPECT_EQ(ReadAll(again.reader.Get(), 16), written);
    // One millisecond beyond the duration of 3000.
    EXPECT_EQ(again.play->Seek(3001, 0), E_INVALIDARG);
}

TEST_F(Decoders, ReportsTheEndAndRefusesFormatsItCannotMake)
{
    class Events final : public ComObject<ITwCsConverterCallback> {
    public:
        HRESULT OnConvertEvent(const BStr&, int32_t event, int32_t state, const Variant&) noexcept override
        {
            // The event can come from the decoder's thread while the test reads the list, hence
            // the lock on both sides.
            std::lock_guard lock(m_lock);
            heard.emplace_back(event, state);
            return S_OK;
        }
        std::vector<std::pair<int32_t, int32_t>> Heard()
        {
            std::lock_guard lock(m_lock);
            // Returns a copy made under the lock, so the comparison works on a list that no longer
            // changes.
            return heard;
        }

    private:
        std::mutex m_lock;
        std::vector<std::pair<int32_t, int32_t>> heard;
    };
    const fs::path path = m_folder / "end.wav";
    WriteWave(path, {2, 16, 44100, 3000, {}}, Noise());
    Conversion c;
    ASSERT_EQ(Select(path, 2, 16, 44100, c), S_OK);
    ComPtr<Events> events = MakeCom<Events>();
    // Set before Play, so an event from this short file cannot be missed.
    ASSERT_EQ(c.converter->SetConverterCallback(ITwCsConverterCallback::kIid,
                                                static_cast<ITwCsConverterCallback*>(events.Get())),
              S_OK);
    ASSERT_EQ(c.play->Play(), S_OK);
    // 3000 frames of 2 channels.
    EXPECT_EQ(ReadAll(c.reader.Get(), 16).size(), 6000u);
    ASSERT_EQ(c.converter->CloseConverter(), S_OK); // joins the decoder: its events are in
    // The whole list is compared, so a second completion or a failure would show as well.
    EXPECT_EQ(events->Heard(), (std::vector<std::pair<int32_t, int32_t>>{{twCsEvent_Completed, twCsState_Done}}));

    Conversion bad;
    // A word length that is neither 16 nor 24 bits, and below it a target without channels. Select
    // passes on the code of the first step that refuses.
    EXPECT_EQ(Select(path, 2, 20, 44100, bad), E_FAIL);
    EXPECT_EQ(Select(path, 0, 16, 44100, bad), E_FAIL);
}

TEST_F(Decoders, DecodesMp3FilesWithTheirTagsAndExactLength)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is needed to make MP3 fixtures";
    const fs::path wave = m_folder / "source.wav";
    // The source is exactly two seconds long, which the length checks below build on.
    WriteWave(wave, {2, 16, 48000, 48000 * 2, {}}, Tone(1000, 0.5, 48000));
    struct Case {
        const char* name;
        const char* rate;
        bool constant;
    };
    // One file at a constant 128 kbit/s and one of variable rate, since the bit rate is averaged
    // over the frames.
    for (const Case c : {Case{"cbr.mp3", "-b:a 128k", true}, Case{"vbr.mp3", "-q:a 2", false}}) {
        const fs::path mp3 = m_folder / c.name;
        // The paths are in single quotes for the shell, and the tags are written by the encoder.
        const std::string command = "ffmpeg -loglevel error -y -i '" + wave.string() + "' -c:a libmp3lame " + c.rate +
                                    " -metadata title='Nocturne' -metadata artist='Ensemble' -metadata genre='Jazz' '" +
                                    mp3.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        ComPtr<ITwCsItem> item;
        ASSERT_EQ(OpenFile(mp3, item), S_OK);
        EXPECT_EQ(Int(item.Get(), twCsProp_MediaKind), twCsMediaType_Compressed);
        EXPECT_EQ(Int(item.Get(), twCsProp_Channels), 2);
        EXPECT_EQ(Int(item.Get(), twCsProp_SampleRate), 48000);
        // The tolerance is one MP3 frame: 1152 samples at 48 kHz last 24 ms.
        EXPECT_NEAR(Int(item.Get(), twCsProp_DurationMs), 2000, 1152 * 1000 / 48000);
        const int32_t bitRate = Int(item.Get(), twCsProp_BitRate);
        if (c.constant) {
            // Averaging equal frames gives the rate without a rounding error, so an exact value is
            // expected.
            EXPECT_EQ(bitRate, 128000);
        } else {
            // The encoder chooses the variable rate, so only a plausible range can be asked for.
            EXPECT_TRUE(bitRate > 8000 && bitRate < 320000) << bitRate;
        }
        EXPECT_EQ(Text(item.Get(), twCsProp_DisplayName), "Nocturne");
        EXPECT_EQ(Text(item.Get(), twCsProp_Artist), "Ensemble");
        EXPECT_EQ(Text(item.Get(), twCsProp_Genre), "Jazz");

        // Decoded as it stands, the gapless length is the source's; into a 44.1 kHz
        // 16-bit project the length scales and the tone keeps the level it decodes at.
        Conversion native;
        ASSERT_EQ(Select(mp3, 2, 16, 48000, native), S_OK);
        ASSERT_EQ(native.play->Play(), S_OK);
        const std::vector<int32_t> decoded = ReadAll(native.reader.Get(), 16);
        // size() counts both channels, so half of it is frames. They may differ from the source by
        // up to one MP3 frame.
        EXPECT_NEAR(static_cast<double>(decoded.size()) / 2, 48000.0 * 2, 1152.0) << c.name;
        Conversion conversion;
        ASSERT_EQ(Select(mp3, 2, 16, 44100, conversion), S_OK);
        ASSERT_EQ(conversion.play->Play(), S_OK);
        const std::vector<int32_t> out = ReadAll(conversion.reader.Get(), 16);
        EXPECT_NEAR(static_cast<double>(out.size()) / 2, 44100.0 * 2, 1152.0) << c.name;
        // Compared with the undisturbed decode instead of the source tone, so a level change made
        // by the lossy encoder is not blamed on the rate conversion.
        EXPECT_NEAR(RmsDb(out, 2, 0, 16, 4000), RmsDb(decoded, 2, 0, 16, 4000), 0.1) << c.name;
    }
}

namespace {

// Collects the events of a preview, which may arrive on another thread. A test compares the whole
// list, so order and number count as well as content.
class PreviewEvents final : public ComObject<ITwCsConverterCallback> {
public:
    HRESULT OnConvertEvent(const BStr&, int32_t event, int32_t state, const Variant&) noexcept override
    {
        std::lock_guard lock(m_lock);
        m_heard.emplace_back(event, state);
        return S_OK;
    }
    std::vector<std::pair<int32_t, int32_t>> Heard()
    {
        std::lock_guard lock(m_lock);
        return m_heard;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<int32_t, int32_t>> m_heard;
};

} // namespace

TEST_F(Decoders, PreviewPlaysAWaveOnTheAudioDeviceAndFailsWhileItIsHeld)
{
    using namespace platform::audio;
    FakeDeviceConfig config;
    // In manual mode the device moves on when the test calls Switch, so the test and not a clock
    // sets the pace.
    config.mode = FakeSwitchMode::Manual;
    config.preferredBuffer = 256;
    auto device = std::make_shared<FakeAudioDevice>("Fake preview", config);
    auto backend = std::make_shared<FakeAudioBackend>();
    backend->Add(device);
    AudioDriverList::Instance().AddBackend(backend);
    // The driver list is shared by the whole process. Removing the backend in a destructor also
    // covers an ASSERT that leaves the test early.
    struct Removal {
        std::shared_ptr<FakeAudioBackend> backend;
        ~Removal() { AudioDriverList::Instance().RemoveBackend(backend.get()); }
    } removal{backend};

    const fs::path path = m_folder / "preview.wav";
    const std::vector<int32_t> written = WriteWave(path, {2, 16, 44100, 2000, {}}, Tone(1000, 0.5, 44100));
    // Returns the result of OpenConverter and leaves it to the caller to judge, because one use
    // below expects a failure. The callback is set before opening, so an event raised by the
    // opening itself is heard.
    const auto select = [&](ComPtr<ITwCsConverter>& converter, ComPtr<PreviewEvents>& events) {
        const ComPtr<ITwCsMedia> source = FileSource(path);
        const ComPtr<ITwCsMedia> destination = Media({{twCsProp_Category, Variant(int32_t{1})},
                                                      {twCsProp_ClassKind, Variant(int32_t{twCsKind_AudioDevice})},
                                                      {twCsProp_DisplayName, Variant(BStr::FromUtf8("Fake preview"))}});
        EXPECT_EQ(m_manager->GetConverter(ITwCsMedia::kIid, source.Get(), ITwCsMedia::kIid, destination.Get(),
                                          ITwCsConverter::kIid, converter.PutVoid()),
                  S_OK);
        events = MakeCom<PreviewEvents>();
        EXPECT_EQ(converter->SetConverterCallback(ITwCsConverterCallback::kIid,
                                                  static_cast<ITwCsConverterCallback*>(events.Get())),
                  S_OK);
        return converter->OpenConverter(0);
    };

    {
        // While the play/record engine holds the device, the preview cannot open.
        const auto held = AudioDriverList::Instance().Acquire("Fake preview");
        // The lease lives until the end of this block, which gives the device back in time for the
        // second selection.
        ASSERT_TRUE(held);
        ComPtr<ITwCsConverter> converter;
        ComPtr<PreviewEvents> events;
        EXPECT_EQ(select(converter, events), E_FAIL);
        // A refused device is reported twice, by the result of opening and by one failure event.
        EXPECT_EQ(events->Heard(), (std::vector<std::pair<int32_t, int32_t>>{{twCsEvent_Failed, twCsState_Done}}));
    }

    ComPtr<ITwCsConverter> converter;
    ComPtr<PreviewEvents> events;
    ASSERT_EQ(select(converter, events), S_OK);
    ComPtr<ITwCsPlayControl> play;
    ASSERT_EQ(converter.As(play), S_OK);
    int64_t duration = 0;
    ASSERT_EQ(play->GetDuration(&duration), S_OK);
    // 2000 frames at 44100 last 45.35 ms, cut to 45.
    EXPECT_EQ(duration, 45);
    ASSERT_EQ(play->Play(), S_OK);
    int32_t state = 1;
    // Drives the device until the preview stops by itself. Yielding gives the feeding thread a
    // chance to run between switches, and the limit ends the test if the state never falls to 0.
    for (int i = 0; i < 1000000 && state != 0; ++i) {
        ASSERT_TRUE(device->Switch());
        std::this_thread::yield();
        ASSERT_EQ(play->GetState(&state), S_OK);
    }
    EXPECT_EQ(state, 0);
    device->Switch(2); // the device keeps a half until the next switch
    int64_t position = 0;
    ASSERT_EQ(play->GetPosition(&position), S_OK);
    EXPECT_EQ(position, 45);

    // What the device played is the file's left channel, 16-bit samples at the top of
    // 32-bit words. The test switches faster than real time, so the device may have
    // played silence where the feeder was not yet ahead: the sound itself is compared.
    const std::vector<unsigned char> left = device->Played(0);
    std::vector<int32_t> played;
    // Joins four little-endian bytes into a word, leaves out zero words as silence, and shifts the
    // sample down from the upper half. A word of 0x40000000 gives 16384.
    for (size_t i = 0; i + 4 <= left.size(); i += 4)
        if (const int32_t v = static_cast<int32_t>(left[i] | left[i + 1] << 8 | left[i + 2] << 16 |
                                                   static_cast<uint32_t>(left[i + 3]) << 24);
            v != 0)
            played.push_back(v >> 16);
    std::vector<int32_t> expected;
    // Index 2 * f is the left sample of a frame. The file's own zero samples, such as the tone's
    // first, are left out here too, because they cannot be told from the device's silence.
    for (size_t f = 0; f < 2000; ++f)
        if (written[2 * f] != 0)
            expected.push_back(written[2 * f]);
    EXPECT_EQ(played, expected) << played.size() << " of " << expected.size();
    ASSERT_EQ(converter->CloseConverter(), S_OK);
    // Only the completion is expected: playing to the end and then closing must not add an event.
    EXPECT_EQ(events->Heard(), (std::vector<std::pair<int32_t, int32_t>>{{twCsEvent_Completed, twCsState_Done}}));
    EXPECT_FALSE(AudioDriverList::Instance().IsLeased()) << "closing gives the device back";
}

// The preview through a real ALSA stream: ALSA's null device, which the driver paces by the
// clock, under a configuration of the test's own (the machine's devices are not touched).
TEST_F(Decoders, PreviewPlaysAWaveOnAlsaNullForItsDurationAndReportsThePosition)
{
    using namespace platform::audio;
    const fs::path config = m_folder / "asound.conf";
    // Defines just the null device, so no other device can be opened by accident under this
    // configuration.
    std::ofstream(config) << "pcm.null { type null }\n";
    std::string oldConfig;
    // The old value is kept for Restore; an empty one is treated like a variable that was not set.
    if (const char* old = std::getenv("ALSA_CONFIG_PATH"))
        oldConfig = old;
    ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    // ALSA keeps its global configuration once it is loaded. Freeing it makes the next use read
    // the file named by the variable just set.
    snd_config_update_free_global();
    auto backend = std::make_shared<AlsaAudioBackend>(std::vector<std::string>{"null"});
    AudioDriverList::Instance().AddBackend(backend);
    struct Restore {
        std::shared_ptr<AlsaAudioBackend> backend;
        std::string config;
        ~Restore()
        {
            // The backend goes first, then the cached configuration, then the variable, so later
            // tests load the machine's own settings again.
            AudioDriverList::Instance().RemoveBackend(backend.get());
            snd_config_update_free_global();
            if (config.empty())
                ::unsetenv("ALSA_CONFIG_PATH");
            else
                ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        }
    } restore{backend, oldConfig};

    const fs::path path = m_folder / "null.wav";
    WriteWave(path, {2, 16, 48000, 24000, {}}, Tone(1000, 0.5, 48000)); // 500 ms
    const ComPtr<ITwCsMedia> source = FileSource(path);
    const ComPtr<ITwCsMedia> destination = Media({{twCsProp_Category, Variant(int32_t{1})},
                                                  {twCsProp_ClassKind, Variant(int32_t{twCsKind_AudioDevice})},
                                                  {twCsProp_DisplayName, Variant(BStr::FromUtf8("ALSA null"))}});
    ComPtr<ITwCsConverter> converter;
    ASSERT_EQ(m_manager->GetConverter(ITwCsMedia::kIid, source.Get(), ITwCsMedia::kIid, destination.Get(),
                                      ITwCsConverter::kIid, converter.PutVoid()),
              S_OK);
    const auto events = MakeCom<PreviewEvents>();
    ASSERT_EQ(converter->SetConverterCallback(ITwCsConverterCallback::kIid,
                                              static_cast<ITwCsConverterCallback*>(events.Get())),
              S_OK);
    ASSERT_EQ(converter->OpenConverter(0), S_OK);
    // The device is leased from the opening of the converter on, before anything plays.
    EXPECT_TRUE(AudioDriverList::Instance().IsLeased());
    ComPtr<ITwCsPlayControl> play;
    ASSERT_EQ(converter.As(play), S_OK);
    int64_t duration = 0;
    ASSERT_EQ(play->GetDuration(&duration), S_OK);
    // 24000 frames at 48 kHz.
    EXPECT_EQ(duration, 500);

    // The position only grows while playing, stays while paused, and ends at the duration.
    ASSERT_EQ(play->Play(), S_OK);
    int64_t position = 0, last = 0;
    int32_t state = 1;
    // One sample of position and state; each position must lie between the last one and the
    // duration. An ASSERT in here leaves the lambda and not the test, so the loops that call it go
    // on.
    const auto poll = [&] {
        ASSERT_EQ(play->GetPosition(&position), S_OK);
        EXPECT_GE(position, last);
        EXPECT_LE(position, duration);
        last = position;
        ASSERT_EQ(play->GetState(&state), S_OK);
    };
    // Waits for the first progress, at most 20000 turns of a millisecond, so a device that never
    // starts fails the check below instead of hanging.
    for (int i = 0; i < 20000 && position == 0 && state != 0; ++i) {
        poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(position, 0) << "the null device never asked for samples";
    ASSERT_EQ(play->Pause(1), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a switch under way completes
    int64_t paused = 0;
    // Taken after the wait, so the switch that was under way when the pause came is already
    // counted.
    ASSERT_EQ(play->GetPosition(&paused), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // switches go on, silent
    ASSERT_EQ(play->GetPosition(&position), S_OK);
    EXPECT_EQ(position, paused) << "a paused preview holds its position";
    // Later polls must not fall below the position held during the pause.
    last = position;
    // Play also resumes a paused preview, where the seek test used Pause(0).
    ASSERT_EQ(play->Play(), S_OK);
    for (int i = 0; i < 20000 && state != 0; ++i) {
        poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(state, 0);
    ASSERT_EQ(play->GetPosition(&position), S_OK);
    // At the natural end the position is the full duration and not the start of the last block.
    EXPECT_EQ(position, duration);
    // Checked before closing: once the state is 0 the completion event must already have arrived.
    EXPECT_EQ(events->Heard(), (std::vector<std::pair<int32_t, int32_t>>{{twCsEvent_Completed, twCsState_Done}}));
    ASSERT_EQ(converter->CloseConverter(), S_OK);
    // Closing the converter gives the lease back, not the end of the sound alone being enough to
    // rely on.
    EXPECT_FALSE(AudioDriverList::Instance().IsLeased());
}
