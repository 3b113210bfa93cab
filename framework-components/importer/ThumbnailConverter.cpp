/*
 * Turns a picture held in memory into a JPEG thumbnail file, through a class object that the
 * framework manager can look up. RegisterThumbnailClass hands the class to the manager; its
 * GetConverter checks the two descriptors and builds a converter holding the picture, the target
 * path and the size limits. Play then decodes, scales and writes in a single call and tells the
 * callback how it went, so the callback has to be set before Play. The outcome is also kept under
 * the converter's lock, where QueryInterface uses it to answer or refuse the "done" interface.
 */
#include "framework-components/importer/ThumbnailConverter.h"

#include "framework-components/ComponentModule.h"

#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"

#include <QImage>

#include <mutex>

namespace twcdbimport {
namespace {

using namespace platform::twcs;
using platform::BStr;
using platform::ComPtr;
using platform::IID;
using platform::Variant;

constexpr IID kThumbnailDoneIid{0xCA445BFA, 0x2BA7, 0x4212, {0x80, 0x7B, 0x68, 0x76, 0x05, 0xFD, 0xB1, 0xC3}};

// Answered by a converter once its JPEG is written.
struct ITwCsThumbnailDone : platform::IUnknown {
    // Adds no methods to IUnknown: being answered at all is the whole message.
    static constexpr IID kIid = kThumbnailDoneIid;

protected:
    ~ITwCsThumbnailDone() = default;
};

// The fallback covers both a failed read and a value of another type; nothing is converted, so a
// number stored as text also gives the fallback.
int32_t IntOf(ITwCsMedia* media, int32_t id, int32_t fallback)
{
    Variant v;
    if (SUCCEEDED(media->GetProperty(id, &v)))
        if (const auto* i = v.Get<int32_t>())
            return *i;
    return fallback;
}

class CThumbnailConverter final : public platform::ComObject<ITwCsConverter, ITwCsPlayControl> {
public:
    CThumbnailConverter(ComPtr<ITwCsBinaryItem> picture, std::string path, int width, int height)
        : m_picture(std::move(picture)), m_path(std::move(path)), m_width(width), m_height(height)
    {
    }

    HRESULT QueryInterface(const IID& iid, void** out) noexcept override
    {
        // Refused until Play has written the file, and refused again if a later Play fails. The
        // pointer given out is really the ITwCsConverter base, which works because the caller
        // needs only the IUnknown methods from it. A null out falls through to the base class.
        if (out && iid == kThumbnailDoneIid) {
            std::lock_guard lock(m_lock);
            if (!m_written) {
                *out = nullptr;
                return E_NOINTERFACE;
            }
            *out = static_cast<ITwCsConverter*>(this);
            AddRef();
            return S_OK;
        }
        return ComObject::QueryInterface(iid, out);
    }

    HRESULT SetConverterCsManager(const IID&, platform::IUnknown*) noexcept override { return S_OK; }
    HRESULT SetConverterSource(const IID&, ITwCsMedia*) noexcept override { return S_OK; }
    HRESULT SetConverterDestination(const IID&, ITwCsMedia*) noexcept override { return S_OK; }
    HRESULT SetConverterCallback(const IID&, platform::IUnknown* callback) noexcept override
    {
        std::lock_guard lock(m_lock);
        // The old callback is dropped first, so passing null unsubscribes. An object without the
        // callback interface leaves none set, and the call still returns S_OK.
        m_callback.Reset();
        if (callback)
            (void)callback->QueryInterface(ITwCsConverterCallback::kIid, m_callback.PutVoid());
        return S_OK;
    }
    HRESULT OpenConverter(int32_t) noexcept override { return S_OK; }
    HRESULT CloseConverter() noexcept override { return S_OK; }

