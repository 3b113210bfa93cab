/*
 * Plays a plug-in class from a fixed script, so that tests can see what a manager asks of it.
 * Objects and converters are the same kind of stub, which carries the script's name; NameOf reads
 * that name back and so tells which class answered. Device lists and change reports are both built
 * from the script's devices. The callback and the recorded notices share one mutex, and each new
 * notice wakes WaitForNotices; the open flag and the close count are atomics outside it.
 */
#include "platform/framework/testing/ScriptedClass.h"

#include "platform/framework/TwCsCore.h"

#include <chrono>
#include <cstdio>

namespace platform::twcs::fakes {

namespace {

// Answers its name as an item and accepts the framework's calls of an object and a
// converter.
class ScriptedObject final : public ComObject<ITwCsObject, ITwCsItem, ITwCsConverter> {
public:
    explicit ScriptedObject(std::string name) : m_name(BStr::FromUtf8(name)) {}

    HRESULT SetObjectCsManager(const IID&, IUnknown*) noexcept override { return S_OK; }
    HRESULT SetObjectSource(const IID&, ITwCsMedia*) noexcept override { return S_OK; }
    HRESULT OpenObject(int32_t) noexcept override { return S_OK; }
    HRESULT CloseObject() noexcept override { return S_OK; }

    HRESULT GetProperty(int32_t propertyId, Variant* value) noexcept override
    {
        if (!value)
            return E_POINTER;
        value->Clear();
        if (propertyId != twCsProp_DisplayName)
            return E_FAIL;
        *value = Variant(m_name);
        return S_OK;
    }
    HRESULT GetAllProperties(int32_t*, int32_t**, Variant**) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PutProperty(int32_t, const Variant&) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT ReservedMethod(intptr_t, intptr_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT GetMedia(const IID&, void**) noexcept override { return TWCS_E_NOTSUPPORTED; }

    HRESULT SetConverterCsManager(const IID&, IUnknown*) noexcept override { return S_OK; }
    HRESULT SetConverterSource(const IID&, ITwCsMedia*) noexcept override { return S_OK; }
    HRESULT SetConverterDestination(const IID&, ITwCsMedia*) noexcept override { return S_OK; }
    HRESULT SetConverterCallback(const IID&, IUnknown*) noexcept override { return S_OK; }
    HRESULT OpenConverter(int32_t) noexcept override { return S_OK; }
    HRESULT CloseConverter() noexcept override { return S_OK; }

private:
    const BStr m_name;
};

bool EndsWith(const std::string& text, const std::string& ending)
{
    // The size test comes first because the subtraction would wrap for a text shorter than the
    // ending. For "/music/take.a" and ".a" it compares 2 characters from position 13 - 2 = 11. An
    // empty ending matches every text.
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

} // namespace

HRESULT ScriptedClass::OpenClass(int32_t) noexcept
{
    m_open = true;
    return S_OK;
}

HRESULT ScriptedClass::CloseClass() noexcept
{
    m_open = false;
    // Counts calls, not changes from open to closed, so a second close shows up in Closes. The
    // callback is left alone here: letting go of it takes a SetDeviceCallback call with null.
    ++m_closes;
    return S_OK;
}

HRESULT ScriptedClass::GetProperty(int32_t propertyId, Variant* value) noexcept
{
    if (!value)
        return E_POINTER;
    value->Clear();
    if (propertyId == twCsProp_Category)
        *value = Variant(int32_t{1});
    else if (propertyId == twCsProp_ClassKind)
        *value = Variant(m_script.kind);
    else
        return E_FAIL;
    return S_OK;
}

HRESULT ScriptedClass::GetObject(const IID&, ITwCsMedia* source, const IID& riidObject, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!source)
        return E_POINTER;
    try {
        // With an ending set, a source without a text path is refused like one with the wrong
        // ending. E_FAIL is this class's way to say that the source is not its own.
        if (!m_script.pathEnding.empty()) {
            Variant path;
            if (FAILED(source->GetProperty(twCsProp_FilePath, &path)) || !path.Get<BStr>() ||
                !EndsWith(path.Get<BStr>()->Utf8(), m_script.pathEnding))
                return E_FAIL;
        }
        return MakeCom<ScriptedObject>(m_script.name)->QueryInterface(riidObject, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ScriptedClass::GetConverter(const IID&, ITwCsMedia*, const IID&, ITwCsMedia*, const IID& riidConverter,
                                    void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        // Neither end is looked at, not even for null: whichever class is asked gives a converter,
        // and its name shows which one that was.
        return MakeCom<ScriptedObject>(m_script.name)->QueryInterface(riidConverter, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ScriptedClass::GetReader(const IID&, ITwCsMedia*, const IID&, void** out) noexcept
{
    if (out)
        *out = nullptr;
    return E_FAIL;
}

HRESULT ScriptedClass::GetWriter(const IID&, ITwCsMedia*, const IID&, void** out) noexcept
{
    if (out)
        *out = nullptr;
    return E_FAIL;
}

HRESULT ScriptedClass::EnumObjects(const IID&, ITwCsMedia*, const IID& riidList, void** list) noexcept
{
    if (!list)
        return E_POINTER;
    *list = nullptr;
    if (m_script.devices.empty())
        return TWCS_E_NOTSUPPORTED;
    try {
        ComPtr<CTwCsMediaList> made = MakeCom<CTwCsMediaList>();
        // Entry i comes into being with its first property, as the list appends when the index
        // equals its count. A scripted device with no properties adds no entry, so if others
        // follow, the next index is refused.
        for (size_t i = 0; i < m_script.devices.size(); ++i)
            for (const auto& [id, value] : m_script.devices[i])
                if (const HRESULT hr = made->PutItemProperty(static_cast<int32_t>(i), id, value); FAILED(hr))
                    return hr;
        return made->QueryInterface(riidList, list);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ScriptedClass::SetDeviceCallback(const IID&, IUnknown* callback) noexcept
{
    ComPtr<ITwCsDeviceCallback> held;
    // The query runs before the lock, and its failure leaves the earlier callback in place. A null
    // callback skips it, so the empty pointer below clears the registration.
    if (callback && FAILED(callback->QueryInterface(ITwCsDeviceCallback::kIid, held.PutVoid())))
        return E_NOINTERFACE;
    std::lock_guard lock(m_lock);
    m_callback = std::move(held);
    return S_OK;
}

bool ScriptedClass::HasCallback() const
{
    std::lock_guard lock(m_lock);
    return static_cast<bool>(m_callback);
}

HRESULT ScriptedClass::FireDeviceChanged(size_t index, int32_t eventCode)
{
    ComPtr<ITwCsDeviceCallback> callback;
    {
        // Copied under the lock and called outside it: a client that calls SetDeviceCallback or
        // HasCallback from its handler would otherwise block on the mutex this thread holds. The
        // copy also keeps the callback alive if it is replaced meanwhile.
        std::lock_guard lock(m_lock);
        callback = m_callback;
    }
    if (!callback)
        return S_FALSE;
    if (index >= m_script.devices.size())
        return E_INVALIDARG;
    ComPtr<CTwCsMedia> media = MakeCom<CTwCsMedia>();
    for (const auto& [id, value] : m_script.devices[index])
        (void)media->PutProperty(id, value);
    return callback->OnDeviceChanged(ITwCsMedia::kIid, static_cast<ITwCsMedia*>(media.Get()), eventCode,
                                     Variant(int32_t{0}));
}

std::string NameOf(IUnknown* objectOrConverter)
{
    if (!objectOrConverter)
        return {};
    ComPtr<ITwCsItem> item;
    if (FAILED(objectOrConverter->QueryInterface(ITwCsItem::kIid, item.PutVoid())))
        return {};
    Variant name;
    if (FAILED(item->GetProperty(twCsProp_DisplayName, &name)) || !name.Get<BStr>())
        return {};
    return name.Get<BStr>()->Utf8();
}

HRESULT ScriptedClass::OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) noexcept
{
    if (message != twCsDeviceChangeMessage || !lParam)
        return S_OK;
    const auto* notice = reinterpret_cast<const TwCsVolumeNotice*>(lParam);
    char line[64];
    // The text "8004 20 1" stands for wParam 0x8004, unit mask 0x20 and flags 1. Three numbers of
    // up to 8 digits, two spaces and the final zero need 27 of the 64 bytes.
    std::snprintf(line, sizeof line, "%X %X %X", static_cast<unsigned>(wParam), notice->unitMask, notice->flags);
    try {
        std::lock_guard lock(m_lock);
        m_notices.emplace_back(line);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    m_noticed.notify_all();
    return S_OK;
}

std::vector<std::string> ScriptedClass::WaitForNotices(size_t count) const
{
    std::unique_lock lock(m_lock);
    // The condition is tested before the first wait, so notices that came earlier count too. On a
    // timeout the shorter list is returned, and the caller's comparison shows what is lacking.
    m_noticed.wait_for(lock, std::chrono::seconds(30), [&] { return m_notices.size() >= count; });
    return m_notices;
}

} // namespace platform::twcs::fakes
