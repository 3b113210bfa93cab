/*
 * Finds silences long enough to separate tracks and adds a boundary to the element near the end of
 * each. DetectBlock feeds Scan with recorded blocks as they come, DetectAll with chunks read from
 * a source. Scan classifies frames through IsLoud, follows the gap state and calls PlaceBoundary
 * once enough sound has followed a gap. Init has to run first, since it sets the threshold and
 * times. Whole-source scans also jump ahead through sound with Skip and recover the start of a
 * silence with LookBack.
 */
#include "model/nodes/CMtTrackDetector.h"

#include "model/nodes/CMtSoundElement.h"
#include "model/nodes/CMtSoundElementCallback.h"
#include "model/soundfiles/CMtSoundSource.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// Settings read directly, beside the settings helper.
constexpr const char* kTestKey = "SOFTWARE\\Quenvar Corporation\\Marovane Loomdeck\\TestValue";

} // namespace

// Falls back to 4 seconds when the key or value is missing or the number is not finite. Text that
// is not a number reads as 0, which means no minimum.
double ReadDetectMinimumTrackSeconds()
{
    platform::RegistryKey key;
    if (FAILED(platform::RegistryKey::Open(platform::RegistryHive::CurrentUser, kTestKey, key)))
        return 4.0;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    std::string text = "4";
    if (SUCCEEDED(key.GetValue("DetectMinimumTrack", type, data))) {
        // The four bytes are taken lowest first: 10, 0, 0, 0 gives 10 seconds.
        if (type == platform::REG_DWORD && data.size() == 4) {
            // A number stored as a number is that number of seconds; read as bytes of
            // text it would be a control character and so no minimum at all.
            return static_cast<double>(uint32_t{data[0]} | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16) |
                                       (uint32_t{data[3]} << 24));
        }
        // Text, a list of texts or bytes: the first text, at most 255 bytes of it.
        text.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(data.size(), 255)));
        text = text.c_str(); // stops at a terminating zero
    }
    const double value = std::atof(text.c_str());
    return std::isfinite(value) ? value : 4.0;
}

// An object made with a block serves DetectBlock and one made with a source serves DetectAll; the
// other call returns E_INVALIDARG.
CMtTrackDetector::CMtTrackDetector(CMtSampleData* block) noexcept : m_recordBlock(block) {}

CMtTrackDetector::CMtTrackDetector(CMtSoundSource* source) noexcept : m_source(source) {}

void CMtTrackDetector::Init(double level, double gapSeconds, double preRollSeconds)
{
    m_level = level;
    m_gapSeconds = gapSeconds;
    m_preRollSeconds = preRollSeconds;
    // Scaled because IsLoud compares it with a sum of peaks and not with one peak: level 0.01
    // gives 0.11.
    m_threshold = static_cast<float>(level * 11.0);
    ClearWindow();
    m_minTrackSeconds = ReadDetectMinimumTrackSeconds();
}

// The three go together: m_sum must equal the total of m_window, or the running subtraction in
// IsLoud drifts.
void CMtTrackDetector::ClearWindow() noexcept
{
    m_window.fill(0.0f);
    m_sum = 0.0f;
    m_windowIndex = 0;
}

void CMtTrackDetector::ClearGapState() noexcept
{
    m_sinceGap = 0;
    m_boundaryReady = false;
    m_gapFound = false;
    m_gapLength = 0;
}

// Changes the window on each call, so frames must be passed once each and in sequence. After
// ClearWindow the sum has to build up again, so a single moderate peak may not count as loud.
bool CMtTrackDetector::IsLoud(const CMtSampleData& block, uint32_t frame) noexcept
{
    const int channels = std::min(m_source != nullptr ? m_source->GetChannelCount() : 6, block.GetChannelCount());
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c) {
        const float* sample = block.GetChannel(c, frame);
        if (sample != nullptr)
            peak = std::max(peak, std::fabs(*sample));
    }
    m_sum -= m_window[m_windowIndex];
    m_window[m_windowIndex] = peak;
    m_sum += peak;
    m_windowIndex = m_windowIndex + 1 >= m_window.size() ? 0 : m_windowIndex + 1;
    return m_sum > m_threshold;
}

