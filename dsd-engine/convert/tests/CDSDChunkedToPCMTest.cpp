/*
 * Checks that converting a DSF file in chunks on several threads gives exactly the samples of one
 * uninterrupted pass. The fixture writes a two-tone file, SinglePass computes the expected samples
 * by feeding the same words straight to a CDSDToPCM, and Collected gathers what the chunked
 * converter hands to its sink. The other tests cover the ways a run can end: a refusing sink, a
 * stop, a file cut short, an input that cannot be converted, and chunks parked while an earlier
 * one is held.
 */
#include "dsd-engine/convert/CDSDChunkedToPCM.h"
#include "dsd-engine/convert/CDSDToPCM.h"
#include "dsd-engine/convert/tests/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace convert_test;

namespace {

namespace fs = std::filesystem;

// A stereo DSD64 DSF of the given word streams (bit 0 earliest, as a DSF byte holds it).
void WriteDsf(const std::string& path, const std::vector<uint32_t> words[2])
{
    const uint64_t bytes = 4 * words[0].size();
    // Rounded up to whole blocks per channel: 1025 words are 4100 bytes and take 2 blocks. The
    // rest of the last block is filled with idle bytes below.
    const uint64_t blocks = (bytes + 4095) / 4096;
    std::vector<uint8_t> b;
    // Appends the low n bytes of v, least significant first, as DSF stores its numbers.
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto id = [&](const char* s) { b.insert(b.end(), s, s + 4); };
    const uint64_t payload = blocks * 4096 * 2;
    id("DSD ");
    put(28, 8);
    // The total file size: 92 is the sum of the 28-byte DSD chunk, the 52-byte fmt chunk and the
    // 12-byte head of the data chunk. Other tests rely on these offsets when they patch or cut the
    // file.
    put(92 + payload, 8);
    put(0, 8);
    id("fmt ");
    put(52, 8);
    for (uint32_t v : {1u, 0u, 2u, 2u, 2822400u, 1u})
        put(v, 4);
    // The count of one-bit samples per channel, which leaves out the padding of the last block.
    put(bytes * 8, 8);
    put(4096, 4);
    put(0, 4);
    id("data");
    put(12 + payload, 8);
    for (uint64_t k = 0; k < blocks; ++k)
        for (int c = 0; c < 2; ++c)
            for (uint64_t i = 0; i < 4096; ++i) {
                // Blocks alternate between the channels, 4096 bytes of the first and then 4096 of
                // the second. Byte 5 of a stream, for example, is bits 8 to 15 of word 1.
                const uint64_t at = k * 4096 + i;
                b.push_back(at < bytes ? static_cast<uint8_t>(words[c][at / 4] >> (8 * (at % 4))) : 0x69);
            }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// One CDSDToPCM fed words [start, start + count) of each stream from a fresh start and
// idle DSD after them, cut to `frames`: the single pass every thread count must match.
std::vector<float> SinglePass(const std::vector<uint32_t> words[2], long rate, int64_t start, int64_t count,
                              int64_t frames, int channel)
{
    struct Out {
        std::vector<float> s[2];
        static void Push(void** planes, void* context, long n)
        {
            auto* self = static_cast<Out*>(context);
            for (int c = 0; c < 2; ++c)
                self->s[c].insert(self->s[c].end(), static_cast<float*>(planes[c]), static_cast<float*>(planes[c]) + n);
        }
    } out;
    CDSDToPCM unit;
    // These are EXPECT checks because the function returns a value, and an ASSERT can only be used
    // where the function returns void.
    EXPECT_TRUE(unit.SetPCMFs(static_cast<float>(rate), 0));
    EXPECT_TRUE(unit.Initialize(256, 44100.0f, true));
    EXPECT_TRUE(unit.SetPCMPacketSize(1000));
    EXPECT_TRUE(unit.SetCallback(&Out::Push, &out));
    std::vector<float> packet[kPlaneCount];
    float* planes[kPlaneCount];
    for (int i = 0; i < kPlaneCount; ++i) {
        packet[i].assign(static_cast<size_t>(PlaneFloats(256, true)), 0.0f);
        planes[i] = packet[i].data();
    }
    // Keeps feeding after the words have run out, because the idle input pushes out the frames the
    // converter still holds. Each packet is 512 words of 32 bits per channel, while pos advances
    // by 256.
    for (int64_t w = start, pos = 0; static_cast<int64_t>(out.s[0].size()) < frames; w += 512, pos += 256) {
        for (int c = 0; c < 2; ++c) {
            auto* bytes = reinterpret_cast<uint32_t*>(planes[c]);
            // Both limits are needed: a stretch may end inside the stream, or ask for more words
            // than the stream has left. Either way idle follows. The words are written into the
            // float planes, which serve as input and output of the same call.
            for (int64_t j = 0; j < 512; ++j)
                bytes[j] = w + j < start + count && w + j < static_cast<int64_t>(words[c].size())
                               ? words[c][static_cast<size_t>(w + j)]
                               : 0x69696969u;
        }
        EXPECT_TRUE(unit.Process(pos, planes, planes));
    }
    // The last packet may bring more frames than were asked for, so the surplus is cut off.
    out.s[channel].resize(static_cast<size_t>(frames));
    return out.s[channel];
}

// Gathers the frames of one run by their position, so chunks may arrive in any order and from
// several threads, which is why the lock is needed. The object must outlive the run, because the
// sink keeps a pointer to it. The frame count given to Sink must match the run's, since the copy
// does not check its range.
struct Collected {
    std::mutex lock;
    std::vector<float> s[2];
    std::vector<int64_t> firsts;
    bool inOrder = true;
    int64_t next = 0;
    CDSDChunkedToPCM::Sink Sink(int64_t frames)
    {
        // -9 lies far outside the converted signal, so a frame that was never delivered shows up
        // as a difference instead of passing for silence.
        s[0].assign(static_cast<size_t>(frames), -9.0f);
        s[1].assign(static_cast<size_t>(frames), -9.0f);
        return [this](int64_t first, const float* const* planes, int64_t count) {
            // inOrder stays false once a chunk does not begin where the one before it ended.
            std::lock_guard<std::mutex> guard(lock);
            inOrder = inOrder && first == next;
            next = first + count;
            firsts.push_back(first);
            for (int c = 0; c < 2; ++c)
                std::copy(planes[c], planes[c] + count, s[c].begin() + first);
            return true;
        };
    }
};

class ChunkedFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        m_dir = fs::temp_directory_path() / ("chunked-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        // Half a second (44100 words, 150 alignment units), not a whole number of units.
        constexpr int kWords = 44100 + 77;
        // The tones differ in frequency and level, so swapped channels cannot go unnoticed.
        m_words[0] = ReferenceTone(1000.0, 0.5, kWords);
        m_words[1] = ReferenceTone(3150.0, 0.25, kWords);
        m_path = (m_dir / "tone.dsf").string();
        WriteDsf(m_path, m_words);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
    std::string m_path;
    std::vector<uint32_t> m_words[2];
};

TEST_F(ChunkedFile, EveryThreadCountGivesTheSinglePassSamplesAtEveryRateAndStretch)
{
    struct Stretch {
        int64_t start, words;
    };
    const int64_t all = static_cast<int64_t>(m_words[0].size());
    // A word count of -1 means up to the end. The last stretch starts at word 40000 and asks for
    // as many words as the whole stream has, so it runs past the end and the converter must go on
    // with idle there, as SinglePass does.
    for (long rate : {44100L, 48000L, 88200L, 192000L})
        for (Stretch st : {Stretch{0, -1}, Stretch{2 * 1234, 2 * 9000}, Stretch{2 * 20000, all}}) {
            const int64_t words = st.words < 0 ? all : st.words;
            const int64_t frames = CDSDChunkedToPCM::FramesOf(words, rate);
            const std::vector<float> want[2] = {SinglePass(m_words, rate, st.start, words, frames, 0),
                                                SinglePass(m_words, rate, st.start, words, frames, 1)};
            for (int threads : {1, 2, 3, 8})
                for (bool ordered : {false, true}) {
                    SCOPED_TRACE(testing::Message() << rate << " Hz from word " << st.start << ", " << threads
                                                    << " threads" << (ordered ? ", ordered" : ""));
                    CDSDChunkedToPCM::SJob job;
                    job.path = m_path;
                    job.rate = rate;
                    job.startWord = st.start;
                    job.words = st.words;
                    job.threads = threads;
                    job.ordered = ordered;
                    Collected got;
                    CDSDChunkedToPCM converter;
                    ASSERT_TRUE(converter.Run(job, got.Sink(frames)));
                    EXPECT_EQ(converter.GetFrames(), frames);
                    if (ordered) {
                        EXPECT_TRUE(got.inOrder);
                    }
                    // Without this check, a converter that ignored the thread count would pass the
                    // comparison below.
                    if (threads > 1 && st.words < 0) {
                        EXPECT_GT(got.firsts.size(), 1u) << "the run was not divided into chunks";
                    }
                    for (int c = 0; c < 2; ++c) {
                        // The floats are compared for exact equality, so a rounding difference at
                        // a chunk border already fails. Both ranges hold the same number of
                        // frames, which the three-iterator form needs.
                        const auto diff = std::mismatch(want[c].begin(), want[c].end(), got.s[c].begin());
                        EXPECT_EQ(diff.first, want[c].end())
                            << "channel " << c << " differs from frame " << (diff.first - want[c].begin());
                    }
                }
        }
}

TEST_F(ChunkedFile, TheConvertedToneKeepsItsLevelAndChannel)
{
    CDSDChunkedToPCM::SJob job;
    job.path = m_path;
    job.rate = 88200;
    job.threads = 4;
    Collected got;
    CDSDChunkedToPCM converter;
    ASSERT_TRUE(converter.Run(job, got.Sink(CDSDChunkedToPCM::FramesOf(static_cast<int64_t>(m_words[0].size()), 88200))));
    const std::vector<double> left(got.s[0].begin(), got.s[0].end()), right(got.s[1].begin(), got.s[1].end());
    // The engine takes 50 % modulation as full scale.
    EXPECT_NEAR(MeasureTone(left, 88200, 1000.0, 20000.0, 2000).amplitude, 1.0, 0.02);
    // A modulation of 0.25 is half of the 0.5 taken as full scale, hence 0.5.
    EXPECT_NEAR(MeasureTone(right, 88200, 3150.0, 20000.0, 2000).amplitude, 0.5, 0.02);
    // The right channel's tone must not appear in the left one; 0.001 is 60 dB below full scale.
    EXPECT_NEAR(MeasureTone(left, 88200, 3150.0, 20000.0, 2000).amplitude, 0.0, 0.001);
}

// Started where the process may use one processor only (a job pinned by `taskset`),
// the default takes one worker: more would only take turns on it. The samples are the
// single pass's either way.
TEST_F(ChunkedFile, TheDefaultWorkersAreTheProcessorsTheRunMayUse)
{
    CDSDChunkedToPCM::SJob job;
    job.path = m_path;
    job.rate = 88200;
    const int64_t frames = CDSDChunkedToPCM::FramesOf(static_cast<int64_t>(m_words[0].size()), 88200);
    Collected one, wide;
    int workers = 0;
    // The affinity is narrowed in a thread of its own, so the test thread and later tests keep
    // their processors. Threads started from here inherit the narrowed mask.
    std::thread pinned([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0) {
            ADD_FAILURE() << "no affinity mask";
            return;
        }
        // Takes the lowest processor the mask allows, as processor 0 need not be among them. A
        // successful call returns at least one, so the loop ends.
        int first = 0;
        while (!CPU_ISSET(first, &set))
            ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            ADD_FAILURE() << "the thread could not be narrowed to one processor";
            return;
        }
        CDSDChunkedToPCM converter;
        // If the start fails, workers stays 0 and the check after the join reports it.
        if (!converter.Start(job, one.Sink(frames)))
            return;
        workers = converter.GetWorkers();
        EXPECT_TRUE(converter.Wait());
    });
    pinned.join();
    EXPECT_EQ(workers, 1);
    job.threads = 4;
    CDSDChunkedToPCM converter;
    ASSERT_TRUE(converter.Run(job, wide.Sink(frames)));
    EXPECT_EQ(one.s[0], wide.s[0]);
    EXPECT_EQ(one.s[1], wide.s[1]);
}

