/*
 * Runs one route at a time between DSD files, PCM buffers and an ASIO device. Start copies the
 * route record, sets up the engine's units under EngineLock and starts the engine's worker; Stop,
 * Pause and Seek act on the route it stored. PCM crosses between the caller's thread and the
 * worker through two rings, one per channel, with events for data, space and stop. A plain float
 * DSD-to-PCM route may bypass the engine and fill the same rings from CDSDChunkedToPCM. Atomic
 * counters carry position and progress, and a notification event tells the client the end.
 */
#include "soundpool/converter/CDsdAudioConverter.h"

#include "dsd-engine/asio/CDSDASIO.h"
#include "dsd-engine/chain/CProcessProc.h"
#include "dsd-engine/convert/CDSDChunkedToPCM.h"
#include "dsd-engine/convert/CDSDToPCM.h"
#include "dsd-engine/convert/CPCMToDSD.h"
#include "dsd-engine/io/CDSDFileIn.h"
#include "dsd-engine/io/CDSDFileOut.h"
#include "dsd-engine/mix/CDSDGainMixer.h"
#include "model/helpers/CTwCsException.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

constexpr long kPcmPacket = 3072;
constexpr size_t kFloatRing = 8192;
constexpr int kMixerChannels = 4;
// Frames the chunked route writes to its float rings at a time: with a reader's largest
// take, at most the rings' size, so that neither side ever waits on the other for good.
// Few, large hand-overs keep the workers from waiting on the reader's wake-ups.
constexpr int64_t kChunkedBlock = 16 * 1024;
// If a block finds too little room, the ring holds more than its size less one block, which this
// makes at least a reader's largest take: the reader can then always go on.
static_assert(kChunkedBlock + CDsdAudioConverter::kChunkedReadFrames <= CDsdAudioConverter::kChunkedRingFrames);

// Unlocks the engine on every way out of a set-up that locked it.
class EngineLock final {
public:
    // A throw here means the destructor never runs, so a lock that was not gained is not released.
    explicit EngineLock(CProcessProc* engine) : m_engine(engine)
    {
        if (!m_engine->LockProcess())
            ThrowTwCsException(E_FAIL);
        m_locked = true;
    }
    // Unlocks on exits by exception or early return. The result is dropped, since throwing during
    // unwinding would end the program.
    ~EngineLock()
    {
        if (m_locked)
            m_engine->UnlockProcess();
    }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;
    void Unlock()
    {
        // Cleared first, so that the throw below does not lead to a second unlock in the
        // destructor.
        m_locked = false;
        if (!m_engine->UnlockProcess())
            ThrowTwCsException(E_FAIL);
    }

private:
    CProcessProc* m_engine;
    bool m_locked = false;
};

// Turns a false result into E_FAIL. The default location is taken at the call, so the trace names
// the line of the failed condition.
void Require(bool ok, std::string_view text = {}, std::source_location where = std::source_location::current())
{
    if (!ok)
        ThrowTwCsException(E_FAIL, text, where);
}

// Reads errno, so it must follow the failed open directly, before another call can change it.
std::string OpenFailure(const std::string& path)
{
    return path + " : " + std::to_string(errno);
}

// The curve numbers do not match the code names: 1 gives eFadeIn1, 2 gives eFadeIn3, and 0 or an
// unknown value gives eFadeIn2. FadeOutCode maps the same way.
int32_t FadeInCode(int32_t curve)
{
    return curve == 1 ? eFadeIn1 : curve == 2 ? eFadeIn3 : eFadeIn2;
}
int32_t FadeOutCode(int32_t curve)
{
    return curve == 1 ? eFadeOut1 : curve == 2 ? eFadeOut3 : eFadeOut2;
}

// A reader of one file's header and tags, closed and freed on every way out.
struct HeaderProbe {
    CDSDFileIn reader;
    HeaderProbe(const std::string& path, bool detailedError)
    {
        Require(!path.empty());
        Require(reader.Initialize(256, 44100.0f, true));
        if (!reader.OpenFile(path.c_str(), 512, 32)) {
            // Saved before the strings below are built, because their allocations may change
            // errno.
            const int error = errno;
            if (detailedError)
                ThrowTwCsException(E_FAIL, path + " : LastError(0x" + [&] {
                    char hex[16];
                    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(error));
                    return std::string(hex);
                }() + "): " + std::strerror(error));
            ThrowTwCsException(E_FAIL, OpenFailure(path));
        }
        Require(reader.GetDSDHeader() != nullptr);
    }
    ~HeaderProbe()
    {
        reader.CloseFile();
        reader.Uninitialize();
    }
    HeaderProbe(const HeaderProbe&) = delete;
    HeaderProbe& operator=(const HeaderProbe&) = delete;
};

void CloseSource(CProcessProc* engine)
{
    if (CDSDFileIn* in = engine->GetDSDFileIn(0)) {
        in->StopSoon();
        in->CloseFile();
    }
}

// False when the written file could not be completed.
bool CloseOutput(CProcessProc* engine)
{
    CDSDFileOut* out = engine->GetDSDFileOut(0);
    if (out == nullptr)
        return true;
    out->StopSoon();
    return out->CloseFile();
}

} // namespace

CDsdAudioConverter::CDsdAudioConverter() = default;

CDsdAudioConverter::~CDsdAudioConverter()
{
    (void)Uninitialize();
}

// Without createEngine there is no engine of its own, and each route must bring one. A second call
// keeps the engine already made.
HRESULT CDsdAudioConverter::Initialize(bool createEngine)
{
    return TwCsGuard("CDsdAudioConverter::Initialize", [&] {
        if (createEngine && !m_ownEngine) {
            auto engine = std::make_unique<CProcessProc>();
            Require(engine->Initialize(256, 44100.0f, true));
            m_ownEngine = std::move(engine);
        }
    });
}

