#include "model/soundfiles/CBWPeakFile.h"

#include "model/buffers/CMtSampleData.h"
#include "model/buffers/SampleConversions.h"
#include "model/helpers/CCriticalSectionWrapper.h"
#include "model/helpers/CScopedLock.h"
#include "model/helpers/PathHelpers.h"
#include "model/soundfiles/CBWPeakFileCallback.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "model/soundfiles/CFileWrapper.h"
#include "model/soundfiles/CWaveRead.h"
#include "model/soundfiles/PeakFileCache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

namespace {

// One peak file is built at a time in the whole process.
CCriticalSectionWrapper& BuildLock()
{
    static CCriticalSectionWrapper lock;
    return lock;
}

bool NonEmptyFile(const std::string& path)
{
    CFileWrapper file;
    return file.Open(path, CFileWrapper::kAccessRead) && file.Size() > 0;
}

bool IsBareName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

int16_t Le16(const uint8_t* p) noexcept { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// The lowest and highest sample of one channel over a run of frames, found on the
// floats themselves: the narrowing to 16 bits only rounds down and clamps, so it keeps
// their order, and the narrowed extremes are the extremes of the narrowed samples. A NaN
// narrows to the lowest value; it is counted apart, since it compares with nothing.
struct RunExtremes {
    using Floats4 = float __attribute__((vector_size(16)));
    using Ints4 = int32_t __attribute__((vector_size(16)));

    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    bool nan = false;

    void Scan(const float* x, uint32_t n) noexcept
    {
        uint32_t i = 0;
        if (n >= 4) {
            Floats4 lo4 = {lo, lo, lo, lo};
            Floats4 hi4 = {hi, hi, hi, hi};
            Ints4 odd = {0, 0, 0, 0};
            for (; i + 4 <= n; i += 4) {
                Floats4 v;
                std::memcpy(&v, x + i, sizeof v);
                lo4 = v < lo4 ? v : lo4;
                hi4 = v > hi4 ? v : hi4;
                odd |= v != v;
            }
            for (int k = 0; k < 4; ++k) {
                lo = lo4[k] < lo ? lo4[k] : lo;
                hi = hi4[k] > hi ? hi4[k] : hi;
                nan = nan || odd[k] != 0;
            }
        }
        for (; i < n; ++i) {
            const float v = x[i];
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
            nan = nan || v != v;
        }
    }
    [[nodiscard]] int32_t Lowest() const noexcept { return nan ? -32768 : FloatTo16(lo); }
    [[nodiscard]] int32_t Highest() const noexcept { return FloatTo16(hi); }
};

void Put16LE(std::vector<uint8_t>& out, int32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Running minimum and maximum per channel, written as a pair of frames whenever the
// points accumulated (points / count per input frame) reach 2. The accumulator counts
// in units of 1/count, so no pair is lost to rounding.
class MinMaxWriter {
public:
    MinMaxWriter(int channels, uint32_t points, uint32_t count, float* out, int capacity)
        : m_min(static_cast<size_t>(channels), 32767), m_max(static_cast<size_t>(channels), -32768),
          m_step(points), m_threshold(2ull * count), m_out(out), m_capacity(capacity)
    {
    }
    void Update(size_t channel, int16_t v) noexcept
    {
        m_min[channel] = std::min<int>(m_min[channel], v);
        m_max[channel] = std::max<int>(m_max[channel], v);
    }
    // After one source (or peak) frame.
    void Step() noexcept
    {
        m_accumulator += m_step;
        if (m_accumulator < m_threshold)
            return;
        m_accumulator -= m_threshold;
        const int channels = static_cast<int>(m_min.size());
        if (m_written + 2 * channels > m_capacity)
            return;
        for (auto& v : m_min) {
            m_out[m_written++] = static_cast<float>(v) / 32768.0f;
            v = 32767;
        }
        for (auto& v : m_max) {
            m_out[m_written++] = static_cast<float>(v) / 32768.0f;
            v = -32768;
        }
    }
    [[nodiscard]] int Written() const noexcept { return m_written; }

private:
    std::vector<int> m_min;
    std::vector<int> m_max;
    uint64_t m_step;
    uint64_t m_threshold;
    uint64_t m_accumulator = 0;
    float* m_out;
    int m_capacity;
    int m_written = 0;
};

} // namespace

CBWPeakFile::CBWPeakFile(platform::Clock& clock) : m_clock(clock) {}

CBWPeakFile::~CBWPeakFile() { StopBuild(); }

void CBWPeakFile::StopBuild()
{
    m_stop.store(true, std::memory_order_release);
    m_worker.Join();
}

void CBWPeakFile::SetSource(const std::string& path)
{
    if (IsBuilding())
        return;
    m_source = std::make_unique<CBWSoundFile>(nullptr);
    if (FAILED(m_source->SetFileName(path)))
        return;
    if (SUCCEEDED(m_source->Open()))
        (void)m_source->Close();
}

bool CBWPeakFile::RenameSource(const std::string& path)
{
    if (!m_source || IsBuilding())
        return false;
    return SUCCEEDED(m_source->SetFileName(path));
}

std::string CBWPeakFile::GetPath()
{
    const std::string folder = PathWithBackslash(GetPeakFileProjectFolder());
    if (!m_name.empty())
        return folder + m_name;
    std::string play;
    if (m_source)
        (void)m_source->GetPlayFileName(play);
    std::string base =
        play.find('/') != std::string::npos ? folder + GetFileTitleExt(play) : (m_source ? m_source->GetFullPath() : play);
    const std::string ext = GetFileExt(base);
    base.resize(base.size() - ext.size());
    std::string path = base + ".peak";
    if (FileExists(path))
        (void)MakeUniqueFileName(path);
    m_name = GetFileTitleExt(path);
    return path;
}

std::string CBWPeakFile::GetName()
{
    return m_name.empty() ? GetFileTitleExt(GetPath()) : m_name;
}

bool CBWPeakFile::SetName(const std::string& name)
{
    // The name comes from the project file: a path there could name any file.
    if (!IsBareName(name) || IsBuilding())
        return false;
    m_name = name;
    if (NonEmptyFile(GetPath()))
        m_built.store(true, std::memory_order_release);
    return true;
}

CBWPeakFile::Stamp CBWPeakFile::CurrentStamp() const
{
    Stamp stamp;
    if (m_source)
        stamp.source = m_source->GetFullPath();
    stamp.peaks = PathWithBackslash(GetPeakFileProjectFolder()) + m_name;
    std::error_code error;
    const auto size = std::filesystem::file_size(stamp.source, error);
    if (!error)
        stamp.size = static_cast<int64_t>(size);
    const auto changed = std::filesystem::last_write_time(stamp.source, error);
    if (!error)
        stamp.changed = static_cast<int64_t>(changed.time_since_epoch().count());
    return stamp;
}

bool CBWPeakFile::HasFailed() const
{
    return !IsBuilding() && m_failed.load(std::memory_order_acquire) && m_buildStamp == CurrentStamp();
}

bool CBWPeakFile::StartBuild(CBWPeakFileCallback* callback)
{
    if (IsBuilding()) {
        std::lock_guard<std::mutex> hold(m_callbackLock);
        if (m_running.load(std::memory_order_acquire)) {
            // A build whose asker has gone (a dialog closed while the build waited for
            // its turn) goes on for the new one, which is told of its end.
            if (m_callback == nullptr && callback != nullptr) {
                m_callback = callback;
                m_stop.store(false, std::memory_order_release);
            }
            return true;
        }
    }
    m_worker.Join();
    // The path is worked out first, on the caller's thread, so the worker never
    // touches the name while the display may read it.
    (void)GetPath();
    // A failed build is not tried again at every paint: only once the sound file or
    // the peak file's place has changed.
    const Stamp stamp = CurrentStamp();
    if (m_failed.load(std::memory_order_acquire) && stamp == m_buildStamp)
        return false;
    m_failed.store(false, std::memory_order_release);
    m_buildStamp = stamp;
    {
        std::lock_guard<std::mutex> hold(m_callbackLock);
        m_callback = callback;
    }
    m_stop.store(false, std::memory_order_release);
    m_running.store(true, std::memory_order_release);
    try {
        m_worker = platform::StartThread([this] { Build(); }, platform::ThreadPriority::BelowNormal, "peak build");
    } catch (...) {
        m_running.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

bool CBWPeakFile::DeleteFile()
{
    if (IsBuilding())
        return false;
    return std::remove(GetPath().c_str()) == 0;
}

template <typename F>
void CBWPeakFile::Tell(F&& tell)
{
    std::lock_guard<std::mutex> hold(m_callbackLock);
    if (m_callback != nullptr)
        tell(*m_callback);
}

void CBWPeakFile::ForgetCallback(const CBWPeakFileCallback* callback)
{
    std::lock_guard<std::mutex> hold(m_callbackLock);
    if (callback == nullptr || m_callback != callback)
        return;
    m_callback = nullptr;
    m_stop.store(true, std::memory_order_release);
}

bool CBWPeakFile::ShouldStop()
{
    // Paused: ask again every 500 ms, in short sleeps so that a stop is seen soon.
    // The sleeps run outside the callback lock.
    const auto paused = [this] {
        bool yes = false;
        Tell([&](CBWPeakFileCallback& callback) { yes = callback.IsPaused() != 0; });
        return yes;
    };
    while (!m_stop.load(std::memory_order_acquire) && paused())
        for (int slice = 0; slice < 10 && !m_stop.load(std::memory_order_acquire); ++slice)
            m_clock.Sleep(50);
    if (m_stop.load(std::memory_order_acquire))
        return true;
    bool cancelled = false;
    Tell([&](CBWPeakFileCallback& callback) { cancelled = callback.IsCancelled() != 0; });
    return cancelled;
}

void CBWPeakFile::Build()
{
    CScopedLock lock(&BuildLock());
    const std::string path = PathWithBackslash(GetPeakFileProjectFolder()) + m_name;
    // The build is over before its end is told: a listener that asks for peaks on
    // the notice must find them ready, not still building.
    // The end is decided under the callback lock, so an asker that comes while the
    // build runs (see StartBuild) is told of it.
    const auto finish = [this](int result) {
        std::lock_guard<std::mutex> hold(m_callbackLock);
        m_running.store(false, std::memory_order_release);
        if (m_callback != nullptr)
            m_callback->End(result);
    };
    if (NonEmptyFile(path)) {
        m_built.store(true, std::memory_order_release);
        finish(0);
        return;
    }
    // A build that cannot start still ends, at once, with a failure notice: a waiter
    // for its end must never wait forever.
    const auto fail = [this, &finish] {
        m_failed.store(true, std::memory_order_release);
        Tell([](CBWPeakFileCallback& callback) { callback.Begin(0); });
        finish(1);
    };
    CFileWrapper peak;
    if (!m_source || !peak.Open(path, CFileWrapper::kAccessWrite)) {
        fail();
        return;
    }
    if (FAILED(m_source->Open())) {
        peak.Close();
        (void)std::remove(path.c_str());
        fail();
        return;
    }
    const double length = m_source->GetLengthFrames();
    Tell([length](CBWPeakFileCallback& callback) { callback.Begin(length); });

    const int channels = std::max(1, m_source->GetChannelCount());
    const auto ch = static_cast<size_t>(channels);
    bool cancelled = false;
    bool failed = false;
    // A described file that cannot be read (DSD without a reference file) gives an
    // empty peak file at once.
    if (m_source->IsOpen(nullptr)) {
        // The source is read, and the pairs written, twenty blocks at a time: a read, a
        // write and a check for a stop every 10240 frames rather than every 512. The
        // progress still comes after every twentieth block of kBlockLength frames.
        constexpr uint32_t kBlocksPerRead = 20;
        constexpr uint32_t kReadFrames = kBlocksPerRead * kBlockLength;
        // Each pair (the lowest frame, then the highest) stands for two peak frames.
        constexpr uint32_t kFramesPerPair = 2 * kFramesPerPeakFrame;
        CMtSampleData block(channels, kReadFrames);
        std::vector<uint8_t> pairs;
        pairs.reserve((kReadFrames / kFramesPerPair + 2) * ch * 4);
        std::vector<RunExtremes> runs(ch);
        uint32_t inRun = 0;
        double framesRead = 0;
        for (;;) {
            uint32_t got = 0;
            if (FAILED(m_source->Read(block, kReadFrames, &got)) || got == 0)
                break;
            pairs.clear();
            for (uint32_t f = 0; f < got;) {
                const uint32_t n = std::min(kFramesPerPair - inRun, got - f);
                for (size_t c = 0; c < ch; ++c)
                    runs[c].Scan(block.GetChannel(static_cast<int>(c), f), n);
                f += n;
                inRun += n;
                if (inRun == kFramesPerPair) {
                    for (const auto& run : runs)
                        Put16LE(pairs, run.Lowest());
                    for (const auto& run : runs)
                        Put16LE(pairs, run.Highest());
                    for (auto& run : runs)
                        run = RunExtremes{};
                    inRun = 0;
                }
            }
            if (!pairs.empty() && !peak.Write(pairs.data(), static_cast<uint32_t>(pairs.size()))) {
                failed = true;
                break;
            }
            framesRead += got;
            const auto blocks = static_cast<uint64_t>(std::ceil(framesRead / kBlockLength));
            if (blocks % kBlocksPerRead == 0)
                Tell([framesRead](CBWPeakFileCallback& callback) { callback.Progress(framesRead); });
            if (ShouldStop()) {
                cancelled = true;
                break;
            }
        }
    }
    const bool closed = peak.Close();
    (void)m_source->Close();
    if (cancelled || failed || !closed) {
        // A partial peak file would be taken as complete later: it goes.
        (void)std::remove(path.c_str());
        if (!cancelled)
            m_failed.store(true, std::memory_order_release);
        finish(1);
    } else {
        m_built.store(true, std::memory_order_release);
        finish(0);
    }
}

int CBWPeakFile::RawSamples(uint32_t first, uint32_t frames, int points, float* out)
{
    CWaveRead wave;
    if (!m_source || !wave.Open(m_source->GetFullPath()) || wave.GetFormat().bitsPerSample != 16)
        return 0;
    const uint32_t ch = wave.GetFormat().channels;
    const uint64_t offset = static_cast<uint64_t>(first) * ch * 2;
    if (offset > 0xFFFFFFFFu || !wave.Seek(static_cast<uint32_t>(offset)))
        return 0;
    const uint64_t total = std::min<uint64_t>(static_cast<uint64_t>(frames) * ch, static_cast<uint64_t>(points) * ch);
    uint8_t buffer[kBlockLength];
    uint64_t written = 0;
    while (written < total) {
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(sizeof buffer, (total - written) * 2));
        const uint32_t got = wave.Read(buffer, want);
        if (got < 2)
            break;
        for (uint32_t i = 0; i + 1 < got; i += 2)
            out[written++] = static_cast<float>(Le16(buffer + i)) / 32768.0f;
    }
    return static_cast<int>(written);
}

int CBWPeakFile::PeaksFromSound(uint32_t first, uint32_t frames, int points, float* out)
{
    CWaveRead wave;
    if (!m_source || !wave.Open(m_source->GetFullPath()) || wave.GetFormat().bitsPerSample != 16)
        return 0;
    const uint32_t ch = wave.GetFormat().channels;
    const uint64_t offset = static_cast<uint64_t>(first) * ch * 2;
    if (offset > 0xFFFFFFFFu || !wave.Seek(static_cast<uint32_t>(offset)))
        return 0;
    MinMaxWriter writer(static_cast<int>(ch), static_cast<uint32_t>(points), frames, out,
                        points * static_cast<int>(ch));
    std::vector<uint8_t> frame(ch * 2);
    uint8_t buffer[kBlockLength];
    uint32_t have = 0, at = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < ch; ++c) {
            if (at + 2 > have) {
                have = wave.Read(buffer, sizeof buffer - sizeof buffer % (2 * ch));
                at = 0;
                if (have < 2)
                    return writer.Written();
            }
            writer.Update(c, Le16(buffer + at));
            at += 2;
        }
        writer.Step();
    }
    return writer.Written();
}

int CBWPeakFile::PeaksFromPeakFile(uint32_t first, uint32_t frames, int points, float* out)
{
    const int channels = m_source ? m_source->GetChannelCount() : 0;
    if (channels <= 0)
        return 0;
    const auto ch = static_cast<uint32_t>(channels);
    const uint32_t n = frames / kFramesPerPeakFrame;
    CFileWrapper peak;
    if (!peak.Open(GetPath(), CFileWrapper::kAccessRead))
        return 0;
    const int64_t offset = static_cast<int64_t>(ch) * (first / kFramesPerPeakFrame) * 2;
    if (peak.Seek(offset, CFileWrapper::kBegin) != offset)
        return 0;
    MinMaxWriter writer(channels, static_cast<uint32_t>(points), n, out, points * channels);
    uint8_t buffer[kBlockLength];
    uint32_t have = 0, at = 0;
    for (uint32_t k = 0; k < n; ++k) {
        for (uint32_t c = 0; c < ch; ++c) {
            if (at + 2 > have) {
                have = peak.Read(buffer, sizeof buffer - sizeof buffer % (2 * ch));
                at = 0;
                if (have < 2)
                    return writer.Written();
            }
            writer.Update(c, Le16(buffer + at));
            at += 2;
        }
        writer.Step();
    }
    return writer.Written();
}

int CBWPeakFile::GetPeaks(double first, double end, int points, float* out)
{
    if (out == nullptr || points <= 0 || !(end >= first) || !(first >= 0) || !IsBuilt() || IsBuilding() ||
        end > 4294967295.0)
        return 0;
    const auto a = static_cast<uint32_t>(first);
    const auto frames = static_cast<uint32_t>(end) - a;
    if (frames == 0)
        return 0;
    if (frames < static_cast<uint32_t>(points))
        return RawSamples(a, frames, points, out);
    if (frames / kFramesPerPeakFrame < static_cast<uint32_t>(points))
        return PeaksFromSound(a, frames, points, out);
    return PeaksFromPeakFile(a, frames, points, out);
}
