/*
 * Carries the component's requests to the disc writer and the two CD helpers, which are made on
 * first use and then kept. Operations on a drive or a job run one at a time under m_lock, while
 * status calls and guarded queries go without it. Locks nest in the order m_lock, m_partnerLock,
 * m_cacheLock. A data job runs NewDataImage, AddFolder and AddFile, then WriteDataImage; an audio
 * job runs NewAudio, AddAudio and AddCDText, then WriteAudio. Failures of the partners mostly
 * leave as exceptions, but status calls return a code and guarded queries a fallback value.
 */
#include "cdr-writer/TwCsCdrAccess.h"

#include "cdr-writer/TwCsCdr.h"
#include "cdr-writer/TwCsCdrTrace.h"
#include "model/helpers/CTwCsException.h"
#include "platform/com/BStr.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/TaskMemory.h"
#include "platform/framework/TwCs.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <memory>

using platform::ComPtr;
using platform::cdhelper::ICdDataImageHelper;
using platform::cdhelper::ICdTextHelper;
using twcscdr::CTwCsCdrScope;


namespace {

// LockUnit sleeps this long after each failed attempt, the last one included, so a drive that
// stays busy costs about 300 ms with m_lock held.
constexpr uint32_t kRetryMs = 100;
constexpr int kLockAttempts = 3;
constexpr uint32_t kDescriptionBytes = 68;

// Frees an array the writer handed out.
struct TaskFree {
    void operator()(void* p) const noexcept { platform::CoTaskMemFree(p); }
};
// Callers wrap the raw pointer before they check the call's result, so an array handed out
// together with a failure is still freed. The count travels separately, as the pointer does not
// know its length.
template <class T>
using TaskOwned = std::unique_ptr<T, TaskFree>;

// Each instantiation passes its own address, which serves only to find the folder the partner
// module is loaded from.
template <class T>
HRESULT MakeBeside(const char* module, const platform::CLSID& clsid, ComPtr<T>& out)
{
    // The address of this function lies in the component's own module.
    return platform::CreateInstanceBesideModule(reinterpret_cast<const void*>(&MakeBeside<T>), module, clsid,
                                                 nullptr, 1, T::kIid, out.PutVoid());
}

// Makes a partner with the caller's maker when there is one, otherwise from the module beside this
// component. Throws on failure and then leaves out as it was, so a getter that finds its pointer
// still null tries again on the next call.
template <class T>
void MakePartner(const std::function<HRESULT(ComPtr<T>&)>& maker, const char* module, const platform::CLSID& clsid,
                 ComPtr<T>& out)
{
    ComPtr<T> made;
    HRESULT hr = maker ? maker(made) : MakeBeside(module, clsid, made);
    // A maker may report success without an object; turning that into a failure lets the getters
    // dereference the pointer without a check.
    if (SUCCEEDED(hr) && !made)
        hr = E_POINTER;
    ThrowIfFailed(hr);
    out = std::move(made);
}

// The writer lists a medium's speeds in whole multiples of 1x, and a disc takes its speed
// from that list; its writes take hundredths of 1x. A value that is not a positive speed
// (0, -1 for one the drive does not list) goes over as it is, for the writer to choose.
uint32_t WriterSpeed(uint32_t listed)
{
    // The signed view makes 0xFFFFFFFF read as -1, which fails the test and goes over unchanged. 8
    // becomes 800. The upper bound of 21474836 keeps the product within int32_t; a larger value
    // also goes over as it is.
    const auto times = static_cast<int32_t>(listed);
    return times > 0 && times <= INT32_MAX / 100 ? static_cast<uint32_t>(times) * 100 : listed;
}

// Callers pass c_str() of the temporary straight into a call. That pointer lives only until the
// end of the full statement, so it must not be stored.
std::u16string Wide(const std::string& text)
{
    return platform::Utf8ToUtf16(text);
}

} // namespace

// m_clock reads m_makers and not the parameter, which has been moved from by then, so m_makers has
// to be declared before m_clock. A clock handed in is kept by reference and must outlive this
// object.
CTwCsCdrAccess::CTwCsCdrAccess(TwCsCdrPartners partners)
    : m_makers(std::move(partners)), m_clock(m_makers.clock ? *m_makers.clock : platform::SystemClock())
{
}

CTwCsCdrAccess::~CTwCsCdrAccess() = default;

// ---- partners -------------------------------------------------------------------

IPrimoCdrDataWriterMV& CTwCsCdrAccess::GetPrimoWriter()
{
    // Held while the writer is made, so two threads that ask first at the same moment get the same
    // instance. The reference returned stays good as long as this object keeps the writer.
    std::lock_guard lock(m_partnerLock);
    if (!m_writer)
        MakePartner(m_makers.makeWriter, twcscdr::kBurnwickModule, CLSID_PrimoCdrDataWriterMV, m_writer);
    return *m_writer;
}

