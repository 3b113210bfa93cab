#include "dsd-engine/convert/CPCMToDSD.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr int32_t kIdleWord = 0x69696969;

void StoreWord(float* plane, int32_t index, int32_t word) noexcept
{
    std::memcpy(reinterpret_cast<unsigned char*>(plane) + 4 * static_cast<int64_t>(index), &word, 4);
}

}  // namespace

CPCMToDSD::CPCMToDSD()
{
    SetInCh(0);
    SetOutCh(2);
}

bool CPCMToDSD::IsSupportedRate(float fs) noexcept
{
    return fs == 44100.0f || fs == 48000.0f || fs == 88200.0f || fs == 96000.0f || fs == 176400.0f ||
           fs == 192000.0f;
}

std::unique_ptr<CPCMToDSDModulator> CPCMToDSD::MakeModulator(float fs)
{
    std::unique_ptr<CPCMToDSDModulator> m;
    if (fs == 44100.0f)
        m.reset(new (std::nothrow) CPCM44ToDSD);
    else if (fs == 48000.0f)
        m.reset(new (std::nothrow) CPCM48ToDSD);
    else if (fs == 88200.0f)
        m.reset(new (std::nothrow) CPCM88ToDSD);
    else if (fs == 96000.0f)
        m.reset(new (std::nothrow) CPCM96ToDSD);
    else if (fs == 176400.0f)
        m.reset(new (std::nothrow) CPCM176ToDSD);
    else if (fs == 192000.0f)
        m.reset(new (std::nothrow) CPCM192ToDSD);
    if (m) {
        m->Init();
        if (!m->m_Core.m_OutRing.IsAllocated())
            m.reset();
    }
    return m;
}

int CPCMToDSD::Channels() const noexcept
{
    return std::clamp(GetOutCh(), 0, kChannels);
}

bool CPCMToDSD::CreateConvModule()
{
    DeleteConvModule();
    if (!IsSupportedRate(m_fPCMFs))
        return false;
    for (auto& m : m_pModulator)
        if (!(m = MakeModulator(m_fPCMFs))) {
            DeleteConvModule();
            return false;
        }
    return true;
}

bool CPCMToDSD::DeleteConvModule()
{
    for (auto& m : m_pModulator)
        m.reset();
    return true;
}

bool CPCMToDSD::InitConvModule()
{
    for (auto& m : m_pModulator)
        if (m && m_lPCMPacketSize > 0)
            m->m_Core.m_OutRing.Create(4 * m_lPCMPacketSize, 1, 1, false);
    return true;
}

bool CPCMToDSD::InitSrcU()
{
    for (auto& m : m_pModulator)
        if (m)
            m->Init();
    return true;
}

bool CPCMToDSD::Initialize(int32_t packetSize, float fs, bool dsd)
{
    bool ok = true;
    for (int c = 0; c < kChannels; ++c) {
        m_inputStorage[c].reset(new (std::nothrow) float[static_cast<size_t>(std::max(m_lPCMPacketSize, 1L))]());
        m_pInput[c] = m_inputStorage[c].get();
        ok = ok && m_pInput[c];
    }
    ok = CreateConvModule() && ok;
    SetFs(fs);
    SetPacketSize(packetSize);
    SetDSDMode(dsd);
    SetInitialized(true);
    return ok;
}

bool CPCMToDSD::Uninitialize()
{
    for (int c = 0; c < kChannels; ++c) {
        m_inputStorage[c].reset();
        m_pInput[c] = nullptr;
    }
    DeleteConvModule();
    SetInitialized(false);
    return true;
}

bool CPCMToDSD::SetPCMFs(float fs)
{
    if (!IsSupportedRate(fs))
        return false;
    std::array<std::unique_ptr<CPCMToDSDModulator>, kChannels> mods;
    for (auto& m : mods)
        if (!(m = MakeModulator(fs)))
            return false;
    m_fPCMFs = fs;
    m_pModulator = std::move(mods);
    return true;
}

bool CPCMToDSD::SetPCMPacketSize(long n)
{
    if (n <= 0)
        return false;
    std::array<std::unique_ptr<float[]>, kChannels> buffers;
    for (auto& b : buffers) {
        b.reset(new (std::nothrow) float[static_cast<size_t>(n)]());
        if (!b)
            return false;
    }
    m_lPCMPacketSize = n;
    InitConvModule();
    m_inputStorage = std::move(buffers);
    for (int c = 0; c < kChannels; ++c)
        m_pInput[c] = m_inputStorage[c].get();
    return true;
}

bool CPCMToDSD::SetCallback(PullCallback callback, void* context)
{
    m_pCallback = callback;
    m_pCallbackVal = context;
    return true;
}

bool CPCMToDSD::ResetBuffer()
{
    InitConvModule();
    InitSrcU();
    return true;
}

long CPCMToDSD::GetPendingWords(int channel) const noexcept
{
    if (channel < 0 || channel >= kChannels || !m_pModulator[channel])
        return 0;
    return m_pModulator[channel]->m_Core.m_OutRing.GetDataSize();
}

bool CPCMToDSD::Process(int64_t position, float** in, float** out)
{
    if (!IsDSDMode())
        return ProcessPCM(position, in, out);
    if (!IsSupportedRate(m_fPCMFs))
        return false;
    return ProcessDSD(out);
}

bool CPCMToDSD::ProcessPCM(int64_t, float** in, float** out)
{
    const int32_t n = PacketSamples();
    for (int c = 0; c < GetInCh() && c < kPlaneCount; ++c)
        std::memcpy(out[c], in[c], sizeof(float) * static_cast<size_t>(n));
    return true;
}

bool CPCMToDSD::Refill(int channels)
{
    if (!m_pCallback || !m_pInput[0])
        return false;
    const long asked = m_lPCMPacketSize;
    const long n = std::clamp(m_pCallback(m_pInput, m_pCallbackVal, asked), 0L, asked);
    if (n == 0)
        return false;
    for (int c = 0; c < channels; ++c) {
        if (!m_pModulator[c] || !m_pInput[c])
            continue;
        const float* x = m_pInput[c];
        for (long t = 0; t < n; ++t)
            m_pModulator[c]->Process(static_cast<double>(x[t] * 0.5f));
    }
    return true;
}

bool CPCMToDSD::ProcessDSD(float** out)
{
    const int channels = Channels();
    const int32_t words = 2 * PacketSamples();
    if (channels == 0)
        return true;
    // Without modulators (or their rings) nothing could ever fill channel 0.
    const bool usable = m_pModulator[0] && m_pModulator[0]->m_Core.m_OutRing.IsAllocated();
    for (int32_t j = 0; j < words; ++j) {
        int32_t word = 0;
        bool have = usable && m_pModulator[0]->m_Core.m_OutRing.Read(&word, 1);
        while (!have && usable && Refill(channels))
            have = m_pModulator[0]->m_Core.m_OutRing.Read(&word, 1);
        if (!have) {
            for (int c = 0; c < channels; ++c)
                StoreWord(out[c], j, kIdleWord);
            continue;
        }
        StoreWord(out[0], j, word);
        for (int c = 1; c < channels; ++c)
            if (m_pModulator[c] && m_pModulator[c]->m_Core.m_OutRing.Read(&word, 1))
                StoreWord(out[c], j, word);
    }
    return true;
}
