// Both converters inside a default processing chain, run by its worker thread: PCM is
// modulated into a DSF file, and that file is decimated back to PCM.
#include "dsd-engine/chain/CProcessProc.h"
#include "dsd-engine/convert/CDSDToPCM.h"
#include "dsd-engine/convert/CPCMFileIn.h"
#include "dsd-engine/convert/CPCMToDSD.h"
#include "dsd-engine/convert/tests/ConvertTestSupport.h"
#include "dsd-engine/io/CDSDFileIn.h"
#include "dsd-engine/io/CDSDFileOut.h"
#include "dsd-engine/io/tests/DsdTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <numbers>
#include <thread>
#include <vector>

using namespace convert_test;

namespace {

constexpr float kRate = 48000.0f;
// 10240 packet samples, or 40 packets of 256. The bounded length is what ends the first run.
constexpr int64_t kLength = 40 * 256;  // packet samples written

// Ends the wait once the watched file unit has fallen back to "opened".
struct RunEnd {
    CProcessProc* chain = nullptr;
    CDSDFileAccess* unit = nullptr;
    std::promise<void> ended;
    std::atomic<bool> told{false};
    // Given to StartProcess with the RunEnd as context. The status is read under the process lock,
    // so it is not seen halfway through a change.
    static void Notify(void* context)
    {
        auto* self = static_cast<RunEnd*>(context);
        self->chain->LockProcess();
        const bool done = self->unit->GetStatusFileAccess() == eStatusOpened;
        self->chain->UnlockProcess();
        // The callback may come again after the end was seen, and setting a promise twice throws,
        // so only the first caller gets through.
        if (done && !self->told.exchange(true))
            self->ended.set_value();
    }
    void RunToEnd()
    {
        // A promise hands out its future once, so each run needs a RunEnd of its own.
        auto f = ended.get_future();
        ASSERT_TRUE(chain->StartProcess(&RunEnd::Notify, this, 0));
        // The time limit turns a stuck chain into a failure. It is an EXPECT so that StopProcess
        // is still reached: the chain holds a pointer to this object, which lives on the caller's
        // stack.
        EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the file unit never fell back to opened";
        ASSERT_TRUE(chain->StopProcess(0));
    }
};

// The PCM end of either run: Pull is the source for modulation, Push collects the decimated
// output. Both note the thread that called them.
struct Endpoint {
    std::thread::id thread;
    long produced = 0;
    std::vector<double> out[2];
    static long Pull(float** planes, void* context, long count)
    {
        auto* self = static_cast<Endpoint*>(context);
        self->thread = std::this_thread::get_id();
        const double w = 2 * std::numbers::pi * 1000 / kRate;
        // produced carries on from call to call, so the sine has no phase jump between packets.
        // The channels differ in amplitude, so swapped channels would fail the level checks.
        for (long i = 0; i < count; ++i, ++self->produced) {
            planes[0][i] = static_cast<float>(0.7 * std::sin(w * static_cast<double>(self->produced)));
            planes[1][i] = static_cast<float>(-0.4 * std::sin(w * static_cast<double>(self->produced)));
        }
        return count;
    }
    static void Push(void** planes, void* context, long count)
    {
        auto* self = static_cast<Endpoint*>(context);
        self->thread = std::this_thread::get_id();
        for (int c = 0; c < 2; ++c) {
            const auto* f = static_cast<const float*>(planes[c]);
            self->out[c].insert(self->out[c].end(), f, f + count);
        }
    }
};

TEST(ConverterChain, DefaultChainHoldsTheConverterUnits)
{
    CProcessProc chain;
    ASSERT_TRUE(chain.Initialize(256, 44100.0f, true));
    // dynamic_cast gives null for a unit of another type as well as for none, so a changed unit
    // order fails here.
    EXPECT_NE(dynamic_cast<CPCMFileIn*>(chain.GetProcessUnit(4)), nullptr);
    EXPECT_NE(dynamic_cast<CPCMToDSD*>(chain.GetProcessUnit(7)), nullptr);
    EXPECT_NE(dynamic_cast<CDSDToPCM*>(chain.GetProcessUnit(8)), nullptr);
    EXPECT_TRUE(chain.Uninitialize());
}

TEST(ConverterChain, WorkerModulatesIntoAFileAndDecimatesItBack)
{
    dsdtest::TempDir dir;
    const std::string path = dir.File("tone.dsf");
    CProcessProc chain;
    ASSERT_TRUE(chain.Initialize(256, 44100.0f, true));

    Endpoint source;
    {
        auto* pcm = chain.GetPCMToDSD(0);
        CDSDFileOut* writer = chain.GetDSDFileOut(0);
        ASSERT_NE(pcm, nullptr);
        // Mode, converter and writer are set up under one hold of the lock, so the worker cannot
        // process a packet with only part of the settings in place.
        chain.LockProcess();
        chain.SetProcessMode(CProcessProc::eModePCMToDSDFile);
        ASSERT_TRUE(pcm->ResetBuffer());
        ASSERT_TRUE(pcm->SetPCMFs(kRate));
        ASSERT_TRUE(pcm->SetPCMPacketSize(3072));
        ASSERT_TRUE(pcm->SetCallback(&Endpoint::Pull, &source));
        ASSERT_TRUE(writer->OpenFile(path.c_str()));
        // Starts with the next packet at file time 0 and writes kLength packet samples.
        ASSERT_TRUE(writer->Start(-1, 0, kLength));
        chain.SetAbsSamples(0);
        chain.UnlockProcess();
        RunEnd end;
        end.chain = &chain;
        end.unit = writer;
        end.RunToEnd();
        ASSERT_TRUE(writer->CloseFile());
    }
    EXPECT_NE(source.thread, std::this_thread::get_id());
    // An Endpoint that was never called would hold the default id and pass the check above, so
    // this one proves that Pull ran.
    EXPECT_NE(source.thread, std::thread::id{});

    Endpoint sink;
    {
        auto* dsd = chain.GetDSDToPCM(0);
        CDSDFileIn* reader = chain.GetDSDFileIn(0);
        ASSERT_NE(dsd, nullptr);
        chain.LockProcess();
        chain.SetProcessMode(CProcessProc::eModeDSDFileToPCM);
        ASSERT_TRUE(dsd->ResetBuffer());
        ASSERT_TRUE(dsd->SetPCMFs(kRate, 0));
        ASSERT_TRUE(dsd->SetPCMPacketSize(3072));
        ASSERT_TRUE(dsd->SetCallback(&Endpoint::Push, &sink));
        ASSERT_TRUE(reader->OpenFile(path.c_str(), 512, 32));
        // No duration is given: the reader falls back to opened when the file yields no more
        // words.
        ASSERT_TRUE(reader->Start(-1, 0, -1));
        chain.SetAbsSamples(0);
        chain.UnlockProcess();
        RunEnd end;
        end.chain = &chain;
        end.unit = reader;
        end.RunToEnd();
        ASSERT_TRUE(reader->CloseFile());
    }
    EXPECT_NE(sink.thread, std::this_thread::get_id());
    ASSERT_TRUE(chain.Uninitialize());

    // The file holds kLength packet samples; all whole output packets came back.
    const auto expected = static_cast<size_t>(kLength * kRate / 44100 / 3072) * 3072;
    // 10240 * 48000 / 44100 is about 11145.6 samples, or 3.63 output packets, so three whole ones
    // are expected: 9216 samples. Anything beyond that is cut off before measuring.
    ASSERT_GE(sink.out[0].size(), expected);
    sink.out[0].resize(expected);
    sink.out[1].resize(expected);
    // The first 600 samples are skipped to leave out the filters' start-up.
    const auto left = MeasureTone(sink.out[0], kRate, 1000, 20000, 600);
    const auto right = MeasureTone(sink.out[1], kRate, 1000, 20000, 600);
    EXPECT_NEAR(Db(left.amplitude / 0.7), 0.0, 0.05);
    // The right channel was fed with -0.4, but the fitted amplitude has no sign.
    EXPECT_NEAR(Db(right.amplitude / 0.4), 0.0, 0.05);
    EXPECT_GT(left.snrDb, 90.0);
}

}  // namespace
