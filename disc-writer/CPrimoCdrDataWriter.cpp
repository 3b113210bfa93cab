/*
 * Serves two sets of disc calls from one shared unit table: calls that name a drive by letter
 * through Drive, and calls that take a unit id through Unit. Run holds the table lock around each
 * body and turns exceptions into results; bodies that use Drive then pass their result through
 * MapCdrResult. Long operations are started, marked in the unit's running field, and later polled
 * or aborted through StatusStep. Compilations go New, Add, Write, Close. One route collects tracks
 * or a folder tree in the table before writing, the other, begun by CreateImage, feeds the engine
 * directly.
 */
#include "disc-writer/CPrimoCdrDataWriter.h"

#include "disc-writer/CCommonException.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <sys/stat.h>

using namespace primo;

namespace {

// What one engine type number becomes at the interface: bit is the value GetDriveInfo and
// GetMediumInfo report or combine, driveClass is the drive type given out by DriveInfoCommon, and
// kind is the number used in medium lists and speed groups.
struct TypeRow {
    int32_t bit;
    uint32_t driveClass;
    uint32_t kind;
};

// The mapping cannot be turned back, because types share rows: 528 and 532 give the same one, as
// do 516 and 533, while 529 to 531 differ only in kind. An unknown type falls to kind 5, which
// GetSupportedMediumTypes leaves out and SpeedListOfKind answers with -1.
TypeRow RowOf(uint32_t type)
{
    switch (type) {
    case 513: return {2, 1, 1};
    case 514: return {4, 2, 2};
    case 515: return {8, 3, 3};
    case 516: return {64, 2, 7};
    case 517: return {16, 4, 6};
    case 518: return {32, 3, 11};
    case 519: return {128, 3, 8};
    case 521: return {512, 3, 10};
    case 528: return {256, 2, 9};
    case 529: return {1, 5, 12};
    case 530: return {1, 5, 13};
    case 531: return {1, 5, 14};
    case 532: return {256, 2, 9};
    case 533: return {64, 2, 7};
    default: return {1, 5, 5};
    }
}

// The speed list (0..5) a medium kind belongs to; -1 for none.
int SpeedListOfKind(uint32_t kind)
{
    // Kinds with the same list end up in one group in GetSupportedUnitSpeedsAll; 7 and 9, for
    // example, both use list 4. The result is an index into a unit's speeds, so a caller must rule
    // out -1 before using it.
    switch (kind) {
    case 1: case 12: return 0;
    case 2: case 13: return 1;
    case 3: case 14: return 2;
    case 6: return 3;
    case 7: case 9: return 4;
    case 8: case 10: case 11: return 5;
    default: return -1;
    }
}

// Turns an engine format number into a single bit, a different one for each exact format and each
// fallback family. The exact ranges are tested first and must stay ahead of the switch, since
// their numbers also match its high digit: 163 gives 2048 << 2 = 8192, while 166, just past the
// range, is 0xA6 and gets the family value 0x10000.
ECdrMediumFormat FormatOf(uint32_t format)
{
    if (format >= 161 && format <= 165)
        return 2048 << (format - 161);
    if (format == 177)
        return 1;
    if (format >= 209 && format <= 217)
        return 2 << (format - 209);
    if (format >= 225 && format <= 230)
        return 0x20000 << (format - 225);
    // Looks at bits 4 to 7 alone, so a format that is not listed exactly still lands in its
    // family. 178 is 0xB2, has no family here and becomes 0x1000000.
    switch (format & 0xF0) {
    case 0xA0: return 0x10000;
    case 0xD0: return 1024;
    case 0xE0: return 0x800000;
    default: return 0x1000000;
    }
}

// A null text counts as an empty one, which lets CreateImage accept a missing volume name.
std::string Utf8(const char16_t* text)
{
    if (!text)
        return {};
    return platform::BStr(std::u16string_view(text)).Utf8();
}

// Memory handed out through the interface comes from malloc, so whoever receives it must release
// it with free and not with delete. A count of zero still reserves one element, so the caller gets
// a real pointer for an empty list. Failure throws bad_alloc, which Run turns into E_OUTOFMEMORY.
template <class T>
T* Allocate(size_t count)
{
    void* p = std::malloc(std::max<size_t>(count, 1) * sizeof(T));
    if (!p)
        throw std::bad_alloc();
    return static_cast<T*>(p);
}

// Copies a list into a malloc block that the receiver frees. The product is formed in 64 bits and
// narrowed to T afterwards, so with a scale of 100 a speed of 48 becomes 4800. An empty list gives
// a non-null block with nothing to read in it.
template <class T, class U>
T* CopyOut(const std::vector<U>& values, int64_t scale = 1)
{
    T* p = Allocate<T>(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        p[i] = static_cast<T>(static_cast<int64_t>(values[i]) * scale);
    return p;
}

// Makes an out parameter optional: a null pointer means the caller does not want that value.
template <class T>
void Put(T* p, T v) noexcept
{
    if (p)
        *p = v;
}

} // namespace

// Each object holds one CEngineHost acquisition, taken before construction and given back by the
// destructor. When the allocation fails no destructor will run, so the acquisition has to be
// released here by hand. On failure out stays empty, because it is reset first.
HRESULT CPrimoCdrDataWriter::Create(platform::ComPtr<CPrimoCdrDataWriter>& out) noexcept
{
    out.Reset();
    CEngineHost* host = nullptr;
    const HRESULT hr = CEngineHost::Acquire(host);
    if (FAILED(hr))
        return hr;
    CPrimoCdrDataWriter* object = new (std::nothrow) CPrimoCdrDataWriter(*host);
    if (!object) {
        CEngineHost::Release();
        return E_OUTOFMEMORY;
    }
    out.Attach(object);
    return S_OK;
}

CPrimoCdrDataWriter::~CPrimoCdrDataWriter()
{
    CEngineHost::Release();
}

// The reference is counted before the pointer is returned, so the caller owns it and must release
// it. Other interface ids, and a null out, are left to the base class.
HRESULT CPrimoCdrDataWriter::QueryInterface(const platform::IID& iid, void** out) noexcept
{
    if (out && iid == ICdrDataWriter::kIid) {
        *out = static_cast<ICdrDataWriter*>(this);
        AddRef();
        return S_OK;
    }
    return ComObject::QueryInterface(iid, out);
}

// Translates engine failures, marked by the top byte 0x81, into the results of the letter-based
// calls. The low 16 bits select the case and bits 16 to 23 are ignored: 0x81000004 becomes
// E_INVALIDARG. Anything with another top byte comes back unchanged, so a result that was already
// mapped to E_FAIL or an 0x8004C0xx value can go through a second time, as happens in
// GetRunningStatus.
HRESULT CPrimoCdrDataWriter::MapCdrResult(HRESULT hr) noexcept
{
    if ((static_cast<uint32_t>(hr) & 0xFF000000u) != 0x81000000u)
        return hr;
    switch (static_cast<uint32_t>(hr) & 0xFFFFu) {
    case 0: case 1025: case 1028: return S_OK;
    case 1: return static_cast<HRESULT>(0x8004C006u);
    case 2: return static_cast<HRESULT>(0x8004C007u);
    case 3: case 33: return E_FAIL;
    case 4: return E_INVALIDARG;
    case 6: return static_cast<HRESULT>(0x8004C003u);
    case 7: return static_cast<HRESULT>(0x8004C002u);
    case 8: return static_cast<HRESULT>(0x8004C016u);
    case 9: return static_cast<HRESULT>(0x8004C00Du);
    case 10: return CDR_S_RUNNING;
    case 11: return static_cast<HRESULT>(0x8004C017u);
    case 12: return static_cast<HRESULT>(0x8004C008u);
    case 13: return static_cast<HRESULT>(0x8004C009u);
    case 14: return CDR_E_BUSY;
    case 16: return static_cast<HRESULT>(0x8004C014u);
    case 17: return static_cast<HRESULT>(0x8004C00Eu);
    case 18: return static_cast<HRESULT>(0x8004C001u);
    case 24: return CDR_S_USERABORT;
    case 25: return E_HANDLE;
    case 26: return static_cast<HRESULT>(0x8004C00Bu);
    case 27: return static_cast<HRESULT>(0x8004C010u);
    case 29: return static_cast<HRESULT>(0x8004C013u);
    case 30: return CDR_E_READERROR;
    case 31: return static_cast<HRESULT>(0x8004C012u);
    case 32: return static_cast<HRESULT>(0x8004C015u);
    case 34: return static_cast<HRESULT>(0x8004C004u);
    default: return E_UNEXPECTED;
    }
}

// The public methods are noexcept, so an exception that left the body would end the process; here
// it becomes a result instead. The guard sits inside the try block, so the lock is already
// released when a handler runs. A method that calls another public method should do so outside its
// own body, as WriteAudio does with CloseAudio, so that the lock is not taken twice.
template <class F>
HRESULT CPrimoCdrDataWriter::Run(F&& body) noexcept
{
    try {
        // Held for the whole body, including engine calls and the wait in WriteAudio, so other
        // callers are kept out for that time.
        std::lock_guard guard(m_table.Lock());
        return body();
    } catch (const CCommonException& e) {
        return e.Result();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// Throws instead of returning null, so bodies can use the reference at once and an unknown key
// reaches the caller as E_INVALIDARG through Run. The reference points into the shared table and
// should not be kept beyond the Run call that obtained it.
CPrimoUnit& CPrimoCdrDataWriter::Unit(uint32_t key) const
{
    CPrimoUnit* u = m_table.UnitByKey(key);
    if (!u)
        throw CCommonException(E_INVALIDARG);
    return *u;
}

// Folds lower case to upper case by subtracting 32, so 'd' (100) becomes 'D' (68), and then uses
// the letter as the table key. Anything outside A to Z is refused before the lookup, because the
// same table lookup also takes unit ids.
CPrimoUnit& CPrimoCdrDataWriter::Drive(uint8_t letter) const
{
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<uint8_t>(letter - 32);
    if (letter < 'A' || letter > 'Z')
        throw CCommonException(E_INVALIDARG);
    return Unit(letter);
}

// ---- drives and discs ----

HRESULT CPrimoCdrDataWriter::GetDriveList(uint32_t* pulCount, uint8_t** ppbyteDrives) noexcept
{
    if (!pulCount || !ppbyteDrives)
        return E_POINTER;
    *pulCount = 0;
    *ppbyteDrives = nullptr;
    // Both out values were cleared beforehand and are filled in after the block is complete, so a
    // failed refresh or allocation leaves a count of 0 and a null pointer. With no drives the
    // result is S_FALSE and there is nothing to free.
    return Run([&] {
        m_table.RefreshUnits(0, false, false);
        if (m_table.Count() == 0)
            return S_FALSE;
        uint8_t* letters = Allocate<uint8_t>(m_table.Count());
        for (size_t i = 0; i < m_table.Count(); ++i)
            letters[i] = static_cast<uint8_t>(m_table.UnitByIndex(i)->Letter());
        *pulCount = static_cast<uint32_t>(m_table.Count());
        *ppbyteDrives = letters;
        return S_OK;
    });
}

// Splits the engine's one-line description into vendor, product and firmware, and rebuilds the
// media and capability masks from the unit's cached fields. It makes no engine call of its own.
HRESULT CPrimoCdrDataWriter::GetDriveInfo(uint8_t byteDrive, ECdrDriveType* peDriveType,
                                          platform::BStr* pbstrVendorName, platform::BStr* pbstrProductName,
                                          platform::BStr* pbstrFirmWareVersion, int32_t* plSupportedMediums,
                                          int32_t* plCapabilities) noexcept
{
    if (!peDriveType || !pbstrVendorName || !pbstrProductName || !pbstrFirmWareVersion || !plSupportedMediums ||
        !plCapabilities)
        return E_POINTER;
    return MapCdrResult(Run([&] {
        const CPrimoUnit& u = Drive(byteDrive);
        *peDriveType = (u.type == 528 || u.type == 532 || u.type == 533) ? 1 : RowOf(u.type).bit;
        std::string text = u.description;
        std::string firmware;
        // The last four characters are the firmware and the first space ends the vendor: "VEND
        // MODEL X1.23" gives "VEND", "MODEL X" and "1.23". A description shorter than four
        // characters has no firmware, and one without a space is reported as both vendor and
        // product.
        if (text.size() >= 4) {
            firmware = text.substr(text.size() - 4);
            text.resize(text.size() - 4);
        }
        // The firmware has been cut off by now and keeps its dots; only the vendor and product
        // text is cleaned. The extra test for '\0' is needed because strchr also finds the zero
        // that ends its search string.
        auto clean = [](std::string& s) {
            for (char& c : s)
                if (std::strchr("\"*./:;<>?\\|", c) && c != '\0')
                    c = '_';
        };
        clean(text);
        const size_t space = text.find(' ');
        const std::string vendor = space == std::string::npos ? text : text.substr(0, space);
        const std::string product = space == std::string::npos ? text : text.substr(space + 1);
        *pbstrVendorName = platform::BStr::FromUtf8(vendor);
        *pbstrProductName = platform::BStr::FromUtf8(product);
        *pbstrFirmWareVersion = platform::BStr::FromUtf8(firmware);
        // Types that share a bit merge here, so a drive listing both 528 and 532 adds 256 just
        // once.
        int32_t media = 0;
        for (uint32_t t : u.mediumTypes)
            media |= RowOf(t).bit;
        *plSupportedMediums = media & ~kCdrTypeCdRom; // every drive reads CD-ROM
        *plCapabilities = (u.capabilities & 1 ? 1 : 0) | (u.unitClass == UNITCLASS_8000 ? 2 : 0) |
                          (u.capabilities & 4 ? 4 : 0) | (u.capabilities & 16 ? 0 : 8) |
                          (u.capabilities & 32 ? 0 : 16);
        return S_OK;
    }));
}

HRESULT CPrimoCdrDataWriter::GetDriveSpeedsX100(uint8_t byteDrive, uint32_t* pulReadCount, int32_t** ppRead,
                                                uint32_t* pulWriteCount, int32_t** ppWrite, uint32_t* pulRewriteCount,
                                                int32_t** ppRewrite) noexcept
{
    if (!pulReadCount || !ppRead || !pulWriteCount || !ppWrite || !pulRewriteCount || !ppRewrite)
        return E_POINTER;
    *ppRead = *ppWrite = *ppRewrite = nullptr;
    // All three copies are made before one is handed out. If the third allocation throws, the
    // unique_ptrs free the first two and the caller still sees three null pointers. Speeds are
    // scaled by 100, so 48 is returned as 4800; an empty list has a count of 0 but still a block
    // to free.
    return MapCdrResult(Run([&] {
        const CPrimoUnit& u = Drive(byteDrive);
        uint32_t* counts[3] = {pulReadCount, pulWriteCount, pulRewriteCount};
        int32_t** lists[3] = {ppRead, ppWrite, ppRewrite};
        std::unique_ptr<int32_t, decltype(&std::free)> made[3] = {{nullptr, std::free}, {nullptr, std::free},
                                                                  {nullptr, std::free}};
        for (int i = 0; i < 3; ++i)
            made[i].reset(CopyOut<int32_t>(u.speeds[i], 100));
        for (int i = 0; i < 3; ++i) {
            *counts[i] = static_cast<uint32_t>(u.speeds[i].size());
            *lists[i] = made[i].release();
        }
        return S_OK;
    }));
}

HRESULT CPrimoCdrDataWriter::TestMediumReady(uint8_t byteDrive, int32_t* pbReady) noexcept
{
    if (!pbReady)
        return E_POINTER;
    // A drive that fails the engine's ready check is reported as not ready with S_OK, not as an
    // error, and its cached disc data is dropped. Setting mustRefresh first marks that data as
    // stale whatever the answer, so the disc tests that check this flag stop trusting it until it
    // is refreshed.
    return MapCdrResult(Run([&] {
        CPrimoUnit& u = Drive(byteDrive);
        if (m_table.Busy())
            return CDR_E_BUSY;
        CUnitOpGuard guard(m_table, u);
        u.mustRefresh = true;
        uint32_t ready = 0;
        const uint32_t r = m_table.PrimoSDK_UnitReady(m_table.Handle(u), u.id, &ready);
        u.lastResult = r;
        if (r != OK || !ready) {
            m_table.ForgetDisc(u);
            *pbReady = 0;
        } else {
            *pbReady = 1;
        }
        return S_OK;
    }));
}

HRESULT CPrimoCdrDataWriter::GetMediumInfo(uint8_t byteDrive, ECdrMediumFormat* peFormatType,
                                           ECdrMediumType* pePhysicalType, int32_t* pbWritable, int32_t* pbFormatable,
                                           uint32_t* pulSessions, uint64_t* pulUsedBytes,
                                           uint64_t* pulFreeBytes) noexcept
{
    if (!peFormatType || !pePhysicalType || !pbWritable || !pbFormatable || !pulSessions || !pulUsedBytes ||
        !pulFreeBytes)
        return E_POINTER;
    return MapCdrResult(Run([&] {
        CPrimoUnit& u = Drive(byteDrive);
        if (m_table.Busy())
            return CDR_E_BUSY;
        m_table.RefreshDiscIfOld(u);
        uint32_t sessions = 0;
        // The number of sessions is the session number of the last track: if that track lies in
        // session 2, there are two. A disc without tracks has no session and needs no engine call.
        // The other values are required by the call but not used.
        if (u.disc.tracks > 0) {
            CUnitOpGuard guard(m_table, u);
            uint32_t session = 0, type, gap, start, length;
            const uint32_t r = m_table.PrimoSDK_TrackInfo(m_table.Handle(u), u.id, u.disc.tracks, &session, &type,
                                                          &gap, &start, &length);
            u.lastResult = r;
            if (r != OK)
                return CDR_E_READERROR;
            sessions = session;
        }
        *peFormatType = FormatOf(u.disc.format);
        *pePhysicalType = RowOf(u.physicalType).bit;
        *pbWritable = (u.disc.kind == COMPLIANTGOLD || u.disc.kind == BLANK) ? 1 : 0;
        *pbFormatable = u.disc.erasable == 1 ? 1 : 0;
        *pulSessions = sessions;
        // Adds a fixed overhead in sectors when the disc has a session. lead is 64 bits wide, so
        // sum and product do not wrap: 1000 used sectors in one session give (1000 + 11402) * 2048
        // = 25399296 bytes.
        const uint64_t lead = sessions == 0 ? 0 : sessions == 1 ? 11402 : 6902;
        *pulUsedBytes = (u.disc.used + (sessions ? lead : 0)) * 2048ull;
        *pulFreeBytes = static_cast<uint64_t>(u.disc.free) * 2048ull;
        return S_OK;
    }));
}

HRESULT CPrimoCdrDataWriter::GetMediumSpeedX100(uint8_t byteDrive, int32_t* plMinSpeed, int32_t* plMaxSpeed) noexcept
{
    if (!plMinSpeed || !plMaxSpeed)
        return E_POINTER;
    return MapCdrResult(Run([&] {
        CPrimoUnit& u = Drive(byteDrive);
        if (m_table.Busy())
            return CDR_E_BUSY;
        m_table.RefreshDiscIfOld(u);
        // Picks the speed list that fits the loaded disc. Its first entry is returned as the
        // minimum and its last as the maximum, so the lists in u.speeds must be kept in rising
        // order.
        int list;
        switch (u.physicalType) {
        case CDROM: list = 0; break;
        case CDR: list = 1; break;
        case CDRW: list = 2; break;
        default: return CDR_E_BUSY;
        }
        if (u.speeds[list].empty())
            return CDR_E_READERROR;
        *plMinSpeed = static_cast<int32_t>(u.speeds[list].front() * 100);
        *plMaxSpeed = static_cast<int32_t>(u.speeds[list].back() * 100);
        return S_OK;
    }));
}

HRESULT CPrimoCdrDataWriter::UpdateUnitInfos(uint32_t dwUnitMask, int32_t bMedia, int32_t bRemoved) noexcept
{
    return Run([&] {
        m_table.RefreshUnits(dwUnitMask, bMedia != 0, bRemoved != 0);
        return S_OK;
    });
}

HRESULT CPrimoCdrDataWriter::GetUnitCount(int32_t* plUnitCount) noexcept
{
    if (!plUnitCount)
        return E_POINTER;
    return Run([&] {
        *plUnitCount = static_cast<int32_t>(m_table.Count());
        return S_OK;
    });
}

// Shared by lookup by index and lookup by id, both of which may pass null for a unit they did not
// find; that gives E_INVALIDARG. Each out value is optional. Note that pdwDriveLetter receives the
// unit's Index() and not its Letter().
HRESULT CPrimoCdrDataWriter::DriveInfoCommon(CPrimoUnit* u, uint32_t* pdwUnitId, uint32_t* pdwDriveLetter,
                                             uint32_t* pdwDriveType, char* pszDesc, uint32_t szDescLen,
                                             uint32_t* pdwWriteSpeeds, uint32_t dwWriteSpeedsLen)
{
    if (!u)
        return E_INVALIDARG;
    Put(pdwUnitId, u->id);
    Put(pdwDriveLetter, static_cast<uint32_t>(u->Index()));
    Put(pdwDriveType, RowOf(u->type).driveClass);
    // The text is cut to fit and gets its closing zero even when cut: a length of 8 holds at most
    // 7 characters.
    if (pszDesc && szDescLen > 0) {
        const size_t n = std::min<size_t>(u->description.size(), szDescLen - 1);
        std::memcpy(pszDesc, u->description.data(), n);
        pszDesc[n] = '\0';
    }
    // The length is in bytes, not entries, and one entry is kept back for END_MARK. With 16 bytes
    // there is room for three speeds and the mark; with 4 bytes only the mark is written, and
    // below 4 nothing is.
    if (pdwWriteSpeeds && dwWriteSpeedsLen >= 4) {
        const size_t room = dwWriteSpeedsLen / 4 - 1;
        const std::vector<uint32_t>& speeds = u->speeds[1];
        const size_t n = std::min(room, speeds.size());
        for (size_t i = 0; i < n; ++i)
            pdwWriteSpeeds[i] = speeds[i];
        pdwWriteSpeeds[n] = END_MARK;
    }
    return S_OK;
}

HRESULT CPrimoCdrDataWriter::GetDriveInfoFromIndex(uint32_t dwNum, uint32_t* pdwUnitId, uint32_t* pdwDriveLetter,
                                                   uint32_t* pdwDriveType, char* pszDesc, uint32_t szDescLen,
                                                   uint32_t* pdwWriteSpeeds, uint32_t dwWriteSpeedsLen) noexcept
{
    return Run([&] {
        return DriveInfoCommon(m_table.UnitByIndex(dwNum), pdwUnitId, pdwDriveLetter, pdwDriveType, pszDesc,
                               szDescLen, pdwWriteSpeeds, dwWriteSpeedsLen);
    });
}

HRESULT CPrimoCdrDataWriter::GetDriveInfoMV(uint32_t dwUnitId, uint32_t* pdwUnitId, uint32_t* pdwDriveLetter,
                                            uint32_t* pdwDriveType, char* pszDesc, uint32_t szDescLen,
                                            uint32_t* pdwWriteSpeeds, uint32_t dwWriteSpeedsLen) noexcept
{
    return Run([&] {
        return DriveInfoCommon(m_table.UnitByKey(dwUnitId), pdwUnitId, pdwDriveLetter, pdwDriveType, pszDesc,
                               szDescLen, pdwWriteSpeeds, dwWriteSpeedsLen);
    });
}

// Common path of the IsDisc calls: find the unit, bring its disc data up to date if it is old,
// then apply the test under the same lock. An unknown unit fails with E_INVALIDARG and leaves the
// out value alone.
HRESULT CPrimoCdrDataWriter::DiscFlag(uint32_t dwUnitId, int32_t* out,
                                      const std::function<bool(const CPrimoUnit&)>& test)
{
    if (!out)
        return E_POINTER;
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        m_table.RefreshDiscIfOld(u);
        *out = test(u) ? 1 : 0;
        return S_OK;
    });
}

// Asks for valid alone. The other disc tests also need mustRefresh to be clear, because they read
// details of the disc, and stale details would give a false yes; in that state they answer 0.
HRESULT CPrimoCdrDataWriter::IsDiscExist(uint32_t dwUnitId, int32_t* pbExist) noexcept
{
    return DiscFlag(dwUnitId, pbExist, [](const CPrimoUnit& u) { return u.valid; });
}

HRESULT CPrimoCdrDataWriter::IsDiscBlank(uint32_t dwUnitId, int32_t* pbBlank) noexcept
{
    return DiscFlag(dwUnitId, pbBlank,
                    [](const CPrimoUnit& u) { return u.valid && !u.mustRefresh && u.disc.kind == BLANK; });
}

HRESULT CPrimoCdrDataWriter::IsDiscCDDA(uint32_t dwUnitId, int32_t* pbCDDA) noexcept
{
    return DiscFlag(dwUnitId, pbCDDA, [](const CPrimoUnit& u) {
        return u.valid && !u.mustRefresh && ((u.disc.format >= 161 && u.disc.format <= 165) || u.disc.format == 225);
    });
}

HRESULT CPrimoCdrDataWriter::IsDiscCDRW(uint32_t dwUnitId, int32_t* pbCDRW) noexcept
{
    return DiscFlag(dwUnitId, pbCDRW,
                    [](const CPrimoUnit& u) { return u.valid && !u.mustRefresh && u.disc.erasable == 1; });
}

// Compares the type of the drive itself, so no disc has to be loaded or refreshed. A drive of
// another type answers 0 even when CDRW is among its medium types.
HRESULT CPrimoCdrDataWriter::IsDriveCDRW(uint32_t dwUnitId, int32_t* pbDriveCDRW) noexcept
{
    if (!pbDriveCDRW)
        return E_POINTER;
    return Run([&] {
        *pbDriveCDRW = Unit(dwUnitId).type == CDRW ? 1 : 0;
        return S_OK;
    });
}

// Serves both disc info calls. With raw set, the engine's own numbers are passed on and no valid
// disc is demanded; without it, the numbers are reduced to a small set and a unit with no valid
// disc gives E_FAIL. Tracks, used and free are handled alike in both.
HRESULT CPrimoCdrDataWriter::DiscInfoCommon(uint32_t dwUnitId, bool raw, uint32_t* pdwMediumType,
                                            uint32_t* pdwMediumFormat, int32_t* pbErasable, uint32_t* pdwTracks,
                                            uint32_t* pdwUsed, uint32_t* pdwFree)
{
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        m_table.RefreshDiscIfOld(u);
        if (raw) {
            Put(pdwMediumType, u.disc.kind);
            Put(pdwMediumFormat, u.disc.format);
            Put(pbErasable, static_cast<int32_t>(u.disc.erasable));
        } else {
            if (!u.valid)
                return E_FAIL;
            uint32_t type;
            switch (u.disc.kind) {
            case SILVER: case OTHERGOLD: type = 1; break;
            case COMPLIANTGOLD: type = 2; break;
            case BLANK: type = 3; break;
            default: return E_UNEXPECTED;
            }
            uint32_t format;
            switch (u.disc.format & 0xF0) {
            case 0xA0: case 0xD0: case 0xE0: format = 1; break;
            case 0xF0: format = 3; break;
            // This family is told apart by its free sectors: format 177 (0xB1) gives 1 below
            // 600000, 2 below 700000 and 3 from there on, so 650000 free sectors mean 2.
            case 0xB0: format = u.disc.free < 600000 ? 1 : u.disc.free < 700000 ? 2 : 3; break;
            default: format = 25; break;
            }
            Put(pdwMediumType, type);
            Put(pdwMediumFormat, format);
            Put(pbErasable, (!u.mustRefresh && u.disc.erasable == 1) ? 1 : 0);
        }
        Put(pdwTracks, u.disc.tracks);
        Put(pdwUsed, u.disc.used);
        Put(pdwFree, u.disc.free);
        return S_OK;
    });
}

