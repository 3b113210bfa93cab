/*
 * Runs one audio driver for the engine, from opening it to exchanging samples. LoadDriver has
 * InitializeAsio settle format, rate, channels and buffers and start the driver; each Process call
 * then goes through the packer chosen there into Exchange, which moves elements between planes and
 * rings. When a block is full, CompleteBlock waits for the driver's next switch, which ties the
 * engine to the device's pace. The callbacks at the end store atomics and set the event; a reset
 * request stays a flag until Process reloads the driver. Position 0 starts a new run and realigns
 * the rings and the half index.
 */
#include "dsd-engine/asio/CDSDASIO.h"

#include <algorithm>
#include <cstring>

using namespace platform::audio;

namespace {

constexpr int kMaxPlanes = kPlaneCount;

} // namespace

// Auto reset means that a satisfied Wait consumes the signal. Two switches before one Wait
// therefore count as one; CompleteBlock notices the skipped one by the driver's position.
CDSDASIO::CDSDASIO() : m_hEvent(std::make_unique<platform::Event>(platform::EventReset::Auto))
{
}

// The driver must be stopped before the members go: its callbacks use m_hEvent, which is destroyed
// before m_lease because it is declared later.
CDSDASIO::~CDSDASIO()
{
    if (m_bLoadDriver)
        (void)UninitializeAsio();
}

// Opens no driver. LoadDriver reads the rate and mode set here, and Process returns false until it
// has succeeded.
bool CDSDASIO::Initialize(int32_t packetSize, float fs, bool dsd)
{
    m_driverName.clear();
    m_lCurrentHalf = 0;
    m_hEvent->Reset();
    (void)SetFs(fs);
    (void)SetPacketSize(packetSize);
    (void)SetDSDMode(dsd);
    return SetInitialized(true);
}

bool CDSDASIO::Uninitialize()
{
    if (m_bLoadDriver)
        (void)UnloadDriver();
    if (m_bListOpened)
        (void)UnenumDrivers();
    // Reset after the unload, so that a switch signalled while the driver was stopping does not
    // stay pending.
    m_hEvent->Reset();
    return CProcessUnit::Uninitialize();
}

bool CDSDASIO::LoadDriver(std::string_view name)
{
    m_bListOpened = true;
    if (m_bLoadDriver)
        (void)UnloadDriver();
    // At most 63 characters of the name are kept, and the kept form is what InitializeAsio looks
    // up.
    m_driverName = std::string(name.substr(0, 63));
    if (!InitializeAsio(IsDSDMode()))
        return false;
    // Set only once the driver is running. When InitializeAsio fails it has already released the
    // lease, so nothing is left to unload.
    m_bLoadDriver = true;
    return true;
}

bool CDSDASIO::UnloadDriver()
{
    if (!m_bLoadDriver)
        return false;
    (void)UninitializeAsio();
    m_bLoadDriver = false;
    return true;
}

long CDSDASIO::EnumDrivers(std::vector<std::string>& names, int maxCount, bool dsdOnly)
{
    m_bListOpened = true;
    names.clear();
    for (auto& name : AudioDriverList::Instance().DriverNames()) {
        // Tested before the probe below, so no further device is opened once the list is full; a
        // maxCount of 0 gives an empty list.
        if (maxCount >= 0 && names.size() >= static_cast<size_t>(maxCount))
            break;
        if (!dsdOnly || HaveDSDCap(name))
            names.push_back(std::move(name));
    }
    return static_cast<long>(names.size());
}

bool CDSDASIO::UnenumDrivers()
{
    const bool was = m_bListOpened;
    m_bListOpened = false;
    return was;
}

// The return value and *answer are separate: false means the question stayed open, true with
// *answer false means the driver does not take DSD. A null answer is allowed.
bool CDSDASIO::HaveDSDCapEx(bool* answer, std::string_view name)
{
    bool accepted = false;
    if (answer)
        *answer = false;
    if (m_bLoadDriver) {
        // The driver this unit streams through is not opened a second time: one that
        // streams DSD now answers for itself; any other waits until the unit lets go.
        if (!m_loadedDsd || name != m_driverName)
            return false;
        if (answer)
            *answer = true;
        return true;
    }
    m_bListOpened = true;
    // A driver that never streams DSD is answered without opening it: every open of a
    // device on a JACK route is a client of the server made and closed again.
    if (AudioDriverList::Instance().NeverStreamsDsd(name))
        return true;
    auto lease = AudioDriverList::Instance().Acquire(name);
    if (!lease)
        return false;
    IAudioDriver& driver = lease->Driver();
    AsioDriverInfo info;
    if (driver.Init(info) != kAseOK)
        return false;
    AsioIoFormat format;
    format.formatType = kAsioDSDFormat;
    // Future reports success as kAseSuccess, whereas the other driver calls are compared with
    // kAseOK.
    accepted = driver.Future(kAsioSetIoFormat, &format) == kAseSuccess;
    if (accepted) {
        // Leave the driver as other hosts expect to find it.
        format.formatType = kAsioPCMFormat;
        (void)driver.Future(kAsioSetIoFormat, &format);
    }
    (void)driver.Exit();
    if (answer)
        *answer = accepted;
    return true;
}

