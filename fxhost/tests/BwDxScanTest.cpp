/*
 * Drives BW_DXENUMERATOR over filters compiled into the tests. One test classifies a fixed list of
 * three entries and compares the index lists and the exact callback sequence; the other scans a
 * sandboxed registry and compares the class ids found and the record written from them. The
 * fixture registers the test filters before each test and unregisters them afterwards, so their
 * class ids can be created only in between. What a run leaves in the enumerator is read back
 * through its lists, which hold positions in entries.
 */
#include "DxTestFilters.h"

#include "fxhost/dx/BwDxList.h"
#include "platform/registry/Registry.h"

#include "platform/registry/tests/RegistrySandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace fxhost;
using namespace fxtest;

namespace {

struct Call {
    int32_t code;
    int32_t index;
    bool operator==(const Call&) const = default;
};

struct Recorder {
    std::vector<Call> calls;
    // No expected call has a negative code or index, so the default {-1, -1} matches nothing and
    // every call is answered true.
    Call stopAt{-1, -1}; // the call answered false
};

bool Record(const char16_t*, const BW_DXENTRY*, int32_t code, int32_t total, int32_t index, void* user)
{
    auto& r = *static_cast<Recorder*>(user);
    EXPECT_EQ(total, 3);
    // The call is stored before the answer is worked out, so a refused call is the last one seen
    // for its entry or for the whole run.
    r.calls.push_back({code, index});
    return !(r.stopAt == Call{code, index});
}

constexpr CLSID kUnregistered{0x7E57FFFF, 0x0D0D, 0x4E57, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

class BwDxScanTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterDxTestFilters(); }
    void TearDown() override { UnregisterDxTestFilters(); }

    // An echo filter that offers both interfaces, an instrument without property
    // pages and a class nobody made.
    static BW_DXENUMERATOR ThreeEntries()
    {
        // The order fixes the indices the tests expect: 0 the echo, 1 the instrument, 2 the class
        // that cannot be created.
        BW_DXENUMERATOR e;
        e.entries.push_back({DxClass(DxKind::Passthrough), BW_WSTRING(std::u16string_view(u"Echo"))});
        e.entries.push_back({DxClass(DxKind::Instrument), BW_WSTRING(std::u16string_view(u"Synth"))});
        e.entries.push_back({kUnregistered, BW_WSTRING(std::u16string_view(u"Gone"))});
        return e;
    }
};

} // namespace

TEST_F(BwDxScanTest, ClassifyingTestsEachFilterAndTellsTheCallback)
{
    // Each entry gets code 0, then 1, then its outcome: 2 when accepted, 4 when rejected. False to
    // code 1 passes over that entry alone, so {1, 0} leaves out {2, 0} and goes on with {0, 1}.
    // False to code 0 ends the run with a false result, but what was found before stays: stopping
    // at {0, 1} still leaves effect 0.
    const struct Case {
        const char* what;
        bool instrumentClass; // the echo's class id is listed as an instrument's
        Call stopAt;
        bool result;
        std::vector<int32_t> effects, instruments;
        std::vector<Call> calls;
    } cases[] = {
        {"all tested", false, {-1, -1}, true, {0}, {}, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {4, 1}, {0, 2}, {1, 2}, {4, 2}}},
        {"listed instrument", true, {-1, -1}, true, {}, {0}, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {4, 1}, {0, 2}, {1, 2}, {4, 2}}},
        {"first skipped", false, {1, 0}, true, {}, {}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {4, 1}, {0, 2}, {1, 2}, {4, 2}}},
        {"stopped at the second", false, {0, 1}, false, {0}, {}, {{0, 0}, {1, 0}, {2, 0}, {0, 1}}},
    };
    for (const Case& c : cases) {
        BW_DXENUMERATOR e = ThreeEntries();
        if (c.instrumentClass)
            e.instrumentClsids.push_back(DxClass(DxKind::Passthrough));
        Recorder r;
        r.stopAt = c.stopAt;
        EXPECT_EQ(e.ClassifyEntries(&Record, &r), c.result) << c.what;
        EXPECT_EQ(e.EffectIndices(), c.effects) << c.what;
        EXPECT_EQ(e.InstrumentIndices(), c.instruments) << c.what;
        EXPECT_EQ(r.calls, c.calls) << c.what;
        EXPECT_EQ(e.entries.size(), 3u) << c.what << ": rejected entries stay";
    }
    // Without a callback every entry is tested.
    BW_DXENUMERATOR e = ThreeEntries();
    EXPECT_TRUE(e.ClassifyEntries(nullptr, nullptr));
    EXPECT_EQ(e.EffectIndices(), std::vector<int32_t>{0});
    EXPECT_TRUE(BW_DXENUMERATOR::IsUsableDxFilter(DxClass(DxKind::Passthrough)));
    // The same class does load in the graph host, which falls back to 16-bit stereo; being usable
    // for the list is the stricter test.
    EXPECT_FALSE(BW_DXENUMERATOR::IsUsableDxFilter(DxClass(DxKind::Pcm16Only)));
}

TEST_F(BwDxScanTest, ScanReadsTheSoftSynthKeyAndStartsAfresh)
{
    platform::testing::RegistrySandbox registry;
    // The lower-case key name must parse to the instrument's class id, and the key that is no
    // class id must be passed over without failing the scan.
    for (const char* k : {"Software\\Classes\\MfxSoftSynths\\{7e570001-0d0d-4e57-8011-223344556677}",
                          "Software\\Classes\\MfxSoftSynths\\NotAClassId"}) {
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, k, key), S_OK);
    }
    // A user key of the same name is not where instruments are registered.
    platform::RegistryKey user;
    ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::CurrentUser,
                                            "Software\\Classes\\MfxSoftSynths\\{7E570002-0D0D-4E57-8011-223344556677}",
                                            user),
              S_OK);

    // Entries, both index lists and the class ids are filled beforehand, so anything the scan
    // failed to reset would show up below.
    BW_DXENUMERATOR e = ThreeEntries();
    e.EffectList() = {0};
    e.InstrumentList() = {1};
    e.instrumentClsids.push_back(kUnregistered);
    ASSERT_TRUE(e.ScanFilters(nullptr, nullptr));
    EXPECT_EQ(e.instrumentClsids, std::vector<platform::GUID>{DxClass(DxKind::Instrument)});
    EXPECT_TRUE(e.entries.empty()) << "no filter mapper here";
    EXPECT_EQ(e.GetEffectCount(), 0);
    EXPECT_EQ(e.GetInstrumentCount(), 0);

    // The record carries the instrument's class id in memory order.
    BW_WRITESTREAM out;
    ASSERT_TRUE(e.WriteDxRecord(out));
    // The first three GUID fields are little-endian: 0x7E570001 becomes 01 00 57 7E and 0x4E57
    // becomes 57 4E. The last eight bytes keep their written order. With 8 bytes before the id and
    // 12 after it the record has 36.
    const std::vector<uint8_t> expected{2,    0,    0,    0,    1,    0,    0,    0,    0x01, 0x00, 0x57, 0x7E,
                                        0x0D, 0x0D, 0x57, 0x4E, 0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(out.Bytes(), expected);
}