HRESULT CPrimoCdrDataWriter::GetDiscInfo(uint32_t dwUnitId, uint32_t* pdwMediumType, uint32_t* pdwMediumFormat,
                                         int32_t* pbErasable, uint32_t* pdwTracks, uint32_t* pdwUsed,
                                         uint32_t* pdwFree) noexcept
{
    return DiscInfoCommon(dwUnitId, false, pdwMediumType, pdwMediumFormat, pbErasable, pdwTracks, pdwUsed, pdwFree);
}

HRESULT CPrimoCdrDataWriter::GetDiscInfoEx(uint32_t dwUnitId, uint32_t* pdwMediumType, uint32_t* pdwMediumFormat,
                                           int32_t* pbErasable, uint32_t* pdwTracks, uint32_t* pdwUsed,
                                           uint32_t* pdwFree) noexcept
{
    return DiscInfoCommon(dwUnitId, true, pdwMediumType, pdwMediumFormat, pbErasable, pdwTracks, pdwUsed, pdwFree);
}

HRESULT CPrimoCdrDataWriter::GetTrackInfo(uint32_t dwUnitId, uint32_t dwTrackNumber, uint32_t* pdwSessionNumber,
                                          uint32_t* pdwTrackType, uint32_t* pdwPreGap, uint32_t* pdwStart,
                                          uint32_t* pdwLength) noexcept
{
    if (dwTrackNumber == 0)
        return E_INVALIDARG;
    // The track values are collected in locals and copied out after the engine has succeeded, so a
    // failure leaves the caller's variables as they were. An engine error is reported as plain
    // E_FAIL, with the exact code kept in lastResult.
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        m_table.RefreshDiscIfOld(u);
        if (!u.valid)
            return E_FAIL;
        if (dwTrackNumber > u.disc.tracks)
            return E_INVALIDARG;
        if (u.mustRefresh)
            m_table.RefreshDisc(u, true);
        CUnitOpGuard guard(m_table, u);
        uint32_t session = 0, type = 0, gap = 0, start = 0, length = 0;
        const uint32_t r =
            m_table.PrimoSDK_TrackInfo(m_table.Handle(u), u.id, dwTrackNumber, &session, &type, &gap, &start, &length);
        u.lastResult = r;
        if (r != OK)
            return E_FAIL;
        Put(pdwSessionNumber, session);
        Put(pdwTrackType, type);
        Put(pdwPreGap, gap);
        Put(pdwStart, start);
        Put(pdwLength, length);
        return S_OK;
    });
}

