#pragma once
// One direction of the DirectSound module on an ALSA PCM: opened in the record's
// format (U8, S16_LE or S24_3LE, the channel count, the rate exactly) with one block
// of frames per period and the number of blocks as periods, and streamed by a thread
// of its own that waits on the PCM for a free (render) or full (capture) block and
// hands each block to the block callback, in ring order (CBWDsRenderThread,
// CBWDsCaptureThread).
//
// Design: the render ring is filled with silence at open and the PCM started by the
// thread, so the latency is blocks x frames with one block playing. The thread waits
// in poll() on the PCM's descriptors and an eventfd that Stop() signals, so Stop
// returns as soon as the thread has left its block. An xrun is recovered and reported
// with 0, a failed start with 1. The callback runs on the streaming thread only.

#include "driver-modules/driver_module.h"
#include "platform/sync/Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;

namespace drivermodules::ds {

// Called once per block on the streaming thread: render fills `bytes` bytes, capture
// reads them.
using DsBlockCallback = void (*)(void* context, unsigned char* block, int32_t bytes);

struct DsOpenFormat {
    int32_t channels = 0;
    int32_t rate = 0;
    int32_t bits = 0;
    [[nodiscard]] int32_t BlockAlign() const noexcept { return bits * channels / 8; }
};

// The streaming thread object of one direction: the thread, the stop signal that ends
// it, and the direction's move of one block between the host's callback and the PCM.
class CBWDsStreamThread {
public:
    CBWDsStreamThread() = default;
    virtual ~CBWDsStreamThread();
    CBWDsStreamThread(const CBWDsStreamThread&) = delete;
    CBWDsStreamThread& operator=(const CBWDsStreamThread&) = delete;

    // Makes the stop signal anew; false when it cannot be made.
    [[nodiscard]] bool CreateStopSignal();
    void CloseStopSignal();
    // Runs `body` on a new thread of highest priority unless one runs.
    void Start(std::function<void()> body);
    // Signals the stop and waits for the thread to end.
    void Stop();
    [[nodiscard]] bool IsRunning() const noexcept { return m_thread.Joinable(); }
    [[nodiscard]] int StopFd() const noexcept { return m_stopFd; }
    // Whether a stop was signalled, without waiting.
    [[nodiscard]] bool StopRequested() const noexcept;

    // One block of `frames` frames (`bytes` bytes) through `block`: the frames moved,
    // or the PCM's error.
    [[nodiscard]] virtual long MoveBlock(snd_pcm_t* pcm, unsigned char* block, long frames, int32_t bytes,
                                         DsBlockCallback callback, void* context) = 0;

protected:
    [[nodiscard]] virtual const char* ThreadName() const noexcept = 0;

private:
    int m_stopFd = -1;
    platform::Thread m_thread;
};

// Render: the host fills the block, then the PCM takes it.
class CBWDsRenderThread final : public CBWDsStreamThread {
public:
    [[nodiscard]] long MoveBlock(snd_pcm_t* pcm, unsigned char* block, long frames, int32_t bytes,
                                 DsBlockCallback callback, void* context) override;

protected:
    [[nodiscard]] const char* ThreadName() const noexcept override { return "ds render"; }
};

// Capture: the PCM gives a whole block, then the host reads it.
class CBWDsCaptureThread final : public CBWDsStreamThread {
public:
    [[nodiscard]] long MoveBlock(snd_pcm_t* pcm, unsigned char* block, long frames, int32_t bytes,
                                 DsBlockCallback callback, void* context) override;

protected:
    [[nodiscard]] const char* ThreadName() const noexcept override { return "ds capture"; }
};

class CBWDsDevice {
public:
    explicit CBWDsDevice(bool render);
    ~CBWDsDevice();
    CBWDsDevice(const CBWDsDevice&) = delete;
    CBWDsDevice& operator=(const CBWDsDevice&) = delete;

    // Closes what was open, then opens `pcm`; false (closed) when ALSA refuses any step.
    [[nodiscard]] bool Open(const std::string& pcm, const DsOpenFormat& format, int32_t blockBytes, int32_t blocks,
                            DsBlockCallback callback, void* context, DriverNotifyCallback notify, void* notifyContext);
    // Starts the thread unless it runs.
    void Start();
    // Ends the thread and waits for it; the PCM stays open.
    void Stop();
    // Stops and closes the PCM.
    void Close();

    [[nodiscard]] bool IsOpen() const noexcept { return m_pcm != nullptr; }
    [[nodiscard]] bool IsRunning() const noexcept { return m_streamThread->IsRunning(); }
    [[nodiscard]] const DsOpenFormat& Format() const noexcept { return m_format; }
    // Xruns recovered since the PCM was opened.
    [[nodiscard]] int64_t Xruns() const noexcept { return m_xruns.load(); }
    // Streams ended because the device gave neither room nor data for too long.
    [[nodiscard]] int64_t Stalls() const noexcept { return m_stalls.load(); }
    // Blocks handed to the callback since the PCM was opened, and a wait for a count.
    [[nodiscard]] int64_t Blocks() const noexcept { return m_blocksDone.load(); }
    void WaitBlocks(int64_t count) const noexcept;

private:
    void Run();
    void Notify(uint32_t code);
    void FillRingWithSilence();
    bool Recover(long error);

    const bool m_render;
    snd_pcm_t* m_pcm = nullptr;
    DsOpenFormat m_format;
    int32_t m_blockBytes = 0;
    int32_t m_blockFrames = 0;
    int32_t m_blocks = 0;
    unsigned long m_ringFrames = 0; // frames the PCM's ring holds
    bool m_ringPrimed = false;      // the ring holds silence and the PCM is not started
    DsBlockCallback m_callback = nullptr;
    void* m_context = nullptr;
    DriverNotifyCallback m_notify = nullptr;
    void* m_notifyContext = nullptr;
    std::vector<unsigned char> m_block;
    std::atomic<int64_t> m_xruns{0};
    std::atomic<int64_t> m_stalls{0};
    std::atomic<int64_t> m_blocksDone{0};
    std::unique_ptr<CBWDsStreamThread> m_streamThread;
};

// The module's two devices, one per direction.
class CBWDsRenderDevice final : public CBWDsDevice {
public:
    CBWDsRenderDevice() : CBWDsDevice(true) {}
};

class CBWDsCaptureDevice final : public CBWDsDevice {
public:
    CBWDsCaptureDevice() : CBWDsDevice(false) {}
};

} // namespace drivermodules::ds
