/*
 * Holds a block of audio as one float buffer per channel, works on it in place and converts it to
 * and from packed sample formats. Each block has a capacity, fixed by allocation, and a frame
 * count within it. Imports are checked against the capacity and may raise the count, most
 * processing runs over the count, and exports refuse frames beyond it. Mixing may leave samples
 * outside -1 to 1 until a clipping step brings them back. Dithered formats can only be written,
 * and their ditherers stay with the block from one call to the next.
 */
#include "model/buffers/CMtSampleData.h"

#include "model/buffers/SampleConversions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// NaN passes through unchanged, as both comparisons are false for it.
float ClipUnit(float v) noexcept { return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v); }

// The stride may be larger than a sample. The bytes in between are left alone, which lets the
// channels of an interleaved block be written one after another into the same output.
template <typename Store>
void WriteLoop(const float* src, uint32_t n, uint8_t* dst, size_t stride, Store store) noexcept
{
    for (uint32_t i = 0; i < n; ++i, dst += stride)
        store(dst, src[i]);
}

template <typename Load>
void ReadLoop(const uint8_t* src, uint32_t n, size_t stride, float* dst, Load load) noexcept
{
    for (uint32_t i = 0; i < n; ++i, src += stride)
        dst[i] = load(src);
}

// 16- or 24-bit little-endian samples: converted a run at a time into integers (in
// vector lanes), then stored.
template <int Bits>
void WriteNarrowLE(const float* src, uint32_t n, uint8_t* dst, size_t stride) noexcept
{
    constexpr uint32_t kRun = 256;
    int32_t v[kRun];
    for (uint32_t done = 0; done < n;) {
        // The last run takes what is left: 600 samples go as 256, 256 and 88.
        const uint32_t k = std::min(kRun, n - done);
        for (uint32_t i = 0; i < k; ++i)
            v[i] = FloatToNarrow<Bits>(src[done + i]);
        for (uint32_t i = 0; i < k; ++i, dst += stride) {
            if constexpr (Bits == 16)
                Store16LE(dst, v[i]);
            else
                Store24LE(dst, v[i]);
        }
        done += k;
    }
}

// Writes n samples of one channel in a plain (undithered) format, `stride` bytes
// apart. False for a code without a plain writing rule.
bool WritePlain(uint32_t format, const float* src, uint32_t n, uint8_t* dst, size_t stride) noexcept
{
    switch (format) {
    case kFormat16BE:
        WriteLoop(src, n, dst, stride, [](uint8_t* p, float x) { Store16BE(p, FloatTo16(x)); });
        return true;
    case kFormat24BE:
        WriteLoop(src, n, dst, stride, [](uint8_t* p, float x) { Store24BE(p, FloatTo24(x)); });
        return true;
    case kFormat16LE:
        WriteNarrowLE<16>(src, n, dst, stride);
        return true;
    case kFormat24LE:
        WriteNarrowLE<24>(src, n, dst, stride);
        return true;
    case kFormat32LE:
        WriteLoop(src, n, dst, stride, [](uint8_t* p, float x) { Store32LE(p, FloatTo32(x)); });
        return true;
    case kFormat8U:
        WriteLoop(src, n, dst, stride, [](uint8_t* p, float x) { p[0] = static_cast<uint8_t>(FloatTo8U(x)); });
        return true;
    case kFormatFloatLE:
        // Copied as bytes because the output may be unaligned. Unlike the integer formats, floats
        // are stored without any conversion, so values beyond 1 survive.
        WriteLoop(src, n, dst, stride, [](uint8_t* p, float x) { std::memcpy(p, &x, 4); });
        return true;
    case kFormatFloatBE:
        // Reverses the bytes of the float as it lies in memory, which gives big-endian output on a
        // little-endian processor.
        WriteLoop(src, n, dst, stride, [](uint8_t* p, float x) {
            uint8_t b[4];
            std::memcpy(b, &x, 4);
            p[0] = b[3];
            p[1] = b[2];
            p[2] = b[1];
            p[3] = b[0];
        });
        return true;
    default:
        return false;
    }
}

