// CDSDFileRead's direct reads against its ring route: the same words for every span
// of DSF (spans across block and scatter-batch boundaries, a file cut
// short) and DSDIFF.

#include "dsd-engine/io/CDSDFileRead.h"
#include "dsd-engine/io/tests/DsdTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

using namespace dsdtest;

namespace {

constexpr int64_t kBlockWords = 1024;

// Stereo DSF holding `words` words per channel of the pattern in blocks of 4096 bytes.
Bytes PatternDsf(int64_t words)
{
    const int64_t groups = (words + kBlockWords - 1) / kBlockWords;
    DsfFields fields;
    constexpr int channels = 2;
    fields.sampleCount = static_cast<uint64_t>(words) * 32;
    fields.payload.assign(static_cast<size_t>(groups * 4096 * channels), 0);
    for (int64_t g = 0; g < groups; ++g)
        for (int c = 0; c < channels; ++c)
            for (int64_t j = 0; j < 4096 && g * 4096 + j < 4 * words; ++j)
                fields.payload[static_cast<size_t>((g * channels + c) * 4096 + j)] = Pattern(c, g * 4096 + j);
    return MakeDsf(fields);
}

// Stereo DSDIFF of the same pattern (bytes interleaved, bit order reversed).
Bytes PatternDsdiff(int64_t words)
{
    Bytes data;
    for (int64_t i = 0; i < 4 * words; ++i)
        for (int c = 0; c < 2; ++c)
            data.push_back(ReverseBits(Pattern(c, i)));
    return Dsdiff(Cat({Fver(), StandardProp(), Chunk("DSD ", data)}));
}

// The ring route: position, then take and refill until `words` or the data's end.
std::vector<Bytes> ThroughRings(CDSDFileRead& in, int64_t word, long words)
{
    std::vector<Bytes> out(static_cast<size_t>(in.GetChannels()), Bytes(4 * static_cast<size_t>(words)));
    std::vector<unsigned char*> at;
    for (auto& b : out)
        at.push_back(b.data());
    long have = 0;
    if (in.SetPosition(word))
        while (have < words) {
            const long n = in.TakeWords(at.data(), 4 * static_cast<size_t>(have), words - have);
            have += n;
            if (n == 0 && !in.FillBuffer(in.GetRefillBlocks()))
                break;
        }
    for (auto& b : out)
        b.resize(4 * static_cast<size_t>(have));
    return out;
}

std::vector<Bytes> Direct(CDSDFileRead& in, int64_t word, long words, long& count)
{
    std::vector<Bytes> out(static_cast<size_t>(in.GetChannels()), Bytes(4 * static_cast<size_t>(words) + 4, 0xEE));
    std::vector<unsigned char*> at;
    for (auto& b : out)
        at.push_back(b.data());
    count = in.ReadWordsAt(word, words, at.data());
    for (auto& b : out) {
        EXPECT_EQ(b.back(), 0xEE) << "wrote past the span";
        b.resize(4 * static_cast<size_t>(std::max(count, 0L)));
    }
    return out;
}

} // namespace

TEST(CDSDFileRead, DirectReadsGiveTheRingRoutesWords)
{
    TempDir dir;
    const int64_t words = 100 * kBlockWords + 37;  // the last block partly filled
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case files[] = {
        {"dsf stereo", PatternDsf(words)},
        {"dsdiff stereo", PatternDsdiff(words)},
    };
    // Spans: inside one block, across one boundary, many scatter batches, to the end.
    const std::pair<int64_t, long> spans[] = {
        {0, 1}, {5, 7}, {1023, 2}, {1000, 3000}, {2048, 1024}, {0, static_cast<long>(words)},
        {333, 90000}, {words - 40, 100}, {words, 5},
    };
    for (const auto& f : files) {
        const std::string path = dir.File("pattern");
        WriteFile(path, f.file);
        CDSDFileRead direct;
        CDSDFileRead rings;
        ASSERT_EQ(direct.Open(path.c_str(), 4, 4), eDsdOpenOk) << f.name;
        ASSERT_EQ(rings.Open(path.c_str(), 4, 4), eDsdOpenOk) << f.name;
        for (const auto& [word, count] : spans) {
            long got = 0;
            const auto fast = Direct(direct, word, count, got);
            const auto plain = ThroughRings(rings, word, count);
            EXPECT_EQ(got, std::min<long>(count, static_cast<long>(words - word))) << f.name << " at " << word;
            EXPECT_EQ(fast, plain) << f.name << " at " << word << ", " << count << " words";
        }
        long got = 0;
        (void)Direct(direct, words + 1, 1, got);
        EXPECT_EQ(got, -1) << f.name << ": a word past the data";
        // The ring route works again after a direct read.
        EXPECT_EQ(ThroughRings(direct, 7, 3000), ThroughRings(rings, 7, 3000)) << f.name;
    }
}

TEST(CDSDFileRead, DirectReadOfAShortFileStopsWhereEveryChannelEnds)
{
    TempDir dir;
    const std::string path = dir.File("cut.dsf");
    const int64_t words = 20 * kBlockWords;
    WriteFile(path, PatternDsf(words));
    CDSDFileRead in;
    ASSERT_EQ(in.Open(path.c_str(), 4, 4), eDsdOpenOk);
    // Cut after opening (as a file still being written or shrunk meanwhile), inside the
    // right channel's block of group 7: the left one is whole.
    ASSERT_EQ(::truncate(path.c_str(), 92 + 7 * 8192 + 4096 + 1000), 0);
    long got = 0;
    const auto fast = Direct(in, 100, static_cast<long>(words), got);
    EXPECT_EQ(got, 7 * kBlockWords + 250 - 100);
    for (int c = 0; c < 2; ++c)
        for (long i = 0; i < 4 * got; ++i)
            ASSERT_EQ(fast[static_cast<size_t>(c)][static_cast<size_t>(i)], Pattern(c, 400 + i)) << c << " byte " << i;
}