HRESULT CDsdAudioConverter::Uninitialize()
{
    return TwCsGuard("CDsdAudioConverter::Uninitialize", [&] {
        // The result is dropped: the clean-up below runs whether or not the route stopped
        // properly.
        if (m_kind != eRouteNone)
            (void)Stop(1);
        DeleteBufferObjects();
        m_route = std::monostate{};
        m_kind = eRouteNone;
        if (m_ownEngine) {
            // Covers an engine whose route could not be stopped above. Only the own engine is shut
            // down; one given in a route belongs to its caller.
            if (m_ownEngine->IsRunning())
                m_ownEngine->StopProcess(0);
            m_ownEngine->Uninitialize();
            m_ownEngine.reset();
        }
    });
}

// The route's engine wins over the own one; with neither this throws, so the result is never null.
CProcessProc* CDsdAudioConverter::Engine(CProcessProc* given) const
{
    CProcessProc* engine = given != nullptr ? given : m_ownEngine.get();
    Require(engine != nullptr);
    return engine;
}

// Frames the route owes in all. Durations count 44100 to the second: 441000, ten seconds, at a PCM
// rate of 96000 gives 960000 frames. The division rounds down.
int64_t CDsdAudioConverter::DueFrames() const noexcept
{
    // 64 bits, multiplied before dividing: duration x rate overflows 32 bits past 1.1 s.
    return static_cast<int64_t>(m_duration) * m_pcmRate / 44100;
}

// The size given applies to float rings only. Rings that already fit are kept.
void CDsdAudioConverter::CreateBufferObjects(size_t floatFrames)
{
    if (UsesIntegers()) {
        // Both sizes hold 8192 frames per channel, 16384 / 2 and 24576 / 3, the same as the engine
        // routes' float rings.
        const size_t bytes = m_width == 16 ? 16384 : 24576;
        for (auto& ring : m_bytes)
            if (!ring.IsCreated())
                Require(ring.Create(bytes));
    } else {
        for (auto& ring : m_float)
            if (!ring.IsCreated() || ring.Capacity() != floatFrames)
                Require(ring.Create(floatFrames));
    }
    // Auto-reset events wake one waiter per Set. The ring loops test their levels again after each
    // wake, so a signal without enough data only costs a turn.
    if (!m_dataEvent)
        m_dataEvent = std::make_unique<platform::Event>(platform::EventReset::Auto);
    if (!m_spaceEvent)
        m_spaceEvent = std::make_unique<platform::Event>(platform::EventReset::Auto);
    // Manual reset: once set it holds for reader and writer alike, so it must be cleared before
    // the next route uses the rings.
    if (m_stopEvent)
        m_stopEvent->Reset();
    else
        m_stopEvent = std::make_unique<platform::Event>(platform::EventReset::Manual);
}

// Frees the events and rings both sides work on, so the route's worker must have ended and no read
// may be in progress. The Stop methods call it after EndRoute for that reason.
void CDsdAudioConverter::DeleteBufferObjects()
{
    if (m_stopEvent) {
        m_stopEvent->Set();
        std::this_thread::yield();
        m_stopEvent.reset();
    }
    m_dataEvent.reset();
    m_spaceEvent.reset();
    for (auto& ring : m_float)
        ring.Release();
    for (auto& ring : m_bytes)
        ring.Release();
}

void CDsdAudioConverter::SetStopEvent() noexcept
{
    if (m_stopEvent)
        m_stopEvent->Set();
}

HRESULT CDsdAudioConverter::Start(int32_t kind, const TRoute& record)
{
    return TwCsGuard("CDsdAudioConverter::Start", [&] {
        // A chunked route still running reads the route: its workers end first.
        StopChunkedRoute();
        m_route = std::monostate{};
        m_kind = eRouteNone;
        // The kind must be the index of the alternative in the record; the std::get calls below
        // depend on it.
        Require(kind >= eRoutePcms2Dsdf && kind <= eRoutePcms2Asioo && record.index() == static_cast<size_t>(kind));
        // Each route takes its own sample form: the PCM-in routes always float.
        int32_t width = 0;
        if (const auto* r = std::get_if<TDsdConvDsdf2Pcms>(&record))
            width = r->pcmWidth;
        else if (const auto* r = std::get_if<TDsdConvDsdt2Pcms>(&record))
            width = r->pcmWidth;
        // Widths other than 16 and 24, such as 32, fall back to 0, which means float samples.
        if (width != 16 && width != 24)
            width = 0;
        // The byte rings are sized by the width, so they go when it changes and
        // CreateBufferObjects makes new ones.
        if (width != m_width) {
            for (auto& ring : m_bytes)
                ring.Release();
            m_width = width;
        }
        m_route = record;
        // Copies what the callbacks need out of the record, whichever type it is. A record without
        // a start begins at 0; one without a PCM rate counts at 44100, which makes frames and
        // positions equal.
        std::visit(
            [this](const auto& r) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(r)>, std::monostate>) {
                    m_engine = r.engine;
                    m_duration = r.duration;
                    if constexpr (requires { r.start; })
                        m_start = r.start;
                    else
                        m_start = 0;
                    if constexpr (requires { r.pcmRate; })
                        m_pcmRate = r.pcmRate;
                    else
                        m_pcmRate = 44100;
                }
            },
            m_route);
        // Both counters are set before a worker exists that could move them.
        m_position.store(m_start);
        m_delivered.store(0);
        try {
            // Asked only after m_start, m_duration and m_pcmRate are set, because the test reads
            // them. This route starts its own workers, so StartProcess is not called.
            if (TakesChunkedRoute(m_route)) {
                StartChunkedRoute(std::get<TDsdConvDsdf2Pcms>(m_route).path);
                m_kind = kind;
                m_running = true;
                return;
            }
            switch (kind) {
            case eRoutePcms2Dsdf:
                StartPcms2Dsdf(std::get<TDsdConvPcms2Dsdf>(m_route));
                break;
            case eRouteDsdf2Pcms:
                StartDsdf2Pcms(std::get<TDsdConvDsdf2Pcms>(m_route));
                break;
            case eRouteDsdt2Pcms:
                StartDsdt2Pcms(std::get<TDsdConvDsdt2Pcms>(m_route));
                break;
            case eRouteDsdt2Dsdf:
                StartDsdt2Dsdf(std::get<TDsdConvDsdt2Dsdf>(m_route));
                break;
            case eRouteDsdf2Asioo:
                StartDsdf2Asioo(std::get<TDsdConvDsdf2Asioo>(m_route));
                break;
            default:
                StartPcms2Asioo(std::get<TDsdConvPcms2Asioo>(m_route));
                break;
            }
        } catch (...) {
            // m_kind is still eRouteNone here, so a failed set-up leaves nothing for Stop to act
            // on.
            m_route = std::monostate{};
            throw;
        }
        // Set before StartProcess: the notify and push callbacks return at once while the kind is
        // eRouteNone, and the first packets would be lost.
        m_kind = kind;
        // Only the device routes carry a priority; file routes run at 0.
        int32_t priority = 0;
        if (const auto* r = std::get_if<TDsdConvDsdf2Asioo>(&m_route))
            priority = r->priority;
        else if (const auto* r = std::get_if<TDsdConvPcms2Asioo>(&m_route))
            priority = r->priority;
        CProcessProc* engine = Engine(m_engine);
        if (!engine->StartProcess(&OnProcessNotify, this, priority)) {
            m_route = std::monostate{};
            m_kind = eRouteNone;
            ThrowTwCsException(E_FAIL);
        }
        m_running = true;
    });
}

