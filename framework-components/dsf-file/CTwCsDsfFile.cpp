/*
 * Serves DSF files to the framework through a class that screens media sources and a file object
 * that reads and edits one file. The class's GetObject checks a source's kind, the driver setting
 * and the path suffix, then returns a new object that already holds the path. OpenObject starts
 * the reader and copies its header, and property calls succeed only from then until CloseObject.
 * Changed tags are handed to the reader and reach the file when it is closed. The functions at the
 * end give the module its class objects, class information and registry entries.
 */
#include "framework-components/dsf-file/CTwCsDsfFile.h"

#include "framework-components/FrameworkComponents.h"

#include "model/helpers/SettingNames.h"
#include "platform/com/TaskMemory.h"
#include "platform/registry/Registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <filesystem>
#include <new>
#include <strings.h>

namespace twcsdsf {
namespace {

using platform::ComPtr;
using platform::RegistryHive;
using platform::RegistryKey;

constexpr const char* kDsdAsioSettings = "Software\\Quenvar Corporation\\DSD ASIO Settings";

// True only for a REG_SZ value with at least one character. A missing key, a missing value or
// another type counts as not set, not as an error.
bool NonEmptyText(RegistryHive hive, const char* name)
{
    RegistryKey key;
    if (FAILED(RegistryKey::Open(hive, kDsdAsioSettings, key)))
        return false;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (FAILED(key.GetValue(name, type, data)) || type != platform::REG_SZ)
        return false;
    // A stored empty string may still hold its terminator, so a size of 1 proves nothing and the
    // first byte is tested too.
    return !data.empty() && data[0] != 0;
}

// The user's choice is looked up first and the machine default second; either is enough. Nothing
// is cached, so a changed setting counts from the next GetObject.
bool DsdDriverConfigured()
{
    return NonEmptyText(RegistryHive::CurrentUser, kCurrentASIODriverName) ||
           NonEmptyText(RegistryHive::LocalMachine, kDefaultASIODriverName);
}

bool IsDsfPath(const std::string& path)
{
    // The last dot decides: "a.b.DSF" matches through ".DSF", while "a.dsf.bak" yields ".bak" and
    // fails. The npos test must come first, since npos is no valid offset.
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && strcasecmp(path.c_str() + dot, ".dsf") == 0;
}

// Text to a 32-bit number when the whole text is one.
std::optional<int32_t> WholeNumber(const std::string& text)
{
    int32_t n = 0;
    const char* end = text.data() + text.size();
    // from_chars stops at the first character it cannot use, so p must reach the end: "7" gives 7,
    // but "3/12" stops at the slash and gives nothing. A number too large for 32 bits sets ec.
    const auto [p, ec] = std::from_chars(text.data(), end, n);
    if (ec != std::errc{} || p != end || text.empty())
        return std::nullopt;
    return n;
}

// Property id to the tag key of the reader, -1 when it is no text tag.
long TagKeyOf(int32_t id)
{
    // Key 0 is a real tag, so callers must compare with 0 and not test for truth. The picture, id
    // 11182, is absent because it holds bytes and takes its own path.
    switch (id) {
    case -3: return 0;
    case 129: return 1;
    case 226: return 2;
    case 212: return 3;
    case 218: return 4;
    case 216: return 5;
    case 214: return 6;
    case 511: return 7;
    default: return -1;
    }
}

} // namespace

// ---- class ----

HRESULT CTwCsDsfFileClass::Make(platform::IUnknown* outer, const IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    try {
        // The temporary pointer lets go at the end of the statement, so the reference
        // QueryInterface adds keeps the object alive. If iid is not supported, the object is
        // destroyed here.
        return platform::MakeCom<CTwCsDsfFileClass>()->QueryInterface(iid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsDsfFileClass::OpenClass(int32_t) noexcept
{
    return S_OK;
}

HRESULT CTwCsDsfFileClass::CloseClass() noexcept
{
    return S_OK;
}

HRESULT CTwCsDsfFileClass::GetProperty(int32_t propertyId, Variant* value) noexcept
{
    return fwcomp::ClassProperty(propertyId, twCsKind_DsfFile, value);
}

HRESULT CTwCsDsfFileClass::GetObject(const IID&, ITwCsMedia* source, const IID& riidObject, void** out) noexcept
{
    // Cleared before the source is checked, so the caller sees null on that failure as well.
    if (out)
        *out = nullptr;
    if (!source)
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    try {
        Variant kind;
        // Only a kind that can be read and differs is refused. A source that reports no kind goes
        // on to the path check.
        if (SUCCEEDED(source->GetProperty(twCsProp_ClassKind, &kind)) && fwcomp::Int32Of(kind) != twCsKind_DsfFile)
            return E_FAIL;
        if (!DsdDriverConfigured())
            return E_FAIL;
        Variant path;
        // The order matters: Get yields null when the value is not text, and only then is the
        // pointer dereferenced by the suffix test.
        if (FAILED(source->GetProperty(twCsProp_FilePath, &path)) || !path.Get<BStr>() ||
            !IsDsfPath(path.Get<BStr>()->Utf8()))
            return E_FAIL;
        ComPtr<CTwCsDsfFileObject> object;
        object.Attach(new (std::nothrow) CTwCsDsfFileObject());
        if (!object)
            return E_OUTOFMEMORY;
        (void)object->SetObjectSource(ITwCsMedia::kIid, source);
        return static_cast<ITwCsObject*>(object.Get())->QueryInterface(riidObject, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsDsfFileClass::GetConverter(const IID&, ITwCsMedia*, const IID&, ITwCsMedia*, const IID&,
                                        void** out) noexcept
{
    // Converters, readers and writers are all refused; this class yields file objects only.
    return fwcomp::Refuse(out, TWCS_E_NOTSUPPORTED);
}

HRESULT CTwCsDsfFileClass::GetReader(const IID&, ITwCsMedia*, const IID&, void** out) noexcept
{
    return fwcomp::Refuse(out, TWCS_E_NOTSUPPORTED);
}

HRESULT CTwCsDsfFileClass::GetWriter(const IID&, ITwCsMedia*, const IID&, void** out) noexcept
{
    return fwcomp::Refuse(out, TWCS_E_NOTSUPPORTED);
}

// ---- object ----

HRESULT CTwCsDsfFileObject::Make(platform::IUnknown* outer, const IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    try {
        auto object = platform::MakeCom<CTwCsDsfFileObject>();
        return static_cast<ITwCsObject*>(object.Get())->QueryInterface(iid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// An object released while open is still closed here, but the result is lost. A caller who must
// know whether the tags were written has to call CloseObject itself.
CTwCsDsfFileObject::~CTwCsDsfFileObject()
{
    (void)CloseObject();
}

HRESULT CTwCsDsfFileObject::SetObjectCsManager(const IID&, platform::IUnknown* manager) noexcept
{
    // held stays empty for a null manager or one without ITwCsManager. It is assigned all the
    // same, so such a call drops the earlier manager and returns E_FAIL.
    ComPtr<ITwCsManager> held;
    if (manager)
        (void)manager->QueryInterface(ITwCsManager::kIid, held.PutVoid());
    m_manager = held;
    return m_manager ? S_OK : E_FAIL;
}

HRESULT CTwCsDsfFileObject::SetObjectSource(const IID&, ITwCsMedia* source) noexcept
{
    // Success is reported even when no path is found, and an earlier m_path is then kept. With no
    // path at all, OpenObject hands the reader a null pointer.
    if (!source)
        return S_OK;
    try {
        Variant path;
        if (SUCCEEDED(source->GetProperty(twCsProp_FilePath, &path)))
            if (const BStr* text = path.Get<BStr>())
                m_path = text->Utf8();
    } catch (...) {
    }
    return S_OK;
}

HRESULT CTwCsDsfFileObject::OpenObject(int32_t) noexcept
{
    try {
        // A second open closes the first file first (without that the reader would be
        // initialised again on an open file).
        if (m_opened)
            (void)CloseObject();
        m_opened = false;
        // CloseObject destroys header and reader, so a reopen makes new ones, while a retry after
        // a failed open reuses those left behind.
        if (!m_header)
            m_header = std::make_unique<SDSDHeader>();
        if (!m_reader)
            m_reader = std::make_unique<CDSDFileIn>();
        if (!m_reader->Initialize(256, 44100.0f, true))
            return E_FAIL;
        if (!m_reader->OpenFile(m_path ? m_path->c_str() : nullptr, 1, 1)) {
            // Undone here because CloseObject calls Uninitialize only when m_opened is set, which
            // has not happened yet.
            m_reader->Uninitialize();
            return E_FAIL;
        }
        *m_header = *m_reader->GetDSDHeader();
        // Set last, so m_opened implies that both m_header and m_reader exist. The property
        // methods rely on this and do not test the pointers themselves.
        m_opened = true;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CTwCsDsfFileObject::CloseObject() noexcept
{
    HRESULT hr = S_OK;
    m_header.reset();
    // A second close finds no reader and returns S_OK, which lets the destructor call this after
    // an explicit close.
    if (m_reader) {
        if (m_opened) {
            if (!m_reader->CloseFile())
                hr = E_FAIL; // the changed tags are not in the file
            // Runs after a failed CloseFile too. The reader is then destroyed, so a failed write
            // cannot be retried on this object.
            m_reader->Uninitialize();
        }
        m_reader.reset();
    }
    m_opened = false;
    return hr;
}

HRESULT CTwCsDsfFileObject::TextTag(long key, Variant* value)
{
    // A missing tag is not an error: the value keeps the empty state GetProperty gave it and the
    // result is still S_OK.
    std::string text;
    if (m_reader->GetProperty(key, text))
        *value = Variant(BStr::FromUtf8(text));
    return S_OK;
}

HRESULT CTwCsDsfFileObject::Picture(Variant* value)
{
    std::vector<uint8_t> bytes;
    if (!m_reader->GetProperty(kTagKeyPicture, bytes))
        return S_OK;
    // The bytes travel inside a binary item held as IUnknown, the same form PutPicture accepts, so
    // a picture read from one file can be put into another.
    ComPtr<ITwCsBinaryItem> item;
    HRESULT hr = fwcomp::MakeCoreObject(CLSID_TwCsBinaryItem, ITwCsBinaryItem::kIid, item.PutVoid());
    if (FAILED(hr))
        return hr;
    hr = item->SetData(static_cast<uint32_t>(bytes.size()), bytes.data());
    if (FAILED(hr))
        return hr;
    (void)item->PutProperty(twCsProp_MediaKind, Variant(int32_t{512}));
    ComPtr<platform::IUnknown> unknown;
    hr = item->QueryInterface(platform::IUnknown::kIid, unknown.PutVoid());
    *value = Variant(unknown);
    return hr;
}

HRESULT CTwCsDsfFileObject::GetProperty(int32_t id, Variant* value) noexcept
{
    if (!value)
        return E_POINTER;
    if (!m_opened)
        return E_FAIL;
    // Cleared first, because several cases below return S_OK without setting anything, and an
    // empty value is how they say "not known".
    value->Clear();
    try {
        const SDSDHeader& h = *m_header;
        switch (id) {
        case 11110: *value = Variant(int32_t{1}); return S_OK;
        case 11112: *value = Variant(int32_t{twCsKind_DsfFile}); return S_OK;
        case 400: {
            std::error_code ec;
            // The error_code overload reports a vanished file as E_FAIL instead of throwing. The
            // size is read from disk on each call.
            const auto size = std::filesystem::file_size(*m_path, ec);
            if (ec)
                return E_FAIL;
            *value = Variant(static_cast<int64_t>(size));
            return S_OK;
        }
        case 102: {
            struct stat st {};
            // Any write bit counts, whoever it belongs to: mode 0644 gives 1 and 0444 gives 0. A
            // failed stat also gives 0.
            const bool writable = ::stat(m_path->c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH));
            *value = Variant(int32_t{writable ? 1 : 0});
            return S_OK;
        }
        case 107: *value = Variant(int32_t{270}); return S_OK;
        case 108: *value = Variant(int32_t{274}); return S_OK;
        case 113: *value = Variant(static_cast<int32_t>(h.lBitsPerSample)); return S_OK;
        case 114: *value = Variant(static_cast<int32_t>(h.lSamplingFrequency)); return S_OK;
        case 115: *value = Variant(int32_t{2}); return S_OK;
        case 130: *value = Variant(static_cast<int32_t>(h.lChannelNum)); return S_OK;
        case 110: {
            // 64 bits: crafted headers overflow 32; a rate that does not fit stays empty.
            const uint64_t rate = uint64_t{h.lBitsPerSample} * h.lSamplingFrequency * h.lChannelNum;
            // For example, 1 bit at 2822400 Hz with 2 channels gives 5644800.
            if (rate <= static_cast<uint64_t>(INT32_MAX))
                *value = Variant(static_cast<int32_t>(rate));
            return S_OK;
        }
        case 112: *value = Variant(int32_t{1}); return S_OK;
        case 401: {
            // No duration without a rate.
            if (h.lSamplingFrequency != 0) {
                // Multiplying first keeps fractions of a second: 1411200 samples at 2822400 Hz
                // give 500 ms, where dividing first would give 0. The product can exceed 64 bits,
                // hence the wider type.
                const unsigned __int128 ms = static_cast<unsigned __int128>(h.l64SampleCount) * 1000 / h.lSamplingFrequency;
                if (ms <= static_cast<unsigned __int128>(INT64_MAX))
                    *value = Variant(static_cast<int64_t>(ms));
            }
            return S_OK;
        }
        case 129: {
            // The tag is fetched as text and then converted: "7" becomes the number 7, a missing
            // tag becomes 0, and text such as "3/12" stays text.
            TextTag(1, value);
            if (value->Type() == platform::VarType::Empty)
                *value = Variant(int32_t{0});
            else if (const auto n = WholeNumber(value->Get<BStr>()->Utf8()))
                *value = Variant(*n);
            return S_OK;
        }
        case 11182:
            return Picture(value);
        default:
            if (const long key = TagKeyOf(id); key >= 0)
                return TextTag(key, value);
            return TWCS_E_NOTSUPPORTED;
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsDsfFileObject::GetAllProperties(int32_t* count, int32_t** ids, Variant** values) noexcept
{
    if (!count || !ids || !values)
        return E_POINTER;
    *count = 0;
    *ids = nullptr;
    *values = nullptr;
    if (!m_opened)
        return E_FAIL;
    constexpr size_t n = std::size(kDsfPropertyIds);
    // The two holders own the arrays until Release hands them to the caller, so the early return
    // below leaks neither.
    platform::TaskArray<int32_t> idArray(platform::TaskMemNewArray<int32_t>(n), n);
    platform::TaskArray<Variant> valueArray(platform::TaskMemNewArray<Variant>(n), n);
    if (!idArray.Get() || !valueArray.Get())
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < n; ++i) {
        idArray.Get()[i] = kDsfPropertyIds[i];
        // A property that fails leaves an empty value in its slot instead of being skipped, so ids
        // and values stay paired by index and the count is fixed.
        if (FAILED(GetProperty(kDsfPropertyIds[i], &valueArray.Get()[i])))
            valueArray.Get()[i].Clear();
    }
    *count = static_cast<int32_t>(n);
    *ids = idArray.Release();
    *values = valueArray.Release();
    return S_OK;
}

HRESULT CTwCsDsfFileObject::PutPicture(const Variant& value)
{
    const auto* unknown = value.Get<ComPtr<platform::IUnknown>>();
    // Two cases are refused: a value that holds no interface, and one that holds a null interface
    // pointer.
    if (!unknown || !*unknown)
        return E_FAIL;
    ComPtr<ITwCsBinaryItem> item;
    HRESULT hr = unknown->As(item);
    if (FAILED(hr))
        return hr;
    uint32_t size = 0;
    uint8_t* bytes = nullptr;
    hr = item->GetData(&size, &bytes);
    if (FAILED(hr))
        return hr;
    const bool accepted = m_reader->PutProperty(kTagKeyPicture, bytes, size);
    // The buffer from GetData belongs to this method and is freed whether or not the reader took
    // the picture.
    platform::CoTaskMemFree(bytes);
    return accepted ? hr : TWCS_E_NOTSUPPORTED;
}

HRESULT CTwCsDsfFileObject::PutProperty(int32_t id, const Variant& value) noexcept
{
    if (!m_opened)
        return E_FAIL;
    try {
        // Must come before the key lookup, which gives -1 for the picture id and would refuse it.
        if (id == 11182)
            return PutPicture(value);
        // Format properties such as 113 or 400 have no tag key, so they cannot be written.
        const long key = TagKeyOf(id);
        if (key < 0)
            return TWCS_E_NOTSUPPORTED;
        std::string text;
        // Text is taken as it is, a number only for id 129 (7 becomes "7"), and an empty value
        // passes an empty text to the reader. Other types are refused.
        if (const BStr* b = value.Get<BStr>())
            text = b->Utf8();
        else if (const int32_t* i = value.Get<int32_t>(); i && id == 129)
            text = std::to_string(*i);
        else if (value.Type() != platform::VarType::Empty)
            return TWCS_E_NOTSUPPORTED;
        return m_reader->PutProperty(key, text) ? S_OK : TWCS_E_NOTSUPPORTED;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTwCsDsfFileObject::ReservedMethod(intptr_t, intptr_t) noexcept
{
    return TWCS_E_NOTSUPPORTED;
}

HRESULT CTwCsDsfFileObject::GetMedia(const IID& riid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Needs a manager from SetObjectCsManager, but no open file.
    if (!m_manager)
        return E_FAIL;
    ComPtr<ITwCsMedia> media;
    HRESULT hr = m_manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, media.PutVoid());
    if (FAILED(hr))
        return hr;
    // The media gets the kind and path that the class's GetObject reads from a source. Filling it
    // is best effort: if building the path throws, the media is returned without it.
    try {
        (void)media->PutProperty(twCsProp_Category, Variant(int32_t{1}));
        (void)media->PutProperty(twCsProp_ClassKind, Variant(int32_t{twCsKind_DsfFile}));
        (void)media->PutProperty(twCsProp_FilePath, Variant(BStr::FromUtf8(m_path.value_or(std::string()))));
    } catch (...) {
    }
    return media->QueryInterface(riid, out);
}

// ---- module ----

HRESULT DsfFileClassObject(const platform::CLSID& clsid, const IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Both classes can be created by id. A file object made this way has no path yet, so
    // SetObjectSource has to come before OpenObject.
    if (clsid == fwcomp::CLSID_TwCsDsfFileClass)
        return fwcomp::OfferClassObject(&CTwCsDsfFileClass::Make, iid, out);
    if (clsid == fwcomp::CLSID_TwCsDsfFileObject)
        return fwcomp::OfferClassObject(&CTwCsDsfFileObject::Make, iid, out);
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DsfFileClassInfo(int32_t, platform::CLSID* clsid, int32_t* category, int32_t* kind) noexcept
{
    // The kind reported below is the one GetObject compares with a source's own kind.
    if (!clsid || !category || !kind)
        return E_POINTER;
    *clsid = fwcomp::CLSID_TwCsDsfFileClass;
    *category = 1;
    *kind = twCsKind_DsfFile;
    return S_OK;
}

namespace {
// Shared by both classes and used again when unregistering; a changed id would leave the keys of
// an earlier registration behind.
constexpr const char* kAppId = "{25ADE777-2036-45C8-A1CB-0B61419F1C4F}";
constexpr const char* kTypeLib = "{411C5501-E07D-4EAA-8C4F-DF6BC1B6D4E8}";
} // namespace

HRESULT RegisterDsfFileServer(const std::string& modulePath) noexcept
{
    try {
        // Values are collected first and written by one call at the end, so running out of memory
        // while collecting leaves the registry untouched.
        std::vector<fwcomp::ClassesValue> v{{std::string("AppID\\") + kAppId, "", "TwCsDsfFile"},
                                            {"AppID\\TwCsDsfFile.DLL", "AppID", kAppId}};
        fwcomp::AddServerClass(v, platform::GuidToString(fwcomp::CLSID_TwCsDsfFileClass),
                               "TwCsDsfFile.TwCsDsfFileClass.1", "TwCsDsfFile.TwCsDsfFileClass",
                               "TwCsDsfFileClass Class", kAppId, kTypeLib, modulePath);
        fwcomp::AddServerClass(v, platform::GuidToString(fwcomp::CLSID_TwCsDsfFileObject),
                               "TwCsDsfFile.TwCsDsfFileObject.1", "TwCsDsfFile.TwCsDsfFileObject",
                               "TwCsDsfFileObject Class", kAppId, kTypeLib, modulePath);
        return fwcomp::WriteClassesValues(v);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT UnregisterDsfFileServer() noexcept
{
    try {
        // This list is kept by hand in step with RegisterDsfFileServer. A class added there must
        // be added here too, or its keys remain after unregistering.
        return fwcomp::RemoveClassesKeys(
            {"TwCsDsfFile.TwCsDsfFileClass.1", "TwCsDsfFile.TwCsDsfFileClass", "TwCsDsfFile.TwCsDsfFileObject.1",
             "TwCsDsfFile.TwCsDsfFileObject", "CLSID\\" + platform::GuidToString(fwcomp::CLSID_TwCsDsfFileClass),
             "CLSID\\" + platform::GuidToString(fwcomp::CLSID_TwCsDsfFileObject), std::string("AppID\\") + kAppId,
             "AppID\\TwCsDsfFile.DLL"});
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

} // namespace twcsdsf
