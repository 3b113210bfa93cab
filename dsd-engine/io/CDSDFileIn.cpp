/*
 * Plays a DSD file into the chain's packets, with a thread reading ahead. OpenFile opens the
 * reader and loads the tags, Start sets the window and starts the thread, and in DSD mode each
 * Process call takes words from the reader's buffer, filling it on the spot if it runs short. It
 * then signals the thread to refill. The thread uses the reader and both events, so it is stopped
 * before any of them is released. Tag edits wait in the property list until CloseFile saves them.
 */
#include "dsd-engine/io/CDSDFileIn.h"

#include "platform/text/Utf.h"

#include <algorithm>
#include <array>
#include <cstring>

CDSDFileIn::CDSDFileIn()
{
    (void)SetInCh(0);
    (void)SetOutCh(2);
}

CDSDFileIn::~CDSDFileIn()
{
    (void)StopFillBufferThread();
}

bool CDSDFileIn::Initialize(int32_t packetSize, float fs, bool dsd)
{
    m_file = std::make_unique<CDSDFileRead>();
    m_tags = CreateTagPropertyList();
    (void)SetFs(fs);
    (void)SetPacketSize(packetSize);
    (void)SetDSDMode(dsd);
    return SetInitialized(true);
}

bool CDSDFileIn::OpenFile(const char* path, int32_t primeBlocks, int32_t refillBlocks)
{
    if (!IsInitialized() || !m_file || path == nullptr || GetStatusFileAccess() != eStatusClosed)
        return false;
    // The reader goes first, so a failed open leaves the status closed and the reason in
    // m_openError.
    m_openError = m_file->Open(path, primeBlocks, refillBlocks);
    if (m_openError != eDsdOpenOk)
        return false;
    (void)CDSDFileAccess::OpenFile(path);
    // A failed load is ignored: a file without readable tags can still be played. DSDIFF files get
    // no tags, and TagsUsable refuses them later.
    if (!m_file->IsDSDIFF())
        (void)m_tags->Load(path);
    m_bTagsChanged = false;
    return true;
}

bool CDSDFileIn::Start(int64_t startFrom, int64_t fileInTime, int64_t duration)
{
    if (!CDSDFileAccess::Start(startFrom, fileInTime, duration))
        return false;
    return StartFillBufferThread();
}

bool CDSDFileIn::Process(int64_t position, float** in, float** out)
{
    return IsDSDMode() ? ProcessDSD(position, in, out) : ProcessPCM(position, in, out);
}

bool CDSDFileIn::ProcessPCM(int64_t, float**, float**)
{
    return true;
}