// The reading counterpart of WritePlain, with one format fewer: big-endian float can be written
// but has no case here. The import methods refuse it, and the dithered codes, before they get this
// far.
bool ReadPlain(uint32_t format, const uint8_t* src, uint32_t n, size_t stride, float* dst) noexcept
{
    switch (format) {
    case kFormat16BE: ReadLoop(src, n, stride, dst, From16BE); return true;
    case kFormat24BE: ReadLoop(src, n, stride, dst, From24BE); return true;
    case kFormat16LE: ReadLoop(src, n, stride, dst, From16LE); return true;
    case kFormat24LE: LoadStrided24LE(src, n, stride, dst); return true;
    case kFormat32LE: ReadLoop(src, n, stride, dst, From32LE); return true;
    case kFormat8U: ReadLoop(src, n, stride, dst, From8U); return true;
    case kFormatFloatLE:
        ReadLoop(src, n, stride, dst, [](const uint8_t* p) {
            float x;
            std::memcpy(&x, p, 4);
            return x;
        });
        return true;
    default:
        return false;
    }
}

bool IsDithered(uint32_t format) noexcept
{
    return format == kFormat16LEDithered || format == kFormat24LEDithered;
}

} // namespace

// A constructor can't return the result, so a failed allocation goes unreported here. Callers that
// need to know call Allocate themselves.
CMtSampleData::CMtSampleData(int channels, uint32_t frames)
{
    (void)Allocate(channels, frames);
}

CMtSampleData::~CMtSampleData() = default;

// The buffers come from calloc, so they must go back through free and not delete.
void CMtSampleData::FreeFloats::operator()(float* p) const noexcept { std::free(p); }

// Afterwards the block is either complete and silent or, if memory ran out, empty with no
// channels. The new buffers are gathered in a local vector and moved in only when all of them
// exist. A negative channel count is refused before anything changes.
HRESULT CMtSampleData::Allocate(int channels, uint32_t frames)
{
    if (channels < 0)
        return E_INVALIDARG;
    // The same shape again keeps its memory: zeroing mapped pages costs far less than
    // faulting in fresh ones, which every output run would otherwise do for its blocks.
    if (channels == m_channels && frames == m_capacity && m_buffers.size() == static_cast<size_t>(channels)) {
        // Clears the full capacity, not just the current count. A block shortened by SetFrameCount
        // still matches on capacity and gets its full length back here.
        Clear();
        m_frames = frames;
        return S_OK;
    }
    // The old buffers go first, so old and new are not held at the same time. The price is that a
    // failure further down loses the old contents.
    m_buffers.clear();
    m_frames = m_capacity = 0;
    m_channels = 0;
    try {
        std::vector<Floats> buffers;
        buffers.reserve(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            // At least one float is requested, because calloc may return null for a size of zero
            // and an empty block would then look like a failed allocation.
            Floats buffer(static_cast<float*>(std::calloc(std::max<size_t>(frames, 1), sizeof(float))));
            if (!buffer)
                return E_UNEXPECTED;
            buffers.push_back(std::move(buffer));
        }
        m_buffers = std::move(buffers);
    } catch (...) {
        return E_UNEXPECTED;
    }
    m_channels = channels;
    m_frames = m_capacity = frames;
    return S_OK;
}

// Copying a block onto itself is refused because Allocate would wipe the samples before they were
// read. The limit is the source's capacity, so frames beyond its current count can be copied too.
HRESULT CMtSampleData::Assign(const CMtSampleData& source, uint32_t frames)
{
    if (&source == this || frames > source.m_capacity)
        return E_INVALIDARG;
    const HRESULT hr = Allocate(source.m_channels, frames);
    if (FAILED(hr))
        return hr;
    for (int c = 0; c < m_channels; ++c)
        std::copy_n(source.m_buffers[static_cast<size_t>(c)].get(), frames, m_buffers[static_cast<size_t>(c)].get());
    return S_OK;
}

// A frame equal to the capacity is accepted and gives the end pointer, which may be compared but
// not read or written.
float* CMtSampleData::GetChannel(int channel, uint32_t frame) noexcept
{
    if (channel < 0 || channel >= m_channels || frame > m_capacity)
        return nullptr;
    return m_buffers[static_cast<size_t>(channel)].get() + frame;
}

const float* CMtSampleData::GetChannel(int channel, uint32_t frame) const noexcept
{
    // The cast is sound because the other overload changes nothing in the object.
    return const_cast<CMtSampleData*>(this)->GetChannel(channel, frame);
}

// Moves only the count. Raising it does not zero anything, so the frames gained hold whatever was
// last left in the buffer.
HRESULT CMtSampleData::SetFrameCount(uint32_t frames) noexcept
{
    if (frames > m_capacity)
        return E_INVALIDARG;
    m_frames = frames;
    return S_OK;
}

void CMtSampleData::Clear() noexcept
{
    for (auto& b : m_buffers)
        std::fill_n(b.get(), m_capacity, 0.0f);
}

