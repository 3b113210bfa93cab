/*
 * Wraps the media framework's reference-counted objects in calls that return an HRESULT.
 * Initialize makes the manager; SelectCsObject then opens a file for GetProperty, and
 * SelectCsConverter builds a converter that is either played or read block by block through
 * ReadBuffer. Inside TwCsGuard a failing step throws, through Check or directly, and the guard
 * hands the failure back as a result. A new selection closes the old one first. Playing, reading
 * and property calls made without a selection succeed and leave their outputs untouched, so
 * callers set those beforehand.
 */
#include "soundpool/converter/CDsAudioConverter.h"

#include "soundpool/decoders/DecoderClasses.h"

#include "model/helpers/CTwCsException.h"
#include "platform/com/ModuleLoader.h"

#include <mutex>

using namespace platform;
using namespace platform::twcs;

namespace {

// Guards g_source alone. Initialize copies the source out under the lock and calls it afterwards,
// so making a manager does not hold up other threads.
std::mutex g_sourceLock;
CDsAudioConverter::ManagerSource g_source;

HRESULT LoadManager(ITwCsManager** out)
{
    return CreateInstanceBesideModule(nullptr, kTwCsCoreModule, CLSID_TwCsManager, nullptr, 1, ITwCsManager::kIid,
                                       reinterpret_cast<void**>(out));
}

// The default argument is evaluated at the call, so the exception names the failing step and not
// this helper. Positive success codes pass.
void Check(HRESULT hr, std::source_location where = std::source_location::current())
{
    if (FAILED(hr))
        ThrowTwCsException(hr, {}, where);
}

} // namespace

HRESULT CDsAudioConvCallback::QueryInterface(const IID& iid, void** out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    // The output is already null here, so a refused query leaves no stale pointer.
    if (iid != IUnknown::kIid && iid != ITwCsConverterCallback::kIid)
        return E_NOINTERFACE;
    *out = static_cast<ITwCsConverterCallback*>(this);
    AddRef();
    return S_OK;
}

HRESULT CDsAudioConvCallback::OnConvertEvent(const BStr&, int32_t eventCode, int32_t state, const Variant&) noexcept
{
    TraceRaw("Event = %d, State = %d\n", eventCode, state);
    if (state != twCsState_Done)
        return S_OK;
    // The pointer is loaded once, so the null test and Set work on the same event. The client
    // keeps the event alive for as long as a conversion can report.
    Event* target = eventCode == twCsEvent_Failed ? m_failed.load()
                    : eventCode == twCsEvent_Completed ? m_done.load()
                                                       : nullptr;
    if (target != nullptr)
        target->Set();
    return S_OK;
}

HRESULT CDsAudioConvCallback::SetEventNames(Event* done, Event* failed) noexcept
{
    m_done.store(done);
    m_failed.store(failed);
    return S_OK;
}

// Takes effect at the next Initialize that makes a manager; one already made stays in use.
void CDsAudioConverter::SetManagerSource(ManagerSource source)
{
    std::lock_guard lock(g_sourceLock);
    g_source = std::move(source);
}

// Runs while the callback base still exists, so the converter is closed before the event pointers
// go.
CDsAudioConverter::~CDsAudioConverter()
{
    (void)Uninitialize();
}

HRESULT CDsAudioConverter::Initialize()
{
    return TwCsGuard("CDsAudioConverter::Initialize", [&] {
        if (m_manager)
            return;
        ManagerSource source;
        {
            std::lock_guard lock(g_sourceLock);
            source = g_source;
        }
        // The manager stays local until it is open and the decoders are registered. A failure on
        // the way leaves m_manager null, and Initialize can be called again.
        ComPtr<ITwCsManager> manager;
        Check(source ? source(manager.Put()) : LoadManager(manager.Put()));
        // A source may report success and still give nothing; that counts as a failure.
        if (!manager)
            ThrowTwCsException(E_FAIL);
        Check(manager->Open(0, 4, 0, 0));
        Check(soundpool::RegisterDecoders(manager.Get()));
        m_manager = std::move(manager);
    });
}

