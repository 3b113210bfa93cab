/*
 * Measures packets, feeds level detectors and, in DSD mode, records the PCM that the two meter
 * cores produce. Process picks the mode: PCM packets update the peaks only, while DSD packets also
 * go through detection and the file state machine. A recording runs from OpenFile through the
 * started and running states and falls back to opened when its duration ends or a stop is
 * requested. Initialize must come first, since it creates the writer and the transfer buffers. In
 * time machine mode the writer opens in pre-record, and a later trigger fixes where the take
 * begins.
 */
#include "dsd-engine/meter/CDSDGetMeter.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Each packet sample has 8 bytes in a plane, and k selects the first or second four. Sample 3 with
// k = 1 starts at byte 28. Building the word from bytes makes the first byte the lowest on any
// host: 01 02 03 04 gives 0x04030201.
uint32_t Word(const float* plane, int32_t sample, int k) noexcept
{
    const auto* b = reinterpret_cast<const unsigned char*>(plane) + 8 * static_cast<size_t>(sample) + 4 * k;
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

} // namespace

CDSDGetMeter::CDSDGetMeter()
    : m_left(std::make_unique<CDSDMeter>()),
      m_right(std::make_unique<CDSDMeter>()),
      m_recStart(std::make_unique<CPCMRecStartDetection>()),
      m_recStop(std::make_unique<CPCMRecStopDetection>()),
      m_divide(std::make_unique<CPCMDivideDetection>())
{
    (void)SetInCh(2);
    (void)SetOutCh(0);
}

CDSDGetMeter::~CDSDGetMeter() = default;

bool CDSDGetMeter::Initialize(int32_t packetSize, float fs, bool dsd)
{
    m_left->Reset();
    m_right->Reset();
    m_writer = std::make_unique<CPCMFileWrite>();
    // Forgets the old capacity, so that the next call allocates new zeroed buffers for any
    // positive packet size.
    m_transferSize = 0;
    (void)SizeTransfer(packetSize);
    (void)SetFs(fs);
    (void)SetPacketSize(packetSize);
    (void)SetDSDMode(dsd);
    return SetInitialized(true);
}

// Grows the buffers but does not shrink them: with room for 256, a request for 128 changes nothing
// and one for 512 allocates anew.
bool CDSDGetMeter::SizeTransfer(int32_t packetSize)
{
    const int32_t wanted = packetSize > 0 ? packetSize : 0;
    if (m_transfer[0] && m_transfer[1] && wanted <= m_transferSize)
        return true;
    std::unique_ptr<float[]> grown[2];
    // The extra element keeps the array from having zero length, and nothrow turns a lack of
    // memory into a null pointer that is tested below.
    for (auto& t : grown)
        t.reset(new (std::nothrow) float[static_cast<size_t>(wanted) + 1]());
    if (!grown[0] || !grown[1])
        return false; // the buffers held so far stay, and so does their size
    // Reached only when both allocations succeeded, so the two channels keep the same capacity.
    for (int c = 0; c < 2; ++c)
        m_transfer[c] = std::move(grown[c]);
    m_transferSize = wanted;
    return true;
}

bool CDSDGetMeter::SetPacketSize(int32_t packetSize)
{
    // Before Initialize and after Uninitialize there are no buffers to follow the size.
    const bool sized = !m_writer || SizeTransfer(packetSize);
    // The base call stands first so that the packet size is stored even when the buffers could not
    // grow.
    return CDSDFileAccess::SetPacketSize(packetSize) && sized;
}

bool CDSDGetMeter::Uninitialize()
{
    if (GetStatusFileAccess() != eStatusClosed) {
        if (m_writer && m_writer->IsOpen())
            m_writer->Close();
        (void)SetStatusFileAccess(eStatusClosed);
    }
    // A null writer marks the uninitialized state that SetPacketSize tests for.
    m_writer.reset();
    for (auto& t : m_transfer)
        t.reset();
    m_transferSize = 0;
    return CProcessUnit::Uninitialize();
}

