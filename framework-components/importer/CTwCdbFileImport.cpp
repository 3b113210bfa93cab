/*
 * Registers media files and folders as entries of the content database, and updates, renames and
 * deletes those entries. CollectItemProperties turns a path into numbered properties, SearchByPath
 * finds the entries that already exist, and the operations write through m_db. OpenDB must come
 * first, as it finds the two subroots: index 0 holds the main entries, index 1 mirrors of kind
 * 100. The operations hold m_objectLock throughout, leave details with SetError and end in Finish.
 * m_dbLock protects the database's current result set, m_fwLock the calls into the media
 * framework.
 */
#include "framework-components/importer/CTwCdbFileImport.h"
#include "framework-components/importer/ThumbnailConverter.h"

#include "platform/com/ModuleLoader.h"
#include "platform/com/TaskMemory.h"
#include "platform/ipc/IpcFolders.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

namespace twcdbimport {
namespace {

using platform::RegistryHive;
using platform::RegistryKey;

constexpr HRESULT E_PENDING_LOAD = static_cast<HRESULT>(0x8000000Au);
constexpr const char* kDefaultKey =
    "SOFTWARE\\Quenvar Corporation\\Pelk Entertainment Platform\\1.0\\TwFwImport\\Default";
constexpr const char* kSystemKey = "SOFTWARE\\Quenvar Corporation\\Pelk Entertainment\\1.0\\System";
// The fields SearchByPath fetches for a row: -1 id, -2 kind, 203 owner, 102 and 103 the flags that
// forbid update and delete, 143 the loading flag, 504 thumbnail path and 500 file path. A number
// dropped here leaves its field empty in each result.
constexpr int32_t kFetchIds[] = {-1, -2, 203, 102, 103, 143, 504, 500};
constexpr uint64_t kOpenRetryLimitMs = 10000;

// The interface a finished thumbnail converter answers.
constexpr platform::IID kThumbnailDoneIid{0xCA445BFA, 0x2BA7, 0x4212, {0x80, 0x7B, 0x68, 0x76, 0x05, 0xFD, 0xB1, 0xC3}};

// The whole text has to be a number: "403" gives 403, while "403a", an empty text and a value too
// large for int give 0.
int ToInt(const std::string& text)
{
    int n = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc{} && p == text.data() + text.size() ? n : 0;
}

// Leading digits, as a registry value name is read (no number: 0).
long LeadingNumber(const std::string& text)
{
    return std::strtol(text.c_str(), nullptr, 10);
}

// Unlike ToInt this accepts text after the digits. An empty text matches nothing, so an entry that
// lacks a flag counts as updatable, deletable and not loading.
bool ReadsAsNumber(const std::string& text, unsigned long expected)
{
    if (text.empty())
        return false;
    unsigned long n = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc{} && n == expected;
}

// Classes 1, 2 and 3 become kinds 100, 200 and 300; another class gives 0, a kind without
// rendition or secondary parent.
int MediaClassToKind(int cls)
{
    return cls >= 1 && cls <= 3 ? cls * 100 : 0;
}

// The kind of the child entry that CreateObjectIn adds below a content entry: 100 gives 102, 400
// gives 402. 0 means that no such child is made.
int RenditionKind(int kind)
{
    return kind == 100 || kind == 200 || kind == 300 || kind == 400 ? kind + 2 : 0;
}

// The kind of the second container an item belongs to besides its folder: 100 gives 103, 300 gives
// 303. A folder, 403, has folders as parents and so maps to itself; 0 means none.
int SecondaryParentKind(int kind)
{
    if (kind == 100 || kind == 200 || kind == 300)
        return kind + 3;
    return kind == 403 ? 403 : 0;
}

// "/music/a.dsf" gives "/music"; a path without a slash gives an empty text.
std::string Folder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string LastComponent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TimeText(time_t t)
{
    // Local time without a zone mark. tm_year counts from 1900 and tm_mon from 0, so 104 and 0
    // print as 2004-01.
    struct tm local {};
    if (!localtime_r(&t, &local))
        return {};
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// isNull separates a value that has no text form, such as an empty variant or an interface, from a
// string that is merely empty; the returned text is empty for both.
std::string VariantText(const Variant& v, bool& isNull)
{
    isNull = false;
    if (const auto* b = v.Get<BStr>())
        return b->Utf8();
    if (const auto* i = v.Get<int32_t>())
        return std::to_string(*i);
    if (const auto* u = v.Get<uint32_t>())
        return std::to_string(*u);
    if (const auto* l = v.Get<int64_t>())
        return std::to_string(*l);
    if (const auto* d = v.Get<double>()) {
        char text[64];
        std::snprintf(text, sizeof text, "%.15g", *d);
        return text;
    }
    if (const auto* b = v.Get<bool>())
        return *b ? "True" : "False";
    isNull = true;
    return {};
}

int32_t Value32(const Variant& v)
{
    if (const auto* b = v.Get<BStr>())
        return ToInt(b->Utf8());
    return fwcomp::Int32Of(v);
}

// Only an empty variant and an empty string count as missing. A numeric 0 is a value and is kept
// by an unforced Put.
bool NotEmpty(const Variant& v)
{
    if (v.Type() == platform::VarType::Empty)
        return false;
    const auto* b = v.Get<BStr>();
    return !b || !b->Empty();
}

// The first field of an owner text: up to the first ":", a leading ":" skipped.
std::string OwnerField(std::string owner)
{
    // ":app:1" becomes "app:1" and then "app". Without a colon find returns npos, and substr then
    // takes the whole text.
    if (!owner.empty() && owner[0] == ':')
        owner.erase(0, 1);
    return owner.substr(0, owner.find(':'));
}

void DeleteFile(const std::string& path)
{
    // An empty path is ignored, so callers can pass a thumbnail name without checking that a
    // thumbnail was ever made.
    if (!path.empty())
        (void)::unlink(path.c_str());
}

std::string Text(const BStr* b)
{
    return b ? b->Utf8() : std::string();
}

std::string Cut(const std::string& text, size_t length)
{
    return text.size() > length ? text.substr(0, length) : text;
}

} // namespace

// ---- services and defaults ----

ImporterServices DefaultImporterServices()
{
    ImporterServices s;
    s.makeDatabase = [](ComPtr<ITwCdbDatabase>& out) {
        return platform::cdb::CreateContentDatabase(platform::cdb::DefaultDatabasePath(), ITwCdbDatabase::kIid,
                                                    out.PutVoid());
    };
    s.makeManager = [](ComPtr<ITwCsManager>& out) {
        // The address of this function tells the loader which module is meant, so the core library
        // is looked for beside this one.
        HRESULT hr = platform::CreateInstanceBesideModule(reinterpret_cast<const void*>(&DefaultImporterServices),
                                                           kTwCsCoreModule, CLSID_TwCsManager, nullptr, 1,
                                                           ITwCsManager::kIid, out.PutVoid());
        if (FAILED(hr))
            return hr;
        // A manager is of use only once opened. One that fails to open is released here, so that
        // EnsureManager makes a new one next time instead of finding a dead one.
        if (hr = out->Open(0, 4, 0, 0); FAILED(hr)) {
            out.Reset();
            return hr;
        }
        return RegisterThumbnailClass(out.Get());
    };
    s.clock = &platform::SystemClock();
    return s;
}

void CTwCdbDefaultTable::Load()
{
    // Block 0 takes the values of the key itself and serves all kinds; a numbered subkey fills the
    // block of the kind with that number. A missing key leaves the table empty, and the importer
    // then works without defaults.
    m_blocks.clear();
    RegistryKey def;
    if (FAILED(RegistryKey::Open(RegistryHive::LocalMachine, kDefaultKey, def)))
        return;
    auto readValues = [](const RegistryKey& key, long lowest, std::map<int, std::string>& into) {
        for (uint32_t i = 0;; ++i) {
            std::string name;
            char data[260];
            // EnumValue takes the buffer's capacity here and returns the data length in the same
            // variable, so it has to be set again on each pass.
            uint32_t size = sizeof data;
            uint32_t type = 0;
            const HRESULT hr = key.EnumValue(i, name, &type, data, &size);
            if (hr == platform::E_REG_NO_MORE_ITEMS)
                break;
            // A single unreadable, unnamed or non-string value is skipped, without giving up those
            // after it.
            if (FAILED(hr) || name.empty() || type != platform::REG_SZ)
                continue;
            const long id = LeadingNumber(name);
            // LeadingNumber gives 0 for a name without digits. Subkeys are read with a lowest id
            // of 1, which drops such names there.
            if (id < lowest || id >= kSlots)
                continue;
            // The text ends at its terminator, or at the data length if none was stored.
            into[static_cast<int>(id)] = std::string(data, strnlen(data, size));
        }
    };
    readValues(def, 0, m_blocks[0].second);
    for (uint32_t i = 0;; ++i) {
        std::string name;
        if (FAILED(def.EnumSubKey(i, name)))
            break;
        const long k = LeadingNumber(name);
        // 0 is taken by the general block, so this also drops subkeys whose name has no number.
        if (k < 1 || k >= kBlocks)
            continue;
        RegistryKey sub;
        if (FAILED(def.OpenSubKey(std::to_string(k), sub)))
            continue;
        auto& block = m_blocks[static_cast<int>(k)];
        block.first = name;
        readValues(sub, 1, block.second);
    }
}

// An empty default counts as none, so callers need only test the pointer. It points into the table
// and is valid until Load runs again.
const std::string* CTwCdbDefaultTable::Value(int block, int id) const
{
    const auto b = m_blocks.find(block);
    if (b == m_blocks.end())
        return nullptr;
    const auto v = b->second.second.find(id);
    return v == b->second.second.end() || v->second.empty() ? nullptr : &v->second;
}

const std::map<int, std::string>* CTwCdbDefaultTable::Block(int block) const
{
    const auto b = m_blocks.find(block);
    return b == m_blocks.end() ? nullptr : &b->second.second;
}

// ---- the object ----

CTwCdbFileImport::CTwCdbFileImport(ImporterServices services)
    : m_services(std::move(services)), m_clock(m_services.clock ? *m_services.clock : platform::SystemClock())
{
    // Neither service has to be available yet. A failure leaves the pointer null, and
    // EnsureDatabase or EnsureManager tries again when an operation needs it.
    m_defaults.Load();
    if (m_services.makeDatabase && FAILED(m_services.makeDatabase(m_db)))
        m_db.Reset();
    if (m_services.makeManager && FAILED(m_services.makeManager(m_manager)))
        m_manager.Reset();
}

HRESULT CTwCdbFileImport::QueryInterface(const platform::IID& iid, void** out) noexcept
{
    if (out != nullptr && iid == fwcomp::ITwCdbFileImport::kIid) {
        *out = static_cast<fwcomp::ITwCdbFileImport*>(this);
        AddRef();
        return S_OK;
    }
    return ComObject::QueryInterface(iid, out);
}

HRESULT CTwCdbFileImport::Make(platform::IUnknown* outer, const platform::IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    try {
        // The local pointer gives up its reference on return. A successful QueryInterface has by
        // then added the caller's; after a failed one the object is destroyed.
        auto importer = platform::MakeCom<CTwCdbFileImport>(DefaultImporterServices());
        return static_cast<fwcomp::ITwCdbFileImport2*>(importer.Get())->QueryInterface(iid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

void CTwCdbFileImport::SetError(HRESULT code, const char* message)
{
    m_errorCode = code;
    m_errorMessage = message;
}

void CTwCdbFileImport::ClearError()
{
    m_errorCode = S_OK;
    m_errorMessage.reset();
}

bool CTwCdbFileImport::EnsureDatabase()
{
    if (!m_db && m_services.makeDatabase && FAILED(m_services.makeDatabase(m_db)))
        m_db.Reset();
    return static_cast<bool>(m_db);
}

bool CTwCdbFileImport::EnsureManager()
{
    if (!m_manager && m_services.makeManager && FAILED(m_services.makeManager(m_manager)))
        m_manager.Reset();
    return static_cast<bool>(m_manager);
}

// The checks common to the operations, with the error text already set on failure. Delete and
// Rename work on database entries alone and pass needsManager as false, so they run without the
// media framework.
HRESULT CTwCdbFileImport::Preliminary(bool arguments, bool needsManager)
{
    if (!arguments) {
        SetError(E_UNEXPECTED, "Invalid argument.");
        return E_UNEXPECTED;
    }
    if (!EnsureDatabase()) {
        SetError(E_UNEXPECTED, "Failed to initialize database interface.");
        return E_UNEXPECTED;
    }
    if (needsManager && !EnsureManager()) {
        SetError(E_UNEXPECTED, "Failed to initialize csmanager interface.");
        return E_UNEXPECTED;
    }
    return S_OK;
}

// The actual code goes into *result, while the return value is just S_OK or S_FALSE:
// Finish(E_ABORT, result) stores E_ABORT and returns S_FALSE. Success wipes the recorded error;
// failure keeps it for GetLastError, so SetError belongs before this call.
HRESULT CTwCdbFileImport::Finish(HRESULT failure, int32_t* result)
{
    if (result)
        *result = SUCCEEDED(failure) ? 0 : failure;
    if (SUCCEEDED(failure)) {
        ClearError();
        return S_OK;
    }
    return S_FALSE;
}

HRESULT CTwCdbFileImport::OpenDB(int32_t dbScope, int32_t* result) noexcept
{
    std::lock_guard lock(m_objectLock);
    try {
        if (!EnsureDatabase()) {
            SetError(E_UNEXPECTED, "Failed to initialize database interface.");
            return Finish(E_UNEXPECTED, result);
        }
        // Scopes 1 and 2 are passed on; any other number means 3.
        const int32_t scope = dbScope == 1 || dbScope == 2 ? dbScope : 3;
        // A busy server is asked again every 100 ms, for at most 10 seconds.
        const uint64_t deadline = m_clock.NowMs() + kOpenRetryLimitMs;
        HRESULT hr = m_db->Open(scope, 0, 0);
        while (hr == platform::cdb::CDB_E_BUSY && m_clock.NowMs() < deadline) {
            m_clock.Sleep(100);
            hr = m_db->Open(scope, 0, 0);
        }
        if (FAILED(hr)) {
            if (hr == platform::cdb::CDB_E_INVALIDSCOPE) {
                SetError(hr, "Due to invalid database scope, failed to open database.");
                return Finish(E_INVALIDARG, result);
            }
            SetError(hr, "Failed to open database.");
            return Finish(E_FAIL, result);
        }
        BStr root;
        if (FAILED(m_db->GetRootId(&root))) {
            SetError(m_db->Close(), "Failed to get root IDs.");
            return Finish(E_FAIL, result);
        }
        std::vector<BStr> ids;
        if (hr = m_db->GetSubrootIds(&ids); FAILED(hr)) {
            SetError(hr, "Failed to get subroot IDs.");
            (void)m_db->Close();
            return Finish(E_FAIL, result);
        }
        // Rebuilt from nothing, so a subroot the database no longer has does not survive from an
        // earlier open.
        m_subroots = {};
        for (const BStr& id : ids) {
            int32_t flags = 0;
            if (FAILED(m_db->GetRootFlags(id, &flags)))
                continue;
            // Bit 0 is tested first, so flags of 3 make the main subroot. The second member is the
            // role by which FindFolderObjects picks subroots.
            if (flags & 1)
                m_subroots[0] = {id, 0};
            else if (flags & 2)
                m_subroots[1] = {id, 1};
        }
        return Finish(S_OK, result);
    } catch (...) {
        SetError(E_OUTOFMEMORY, "Failed to open database.");
        return Finish(E_FAIL, result);
    }
}

HRESULT CTwCdbFileImport::CloseDB(int32_t* result) noexcept
{
    std::lock_guard lock(m_objectLock);
    // Forgotten before the close is tried, so that even if it fails, searches find nothing and
    // imports stop at the missing first subroot.
    m_subroots = {};
    if (!EnsureDatabase()) {
        SetError(E_UNEXPECTED, "Failed to initialize database interface.");
        return Finish(E_UNEXPECTED, result);
    }
    if (HRESULT hr = m_db->Close(); FAILED(hr)) {
        SetError(hr, "Failed to close database.");
        return Finish(E_FAIL, result);
    }
    return Finish(S_OK, result);
}

// Reading the error also resets it: a second call gives S_OK and an empty message. Both outputs
// may be null.
HRESULT CTwCdbFileImport::GetLastError(int32_t* code, BStr* message, int32_t* result) noexcept
{
    std::lock_guard lock(m_objectLock);
    if (result)
        *result = 0;
    try {
        if (code)
            *code = m_errorCode;
        if (message)
            *message = m_errorMessage ? BStr::FromUtf8(*m_errorMessage) : BStr();
    } catch (...) {
    }
    m_errorCode = S_OK;
    m_errorMessage.reset();
    return S_OK;
}

HRESULT CTwCdbFileImport::SetContainerProperty(int32_t propCount, const int32_t* propId, const BStr* propValue,
                                               int32_t* result) noexcept
{
    std::lock_guard lock(m_objectLock);
    if (result)
        *result = 0;
    try {
        // The new list replaces the old one, and a count of 0 empties it. It stays for later
        // imports, where CreateSecondaryParent gives these values to the containers it makes.
        m_container.clear();
        for (int32_t i = 0; i < propCount && propId && propValue; ++i)
            m_container.emplace_back(propId[i], propValue[i]);
    } catch (...) {
    }
    return S_OK;
}

// Called by the converter while CreateThumbnail waits. The importing thread holds m_objectLock
// during that wait, so taking the lock here from another thread would stall both until the
// timeout. Any event ends the wait; whether the conversion worked is asked afterwards.
HRESULT CTwCdbFileImport::OnConvertEvent(const BStr&, int32_t, int32_t, const Variant&) noexcept
{
    m_completion.Set();
    return S_OK;
}

// ---- property lists ----

void CTwCdbFileImport::Put(WorkingList& list, int32_t id, const std::string& value, bool force)
{
    // Without force a value already present wins and just a missing or empty one is filled in.
    // Callers rely on this: the order of unforced calls is the order of priority. Adding an id may
    // move the list in memory, so references into it do not outlast the call.
    for (auto& [key, v] : list)
        if (key == id) {
            if (!force && NotEmpty(v))
                return;
            v = Variant(BStr::FromUtf8(value));
            return;
        }
    list.emplace_back(id, Variant(BStr::FromUtf8(value)));
}

// The same rule for finished records. The first value decides whether the property counts as
// filled, and a replacement drops the further values as well.
void CTwCdbFileImport::Put(RecordList& list, int32_t id, const std::string& value, bool force)
{
    for (auto& r : list)
        if (r.id == id) {
            if (!force && !r.values.empty() && !r.values[0].Empty())
                return;
            r.values = {BStr::FromUtf8(value)};
            return;
        }
    list.push_back({id, {BStr::FromUtf8(value)}});
}

// The last entry moves into the gap, so the order changes. A loop that removes while walking has
// to look at the same index again.
void CTwCdbFileImport::Remove(WorkingList& list, int32_t id)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].first == id) {
            list[i] = std::move(list.back());
            list.pop_back();
            return;
        }
}

void CTwCdbFileImport::Remove(RecordList& list, int32_t id)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id) {
            list[i] = std::move(list.back());
            list.pop_back();
            return;
        }
}