bool CDSDASIO::HaveDSDCap(std::string_view name)
{
    bool answer = false;
    return HaveDSDCapEx(&answer, name) && answer;
}

// Asks for the rate only if the device is not already on it. A strict call succeeds only when the
// rate read back is exactly the one requested; a lenient one returns true whatever the driver did,
// and its caller reads the actual rate.
bool CDSDASIO::SetDeviceRate(double rate, bool strict)
{
    if (m_driver->CanSampleRate(rate) == kAseNoClock)
        return !strict;
    double current = 0.0;
    if (m_driver->GetSampleRate(current) == kAseOK && current == rate)
        return true;
    (void)m_driver->SetSampleRate(rate);
    if (!strict)
        return true;
    return m_driver->GetSampleRate(current) == kAseOK && current == rate;
}

bool CDSDASIO::SetFs(float fs)
{
    if (m_bLoadDriver && m_driver) {
        // Follows the mode the driver was loaded in: 44100 becomes 2822400 for a DSD device and
        // stays 44100 for PCM.
        const double rate = m_loadedDsd ? static_cast<double>(fs) * 64.0 : static_cast<double>(fs);
        if (!SetDeviceRate(rate, true))
            return false;
        m_dSampleRate.store(rate);
    }
    return CProcessUnit::SetFs(fs);
}

bool CDSDASIO::SetDirectMonitor(bool on)
{
    if (!m_bLoadDriver)
        return false;
    AsioInputMonitor monitor;
    monitor.state = on ? 1 : 0;
    (void)m_driver->Future(kAsioSetInputMonitor, &monitor);
    // True says only that a driver was there to ask; its own answer is dropped.
    return true;
}

bool CDSDASIO::OpenGUI()
{
    if (!m_bLoadDriver)
        return false;
    (void)m_driver->ControlPanel();
    return true;
}

bool CDSDASIO::Mute(bool mute)
{
    // Exchange reads the flag once per packet, so a change takes effect with the next Process
    // call. Relaxed order is enough because no other data depends on it.
    m_bMute.store(mute, std::memory_order_relaxed);
    return true;
}