bool CDSDGetMeter::Process(int64_t position, float** in, float** out)
{
    return IsDSDMode() ? ProcessDSD(position, in, out) : ProcessPCM(position, in, out);
}

// Keeps the largest absolute sample until GetValueL or GetValueR fetches it. A packet without both
// inputs is skipped and still counts as success.
bool CDSDGetMeter::ProcessPCM(int64_t, float** in, float**)
{
    if (in == nullptr || in[0] == nullptr || in[1] == nullptr)
        return true;
    for (int32_t n = 0; n < PacketSamples(); ++n) {
        m_fPeakL = std::max(m_fPeakL, std::fabs(in[0][n]));
        m_fPeakR = std::max(m_fPeakR, std::fabs(in[1][n]));
    }
    return true;
}

bool CDSDGetMeter::ProcessDSD(int64_t position, float** in, float**)
{
    if (in == nullptr || in[0] == nullptr || in[1] == nullptr)
        return true;
    const int32_t p = PacketSamples();
    for (int32_t n = 0; n < p; ++n) {
        // The louder channel over both words of the sample, so the three detectors see one level
        // for each packet sample.
        double e = 0.0;
        for (int k = 0; k < 2; ++k) {
            const double l = m_left->ProcessWord(Word(in[0], n, k));
            const double r = m_right->ProcessWord(Word(in[1], n, k));
            e = std::max({e, l, r});
        }
        m_recStart->Detect(e, position + n);
        m_recStop->Detect(e, position + n);
        m_divide->Detect(e, position + n);
    }

    EStatusFileAccess status = GetStatusFileAccess();
    // A start position of -1 means as soon as possible and passes this test for any position from
    // 0 up. A start exactly at the packet's end also passes, but then count is 0 and writing
    // begins with the next packet.
    if (status == eStatusStarted && GetStartFrom() <= position + p) {
        (void)SetStatusFileAccess(eStatusRunning);
        status = eStatusRunning;
        for (CDSDMeter* core : {m_left.get(), m_right.get()})
            core->GetOutputRing().Create(CDSDMeter::kRingFloats, 1, 1, false);
        if (GetStartFrom() == -1)
            SetStartFrom(position);
        // The start was missed, so the time stamp moves by the lost samples: a start of 1000 met
        // at position 1024 adds 24.
        if (GetStartFrom() < position)
            SetFileInTime(GetFileInTime() + position - GetStartFrom());
    }
    if (status != eStatusRunning && status != eStatusStopSoon)
        return true;

    // The part of this packet that belongs to the take. For position 1000, 256 samples, start 1100
    // and duration 100, it runs from 1100 to 1200, so count is 100.
    const int64_t from = std::max(position, GetStartFrom());
    int64_t end = position + p;
    if (GetDuration() != -1)
        end = std::min(end, GetStartFrom() + GetDuration());
    // The limit keeps the ring reads within the transfer buffers.
    const int64_t count = std::min<int64_t>(end - from, m_transferSize);
    if (count > 0 && m_writer && m_left->GetOutputRing().Read(m_transfer[0].get(), static_cast<long>(count)) &&
        m_right->GetOutputRing().Read(m_transfer[1].get(), static_cast<long>(count))) {
        const float* planes[2] = {m_transfer[0].get(), m_transfer[1].get()};
        m_writer->Write(planes, static_cast<long>(count));
        // Set once for each opened file, at the first frames written outside pre-record; in
        // pre-record the trigger sets it instead.
        if (m_llFirstPosition < 0 && m_writer->IsOpen() && !m_writer->IsPreRecord())
            m_llFirstPosition = end - count;
        // The position just after the last frame handed to the writer, from which
        // SetTimeMachineTrigger measures.
        m_llReached = end;
    }
    // Ends the take but leaves the file open until CloseFile. A duration of -1 has no end and
    // stops only on request.
    if ((GetDuration() >= 0 && GetStartFrom() + GetDuration() <= position + p) || status == eStatusStopSoon)
        (void)SetStatusFileAccess(eStatusOpened);
    return true;
}

