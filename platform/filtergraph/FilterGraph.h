#pragma once
// A small synchronous filter graph: filters with a state and pins, media types
// compared exactly, media samples from a one-buffer allocator, and a graph that
// connects an output pin straight to an input pin (no converter is ever inserted)
// and runs, pauses and stops its filters. Delivery runs on the caller's thread.
//
// Pins are owned by their filter and share its reference count: a reference to a
// pin keeps its filter alive. A connection holds a reference to the peer pin, so a
// graph disconnects every pin of a filter it removes.

#include "platform/com/ComPtr.h"
#include "platform/com/Stream.h"
#include "platform/com/Unknown.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fg {

enum class PinDirection { Input, Output };
enum class FilterState { Stopped, Paused, Running };

// The audio format block: its layout is the stored 18-byte wave format.
#pragma pack(push, 2)
struct WaveFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18);

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatIeeeFloat = 3;

inline constexpr GUID MEDIATYPE_Audio{0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID FORMAT_WaveFormatEx{0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

struct MediaType {
    GUID majorType = GUID_NULL;
    GUID subType = GUID_NULL;
    GUID formatType = GUID_NULL;
    std::vector<uint8_t> format;

    // An audio type: the subtype carries the format tag, as audio subtypes do.
    [[nodiscard]] static MediaType FromWaveFormat(const WaveFormat& wave);
    // The format block when this is a wave format type of at least 18 bytes.
    [[nodiscard]] const WaveFormat* Wave() const noexcept;
    friend bool operator==(const MediaType&, const MediaType&) = default;
};

struct IMediaSample : IUnknown {
    static constexpr IID kIid{0x56A8689A, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    [[nodiscard]] virtual HRESULT GetPointer(uint8_t** data) noexcept = 0;
    [[nodiscard]] virtual int32_t GetSize() noexcept = 0;
    [[nodiscard]] virtual int32_t GetActualDataLength() noexcept = 0;
    // E_INVALIDARG for a length outside 0..size.
    [[nodiscard]] virtual HRESULT SetActualDataLength(int32_t length) noexcept = 0;
    // Times in 100 ns; VFW_E_NOT_FOUND from the getters when none is set.
    [[nodiscard]] virtual HRESULT GetTime(int64_t* start, int64_t* stop) noexcept = 0;
    [[nodiscard]] virtual HRESULT SetTime(const int64_t* start, const int64_t* stop) noexcept = 0;
    [[nodiscard]] virtual HRESULT GetMediaTime(int64_t* start, int64_t* stop) noexcept = 0;
    [[nodiscard]] virtual HRESULT SetMediaTime(const int64_t* start, const int64_t* stop) noexcept = 0;
    [[nodiscard]] virtual bool IsDiscontinuity() noexcept = 0;
    [[nodiscard]] virtual HRESULT SetDiscontinuity(bool on) noexcept = 0;
    [[nodiscard]] virtual bool IsSyncPoint() noexcept = 0;
    [[nodiscard]] virtual HRESULT SetSyncPoint(bool on) noexcept = 0;
    [[nodiscard]] virtual bool IsPreroll() noexcept = 0;
    [[nodiscard]] virtual HRESULT SetPreroll(bool on) noexcept = 0;
    // A changed type travelling with the sample; null for none.
    [[nodiscard]] virtual HRESULT SetMediaType(const MediaType* type) noexcept = 0;

protected:
    ~IMediaSample() = default;
};

struct AllocatorProperties {
    int32_t buffers = 0;
    int32_t bufferSize = 0;
    int32_t align = 1;
    int32_t prefix = 0;
};

class MediaSample;

// One buffer, handed out again once the previous sample has come back.
class Allocator final {
public:
    Allocator();
    ~Allocator();
    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;

    // Sizes the buffer (only while decommitted); actual receives what was granted.
    [[nodiscard]] HRESULT SetProperties(const AllocatorProperties& request, AllocatorProperties* actual) noexcept;
    [[nodiscard]] HRESULT Commit() noexcept;
    void Decommit() noexcept;
    // VFW_E_NOT_COMMITTED while decommitted, E_FAIL while the one sample is out.
    [[nodiscard]] HRESULT GetBuffer(ComPtr<IMediaSample>& out) noexcept;

private:
    std::mutex m_lock;
    bool m_committed = false;
    AllocatorProperties m_props;
    MediaSample* m_sample = nullptr; // owned: one reference
};

struct IPin;
class FilterGraph;

struct IBaseFilter : IUnknown {
    static constexpr IID kIid{0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    [[nodiscard]] virtual HRESULT Stop() noexcept = 0;
    [[nodiscard]] virtual HRESULT Pause() noexcept = 0;
    [[nodiscard]] virtual HRESULT Run() noexcept = 0;
    [[nodiscard]] virtual FilterState GetState() noexcept = 0;
    // Pin index in enumeration order: S_OK with a reference, VFW_S_NO_MORE_ITEMS past the last.
    [[nodiscard]] virtual HRESULT EnumPin(int32_t index, IPin** out) noexcept = 0;
    [[nodiscard]] virtual HRESULT FindPin(const char16_t* id, IPin** out) noexcept = 0;
    // Called by the graph when the filter joins (graph set) or leaves (null).
    [[nodiscard]] virtual HRESULT JoinFilterGraph(FilterGraph* graph, const char16_t* name) noexcept = 0;

protected:
    ~IBaseFilter() = default;
};

struct IPin : IUnknown {
    static constexpr IID kIid{0x56A86891, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    // Output pins: offers their types in order to receiver (or only type when given).
    [[nodiscard]] virtual HRESULT Connect(IPin* receiver, const MediaType* type) noexcept = 0;
    // Input pins: accepts a connection with the type or refuses it.
    [[nodiscard]] virtual HRESULT ReceiveConnection(IPin* connector, const MediaType& type) noexcept = 0;
    // Drops this side of the connection; S_FALSE when there was none.
    [[nodiscard]] virtual HRESULT Disconnect() noexcept = 0;
    [[nodiscard]] virtual HRESULT ConnectedTo(IPin** out) noexcept = 0;
    [[nodiscard]] virtual HRESULT ConnectionMediaType(MediaType* out) noexcept = 0;
    [[nodiscard]] virtual PinDirection QueryDirection() noexcept = 0;
    // The pin's id in task memory; free with CoTaskMemFree.
    [[nodiscard]] virtual HRESULT QueryId(char16_t** id) noexcept = 0;
    [[nodiscard]] virtual std::u16string_view Name() noexcept = 0;
    [[nodiscard]] virtual HRESULT QueryAccept(const MediaType& type) noexcept = 0;
    // Position i of the types the pin offers: S_OK, VFW_S_NO_MORE_ITEMS past the last.
    [[nodiscard]] virtual HRESULT EnumMediaType(int32_t i, MediaType* out) noexcept = 0;

protected:
    ~IPin() = default;
};

struct IMemInputPin : IUnknown {
    static constexpr IID kIid{0x56A8689D, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    [[nodiscard]] virtual HRESULT Receive(IMediaSample* sample) noexcept = 0;

protected:
    ~IMemInputPin() = default;
};

class BasePin;

// A filter's common part: its state under a state lock the concrete filter gives, and
// the pins it lists. Stop, Pause and Run activate and deactivate the connected pins.
class BaseFilter : public ComObject<IBaseFilter> {
public:
    BaseFilter(const CLSID& clsid, std::recursive_mutex& stateLock) noexcept : m_clsid(clsid), m_stateLock(stateLock) {}

    [[nodiscard]] virtual int32_t GetPinCount() = 0;
    // Null for an index outside 0..count - 1 (no reference added).
    [[nodiscard]] virtual BasePin* GetPin(int32_t n) = 0;

    HRESULT Stop() noexcept override;
    HRESULT Pause() noexcept override;
    HRESULT Run() noexcept override;
    FilterState GetState() noexcept override;
    HRESULT EnumPin(int32_t index, IPin** out) noexcept override;
    HRESULT FindPin(const char16_t* id, IPin** out) noexcept override;
    HRESULT JoinFilterGraph(FilterGraph* graph, const char16_t* name) noexcept override;

    [[nodiscard]] const CLSID& ClassId() const noexcept { return m_clsid; }
    [[nodiscard]] FilterGraph* Graph() const noexcept { return m_graph; }
    [[nodiscard]] bool IsStopped() noexcept { return GetState() == FilterState::Stopped; }

protected:
    ~BaseFilter() override = default;
    [[nodiscard]] std::recursive_mutex& StateLock() noexcept { return m_stateLock; }

private:
    CLSID m_clsid;
    std::recursive_mutex& m_stateLock;
    FilterState m_state = FilterState::Stopped;
    FilterGraph* m_graph = nullptr;
    std::u16string m_name;
};

// A pin's common part: its connection and the filter whose reference count it shares.
class BasePin : public IPin {
public:
    BasePin(BaseFilter& filter, std::recursive_mutex& lock, PinDirection direction, std::u16string name)
        : m_filter(filter), m_lock(lock), m_direction(direction), m_name(std::move(name)) {}
    virtual ~BasePin() = default;
    BasePin(const BasePin&) = delete;
    BasePin& operator=(const BasePin&) = delete;

    HRESULT QueryInterface(const IID& iid, void** out) noexcept override;
    uint32_t AddRef() noexcept override { return m_filter.AddRef(); }
    uint32_t Release() noexcept override { return m_filter.Release(); }

    HRESULT Disconnect() noexcept override;
    HRESULT ConnectedTo(IPin** out) noexcept override;
    HRESULT ConnectionMediaType(MediaType* out) noexcept override;
    PinDirection QueryDirection() noexcept override { return m_direction; }
    HRESULT QueryId(char16_t** id) noexcept override;
    std::u16string_view Name() noexcept override { return m_name; }
    HRESULT QueryAccept(const MediaType& type) noexcept override { return CheckMediaType(type); }
    HRESULT EnumMediaType(int32_t i, MediaType* out) noexcept override;

    // What a concrete pin decides.
    [[nodiscard]] virtual HRESULT CheckMediaType(const MediaType& type) = 0;
    // Offered types: S_OK, VFW_S_NO_MORE_ITEMS past the last, E_INVALIDARG below 0.
    [[nodiscard]] virtual HRESULT GetMediaType(int32_t position, MediaType* out) = 0;
    [[nodiscard]] virtual HRESULT CompleteConnect(IPin* /*peer*/) { return S_OK; }
    [[nodiscard]] virtual HRESULT BreakConnect() { return S_OK; }
    // Called when the filter leaves the stopped state (Active) or enters it (Inactive).
    [[nodiscard]] virtual HRESULT Active() { return S_OK; }
    [[nodiscard]] virtual HRESULT Inactive() { return S_OK; }

    [[nodiscard]] bool IsConnected() const noexcept { return static_cast<bool>(m_connected); }
    [[nodiscard]] const MediaType& ConnectionType() const noexcept { return m_type; }
    [[nodiscard]] BaseFilter& Filter() const noexcept { return m_filter; }
    // The id ("1", "2", ...) the filter's FindPin reads back.
    [[nodiscard]] virtual int32_t Position();

protected:
    [[nodiscard]] std::recursive_mutex& PinLock() noexcept { return m_lock; }
    void SetConnection(IPin* peer, const MediaType& type);
    void ClearConnection() noexcept;
    [[nodiscard]] IPin* Peer() const noexcept { return m_connected.Get(); }

private:
    BaseFilter& m_filter;
    std::recursive_mutex& m_lock;
    PinDirection m_direction;
    std::u16string m_name;
    ComPtr<IPin> m_connected;
    MediaType m_type;
};

// An output pin that sizes its one-buffer allocator at connection and delivers to the
// peer's IMemInputPin.
class BaseOutputPin : public BasePin {
public:
    BaseOutputPin(BaseFilter& filter, std::recursive_mutex& lock, std::u16string name)
        : BasePin(filter, lock, PinDirection::Output, std::move(name)) {}

    HRESULT Connect(IPin* receiver, const MediaType* type) noexcept override;
    HRESULT ReceiveConnection(IPin*, const MediaType&) noexcept override { return E_UNEXPECTED; }
    HRESULT Disconnect() noexcept override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // properties holds the allocator's proposal; ask for what the pin needs.
    [[nodiscard]] virtual HRESULT DecideBufferSize(Allocator& allocator, AllocatorProperties& properties) = 0;
    [[nodiscard]] HRESULT GetDeliveryBuffer(ComPtr<IMediaSample>& out) noexcept;
    [[nodiscard]] HRESULT Deliver(IMediaSample* sample) noexcept;

private:
    [[nodiscard]] HRESULT TryConnect(IPin* receiver, const MediaType& type);
    Allocator m_allocator;
    ComPtr<IMemInputPin> m_input;
};

// An input pin that accepts a type its CheckMediaType passes and receives samples.
class BaseInputPin : public BasePin, public IMemInputPin {
public:
    BaseInputPin(BaseFilter& filter, std::recursive_mutex& lock, std::u16string name)
        : BasePin(filter, lock, PinDirection::Input, std::move(name)) {}

    HRESULT QueryInterface(const IID& iid, void** out) noexcept override;
    uint32_t AddRef() noexcept override { return BasePin::AddRef(); }
    uint32_t Release() noexcept override { return BasePin::Release(); }
    HRESULT Connect(IPin*, const MediaType*) noexcept override { return E_UNEXPECTED; }
    HRESULT ReceiveConnection(IPin* connector, const MediaType& type) noexcept override;
};

// The graph: filters added and removed, pins connected directly, every filter run,
// paused and stopped together. One thread changes the graph at a time.
class FilterGraph final {
public:
    FilterGraph() = default;
    ~FilterGraph();
    FilterGraph(const FilterGraph&) = delete;
    FilterGraph& operator=(const FilterGraph&) = delete;

    // E_POINTER for null, E_INVALIDARG when it is in the graph already.
    [[nodiscard]] HRESULT AddFilter(IBaseFilter* filter, const char16_t* name);
    // Stops it, disconnects its pins (both sides) and lets it leave; VFW_E_NOT_FOUND when absent.
    [[nodiscard]] HRESULT RemoveFilter(IBaseFilter* filter);
    // out must be an output pin, in an input pin, both unconnected and of filters in
    // this graph; the output pin's types are offered in order.
    [[nodiscard]] HRESULT Connect(IPin* out, IPin* in);
    // Disconnects one side, as the pin's own Disconnect; VFW_E_NOT_STOPPED while running.
    [[nodiscard]] HRESULT Disconnect(IPin* pin);
    [[nodiscard]] HRESULT Run();
    [[nodiscard]] HRESULT Pause();
    [[nodiscard]] HRESULT Stop();
    [[nodiscard]] FilterState GetState() const noexcept { return m_state; }
    [[nodiscard]] size_t FilterCount() const noexcept { return m_filters.size(); }
    [[nodiscard]] bool Contains(IBaseFilter* filter) const noexcept;

private:
    std::vector<ComPtr<IBaseFilter>> m_filters;
    FilterState m_state = FilterState::Stopped;
};

} // namespace platform::fg
