// The MP3 source against the decoding library reading the file by itself: the same
// float samples, length, bit rate and tags, read whole and after seeks, on a file many
// times the source's read buffer, so that the buffered reads, refills and seeks across
// them all show in what the decoder makes of the file.

#include "soundpool/decoders/CPcmBufferConverter.h"
#include "soundpool/decoders/PcmSource.h"

#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"

#include <gtest/gtest.h>

#include <mpg123.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Reference {
    std::vector<float> samples; // interleaved
    int64_t frames = 0;
    int32_t bitRate = 0;
    std::string title;
};

// The library on its own reading of the file, with the decoder's settings.
Reference DecodeByLibrary(const fs::path& path)
{
    Reference r;
    int error = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &error);
    EXPECT_NE(h, nullptr);
    if (h == nullptr)
        return r;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
    EXPECT_EQ(mpg123_open(h, path.c_str()), MPG123_OK);
    EXPECT_EQ(mpg123_scan(h), MPG123_OK);
    r.frames = mpg123_length(h);
    double sum = 0;
    int64_t count = 0;
    for (int f = mpg123_framebyframe_next(h); f == MPG123_OK || f == MPG123_NEW_FORMAT; f = mpg123_framebyframe_next(h)) {
        mpg123_frameinfo info{};
        if (mpg123_info(h, &info) == MPG123_OK) {
            sum += info.bitrate;
            ++count;
        }
    }
    r.bitRate = count > 0 ? static_cast<int32_t>(std::lround(sum / static_cast<double>(count) * 1000.0)) : 0;
    mpg123_id3v2* v2 = nullptr;
    if (mpg123_id3(h, nullptr, &v2) == MPG123_OK && v2 != nullptr && v2->title != nullptr && v2->title->p != nullptr)
        r.title = std::string(v2->title->p, strnlen(v2->title->p, v2->title->fill));
    EXPECT_GE(mpg123_seek(h, 0, SEEK_SET), 0);
    std::vector<unsigned char> block(64 * 1024);
    for (;;) {
        size_t done = 0;
        const int result = mpg123_read(h, block.data(), block.size(), &done);
        const auto* floats = reinterpret_cast<const float*>(block.data());
        r.samples.insert(r.samples.end(), floats, floats + done / sizeof(float));
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
            break;
    }
    mpg123_close(h);
    mpg123_delete(h);
    return r;
}

std::vector<float> ReadFrom(soundpool::CPcmSource& source, int64_t frames, int64_t block)
{
    const int channels = source.Info().channels;
    std::vector<float> out(static_cast<size_t>(frames * channels));
    int64_t got = 0;
    while (got < frames) {
        const int64_t n = source.Read(out.data() + got * channels, std::min(block, frames - got));
        if (n <= 0)
            break;
        got += n;
    }
    out.resize(static_cast<size_t>(got * channels));
    return out;
}