// Returns the peak since the previous call and clears it, so two callers would take values from
// each other.
float CDSDGetMeter::GetValueL()
{
    float v = 0.0f;
    if (IsDSDMode()) {
        v = static_cast<float>(m_left->GetPeak());
        m_left->ResetPeak();
    } else {
        v = m_fPeakL;
        m_fPeakL = 0.0f;
    }
    return v;
}

float CDSDGetMeter::GetValueR()
{
    float v = 0.0f;
    if (IsDSDMode()) {
        v = static_cast<float>(m_right->GetPeak());
        m_right->ResetPeak();
    } else {
        v = m_fPeakR;
        m_fPeakR = 0.0f;
    }
    return v;
}

CPCMDetection* CDSDGetMeter::Detector(EDetectionMode mode) const noexcept
{
    switch (mode) {
    case eDetectRecStart: return m_recStart.get();
    case eDetectRecStop: return m_recStop.get();
    case eDetectDivide: return m_divide.get();
    default: return nullptr;
    }
}

bool CDSDGetMeter::SetDetection(EDetectionMode mode, bool on, double level, double time)
{
    CPCMDetection* d = Detector(mode);
    // Uses the sampling rate in force at this call.
    return d != nullptr && d->SetDetection(on, level, time, GetFs());
}

double CDSDGetMeter::GetDetectionLevel(EDetectionMode mode) const
{
    const CPCMDetection* d = Detector(mode);
    return d ? d->GetThreshold() : -1.0;
}

int64_t CDSDGetMeter::GetDetected(EDetectionMode mode)
{
    CPCMDetection* d = Detector(mode);
    if (d == nullptr)
        return -1;
    // Fetched before the clear, so one detection is reported once.
    const int64_t v = d->GetDetected();
    d->ClearDetected();
    return v;
}

bool CDSDGetMeter::SetTimeMachineMode(bool on)
{
    // OpenFile hands the flag to the writer, so it may not change while a take is started or
    // running.
    const EStatusFileAccess s = GetStatusFileAccess();
    if (s != eStatusClosed && s != eStatusOpened)
        return false;
    m_bTimeMachine = on;
    m_llReached = 0;
    return true;
}

bool CDSDGetMeter::SetTimeMachineTrigger(int64_t position)
{
    if (!m_bTimeMachine || GetStatusFileAccess() != eStatusRunning)
        return false;
    // Zero or negative for a position already recorded: 44000 with 48000 reached gives -4000. A
    // position still ahead is refused.
    const int64_t delta = position - m_llReached;
    // Cleared before the remaining checks, so a refused trigger ends the mode as well.
    m_bTimeMachine = false;
    if (delta > 0 || !m_writer || !m_writer->IsOpen() || !m_writer->IsPreRecord())
        return false;
    if (!m_writer->Trigger(static_cast<long>(std::max<int64_t>(delta, -(int64_t{1} << 30)))))
        return false;
    // Counts back by what the writer really rewound, which may differ from the request: 3000
    // frames from 48000 give 45000.
    m_llFirstPosition = m_llReached - m_writer->GetRewoundFrames();
    return true;
}

bool CDSDGetMeter::OpenFile(const char* path)
{
    if (!CDSDFileAccess::OpenFile(path))
        return false;
    // Negative means that no frame has been placed yet.
    m_llFirstPosition = -1;
    return m_writer && m_writer->Open(GetFilePath(), GetInCh(), m_bTimeMachine);
}

bool CDSDGetMeter::CloseFile()
{
    if (m_writer && m_writer->IsOpen())
        m_writer->Close();
    const bool base = CDSDFileAccess::CloseFile();
    // The mode lasts for one file and must be set again before the next OpenFile.
    m_bTimeMachine = false;
    return base;
}