// Empties the variants as it goes, so the working list is of no use afterwards. A value without a
// text form becomes an empty text.
RecordList CTwCdbFileImport::ToRecords(WorkingList& list)
{
    RecordList records;
    records.reserve(list.size());
    for (auto& [id, v] : list) {
        bool isNull = false;
        const std::string text = VariantText(v, isNull);
        records.push_back({id, {BStr::FromUtf8(text)}});
        v.Clear();
    }
    return records;
}

// Changes records in place without adding any. The kind's default for 202 follows the kind; if the
// new kind has no such default, 202 keeps its value. Callers use it in pairs, to a temporary kind
// and back.
void CTwCdbFileImport::ChangeKind(RecordList& list, int kind) const
{
    for (auto& r : list) {
        if (r.id == platform::cdb::kPropKind)
            r.values = {BStr::FromUtf8(std::to_string(kind))};
        else if (r.id == 202 && kind >= 0 && kind < CTwCdbDefaultTable::kBlocks)
            if (const std::string* d = m_defaults.Value(kind, 202))
                r.values = {BStr::FromUtf8(*d)};
    }
}

void CTwCdbFileImport::PutKind(WorkingList& list, int kind, bool force) const
{
    Put(list, platform::cdb::kPropKind, std::to_string(kind), force);
    if (kind >= 0 && kind < CTwCdbDefaultTable::kBlocks)
        if (const std::string* d = m_defaults.Value(kind, 202))
            Put(list, 202, *d, force);
}

