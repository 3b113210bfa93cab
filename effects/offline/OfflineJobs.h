#pragma once
// The two off-line effects that rewrite whole sound elements into new files on the
// job base's worker thread:
//   CBWEffectNormalize           finds the largest sample over all targets, then
//                                scales every target so that it reaches the level;
//   CBWEffectBrisholmNoiseReduction runs the built-in restorer over each target,
//                                its latency compensated, so the result stays aligned
//                                with its source and keeps its exact length.
// A stop (RequestStop) answers E_ABORT; a read error or a read short of the range's
// end answers a failure; the base then keeps every target's old file.
//
// Threads: Run and ProcessRange on the worker; Process on the preview's play thread;
// the setters on the UI thread (the bypass flag is atomic, the restorer's Reset runs
// under its unit's lock).

#include "model/nodes/CMtOfflineEffect.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class CRestorerEffectUnit;

class COfflineJob : public CMtOfflineEffect {
public:
    static constexpr uint32_t kBlockFrames = 65536;

    [[nodiscard]] virtual HRESULT Prepare(int channels, int bits, int sampleRate) = 0;
    [[nodiscard]] virtual HRESULT Reset() { return S_OK; }
    virtual HRESULT SetPercent(int percent) = 0;
    [[nodiscard]] virtual int GetPercent() const = 0;
    virtual HRESULT SetBypass(int bypass) = 0;
    [[nodiscard]] virtual std::string GetClassName() const = 0;
    // Asks a running job to stop at its next block.
    void RequestStop() noexcept { m_stopEvent.Set(); }

protected:
    // E_ABORT once a stop was asked for.
    [[nodiscard]] HRESULT CheckStop() noexcept { return m_stopEvent.Wait(0) ? E_ABORT : S_OK; }
    // Reads exactly n frames: a read error, or fewer frames, is a failure.
    [[nodiscard]] static HRESULT ReadExactly(CMtSoundSource& reader, CMtSampleData& block, uint32_t n);
    // Counts frames and tells the callback; a negative answer is passed on.
    [[nodiscard]] HRESULT Progress(uint32_t frames);
    // Reads [from, to) block by block into a block of the reader's channels, runs
    // step(block, frames) on each and reports progress; stops at the first failure.
    template <class Step>
    [[nodiscard]] HRESULT ForEachBlock(CMtSoundSource& reader, double from, double to, Step&& step);
};

class CBWEffectNormalize final : public COfflineJob {
public:
    CBWEffectNormalize() = default;
    ~CBWEffectNormalize() override;

    HRESULT Process(CMtSampleData& in, CMtSampleData& out, uint32_t frames, uint32_t* done) override;
    HRESULT Prepare(int, int, int) override { return S_OK; }
    HRESULT SetPercent(int percent) override;
    [[nodiscard]] int GetPercent() const override { return m_percent; }
    HRESULT SetBypass(int) override { return S_OK; }
    [[nodiscard]] std::string GetClassName() const override { return "CBWEffectNormalize"; }
    HRESULT ProcessRange(CMtSoundSource& reader, CMtSoundSource& writer, double from, double to) override;
    // Measures the common peak, then renders every target with level / peak; a peak
    // of 0 or already at the level writes nothing and succeeds.
    HRESULT Run() override;
    // Both passes read every target.
    double GetTotalLength() override { return 2.0 * CMtOfflineEffect::GetTotalLength(); }

    void SetLevel(double level);
    [[nodiscard]] float GetLevel() const noexcept { return m_level; }
    [[nodiscard]] float GetGain() const noexcept { return m_gain; }
    HRESULT MeasurePeak(CMtSoundSource& reader, double from, double to, float* peak);

private:
    float m_peak = 0.0f;
    float m_level = 1.0f;
    float m_gain = 0.0f;
    int m_percent = 100;
};

class CBWEffectBrisholmNoiseReduction final : public COfflineJob {
public:
    CBWEffectBrisholmNoiseReduction(const std::string& vendorName, const std::string& hostName, int hostVersion,
                                    void* instance);
    ~CBWEffectBrisholmNoiseReduction() override;

    HRESULT Process(CMtSampleData& in, CMtSampleData& out, uint32_t frames, uint32_t* done) override;
    HRESULT Prepare(int channels, int bits, int sampleRate) override;
    HRESULT Reset() override;
    HRESULT SetPercent(int percent) override
    {
        m_percent = percent;
        return S_OK;
    }
    [[nodiscard]] int GetPercent() const override { return m_percent; }
    HRESULT SetBypass(int bypass) override
    {
        m_bypass.store(bypass, std::memory_order_relaxed);
        return S_OK;
    }
    [[nodiscard]] std::string GetClassName() const override { return "CBWEffectBrisholmNoiseReduction"; }
    HRESULT ProcessRange(CMtSoundSource& reader, CMtSoundSource& writer, double from, double to) override;

    [[nodiscard]] CRestorerEffectUnit* GetUnit() const noexcept { return m_unit.get(); }

private:
    // Runs n frames of the block's first two channels through the restorer into the
    // output planes.
    HRESULT RunUnit(const CMtSampleData& in, uint32_t n);
    void GrowPlanes(uint32_t frames);

    std::atomic<int> m_bypass{0};
    std::vector<float> m_inL, m_inR, m_outL, m_outR;
    uint32_t m_capacity = 0;
    int m_percent = 50;
    std::unique_ptr<CRestorerEffectUnit> m_unit;
    std::string m_vendor;
    std::string m_hostName;
    int m_hostVersion = 0;
    void* m_instance = nullptr;
    bool m_prepared = false;
};