ICdTextHelper& CTwCsCdrAccess::GetCdTextHelper()
{
    std::lock_guard lock(m_partnerLock);
    if (!m_textHelper) {
        // Built in a local and stored only after set-up, so no other call can get a helper that
        // lacks its code pages and lengths.
        ComPtr<ICdTextHelper> helper;
        MakePartner(m_makers.makeTextHelper, platform::cdhelper::kCdHelperModule, platform::cdhelper::CLSID_CdTextHelper,
                    helper);
        // A helper whose set-up failed is not kept: the next use makes it again.
        if (m_codePages.empty())
            InitialiseCdText(*helper);
        m_textHelper = std::move(helper);
    }
    return *m_textHelper;
}

ICdDataImageHelper& CTwCsCdrAccess::GetDataHelper()
{
    std::lock_guard lock(m_partnerLock);
    if (!m_dataHelper)
        MakePartner(m_makers.makeDataHelper, platform::cdhelper::kCdHelperModule,
                    platform::cdhelper::CLSID_CdDataImageHelper, m_dataHelper);
    return *m_dataHelper;
}

// Tells a new text helper which code pages and text lengths the writer supports. Runs only from
// GetCdTextHelper, which holds m_partnerLock at that point.
void CTwCsCdrAccess::InitialiseCdText(ICdTextHelper& helper)
{
    // GetPrimoWriter takes m_partnerLock again on the same thread, so that mutex must be a
    // recursive one.
    IPrimoCdrDataWriterMV& writer = GetPrimoWriter();
    int32_t count = 0;
    int32_t* raw = nullptr;
    ThrowIfFailed(writer.GetSupportedCDTextCodePages(&count, &raw));
    const TaskOwned<int32_t> pages(raw);
    // Without a single code page CD-Text cannot be set up, so an empty answer is a failure here
    // even though the call succeeded.
    if (count <= 0 || !pages)
        ThrowTwCsException(twcscdr::TW_E_CDR_INTERNAL_ERROR);
    std::vector<int32_t> codePages(pages.get(), pages.get() + count);
    ThrowIfFailed(helper.SetCodePages(count, codePages.data()));
    const int32_t categories[] = {platform::cdhelper::kCdTextTitle, platform::cdhelper::kCdTextPerformer};
    // The lengths match the categories by position, title first and performer second; the 2 passed
    // below is the size of both arrays.
    const int32_t lengths[] = {CachedCdTextMaxLength(writer, categories[0]),
                               CachedCdTextMaxLength(writer, categories[1])};
    ThrowIfFailed(helper.SetMaxLengths(2, categories, lengths));
    // Kept only once the helper took them, so a failed set-up is tried again in full.
    m_codePages.insert(m_codePages.end(), codePages.begin(), codePages.end());
}

// Returns a copy, so the caller can walk the list after the lock is gone. The list is empty until
// GetCdTextHelper has succeeded once, which is why users of it fetch the helper first.
std::vector<int32_t> CTwCsCdrAccess::CodePages() const
{
    std::lock_guard lock(m_partnerLock);
    return m_codePages;
}

// The writer comes in as a parameter so that m_partnerLock is not taken under m_cacheLock;
// InitialiseCdText nests the two the other way round, and mixing both orders could deadlock.
int32_t CTwCsCdrAccess::CachedCdTextMaxLength(IPrimoCdrDataWriterMV& writer, int32_t category)
{
    std::lock_guard lock(m_cacheLock);
    // A stored 0 does not count as an answer: the writer is asked again.
    if (const auto it = m_lengthCache.find(category); it != m_lengthCache.end() && it->second != 0)
        return it->second;
    int32_t length = 0;
    // A writer that cannot tell the length does not stop CD-Text; the default takes its place and
    // is cached like a real answer.
    if (FAILED(writer.GetOneCDTextMaxLength(&length, category)))
        length = kDefaultCdTextLength;
    m_lengthCache.emplace(category, length);
    return length;
}

// ---- status, without lock ---------------------------------------------------------