// A kind of 1 or more is taken as given and the file is not opened. Otherwise a directory becomes
// 403, and for a file the framework supplies the properties and the class that sets the kind. A
// failure returns without records, which the callers answer with E_INVALIDARG.
CTwCdbFileImport::Collected CTwCdbFileImport::CollectItemProperties(const std::string& path, const std::string& owner,
                                                                    int kind, const Described& described, const Props& props)
{
    Collected c;
    WorkingList list;
    // With an error code the directory test does not throw; a path that cannot be examined counts
    // as no directory and goes on to the framework.
    std::error_code ec;
    if (kind < 1 && std::filesystem::is_directory(path, ec)) {
        kind = 403;
        PutKind(list, kind, false);
    } else if (kind >= 1) {
        PutKind(list, kind, false);
    } else {
        kind = -1;
        std::unique_lock fw(m_fwLock);
        ComPtr<ITwCsMedia> media;
        HRESULT hr = m_manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, media.PutVoid());
        if (FAILED(hr)) {
            SetError(hr, "Failed to create empty twcsmedia descripter.");
            return c;
        }
        if (hr = media->PutProperty(twCsProp_FilePath, Variant(BStr::FromUtf8(path))); FAILED(hr)) {
            SetError(hr, "Failed to put property (filename) to twcsmedia.");
            return c;
        }
        for (int32_t i = 0; i < described.count && described.ids && described.values; ++i)
            if (hr = media->PutProperty(described.ids[i], described.values[i]); FAILED(hr)) {
                SetError(hr, "Failed to put a described property to twcsmedia.");
                return c;
            }
        // Our core finds the handler of a descriptor by its class kind: a file is
        // described as one unless the caller's description says otherwise.
        Variant given;
        if (FAILED(media->GetProperty(twCsProp_ClassKind, &given)))
            (void)media->PutProperty(twCsProp_ClassKind, Variant(int32_t{twCsKind_DsfFile}));
        ComPtr<ITwCsObject> object;
        if (hr = m_manager->GetObject(ITwCsMedia::kIid, media.Get(), ITwCsObject::kIid, object.PutVoid()); FAILED(hr)) {
            SetError(hr, "Failed to get twcsobject. Invalid content.");
            return c;
        }
        ComPtr<ITwCsItem> item;
        if (hr = object.As(item); FAILED(hr)) {
            SetError(hr, "Failed to query interface for twcsitem.");
            return c;
        }
        if (hr = object->OpenObject(1); FAILED(hr)) {
            SetError(hr, "Failed to open twcsobject.");
            return c;
        }
        int32_t count = 0;
        int32_t* ids = nullptr;
        Variant* values = nullptr;
        hr = item->GetAllProperties(&count, &ids, &values);
        // The arrays come from the callee and have to be freed here. They get their owners before
        // hr is looked at, so they are released on failure too; a negative count is treated as 0.
        platform::TaskArray<int32_t> idOwner(ids, static_cast<size_t>(std::max(count, 0)));
        platform::TaskArray<Variant> valueOwner(values, static_cast<size_t>(std::max(count, 0)));
        (void)object->CloseObject();
        // Looked at only now that the object is closed, so a failed read does not leave it open.
        if (FAILED(hr)) {
            SetError(hr, "Failed to get all properties by using twcsitem.");
            return c;
        }
        // The framework object is no longer needed, and CreateThumbnail, called in the loop below,
        // takes m_fwLock itself.
        fw.unlock();
        for (int32_t i = 0; i < count && ids && values; ++i)
            list.emplace_back(ids[i], std::move(values[i]));
        // The index moves on just for entries that stay, because Remove puts the last entry, not
        // yet examined, in the place of the removed one.
        for (size_t i = 0; i < list.size();) {
            const int32_t id = list[i].first;
            if (id == twCsProp_Category) {
                // The class decides the kind: 2 gives 200. If no category turns up, kind stays -1
                // and the callers refuse the file. The category itself is not stored.
                kind = MediaClassToKind(Value32(list[i].second));
                PutKind(list, kind, false);
                Remove(list, id);
                continue;
            }
            if (id == 11182) {
                std::string thumbnail;
                // A thumbnail is optional: if it cannot be made, the item simply has no 504.
                // c.thumbnail keeps the name so that a failing operation can delete the new file.
                // The source property goes in either case.
                if (SUCCEEDED(CreateThumbnail(path, kind, list[i].second, thumbnail))) {
                    c.thumbnail = thumbnail;
                    Put(list, 504, thumbnail, false);
                }
                Remove(list, id);
                continue;
            }
            const Variant& v = list[i].second;
            const BStr* b = v.Get<BStr>();
            // Leaves out what the database is not to hold: empty values, interfaces, blank texts
            // and ids from 10000 up. 11182 lies in that range, which is why it has to be handled
            // before this test.
            if (v.Type() == platform::VarType::Empty || v.Type() == platform::VarType::Unknown || id >= 10000 ||
                (b && (b->Empty() || IsBlankText(b->Utf8())))) {
                Remove(list, id);
                continue;
            }
            ++i;
        }
    }
    if (!list.empty()) {
        // Forced, so owner and caller values replace what the file says. The caller's come second
        // and may replace the owner too, but AddFileProperties afterwards forces 500 and 224 to
        // the real path.
        Put(list, 203, owner, true);
        for (int32_t i = 0; i < props.count && props.ids && props.values; ++i)
            Put(list, props.ids[i], props.values[i].Utf8(), true);
        AddFileProperties(path, kind, list);
        c.records = ToRecords(list);
    }
    c.kind = kind;
    return c;
}