HRESULT CDsAudioConverter::Uninitialize()
{
    return TwCsGuard("CDsAudioConverter::Uninitialize", [&] {
        (void)SelectCsObject(std::string());
        (void)SelectCsConverter(nullptr, nullptr);
        // Last, after the object and the converter it made are gone.
        m_manager.Reset();
    });
}

ComPtr<ITwCsMedia> CDsAudioConverter::FileSource(const std::string& path)
{
    // Throws, so it must be called within a guard. Callers also rely on this test before they use
    // m_manager themselves.
    if (!m_manager)
        ThrowTwCsException(E_FAIL);
    ComPtr<ITwCsMedia> media;
    Check(m_manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, media.PutVoid()));
    Check(media->PutProperty(twCsProp_Category, Variant(int32_t{1})));
    Check(media->PutProperty(twCsProp_ClassKind, Variant(int32_t{twCsKind_DsfFile})));
    Check(media->PutProperty(twCsProp_FilePath, Variant(BStr::FromUtf8(path))));
    return media;
}

HRESULT CDsAudioConverter::SelectCsObject(const std::string& path)
{
    return TwCsGuard("CDsAudioConverter::SelectCsObject", [&] {
        if (path.empty()) {
            // nullptr picks the ITwCsMedia overload: a pointer conversion ranks above building a
            // string.
            Check(SelectCsObject(nullptr));
            return;
        }
        ComPtr<ITwCsMedia> source = FileSource(path);
        Check(SelectCsObject(source.Get()));
    });
}

HRESULT CDsAudioConverter::SelectCsObject(ITwCsMedia* source)
{
    return TwCsGuard("CDsAudioConverter::SelectCsObject", [&] {
        // The old object goes first, so a failed selection leaves none selected rather than the
        // previous file.
        if (m_object) {
            (void)m_object->CloseObject();
            m_object.Reset();
        }
        if (source == nullptr)
            return;
        if (!m_manager)
            ThrowTwCsException(E_FAIL);
        ComPtr<ITwCsObject> object;
        Check(m_manager->GetObject(ITwCsMedia::kIid, source, ITwCsObject::kIid, object.PutVoid()));
        Check(object->OpenObject(0));
        m_object = std::move(object);
    });
}

HRESULT CDsAudioConverter::SelectCsConverter(const std::string& path)
{
    return TwCsGuard("CDsAudioConverter::SelectCsConverter", [&] {
        if (path.empty()) {
            Check(SelectCsConverter(nullptr, nullptr));
            return;
        }
        ComPtr<ITwCsMedia> source = FileSource(path);
        ComPtr<ITwCsMedia> destination;
        Check(m_manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, destination.PutVoid()));
        Check(destination->PutProperty(twCsProp_Category, Variant(int32_t{1})));
        Check(destination->PutProperty(twCsProp_ClassKind, Variant(int32_t{twCsKind_AudioDevice})));
        Check(SelectCsConverter(source.Get(), destination.Get()));
    });
}

HRESULT CDsAudioConverter::SelectCsConverter(const std::string& path, int32_t channels, int32_t bits, int32_t rate)
{
    return TwCsGuard("CDsAudioConverter::SelectCsConverter", [&] {
        if (path.empty()) {
            Check(SelectCsConverter(nullptr, nullptr));
            return;
        }
        // The format is only written into the destination here; the media overload reads it back
        // to size its buffers.
        ComPtr<ITwCsMedia> source = FileSource(path);
        ComPtr<ITwCsMedia> destination;
        Check(m_manager->CreateMedia(twCsMedia_Single, ITwCsMedia::kIid, destination.PutVoid()));
        Check(destination->PutProperty(twCsProp_Category, Variant(int32_t{1})));
        Check(destination->PutProperty(twCsProp_ClassKind, Variant(int32_t{twCsKind_PcmBuffer})));
        Check(destination->PutProperty(twCsProp_MediaKind, Variant(int32_t{twCsMediaType_Pcm})));
        Check(destination->PutProperty(twCsProp_MediaSubKind, Variant(int32_t{twCsPcmBufferSubKind})));
        Check(destination->PutProperty(twCsProp_Channels, Variant(channels)));
        Check(destination->PutProperty(twCsProp_BitsPerSample, Variant(bits)));
        Check(destination->PutProperty(twCsProp_SampleRate, Variant(rate)));
        Check(SelectCsConverter(source.Get(), destination.Get()));
    });
}

