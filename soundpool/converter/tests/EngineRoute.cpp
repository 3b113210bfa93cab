/*
 * Runs a DSD file through the engine's file-to-PCM mode and collects the float packets that its
 * callback delivers. The engine is set up between LockProcess and UnlockProcess and only then
 * started. The calling thread polls the shared buffer under a mutex until enough frames are in,
 * stops the engine and returns the buffer cut to length.
 */
#include "soundpool/converter/tests/EngineRoute.h"

#include "dsd-engine/chain/CProcessProc.h"
#include "dsd-engine/convert/CDSDToPCM.h"
#include "dsd-engine/io/CDSDFileIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace enginetest {

// The checks are EXPECT because ASSERT needs a function returning void; a failed step is recorded
// and the run goes on.
Pcm EngineRoute(const std::string& path, long rate, int32_t start, int32_t duration, int64_t frames)
{
    struct Got {
        std::mutex lock;
        Pcm pcm;
        static void Push(void** planes, void* context, long count)
        {
            auto* self = static_cast<Got*>(context);
            std::lock_guard<std::mutex> guard(self->lock);
            for (int c = 0; c < 2; ++c)
                self->pcm.s[c].insert(self->pcm.s[c].end(), static_cast<float*>(planes[c]),
                                      static_cast<float*>(planes[c]) + count);
        }
    } got;
    CProcessProc engine;
    EXPECT_TRUE(engine.Initialize(256, 44100.0f, true));
    EXPECT_TRUE(engine.LockProcess());
    engine.SetProcessMode(CProcessProc::eModeDSDFileToPCM);
    auto* unit = engine.GetDSDToPCM(0);
    EXPECT_TRUE(unit->ResetBuffer());
    EXPECT_TRUE(unit->SetPCMFs(static_cast<float>(rate), 0));
    EXPECT_TRUE(unit->SetPCMPacketSize(3072));
    EXPECT_TRUE(unit->SetCallback(&Got::Push, &got));
    CDSDFileIn* in = engine.GetDSDFileIn(0);
    EXPECT_TRUE(in->OpenFile(path.c_str(), 512, 32));
    EXPECT_TRUE(in->Start(-1, start, duration));
    engine.SetAbsSamples(0);
    EXPECT_TRUE(engine.UnlockProcess());
    EXPECT_TRUE(engine.StartProcess([](void*) {}, nullptr, 0));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(got.lock);
            // Push fills channel 1 last and holds the lock across both channels, so this size
            // counts complete frames.
            if (static_cast<int64_t>(got.pcm.s[1].size()) >= frames)
                break;
        }
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "the engine route never delivered " << frames << " frames";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(engine.StopProcess(0));
    in->CloseFile();
    engine.Uninitialize();
    // Drops what the last push brought beyond the request, for example 6144 frames down to 5000;
    // after a timeout it pads with zeros instead.
    for (auto& s : got.pcm.s)
        s.resize(static_cast<size_t>(frames));
    return got.pcm;
}

} // namespace enginetest
