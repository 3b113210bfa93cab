// The bus's routes for mono, stereo and 5.1 sides, with and without units in the route.
#include "model/buffers/CMtSampleData.h"
#include "model/nodes/CMtBus.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Doubles every channel of the six; reports `outputs` channels.
class DoublingUnit final : public CMtBusUnit {
public:
    explicit DoublingUnit(int outputs) : m_outputs(outputs) {}
    HRESULT Process(const float* const* in, float* const* out, uint32_t frames) override
    {
        for (int c = 0; c < CMtBus::kChannels; ++c)
            for (uint32_t f = 0; f < frames; ++f)
                out[c][f] = 2.0f * in[c][f];
        return S_OK;
    }
    HRESULT GetOutputChannelCount(int* channels) override
    {
        *channels = m_outputs;
        return S_OK;
    }

private:
    int m_outputs;
};

// Input channel c holds (c + 1) / 10 in every frame.
void Fill(CMtSampleData& block, uint32_t frames)
{
    for (int c = 0; c < block.GetChannelCount(); ++c)
        for (uint32_t f = 0; f < frames; ++f)
            block.GetChannel(c)[f] = static_cast<float>(c + 1) / 10.0f;
}

TEST(CMtBus, MonoSidesTakeTheStereoRoutes)
{
    constexpr uint32_t kFrames = 64;
    const struct {
        int in, out;
        bool unit;
        std::vector<float> expected; // per output channel
    } cases[] = {
        // A mono song: its one channel through the stereo route.
        {1, 1, false, {0.1f}},
        {1, 1, true, {0.2f}},
        // A mono track into a stereo song is fed to both sides.
        {1, 2, false, {0.1f, 0.1f}},
        {1, 2, true, {0.2f, 0.2f}},
        // A stereo track into a mono song: the left side of the stereo route.
        {2, 1, false, {0.1f}},
        {2, 1, true, {0.2f}},
        {2, 2, true, {0.2f, 0.4f}},
        // 5.1 into a mono song: the route from 6 to 2 channels (the surround output and
        // the balance), its left side.
        {6, 1, true, {0.4f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " to " << c.out << (c.unit ? " through a unit" : ""));
        CMtBus bus;
        if (c.unit) {
            ASSERT_EQ(bus.SetBalance(std::make_unique<DoublingUnit>(2)), S_OK);
            ASSERT_EQ(bus.SetOutput(1, std::make_unique<DoublingUnit>(6)), S_OK);
            bus.BuildRouting();
        }
        ASSERT_EQ(bus.SetRoute(c.in, c.out), S_OK);
        CMtSampleData in(c.in, kFrames), out(c.out, kFrames);
        Fill(in, kFrames);
        uint32_t done = 0;
        ASSERT_EQ(bus.Process(in, out, kFrames, &done), S_OK);
        EXPECT_EQ(done, kFrames);
        ASSERT_EQ(out.GetChannelCount(), static_cast<int>(c.expected.size()));
        for (int ch = 0; ch < out.GetChannelCount(); ++ch)
            for (const uint32_t f : {0u, kFrames - 1})
                EXPECT_FLOAT_EQ(out.GetChannel(ch)[f], c.expected[static_cast<size_t>(ch)]) << "channel " << ch;
    }
    // Pairs with no stereo or 5.1 meaning stay refused.
    CMtBus bus;
    for (const auto& [in, out] : {std::pair{4, 2}, std::pair{2, 4}, std::pair{0, 2}, std::pair{1, 3}})
        EXPECT_EQ(bus.SetRoute(in, out), E_INVALIDARG) << in << " to " << out;
}

} // namespace
