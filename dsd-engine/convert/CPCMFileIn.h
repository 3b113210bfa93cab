#pragma once
// CPCMFileIn: plays a 16-bit stereo WAVE file into two planes, as PCM floats, or in DSD
// mode as DSD64 from two 44.1 kHz modulators (the file 6 dB below full scale). Past the
// end of the file the last frame repeats; without a file the planes are left alone.

#include "dsd-engine/chain/CProcessUnit.h"
#include "dsd-engine/convert/CPCMToDSDModulator.h"
#include "dsd-engine/convert/CWaveRead.h"

#include <cstdint>
#include <memory>

class CPCMFileIn : public CProcessUnit {
public:
    CPCMFileIn();

    bool Initialize(int32_t packetSize, float fs, bool dsd) override;
    bool Process(int64_t position, float** in, float** out) override;
    bool Uninitialize() override;

    bool ProcessPCM(int64_t position, float** in, float** out);
    bool ProcessDSD(int64_t position, float** in, float** out);
    bool Open(const char* name);
    bool Close();

    [[nodiscard]] const CWaveRead* GetWaveRead() const noexcept { return m_reader.get(); }

private:
    [[nodiscard]] bool FileOpen() const noexcept { return m_reader && m_reader->IsOpen(); }
    void ReadFrame();

    std::unique_ptr<CWaveRead> m_reader;
    std::unique_ptr<CPCM44ToDSD> m_left;
    std::unique_ptr<CPCM44ToDSD> m_right;
    int16_t m_frame[2] = {0, 0};
};
