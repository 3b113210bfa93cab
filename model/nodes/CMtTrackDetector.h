#pragma once
// Places track boundaries automatically: follows the level of a segment's sound and,
// after a silence of at least the minimum gap followed by enough sound, adds a boundary
// a little (the pre-roll) before the sound starts again. Runs block by block on what a
// recording writes, or over the whole region of a segment read from a second reader.
//
// Thread: one detector is used by one thread at a time; ResetDetectEvent may come from
// any thread.

#include "model/buffers/CMtSampleData.h"
#include "platform/Result.h"
#include "platform/sync/Event.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class CMtSoundElement;
class CMtSoundElementCallback;
class CMtSoundSource;

// "DetectMinimumTrack" of the user's "TestValue" key: the shortest track, in seconds,
// that a detected boundary may start (4 when the key or the value is missing). Text,
// a list of texts and bytes are read as text; a DWORD as its number.
[[nodiscard]] double ReadDetectMinimumTrackSeconds();

class CMtTrackDetector {
public:
    static constexpr uint32_t kChunkFrames = 8192;

    // Record-time form: scans the frames of `block` (borrowed) on each DetectBlock.
    explicit CMtTrackDetector(CMtSampleData* block) noexcept;
    // Whole-segment form: reads `source` (borrowed, open, at the segment's media start).
    explicit CMtTrackDetector(CMtSoundSource* source) noexcept;
    virtual ~CMtTrackDetector() = default;

    // Stores the parameters and reads the minimum track length from the settings.
    void Init(double level, double gapSeconds, double preRollSeconds);
    // Replaces the minimum track length (seconds).
    void SetMinimumTrackSeconds(double seconds) noexcept { m_minTrackSeconds = seconds; }
    [[nodiscard]] double GetMinimumTrackSeconds() const noexcept { return m_minTrackSeconds; }
    // Scans the block at hand; state carries the silence count between blocks.
    HRESULT DetectBlock(uint32_t& state, CMtSoundElement* element, CMtSoundElementCallback* callback);
    // Scans the whole region of the element; E_FAIL when a callback stopped it.
    [[nodiscard]] HRESULT DetectAll(CMtSoundElement* element, CMtSoundElementCallback* callback,
                                    platform::Event* stop = nullptr);
    // Makes the detector forget the gap it follows at its next frame.
    void ResetDetectEvent() noexcept { m_ack.Reset(); }
    [[nodiscard]] const std::vector<int32_t>& GetPositions() const noexcept { return m_positions; }

private:
    [[nodiscard]] bool IsLoud(const CMtSampleData& block, uint32_t frame) noexcept;
    void ClearWindow() noexcept;
    void ClearGapState() noexcept;
    void Skip(double frames) noexcept;
    // Counts silent frames before the current one (whole-segment mode).
    void LookBack();
    // -1 when a callback stopped the scan.
    [[nodiscard]] int Scan(const CMtSampleData& block);
    [[nodiscard]] int PlaceBoundary();

    CMtSoundElement* m_element = nullptr;
    CMtSoundElementCallback* m_callback = nullptr;
    std::vector<int32_t> m_positions;
    std::array<float, 11> m_window{};
    float m_threshold = 0.0f;
    float m_sum = 0.0f;
    size_t m_windowIndex = 0;
    double m_gapFrames = 0.0;
    double m_scanPos = 0.0;
    double m_dataEnd = 0.0;
    double m_duration = 0.0;
    double m_chunkEnd = 0.0;
    uint32_t m_silence = 0;
    CMtSoundSource* m_source = nullptr;
    CMtSampleData* m_recordBlock = nullptr;
    std::unique_ptr<CMtSampleData> m_chunk;
    std::unique_ptr<CMtSampleData> m_spare;
    double m_level = 0.025;
    double m_gapSeconds = 3.0;
    double m_preRollSeconds = 0.5;
    double m_minTrackSeconds = 4.0;
    double m_rate = 0.0;
    double m_processed = 0.0;     // A
    double m_sinceProgress = 0.0; // B
    double m_lastBoundary = 0.0;
    double m_readPos = 0.0;
    bool m_whole = false;
    bool m_previousLoud = true;
    bool m_gapFound = false;
    double m_sinceGap = 0.0; // S
    double m_gapEnd = 0.0;
    double m_gapLength = 0.0;
    bool m_boundaryReady = false;
    platform::Event m_ack{platform::EventReset::Manual, true};
};