    // Writes the thumbnail on the caller's thread and reports it before returning.
    HRESULT Play() noexcept override
    {
        bool written = false;
        try {
            uint32_t size = 0;
            uint8_t* bytes = nullptr;
            if (SUCCEEDED(m_picture->GetData(&size, &bytes)) && bytes) {
                QImage image;
                const bool decoded = image.loadFromData(bytes, static_cast<int>(size));
                // The image has its own decoded pixels by now, so the buffer from GetData can be
                // freed whether or not decoding worked.
                platform::CoTaskMemFree(bytes);
                if (decoded && !image.isNull()) {
                    // The width and height are a box to fit into, not the final size: with 100 x
                    // 100, a 400 x 200 picture becomes 100 x 50. A smaller one is enlarged, so 50
                    // x 25 also becomes 100 x 50.
                    const QImage scaled = image.scaled(m_width, m_height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                    written = scaled.save(QString::fromStdString(m_path), "JPEG", 90);
                }
            }
        } catch (...) {
            // An exception counts as a failed write, because none may leave a noexcept method and
            // the callback must still be told.
            written = false;
        }
        ComPtr<ITwCsConverterCallback> callback;
        {
            // The result is stored before the callback runs, so a callback that asks for the
            // "done" interface sees this run's outcome. The call itself is made on a copy, outside
            // the lock: QueryInterface takes the same non-recursive mutex and would deadlock if
            // called back from within it.
            std::lock_guard lock(m_lock);
            m_written = written;
            callback = m_callback;
        }
        if (callback)
            (void)callback->OnConvertEvent(BStr(), written ? twCsEvent_Completed : twCsEvent_Failed, twCsState_Done,
                                           Variant());
        // S_OK even when nothing was written; failure shows only in the event code and in the
        // refused "done" interface.
        return S_OK;
    }
    HRESULT GetPlayCaps(int32_t* caps) noexcept override { return caps ? (*caps = 1, S_OK) : E_POINTER; }
    HRESULT Stop() noexcept override { return S_OK; }
    // Play finishes its work before it returns, so pausing, seeking and timing have nothing to act
    // on and are refused.
    HRESULT Pause(int32_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod7(intptr_t, intptr_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod8(intptr_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod9() noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod10() noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod11() noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod12(intptr_t, intptr_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT PlayMethod13(intptr_t, intptr_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT GetDuration(int64_t*) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT GetPosition(int64_t*) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT Seek(uint32_t, uint32_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT GetTimeFormatCaps(int32_t*) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT GetTimeFormat(int32_t*) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT SetTimeFormat(int32_t) noexcept override { return TWCS_E_NOTSUPPORTED; }
    HRESULT GetState(int32_t* state) noexcept override { return state ? (*state = 0, S_OK) : E_POINTER; }

private:
    fwcomp::ObjectCount m_count;
    std::mutex m_lock;
    ComPtr<ITwCsBinaryItem> m_picture;
    // Fixed at construction, so Play reads the path and size without taking the lock.
    const std::string m_path;
    const int m_width;
    const int m_height;
    ComPtr<ITwCsConverterCallback> m_callback;
    bool m_written = false;
};

class CThumbnailClass final : public platform::ComObject<ITwCsClass> {
public:
    HRESULT OpenClass(int32_t) noexcept override { return S_OK; }
    HRESULT CloseClass() noexcept override { return S_OK; }
    HRESULT GetProperty(int32_t id, Variant* value) noexcept override
    {
        return fwcomp::ClassProperty(id, twCsKind_DsfFile, value);
    }
    HRESULT GetObject(const IID&, ITwCsMedia*, const IID&, void** out) noexcept override
    {
        return fwcomp::Refuse(out, TWCS_E_NOTSUPPORTED);
    }
    HRESULT GetConverter(const IID&, ITwCsMedia* source, const IID&, ITwCsMedia* destination, const IID& riid,
                         void** out) noexcept override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // A destination without a media kind reads as 0 and is turned away like one of a different
        // kind.
        if (!source || !destination || IntOf(destination, twCsProp_MediaKind, 0) != 512)
            return TWCS_E_NOTSUPPORTED;
        try {
            Variant picture, path;
            if (FAILED(source->GetProperty(11187, &picture)) || FAILED(destination->GetProperty(twCsProp_FilePath, &path)))
                return TWCS_E_NOTSUPPORTED;
            // Get gives null when the variant holds another type, and the pointer inside may
            // itself be null, so both are tested before use. An empty path is refused too.
            const auto* unknown = picture.Get<ComPtr<platform::IUnknown>>();
            const BStr* file = path.Get<BStr>();
            if (!unknown || !*unknown || !file || file->Empty())
                return TWCS_E_NOTSUPPORTED;
            ComPtr<ITwCsBinaryItem> bytes;
            // A picture object that is no binary item returns its own QueryInterface error, unlike
            // the descriptor checks above.
            if (HRESULT hr = unknown->As(bytes); FAILED(hr))
                return hr;
            // Properties 123 and 124 of the destination are the width and height limits, each 100
            // when absent or not an integer.
            auto converter = platform::MakeCom<CThumbnailConverter>(bytes, file->Utf8(),
                                                                    IntOf(destination, 123, 100),
                                                                    IntOf(destination, 124, 100));
            // The cast picks one of the two interface bases, since both lead to IUnknown.
            // QueryInterface takes the caller's reference; if it fails, the local pointer's
            // release destroys the converter.
            return static_cast<ITwCsConverter*>(converter.Get())->QueryInterface(riid, out);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT GetReader(const IID&, ITwCsMedia*, const IID&, void** out) noexcept override
    {
        return fwcomp::Refuse(out, TWCS_E_NOTSUPPORTED);
    }
    HRESULT GetWriter(const IID&, ITwCsMedia*, const IID&, void** out) noexcept override
    {
        return fwcomp::Refuse(out, TWCS_E_NOTSUPPORTED);
    }

private:
    fwcomp::ObjectCount m_count;
};

} // namespace

HRESULT RegisterThumbnailClass(ITwCsManager* manager) noexcept
{
    if (!manager)
        return E_POINTER;
    try {
        // Registered under the same kind that the class's GetProperty works with. Failed
        // allocation becomes an HRESULT because the function is noexcept.
        auto cls = platform::MakeCom<CThumbnailClass>();
        return manager->RegisterClass(CLSID_TwCsThumbnailClass, twCsKind_DsfFile, cls.Get());
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

} // namespace twcdbimport