HRESULT CTwCsCdrAccess::GetUnitStatus(uint32_t unit, uint32_t* command, uint32_t* sense, uint32_t* asc,
                                      uint32_t* ascq)
{
    // Does not take m_lock, so a caller that polls the drive does not wait behind an operation
    // that holds it. Nothing thrown gets out: a component exception becomes its own code and
    // anything else E_UNEXPECTED.
    try {
        uint32_t values[4] = {};
        const HRESULT hr = GetPrimoWriter().GetUnitStatus(unit, &values[0], &values[1], &values[2], &values[3]);
        // The unit id packs the drive's address: the low byte is the letter, bits 16 to 23 the
        // target and the top byte the adapter. 0x01030045 is logged as "E: (h1 id3)".
        const char letter = static_cast<char>(unit & 0xFF);
        const auto adapter = static_cast<int>(unit >> 24);
        const auto target = static_cast<int>((unit >> 16) & 0xFF);
        twcscdr::TraceRaw(twcscdr::FormatText("%c: (h%d id%d) - %s", letter, adapter, target, FAILED(hr) ? "Error" : "OK")
                     .c_str());
        twcscdr::TraceRaw("\n");
        twcscdr::TraceRaw(twcscdr::FormatText(FAILED(hr) ? "Cmd:0x%08X Sense:0x%08X ASC:0x%08x ASCQ:0x%08X"
                                                : "Cmd:0x%08X Sense:0x%08X ASC:0x%08X ASCQ:0x%08X",
                                     values[0], values[1], values[2], values[3])
                     .c_str());
        twcscdr::TraceRaw("\n");
        // Filled in on failure too, as the sense values are what explains the error. A caller may
        // pass null for a value it does not need.
        uint32_t* outs[] = {command, sense, asc, ascq};
        for (int i = 0; i < 4; ++i)
            if (outs[i])
                *outs[i] = values[i];
        return hr;
    } catch (const CTwCsException& e) {
        twcscdr::TraceException(e);
        return e.GetResult();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CTwCsCdrAccess::GetRunningStatus(uint32_t unit, uint32_t* current, uint32_t* total)
{
    // Follows the same rules as GetUnitStatus: no m_lock, no exception to the caller, optional
    // outputs, and the outputs are set whatever the result.
    try {
        uint32_t cur = 0;
        uint32_t tot = 0;
        const HRESULT hr = GetPrimoWriter().GetRunningStatusMV(unit, &cur, &tot);
        twcscdr::TraceLine(2, "RunningStatus: CurSector = %d, TotSector = %d", static_cast<int>(cur),
                           static_cast<int>(tot));
        if (current)
            *current = cur;
        if (total)
            *total = tot;
        return hr;
    } catch (const CTwCsException& e) {
        twcscdr::TraceException(e);
        return e.GetResult();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// ---- queries that never throw --------------------------------------------------------

int32_t CTwCsCdrAccess::GetUnitCount()
{
    // The second argument is the answer when the body throws, so -1 means the count could not be
    // read, as opposed to 0 for no drives.
    return twcscdr::TwCsCdrGuardValue("CTwCsCdrAccess::GetUnitCount", int32_t{-1}, [&] {
        IPrimoCdrDataWriterMV& writer = GetPrimoWriter();
        uint32_t letters = 0;
        uint8_t* drives = nullptr;
        ThrowIfFailed(writer.GetDriveList(&letters, &drives));
        // The list is freed unread; only the success of the call matters before the count is asked
        // for.
        platform::CoTaskMemFree(drives);
        int32_t count = 0;
        ThrowIfFailed(writer.GetUnitCount(&count));
        return count;
    });
}

uint32_t CTwCsCdrAccess::GetUnitByIndex(uint32_t index)
{
    // kNoUnit is both the start value and the fallback, so a caller has one value to test for an
    // index that leads to no unit. The nulls and zero sizes skip details not wanted here.
    return twcscdr::TwCsCdrGuardValue("CTwCsCdrAccess::GetUnitByIndex", kNoUnit, [&] {
        uint32_t unit = kNoUnit;
        ThrowIfFailed(GetPrimoWriter().GetDriveInfoFromIndex(index, &unit, nullptr, nullptr, nullptr, 0, nullptr, 0));
        return unit;
    });
}

bool CTwCsCdrAccess::IsMediaExistsByUnit(uint32_t unit)
{
    return twcscdr::TwCsCdrGuardValue("CTwCsCdrAccess::IsMediaExistsByUnit", false, [&] {
        int32_t exists = 0;
        // A failed query counts as no disc, so false alone does not prove that the drive is empty.
        return SUCCEEDED(GetPrimoWriter().IsDiscExist(unit, &exists)) && exists != 0;
    });
}

void CTwCsCdrAccess::ForgetKnownDisc(uint32_t unit) noexcept
{
    (void)twcscdr::TwCsCdrGuardValue("CTwCsCdrAccess::ForgetKnownDisc", false, [&] {
        // The call takes only the letter, the low byte of the unit id: 0x01030045 goes over as
        // 0x45. Its answer is dropped, as the reading is what is wanted.
        int32_t ready = 0; // asking whether the disc is ready reads it again
        return SUCCEEDED(GetPrimoWriter().TestMediumReady(static_cast<uint8_t>(unit & 0xFF), &ready));
    });
}

// Refills the media record from the disc now in the drive. False has two meanings: without a disc,
// inserted is cleared; when a required query fails, inserted stays set and the sector counts stay
// unknown. Optional queries that fail do not change the result.
bool CTwCsCdrAccess::GetMediaByUnit(uint32_t unit, CTwCsCdrMedia& media)
{
    return twcscdr::TwCsCdrGuardValue("CTwCsCdrAccess::GetMediaByUnit", false, [&] {
        if (!IsMediaExistsByUnit(unit)) {
            media.SetInserted(false);
            return false;
        }
        IPrimoCdrDataWriterMV& writer = GetPrimoWriter();
        // The counts of an earlier disc must not take part in the large-DVD rule while
        // the new disc's fields arrive: they are unknown until set below.
        media.SetSectors(CTwCsCdrMedia::kUnknownSectors, CTwCsCdrMedia::kUnknownSectors);
        media.SetInserted(true);
        uint32_t kind = 0, format = 0, tracks = 0, used = 0, free = 0;
        int32_t erasable = 0;
        ThrowIfFailed(writer.GetDiscInfo(unit, &kind, &format, &erasable, &tracks, &used, &free));
        // Optional: a writer that cannot name the type does not end the reading. The variable also
        // selects the type for the speed query below, where 0 stands in when none was given.
        uint32_t mediaType = 0;
        if (SUCCEEDED(writer.GetDiscInfo2(unit, &mediaType, nullptr)))
            media.SetMediaType(static_cast<int32_t>(mediaType));
        int32_t speedCount = 0;
        uint32_t* rawSpeeds = nullptr;
        uint32_t capabilities = 0;
        // The result is kept aside and checked only after the array has an owner; throwing at once
        // would leak it.
        const HRESULT speedsResult =
            writer.GetSupportedUnitSpeeds(unit, mediaType, &speedCount, &rawSpeeds, &capabilities);
        const TaskOwned<uint32_t> speeds(rawSpeeds);
        ThrowIfFailed(speedsResult);
        // A medium without any listed speed is treated as unreadable, because a disc takes its
        // write speed from this list.
        if (speedCount < 1 || !speeds)
            ThrowTwCsException(E_FAIL);
        media.SetWriteSpeeds(std::vector<uint32_t>(speeds.get(), speeds.get() + speedCount));
        media.SetDiscKind(static_cast<int32_t>(kind));
        media.SetDiscFormat(static_cast<int32_t>(format));
        media.SetErasable(erasable != 0);
        media.SetTrackCount(static_cast<int32_t>(tracks));
        media.SetSectors(used, free);
        // Both flags follow this disc, whatever an earlier one left.
        media.SetBlank(kind == CTwCsCdrMedia::kBlank);
        int32_t cdda = 0;
        // The tests run from left to right, so the writer is asked about audio only for a closed
        // disc. A failed query counts as not audio.
        media.SetAudioDisc(kind == CTwCsCdrMedia::kClosed && SUCCEEDED(writer.IsDiscCDDA(unit, &cdda)) && cdda != 0);
        // Only a blank or appendable disc can still take data, so the write capability is read for
        // these two kinds alone.
        if (kind == CTwCsCdrMedia::kAppendable || kind == CTwCsCdrMedia::kBlank) {
            uint32_t capability = 0, mask = 0;
            if (SUCCEEDED(writer.GetMediumCapability(unit, &capability, &mask)))
                media.SetCapability(capability, mask);
        }
        // The track count doubles as the number of the last track: on a disc with 3 tracks, track
        // 3 is asked for and its session is the last one. If that fails, the field is left alone
        // and the reading still succeeds.
        uint32_t session = 0;
        if (SUCCEEDED(writer.GetTrackInfo(unit, tracks, &session, nullptr, nullptr, nullptr, nullptr)))
            media.SetLastSession(session);
        return true;
    });
}

// ---- drive description ---------------------------------------------------------------

bool CTwCsCdrAccess::GetDeviceByUnit(uint32_t unit, CTwCsCdrDevice& device)
{
    // Throws on failure, unlike the guarded queries above. The writer is asked for everything
    // before the first setter runs, so a failed query leaves the caller's record unchanged.
    CTwCsCdrScope scope("CTwCsCdrAccess::GetDeviceByUnit");
    IPrimoCdrDataWriterMV& writer = GetPrimoWriter();
    uint32_t driveClass = 0;
    char description[kDescriptionBytes] = {};
    ThrowIfFailed(writer.GetDriveInfoMV(unit, nullptr, nullptr, &driveClass, description, kDescriptionBytes, nullptr, 0));
    int32_t typeCount = 0;
    uint32_t* rawTypes = nullptr;
    const HRESULT typesResult = writer.GetSupportedMediumTypes(unit, &typeCount, &rawTypes);
    const TaskOwned<uint32_t> types(rawTypes);
    ThrowIfFailed(typesResult);
    std::vector<uint32_t> mediumTypes;
    // A drive that lists no medium types is accepted and simply gets an empty list.
    if (types && typeCount > 0)
        mediumTypes.assign(types.get(), types.get() + typeCount);
    int32_t speedCount = 0;
    uint32_t* rawSpeeds = nullptr;
    uint32_t capabilities = 0;
    // Asked for the capabilities; the speeds are owned below just so that they are freed. The last
    // listed medium type selects the answer, or 0 when the list is empty, since back() on an empty
    // vector is undefined.
    const HRESULT speedsResult = writer.GetSupportedUnitSpeeds(unit, mediumTypes.empty() ? 0 : mediumTypes.back(),
                                                               &speedCount, &rawSpeeds, &capabilities);
    const TaskOwned<uint32_t> speeds(rawSpeeds);
    ThrowIfFailed(speedsResult);
    device.SetUnitId(unit);
    device.SetDriveClass(static_cast<int32_t>(driveClass));
    // The length is bounded by the buffer, so a description that fills it without a terminating
    // zero is not read past its end.
    device.SetDescription(std::string(description, strnlen(description, sizeof description)));
    device.SetMediumTypes(std::move(mediumTypes));
    device.SetCapabilities(capabilities);
    return true;
}

bool CTwCsCdrAccess::GetDeviceByIndex(uint32_t index, CTwCsCdrDevice& device)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::GetDeviceByIndex");
    // GetUnitByIndex does not throw, so a bad index arrives in GetDeviceByUnit as kNoUnit and it
    // is left to the writer to refuse it.
    return GetDeviceByUnit(GetUnitByIndex(index), device);
}

// ---- locked operations ------------------------------------------------------------------

int32_t CTwCsCdrAccess::GetMaxVolumeNameLength()
{
    CTwCsCdrScope scope("CTwCsCdrAccess::GetMaxVolumeNameLength");
    std::lock_guard lock(m_lock);
    int32_t length = 0;
    // A writer that cannot answer gives the default limit and no exception, so callers can use the
    // result directly.
    return FAILED(GetPrimoWriter().GetMaxVolumeNameLengthOnCD(&length)) ? kDefaultMaxVolumeName : length;
}

int32_t CTwCsCdrAccess::GetMaxFileNameLength()
{
    CTwCsCdrScope scope("CTwCsCdrAccess::GetMaxFileNameLength");
    std::lock_guard lock(m_lock);
    int32_t length = 0;
    return FAILED(GetPrimoWriter().GetMaxFileNameLengthOnCD(&length)) ? kDefaultMaxFileName : length;
}

std::string CTwCsCdrAccess::AdjustVolumeName(const std::string& name)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::AdjustVolumeName");
    std::lock_guard lock(m_lock);
    platform::BStr adjusted;
    // Names are UTF-8 in this component and UTF-16 in the helper, so the text is converted on the
    // way in and back on the way out.
    ThrowIfFailed(GetDataHelper().AdjustVolumeName(Wide(name).c_str(), &adjusted));
    return adjusted.Utf8();
}

std::string CTwCsCdrAccess::AdjustFileName(const std::string& name)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::AdjustFileName");
    std::lock_guard lock(m_lock);
    platform::BStr adjusted;
    ThrowIfFailed(GetDataHelper().AdjustFileName(Wide(name).c_str(), &adjusted));
    return adjusted.Utf8();
}

void CTwCsCdrAccess::GetSupportedCDTextCodePages(int32_t& count, int32_t*& pages)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::GetSupportedCDTextCodePages");
    std::lock_guard lock(m_lock);
    // Cleared first, so a failed call leaves an empty answer. On success the array is the
    // caller's, to be released with CoTaskMemFree.
    count = 0;
    pages = nullptr;
    ThrowIfFailed(GetPrimoWriter().GetSupportedCDTextCodePages(&count, &pages));
}