// Takes the driver from lease to running. The format comes first because the rate and buffer size
// handled later are in its units: one-bit samples for DSD, ordinary samples for PCM. Start comes
// last, when everything the callbacks and Exchange use is in place.
bool CDSDASIO::InitializeAsio(bool dsd)
{
    if (m_lease)
        (void)UninitializeAsio();
    m_lease = AudioDriverList::Instance().Acquire(m_driverName);
    if (!m_lease)
        return false;
    m_driver = &m_lease->Driver();
    // For failures after a successful Init, since UninitializeAsio calls Exit. A failed Init only
    // gives the lease back.
    const auto fail = [this] {
        (void)UninitializeAsio();
        return false;
    };
    if (m_driver->Init(m_driverInfo) != kAseOK) {
        m_lease.reset();
        m_driver = nullptr;
        return false;
    }
    AsioIoFormat format;
    format.formatType = dsd ? kAsioDSDFormat : kAsioPCMFormat;
    const AsioError answer = m_driver->Future(kAsioSetIoFormat, &format);
    // A refused PCM request is tolerated, as a driver without format selection can still run PCM;
    // a refused DSD request is fatal.
    if (dsd && answer != kAseSuccess)
        return fail();
    m_loadedDsd = dsd;
    if (m_driver->GetChannels(m_lDriverInputs, m_lDriverOutputs) != kAseOK || m_lDriverInputs < 0 ||
        m_lDriverOutputs < 0 || m_lDriverInputs + m_lDriverOutputs == 0)
        return fail();
    // Channels past the engine's eight planes are left alone.
    m_exchangedInputs = std::min(m_lDriverInputs, kMaxPlanes);
    // The directions cross in the two calls below: the unit's inputs feed the driver's outputs. A
    // device with 2 inputs and 8 outputs gives the unit 8 inputs and 2 outputs.
    m_exchangedOutputs = std::min(m_lDriverOutputs, kMaxPlanes);
    (void)SetInCh(m_exchangedOutputs);
    (void)SetOutCh(m_exchangedInputs);

    const double rate = dsd ? static_cast<double>(GetFs()) * 64.0 : static_cast<double>(GetFs());
    (void)SetDeviceRate(rate, false);
    // The rate may differ from the one requested. It is stored before the start because
    // DevicePosition needs it at the first switch.
    double actual = 0.0;
    if (m_driver->GetSampleRate(actual) == kAseOK)
        m_dSampleRate.store(actual);

    // In DSD the size counts single bits, so less than 32 would not fill one ring element.
    if (m_driver->GetBufferSize(m_lMinSize, m_lMaxSize, m_lPreferredSize, m_lGranularity) != kAseOK ||
        m_lPreferredSize <= 0 || (dsd && m_lPreferredSize < 32))
        return fail();
    m_bSupportOutputReady = m_driver->OutputReady() == kAseOK;

    m_inInfos.assign(static_cast<size_t>(m_exchangedInputs), {});
    m_outInfos.assign(static_cast<size_t>(m_exchangedOutputs), {});
    // Inputs are entered first, then outputs. CompleteBlock finds input c at index c and Exchange
    // finds output c at inputs + c, so this order must stay.
    m_bufferInfos.clear();
    for (int32_t i = 0; i < m_exchangedInputs; ++i) {
        m_inInfos[static_cast<size_t>(i)].channel = i;
        m_inInfos[static_cast<size_t>(i)].isInput = true;
        if (m_driver->GetChannelInfo(m_inInfos[static_cast<size_t>(i)]) != kAseOK)
            return fail();
        m_bufferInfos.push_back({true, i, {}});
    }
    for (int32_t i = 0; i < m_exchangedOutputs; ++i) {
        m_outInfos[static_cast<size_t>(i)].channel = i;
        if (m_driver->GetChannelInfo(m_outInfos[static_cast<size_t>(i)]) != kAseOK)
            return fail();
        m_bufferInfos.push_back({false, i, {}});
    }
    // One codec and one packer serve the whole device, chosen by the first input, or by the first
    // output if there are no inputs. The channel check above guarantees that one of them exists.
    m_sampleType = !m_inInfos.empty() ? m_inInfos[0].type : m_outInfos[0].type;
    m_codec = SelectAsioSampleCodec(m_sampleType, dsd);
    m_packer = SelectPacker(m_sampleType, dsd);
    if (m_codec.bytes == 0)
        return fail();
    // A DSD buffer of 2048 one-bit samples is 64 elements of 4 bytes, so 256 bytes per block; a
    // PCM buffer of 512 samples is 512 elements.
    m_blockElements = dsd ? m_lPreferredSize / 32 : m_lPreferredSize;
    m_blockBytes = m_blockElements * m_codec.bytes;
    m_halfBytes = static_cast<long>(dsd ? HalfBytes(kDSDInt8LSB1, m_lPreferredSize)
                                        : HalfBytes(m_sampleType, m_lPreferredSize));
    // Sized from the driver's block: a ring always holds a few blocks.
    const long capacity = std::max(kRingElements, 4 * m_blockElements) * m_codec.bytes;
    m_inRings.clear();
    m_outRings.clear();
    for (int32_t i = 0; i < m_exchangedInputs; ++i) {
        m_inRings.push_back(std::make_unique<CRingBuffer<unsigned char>>());
        // Input rings are read by the element and written by the block; the output rings below
        // have the two sizes the other way round.
        m_inRings.back()->Create(capacity, m_codec.bytes, m_blockBytes);
    }
    for (int32_t i = 0; i < m_exchangedOutputs; ++i) {
        m_outRings.push_back(std::make_unique<CRingBuffer<unsigned char>>());
        m_outRings.back()->Create(capacity, m_blockBytes, m_codec.bytes);
    }
    for (const auto& ring : m_inRings)
        if (!ring->IsAllocated())
            return fail();
    for (const auto& ring : m_outRings)
        if (!ring->IsAllocated())
            return fail();
    m_stepsWithoutOutput = 0;
    // The driver enters the addresses of both halves in m_bufferInfos, which Exchange and
    // CompleteBlock use directly until UninitializeAsio clears it.
    if (m_driver->CreateBuffers(m_bufferInfos.data(), static_cast<int32_t>(m_bufferInfos.size()), m_lPreferredSize,
                                &m_host) != kAseOK)
        return fail();
    int32_t inLatency = 0, outLatency = 0;
    if (m_driver->GetLatencies(inLatency, outLatency) != kAseOK)
        return fail();
    m_lInputLatency.store(inLatency);
    m_lOutputLatency.store(outLatency);
    if (m_driver->Start() != kAseOK)
        return fail();
    return true;
}