namespace {
int32_t IntProperty(ITwCsMedia* media, int32_t id)
{
    Variant value;
    Check(media->GetProperty(id, &value));
    // A property that holds another type is a failure; nothing is converted.
    const int32_t* v = value.Get<int32_t>();
    if (v == nullptr)
        ThrowTwCsException(E_FAIL);
    return *v;
}
} // namespace

HRESULT CDsAudioConverter::SelectCsConverter(ITwCsMedia* source, ITwCsMedia* destination)
{
    return TwCsGuard("CDsAudioConverter::SelectCsConverter", [&] {
        // Reader and writer come from the converter, so they are let go before it is closed.
        if (m_reader || m_writer || m_destination)
            (void)ReleaseCsFilter();
        if (m_converter) {
            (void)m_converter->CloseConverter();
            m_converter.Reset();
        }
        if (source == nullptr || destination == nullptr)
            return;
        if (!m_manager)
            ThrowTwCsException(E_FAIL);
        const int32_t kind = IntProperty(destination, twCsProp_ClassKind);
        ComPtr<ITwCsConverter> converter;
        Check(m_manager->GetConverter(ITwCsMedia::kIid, source, ITwCsMedia::kIid, destination,
                                      ITwCsConverter::kIid, converter.PutVoid()));
        ComPtr<ITwCsConverterCallback> callback;
        Check(QueryInterface(ITwCsConverterCallback::kIid, callback.PutVoid()));
        // Registered before OpenConverter, so that an event raised by the opening already finds
        // its receiver.
        Check(converter->SetConverterCallback(ITwCsConverterCallback::kIid, callback.Get()));
        Check(converter->OpenConverter(0));
        m_converter = std::move(converter);
        // Playback to the device needs no buffers and ends here; what follows serves PCM in
        // memory.
        if (kind == twCsKind_AudioDevice)
            return;
        if (kind != twCsKind_PcmBuffer)
            ThrowTwCsException(E_FAIL);
        // The bits are read only to make sure that they are set. Channels and rate size the
        // buffer: 2 x 44100 gives 88200.
        const int32_t channels = IntProperty(destination, twCsProp_Channels);
        (void)IntProperty(destination, twCsProp_BitsPerSample);
        const int32_t rate = IntProperty(destination, twCsProp_SampleRate);
        ComPtr<ITwCsBufferFilter> filter;
        Check(m_converter.As(filter));
        ComPtr<ITwCsBufferWriter> writer;
        Check(filter->GetBufferWriter(0, ITwCsBufferWriter::kIid, writer.PutVoid()));
        ComPtr<ITwCsBufferReader> reader;
        Check(writer.As(reader));
        Check(writer->SetBufferSize(channels * rate));
        ComPtr<ITwCsMedia> copy;
        Check(destination->Clone(ITwCsMedia::kIid, copy.PutVoid()));
        // Stored only after the last step that can fail, so reader and writer are there together
        // or not at all.
        m_writer = std::move(writer);
        m_reader = std::move(reader);
        m_destination = std::move(copy);
    });
}

HRESULT CDsAudioConverter::GetProperty(int32_t propertyId, Variant* value)
{
    return TwCsGuard("CDsAudioConverter::GetProperty", [&]() -> HRESULT {
        if (!m_object)
            return S_OK;
        ComPtr<ITwCsItem> item;
        Check(m_object.As(item));
        // Cleared first, so a failed read does not leave the value of an earlier one.
        if (value)
            value->Clear();
        return item->GetProperty(propertyId, value);
    });
}