TEST_F(ChunkedFile, ASinkThatFailsOrAStopEndsTheRunAsFailed)
{
    for (int threads : {1, 4}) {
        CDSDChunkedToPCM::SJob job;
        job.path = m_path;
        job.rate = 192000; // two blocks of a single pass
        job.threads = threads;
        job.ordered = threads == 4;
        CDSDChunkedToPCM converter;
        int calls = 0;
        std::mutex lock;
        EXPECT_FALSE(converter.Run(job, [&](int64_t, const float* const*, int64_t) {
            std::lock_guard<std::mutex> guard(lock);
            // Accepts the first call and refuses the second, so the run has to hand over at least
            // twice for the refusal to happen.
            return ++calls < 2;
        })) << threads;
    }
    CDSDChunkedToPCM::SJob job;
    job.path = m_path;
    job.rate = 44100;
    job.threads = 2;
    CDSDChunkedToPCM converter;
    ASSERT_TRUE(converter.Start(job, [](int64_t, const float* const*, int64_t) { return true; }));
    converter.Stop();
    EXPECT_FALSE(converter.Wait());
}

// The file cut short under a running job: the data it held at the start can no longer
// be read, which fails the run and tells the cause once; the frames after the cut never
// come as silence.
TEST_F(ChunkedFile, AFileCutShortDuringTheRunFailsItAndTellsTheCauseOnce)
{
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        // Written anew for each thread count, because the pass before left the file cut short.
        WriteDsf(m_path, m_words);
        CDSDChunkedToPCM::SJob job;
        job.path = m_path;
        // A single pass hands over two blocks; four workers take ten chunks, of which
        // the fifth starts only after the first is handed over.
        job.rate = 192000;
        job.threads = threads;
        job.ordered = true;
        std::mutex lock;
        std::vector<std::string> faults;
        job.fault = [&](const char* what) {
            // The fault callback may come from a worker thread, and with four workers more than
            // one can run into the missing data.
            std::lock_guard<std::mutex> guard(lock);
            faults.emplace_back(what);
        };
        int64_t taken = 0;
        CDSDChunkedToPCM converter;
        EXPECT_FALSE(converter.Run(job, [&](int64_t, const float* const*, int64_t count) {
            if (taken == 0)
                fs::resize_file(m_path, 92 + 2 * 4096);
            taken += count;
            return true;
        }));
        EXPECT_LT(taken, converter.GetFrames());
        // Stops the test here if nothing was reported, as the next line reads the first entry.
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_EQ(faults[0], "the file cannot be read to the end of its sound data");
    }
    // A sink's refusal and a stop are not the file's fault.
    WriteDsf(m_path, m_words);
    CDSDChunkedToPCM::SJob job;
    job.path = m_path;
    job.rate = 192000;
    job.threads = 4;
    std::atomic<int> faults{0};
    job.fault = [&](const char*) { ++faults; };
    CDSDChunkedToPCM converter;
    EXPECT_FALSE(converter.Run(job, [](int64_t, const float* const*, int64_t) { return false; }));
    ASSERT_TRUE(converter.Start(job, [](int64_t, const float* const*, int64_t) { return true; }));
    converter.Stop();
    EXPECT_EQ(faults, 0);
}