// May carry m_scanPos past the end of the chunk. Nothing is lost, because DetectAll seeks by
// m_processed for the next read.
void CMtTrackDetector::Skip(double frames) noexcept
{
    m_processed += frames;
    m_sinceProgress += frames;
    m_scanPos += frames;
    ClearWindow();
}

void CMtTrackDetector::LookBack()
{
    // The silence may have begun in frames that a skip passed over: count the silent
    // frames before this one, reading backwards, up to the first loud frame.
    if (m_spare == nullptr || m_source == nullptr)
        return;
    ClearWindow();
    double chunkStart = m_processed - 1; // offset of the current frame
    bool loudFound = false;
    while (!loudFound && chunkStart > 0) {
        const double from = std::max(0.0, chunkStart - kChunkFrames);
        const auto frames = static_cast<uint32_t>(chunkStart - from);
        uint32_t read = 0;
        if (FAILED(m_source->Seek(m_readPos + from)) || FAILED(m_source->Read(*m_spare, frames, &read)) || read == 0)
            break;
        // Runs from the last frame read to the first, so the window fills backwards in time.
        // m_spare is used so that the chunk Scan is working on stays intact.
        for (uint32_t i = read; i-- > 0;) {
            if (IsLoud(*m_spare, i)) {
                loudFound = true;
                break;
            }
            ++m_silence;
        }
        chunkStart = from;
    }
    // The window holds peaks in reverse order here, so it is emptied and Scan passes the current
    // frame to IsLoud again.
    ClearWindow();
}

int CMtTrackDetector::PlaceBoundary()
{
    m_boundaryReady = false;
    const double q = m_gapEnd - 10;
    const double p = m_lastBoundary;
    // Moves on even when the candidate is rejected below, so the next gap is measured from this
    // one.
    m_lastBoundary = q;
    const double minTrack = m_rate * m_minTrackSeconds;
    // The sound between the last boundary and the start of this gap must reach the minimum. At
    // 44100 Hz and 4 seconds that is 176400 frames: q 500000, p 0 and a gap of 88200 leave 411800,
    // which passes.
    if (q - p - m_gapLength < minTrack || q <= p)
        return 0;
    const double position = std::max(0.0, std::floor(q - m_rate * m_preRollSeconds));
    const double start = m_element->GetStart();
    m_positions.push_back(static_cast<int32_t>(start + position));
    // The callback can veto a boundary: if it fails, the boundary is taken off the element again.
    if (SUCCEEDED(m_element->AddTrackBoundary(start + position)) && m_callback != nullptr) {
        const double value = m_whole ? m_duration : position;
        if (FAILED(m_callback->OnDetectTrackBoundary(static_cast<int>(m_positions.size()) - 1, start + position,
                                                     value)))
            (void)m_element->RemoveTrackBoundaryAt(start + position);
    }
    if (m_whole)
        Skip(m_gapFrames);
    return 0;
}

int CMtTrackDetector::Scan(const CMtSampleData& block)
{
    const double minTrack = m_rate * m_minTrackSeconds;
    for (;;) {
        while (m_scanPos < m_dataEnd) {
            // While m_ack is unset, the next frame sets it and gap tracking starts afresh,
            // dropping any silence carried in.
            if (!m_ack.IsSet()) {
                m_ack.Set();
                ClearGapState();
                m_silence = 0;
            }
            m_processed += 1;
            m_sinceProgress += 1;
            const auto frame = static_cast<uint32_t>(m_scanPos);
            m_scanPos += 1;
            const bool loud = IsLoud(block, frame);
            if (!loud) {
                // First quiet frame after sound: a jump may have landed in the middle of a
                // silence, so its earlier part is counted now.
                if (m_whole && m_previousLoud && m_processed > kChunkFrames && !m_gapFound) {
                    LookBack();
                    (void)IsLoud(block, frame);
                }
                m_previousLoud = false;
                ++m_silence;
                if (m_gapFound && m_silence >= m_gapFrames) {
                    // The sound after the gap was too short: it joins the silence.
                    m_gapFound = false;
                    m_gapLength = 0;
                    m_silence += static_cast<uint32_t>(m_sinceGap);
                    m_sinceGap = 0;
                }
                m_sinceGap += 1;
                continue;
            }
            m_previousLoud = true;
            // Too little silence for a gap. A silence longer than m_gapFrames that begins within
            // the jump still reaches the landing frame, so it is not passed over whole.
            if (!m_gapFound && m_silence < m_gapFrames) {
                if (m_whole)
                    Skip(m_gapFrames);
                m_silence = 0;
            } else if (!m_gapFound) {
                m_gapFound = true;
                m_sinceGap = 1;
                m_gapEnd = m_processed;
                m_gapLength = m_silence;
                m_silence = 0;
            } else {
                m_sinceGap += 1;
                // A gap is confirmed only after a minimum track's worth of frames has followed it,
                // quiet ones included.
                if (m_sinceGap >= minTrack) {
                    m_boundaryReady = true;
                    m_gapFound = false;
                    break;
                }
                m_silence = 0;
            }
        }
        // Reports after at least 1% of the duration; a failing callback ends the scan with -1.
        if (m_callback != nullptr && m_sinceProgress >= 0.01 * m_duration) {
            m_sinceProgress = 0;
            if (FAILED(m_callback->OnProgressTrackBoundaries(m_duration, m_processed)))
                return -1;
        }
        if (m_boundaryReady && (!m_whole || m_gapEnd < m_duration))
            (void)PlaceBoundary();
        m_boundaryReady = false;
        if (m_scanPos >= m_dataEnd)
            return 0;
    }
}

