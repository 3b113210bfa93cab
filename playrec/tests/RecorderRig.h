#pragma once
// A recorder with a fake manager and play list, and a test driver thread that feeds it
// buffers of 64 to 4096 frames whose samples encode their frame and channel.

#include "playrec/pcm/CBWPcmRecorder.h"
#include "playrec/tests/FakePlayList.h"
#include "playrec/tests/FakePlayRecordManager.h"

#include "platform/keepawake/IKeepAwake.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/sync/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace recorder_rig {

inline constexpr int kRate = 8000;

// Quiet samples stay below 0.002, loud ones lie in [0.5, 1); both are exact floats
// from which frame and channel are read back.
inline float Encode(uint64_t frame, int channel, bool loud)
{
    const double code = static_cast<double>(frame * 8 + static_cast<uint64_t>(channel));
    return static_cast<float>(loud ? 0.5 + code / 16777216.0 : code / 4294967296.0);
}

inline uint64_t Decode(float v, int& channel)
{
    const double code = v >= 0.5f ? (static_cast<double>(v) - 0.5) * 16777216.0 : static_cast<double>(v) * 4294967296.0;
    const auto c = static_cast<uint64_t>(code + 0.5);
    channel = static_cast<int>(c % 8);
    return c / 8;
}

struct Rig {
    explicit Rig(int channels = 2)
    {
        hooks.notices = &notices;
        hooks.freeBytes = [](const std::string&, uint64_t& bytes) {
            bytes = 100ull << 30;
            return true;
        };
        hooks.makeKeepAwake = [] { return std::make_unique<platform::CNullKeepAwake>(); };
        recorder = std::make_unique<CBWPcmRecorder>(&manager, hooks);
        EXPECT_EQ(recorder->Setup(&manager, 16, kRate, channels, 4096), S_OK);
        EXPECT_EQ(recorder->SetRecordProject(&list), S_OK);
        EXPECT_EQ(list.SetFormat(channels, 16, kRate), S_OK);
        this->channels = channels;
    }

    // Feeds `total` frames from `from` in buffers of 64..4096 frames; `before` runs on
    // the driver thread before each buffer with the buffer's first frame. Returns the
    // first frame of every buffer fed.
    std::vector<uint64_t> Feed(uint64_t from, uint64_t total, const std::function<bool(uint64_t)>& loud,
                               const std::function<void(uint64_t)>& before, uint32_t seed)
    {
        std::vector<uint64_t> starts;
        platform::Thread driver = platform::StartThread(
            [&] {
                std::vector<std::vector<float>> data(static_cast<std::size_t>(channels), std::vector<float>(4096));
                std::vector<float*> pointers;
                for (auto& d : data)
                    pointers.push_back(d.data());
                uint32_t state = seed;
                for (uint64_t f = from; f < from + total;) {
                    state = state * 1664525u + 1013904223u;
                    const auto n = static_cast<int>(std::min<uint64_t>(64 + (state >> 8) % 4033, from + total - f));
                    if (before)
                        before(f);
                    // A real device waits one buffer's time; this driver waits for the
                    // take's threads instead, so that no timing decides a result. Take
                    // threads that stop draining for a minute fail the feed.
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                    while (recorder->IsRecording() &&
                           (recorder->PendingCaptureBuffers() > 4 || recorder->PendingTakeBlocks() >= 2)) {
                        if (std::chrono::steady_clock::now() >= deadline) {
                            ADD_FAILURE() << "the take's threads stopped draining at frame " << f;
                            return;
                        }
                        std::this_thread::yield();
                    }
                    for (int k = 0; k < n; ++k)
                        for (int c = 0; c < channels; ++c)
                            data[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)] =
                                Encode(f + static_cast<uint64_t>(k), c, loud && loud(f + static_cast<uint64_t>(k)));
                    starts.push_back(f);
                    recorder->CaptureBlock(channels, n, pointers.data(), recorder.get());
                    f += static_cast<uint64_t>(n);
                }
            },
            platform::ThreadPriority::Normal, "test driver");
        driver.Join();
        return starts;
    }

    // The frames delivered from `offset` on: first frame, count; fails unless they are
    // consecutive with every channel in its place.
    std::pair<uint64_t, uint64_t> Take(std::size_t offset = 0) const
    {
        if (list.recorded.empty() || list.RecordedFrames() <= offset)
            return {0, 0};
        int channel = 0;
        const uint64_t first = Decode(list.recorded[0][offset], channel);
        for (std::size_t i = offset; i < list.RecordedFrames(); ++i)
            for (int c = 0; c < channels; ++c) {
                int got = -1;
                const uint64_t frame = Decode(list.recorded[static_cast<std::size_t>(c)][i], got);
                if (frame != first + (i - offset) || got != c) {
                    ADD_FAILURE() << "frame " << i << " channel " << c << " holds frame " << frame << " channel "
                                  << got;
                    return {first, 0};
                }
            }
        return {first, list.RecordedFrames() - offset};
    }

    // The record status notices so far, as (status, event).
    std::vector<std::pair<intptr_t, intptr_t>> Statuses()
    {
        notices.Drain([this](const platform::Notice& n) {
            if (n.id == FakePlayRecordManager::kRecordStatus)
                statuses.emplace_back(static_cast<intptr_t>(n.wParam), n.lParam);
        });
        return statuses;
    }

    void WaitStopped()
    {
        platform::Event* stopped = nullptr;
        ASSERT_EQ(recorder->GetStoppedEvent(&stopped), S_OK);
        EXPECT_TRUE(stopped->Wait(60000)) << "the recorder never signalled its stop";
    }

    platform::testing::RegistrySandbox sandbox;
    platform::CNoticeQueue notices{1u << 16};
    CBWPcmRecorderHooks hooks;
    FakePlayRecordManager manager;
    FakePlayList list;
    std::unique_ptr<CBWPcmRecorder> recorder;
    std::vector<std::pair<intptr_t, intptr_t>> statuses;
    int channels = 2;
};

} // namespace recorder_rig