TEST_F(ChunkedFile, WhatItCannotConvertIsRefusedBeforeAnyWorkStarts)
{
    const std::string mono = (m_dir / "mono.dsf").string();
    {
        std::vector<uint8_t> bytes;
        std::ifstream in(m_path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        // The fmt chunk starts at byte 28; its id, size, version and format id take 20 bytes, so
        // the channel type follows at 20 and the count at 24. Changing the low byte is enough for
        // these small little-endian values.
        bytes[28 + 20] = 1; // channel type
        bytes[28 + 24] = 1; // channel count
        std::ofstream(mono, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    struct Case {
        std::string path;
        long rate;
        int64_t startWord;
    };
    const int64_t all = static_cast<int64_t>(m_words[0].size());
    // In turn: a missing file, a mono file, an unsupported rate, a negative start and a start
    // beyond the end of the data.
    for (const Case& c : {Case{(m_dir / "absent.dsf").string(), 44100, 0}, Case{mono, 44100, 0},
                          Case{m_path, 22050, 0}, Case{m_path, 44100, -2}, Case{m_path, 44100, 2 * all}}) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.rate) + " " + std::to_string(c.startWord));
        CDSDChunkedToPCM::SJob job;
        job.path = c.path;
        job.rate = c.rate;
        job.startWord = c.startWord;
        int calls = 0;
        CDSDChunkedToPCM converter;
        EXPECT_FALSE(converter.Start(job, [&](int64_t, const float* const*, int64_t) { return ++calls > 0; }));
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(CDSDChunkedToPCM::StereoDsd64Words(mono), -1);
    // The sound data, up to the padding of its last block.
    EXPECT_GE(CDSDChunkedToPCM::StereoDsd64Words(m_path), all);
    // One block holds 4096 bytes or 1024 words, so the padding is always shorter than that.
    EXPECT_LT(CDSDChunkedToPCM::StereoDsd64Words(m_path), all + 1024);
}

} // namespace

