/*
 * Supplies one filter class whose DxKind decides its pin layout, the interfaces it answers and the
 * formats it takes. A fixture registers a factory per kind, the filter is then made by class id,
 * and the test reaches it through g_lastFilter. Audio enters at In::Receive, which calls Process;
 * that fetches a buffer from the output pin, scales or copies the data and delivers it before
 * returning. The input pin has to be connected first, because the output pin offers and accepts
 * only the input's type. What happened is left in public members for the test to read.
 */
#pragma once
// Plug-in filters compiled into the tests (and the benchmark) and registered by their
// fixtures: a float passthrough with a gain it saves and two property pages, a DXi
// instrument that logs what it is told, a 16-bit-only filter, one whose output pin
// comes first, one with two inputs and no output, and one that delivers one frame
// fewer than it is given.

#include "fxhost/dx/BwDxFilters.h"
#include "fxhost/dx/BwDxGraph.h"
#include "platform/com/TaskMemory.h"
#include "platform/filtergraph/ClassRegistry.h"
#include "platform/filtergraph/Persist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fxtest {

using namespace platform;
using namespace platform::fg;

enum class DxKind : uint32_t { Passthrough, Instrument, Pcm16Only, OutputFirst, TwoInputs, FewerFrames };
// UnregisterDxTestFilters walks this list, so a new kind needs an entry here as well as a Register
// call.
inline constexpr DxKind kAllDxKinds[] = {DxKind::Passthrough, DxKind::Instrument,  DxKind::Pcm16Only,
                                         DxKind::OutputFirst, DxKind::TwoInputs, DxKind::FewerFrames};

