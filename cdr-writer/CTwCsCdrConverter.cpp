/*
 * Carries out write and erase jobs on one CD recorder for a framework client. The client sets
 * source and destination descriptors and opens the converter, which takes the drive marker; Play
 * then reads mode and content from the destination and starts an audio, data or erase job. Jobs
 * run on the base class's threads and come back through the Notify methods, while GetPosition and
 * GetDuration can be polled meanwhile. The job lock guards descriptors, marker and disc
 * descriptions, and is taken again by nested calls such as Play to WriteAudio. The drive's state
 * word, idle between jobs, keeps a second job from starting.
 */
#include "cdr-writer/CTwCsCdrConverter.h"

#include "cdr-writer/TwCsCdr.h"
#include "cdr-writer/TwCsCdrConverter.h"
#include "cdr-writer/TwCsCdrModule.h"
#include "cdr-writer/TwCsCdrTrace.h"
#include "model/helpers/CTwCsException.h"

#include <cmath>

using platform::ComPtr;
using platform::Variant;
using platform::twcs::ITwCsMedia;
using twcscdr::TwCsCdrGuard;

namespace {

// Takes signed and unsigned 32-bit values alike; an unsigned one keeps its bits, so 0xFFFFFFFF
// comes out as -1. Any other type gives false and leaves out untouched.
bool IntOf(const Variant& v, int32_t& out) noexcept
{
    if (const auto* i = v.Get<int32_t>()) {
        out = *i;
        return true;
    }
    if (const auto* u = v.Get<uint32_t>()) {
        out = static_cast<int32_t>(*u);
        return true;
    }
    return false;
}

} // namespace

CTwCsCdrConverter::CTwCsCdrConverter(platform::Clock& clock) : CTwCsCdrBurning(nullptr, nullptr, clock)
{
    twcscdr::ObjectMade();
}

CTwCsCdrConverter::~CTwCsCdrConverter()
{
    {
        // The lock covers only the release of the marker and descriptors and ends with this block,
        // so the thread waits below run without it.
        std::lock_guard lock(JobLock());
        m_marker.reset();
        m_source.Reset();
        m_destination.Reset();
        m_manager.Reset();
    }
    // From here on, notifications of a job that is still ending find no callback and return.
    m_callback = nullptr;
    // The job and status threads call this object's notifications: end them first.
    FinishJobThread();
    WaitForStatusThread();
    twcscdr::ObjectGone();
}

