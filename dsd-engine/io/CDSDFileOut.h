#pragma once
// CDSDFileOut: writes the engine's DSD stream to a DSF file (DSDIFF when switched).
// Each packet call takes the input planes of the run into per-channel rings and
// writes what fills a block; closing writes the rest, the sizes and, for DSF, the tag.
// Pre-record ("time machine"): while armed, OpenFile creates no file and the rings
// keep the newest 40959 words per channel; a trigger then creates the file starting
// at the named earlier position.
//
// No thread and no lock: every operation runs on the packet thread or under the
// engine's process lock.

#include "dsd-engine/io/CDSDFileAccess.h"
#include "dsd-engine/io/CDSDFileWrite.h"
#include "dsd-engine/tags/ITagPropertyList.h"

#include <memory>

class CDSDFileOut : public CDSDFileAccess {
public:
    CDSDFileOut();
    ~CDSDFileOut() override = default;

    bool Initialize(int32_t packetSize, float fs, bool dsd) override;
    bool Process(int64_t position, float** in, float** out) override;
    bool Uninitialize() override;
    // Creates the file (or, with pre-record armed, prepares it). False, still closed,
    // when the file cannot be created.
    bool OpenFile(const char* path) override;
    // False when any data or header write failed (the header then describes what was
    // written) or when no file was open.
    bool CloseFile() override;

    bool ProcessDSD(int64_t position, float** in, float** out);
    bool ProcessPCM(int64_t position, float** in, float** out);

    // Refused while a file is open.
    bool SetDSDIFFMode(bool dsdiff, bool leadIn);
    bool PutProperty(int32_t id, const char* value);
    bool PutProperty(int32_t id, const unsigned char* data, int32_t size);
    bool PutProperty(int32_t id, double value);

    bool SetTimeMachineMode(bool armed);
    bool SetTimeMachineTrigger(int64_t position);
    [[nodiscard]] bool IsTimeMachineMode() const noexcept { return m_bTimeMachine; }

    [[nodiscard]] const CDSDFileWrite* GetDSDFileWrite() const noexcept { return m_writer.get(); }
    // The packet-sample position of the file's first sample (a triggered pre-record
    // file starts before the trigger, by at most what the rings held); -1 until the
    // file has a start.
    [[nodiscard]] int64_t GetFileFirstPosition() const noexcept { return m_llFirstPosition; }

private:
    [[nodiscard]] bool TagsUsable(int32_t id) const;

    std::unique_ptr<CDSDFileWrite> m_writer;
    std::unique_ptr<ITagPropertyList> m_tags;
    bool m_bTimeMachine = false;
    int64_t m_llReached = 0;
    int64_t m_llFirstPosition = -1;
};
