#include "driver-modules/directsound/CBWDsDevice.h"

#include "driver-modules/directsound/DsSampleCodec.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace drivermodules::ds {

namespace {

snd_pcm_format_t AlsaFormat(int32_t bits) noexcept
{
    switch (bits) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    default: return SND_PCM_FORMAT_UNKNOWN;
    }
}

constexpr int kMaxPollFds = 16;
// A running stream that has neither room nor data for this long has stopped (a sound
// server that no longer runs its client, a device gone without an error): the host hears
// of a device error, so a take ends with what it has, where it would wait for ever.
constexpr int kStallMs = 10000;

} // namespace

CBWDsStreamThread::~CBWDsStreamThread()
{
    Stop();
    CloseStopSignal();
}

bool CBWDsStreamThread::CreateStopSignal()
{
    CloseStopSignal();
    m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return m_stopFd >= 0;
}

void CBWDsStreamThread::CloseStopSignal()
{
    if (m_stopFd >= 0) {
        ::close(m_stopFd);
        m_stopFd = -1;
    }
}

void CBWDsStreamThread::Start(std::function<void()> body)
{
    if (m_stopFd < 0 || m_thread.Joinable())
        return;
    uint64_t drain = 0;
    while (::read(m_stopFd, &drain, sizeof drain) > 0) {
    }
    m_thread = platform::StartThread(std::move(body), platform::ThreadPriority::Highest, ThreadName());
}

void CBWDsStreamThread::Stop()
{
    if (!m_thread.Joinable())
        return;
    const uint64_t one = 1;
    (void)!::write(m_stopFd, &one, sizeof one);
    m_thread.Join();
}

bool CBWDsStreamThread::StopRequested() const noexcept
{
    struct pollfd stop = {m_stopFd, POLLIN, 0};
    return ::poll(&stop, 1, 0) > 0;
}

long CBWDsRenderThread::MoveBlock(snd_pcm_t* pcm, unsigned char* block, long frames, int32_t bytes,
                                  DsBlockCallback callback, void* context)
{
    callback(context, block, bytes);
    return snd_pcm_writei(pcm, block, static_cast<snd_pcm_uframes_t>(frames));
}

long CBWDsCaptureThread::MoveBlock(snd_pcm_t* pcm, unsigned char* block, long frames, int32_t bytes,
                                   DsBlockCallback callback, void* context)
{
    const snd_pcm_sframes_t n = snd_pcm_readi(pcm, block, static_cast<snd_pcm_uframes_t>(frames));
    if (n == frames)
        callback(context, block, bytes);
    return n;
}

CBWDsDevice::CBWDsDevice(bool render)
    : m_render(render),
      m_streamThread(render ? std::unique_ptr<CBWDsStreamThread>(std::make_unique<CBWDsRenderThread>())
                            : std::make_unique<CBWDsCaptureThread>())
{
}

CBWDsDevice::~CBWDsDevice()
{
    Close();
}

