#pragma once
// A ring of sample blocks with one buffer thread. In play mode the thread fills blocks
// ahead of the consumer (FillBuffers); in record mode it writes blocks that a producer
// has filled (FlushBlock). Each block carries a free and a ready event that hand it
// between producer and consumer; the stop event ends every wait.
//
// Threads: at most one buffer thread per node. Process / CheckFill run on the consumer
// thread, WriteBuffered on the producer thread; the control operations (Initialize,
// BeginProcess, EndProcess) on the owner's thread while no consumer or producer runs.

#include "model/buffers/CMtSampleData.h"
#include "model/helpers/CCriticalSectionWrapper.h"
#include "platform/Result.h"
#include "platform/sync/Event.h"
#include "platform/sync/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMtSoundBuffer {
public:
    // Largest ring accepted: sizes may come from settings and project files.
    static constexpr int kMaxBlockCount = 1024;
    static constexpr uint32_t kMaxBlockFrames = 1u << 20;
    static constexpr int kMaxChannels = 8;

    explicit CMtSoundBuffer(std::string name);
    virtual ~CMtSoundBuffer();
    CMtSoundBuffer(const CMtSoundBuffer&) = delete;
    CMtSoundBuffer& operator=(const CMtSoundBuffer&) = delete;

    // Rebuilds the ring: blockCount blocks of blockFrames frames. E_INVALIDARG for sizes
    // outside (0, kMax...]; the thread must not run.
    [[nodiscard]] virtual HRESULT Initialize(int channels, int blockCount, uint32_t blockFrames);
    [[nodiscard]] virtual HRESULT GetBufferFormat(int* channels, int* blockCount, uint32_t* blockFrames);
    [[nodiscard]] virtual HRESULT BeginProcess();
    [[nodiscard]] virtual HRESULT EndProcess();
    // Consumer: copies frames out of the ring to the start of out. E_FAIL at the end of
    // the data with *done holding the frames delivered.
    [[nodiscard]] virtual HRESULT Process(CMtSampleData* out, uint32_t frames, uint32_t* done);
    [[nodiscard]] virtual int CheckFill(uint32_t frames);
    // Consumer: as Process, but adds the frames (gain 1) into out from dstFrame on, over
    // the first `channels` channels, instead of copying them to its start. Frames that
    // would land beyond out's capacity are consumed and dropped.
    [[nodiscard]] HRESULT MixBuffered(CMtSampleData& out, uint32_t dstFrame, uint32_t frames, int channels,
                                      uint32_t* done);
    // Producer in record mode: copies frames into the ring.
    [[nodiscard]] virtual HRESULT WriteBuffered(CMtSampleData* in, uint32_t frames, uint32_t* done);
    [[nodiscard]] virtual HRESULT FitToSource() { return S_OK; }
    // Play thread: fills the block at the write index; a failure ends the data.
    [[nodiscard]] virtual HRESULT FillBuffers() { return S_OK; }
    // Record thread: writes the block at the read index.
    [[nodiscard]] virtual HRESULT FlushBlock() { return S_OK; }
    // The record thread's loop.
    [[nodiscard]] virtual HRESULT FlushBuffers();

    // 0 no thread (or it ended), 1 running, 2 running with the end flag set.
    [[nodiscard]] int GetThreadState() const noexcept;
    [[nodiscard]] bool IsExhausted() const noexcept;
    void SetThreadPriorities(int play, int record) noexcept;
    // Drops every buffered block after the one being read; the play thread refills
    // from the block after the read block. Takes the fill lock.
    [[nodiscard]] HRESULT SkipBuffered();

    void SetRecordMode(bool record) noexcept { m_record = record; }
    [[nodiscard]] bool GetRecordMode() const noexcept { return m_record; }
    [[nodiscard]] const std::string& GetClassName() const noexcept { return m_name; }
    [[nodiscard]] int GetBlockCount() const noexcept { return static_cast<int>(m_ring.size()); }
    [[nodiscard]] uint32_t GetBlockFrames() const noexcept { return m_blockFrames; }
    [[nodiscard]] int GetBufferChannels() const noexcept { return m_channels; }

protected:
    struct Block {
        CMtSampleData data;
        std::atomic<uint32_t> frames{0};
        platform::Event freeEvent{platform::EventReset::Auto, true};
        platform::Event readyEvent{platform::EventReset::Auto, false};
    };

    // The block being filled (play thread) and the block being written (record thread).
    [[nodiscard]] Block* WriteBlock() noexcept;
    [[nodiscard]] Block* ReadBlock() noexcept;
    // The sample at the read offset of the read block (channel c), 0 when none.
    [[nodiscard]] float PeekReadSample(int channel) noexcept;
    // Stops the thread of the current mode without draining (play) or with (record).
    void StopThread() noexcept;
    [[nodiscard]] bool ThreadJoinable() const noexcept { return m_thread.Joinable(); }

    CCriticalSectionWrapper m_fillLock;

private:
    // Rings of at least this many blocks refill half the ring per wake-up of the play thread.
    static constexpr size_t kBatchRing = 4;

    void ResetRing() noexcept;
    // Frees the blocks' samples (the thread must not run); BeginProcess allocates them.
    void ReleaseBlocks() noexcept;
    // The consumer's loop of Process: hands each run of ring frames to
    // sink(offset in the request, block, first frame, count), false on a bad range.
    template <typename Sink>
    [[nodiscard]] HRESULT Drain(uint32_t frames, uint32_t* done, Sink&& sink);
    void PlayThreadBody() noexcept;
    void RecordThreadBody() noexcept;
    [[nodiscard]] HRESULT StartBufferThread(bool record);
    [[nodiscard]] int Next(int index) const noexcept;

    std::vector<std::unique_ptr<Block>> m_ring;
    std::atomic<int> m_writeIndex{-1};
    std::atomic<int> m_readIndex{-1};
    uint32_t m_readOffset = 0;  // consumer only
    uint32_t m_writeOffset = 0; // producer only
    platform::Event m_stopEvent{platform::EventReset::Manual, false};
    std::atomic<bool> m_end{false};
    std::atomic<int> m_endIndex{-1};
    bool m_record = false;
    bool m_partialRead = false;
    platform::Thread m_thread;
    std::atomic<bool> m_threadAlive{false};
    std::atomic<uint32_t> m_skipCount{0};
    std::atomic<HRESULT> m_flushResult{S_OK};
    CCriticalSectionWrapper m_ringLock;
    uint32_t m_blockFrames = 0;
    int m_channels = 0;
    std::string m_name;
    int m_playPriority = 15;
    int m_recordPriority = 2;
};