HRESULT CMtSampleData::CopyFrom(uint32_t dstFrame, const CMtSampleData& source, uint32_t srcFrame,
                                uint32_t frames) noexcept
{
    // Summed in 64 bits: a start of 4294967295 plus 2 frames would wrap to 1 in 32 bits and pass
    // the check.
    if (static_cast<uint64_t>(dstFrame) + frames > m_capacity ||
        static_cast<uint64_t>(srcFrame) + frames > source.m_capacity)
        return E_INVALIDARG;
    for (int c = 0; c < m_channels; ++c) {
        float* dst = m_buffers[static_cast<size_t>(c)].get();
        // A channel the source lacks is silenced over its whole capacity, not just over the range
        // being copied.
        if (c >= source.m_channels)
            std::fill_n(dst, m_capacity, 0.0f);
        else
            std::memmove(dst + dstFrame, source.m_buffers[static_cast<size_t>(c)].get() + srcFrame,
                         frames * sizeof(float));
    }
    return S_OK;
}

// Adds what both blocks have in common: the smaller channel count and the smaller frame count. The
// rest of this block stays unchanged. Nothing is clipped, so several sources can be summed before
// the level is brought back into range.
HRESULT CMtSampleData::MixAdd(const CMtSampleData& source, float gain, float divisor) noexcept
{
    if (divisor == 0.0f)
        return E_INVALIDARG;
    const uint32_t frames = std::min(m_frames, source.m_frames);
    const int channels = std::min(m_channels, source.m_channels);
    const float k = gain / divisor;
    for (int c = 0; c < channels; ++c) {
        float* dst = m_buffers[static_cast<size_t>(c)].get();
        const float* src = source.m_buffers[static_cast<size_t>(c)].get();
        for (uint32_t i = 0; i < frames; ++i)
            dst[i] += k * src[i];
    }
    return S_OK;
}

// Unlike MixAdd, the caller names the range. It is checked against the capacities and refused as a
// whole if it doesn't fit, and neither block's frame count matters or changes.
HRESULT CMtSampleData::MixAddAt(uint32_t dstFrame, const CMtSampleData& source, uint32_t srcFrame,
                                uint32_t frames, float gain, float divisor) noexcept
{
    if (divisor == 0.0f || static_cast<uint64_t>(dstFrame) + frames > m_capacity ||
        static_cast<uint64_t>(srcFrame) + frames > source.m_capacity)
        return E_INVALIDARG;
    const int channels = std::min(m_channels, source.m_channels);
    const float k = gain / divisor;
    for (int c = 0; c < channels; ++c) {
        float* dst = m_buffers[static_cast<size_t>(c)].get() + dstFrame;
        const float* src = source.m_buffers[static_cast<size_t>(c)].get() + srcFrame;
        for (uint32_t i = 0; i < frames; ++i)
            dst[i] += k * src[i];
    }
    return S_OK;
}

void CMtSampleData::ApplyGain(float gain) noexcept
{
    // Groups of four through a local array, which the compiler vectorises even at -O2;
    // every sample is computed exactly as in the plain loop.
    constexpr uint32_t kLanes = 4;
    for (auto& b : m_buffers) {
        float* p = b.get();
        uint32_t i = 0;
        for (; i + kLanes <= m_frames; i += kLanes) {
            float d[kLanes];
            std::memcpy(d, p + i, sizeof d);
            for (uint32_t j = 0; j < kLanes; ++j)
                d[j] = ClipUnit(d[j] * gain);
            std::memcpy(p + i, d, sizeof d);
        }
        // Takes the frames that don't fill a group: with 7 frames, 0 to 3 go above and 4 to 6 go
        // here.
        for (; i < m_frames; ++i)
            p[i] = ClipUnit(p[i] * gain);
    }
}

void CMtSampleData::ScaleFrame(uint32_t frame, float gain) noexcept
{
    if (frame >= m_capacity)
        return;
    for (auto& b : m_buffers)
        b[frame] *= gain;
}

// The first frame gets exactly `from`, while `to` is left for the frame after the ramp. From 0 to
// 1 over 4 frames the factors are 0, 0.25, 0.5 and 0.75, and `last` is 1, where the next block
// carries on. With n zero, `last` is not touched.
void CMtSampleData::ApplyRamp(uint32_t n, float from, float to, float& last) noexcept
{
    if (n == 0)
        return;
    const uint32_t end = std::min(n, m_frames);
    const double step = (static_cast<double>(to) - from) / n;
    for (auto& b : m_buffers)
        for (uint32_t i = 0; i < end; ++i)
            b[i] *= static_cast<float>(from + step * i);
    // If the block is shorter than the ramp, `last` is the point reached: 0 to 1 over 8 frames in
    // a block of 4 gives 0.5.
    last = n <= m_frames ? to : static_cast<float>(from + step * m_frames);
}