// Bit 1 is set for each known unit and bit 2 is added when the last known medium is CDR or CDRW,
// which gives 3. The mask 3 tells the caller which bits carry meaning. The cached medium type is
// used without a refresh.
HRESULT CPrimoCdrDataWriter::GetMediumCapability(uint32_t dwUnitId, uint32_t* pdwCapability,
                                                 uint32_t* pdwCapabilityMask) noexcept
{
    return Run([&] {
        const CPrimoUnit& u = Unit(dwUnitId);
        Put(pdwCapability, 1u | ((u.physicalType == CDR || u.physicalType == CDRW) ? 2u : 0u));
        Put(pdwCapabilityMask, 3u);
        return S_OK;
    });
}

// Different types can mean the same kind, so kinds are gathered without repeats and sorted. Medium
// types 528, 532 and 514 give kinds 9, 9 and 2, returned as 2, 9. Types with no kind of their own
// (kind 5) are left out.
HRESULT CPrimoCdrDataWriter::GetSupportedMediumTypes(uint32_t dwUnitId, int32_t* plCount,
                                                     uint32_t** ppadwTypes) noexcept
{
    if (ppadwTypes)
        *ppadwTypes = nullptr;
    return Run([&] {
        const CPrimoUnit& u = Unit(dwUnitId);
        std::vector<uint32_t> kinds;
        for (uint32_t t : u.mediumTypes) {
            const uint32_t kind = RowOf(t).kind;
            if (kind != 5 && std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
                kinds.push_back(kind);
        }
        std::sort(kinds.begin(), kinds.end());
        Put(plCount, static_cast<int32_t>(kinds.size()));
        if (ppadwTypes)
            *ppadwTypes = CopyOut<uint32_t>(kinds);
        return S_OK;
    });
}

// Asks the engine for the speeds of the loaded disc and does not use the unit's cached lists. The
// unnamed second parameter has no effect. A list without a count is refused, because the caller
// could not tell how long it is.
HRESULT CPrimoCdrDataWriter::GetSupportedUnitSpeeds(uint32_t dwUnitId, uint32_t, int32_t* plCount,
                                                    uint32_t** ppadwSpeeds, uint32_t* pdwCapabilities) noexcept
{
    if (ppadwSpeeds && !plCount)
        return E_INVALIDARG;
    if (ppadwSpeeds)
        *ppadwSpeeds = nullptr;
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        Put(pdwCapabilities, (u.unitClass == UNITCLASS_8000 ? 1u : 0u) | (u.capabilities & 4 ? 2u : 0u));
        std::vector<uint32_t> speeds;
        {
            CUnitOpGuard guard(m_table, u);
            const uint32_t r = m_table.PrimoSDK_GetDiscSpeedList(m_table.Handle(u), u.id, 256, &speeds);
            u.lastResult = r;
            // A failed query is not an error for the caller: the list becomes empty, the cached
            // disc data is dropped, and the call goes on to return S_OK with a count of 0.
            if (r != OK) {
                m_table.ForgetDisc(u);
                speeds.clear();
            }
        }
        // The engine's order is turned round and its hundredths are cut to whole speeds: 4800,
        // 2400, 1000 becomes 10, 24, 48. The division drops fractions, so 240 gives 2.
        std::reverse(speeds.begin(), speeds.end());
        for (uint32_t& s : speeds)
            s /= 100;
        Put(plCount, static_cast<int32_t>(speeds.size()));
        if (ppadwSpeeds)
            *ppadwSpeeds = CopyOut<uint32_t>(speeds);
        return S_OK;
    });
}