bool CDsdAudioConverter::TakesChunkedRoute(const TRoute& record) const
{
    // Only the plain route: a route through the mixer re-modulates every bit at any gain,
    // unity and no fade included, so it keeps the engine's mixer.
    const auto* r = std::get_if<TDsdConvDsdf2Pcms>(&record);
    // Integer samples, a negative start, an empty duration, an unsupported rate or a negative word
    // count for the file each send the route to the engine instead.
    return r != nullptr && !UsesIntegers() && m_start >= 0 && m_duration > 0 &&
           CDSDChunkedToPCM::IsSupportedRate(m_pcmRate) && CDSDChunkedToPCM::StereoDsd64Words(r->path) >= 0;
}

void CDsdAudioConverter::StartChunkedRoute(const std::string& path)
{
    (void)Engine(m_engine);
    CreateBufferObjects(static_cast<size_t>(kChunkedRingFrames));
    m_paused.store(false);
    CDSDChunkedToPCM::SJob job;
    job.path = path;
    job.rate = m_pcmRate;
    job.startWord = 2 * static_cast<int64_t>(m_start); // an engine sample is two words
    job.words = 2 * static_cast<int64_t>(m_duration);
    job.frames = DueFrames();
    // TakeChunk counts frames by adding them up, which holds only if the blocks come in time
    // order.
    job.ordered = true;
    // A file that cannot be read to the end ends the exchange: the reader takes what
    // came before and then the failure, and the route's end is told.
    m_chunkFault.store(false);
    job.fault = [this, path](const char* what) {
        TracePrintf(0, "%s : %s", path.c_str(), what);
        // Stored before the stop event is set: a reader woken by the stop then already finds the
        // fault and reports E_FAIL instead of the route's end.
        m_chunkFault.store(true);
        SetStopEvent();
        if (platform::Event* notification = m_notification.load())
            notification->Set();
    };
    auto chunked = std::make_unique<CDSDChunkedToPCM>();
    // The callback may run before m_chunked is assigned, so it uses this pointer; moving the
    // unique_ptr does not move the object.
    CDSDChunkedToPCM* run = chunked.get();
    if (!chunked->Start(job, [this, run](int64_t, const float* const* planes, int64_t count) {
            if (!TakeChunk(planes, count))
                return false;
            // As the engine's worker does after the end, the last frames' worker tells the
            // end again and again until the route is stopped; the stop ends its wait at once.
            if (m_delivered.load() >= DueFrames())
                do {
                    // Set again at every timeout, so a client that starts waiting late still gets
                    // the end.
                    if (platform::Event* notification = m_notification.load())
                        notification->Set();
                } while (!run->WaitForStop(10));
            return true;
        }))
        ThrowTwCsException(E_FAIL, OpenFailure(path));
    m_chunked = std::move(chunked);
}

// Runs on the chunked route's workers, one at a time and in time order.
bool CDsdAudioConverter::TakeChunk(const float* const* planes, int64_t count)
{
    // Cuts the chunk into blocks the rings can take: 40000 frames go as 16384, 16384 and 7232.
    for (int64_t at = 0; at < count;) {
        // A pause holds the worker here, which keeps looking whether it is over; the stop event
        // also ends the wait, so a paused route can be stopped.
        while (m_paused.load() && !m_stopEvent->Wait(10)) {
        }
        const auto n = static_cast<int32_t>(std::min(kChunkedBlock, count - at));
        float* block[2] = {const_cast<float*>(planes[0] + at), const_cast<float*>(planes[1] + at)};
        // Compared with S_OK because a stop returns 1, which FAILED would let pass.
        if (WritePcmFloat(block, 2, n) != S_OK)
            return false;
        at += n;
        const int64_t delivered = m_delivered.load() + n;
        m_delivered.store(delivered);
        // Back from PCM frames to 44100ths of a second: at 96000, 48000 delivered frames move the
        // position 22050 past the start.
        m_position.store(static_cast<int32_t>(m_start + delivered * 44100 / m_pcmRate));
        if (delivered >= DueFrames()) {
            TracePrintf(2, "DSD Duration = %d, PCM StreamPos = %d, DSD Position = %d : Completed !!",
                        m_duration, static_cast<int>(delivered), m_position.load());
            // Frees a reader waiting for more than is left; it still gets the frames held in the
            // rings.
            SetStopEvent();
            if (platform::Event* notification = m_notification.load())
                notification->Set();
        }
    }
    return true;
}

void CDsdAudioConverter::StopChunkedRoute() noexcept
{
    if (!m_chunked)
        return;
    // A worker waiting for ring space returns once the stop event is set.
    SetStopEvent();
    m_chunked->Stop();
    m_chunked.reset();
}

// Opens the engine's input unit and sets the stretch to read; callers hold the engine lock. A
// failed open reports path and errno, a missing unit or failed start a plain E_FAIL.
void CDsdAudioConverter::OpenSource(CProcessProc* engine, const std::string& path, int32_t startReference,
                                    int32_t start, int32_t duration)
{
    CDSDFileIn* in = engine->GetDSDFileIn(0);
    Require(in != nullptr);
    if (!in->OpenFile(path.c_str(), 512, 32))
        ThrowTwCsException(E_FAIL, OpenFailure(path));
    Require(in->Start(startReference, start, duration));
}

