/*
 * Puts a block interface and a threaded whole-run interface over the polyphase resampler. Setup
 * picks the filter parameters and creates the resampler state and the output planes; until it has
 * succeeded, the conversion calls return -1. Process splits interleaved input into the state's
 * input planes, convolves and interleaves the result, while ProcessPlanes does without both
 * copies. ConvertRange gives each part a converter of its own, positioned at the part's first
 * frame, and places the output by counts computed from frame positions, so that the parts share
 * nothing but a failure flag.
 */
#include "model/buffers/CSampleRateConverter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace {

// Stop-band attenuation in dB for each sample width; passBand is a fraction of half the lower
// rate.
struct Quality {
    float attenuation16;
    float attenuation24;
    double passBand;
};

constexpr Quality kQualities[] = {
    {70.0f, 70.0f, 0.96},
    {80.0f, 100.0f, 0.97},
    {90.0f, 120.0f, 0.98},
    {96.0f, 144.0f, 0.99},
};

} // namespace

CSampleRateConverter::~CSampleRateConverter() = default;

int CSampleRateConverter::Setup(int inputRate, int outputRate, int bits, int channels, int type, int blockSize)
{
    // Cleared before anything can fail, so a failed Setup also disables a converter that worked
    // before.
    m_ready = false;
    m_state.reset();
    m_outputPlanes.clear();
    m_outputPointers.clear();
    m_inputPlanes = nullptr;
    m_maxOutFrames = 0;
    m_inputRate = inputRate;
    m_outputRate = outputRate;
    m_bits = bits;
    m_channels = channels;
    m_type = type;
    if (inputRate <= 0 || outputRate <= 0 || channels <= 0 || blockSize < 0)
        return -1;

    const int f = std::min(inputRate, outputRate) / 2;
    m_attenuation = 0.0f;
    // Widths other than 16 and 24 bits, and type 0, take the filter's defaults: half
    // the lower rate as cut-off would leave no transition band.
    m_cutoff = 0;
    // The test on type also keeps the table index in range. For 48000 to 44100 at 16 bits and type
    // 4, f is 22050, the attenuation 96 and the cut-off 22050 x 0.99 = 21829.5, truncated to
    // 21829.
    if ((bits == 16 || bits == 24) && type >= 1 && type <= 4) {
        const Quality& q = kQualities[type - 1];
        m_attenuation = bits == 16 ? q.attenuation16 : q.attenuation24;
        m_cutoff = static_cast<int>(f * q.passBand);
    }
    m_bytesPerSample = (bits + 7) / 8;
    m_blockSize = blockSize == 0 ? 4096 : blockSize;
    m_state = ResamplerCreate(inputRate, outputRate, channels, m_blockSize, m_attenuation, m_cutoff);
    if (!m_state)
        return -1;
    // Read back from the state, so that the getters report the values in use where zero was passed
    // to ask for the defaults.
    m_cutoff = m_state->cutoff;
    m_attenuation = m_state->attenuation;
    m_inputPlanes = ResamplerInputPlanes(*m_state);
    m_maxOutFrames = ResamplerMaxOutFrames(*m_state);
    try {
        // The planes are not resized after this, which keeps the pointers collected below valid
        // until the next Setup.
        m_outputPlanes.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(m_maxOutFrames)));
        for (auto& plane : m_outputPlanes)
            m_outputPointers.push_back(plane.data());
    } catch (...) {
        m_state.reset();
        m_outputPlanes.clear();
        m_outputPointers.clear();
        return -1;
    }
    m_ready = true;
    // A success code only: it stays 4096 whatever block size was chosen.
    return 4096;
}

// A negative count copies nothing and is returned as it is, which lets Flush pass on the drain's
// result unchecked.
int CSampleRateConverter::Interleave(int frames, float* out) noexcept
{
    for (int c = 0; c < m_channels; ++c) {
        const float* plane = m_outputPointers[static_cast<size_t>(c)];
        for (int i = 0; i < frames; ++i)
            out[static_cast<size_t>(i) * static_cast<size_t>(m_channels) + static_cast<size_t>(c)] = plane[i];
    }
    return frames;
}

int CSampleRateConverter::Process(int frames, const float* in, float* out) noexcept
{
    if (!m_ready || frames < 0 || frames > m_blockSize)
        return -1;
    for (int c = 0; c < m_channels; ++c) {
        float* plane = m_inputPlanes[c];
        for (int i = 0; i < frames; ++i)
            plane[i] = in[static_cast<size_t>(i) * static_cast<size_t>(m_channels) + static_cast<size_t>(c)];
    }
    const int produced = ResamplerConvolve(*m_state, m_outputPointers.data(), frames);
    return produced < 0 ? -1 : Interleave(produced, out);
}

int CSampleRateConverter::ProcessPlanes(int frames) noexcept
{
    if (!m_ready || frames < 0 || frames > m_blockSize)
        return -1;
    return ResamplerConvolve(*m_state, m_outputPointers.data(), frames);
}

int CSampleRateConverter::Flush(float* out) noexcept
{
    if (!m_ready)
        return -1;
    return Interleave(ResamplerDrain(*m_state, m_outputPointers.data()), out);
}