// Stops the callbacks before freeing the buffers and closing the driver, then drops the lease that
// m_driver points into. A second call finds m_driver null and only clears again. m_bLoadDriver is
// left to the caller.
bool CDSDASIO::UninitializeAsio()
{
    if (m_driver) {
        (void)m_driver->Stop();
        (void)m_driver->DisposeBuffers();
        (void)m_driver->Exit();
    }
    m_lease.reset();
    m_driver = nullptr;
    m_bufferInfos.clear();
    m_inInfos.clear();
    m_outInfos.clear();
    m_inRings.clear();
    m_outRings.clear();
    m_codec = {};
    m_packer = nullptr;
    return true;
}

bool CDSDASIO::RestartAsio()
{
    (void)UnloadDriver();
    (void)LoadDriver(std::string(m_driverName));
    // Cleared even if loading failed; Process then sees m_bLoadDriver false and returns false.
    m_bAsioNeedRestart.store(false);
    return true;
}

// Empties the rings and unlocks the offset, then waits for a switch so that the run begins on the
// half the driver has just announced. The break count is kept, because callers compare it across
// runs.
void CDSDASIO::ReSync()
{
    for (auto& ring : m_inRings)
        ring->Clear();
    for (auto& ring : m_outRings)
        ring->Clear();
    m_stepsWithoutOutput = 0;
    m_bPacketErrorFlag.store(false);
    m_bSyncLocked = false;
    m_l64LostSamples.store(0);
    m_l64FirstLoss.store(-1);
    // A driver that queues its inputs for a late host goes on from its newest buffer:
    // what it held while the engine did not run is not this run's, and neither is a
    // switch signalled before.
    if (m_driver->Future(kAsioDropQueuedInput, nullptr) == kAseSuccess)
        m_hEvent->Reset();
    (void)m_hEvent->Wait(kSwitchTimeoutMs);
    m_lCurrentHalf = m_lNextBuffer.load();
}

bool CDSDASIO::Process(int64_t position, float** in, float** out)
{
    if (!m_bLoadDriver)
        return false;
    // The reload is done here on the engine thread, since it stops the driver and frees the
    // buffers that the requesting callback belongs to.
    if (m_bAsioNeedRestart.load()) {
        (void)RestartAsio();
        if (!m_bLoadDriver)
            return false;
    }
    if (position == 0)
        ReSync();
    return (this->*m_packer)(position, in, out);
}

// Must agree with SelectAsioSampleCodec: the rings are made for m_codec.bytes per element, while a
// packer moves the size of its own codec, such as 3 bytes for the 24-bit types.
CDSDASIO::Packer CDSDASIO::SelectPacker(int32_t type, bool dsd) noexcept
{
    if (dsd)
        return type == kDSDInt8MSB1 ? &CDSDASIO::ProcessDSD_MSB : &CDSDASIO::ProcessDSD_LSB;
    switch (type) {
    case kInt16LSB: return &CDSDASIO::ProcessPCM16LSB;
    case kInt16MSB: return &CDSDASIO::ProcessPCM16MSB;
    case kInt24LSB: return &CDSDASIO::ProcessPCM24LSB;
    case kInt24MSB: return &CDSDASIO::ProcessPCM24MSB;
    case kInt32LSB: return &CDSDASIO::ProcessPCM32LSB;
    case kInt32MSB: return &CDSDASIO::ProcessPCM32MSB;
    default: return &CDSDASIO::ProcessByCodec;
    }
}

// Passing the codec as an object of its own type binds the conversion at compile time, here and in
// the other fixed packers. A sample of 0.5 gives 16383 and is stored as FF 3F.
bool CDSDASIO::ProcessPCM16LSB(int64_t position, float** in, float** out)
{
    Exchange(position, in, out, asio_codec::Int<2, 16, 0, false>{});
    return true;
}