// Adds the ramp to the samples as an offset instead of multiplying, and clips each sum. An empty
// ramp sets `last` to 0, where ApplyRamp would leave it alone.
HRESULT CMtSampleData::AddRamp(int channel, uint32_t n, float from, float to, float& last) noexcept
{
    if (channel < 0 || channel >= m_channels)
        return E_INVALIDARG;
    if (n == 0) {
        last = 0.0f;
        return S_OK;
    }
    float* b = m_buffers[static_cast<size_t>(channel)].get();
    const uint32_t end = std::min(n, m_frames);
    const double step = (static_cast<double>(to) - from) / n;
    for (uint32_t i = 0; i < end; ++i)
        b[i] = ClipUnit(b[i] + static_cast<float>(from + step * i));
    last = n <= m_frames ? to : static_cast<float>(from + step * m_frames);
    return S_OK;
}

void CMtSampleData::ApplySmoothedGains(std::span<CMtSmoothedGain* const> smoothers) noexcept
{
    const size_t channels = std::min(smoothers.size(), static_cast<size_t>(m_channels));
    for (size_t c = 0; c < channels; ++c) {
        CMtSmoothedGain* g = smoothers[c];
        // A null entry leaves its channel at the present level.
        if (g == nullptr)
            continue;
        float* b = m_buffers[c].get();
        double v = g->value;
        for (uint32_t i = 0; i < m_frames; ++i) {
            // Each frame moves the gain part of the way to its target. With a coefficient of 0.9,
            // a value of 0 and a target of 1, the gains are 0.1, 0.19 and 0.271. A larger
            // coefficient moves more slowly.
            v = (1.0 - g->coefficient) * g->target + g->coefficient * v;
            // A fade towards zero would otherwise creep on through ever smaller values without
            // ending. The cut makes it reach exact silence.
            if (v < 2e-13)
                v = 0.0;
            b[i] = static_cast<float>(b[i] * v);
        }
        // Kept for the next block, so the gain continues without a jump at the boundary.
        g->value = v;
    }
}

void CMtSampleData::Clip() noexcept
{
    for (auto& b : m_buffers)
        for (uint32_t i = 0; i < m_frames; ++i)
            b[i] = ClipUnit(b[i]);
}

bool CMtSampleData::RangeInFrames(uint32_t start, uint32_t frames) const noexcept
{
    return static_cast<uint64_t>(start) + frames <= m_frames;
}

CMtSampleDitherer1ch& CMtSampleData::Ditherer1(int bits)
{
    // A ditherer keeps its width; a block asked for the other width gets a new one so
    // that 24-bit output is never quantised to 16 bits.
    if (!m_ditherer1 || m_ditherer1->Bits() != bits)
        m_ditherer1 = std::make_unique<CMtSampleDitherer1ch>(bits, false);
    return *m_ditherer1;
}

// Separate from the one-channel ditherer, so switching between single-channel and interleaved
// output does not replace either one.
CMtSampleDitherer2ch& CMtSampleData::Ditherer2(int bits)
{
    if (!m_ditherer2 || m_ditherer2->Bits() != bits)
        m_ditherer2 = std::make_unique<CMtSampleDitherer2ch>(bits, false);
    return *m_ditherer2;
}

HRESULT CMtSampleData::ToInteger(uint32_t format, int channel, uint32_t startFrame, uint32_t frames,
                                 void* out) noexcept
{
    if (channel < 0 || channel >= m_channels || !RangeInFrames(startFrame, frames) || out == nullptr)
        return E_INVALIDARG;
    const float* src = m_buffers[static_cast<size_t>(channel)].get() + startFrame;
    auto* dst = static_cast<uint8_t*>(out);
    const auto bytes = static_cast<size_t>(BytesForFormatCode(format));
    if (!IsDithered(format))
        return WritePlain(format, src, frames, dst, bytes) ? S_OK : E_INVALIDARG;
    // Creating the ditherer may throw, and an exception leaving a noexcept method would end the
    // program.
    try {
        const bool is16 = format == kFormat16LEDithered;
        CMtSampleDitherer1ch& d = Ditherer1(is16 ? 16 : 24);
        for (uint32_t i = 0; i < frames; ++i, dst += bytes) {
            int32_t v;
            d.Process(src[i], v);
            if (is16)
                Store16LE(dst, v);
            else
                Store24LE(dst, v);
        }
    } catch (...) {
        return E_UNEXPECTED;
    }
    return S_OK;
}