// Packs the speeds into one block of 32-bit words: the number of groups, the capability bits,
// three words per group (start index, number of kinds, number of speeds), then the kinds and
// speeds of each group. Indexes count words from the start of the block, while plDataSize is in
// bytes.
HRESULT CPrimoCdrDataWriter::GetSupportedUnitSpeedsAll(uint32_t dwUnitId, int32_t* plDataSize,
                                                       uint32_t** ppawData) noexcept
{
    if (!plDataSize || !ppawData)
        return E_POINTER;
    *ppawData = nullptr;
    return Run([&] {
        const CPrimoUnit& u = Unit(dwUnitId);
        std::vector<uint32_t> groupKinds[6];
        for (uint32_t t : u.mediumTypes) {
            const uint32_t kind = RowOf(t).kind;
            const int list = SpeedListOfKind(kind);
            if (list >= 0 && std::find(groupKinds[list].begin(), groupKinds[list].end(), kind) == groupKinds[list].end())
                groupKinds[list].push_back(kind);
        }
        // A group needs both a medium kind the drive supports and at least one speed. With no
        // group left, the block is just the two leading words, 8 bytes.
        std::vector<int> groups;
        for (int i = 0; i < 6; ++i)
            if (!groupKinds[i].empty() && !u.speeds[i].empty())
                groups.push_back(i);
        std::vector<uint32_t> data{static_cast<uint32_t>(groups.size()),
                                   (u.unitClass == UNITCLASS_8000 ? 1u : 0u) | (u.capabilities & 4 ? 2u : 0u)};
        // The data begins after the two leading words and the three-word entries. With two groups
        // that is 2 + 3 * 2 = 8; if the first has 2 kinds and 3 speeds, the second starts at 13.
        uint32_t index = static_cast<uint32_t>(2 + 3 * groups.size());
        for (int g : groups) {
            data.push_back(index);
            data.push_back(static_cast<uint32_t>(groupKinds[g].size()));
            data.push_back(static_cast<uint32_t>(u.speeds[g].size()));
            index += static_cast<uint32_t>(groupKinds[g].size() + u.speeds[g].size());
        }
        // Must visit the groups in the same order as the loop above and write kinds before speeds,
        // or the indexes already stored would point at the wrong words.
        for (int g : groups) {
            data.insert(data.end(), groupKinds[g].begin(), groupKinds[g].end());
            data.insert(data.end(), u.speeds[g].begin(), u.speeds[g].end());
        }
        *ppawData = CopyOut<uint32_t>(data);
        *plDataSize = static_cast<int32_t>(data.size() * sizeof(uint32_t));
        return S_OK;
    });
}

// Answers from the values cached at the last disc refresh, without asking the engine. Of the disc
// flags, only bit 0 is passed on.
HRESULT CPrimoCdrDataWriter::GetDiscInfo2(uint32_t dwUnitId, uint32_t* pdwMediaType, uint32_t* pdwFlags) noexcept
{
    return Run([&] {
        const CPrimoUnit& u = Unit(dwUnitId);
        Put(pdwMediaType, RowOf(u.physicalType).kind);
        Put(pdwFlags, u.discFlags & 1);
        return S_OK;
    });
}

HRESULT CPrimoCdrDataWriter::GetDiscSpeed(uint32_t dwUnitId, uint32_t dwRequestedSpeed100thX,
                                          uint32_t* pdwGottenSpeed100thX) noexcept
{
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        CUnitOpGuard guard(m_table, u);
        uint32_t gotten = 0;
        const uint32_t r = m_table.PrimoSDK_GetDiscSpeed(m_table.Handle(u), u.id, dwRequestedSpeed100thX, &gotten);
        u.lastResult = r;
        if (r != OK)
            return E_FAIL;
        Put(pdwGottenSpeed100thX, gotten);
        return S_OK;
    });
}

// Uses UnitByKey directly and not Unit, so that a letter without a drive is a normal answer,
// S_FALSE with id 0, instead of an exception. Only A to Z reach the lookup, which elsewhere in
// this file takes unit ids as well.
HRESULT CPrimoCdrDataWriter::GetUnitId(uint32_t dwDriveLetter, uint32_t* pdwUnitId) noexcept
{
    if (!pdwUnitId)
        return E_POINTER;
    if (dwDriveLetter >= 'a' && dwDriveLetter <= 'z')
        dwDriveLetter -= 32;
    if (dwDriveLetter < 'A' || dwDriveLetter > 'Z')
        return E_INVALIDARG;
    return Run([&] {
        const CPrimoUnit* u = m_table.UnitByKey(dwDriveLetter);
        *pdwUnitId = u ? u->id : 0;
        return u ? S_OK : S_FALSE;
    });
}

// ---- operations ----