void CDsdAudioConverter::OpenOutput(CProcessProc* engine, const std::string& path, const std::string& title,
                                    const std::string& artist, const std::string& genre, int32_t duration)
{
    CDSDFileOut* out = engine->GetDSDFileOut(0);
    Require(out != nullptr);
    if (!out->OpenFile(path.c_str()))
        ThrowTwCsException(E_FAIL, OpenFailure(path));
    // Tags go in between opening and starting. Empty ones are left out, and a refused tag does not
    // fail the route.
    if (!title.empty())
        out->PutProperty(eTagTitle, title.c_str());
    if (!artist.empty())
        out->PutProperty(eTagArtist, artist.c_str());
    if (!genre.empty())
        out->PutProperty(eTagGenre, genre.c_str());
    Require(out->Start(-1, 0, duration));
}

void CDsdAudioConverter::SetUpPcmInput(CProcessProc* engine, int32_t rate, bool channelWorkers)
{
    auto* unit = engine->GetPCMToDSD(0);
    Require(unit != nullptr);
    Require(unit->ResetBuffer());
    Require(unit->SetPCMFs(static_cast<float>(rate)));
    Require(unit->SetPCMPacketSize(kPcmPacket));
    Require(unit->SetCallback(&PullPcmCallback, this));
    (void)unit->SetChannelWorkers(channelWorkers);
}

void CDsdAudioConverter::SetUpPcmOutput(CProcessProc* engine, int32_t rate)
{
    auto* unit = engine->GetDSDToPCM(0);
    Require(unit != nullptr);
    Require(unit->ResetBuffer());
    Require(unit->SetPCMFs(static_cast<float>(rate), m_width));
    // Integer packets are counted in bytes: 3072 x 3 = 9216 at 24 bits. PushPcmCallback divides by
    // the same width to get frames back.
    Require(unit->SetPCMPacketSize(UsesIntegers() ? kPcmPacket * (m_width / 8) : kPcmPacket));
    Require(unit->SetCallback(&PushPcmCallback, this));
}

// The setters insist on a locked engine, so this runs under the caller's EngineLock. Each is told
// to reset, so the route does not start from an earlier route's mute, fade or gain.
void CDsdAudioConverter::SetUpMixer(CProcessProc* engine, int32_t start, int32_t duration, int32_t fadeInCurve,
                                    int32_t fadeInLength, int32_t fadeOutCurve, int32_t fadeOutLength,
                                    float masterGain)
{
    auto* unit = engine->GetDSDGainMixer(0);
    Require(unit != nullptr);
    Require(unit->ResetBuffer());
    ThrowIfFailed(SetMute(engine, false, true));
    ThrowIfFailed(SetFade(engine, start, duration, fadeInCurve, fadeInLength, fadeOutCurve, fadeOutLength, true));
    ThrowIfFailed(SetMasterFader(engine, masterGain, true));
}

// LoadAsioDriver takes the engine lock itself, so device routes call this before they lock. A
// driver already loaded is kept, whatever name is given.
void CDsdAudioConverter::PrepareDevice(CProcessProc* engine, const std::string& deviceName)
{
    auto* asio = engine->GetDSDASIO(0);
    Require(asio != nullptr);
    if (!asio->IsLoadDriver())
        ThrowIfFailed(LoadAsioDriver(engine, deviceName));
}

void CDsdAudioConverter::StartPcms2Dsdf(const TDsdConvPcms2Dsdf& r)
{
    CProcessProc* engine = Engine(r.engine);
    Require(!r.path.empty());
    CreateBufferObjects(kFloatRing);
    EngineLock lock(engine);
    engine->SetProcessMode(CProcessProc::eModePCMToDSDFile);
    // A file route modulates its channels side by side.
    SetUpPcmInput(engine, r.pcmRate, true);
    OpenOutput(engine, r.path, r.title, r.artist, r.genre, r.duration);
    // The end is judged by comparing this counter with the duration, so it starts at 0 for each
    // route.
    engine->SetAbsSamples(0);
    // Unlocked by hand so that a failure is reported before the worker is started.
    lock.Unlock();
}

void CDsdAudioConverter::StartDsdf2Pcms(const TDsdConvDsdf2Pcms& r)
{
    CProcessProc* engine = Engine(r.engine);
    Require(!r.path.empty());
    CreateBufferObjects(kFloatRing);
    EngineLock lock(engine);
    engine->SetProcessMode(CProcessProc::eModeDSDFileToPCM);
    SetUpPcmOutput(engine, r.pcmRate);
    OpenSource(engine, r.path, -1, r.start, r.duration);
    engine->SetAbsSamples(0);
    lock.Unlock();
}

void CDsdAudioConverter::StartDsdt2Pcms(const TDsdConvDsdt2Pcms& r)
{
    CProcessProc* engine = Engine(r.engine);
    Require(!r.path.empty());
    CreateBufferObjects(kFloatRing);
    EngineLock lock(engine);
    engine->SetProcessMode(CProcessProc::eModeMixToPCM);
    SetUpMixer(engine, r.start, r.duration, r.fadeInCurve, r.fadeInLength, r.fadeOutCurve, r.fadeOutLength,
               r.masterGain);
    SetUpPcmOutput(engine, r.pcmRate);
    OpenSource(engine, r.path, r.startReference, r.start, r.duration);
    engine->SetAbsSamples(0);
    lock.Unlock();
}

void CDsdAudioConverter::StartDsdt2Dsdf(const TDsdConvDsdt2Dsdf& r)
{
    CProcessProc* engine = Engine(r.engine);
    Require(!r.path.empty() && !r.outputPath.empty());
    // No PCM crosses to the caller on this route, so it makes no rings or events.
    EngineLock lock(engine);
    engine->SetProcessMode(CProcessProc::eModeMixToDSDFile);
    SetUpMixer(engine, r.start, r.duration, r.fadeInCurve, r.fadeInLength, r.fadeOutCurve, r.fadeOutLength,
               r.masterGain);
    OpenSource(engine, r.path, r.startReference, r.start, r.duration);
    OpenOutput(engine, r.outputPath, r.title, r.artist, r.genre, r.duration);
    engine->SetAbsSamples(0);
    lock.Unlock();
}