bool CDSDFileIn::ProcessDSD(int64_t pos, float**, float** out)
{
    // One packet sample is 64 bits per channel: 8 bytes, or two 32-bit words. This is where the
    // factors 8 and 2 below come from.
    const int64_t p = PacketSamples();
    std::array<unsigned char*, 2> planes{reinterpret_cast<unsigned char*>(out[0]),
                                         reinterpret_cast<unsigned char*>(out[1])};
    const auto idle = [&](int64_t from, int64_t to) {
        if (to > from)
            for (auto* plane : planes)
                std::memset(plane + 8 * from, kDsdIdleByte, static_cast<size_t>(8 * (to - from)));
    };
    int64_t n = 0;
    EStatusFileAccess status = GetStatusFileAccess();
    if (status == eStatusStarted) {
        // The start lies beyond this packet, so it is filled with idle and the unit stays started.
        // With 256-sample packets, a start at 600 passes over the packet at 256 and begins in the
        // one at 512.
        if (GetStartFrom() >= pos + p) {
            idle(0, p);
            return true;
        }
        if (GetStartFrom() == -1)
            SetStartFrom(pos);
        if (GetFileInTime() == -1)
            SetFileInTime(0);
        // A late start skips ahead in the file to stay on the timeline: start 100 seen at pos 256
        // adds 156 to the file-in time.
        if (GetStartFrom() < pos)
            SetFileInTime(GetFileInTime() + (pos - GetStartFrom()));
        if (!m_file || !m_file->SetPosition(GetFileInTime() * 2)) {
            idle(0, p);
            return false;
        }
        // Idle samples before a start inside the packet: start 300 at pos 256 gives 44.
        n = std::max<int64_t>(GetStartFrom() - pos, 0);
        idle(0, n);
        if (GetDuration() > 0 && pos > GetStartFrom() + GetDuration()) {
            idle(0, p);
            return false;
        }
        SetStatusFileAccess(eStatusRunning);
        status = eStatusRunning;
    }
    if (status != eStatusRunning && status != eStatusStopSoon) {
        idle(0, p);
        return true;
    }
    // The packet's data ends at the window's end or the packet's, whichever is first. With start
    // 0, duration 600 and pos 512, end is 600, k is 88 and the last 168 of 256 samples are idle.
    // Keeping k at n or above stops the word count from going negative.
    const int64_t end = GetDuration() == -1 ? pos + p : std::min(GetStartFrom() + GetDuration(), pos + p);
    const int64_t k = std::max<int64_t>(end - pos, n);
    idle(k, p);
    long needed = static_cast<long>((k - n) * 2);
    const int32_t fillBlocks = m_file->GetPrimeBlocks() > 0 ? m_file->GetPrimeBlocks() : m_file->GetRefillBlocks();
    // Reads in the packet call itself when the read-ahead has fallen behind. It gives up when
    // FillBuffer returns false, and the shortage is filled with idle below.
    while (m_file->StoredWords() < needed && m_file->FillBuffer(fillBlocks)) {
    }
    const long got = m_file->TakeWords(planes.data(), static_cast<size_t>(8 * n), needed);
    // Words the file could not supply stay silent.
    if (got < needed)
        for (auto* plane : planes)
            std::memset(plane + 8 * n + 4 * got, kDsdIdleByte, static_cast<size_t>(4 * (needed - got)));
    // Leaves the next read to the thread, so the packet call need not wait for it.
    if (m_fillEvent && m_file->NeedsRefill())
        m_fillEvent->Set();
    // The run ends when the window closes within this packet, when no words were delivered, or
    // after the one last packet that StopSoon asks for.
    if ((GetDuration() >= 0 && GetStartFrom() + GetDuration() <= pos + p) || got == 0 || status == eStatusStopSoon)
        SetStatusFileAccess(eStatusOpened);
    return true;
}

void CDSDFileIn::CloseFileObject()
{
    if (m_file)
        m_file->Close();
}

bool CDSDFileIn::CloseFile()
{
    (void)StopFillBufferThread();
    // Both facts are read before the reader is closed, since they are needed afterwards.
    const bool fileOpen = m_file && m_file->IsOpen();
    const bool dsdiff = fileOpen && m_file->IsDSDIFF();
    CloseFileObject();
    const bool base = CDSDFileAccess::CloseFile();
    // A tag that could not be written makes the close fail: the caller must not take
    // the edit for saved.
    bool tagsSaved = true;
    // Saved only after the reader has closed the file, using the path the base class still holds.
    if (m_bTagsChanged && !dsdiff && m_tags)
        tagsSaved = SUCCEEDED(m_tags->Save(GetFilePath()));
    m_bTagsChanged = false;
    return fileOpen && base && tagsSaved;
}

// Unlike CloseFile, this drops unsaved tag edits. It also closes a file that is still open.
bool CDSDFileIn::Uninitialize()
{
    (void)StopFillBufferThread();
    if (GetStatusFileAccess() != eStatusClosed) {
        CloseFileObject();
        SetStatusFileAccess(eStatusClosed);
    }
    m_file.reset();
    ReleaseTagPropertyList(m_tags);
    m_bTagsChanged = false;
    return CProcessUnit::Uninitialize();
}

const SDSDHeader* CDSDFileIn::GetDSDHeader() const
{
    // The header belongs to the reader, so the pointer must not be used after Uninitialize.
    return m_file ? &m_file->GetHeader() : nullptr;
}

int64_t CDSDFileIn::GetDataSize() const
{
    return m_file ? m_file->GetDataSize() : 0;
}

int32_t CDSDFileIn::GetFileChannels() const
{
    return m_file ? static_cast<int32_t>(m_file->GetHeader().lChannelNum) : 0;
}