bool CanMakeMp3()
{
    return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

// A folder of this process under the tests' temporary folder.
fs::path TestFolder(const std::string& name)
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    const fs::path folder = fs::path(root != nullptr && *root != '\0' ? root : "/tmp") /
                            (name + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

TEST(Mp3Source, DecodesTheSameSamplesAsTheLibraryReadingTheFileItself)
{
    if (!CanMakeMp3())
        GTEST_SKIP() << "ffmpeg is needed to make the MP3";
    const fs::path folder = TestFolder("mp3-read-");
    // 40 s of two tones and noise at a variable rate (nearly 1 MB: more than three buffers),
    // with ID3v2 tags in front and ID3v1 at the end.
    const fs::path mp3 = folder / "tone.mp3";
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i 'sine=f=997:r=44100:d=40' -f lavfi -i "
                                "'anoisesrc=r=44100:d=40:a=0.1:s=7' -filter_complex '[0][1]amerge=inputs=2' "
                                "-c:a libmp3lame -q:a 0 -write_id3v1 1 -metadata title='Nocturne' '" +
                                mp3.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_GT(fs::file_size(mp3), 3 * 256 * 1024u);

    const Reference reference = DecodeByLibrary(mp3);
    ASSERT_GT(reference.frames, 44100 * 39);
    ASSERT_EQ(static_cast<int64_t>(reference.samples.size()), reference.frames * 2);

    std::unique_ptr<soundpool::CPcmSource> source;
    ASSERT_EQ(soundpool::OpenPcmSource(mp3.string(), source), S_OK);
    EXPECT_EQ(source->Info().channels, 2);
    EXPECT_EQ(source->Info().frames, reference.frames);
    EXPECT_EQ(source->Info().bitRate, reference.bitRate);
    EXPECT_EQ(source->Info().title, "Nocturne");
    EXPECT_EQ(reference.title, "Nocturne");

    // Whole, in blocks of an odd size; then from seeks back and forth, across buffers.
    const std::vector<float> whole = ReadFrom(*source, reference.frames + 1000, 1001);
    ASSERT_EQ(whole.size(), reference.samples.size());
    EXPECT_EQ(std::memcmp(whole.data(), reference.samples.data(), whole.size() * sizeof(float)), 0);
    EXPECT_FALSE(source->Failed());
    for (const int64_t at : {reference.frames - 5000, int64_t{123457}, int64_t{0}, reference.frames / 2}) {
        ASSERT_TRUE(source->Seek(at)) << at;
        const std::vector<float> part = ReadFrom(*source, 4000, 4000);
        const int64_t expected = std::min<int64_t>(4000, reference.frames - at);
        ASSERT_EQ(static_cast<int64_t>(part.size()), expected * 2) << at;
        EXPECT_EQ(std::memcmp(part.data(), reference.samples.data() + at * 2, part.size() * sizeof(float)), 0) << at;
    }
    source.reset();
    fs::remove_all(folder);
}

// The bytes of an MP3 through the buffer converter at the file's rate, read in blocks
// of several sizes (one not a whole number of frames), with a seek and a stop between
// reads: every block holds the library's samples scaled to the word, rounded down and
// held within it, from the position asked; a mono file on both sides.
TEST(Mp3Source, BufferConverterDeliversTheLibrarysSamplesInEveryReadSizeAndAfterSeeks)
{
    if (!CanMakeMp3())
        GTEST_SKIP() << "ffmpeg is needed to make the MP3";
    const fs::path folder = TestFolder("mp3-convert-");
    struct Case {
        const char* name;
        int sourceChannels;
        int bits;
    };
    for (const Case c : {Case{"stereo16.mp3", 2, 16}, Case{"mono24.mp3", 1, 24}}) {
        SCOPED_TRACE(c.name);
        // Driven past full scale, so that the narrowing clamps.
        const fs::path mp3 = folder / c.name;
        const std::string command = "ffmpeg -loglevel error -y -f lavfi -i 'sine=f=997:r=44100:d=12' -f lavfi -i "
                                    "'anoisesrc=r=44100:d=12:a=0.4:s=3' -filter_complex "
                                    "'[0][1]amerge=inputs=2,volume=9dB' -ac " + std::to_string(c.sourceChannels) +
                                    " -c:a libmp3lame -b:a 192k '" + mp3.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const Reference reference = DecodeByLibrary(mp3);
        const auto sourceChannels = static_cast<size_t>(c.sourceChannels);
        ASSERT_EQ(reference.samples.size(), static_cast<size_t>(reference.frames) * sourceChannels);
        const double scale = std::ldexp(1.0, c.bits - 1);
        const size_t width = static_cast<size_t>(c.bits / 8);
        const size_t frameBytes = 2 * width;
        // The expected integer of output frame f, side s.
        auto expected = [&](size_t f, size_t side) {
            const double x = reference.samples[f * sourceChannels + (sourceChannels == 2 ? side : 0)];
            return static_cast<int32_t>(std::clamp(std::floor(x * scale), -scale, scale - 1));
        };
        size_t clamped = 0;
        for (const float x : reference.samples)
            clamped += std::fabs(static_cast<double>(x) * scale) >= scale;
        EXPECT_GT(clamped, 0u);

        for (const size_t readSize : {frameBytes * 1001 + 1, frameBytes * 1152, size_t{256 * 1024}}) {
            SCOPED_TRACE(readSize);
            auto converter = platform::MakeCom<soundpool::CPcmBufferConverter>();
            ASSERT_EQ(converter->OpenFile(mp3.string(), {2, 44100, c.bits}), S_OK);
            ASSERT_EQ(converter->SetReadSize(static_cast<int32_t>(readSize)), S_OK);
            ASSERT_EQ(converter->Play(), S_OK);
            // Reads from `from` (output frames) until the flag falls or `until` is passed;
            // the frames read, each checked.
            size_t wrong = 0;
            int slack = 0;
            auto readFrom = [&](size_t from, size_t until) {
                size_t at = from;
                for (int32_t more = 1; more && at < until;) {
                    uint8_t* data = nullptr;
                    int32_t count = 0;
                    EXPECT_EQ(converter->ReadBuffer(&more, &count, &data), S_OK);
                    platform::TaskArray<uint8_t> block(data, static_cast<size_t>(count));
                    EXPECT_EQ(static_cast<size_t>(count) % frameBytes, 0u);
                    EXPECT_LE(static_cast<size_t>(count), readSize);
                    for (size_t i = 0; i + frameBytes <= static_cast<size_t>(count); i += frameBytes, ++at)
                        for (size_t side = 0; side < 2; ++side) {
                            int32_t v = 0;
                            for (size_t b = 0; b < width; ++b)
                                v |= static_cast<int32_t>(data[i + side * width + b]) << (8 * b);
                            v = static_cast<int32_t>(static_cast<uint32_t>(v) << (32 - c.bits)) >> (32 - c.bits);
                            if ((at >= static_cast<size_t>(reference.frames) || std::abs(v - expected(at, side)) > slack) &&
                                wrong++ < 3)
                                ADD_FAILURE() << "frame " << at << " side " << side << " got " << v << " from " << from;
                        }
                }
                return at - from;
            };
            const auto frames = static_cast<size_t>(reference.frames);
            // Part of the way, then a seek to 7 s: the rest follows from there to the end.
            EXPECT_GE(readFrom(0, 44100), 44100u);
            ASSERT_EQ(converter->Seek(7000, 0), S_OK);
            // After a seek the library's mono synthesis can differ from a fresh decode by a
            // few units in the last place of a float (up to 4e-7 here): that many steps of
            // the word, and one more where the rounding down crosses one.
            slack = c.sourceChannels == 1 ? 1 + static_cast<int>(4e-7 * scale) : 0;
            EXPECT_EQ(readFrom(7 * 44100, frames + 1), frames - 7 * 44100);
            // A stop goes back to the start; played again, the whole file follows.
            ASSERT_EQ(converter->Stop(), S_OK);
            ASSERT_EQ(converter->Play(), S_OK);
            EXPECT_EQ(readFrom(0, frames + 1), frames);
            EXPECT_EQ(wrong, 0u);
            (void)converter->CloseConverter();
        }
    }
    fs::remove_all(folder);
}

} // namespace
