/*
 * Serves the engine tests as both ends of the audio path: a source that renders predictable
 * samples and a sink that stores what it is handed. The test fills in the script fields, then the
 * engine drives the overrides. Play puts a frame cursor at zero, Locate moves it, and Process
 * renders from it and pushes it forward. ProcessRecording appends under m_lock and can be scripted
 * to accept less or to fail. Script fields and sample vectors are not atomic, so set them before
 * engine threads run and read them once those threads are done.
 */
#pragma once
// A play controller for the engine tests: it keeps every recorded frame it is handed
// (in order, per channel) and renders a ramp that ends after a set number of frames.

#include "model/play/CBwPlayController.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class FakePlayList final : public CBwPlayController {
public:
    // The ramp value of a frame and channel, exact in a float.
    static float Ramp(uint64_t frame, int channel) noexcept
    {
        // Frame 3, channel 1 gives 25 / 16777216. The factor 8 keeps channels 0 to 7 apart from
        // the next frame's values, and the result is exact while frame * 8 + channel stays below
        // 2^24, so up to frame 2097151.
        return static_cast<float>(static_cast<double>(frame * 8 + static_cast<uint64_t>(channel)) / 16777216.0);
    }

    // --- Script ---
    std::string folder = "/";
    int sections = 1;
    HRESULT beginResult = S_OK;
    // After this many delivered frames, deliveries accept fewer frames than given.
    uint64_t shortAfter = UINT64_MAX;
    // After this many delivered frames, deliveries fail.
    uint64_t failAfter = UINT64_MAX;
    // False: a sink that keeps nothing; deliveries only add to deliveredFrames.
    bool keep = true;
    uint64_t renderFrames = 0; // frames the song holds
    int renderChannels = 2;
    // Channel 0 renders `clipValue` over these frames of each run.
    uint64_t clipFrom = UINT64_MAX, clipLength = 0;
    float clipValue = 1.0f;
    // The order of Play (P) and Stop (S) calls.
    std::string transport;

    // --- What happened ---
    std::atomic<int> begins{0}, ends{0}, plays{0}, stops{0}, locates{0};
    std::atomic<double> lastLocate{-1.0};

    // Recorded samples per channel, in delivery order (read after the writer ended).
    std::vector<std::vector<float>> recorded;
    // Holds the frames offered in a kept delivery, not the frames accepted, so its sum can exceed
    // RecordedFrames().
    std::vector<uint32_t> deliveries;
    // Frames accepted so far and the frames of the last delivery; any thread.
    std::atomic<uint64_t> deliveredFrames{0};
    std::atomic<uint32_t> lastDelivery{0};

    // Takes no lock: ProcessRecording calls it while holding m_lock, and a std::mutex must not be
    // locked twice by one thread.
    [[nodiscard]] uint64_t RecordedFrames() const { return recorded.empty() ? 0 : recorded[0].size(); }

    HRESULT GetCurrentPosition(int& index, double& offset) override
    {
        index = 0;
        offset = 0;
        return S_OK;
    }
    // Positions are in frames and the fraction is dropped: 12.7 continues at 12. Play resets the
    // cursor, so a Locate made before Play no longer affects rendering.
    HRESULT Locate(double position) override
    {
        ++locates;
        lastLocate = position;
        m_rendered = static_cast<uint64_t>(position);
        return S_OK;
    }
    HRESULT GetPosition(double& position) override
    {
        position = static_cast<double>(m_rendered.load());
        return S_OK;
    }
    HRESULT GetLength(double& length) override
    {
        length = static_cast<double>(renderFrames);
        return S_OK;
    }
    // With renderFrames 1000 and the cursor at 900, a request for 256 renders 100 frames, zeroes
    // the other 156, sets done to 100 and returns S_FALSE. If the song ends exactly on a block
    // boundary, that block still returns S_OK and the next one returns S_FALSE with done 0.
    HRESULT Process(CMtSampleData* data, uint32_t frames, uint32_t& done) override
    {
        done = 0;
        const uint64_t at = m_rendered.load();
        // Locate can put the cursor past the end; the comparison keeps the unsigned subtraction
        // from wrapping.
        const uint64_t left = at < renderFrames ? renderFrames - at : 0;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(frames, left));
        for (int c = 0; c < data->GetChannelCount(); ++c) {
            float* out = data->GetChannel(c);
            for (uint32_t k = 0; k < frames; ++k)
                out[k] = k < n ? (c < renderChannels ? Ramp(at + k, c) : 0.0f) : 0.0f;
        // Has to come after the ramp, which it overwrites on channel 0. clipFrom 100 with
        // clipLength 50 covers frames 100 to 149, counted from the start of the song and not of
        // the block.
        if (data->GetChannelCount() > 0)
            for (uint32_t k = 0; k < n; ++k)
                if (at + k >= clipFrom && at + k < clipFrom + clipLength)
                    data->GetChannel(0)[k] = clipValue;
        }
        done = n;
        m_rendered = at + n;
        return n == frames ? S_OK : S_FALSE;
    }
    HRESULT ProcessRecording(CMtSampleData* data, uint32_t frames, uint32_t& done) override
    {
        // This path ignores shortAfter and failAfter, and leaves recorded and deliveries
        // untouched.
        if (!keep) {
            done = frames;
            deliveredFrames.fetch_add(frames, std::memory_order_relaxed);
            lastDelivery.store(frames, std::memory_order_relaxed);
            return S_OK;
        }
        std::lock_guard lock(m_lock);
        // Only grows. A channel that first appears in a later delivery starts empty, with no
        // padding for the earlier frames.
        if (recorded.size() < static_cast<std::size_t>(data->GetChannelCount()))
            recorded.resize(static_cast<std::size_t>(data->GetChannelCount()));
        // Tested before anything is appended and before the short case, so a refused delivery adds
        // no samples and failure wins when both limits are passed.
        if (RecordedFrames() + frames > failAfter) {
            done = 0;
            return E_FAIL;
        }
        uint32_t take = frames;
        // The limit is tested against the full offer: with shortAfter 1000 and 900 frames stored,
        // a delivery of 256 would reach 1156, so 128 are taken.
        if (RecordedFrames() + frames > shortAfter)
            take = frames / 2;
        for (int c = 0; c < data->GetChannelCount(); ++c)
            recorded[static_cast<std::size_t>(c)].insert(recorded[static_cast<std::size_t>(c)].end(),
                                                         data->GetChannel(c), data->GetChannel(c) + take);
        deliveries.push_back(frames);
        deliveredFrames += take;
        lastDelivery = frames;
        done = take;
        return S_OK;
    }
    HRESULT SetBufferFrames(uint32_t) override { return S_OK; }
    HRESULT SetSampleRate(int) override { return S_OK; }
    HRESULT GetItemCountAndRewind(int& count) override
    {
        count = sections;
        return S_OK;
    }
    HRESULT Reserved1(std::string&) override { return S_OK; }
    HRESULT Reserved2(std::string&) override { return S_OK; }
    HRESULT Reserved3(intptr_t) override { return S_OK; }
    HRESULT Reserved4(intptr_t) override { return S_OK; }
    HRESULT Reserved5(intptr_t) override { return S_OK; }
    HRESULT Reserved6(intptr_t) override { return S_OK; }
    HRESULT GetRateText(std::string&) override { return S_OK; }
    HRESULT PlayItem(int, double) override { return S_OK; }
    HRESULT Reserved7() override { return S_OK; }
    HRESULT Reserved8() override { return S_OK; }
    HRESULT Previous() override { return S_OK; }
    HRESULT First() override { return S_OK; }
    HRESULT Next() override { return S_OK; }
    HRESULT Last() override { return S_OK; }
    HRESULT GetItemCount(int& count) const override
    {
        count = sections;
        return S_OK;
    }
    HRESULT GetTotalLength(int64_t& length) const override
    {
        length = 0;
        return S_OK;
    }
    HRESULT GetCurrentIndex(int& index) const override
    {
        index = 0;
        return S_OK;
    }
    HRESULT Play() override
    {
        {
            std::lock_guard lock(m_lock);
            transport += 'P';
        }
        m_rendered = 0;
        ++plays;
        m_active = true;
        return S_OK;
    }
    HRESULT Stop() override
    {
        {
            std::lock_guard lock(m_lock);
            transport += 'S';
        }
        ++stops;
        m_active = false;
        return S_OK;
    }
    HRESULT Reserved9(intptr_t, intptr_t, intptr_t) override { return S_OK; }
    HRESULT Reserved10(intptr_t) override { return S_OK; }
    HRESULT Reserved11(int&) override { return S_OK; }
    HRESULT Reserved12(intptr_t) override { return S_OK; }
    // Items start 1000 frames apart whatever renderFrames is, so item 2 starts at 2000, while
    // GetItemEnd gives the song's end for any index.
    HRESULT GetItemStart(double& start, int index) const override
    {
        start = index < 0 ? 0.0 : 1000.0 * index;
        return S_OK;
    }
    HRESULT GetItemEnd(double& end, int) const override
    {
        end = static_cast<double>(renderFrames);
        return S_OK;
    }
    HRESULT BeginRecording() override
    {
        // Counted before the scripted result is returned, so failed begins show up too.
        ++begins;
        return beginResult;
    }
    HRESULT EndRecording() override
    {
        ++ends;
        return S_OK;
    }
    // Returns a copy made under m_lock, so it can be called while another thread plays or stops.
    [[nodiscard]] std::string Transport()
    {
        std::lock_guard lock(m_lock);
        return transport;
    }
    HRESULT GetSoundFolder(std::string& out) override
    {
        out = folder;
        return folder.empty() ? E_FAIL : S_OK;
    }
    [[nodiscard]] int32_t GetItemTag(int) const override { return 0; }
    void SetItemTag(int, int32_t) override {}

private:
    std::mutex m_lock;
    std::atomic<uint64_t> m_rendered{0};
};
