#pragma once
// Output meters of an effect plug-in: per metered channel the peak since it was last
// taken and the "over" flag, plus the overall vu since it was last read.
//
// Design: the meter values are owned by the effect and live as atomics, so an editor
// on its own thread reads and clears them without touching audio-thread objects. The
// processing call measures each channel into a local BlockMeter and publishes once
// per call; the full-scale run count is the audio thread's alone. An "over" is only
// ever raised by the processing; it stays raised until the reader clears it, so a
// new full-scale run cannot wipe an over nobody has seen yet.

#include <array>
#include <atomic>
#include <cstdint>

namespace plugins {

inline constexpr int kMaxMeteredChannels = 6;

class OutputMeters final {
public:
    // How vu follows the channel peaks: the largest peak seen (every plug-in but the
    // downmix), or the larger of the first two peaks at the end of each call.
    enum class VuRule { LargestPeak, LargerOfTwo };

    explicit OutputMeters(int channels, VuRule rule = VuRule::LargestPeak) noexcept;

    // Per-call accumulator of one channel. Audio thread.
    struct BlockMeter {
        float peak = 0.0f;
        uint32_t run = 0;
        bool raised = false;
        void add(float sample) noexcept
        {
            const float a = sample < 0.0f ? -sample : sample;
            if (a > peak)
                peak = a;
            if (static_cast<double>(a) >= 1.0) {
                ++run;
                if (run >= 3)
                    raised = true;
            } else {
                run = 0;
            }
        }
    };

    // Starts a call's measurement of channel c from the stored run. Audio thread.
    [[nodiscard]] BlockMeter begin(int c) const noexcept;
    // Publishes a channel's measurement. Audio thread.
    void commit(int c, const BlockMeter& m) noexcept;
    // Ends a call: updates vu from the peaks. Audio thread.
    void finishCall() noexcept;

    // Reader side, any thread. The channel is checked; an index outside the metered
    // channels reads 0 / false and changes nothing.
    [[nodiscard]] float takeChannelPeak(int c) noexcept;
    void clearChannelOver(int c) noexcept;
    [[nodiscard]] bool isChannelOver(int c) const noexcept;
    // The vu since the last read, then 0.
    [[nodiscard]] float takeVu() noexcept;

    // Clears peaks, runs and overs (vu stays).
    void reset() noexcept;
    [[nodiscard]] int channels() const noexcept { return m_channels; }

private:
    [[nodiscard]] bool valid(int c) const noexcept { return c >= 0 && c < m_channels; }

    int m_channels;
    VuRule m_rule;
    std::array<std::atomic<float>, kMaxMeteredChannels> m_peak{};
    std::array<std::atomic<bool>, kMaxMeteredChannels> m_over{};
    std::array<std::atomic<uint32_t>, kMaxMeteredChannels> m_run{};
    std::atomic<float> m_vu{0.0f};
};

} // namespace plugins