HRESULT CPrimoCdrDataWriter::StartOperation(CPrimoUnit& u, EUnitOp op,
                                            const std::function<uint32_t(uint32_t handle)>& call)
{
    if (u.running != EUnitOp::Idle || u.compilation != ECompilation::None)
        return E_UNEXPECTED;
    CUnitOpGuard guard(m_table, u);
    // A unit last seen as not ready is turned away before the engine is asked, and its cached disc
    // data is dropped.
    if (u.lastResult == NOTREADY) {
        m_table.ForgetDisc(u);
        return E_UNEXPECTED;
    }
    const uint32_t r = call(m_table.Handle(u));
    u.lastResult = r;
    // RaiseEngine is relied on to throw. The running mark below must be set after the engine has
    // accepted the call, or a refused operation would block the unit as if it were at work.
    if (r != OK)
        CUnitTable::RaiseEngine(r);
    u.running = op;
    return S_OK;
}

HRESULT CPrimoCdrDataWriter::EraseMedium(uint32_t dwUnitId, int32_t bFullErase) noexcept
{
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        return StartOperation(u, EUnitOp::Erase, [&](uint32_t h) {
            return m_table.PrimoSDK_EraseMedium(h, u.id, bFullErase ? ERASEFULL : ERASEQUICK);
        });
    });
}

HRESULT CPrimoCdrDataWriter::FormatMedium(uint8_t byteDrive, ECdrFormattingMethod eFormattingMethod) noexcept
{
    // StartOperation would refuse a unit at work with E_UNEXPECTED, so running is tested first to
    // give CDR_E_BUSY. Method 1 is a quick erase and method 2 a full one.
    return MapCdrResult(Run([&] {
        CPrimoUnit& u = Drive(byteDrive);
        if (eFormattingMethod != 1 && eFormattingMethod != 2)
            return CDR_E_NOTSUPPORTED;
        if (u.running != EUnitOp::Idle)
            return CDR_E_BUSY;
        return StartOperation(u, EUnitOp::Erase, [&](uint32_t h) {
            return m_table.PrimoSDK_EraseMedium(h, u.id, eFormattingMethod == 2 ? ERASEFULL : ERASEQUICK);
        });
    }));
}

HRESULT CPrimoCdrDataWriter::WriteImageMV(uint32_t dwUnitId, const char* pszFileName, uint32_t dwFlags,
                                          uint32_t dwSpeed) noexcept
{
    if (!pszFileName)
        return E_POINTER;
    if (dwFlags != 1 && dwFlags != 2)
        return E_INVALIDARG;
    // Flag 1 writes and flag 2 makes a test run; the engine's own flags are not accepted from the
    // caller. BURNPROOF is added when the unit has underrun protection. The unit list given to the
    // engine ends with END_MARK, as in each multi-unit call here.
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        const uint32_t flags = (dwFlags == 1 ? WRITE : TEST) | (u.underrunProtection ? BURNPROOF : 0);
        return StartOperation(u, EUnitOp::WriteImageFile, [&](uint32_t h) {
            return m_table.PrimoSDK_WriteGI(h, {u.id, END_MARK}, pszFileName, flags, dwSpeed);
        });
    });
}

HRESULT CPrimoCdrDataWriter::ReadImage(uint32_t dwUnitId, const char* pszFileName) noexcept
{
    if (!pszFileName)
        return E_POINTER;
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        return StartOperation(u, EUnitOp::ReadImageFile, [&](uint32_t h) {
            return m_table.PrimoSDK_ReadGI(h, {u.id, END_MARK}, pszFileName, COPYPREGAP);
        });
    });
}

HRESULT CPrimoCdrDataWriter::ExtractAudioTrack(uint32_t dwUnitId, uint32_t dwNum, const char* pszFile,
                                               uint32_t* pdwSize) noexcept
{
    if (!pszFile || !pdwSize)
        return E_POINTER;
    if (dwNum == 0)
        return E_INVALIDARG;
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        // The engine is given the caller's own pdwSize and not a local, since StartOperation
        // returns nothing but a result.
        return StartOperation(u, EUnitOp::Extract, [&](uint32_t h) {
            return m_table.PrimoSDK_ExtractAudioTrack(h, u.id, dwNum, pszFile, pdwSize);
        });
    });
}

HRESULT CPrimoCdrDataWriter::GetRunningStatusMV(uint32_t dwUnitId, uint32_t* pdwCurSector,
                                                uint32_t* pdwTotSector) noexcept
{
    if (!pdwCurSector || !pdwTotSector)
        return E_POINTER;
    // StatusStep asks the engine and leaves its answer in lastResult, which is read after
    // TableCloseOut has had its turn. The sector counts are cleared first so that they are defined
    // even if the step does not fill them. A failed operation is reported through the result; it
    // is not thrown.
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        *pdwCurSector = *pdwTotSector = 0;
        m_table.StatusStep(u, GETSTATUS, pdwCurSector, pdwTotSector);
        m_table.TableCloseOut(u);
        switch (u.lastResult) {
        case OK: return S_OK;
        case RUNNING: return PCDR_S_RUNNING;
        case USERABORT: return PCDR_S_USERABORT;
        case FILEERROR: return PCDR_E_FILEERROR;
        default: return PCDR_E_FAILED;
        }
    });
}

// Works like GetRunningStatusMV but asks for an abort. USERABORT is the expected outcome and maps
// to a success-style result of its own, and a file error is not told apart from other failures.
HRESULT CPrimoCdrDataWriter::Abort(uint32_t dwUnitId) noexcept
{
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        m_table.StatusStep(u, ABORT, nullptr, nullptr);
        m_table.TableCloseOut(u);
        switch (u.lastResult) {
        case OK: return S_OK;
        case RUNNING: return PCDR_S_RUNNING;
        case USERABORT: return PCDR_S_USERABORT;
        default: return PCDR_E_FAILED;
        }
    });
}

HRESULT CPrimoCdrDataWriter::GetRunningStatus(uint8_t byteDrive, uint64_t* pulCurrentBytes,
                                              uint64_t* pulTotalBytes) noexcept
{
    if (!pulCurrentBytes || !pulTotalBytes)
        return E_POINTER;
    // While the engine runs but has no total yet, CDR_S_NOTOTAL is returned and the byte counts
    // stay untouched. Otherwise sectors are turned into bytes in 64 bits, since 3000000 sectors
    // are already 6144000000 bytes. Unlike GetRunningStatusMV, this call does not go on to
    // TableCloseOut.
    return MapCdrResult(Run([&] {
        CPrimoUnit& u = Drive(byteDrive);
        uint32_t cur = 0, tot = 0;
        m_table.StatusStep(u, GETSTATUS, &cur, &tot);
        if (u.lastResult == RUNNING && tot == 0)
            return CDR_S_NOTOTAL;
        *pulCurrentBytes = cur * 2048ull;
        *pulTotalBytes = tot * 2048ull;
        return u.lastResult == OK ? S_OK : MapCdrResult(EngineFailure(u.lastResult));
    }));
}

HRESULT CPrimoCdrDataWriter::AbortWriting(uint8_t byteDrive) noexcept
{
    return MapCdrResult(Run([&] {
        CPrimoUnit& u = Drive(byteDrive);
        m_table.StatusStep(u, ABORT, nullptr, nullptr);
        return u.lastResult == OK ? S_OK : MapCdrResult(EngineFailure(u.lastResult));
    }));
}

HRESULT CPrimoCdrDataWriter::MoveMedium(uint32_t dwUnitId, int32_t bEject) noexcept
{
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        CUnitOpGuard guard(m_table, u);
        const uint32_t r = m_table.PrimoSDK_MoveMedium(m_table.Handle(u), u.id, bEject ? OPENTRAYEJECT : CLOSETRAY);
        u.lastResult = r;
        if (r != OK)
            CUnitTable::RaiseEngine(r);
        return S_OK;
    });
}

// A drive at work is refused with CDR_E_BUSY before the tray is touched. After that the call
// returns S_OK, and the engine's answer is kept in lastResult; MoveMedium, by contrast, raises it.
HRESULT CPrimoCdrDataWriter::EjectMedium(uint8_t byteDrive) noexcept
{
    return MapCdrResult(Run([&] {
        CPrimoUnit& u = Drive(byteDrive);
        if (u.running != EUnitOp::Idle)
            return CDR_E_BUSY;
        CUnitOpGuard guard(m_table, u);
        u.lastResult = m_table.PrimoSDK_MoveMedium(m_table.Handle(u), u.id, OPENTRAYEJECT);
        return S_OK;
    }));
}

HRESULT CPrimoCdrDataWriter::GetUnitStatus(uint32_t dwUnitId, uint32_t* pdwCommand, uint32_t* pdwSense,
                                           uint32_t* pdwASC, uint32_t* pdwASCQ) noexcept
{
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        CUnitOpGuard guard(m_table, u);
        // The four values go into a local array first, and a failed query raises before they are
        // copied, so the caller's variables change on success alone.
        uint32_t v[4] = {};
        const uint32_t r = m_table.PrimoSDK_UnitStatus(m_table.Handle(u), u.id, &v[0], &v[1], &v[2], &v[3]);
        u.lastResult = r;
        if (r != OK)
            CUnitTable::RaiseEngine(r);
        Put(pdwCommand, v[0]);
        Put(pdwSense, v[1]);
        Put(pdwASC, v[2]);
        Put(pdwASCQ, v[3]);
        return S_OK;
    });
}