void CTwCdbFileImport::AddFileProperties(const std::string& path, int kind, WorkingList& list) const
{
    // 142 is the sum of the 110 values, for kind 300 with 116 added. With 110 at 2000000 and 116
    // at 128000, kind 300 gets 2128000 and kind 100 gets 2000000. A sum of 0 writes nothing, and
    // an existing 142 stays.
    if (kind == 100 || kind == 300) {
        int64_t n = 0;
        for (const auto& [id, v] : list)
            if (id == 110 || (kind == 300 && id == 116))
                n += Value32(v);
        if (n > 0)
            Put(list, 142, std::to_string(static_cast<uint64_t>(n)), false);
    }
    // 500 holds the whole path and serves exact searches; 224 holds at most its first 254 bytes
    // and serves the searches for a folder's contents. Both have to change together, as Rename
    // does.
    Put(list, 500, path, true);
    Put(list, 224, Cut(path, 254), true);
    const size_t slash = path.rfind('/');
    const std::string title = LastComponent(path);
    const std::string folderName = slash == std::string::npos ? std::string() : LastComponent(path.substr(0, slash));
    // For kind 200 the file name always becomes the title; other kinds use it only if they have
    // none.
    Put(list, -3, title, kind == 200);
    // Folders and the containers 103, 203 and 303 carry no 216. Other items get the name of their
    // folder: "live" for "/music/live/a.dsf".
    if (kind == 403 || kind == 103 || kind == 203 || kind == 303)
        Remove(list, 216);
    else
        Put(list, 216, folderName, false);
    Remove(list, 215);
    // statx is used because it can report the creation time. Where the file system does not supply
    // it, the change time stands in. If the call fails, size and times are left out and the import
    // goes on.
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) == 0) {
        if (!S_ISDIR(st.stx_mode))
            Put(list, 400, std::to_string(st.stx_size), false);
        const time_t created = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_ctime.tv_sec;
        Put(list, 301, TimeText(created), false);
        Put(list, 303, TimeText(st.stx_atime.tv_sec), false);
        Put(list, 302, TimeText(st.stx_mtime.tv_sec), false);
    }
    // Values already present win over the generic defaults, and those over the kind's.
    auto putDefaults = [&](int block) {
        if (const auto* values = m_defaults.Block(block))
            for (const auto& [id, value] : *values)
                if (!value.empty())
                    Put(list, id, value, false);
    };
    putDefaults(0);
    if (kind > 0 && kind < CTwCdbDefaultTable::kBlocks)
        putDefaults(kind);
}

// ---- searches ----

int CTwCdbFileImport::SearchByPath(const std::string& path, const std::string* owner, bool exact, int subroot,
                                   Found& found)
{
    // Returns the number of rows, 0 for no match or a missing subroot, and -1 after a failed
    // search. The vectors in found have the same length, and index i means the same row in each.
    found = {};
    const Subroot& root = m_subroots[static_cast<size_t>(subroot)];
    if (!root.id || !m_db)
        return 0;
    // An exact search compares 500 with the path; otherwise 224 has to contain it, which reaches
    // the entries inside a folder. The path has to be normalised for the same mode by the caller.
    const std::string query =
        (exact ? std::to_string(500) + " = " : std::to_string(224) + " contains ") + QuoteForQuery(path);
    // Held until the last row is read, because Search, MoveFirst, GetValues and MoveNext share one
    // current result set; another query in between would replace it.
    std::lock_guard lock(m_dbLock);
    int32_t count = 0;
    const std::vector<int32_t> fetch(std::begin(kFetchIds), std::end(kFetchIds));
    if (HRESULT hr = m_db->Search(*root.id, BStr::FromUtf8(query), fetch, {-1}, {1}, &count); FAILED(hr)) {
        SetError(hr, "Failed to search content in database.");
        return -1;
    }
    if (count <= 0 || FAILED(m_db->MoveFirst()))
        return 0;
    int walked = 0;
    for (;;) {
        // A field without a value reads as an empty text, so each vector below still grows by one
        // per row.
        std::map<int32_t, std::string> values;
        for (const int32_t id : kFetchIds) {
            std::vector<BStr> v;
            if (SUCCEEDED(m_db->GetValues(id, &v)) && !v.empty())
                values[id] = v[0].Utf8();
        }
        found.ids.push_back(values[-1]);
        found.kinds.push_back(values[-2]);
        found.thumbnails.push_back(values[504]);
        found.paths.push_back(values[500]);
        // Only the first field of the owner is compared: ":app:1" matches "app:2". Without an
        // owner to compare nothing matches.
        found.ownerMatch.push_back(owner && OwnerField(values[203]) == OwnerField(*owner));
        found.notUpdatable.push_back(ReadsAsNumber(values[102], 0));
        found.notDeletable.push_back(ReadsAsNumber(values[103], 0));
        found.loading.push_back(ReadsAsNumber(values[143], 1));
        ++walked;
        if (FAILED(m_db->MoveNext()))
            break;
    }
    return walked;
}

// Looks for entries stored under the exact path of the folder that holds the item. There can be
// several, such as the folder's own 403 and a 103 container with the same path, so ids and kinds
// come back as parallel lists. -1 reports a failed search.
int CTwCdbFileImport::FindFolderObjects(const std::string& path, int role, std::vector<std::string>& ids,
                                        std::vector<std::string>& kinds)
{
    ids.clear();
    kinds.clear();
    const std::string folder = Folder(path);
    for (int s = 0; s < 2; ++s) {
        if (m_subroots[static_cast<size_t>(s)].role != role)
            continue;
        Found f;
        if (SearchByPath(folder, nullptr, true, s, f) < 0)
            return -1;
        ids.insert(ids.end(), f.ids.begin(), f.ids.end());
        kinds.insert(kinds.end(), f.kinds.begin(), f.kinds.end());
    }
    return static_cast<int>(ids.size());
}

// Gives the values an update is about to replace; UpdateObject takes them beside the new ones.
// Properties without a value are left out. False means the object could not be selected, while an
// empty list with true is a valid answer.
bool CTwCdbFileImport::ReadCurrentProperties(const std::string& id, const std::vector<int32_t>& ids, RecordList& out)
{
    out.clear();
    std::lock_guard lock(m_dbLock);
    int32_t count = 0;
    if (FAILED(m_db->SelectObject(BStr::FromUtf8(id), ids, &count)) || count < 1)
        return false;
    if (FAILED(m_db->MoveFirst()))
        return true;
    do {
        for (const int32_t p : ids) {
            std::vector<BStr> v;
            if (SUCCEEDED(m_db->GetValues(p, &v)) && !v.empty())
                out.push_back({p, std::move(v)});
        }
    } while (SUCCEEDED(m_db->MoveNext()));
    return true;
}

