#include "devrix/CMdEffect.h"

#include "devrix/MdTrace.h"
#include "dsd-engine/chain/CProcessProc.h"
#include "dsd-engine/mix/CDSDGainMixer.h"
#include "platform/sync/Thread.h"
#include "effects/chain/CEffectUnit.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/project/CLDProject.h"
#include "model/soundfiles/CBWSoundDirectory.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Frames of a track at the output rate: (end - start) x output rate / project rate.
int64_t OutputFrames(double start, double end, int32_t outRate, int32_t projectRate)
{
    if (projectRate <= 0 || end <= start)
        return 0;
    return static_cast<int64_t>(std::floor(std::llround(end - start) * static_cast<long double>(outRate) /
                                           projectRate));
}

// Samples on PCM full scale (1.0 either way): the decimator clips what lies beyond to it.
// |x| >= 1 is that test for both rails at once (NaN is on neither); eight at a time in
// two lanes of four, each lane counting down by one per sample on a rail.
int64_t CountOnFullScale(const float* samples, int32_t count)
{
    using Floats = float __attribute__((vector_size(16)));
    using Ints = int32_t __attribute__((vector_size(16)));
    const Ints magnitude = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    const Floats one = {1.0f, 1.0f, 1.0f, 1.0f};
    Ints lanes[2] = {};
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        for (int h = 0; h < 2; ++h) {
            Floats v;
            std::memcpy(&v, samples + i + 4 * h, sizeof v);
            lanes[h] += reinterpret_cast<Floats>(reinterpret_cast<Ints>(v) & magnitude) >= one;
        }
    }
    const Ints sum = lanes[0] + lanes[1];
    int64_t over = -(static_cast<int64_t>(sum[0]) + sum[1] + sum[2] + sum[3]);
    for (; i < count; ++i)
        over += std::fabs(samples[i]) >= 1.0f ? 1 : 0;
    return over;
}

// Little-endian samples of `width` bytes (2 or 3) that sit on the integer range's rails:
// the converter clipped them when it made integers itself.
int64_t CountOnRails(const uint8_t* bytes, int32_t count, int width)
{
    const int32_t top = width == 2 ? 0x7FFF : 0x7FFFFF;
    int64_t over = 0;
    for (int32_t i = 0; i < count; ++i, bytes += width) {
        int32_t v = bytes[0] | (bytes[1] << 8);
        if (width == 3)
            v |= bytes[2] << 16;
        const int32_t sign = 1 << (8 * width - 1);
        v = (v ^ sign) - sign;
        over += (v == top || v == -top - 1) ? 1 : 0;
    }
    return over;
}

bool IsRegistrationDatabaseError(HRESULT hr)
{
    const auto u = static_cast<uint32_t>(hr);
    return u == 0x80042004u || u == 0x80042005u || u == 0x80042006u || u == 0x80042015u;
}

} // namespace

CMdEffect::CMdEffect(CMdSongInfo& song, CMdNotifier& notifier, CMdRenderContext& context, platform::Clock& clock)
    : m_song(song), m_notifier(notifier), m_context(context), m_clock(clock)
{
}

CMdEffect::~CMdEffect()
{
    if (m_dsf.lock >= 0)
        (void)::close(m_dsf.lock);
}