bool CTwCsCdrAccess::IsSupportedCDTextCodePage(int32_t codePage)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::IsSupportedCDTextCodePage");
    std::lock_guard lock(m_lock);
    // Only S_OK means yes; S_FALSE and a failed call both read as unsupported, so no exception
    // comes from the query itself.
    return GetPrimoWriter().IsSupportedCDTextCodePage(codePage) == S_OK;
}

int32_t CTwCsCdrAccess::GetOneCDTextMaxLength(int32_t category)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::GetOneCDTextMaxLength");
    std::lock_guard lock(m_lock);
    return CachedCdTextMaxLength(GetPrimoWriter(), category);
}

// Takes the drive for this component, with a few retries. A unit that is already locked is left as
// it is and counts as success, whatever forWrite says.
void CTwCsCdrAccess::LockUnit(uint32_t unit, bool forWrite)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::LockUnit");
    std::lock_guard lock(m_lock);
    IPrimoCdrDataWriterMV& writer = GetPrimoWriter();
    int32_t locked = 0;
    ThrowIfFailed(writer.IsUnitLocked(unit, &locked));
    if (locked)
        return;
    HRESULT hr = E_FAIL;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        hr = writer.LockUnit(unit, forWrite ? 1 : 0);
        if (SUCCEEDED(hr))
            return;
        // Copied at once, because the trace calls that follow may change errno.
        const int error = errno;
        twcscdr::TraceRaw("Retry: GetPrimoWriter()->LockUnit()");
        twcscdr::TraceRaw("\n");
        twcscdr::TraceRaw(twcscdr::FormatText("::GetLastError() = %d", error).c_str());
        twcscdr::TraceRaw("\n");
        m_clock.Sleep(kRetryMs);
    }
    // The code of the last attempt is the one reported.
    ThrowTwCsException(hr);
}