int64_t CSampleRateConverter::RangeOutputs(int64_t first, int64_t end, bool last) const noexcept
{
    if (!m_ready || first < 0 || end < first)
        return -1;
    // Both terms count from the start of the run, so adjacent stretches add up exactly: [0, a) and
    // [a, b) together give the outputs of [0, b).
    const int64_t upTo = last ? ResamplerRunOutputs(*m_state, end) : ResamplerOutputsBefore(*m_state, end);
    return upTo - ResamplerOutputsBefore(*m_state, first);
}

int64_t CSampleRateConverter::ConvertAll(const float* const* in, int64_t frames, std::vector<std::vector<float>>& out,
                                         int threads)
{
    if (!m_ready || frames < 0)
        return -1;
    try {
        out.assign(static_cast<size_t>(m_channels), std::vector<float>(static_cast<size_t>(RangeOutputs(0, frames, true))));
        std::vector<float*> planes;
        for (auto& plane : out)
            planes.push_back(plane.data());
        const int64_t made = ConvertRange(in, 0, 0, frames, true, planes.data(), threads);
        if (made < 0)
            out.clear();
        return made;
    } catch (...) {
        out.clear();
        return -1;
    }
}

int64_t CSampleRateConverter::ConvertRange(const float* const* in, int64_t inStart, int64_t first, int64_t end,
                                           bool last, float* const* out, int threads)
{
    const int64_t total = RangeOutputs(first, end, last);
    // The order matters: total is negative when not set up, which stops the test before m_state is
    // dereferenced. With a history of 64 and first = 10000, inStart may be at most 9936; near the
    // run's start it must be 0 or less.
    if (total < 0 || (end > first && in == nullptr) || inStart > std::max<int64_t>(0, first - m_state->history))
        return -1;
    const int64_t base = ResamplerOutputsBefore(*m_state, first);
    const int64_t frames = end - first;
    // Parts of at least a few blocks each: every part reads its 2N frames of history
    // again and has a thread to start.
    const int64_t most = std::max<int64_t>(1, frames / (4 * static_cast<int64_t>(m_blockSize)));
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    int64_t parts = threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
    parts = std::min(parts, most);
    std::atomic<bool> failed{false};
    const auto convertPart = [&](int64_t part) {
        // Multiplying before dividing makes each part end exactly where the next begins: 100000
        // frames in 6 parts are cut at 16666, 33333, 50000 and so on.
        const int64_t from = first + frames * part / parts;
        const int64_t to = first + frames * (part + 1) / parts;
        CSampleRateConverter conv;
        if (conv.Setup(m_inputRate, m_outputRate, m_bits, m_channels, m_type, m_blockSize) < 0) {
            failed = true;
            return;
        }
        // Subtracting base turns a position in the whole run into an index into the planes of out.
        int64_t at = ResamplerStartAt(*conv.m_state, in, inStart, from) - base;
        const auto take = [&](int got) {
            // Checked before the copy, so nothing is written past the total frames that out holds.
            if (got < 0 || at + got > total) {
                failed = true;
                return;
            }
            for (int c = 0; c < m_channels; ++c)
                std::memcpy(out[c] + at, conv.m_outputPointers[static_cast<size_t>(c)],
                            static_cast<size_t>(got) * sizeof(float));
            at += got;
        };
        // The flag is shared: a failure in one part stops the others at their next block.
        for (int64_t pos = from; pos < to && !failed; pos += m_blockSize) {
            const int n = static_cast<int>(std::min<int64_t>(m_blockSize, to - pos));
            for (int c = 0; c < m_channels; ++c)
                std::memcpy(conv.m_inputPlanes[c], in[c] + (pos - inStart), static_cast<size_t>(n) * sizeof(float));
            take(conv.ProcessPlanes(n));
        }
        // Only the final part drains; a tail from an earlier one would land on its successor's
        // output.
        const bool drains = last && part + 1 == parts;
        if (drains && !failed)
            take(ResamplerDrain(*conv.m_state, conv.m_outputPointers.data()));
        // Each part ends where the next one's begins.
        if (at != (drains ? total : ResamplerOutputsBefore(*conv.m_state, to) - base))
            failed = true;
    };
    // A part that throws (its converter's tables not allocated) fails the run, on
    // whichever thread it ran.
    const auto convert = [&](int64_t part) {
        // An exception leaving a thread's function would end the process through std::terminate.
        try {
            convertPart(part);
        } catch (...) {
            failed = true;
        }
    };
    try {
        std::vector<std::thread> workers;
        bool started = true;
        try {
            for (int64_t part = 1; part < parts; ++part)
                workers.emplace_back(convert, part);
        } catch (...) {
            // The workers already started must still be joined below, since destroying a joinable
            // std::thread terminates the process.
            started = false;
        }
        // Part 0 runs on the calling thread, so a single part starts no thread at all.
        if (started)
            convert(0);
        // The workers use this call's locals by reference and must finish before it returns.
        for (auto& w : workers)
            w.join();
        return started && !failed ? total : -1;
    } catch (...) {
        return -1;
    }
}