bool CDSDASIO::ProcessPCM16MSB(int64_t position, float** in, float** out)
{
    Exchange(position, in, out, asio_codec::Int<2, 16, 0, true>{});
    return true;
}

bool CDSDASIO::ProcessPCM24LSB(int64_t position, float** in, float** out)
{
    Exchange(position, in, out, asio_codec::Int<3, 24, 0, false>{});
    return true;
}

bool CDSDASIO::ProcessPCM24MSB(int64_t position, float** in, float** out)
{
    Exchange(position, in, out, asio_codec::Int<3, 24, 0, true>{});
    return true;
}

// 24 bits of resolution in a 32-bit container, the low byte 0 (ignored when recording).
bool CDSDASIO::ProcessPCM32LSB(int64_t position, float** in, float** out)
{
    Exchange(position, in, out, asio_codec::Int<4, 24, 8, false>{});
    return true;
}

// A sample of -1.0 gives -8388607 and is stored as 80 00 01 00.
bool CDSDASIO::ProcessPCM32MSB(int64_t position, float** in, float** out)
{
    Exchange(position, in, out, asio_codec::Int<4, 24, 8, true>{});
    return true;
}

// The engine's DSD bytes are already the least-significant-bit-first layout.
bool CDSDASIO::ProcessDSD_LSB(int64_t position, float** in, float** out)
{
    Exchange(position, in, out, asio_codec::DsdLsb{});
    return true;
}

// Reverses the bits within each byte but keeps the byte order: 01 becomes 80.
bool CDSDASIO::ProcessDSD_MSB(int64_t position, float** in, float** out)
{
    Exchange(position, in, out, asio_codec::DsdMsb{});
    return true;
}

// Converts through the function pointers in m_codec, which are set because InitializeAsio refuses
// a type without a codec.
bool CDSDASIO::ProcessByCodec(int64_t position, float** in, float** out)
{
    Exchange(position, in, out, m_codec);
    return true;
}

// Ends a block at engine position s: waits for the next switch, checks the driver's position
// against s and records the new input half. The difference should stay constant. With 512-sample
// blocks, s = 511 and driver position 1024 lock 513; if s = 1023 then meets 2048 instead of 1536,
// the difference is 1025 and 512 samples are counted lost.
void CDSDASIO::CompleteBlock(int64_t s)
{
    if (m_bSupportOutputReady)
        (void)m_driver->OutputReady();
    (void)m_hEvent->Wait(kSwitchTimeoutMs);
    // The mask keeps the index within the two halves. If the wait timed out, the last announced
    // half is used again.
    m_lCurrentHalf = m_lNextBuffer.load() & 1;
    const int64_t d = m_l64SamplePos.load() - s;
    if (!m_bSyncLocked) {
        m_syncOffset = d;
        m_lastOffset = d;
        m_bSyncLocked = true;
        m_bPacketErrorFlag.store(false);
        m_l64LostSamples.store(0);
        m_l64FirstLoss.store(-1);
    } else {
        // Compared with the locked offset, so the flag is raised again at each block after a
        // lasting jump, while the comparison with the last offset counts that jump once.
        if (d != m_syncOffset)
            m_bPacketErrorFlag.store(true);
        if (d != m_lastOffset)
            m_u64Breaks.fetch_add(1);
        // The driver's position ran ahead of the engine's: the buffers between never
        // reached this unit.
        if (d > m_lastOffset) {
            if (m_l64FirstLoss.load() < 0)
                m_l64FirstLoss.store(s);
            m_l64LostSamples.fetch_add(d - m_lastOffset);
        }
        m_lastOffset = d;
    }
    const size_t inputs = m_inRings.size();
    for (size_t c = 0; c < inputs; ++c)
        (void)m_inRings[c]->Write(static_cast<const unsigned char*>(m_bufferInfos[c].buffers[m_lCurrentHalf]));
}

