#pragma once
// Test pieces the play/record manager tests share: an RF selector that holds two levels,
// a keep-awake that tells whether it is held, and an inbox that pumps the test thread.

#include "playrec/CBWPlayRecordManager.h"

#include "platform/keepawake/IKeepAwake.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace playrec_test {

// An RF selector that only holds two levels. The manager's thread sets them while the
// test reads them, so they are atomic.
class LevelsRFSelector final : public CBWRFSelector {
public:
    std::atomic<float> levels[2] = {0.5f, 0.25f};
    HRESULT Initialize(bool, bool) override { return S_OK; }
    HRESULT Uninitialize(bool) override { return S_OK; }
    bool ExistRF() const override { return true; }
    bool ExistAV() const override { return false; }
    int GetNumRFSources() const override { return 1; }
    int EnumRFSources(std::string*, int) const override { return 0; }
    int GetNumAVLines() const override { return 0; }
    int EnumAVLines(std::string*, int) const override { return 0; }
    HRESULT SelectRFSource(int) override { return S_OK; }
    HRESULT SetRFRecLevel(int channel, float level) override
    {
        levels[channel] = level;
        return S_OK;
    }
    float GetRFRecLevel(int channel) const override { return levels[channel]; }
};

class CountingKeepAwake final : public platform::IKeepAwake {
public:
    explicit CountingKeepAwake(std::atomic<int>& held) : m_held(held) {}
    void SetSystemRequired(bool on) override { m_held = on ? 1 : 0; }
    bool ScreenSaverActive() override { return false; }
    void SetScreenSaverActive(bool) override {}

private:
    std::atomic<int>& m_held;
};

// Messages that reach a target of the test's thread.
struct Inbox {
    std::vector<platform::Message> messages;
    platform::MessageTarget target{"", [this](platform::Message& m) -> platform::LResult {
                                       messages.push_back(std::move(m));
                                       return 0;
                                   }};
    // Pumps the test thread until a message with the id arrived; one that does not come
    // within a minute fails the test and gives an empty message.
    platform::Message WaitFor(platform::MessageId id)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            for (auto it = messages.begin(); it != messages.end(); ++it)
                if (it->id == id) {
                    platform::Message m = std::move(*it);
                    messages.erase(it);
                    return m;
                }
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "message " << id << " never arrived";
                return {};
            }
            platform::Message m;
            if (!platform::PeekMessage(m)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (m.id == platform::kMessageQuit)
                return {};
            (void)platform::DispatchMessage(m);
        }
    }
};

} // namespace playrec_test