constexpr CLSID DxClass(DxKind k) noexcept
{
    // The kind is added to the first field: FewerFrames, number 5, gets 0x7E570005. The page ids
    // start at 0x7E571000, well clear of the kinds.
    return {0x7E570000u + static_cast<uint32_t>(k), 0x0D0D, 0x4E57, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
}
// The passthrough's two pages: 300 x 200 and 120 x 80.
inline constexpr CLSID kPageLarge{0x7E571000, 0x0D0D, 0x4E57, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
inline constexpr CLSID kPageSmall{0x7E571001, 0x0D0D, 0x4E57, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

class DxTestFilter;
inline DxTestFilter* g_lastFilter = nullptr; // the most recently made, while it lives

class DxTestFilter final : public BaseFilter,
                           public IPersistStream,
                           public ISpecifyPropertyPages,
                           public fxhost::IDxiInstrument {
public:
    // The base receives m_lock before that member is constructed, so its constructor may keep the
    // reference but must not lock it.
    explicit DxTestFilter(DxKind kind) : BaseFilter(DxClass(kind), m_lock), kind(kind)
    {
        // This kind leaves m_in and m_out null, and Process relies on that to swallow its samples.
        if (kind == DxKind::TwoInputs) {
            m_pins.push_back(std::make_unique<In>(*this, u"In 1"));
            m_pins.push_back(std::make_unique<In>(*this, u"In 2"));
        } else {
            auto in = std::make_unique<In>(*this, u"In");
            auto out = std::make_unique<Out>(*this, *in);
            // The raw pointers are taken before the moves. Moving a unique_ptr leaves the pin
            // where it is, so they and the output's reference to its input stay valid.
            m_in = in.get();
            m_out = out.get();
            // Only the order seen through GetPin changes; processing goes through m_in and m_out
            // and does not notice.
            if (kind == DxKind::OutputFirst) {
                m_pins.push_back(std::move(out));
                m_pins.push_back(std::move(in));
            } else {
                m_pins.push_back(std::move(in));
                m_pins.push_back(std::move(out));
            }
        }
        log.reserve(64);
        g_lastFilter = this;
    }

    // IUnknown, shared by every interface.
    HRESULT QueryInterface(const IID& iid, void** out) noexcept override
    {
        // The result is cleared before any decision, so a refusal never leaves an old pointer
        // behind. The casts matter because each interface base sits at its own address within the
        // object. The last branch leaves counting to the base class and skips the AddRef below.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const bool persist = kind == DxKind::Passthrough || kind == DxKind::Instrument || kind == DxKind::FewerFrames;
        if (iid == IPersistStream::kIid && persist)
            *out = static_cast<IPersistStream*>(this);
        else if (iid == ISpecifyPropertyPages::kIid && kind == DxKind::Passthrough)
            *out = static_cast<ISpecifyPropertyPages*>(this);
        else if (iid == fxhost::IDxiInstrument::kIid && kind == DxKind::Instrument)
            *out = static_cast<fxhost::IDxiInstrument*>(this);
        else
            return BaseFilter::QueryInterface(iid, out);
        AddRef();
        return S_OK;
    }
    // Every interface base declares its own counting methods; these overrides send them all to the
    // single count in BaseFilter.
    uint32_t AddRef() noexcept override { return BaseFilter::AddRef(); }
    uint32_t Release() noexcept override { return BaseFilter::Release(); }

    int32_t GetPinCount() override { return static_cast<int32_t>(m_pins.size()); }
    BasePin* GetPin(int32_t n) override
    {
        // The pointer is borrowed: m_pins stays the owner and no reference is added.
        return n >= 0 && static_cast<size_t>(n) < m_pins.size() ? m_pins[static_cast<size_t>(n)].get() : nullptr;
    }

    // IPersistStream: the gain as 4 bytes.
    HRESULT IsDirty() noexcept override { return S_OK; }
    HRESULT Load(IStream* stream) noexcept override
    {
        float g = 0;
        uint32_t read = 0;
        // A short read can still report success, so the byte count is checked too. Reading into a
        // local keeps the old gain on failure.
        if (!stream || FAILED(stream->Read(&g, sizeof g, &read)) || read != sizeof g)
            return E_FAIL;
        gain = g;
        return S_OK;
    }
    // Writes the float as it lies in memory. The flag is ignored and IsDirty keeps answering S_OK,
    // which means changed, so a caller that asks first will save every time.
    HRESULT Save(IStream* stream, bool) noexcept override
    {
        return stream ? stream->Write(&gain, sizeof gain, nullptr) : E_POINTER;
    }

    HRESULT GetPages(CAUUID* pages) noexcept override
    {
        if (!pages)
            return E_POINTER;
        // The caller frees this array with CoTaskMemFree, so it must come from the matching
        // allocator. The count is set only once the memory exists.
        pages->elems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
        if (!pages->elems)
            return E_OUTOFMEMORY;
        pages->count = 2;
        pages->elems[0] = kPageLarge;
        pages->elems[1] = kPageSmall;
        return S_OK;
    }

    // The instrument.
    HRESULT Connect(IUnknown* context) noexcept override
    {
        // Only the tempo value is kept. The interface is released on return, which leaves
        // Disconnect nothing to undo.
        ComPtr<fxhost::IMfxTempoMap> tempo;
        if (!context || FAILED(context->QueryInterface(fxhost::IMfxTempoMap::kIid, tempo.PutVoid())))
            return E_NOINTERFACE;
        int32_t tick = -1;
        (void)tempo->GetTempoAt(0, &tick, &tempoAtStart);
        return S_OK;
    }
    HRESULT Disconnect() noexcept override { return S_OK; }
    HRESULT Start(int32_t ticks) noexcept override
    {
        startTicks = ticks;
        return S_OK;
    }
    HRESULT Stop(int32_t ticks) noexcept override
    {
        stopTicks = ticks;
        return S_OK;
    }
    HRESULT Input(int32_t kindOfInput, fxhost::IMfxDataQueue* queue) noexcept override
    {
        int32_t count = 0;
        if (kindOfInput != 2 || !queue || FAILED(queue->GetCount(&count)))
            return E_INVALIDARG;
        // Counted even with logging off, so a test can still see that input arrived.
        inputCalls += 1;
        if (!logging)
            return S_OK;
        // One call makes one entry however many events it carries: 90 40 64 followed by 80 40 00
        // gives "in 904064 804000".
        std::string entry = "in";
        for (int32_t i = 0; i < count; ++i) {
            fxhost::BwMfxEvent e{};
            (void)queue->GetAt(i, &e);
            char text[16];
            std::snprintf(text, sizeof text, " %02X%02X%02X", e.status, e.data1, e.data2);
            entry += text;
        }
        log.push_back(entry);
        return S_OK;
    }
    HRESULT GetNameList(int32_t which, fxhost::IDxiNameList** out) noexcept override
    {
        if (!out)
            return E_POINTER;
        // Static because Names keeps a reference to its list and may outlive both this call and
        // the filter.
        static const std::vector<std::u16string> lists[3] = {{u"Piano", u"Organ"}, {u"C", u"D", u"E"}, {u"Volume"}};
        *out = MakeCom<Names>(lists[which % 3]).Detach();
        return S_OK;
    }

    DxKind kind;
    float gain = 1.0f;
    bool logging = true; // off: nothing is allocated per block or event
    std::vector<std::string> log; // "in 904064" per input call, "deliver N" per sample
    std::vector<MediaType> offered; // every type the input pin was asked to accept
    int32_t inputCalls = 0;
    // The -1 values mean that Start or Stop has not been called yet.
    int32_t tempoAtStart = 0, startTicks = -1, stopTicks = -1;

private:
    // Private, so outside code has to end a filter through Release.
    ~DxTestFilter() override
    {
        // Destroying an older filter must not clear the pointer to a newer one.
        if (g_lastFilter == this)
            g_lastFilter = nullptr;
    }

    struct Names final : ComObject<fxhost::IDxiNameList> {
        explicit Names(const std::vector<std::u16string>& n) : names(n) {}
        HRESULT GetCount(int32_t* count) noexcept override
        {
            *count = static_cast<int32_t>(names.size());
            return S_OK;
        }
        HRESULT GetStartPosition(intptr_t* position) noexcept override
        {
            *position = 0;
            return S_OK;
        }
        // The position is a plain index, advanced by each name returned; S_FALSE marks the end.
        // The size includes the terminator and must be at least 1: with 4, "Piano" comes back as
        // "Pia".
        HRESULT GetNextName(intptr_t* position, int32_t*, char16_t* buffer, int32_t size) noexcept override
        {
            if (*position < 0 || static_cast<size_t>(*position) >= names.size())
                return S_FALSE;
            const auto& n = names[static_cast<size_t>((*position)++)];
            const size_t len = std::min(n.size(), static_cast<size_t>(size - 1));
            std::memcpy(buffer, n.data(), len * sizeof(char16_t));
            buffer[len] = 0;
            return S_OK;
        }
        const std::vector<std::u16string>& names;
    };

    struct In final : BaseInputPin {
        In(DxTestFilter& f, std::u16string name) : BaseInputPin(f, f.m_lock, std::move(name)), owner(f) {}
        HRESULT CheckMediaType(const MediaType& t) override
        {
            // Recorded before any check, so refused types show up too and the order of the host's
            // attempts can be read.
            owner.offered.push_back(t);
            const WaveFormat* w = t.Wave();
            if (!w || w->samplesPerSec != 44100 || FAILED(fxhost::BwDxCheckAudioType(t, 44100)))
                return E_FAIL;
            // The tag check turns float away here, which forces the host to fall back to PCM.
            if (owner.kind == DxKind::Pcm16Only)
                return w->formatTag == kWaveFormatPcm && w->channels == 2 ? S_OK : E_FAIL;
            return S_OK;
        }
        // The input proposes nothing, so the type has to come from the connecting side.
        HRESULT GetMediaType(int32_t, MediaType*) override { return VFW_S_NO_MORE_ITEMS; }
        HRESULT Receive(IMediaSample* sample) noexcept override { return owner.Process(*sample); }
        DxTestFilter& owner;
    };

    struct Out final : BaseOutputPin {
        Out(DxTestFilter& f, In& in) : BaseOutputPin(f, f.m_lock, u"Out"), input(in) {}
        HRESULT CheckMediaType(const MediaType& t) override
        {
            return input.IsConnected() && t == input.ConnectionType() ? S_OK : E_FAIL;
        }
        HRESULT GetMediaType(int32_t i, MediaType* out) override
        {
            if (i < 0)
                return E_INVALIDARG;
            // There is a single type, at index 0, and none at all until the input is connected.
            if (i > 0 || !input.IsConnected())
                return VFW_S_NO_MORE_ITEMS;
            *out = input.ConnectionType();
            return S_OK;
        }
        HRESULT DecideBufferSize(Allocator& a, AllocatorProperties& p) override
        {
            p.buffers = 1;
            // Replaces whatever size was asked for with 262144 bytes, enough for 32768 frames of
            // stereo float.
            p.bufferSize = 1 << 18;
            AllocatorProperties actual;
            return a.SetProperties(p, &actual);
        }
        In& input;
    };

    HRESULT Process(IMediaSample& in)
    {
        // A sample with nowhere to go counts as handled, so the sender sees no error.
        if (!m_out || !m_out->IsConnected())
            return S_OK;
        ComPtr<IMediaSample> out;
        HRESULT hr = m_out->GetDeliveryBuffer(out);
        if (FAILED(hr))
            return hr;
        uint8_t *src = nullptr, *dst = nullptr;
        (void)in.GetPointer(&src);
        (void)out->GetPointer(&dst);
        const WaveFormat* w = m_in->ConnectionType().Wave();
        // Never writes past the output buffer; input beyond its size is dropped.
        int32_t length = std::min(in.GetActualDataLength(), out->GetSize());
        // With stereo float, 100 frames are 800 bytes and 792 go out, 99 frames. A sample shorter
        // than one frame passes unchanged.
        if (kind == DxKind::FewerFrames && length >= w->blockAlign)
            length -= w->blockAlign;
        // The gain applies to float data only. Dividing by 4 counts single values across all
        // channels, not frames; other formats are copied as they are.
        if (w->formatTag == kWaveFormatIeeeFloat) {
            const auto* s = reinterpret_cast<const float*>(src);
            auto* d = reinterpret_cast<float*>(dst);
            for (int32_t i = 0; i < length / 4; ++i)
                d[i] = s[i] * gain;
        } else {
            std::memcpy(dst, src, static_cast<size_t>(length));
        }
        (void)out->SetActualDataLength(length);
        // Logs the frames received, not those sent: FewerFrames writes "deliver 100" while passing
        // on 99.
        if (logging)
            log.push_back("deliver " + std::to_string(in.GetActualDataLength() / w->blockAlign));
        return m_out->Deliver(out.Get());
    }

    // Shared by the filter and its pins. It is declared before m_pins and so destroyed after them,
    // which keeps it valid while the pins go away.
    std::recursive_mutex m_lock;
    std::vector<std::unique_ptr<BasePin>> m_pins;
    In* m_in = nullptr;
    Out* m_out = nullptr;
};

// The kind is a template parameter because the registry calls a factory without arguments.
template <DxKind K>
IUnknown* MakeDxTestFilter() noexcept
{
    try {
        // Several bases lead to IUnknown, so the cast picks one; converting directly would be
        // ambiguous. Detach hands the reference to the caller.
        return static_cast<BaseFilter*>(MakeCom<DxTestFilter>(K).Detach());
    } catch (...) {
        // An exception leaving a noexcept function would end the process, so failure is reported
        // as null.
        return nullptr;
    }
}

inline void RegisterDxTestFilters()
{
    auto& r = ClassRegistry::Instance();
    r.Register(DxClass(DxKind::Passthrough), &MakeDxTestFilter<DxKind::Passthrough>);
    r.Register(DxClass(DxKind::Instrument), &MakeDxTestFilter<DxKind::Instrument>);
    r.Register(DxClass(DxKind::Pcm16Only), &MakeDxTestFilter<DxKind::Pcm16Only>);
    r.Register(DxClass(DxKind::OutputFirst), &MakeDxTestFilter<DxKind::OutputFirst>);
    r.Register(DxClass(DxKind::TwoInputs), &MakeDxTestFilter<DxKind::TwoInputs>);
    r.Register(DxClass(DxKind::FewerFrames), &MakeDxTestFilter<DxKind::FewerFrames>);
}

inline void UnregisterDxTestFilters()
{
    for (DxKind k : kAllDxKinds)
        ClassRegistry::Instance().Unregister(DxClass(k));
}

} // namespace fxtest
