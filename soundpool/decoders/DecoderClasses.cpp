/*
 * Describes sound files to the framework as objects with properties, and hands out the converters
 * that decode them. RegisterDecoders registers one CDecoderClass per kind, and that kind decides
 * whether GetObject or GetConverter yields anything; both refuse a source whose path lacks a
 * decodable extension. A CDecodedFile is given its path through SetObjectSource, fills its
 * property map in OpenObject and answers from that map until CloseObject. GetMedia turns the same
 * path back into a media object, for which a manager must have been set.
 */
#include "soundpool/decoders/DecoderClasses.h"

#include "soundpool/decoders/CDevicePreviewConverter.h"
#include "soundpool/decoders/CPcmBufferConverter.h"
#include "soundpool/decoders/PcmSource.h"

#include "platform/com/TaskMemory.h"

#include <map>
#include <mutex>

namespace soundpool {

namespace {

using namespace platform;
using namespace platform::twcs;

// An empty string stands for every way of having no path: a null media, a failed property read, or
// a value that is not a string.
std::string PathOf(ITwCsMedia* media)
{
    Variant path;
    if (!media || FAILED(media->GetProperty(twCsProp_FilePath, &path)) || !path.Get<BStr>())
        return {};
    return path.Get<BStr>()->Utf8();
}

// The description of one WAVE or MP3 file, read when it is opened.
class CDecodedFile final : public ComObject<ITwCsObject, ITwCsItem> {
public:
    // The interface is queried before the lock is taken, so no foreign call runs under it. A null
    // manager is accepted and clears the held one; a failed query leaves the held one in place.
    HRESULT SetObjectCsManager(const IID&, IUnknown* manager) noexcept override
    {
        ComPtr<ITwCsManager> held;
        if (manager && FAILED(manager->QueryInterface(ITwCsManager::kIid, held.PutVoid())))
            return E_NOINTERFACE;
        std::lock_guard lock(m_lock);
        m_manager = std::move(held);
        return S_OK;
    }
    // Only the path text is kept, not the media, so later changes to the source's path are not
    // seen until this is called again. The catch is needed because an exception leaving a noexcept
    // method would end the process.
    HRESULT SetObjectSource(const IID&, ITwCsMedia* source) noexcept override
    {
        try {
            const std::string path = PathOf(source);
            std::lock_guard lock(m_lock);
            m_path = path;
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT OpenObject(int32_t) noexcept override
    {
        try {
            std::lock_guard lock(m_lock);
            // Clearing before the open means a file that fails to open leaves no values of the
            // previous one behind.
            m_properties.clear();
            std::unique_ptr<CPcmSource> source;
            if (const HRESULT hr = OpenPcmSource(m_path, source); FAILED(hr))
                return hr;
            const PcmSourceInfo& info = source->Info();
            m_properties[twCsProp_Channels] = Variant(int32_t{info.channels});
            m_properties[twCsProp_SampleRate] = Variant(int32_t{info.sampleRate});
            // Multiplying before dividing keeps the milliseconds: 66150 frames at 44100 Hz give
            // 1500, where dividing first would give 1000.
            m_properties[twCsProp_DurationMs] = Variant(static_cast<int32_t>(info.frames * 1000 / info.sampleRate));
            // A compressed file gets a bit rate and a PCM file a sample width, not both.
            // GetProperty therefore answers E_FAIL for whichever of the two does not apply.
            if (info.compressed) {
                m_properties[twCsProp_MediaKind] = Variant(int32_t{twCsMediaType_Compressed});
                m_properties[twCsProp_BitRate] = Variant(int32_t{info.bitRate});
            } else {
                m_properties[twCsProp_MediaKind] = Variant(int32_t{twCsMediaType_Pcm});
                m_properties[twCsProp_BitsPerSample] = Variant(int32_t{info.bitsPerSample});
            }
            // Empty texts stay out of the map, so GetAllProperties does not list them; GetProperty
            // treats these three ids specially to make up for it.
            const std::pair<int32_t, const std::string*> texts[] = {
                {twCsProp_DisplayName, &info.title}, {twCsProp_Artist, &info.artist}, {twCsProp_Genre, &info.genre}};
            for (const auto& [id, text] : texts)
                if (!text->empty())
                    m_properties[id] = Variant(BStr::FromUtf8(*text));
            m_open = true;
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    // The path and manager survive closing, so the object can be opened again without being set up
    // anew.
    HRESULT CloseObject() noexcept override
    {
        std::lock_guard lock(m_lock);
        m_open = false;
        m_properties.clear();
        return S_OK;
    }

    // The value is cleared before any check that can fail, so the caller never keeps an old value
    // beside an error code.
    HRESULT GetProperty(int32_t propertyId, Variant* value) noexcept override
    {
        if (!value)
            return E_POINTER;
        value->Clear();
        std::lock_guard lock(m_lock);
        if (!m_open)
            return E_FAIL;
        const auto found = m_properties.find(propertyId);
        if (found != m_properties.end()) {
            *value = found->second;
            return S_OK;
        }
        // A text the file does not carry is empty, not unknown.
        const bool text =
            propertyId == twCsProp_DisplayName || propertyId == twCsProp_Artist || propertyId == twCsProp_Genre;
        return text ? S_OK : E_FAIL;
    }
    // The outputs are nulled first and set only once both arrays are filled, so a failure hands
    // out nothing to free. The entries come in ascending id order, the order of the map.
    HRESULT GetAllProperties(int32_t* count, int32_t** ids, Variant** values) noexcept override
    {
        if (!count || !ids || !values)
            return E_POINTER;
        *count = 0;
        *ids = nullptr;
        *values = nullptr;
        std::lock_guard lock(m_lock);
        if (!m_open)
            return E_FAIL;
        // The lock is held from this count to the end of the copy; otherwise a reopen could change
        // the map and the loop would overrun the arrays.
        const size_t n = m_properties.size();
        // Each array has an owner until Release passes it to the caller, so the first is not lost
        // when the second cannot be allocated.
        TaskArray<int32_t> outIds(TaskMemNewArray<int32_t>(n), n);
        TaskArray<Variant> outValues(TaskMemNewArray<Variant>(n), n);
        if (!outIds.Get() || !outValues.Get())
            return E_OUTOFMEMORY;
        size_t i = 0;
        for (const auto& [id, value] : m_properties) {
            outIds[i] = id;
            outValues[i] = value;
            ++i;
        }
        *count = static_cast<int32_t>(n);
        *ids = outIds.Release();
        *values = outValues.Release();
        return S_OK;
    }
    HRESULT PutProperty(int32_t, const Variant&) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT ReservedMethod(intptr_t, intptr_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    // Needs a manager and uses the stored path, but does not require the object to be open.
    HRESULT GetMedia(const IID& riid, void** out) noexcept override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        try {
            ComPtr<ITwCsManager> manager;
            std::string path;
            {
                // The members are copied under the lock and the manager is called after it is
                // released, so a manager that calls back into this object does not deadlock.
                std::lock_guard lock(m_lock);
                manager = m_manager;
                path = m_path;
            }
            if (!manager)
                return E_FAIL;
            ComPtr<ITwCsMedia> media;
            if (const HRESULT hr = manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, media.PutVoid());
                FAILED(hr))
                return hr;
            (void)media->PutProperty(twCsProp_Category, Variant(int32_t{1}));
            (void)media->PutProperty(twCsProp_ClassKind, Variant(int32_t{twCsKind_DsfFile}));
            (void)media->PutProperty(twCsProp_FilePath, Variant(BStr::FromUtf8(path)));
            // The caller's reference comes from this query. The local one ends on return, so a
            // media that lacks the requested interface is let go here.
            return media->QueryInterface(riid, out);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

private:
    // Guards all the members below; each method that touches them takes it once, as it is not
    // recursive.
    std::mutex m_lock;
    ComPtr<ITwCsManager> m_manager;
    std::string m_path;
    bool m_open = false;
    std::map<int32_t, Variant> m_properties;
};

// The file class (objects) or the PCM buffer class (converters).
class CDecoderClass final : public ComObject<ITwCsClass> {
public:
    explicit CDecoderClass(int32_t kind) : m_kind(kind) {}

    HRESULT OpenClass(int32_t) noexcept override { return S_OK; }
    HRESULT CloseClass() noexcept override { return S_OK; }
    // Tells a caller the class's category and kind; any other id fails and leaves the value
    // cleared.
    HRESULT GetProperty(int32_t propertyId, Variant* value) noexcept override
    {
        if (!value)
            return E_POINTER;
        value->Clear();
        if (propertyId == twCsProp_Category)
            *value = Variant(int32_t{1});
        else if (propertyId == twCsProp_ClassKind)
            *value = Variant(m_kind);
        else
            return E_FAIL;
        return S_OK;
    }
    // Only the file kind makes objects. The new object has its path but is neither open nor given
    // a manager, so the caller still has to call SetObjectCsManager and OpenObject before using
    // all of it.
    HRESULT GetObject(const IID& riidSource, ITwCsMedia* source, const IID& riidObject, void** out) noexcept override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        try {
            if (m_kind != twCsKind_DsfFile || !IsDecodedExtension(PathOf(source)))
                return E_FAIL;
            ComPtr<CDecodedFile> file = MakeCom<CDecodedFile>();
            if (const HRESULT hr = file->SetObjectSource(riidSource, source); FAILED(hr))
                return hr;
            return file->QueryInterface(riidObject, out);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    // The kind picks the converter: the audio device kind gives a preview, the PCM buffer kind a
    // decoder into memory, and the file kind fails even for a decodable source.
    HRESULT GetConverter(const IID& riidSource, ITwCsMedia* source, const IID& riidDestination,
                         ITwCsMedia* destination, const IID& riidConverter, void** out) noexcept override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        try {
            if (!IsDecodedExtension(PathOf(source)))
                return E_FAIL;
            if (m_kind == twCsKind_AudioDevice) {
                ComPtr<CDevicePreviewConverter> preview = MakeCom<CDevicePreviewConverter>();
                (void)preview->SetConverterSource(riidSource, source);
                (void)preview->SetConverterDestination(riidDestination, destination);
                return preview->QueryInterface(riidConverter, out);
            }
            if (m_kind != twCsKind_PcmBuffer)
                return E_FAIL;
            // The results of the two setters are not passed on; the source is opened and the
            // destination format checked only in OpenConverter, which reports the failure.
            ComPtr<CPcmBufferConverter> converter = MakeCom<CPcmBufferConverter>();
            (void)converter->SetConverterSource(riidSource, source);
            (void)converter->SetConverterDestination(riidDestination, destination);
            return converter->QueryInterface(riidConverter, out);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    // Files are decoded through converters, so a reader request, like a writer request below,
    // fails with the output nulled.
    HRESULT GetReader(const IID&, ITwCsMedia*, const IID&, void** out) noexcept override
    {
        if (out)
            *out = nullptr;
        return E_FAIL;
    }
    HRESULT GetWriter(const IID&, ITwCsMedia*, const IID&, void** out) noexcept override
    {
        if (out)
            *out = nullptr;
        return E_FAIL;
    }

private:
    // Fixed at construction, which is why the methods read it without a lock.
    const int32_t m_kind;
};

} // namespace

// Stops at the first class the manager refuses and returns its code; classes registered before
// that are not withdrawn here.
HRESULT RegisterDecoders(ITwCsManager* manager) noexcept
{
    if (!manager)
        return E_POINTER;
    try {
        ComPtr<CDecoderClass> files = MakeCom<CDecoderClass>(twCsKind_DsfFile);
        if (const HRESULT hr = manager->RegisterClass(CLSID_DecodedFileClass, twCsKind_DsfFile, files.Get());
            FAILED(hr))
            return hr;
        ComPtr<CDecoderClass> buffers = MakeCom<CDecoderClass>(twCsKind_PcmBuffer);
        if (const HRESULT hr = manager->RegisterClass(CLSID_PcmBufferClass, twCsKind_PcmBuffer, buffers.Get());
            FAILED(hr))
            return hr;
        ComPtr<CDecoderClass> preview = MakeCom<CDecoderClass>(twCsKind_AudioDevice);
        return manager->RegisterClass(CLSID_DevicePreviewClass, twCsKind_AudioDevice, preview.Get());
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

} // namespace soundpool