void CDsdAudioConverter::StartDsdf2Asioo(const TDsdConvDsdf2Asioo& r)
{
    CProcessProc* engine = Engine(r.engine);
    Require(!r.path.empty());
    PrepareDevice(engine, r.deviceName);
    EngineLock lock(engine);
    engine->SetProcessMode(CProcessProc::eModePlayDSDFile);
    OpenSource(engine, r.path, -1, r.start, r.duration);
    engine->SetAbsSamples(0);
    engine->GetDSDASIO(0)->SyncReset();
    lock.Unlock();
}

void CDsdAudioConverter::StartPcms2Asioo(const TDsdConvPcms2Asioo& r)
{
    CProcessProc* engine = Engine(r.engine);
    PrepareDevice(engine, r.deviceName);
    CreateBufferObjects(kFloatRing);
    EngineLock lock(engine);
    engine->SetProcessMode(CProcessProc::eModePCMToASIO);
    // A device route stays on the driver's thread alone.
    SetUpPcmInput(engine, r.pcmRate, false);
    engine->SetAbsSamples(0);
    engine->GetDSDASIO(0)->SyncReset();
    lock.Unlock();
}

HRESULT CDsdAudioConverter::Stop(int32_t flag)
{
    (void)flag;
    return TwCsGuard("CDsdAudioConverter::Stop", [&] {
        Require(m_kind != eRouteNone);
        bool closed = true;
        if (m_chunked) {
            // The chunked route reads the file on its own workers: the engine, which
            // another route may be using, is none of its business.
            StopChunkedRoute();
            DeleteBufferObjects();
        } else {
            CProcessProc* engine = Engine(m_engine);
            switch (m_kind) {
            case eRoutePcms2Dsdf:
                closed = StopPcms2Dsdf(engine);
                break;
            case eRouteDsdf2Pcms:
                closed = StopDsdf2Pcms(engine);
                break;
            case eRouteDsdt2Pcms:
                closed = StopDsdt2Pcms(engine);
                break;
            case eRouteDsdt2Dsdf:
                closed = StopDsdt2Dsdf(engine);
                break;
            case eRouteDsdf2Asioo:
                closed = StopDsdf2Asioo(engine);
                break;
            default:
                closed = StopPcms2Asioo(engine);
                break;
            }
        }
        // Reached only if the worker stopped. When EndRoute throws, kind and route stay set and
        // Stop can be tried again.
        m_running = false;
        m_kind = eRouteNone;
        m_route = std::monostate{};
        // The route is stopped either way; a written file that could not be completed
        // (a full disk) is no result.
        if (!closed)
            ThrowTwCsException(E_FAIL, "the output file could not be completed");
    });
}

