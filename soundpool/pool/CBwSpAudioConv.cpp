/*
 * Converts sound files and plays previews for two kinds of project: one writes PCM WAVE files, the
 * other feeds DSD routes and can write a reference WAVE beside them. The framework converter
 * decodes WAVE and MP3, the DSD converter runs the routes, and both are made on first use.
 * StartConvert copies its settings from the entry by switching the entry's data type, starts the
 * engines and then a writer thread that moves blocks from one side to the other. StopConvert
 * signals the writer, joins it and only then stops the engines. A writer reports its end through
 * the done and failed events.
 */
#include "soundpool/pool/CBwSpAudioConv.h"

#include "soundpool/pool/CBwSpSoundFileImpl.h"
#include "soundpool/pool/CBwSpWaveWriter.h"

#include "model/buffers/CMtSampleData.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/CTwCsException.h"
#include "model/soundfiles/CWaveRead.h"
#include "platform/com/TaskMemory.h"
#include "platform/framework/TwCs.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace platform;
using namespace platform::twcs;

namespace {

// Frames handed over at a time on the DSD side; at 44100 Hz that is about 23 ms of sound.
constexpr uint32_t kBlockFrames = 1024;
// The decoded PCM a framework import takes and writes at a time: a few dozen hand-overs
// and writes a second rather than a few hundred, the file's bytes the same.
constexpr uint32_t kDecodedBlockFrames = 16384;

// The default argument is evaluated where Require is called, so the exception names the caller's
// place and not this helper.
void Require(bool ok, std::source_location where = std::source_location::current())
{
    if (!ok)
        ThrowTwCsException(E_FAIL, {}, where);
}
void Check(HRESULT hr, std::source_location where = std::source_location::current())
{
    if (FAILED(hr))
        ThrowTwCsException(hr, {}, where);
}

// A failed read, or a value that is not a 32-bit integer, throws when the property is required and
// gives 0 when it is not. An optional 0 therefore cannot be told from a real 0.
int32_t IntOf(CDsAudioConverter& framework, int32_t id, bool required = true)
{
    Variant value;
    const HRESULT hr = framework.GetProperty(id, &value);
    const int32_t* v = value.Get<int32_t>();
    if (FAILED(hr) || v == nullptr) {
        // A value of the wrong type arrives with a success code, which would make no sense in an
        // exception, so E_FAIL takes its place.
        if (required)
            ThrowTwCsException(FAILED(hr) ? hr : E_FAIL);
        return 0;
    }
    return *v;
}

// A property that fails or holds no text comes back as an empty string, which the caller takes as
// absent.
std::string TextOf(CDsAudioConverter& framework, int32_t id)
{
    Variant value;
    if (FAILED(framework.GetProperty(id, &value)))
        return {};
    const BStr* text = value.Get<BStr>();
    return text != nullptr ? text->Utf8() : std::string();
}

int64_t FileSizeOf(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        ThrowTwCsException(E_FAIL, path);
    return status.st_size;
}

// A block from the framework reader, freed on every way out.
struct TaskBlock {
    // ReadBuffer puts its block here. The readers declare the TaskBlock inside their loop, so each
    // round frees its block, also when a throw leaves the loop. A null pointer is fine for
    // CoTaskMemFree.
    uint8_t* data = nullptr;
    ~TaskBlock() { CoTaskMemFree(data); }
};

std::string Lower(std::string text)
{
    // tolower is undefined for negative values, and bytes above 127 are negative where char is
    // signed, hence the cast to unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Goes by the extension alone, in either case, so "A.DSF" counts; the file is not opened. A path
// that neither this test nor IsPcmPath accepts is refused by the PlaybackFile methods.
bool IsDsdPath(const std::string& path)
{
    const std::string e = Lower(std::filesystem::path(path).extension().string());
    return e == ".dsf" || e == ".dff";
}
bool IsPcmPath(const std::string& path)
{
    const std::string e = Lower(std::filesystem::path(path).extension().string());
    return e == ".wav" || e == ".mp3";
}

// The error code form is used because the writers call this while handling a failure: a file that
// is already gone must not raise a second exception there.
void RemoveFile(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

} // namespace

// ---- shared -------------------------------------------------------------------

void CBwSpAudioConvBase::SignalDone() const
{
    if (m_done)
        m_done->Set();
}
void CBwSpAudioConvBase::SignalFailed() const
{
    if (m_failed)
        m_failed->Set();
}

// The member is set only after Initialize has succeeded, so a failed attempt leaves nothing behind
// and the next call tries again.
CDsAudioConverter& CBwSpAudioConvBase::Framework()
{
    if (!m_framework) {
        auto framework = std::make_unique<CDsAudioConverter>();
        Check(framework->Initialize());
        m_framework = std::move(framework);
    }
    return *m_framework;
}

// Initialize is told whether an engine is missing at the moment of first use. A later
// SetDsdProcess changes m_engine for the routes but does not repeat this step.
CDsdAudioConverter& CBwSpAudioConvBase::Dsd()
{
    if (!m_dsd) {
        auto dsd = std::make_unique<CDsdAudioConverter>();
        Require(SUCCEEDED(dsd->Initialize(m_engine == nullptr)));
        m_dsd = std::move(dsd);
    }
    return *m_dsd;
}

// Ends the writer thread and waits for it. It may also be called when no writer was started, as
// StartConvert and the destructors do.
void CBwSpAudioConvBase::StopWriteMemoryToFile()
{
    if (m_writerStop)
        m_writerStop->Set();
    // A paused writer sleeps at the gate, and the join would never return without opening it. The
    // stop event is set first, so the woken writer sees it and leaves without taking another
    // block. The gate also stays open for the next conversion.
    m_gate.Set();
    m_writer.Join();
    m_writerStop.reset();
}

// Fills the source side of the entry from the framework's properties. A missing number throws and
// ends the update part way, while a missing text is skipped or replaced.
HRESULT ReadFrameworkSource(CDsAudioConverter& framework, CBwSpSoundFile* entry)
{
    return TwCsGuard("CBwSpDsAudioFile::UpdateSoundFileDataSource", [&] {
        Require(entry != nullptr);
        entry->SetDataType(CBwSpSoundFile::kDataSource);
        const std::string path = entry->GetFile();
        Check(framework.SelectCsObject(path));
        // Unselects the file on every way out, including the throws of IntOf and FileSizeOf below.
        struct Clear {
            CDsAudioConverter& f;
            ~Clear() { (void)f.SelectCsObject(std::string()); }
        } clear{framework};
        const int32_t channels = IntOf(framework, twCsProp_Channels);
        const int32_t rate = IntOf(framework, twCsProp_SampleRate);
        const int32_t duration = IntOf(framework, twCsProp_DurationMs);
        entry->SetChannels(channels);
        entry->SetSampleFrequency(rate);
        entry->SetDuration(duration);
        // The product needs 64 bits: 200000 ms at 44100 Hz is 8820000000 before the division and
        // 8820000 frames after it.
        entry->SetSampleSize(static_cast<uint32_t>(static_cast<int64_t>(duration) * rate / 1000));
        const int32_t kind = IntOf(framework, twCsProp_MediaKind);
        if (kind == twCsMediaType_Compressed) {
            entry->SetBitRate(IntOf(framework, twCsProp_BitRate));
            entry->SetSoundFormat(CBwSpSoundFile::kFormatMp3);
        } else if (kind == twCsMediaType_Pcm) {
            entry->SetBitsPerSample(IntOf(framework, twCsProp_BitsPerSample));
            entry->SetSoundFormat(CBwSpSoundFile::kFormatWave);
            // The framework counts whole milliseconds; a WAVE header counts the frames,
            // and a file used as it is must keep its last ones.
            CWaveRead wave;
            // If the header cannot be read, or its rate differs from the framework's, the count
            // worked out from the milliseconds stays.
            if (wave.Open(path) && wave.GetFormat().samplesPerSecond == static_cast<uint32_t>(rate))
                entry->SetSampleSize(wave.GetFrameCount());
        } else {
            entry->SetSoundFormat(CBwSpSoundFile::kFormatOther);
        }
        std::string title = TextOf(framework, twCsProp_DisplayName);
        // Without a title the file name stands in, less its folder and extension:
        // "/music/Intro.wav" becomes "Intro".
        if (title.empty())
            title = std::filesystem::path(path).stem().string();
        entry->SetTitle(title);
        // Artist and genre are set only when the file has them, so values already in the entry are
        // not wiped by an empty text.
        if (std::string artist = TextOf(framework, twCsProp_Artist); !artist.empty())
            entry->SetArtist(artist);
        if (std::string genre = TextOf(framework, twCsProp_Genre); !genre.empty())
            entry->SetGenre(genre);
        entry->SetDataType(CBwSpSoundFile::kDataSource);
        entry->SetFileSize(FileSizeOf(path));
    });
}

// The DSD counterpart of ReadFrameworkSource. It asks the converter's static property calls, so no
// converter object has to be made, and here empty artist and genre texts do replace the entry's
// values.
HRESULT ReadDsdSource(CBwSpSoundFile* entry)
{
    return TwCsGuard("CBwSpDsdAudioFile::UpdateSoundFileDataSource", [&] {
        Require(entry != nullptr);
        entry->SetDataType(CBwSpSoundFile::kDataSource);
        const std::string path = entry->GetFile();
        int32_t channels = 0, bits = 0, rate = 0, samples = 0;
        Require(SUCCEEDED(CDsdAudioConverter::GetProperty(path, &channels, &bits, &rate, &samples)));
        entry->SetChannels(channels);
        entry->SetBitsPerSample(bits);
        entry->SetSampleFrequency(rate);
        // A format already known to be DSF or DSDIFF is kept; anything else becomes DSF.
        if (entry->GetSoundFormat() != CBwSpSoundFile::kFormatDsf &&
            entry->GetSoundFormat() != CBwSpSoundFile::kFormatDsdiff)
            entry->SetSoundFormat(CBwSpSoundFile::kFormatDsf);
        entry->SetSampleSize(static_cast<uint32_t>(samples));
        // Milliseconds, computed in floating point so that fractions survive: 22050 samples at
        // 44100 give 500.0. A rate of 0 gives 0 instead of a division by zero.
        entry->SetDuration(rate > 0 ? static_cast<double>(samples) / rate * 1000.0 : 0.0);
        std::string title, artist, genre;
        Check(CDsdAudioConverter::GetProperty(path, &title, &artist, &genre));
        entry->SetTitle(title);
        entry->SetArtist(artist);
        entry->SetGenre(genre);
        entry->SetDataType(CBwSpSoundFile::kDataSource);
        entry->SetFileSize(FileSizeOf(path));
    });
}

// ---- PCM projects -------------------------------------------------------------

CBwSpDsAudioConv::CBwSpDsAudioConv(std::unique_ptr<IBwSpDriverHost> host) : m_host(std::move(host)) {}

// The writer uses the converters through this object's members, so it has to be joined before
// m_dsd is freed.
CBwSpDsAudioConv::~CBwSpDsAudioConv()
{
    StopWriteMemoryToFile();
    m_device.reset();
    m_dsd.reset();
}

// The host is moved into the device on first use, so m_host is empty afterwards and the device has
// to live as long as previews are wanted. An engine set earlier is handed over here.
CBwSpAudioDevice& CBwSpDsAudioConv::Device()
{
    if (!m_device) {
        m_device = std::make_unique<CBwSpAudioDevice>(std::move(m_host));
        (void)m_device->SetDsdProcess(m_engine);
    }
    return *m_device;
}

// Remembers the engine for routes started later and passes it to a device that already exists. A
// device made later receives it in Device().
HRESULT CBwSpDsAudioConv::SetDsdProcess(CProcessProc* engine)
{
    m_engine = engine;
    if (m_device)
        (void)m_device->SetDsdProcess(engine);
    return S_OK;
}

// Chooses the player for the other Playback methods: mode 1 is the DSD device, mode 0 the
// framework. The mode changes only after the file has opened, so a refused file leaves the earlier
// choice in place.
HRESULT CBwSpDsAudioConv::PlaybackFile(const std::string& path)
{
    return TwCsGuard("CBwSpDsAudioConv::PlaybackFile", [&] {
        if (IsDsdPath(path)) {
            Check(Device().Open(path));
            m_previewMode = 1;
        } else if (IsPcmPath(path)) {
            Check(Framework().SelectCsConverter(path));
            m_previewMode = 0;
        } else {
            ThrowTwCsException(E_FAIL);
        }
    });
}

HRESULT CBwSpDsAudioConv::PlaybackStart()
{
    return m_previewMode == 1 ? Device().Play() : Framework().Play();
}

// A DSD preview also closes its device, so it needs PlaybackFile again before the next start; the
// result is that of Stop, not of Close. For PCM no framework is created just to be stopped.
HRESULT CBwSpDsAudioConv::PlaybackStop()
{
    if (m_previewMode == 1) {
        const HRESULT hr = Device().Stop();
        (void)Device().Close();
        return hr;
    }
    return m_framework ? m_framework->Stop() : S_OK;
}

HRESULT CBwSpDsAudioConv::PlaybackSeek(int64_t milliseconds)
{
    return m_previewMode == 1 ? Device().Seek(milliseconds) : Framework().Seek(milliseconds);
}

HRESULT CBwSpDsAudioConv::PlaybackPosition(int64_t* milliseconds)
{
    return m_previewMode == 1 ? Device().GetPosition(milliseconds) : Framework().GetPosition(milliseconds);
}

HRESULT CBwSpDsAudioConv::PlaybackDuration(int64_t* milliseconds)
{
    return m_previewMode == 1 ? Device().GetDuration(milliseconds) : Framework().GetDuration(milliseconds);
}

HRESULT CBwSpDsAudioConv::PlaybackPlaying(int32_t* playing)
{
    if (m_previewMode == 1)
        return Device().IsPlaying(playing);
    // Starts at 0, so a query that fails without writing a state reports "not playing". State 1 is
    // the one counted as playing.
    int32_t state = 0;
    const HRESULT hr = Framework().GetState(&state);
    if (playing)
        *playing = state == 1 ? 1 : 0;
    return hr;
}

HRESULT CBwSpDsAudioConv::UpdateSoundFileDataSource(CBwSpSoundFile* entry)
{
    return TwCsGuard("CBwSpDsAudioConv::UpdateSoundFileDataSource",
                     [&]() -> HRESULT { return ReadFrameworkSource(Framework(), entry); });
}

// Selects the file on the shared framework for the length of the query. With a null result pointer
// the call still shows whether the file can be read.
HRESULT CBwSpDsAudioConv::GetSoundDuration(const std::string& path, int32_t* milliseconds)
{
    return TwCsGuard("CBwSpDsAudioConv::GetSoundDuration", [&] {
        CDsAudioConverter& f = Framework();
        Check(f.SelectCsObject(path));
        const int32_t duration = IntOf(f, twCsProp_DurationMs);
        (void)f.SelectCsObject(std::string());
        if (milliseconds)
            *milliseconds = duration;
    });
}

// A null pointer skips its value. Bits are written only for PCM and the bit rate only for
// compressed sound; the other one keeps what the caller put there, so callers should preset both.
HRESULT CBwSpDsAudioConv::GetAudioQuality(const std::string& path, int32_t* channels, int32_t* bits, int32_t* rate,
                                          int32_t* bitRate)
{
    return TwCsGuard("CBwSpDsAudioConv::GetAudioQuality", [&] {
        CDsAudioConverter& f = Framework();
        Check(f.SelectCsObject(path));
        struct Clear {
            CDsAudioConverter& f;
            ~Clear() { (void)f.SelectCsObject(std::string()); }
        } clear{f};
        if (channels)
            *channels = IntOf(f, twCsProp_Channels);
        if (rate)
            *rate = IntOf(f, twCsProp_SampleRate);
        const int32_t kind = IntOf(f, twCsProp_MediaKind);
        if (kind == twCsMediaType_Pcm && bits)
            *bits = IntOf(f, twCsProp_BitsPerSample);
        if (kind == twCsMediaType_Compressed && bitRate)
            *bitRate = IntOf(f, twCsProp_BitRate);
    });
}

// Lets go of the selected file and of the converter but keeps the framework itself for later use.
// Without a framework there is nothing to release, and none is made.
HRESULT CBwSpDsAudioConv::ReleaseDsConvCs()
{
    if (!m_framework)
        return S_OK;
    (void)m_framework->SelectCsObject(std::string());
    return m_framework->SelectCsConverter(nullptr, nullptr);
}

// m_dsdSource picks the thread body, and the new thread reads m_entry at once, so both have to be
// set before this call.
bool CBwSpDsAudioConv::StartWriteMemoryToFile()
{
    if (m_dsdSource)
        m_writer = StartThread([this] { WriteDsdConvToFileProc(); }, ThreadPriority::Normal, "pool-writer");
    else
        m_writer = StartThread([this] { WriteDsConvToFileProc(); }, ThreadPriority::Normal, "pool-writer");
    return m_writer.Joinable();
}

// Starts a conversion to a WAVE file. WAVE and MP3 sources are decoded by the framework, DSF and
// DSDIFF sources by a DSD route; other formats fail. m_control keeps start, stop and pause from
// overlapping.
HRESULT CBwSpDsAudioConv::StartConvert(CBwSpSoundFile* entry)
{
    return TwCsGuard("CBwSpDsAudioConv::StartConvert", [&] {
        std::lock_guard control(m_control);
        Require(entry != nullptr);
        // An earlier writer still tests m_writerStop, so it must have ended before the event is
        // replaced below.
        StopWriteMemoryToFile();
        // The same getters answer for whichever data type is selected, so the source values have
        // to be copied before the switch to the destination.
        entry->SetDataType(CBwSpSoundFile::kDataSource);
        const int format = entry->GetSoundFormat();
        const uint32_t samples = entry->GetSampleSize();
        const std::string source = entry->GetFile();
        entry->SetDataType(CBwSpSoundFile::kDataDestination);
        const int channels = entry->GetChannels();
        const int bits = entry->GetBitsPerSample();
        const int rate = entry->GetSampleFrequency();
        // Manual reset matters: the writer waits on this event and afterwards asks IsSet. An
        // automatic event would be used up by the wait, and a stopped conversion would then pass
        // for a finished one.
        m_writerStop = std::make_unique<Event>(EventReset::Manual);
        if (format == CBwSpSoundFile::kFormatWave || format == CBwSpSoundFile::kFormatMp3) {
            CDsAudioConverter& f = Framework();
            // The framework is asked for the destination's own channels, bits and rate, so the
            // writer can put the bytes into the file unchanged.
            Check(f.SelectCsConverter(source, channels, bits, rate));
            Check(f.Play());
            m_entry = entry;
            m_dsdSource = false;
            // The source is already running, so it must be stopped again when no writer thread
            // could be started to empty it.
            if (!StartWriteMemoryToFile()) {
                (void)f.Stop();
                ThrowTwCsException(E_FAIL);
            }
        } else if (format == CBwSpSoundFile::kFormatDsf || format == CBwSpSoundFile::kFormatDsdiff) {
            TDsdConvDsdf2Pcms route;
            route.engine = m_engine;
            route.path = source;
            // The route's duration is a count of samples here, not a time.
            route.duration = static_cast<int32_t>(samples);
            route.pcmRate = rate;
            route.pcmWidth = 0;
            Check(Dsd().Start(CDsdAudioConverter::eRouteDsdf2Pcms, route));
            m_entry = entry;
            m_dsdSource = true;
            if (!StartWriteMemoryToFile()) {
                (void)Dsd().Stop(1);
                ThrowTwCsException(E_FAIL);
            }
        } else {
            ThrowTwCsException(E_FAIL);
        }
    });
}

// Ends the conversion in the order signal, join, stop. The flag is handed to the DSD route's Stop
// and has no effect for a framework source.
HRESULT CBwSpDsAudioConv::StopConvert(int32_t flag)
{
    return TwCsGuard("CBwSpDsAudioConv::StopConvert", [&] {
        std::lock_guard control(m_control);
        // m_entry stays set when a writer finishes by itself; it is cleared only here. So this
        // call also belongs after a normal end, and a second call in a row fails.
        Require(m_entry != nullptr);
        if (!m_dsdSource) {
            // Stop buffering first: a writer waiting for the next block returns.
            if (m_writerStop)
                m_writerStop->Set();
            if (m_framework)
                (void)m_framework->SetWriterStopBuffering();
            StopWriteMemoryToFile();
            if (m_framework)
                (void)m_framework->Stop();
        } else {
            // The pool writer reads the converter's rings: it ends before the route
            // frees them.
            if (m_writerStop)
                m_writerStop->Set();
            if (m_dsd)
                m_dsd->SetStopEvent();
            StopWriteMemoryToFile();
            // The route may be gone already, so Stop is called only while one is in place.
            if (m_dsd && m_dsd->GetRouteKind() != CDsdAudioConverter::eRouteNone)
                (void)m_dsd->Stop(flag);
        }
        m_entry = nullptr;
    });
}

HRESULT CBwSpDsAudioConv::PauseConvert(int32_t pause)
{
    return TwCsGuard("CBwSpDsAudioConv::PauseConvert", [&] {
        std::lock_guard control(m_control);
        // Pausing holds the engine and then closes the gate; resuming opens the gate first. The
        // writer looks at the gate between blocks, so a block it already holds is still written.
        if (pause) {
            if (m_dsdSource && m_dsd)
                (void)m_dsd->Pause(true);
            else if (m_framework)
                (void)m_framework->Pause(1);
            m_gate.Reset();
        } else {
            m_gate.Set();
            if (m_dsdSource && m_dsd)
                (void)m_dsd->Pause(false);
            else if (m_framework)
                (void)m_framework->Pause(0);
        }
    });
}

// Thread body for framework sources: waits at the gate, reads a decoded block, writes it, and goes
// on until the framework reports no more. Exceptions end here and become the failed event, as no
// caller is there to receive them.
void CBwSpDsAudioConv::WriteDsConvToFileProc()
{
    CBwSpSoundFile* entry = m_entry;
    // The entry's values are copied up front, so the loop does not depend on which data type is
    // selected later.
    entry->SetDataType(CBwSpSoundFile::kDataDestination);
    const std::string path = entry->GetFile();
    const int channels = entry->GetChannels();
    const int bits = entry->GetBitsPerSample();
    const int rate = entry->GetSampleFrequency();
    CBwSpWaveWriter writer;
    try {
        CDsAudioConverter& f = *m_framework;
        // The size is in bytes: 16 bits in two channels make 16 * 2 * 16384 / 8 = 65536, and 24
        // bits make 98304.
        Check(f.SetReadSize(bits * channels * static_cast<int32_t>(kDecodedBlockFrames) / 8));
        Check(writer.SetFormat(channels, bits, rate));
        Check(writer.Open(path));
        while (!m_writerStop->IsSet()) {
            (void)m_gate.Wait(kInfinite, *m_clock);
            // Tested again after the gate, because a stop opens the gate to wake a paused writer.
            // Without this test it would read one more block.
            if (m_writerStop->IsSet())
                break;
            int32_t more = 0, count = 0;
            TaskBlock block;
            const HRESULT hr = f.ReadBuffer(&more, &count, &block.data);
            // The file is closed and removed before the throw, so the handler below finds the
            // writer no longer open and does not repeat it.
            if (FAILED(hr)) {
                (void)writer.Close();
                RemoveFile(path);
                ThrowTwCsException(hr);
            }
            // An empty block is not an error: nothing is written and the value of more decides
            // whether to go on.
            if (count > 0 && block.data != nullptr && writer.Write(block.data, static_cast<size_t>(count)) < 0) {
                (void)writer.Close();
                RemoveFile(path);
                ThrowTwCsException(E_FAIL);
            }
            std::this_thread::yield();
            // Looked at after the write, since the last block can carry data together with a more
            // of 0.
            if (!more) {
                // The end pause; a stop ends it at once.
                (void)m_writerStop->Wait(1000, *m_clock);
                break;
            }
        }
        // Kept before the file is closed. A stopped conversion closes its file and leaves it on
        // disk, but does not signal done.
        const bool stopped = m_writerStop->IsSet();
        Check(writer.Close());
        // Signalled after Close has succeeded, so whoever waits for the event finds the file
        // complete.
        if (!stopped)
            SignalDone();
    } catch (const CTwCsException& e) {
        TraceTwCsException(e);
        // Covers failures that left the file open, such as a failing read size or Close. When Open
        // itself was never reached, nothing at the path is touched.
        if (writer.IsOpen()) {
            (void)writer.Close();
            RemoveFile(path);
        }
        SignalFailed();
    }
}

// Thread body for DSD sources: pulls float frames from the route, packs them as integers and
// writes them until the number of frames due is reached.
void CBwSpDsAudioConv::WriteDsdConvToFileProc()
{
    CBwSpSoundFile* entry = m_entry;
    entry->SetDataType(CBwSpSoundFile::kDataSource);
    // Source samples are counted at 44100 per second whatever the output rate. So 441000 of them,
    // written at 96000, make 441000 * 96000 / 44100 = 960000 frames due. The product is about 42
    // billion and would overflow 32 bits.
    const int64_t sourceSamples = entry->GetSampleSize();
    entry->SetDataType(CBwSpSoundFile::kDataDestination);
    const std::string path = entry->GetFile();
    const int channels = entry->GetChannels();
    const int bits = entry->GetBitsPerSample();
    const int rate = entry->GetSampleFrequency();
    // Frames due, in 64 bits: the route delivers exactly this many.
    const int64_t due = sourceSamples * rate / 44100;
    CBwSpWaveWriter writer;
    // Becomes true once this run has opened the file. A failure before that must not remove what
    // is already at the path.
    bool wrote = false;
    try {
        // The dithered conversion takes two channels only.
        Require(channels == 2);
        Require(bits == 16 || bits == 24);
        // The code has to agree with bits: the conversion packs samples by it, while the buffer
        // size and the write length below are worked out from bits.
        const uint32_t code = bits == 24 ? 117 : 116;
        Check(writer.SetFormat(channels, bits, rate));
        Check(writer.Open(path));
        wrote = true;
        // The chunked route's rings take far larger reads than the engine's: a few dozen
        // hand-overs and writes a second instead of hundreds.
        const uint32_t block = m_dsd->IsChunkedRoute() ? static_cast<uint32_t>(CDsdAudioConverter::kChunkedReadFrames)
                                                       : kBlockFrames;
        CMtSampleData samples;
        Check(samples.Allocate(2, block));
        // Room for one full block: 1024 frames of two channels at 24 bits take 1024 * 2 * 3 = 6144
        // bytes.
        std::vector<uint8_t> bytes(block * 2 * static_cast<size_t>(bits / 8));
        int64_t written = 0;
        while (!m_writerStop->IsSet()) {
            (void)m_gate.Wait(kInfinite, *m_clock);
            if (m_writerStop->IsSet())
                break;
            float* planes[2] = {samples.GetChannel(0), samples.GetChannel(1)};
            // Goes in as the room available and comes back as the frames read, so it is set anew
            // in each round; otherwise one short read would shrink all later ones.
            int32_t frames = static_cast<int32_t>(block);
            const HRESULT hr = m_dsd->ReadPcmFloat(planes, 2, &frames);
            if (FAILED(hr))
                ThrowTwCsException(hr);
            if (frames <= 0) {
                // The end pause; a stop ends it at once.
                (void)m_writerStop->Wait(1000, *m_clock);
                break;
            }
            // The route wrote straight into the channel planes, so the buffer does not know how
            // much it holds until it is told here. The last block is often shorter than the
            // buffer.
            Check(samples.SetFrameCount(static_cast<uint32_t>(frames)));
            Check(samples.ToIntegerInterleaved(code, 0, static_cast<uint32_t>(frames), bytes.data()));
            const size_t length = static_cast<size_t>(frames) * 2 * static_cast<size_t>(bits / 8);
            if (writer.Write(bytes.data(), length) < 0) {
                (void)writer.Close();
                RemoveFile(path);
                ThrowTwCsException(E_FAIL);
            }
            written += frames;
            std::this_thread::yield();
            // The count ends the loop, so the writer does not need another read that returns
            // nothing.
            if (written >= due) {
                // The end pause; a stop ends it at once.
                (void)m_writerStop->Wait(1000, *m_clock);
                break;
            }
        }
        const bool stopped = m_writerStop->IsSet();
        // A route that ended before its last frame is no converted file.
        Require(stopped || written >= due);
        Check(writer.Close());
        if (!stopped)
            SignalDone();
    } catch (const CTwCsException& e) {
        TraceTwCsException(e);
        (void)writer.Close();
        // Whatever has been written by now is incomplete, so it is not left looking like a
        // converted file.
        if (wrote)
            RemoveFile(path);
        SignalFailed();
    }
}

// ---- DSD projects -------------------------------------------------------------

CBwSpDsdAudioConv::CBwSpDsdAudioConv() = default;

// The transfer thread and the writer both work on m_dsd. Both are joined before the route is
// stopped, and the converter is freed last.
CBwSpDsdAudioConv::~CBwSpDsdAudioConv()
{
    (void)StopTransferToMemory();
    StopWriteMemoryToFile();
    if (m_dsd && m_dsd->GetRouteKind() != CDsdAudioConverter::eRouteNone)
        (void)m_dsd->Stop(1);
    m_dsd.reset();
}

// Reads the thread priority from the settings. Only 0, 2 and 15 are accepted; a missing, empty or
// malformed value, or another number, gives 0.
int32_t CBwSpDsdAudioConv::ReadDsdThreadPriority()
{
    CBWRegistry registry;
    registry.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    std::string text;
    if (!registry.ReadString("DSDThreadPriority", text) || text.empty())
        return 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The first test catches text without digits, the second catches leftovers, so "15" is taken
    // but "15x" gives 0 and not 15.
    if (end == text.c_str() || *end != '\0')
        return 0;
    return value == 0 || value == 2 || value == 15 ? static_cast<int32_t>(value) : 0;
}

// Only remembered: the next route to start uses it, and one already running keeps the engine it
// was given.
HRESULT CBwSpDsdAudioConv::SetDsdProcess(CProcessProc* engine)
{
    m_engine = engine;
    return S_OK;
}

HRESULT CBwSpDsdAudioConv::SetDsdDeviceName(const std::string& name)
{
    m_deviceName = name;
    return S_OK;
}

// Collects what PlaybackStart will need but starts no playback. The old preview is cleared first
// and the path is stored last, so a failed call does not leave a path behind.
HRESULT CBwSpDsdAudioConv::PlaybackFile(const std::string& path)
{
    return TwCsGuard("CBwSpDsdAudioConv::PlaybackFile", [&] {
        m_preview = {};
        if (IsPcmPath(path)) {
            CDsAudioConverter& f = Framework();
            Check(f.SelectCsObject(path));
            m_preview.channels = IntOf(f, twCsProp_Channels);
            // Not required, because a compressed source may have no such value; bits is then 0.
            m_preview.bits = IntOf(f, twCsProp_BitsPerSample, false);
            m_preview.rate = IntOf(f, twCsProp_SampleRate);
            m_preview.duration = IntOf(f, twCsProp_DurationMs);
            (void)f.SelectCsObject(std::string());
            // The framework gives a time, so the sample count is derived from it: 10000 ms at
            // 48000 Hz make 480000 samples.
            m_preview.samples = static_cast<int32_t>(m_preview.duration * m_preview.rate / 1000);
            m_preview.pcm = true;
        } else if (IsDsdPath(path)) {
            Check(CDsdAudioConverter::GetProperty(path, &m_preview.channels, &m_preview.bits, &m_preview.rate,
                                                  &m_preview.samples));
            // The rate is the divisor of the next step and of later position queries.
            Require(m_preview.rate > 0);
            m_preview.duration = static_cast<int64_t>(m_preview.samples) * 1000 / m_preview.rate;
        } else {
            ThrowTwCsException(E_FAIL);
        }
        m_preview.path = path;
    });
}

// A DSD file is played by a single route that reads the file itself. A PCM file needs three parts:
// a route to the device, the framework decoding the file, and a transfer thread carrying blocks
// from one to the other.
HRESULT CBwSpDsdAudioConv::PlaybackStart()
{
    return TwCsGuard("CBwSpDsdAudioConv::PlaybackStart", [&] {
        CDsdAudioConverter& dsd = Dsd();
        m_priority = ReadDsdThreadPriority();
        if (!m_previewEnd) {
            m_previewEnd = std::make_unique<Event>(EventReset::Manual);
        }
        // PlaybackPlaying takes a set event to mean the end of the preview, so it must be clear
        // before the route gets it.
        m_previewEnd->Reset();
        dsd.SetEvent(m_previewEnd.get());
        if (!m_preview.pcm) {
            TDsdConvDsdf2Asioo route;
            route.engine = m_engine;
            route.deviceName = m_deviceName;
            route.path = m_preview.path;
            route.priority = m_priority;
            route.duration = m_preview.samples;
            Check(dsd.Start(CDsdAudioConverter::eRouteDsdf2Asioo, route));
        } else {
            TDsdConvPcms2Asioo route;
            route.engine = m_engine;
            route.deviceName = m_deviceName;
            route.priority = m_priority;
            route.pcmRate = 44100;
            // The route runs at 44100, so the count is scaled: 480000 samples at 48000 become
            // 441000. The lower limit of 1 avoids dividing by a rate of 0.
            route.duration = static_cast<int32_t>(static_cast<int64_t>(m_preview.samples) * 44100 /
                                                  std::max(m_preview.rate, 1));
            Check(dsd.Start(CDsdAudioConverter::eRoutePcms2Asioo, route));
            CDsAudioConverter& f = Framework();
            Check(f.SelectCsConverter(m_preview.path, 2, 16, 44100));
            Check(f.Play());
            // Comes after Play, because the transfer thread ends at once when it finds the
            // framework not playing. The route is up by then too, ready for the first block.
            Check(StartTransferToMemory());
        }
        // Set last, so after a failed start the stop, seek and position calls treat the preview as
        // not running.
        m_preview.started = true;
    });
}

HRESULT CBwSpDsdAudioConv::StartTransferToMemory()
{
    m_transferStop = std::make_unique<Event>(EventReset::Auto);
    m_transfer = StartThread([this] { TransferToMemoryProc(); }, ThreadPriority::Normal, "pool-transfer");
    return m_transfer.Joinable() ? S_OK : E_FAIL;
}

// Ends the transfer thread, and does no harm when none was started. The event ends its loop, and
// the converter's stop event is set before the join as well, because the thread may be inside
// WritePcmFloat.
HRESULT CBwSpDsdAudioConv::StopTransferToMemory()
{
    if (m_transferStop)
        m_transferStop->Set();
    if (m_dsd)
        m_dsd->SetStopEvent();
    m_transfer.Join();
    m_transferStop.reset();
    return S_OK;
}

HRESULT CBwSpDsdAudioConv::PlaybackStop()
{
    return TwCsGuard("CBwSpDsdAudioConv::PlaybackStop", [&] {
        if (!m_preview.started)
            return;
        // Cleared before the teardown, so a second stop returns without touching anything.
        m_preview.started = false;
        if (!m_preview.pcm) {
            (void)m_dsd->Stop(1);
            // The converter holds a plain pointer to the event, so it is detached before the event
            // is destroyed.
            m_dsd->SetEvent(nullptr);
            m_previewEnd.reset();
            return;
        }
        // For PCM the parts end from the source onwards: the framework's buffering, the transfer
        // thread, then the route. The thread writes into the route, so it has to be gone before
        // the route stops. A failed flush is only traced, so the rest is still taken down.
        if (FAILED(Framework().FlushBuffering()))
            TracePrintf(1, "failed FlushBuffering!");
        (void)Framework().SetWriterStopBuffering();
        (void)StopTransferToMemory();
        (void)m_dsd->Stop(1);
        m_dsd->SetEvent(nullptr);
        m_previewEnd.reset();
        (void)Framework().Stop();
    });
}

HRESULT CBwSpDsdAudioConv::PlaybackSeek(int64_t milliseconds)
{
    return TwCsGuard("CBwSpDsdAudioConv::PlaybackSeek", [&] {
        if (!m_preview.started)
            return;
        // The duration itself is a valid target. A preview that is not running returned above,
        // without an error and without checking the time.
        Require(milliseconds >= 0 && milliseconds <= m_preview.duration);
        if (m_preview.pcm) {
            Check(Framework().Seek(milliseconds));
            return;
        }
        // The DSD route seeks by sample, not by time: 2500 ms at 44100 is sample 110250.
        const int64_t position = static_cast<int64_t>(m_preview.rate) * milliseconds / 1000;
        Require(position <= m_preview.samples);
        Check(m_dsd->Seek(static_cast<int32_t>(position)));
    });
}

// Before a start the answer is 0 with success. For DSD the route's sample position is turned into
// milliseconds, the reverse of PlaybackSeek: 110250 at 44100 gives 2500.
HRESULT CBwSpDsdAudioConv::PlaybackPosition(int64_t* milliseconds)
{
    if (milliseconds == nullptr)
        return E_POINTER;
    *milliseconds = 0;
    if (!m_preview.started)
        return S_OK;
    if (m_preview.pcm)
        return Framework().GetPosition(milliseconds);
    int32_t position = 0;
    const HRESULT hr = m_dsd->GetPosition(&position);
    if (m_preview.rate > 0)
        *milliseconds = static_cast<int64_t>(position) * 1000 / m_preview.rate;
    return hr;
}

// Taken from what PlaybackFile stored, so it is available before playback starts.
HRESULT CBwSpDsdAudioConv::PlaybackDuration(int64_t* milliseconds)
{
    if (milliseconds)
        *milliseconds = m_preview.duration;
    return S_OK;
}

// For PCM the framework's state decides. A DSD route has no such state here, so the preview counts
// as playing until its end event is set.
HRESULT CBwSpDsdAudioConv::PlaybackPlaying(int32_t* playing)
{
    if (playing == nullptr)
        return E_POINTER;
    *playing = 0;
    if (!m_preview.started)
        return S_OK;
    if (m_preview.pcm) {
        int32_t state = 0;
        const HRESULT hr = Framework().GetState(&state);
        *playing = state == 1 ? 1 : 0;
        return hr;
    }
    *playing = m_previewEnd && !m_previewEnd->IsSet() ? 1 : 0;
    return S_OK;
}

HRESULT CBwSpDsdAudioConv::UpdateSoundFileDataSource(CBwSpSoundFile* entry)
{
    return ReadDsdSource(entry);
}

// Works from the file's sample count, with 64 bits for the product: 13230000 samples at 44100 give
// 300000 ms.
HRESULT CBwSpDsdAudioConv::GetSoundDuration(const std::string& path, int32_t* milliseconds)
{
    return TwCsGuard("CBwSpDsdAudioConv::GetSoundDuration", [&] {
        int32_t rate = 0, samples = 0;
        Check(CDsdAudioConverter::GetProperty(path, nullptr, nullptr, &rate, &samples));
        Require(rate > 0);
        if (milliseconds)
            *milliseconds = static_cast<int32_t>(static_cast<int64_t>(samples) * 1000 / rate);
    });
}

HRESULT CBwSpDsdAudioConv::GetAudioQuality(const std::string& path, int32_t* channels, int32_t* bits, int32_t* rate,
                                           int32_t* bitRate)
{
    return TwCsGuard("CBwSpDsdAudioConv::GetAudioQuality", [&] {
        Check(CDsdAudioConverter::GetProperty(path, channels, bits, rate, nullptr));
        // No bit rate is read for DSD files, so the result is set to 0 and not left as the caller
        // had it.
        if (bitRate)
            *bitRate = 0;
    });
}

HRESULT CBwSpDsdAudioConv::ReleaseDsConvCs()
{
    if (!m_framework)
        return S_OK;
    (void)m_framework->SelectCsObject(std::string());
    return m_framework->SelectCsConverter(nullptr, nullptr);
}

// m_pcmSource picks the thread body, so it has to be set before this call, together with m_entry.
bool CBwSpDsdAudioConv::StartWriteMemoryToFile()
{
    if (m_pcmSource)
        m_writer = StartThread([this] { WriteDsConvToDsdConvProc(); }, ThreadPriority::Normal, "pool-writer");
    else
        m_writer = StartThread([this] { WriteDsdConvToFileProc(); }, ThreadPriority::Normal, "pool-writer");
    return m_writer.Joinable();
}

// Handles two cases. A WAVE or MP3 source with a DSF destination is decoded and pushed into a
// route that writes the DSF file. A DSD source that needs a WAVE reference is decoded into that
// reference. Other combinations fail.
HRESULT CBwSpDsdAudioConv::StartConvert(CBwSpSoundFile* entry)
{
    return TwCsGuard("CBwSpDsdAudioConv::StartConvert", [&] {
        std::lock_guard control(m_control);
        Require(entry != nullptr);
        StopWriteMemoryToFile();
        // The entry keeps four sets of values behind the same getters: source, destination,
        // reference and intermediate. Each set is copied while it is selected.
        entry->SetDataType(CBwSpSoundFile::kDataSource);
        const int sourceFormat = entry->GetSoundFormat();
        const std::string source = entry->GetFile();
        const uint32_t sourceSamples = entry->GetSampleSize();
        entry->SetDataType(CBwSpSoundFile::kDataDestination);
        const int destinationFormat = entry->GetSoundFormat();
        const std::string destination = entry->GetFile();
        const uint32_t destinationSamples = entry->GetSampleSize();
        const std::string title = entry->GetTitle(), artist = entry->GetArtist(), genre = entry->GetGenre();
        entry->SetDataType(CBwSpSoundFile::kDataReference);
        const int referenceFormat = entry->GetSoundFormat();
        const int referenceRate = entry->GetSampleFrequency();
        entry->SetDataType(CBwSpSoundFile::kDataIntermediate);
        const int channels = entry->GetChannels(), bits = entry->GetBitsPerSample(),
                  rate = entry->GetSampleFrequency();

        m_writerStop = std::make_unique<Event>(EventReset::Manual);
        // Set by the converter when its route ends. It is a manual event because the writer first
        // waits on it and then asks IsSet; the wait must not use it up.
        m_completion = std::make_unique<Event>(EventReset::Manual);
        CDsdAudioConverter& dsd = Dsd();
        // Attached before the route starts, so an early end is not missed.
        dsd.SetEvent(m_completion.get());
        if ((sourceFormat == CBwSpSoundFile::kFormatWave || sourceFormat == CBwSpSoundFile::kFormatMp3) &&
            destinationFormat == CBwSpSoundFile::kFormatDsf) {
            TDsdConvPcms2Dsdf route;
            route.engine = m_engine;
            route.path = destination;
            route.duration = static_cast<int32_t>(destinationSamples);
            route.pcmRate = rate;
            route.title = title;
            route.artist = artist;
            route.genre = genre;
            Check(dsd.Start(CDsdAudioConverter::eRoutePcms2Dsdf, route));
            CDsAudioConverter& f = Framework();
            // The route is already running at this point, so each failure from here on has to stop
            // it before the error is passed on.
            if (HRESULT hr = f.SelectCsConverter(source, channels, bits, rate); FAILED(hr)) {
                (void)dsd.Stop(1);
                ThrowTwCsException(hr);
            }
            if (HRESULT hr = f.Play(); FAILED(hr)) {
                (void)dsd.Stop(1);
                ThrowTwCsException(hr);
            }
            m_entry = entry;
            m_pcmSource = true;
            if (!StartWriteMemoryToFile()) {
                (void)dsd.Stop(1);
                (void)f.Stop();
                ThrowTwCsException(E_FAIL);
            }
        } else if ((sourceFormat == CBwSpSoundFile::kFormatDsf || sourceFormat == CBwSpSoundFile::kFormatDsdiff) &&
                   referenceFormat == CBwSpSoundFile::kFormatWave && entry->IsNeedReference()) {
            // This case writes only the reference WAVE. The route delivers PCM at the reference
            // rate directly, so its writer needs no resampler.
            TDsdConvDsdf2Pcms route;
            route.engine = m_engine;
            route.path = source;
            route.duration = static_cast<int32_t>(sourceSamples);
            route.pcmRate = referenceRate;
            route.pcmWidth = 0;
            Check(dsd.Start(CDsdAudioConverter::eRouteDsdf2Pcms, route));
            m_entry = entry;
            m_pcmSource = false;
            if (!StartWriteMemoryToFile()) {
                (void)dsd.Stop(1);
                ThrowTwCsException(E_FAIL);
            }
        } else {
            ThrowTwCsException(E_FAIL);
        }
    });
}

// Unlike the stop for PCM projects, this one does not demand a running conversion, so calling it
// twice is no error.
HRESULT CBwSpDsdAudioConv::StopConvert(int32_t flag)
{
    return TwCsGuard("CBwSpDsdAudioConv::StopConvert", [&] {
        std::lock_guard control(m_control);
        if (m_pcmSource) {
            // All three signals go out before the join, since the writer can be waiting in the
            // framework's read, in the route's write or for the completion event.
            if (m_writerStop)
                m_writerStop->Set();
            if (m_framework)
                (void)m_framework->SetWriterStopBuffering();
            if (m_dsd)
                m_dsd->SetStopEvent();
            StopWriteMemoryToFile();
            if (m_framework)
                (void)m_framework->Stop();
            if (m_dsd && m_dsd->GetRouteKind() != CDsdAudioConverter::eRouteNone)
                (void)m_dsd->Stop(flag);
        } else {
            // The pool writer reads the converter's rings: it ends before the route
            // frees them.
            if (m_writerStop)
                m_writerStop->Set();
            if (m_dsd)
                m_dsd->SetStopEvent();
            StopWriteMemoryToFile();
            if (m_dsd && m_dsd->GetRouteKind() != CDsdAudioConverter::eRouteNone)
                (void)m_dsd->Stop(flag);
        }
        // The writer, which waits on this event, has been joined by now, and the converter is made
        // to forget it before it is destroyed.
        if (m_dsd)
            m_dsd->SetEvent(nullptr);
        m_completion.reset();
        m_entry = nullptr;
    });
}

// The writers of DSD projects do not look at the gate, so the pause is made in the engine alone.
HRESULT CBwSpDsdAudioConv::PauseConvert(int32_t pause)
{
    return TwCsGuard("CBwSpDsdAudioConv::PauseConvert", [&] {
        std::lock_guard control(m_control);
        if (m_pcmSource) {
            // The engine pauses by waiting for PCM: the modulator never sees a gap.
            if (m_framework)
                (void)m_framework->Pause(pause ? 1 : 0);
        } else if (m_dsd) {
            (void)m_dsd->Pause(pause != 0);
        }
    });
}

// Thread body that pushes decoded PCM into the DSD route and, when a reference is wanted, writes
// the same frames to a WAVE file, resampled if the rates differ. At the end it waits for the route
// to finish before reporting done.
void CBwSpDsdAudioConv::WriteDsConvToDsdConvProc()
{
    CBwSpSoundFile* entry = m_entry;
    entry->SetDataType(CBwSpSoundFile::kDataIntermediate);
    const int channels = entry->GetChannels(), bits = entry->GetBitsPerSample(), rate = entry->GetSampleFrequency();
    const int64_t samples = entry->GetSampleSize();
    const bool reference = entry->IsNeedReference();
    entry->SetDataType(CBwSpSoundFile::kDataReference);
    const std::string referencePath = entry->GetFile();
    const int referenceRate = entry->GetSampleFrequency();
    const int referenceBits = entry->GetBitsPerSample();
    const int referenceChannels = entry->GetChannels();
    CBwSpWaveWriter writer;
    CFsConverter resampler;
    int64_t pushed = 0, wavFrames = 0;
    try {
        // The unpacking below is fixed to two channels of 24 bits; another intermediate format
        // would be misread.
        Require(channels == 2 && bits == 24);
        if (reference) {
            Require(referenceChannels == 2 && (referenceBits == 16 || referenceBits == 24));
            if (referenceRate != rate)
                Check(resampler.Initialize(2, referenceBits, rate, referenceRate));
            Check(writer.SetFormat(2, referenceBits, referenceRate));
            Check(writer.Open(referencePath));
        }
        CDsAudioConverter& f = *m_framework;
        // In bytes: 24 * 2 * 1024 / 8 = 6144, which is exactly what the float block can hold.
        Check(f.SetReadSize(bits * channels * static_cast<int32_t>(kBlockFrames) / 8));
        CMtSampleData block;
        Check(block.Allocate(2, kBlockFrames));
        std::vector<float> interleaved, resampled;
        std::vector<uint8_t> out;
        while (!m_writerStop->IsSet()) {
            int32_t more = 0, count = 0;
            TaskBlock data;
            Check(f.ReadBuffer(&more, &count, &data.data));
            if (count > 0 && data.data != nullptr) {
                // Bytes back to frames: 6144 / 3 / 2 = 1024.
                int64_t frames = count / (bits / 8) / channels;
                // The framework may deliver more than was announced. With 441000 samples expected
                // and 440320 pushed, a block of 1024 frames is cut to 680; later blocks are read
                // and dropped.
                frames = std::min(frames, std::max<int64_t>(samples - pushed, 0));
                if (frames > 0) {
                    const auto n = static_cast<uint32_t>(frames);
                    Check(block.FromIntegerInterleaved(17, 0, n, data.data));
                    float* planes[2] = {block.GetChannel(0), block.GetChannel(1)};
                    const HRESULT hr = m_dsd->WritePcmFloat(planes, 2, static_cast<int32_t>(n));
                    // A write cut short by a stop is expected and passes; without a stop it is a
                    // failure.
                    Require(hr == S_OK || m_writerStop->IsSet());
                    pushed += n;
                    if (reference) {
                        const uint32_t code = referenceBits == 24 ? 17 : 16;
                        const size_t width = static_cast<size_t>(referenceBits / 8);
                        if (referenceRate != rate) {
                            // The resampler takes left and right alternating, while the route
                            // takes one plane per channel, so the frames are woven together here
                            // and separated again after the conversion.
                            interleaved.resize(static_cast<size_t>(n) * 2);
                            for (uint32_t i = 0; i < n; ++i) {
                                interleaved[2 * i] = planes[0][i];
                                interleaved[2 * i + 1] = planes[1][i];
                            }
                            // pushed already includes this block, so the last argument turns true
                            // on the very block that reaches the expected total.
                            Check(resampler.Convert(interleaved.data(), n, resampled, pushed >= samples));
                            const auto m = static_cast<uint32_t>(resampled.size() / 2);
                            CMtSampleData converted;
                            // The number of frames coming out differs from the number going in, so
                            // the buffer is made to fit each result.
                            Check(converted.Allocate(2, m));
                            for (uint32_t i = 0; i < m; ++i) {
                                converted.GetChannel(0)[i] = resampled[2 * i];
                                converted.GetChannel(1)[i] = resampled[2 * i + 1];
                            }
                            Check(converted.SetFrameCount(m));
                            out.resize(static_cast<size_t>(m) * 2 * width);
                            Check(converted.ToIntegerInterleaved(code, 0, m, out.data()));
                            Require(writer.Write(out.data(), out.size()) >= 0);
                            wavFrames += m;
                        } else {
                            // The last block can be cut short, so the count is set before the
                            // frames are packed again.
                            Check(block.SetFrameCount(n));
                            out.resize(static_cast<size_t>(n) * 2 * width);
                            Check(block.ToIntegerInterleaved(code, 0, n, out.data()));
                            Require(writer.Write(out.data(), out.size()) >= 0);
                            wavFrames += n;
                        }
                    }
                }
                std::this_thread::yield();
            } else if (!more) {
                break;
            }
            if (!more)
                break;
        }
        TracePrintf(2, "lDsdInSamples = %d", static_cast<int>(pushed));
        TracePrintf(2, "lWavInSamples = %d", static_cast<int>(wavFrames));
        // Tells the route that no more PCM is coming, after which it can finish what it still
        // holds. The file is complete only when the completion event follows.
        m_dsd->SetStopEvent();
        // The route's end, or this thread's stop when the import is stopped.
        Event* waits[] = {m_completion.get(), m_writerStop.get()};
        (void)WaitAny(waits);
        // The route's end decides: if it finished and a stop came at the same moment, the result
        // still counts as done.
        const bool stopped = !m_completion->IsSet();
        Check(writer.Close());
        if (!stopped)
            SignalDone();
    } catch (const CTwCsException& e) {
        TraceTwCsException(e);
        // The route is told as well, because no further PCM will reach it after this thread ends.
        // Only the reference file is removed here.
        m_dsd->SetStopEvent();
        if (reference) {
            (void)writer.Close();
            RemoveFile(referencePath);
        }
        SignalFailed();
    }
}

// Thread body that turns a DSD source into its reference WAVE. It always writes two channels and
// ends by count, like the writer for PCM projects, but without a gate.
void CBwSpDsdAudioConv::WriteDsdConvToFileProc()
{
    CBwSpSoundFile* entry = m_entry;
    entry->SetDataType(CBwSpSoundFile::kDataSource);
    const int64_t sourceSamples = entry->GetSampleSize();
    entry->SetDataType(CBwSpSoundFile::kDataReference);
    const std::string path = entry->GetFile();
    const int bits = entry->GetBitsPerSample();
    const int rate = entry->GetSampleFrequency();
    // With 441000 source samples and a reference rate of 48000, 480000 frames are due.
    const int64_t due = sourceSamples * rate / 44100;
    CBwSpWaveWriter writer;
    bool opened = false;
    try {
        Require(bits == 16 || bits == 24);
        const uint32_t code = bits == 24 ? 17 : 16;
        Check(writer.SetFormat(2, bits, rate));
        Check(writer.Open(path));
        opened = true;
        CMtSampleData samples;
        Check(samples.Allocate(2, kBlockFrames));
        std::vector<uint8_t> bytes(kBlockFrames * 2 * static_cast<size_t>(bits / 8));
        int64_t written = 0;
        while (!m_writerStop->IsSet()) {
            float* planes[2] = {samples.GetChannel(0), samples.GetChannel(1)};
            int32_t frames = static_cast<int32_t>(kBlockFrames);
            Check(m_dsd->ReadPcmFloat(planes, 2, &frames));
            if (frames <= 0) {
                // The end pause; a stop ends it at once.
                (void)m_writerStop->Wait(1000, *m_clock);
                break;
            }
            Check(samples.SetFrameCount(static_cast<uint32_t>(frames)));
            Check(samples.ToIntegerInterleaved(code, 0, static_cast<uint32_t>(frames), bytes.data()));
            // The handler below closes and removes the file, so a throw is enough here.
            if (writer.Write(bytes.data(), static_cast<size_t>(frames) * 2 * static_cast<size_t>(bits / 8)) < 0)
                ThrowTwCsException(E_FAIL);
            written += frames;
            if (written >= due) {
                // The end pause; a stop ends it at once.
                (void)m_writerStop->Wait(1000, *m_clock);
                break;
            }
        }
        const bool stopped = m_writerStop->IsSet();
        // A route that ran dry before the frames due counts as a failure, unless a stop was the
        // reason.
        Require(stopped || written >= due);
        Check(writer.Close());
        if (!stopped)
            SignalDone();
    } catch (const CTwCsException& e) {
        TraceTwCsException(e);
        (void)writer.Close();
        if (opened)
            RemoveFile(path);
        SignalFailed();
    }
}

// Thread body for PCM previews: carries decoded blocks from the framework to the device route. It
// has no done or failed event to set; errors are only traced.
void CBwSpDsdAudioConv::TransferToMemoryProc()
{
    try {
        CDsAudioConverter& f = *m_framework;
        // Comes to 8192 bytes. PlaybackStart asks the framework for 16 bits in two channels, which
        // is 4 bytes a frame, so a block holds 2048 frames, about 46 ms at 44100.
        constexpr int32_t kBytes = 0x4000 * 2 / 8 * 2;
        Check(f.SetReadSize(kBytes));
        CMtSampleData block;
        Check(block.Allocate(2, kBytes / 4));
        int32_t state = 0;
        (void)f.GetState(&state);
        // The state is read once, before the loop. From then on the loop ends by the stop event,
        // the end of the data, or a write that does not return S_OK.
        while (state == 1 && !m_transferStop->IsSet()) {
            int32_t more = 0, count = 0;
            TaskBlock data;
            Check(f.ReadBuffer(&more, &count, &data.data));
            if (count > 0 && data.data != nullptr) {
                const auto frames = static_cast<uint32_t>(count / 4);
                Check(block.FromIntegerInterleaved(16, 0, frames, data.data));
                float* planes[2] = {block.GetChannel(0), block.GetChannel(1)};
                if (m_dsd->WritePcmFloat(planes, 2, static_cast<int32_t>(frames)) != S_OK)
                    break;
            } else if (!more) {
                // An empty block with nothing to follow is the end of the file. The route is told
                // so that it can play out what it holds.
                m_dsd->SetStopEvent();
                break;
            }
        }
    } catch (const CTwCsException& e) {
        TraceTwCsException(e);
    }
}