// Handles one element per channel and step: input ring to out, in to output ring, and a full block
// on to the driver. It may wait several times in one packet: 4096 PCM samples with a 512-sample
// block make 8 waits.
template <class Codec>
void CDSDASIO::Exchange(int64_t position, float** in, float** out, const Codec& codec)
{
    // A DSD packet sample is 64 bits, held in two 32-bit slots: sample 5 uses slots 10 and 11.
    const int steps = m_loadedDsd ? 2 : 1;
    const size_t inputs = m_inRings.size();
    const size_t outputs = m_outRings.size();
    const bool mute = m_loadedDsd && m_bMute.load(std::memory_order_relaxed);
    // Large enough for the widest element, the 8 bytes of a 64-bit float.
    unsigned char scratch[8];
    const int64_t count = PacketSamples();
    for (int64_t i = 0; i < count; ++i) {
        for (int w = 0; w < steps; ++w) {
            const size_t slot = static_cast<size_t>(i * steps + w);
            for (size_t c = 0; c < inputs; ++c)
                if (m_inRings[c]->Read(scratch))
                    codec.decode(scratch, out[c] + slot);
            // Blocks are handed over only after the last word of a packet sample, so both DSD
            // words are in the ring first.
            const bool handOver = w == steps - 1;
            bool block = false;
            for (size_t c = 0; c < outputs; ++c) {
                codec.encode(in[c] + slot, scratch);
                (void)m_outRings[c]->Write(scratch);
                if (!handOver)
                    continue;
                auto* half = static_cast<unsigned char*>(m_bufferInfos[inputs + c].buffers[m_lCurrentHalf]);
                // The output rings are filled and emptied in step, so the last channel's result
                // stands for all of them.
                block = m_outRings[c]->Read(half);
                // The block is still taken from the ring, so muting does not disturb the timing.
                // The idle byte is used because zero bytes are not silence in DSD.
                if (block && mute)
                    std::memset(half, kDsdIdleByte, static_cast<size_t>(m_halfBytes));
            }
            // Without outputs the inputs alone pace the exchange, one block at a time.
            if (outputs == 0 && ++m_stepsWithoutOutput >= m_blockElements) {
                m_stepsWithoutOutput = 0;
                block = true;
            }
            if (block)
                CompleteBlock(position + i);
        }
    }
}

// Brings a DSD device's one-bit position to packet samples, the unit of s in CompleteBlock: 131072
// becomes 2048. Rates below 2822400 are taken as PCM and pass unchanged.
int64_t CDSDASIO::DevicePosition(int64_t raw) const noexcept
{
    return m_dSampleRate.load() >= kDsdDeviceRate ? raw / 64 : raw;
}

void CDSDASIO::bufferSwitch(int32_t halfIndex, bool)
{
    int64_t raw = 0;
    uint64_t stamp = 0;
    if (m_driver && m_driver->GetSamplePosition(raw, stamp) == kAseOK)
        m_l64SamplePos.store(DevicePosition(raw));
    double rate = 0.0;
    if (m_driver && m_driver->GetSampleRate(rate) == kAseOK)
        m_dSampleRate.store(rate);
    m_lNextBuffer.store(halfIndex);
    // Set last, so that the engine thread finds the new position and half index when its wait
    // ends.
    m_hEvent->Set();
}

const AsioTimeInfo* CDSDASIO::bufferSwitchTimeInfo(const AsioTimeInfo* time, int32_t halfIndex, bool)
{
    if (time) {
        // The rate is stored first because DevicePosition reads it to choose the unit.
        m_dSampleRate.store(time->sampleRate);
        m_l64SamplePos.store(DevicePosition(time->samplePosition));
    }
    m_lNextBuffer.store(halfIndex);
    m_hEvent->Set();
    return time;
}

int32_t CDSDASIO::asioMessage(int32_t selector, int32_t, void*, double*)
{
    switch (selector) {
    case kAsioSelectorSupported: return 1;
    case kAsioEngineVersion: return 2;
    case kAsioResetRequest:
    case kAsioBufferSizeChange: m_bAsioNeedRestart.store(true); return 1;
    case kAsioResyncRequest:
        // The driver reports a break itself, so it is flagged and counted here without waiting for
        // a jump in the offset.
        m_bPacketErrorFlag.store(true);
        m_u64Breaks.fetch_add(1);
        return 1;
    case kAsioLatenciesChanged: {
        int32_t input = 0, output = 0;
        if (m_driver && m_driver->GetLatencies(input, output) == kAseOK) {
            m_lInputLatency.store(input);
            m_lOutputLatency.store(output);
        }
        return 1;
    }
    case kAsioSupportsTimeInfo: return 1;
    default: return 0;
    }
}

// Nothing to store here: the switch callbacks already keep m_dSampleRate up to date.
void CDSDASIO::sampleRateDidChange(double)
{
}