// close runs after the worker has ended and under the engine lock; if the worker does not stop,
// this throws and closes nothing. Device routes pass 500 to StopProcess and wait a further 50 ms
// at the end.
template <typename Close>
void CDsdAudioConverter::EndRoute(CProcessProc* engine, bool device, Close close)
{
    // The worker stops before the files close, so no packet runs on a closed unit. A
    // paused route has no worker: its stop is complete without one.
    if (engine->IsRunning())
        Require(engine->StopProcess(device ? 500 : 0));
    EngineLock lock(engine);
    close();
    engine->SetProcessMode(CProcessProc::eModeIdle);
    lock.Unlock();
    if (device)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool CDsdAudioConverter::StopPcms2Dsdf(CProcessProc* engine)
{
    // The worker may be waiting in ReadRings for PCM that no longer comes; without this
    // StopProcess would wait for it in turn.
    SetStopEvent();
    std::this_thread::yield();
    bool closed = true;
    EndRoute(engine, false, [&] { closed = CloseOutput(engine); });
    DeleteBufferObjects();
    return closed;
}

bool CDsdAudioConverter::StopDsdf2Pcms(CProcessProc* engine)
{
    // Here the worker may be waiting for room in full rings.
    SetStopEvent();
    std::this_thread::yield();
    EndRoute(engine, false, [&] { CloseSource(engine); });
    DeleteBufferObjects();
    return true;
}

bool CDsdAudioConverter::StopDsdt2Pcms(CProcessProc* engine)
{
    // The mixer keeps no file of its own: the end of the plain route.
    return StopDsdf2Pcms(engine);
}

bool CDsdAudioConverter::StopDsdt2Dsdf(CProcessProc* engine)
{
    bool closed = true;
    EndRoute(engine, false, [&] {
        CloseSource(engine);
        closed = CloseOutput(engine);
    });
    return closed;
}

bool CDsdAudioConverter::StopDsdf2Asioo(CProcessProc* engine)
{
    EndRoute(engine, true, [&] { CloseSource(engine); });
    return true;
}

bool CDsdAudioConverter::StopPcms2Asioo(CProcessProc* engine)
{
    SetStopEvent();
    std::this_thread::yield();
    EndRoute(engine, true, [] {});
    DeleteBufferObjects();
    return true;
}

HRESULT CDsdAudioConverter::Pause(bool pause)
{
    return TwCsGuard("CDsdAudioConverter::Pause", [&] {
        Require(m_kind != eRouteNone);
        if (m_chunked) {
            // The workers stay alive and hold at their next block in TakeChunk, so the reader can
            // still empty the rings.
            m_paused.store(pause);
            m_running = !pause;
            return;
        }
        CProcessProc* engine = Engine(m_engine);
        if (pause) {
            // Pausing ends the engine's worker but leaves files, units and rings as they are, so
            // resuming is just another StartProcess.
            Require(engine->StopProcess(0));
            m_running = false;
        } else {
            const int32_t priority = m_kind >= eRouteDsdf2Asioo ? 2 : 0;
            Require(engine->StartProcess(&OnProcessNotify, this, priority));
            m_running = true;
        }
    });
}

HRESULT CDsdAudioConverter::Seek(int32_t position)
{
    return TwCsGuard("CDsdAudioConverter::Seek", [&] {
        Require(m_kind != eRouteNone);
        // Copied first, because Stop clears m_route and m_kind.
        TRoute copy = m_route;
        const int32_t kind = m_kind;
        ThrowIfFailed(Stop(1));
        // The end stays where it was; a PCM source has no position to seek to.
        bool seekable = false;
        std::visit(
            [&](auto& r) {
                if constexpr (requires { r.start; }) {
                    // Computed before start is overwritten. With start 1000 and duration 5000, a
                    // seek to 3000 leaves 3000 to go, so the end stays at 6000.
                    r.duration = r.start + r.duration - position;
                    r.start = position;
                    seekable = true;
                }
            },
            copy);
        Require(seekable);
        ThrowIfFailed(Start(kind, copy));
    });
}

// Reads an atomic, so it needs no lock against the workers. The last position stays readable after
// Stop.
HRESULT CDsdAudioConverter::GetPosition(int32_t* position) const
{
    if (position == nullptr)
        return E_POINTER;
    *position = m_position.load();
    return S_OK;
}

void CDsdAudioConverter::OnProcessNotify(void* context)
{
    auto* self = static_cast<CDsdAudioConverter*>(context);
    if (self->m_kind == eRouteNone)
        return;
    // Engine() is avoided here because it throws, and an exception must not run into the engine's
    // worker.
    CProcessProc* engine = self->m_engine != nullptr ? self->m_engine : self->m_ownEngine.get();
    const int64_t abs = engine->GetAbsSamples();
    bool ended = false;
    switch (self->m_kind) {
    case eRoutePcms2Dsdf:
    case eRoutePcms2Asioo:
        self->m_position.store(static_cast<int32_t>(abs));
        ended = abs >= self->m_duration;
        if (ended)
            TracePrintf(2, "Duration = %d, AbsSamples = %d, Position = %d : Completed !!", self->m_duration,
                        static_cast<int>(abs), self->m_position.load());
        break;
    case eRouteDsdf2Pcms:
    case eRouteDsdt2Pcms: {
        auto* unit = engine->GetDSDToPCM(0);
        int64_t produced = unit != nullptr ? unit->GetConvCounter() : 0;
        // With integers the counter is in bytes, so it is brought to frames before the position is
        // worked out.
        if (self->UsesIntegers())
            produced /= self->m_width / 8;
        self->m_position.store(static_cast<int32_t>(self->m_start + produced * 44100 / self->m_pcmRate));
        // The end goes by frames handed to the rings, not by frames converted, which may still be
        // waiting for room.
        const int64_t delivered = self->m_delivered.load();
        ended = delivered >= self->DueFrames();
        if (ended) {
            TracePrintf(2, "DSD Duration = %d, PCM StreamPos = %d, DSD Position = %d : Completed !!", self->m_duration,
                        static_cast<int>(delivered), self->m_position.load());
            self->SetStopEvent();
        }
        break;
    }
    case eRouteDsdt2Dsdf:
    case eRouteDsdf2Asioo:
        // The engine counts from 0, so the start is added to give the place in the file.
        self->m_position.store(static_cast<int32_t>(self->m_start + abs));
        ended = abs >= self->m_duration;
        if (ended)
            TracePrintf(2, "Duration = %d, AbsSamples = %d, Position = %d : Completed !!", self->m_duration,
                        static_cast<int>(abs), self->m_position.load());
        break;
    default:
        break;
    }
    if (ended)
        if (platform::Event* notification = self->m_notification.load())
            notification->Set();
}

long CDsdAudioConverter::PullPcmCallback(float** planes, void* context, long count)
{
    auto* self = static_cast<CDsdAudioConverter*>(context);
    int32_t frames = static_cast<int32_t>(count);
    // A stop returns 1, which is no failure: the frames read up to then still go to the engine.
    if (FAILED(self->ReadPcmFloat(planes, 2, &frames)))
        return 0;
    return frames;
}

void CDsdAudioConverter::PushPcmCallback(void** planes, void* context, long count)
{
    auto* self = static_cast<CDsdAudioConverter*>(context);
    if (self->m_kind != eRouteDsdf2Pcms && self->m_kind != eRouteDsdt2Pcms)
        return;
    const int64_t frames = self->UsesIntegers() ? count / (self->m_width / 8) : count;
    const int64_t due = self->DueFrames();
    const int64_t delivered = self->m_delivered.load();
    // The last packet is cut to what is owed: with 10000 due, 9216 delivered and 3072 coming, 784
    // are written.
    const int64_t n = std::min(frames, due - delivered);
    // The count moves on once the frames are in the rings: the worker tells the route's
    // end from it, and an end told while the last push still waits for room would stop
    // that push (the decimation pushes from a thread of its own).
    if (n > 0) {
        if (self->UsesIntegers())
            (void)self->WritePcmInt(reinterpret_cast<unsigned char* const*>(planes), 2, static_cast<int32_t>(n));
        else
            (void)self->WritePcmFloat(reinterpret_cast<float* const*>(planes), 2, static_cast<int32_t>(n));
    }
    // Capped at what is due, so that count ends at 10000 and not 12288.
    self->m_delivered.store(std::min(due, delivered + frames));
}

namespace {

// Waits for one of two events; 0 for the first, 1 for the second.
size_t WaitEither(platform::Event& first, platform::Event& second)
{
    platform::Event* events[] = {&first, &second};
    const size_t which = platform::WaitAny(events);
    if (which > 1)
        ThrowTwCsException(E_FAIL);
    return which;
}

// Writes the block to the rings of the given channels or not at all, so they stay in step. Returns
// S_OK, 1 when stopped with nothing written, or an error code; exceptions are caught here because
// engine threads call it.
template <typename T>
HRESULT WriteRings(std::array<SpscRing<T>, 2>& rings, platform::Event* data, platform::Event* space,
                   platform::Event* stop, const T* const* planes, int32_t channels, size_t count,
                   const char* nullText)
{
    try {
        if (!rings[0].IsCreated() || data == nullptr || space == nullptr || stop == nullptr)
            ThrowTwCsException(E_FAIL, nullText);
        // A value outside 1 to 2 is brought to the nearer bound: 0 becomes 1, 6 becomes 2.
        channels = std::clamp(channels, 1, 2);
        // A count above the ring's capacity would never fit, and only a stop would end the loop.
        // One space signal may free too little, so the levels are tested again.
        while (rings[0].Free() < count || (channels == 2 && rings[1].Free() < count)) {
            if (stop->IsSet() || WaitEither(*space, *stop) == 1)
                return 1;
        }
        if (stop->IsSet())
            return 1;
        for (int c = 0; c < channels; ++c)
            rings[static_cast<size_t>(c)].Write(planes[c], count);
        // Set after the channels are written, so a woken reader finds a whole block.
        data->Set();
        return S_OK;
    } catch (const CTwCsException& e) {
        TraceTwCsException(e);
        return e.GetResult();
    } catch (...) {
        TracePrintf(0, "Unknow Error!!");
        return E_UNEXPECTED;
    }
}

// Waits until the whole request is there or the route stops, then takes what the rings hold. The
// count brings the request in and the number read out.
template <typename T>
HRESULT ReadRings(std::array<SpscRing<T>, 2>& rings, platform::Event* data, platform::Event* space,
                  platform::Event* stop, T* const* planes, int32_t channels, int32_t* count, const char* nullText)
{
    const size_t want = count != nullptr && *count > 0 ? static_cast<size_t>(*count) : 0;
    try {
        if (!rings[0].IsCreated() || data == nullptr || space == nullptr || stop == nullptr)
            ThrowTwCsException(E_FAIL, nullText);
        channels = std::clamp(channels, 1, 2);
        // The shorter ring decides, so both channels are read equally far.
        auto held = [&] { return channels == 2 ? std::min(rings[0].Stored(), rings[1].Stored()) : rings[0].Stored(); };
        // After a stop nothing is waited for: asking for 1024 with 300 held gives 300 and returns
        // 1, as the rings are then empty.
        while (held() < want && !stop->IsSet())
            (void)WaitEither(*data, *stop);
        const bool stopped = stop->IsSet();
        const size_t n = std::min(want, held());
        for (int c = 0; c < channels; ++c)
            rings[static_cast<size_t>(c)].Read(planes[c], n);
        space->Set();
        *count = static_cast<int32_t>(n);
        // The end is told with the last frames: a reader that stops at the first end
        // notice must not leave any behind when it lagged the route.
        return stopped && held() == 0 ? 1 : S_OK;
    } catch (const CTwCsException& e) {
        TraceTwCsException(e);
        if (count)
            *count = 0;
        return e.GetResult();
    } catch (...) {
        TracePrintf(0, "Unknow Error!!");
        if (count)
            *count = 0;
        return E_UNEXPECTED;
    }
}

} // namespace

HRESULT CDsdAudioConverter::WritePcmFloat(float* const* planes, int32_t channels, int32_t frames)
{
    return WriteRings<float>(m_float, m_dataEvent.get(), m_spaceEvent.get(), m_stopEvent.get(), planes, channels,
                             static_cast<size_t>(std::max(frames, 0)), "Ringbuffer is NULL !!");
}

HRESULT CDsdAudioConverter::WritePcmInt(unsigned char* const* planes, int32_t channels, int32_t frames)
{
    // Frames become bytes: 100 frames at 24 bits are 300 bytes per channel.
    const size_t bytes = static_cast<size_t>(std::max(frames, 0)) * static_cast<size_t>(m_width / 8);
    return WriteRings<unsigned char>(m_bytes, m_dataEvent.get(), m_spaceEvent.get(), m_stopEvent.get(), planes,
                                     channels, bytes, "Ringbuffer(TQRDirect) is NULL !!");
}

HRESULT CDsdAudioConverter::ReadPcmFloat(float* const* planes, int32_t channels, int32_t* frames)
{
    const HRESULT hr = ReadRings<float>(m_float, m_dataEvent.get(), m_spaceEvent.get(), m_stopEvent.get(), planes,
                                        channels, frames, "Ringbuffer is NULL !!");
    // Everything read that came before a failed file: the end of the exchange is the
    // failure, not the route's end.
    if (hr == 1 && m_chunkFault.load())
        return *frames > 0 ? S_OK : E_FAIL;
    return hr;
}

// Counts bytes, unlike WritePcmInt, which takes frames.
HRESULT CDsdAudioConverter::ReadPcmInt(unsigned char* const* planes, int32_t channels, int32_t* bytes)
{
    return ReadRings<unsigned char>(m_bytes, m_dataEvent.get(), m_spaceEvent.get(), m_stopEvent.get(), planes,
                                    channels, bytes, "RingbufferTqrDirect is NULL !!");
}

// Never waits: it gives what is there at once, which may be 0 frames, and returns S_OK. It does
// not look at the stop event, so the route's end is not told here.
HRESULT CDsdAudioConverter::TakePcmFloat(float* const* planes, int32_t channels, int32_t* frames) noexcept
{
    if (frames == nullptr || !m_float[0].IsCreated() || m_spaceEvent == nullptr) {
        if (frames)
            *frames = 0;
        return E_FAIL;
    }
    channels = std::clamp(channels, 1, 2);
    size_t held = m_float[0].Stored();
    if (channels == 2)
        held = std::min(held, m_float[1].Stored());
    const size_t n = std::min(held, static_cast<size_t>(std::max(*frames, 0)));
    for (int c = 0; c < channels; ++c)
        m_float[static_cast<size_t>(c)].Read(planes[c], n);
    m_spaceEvent->Set();
    *frames = static_cast<int32_t>(n);
    return S_OK;
}

HRESULT CDsdAudioConverter::GetProperty(const std::string& path, int32_t* channels, int32_t* bits,
                                        int32_t* frequency, int32_t* samples)
{
    return TwCsGuard("CDsdAudioConverter::GetProperty", [&] {
        HeaderProbe probe(path, true);
        const SDSDHeader* header = probe.reader.GetDSDHeader();
        const int32_t count = static_cast<int32_t>(header->lChannelNum);
        Require(count > 0);
        if (channels) {
            *channels = count;
            TraceRaw("Channels = %d ", *channels);
        }
        // One sample stands for 64 one-bit steps of a channel, so bits is 64 and the rate is
        // divided by 64: 2822400 becomes 44100.
        if (bits) {
            *bits = 64;
            TraceRaw("BitsPerSample = %d ", *bits);
        }
        if (frequency) {
            *frequency = static_cast<int32_t>(header->lSamplingFrequency / 64);
            TraceRaw("SampleFrequency = %d ", *frequency);
        }
        // Eight bytes per channel make one such sample: 1600 bytes in stereo are 1600 / 16 = 100.
        if (samples) {
            *samples = static_cast<int32_t>(probe.reader.GetDataSize() / (static_cast<int64_t>(count) * 8));
            TraceRaw("Samples = %d ", *samples);
        }
        TraceRaw("\n");
    });
}

HRESULT CDsdAudioConverter::GetProperty(const std::string& path, std::string* title, std::string* artist,
                                        std::string* genre)
{
    return TwCsGuard("CDsdAudioConverter::GetProperty", [&] {
        HeaderProbe probe(path, false);
        // A missing tag leaves the caller's string as it was; a longer one is cut to 259
        // characters.
        auto take = [&](int32_t id, std::string* out) {
            char* value = nullptr;
            if (out != nullptr && probe.reader.GetProperty(id, &value) && value != nullptr) {
                *out = std::string(value).substr(0, 259);
            }
            // The reader hands over an array that is freed here, used or not; deleting null does
            // nothing.
            delete[] value;
        };
        take(eTagTitle, title);
        take(eTagArtist, artist);
        take(eTagGenre, genre);
        // A file named Song.dsf without a title gets Song.
        if (title != nullptr && title->empty())
            *title = std::filesystem::path(path).stem().string();
    });
}

HRESULT CDsdAudioConverter::SetFade(CProcessProc* engine, int32_t start, int32_t duration, int32_t fadeInCurve,
                                    int32_t fadeInLength, int32_t fadeOutCurve, int32_t fadeOutLength, bool reset)
{
    (void)start;
    return TwCsGuard("CDsdAudioConverter::SetFade", [&] {
        CProcessProc* e = Engine(engine);
        // These settings reach the mixer the worker uses, so the caller must hold the engine lock.
        Require(e->IsLocked());
        auto* mixer = e->GetDSDGainMixer(0);
        Require(mixer != nullptr);
        // Fade positions count from the route's start, which is why start plays no part. A
        // fade-out of 88200 in a duration of 441000 begins at 352800.
        int64_t firstStart = 0, firstLength = fadeInLength, secondStart = 0, secondLength = 0;
        int32_t firstCode = fadeInLength == 0 ? eFadeNone : FadeInCode(fadeInCurve);
        int32_t secondCode = eFadeNone;
        if (fadeOutLength != 0) {
            secondStart = static_cast<int64_t>(duration) - fadeOutLength;
            secondLength = fadeOutLength;
            secondCode = FadeOutCode(fadeOutCurve);
        }
        // The first slot is filled first: a lone fade-out moves there and the second becomes
        // eFadeNone.
        if (firstCode == eFadeNone && secondCode != eFadeNone) {
            firstStart = secondStart;
            firstLength = secondLength;
            firstCode = secondCode;
            secondStart = secondLength = 0;
            secondCode = eFadeNone;
        }
        for (int c = 0; c < kMixerChannels; ++c) {
            if (reset)
                Require(mixer->ResetFade(c));
            Require(mixer->SetFade(c, firstStart, firstLength, static_cast<EFadeType>(firstCode), secondStart,
                                   secondLength, static_cast<EFadeType>(secondCode)));
        }
    });
}

HRESULT CDsdAudioConverter::SetMasterFader(CProcessProc* engine, float gain, bool reset)
{
    return TwCsGuard("CDsdAudioConverter::SetMasterFader", [&] {
        CProcessProc* e = Engine(engine);
        Require(e->IsLocked());
        auto* mixer = e->GetDSDGainMixer(0);
        Require(mixer != nullptr);
        for (int c = 0; c < kMixerChannels; ++c)
            if (reset)
                Require(mixer->ResetSmoothingFader(c));
        for (int c = 0; c < kMixerChannels; ++c)
            Require(mixer->SetSmoothingFader(c, static_cast<double>(gain)));
    });
}

// Works like SetMasterFader, but the reset already carries the mute state.
HRESULT CDsdAudioConverter::SetMute(CProcessProc* engine, bool mute, bool reset)
{
    return TwCsGuard("CDsdAudioConverter::SetMute", [&] {
        CProcessProc* e = Engine(engine);
        Require(e->IsLocked());
        auto* mixer = e->GetDSDGainMixer(0);
        Require(mixer != nullptr);
        for (int c = 0; c < kMixerChannels; ++c)
            if (reset)
                Require(mixer->ResetSmoothingMute(c, mute));
        for (int c = 0; c < kMixerChannels; ++c)
            Require(mixer->SetSmoothingMute(c, mute));
    });
}

HRESULT CDsdAudioConverter::LoadAsioDriver(CProcessProc* engine, const std::string& name)
{
    return TwCsGuard("CDsdAudioConverter::LoadAsioDriver", [&] {
        CProcessProc* e = Engine(engine);
        auto* asio = e->GetDSDASIO(0);
        Require(asio != nullptr);
        EngineLock lock(e);
        if (!name.empty()) {
            // DSD mode is switched on before the driver is loaded, here and below.
            Require(e->SetDSDMode(true));
            Require(asio->LoadDriver(name));
        } else {
            std::vector<std::string> names;
            Require(asio->EnumDrivers(names, 10, false) > 0);
            bool loaded = false;
            // The first driver that can do DSD is taken. If it does not load, the call fails
            // without trying the next.
            for (const std::string& candidate : names)
                if (asio->HaveDSDCap(candidate)) {
                    Require(e->SetDSDMode(true));
                    Require(asio->LoadDriver(candidate));
                    loaded = true;
                    break;
                }
            Require(loaded, "device_not_found!");
        }
        lock.Unlock();
    });
}
