#pragma once
// CDsAudioConverter: opens, plays and decodes WAVE and MP3 files through the media
// framework core. It makes the core's manager from libTwCs.so beside the program,
// asks it for a file object (properties) or a converter (to the audio device, or to
// PCM buffers in memory), drives the converter's play control and reads decoded PCM
// blocks from its buffer reader. Its callback base turns the end (event 8) and the
// failure (event 5) of a conversion into the two events its client waits on.
//
// Threads: OnConvertEvent runs on a framework thread and touches only the two event
// pointers, set before a conversion starts; everything else runs on the client's
// thread, which serialises the calls.

#include "platform/com/ComPtr.h"
#include "platform/framework/TwCs.h"
#include "platform/sync/Event.h"

#include <atomic>
#include <functional>
#include <string>

class CDsAudioConvCallback : public platform::twcs::ITwCsConverterCallback {
public:
    CDsAudioConvCallback() = default;
    CDsAudioConvCallback(const CDsAudioConvCallback&) = delete;
    CDsAudioConvCallback& operator=(const CDsAudioConvCallback&) = delete;
    virtual ~CDsAudioConvCallback() = default;

    HRESULT QueryInterface(const platform::IID& iid, void** out) noexcept override;
    // The callback lives inside its converter: the count never frees it.
    uint32_t AddRef() noexcept override { return ++m_refs; }
    uint32_t Release() noexcept override { return --m_refs; }
    // Event 8 sets the done event, event 5 the failed one, each only with state 2.
    HRESULT OnConvertEvent(const platform::BStr& converterTag, int32_t eventCode, int32_t state,
                           const platform::Variant& value) noexcept override;
    // The events the client waits on (not owned; null: none).
    HRESULT SetEventNames(platform::Event* done, platform::Event* failed) noexcept;

private:
    std::atomic<uint32_t> m_refs{0};
    std::atomic<platform::Event*> m_done{nullptr};
    std::atomic<platform::Event*> m_failed{nullptr};
};

class CDsAudioConverter final : public CDsAudioConvCallback {
public:
    // Makes the framework manager; the default loads libTwCs.so from the program's folder.
    using ManagerSource = std::function<HRESULT(platform::twcs::ITwCsManager** out)>;
    // Replaces the manager source process-wide (tests hand in an in-process core).
    static void SetManagerSource(ManagerSource source);

    CDsAudioConverter() = default;
    ~CDsAudioConverter() override;

    // Makes and opens the manager and registers the WAVE and MP3 decoders with it.
    HRESULT Initialize();
    HRESULT Uninitialize();

    // Empty path: closes the current object only.
    HRESULT SelectCsObject(const std::string& path);
    HRESULT SelectCsObject(platform::twcs::ITwCsMedia* source);
    // A converter from the file to the audio device (empty path: release it).
    HRESULT SelectCsConverter(const std::string& path);
    // A converter from the file to PCM buffers of the given format (empty path: release it).
    HRESULT SelectCsConverter(const std::string& path, int32_t channels, int32_t bits, int32_t rate);
    HRESULT SelectCsConverter(platform::twcs::ITwCsMedia* source, platform::twcs::ITwCsMedia* destination);

    // A property of the selected object (value cleared first); without one S_OK, untouched.
    HRESULT GetProperty(int32_t propertyId, platform::Variant* value);

    HRESULT Play();
    HRESULT Stop();
    HRESULT Pause(int32_t pause);
    HRESULT GetDuration(int64_t* duration);
    HRESULT GetPosition(int64_t* position);
    HRESULT Seek(int64_t position);
    HRESULT GetState(int32_t* state);
    // Ends the decoder's input stream; fails when the converter has no stream control.
    HRESULT FlushBuffering();
    HRESULT SetWriterStopBuffering();
    HRESULT SetReadSize(int32_t bytes);
    // One block in task memory (CoTaskMemFree), its byte count and whether more follows.
    HRESULT ReadBuffer(int32_t* moreData, int32_t* byteCount, uint8_t** data);
    HRESULT ReleaseCsFilter();

    [[nodiscard]] bool HasConverter() const noexcept { return static_cast<bool>(m_converter); }

private:
    platform::ComPtr<platform::twcs::ITwCsMedia> FileSource(const std::string& path);
    template <typename Call>
    HRESULT WithPlayControl(const char* scope, Call&& call);

    platform::ComPtr<platform::twcs::ITwCsManager> m_manager;
    platform::ComPtr<platform::twcs::ITwCsConverter> m_converter;
    platform::ComPtr<platform::twcs::ITwCsMedia> m_destination;
    platform::ComPtr<platform::twcs::ITwCsObject> m_object;
    platform::ComPtr<platform::twcs::ITwCsBufferWriter> m_writer;
    platform::ComPtr<platform::twcs::ITwCsBufferReader> m_reader;
};