bool CTwCdbFileImport::FindParentObjects(const std::string& id,
                                         std::vector<std::pair<std::string, std::string>>& parents)
{
    parents.clear();
    std::lock_guard lock(m_dbLock);
    int32_t count = 0;
    if (FAILED(m_db->QueryParents(BStr::FromUtf8(id), {-1, -2}, &count)) || count < 1 || FAILED(m_db->MoveFirst()))
        return false;
    do {
        std::vector<BStr> i, k;
        (void)m_db->GetValues(-1, &i);
        (void)m_db->GetValues(-2, &k);
        parents.emplace_back(i.empty() ? std::string() : i[0].Utf8(), k.empty() ? std::string() : k[0].Utf8());
    } while (SUCCEEDED(m_db->MoveNext()));
    return !parents.empty();
}

// ---- creation ----

bool CTwCdbFileImport::CreateObjectIn(bool inRoot, const std::string& parent, int kind, RecordList& records,
                                      std::string& newId)
{
    // Creates the entry and, for the kinds RenditionKind knows, a rendition child below it. If the
    // child fails, the entry is deleted again. The records return with their original kind, so
    // they can be used for another entry.
    BStr id;
    HRESULT hr = inRoot ? m_db->CreateInRoot(BStr::FromUtf8(parent), records, &id)
                        : m_db->CreateChild(BStr::FromUtf8(parent), records, &id);
    if (FAILED(hr)) {
        SetError(hr, "Failed to create content in database.");
        return false;
    }
    newId = id.Utf8();
    if (const int rendition = RenditionKind(kind))
        return CreateRendition(id, kind, rendition, records);
    return true;
}

bool CTwCdbFileImport::CreateRendition(const BStr& contentId, int kind, int rendition, RecordList& records)
{
    // The rendition gets the same records with another kind. They are switched back before the
    // result is tested, because the caller goes on using them in both cases.
    ChangeKind(records, rendition);
    BStr renditionId;
    const HRESULT hr = m_db->CreateChild(contentId, records, &renditionId);
    ChangeKind(records, kind);
    if (FAILED(hr)) {
        (void)m_db->DeleteObject(contentId);
        SetError(hr, "Failed to create rendition.");
        return false;
    }
    return true;
}

// Makes the container, such as a 103 for a 100, that stands for the item's folder, and puts the
// item under it. In subroot 0 the existing entry is linked by a relation; in subroot 1 a copy is
// created as a child, and contentId is not used.
bool CTwCdbFileImport::CreateSecondaryParent(int subroot, const std::string& contentId, const std::string& path,
                                             const std::string& owner, int kind, const RecordList& records)
{
    const int c = SecondaryParentKind(kind);
    WorkingList list;
    PutKind(list, c, false);
    // Unforced and ahead of the file properties, so the container values set by the caller win
    // over titles and defaults, while the kind, already in the list, stays.
    for (const auto& [id, value] : m_container)
        Put(list, id, value.Utf8(), false);
    AddFileProperties(Folder(path), c, list);
    Put(list, 203, owner, true);
    RecordList parentRecords = ToRecords(list);
    std::string parentId;
    BStr id;
    if (FAILED(m_db->CreateInRoot(*m_subroots[static_cast<size_t>(subroot)].id, parentRecords, &id))) {
        SetError(0, "Failed to create content's secondary parent object.");
        return false;
    }
    parentId = id.Utf8();
    if (subroot == 0) {
        BStr relation;
        if (HRESULT hr = m_db->AddRelation(id, BStr::FromUtf8(contentId), &relation); FAILED(hr)) {
            SetError(hr, "Failed to create relation between content and its secondary parent object in mvdb.");
            return false;
        }
        return true;
    }
    // CreateObjectIn needs records it may change for a moment, so it gets a copy of the constant
    // list.
    RecordList content = records;
    std::string mirrorId;
    if (!CreateObjectIn(false, parentId, kind, content, mirrorId)) {
        SetError(0, "Failed to create content in mvdb.");
        return false;
    }
    return true;
}

void CTwCdbFileImport::MirrorIntoSecondRoot(const std::string& path, const std::string& owner, int kind, int k,
                                            const RecordList& records)
{
    // Just kind 100 is mirrored, and only if the database has a second subroot. The mirror is an
    // extra: this method returns nothing, and ImportCommon reports success whatever happens here.
    if (kind != 100 || !m_subroots[1].id)
        return;
    Found f;
    const int existing = SearchByPath(path, nullptr, true, 1, f);
    if (existing < 0)
        return;
    if (existing > 0) {
        SetError(E_ACCESSDENIED, "Item is already registered in database.");
        return;
    }
    RecordList content = records;
    std::vector<std::string> ids, kinds;
    std::string newId;
    // If the first subroot knows no entry for the folder, the mirror goes directly below the
    // second root. Otherwise it goes into a container of kind k for that folder, an existing one
    // if there is one, else a new one.
    if (FindFolderObjects(path, 0, ids, kinds) <= 0) {
        (void)CreateObjectIn(true, m_subroots[1].id->Utf8(), kind, content, newId);
        return;
    }
    // The first container of the right kind is enough; going on would create a copy in each.
    if (FindFolderObjects(path, 1, ids, kinds) > 0)
        for (size_t i = 0; i < ids.size(); ++i)
            if (ToInt(kinds[i]) == k) {
                (void)CreateObjectIn(false, ids[i], kind, content, newId);
                return;
            }
    (void)CreateSecondaryParent(1, std::string(), path, owner, kind, records);
}

// ---- operations ----

HRESULT CTwCdbFileImport::ImportCommon(const BStr* file, const BStr* owner, bool anywhere, int kind,
                                       const Described& described, const Props& props, int32_t* result)
{
    std::lock_guard lock(m_objectLock);
    if (result)
        *result = 0;
    try {
        if (HRESULT hr = Preliminary(file != nullptr, true); FAILED(hr))
            return Finish(hr, result);
        const std::string path = file->Utf8();
        const std::string ownerText = Text(owner);
        // The limit counts UTF-16 units, not bytes: 254 are accepted and 255 refused.
        if (platform::Utf8ToUtf16(path).size() >= 255) {
            SetError(E_INVALIDARG, "File path is too long.");
            return Finish(E_INVALIDARG, result);
        }
        Collected c = CollectItemProperties(path, ownerText, kind, described, props);
        if (c.kind < 0 || c.records.empty())
            return Finish(E_INVALIDARG, result);
        const int kind = c.kind;
        const int k = SecondaryParentKind(kind);
        const std::string p = NormalizePath(path, true);
        HRESULT failure = S_OK;
        // Deletes the thumbnail that collecting may have produced, as a refused import has no use
        // for the file.
        auto fail = [&](HRESULT hr) {
            failure = hr;
            DeleteFile(c.thumbnail);
            return Finish(hr, result);
        };

        Found dup;
        const int dups = SearchByPath(p, nullptr, true, 0, dup);
        if (dups < 0)
            return fail(E_ABORT);
        if (dups > 0) {
            // A loading entry changes just the recorded error; the caller gets E_ACCESSDENIED for
            // both cases.
            const bool loading = std::find(dup.loading.begin(), dup.loading.end(), true) != dup.loading.end();
            if (loading)
                SetError(E_PENDING_LOAD, "Loading in progress.");
            else
                SetError(E_ACCESSDENIED, "Item is already registered in database.");
            return fail(E_ACCESSDENIED);
        }
        // The search above answers 0 for a missing subroot, so this has to be checked separately.
        // It is missing until OpenDB has found it.
        if (!m_subroots[0].id)
            return fail(E_FAIL);
        const std::string firstRoot = m_subroots[0].id->Utf8();
        std::string newId;
        if (anywhere) {
            if (!CreateObjectIn(true, firstRoot, kind, c.records, newId))
                return fail(E_FAIL);
        } else {
            std::string userParent;
            // Property 131 carries the id of a parent chosen by the caller; the last one that is
            // not empty counts.
            for (int32_t i = 0; i < props.count && props.ids && props.values; ++i)
                if (props.ids[i] == 131 && !props.values[i].Empty())
                    userParent = props.values[i].Utf8();
            std::vector<std::string> ids, kinds;
            const int folders = FindFolderObjects(path, 0, ids, kinds);
            if (folders < 0)
                return fail(E_ABORT);
            bool done = false;
            // A folder whose own parent is unknown becomes a top entry. Another item needs either
            // an entry for its folder or a parent named by the caller.
            if (folders == 0 && kind == 403) {
                if (!CreateObjectIn(true, firstRoot, kind, c.records, newId))
                    return fail(E_FAIL);
                done = true;
            } else if (folders == 0 && userParent.empty()) {
                return fail(E_NOTIMPL);
            }
            std::string primary;
            std::vector<std::string> secondaries;
            for (size_t i = 0; i < ids.size(); ++i) {
                // Of the entries for the folder, the 403 is the primary parent below which the
                // item is created. Those of kind k are containers it is linked to afterwards.
                if (ToInt(kinds[i]) == 403)
                    primary = ids[i];
                if (ToInt(kinds[i]) == k)
                    secondaries.push_back(ids[i]);
            }
            // Reached with no folder entry at all or with containers but no 403. The caller's
            // parent then takes the item, and no containers are linked.
            if (!done && primary.empty()) {
                if (userParent.empty()) {
                    SetError(E_FAIL, "Parental object found, but no primary parental object.");
                    return fail(E_FAIL);
                }
                if (!CreateObjectIn(false, userParent, kind, c.records, newId))
                    return fail(E_FAIL);
                done = true;
            }
            if (!done) {
                // 131 names the primary parent for this one creation. It is removed again because
                // the same records go on to CreateSecondaryParent and the mirror, whose entries
                // have other parents.
                Put(c.records, 131, primary, true);
                const bool created = CreateObjectIn(false, primary, kind, c.records, newId);
                Remove(c.records, 131);
                if (!created)
                    return fail(E_FAIL);
                BStr relation;
                if (!userParent.empty()) {
                    if (HRESULT hr = m_db->AddRelation(BStr::FromUtf8(userParent), BStr::FromUtf8(newId), &relation);
                        FAILED(hr)) {
                        SetError(hr, "Failed to create relation between content and user defined parent object.");
                        return fail(E_FAIL);
                    }
                }
                if (kind != 403) {
                    // A folder has no second container. For a 100 in "/music" the existing 103
                    // entries for "/music" are each linked; if there is none, one is made and
                    // linked.
                    if (!secondaries.empty()) {
                        for (const std::string& s : secondaries)
                            if (HRESULT hr = m_db->AddRelation(BStr::FromUtf8(s), BStr::FromUtf8(newId), &relation);
                                FAILED(hr)) {
                                SetError(hr, "Failed to create relation between content and its secondary parent "
                                             "object.");
                                return fail(E_FAIL);
                            }
                    } else if (!CreateSecondaryParent(0, newId, path, ownerText, kind, c.records)) {
                        return fail(E_FAIL);
                    }
                }
            }
        }
        MirrorIntoSecondRoot(p, ownerText, kind, k, c.records);
        return Finish(S_OK, result);
    } catch (...) {
        SetError(E_OUTOFMEMORY, "Failed to create content in database.");
        return Finish(E_FAIL, result);
    }
}