HRESULT CTwCsCdrConverter::Make(platform::IUnknown*, const platform::IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        platform::ComPtr<CTwCsCdrConverter> made = platform::MakeCom<CTwCsCdrConverter>();
        return static_cast<platform::twcs::ITwCsConverter*>(made.Get())->QueryInterface(iid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsCdrConverter::SetDrive(CTwCsCdrDrivePtr drive) noexcept
{
    // A null drive is refused and the present one stays.
    if (!drive)
        return E_FAIL;
    SetDriveRecord(std::move(drive));
    return S_OK;
}

HRESULT CTwCsCdrConverter::SetAccess(std::shared_ptr<CTwCsCdrAccess> access) noexcept
{
    if (!access)
        return E_FAIL;
    SetAccessLayer(std::move(access));
    return S_OK;
}

// ---- ITwCsConverter ----

HRESULT CTwCsCdrConverter::SetConverterCsManager(const platform::IID&, platform::IUnknown* manager) noexcept
{
    // The old manager goes first, so null simply clears it, and an object without the interface
    // leaves none set.
    m_manager.Reset();
    if (!manager)
        return S_OK;
    return manager->QueryInterface(platform::twcs::ITwCsManager::kIid, m_manager.PutVoid());
}

HRESULT CTwCsCdrConverter::SetConverterSource(const platform::IID&, ITwCsMedia* source) noexcept
{
    return TwCsCdrGuard("CTwCsCdrConverter::SetConverterSource", [&]() -> HRESULT {
        std::lock_guard lock(JobLock());
        if (!source)
            ThrowTwCsException(E_INVALIDARG);
        Variant tag;
        // The tag is optional. It goes out with each event so the client can tell its converters
        // apart; a source without one leaves the earlier tag in place.
        if (SUCCEEDED(source->GetProperty(twcscdr::twCsProp_ConverterTag, &tag)))
            if (const auto* text = tag.Get<platform::BStr>())
                m_tag = *text;
        // Emptied before cloning: if the clone fails there is no source, and CheckWritable refuses
        // to write. A null source throws earlier and leaves the previous one.
        m_source.Reset();
        ThrowIfFailed(source->Clone(ITwCsMedia::kIid, m_source.PutVoid()));
        return S_OK;
    });
}

HRESULT CTwCsCdrConverter::SetConverterDestination(const platform::IID&, ITwCsMedia* destination) noexcept
{
    return TwCsCdrGuard("CTwCsCdrConverter::SetConverterDestination", [&]() -> HRESULT {
        std::lock_guard lock(JobLock());
        // Any failure in here empties the destination, also for a null argument. Play, Stop and
        // the position queries then fail until a valid one is set, instead of working from an old
        // descriptor.
        try {
            if (!destination)
                ThrowTwCsException(E_INVALIDARG);
            if (!Drive())
                ThrowTwCsException(E_FAIL);
            Variant index;
            ThrowIfFailed(destination->GetProperty(platform::twcs::twCsProp_DriveIndex, &index));
            int32_t value = 0;
            // The destination must name the very drive this converter was made for, which is why
            // SetDrive has to come first.
            if (!IntOf(index, value) || value != Drive()->Device().DriveIndex())
                ThrowTwCsException(E_FAIL);
            m_destination.Reset();
            ThrowIfFailed(destination->Clone(ITwCsMedia::kIid, m_destination.PutVoid()));
        } catch (...) {
            m_destination.Reset();
            throw;
        }
        return S_OK;
    });
}

HRESULT CTwCsCdrConverter::SetConverterCallback(const platform::IID&, platform::IUnknown* callback) noexcept
{
    return TwCsCdrGuard("CTwCsCdrConverter::SetConverterCallback", [&]() -> HRESULT {
        // Null succeeds without effect; the callback set before stays.
        if (!callback)
            return S_OK;
        // Dropped before the query, so a refused object leaves the converter without a callback.
        m_callback = nullptr;
        ComPtr<platform::twcs::ITwCsConverterCallback> asked;
        const HRESULT hr = callback->QueryInterface(platform::twcs::ITwCsConverterCallback::kIid, asked.PutVoid());
        if (FAILED(hr))
            return hr;
        m_callback = asked.Get(); // the client keeps it alive
        return S_OK;
    });
}

HRESULT CTwCsCdrConverter::OpenConverter(int32_t) noexcept
{
    return TwCsCdrGuard("CTwCsCdrConverter::OpenConverter", [&]() -> HRESULT {
        std::lock_guard lock(JobLock());
        if (!Drive())
            ThrowTwCsException(E_FAIL);
        // The marker doubles as the sign that the converter is open. Formatting, writing and
        // aborting all test it, and a second open without a close is an error.
        if (m_marker)
            ThrowTwCsException(twcscdr::TW_E_CDR_ALREADY_OPEN, twcscdr::kKeyMutexAlreadyOpen);
        // The marker is named after the drive's unit, so it stands for the drive and not for this
        // instance.
        m_marker = twcscdr::TakeDriveMarker(twcscdr::kConverterMarkerName, Drive()->Device().UnitId(),
                                            twcscdr::kKeyMutexAlreadyExists);
        return S_OK;
    });
}

HRESULT CTwCsCdrConverter::CloseConverter() noexcept
{
    return TwCsCdrGuard("CTwCsCdrConverter::CloseConverter", [&]() -> HRESULT {
        std::lock_guard lock(JobLock());
        // This does not stop a running job, and the abort calls need the marker, so a client has
        // to abort before it closes.
        m_marker.reset();
        return S_OK;
    });
}

// ---- ITwCsCdrConverter ----

HRESULT CTwCsCdrConverter::FormatMedia(int32_t formatMethod) noexcept
{
    return TwCsCdrGuard("CTwCsCdrConverter::FormatMedia", [&]() -> HRESULT {
        std::lock_guard lock(JobLock());
        if (!m_marker)
            ThrowTwCsException(twcscdr::TW_E_CDR_NOT_OPEN, twcscdr::kKeyMutexNotOpen);
        // Checked from general to specific: converter open, drive idle, medium present, medium
        // erasable. The client gets the code of the first condition that fails.
        if (!Drive() || Drive()->State() != CTwCsCdrDrive::kStateIdle)
            ThrowTwCsException(E_FAIL);
        const CTwCsCdrMedia& media = Drive()->Media();
        if (!media.IsInserted())
            ThrowTwCsException(twcscdr::TW_E_CDR_MEDIA_NOT_INSERTED, twcscdr::kKeyMediaNotInserted);
        if (!media.IsErasable())
            ThrowTwCsException(twcscdr::TW_E_CDR_MEDIA_NOT_FORMATTABLE, twcscdr::kKeyMediaNotFormattable);
        // The state word is set before the job starts, since StartDiscErasing takes no argument
        // and the quick or full choice is recorded only there. A bad method throws with the state
        // still idle.
        if (formatMethod == 1)
            Drive()->SetState(CTwCsCdrDrive::kStateEraseQuick);
        else if (formatMethod == 2)
            Drive()->SetState(CTwCsCdrDrive::kStateEraseFull);
        else
            ThrowTwCsException(E_INVALIDARG);
        if (!StartDiscErasing()) {
            Drive()->SetState(CTwCsCdrDrive::kStateIdle); // no job: the drive stays usable
            ThrowTwCsException(E_FAIL);
        }
        return S_OK;
    });
}

void CTwCsCdrConverter::CheckWritable(bool data) const
{
    if (!m_marker)
        ThrowTwCsException(twcscdr::TW_E_CDR_NOT_OPEN, twcscdr::kKeyMutexNotOpen);
    if (!m_source)
        ThrowTwCsException(E_FAIL);
    if (!Drive() || Drive()->State() != CTwCsCdrDrive::kStateIdle)
        ThrowTwCsException(E_FAIL);
    const CTwCsCdrMedia& media = Drive()->Media();
    if (!media.IsInserted())
        ThrowTwCsException(twcscdr::TW_E_CDR_MEDIA_NOT_INSERTED, twcscdr::kKeyMediaNotInserted);
    // Audio needs a blank disc, while data may also go onto a disc that can still take more data.
    // The two failures have separate codes.
    if (!data && !media.IsBlank())
        ThrowTwCsException(twcscdr::TW_E_CDR_MEDIA_NOT_BLANK, twcscdr::kKeyMediaNotBlank);
    if (data && !media.IsBlank() && !media.IsAppendableData())
        ThrowTwCsException(twcscdr::TW_E_CDR_MEDIA_INVALID, twcscdr::kKeyMediaInvalid);
}

namespace {

// The drive state word of a description's write method (1 gives 3, 2 gives 2).
uint32_t StateOfMethod(int32_t method) noexcept
{
    return method == 1 ? CTwCsCdrDrive::kStateWriteA
           : method == 2 ? CTwCsCdrDrive::kStateWriteB
                         : CTwCsCdrDrive::kStateIdle;
}

} // namespace

HRESULT CTwCsCdrConverter::WriteAudio() noexcept
{
    return TwCsCdrGuard("CTwCsCdrConverter::WriteAudio", [&]() -> HRESULT {
        std::lock_guard lock(JobLock());
        // Kept outside the try block on purpose: its handler sets the drive to idle, which would
        // be wrong when this check fails because another job is using the drive.
        CheckWritable(false);
        // A fresh description for each write. The last one stays after its job ends, so the totals
        // can still be read; it is replaced only once the drive is known to be idle.
        SetAudioDisc(std::make_unique<CTwCsCdrAudioDisc>());
        try {
            twcscdr::SetSourceToAudioDisc(m_source.Get(), AudioDisc());
            twcscdr::SetDestinationToAudioDisc(m_destination.Get(), AudioDisc(), Drive()->Media());
            // A disc that fits exactly is accepted. The whole capacity is compared because audio
            // goes only onto blank media.
            if (Drive()->Media().CapacitySectors() < AudioDisc()->TotalSectors())
                ThrowTwCsException(twcscdr::TW_E_CDR_MEDIA_FULL, twcscdr::kKeyMediaFull);
            // Set before the job starts, because the start call takes no argument that would carry
            // the write method.
            Drive()->SetState(StateOfMethod(AudioDisc()->WriteMethod()));
            if (!StartAudioDiscBurning())
                ThrowTwCsException(E_FAIL);
        } catch (...) {
            // Undoes both steps: the drive becomes usable again, and without a description the
            // totals fail rather than report a job that never started.
            Drive()->SetState(CTwCsCdrDrive::kStateIdle);
            SetAudioDisc(nullptr);
            throw;
        }
        return S_OK;
    });
}

HRESULT CTwCsCdrConverter::WriteDataImage() noexcept
{
    return TwCsCdrGuard("CTwCsCdrConverter::WriteDataImage", [&]() -> HRESULT {
        std::lock_guard lock(JobLock());
        CheckWritable(true);
        SetDataDisc(std::make_unique<CTwCsCdrDataDisc>());
        try {
            twcscdr::SetSourceToDataDisc(m_source.Get(), DataDisc());
            twcscdr::SetDestinationToDataDisc(m_destination.Get(), DataDisc(), Drive()->Media());
            // Duplicates are removed and folders collected before the total is asked for, so the
            // size check sees the same content that is then burnt.
            DataDisc()->RemoveDuplicateFiles();
            DataDisc()->CollectFolders();
            // Free sectors count here and not the capacity, since an appendable disc may already
            // hold data.
            if (Drive()->Media().FreeSectors() < DataDisc()->TotalSectors())
                ThrowTwCsException(twcscdr::TW_E_CDR_MEDIA_FULL, twcscdr::kKeyMediaFull);
            Drive()->SetState(StateOfMethod(DataDisc()->WriteMethod()));
            if (!StartDataDiscBurning())
                ThrowTwCsException(E_FAIL);
        } catch (...) {
            // Same rollback as in WriteAudio; CheckWritable has already passed, so no other job's
            // state is overwritten.
            Drive()->SetState(CTwCsCdrDrive::kStateIdle);
            SetDataDisc(nullptr);
            throw;
        }
        return S_OK;
    });
}

HRESULT CTwCsCdrConverter::AbortFormat() noexcept
{
    return TwCsCdrGuard("CTwCsCdrConverter::AbortFormat", [&]() -> HRESULT {
        std::lock_guard lock(JobLock());
        if (!m_marker)
            ThrowTwCsException(twcscdr::TW_E_CDR_NOT_OPEN, twcscdr::kKeyMutexNotOpen);
        // The request goes to the base class without a look at the drive's state; only the marker
        // is required.
        StopDiscErasing();
        return S_OK;
    });
}

uint32_t CTwCsCdrConverter::ContentWord() const
{
    if (!m_destination)
        ThrowTwCsException(E_FAIL);
    Variant kind, sub;
    int32_t k = 0, s = 0;
    if (FAILED(m_destination->GetProperty(twcscdr::twCsProp_ContentType, &kind)) || !IntOf(kind, k) ||
        FAILED(m_destination->GetProperty(twcscdr::twCsProp_ContentSubType, &sub)) || !IntOf(sub, s))
        ThrowTwCsException(E_FAIL);
    // The subtype fills the upper 16 bits and the type the lower 16: type 1 with subtype 2 gives
    // 0x00020001. The mask keeps a negative type from spilling into the subtype, so -1 gives
    // 0x0000FFFF.
    return (static_cast<uint32_t>(s) << 16) | (static_cast<uint32_t>(k) & 0xFFFF);
}

int32_t CTwCsCdrConverter::DestinationInt(int32_t id) const
{
    if (!m_destination)
        ThrowTwCsException(E_FAIL);
    Variant v;
    int32_t value = 0;
    // A missing property and one of another type both end as E_FAIL, so callers can use the result
    // without a further check.
    if (FAILED(m_destination->GetProperty(id, &v)) || !IntOf(v, value))
        ThrowTwCsException(E_FAIL);
    return value;
}

HRESULT CTwCsCdrConverter::AbortWrite() noexcept
{
    return TwCsCdrGuard("CTwCsCdrConverter::AbortWrite", [&]() -> HRESULT {
        std::lock_guard lock(JobLock());
        if (!m_marker)
            ThrowTwCsException(twcscdr::TW_E_CDR_NOT_OPEN, twcscdr::kKeyMutexNotOpen);
        // The present destination decides which job to stop, so it must still describe the content
        // that was started.
        const uint32_t word = ContentWord();
        if (word == kAudioDisc) {
            if (!AudioDisc())
                ThrowTwCsException(E_FAIL);
            StopAudioDiscBurning();
        } else if (word == kDataDisc || word == kDataDiscAlt) {
            if (!DataDisc())
                ThrowTwCsException(E_FAIL);
            StopDataDiscBurning();
        } else {
            ThrowTwCsException(E_FAIL);
        }
        return S_OK;
    });
}

// ---- ITwCsPlayControl ----

HRESULT CTwCsCdrConverter::GetPlayCaps(int32_t* caps) noexcept
{
    return TwCsCdrGuard("CTwCsCdrConverter::GetPlayCaps", [&]() -> HRESULT {
        if (!caps)
            return E_POINTER;
        *caps = 3;
        return S_OK;
    });
}

HRESULT CTwCsCdrConverter::Play() noexcept
{
    return TwCsCdrGuard("CTwCsCdrConverter::Play", [&]() -> HRESULT {
        std::lock_guard lock(JobLock());
        const int32_t mode = DestinationInt(twcscdr::twCsProp_WriteMode);
        // Modes 1 and 2 both mean writing and take the same path here; the write method is read
        // later from the disc description.
        if (mode == 1 || mode == 2) {
            const uint32_t word = ContentWord();
            // WriteAudio takes the job lock again on this thread, so the lock has to allow that.
            // Holding it here keeps the destination from changing between choosing the job and
            // starting it.
            if (word == kAudioDisc)
                return WriteAudio();
            if (word == kDataDisc || word == kDataDiscAlt)
                return WriteDataImage();
            return E_FAIL;
        }
        if (mode == kModeFormat) {
            const int32_t method = DestinationInt(twcscdr::twCsProp_FormatMethod);
            return method == 1 || method == 2 ? FormatMedia(method) : E_INVALIDARG;
        }
        return E_INVALIDARG;
    });
}

HRESULT CTwCsCdrConverter::Stop() noexcept
{
    return TwCsCdrGuard("CTwCsCdrConverter::Stop", [&]() -> HRESULT {
        std::lock_guard lock(JobLock());
        const int32_t mode = DestinationInt(twcscdr::twCsProp_WriteMode);
        // Uses the same mode split as Play, so each start has its matching abort as long as the
        // destination is unchanged.
        if (mode == 1 || mode == 2)
            return AbortWrite();
        if (mode == kModeFormat)
            return AbortFormat();
        return E_INVALIDARG;
    });
}

void CTwCsCdrConverter::Totals(uint64_t& total, uint64_t& written) const
{
    const uint32_t word = ContentWord();
    // The description is tested as well as the content word: before the first write, or after a
    // failed start, there is none and the query fails.
    if (word == kAudioDisc && AudioDisc()) {
        total = AudioDisc()->TotalSectors();
        written = AudioDisc()->WrittenSectors();
    } else if ((word == kDataDisc || word == kDataDiscAlt) && DataDisc()) {
        total = DataDisc()->TotalSectors();
        written = DataDisc()->WrittenSectors();
    } else {
        ThrowTwCsException(E_FAIL);
    }
}

HRESULT CTwCsCdrConverter::GetDuration(int64_t* duration) noexcept
{
    try {
        std::lock_guard lock(JobLock());
        if (!duration)
            return E_POINTER;
        const int32_t mode = DestinationInt(twcscdr::twCsProp_WriteMode);
        // Erasing is measured in percent whatever time format is set, so the length is 100.
        if (mode == kModeFormat) {
            *duration = 100;
            return S_OK;
        }
        if (mode != 1 && mode != 2)
            return E_INVALIDARG;
        // Answered without the totals, so a length in percent is available before any disc
        // description exists.
        if (m_timeFormat == kPercent) {
            *duration = 100;
            return S_OK;
        }
        if (m_timeFormat != kSectors)
            return E_FAIL;
        uint64_t total = 0, written = 0;
        Totals(total, written);
        *duration = static_cast<int64_t>(total);
        return S_OK;
    } catch (const CTwCsException& e) {
        twcscdr::TraceException(e);
        return e.GetResult();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CTwCsCdrConverter::GetPosition(int64_t* position) noexcept
{
    try {
        std::lock_guard lock(JobLock());
        if (!position)
            return E_POINTER;
        const int32_t mode = DestinationInt(twcscdr::twCsProp_WriteMode);
        // The last value the erase job reported. It is atomic because the notification stores it
        // without taking the job lock.
        if (mode == kModeFormat) {
            *position = m_lastEraseValue.load();
            return S_OK;
        }
        if (mode != 1 && mode != 2)
            return E_INVALIDARG;
        if (m_timeFormat != kPercent && m_timeFormat != kSectors)
            return E_FAIL;
        // Unlike in GetDuration, the totals are needed for percent too, so a position can be read
        // only once a disc description exists.
        uint64_t total = 0, written = 0;
        Totals(total, written);
        const auto w = static_cast<uint32_t>(written);
        // Percent is rounded to the nearest whole number: 1000 of 3000 sectors is 33.33 and gives
        // 33, 2000 of 3000 is 66.67 and gives 67.
        if (m_timeFormat == kSectors) {
            *position = w;
        } else {
            // No sectors to write: nothing to count against.
            *position = total == 0 ? 0
                                   : static_cast<int64_t>(std::floor(static_cast<double>(w) * 100.0 /
                                                                         static_cast<double>(total) +
                                                                     0.5));
        }
        return S_OK;
    } catch (const CTwCsException& e) {
        twcscdr::TraceException(e);
        return e.GetResult();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CTwCsCdrConverter::GetTimeFormatCaps(int32_t* caps) noexcept
{
    return TwCsCdrGuard("CTwCsCdrConverter::GetTimeFormatCaps", [&]() -> HRESULT {
        if (!caps)
            return E_POINTER;
        *caps = kPercent | kSectors;
        return S_OK;
    });
}

HRESULT CTwCsCdrConverter::GetTimeFormat(int32_t* format) noexcept
{
    return TwCsCdrGuard("CTwCsCdrConverter::GetTimeFormat", [&]() -> HRESULT {
        if (!format)
            return E_POINTER;
        std::lock_guard lock(JobLock());
        *format = m_timeFormat;
        return S_OK;
    });
}

HRESULT CTwCsCdrConverter::SetTimeFormat(int32_t format) noexcept
{
    std::lock_guard lock(JobLock());
    // Exactly one format may be chosen; the combination that GetTimeFormatCaps reports is refused,
    // and the format in use stays.
    if (format != kPercent && format != kSectors) {
        twcscdr::TraceLine(0, "SetTimeFormat: E_INVALIDARG (%d)", format);
        return E_INVALIDARG;
    }
    m_timeFormat = format;
    return S_OK;
}

HRESULT CTwCsCdrConverter::GetState(int32_t* state) noexcept
{
    if (!state)
        return E_POINTER;
    // State words up to 3, which include both write states, answer 1, idle answers 2 and any other
    // word 0. Without a drive the answer is that of an idle one. The job lock is not taken, so a
    // call that holds it does not delay this query.
    const uint32_t word = Drive() ? Drive()->State() : CTwCsCdrDrive::kStateIdle;
    *state = word <= 3 ? 1 : word == CTwCsCdrDrive::kStateIdle ? 2 : 0;
    return S_OK;
}

// ---- notifications ----

void CTwCsCdrConverter::Notify(int32_t event, int32_t state, int32_t value) noexcept
{
    // Loaded once, so the test and the call see the same pointer while another thread may clear
    // it.
    platform::twcs::ITwCsConverterCallback* callback = m_callback.load();
    if (!callback)
        return;
    (void)callback->OnConvertEvent(m_tag, event, state, Variant(value));
}

void CTwCsCdrConverter::NotifyEraseEvent(int32_t type, int32_t value)
{
    // Stored before the client is told, so a client that calls GetPosition from its callback
    // already reads the new value. The erase events themselves carry 0, which makes GetPosition
    // the way to follow progress.
    m_lastEraseValue = value;
    switch (type) {
    case kEraseStarted: Notify(53, 256, 0); break;
    case kEraseFinished:
        // The end is told twice: first the general event 9 with state 2, then the event particular
        // to erasing. The write jobs keep the same order.
        Notify(9, 2, 0);
        Notify(54, 256, 0);
        break;
    case kEraseProgress: Notify(0, 256, 0); break;
    case kJobAborted: Notify(64, 256, 0); break;
    case kJobFailed: Notify(5, 256, 0); break;
    default: break;
    }
}

void CTwCsCdrConverter::NotifyWriteEvent(int32_t type, int32_t value)
{
    switch (type) {
    // Write events pass the job's value on to the client, unlike the erase events.
    case kWriteStarted: Notify(55, 257, value); break;
    case kWriteFinished:
        Notify(9, 2, 0);
        Notify(56, 257, value);
        break;
    case kWriteProgress:
    // Both kinds of progress reach the client as the same event 0; only their start and finish
    // events differ, 55 and 56 against 66 and 67.
    case kWriteProgressB: Notify(0, 257, value); break;
    case kWriteStartedB: Notify(66, 257, value); break;
    case kWriteFinishedB:
        Notify(9, 2, 0);
        Notify(67, 257, value);
        break;
    case kJobAborted: Notify(64, 257, value); break;
    case kJobFailed: Notify(5, 257, value); break;
    // Unknown types are ignored, so a new job event stays unseen by clients until it gets a case
    // here.
    default: break;
    }
}
