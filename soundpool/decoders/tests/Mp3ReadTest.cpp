// The MP3 source against the decoding library reading the file by itself: the same
// float samples, length, bit rate and tags, read whole and after seeks, on a file many
// times the source's read buffer, so that the buffered reads, refills and seeks across
// them all show in what the decoder makes of the file.

#include "soundpool/decoders/PcmSource.h"

#include <gtest/gtest.h>

#include <mpg123.h>

#include <unistd.h>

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

TEST(Mp3Source, DecodesTheSameSamplesAsTheLibraryReadingTheFileItself)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is needed to make the MP3";
    const char* root = std::getenv("QVLD_TEST_TMP");
    const fs::path folder = fs::path(root != nullptr && *root != '\0' ? root : "/tmp") /
                            ("mp3-read-" + std::to_string(::getpid()));
    fs::create_directories(folder);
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

} // namespace
