#pragma once
// CDSDGetMeter: the chain's level meter (unit 1). Reads input planes 0 and 1 and
// writes none. Keeps each channel's peak since it was last read; in DSD mode it also
// decimates both channels to 44100 Hz through one meter core each, feeds the largest
// of 0 and the two metered samples of every packet sample to the record-start,
// record-stop and divide detectors, and, while a file is started, writes the metered
// signal as the 16-bit stereo reference WAVE file, optionally pre-recorded.
//
// Alignment with the DSD file of the same take: the WAVE file's first frame is the
// metered sample of packet-sample position GetFileFirstPosition(). The metered sample
// of position n is centred on the DSD input at the start of packet sample
// n - (kFilterDelay - 1), that is 1024 DSD bits before the end of sample n; so the
// WAVE frame i lines up with DSD packet sample GetFileFirstPosition() + i - 15. The
// start packet itself is never in the file, and the pre-record depths differ (the
// WAVE ring reaches back 81919 frames).
//
// No lock of its own: Process runs on the packet thread under the engine's process
// lock, and callers hold that lock for every other call while the chain can run.
// Process allocates nothing.

#include "dsd-engine/io/CDSDFileAccess.h"
#include "dsd-engine/io/CPCMFileWrite.h"
#include "dsd-engine/meter/CDSDMeter.h"
#include "dsd-engine/meter/CPCMDetection.h"

#include <cstdint>
#include <memory>

class CDSDGetMeter : public CDSDFileAccess {
public:
    enum EDetectionMode : int32_t { eDetectRecStart = 0, eDetectRecStop = 1, eDetectDivide = 2 };
    static constexpr int kFilterDelay = CDSDMeter::kDelaySamples;

    CDSDGetMeter();
    ~CDSDGetMeter() override;

    bool Initialize(int32_t packetSize, float fs, bool dsd) override;
    bool Process(int64_t position, float** in, float** out) override;
    bool Uninitialize() override;
    // Also grows the transfer buffers of an initialised meter, so that a chain whose
    // packet size is raised between runs still captures whole packets.
    bool SetPacketSize(int32_t packetSize) override;
    // Opens the reference file (with pre-record armed: only arms the writer).
    bool OpenFile(const char* path) override;
    bool CloseFile() override;

    bool ProcessDSD(int64_t position, float** in, float** out);
    bool ProcessPCM(int64_t position, float** in, float** out);

    // Peak since the last read (linear, may exceed 1.0); reading resets it.
    float GetValueL();
    float GetValueR();

    bool SetDetection(EDetectionMode mode, bool on, double level, double time);
    [[nodiscard]] double GetDetectionLevel(EDetectionMode mode) const;
    // The detected position, reported once (then -1); -1 when none.
    int64_t GetDetected(EDetectionMode mode);

    // Only while closed or opened.
    bool SetTimeMachineMode(bool on);
    // Creates the pre-recorded file starting at `position` (not after the samples
    // captured so far, and not further back than the file's ring reaches).
    bool SetTimeMachineTrigger(int64_t position);
    [[nodiscard]] bool IsTimeMachineMode() const noexcept { return true; }

    // Packet-sample position of the file's first frame; -1 while no frame is fixed.
    [[nodiscard]] int64_t GetFileFirstPosition() const noexcept { return m_llFirstPosition; }
    // The DSD packet-sample position that the file's first frame lines up with; -1
    // while no frame is fixed.
    [[nodiscard]] int64_t GetFileAlignedDsdPosition() const noexcept
    {
        return m_llFirstPosition < 0 ? -1 : m_llFirstPosition - (kFilterDelay - 1);
    }
    [[nodiscard]] const CPCMFileWrite* GetPCMFileWrite() const noexcept { return m_writer.get(); }

private:
    [[nodiscard]] bool SizeTransfer(int32_t packetSize);
    [[nodiscard]] CPCMDetection* Detector(EDetectionMode mode) const noexcept;

    std::unique_ptr<CDSDMeter> m_left;
    std::unique_ptr<CDSDMeter> m_right;
    float m_fPeakL = 0.0f;
    float m_fPeakR = 0.0f;
    std::unique_ptr<CPCMFileWrite> m_writer;
    std::unique_ptr<float[]> m_transfer[2];
    int32_t m_transferSize = 0;
    std::unique_ptr<CPCMRecStartDetection> m_recStart;
    std::unique_ptr<CPCMRecStopDetection> m_recStop;
    std::unique_ptr<CPCMDivideDetection> m_divide;
    bool m_bTimeMachine = false;
    int64_t m_llReached = 0; // end (exclusive) of the last packet captured into the writer
    int64_t m_llFirstPosition = -1;
};