// A kind of -1 has CollectItemProperties find it out from the path. The unnamed number is not
// used, here or in the other import calls.
HRESULT CTwCdbFileImport::Import(const BStr* file, const BStr* owner, int32_t, int32_t propCount, const int32_t* propId,
                                 const BStr* propValue, int32_t* result) noexcept
{
    return ImportCommon(file, owner, false, -1, {}, {propCount, propId, propValue}, result);
}

HRESULT CTwCdbFileImport::ImportBy(const BStr* file, const BStr* owner, int32_t, int32_t specCount,
                                   const int32_t* specId, const Variant* specValue, int32_t propCount,
                                   const int32_t* propId, const BStr* propValue, int32_t* result) noexcept
{
    return ImportCommon(file, owner, false, -1, {specCount, specId, specValue}, {propCount, propId, propValue},
                        result);
}

// The caller's kind is taken without opening the file, provided it is 1 or more; a smaller one is
// found out as for Import.
HRESULT CTwCdbFileImport::ImportTmp(const BStr* file, const BStr* owner, int32_t, int32_t kind, int32_t propCount,
                                    const int32_t* propId, const BStr* propValue, int32_t* result) noexcept
{
    return ImportCommon(file, owner, false, kind, {}, {propCount, propId, propValue}, result);
}

// The entry goes directly below the first root, so neither a folder entry nor a parent named in
// 131 is looked for.
HRESULT CTwCdbFileImport::ImportAnywhere(const BStr* file, const BStr* owner, int32_t, int32_t specCount,
                                         const int32_t* specId, const Variant* specValue, int32_t propCount,
                                         const int32_t* propId, const BStr* propValue, int32_t* result) noexcept
{
    return ImportCommon(file, owner, true, -1, {specCount, specId, specValue}, {propCount, propId, propValue},
                        result);
}

HRESULT CTwCdbFileImport::Update(const BStr* file, const BStr* owner, int32_t override, int32_t exact,
                                 int32_t propCount, const int32_t* propId, const BStr* propValue,
                                 int32_t* result) noexcept
{
    return UpdateCommon(file, owner, override, exact, {}, {propCount, propId, propValue}, result);
}

HRESULT CTwCdbFileImport::UpdateWithSpecID(const BStr* file, const BStr* owner, int32_t override, int32_t exact,
                                           int32_t specCount, const int32_t* specId, const Variant* specValue,
                                           int32_t propCount, const int32_t* propId, const BStr* propValue,
                                           int32_t* result) noexcept
{
    return UpdateCommon(file, owner, override, exact, {specCount, specId, specValue}, {propCount, propId, propValue},
                        result);
}

// Collects the properties afresh, picks entries in both subroots and writes to each. Override 1
// takes all that were found; 0 takes those with a matching owner that are neither locked nor
// loading; any other number takes none. Entries written before a failure keep their new values.
HRESULT CTwCdbFileImport::UpdateCommon(const BStr* file, const BStr* owner, int32_t override, int32_t exact,
                                       const Described& described, const Props& props, int32_t* result)
{
    std::lock_guard lock(m_objectLock);
    if (result)
        *result = 0;
    try {
        if (HRESULT hr = Preliminary(file != nullptr, true); FAILED(hr))
            return Finish(hr, result);
        const std::string path = file->Utf8();
        const std::string ownerText = Text(owner);
        Collected c = CollectItemProperties(path, ownerText, 0, described, props);
        if (c.kind < 0 || c.records.empty())
            return Finish(E_INVALIDARG, result);
        // Once an update has given the new thumbnail to an entry, a later failure leaves
        // the file to that entry.
        bool thumbnailNamed = false;
        auto fail = [&](HRESULT hr) {
            if (!thumbnailNamed)
                DeleteFile(c.thumbnail);
            return Finish(hr, result);
        };
        // A folder update reaches the entries inside it with only what the caller gave:
        // their own paths, titles and times stay theirs.
        if (!exact) {
            RecordList given;
            for (int32_t i = 0; i < described.count && described.ids && described.values; ++i) {
                bool isNull = false;
                const std::string text = VariantText(described.values[i], isNull);
                if (!isNull)
                    Put(given, described.ids[i], text, true);
            }
            for (int32_t i = 0; i < props.count && props.ids && props.values; ++i)
                Put(given, props.ids[i], props.values[i].Utf8(), true);
            // The thumbnail belongs to the path itself, not to the entries inside it, so its file
            // goes now. Clearing the name keeps the code below from treating it as in use.
            DeleteFile(c.thumbnail);
            c.thumbnail.clear();
            c.records = std::move(given);
        }
        const std::string p = NormalizePath(path, exact != 0);
        Found first;
        const int firstCount = SearchByPath(p, &ownerText, exact != 0, 0, first);
        if (firstCount < 0)
            return fail(E_ABORT);
        struct Selected {
            std::string id;
            std::string thumbnail;
        };
        std::vector<Selected> selected;
        bool sawLoading = false;
        for (int i = 0; i < firstCount; ++i) {
            sawLoading = sawLoading || first.loading[i];
            if (override == 1 || (override == 0 && first.ownerMatch[i] && !first.notUpdatable[i] && !first.loading[i]))
                selected.push_back({first.ids[i], first.thumbnails[i]});
        }
        int secondCount = 0;
        // Mirrors are considered only if an entry of the first subroot may be changed. Owner and
        // loading state are not tested for them, and they are added without a thumbnail name so
        // that no file is deleted on their account.
        if (!selected.empty()) {
            Found second;
            secondCount = SearchByPath(p, nullptr, exact != 0, 1, second);
            if (secondCount < 0)
                return fail(E_ABORT);
            for (int i = 0; i < secondCount; ++i)
                if (override == 1 || (override == 0 && !second.notUpdatable[i]))
                    selected.push_back({second.ids[i], std::string()});
        }
        // Tells apart why nothing was picked: no entry at all, an entry still loading, or entries
        // the caller may not change. The result code is the same for all three.
        if (selected.empty()) {
            if (firstCount == 0 && secondCount == 0)
                SetError(E_INVALIDARG, "No such entry in database.");
            else if (sawLoading)
                SetError(E_PENDING_LOAD, "Loading in progress.");
            else
                SetError(E_ACCESSDENIED, "No authorized entry in database.");
            return fail(E_INVALIDARG);
        }
        std::vector<int32_t> ids;
        for (const auto& r : c.records)
            ids.push_back(r.id);
        // An exact update writes the full set of properties, kind included, so the stored kind
        // must be read even if the records lack it, to be compared below.
        if (std::find(ids.begin(), ids.end(), platform::cdb::kPropKind) == ids.end() && exact)
            ids.push_back(platform::cdb::kPropKind);
        std::string newKind;
        for (const auto& r : c.records)
            if (r.id == platform::cdb::kPropKind && !r.values.empty())
                newKind = r.values[0].Utf8();
        for (const Selected& s : selected) {
            RecordList current;
            if (!ReadCurrentProperties(s.id, ids, current)) {
                SetError(E_INVALIDARG, "Failed to get current data from database.");
                return fail(E_FAIL);
            }
            std::string currentKind;
            for (const auto& r : current)
                if (r.id == platform::cdb::kPropKind && !r.values.empty())
                    currentKind = r.values[0].Utf8();
            // An update never changes an entry's kind.
            const bool keepKind = !newKind.empty() && !currentKind.empty() && currentKind != newKind;
            // The records take on the entry's stored kind for this one write and then go back,
            // since the next entry may have another kind.
            if (keepKind)
                ChangeKind(c.records, ToInt(currentKind));
            const HRESULT hr = m_db->UpdateObject(BStr::FromUtf8(s.id), current, c.records);
            if (keepKind)
                ChangeKind(c.records, ToInt(newKind));
            if (FAILED(hr)) {
                SetError(hr, "Failed to update content in database.");
                return fail(E_FAIL);
            }
            thumbnailNamed = thumbnailNamed || !c.thumbnail.empty();
            if (!s.thumbnail.empty() && s.thumbnail != c.thumbnail)
                DeleteFile(s.thumbnail);
            std::this_thread::yield();
        }
        return Finish(S_OK, result);
    } catch (...) {
        SetError(E_OUTOFMEMORY, "Failed to update content in database.");
        return Finish(E_FAIL, result);
    }
}