bool CBWDsDevice::Open(const std::string& pcm, const DsOpenFormat& format, int32_t blockBytes, int32_t blocks,
                       DsBlockCallback callback, void* context, DriverNotifyCallback notify, void* notifyContext)
{
    Close();
    const snd_pcm_format_t alsaFormat = AlsaFormat(format.bits);
    if (alsaFormat == SND_PCM_FORMAT_UNKNOWN || format.channels <= 0 || format.rate <= 0 || blocks <= 0 ||
        format.BlockAlign() <= 0 || blockBytes < format.BlockAlign())
        return false;
    m_format = format;
    m_blockFrames = blockBytes / format.BlockAlign();
    m_blockBytes = m_blockFrames * format.BlockAlign();
    m_blocks = blocks;
    m_callback = callback;
    m_context = context;
    m_notify = notify;
    m_notifyContext = notifyContext;

    snd_pcm_t* handle = nullptr;
    if (snd_pcm_open(&handle, pcm.c_str(), m_render ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE,
                     SND_PCM_NONBLOCK) < 0)
        return false;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(m_blockFrames);
    unsigned int periods = static_cast<unsigned int>(blocks);
    snd_pcm_uframes_t bufferFrames = period * periods;
    snd_pcm_uframes_t boundary = 0;
    int dir = 0;
    const bool ok = snd_pcm_hw_params_any(handle, hw) >= 0 &&
                    snd_pcm_hw_params_set_access(handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
                    snd_pcm_hw_params_set_format(handle, hw, alsaFormat) >= 0 &&
                    snd_pcm_hw_params_set_channels(handle, hw, static_cast<unsigned>(format.channels)) >= 0 &&
                    snd_pcm_hw_params_set_rate(handle, hw, static_cast<unsigned>(format.rate), 0) >= 0 &&
                    snd_pcm_hw_params_set_period_size_near(handle, hw, &period, &dir) >= 0 &&
                    snd_pcm_hw_params_set_periods_near(handle, hw, &periods, &dir) >= 0 &&
                    snd_pcm_hw_params_set_buffer_size_near(handle, hw, &bufferFrames) >= 0 &&
                    snd_pcm_hw_params(handle, hw) >= 0 && snd_pcm_sw_params_current(handle, sw) >= 0 &&
                    snd_pcm_sw_params_get_boundary(sw, &boundary) >= 0 &&
                    // The thread starts the PCM itself, after the ring holds silence.
                    snd_pcm_sw_params_set_start_threshold(handle, sw, boundary) >= 0 &&
                    snd_pcm_sw_params_set_avail_min(handle, sw, static_cast<snd_pcm_uframes_t>(m_blockFrames)) >= 0 &&
                    snd_pcm_sw_params(handle, sw) >= 0 && snd_pcm_prepare(handle) >= 0;
    if (!ok) {
        snd_pcm_close(handle);
        return false;
    }
    m_pcm = handle;
    snd_pcm_hw_params_get_buffer_size(hw, &m_ringFrames);
    m_ringPrimed = false;
    m_block.assign(static_cast<size_t>(m_blockBytes), DsSilenceByte(format.bits));
    if (m_render)
        FillRingWithSilence();
    if (!m_streamThread->CreateStopSignal()) {
        Close();
        return false;
    }
    m_xruns = 0;
    m_blocksDone = 0;
    return true;
}

void CBWDsDevice::Start()
{
    if (m_pcm == nullptr)
        return;
    m_streamThread->Start([this] { Run(); });
}

void CBWDsDevice::Stop()
{
    m_streamThread->Stop();
}

void CBWDsDevice::Close()
{
    Stop();
    if (m_pcm != nullptr) {
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    m_streamThread->CloseStopSignal();
}

void CBWDsDevice::FillRingWithSilence()
{
    // At most one ring: some PCMs (the null device) report room without end.
    std::memset(m_block.data(), DsSilenceByte(m_format.bits), m_block.size());
    for (snd_pcm_uframes_t written = 0; written + static_cast<snd_pcm_uframes_t>(m_blockFrames) <= m_ringFrames;) {
        const snd_pcm_sframes_t room = snd_pcm_avail_update(m_pcm);
        if (room < m_blockFrames)
            break;
        const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, m_block.data(), static_cast<snd_pcm_uframes_t>(m_blockFrames));
        if (n <= 0)
            break;
        written += static_cast<snd_pcm_uframes_t>(n);
    }
    m_ringPrimed = true;
}

void CBWDsDevice::WaitBlocks(int64_t count) const noexcept
{
    for (int64_t seen = m_blocksDone.load(); seen < count; seen = m_blocksDone.load())
        m_blocksDone.wait(seen);
}

void CBWDsDevice::Notify(uint32_t code)
{
    if (m_notify != nullptr)
        m_notify(m_notifyContext, code, 0);
}

bool CBWDsDevice::Recover(long error)
{
    if (error == -EAGAIN)
        return true;
    if (error == -EPIPE || error == -ESTRPIPE)
        m_xruns.fetch_add(1);
    // An over- or underrun (or an interrupted call) that the stream recovers from is a
    // gap in the sound, as a late refill of a DirectSound ring is, and no error of the
    // device: telling the host would end a take that can go on.
    if (snd_pcm_recover(m_pcm, static_cast<int>(error), 1) < 0) {
        Notify(0);
        return false;
    }
    if (m_render)
        FillRingWithSilence();
    if (snd_pcm_start(m_pcm) < 0)
        Notify(1);
    return true;
}

void CBWDsDevice::Run()
{
    struct pollfd fds[kMaxPollFds + 1];
    int count = snd_pcm_poll_descriptors(m_pcm, fds, kMaxPollFds);
    if (count < 0)
        count = 0;
    fds[count] = {m_streamThread->StopFd(), POLLIN, 0};
    if (m_render && !m_ringPrimed)
        FillRingWithSilence();
    if (snd_pcm_start(m_pcm) < 0)
        Notify(1);
    using Clock = std::chrono::steady_clock;
    auto lastBlock = Clock::now();
    // ALSA's null device reads silence and takes samples as fast as it is asked and never
    // makes this thread wait: both ways it is paced by the clock, at most its ring and a
    // block ahead of the time since the stream started (unpaced, the thread would spin at
    // its real-time priority and starve the machine's other threads). Every other device
    // keeps its own clock.
    const bool paced = snd_pcm_type(m_pcm) == SND_PCM_TYPE_NULL;
    const auto blockTime = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(m_blockFrames) / m_format.rate));
    const int64_t ahead = static_cast<int64_t>(m_ringFrames / static_cast<unsigned long>(m_blockFrames)) + 1;
    const auto started = lastBlock;
    int64_t blocks = 0;
    // False when the stop signal came first.
    const auto pauseUntil = [&](Clock::time_point due) {
        for (auto now = Clock::now(); now < due; now = Clock::now()) {
            pollfd stop = fds[count];
            if (::poll(&stop, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count())) > 0)
                return false;
        }
        return true;
    };
    for (;;) {
        const int ready = ::poll(fds, static_cast<nfds_t>(count + 1), kStallMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            Notify(0);
            break;
        }
        if (fds[count].revents != 0)
            break;
        if (std::chrono::steady_clock::now() - lastBlock >= std::chrono::milliseconds(kStallMs)) {
            m_stalls.fetch_add(1);
            Notify(0);
            break;
        }
        // The PCM's own reading of its descriptors: a plug-in's wake-up descriptor (ALSA's
        // jack device) stays readable until this takes its byte, and the loop would spin.
        unsigned short revents = 0;
        if (ready > 0 && count > 0)
            (void)snd_pcm_poll_descriptors_revents(m_pcm, fds, static_cast<unsigned int>(count), &revents);
        const snd_pcm_sframes_t avail = snd_pcm_avail_update(m_pcm);
        if (avail < 0) {
            if (!Recover(avail))
                break;
            continue;
        }
        snd_pcm_sframes_t room = avail;
        while (room >= m_blockFrames) {
            if (paced && blocks >= ahead && !pauseUntil(started + (blocks - ahead + 1) * blockTime))
                break;
            ++blocks;
            const long n =
                m_streamThread->MoveBlock(m_pcm, m_block.data(), m_blockFrames, m_blockBytes, m_callback, m_context);
            if (n < 0) {
                (void)Recover(n);
                break;
            }
            m_blocksDone.fetch_add(1);
            m_blocksDone.notify_all();
            lastBlock = std::chrono::steady_clock::now();
            room -= n;
        }
        // A stop asked for while a block ran ends the loop before the next wait.
        if (m_streamThread->StopRequested())
            break;
    }
    snd_pcm_drop(m_pcm);
    (void)snd_pcm_prepare(m_pcm);
    m_ringPrimed = false;
}

} // namespace drivermodules::ds