void CTwCsCdrAccess::UnlockUnit(uint32_t unit, bool half)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::UnlockUnit");
    std::lock_guard lock(m_lock);
    IPrimoCdrDataWriterMV& writer = GetPrimoWriter();
    int32_t locked = 0;
    ThrowIfFailed(writer.IsUnitLocked(unit, &locked));
    // A unit that is not locked is skipped without an error, so a second release does no harm.
    if (locked)
        ThrowIfFailed(writer.UnlockUnit(unit, half ? 1 : 0));
}

void CTwCsCdrAccess::MoveMedium(uint32_t unit, bool eject)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::MoveMedium");
    std::lock_guard lock(m_lock);
    ThrowIfFailed(GetPrimoWriter().MoveMedium(unit, eject ? 1 : 0));
}

void CTwCsCdrAccess::EraseMedium(uint32_t unit, bool full)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::EraseMedium");
    std::lock_guard lock(m_lock);
    ThrowIfFailed(GetPrimoWriter().EraseMedium(unit, full ? 1 : 0));
}

// Shared by the three public aborts, which hold m_lock and open the trace scope; this one does
// neither. Success codes for a job still running or ended by the user are only logged.
void CTwCsCdrAccess::Abort(uint32_t unit)
{
    const HRESULT hr = ThrowIfFailed(GetPrimoWriter().Abort(unit));
    if (hr == PCDR_S_RUNNING) {
        twcscdr::TraceRaw("S_CDWRITER_RUNNING");
        twcscdr::TraceRaw("\n");
    } else if (hr == PCDR_S_USERABORT) {
        twcscdr::TraceRaw("S_CDWRITER_ABORTED");
        twcscdr::TraceRaw("\n");
    }
}

