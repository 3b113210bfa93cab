/*
 * Checks the base unit's defaults and set-up order, and the pass-through of CProcessTemplate.
 * COrderUnit notes the name of each setter before handing on to the base, so the order in which
 * Initialize calls them can be read as a string. The copy test runs one packet per table row and
 * compares the whole output, both the bytes that must be copied and those that must stay.
 */
#include "dsd-engine/chain/CProcessTemplate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class COrderUnit final : public CProcessUnit {
public:
    bool Process(int64_t, float**, float**) override { return true; }
    // The overrides must still call the base, or the getters checked after Initialize would return
    // the old values.
    bool SetFs(float fs) override { calls += "fs "; return CProcessUnit::SetFs(fs); }
    bool SetPacketSize(int32_t p) override { calls += "packet "; return CProcessUnit::SetPacketSize(p); }
    bool SetDSDMode(bool d) override { calls += "dsd "; return CProcessUnit::SetDSDMode(d); }
    std::string calls;
};

TEST(CProcessUnit, StartsEmptyAndInitializeSetsRateThenPacketThenMode)
{
    COrderUnit unit;
    EXPECT_EQ(unit.GetPacketSize(), 256);
    EXPECT_FALSE(unit.IsInitialized());
    EXPECT_FALSE(unit.IsDSDMode());
    EXPECT_EQ(unit.GetInCh(), 0);
    EXPECT_EQ(unit.GetOutCh(), 0);

    EXPECT_TRUE(unit.Initialize(128, 44100.0f, true));
    EXPECT_EQ(unit.calls, "fs packet dsd ");
    EXPECT_EQ(unit.GetPacketSize(), 128);
    EXPECT_EQ(unit.GetFs(), 44100.0f);
    EXPECT_TRUE(unit.IsDSDMode());
    EXPECT_TRUE(unit.IsInitialized());
    EXPECT_TRUE(unit.Uninitialize());
    EXPECT_FALSE(unit.IsInitialized());
}

struct CopyCase {
    int32_t packet;
    bool dsd;
    size_t bytes; // bytes copied per plane
};

TEST(CProcessTemplate, PassesThroughExactlyTheFirstTwoPlanes)
{
    // A DSD sample takes 8 bytes and a PCM sample 4, so 256 samples give 2048 or 1024. A packet of
    // 0 succeeds and copies nothing.
    const CopyCase cases[] = {{256, true, 2048}, {256, false, 1024}, {0, true, 0}};
    for (const auto& c : cases) {
        // Twice the largest copy, so a copy that runs too long overwrites 0xEE bytes of its own
        // plane and shows.
        constexpr size_t kPlaneBytes = 4096;
        std::vector<unsigned char> in(8 * kPlaneBytes), out(8 * kPlaneBytes, 0xEE);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<unsigned char>(i * 7 + 1);
        float* inPlanes[8];
        float* outPlanes[8];
        for (int k = 0; k < 8; ++k) {
            inPlanes[k] = reinterpret_cast<float*>(in.data() + k * kPlaneBytes);
            outPlanes[k] = reinterpret_cast<float*>(out.data() + k * kPlaneBytes);
        }
        CProcessTemplate unit;
        EXPECT_EQ(unit.GetInCh(), 2);
        EXPECT_EQ(unit.GetOutCh(), 2);
        ASSERT_TRUE(unit.Initialize(c.packet, 44100.0f, c.dsd));
        EXPECT_TRUE(unit.Process(0, inPlanes, outPlanes));
        for (size_t k = 0; k < 8; ++k)
            for (size_t i = 0; i < kPlaneBytes; ++i) {
                const bool copied = k < 2 && i < c.bytes;
                ASSERT_EQ(out[k * kPlaneBytes + i], copied ? in[k * kPlaneBytes + i] : 0xEE)
                    << "packet " << c.packet << " dsd " << c.dsd << " plane " << k << " byte " << i;
            }
    }
}

} // namespace
