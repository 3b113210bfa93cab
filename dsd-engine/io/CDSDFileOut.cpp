/*
 * Turns the engine's DSD packets into a recording on disk. Once a file is opened and a start is
 * set, DSD packets move the status from started to running, hand the part inside the run to
 * m_writer and, at the end of the run, put the status back to opened; closing finishes the file.
 * Positions count packet samples of two 32-bit words per channel, hence the factors of two towards
 * the writer. Initialize must come first, since it creates the writer and the tag list.
 */
#include "dsd-engine/io/CDSDFileOut.h"

#include "platform/text/Utf.h"

#include <algorithm>
#include <array>
#include <string>

CDSDFileOut::CDSDFileOut()
{
    (void)SetInCh(2);
    (void)SetOutCh(0);
}

bool CDSDFileOut::Initialize(int32_t packetSize, float fs, bool dsd)
{
    m_writer = std::make_unique<CDSDFileWrite>();
    m_tags = CreateTagPropertyList();
    (void)SetFs(fs);
    (void)SetPacketSize(packetSize);
    (void)SetDSDMode(dsd);
    return SetInitialized(true);
}

bool CDSDFileOut::Uninitialize()
{
    if (GetStatusFileAccess() != eStatusClosed && m_writer) {
        (void)m_writer->Finish();
        SetStatusFileAccess(eStatusClosed);
    }
    m_writer.reset();
    ReleaseTagPropertyList(m_tags);
    return CProcessUnit::Uninitialize();
}

bool CDSDFileOut::SetDSDIFFMode(bool dsdiff, bool leadIn)
{
    return m_writer && m_writer->SetFormat(dsdiff, leadIn);
}

bool CDSDFileOut::OpenFile(const char* path)
{
    if (!m_writer || !CDSDFileAccess::OpenFile(path))
        return false;
    m_llFirstPosition = -1;
    // The base open has already succeeded here, so a writer that cannot open must put the status
    // back to closed.
    if (!m_writer->Open(path, GetInCh(), m_bTimeMachine)) {
        SetStatusFileAccess(eStatusClosed);
        return false;
    }
    return true;
}

bool CDSDFileOut::Process(int64_t position, float** in, float** out)
{
    return IsDSDMode() ? ProcessDSD(position, in, out) : ProcessPCM(position, in, out);
}

bool CDSDFileOut::ProcessPCM(int64_t, float**, float**)
{
    return true;
}

bool CDSDFileOut::ProcessDSD(int64_t pos, float** in, float**)
{
    const int64_t p = PacketSamples();
    int64_t k = 0;
    if (GetStatusFileAccess() == eStatusStarted) {
        if (GetStartFrom() > pos + p)
            return true;
        SetStatusFileAccess(eStatusRunning);
        if (GetStartFrom() == -1)
            SetStartFrom(pos);
        if (GetFileInTime() == -1)
            SetFileInTime(0);
        // A start that has already passed moves the file-in time on by the part missed: start 1000
        // met at packet position 1300 adds 300.
        if (GetStartFrom() < pos)
            SetFileInTime(GetFileInTime() + (pos - GetStartFrom()));
        // k is the sample within the packet where the run begins, 0 if it began earlier. A start
        // 100 samples into a 512-sample packet gives byte offset 800 and (512 - 100) * 2 = 824
        // words.
        k = std::max<int64_t>(GetStartFrom() - pos, 0);
        if (!m_bTimeMachine)
            m_llFirstPosition = pos + k;
    }
    const EStatusFileAccess status = GetStatusFileAccess();
    if (status != eStatusRunning && status != eStatusStopSoon)
        return true;
    const int64_t d = GetDuration();
    const int64_t end = d == -1 ? pos + p : std::min(GetStartFrom() + d, pos + p);
    const int64_t words = (end - pos - k) * 2;
    if (words > 0 && m_writer) {
        std::array<const unsigned char*, 8> planes{};
        for (int c = 0; c < std::clamp(GetInCh(), 0, 8); ++c)
            planes[static_cast<size_t>(c)] = reinterpret_cast<const unsigned char*>(in[c]);
        m_writer->Take(planes.data(), static_cast<size_t>(8 * k), static_cast<long>(words));
        m_writer->Drain();
    }
    // One past the last sample taken; a pre-record trigger measures its distance back from here.
    m_llReached = end;
    if (d >= 0 && GetStartFrom() + d <= pos + p)
        SetStatusFileAccess(eStatusStopSoon);
    if (GetStatusFileAccess() == eStatusStopSoon)
        SetStatusFileAccess(eStatusOpened);
    return true;
}

bool CDSDFileOut::CloseFile()
{
    if (GetStatusFileAccess() == eStatusClosed || !m_writer)
        return false;
    // Both flags are read while the writer still has the file. A pre-recording that was never
    // triggered has no file to tag.
    const bool dsdiff = m_writer->IsDSDIFF();
    const bool created = m_writer->IsOpen() && !m_writer->IsPending();
    const bool written = m_writer->Finish();
    m_bTimeMachine = false;
    const bool base = CDSDFileAccess::CloseFile();
    bool tagsSaved = true;
    if (!dsdiff && created && m_tags)
        tagsSaved = SUCCEEDED(m_tags->Save(GetFilePath()));
    return base && written && tagsSaved;
}

bool CDSDFileOut::SetTimeMachineMode(bool armed)
{
    const EStatusFileAccess status = GetStatusFileAccess();
    if (status != eStatusClosed && status != eStatusOpened)
        return false;
    m_bTimeMachine = armed;
    m_llReached = 0;
    return true;
}

bool CDSDFileOut::SetTimeMachineTrigger(int64_t position)
{
    if (!m_bTimeMachine || GetStatusFileAccess() != eStatusRunning || !m_writer)
        return false;
    m_bTimeMachine = false;
    if (position > m_llReached)
        return false;
    if (!m_writer->Trigger((m_llReached - position) * 2))
        return false;
    // The rings may hold less than was asked for, so the start follows from the words really
    // rewound: 10000 reached and 4000 words rewound give 8000.
    m_llFirstPosition = m_llReached - m_writer->GetRewoundWords() / 2;
    return true;
}

bool CDSDFileOut::TagsUsable(int32_t id) const
{
    return m_tags && m_writer && !m_writer->IsDSDIFF() && id >= kTagPropertyFirst && id <= kTagPropertyLast;
}

bool CDSDFileOut::PutProperty(int32_t id, const char* value)
{
    if (!TagsUsable(id))
        return false;
    // A null value goes on as null and an empty text as an empty string, so the two stay distinct.
    const std::u16string text = value ? platform::Utf8ToUtf16(value) : std::u16string();
    return SUCCEEDED(m_tags->PutText(id, value ? text.c_str() : nullptr));
}

bool CDSDFileOut::PutProperty(int32_t id, const unsigned char* data, int32_t size)
{
    return TagsUsable(id) && size >= 0 && SUCCEEDED(m_tags->PutBinary(id, data, size));
}

bool CDSDFileOut::PutProperty(int32_t id, double value)
{
    return TagsUsable(id) && SUCCEEDED(m_tags->PutDate(id, value));
}
