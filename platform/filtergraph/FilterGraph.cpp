/*
 * Connects filters through their pins, moves them between stopped, paused and running, and carries
 * media samples from an output pin to its peer. A connection is agreed type by type: the output
 * pin proposes, the input pin accepts or refuses, and the output pin then sizes its allocator.
 * Leaving the stopped state commits that allocator, so buffers can be had only between activation
 * and Stop. Delivery is a direct call into the peer's Receive. Filters, pins and samples live by
 * reference counts, and connected pins hold each other's filters, so connections must be broken
 * before filters can go away. The class registry at the end makes objects from registered
 * functions.
 */
#include "platform/filtergraph/FilterGraph.h"

#include "platform/com/TaskMemory.h"
#include "platform/filtergraph/ClassRegistry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace platform::fg {

MediaType MediaType::FromWaveFormat(const WaveFormat& wave)
{
    MediaType t;
    t.majorType = MEDIATYPE_Audio;
    // The subtype is the common audio GUID with the format tag as its first field: tag 1 gives
    // 00000001-0000-0010-8000-00AA00389B71.
    t.subType = {wave.formatTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    t.formatType = FORMAT_WaveFormatEx;
    t.format.resize(sizeof(WaveFormat));
    // Just the 18-byte structure is stored; extra bytes announced by cbSize are not carried along.
    std::memcpy(t.format.data(), &wave, sizeof(WaveFormat));
    return t;
}

const WaveFormat* MediaType::Wave() const noexcept
{
    if (formatType != FORMAT_WaveFormatEx || format.size() < sizeof(WaveFormat))
        return nullptr;
    // The pointer looks into this object's own format vector, so it is valid only until the vector
    // changes or the MediaType is destroyed.
    return reinterpret_cast<const WaveFormat*>(format.data());
}

// ---- samples and the allocator ----

class MediaSample final : public IMediaSample {
public:
    explicit MediaSample(int32_t size) : m_data(static_cast<size_t>(size)), m_size(size) {}

    HRESULT QueryInterface(const IID& iid, void** out) noexcept override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid != IUnknown::kIid && iid != IMediaSample::kIid)
            return E_NOINTERFACE;
        *out = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() noexcept override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    // The allocator keeps one reference; the sample is free again when only that one is left.
    uint32_t Release() noexcept override
    {
        // fetch_sub gives the count before the decrement, hence the - 1. A sample handed out has
        // count 2; the holder's last Release brings it to 1 and makes it available to TakeOut. If
        // the allocator has dropped its reference meanwhile, the holder's Release reaches 0 and
        // deletes the sample.
        const uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 1)
            m_out.store(false, std::memory_order_release);
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT GetPointer(uint8_t** data) noexcept override
    {
        // The buffer is never resized, so the pointer stays good as long as the caller holds a
        // reference to the sample.
        if (!data)
            return E_POINTER;
        *data = m_data.data();
        return S_OK;
    }
    int32_t GetSize() noexcept override { return m_size; }
    int32_t GetActualDataLength() noexcept override { return m_actual; }
    HRESULT SetActualDataLength(int32_t length) noexcept override
    {
        // A length equal to the size is allowed; a refused length leaves the earlier one in place.
        if (length < 0 || length > m_size)
            return E_INVALIDARG;
        m_actual = length;
        return S_OK;
    }
    HRESULT GetTime(int64_t* start, int64_t* stop) noexcept override
    {
        return Get(m_hasTime, m_start, m_stop, start, stop);
    }
    HRESULT SetTime(const int64_t* start, const int64_t* stop) noexcept override
    {
        return Set(m_hasTime, m_start, m_stop, start, stop);
    }
    HRESULT GetMediaTime(int64_t* start, int64_t* stop) noexcept override
    {
        return Get(m_hasMediaTime, m_mediaStart, m_mediaStop, start, stop);
    }
    HRESULT SetMediaTime(const int64_t* start, const int64_t* stop) noexcept override
    {
        return Set(m_hasMediaTime, m_mediaStart, m_mediaStop, start, stop);
    }
    bool IsDiscontinuity() noexcept override { return m_discontinuity; }
    HRESULT SetDiscontinuity(bool on) noexcept override
    {
        m_discontinuity = on;
        return S_OK;
    }
    bool IsSyncPoint() noexcept override { return m_syncPoint; }
    HRESULT SetSyncPoint(bool on) noexcept override
    {
        m_syncPoint = on;
        return S_OK;
    }
    bool IsPreroll() noexcept override { return m_preroll; }
    HRESULT SetPreroll(bool on) noexcept override
    {
        m_preroll = on;
        return S_OK;
    }
    // Null, meaning no type change, succeeds; a real type is refused, so the type agreed at
    // connection holds for every sample.
    HRESULT SetMediaType(const MediaType* type) noexcept override { return type ? E_NOTIMPL : S_OK; }

    // Hands the sample out once; false while it is out.
    bool TakeOut() noexcept
    {
        bool expected = false;
        // The exchange tests and sets the flag in one step, so two callers cannot both get the
        // sample. Its acquire side pairs with the release store in Release, so the last holder's
        // accesses are finished before the sample is reused.
        if (!m_out.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
            return false;
        // Length, times and flags from the previous use are cleared so they can't be taken for the
        // new contents. The data bytes themselves are left as they were.
        m_actual = 0;
        m_hasTime = m_hasMediaTime = false;
        m_discontinuity = m_syncPoint = m_preroll = false;
        return true;
    }

private:
    // Private, so the sample can't be put on the stack or deleted directly; it goes away through
    // Release.
    ~MediaSample() = default;
    static HRESULT Get(bool has, int64_t a, int64_t b, int64_t* start, int64_t* stop) noexcept
    {
        if (!start || !stop)
            return E_POINTER;
        if (!has)
            return VFW_E_NOT_FOUND;
        *start = a;
        *stop = b;
        return S_OK;
    }
    static HRESULT Set(bool& has, int64_t& a, int64_t& b, const int64_t* start, const int64_t* stop) noexcept
    {
        // Both ends are needed: if either pointer is null the stored time is cleared, and the
        // matching getter then answers VFW_E_NOT_FOUND.
        has = start && stop;
        if (has) {
            a = *start;
            b = *stop;
        }
        return S_OK;
    }

    std::vector<uint8_t> m_data;
    int32_t m_size;
    int32_t m_actual = 0;
    std::atomic<uint32_t> m_refs{1};
    std::atomic<bool> m_out{false};
    bool m_hasTime = false, m_hasMediaTime = false;
    int64_t m_start = 0, m_stop = 0, m_mediaStart = 0, m_mediaStop = 0;
    bool m_discontinuity = false, m_syncPoint = false, m_preroll = false;
};

Allocator::Allocator() = default;

Allocator::~Allocator()
{
    // Gives up only the allocator's reference; a sample still held elsewhere lives until its
    // holder releases it.
    if (m_sample)
        m_sample->Release();
}

HRESULT Allocator::SetProperties(const AllocatorProperties& request, AllocatorProperties* actual) noexcept
{
    if (!actual)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    // The size must not change under a committed buffer, so the caller has to decommit first.
    if (m_committed)
        return VFW_E_ALREADY_CONNECTED;
    if (request.bufferSize < 0 || request.buffers < 0)
        return E_INVALIDARG;
    m_props = request;
    // At most one buffer is granted: a request for 4 becomes 1, while 0 stays 0 and makes Commit
    // fail. Callers should read the result from actual rather than rely on the request.
    m_props.buffers = std::min(request.buffers, 1);
    *actual = m_props;
    return S_OK;
}

HRESULT Allocator::Commit() noexcept
{
    std::lock_guard lock(m_lock);
    if (m_committed)
        return S_OK;
    if (m_props.buffers < 1)
        return VFW_E_NOT_COMMITTED;
    // A sample of the right size is kept across Decommit and Commit, so restarting does not
    // allocate again. If it is still out from before, GetBuffer keeps failing until it comes back.
    if (!m_sample || m_sample->GetSize() != m_props.bufferSize) {
        MediaSample* made = nullptr;
        try {
            made = new MediaSample(m_props.bufferSize); // owned by m_sample below
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // The old sample is released only once the new one exists, so a failed allocation leaves
        // the allocator as it was.
        if (m_sample)
            m_sample->Release();
        m_sample = made;
    }
    m_committed = true;
    return S_OK;
}

void Allocator::Decommit() noexcept
{
    std::lock_guard lock(m_lock);
    // Only new requests are stopped. The sample is kept for the next Commit, and one already
    // handed out stays usable.
    m_committed = false;
}

HRESULT Allocator::GetBuffer(ComPtr<IMediaSample>& out) noexcept
{
    out.Reset();
    std::lock_guard lock(m_lock);
    if (!m_committed || !m_sample)
        return VFW_E_NOT_COMMITTED;
    // This does not wait for the sample to return; the caller gets E_FAIL at once and may try
    // again later.
    if (!m_sample->TakeOut())
        return E_FAIL;
    out = ComPtr<IMediaSample>(m_sample);
    return S_OK;
}

// ---- filters ----

HRESULT BaseFilter::Stop() noexcept
{
    std::lock_guard lock(m_stateLock);
    HRESULT result = S_OK;
    // Each connected pin is deactivated even if an earlier one failed; the first failure is
    // returned, and the filter counts as stopped either way.
    if (m_state != FilterState::Stopped) {
        for (int32_t i = 0; i < GetPinCount(); ++i)
            if (BasePin* p = GetPin(i); p && p->IsConnected()) {
                const HRESULT hr = p->Inactive();
                if (FAILED(hr) && SUCCEEDED(result))
                    result = hr;
            }
    }
    m_state = FilterState::Stopped;
    return result;
}

HRESULT BaseFilter::Pause() noexcept
{
    std::lock_guard lock(m_stateLock);
    // Pins are activated only when coming from Stopped. From Running just the state changes, since
    // the pins are active already.
    if (m_state == FilterState::Stopped) {
        for (int32_t i = 0; i < GetPinCount(); ++i)
            if (BasePin* p = GetPin(i); p && p->IsConnected()) {
                const HRESULT hr = p->Active();
                if (FAILED(hr))
                    return hr;
            }
    }
    m_state = FilterState::Paused;
    return S_OK;
}

HRESULT BaseFilter::Run() noexcept
{
    std::lock_guard lock(m_stateLock);
    // Starting from Stopped goes through Pause so that connected pins are active before the state
    // becomes Running. Pause takes the same lock again, which works because it is recursive.
    if (m_state == FilterState::Stopped) {
        const HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    m_state = FilterState::Running;
    return S_OK;
}

FilterState BaseFilter::GetState() noexcept
{
    std::lock_guard lock(m_stateLock);
    return m_state;
}

HRESULT BaseFilter::EnumPin(int32_t index, IPin** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::lock_guard lock(m_stateLock);
    if (index < 0)
        return E_INVALIDARG;
    BasePin* p = index < GetPinCount() ? GetPin(index) : nullptr;
    // VFW_S_NO_MORE_ITEMS is a success code, so a loop over the pins must compare with S_OK;
    // SUCCEEDED would accept a null pin.
    if (!p)
        return VFW_S_NO_MORE_ITEMS;
    p->AddRef();
    *out = p;
    return S_OK;
}

HRESULT BaseFilter::FindPin(const char16_t* id, IPin** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!id)
        return E_POINTER;
    // The id is the decimal position + 1.
    int64_t n = 0;
    const char16_t* c = id;
    // The bound keeps n from overflowing on long ids: reading stops once n reaches 100000, and a
    // digit left over fails the end test below. "12" gives n = 12 and so index 11; "", "0" and
    // "1x" are not found.
    for (; *c >= u'0' && *c <= u'9' && n < 100000; ++c)
        n = n * 10 + (*c - u'0');
    if (c == id || *c != 0 || n < 1)
        return VFW_E_NOT_FOUND;
    std::lock_guard lock(m_stateLock);
    BasePin* p = n <= GetPinCount() ? GetPin(static_cast<int32_t>(n - 1)) : nullptr;
    if (!p)
        return VFW_E_NOT_FOUND;
    p->AddRef();
    *out = p;
    return S_OK;
}

HRESULT BaseFilter::JoinFilterGraph(FilterGraph* graph, const char16_t* name) noexcept
{
    std::lock_guard lock(m_stateLock);
    // A plain pointer without a reference, since the graph already holds one to the filter and a
    // second would form a cycle. RemoveFilter clears it by joining null.
    m_graph = graph;
    try {
        m_name = name ? name : u"";
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// ---- pins ----

HRESULT BasePin::QueryInterface(const IID& iid, void** out) noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (iid != IUnknown::kIid && iid != IPin::kIid)
        return E_NOINTERFACE;
    *out = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
}

HRESULT BasePin::Disconnect() noexcept
{
    std::lock_guard lock(m_lock);
    if (!m_connected)
        return S_FALSE;
    // BreakConnect runs while the peer and type are still set, so an override can use them. The
    // connection is cleared even when it fails. Only this side is dropped; the peer needs its own
    // Disconnect.
    const HRESULT hr = BreakConnect();
    ClearConnection();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT BasePin::ConnectedTo(IPin** out) noexcept
{
    if (!out)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    *out = m_connected.Get();
    if (!*out)
        return VFW_E_NOT_CONNECTED;
    (*out)->AddRef();
    return S_OK;
}

HRESULT BasePin::ConnectionMediaType(MediaType* out) noexcept
{
    if (!out)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    if (!m_connected)
        return VFW_E_NOT_CONNECTED;
    try {
        *out = m_type;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

int32_t BasePin::Position()
{
    // The position is searched for on each call, so it follows the filter's current pin order; -1
    // means the filter no longer lists this pin.
    for (int32_t i = 0; i < m_filter.GetPinCount(); ++i)
        if (m_filter.GetPin(i) == this)
            return i;
    return -1;
}

HRESULT BasePin::QueryId(char16_t** id) noexcept
{
    if (!id)
        return E_POINTER;
    *id = nullptr;
    const int32_t pos = Position();
    if (pos < 0)
        return VFW_E_NOT_FOUND;
    // Ids count from 1 and FindPin subtracts the 1 again: the pin at position 0 has the id "1",
    // stored as two char16_t with the terminator.
    const std::string digits = std::to_string(pos + 1);
    auto* text = static_cast<char16_t*>(CoTaskMemAlloc((digits.size() + 1) * sizeof(char16_t)));
    if (!text)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < digits.size(); ++i)
        text[i] = static_cast<char16_t>(digits[i]);
    text[digits.size()] = 0;
    *id = text;
    return S_OK;
}

HRESULT BasePin::EnumMediaType(int32_t i, MediaType* out) noexcept
{
    if (!out)
        return E_POINTER;
    try {
        // GetMediaType may throw while copying a format block, and an exception must not leave a
        // noexcept method.
        return GetMediaType(i, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

void BasePin::SetConnection(IPin* peer, const MediaType& type)
{
    // The type is copied first because the copy can throw; the pin then does not yet count as
    // connected.
    m_type = type;
    m_connected = ComPtr<IPin>(peer);
}

void BasePin::ClearConnection() noexcept
{
    m_connected.Reset();
    m_type = MediaType();
}

HRESULT BaseOutputPin::TryConnect(IPin* receiver, const MediaType& type)
{
    if (FAILED(CheckMediaType(type)))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The receiver is asked before this side records anything, so a refusal leaves nothing to undo
    // here.
    HRESULT hr = receiver->ReceiveConnection(this, type);
    if (FAILED(hr))
        return hr;
    SetConnection(receiver, type);
    ComPtr<IMemInputPin> input;
    hr = receiver->QueryInterface(IMemInputPin::kIid, input.PutVoid());
    if (SUCCEEDED(hr))
        hr = CompleteConnect(receiver);
    if (SUCCEEDED(hr)) {
        // The proposal is one buffer of size 0, alignment 1 and no prefix; the concrete pin must
        // put in the size it needs and pass it to the allocator.
        AllocatorProperties proposal{1, 0, 1, 0};
        hr = DecideBufferSize(m_allocator, proposal);
    }
    // The receiver has already accepted, so both sides are undone. This leaves Connect free to
    // offer its next type to an unconnected receiver.
    if (FAILED(hr)) {
        (void)receiver->Disconnect();
        (void)BreakConnect();
        ClearConnection();
        return hr;
    }
    // Set last, so Deliver finds an input only after every step of the connection has succeeded.
    m_input = std::move(input);
    return S_OK;
}

HRESULT BaseOutputPin::Connect(IPin* receiver, const MediaType* type) noexcept
{
    if (!receiver)
        return E_POINTER;
    try {
        std::lock_guard lock(PinLock());
        if (IsConnected())
            return VFW_E_ALREADY_CONNECTED;
        if (receiver->QueryDirection() != PinDirection::Input)
            return E_INVALIDARG;
        if (type)
            return TryConnect(receiver, *type);
        MediaType offered;
        for (int32_t i = 0;; ++i) {
            // Any answer but S_OK ends the search. VFW_S_NO_MORE_ITEMS is a success code, so
            // testing with FAILED would never end the loop.
            if (GetMediaType(i, &offered) != S_OK)
                return VFW_E_NO_ACCEPTABLE_TYPES;
            if (SUCCEEDED(TryConnect(receiver, offered)))
                return S_OK;
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT BaseOutputPin::Disconnect() noexcept
{
    std::lock_guard lock(PinLock());
    // Delivery and buffers are cut off before the base class clears the connection. The base takes
    // the same recursive lock again.
    m_input.Reset();
    m_allocator.Decommit();
    return BasePin::Disconnect();
}

HRESULT BaseOutputPin::Active()
{
    // Reached from BaseFilter::Pause when the filter leaves Stopped; GetDeliveryBuffer gives
    // buffers from here until Inactive.
    return IsConnected() ? m_allocator.Commit() : S_OK;
}

HRESULT BaseOutputPin::Inactive()
{
    m_allocator.Decommit();
    return S_OK;
}

HRESULT BaseOutputPin::GetDeliveryBuffer(ComPtr<IMediaSample>& out) noexcept
{
    return m_allocator.GetBuffer(out);
}

HRESULT BaseOutputPin::Deliver(IMediaSample* sample) noexcept
{
    if (!sample)
        return E_POINTER;
    if (!m_input)
        return VFW_E_NOT_CONNECTED;
    // The peer's Receive runs inside this call, on the calling thread, and its result comes
    // straight back to the caller.
    return m_input->Receive(sample);
}

HRESULT BaseInputPin::QueryInterface(const IID& iid, void** out) noexcept
{
    // Only IMemInputPin is answered here. The class inherits IUnknown along two paths, and leaving
    // IUnknown to BasePin gives the same pointer for it each time. A null out also goes there and
    // gets E_POINTER.
    if (out && iid == IMemInputPin::kIid) {
        *out = static_cast<IMemInputPin*>(this);
        AddRef();
        return S_OK;
    }
    return BasePin::QueryInterface(iid, out);
}

HRESULT BaseInputPin::ReceiveConnection(IPin* connector, const MediaType& type) noexcept
{
    if (!connector)
        return E_POINTER;
    try {
        std::lock_guard lock(PinLock());
        if (IsConnected())
            return VFW_E_ALREADY_CONNECTED;
        // Only an exact S_OK accepts the type; a success code such as S_FALSE counts as a refusal.
        if (CheckMediaType(type) != S_OK)
            return VFW_E_TYPE_NOT_ACCEPTED;
        // Set before CompleteConnect so that an override can already read the peer and the type; a
        // failure there takes it back.
        SetConnection(connector, type);
        const HRESULT hr = CompleteConnect(connector);
        if (FAILED(hr)) {
            (void)BreakConnect();
            ClearConnection();
            return hr;
        }
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// ---- the graph ----

FilterGraph::~FilterGraph()
{
    (void)Stop();
    // RemoveFilter erases the entry whatever the filter answers on leaving, so each pass shortens
    // the list and the loop ends.
    while (!m_filters.empty()) {
        ComPtr<IBaseFilter> f = m_filters.back();
        (void)RemoveFilter(f.Get());
    }
}

bool FilterGraph::Contains(IBaseFilter* filter) const noexcept
{
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const auto& f) { return f.Get() == filter; });
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, const char16_t* name)
{
    if (!filter)
        return E_POINTER;
    if (Contains(filter))
        return E_INVALIDARG;
    try {
        // The entry is added first, so running out of memory is noticed before the filter is told
        // of the graph; a filter that refuses to join is taken out again.
        m_filters.emplace_back(filter);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = filter->JoinFilterGraph(this, name);
    if (FAILED(hr)) {
        m_filters.pop_back();
        return hr;
    }
    return S_OK;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter)
{
    auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const auto& f) { return f.Get() == filter; });
    if (it == m_filters.end())
        return VFW_E_NOT_FOUND;
    // Erasing the entry drops the graph's reference, which may be the last one; this copy keeps
    // the filter alive for the final JoinFilterGraph call.
    ComPtr<IBaseFilter> keep = *it;
    (void)filter->Stop();
    ComPtr<IPin> pin;
    for (int32_t i = 0; filter->EnumPin(i, pin.Put()) == S_OK; ++i) {
        ComPtr<IPin> peer;
        // Both ends must be cleared, because each holds a reference to the other's filter; one
        // left connected would keep the removed filter alive.
        if (pin->ConnectedTo(peer.Put()) == S_OK)
            (void)peer->Disconnect();
        (void)pin->Disconnect();
    }
    m_filters.erase(it);
    return filter->JoinFilterGraph(nullptr, nullptr);
}

HRESULT FilterGraph::Connect(IPin* out, IPin* in)
{
    if (!out || !in)
        return E_POINTER;
    // Paused counts as not stopped too. Pins are activated only on leaving Stopped, so one
    // connected later would miss its Active call.
    if (m_state != FilterState::Stopped)
        return VFW_E_NOT_STOPPED;
    if (out->QueryDirection() != PinDirection::Output || in->QueryDirection() != PinDirection::Input)
        return E_INVALIDARG;
    // The null type makes the output pin offer its own types in order until one is accepted.
    return out->Connect(in, nullptr);
}

HRESULT FilterGraph::Disconnect(IPin* pin)
{
    if (!pin)
        return E_POINTER;
    if (m_state != FilterState::Stopped)
        return VFW_E_NOT_STOPPED;
    return pin->Disconnect();
}

HRESULT FilterGraph::Run()
{
    // Filters start in the order they were added, and the graph's state changes only when all have
    // succeeded. After a failure the earlier ones are already running; Stop reaches them, as it
    // does not look at the graph's state.
    for (auto& f : m_filters)
        if (const HRESULT hr = f->Run(); FAILED(hr))
            return hr;
    m_state = FilterState::Running;
    return S_OK;
}

HRESULT FilterGraph::Pause()
{
    for (auto& f : m_filters)
        if (const HRESULT hr = f->Pause(); FAILED(hr))
            return hr;
    m_state = FilterState::Paused;
    return S_OK;
}

HRESULT FilterGraph::Stop()
{
    HRESULT result = S_OK;
    // A failure does not end the loop, so the remaining filters are still stopped; the first error
    // is the one returned.
    for (auto& f : m_filters)
        if (const HRESULT hr = f->Stop(); FAILED(hr) && SUCCEEDED(result))
            result = hr;
    m_state = FilterState::Stopped;
    return result;
}

// ---- the class registry ----

ClassRegistry& ClassRegistry::Instance() noexcept
{
    // Built on first use; the language makes this initialization happen once even when several
    // threads arrive together.
    static ClassRegistry registry;
    return registry;
}

void ClassRegistry::Register(const CLSID& clsid, ClassMaker maker)
{
    std::lock_guard lock(m_lock);
    // Replacing in place keeps at most one entry per class id, so a lookup has a single answer.
    for (auto& e : m_entries)
        if (e.clsid == clsid) {
            e.maker = maker;
            return;
        }
    m_entries.push_back({clsid, maker});
}

void ClassRegistry::Unregister(const CLSID& clsid) noexcept
{
    std::lock_guard lock(m_lock);
    std::erase_if(m_entries, [&](const Entry& e) { return e.clsid == clsid; });
}

bool ClassRegistry::IsRegistered(const CLSID& clsid) const noexcept
{
    std::lock_guard lock(m_lock);
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.clsid == clsid; });
}

HRESULT ClassRegistry::CreateInstance(const CLSID& clsid, const IID& iid, void** out) const noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ClassMaker maker = nullptr;
    {
        // The lock covers only the lookup. The mutex is not recursive, so a maker that uses the
        // registry itself would deadlock if it were called with the lock held.
        std::lock_guard lock(m_lock);
        for (const auto& e : m_entries)
            if (e.clsid == clsid)
                maker = e.maker;
    }
    if (!maker)
        return REGDB_E_CLASSNOTREG;
    IUnknown* object = maker();
    if (!object)
        return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(iid, out);
    // The maker's reference is dropped in either case: after a successful query the caller's own
    // reference remains, and after a failed one the object is destroyed if nothing else holds it.
    object->Release();
    return hr;
}

} // namespace platform::fg