void CTwCsCdrAccess::AbortErase(uint32_t unit)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::AbortErase");
    std::lock_guard lock(m_lock);
    Abort(unit);
}

void CTwCsCdrAccess::AbortAudio(uint32_t unit)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::AbortAudio");
    std::lock_guard lock(m_lock);
    Abort(unit);
    // The audio job is closed only after the writer has accepted the abort; a failed abort throws
    // before this.
    ThrowIfFailed(GetPrimoWriter().CloseAudio(unit));
}

void CTwCsCdrAccess::AbortDataImage(uint32_t unit)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::AbortDataImage");
    std::lock_guard lock(m_lock);
    Abort(unit);
    ThrowIfFailed(GetPrimoWriter().CloseDataImage(unit));
}

// ---- writing through the access layer -------------------------------------------------

namespace {

// Counts code points and not bytes, so an accented letter of two bytes counts once. DecodeUtf8
// moves pos forward, which is what ends the loop.
size_t Characters(const std::string& text)
{
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); ++count)
        (void)platform::DecodeUtf8(text, pos);
    return count;
}

void CheckDiscPath(const std::string& path)
{
    // Measured in UTF-16 units, the form the helper receives, so a character outside the basic
    // plane counts as two. A path of exactly kMaxDiscPath still passes.
    if (platform::Utf8ToUtf16(path).size() > CTwCsCdrAccess::kMaxDiscPath)
        ThrowTwCsException(E_FAIL);
}

std::string OrBlank(const std::string& text)
{
    return text.empty() ? std::string(" ") : text;
}

} // namespace

void CTwCsCdrAccess::NewDataImage()
{
    CTwCsCdrScope scope("CTwCsCdrAccess::NewDataImage");
    std::lock_guard lock(m_lock);
    // The helper and the writer each keep an image of their own, and both must start empty.
    // Entries are gathered in the helper first and reach the writer only in WriteDataImage.
    ThrowIfFailed(GetDataHelper().NewImage());
    ThrowIfFailed(GetPrimoWriter().NewDataImage());
}

void CTwCsCdrAccess::AddFolder(int32_t index, const std::string& discPath)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::AddFolder");
    std::lock_guard lock(m_lock);
    CheckDiscPath(discPath);
    // WriteDataImage reads folders back from index 0 and files from folderCount on, so indexes
    // have to be given out in that order, folders before files.
    ThrowIfFailed(GetDataHelper().AddFolder(index, Wide(discPath).c_str()));
}

