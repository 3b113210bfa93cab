/*
 * Each frame read from the file lands in m_frame, and both output modes work from that one pair.
 * In PCM mode a frame becomes one float per plane; in DSD mode frames are fed to the two
 * modulators until their rings hold words to copy out. Initialize must come before Open, since it
 * makes the reader, and running it again drops the open file.
 */
#include "dsd-engine/convert/CPCMFileIn.h"

#include <cstring>

namespace {

// A power of two, so the scaling is exact: -32768 gives -1.0 and 16384 gives 0.5.
constexpr float kScale = 1.0f / 32768.0f;

}  // namespace

CPCMFileIn::CPCMFileIn()
{
    SetInCh(0);
    SetOutCh(2);
}

bool CPCMFileIn::Initialize(int32_t packetSize, float fs, bool dsd)
{
    if (m_reader && m_reader->IsOpen())
        m_reader->Close();
    m_reader = std::make_unique<CWaveRead>();
    m_left = std::make_unique<CPCM44ToDSD>();
    m_right = std::make_unique<CPCM44ToDSD>();
    m_left->Init();
    m_right->Init();
    SetFs(fs);
    SetPacketSize(packetSize);
    SetDSDMode(dsd);
    SetInitialized(true);
    return true;
}

bool CPCMFileIn::Uninitialize()
{
    if (FileOpen())
        m_reader->Close();
    m_reader.reset();
    m_left.reset();
    m_right.reset();
    SetInitialized(false);
    return true;
}

bool CPCMFileIn::Open(const char* name)
{
    if (!m_reader)
        return false;
    if (m_reader->IsOpen())
        m_reader->Close();
    if (!m_reader->Open(name))
        return false;
    // Frames are read as 16-bit stereo: any other layout would play as noise.
    const SWaveFormatEx& format = m_reader->GetFormat();
    if (format.nChannels != 2 || format.wBitsPerSample != 16) {
        m_reader->Close();
        return false;
    }
    return true;
}

bool CPCMFileIn::Close()
{
    if (!FileOpen())
        return false;
    m_reader->Close();
    return true;
}

bool CPCMFileIn::Process(int64_t position, float** in, float** out)
{
    if (IsDSDMode())
        ProcessDSD(position, in, out);
    else
        ProcessPCM(position, in, out);
    return true;
}

void CPCMFileIn::ReadFrame()
{
    // A short read (end of file) keeps the previous frame whole.
    unsigned char b[4];
    if (m_reader->Read(b, 4)) {
        // Low byte first; the cast brings back the sign, so bytes 00 80 make 32768 and then
        // -32768.
        m_frame[0] = static_cast<int16_t>(b[0] | b[1] << 8);
        m_frame[1] = static_cast<int16_t>(b[2] | b[3] << 8);
    }
}

bool CPCMFileIn::ProcessPCM(int64_t, float**, float** out)
{
    if (!FileOpen())
        return true;
    const int32_t n = PacketSamples();
    for (int32_t s = 0; s < n; ++s) {
        ReadFrame();
        out[0][s] = static_cast<float>(m_frame[0]) * kScale;
        out[1][s] = static_cast<float>(m_frame[1]) * kScale;
    }
    return true;
}

bool CPCMFileIn::ProcessDSD(int64_t, float**, float** out)
{
    if (!FileOpen() || !m_left || !m_right)
        return true;
    auto& leftRing = m_left->m_Core.m_OutRing;
    auto& rightRing = m_right->m_Core.m_OutRing;
    // The loop below runs until the left ring gives a word, so it needs a ring to read from.
    if (!leftRing.IsAllocated())
        return true;
    const int32_t n = PacketSamples();
    auto* left = reinterpret_cast<unsigned char*>(out[0]);
    auto* right = reinterpret_cast<unsigned char*>(out[1]);
    for (int32_t s = 0; s < n; ++s)
        for (int w = 0; w < 2; ++w) {
            int32_t lw = 0;
            // The left ring alone decides when to read on, and each frame feeds both modulators,
            // which keeps the channels in step. A frame stands for 2822400 / 44100 = 64 bits, or
            // two words.
            while (!leftRing.Read(&lw, 1)) {
                ReadFrame();
                m_left->Process(static_cast<double>(static_cast<float>(m_frame[0]) * kScale * 0.5f));
                m_right->Process(static_cast<double>(static_cast<float>(m_frame[1]) * kScale * 0.5f));
            }
            int32_t rw = 0;
            // A sample takes 8 bytes of the plane: s = 3, w = 1 gives byte 28.
            const size_t at = 8 * static_cast<size_t>(s) + 4 * static_cast<size_t>(w);
            std::memcpy(left + at, &lw, 4);
            if (rightRing.Read(&rw, 1))
                std::memcpy(right + at, &rw, 4);
        }
    return true;
}
