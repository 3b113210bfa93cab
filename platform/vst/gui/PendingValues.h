#pragma once
// Values that any thread hands to an editor, one slot per index, taken on the editor
// thread at its next idle. Posting never allocates and never locks, so the audio or
// host thread may post: the latest value of a slot wins and earlier ones are dropped,
// which is what a control showing a parameter wants.

#include <array>
#include <atomic>
#include <cstddef>

namespace platform::vst::gui {

template <std::size_t N>
class PendingValues {
public:
    // Any thread. Indexes outside the slots are ignored.
    void post(std::size_t index, float value) noexcept
    {
        if (index >= N)
            return;
        m_values[index].store(value, std::memory_order_relaxed);
        m_flags[index].store(true, std::memory_order_release);
        m_any.store(true, std::memory_order_release);
    }

    // Editor thread: `apply(index, value)` for every slot posted since the last take,
    // in index order. A value posted while this runs is taken now or at the next call.
    template <class Apply>
    void take(Apply&& apply)
    {
        if (!m_any.exchange(false, std::memory_order_acq_rel))
            return;
        for (std::size_t i = 0; i < N; ++i)
            if (m_flags[i].exchange(false, std::memory_order_acq_rel))
                apply(i, m_values[i].load(std::memory_order_relaxed));
    }

private:
    std::array<std::atomic<float>, N> m_values{};
    std::array<std::atomic<bool>, N> m_flags{};
    std::atomic<bool> m_any{false};
};

} // namespace platform::vst::gui