void CTwCsCdrAccess::AddFile(int32_t index, const std::string& discPath, const std::string& sourcePath)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::AddFile");
    std::lock_guard lock(m_lock);
    CheckDiscPath(discPath);
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(sourcePath, ec);
    // Only the low 16 bits of the error are kept: error 2 becomes 0x80070002.
    if (ec) // the HRESULT of the system error, as the file system gives it
        ThrowTwCsException(static_cast<HRESULT>(0x80070000u | (static_cast<uint32_t>(ec.value()) & 0xFFFFu)));
    // The helper takes the size in two halves, low one first. A file of 5 GiB, 0x140000000 bytes,
    // goes over as 0x40000000 and 1.
    const HRESULT hr = GetDataHelper().AddFile(index, Wide(discPath).c_str(), static_cast<uint32_t>(size),
                                               static_cast<uint32_t>(size >> 32));
    if (FAILED(hr))
        ThrowTwCsException(hr, twcscdr::FormatText("Error: %s", discPath.c_str()));
}

void CTwCsCdrAccess::WriteDataImage(uint32_t unit, int32_t folderCount, int32_t fileCount,
                                    const std::vector<std::string>& sources, const std::string* volumeName,
                                    bool trackLoad, bool close, uint32_t flags, uint32_t speed)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::WriteDataImage");
    std::lock_guard lock(m_lock);
    ICdDataImageHelper& helper = GetDataHelper();
    IPrimoCdrDataWriterMV& writer = GetPrimoWriter();
    // The layout comes before any path is read back: the writer gets the helper's paths, not the
    // ones passed to AddFolder and AddFile.
    ThrowIfFailed(helper.LayOut(platform::cdhelper::kJolietLayout));
    for (int32_t i = 0; i < folderCount; ++i) {
        platform::BStr path;
        ThrowIfFailed(helper.GetFolderPath(i, &path));
        ThrowIfFailed(writer.AddFolderMV(path.Utf8().c_str()));
    }
    // The helper numbers files after the folders, while sources starts at 0: with 2 folders, file
    // 0 is helper entry 2 and sources[0]. The second bound stops at the end of sources when
    // fileCount is larger.
    for (int32_t j = 0; j < fileCount && static_cast<size_t>(j) < sources.size(); ++j) {
        platform::BStr path;
        ThrowIfFailed(helper.GetFilePath(folderCount + j, &path));
        ThrowIfFailed(writer.AddFileMV(path.Utf8().c_str(), sources[static_cast<size_t>(j)].c_str()));
    }
    uint32_t size = 0;
    ThrowIfFailed(writer.WriteDataImage(unit, volumeName ? volumeName->c_str() : "", trackLoad ? 1 : 0, close ? 1 : 0,
                                        flags, WriterSpeed(speed), &size));
}

void CTwCsCdrAccess::NewAudio()
{
    CTwCsCdrScope scope("CTwCsCdrAccess::NewAudio");
    std::lock_guard lock(m_lock);
    // The first use of the helper also sets up code pages and lengths, so missing CD-Text support
    // shows up here, before the writer has started an audio job.
    ThrowIfFailed(GetCdTextHelper().Clear());
    ThrowIfFailed(GetPrimoWriter().NewAudio());
}

void CTwCsCdrAccess::AddCDText(const std::string& title, const std::string& performer)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::AddCDText");
    std::lock_guard lock(m_lock);
    // An empty title or performer becomes one blank, so both texts of a pair always hold at least
    // one character.
    const std::string texts[] = {OrBlank(title), OrBlank(performer)};
    ICdTextHelper& helper = GetCdTextHelper();
    IPrimoCdrDataWriterMV& writer = GetPrimoWriter();
    // The loop index picks the text and is also the category given to the writer, so the order
    // title, performer must stay. The limit is in characters. A negative length is raised to 0
    // first; cast to size_t directly, it would become a huge limit that lets any text through.
    for (int32_t category = 0; category < 2; ++category)
        if (Characters(texts[category]) > static_cast<size_t>(std::max(0, CachedCdTextMaxLength(writer, category))))
            ThrowTwCsException(E_FAIL);
    const int32_t allPages = 0;
    const int32_t categories[] = {platform::cdhelper::kCdTextTitle, platform::cdhelper::kCdTextPerformer};
    const platform::BStr pair[] = {platform::BStr::FromUtf8(texts[0]), platform::BStr::FromUtf8(texts[1])};
    ThrowIfFailed(helper.AddTexts(1, &allPages, 2, categories, pair));
}

void CTwCsCdrAccess::AddAudio(const std::string& sourcePath, uint32_t preGap)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::AddAudio");
    std::lock_guard lock(m_lock);
    // The writer goes first, so a file it refuses does not leave a track in the text helper.
    ThrowIfFailed(GetPrimoWriter().AddAudio(sourcePath.c_str(), preGap, 0));
    ThrowIfFailed(GetCdTextHelper().AddTrack(Wide(sourcePath).c_str()));
}