// state carries the length of the current silence from one block to the next, so pass the same
// variable each time. At 44100 Hz a 2-second gap is 88200 frames, or 20 blocks of 4410.
HRESULT CMtTrackDetector::DetectBlock(uint32_t& state, CMtSoundElement* element, CMtSoundElementCallback* callback)
{
    if (element == nullptr || m_recordBlock == nullptr)
        return E_INVALIDARG;
    m_element = element;
    m_callback = callback;
    m_rate = element->GetSourceSampleRate();
    m_gapFrames = m_rate * m_gapSeconds;
    m_scanPos = 0;
    m_dataEnd = m_recordBlock->GetFrameCount();
    m_silence = state;
    const int result = Scan(*m_recordBlock);
    state = m_silence;
    return result < 0 ? E_FAIL : S_OK;
}

// Offsets count from the source's position at the start of the call. A set stop event ends the
// scan with S_OK and keeps the boundaries found so far; a failing progress callback gives E_FAIL.
HRESULT CMtTrackDetector::DetectAll(CMtSoundElement* element, CMtSoundElementCallback* callback, platform::Event* stop)
{
    if (element == nullptr || m_source == nullptr)
        return E_INVALIDARG;
    m_element = element;
    m_callback = callback;
    m_processed = 0;
    m_sinceProgress = 0;
    m_lastBoundary = 0;
    m_whole = true;
    m_rate = m_source->GetSampleRate();
    m_gapFrames = m_rate * m_gapSeconds;
    m_duration = element->GetDuration();
    m_readPos = m_source->GetPosition();
    if (m_readPos < 0)
        return E_FAIL;
    const int channels = std::max(1, m_source->GetChannelCount());
    m_chunk = std::make_unique<CMtSampleData>(channels, kChunkFrames);
    m_spare = std::make_unique<CMtSampleData>(channels, kChunkFrames);
    HRESULT result = S_OK;
    for (;;) {
        if (stop != nullptr && stop->IsSet())
            break;
        const double previousEnd = m_chunkEnd;
        const double left = m_duration - m_processed;
        if (left <= 0)
            break;
        const auto want = static_cast<uint32_t>(std::min<double>(kChunkFrames, left));
        uint32_t read = 0;
        if (FAILED(m_source->Seek(m_readPos + m_processed)) || FAILED(m_source->Read(*m_chunk, want, &read)))
            break;
        m_scanPos = 0;
        m_dataEnd = read;
        m_chunkEnd = m_processed + read;
        if (Scan(*m_chunk) < 0) {
            result = E_FAIL;
            break;
        }
        // Also ends when a chunk brings no progress, so a source shorter than the element's
        // duration cannot loop forever.
        if (m_chunkEnd == previousEnd || read == 0 || m_chunkEnd >= m_duration)
            break;
    }
    m_chunk.reset();
    m_spare.reset();
    return result;
}
