#pragma once
// Level detectors: small state machines over the meter's detection value (0.0 to 1.0,
// one per packet sample, 44100 per second in DSD mode). Each stores the packet-sample
// position of the event it finds:
// - CPCMRecStartDetection: a value at least the threshold (fires once);
// - CPCMRecStopDetection: values at or below the threshold for the set time (fires
//   once, at the first sample of the silent run);
// - CPCMDivideDetection: a silence of the set time followed by 4 s of sound; the
//   division lies 0.5 s before the sound began (finds one division after another).
// Detect runs on the packet thread under the engine's lock: constant time, no
// allocation. Sound is a value strictly above the threshold.

#include <cstdint>

class CPCMDetection {
public:
    CPCMDetection() = default;
    virtual ~CPCMDetection() = default;

    virtual void Detect(double value, int64_t position) noexcept = 0;
    // Refuses (false, nothing changed) a level outside 0..1 or a time that is not at
    // least 0 (NaN included); otherwise arms or disarms and clears the finding.
    virtual bool SetDetection(bool on, double level, double time, float rate) noexcept;

    [[nodiscard]] int64_t GetDetected() const noexcept { return m_detected; }
    void ClearDetected() noexcept { m_detected = -1; }
    [[nodiscard]] double GetThreshold() const noexcept { return m_threshold; }
    [[nodiscard]] bool IsEnabled() const noexcept { return m_bEnabled; }

protected:
    // Whether a count has reached a time in seconds at the detector's rate.
    [[nodiscard]] bool Reached(int64_t count, double seconds) const noexcept
    {
        return static_cast<double>(count) >= seconds * static_cast<double>(m_rate);
    }

    int64_t m_detected = -1;
    int64_t m_counter = 0;
    bool m_bEnabled = false;
    float m_rate = 44100.0f;
    double m_threshold = 0.0;
    double m_time = 0.0;
};

class CPCMRecStartDetection final : public CPCMDetection {
public:
    void Detect(double value, int64_t position) noexcept override;
};

class CPCMRecStopDetection final : public CPCMDetection {
public:
    void Detect(double value, int64_t position) noexcept override;
};

class CPCMDivideDetection final : public CPCMDetection {
public:
    void Detect(double value, int64_t position) noexcept override;
    // Restarts the state machine (gap time = time) before the base checks.
    bool SetDetection(bool on, double level, double time, float rate) noexcept override;
    [[nodiscard]] int32_t GetState() const noexcept { return m_state; }

private:
    int32_t m_state = 0;
    double m_gapTime = 0.1;
    int64_t m_soundCounter = 0;
    int64_t m_candidate = 0;
    double m_confirmTime = 4.0;
    double m_preRoll = 0.5;
};