// A cancel request is a file in the user's runtime folder, named after the path. If the folder
// cannot be found or the file cannot be looked up, the work goes on.
bool CTwCdbFileImport::Cancelled(const std::string& path) const
{
    std::filesystem::path folder;
    if (FAILED(platform::UserRuntimeFolder(folder)))
        return false;
    std::error_code ec;
    return std::filesystem::exists(folder / CancelFlagName(path), ec);
}

HRESULT CTwCdbFileImport::Delete(const BStr* file, const BStr* owner, int32_t override, int32_t exact,
                                 int32_t* result) noexcept
{
    std::lock_guard lock(m_objectLock);
    if (result)
        *result = 0;
    try {
        if (HRESULT hr = Preliminary(file != nullptr, false); FAILED(hr))
            return Finish(hr, result);
        const std::string ownerText = Text(owner);
        const std::string p = NormalizePath(file->Utf8(), exact != 0);
        // A cancel is no error: *result is 1 and the return value S_FALSE. The flag's name comes
        // from the normalised path, so whoever sets it has to use the same form. Entries deleted
        // before the cancel stay deleted.
        auto cancelled = [&]() {
            if (!Cancelled(p))
                return false;
            if (result)
                *result = 1;
            return true;
        };
        // The entries are gathered first and deleted afterwards, so a failed search or a cancel
        // during the gathering leaves the database as it was.
        struct Doomed {
            std::string id, kind, thumbnail;
        };
        std::vector<Doomed> doomed;
        std::vector<std::string> deletedPaths;
        if (cancelled())
            return S_FALSE;
        Found first;
        const int firstCount = SearchByPath(p, &ownerText, exact != 0, 0, first);
        if (firstCount < 0)
            return Finish(E_ABORT, result);
        for (int i = 0; i < firstCount; ++i) {
            if (cancelled())
                return S_FALSE;
            // Override 1 gets past the owner test, but not past the flag in 103: an entry with 0
            // there is kept in either case.
            const bool authorised = override == 1 || (override == 0 && first.ownerMatch[i]);
            if (authorised && !first.notDeletable[i]) {
                doomed.push_back({first.ids[i], first.kinds[i], first.thumbnails[i]});
                deletedPaths.push_back(first.paths[i]);
            }
        }
        if (cancelled())
            return S_FALSE;
        Found second;
        const int secondCount = SearchByPath(p, nullptr, exact != 0, 1, second);
        if (secondCount < 0)
            return Finish(E_ABORT, result);
        // A mirror goes with its twin of the first subroot, or by override.
        for (int i = 0; i < secondCount; ++i)
            if (override == 1 ||
                std::find(deletedPaths.begin(), deletedPaths.end(), second.paths[i]) != deletedPaths.end())
                doomed.push_back({second.ids[i], second.kinds[i], std::string()});
        if (doomed.empty()) {
            if (firstCount == 0 && secondCount == 0)
                SetError(E_INVALIDARG, "No such entry in database.");
            else
                SetError(E_INVALIDARG, "No authorized entry in database.");
            return Finish(E_INVALIDARG, result);
        }
        HRESULT failure = S_OK;
        for (const Doomed& d : doomed) {
            const int k = SecondaryParentKind(ToInt(d.kind));
            std::vector<std::pair<std::string, std::string>> parents;
            // Has to be read before the delete, since afterwards the entry is gone and its parents
            // can no longer be asked for. Only the containers 103, 203 and 303 are of interest;
            // folder entries are not cleaned up.
            if (k == 103 || k == 203 || k == 303)
                (void)FindParentObjects(d.id, parents);
            if (cancelled())
                return S_FALSE;
            if (HRESULT hr = m_db->DeleteObject(BStr::FromUtf8(d.id)); FAILED(hr)) {
                // One failure does not stop the others; the call goes on and reports E_FAIL at the
                // end.
                SetError(hr, "Failed to delete content in database.");
                failure = E_FAIL;
                continue;
            }
            DeleteFile(d.thumbnail);
            for (const auto& [parent, kind] : parents) {
                if (ToInt(kind) != k)
                    continue;
                // A container goes with its last child. If a 103 held two items, deleting the
                // first leaves one child and the container stays; deleting the second leaves 0 and
                // removes it.
                int32_t children = 0;
                HRESULT hr;
                {
                    std::lock_guard dbLock(m_dbLock);
                    hr = m_db->QueryChildren(BStr::FromUtf8(parent), {-1}, &children);
                }
                if (SUCCEEDED(hr) && children <= 0)
                    if (hr = m_db->DeleteObject(BStr::FromUtf8(parent)); FAILED(hr))
                        SetError(hr, "Failed to delete content's secontary parent object.");
            }
            std::this_thread::yield();
        }
        return Finish(failure, result);
    } catch (...) {
        SetError(E_OUTOFMEMORY, "Failed to delete content in database.");
        return Finish(E_FAIL, result);
    }
}