HRESULT CPrimoCdrDataWriter::GetDriveStatus(uint8_t byteDrive, uint32_t* pulCommand, uint32_t* pulSense,
                                            uint32_t* pulASC, uint32_t* pulASCQ) noexcept
{
    // Unlike GetUnitStatus, the four values are copied out before the result is looked at, so the
    // caller also receives them when the query fails. They start at zero in case the engine leaves
    // them unset.
    return MapCdrResult(Run([&] {
        CPrimoUnit& u = Drive(byteDrive);
        CUnitOpGuard guard(m_table, u);
        uint32_t v[4] = {};
        const uint32_t r = m_table.PrimoSDK_UnitStatus(m_table.Handle(u), u.id, &v[0], &v[1], &v[2], &v[3]);
        u.lastResult = r;
        Put(pulCommand, v[0]);
        Put(pulSense, v[1]);
        Put(pulASC, v[2]);
        Put(pulASCQ, v[3]);
        return r == OK ? S_OK : MapCdrResult(EngineFailure(r));
    }));
}

// Sends a raw command to the drive. A data buffer may be missing as long as its length is 0. The
// spans do not own the caller's buffers, and the sense pointers go straight to the wrapper, not
// through locals as in GetUnitStatus.
HRESULT CPrimoCdrDataWriter::DoCommand(uint32_t dwUnitId, uint32_t dwCmdLen, const uint8_t* pCmd, uint32_t dwDataLen,
                                       uint8_t* pData, uint32_t dwFlag, uint32_t dwTimeOut, uint32_t* pdwSense,
                                       uint32_t* pdwASC, uint32_t* pdwASCQ) noexcept
{
    if (!pCmd || dwCmdLen < 1 || (dwDataLen && !pData))
        return E_POINTER;
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        CUnitOpGuard guard(m_table, u);
        const uint32_t r = m_table.PrimoSDK_Command(m_table.Handle(u), u.id, {pCmd, dwCmdLen}, {pData, dwDataLen},
                                                    dwFlag, dwTimeOut, pdwSense, pdwASC, pdwASCQ);
        u.lastResult = r;
        if (r != OK)
            CUnitTable::RaiseEngine(r);
        return S_OK;
    });
}

// ---- drive blocking ----

HRESULT CPrimoCdrDataWriter::LockUnit(uint32_t dwUnitId, int32_t bForWrite) noexcept
{
    // The return value says just success or E_FAIL; the reason is kept in the table's
    // lastLockError. A refused lock can leave lastResult at OK, and E_FAIL is stored then, so that
    // the reason does not read as success.
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        if (m_table.LockCall(u, bForWrite != 0)) {
            m_table.lastLockError = S_OK;
            return S_OK;
        }
        m_table.lastLockError = u.lastResult == OK ? E_FAIL : EngineFailure(u.lastResult);
        return E_FAIL;
    });
}

// Unlocking an unknown unit succeeds, so clean-up code can call it without checking, but
// E_INVALIDARG is noted in lastLockError. This is why UnitByKey is used here and not Unit, which
// would throw.
HRESULT CPrimoCdrDataWriter::UnlockUnit(uint32_t dwUnitId, int32_t bHalf) noexcept
{
    return Run([&] {
        CPrimoUnit* u = m_table.UnitByKey(dwUnitId);
        if (!u) {
            m_table.lastLockError = E_INVALIDARG;
            return S_OK;
        }
        m_table.UnlockCall(*u, bHalf != 0);
        return S_OK;
    });
}

// Reads the count kept in the unit, with no call to the engine. Any count above zero means locked.
HRESULT CPrimoCdrDataWriter::IsUnitLocked(uint32_t dwUnitId, int32_t* pbLocked) noexcept
{
    if (!pbLocked)
        return E_POINTER;
    return Run([&] {
        *pbLocked = Unit(dwUnitId).lock.blockCount > 0 ? 1 : 0;
        return S_OK;
    });
}

// The letter-based form of LockUnit with bForWrite set. The unnamed text parameter is not used.
HRESULT CPrimoCdrDataWriter::LockMediumAccess(uint8_t byteDrive, const char16_t*) noexcept
{
    return MapCdrResult(Run([&] {
        CPrimoUnit& u = Drive(byteDrive);
        if (m_table.LockCall(u, true))
            return S_OK;
        m_table.lastLockError = u.lastResult == OK ? E_FAIL : EngineFailure(u.lastResult);
        return E_FAIL;
    }));
}

HRESULT CPrimoCdrDataWriter::UnlockMediumAccess(uint8_t byteDrive, const char16_t*) noexcept
{
    return MapCdrResult(Run([&] {
        m_table.UnlockCall(Drive(byteDrive), true);
        return S_OK;
    }));
}

HRESULT CPrimoCdrDataWriter::LockMediumRemoval(uint8_t, const char16_t*) noexcept
{
    return S_OK;
}

// Unlocks with the half argument false, while UnlockMediumAccess passes true; these match
// UnlockUnit with bHalf 0 and 1.
HRESULT CPrimoCdrDataWriter::UnlockMediumRemoval(uint8_t byteDrive, const char16_t*) noexcept
{
    return MapCdrResult(Run([&] {
        m_table.UnlockCall(Drive(byteDrive), false);
        return S_OK;
    }));
}

// ---- audio ----

HRESULT CPrimoCdrDataWriter::NewAudio() noexcept
{
    // The compilation lives in the table and not in a unit, so one collection serves all drives
    // and a new start throws away the previous one. There is one text block per code page, which
    // SetCdText relies on when it uses a page's position as an index into cdText.
    return Run([&] {
        m_table.audioTracks.clear();
        m_table.cdText.assign(m_table.codePages.size(), CCdTextBlock{});
        m_table.compilation = ECompilation::Audio;
        return S_OK;
    });
}

HRESULT CPrimoCdrDataWriter::AddAudio(const char* pszFile, uint32_t dwPreGap, uint32_t) noexcept
{
    if (!pszFile)
        return E_POINTER;
    // Just the path and gap are stored. The file is not opened or checked here, so a missing file
    // first shows up when WriteAudio passes it to the engine.
    return Run([&] {
        if (m_table.compilation != ECompilation::Audio)
            return E_FAIL;
        m_table.audioTracks.push_back({pszFile, dwPreGap});
        return S_OK;
    });
}

// Stores one line of text per entry for one code page and one pack type, 0 or 1. Lines are split
// at '\n' and kept with "\r\n", so "A\nB" becomes "A\r\nB\r\n" with a line count of 2. An empty
// line in the middle counts; a final '\n' does not add another.
HRESULT CPrimoCdrDataWriter::SetCdText(int32_t lCodePageOnCD, int32_t lPackType, int32_t lTextLength,
                                       const char* pszTexts) noexcept
{
    if (!pszTexts || lTextLength < 1)
        return E_POINTER;
    return Run([&] {
        if (m_table.compilation != ECompilation::Audio)
            return E_FAIL;
        // The position of the page in codePages is also the index of its block in cdText. That
        // holds because NewAudio sized cdText to match, which is why the compilation state is
        // checked first.
        const auto page = std::find(m_table.codePages.begin(), m_table.codePages.end(),
                                    static_cast<uint32_t>(lCodePageOnCD));
        if (page == m_table.codePages.end() || (lPackType != 0 && lPackType != 1))
            return E_INVALIDARG;
        CCdTextList& list =
            m_table.cdText[static_cast<size_t>(page - m_table.codePages.begin())].lists[static_cast<size_t>(lPackType)];
        // A second call for the same page and type replaces the earlier text and does not add to
        // it.
        list = CCdTextList{};
        // Read at most the given length: the text need not carry its zero inside it.
        const std::string_view all(pszTexts, strnlen(pszTexts, static_cast<size_t>(lTextLength)));
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find('\n', pos);
            if (end == std::string_view::npos)
                end = all.size();
            const std::string_view line = all.substr(pos, end - pos);
            // Characters below 32 are refused, and that includes '\r', so the input must separate
            // its lines with '\n' alone. The character is taken as unsigned, since bytes of 128
            // and above would otherwise be negative on some platforms and be refused as well.
            for (unsigned char c : line)
                if (c < 32)
                    return E_INVALIDARG;
            // The 3 covers the two line-end characters and one spare byte. WriteAudio uses the
            // same margin when it adds blank lines.
            if (list.text.size() + line.size() + 3 > CCdTextList::kCapacity)
                return E_INVALIDARG;
            list.text.append(line);
            list.text.append("\r\n");
            ++list.lines;
            pos = end + 1;
        }
        return S_OK;
    });
}

HRESULT CPrimoCdrDataWriter::GetSupportedCDTextCodePages(int32_t* plCount, int32_t** ppalCodePages) noexcept
{
    if (!plCount || !ppalCodePages)
        return E_POINTER;
    *ppalCodePages = nullptr;
    return Run([&] {
        *ppalCodePages = CopyOut<int32_t>(m_table.codePages);
        *plCount = static_cast<int32_t>(m_table.codePages.size());
        return S_OK;
    });
}

HRESULT CPrimoCdrDataWriter::IsSupportedCDTextCodePage(int32_t lCodePage) noexcept
{
    return Run([&] {
        return std::find(m_table.codePages.begin(), m_table.codePages.end(), static_cast<uint32_t>(lCodePage)) !=
                       m_table.codePages.end()
                   ? S_OK
                   : S_FALSE;
    });
}

HRESULT CPrimoCdrDataWriter::GetOneCDTextMaxLength(int32_t* plMaxLength, int32_t lCategoryID) noexcept
{
    if (!plMaxLength)
        return E_POINTER;
    // Categories 0 and 1 are the pack types that SetCdText accepts. For any other the answer is
    // S_FALSE and the out value is not written.
    if (lCategoryID != 0 && lCategoryID != 1)
        return S_FALSE;
    *plMaxLength = 256;
    return S_OK;
}

// Ends the audio compilation: first the unit's work is aborted and closed, then the shared tracks
// and texts are cleared. An unknown unit throws at the lookup, before the clearing, so the
// collected tracks survive.
HRESULT CPrimoCdrDataWriter::CloseAudio(uint32_t dwUnitId) noexcept
{
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        m_table.AbortAndClose(u);
        m_table.audioTracks.clear();
        m_table.cdText.assign(m_table.codePages.size(), CCdTextBlock{});
        m_table.compilation = ECompilation::None;
        return S_OK;
    });
}

