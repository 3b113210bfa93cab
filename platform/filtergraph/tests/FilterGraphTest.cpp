/*
 * Runs the filter graph end to end with a single configurable one-pin filter standing in for both
 * source and sink. The output pin offers its listed types and the input pin picks among them, so a
 * test controls a negotiation by the two lists it passes in. Samples then travel from the output's
 * allocator through Deliver to the input's Receive, which counts them. The remaining tests cover
 * format comparison and creating the same filter through the class registry.
 */
#include "platform/com/TaskMemory.h"
#include "platform/filtergraph/ClassRegistry.h"
#include "platform/filtergraph/FilterGraph.h"

#include <gtest/gtest.h>

#include <memory>

using namespace platform;
using namespace platform::fg;

namespace {

WaveFormat Wave(uint16_t tag, uint16_t channels, uint16_t bits, uint32_t rate)
{
    // The product is computed as int and must be narrowed back, since the braced return below
    // refuses an implicit narrowing. Stereo at 32 bits gives 2 * 32 / 8 = 8 bytes per frame, so
    // 44100 Hz makes 352800 bytes per second.
    const auto align = static_cast<uint16_t>(channels * bits / 8);
    return {tag, channels, rate, rate * align, align, bits, 0};
}

// A filter with one pin of either direction offering or accepting the listed types.
class OnePin final : public BaseFilter {
public:
    OnePin(PinDirection d, std::vector<MediaType> types)
        : BaseFilter(GUID_NULL, m_lock), m_types(std::move(types))
    {
        if (d == PinDirection::Output)
            m_pin = std::make_unique<Out>(*this, m_lock, m_types);
        else
            m_pin = std::make_unique<In>(*this, m_lock, m_types, received);
    }
    int32_t GetPinCount() override { return 1; }
    BasePin* GetPin(int32_t n) override { return n == 0 ? m_pin.get() : nullptr; }
    int received = 0;

    struct Out final : BaseOutputPin {
        Out(BaseFilter& f, std::recursive_mutex& l, const std::vector<MediaType>& t) : BaseOutputPin(f, l, u"Out"), types(t) {}
        // Accepts whatever is proposed, so a refusal in these tests comes from the input pin.
        HRESULT CheckMediaType(const MediaType&) override { return S_OK; }
        HRESULT GetMediaType(int32_t i, MediaType* out) override
        {
            // Checked before the cast to size_t, where -1 would turn into a huge index and pass
            // for the end of the list.
            if (i < 0)
                return E_INVALIDARG;
            // The end of the list is a success code, so a caller has to compare with S_OK rather
            // than test for failure.
            if (static_cast<size_t>(i) >= types.size())
                return VFW_S_NO_MORE_ITEMS;
            *out = types[static_cast<size_t>(i)];
            return S_OK;
        }
        HRESULT DecideBufferSize(Allocator& a, AllocatorProperties& p) override
        {
            // Only the size is set; the buffer count stays as it came in. The connection test
            // relies on that leaving a single 64-byte buffer.
            p.bufferSize = 64;
            AllocatorProperties actual;
            return a.SetProperties(p, &actual);
        }
        const std::vector<MediaType>& types;
    };
    struct In final : BaseInputPin {
        In(BaseFilter& f, std::recursive_mutex& l, const std::vector<MediaType>& t, int& r)
            : BaseInputPin(f, l, u"In"), types(t), received(r) {}
        HRESULT CheckMediaType(const MediaType& m) override
        {
            // Needs an exact match, format bytes included; a type that differs only in sample rate
            // is refused.
            return std::find(types.begin(), types.end(), m) != types.end() ? S_OK : E_FAIL;
        }
        // Offers nothing of its own, which leaves the output pin's list as the source of
        // candidates.
        HRESULT GetMediaType(int32_t, MediaType*) override { return VFW_S_NO_MORE_ITEMS; }
        // Keeps no reference to the sample, so the buffer becomes free again as soon as the test
        // releases its own.
        HRESULT Receive(IMediaSample*) noexcept override
        {
            ++received;
            return S_OK;
        }
        const std::vector<MediaType>& types;
        int& received;
    };

    std::recursive_mutex m_lock;
    std::vector<MediaType> m_types;
    // Declared last so that it is destroyed first: the pin holds references to m_types and, as an
    // input, to received.
    std::unique_ptr<BasePin> m_pin;
};

// Hands back an owned reference. Used as a temporary in a call, it lives until the full expression
// ends, so the raw pointer from Get() stays valid for that call. EXPECT is used because ASSERT
// works only in functions returning void.
ComPtr<IPin> PinOf(OnePin& f)
{
    ComPtr<IPin> p;
    EXPECT_EQ(f.EnumPin(0, p.Put()), S_OK);
    return p;
}

} // namespace

TEST(FilterGraph, MediaTypesCompareFormatBytesExactly)
{
    const MediaType a = MediaType::FromWaveFormat(Wave(3, 2, 32, 44100));
    EXPECT_EQ(a, MediaType::FromWaveFormat(Wave(3, 2, 32, 44100)));
    EXPECT_NE(a, MediaType::FromWaveFormat(Wave(3, 2, 32, 48000)));
    EXPECT_NE(a, MediaType::FromWaveFormat(Wave(1, 2, 16, 44100)));
    ASSERT_NE(a.Wave(), nullptr);
    EXPECT_EQ(a.Wave()->samplesPerSec, 44100u);
    EXPECT_EQ(a.format.size(), 18u);
}

