#pragma once
// The converter from a WAVE or MP3 file to PCM buffers in memory. Play starts a
// decoding thread that formats the file into blocks of the destination's format and
// keeps a bounded queue of them ahead of the reader; the client takes them through
// ITwCsBufferReader. The callback hears event 8 with state 2 when the file has been
// decoded to its end, event 5 with state 2 when decoding fails.
//
// One decoder serves both threads, taken in turns: a reader that finds its block not
// yet queued decodes the next run itself instead of waiting for the thread (a switch
// of threads per run, and a wait for a thread the scheduler may not run at once on a
// busy machine); the thread then ends, and a seek starts it again. The callback is
// called from the thread, or from inside ReadBuffer when the reader decoded the end.
//
// The decoding thread is joined by Stop, CloseConverter, stop buffering and the
// destructor; the last reference must not be released from inside the callback.

#include "platform/framework/TwCs.h"

#include "soundpool/decoders/PcmFormatter.h"
#include "soundpool/decoders/PcmSource.h"

#include "platform/com/ComPtr.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace soundpool {

using namespace platform;
using namespace platform::twcs;

class CPcmBufferConverter final
    : public ComObject<ITwCsConverter, ITwCsPlayControl, ITwCsBufferFilter, ITwCsBufferWriter, ITwCsBufferReader,
                       ITwCsStreamControl> {
public:
    CPcmBufferConverter() = default;

    // ITwCsConverter
    HRESULT SetConverterCsManager(const IID& riid, IUnknown* manager) noexcept override;
    HRESULT SetConverterSource(const IID& riid, ITwCsMedia* source) noexcept override;
    HRESULT SetConverterDestination(const IID& riid, ITwCsMedia* destination) noexcept override;
    HRESULT SetConverterCallback(const IID& riid, IUnknown* callback) noexcept override;
    // Opens the source file and checks the destination format; E_FAIL when either fails.
    HRESULT OpenConverter(int32_t option) noexcept override;
    HRESULT CloseConverter() noexcept override;
    // OpenConverter for a path and format given directly (a converter built on this one).
    [[nodiscard]] HRESULT OpenFile(const std::string& path, const PcmFormat& format) noexcept;

    // ITwCsPlayControl: positions and durations in milliseconds; state 1 playing, 2 paused, 0 stopped.
    HRESULT GetPlayCaps(int32_t* caps) noexcept override;
    HRESULT Play() noexcept override;
    HRESULT Stop() noexcept override;
    HRESULT Pause(int32_t pause) noexcept override;
    HRESULT PlayMethod7(intptr_t, intptr_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod8(intptr_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod9() noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod10() noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod11() noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod12(intptr_t, intptr_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod13(intptr_t, intptr_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT GetDuration(int64_t* duration) noexcept override;
    HRESULT GetPosition(int64_t* position) noexcept override;
    HRESULT Seek(uint32_t low, uint32_t high) noexcept override;
    HRESULT GetTimeFormatCaps(int32_t* caps) noexcept override;
    HRESULT GetTimeFormat(int32_t* format) noexcept override;
    HRESULT SetTimeFormat(int32_t format) noexcept override;
    HRESULT GetState(int32_t* state) noexcept override;

    // ITwCsBufferFilter
    HRESULT GetBufferWriter(int32_t reserved, const IID& riid, void** out) noexcept override;
    // ITwCsBufferWriter
    HRESULT SetBufferSize(int32_t size) noexcept override;
    HRESULT SetStopBuffering(int32_t stop) noexcept override;
    // ITwCsBufferReader
    HRESULT SetReadSize(int32_t bytes) noexcept override;
    HRESULT ReadBuffer(int32_t* moreData, int32_t* byteCount, uint8_t** data) noexcept override;
    // ITwCsStreamControl: no more decoding; the reader drains what is queued.
    HRESULT EndOfStream() noexcept override;

private:
    ~CPcmBufferConverter() override;

    enum class Run { Stopped, Playing, Paused };
    void Decode() noexcept;
    // One run of the source into block with the turn held; the frames read, 0 at the
    // end of the source (block then holds the rate converter's tail).
    int64_t DecodeRun(std::vector<uint8_t>& block);
    // Under m_lock: queues a run decoded at generation; true when it ended the source
    // (the thread then reports the end).
    bool FinishRun(std::vector<uint8_t>& block, int64_t frames, uint64_t generation);
    void Join() noexcept;
    void Notify(int32_t event, HRESULT hr) noexcept;
    [[nodiscard]] size_t FrameBytes() const noexcept;
    // Queue levels under m_lock: decoding stops at the full level, resumes below the other.
    [[nodiscard]] size_t FullLevel() const noexcept;
    [[nodiscard]] size_t ResumeLevel() const noexcept;

    ComPtr<ITwCsMedia> m_source;
    ComPtr<ITwCsMedia> m_destination;
    ComPtr<ITwCsConverterCallback> m_callback;
    std::unique_ptr<CPcmSource> m_file;
    PcmFormat m_format;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::thread m_thread;
    Run m_run = Run::Stopped;
    bool m_quit = false;          // the thread is to end
    bool m_decoded = false;       // the source has been decoded to its end (or ended)
    int64_t m_seekFrame = -1;     // a pending seek, in source frames
    int64_t m_startFrame = 0;     // source frame of the first queued byte's origin
    int64_t m_deliveredBytes = 0; // bytes handed to the reader since m_startFrame
    std::deque<std::vector<uint8_t>> m_queue;
    size_t m_queuedBytes = 0;
    bool m_full = false; // decoding stopped at the full level and waits for the resume level
    bool m_fill = false; // the thread decodes ahead of the reader
    // The decoder, used by whoever holds the turn (m_decoding); the thread sets it up.
    CPcmFormatter m_formatter;
    std::vector<float> m_frames;
    bool m_planar = false;
    bool m_inPlace = false; // formatted from the source's own frames (no rate conversion)
    bool m_decoderReady = false;  // set up by Play, and its thread runs
    bool m_decoding = false;      // a thread holds the turn
    bool m_handedOver = false;    // the reader decodes for itself: the thread ends
    bool m_threadEnded = false;   // the thread returned on its own (joinable still)
    uint64_t m_generation = 0;    // moved by seeks and stops: a run decoded before is dropped
    HRESULT m_setupFailure = S_OK; // Play could not set the decoder up; the thread reports it
    size_t m_frontOffset = 0;
    size_t m_queueLimit = 1 << 20;
    size_t m_readSize = 0;
};

} // namespace soundpool
