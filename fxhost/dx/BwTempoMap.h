#pragma once
// The fixed tempo map an instrument may ask for (120 BPM, 960 ticks per quarter
// note) and the shared handle through which instances hold one. The handle's count is
// not atomic: handles sharing an object live on the thread that creates, loads and
// destroys the instance.

#include <cstdint>
#include <mutex>
#include <utility>

namespace fxhost {

class BW_BS_TEMPOMAP_tempomap1 {
public:
    [[nodiscard]] int32_t TicksToMilliseconds(int32_t ticks);
    [[nodiscard]] int32_t MillisecondsToTicks(int32_t ms);
    [[nodiscard]] int32_t GetTicksPerQuarter() const noexcept { return static_cast<int32_t>(m_ticksPerQuarter); }
    [[nodiscard]] int32_t GetTempoCount();
    [[nodiscard]] int32_t GetTempoIndex(int32_t time);
    // Index 0: tick 0 and tempo x 100, result 0; any other index: 1, outputs untouched.
    [[nodiscard]] int32_t GetTempoAt(int32_t index, int32_t* tick, int32_t* tempo) const;

private:
    std::mutex m_lock;
    double m_tempo = 120.0;
    double m_ticksPerQuarter = 960.0;
};

template <class T>
class BW_HANDLE_handle2 {
public:
    BW_HANDLE_handle2() = default;
    BW_HANDLE_handle2(const BW_HANDLE_handle2& other) { *this = other; }
    BW_HANDLE_handle2& operator=(const BW_HANDLE_handle2& other)
    {
        if (this == &other)
            return *this;
        const_cast<BW_HANDLE_handle2&>(other).EnsureObject();
        Release();
        m_count = other.m_count;
        m_object = other.m_object;
        ++*m_count;
        return *this;
    }
    virtual ~BW_HANDLE_handle2() { Release(); }

    void EnsureObject()
    {
        if (m_count)
            return;
        m_object = new T(); // owned through the shared count below
        m_count = new int32_t(1);
    }
    [[nodiscard]] T* Get() const noexcept { return m_object; }
    [[nodiscard]] int32_t Count() const noexcept { return m_count ? *m_count : 0; }
    [[nodiscard]] bool Empty() const noexcept { return m_count == nullptr; }

private:
    void Release() noexcept
    {
        if (!m_count)
            return;
        if (--*m_count == 0) {
            delete m_object;
            delete m_count;
        }
        m_count = nullptr;
        m_object = nullptr;
    }
    int32_t* m_count = nullptr;
    T* m_object = nullptr;
};

using BwTempoMapHandle = BW_HANDLE_handle2<BW_BS_TEMPOMAP_tempomap1>;

} // namespace fxhost