// Asks the converter for its play control on every call and keeps no pointer, so nothing outlives
// a released converter. A failure is thrown for the guard to report; a success code other than
// S_OK reaches the caller unchanged.
template <typename Call>
HRESULT CDsAudioConverter::WithPlayControl(const char* scope, Call&& call)
{
    return TwCsGuard(scope, [&]() -> HRESULT {
        if (!m_converter)
            return S_OK;
        ComPtr<ITwCsPlayControl> control;
        Check(m_converter.As(control));
        const HRESULT hr = call(control.Get());
        Check(hr);
        return hr;
    });
}

HRESULT CDsAudioConverter::Play()
{
    return WithPlayControl("CDsAudioConverter::Play", [](ITwCsPlayControl* c) { return c->Play(); });
}
HRESULT CDsAudioConverter::Stop()
{
    return WithPlayControl("CDsAudioConverter::Stop", [](ITwCsPlayControl* c) { return c->Stop(); });
}
HRESULT CDsAudioConverter::Pause(int32_t pause)
{
    return WithPlayControl("CDsAudioConverter::Pause", [&](ITwCsPlayControl* c) { return c->Pause(pause); });
}
HRESULT CDsAudioConverter::GetDuration(int64_t* duration)
{
    return WithPlayControl("CDsAudioConverter::GetDuration",
                           [&](ITwCsPlayControl* c) { return c->GetDuration(duration); });
}
HRESULT CDsAudioConverter::GetPosition(int64_t* position)
{
    return WithPlayControl("CDsAudioConverter::GetPosition",
                           [&](ITwCsPlayControl* c) { return c->GetPosition(position); });
}
HRESULT CDsAudioConverter::Seek(int64_t position)
{
    return WithPlayControl("CDsAudioConverter::Seek", [&](ITwCsPlayControl* c) {
        // The cast to unsigned comes first, so the shift brings in zeros for a negative position
        // too. 4294967301 becomes low 5 and high 1.
        const auto bits = static_cast<uint64_t>(position);
        return c->Seek(static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
    });
}
HRESULT CDsAudioConverter::GetState(int32_t* state)
{
    return WithPlayControl("CDsAudioConverter::GetState", [&](ITwCsPlayControl* c) { return c->GetState(state); });
}

HRESULT CDsAudioConverter::FlushBuffering()
{
    return TwCsGuard("CDsAudioConverter::FlushBuffering", [&] {
        // Unlike the play controls, this fails without a converter.
        if (!m_converter)
            ThrowTwCsException(E_FAIL);
        ComPtr<ITwCsStreamControl> stream;
        Check(m_converter.As(stream));
        Check(stream->EndOfStream());
    });
}

HRESULT CDsAudioConverter::SetWriterStopBuffering()
{
    return TwCsGuard("CDsAudioConverter::SetWriterStopBuffering", [&]() -> HRESULT {
        return m_writer ? m_writer->SetStopBuffering(1) : S_OK;
    });
}

HRESULT CDsAudioConverter::SetReadSize(int32_t bytes)
{
    if (!m_reader)
        return S_OK;
    // A failure is traced here because this call runs outside TwCsGuard.
    const HRESULT hr = m_reader->SetReadSize(bytes);
    if (FAILED(hr))
        TraceTwCsException(CTwCsException(__FILE__, __LINE__, hr, "SetReadSize"));
    return hr;
}

HRESULT CDsAudioConverter::ReadBuffer(int32_t* moreData, int32_t* byteCount, uint8_t** data)
{
    if (!m_reader)
        return S_OK;
    const HRESULT hr = m_reader->ReadBuffer(moreData, byteCount, data);
    if (FAILED(hr))
        TraceTwCsException(CTwCsException(__FILE__, __LINE__, hr, "ReadBuffer"));
    return hr;
}

// Drops the buffer side only; the converter stays selected until the next SelectCsConverter.
HRESULT CDsAudioConverter::ReleaseCsFilter()
{
    return TwCsGuard("CDsAudioConverter::ReleaseCsFilter", [&] {
        m_reader.Reset();
        m_writer.Reset();
        m_destination.Reset();
    });
}