// Takes one connection through its whole life; the steps depend on each other's state, so their
// order matters. received is read right after Deliver without waiting, which holds only if Receive
// has finished by then.
TEST(FilterGraph, ConnectOffersTypesInOrderAndDeliversOnTheCallersThread)
{
    const MediaType f = MediaType::FromWaveFormat(Wave(3, 2, 32, 44100));
    const MediaType p = MediaType::FromWaveFormat(Wave(1, 2, 16, 44100));
    auto src = MakeCom<OnePin>(PinDirection::Output, std::vector<MediaType>{f, p});
    auto sink = MakeCom<OnePin>(PinDirection::Input, std::vector<MediaType>{p});
    {
        // Lives in an inner scope so that its destruction can be observed from outside while src
        // is still held.
        FilterGraph graph;
        ASSERT_EQ(graph.AddFilter(src.Get(), nullptr), S_OK);
        ASSERT_EQ(graph.AddFilter(sink.Get(), nullptr), S_OK);
        EXPECT_EQ(graph.AddFilter(src.Get(), nullptr), E_INVALIDARG);
        EXPECT_EQ(graph.Connect(PinOf(*sink).Get(), PinOf(*src).Get()), E_INVALIDARG); // directions swapped
        ASSERT_EQ(graph.Connect(PinOf(*src).Get(), PinOf(*sink).Get()), S_OK);
        MediaType got;
        ASSERT_EQ(PinOf(*sink)->ConnectionMediaType(&got), S_OK);
        EXPECT_EQ(got, p); // the float type was refused first
        EXPECT_EQ(graph.Connect(PinOf(*src).Get(), PinOf(*sink).Get()), VFW_E_ALREADY_CONNECTED);

        // The downcast is valid because src was built with the Output direction.
        auto* out = static_cast<BaseOutputPin*>(src->GetPin(0));
        ComPtr<IMediaSample> sample;
        EXPECT_EQ(out->GetDeliveryBuffer(sample), VFW_E_NOT_COMMITTED); // stopped
        ASSERT_EQ(graph.Run(), S_OK);
        ASSERT_EQ(out->GetDeliveryBuffer(sample), S_OK);
        ComPtr<IMediaSample> second;
        EXPECT_EQ(out->GetDeliveryBuffer(second), E_FAIL); // one buffer, still out
        EXPECT_EQ(sample->GetSize(), 64);
        EXPECT_EQ(sample->SetActualDataLength(65), E_INVALIDARG);
        EXPECT_EQ(out->Deliver(sample.Get()), S_OK);
        EXPECT_EQ(sink->received, 1);
        // The test's reference is what keeps the only buffer out; without this release the next
        // request would fail like the one above.
        sample.Reset();
        EXPECT_EQ(out->GetDeliveryBuffer(second), S_OK); // back once released
        second.Reset();
        EXPECT_EQ(graph.Disconnect(PinOf(*src).Get()), VFW_E_NOT_STOPPED);
        ASSERT_EQ(graph.Stop(), S_OK);
        // Removing the sink also has to break its connection, which is checked from the source's
        // side.
        ASSERT_EQ(graph.RemoveFilter(sink.Get()), S_OK);
        EXPECT_FALSE(src->GetPin(0)->IsConnected()); // both sides dropped
        EXPECT_EQ(graph.RemoveFilter(sink.Get()), VFW_E_NOT_FOUND);
        EXPECT_EQ(graph.FilterCount(), 1u);
    }
    EXPECT_EQ(src->Graph(), nullptr); // the graph let it go
}

TEST(FilterGraph, NoAcceptableTypeLeavesBothPinsFree)
{
    auto src = MakeCom<OnePin>(PinDirection::Output,
                               std::vector<MediaType>{MediaType::FromWaveFormat(Wave(3, 1, 32, 44100))});
    auto sink = MakeCom<OnePin>(PinDirection::Input,
                                std::vector<MediaType>{MediaType::FromWaveFormat(Wave(3, 1, 32, 48000))});
    FilterGraph graph;
    ASSERT_EQ(graph.AddFilter(src.Get(), nullptr), S_OK);
    ASSERT_EQ(graph.AddFilter(sink.Get(), nullptr), S_OK);
    EXPECT_EQ(graph.Connect(PinOf(*src).Get(), PinOf(*sink).Get()), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_FALSE(src->GetPin(0)->IsConnected());
    EXPECT_FALSE(sink->GetPin(0)->IsConnected());
}

TEST(FilterGraph, RegistryCreatesOnlyRegisteredClasses)
{
    constexpr CLSID kClass{0x1234, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
    auto& registry = ClassRegistry::Instance();
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(registry.CreateInstance(kClass, IBaseFilter::kIid, filter.PutVoid()), REGDB_E_CLASSNOTREG);
    // The registry is reached through a shared instance, so the entry is removed again below. The
    // cast selects the IUnknown that belongs to IBaseFilter.
    registry.Register(kClass, []() noexcept -> IUnknown* {
        return static_cast<IBaseFilter*>(new OnePin(PinDirection::Input, {}));
    });
    EXPECT_EQ(registry.CreateInstance(kClass, IBaseFilter::kIid, filter.PutVoid()), S_OK);
    ComPtr<IPin> pin;
    // The class exists but the filter object is not itself a pin, so the failure differs from that
    // of an unregistered class.
    EXPECT_EQ(registry.CreateInstance(kClass, IPin::kIid, pin.PutVoid()), E_NOINTERFACE);
    registry.Unregister(kClass);
    EXPECT_FALSE(registry.IsRegistered(kClass));
    ASSERT_TRUE(filter);
    char16_t* id = nullptr;
    // The downcast to OnePin holds only because the factory above creates that type. The id is the
    // pin's position counted from one, not its name "In", and comes in task memory that the test
    // frees.
    ASSERT_EQ(PinOf(static_cast<OnePin&>(*static_cast<BaseFilter*>(filter.Get())))->QueryId(&id), S_OK);
    EXPECT_EQ(std::u16string(id), u"1");
    CoTaskMemFree(id);
}