// In order, the workers do not wait for each other's hand-overs: while the sink holds
// the first chunk, the others park theirs and go on, and whoever delivers the frames
// before parked ones delivers those too. Every ending still comes: the whole run in
// order, a sink refusing a parked chunk, a stop with chunks parked.
TEST_F(ChunkedFile, InOrderFramesThatComeEarlyAreParkedAndDeliveredByWhoeverHoldsTheTurn)
{
    const auto words = static_cast<int64_t>(m_words[0].size());
    const int64_t frames = CDSDChunkedToPCM::FramesOf(words, 192000);
    const std::vector<float> want[2] = {SinglePass(m_words, 192000, 0, words, frames, 0),
                                        SinglePass(m_words, 192000, 0, words, frames, 1)};
    enum class End { Whole, Refused, Stopped };
    for (End end : {End::Whole, End::Refused, End::Stopped}) {
        SCOPED_TRACE(static_cast<int>(end));
        CDSDChunkedToPCM::SJob job;
        job.path = m_path;
        job.rate = 192000; // ten chunks for four workers
        job.threads = 4;
        job.ordered = true;
        Collected got;
        auto collect = got.Sink(frames);
        std::mutex lock;
        std::condition_variable released;
        bool release = false;
        int calls = 0;
        CDSDChunkedToPCM converter;
        ASSERT_TRUE(converter.Start(job, [&](int64_t first, const float* const* planes, int64_t count) {
            {
                std::unique_lock<std::mutex> guard(lock);
                ++calls;
                // The first chunk is held until the test lets it go or the run stops.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                // Only the first chunk waits here. Stop does not signal this condition variable,
                // so the wait wakes every 5 ms to look at IsStopping. The deadline turns a hang
                // into a reported failure.
                while (first == 0 && !release && !converter.IsStopping()) {
                    if (std::chrono::steady_clock::now() > deadline) {
                        ADD_FAILURE() << "the first chunk was never let go";
                        return false;
                    }
                    released.wait_for(guard, std::chrono::milliseconds(5));
                }
                // The third call comes after the held chunk was let go, so the refusal falls on a
                // later chunk that may have been parked.
                if (end == End::Refused && calls == 3)
                    return false;
            }
            return collect(first, planes, count);
        }));
        // Meanwhile the other workers render on and park their chunks.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The pause makes parking likely but does not guarantee it; the checks below hold either
        // way.
        if (end == End::Stopped) {
            converter.Stop();
            EXPECT_FALSE(converter.Wait());
            // One call is the held first chunk; there is none if the stop came before any worker
            // reached the sink.
            EXPECT_LE(calls, 1) << "parked chunks were delivered after the stop";
            continue;
        }
        {
            // Set under the lock the sink waits with, so the change cannot fall between its test
            // and its wait.
            std::lock_guard<std::mutex> guard(lock);
            release = true;
        }
        released.notify_all();
        const bool whole = converter.Wait();
        EXPECT_TRUE(got.inOrder);
        if (end == End::Refused) {
            EXPECT_FALSE(whole);
            EXPECT_EQ(calls, 3) << "the sink was called after it refused";
            continue;
        }
        ASSERT_TRUE(whole);
        EXPECT_EQ(converter.GetFrames(), frames);
        for (int c = 0; c < 2; ++c) {
            const auto diff = std::mismatch(want[c].begin(), want[c].end(), got.s[c].begin());
            EXPECT_EQ(diff.first, want[c].end()) << "channel " << c << " differs from frame " << (diff.first - want[c].begin());
        }
    }
}
