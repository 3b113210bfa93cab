#pragma once
// The host objects an instrument asks for musical context and receives MIDI through:
// a tempo object answering the tempo, meter, key-signature and input-pulse queries
// with fixed values (there is no song tempo to offer), and a data queue of 8-byte
// MIDI events. Both are reference counted; their creator holds the first reference.

#include "fxhost/dx/BwTempoMap.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace fxhost {

struct IMfxTempoMap : platform::IUnknown {
    static constexpr platform::IID kIid{0xFF76F7C3, 0xF166, 0x11D1, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
    virtual int32_t TicksToMsecs(int32_t ticks) noexcept = 0;
    virtual int32_t MsecsToTicks(int32_t ms) noexcept = 0;
    virtual int32_t GetTicksPerQuarter() noexcept = 0;
    virtual int32_t GetTempoIndex(int32_t time) noexcept = 0;
    virtual int32_t GetTempoCount() noexcept = 0;
    virtual int32_t GetTempoAt(int32_t index, int32_t* tick, int32_t* tempo) noexcept = 0;

protected:
    ~IMfxTempoMap() = default;
};

struct IMfxMeterMap : platform::IUnknown {
    static constexpr platform::IID kIid{0xFF76F7C4, 0xF166, 0x11D1, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
    virtual HRESULT GetMeterAt(int32_t, int32_t*, int32_t*, int32_t*) noexcept = 0;
    virtual HRESULT GetMeterFor(int32_t, int32_t*, int32_t*) noexcept = 0;
    virtual HRESULT GetMeterIndex(int32_t) noexcept = 0;
    virtual HRESULT GetMeterCount() noexcept = 0;
    virtual HRESULT GetMeterRange(int32_t, int32_t*, int32_t*, int32_t*) noexcept = 0;

protected:
    ~IMfxMeterMap() = default;
};

struct IMfxKeySigMap : platform::IUnknown {
    static constexpr platform::IID kIid{0xA489E601, 0x0247, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0B, 0x97}};
    virtual HRESULT GetKeySigIndex(int32_t) noexcept = 0;
    virtual HRESULT GetKeySigCount() noexcept = 0;
    virtual HRESULT GetKeySigAt(int32_t, int32_t*, int32_t*) noexcept = 0;

protected:
    ~IMfxKeySigMap() = default;
};

struct IMfxInputPulse : platform::IUnknown {
    static constexpr platform::IID kIid{0xF5C46121, 0x3C4A, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
    virtual HRESULT GetPulse(int32_t* pulse) noexcept = 0;
    virtual HRESULT BeginPulse() noexcept = 0;
    virtual HRESULT EndPulse() noexcept = 0;

protected:
    ~IMfxInputPulse() = default;
};

// time (the host puts 0), status, data 1, data 2, a fourth byte set to 0.
struct BwMfxEvent {
    int32_t time;
    uint8_t status, data1, data2, zero;
};
static_assert(sizeof(BwMfxEvent) == 8);

struct IMfxDataQueue : platform::IUnknown {
    static constexpr platform::IID kIid{0x7A37A621, 0x1B1B, 0x11D2, {0xA8, 0xE0, 0x00, 0x00, 0xA0, 0x09, 0x0D, 0xAF}};
    virtual HRESULT Add(const BwMfxEvent* event) noexcept = 0;
    virtual HRESULT GetCount(int32_t* count) noexcept = 0;
    // S_FALSE, nothing written, for an index out of range.
    virtual HRESULT GetAt(int32_t index, BwMfxEvent* event) noexcept = 0;

protected:
    ~IMfxDataQueue() = default;
};

class BW_TEMPOMAP_dxunit1 final
    : public platform::ComObject<IMfxTempoMap, IMfxMeterMap, IMfxKeySigMap, IMfxInputPulse> {
public:
    int32_t TicksToMsecs(int32_t ticks) noexcept override;
    int32_t MsecsToTicks(int32_t ms) noexcept override;
    int32_t GetTicksPerQuarter() noexcept override;
    int32_t GetTempoIndex(int32_t time) noexcept override;
    int32_t GetTempoCount() noexcept override;
    int32_t GetTempoAt(int32_t index, int32_t* tick, int32_t* tempo) noexcept override;
    HRESULT GetMeterAt(int32_t, int32_t*, int32_t*, int32_t*) noexcept override { return S_OK; }
    HRESULT GetMeterFor(int32_t, int32_t*, int32_t*) noexcept override { return S_OK; }
    HRESULT GetMeterIndex(int32_t) noexcept override { return S_OK; }
    HRESULT GetMeterCount() noexcept override { return S_OK; }
    HRESULT GetMeterRange(int32_t, int32_t*, int32_t*, int32_t*) noexcept override { return S_OK; }
    HRESULT GetKeySigIndex(int32_t) noexcept override { return S_OK; }
    HRESULT GetKeySigCount() noexcept override { return S_OK; }
    HRESULT GetKeySigAt(int32_t, int32_t*, int32_t*) noexcept override { return S_OK; }
    HRESULT GetPulse(int32_t* pulse) noexcept override
    {
        if (pulse)
            *pulse = 0;
        return S_FALSE;
    }
    HRESULT BeginPulse() noexcept override { return S_OK; }
    HRESULT EndPulse() noexcept override { return S_OK; }

    void SetTempoMap(const BwTempoMapHandle& handle);

private:
    BW_BS_TEMPOMAP_tempomap1& Map();
    std::mutex m_lock;
    BwTempoMapHandle m_map;
};

class BW_DATAQUE_dxunit1 final : public platform::ComObject<IMfxDataQueue> {
public:
    // The storage is kept from event to event: adding does not allocate once running.
    BW_DATAQUE_dxunit1() { m_events.reserve(16); }
    HRESULT Add(const BwMfxEvent* event) noexcept override;
    HRESULT GetCount(int32_t* count) noexcept override;
    HRESULT GetAt(int32_t index, BwMfxEvent* event) noexcept override;
    // Host side: empties the queue (its storage is kept for the next block).
    void ClearQueue() noexcept;

private:
    std::mutex m_lock;
    std::vector<BwMfxEvent> m_events;
};

} // namespace fxhost
