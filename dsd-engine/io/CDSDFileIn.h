#pragma once
// CDSDFileIn: plays a DSF or DSDIFF file into the engine. In DSD mode each packet call
// writes the file's two channels to output planes 0 and 1, with the idle byte before
// the start and after the end of the run. A read-ahead thread keeps the rings filled.
//
// Threads: control operations run on the callers' threads (under the engine's process
// lock while the chain runs); Process on the packet thread; the read-ahead thread only
// refills the rings when the packet call signals it. CloseFile and Uninitialize always
// stop and join the thread before the file goes.

#include "dsd-engine/io/CDSDFileAccess.h"
#include "dsd-engine/io/CDSDFileRead.h"
#include "dsd-engine/io/DsdFormat.h"
#include "dsd-engine/tags/ITagPropertyList.h"
#include "platform/sync/Event.h"
#include "platform/sync/Thread.h"

#include <memory>

class CDSDFileIn : public CDSDFileAccess {
public:
    CDSDFileIn();
    ~CDSDFileIn() override;

    bool Initialize(int32_t packetSize, float fs, bool dsd) override;
    bool Process(int64_t position, float** in, float** out) override;
    bool Uninitialize() override;
    using CDSDFileAccess::OpenFile;
    // Opens, checks and prepares `path` (block counts: 4096-byte blocks per channel
    // read when positioned, and per refill). False, still closed, on any refusal.
    bool OpenFile(const char* path, int32_t primeBlocks, int32_t refillBlocks);
    bool Start(int64_t startFrom, int64_t fileInTime, int64_t duration) override;
    bool CloseFile() override;

    bool ProcessDSD(int64_t position, float** in, float** out);
    bool ProcessPCM(int64_t position, float** in, float** out);

    // Valid after a successful OpenFile on an initialised unit.
    [[nodiscard]] const SDSDHeader* GetDSDHeader() const;
    [[nodiscard]] int64_t GetDataSize() const;
    [[nodiscard]] int32_t GetFileChannels() const;
    [[nodiscard]] const CDSDFileRead* GetDSDFileRead() const { return m_file.get(); }
    // Why the last OpenFile refused the file (eDsdOpenOk after a success).
    [[nodiscard]] EDsdOpenError GetOpenError() const noexcept { return m_openError; }

    // Tag values of a DSF file (ids eTagTitle to eTagDate); refused for DSDIFF files.
    // Text is UTF-8; the returned text and bytes are new[] buffers the caller frees.
    bool GetProperty(int32_t id, char** value);
    bool GetProperty(int32_t id, unsigned char** data, int32_t* size);
    bool GetProperty(int32_t id, double* value);
    bool PutProperty(int32_t id, const char* value);
    bool PutProperty(int32_t id, const unsigned char* data, int32_t size);
    bool PutProperty(int32_t id, double value);

private:
    bool StartFillBufferThread();
    bool StopFillBufferThread();
    // The read-ahead thread's entry: runs the unit's loop.
    static void FillBufferThread(CDSDFileIn* unit);
    void FillBufferThreadImp();
    void CloseFileObject();
    [[nodiscard]] bool TagsUsable(int32_t id) const;

    std::unique_ptr<CDSDFileRead> m_file;
    std::unique_ptr<ITagPropertyList> m_tags;
    bool m_bTagsChanged = false;
    platform::Thread m_thread;
    std::unique_ptr<platform::Event> m_stopEvent;
    std::unique_ptr<platform::Event> m_fillEvent;
    EDsdOpenError m_openError = eDsdOpenOk;
};