// Does nothing if the thread is already there, so Start may be repeated. The events must exist
// first, because the thread picks up their addresses as it begins.
bool CDSDFileIn::StartFillBufferThread()
{
    if (m_thread.Joinable())
        return true;
    m_stopEvent = std::make_unique<platform::Event>(platform::EventReset::Auto);
    m_fillEvent = std::make_unique<platform::Event>(platform::EventReset::Auto);
    m_thread = platform::StartThread([this] { FillBufferThread(this); }, platform::ThreadPriority::Normal, "dsd-readahead");
    return m_thread.Joinable();
}

void CDSDFileIn::FillBufferThread(CDSDFileIn* unit)
{
    unit->FillBufferThreadImp();
}

bool CDSDFileIn::StopFillBufferThread()
{
    if (!m_thread.Joinable()) {
        m_stopEvent.reset();
        m_fillEvent.reset();
        return true;
    }
    // The events are released only after the join, as the thread may still be waiting on them.
    m_stopEvent->Set();
    m_thread.Join();
    m_stopEvent.reset();
    m_fillEvent.reset();
    return true;
}

void CDSDFileIn::FillBufferThreadImp()
{
    // The order matters: index 0 is stop and index 1 is fill. A failed wait also ends the thread,
    // which would otherwise spin.
    platform::Event* events[] = {m_stopEvent.get(), m_fillEvent.get()};
    for (;;) {
        const size_t which = platform::WaitAny(events);
        if (which == 0 || which == platform::kWaitFailed)
            return;
        // A fill request that arrives once the run has ended is ignored.
        if (which == 1 && GetStatusFileAccess() == eStatusRunning)
            (void)m_file->RefillIfRoom();
    }
}

bool CDSDFileIn::TagsUsable(int32_t id) const
{
    return m_tags && m_file && !m_file->IsDSDIFF() && id >= kTagPropertyFirst && id <= kTagPropertyLast;
}

// On success the caller gets a new zero-terminated UTF-8 array and must release it with delete[].
// On failure *value is left alone.
bool CDSDFileIn::GetProperty(int32_t id, char** value)
{
    if (value == nullptr || !TagsUsable(id))
        return false;
    std::u16string text;
    if (FAILED(m_tags->GetText(id, &text)))
        return false;
    const std::string utf8 = platform::Utf16ToUtf8(text);
    *value = new char[utf8.size() + 1]();
    std::memcpy(*value, utf8.c_str(), utf8.size() + 1);
    return true;
}

bool CDSDFileIn::GetProperty(int32_t id, unsigned char** data, int32_t* size)
{
    if (data == nullptr || size == nullptr || !TagsUsable(id))
        return false;
    // Received in a local first, so *size changes only on success.
    long n = 0;
    if (FAILED(m_tags->GetBinary(id, data, &n)))
        return false;
    *size = static_cast<int32_t>(n);
    return true;
}

bool CDSDFileIn::GetProperty(int32_t id, double* value)
{
    return value != nullptr && TagsUsable(id) && SUCCEEDED(m_tags->GetDate(id, value));
}

bool CDSDFileIn::PutProperty(int32_t id, const char* value)
{
    if (!TagsUsable(id))
        return false;
    const std::u16string text = value ? platform::Utf8ToUtf16(value) : std::u16string();
    // A null value is passed on as null and not as empty text, so the property list can tell the
    // two apart.
    if (FAILED(m_tags->PutText(id, value ? text.c_str() : nullptr)))
        return false;
    m_bTagsChanged = true;
    return true;
}

bool CDSDFileIn::PutProperty(int32_t id, const unsigned char* data, int32_t size)
{
    if (!TagsUsable(id) || size < 0 || FAILED(m_tags->PutBinary(id, data, size)))
        return false;
    // Set only after the list has accepted the value, so a refused edit does not by itself cause a
    // save on close.
    m_bTagsChanged = true;
    return true;
}

bool CDSDFileIn::PutProperty(int32_t id, double value)
{
    if (!TagsUsable(id) || FAILED(m_tags->PutDate(id, value)))
        return false;
    m_bTagsChanged = true;
    return true;
}
