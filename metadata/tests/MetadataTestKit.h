#pragma once
// Shared pieces of the lookup tests: a callback that records every event and settings
// written into a sandboxed registry.

#include "metadata/CBwWaveQelMetaData.h"
#include "metadata/tests/WaveBytes.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistrySandbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qel::testing {

inline void PutSetting(platform::RegistryHive hive, const char* section, const char* name, const std::string& text)
{
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::Create(hive, std::string("Software\\Quenvar Corporation\\Marovane Loomdeck\\") + section,
                                            key),
              S_OK);
    const std::string data = text + '\0';
    ASSERT_EQ(key.SetValue(name, platform::REG_SZ, data.data(), static_cast<uint32_t>(data.size())), S_OK);
}

// Records every event with what the accessors said at that moment; on event 3 it answers
// what `answer3` says.
class RecordingCallback final : public CBwGracenoteCallBack {
public:
    struct Seen {
        int32_t code = 0, parameter = 0;
        int32_t number = 0;
        std::string title, artist, genre, album;
    };
    explicit RecordingCallback(CBwMetaDataLookup& lookup) : m_lookup(lookup) {}

    int32_t OnLookupEvent() override
    {
        Seen seen;
        m_lookup.GetEvent(&seen.code, &seen.parameter);
        if (seen.code == 3)
            m_lookup.GetTrackInfo(&seen.number, nullptr, &seen.title, &seen.artist, &seen.genre, &seen.album);
        int32_t result = 0;
        if (seen.code == 3 && answer3)
            result = answer3(seen);
        // Told under the lock: a test that waits for the last event may destroy this object
        // as soon as the wait returns, so the worker must be done with it by then.
        const std::lock_guard lock(m_lock);
        m_seen.push_back(seen);
        m_changed.notify_all();
        return result;
    }
    // Waits until `count` events of the code came (a run always ends with event 7).
    std::vector<Seen> WaitFor(int32_t code, size_t count = 1)
    {
        std::unique_lock lock(m_lock);
        const bool came = m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return static_cast<size_t>(std::count_if(m_seen.begin(), m_seen.end(), [&](const Seen& s) {
                       return s.code == code;
                   })) >= count;
        });
        if (!came)
            ADD_FAILURE() << "event " << code << " did not come " << count << " time(s) within 60 s";
        return m_seen;
    }
    std::vector<Seen> Events()
    {
        const std::lock_guard lock(m_lock);
        return m_seen;
    }
    std::vector<int32_t> Codes()
    {
        std::vector<int32_t> codes;
        for (const Seen& s : Events())
            codes.push_back(s.code);
        return codes;
    }
    void Clear()
    {
        const std::lock_guard lock(m_lock);
        m_seen.clear();
    }

    std::function<int32_t(const Seen&)> answer3;

private:
    CBwMetaDataLookup& m_lookup;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
};

} // namespace qel::testing