// Plays the collected tracks into the engine and starts the write: open an audio compilation on
// the unit, add the tracks, add the texts if asked for, then write. It returns once the write has
// started. The collection in the table is not cleared here.
HRESULT CPrimoCdrDataWriter::WriteAudio(uint32_t dwUnitId, uint32_t dwFlags, uint32_t dwSpeed, int32_t bCDText) noexcept
{
    // Flags other than 1 and 2 end the compilation before the call fails with E_INVALIDARG;
    // another failure while closing is returned in its place. This happens before Run because
    // CloseAudio takes the table lock itself.
    if (dwFlags != 1 && dwFlags != 2) {
        const HRESULT closed = CloseAudio(dwUnitId);
        return closed == E_INVALIDARG || SUCCEEDED(closed) ? E_INVALIDARG : closed;
    }
    return Run([&] {
        if (m_table.compilation != ECompilation::Audio || m_table.audioTracks.empty())
            return E_FAIL;
        CPrimoUnit& u = Unit(dwUnitId);
        CUnitOpGuard guard(m_table, u);
        if (u.running != EUnitOp::Idle)
            return E_UNEXPECTED;
        // Tries at most twice. Leftovers on the unit are closed before each try; after the first
        // failure it waits through Sleep(1000), and after the second it gives up with E_FAIL.
        for (int attempt = 0;; ++attempt) {
            m_table.CloseUnitCompilation(u);
            const uint32_t r = m_table.PrimoSDK_NewAudio(m_table.Handle(u), {u.id, END_MARK});
            u.lastResult = r;
            if (r == OK)
                break;
            if (attempt == 1)
                return E_FAIL;
            m_table.Clock().Sleep(1000);
        }
        // Marked as soon as the engine has opened the compilation. If a later step fails, the mark
        // stays, which makes StartOperation refuse the unit until the compilation is closed.
        u.compilation = ECompilation::Audio;
        for (const CAudioTrack& t : m_table.audioTracks) {
            uint32_t size = 0;
            const uint32_t r = m_table.PrimoSDK_AddAudioTrack(u.handle, t.path, t.preGap, &size);
            u.lastResult = r;
            if (r != OK)
                return E_FAIL;
        }
        if (bCDText) {
            // Each list needs one line for the disc and one per track: three tracks need 4 lines,
            // so a list with 2 gets two blank ones, and a list with 5 is refused. The padding goes
            // into a copy, so the stored texts stay as SetCdText left them.
            const uint32_t lines = static_cast<uint32_t>(m_table.audioTracks.size() + 1);
            std::vector<CCdTextBlock> padded = m_table.cdText;
            for (CCdTextBlock& block : padded)
                for (CCdTextList& list : block.lists) {
                    if (list.lines > lines)
                        return E_FAIL;
                    while (list.lines < lines) {
                        if (list.text.size() + 3 > CCdTextList::kCapacity)
                            return E_FAIL;
                        list.text += "\r\n";
                        ++list.lines;
                    }
                }
            uint32_t r;
            // The order of codePages matters: with more than one page, the first is passed as the
            // Japanese text and the second as the European one, and the engine call takes the
            // European set first. The third list cannot be filled through SetCdText, so it holds
            // just blank lines.
            if (m_table.codePages.size() > 1) {
                const std::string jp[3] = {padded[0].lists[0].text, padded[0].lists[1].text, padded[0].lists[2].text};
                const std::string eu[3] = {padded[1].lists[0].text, padded[1].lists[1].text, padded[1].lists[2].text};
                r = m_table.PrimoSDK_AddCDTextEJ(u.handle, 0, eu, jp);
            } else {
                r = m_table.PrimoSDK_AddCDText(u.handle, 0, padded[0].lists[0].text, padded[0].lists[1].text,
                                               padded[0].lists[2].text);
            }
            u.lastResult = r;
            if (r != OK)
                return E_FAIL;
        }
        // An audio disc is closed by the write in each case, in a test run as well.
        const uint32_t flags =
            (dwFlags == 1 ? WRITE : TEST) | CLOSEDISC | (u.underrunProtection ? BURNPROOF : 0);
        if (u.running != EUnitOp::Idle || u.compilation != ECompilation::Audio)
            return E_FAIL;
        const uint32_t r = m_table.PrimoSDK_WriteAudio(u.handle, flags, dwSpeed);
        u.lastResult = r;
        if (r != OK)
            return E_FAIL;
        u.running = EUnitOp::WriteAudio;
        return S_OK;
    });
}

// ---- data ----

HRESULT CPrimoCdrDataWriter::NewDataImage() noexcept
{
    // The folder tree belongs to the table and not to a unit, so starting a new image discards the
    // previous collection. The unit is chosen later, in WriteDataImage.
    return Run([&] {
        m_table.tree.Clear();
        m_table.compilation = ECompilation::Data;
        return S_OK;
    });
}

HRESULT CPrimoCdrDataWriter::CloseDataImage(uint32_t dwUnitId) noexcept
{
    return Run([&] {
        CPrimoUnit& u = Unit(dwUnitId);
        m_table.AbortAndClose(u);
        m_table.tree.Clear();
        m_table.compilation = ECompilation::None;
        return S_OK;
    });
}

// Adds a folder to the collected tree; the engine does not see it yet. The path must begin with a
// backslash, which is removed, and gets one at the end if it lacks it: "\Music" is added as
// "Music\". A null item tells the tree that this is a folder.
HRESULT CPrimoCdrDataWriter::AddFolderMV(const char* pszFolder) noexcept
{
    if (!pszFolder)
        return E_POINTER;
    return Run([&] {
        if (pszFolder[0] != '\\' || m_table.compilation != ECompilation::Data)
            return E_FAIL;
        std::string path = pszFolder + 1;
        if (path.empty() || path.back() != '\\')
            path += '\\';
        const uint32_t r = m_table.tree.Add(path, nullptr);
        return (r & CImageFolder::kComponentIsFile) ? PCDR_E_COMPONENTISFILE : S_OK;
    });
}

HRESULT CPrimoCdrDataWriter::AddFileMV(const char* pszCDFile, const char* pszSourceFile) noexcept
{
    if (!pszCDFile || !pszSourceFile)
        return E_POINTER;
    return Run([&] {
        if (pszCDFile[0] != '\\')
            return E_FAIL;
        // The source must be a regular file, or a link to one, since stat follows links. Its size
        // is recorded now and its content is not read.
        struct stat st{};
        if (::stat(pszSourceFile, &st) != 0 || !S_ISREG(st.st_mode))
            return PCDR_E_NOSOURCE;
        if (m_table.compilation != ECompilation::Data)
            return E_FAIL;
        CImageItem item{{}, pszSourceFile, static_cast<uint64_t>(st.st_size)};
        // Add answers with flag bits, so more than one reason may be set. A name already used by a
        // folder is reported ahead of a path that runs through a file.
        const uint32_t r = m_table.tree.Add(pszCDFile + 1, &item);
        if (r & CImageFolder::kNameIsFolder)
            return PCDR_E_NAMEISFOLDER;
        if (r & CImageFolder::kComponentIsFile)
            return PCDR_E_COMPONENTISFILE;
        return S_OK;
    });
}

// Opens a data compilation on the unit, replacing any that is still open. Problems are thrown, not
// returned, and lastResult keeps the engine's code. Setting compilation to Data is what later
// allows AddFolder, AddFile and WriteEngineImage. Both callers create the CUnitOpGuard before they
// call.
void CPrimoCdrDataWriter::OpenEngineImage(CPrimoUnit& u, const std::string& volume, uint32_t trackToLoad,
                                          uint32_t flags, uint32_t swapThreshold, const std::string& tempFolder)
{
    if (u.running != EUnitOp::Idle)
        throw CCommonException(E_UNEXPECTED);
    m_table.CloseUnitCompilation(u);
    const uint32_t r = m_table.PrimoSDK_NewImage(m_table.Handle(u), {u.id, END_MARK}, volume, trackToLoad, flags,
                                                 swapThreshold, tempFolder);
    u.lastResult = r;
    if (r != OK)
        CUnitTable::RaiseEngine(r);
    u.compilation = ECompilation::Data;
}

// Starts writing the compilation that OpenEngineImage opened and adds BURNPROOF when the unit has
// underrun protection. running is set after the engine has accepted the write, so a refused write
// leaves the unit idle with its compilation still open.
void CPrimoCdrDataWriter::WriteEngineImage(CPrimoUnit& u, uint32_t flags, uint32_t speed, uint32_t* size)
{
    if (u.running != EUnitOp::Idle || u.compilation != ECompilation::Data)
        throw CCommonException(E_UNEXPECTED);
    const uint32_t r =
        m_table.PrimoSDK_WriteImage(m_table.Handle(u), flags | (u.underrunProtection ? BURNPROOF : 0), speed, size);
    u.lastResult = r;
    if (r != OK)
        CUnitTable::RaiseEngine(r);
    u.running = EUnitOp::WriteData;
}