HRESULT CMtSampleData::ToIntegerInterleaved(uint32_t format, uint32_t startFrame, uint32_t frames,
                                            void* out) noexcept
{
    if (!RangeInFrames(startFrame, frames) || out == nullptr)
        return E_INVALIDARG;
    auto* dst = static_cast<uint8_t*>(out);
    const auto bytes = static_cast<size_t>(BytesForFormatCode(format));
    if (!IsDithered(format)) {
        // Must be caught here, because the loop below ignores WritePlain's result.
        if (bytes == 0)
            return E_INVALIDARG;
        if (m_channels == 2 && (format == kFormat16LE || format == kFormat24LE)) {
            InterleaveStereoLE(m_buffers[0].get() + startFrame, m_buffers[1].get() + startFrame, frames,
                               format == kFormat16LE ? 16 : 24, dst);
            return S_OK;
        }
        // Each channel starts one sample further in and skips over the others: with three 24-bit
        // channels the stride is 9 bytes and the third channel starts at byte 6.
        const size_t stride = bytes * static_cast<size_t>(m_channels);
        for (int c = 0; c < m_channels; ++c)
            (void)WritePlain(format, m_buffers[static_cast<size_t>(c)].get() + startFrame, frames,
                             dst + bytes * static_cast<size_t>(c), stride);
        return S_OK;
    }
    // The dithered path works on a left and right pair, so other channel counts are turned down
    // even if the format is valid.
    if (m_channels != 2)
        return E_NOTIMPL;
    try {
        const bool is16 = format == kFormat16LEDithered;
        CMtSampleDitherer2ch& d = Ditherer2(is16 ? 16 : 24);
        const float* left = m_buffers[0].get() + startFrame;
        const float* right = m_buffers[1].get() + startFrame;
        constexpr uint32_t kRun = 256;
        int32_t l[kRun];
        int32_t r[kRun];
        for (uint32_t done = 0; done < frames; done += kRun) {
            const uint32_t k = std::min(kRun, frames - done);
            d.ProcessBlock(left + done, right + done, k, l, r);
            // The offset is in bytes, two samples per frame: the second run starts at 256 * 2 * 2
            // = 1024 for 16 bits and at 1536 for 24.
            PackStereoLE(l, r, k, is16 ? 16 : 24, dst + static_cast<size_t>(done) * 2 * bytes);
        }
    } catch (...) {
        return E_UNEXPECTED;
    }
    return S_OK;
}

HRESULT CMtSampleData::FromInteger(uint32_t format, int channel, uint32_t startFrame, uint32_t frames,
                                   const void* in) noexcept
{
    if (channel < 0 || channel >= m_channels || static_cast<uint64_t>(startFrame) + frames > m_capacity ||
        in == nullptr || format == kFormatFloatBE || IsDithered(format))
        return E_INVALIDARG;
    const auto bytes = static_cast<size_t>(BytesForFormatCode(format));
    if (!ReadPlain(format, static_cast<const uint8_t*>(in), frames, bytes,
                   m_buffers[static_cast<size_t>(channel)].get() + startFrame))
        return E_INVALIDARG;
    // The count grows to cover the new samples but never shrinks. With 100 frames held, writing 50
    // at frame 200 gives 250, and frames 100 to 199 keep their old contents.
    m_frames = std::max(m_frames, startFrame + frames);
    return S_OK;
}

// All checks come before the first sample is stored, so a refused call leaves the block as it was.
// The input must hold `frames` whole frames of as many channels as this block has.
HRESULT CMtSampleData::FromIntegerInterleaved(uint32_t format, uint32_t startFrame, uint32_t frames,
                                              const void* in) noexcept
{
    const auto bytes = static_cast<size_t>(BytesForFormatCode(format));
    if (static_cast<uint64_t>(startFrame) + frames > m_capacity || in == nullptr || bytes == 0 ||
        format == kFormatFloatBE || IsDithered(format))
        return E_INVALIDARG;
    const auto* src = static_cast<const uint8_t*>(in);
    const size_t stride = bytes * static_cast<size_t>(m_channels);
    if (format == kFormat24LE && m_channels == 2) {
        // Both channels in one pass (in vector lanes where the processor has them).
        LoadStereo24LE(src, frames, m_buffers[0].get() + startFrame, m_buffers[1].get() + startFrame);
    } else {
        for (int c = 0; c < m_channels; ++c)
            (void)ReadPlain(format, src + bytes * static_cast<size_t>(c), frames, stride,
                            m_buffers[static_cast<size_t>(c)].get() + startFrame);
    }
    m_frames = std::max(m_frames, startFrame + frames);
    return S_OK;
}