void CTwCsCdrAccess::WriteAudio(uint32_t unit, uint32_t flags, uint32_t speed, const std::string& /*text*/,
                                bool withCdText)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::WriteAudio");
    std::lock_guard lock(m_lock);
    // Must come before CodePages below, since making the helper is what fills that list.
    ICdTextHelper& helper = GetCdTextHelper();
    IPrimoCdrDataWriterMV& writer = GetPrimoWriter();
    (void)helper.Build(1);
    for (int32_t page : CodePages())
        for (int32_t category : {platform::cdhelper::kCdTextTitle, platform::cdhelper::kCdTextPerformer}) {
            int32_t length = 0;
            // Called twice: without a buffer to learn the length, then to fill one. The extra byte
            // leaves room for a terminating zero, so a list of 20 bytes gets 21. The texts are
            // handed over whether or not withCdText is set.
            ThrowIfFailed(helper.GetTextList(page, category, &length, 0, nullptr));
            std::string list(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
            ThrowIfFailed(helper.GetTextList(page, category, &length, static_cast<int32_t>(list.size()), list.data()));
            // The list is already in the block's character set: it goes over byte for byte.
            ThrowIfFailed(writer.SetCdText(page, category, length, list.c_str()));
        }
    ThrowIfFailed(writer.WriteAudio(unit, flags, WriterSpeed(speed), withCdText ? 1 : 0));
}

bool CTwCsCdrAccess::IsExceedCDTextMaxLenght(const std::vector<std::string>& titles,
                                             const std::vector<std::string>& performers)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::IsExceedCDTextMaxLenght");
    std::lock_guard lock(m_lock);
    ICdTextHelper& helper = GetCdTextHelper();
    // Drops the texts gathered so far, so this check must not run between AddCDText and WriteAudio
    // of one job. The helper is emptied again at the end, so trial texts do not get into the next
    // job.
    ThrowIfFailed(helper.Clear());
    const std::vector<int32_t> pages = CodePages();
    // One code page is enough for the trial. The 0 only guards front() against an empty list.
    const int32_t page = pages.empty() ? 0 : pages.front();
    const int32_t categories[] = {platform::cdhelper::kCdTextTitle, platform::cdhelper::kCdTextPerformer};
    // Titles and performers go in as pairs; entries beyond the shorter list are ignored.
    for (size_t i = 0; i < titles.size() && i < performers.size(); ++i) {
        const platform::BStr pair[] = {platform::BStr::FromUtf8(titles[i]), platform::BStr::FromUtf8(performers[i])};
        ThrowIfFailed(helper.AddTexts(1, &page, 2, categories, pair));
    }
    // Real failures throw here. Among the success codes only S_OK means that the texts fit; any
    // other one is reported as too long.
    const HRESULT result = ThrowIfFailed(helper.Build(0));
    (void)helper.Clear();
    return result != S_OK;
}

bool CTwCsCdrAccess::AdjustCDText(int32_t category, const std::string& text, int32_t codePage, std::string& adjusted)
{
    CTwCsCdrScope scope("CTwCsCdrAccess::AdjustCDText");
    std::lock_guard lock(m_lock);
    platform::BStr out;
    // The result is not thrown: S_FALSE and a failure both come back as false, and adjusted is set
    // from the helper's output either way.
    const HRESULT hr = GetCdTextHelper().AdjustCDText(0, Wide(text).c_str(), category, codePage, &out);
    adjusted = out.Utf8();
    return hr == S_OK;
}

void HoldDrive(CTwCsCdrDrive& drive, CTwCsCdrAccess& access)
{
    // Only the first hold locks the unit; later ones just raise the count. The count goes up after
    // LockUnit has returned, so a lock that throws leaves it at 0. The test and the increment are
    // not one step, so callers must not run hold and release for the same drive at the same time.
    if (drive.LockCount() == 0)
        access.LockUnit(drive.Device().UnitId(), true);
    drive.IncrementLock();
}

void ReleaseDrive(CTwCsCdrDrive& drive, CTwCsCdrAccess& access, bool half)
{
    // A release without a hold does nothing, so clean-up code may call it without asking first.
    if (drive.LockCount() == 0)
        return;
    access.UnlockUnit(drive.Device().UnitId(), half);
    // Reached only if the unlock did not throw, so a failed release leaves the record as it was. A
    // half release keeps the count, and a full one can still follow.
    drive.SetHold(half);
    if (!half)
        drive.DecrementLock();
}

HRESULT MakeCoreObject(const TwCsCdrPartners& partners, const platform::CLSID& clsid, const platform::IID& iid,
                       void** out) noexcept
{
    // The method is noexcept, so errors come back as codes. The output is cleared before anything
    // can fail, and the caller never sees a stale pointer.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A maker supplied by the partners replaces the core module entirely; its result is passed on
    // unchanged.
    if (partners.makeCoreObject)
        return partners.makeCoreObject(clsid, iid, out);
    // The address of this function lies in the component's own module.
    return platform::CreateInstanceBesideModule(reinterpret_cast<const void*>(&MakeCoreObject),
                                                 platform::twcs::kTwCsCoreModule, clsid, nullptr, 1, iid, out);
}