// Builds the engine image from the collected tree in one go and starts writing it. The tree itself
// is not changed by this.
HRESULT CPrimoCdrDataWriter::WriteDataImage(uint32_t dwUnitId, const char* pszVolumeName, int32_t bTrackLoad,
                                            int32_t bClose, uint32_t dwFlags, uint32_t dwSpeed,
                                            uint32_t* pdwSize) noexcept
{
    if (!pszVolumeName || !pdwSize)
        return E_POINTER;
    // Other flags close the collected image and give E_FAIL, unless closing fails with something
    // other than E_INVALIDARG, which is then returned. As in WriteAudio, this is done before the
    // lock is taken.
    if (dwFlags != 1 && dwFlags != 2) {
        const HRESULT closed = CloseDataImage(dwUnitId);
        return FAILED(closed) && closed != E_INVALIDARG ? closed : E_FAIL;
    }
    return Run([&] {
        if (m_table.compilation != ECompilation::Data)
            return E_FAIL;
        CPrimoUnit& u = Unit(dwUnitId);
        CUnitOpGuard guard(m_table, u);
        uint32_t track = 0;
        // To continue a disc, the engine is told which track to load: normally the last one known,
        // so 3 for a disc with three tracks. Newer engine releases get track 1 for the rewritable
        // DVD types.
        if (bTrackLoad) {
            track = u.disc.tracks;
            if (m_table.EngineRelease() > 0x01010180u &&
                (u.physicalType == DVDRAM || u.physicalType == DVDRW || u.physicalType == DVDPRW))
                track = 1;
        }
        // The file system follows the loaded medium: 514 and 515 get Joliet names, the DVD types
        // listed get UDF, and anything else gets neither. Original file dates are kept in each
        // case.
        uint32_t fs;
        switch (u.physicalType) {
        case 514: case 515: fs = MODE1 | ORIGDATE | JOLIET; break;
        case 516: case 518: case 519: case 521: case 528: case 532: case 533: fs = MODE1 | ORIGDATE | UDF; break;
        default: fs = MODE1 | ORIGDATE; break;
        }
        if (bClose)
            fs |= CLOSEDISC;
        try {
            OpenEngineImage(u, pszVolumeName, track, fs, 0, std::filesystem::temp_directory_path().string());
            // Walks the tree depth first. The files of a folder go before its subfolders, and each
            // subfolder is added before its own content. The prefix ends with a backslash, so
            // "Music\" and "a.wav" make "\Music\a.wav".
            struct Walk {
                CUnitTable& table;
                uint32_t handle;
                void Folder(const CImageFolder& folder, const std::string& prefix)
                {
                    for (const CImageItem& f : folder.Files())
                        if (table.PrimoSDK_AddFile(handle, "\\" + prefix + f.name, f.sourcePath) != OK)
                            throw CCommonException(E_FAIL);
                    for (const auto& sub : folder.Folders()) {
                        const std::string next = prefix + sub->Name() + "\\";
                        if (table.PrimoSDK_AddFolder(handle, "\\" + next) != OK)
                            throw CCommonException(E_FAIL);
                        Folder(*sub, next);
                    }
                }
            } walk{m_table, u.handle};
            walk.Folder(m_table.tree, "");
            WriteEngineImage(u, dwFlags == 1 ? WRITE : TEST, dwSpeed, pdwSize);
        } catch (const CCommonException&) {
            return E_FAIL;
        }
        return S_OK;
    });
}

// A figure for the caller to respect: WriteDataImage hands the volume name over without measuring
// it.
HRESULT CPrimoCdrDataWriter::GetMaxVolumeNameLengthOnCD(int32_t* plMaxLength) noexcept
{
    if (!plMaxLength)
        return E_POINTER;
    *plMaxLength = 16;
    return S_OK;
}

HRESULT CPrimoCdrDataWriter::GetMaxFileNameLengthOnCD(int32_t* plMaxLength) noexcept
{
    if (!plMaxLength)
        return E_POINTER;
    *plMaxLength = 64;
    return S_OK;
}

// Begins the letter-based route, where the image is open in the engine from the start:
// CreateImage, then AddFolder and AddFile, then WriteImage and CloseImage. The shared tree plays
// no part in it. Each choice adds its flag bits, and an unsupported one returns CDR_E_NOTSUPPORTED
// before the engine has been called.
HRESULT CPrimoCdrDataWriter::CreateImage(uint8_t byteDrive, const char16_t* bstrVolumeName, int32_t bLoadWrittenData,
                                         ECdrWritingFormat eWritingFormat, ECdrWritingMode eWritingMode,
                                         ECdrWritingType eWritingType, ECdrWritingTempSize eWritingTempSize,
                                         const char16_t* bstrTempFolder, int32_t bCloseDisc) noexcept
{
    if (!bstrTempFolder)
        return E_POINTER;
    return MapCdrResult(Run([&] {
        CPrimoUnit& u = Drive(byteDrive);
        if (u.running != EUnitOp::Idle)
            return CDR_E_BUSY;
        uint32_t flags;
        switch (eWritingFormat) {
        case 1: flags = 0x2100; break;
        case 8: flags = 0x2200; break;
        case 32: return CDR_E_NOTSUPPORTED; // this system cannot make UDF images
        default: return CDR_E_NOTSUPPORTED;
        }
        switch (eWritingMode) {
        case 1: flags |= MODE1; break;
        case 2: flags |= MODE2; break;
        default: return CDR_E_NOTSUPPORTED;
        }
        switch (eWritingType) {
        case 1: flags |= TAO; break;
        case 2: flags |= SAO; break;
        default: return CDR_E_NOTSUPPORTED;
        }
        uint32_t swap;
        switch (eWritingTempSize) {
        case 1: swap = 0; break;
        case 2: swap = 256; break;
        case 4: swap = 0xFFFFFFFFu; break;
        default: return CDR_E_NOTSUPPORTED;
        }
        if (bCloseDisc)
            flags |= CLOSEDISC;
        uint32_t track = 0;
        if (bLoadWrittenData) {
            m_table.RefreshDiscIfOld(u);
            if (u.disc.tracks > 0) {
                // This guard ends with its block, before the one below is made, so the two do not
                // overlap on the same unit.
                CUnitOpGuard guard(m_table, u);
                uint32_t session = 0, type, gap, start, length;
                const uint32_t r = m_table.PrimoSDK_TrackInfo(m_table.Handle(u), u.id, u.disc.tracks, &session, &type,
                                                              &gap, &start, &length);
                u.lastResult = r;
                if (r != OK)
                    CUnitTable::RaiseEngine(r);
                track = session;
            }
        }
        CUnitOpGuard guard(m_table, u);
        OpenEngineImage(u, Utf8(bstrVolumeName), track, flags, swap, Utf8(bstrTempFolder));
        return S_OK;
    }));
}

HRESULT CPrimoCdrDataWriter::CloseImage(uint8_t byteDrive) noexcept
{
    // USERABORT counts as success, because closing aborts a write that is still going on. Any
    // other code left in lastResult is raised.
    return MapCdrResult(Run([&] {
        CPrimoUnit& u = Drive(byteDrive);
        m_table.AbortAndClose(u);
        if (u.lastResult != OK && u.lastResult != USERABORT)
            CUnitTable::RaiseEngine(u.lastResult);
        return S_OK;
    }));
}

HRESULT CPrimoCdrDataWriter::AddFolder(uint8_t byteDrive, const char16_t* bstrFolder) noexcept
{
    if (!bstrFolder)
        return E_POINTER;
    // Works only between CreateImage and WriteImage: the unit must hold an open data compilation
    // and be idle. The folder goes to the engine as given, without the backslash handling of
    // AddFolderMV.
    return MapCdrResult(Run([&] {
        CPrimoUnit& u = Drive(byteDrive);
        if (u.running != EUnitOp::Idle || u.compilation != ECompilation::Data)
            return E_UNEXPECTED;
        const uint32_t r = m_table.PrimoSDK_AddFolder(m_table.Handle(u), Utf8(bstrFolder));
        u.lastResult = r;
        if (r != OK)
            CUnitTable::RaiseEngine(r);
        return S_OK;
    }));
}

HRESULT CPrimoCdrDataWriter::AddFile(uint8_t byteDrive, const char16_t* bstrDstFile,
                                     const char16_t* bstrSrcFile) noexcept
{
    if (!bstrDstFile || !bstrSrcFile)
        return E_POINTER;
    // Needs the same state as AddFolder. The source is not checked beforehand as AddFileMV does; a
    // file the engine cannot use comes back as its error.
    return MapCdrResult(Run([&] {
        CPrimoUnit& u = Drive(byteDrive);
        if (u.running != EUnitOp::Idle || u.compilation != ECompilation::Data)
            return E_UNEXPECTED;
        const uint32_t r = m_table.PrimoSDK_AddFile(m_table.Handle(u), Utf8(bstrDstFile), Utf8(bstrSrcFile));
        u.lastResult = r;
        if (r != OK)
            CUnitTable::RaiseEngine(r);
        return S_OK;
    }));
}

HRESULT CPrimoCdrDataWriter::WriteImage(uint8_t byteDrive, ECdrWritingMethod eWritingMethod, int32_t lWritingSpeed,
                                        uint32_t* pulActualSize) noexcept
{
    if (!pulActualSize)
        return E_POINTER;
    return MapCdrResult(Run([&] {
        CPrimoUnit& u = Drive(byteDrive);
        uint32_t flags;
        // Methods 2 and 8 are methods 1 and 4 with bit 0x80 added: 0x10 becomes 0x90 and 0x20
        // becomes 0xA0.
        switch (eWritingMethod) {
        case 1: flags = 0x10; break;
        case 2: flags = 0x90; break;
        case 4: flags = 0x20; break;
        case 8: flags = 0xA0; break;
        default: return CDR_E_NOTSUPPORTED;
        }
        // The values -1 to -4 stand for the engine's named speeds, so -4 becomes SPEED_MAX. Any
        // other number is passed on as it is, without scaling.
        uint32_t speed = static_cast<uint32_t>(lWritingSpeed);
        switch (lWritingSpeed) {
        case -4: speed = SPEED_MAX; break;
        case -3: speed = SPEED_MEDIUM; break;
        case -2: speed = SPEED_MIN; break;
        case -1: speed = SPEED_BEST; break;
        default: break;
        }
        CUnitOpGuard guard(m_table, u);
        WriteEngineImage(u, flags, speed, pulActualSize);
        return S_OK;
    }));
}