HRESULT CMdEffect::InitObject()
{
    try {
        m_requantizer = std::make_unique<devrix::CMdRequantizer>(1, 2);
        m_file = std::make_unique<CMdWaveFileWriter>();
        m_converter = std::make_unique<CDsdAudioConverter>();
        if (!m_pauseEvent)
            m_pauseEvent = std::make_unique<platform::Event>(platform::EventReset::Manual, true);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CMdEffect::Reset()
{
    m_tqr = m_direct = m_extensible = m_register = false;
    m_stop = false;
    m_startTick = 0;
    m_progress = m_timeLeft = m_allProgress = m_allTimeLeft = 0;
    m_pauseTick = 0;
    m_clipped = 0;
}

bool CMdEffect::IsDsfOutput() const noexcept
{
    const int32_t f = m_song.GetFlags();
    return (f & (MD_TARGET_CDR | MD_TARGET_WAV)) == 0 && (f & (MD_TARGET_DSD | MD_TARGET_DSD_DISC)) != 0;
}

void CMdEffect::Stop() noexcept
{
    MdTrace(2, "CMdEffect::Stop");
    m_stop = true;
    m_stopEvent.Set();
    if (m_pauseEvent)
        m_pauseEvent->Set(); // a paused run ends too
    if (m_converter)
        m_converter->SetStopEvent();
}

void CMdEffect::Pause(bool pause)
{
    MdTrace(2, "CMdEffect::Pause");
    if (!m_pauseEvent)
        return;
    if (pause) {
        if (m_pauseEvent->IsSet()) {
            m_pauseTick = m_clock.NowMs();
            m_pauseEvent->Reset();
        }
    } else if (!m_pauseEvent->IsSet()) {
        m_startTick += m_clock.NowMs() - m_pauseTick.load();
        m_pauseEvent->Set();
    }
}

void CMdEffect::GetProgress(int32_t* progress, int32_t* timeLeft, int32_t* allProgress, int32_t* allTimeLeft) const
{
    *progress = m_progress;
    *timeLeft = m_timeLeft;
    *allProgress = m_allProgress;
    *allTimeLeft = m_allTimeLeft;
    MdTrace(2, "CMdEffect: Progress = %d, TimeLeft = %d, AllProgress = %d, AllTimeLeft = %d", *progress, *timeLeft,
            *allProgress, *allTimeLeft);
}

void CMdEffect::UpdateProgress(double position)
{
    const uint64_t now = m_clock.NowMs();
    const uint64_t start = m_startTick;
    const double elapsed = now > start ? static_cast<double>(now - start) : 0.0;
    uint64_t done = 0, total = 0;
    m_song.GetBytesBefore(position, &done, &total);
    const uint64_t before = m_song.GetBytesOfDiscsBefore();
    const uint64_t overallTotal = m_song.GetOverallBytes();
    const uint64_t overallDone = before + done;
    auto percent = [](uint64_t d, uint64_t t) { return t == 0 ? 0 : static_cast<int32_t>(d * 100 / t); };
    auto left = [elapsed](uint64_t d, uint64_t t) {
        if (d == 0 || t == 0)
            return 0;
        const double s = (static_cast<double>(t) / static_cast<double>(d) - 1.0) * elapsed / 1000.0;
        return s > 0 ? static_cast<int32_t>(s) : 0;
    };
    const int32_t old = m_progress;
    m_progress = percent(done, total);
    m_timeLeft = left(done, total);
    const uint64_t d = overallDone - before, t = overallTotal > before ? overallTotal - before : 0;
    m_allProgress = percent(d, t);
    m_allTimeLeft = left(d, t);
    if (m_progress != old)
        Notify(kMdCodeProgress);
}

void CMdEffect::Notify(int32_t code)
{
    CMdNotifyInfo info;
    info.kind = MdIsDiscTarget(m_song.GetFlags()) ? kMdNotifyDisc : kMdNotifyFiles;
    info.code = code;
    info.flags = m_song.GetFlags();
    (void)m_notifier.PostRecord(info);
}

HRESULT CMdEffect::Fail(int32_t code, HRESULT hr)
{
    m_notifier.SetLastError(code);
    return hr;
}

HRESULT CMdEffect::DoDdRegister()
{
    CMdTraceScope scope("CMdEffect::DoDdRegister");
    if (m_registrar == nullptr)
        return S_OK;
    const HRESULT hr = m_registrar->Register(m_song);
    if (FAILED(hr))
        return Fail(IsRegistrationDatabaseError(hr) ? kMdErrRegisterDatabase : kMdErrRegister, hr);
    return S_OK;
}

HRESULT CMdEffect::Play()
{
    m_playing = true;
    m_clipped = 0;
    Notify(kMdCodeStarted);
    m_stop = false;
    m_stopEvent.Reset();
    m_startTick = m_clock.NowMs();
    m_progress = m_timeLeft = m_allProgress = m_allTimeLeft = 0;
    m_pauseTick = 0;
    HRESULT hr = S_OK;
    try {
        hr = SetObjectSoundQuality();
        if (SUCCEEDED(hr) && m_song.GetTrackCount() == 0)
            hr = Fail(kMdErrNothing, E_FAIL);
        if (SUCCEEDED(hr))
            hr = RenderFiles();
    } catch (...) {
        hr = Fail(kMdErrSong, E_UNEXPECTED);
    }
    Finish();
    if (SUCCEEDED(hr) && !m_stop && m_register)
        hr = DoDdRegister();
    if (SUCCEEDED(hr)) {
        m_playing = false;
        Notify(m_stop ? kMdCodeStopped : kMdCodeFinished);
        return S_OK;
    }
    MdTrace(0, "CMdEffect::Play failed: 0x%08X, last error %d", static_cast<unsigned>(hr), m_notifier.GetLastError());
    AbortRoute();
    m_playing = false;
    if (m_stop) {
        Notify(kMdCodeStopped);
        return hr;
    }
    m_clock.Sleep(100);
    Notify(kMdCodeFailed);
    return hr;
}

void CMdEffect::WaitWhilePaused()
{
    if (m_pauseEvent)
        (void)m_pauseEvent->Wait(platform::kInfinite, m_clock);
}

void CMdEffect::WaitForRouteEnd(platform::Event& done)
{
    platform::Event* events[] = {&done, &m_stopEvent};
    (void)platform::WaitAny(events);
}

void CMdEffect::AfterBlock(double position)
{
    UpdateProgress(position);
    std::this_thread::yield();
}

void CMdEffect::SetupPcmFile(int32_t channels, int32_t bits, int32_t rate)
{
    m_outChannels = channels;
    m_fileBits = m_tqr ? 16 : bits;
    m_outRate = rate;
    m_file->SetFormat(channels, m_fileBits, rate);
    if (m_fileBits == 24 && channels <= 2)
        m_file->SetExtensible(m_extensible);
    if (m_tqr)
        (void)m_requantizer->SetFormat(channels, devrix::ReadRequantizerKind());
    if (m_tqr)
        m_wide.assign(static_cast<size_t>(channels) * 3 * kBlockFrames * 4, 0);
}

namespace {
// Bytes gathered before a write; room for one more block of six 24-bit channels.
constexpr size_t kWriteBatch = 256 * 1024;
constexpr size_t kPendingRoom = kWriteBatch + 6 * 3 * CMdEffect::kBlockFrames;
} // namespace

HRESULT CMdEffect::OpenFile(const std::string& path)
{
    // Whatever an abandoned file left gathered is not this file's.
    m_pendingSize = 0;
    if (m_pendingRoom < kPendingRoom) {
        m_pending = std::make_unique_for_overwrite<uint8_t[]>(kPendingRoom);
        m_pendingRoom = kPendingRoom;
    }
    if (FAILED(m_file->Open(path)))
        return Fail(kMdErrOpen, E_FAIL);
    m_song.RecordCreatedFile(path);
    return S_OK;
}

uint8_t* CMdEffect::ReserveBytes(size_t count, HRESULT* hr)
{
    *hr = S_OK;
    if (m_pendingSize + count > m_pendingRoom) {
        *hr = FlushPending();
        if (FAILED(*hr))
            return nullptr;
        if (count > m_pendingRoom) {
            m_pending = std::make_unique_for_overwrite<uint8_t[]>(count);
            m_pendingRoom = count;
        }
    }
    return m_pending.get() + m_pendingSize;
}

HRESULT CMdEffect::CommitBytes(size_t count)
{
    m_pendingSize += count;
    return m_pendingSize >= kWriteBatch ? FlushPending() : S_OK;
}

HRESULT CMdEffect::FlushPending()
{
    if (m_pendingSize == 0)
        return S_OK;
    const bool written = m_file->Write(m_pending.get(), static_cast<uint32_t>(m_pendingSize)) >= 0;
    m_pendingSize = 0;
    return written ? S_OK : Fail(kMdErrWrite, E_FAIL);
}

HRESULT CMdEffect::CloseFile()
{
    if (FAILED(FlushPending())) {
        m_file->Abandon();
        return E_FAIL;
    }
    int32_t seconds = 0;
    if (FAILED(m_file->Close(&seconds)))
        return Fail(kMdErrWrite, E_FAIL);
    return S_OK;
}

HRESULT CMdEffect::BeginDsfFile(const std::string& path, std::string* temp)
{
    const HRESULT hr = BeginDsfFile(path, m_dsf);
    if (SUCCEEDED(hr))
        *temp = m_dsf.temp;
    return hr;
}

HRESULT CMdEffect::BeginDsfFile(const std::string& path, SDsfPart& part)
{
    DropDsfFile(part);
    // The leftovers are the unlocked temporary files: a file of this run between its
    // creation and its lock is none, so the two happen under one lock.
    static std::mutex creating;
    std::lock_guard lock(creating);
    CMdWaveFileWriter::RemoveLeftovers(std::filesystem::path(path).parent_path().string());
    std::string name = path + ".partXXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    // mkostemp makes the file private; the finished file gets the mode of any new file.
    if (fd >= 0)
        (void)::fchmod(fd, 0666 & ~CMdWaveFileWriter::CurrentUmask());
    if (fd < 0) {
        MdTrace(0, "CMdEffect: cannot create %s: %s", name.c_str(), std::strerror(errno));
        return E_FAIL;
    }
    // The converter writes the file by its name; this descriptor only holds the lock.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    part.lock = fd;
    part.temp = name;
    return S_OK;
}

HRESULT CMdEffect::EndDsfFile(const std::string& path, HRESULT stopped) { return EndDsfFile(path, stopped, m_dsf); }

HRESULT CMdEffect::EndDsfFile(const std::string& path, HRESULT stopped, SDsfPart& part)
{
    if (m_stop) {
        DropDsfFile(part);
        return S_OK;
    }
    bool complete = SUCCEEDED(stopped);
    if (complete)
        complete = part.lock >= 0 && ::fsync(part.lock) == 0;
    if (!complete || std::rename(part.temp.c_str(), path.c_str()) != 0) {
        MdTrace(0, "CMdEffect: %s could not be completed", path.c_str());
        DropDsfFile(part);
        return Fail(kMdErrWrite, E_FAIL);
    }
    (void)::close(part.lock);
    part.lock = -1;
    part.temp.clear();
    m_song.RecordCreatedFile(path);
    return S_OK;
}

void CMdEffect::DropDsfFile() noexcept { DropDsfFile(m_dsf); }

void CMdEffect::DropDsfFile(SDsfPart& part) noexcept
{
    if (!part.temp.empty())
        (void)::unlink(part.temp.c_str());
    part.temp.clear();
    if (part.lock >= 0)
        (void)::close(part.lock);
    part.lock = -1;
}

HRESULT CMdEffect::MapChannels(CMtSampleData& in, CMtSampleData& out, uint32_t frames)
{
    const int inCh = in.GetChannelCount(), outCh = out.GetChannelCount();
    if (inCh == outCh) {
        for (int c = 0; c < inCh; ++c)
            std::memcpy(out.GetChannel(c), in.GetChannel(c), frames * sizeof(float));
        return out.SetFrameCount(frames);
    }
    if (m_context.surround == nullptr) {
        if (inCh != 1 || outCh != 2)
            return E_FAIL;
        // A mono song plays on both channels of a stereo output, as a mono disc does.
        std::memcpy(out.GetChannel(0), in.GetChannel(0), frames * sizeof(float));
        std::memcpy(out.GetChannel(1), in.GetChannel(0), frames * sizeof(float));
        return out.SetFrameCount(frames);
    }
    float* inputs[6] = {};
    float* outputs[6] = {};
    static thread_local std::vector<float> spare;
    if (spare.size() < static_cast<size_t>(frames) * 12)
        spare.assign(static_cast<size_t>(frames) * 12, 0.0f);
    for (int c = 0; c < 6; ++c) {
        inputs[c] = c < inCh ? in.GetChannel(c) : spare.data() + static_cast<size_t>(c) * frames;
        outputs[c] = c < outCh ? out.GetChannel(c) : spare.data() + static_cast<size_t>(6 + c) * frames;
    }
    for (int c = inCh; c < 6; ++c)
        std::fill_n(inputs[c], frames, 0.0f);
    int done = 0;
    if (FAILED(m_context.surround->Process(inputs, outputs, static_cast<int>(frames), &done)))
        return E_FAIL;
    return out.SetFrameCount(frames);
}

HRESULT CMdEffect::ConvertAndWrite(CMtSampleData& block, uint32_t frames)
{
    if (frames == 0)
        return S_OK;
    const int ch = block.GetChannelCount();
    const bool wide = m_fileBits == 24 || m_tqr;
    // One or two channels are written with dither; more channels without.
    const bool dither = ch == 1 || ch == 2;
    const uint32_t code = wide ? (dither ? 117u : 17u) : (dither ? 116u : 16u);
    const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(ch) * (wide ? 3 : 2);
    const size_t count = m_tqr ? bytes * 2 / 3 : bytes;
    HRESULT hr = S_OK;
    uint8_t* out = ReserveBytes(count, &hr);
    if (out == nullptr)
        return hr;
    // Without the requantizer the block converts straight into the gathered bytes.
    uint8_t* converted = out;
    if (m_tqr) {
        if (m_wide.size() < bytes)
            m_wide.resize(bytes);
        converted = m_wide.data();
    }
    const HRESULT converts = ch == 1 ? block.ToInteger(code, 0, 0, frames, converted)
                                     : block.ToIntegerInterleaved(code, 0, frames, converted);
    if (FAILED(converts)) {
        m_notifier.SetLastError(kMdErrSong);
        return Fail(kMdErrConversion, E_FAIL);
    }
    if (m_tqr && FAILED(m_requantizer->Process(m_wide.data(), out, static_cast<int32_t>(frames))))
        return Fail(kMdErrRequantizer, E_FAIL);
    return CommitBytes(count);
}

// ---------------------------------------------------------------- PCM projects

HRESULT CMdEffectPcm::InitObject()
{
    HRESULT hr = CMdEffect::InitObject();
    if (FAILED(hr))
        return hr;
    try {
        m_src = std::make_unique<CSampleRateConverter>();
        m_done = std::make_unique<platform::Event>(platform::EventReset::Manual, false);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CMdEffectPcm::SetObjectSoundQuality()
{
    CMdTraceScope scope("CMdEffectPcm::SetObjectSoundQuality");
    m_pauseEvent->Set();
    int32_t ch = 0, bits = 0, rate = 0;
    m_song.GetOutputSoundQuality(&ch, &bits, &rate);
    int32_t pch = 0, pbits = 0;
    m_song.GetOutputFormat(&pch, &pbits, &m_projectRate);
    if (IsCdr()) {
        ch = 2;
        bits = 16;
        rate = 44100;
    }
    m_resample = false;
    m_carry.clear();
    m_carryInput = 0;
    if (IsDsfOutput()) {
        m_outChannels = ch;
        m_outRate = 44100;
        if (ch < 1 || ch > 2 || FAILED(m_converter->Initialize(m_context.engine == nullptr)))
            return Fail(kMdErrSoundQuality, E_FAIL);
        m_converter->SetEvent(m_done.get());
    } else {
        if (ch <= 0 || (bits != 16 && bits != 24) || rate <= 0 || m_projectRate <= 0)
            return Fail(kMdErrSoundQuality, E_FAIL);
        SetupPcmFile(ch, bits, rate);
        if (rate != m_projectRate) {
            if (m_src->Setup(m_projectRate, rate, m_fileBits, ch, 0, static_cast<int>(kBlockFrames)) < 0)
                return Fail(kMdErrSoundQuality, E_FAIL);
            m_resample = true;
            const size_t room = static_cast<size_t>(std::max(m_src->GetMaxOutFrames(), 1) + 65536) * ch;
            m_interleavedIn.assign(static_cast<size_t>(kBlockFrames) * ch, 0.0f);
            m_interleavedOut.assign(room, 0.0f);
        }
    }
    CLDProject* project = m_song.GetProject();
    CMtManager* manager = project != nullptr ? project->GetManager() : nullptr;
    if (manager == nullptr || manager->GetSong() == nullptr)
        return Fail(kMdErrSong, E_POINTER);
    if (FAILED(manager->SetBufferSize(2, 65536)) || FAILED(manager->SetElementBufferSize(2, 65536)))
        return Fail(kMdErrSong, E_FAIL);
    // Every stage reached makes its room for long blocks before the first output block.
    CMtSampleData silence(6, 65536);
    if (silence.GetCapacity() < 65536 || FAILED(manager->PrepareEffectBuffers(5, 0, -1, silence)))
        return Fail(kMdErrSong, E_FAIL);
    const CMdTrackRecord* first = m_song.GetTrack(0);
    const double seek = MdIsDiscTarget(m_song.GetFlags()) && first != nullptr ? first->start : 0.0;
    // The files start at the master volume; playback alone rises from silence.
    manager->GetSong()->SettleMasterVolume();
    if (FAILED(manager->SeekSong(seek)) || FAILED(manager->BeginSongProcess()))
        return Fail(kMdErrSong, E_FAIL);
    m_songStarted = true;
    return S_OK;
}

HRESULT CMdEffectPcm::PlaySongFrom(double start)
{
    CMtManager* manager = m_song.GetProject()->GetManager();
    // A file joined to the previous one may have had its first frames rendered already.
    if (std::fabs(manager->GetSongPosition() - (start + static_cast<double>(m_carryInput))) < 1.0)
        return S_OK;
    m_carry.clear();
    m_carryInput = 0;
    // A playing song has already mixed its next blocks from where it stood: a seek alone
    // would leave them to be read first. The song stops, moves and starts again there.
    m_songStarted = false;
    (void)manager->EndSongProcess();
    HRESULT hr = manager->SeekSong(start);
    if (SUCCEEDED(hr))
        hr = manager->BeginSongProcess();
    if (FAILED(hr))
        return hr;
    m_songStarted = true;
    return S_OK;
}

void CMdEffectPcm::Finish()
{
    if (!m_songStarted)
        return;
    m_songStarted = false;
    if (CMtManager* manager = m_song.GetProject()->GetManager())
        (void)manager->EndSongProcess();
}

void CMdEffectPcm::AbortRoute()
{
    if (m_file)
        m_file->Abandon();
    if (m_converter && m_converter->GetRouteKind() != CDsdAudioConverter::eRouteNone)
        (void)m_converter->Stop(1);
    DropDsfFile();
}

HRESULT CMdEffectPcm::RenderFiles()
{
    const int32_t count = m_song.GetTrackCount();
    HRESULT hr = S_OK;
    for (int32_t i = 0; i < count && SUCCEEDED(hr) && !m_stop; ++i) {
        const CMdTrackRecord* track = m_song.GetTrack(i);
        std::string path;
        if (track == nullptr || FAILED(m_song.GetTrackFileName(i, &path)))
            return Fail(kMdErrOpen, E_FAIL);
        MdTrace(2, "OutputFile(%d): %s", i, path.c_str());
        MdTrace(2, "Title (%d): %s", i, track->title.c_str());
        MdTrace(2, "Artist(%d): %s", i, track->artist.c_str());
        MdTrace(2, "Genre (%d): %s", i, track->genre.c_str());
        CMtManager* manager = m_song.GetProject()->GetManager();
        if (FAILED(PlaySongFrom(track->start)))
            return Fail(kMdErrSong, E_FAIL);
        if (IsDsfOutput()) {
            TDsdConvPcms2Dsdf route;
            route.engine = m_context.engine;
            route.title = track->title;
            route.artist = track->artist;
            route.genre = track->genre;
            route.pcmRate = m_projectRate;
            route.duration = static_cast<int32_t>(OutputFrames(track->start, track->end, 44100, m_projectRate));
            m_done->Reset();
            if (FAILED(BeginDsfFile(path, &route.path)) ||
                FAILED(m_converter->Start(CDsdAudioConverter::eRoutePcms2Dsdf, route))) {
                DropDsfFile();
                return Fail(kMdErrOpen, E_FAIL);
            }
            hr = WriteSoundFileDsd(track->start, track->end);
            if (FAILED(hr)) {
                (void)m_converter->Stop(1);
                DropDsfFile();
                return hr;
            }
            hr = EndDsfFile(path, m_converter->Stop(m_stop ? 1 : 0));
            if (FAILED(hr))
                return hr;
        } else {
            hr = OpenFile(path);
            if (FAILED(hr))
                return hr;
            const CMdTrackRecord* next = i + 1 < count ? m_song.GetTrack(i + 1) : nullptr;
            hr = WriteSoundFile(track->start, track->end, next != nullptr && std::fabs(next->start - track->end) < 1.0);
            if (FAILED(hr)) {
                m_file->Abandon();
                return hr;
            }
            if (m_stop)
                m_file->Abandon();
            else
                hr = CloseFile();
        }
        UpdateProgress(manager->GetSongPosition());
    }
    return hr;
}

HRESULT CMdEffectPcm::Resample(CMtSampleData& block, uint32_t frames, bool last, CMtSampleData& out,
                               uint32_t* outFrames)
{
    const int ch = block.GetChannelCount();
    for (uint32_t f = 0; f < frames; ++f)
        for (int c = 0; c < ch; ++c)
            m_interleavedIn[static_cast<size_t>(f) * ch + c] = block.GetChannel(c)[f];
    int n = m_src->Process(static_cast<int>(frames), m_interleavedIn.data(), m_interleavedOut.data());
    if (n < 0)
        return E_FAIL;
    if (last) {
        const int tail = m_src->Flush(m_interleavedOut.data() + static_cast<size_t>(n) * ch);
        if (tail > 0)
            n += tail;
    }
    if (static_cast<uint32_t>(n) > out.GetCapacity() && FAILED(out.Allocate(ch, static_cast<uint32_t>(n))))
        return E_OUTOFMEMORY;
    for (int c = 0; c < ch; ++c) {
        float* dst = out.GetChannel(c);
        for (int f = 0; f < n; ++f)
            dst[f] = m_interleavedOut[static_cast<size_t>(f) * ch + c];
    }
    *outFrames = static_cast<uint32_t>(n);
    return out.SetFrameCount(static_cast<uint32_t>(n));
}

HRESULT CMdEffectPcm::WriteSoundFile(double start, double end, bool joinsNext)
{
    CMdTraceScope scope("CMdEffectPcm::WriteSoundFile");
    CMtManager* manager = m_song.GetProject()->GetManager();
    const int songCh = manager->GetSong()->GetChannelCount();
    const int64_t sourceFrames = std::llround(end - start);
    const int64_t due = OutputFrames(start, end, m_outRate, m_projectRate);
    CMtSampleData songBlock(songCh, kBlockFrames), outBlock(m_outChannels, kBlockFrames), resampled;
    if (songBlock.GetCapacity() < kBlockFrames || outBlock.GetCapacity() < kBlockFrames ||
        FAILED(resampled.Allocate(m_outChannels, static_cast<uint32_t>(m_interleavedOut.size() /
                                                                        std::max(1, m_outChannels)) + 1)))
        return Fail(kMdErrSong, E_OUTOFMEMORY);
    // Frames the converter gave for this file while the previous one was being finished:
    // with the tracks joined the converter runs on, so the join has no seam.
    int64_t written = 0;
    const HRESULT carried = WriteCarry(resampled, due, &written);
    if (FAILED(carried))
        return carried;
    int64_t rendered = m_carryInput;
    m_carryInput = 0;
    const double songLength = manager->GetSongLength();
    // A file joined to the next one takes song frames past its end until the converter
    // has given it every frame it is due (its delay); what it gives beyond is carried.
    const auto more = [&] { return rendered < sourceFrames || (m_resample && joinsNext && written < due); };
    while (more() && !m_stop) {
        WaitWhilePaused();
        if (m_stop)
            break;
        const auto n = static_cast<uint32_t>(
            rendered < sourceFrames ? std::min<int64_t>(kBlockFrames, sourceFrames - rendered) : kBlockFrames);
        uint32_t done = 0;
        const HRESULT hr = manager->ProcessSong(&songBlock, n, &done);
        if (FAILED(hr) && done == 0 && manager->GetSongPosition() <= songLength)
            return Fail(kMdErrSong, hr);
        // Past the song's end the track continues in silence.
        for (int c = 0; c < songCh; ++c)
            std::fill(songBlock.GetChannel(c) + std::min(done, n), songBlock.GetChannel(c) + n, 0.0f);
        (void)songBlock.SetFrameCount(n);
        rendered += n;
        if (FAILED(MapChannels(songBlock, outBlock, n)))
            return Fail(kMdErrSurround, E_FAIL);
        CMtSampleData* block = &outBlock;
        uint32_t frames = n;
        if (m_resample) {
            const bool last = rendered >= sourceFrames && !joinsNext;
            if (FAILED(Resample(outBlock, n, last, resampled, &frames))) {
                m_notifier.SetLastError(kMdErrSong);
                return Fail(kMdErrConversion, E_FAIL);
            }
            block = &resampled;
        }
        const auto take = static_cast<uint32_t>(std::min<int64_t>(frames, due - written));
        if (m_resample && joinsNext && take < frames)
            KeepCarry(*block, take, frames - take);
        const HRESULT w = ConvertAndWrite(*block, take);
        if (FAILED(w))
            return w;
        written += take;
        AfterBlock(start + static_cast<double>(std::min(rendered, sourceFrames)));
    }
    if (rendered > sourceFrames && joinsNext)
        m_carryInput = rendered - sourceFrames;
    // The resampler's delay leaves the last frames short; they are silence.
    while (!m_stop && written < due) {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(kBlockFrames, due - written));
        outBlock.Clear();
        (void)outBlock.SetFrameCount(n);
        const HRESULT w = ConvertAndWrite(outBlock, n);
        if (FAILED(w))
            return w;
        written += n;
    }
    return S_OK;
}

void CMdEffectPcm::KeepCarry(CMtSampleData& block, uint32_t from, uint32_t frames)
{
    const int ch = block.GetChannelCount();
    for (uint32_t f = from; f < from + frames; ++f)
        for (int c = 0; c < ch; ++c)
            m_carry.push_back(block.GetChannel(c)[f]);
}

HRESULT CMdEffectPcm::WriteCarry(CMtSampleData& room, int64_t due, int64_t* written)
{
    const int ch = std::max(1, m_outChannels);
    const auto carried = static_cast<int64_t>(m_carry.size() / static_cast<size_t>(ch));
    const auto n = static_cast<uint32_t>(std::min<int64_t>(carried, due));
    if (n == 0) {
        m_carry.clear();
        return S_OK;
    }
    if (n > room.GetCapacity() && FAILED(room.Allocate(ch, n)))
        return Fail(kMdErrSong, E_OUTOFMEMORY);
    for (uint32_t f = 0; f < n; ++f)
        for (int c = 0; c < ch; ++c)
            room.GetChannel(c)[f] = m_carry[static_cast<size_t>(f) * ch + c];
    (void)room.SetFrameCount(n);
    m_carry.erase(m_carry.begin(), m_carry.begin() + static_cast<ptrdiff_t>(n) * ch);
    const HRESULT w = ConvertAndWrite(room, n);
    if (FAILED(w))
        return w;
    *written = n;
    return S_OK;
}

HRESULT CMdEffectPcm::WriteSoundFileDsd(double start, double end)
{
    CMdTraceScope scope("CMdEffectPcm::WriteSoundFileDsd");
    CMtManager* manager = m_song.GetProject()->GetManager();
    const int songCh = manager->GetSong()->GetChannelCount();
    const int64_t sourceFrames = std::llround(end - start);
    CMtSampleData songBlock(songCh, kBlockFrames), outBlock(m_outChannels, kBlockFrames);
    int64_t rendered = 0;
    const double songLength = manager->GetSongLength();
    while (rendered < sourceFrames && !m_stop) {
        WaitWhilePaused();
        const auto n = static_cast<uint32_t>(std::min<int64_t>(kBlockFrames, sourceFrames - rendered));
        uint32_t done = 0;
        const HRESULT hr = manager->ProcessSong(&songBlock, n, &done);
        if (FAILED(hr) && done == 0 && manager->GetSongPosition() <= songLength)
            return Fail(kMdErrSong, hr);
        for (int c = 0; c < songCh; ++c)
            std::fill(songBlock.GetChannel(c) + std::min(done, n), songBlock.GetChannel(c) + n, 0.0f);
        (void)songBlock.SetFrameCount(n);
        rendered += n;
        if (FAILED(MapChannels(songBlock, outBlock, n)))
            return Fail(kMdErrSurround, E_FAIL);
        float* planes[2] = {outBlock.GetChannel(0), m_outChannels > 1 ? outBlock.GetChannel(1) : nullptr};
        const HRESULT w = m_converter->WritePcmFloat(planes, m_outChannels, static_cast<int32_t>(n));
        if (FAILED(w))
            return Fail(kMdErrConversion, w);
        AfterBlock(start + static_cast<double>(rendered));
    }
    // The input has ended: the modulator's last pull returns what is there.
    m_converter->SetStopEvent();
    WaitForRouteEnd(*m_done);
    return S_OK;
}

// ---------------------------------------------------------------- DSD projects

HRESULT CMdEffectDsd::InitObject()
{
    HRESULT hr = CMdEffect::InitObject();
    if (FAILED(hr))
        return hr;
    try {
        m_donePcm = std::make_unique<platform::Event>(platform::EventReset::Manual, false);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CMdEffectDsd::SetObjectSoundQuality()
{
    CMdTraceScope scope("CMdEffectDsd::SetObjectSoundQuality");
    m_pauseEvent->Set();
    m_projectRate = 44100;
    int32_t ch = 0, bits = 0, rate = 0;
    m_song.GetOutputSoundQuality(&ch, &bits, &rate);
    if (IsCdr()) {
        ch = 2;
        bits = 16;
        rate = 44100;
    }
    if (!IsDsfOutput()) {
        // The converter gives two channels; other counts go through the surround unit.
        if (ch <= 0 || ch > 6 || (bits != 16 && bits != 24) || rate <= 0)
            return Fail(kMdErrSoundQuality, E_FAIL);
        if (m_direct && ch != 2) {
            MdTrace(2, "CMdEffectDsd: direct path gives two channels, float path taken for %d", ch);
            m_direct = false;
        }
        // The converter's decimating path delivers integers at 44.1 kHz only.
        if (m_direct && (rate != 44100 || m_tqr)) {
            MdTrace(2, "CMdEffectDsd: direct path not available at %d Hz, float path taken", rate);
            m_direct = false;
        }
        SetupPcmFile(ch, bits, rate);
        if (bits == 24 && !m_tqr)
            m_file->SetExtensible(m_extensible);
    }
    if (FAILED(m_converter->Initialize(m_context.engine == nullptr)))
        return Fail(kMdErrSoundQuality, E_FAIL);
    CLDProject* project = m_song.GetProject();
    if (project == nullptr || project->GetManager() == nullptr || project->GetManager()->GetSong() == nullptr)
        return Fail(kMdErrSong, E_POINTER);
    return S_OK;
}

void CMdEffectDsd::AbortRoute()
{
    if (m_file)
        m_file->Abandon();
    if (m_converter && m_converter->GetRouteKind() != CDsdAudioConverter::eRouteNone)
        (void)m_converter->Stop(0);
    DropDsfFile();
}

HRESULT CMdEffectDsd::GetParams(CLDProject& project, double start, double end, CProcessProc* engine,
                                TDsdConvDsdt2Pcms* route)
{
    CMtManager* manager = project.GetManager();
    CMtSong* song = manager != nullptr ? manager->GetSong() : nullptr;
    if (song == nullptr)
        return E_FAIL;
    CMtSoundElement* segment = nullptr;
    bool holds = false;
    for (int t = 0; t < song->GetEditTrackCount() && !holds; ++t) {
        CMtEditTrack* track = song->GetEditTrack(t);
        for (int e = 0; track != nullptr && e < track->GetElementCount() && !holds; ++e) {
            segment = track->GetElement(e);
            holds = segment != nullptr && segment->GetStart() <= start && end <= segment->GetEnd();
        }
    }
    if (segment == nullptr)
        return E_FAIL;
    const double lead = start - segment->GetStart();
    const double tail = segment->GetEnd() - end;
    if (lead < 0 || tail < 0)
        return E_FAIL;
    CMtSoundSource* source = segment->GetSoundSource();
    std::string name;
    if (source == nullptr || FAILED(source->GetPlayFileName(name)) || name.empty())
        return E_FAIL;
    if (name.find('/') == std::string::npos) {
        CBWSoundDirectory* directory = project.GetSoundDirectory();
        name = CLDProject::CombinePath(directory != nullptr && !directory->Path().empty() ? directory->Path() : project.GetFolder(), name);
    }
    route->engine = engine;
    route->path = name;
    route->start = static_cast<int32_t>(std::llround(segment->GetMediaStart() + lead));
    route->duration = static_cast<int32_t>(std::llround(end - start));
    route->fadeInCurve = lead == 0 ? segment->GetFadeInCurve() : 0;
    route->fadeInLength = lead == 0 ? static_cast<int32_t>(std::llround(segment->GetFadeIn())) : 0;
    route->fadeOutCurve = tail == 0 ? segment->GetFadeOutCurve() : 0;
    route->fadeOutLength = tail == 0 ? static_cast<int32_t>(std::llround(segment->GetFadeOut())) : 0;
    route->masterGain = static_cast<float>(manager->GetSongGain());
    route->startReference = -1;
    return S_OK;
}

HRESULT CMdEffectDsd::RenderFiles()
{
    if (IsDsfOutput())
        return RenderDsfFiles();
    const int32_t count = m_song.GetTrackCount();
    HRESULT hr = S_OK;
    for (int32_t i = 0; i < count && SUCCEEDED(hr) && !m_stop; ++i) {
        const CMdTrackRecord* track = m_song.GetTrack(i);
        TDsdConvDsdt2Pcms route;
        if (track == nullptr || FAILED(GetParams(*m_song.GetProject(), track->start, track->end, m_context.engine, &route)))
            return E_FAIL;
        std::string path;
        if (FAILED(m_song.GetTrackFileName(i, &path)))
            return Fail(kMdErrOpen, E_FAIL);
        MdTrace(2, "OutputFile(%d): %s", i, path.c_str());
        route.pcmRate = m_outRate;
        route.pcmWidth = m_direct ? m_fileBits : 0;
        if (FAILED(BringRouteEngineToRest()))
            return Fail(kMdErrSoundQuality, E_FAIL);
        m_donePcm->Reset();
        m_converter->SetEvent(m_donePcm.get());
        if (FAILED(m_converter->Start(CDsdAudioConverter::eRouteDsdt2Pcms, route)))
            return Fail(kMdErrOpen, E_FAIL);
        hr = OpenFile(path);
        if (SUCCEEDED(hr))
            hr = WriteSoundFile(route, track->start, track->end);
        if (FAILED(hr))
            m_file->Abandon();
        else if (m_stop)
            m_file->Abandon();
        else
            hr = CloseFile();
        if (FAILED(hr)) {
            (void)m_converter->Stop(1);
            return hr;
        }
        (void)m_converter->Stop(m_stop ? 1 : 0);
        UpdateProgress(track->end);
    }
    return hr;
}

HRESULT CMdEffectDsd::BringRouteEngineToRest()
{
    CProcessProc* engine = m_context.engine;
    if (engine == nullptr) {
        // The converter's own engine: a fresh one for every route.
        (void)m_converter->Uninitialize();
        return m_converter->Initialize(true);
    }
    // The host's engine: its mixer is set back as an engine of its own starts it (gains,
    // faders and mutes at unity, no fades, the re-modulators cleared). The route only
    // clears what it sets again, and its faders glide from where they stood, so the last
    // route's or the player's levels would shape the track's first second.
    CDSDGainMixer* mixer = engine->GetDSDGainMixer(0);
    if (mixer == nullptr || !engine->LockProcess())
        return E_FAIL;
    const bool rest = mixer->Initialize(mixer->GetPacketSize(), mixer->GetFs(), mixer->IsDSDMode());
    (void)engine->UnlockProcess();
    return rest ? S_OK : E_FAIL;
}

HRESULT CMdEffectDsd::GetDsfParams(CLDProject& project, double start, double end, TDsdConvDsdt2Dsdf* route)
{
    TDsdConvDsdt2Pcms params;
    const HRESULT hr = GetParams(project, start, end, nullptr, &params);
    if (FAILED(hr))
        return hr;
    route->engine = nullptr;
    route->path = params.path;
    route->startReference = params.startReference;
    route->start = params.start;
    route->duration = params.duration;
    route->fadeInCurve = params.fadeInCurve;
    route->fadeInLength = params.fadeInLength;
    route->fadeOutCurve = params.fadeOutCurve;
    route->fadeOutLength = params.fadeOutLength;
    route->masterGain = params.masterGain;
    return S_OK;
}

namespace {

// One track of a DSF run: what the run's thread sets up, what a worker gives back.
struct DsfTrack {
    TDsdConvDsdt2Dsdf route;
    std::string path;    // the finished file's name
    double start = 0, end = 0;
    int32_t error = 0;   // the worker's failure code (0: none)
    std::string why;     // what was thrown at the worker, when something was
    HRESULT stopped = S_OK; // the converter's stop result
    bool done = false;   // the worker has left it
};

// The text of the exception being handled (inside a catch).
std::string ThrownText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown exception";
    }
}

} // namespace

HRESULT CMdEffectDsd::RenderDsfFiles()
{
    // The tracks' routes, up to the first that has none: the run fails there, after
    // the files before it, as a run of one track after another does.
    std::vector<DsfTrack> tracks;
    HRESULT setup = S_OK;
    for (int32_t i = 0; i < m_song.GetTrackCount(); ++i) {
        const CMdTrackRecord* track = m_song.GetTrack(i);
        DsfTrack t;
        // The same run of the song, into a DSF file with the track's tags. Every route
        // has an engine of its own (the converter's), never the host's one.
        if (track == nullptr || FAILED(GetDsfParams(*m_song.GetProject(), track->start, track->end, &t.route))) {
            setup = E_FAIL;
            break;
        }
        if (FAILED(m_song.GetTrackFileName(i, &t.path))) {
            setup = Fail(kMdErrOpen, E_FAIL);
            break;
        }
        MdTrace(2, "OutputFile(%d): %s", i, t.path.c_str());
        MdTrace(2, "Title (%d): %s", i, track->title.c_str());
        MdTrace(2, "Artist(%d): %s", i, track->artist.c_str());
        MdTrace(2, "Genre (%d): %s", i, track->genre.c_str());
        t.route.title = track->title;
        t.route.artist = track->artist;
        t.route.genre = track->genre;
        t.start = track->start;
        t.end = track->end;
        tracks.push_back(std::move(t));
    }
    const size_t count = tracks.size();
    std::vector<SDsfPart> parts(count);
    std::vector<std::atomic<CDsdAudioConverter*>> running(count);
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<size_t> next{0};
    std::atomic<bool> abort{false};
    platform::Event abortEvent(platform::EventReset::Manual);

    // A worker renders the next track not taken, one after another. Each track has a
    // converter and an engine of its own: an engine that ran a route before keeps what
    // the route left in its units (the mixer's faders glide on from the last route's
    // level), so a track's bits would depend on what was rendered before it.
    const auto work = [&] {
        for (;;) {
            WaitWhilePaused();
            const size_t i = next.fetch_add(1);
            if (i >= count)
                break;
            DsfTrack& t = tracks[i];
            int32_t error = 0;
            HRESULT stopped = S_OK;
            std::string why;
            std::optional<platform::Event> done; // outlives the converter that sets it
            std::optional<CDsdAudioConverter> converter;
            try {
                if (m_context.dsfTrackTaken)
                    m_context.dsfTrackTaken(i);
                done.emplace(platform::EventReset::Manual);
                converter.emplace();
                if (m_stop || abort) {
                    error = -1;
                } else if (FAILED(converter->Initialize(true))) {
                    error = kMdErrSoundQuality;
                } else if (FAILED(BeginDsfFile(t.path, parts[i]))) {
                    error = kMdErrOpen;
                } else {
                    t.route.outputPath = parts[i].temp;
                    converter->SetEvent(&*done);
                    if (FAILED(converter->Start(CDsdAudioConverter::eRouteDsdt2Dsdf, t.route))) {
                        error = kMdErrOpen;
                    } else {
                        running[i].store(&*converter);
                        platform::Event* events[] = {&*done, &m_stopEvent, &abortEvent};
                        (void)platform::WaitAny(events);
                        stopped = converter->Stop(m_stop || abort ? 1 : 0);
                    }
                }
            } catch (...) {
                // Thrown at this track's worker: the track fails (its part goes when the
                // run's thread reaches it) and the run ends with it, in its track order.
                {
                    std::lock_guard guard(lock);
                    running[i].store(nullptr);
                }
                why = ThrownText();
                error = kMdErrWrite;
                if (converter && converter->GetRouteKind() != CDsdAudioConverter::eRouteNone)
                    (void)converter->Stop(1);
            }
            {
                // The run's thread reads the converter's position under the lock only.
                std::lock_guard guard(lock);
                running[i].store(nullptr);
                t.error = error;
                t.why = std::move(why);
                t.stopped = stopped;
                t.done = true;
            }
            changed.notify_all();
        }
    };
    const size_t workers = std::min<size_t>(count, static_cast<size_t>(platform::UsableProcessors()));
    std::vector<platform::Thread> threads;
    // However the run's thread leaves (its end, or an exception unwinding it), the
    // workers end before the tracks they work on, and the files not named go: no part
    // file stays behind, open or locked.
    struct RunEnd {
        std::function<void()> end;
        ~RunEnd() { end(); }
    } runEnd{[&] {
        abort = true;
        abortEvent.Set();
        for (platform::Thread& thread : threads)
            thread.Join();
        for (SDsfPart& part : parts)
            DropDsfFile(part);
    }};
    for (size_t w = 0; w < workers; ++w) {
        try {
            threads.push_back(platform::StartThread(work, platform::ThreadPriority::Normal, "DsfTrack"));
        } catch (...) {
            break; // the tracks go to the workers there are
        }
        if (!threads.back().Joinable()) {
            threads.pop_back();
            break;
        }
    }
    if (threads.empty() && count > 0)
        work(); // no thread to be had: the run's own thread renders them

    // Under the lock: the run's progress is the frames rendered over all tracks, as the
    // position in the song at which one track after another would have rendered as many.
    // The bar only moves on: a track done but not yet named counts whole.
    int64_t shown = 0;
    const auto progress = [&](size_t from) {
        int64_t rendered = 0;
        for (size_t i = 0; i < count; ++i) {
            const auto frames = static_cast<int64_t>(tracks[i].route.duration);
            if (i < from || tracks[i].done) {
                rendered += frames;
                continue;
            }
            int32_t position = 0;
            CDsdAudioConverter* converter = running[i].load();
            if (converter != nullptr && SUCCEEDED(converter->GetPosition(&position)))
                rendered += std::clamp<int64_t>(position - tracks[i].route.start, 0, frames);
        }
        if (rendered <= shown)
            return;
        shown = rendered;
        int64_t left = rendered;
        for (size_t i = 0; i < count; ++i) {
            const auto frames = static_cast<int64_t>(tracks[i].route.duration);
            if (left <= frames || i + 1 == count) {
                UpdateProgress(tracks[i].start + static_cast<double>(std::min(left, frames)));
                return;
            }
            left -= frames;
        }
    };

    HRESULT hr = S_OK;
    for (size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        {
            std::unique_lock guard(lock);
            // The wait ends when the track is done; meanwhile the bar moves a few times a
            // second (under the lock, which keeps the running tracks' converters alive).
            while (!tracks[i].done) {
                progress(i);
                (void)changed.wait_for(guard, std::chrono::milliseconds(100), [&] { return tracks[i].done; });
            }
        }
        const DsfTrack& t = tracks[i];
        if (m_stop)
            break;
        if (t.error > 0) {
            if (!t.why.empty())
                MdTrace(0, "CMdEffectDsd: %s could not be written: %s", t.path.c_str(), t.why.c_str());
            DropDsfFile(parts[i]);
            hr = Fail(t.error, E_FAIL);
        } else if (FAILED(hr = EndDsfFile(t.path, t.stopped, parts[i]))) {
            MdTrace(0, "CMdEffectDsd: track %d could not be completed", static_cast<int>(i));
        } else {
            std::lock_guard guard(lock);
            progress(i + 1);
        }
        if (FAILED(hr)) {
            // The tracks after a failed one are no result: their workers end now.
            abort = true;
            abortEvent.Set();
        }
    }
    // The files not named (a stopped or failed run's) go as the run ends.
    return SUCCEEDED(hr) ? setup : hr;
}

HRESULT CMdEffectDsd::WriteSoundFile(const TDsdConvDsdt2Pcms& /*route*/, double start, double end)
{
    CMdTraceScope scope("CMdEffectDsd::WriteSoundFile");
    const int64_t total = OutputFrames(start, end, m_outRate, 44100);
    const int s = m_direct ? (m_fileBits == 16 ? 2 : m_fileBits == 24 ? 3 : 1) : 1;
    // With as many output channels as the song's, the converter fills the output block
    // itself: the channel map would only copy it.
    const bool mapped = !m_direct && m_outChannels != 2;
    // The chunked route's rings take far larger reads: a few hand-overs a second instead
    // of one every 2000 frames, each waiting on the other thread's wake-up.
    const uint32_t blockFrames = !m_direct && !mapped && m_converter->IsChunkedRoute()
                                     ? static_cast<uint32_t>(CDsdAudioConverter::kChunkedReadFrames)
                                     : kBlockFrames;
    CMtSampleData block(2, mapped ? kBlockFrames : 0), outBlock(m_outChannels, m_direct ? 0 : blockFrames);
    CMtSampleData& read = mapped ? block : outBlock;
    std::vector<uint8_t> bytePlanes[2];
    if (m_direct) {
        bytePlanes[0].assign(static_cast<size_t>(s) * kBlockFrames, 0);
        bytePlanes[1].assign(static_cast<size_t>(s) * kBlockFrames, 0);
    }
    int64_t written = 0;
    while (!m_stop && written < total) {
        WaitWhilePaused();
        if (m_stop)
            break;
        int32_t position = 0;
        (void)m_converter->GetPosition(&position);
        const auto want = static_cast<int32_t>(std::min<int64_t>(blockFrames, total - written));
        int32_t frames = 0;
        if (m_direct) {
            unsigned char* planes[2] = {bytePlanes[0].data(), bytePlanes[1].data()};
            int32_t bytes = want * s;
            if (FAILED(m_converter->ReadPcmInt(planes, 2, &bytes)))
                return Fail(kMdErrConversion, E_FAIL);
            frames = bytes / s;
            if (frames > 0) {
                m_clipped += CountOnRails(bytePlanes[0].data(), frames, s) + CountOnRails(bytePlanes[1].data(), frames, s);
                const size_t count = static_cast<size_t>(frames) * 2 * s;
                HRESULT w = S_OK;
                uint8_t* interleaved = ReserveBytes(count, &w);
                if (interleaved == nullptr)
                    return w;
                for (int32_t f = 0; f < frames; ++f) {
                    std::memcpy(interleaved + static_cast<size_t>(f) * 2 * s, &bytePlanes[0][static_cast<size_t>(f) * s], s);
                    std::memcpy(interleaved + static_cast<size_t>(f) * 2 * s + s, &bytePlanes[1][static_cast<size_t>(f) * s], s);
                }
                w = CommitBytes(count);
                if (FAILED(w))
                    return w;
            }
        } else {
            float* planes[2] = {read.GetChannel(0), read.GetChannel(1)};
            frames = want;
            if (FAILED(m_converter->ReadPcmFloat(planes, 2, &frames)))
                return Fail(kMdErrConversion, E_FAIL);
            if (frames > 0) {
                m_clipped += CountOnFullScale(planes[0], frames) + CountOnFullScale(planes[1], frames);
                (void)read.SetFrameCount(static_cast<uint32_t>(frames));
                if (mapped && FAILED(MapChannels(block, outBlock, static_cast<uint32_t>(frames))))
                    return Fail(kMdErrSurround, E_FAIL);
                const HRESULT w = ConvertAndWrite(outBlock, static_cast<uint32_t>(frames));
                if (FAILED(w))
                    return w;
            }
        }
        if (frames <= 0)
            break;
        written += frames;
        AfterBlock(start + static_cast<double>(written) * 44100.0 / m_outRate);
    }
    if (!m_stop && written < total)
        return Fail(kMdErrConversion, E_FAIL); // the route ended short: a short file is no result
    WaitForRouteEnd(*m_donePcm);
    return S_OK;
}