// Changes the paths and titles in the database; the file itself is not moved here. In exact mode
// the entry gets the new path and title, otherwise the entries below a folder get new paths and
// keep their titles.
HRESULT CTwCdbFileImport::Rename(const BStr* oldname, const BStr* newname, int32_t exact, int32_t* result) noexcept
{
    std::lock_guard lock(m_objectLock);
    if (result)
        *result = 0;
    try {
        if (HRESULT hr = Preliminary(oldname && newname, false); FAILED(hr))
            return Finish(hr, result);
        // The same limit as for an import, so a renamed entry cannot have a path that Import would
        // refuse.
        if (newname->Length() >= 255) {
            SetError(E_INVALIDARG, "New file path is too long.");
            return Finish(E_INVALIDARG, result);
        }
        const std::string n = NormalizePath(newname->Utf8(), true);
        const std::string o = NormalizePath(oldname->Utf8(), true);
        const std::string s = NormalizePath(oldname->Utf8(), exact != 0);
        const std::string newTitle = LastComponent(n);
        const std::string oldTitle = LastComponent(o);
        std::vector<std::string> ids;
        // Both subroots are searched so that a mirror keeps the same path as its twin; Delete
        // matches the two by path.
        for (int root = 0; root < 2; ++root) {
            Found f;
            if (SearchByPath(s, nullptr, exact != 0, root, f) < 0)
                return Finish(E_ABORT, result);
            ids.insert(ids.end(), f.ids.begin(), f.ids.end());
        }
        if (ids.empty()) {
            SetError(E_INVALIDARG, "No such entry in database.");
            return Finish(E_INVALIDARG, result);
        }
        for (const std::string& id : ids) {
            RecordList records;
            Put(records, 500, n, true);
            Put(records, 224, Cut(n, 254), true);
            Put(records, -3, oldTitle, true);
            RecordList current;
            if (!ReadCurrentProperties(id, {500, 224, -3}, current)) {
                SetError(E_INVALIDARG, "Failed to get current data from database.");
                return Finish(E_FAIL, result);
            }
            if (exact) {
                Put(records, -3, newTitle, true);
            } else {
                // The entries differ in their place below the folder, so each path is rewritten
                // from the entry's own stored value. The title is taken out of both lists, so the
                // update does not touch it.
                Remove(records, -3);
                Remove(current, -3);
                for (const auto& r : current)
                    if ((r.id == 500 || r.id == 224) && !r.values.empty())
                        Put(records, r.id, RewriteFolderPrefix(r.values[0].Utf8(), r.id == 500 ? n : Cut(n, 254)),
                            true);
            }
            if (HRESULT hr = m_db->UpdateObject(BStr::FromUtf8(id), current, records); FAILED(hr)) {
                SetError(hr, "Failed to update content in database.");
                return Finish(E_FAIL, result);
            }
            std::this_thread::yield();
        }
        return Finish(S_OK, result);
    } catch (...) {
        SetError(E_OUTOFMEMORY, "Failed to update content in database.");
        return Finish(E_FAIL, result);
    }
}

// ---- thumbnails ----

HRESULT CTwCdbFileImport::CreateThumbnail(const std::string& path, int kind, const Variant& source, std::string& out)
{
    {
        // Read again for each thumbnail, so a changed setting takes effect without a new importer.
        RegistryKey key;
        if (FAILED(RegistryKey::Open(RegistryHive::LocalMachine, kSystemKey, key)))
            return E_FAIL;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        if (FAILED(key.GetValue("ThumbnailFolder", type, data)) || data.empty())
            return E_FAIL;
        // Registry data need not end in a terminator, so the search for one stops at the data
        // length.
        m_thumbnailFolder.assign(reinterpret_cast<const char*>(data.data()),
                                 strnlen(reinterpret_cast<const char*>(data.data()), data.size()));
        if (m_thumbnailFolder.empty())
            return E_FAIL;
    }
    // Held for the whole conversion, the wait included. m_completion is shared by the object, and
    // a second conversion at the same time could end this one's wait.
    std::lock_guard fw(m_fwLock);
    const auto* unknown = source.Get<ComPtr<platform::IUnknown>>();
    if (!unknown || !*unknown)
        return E_FAIL;
    const std::string file = LastComponent(path);
    const size_t dot = file.rfind('.');
    const std::string base = dot == std::string::npos ? file : file.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : file.substr(dot + 1);
    // Estimates the length of the full name, with 10 for separators, number and suffix. Folder
    // 200, base 50 and extension 3 give 4 + 50 + 200 + 10 = 264, over 260, so the base is replaced
    // by the number of its first character: 65 for "A".
    const bool longForm = (dot == std::string::npos ? 0 : ext.size() + 1) + base.size() + m_thumbnailFolder.size() + 10 > 260;
    std::string stem = base;
    if (longForm) {
        size_t pos = 0;
        stem = std::to_string(static_cast<uint32_t>(platform::DecodeUtf8(base, pos)));
    }
    auto exists = [](const std::string& candidate) {
        const int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    };
    // "song.dsf" is tried as song_dsf.jpg, then song_dsf_0.jpg up to song_dsf_99.jpg. If all of
    // these exist, no thumbnail is made. The extension in the name keeps song.dsf and song.wav
    // apart.
    std::string candidate = m_thumbnailFolder + "/" + stem + "_" + ext + ".jpg";
    for (int n = 0; exists(candidate); ++n) {
        if (n > 99)
            return E_FAIL;
        candidate = m_thumbnailFolder + "/" + stem + "_" + ext + "_" + std::to_string(n) + ".jpg";
    }
    // Makes sure that the source can deliver bytes before any converter is set up.
    ComPtr<ITwCsBinaryItem> bytes;
    if (HRESULT hr = unknown->As(bytes); FAILED(hr))
        return hr;
    ComPtr<ITwCsMedia> from, to;
    if (HRESULT hr = m_manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, from.PutVoid()); FAILED(hr))
        return hr;
    (void)from->PutProperty(twCsProp_Category, Variant(int32_t{2}));
    (void)from->PutProperty(11114, Variant(BStr::FromUtf8(path)));
    (void)from->PutProperty(11187, source);
    // Describes the wanted result: a file at the chosen name, with 123 and 124 set to 80 and 60
    // for kind 300 and to 100 each for other kinds. GetConverter looks for a converter that leads
    // from the first description to this one.
    if (HRESULT hr = m_manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, to.PutVoid()); FAILED(hr))
        return hr;
    (void)to->PutProperty(twCsProp_Category, Variant(int32_t{2}));
    (void)to->PutProperty(twCsProp_ClassKind, Variant(int32_t{2}));
    (void)to->PutProperty(twCsProp_FilePath, Variant(BStr::FromUtf8(candidate)));
    (void)to->PutProperty(twCsProp_MediaKind, Variant(int32_t{512}));
    (void)to->PutProperty(123, Variant(int32_t{kind == 300 ? 80 : 100}));
    (void)to->PutProperty(124, Variant(int32_t{kind == 300 ? 60 : 100}));
    ComPtr<ITwCsConverter> converter;
    HRESULT hr = m_manager->GetConverter(ITwCsMedia::kIid, from.Get(), ITwCsMedia::kIid, to.Get(), ITwCsConverter::kIid,
                                         converter.PutVoid());
    if (FAILED(hr))
        return hr;
    // Set before Play, because a short conversion could otherwise report its end before anyone
    // listens.
    if (hr = converter->SetConverterCallback(ITwCsConverterCallback::kIid,
                                             static_cast<ITwCsConverterCallback*>(this));
        FAILED(hr))
        return hr;
    if (hr = converter->OpenConverter(0); FAILED(hr))
        return hr;
    ComPtr<ITwCsPlayControl> play;
    if (hr = converter.As(play); FAILED(hr))
        return hr;
    // Clears the signal of an earlier conversion. Done after Play it could wipe out the one being
    // waited for.
    m_completion.Reset();
    if (hr = play->Play(); FAILED(hr))
        return hr;
    // The wait has a limit, so a converter that never reports cannot hold the locks and the import
    // for good.
    if (!m_completion.Wait(10000, m_clock)) {
        (void)converter->CloseConverter();
        return E_FAIL;
    }
    ComPtr<platform::IUnknown> done;
    // The signal does not say how the conversion ended, so the converter itself is asked: if it
    // does not answer this interface, the thumbnail counts as failed.
    if (hr = converter->QueryInterface(kThumbnailDoneIid, done.PutVoid()); FAILED(hr))
        return hr;
    // Set only on success, so after a failure the caller has no name to store or delete.
    out = candidate;
    return S_OK;
}

// Offers one class, the importer. *out is cleared first, so that a refused class leaves the caller
// a null pointer.
HRESULT ImporterClassObject(const platform::CLSID& clsid, const platform::IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (clsid == fwcomp::CLSID_TwCdbFileImport)
        return fwcomp::OfferClassObject(&CTwCdbFileImport::Make, iid, out);
    return CLASS_E_CLASSNOTAVAILABLE;
}

} // namespace twcdbimport
