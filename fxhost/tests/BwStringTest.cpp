/*
 * Pins the byte format, sharing rules and failure behaviour of the host's string, path, registry,
 * tempo map and file name helpers, and tries two small COM objects through their interfaces.
 * Expected results are written as literals, so a change of layout, unit or rounding shows as a
 * failed comparison. Several outputs are seeded with odd values first, which tells a call that
 * leaves them alone from one that overwrites them. The sub-key test works in a scratch directory
 * named by environment variables; the others stay in memory.
 */
#include "fxhost/base/BwString.h"
#include "fxhost/dx/BwDxUnits.h"
#include "fxhost/dx/BwTempoMap.h"
#include "fxhost/wnd/BwPath.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

using namespace fxhost;

namespace {
// Uses a new stream for each call, so the result holds this text alone. A failed write is reported
// with EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> Serialized(std::u16string_view text)
{
    BW_WRITESTREAM w;
    EXPECT_TRUE(BW_WSTRING(text).Serialize(w));
    return w.Bytes();
}
} // namespace

TEST(BwStringTest, SerialisedTextsHaveTheGoldenBytes)
{
    // The count is 32 bits, low byte first, and includes the terminating zero. "abc" is therefore
    // count 4 and four 2-byte units, 12 bytes in all, and an empty text still takes 6.
    EXPECT_EQ(Serialized(u""), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Serialized(u"abc"), (std::vector<uint8_t>{4, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0, 0, 0}));
    BW_WRITESTREAM w;
    ASSERT_TRUE(w.WriteInt(-2));
    EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(BwStringTest, RoundTripKeepsNonAsciiText)
{
    // The last character lies outside the 16-bit range, so it is stored as a surrogate pair and
    // adds two to the count.
    const std::u16string text = u"プラグイン é \U0001F3B5";
    const auto bytes = Serialized(text);
    BW_READSTREAM r(bytes.data(), bytes.size());
    BW_WSTRING back;
    ASSERT_TRUE(back.Deserialize(r));
    EXPECT_TRUE(back.Equals(text));
    // Nothing may be left over: the terminating zero has to be consumed too, or a following field
    // would be read two bytes early.
    EXPECT_EQ(r.Remaining(), 0u);
}

TEST(BwStringTest, DamagedTextsAreRefusedWithoutReadingPastTheData)
{
    const std::vector<std::vector<uint8_t>> cases = {
        {},                                 // nothing
        {4, 0, 0},                          // count cut short
        {0, 0, 0, 0},                       // count below 1
        {0xFF, 0xFF, 0xFF, 0xFF},           // negative count
        {0xFF, 0xFF, 0xFF, 0x7F, 0x61, 0},  // huge count
        {3, 0, 0, 0, 0x61, 0, 0x62},        // units cut short
        {2, 0, 0, 0, 0x61, 0, 0x62, 0},     // no terminating zero
    };
    for (const auto& bytes : cases) {
        BW_READSTREAM r(bytes.data(), bytes.size());
        // The old value must survive a refusal, so a caller may keep using the string after a
        // failed read.
        BW_WSTRING s(std::u16string_view(u"kept"));
        char error[100];
        // Filled without any zero, so the text comparison below passes only if the failing call
        // ends its message itself.
        std::memset(error, 'x', sizeof error);
        EXPECT_FALSE(s.Deserialize(r, error)) << bytes.size();
        EXPECT_TRUE(s.Equals(u"kept"));
        EXPECT_STREQ(error, "このファイルは壊れている");
    }
}

TEST(BwStringTest, ShortReadFailsAndKeepsThePosition)
{
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    BW_READSTREAM r(bytes, sizeof bytes);
    uint8_t out[8] = {};
    // Size times count, as with fread: this takes 4 of the 6 bytes and leaves 2, so the next
    // request for 3 fails whole.
    ASSERT_TRUE(r.Read(out, 2, 2));
    EXPECT_FALSE(r.Read(out, 1, 3));
    EXPECT_EQ(r.Position(), 4u);
    // 2^62 times 8 wraps to 0 in 64 bits, which would look like an empty read that fits.
    EXPECT_FALSE(r.Read(out, size_t{1} << 62, 8)); // a size that overflows is refused
    EXPECT_TRUE(r.Read(out, 1, 2));
    EXPECT_EQ(out[1], 6);
}

TEST(BwStringTest, ExtensionsAndUpperCase)
{
    // A dot counts only after the last separator, of either kind, and the last such dot splits the
    // name. A trailing dot gives an empty extension yet is still cut from the stem.
    struct Case {
        std::u16string_view path, ext, stem;
    } const cases[] = {
        {u"C:\\dir.x\\file", u"", u"C:\\dir.x\\file"},
        {u"a/b.c/d", u"", u"a/b.c/d"},
        {u"name.tar.so", u"so", u"name.tar"},
        {u"name.", u"", u"name"},
        {u"plain", u"", u"plain"},
    };
    for (const Case& c : cases) {
        BW_WSTRING s(c.path);
        EXPECT_TRUE(s.Extension().Equals(c.ext)) << s.Utf8();
        EXPECT_TRUE(s.WithoutExtension().Equals(c.stem)) << s.Utf8();
    }
    // Just the ASCII letters change; é keeps its lower case.
    EXPECT_TRUE(BW_WSTRING(std::u16string_view(u"abzé.so")).Upper().Equals(u"ABZé.SO"));
}

TEST(BwStringTest, AssignIsSharedAppendIsNot)
{
    BW_WSTRING a(std::u16string_view(u"one"));
    BW_WSTRING b = a;
    b.Assign(std::u16string_view(u"two"));
    EXPECT_TRUE(a.Equals(u"two"));
    // Append gives b storage of its own before changing it, whereas the Assign above wrote through
    // to a.
    b.Append(std::u16string_view(u"!"));
    EXPECT_TRUE(a.Equals(u"two"));
    EXPECT_TRUE(b.Equals(u"two!"));
    EXPECT_FALSE(a.SharesWith(b));
    char16_t buf[3];
    // The size includes the terminator: 3 leaves room for two units, and 1 for the zero alone.
    BwWideStrCopyN(buf, 3, b.View());
    EXPECT_EQ(std::u16string(buf), u"tw");
    BwWideStrCopyN(buf, 1, b.View());
    EXPECT_EQ(buf[0], 0);
}

TEST(BwStringTest, TempoMapHandlesShareOneMap)
{
    BwTempoMapHandle a, b;
    a = b; // both empty: the source gets its map now and both share it
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(a.Count(), 2);
    // Self-assignment must neither drop the map nor count the handle twice.
    a = a;
    EXPECT_EQ(a.Count(), 2);
    auto* map = a.Get();
    // The default map runs at 1920 ticks a second, so 60 ticks are 31.25 ms and the fraction is
    // dropped.
    EXPECT_EQ(map->TicksToMilliseconds(60), 31);
    EXPECT_EQ(map->MillisecondsToTicks(1000), 1920);
    EXPECT_EQ(map->MillisecondsToTicks(1500), 2880);
    int32_t tick = -7, tempo = -7;
    // An index outside the map returns 1 and leaves tick as it was; 0 means found.
    EXPECT_EQ(map->GetTempoAt(1, &tick, &tempo), 1);
    EXPECT_EQ(map->GetTempoAt(-1, &tick, &tempo), 1);
    EXPECT_EQ(tick, -7);
    EXPECT_EQ(map->GetTempoAt(0, &tick, &tempo), 0);
    EXPECT_EQ(tempo, 12000);
}

TEST(BwPathTest, SplitsDriveFoldersAndFileName)
{
    // A folder without a drive gets a leading backslash, and repeated or trailing separators
    // collapse. Each ".." removes the folder before it but stays when there is none, and a folder
    // that cancels out entirely becomes empty.
    struct Case {
        std::u16string_view path, folder, file;
        char16_t drive;
    } const cases[] = {
        {u"C:\\Program Files\\..\\Plugins\\x.dll", u"C:\\Plugins", u"x.dll", u'C'},
        {u"plugins/x.dll", u"\\plugins", u"x.dll", 0},
        {u"ab\\c.dll", u"\\ab", u"c.dll", 0},
        {u"..\\a\\\\b\\", u"\\..\\a\\b", u"", 0},
        {u"/a/b/../../c.so", u"", u"c.so", 0},
    };
    for (const Case& c : cases) {
        BwPath p;
        p.Parse(c.path);
        EXPECT_TRUE(p.GetFolder().Equals(c.folder)) << p.GetFolder().Utf8();
        EXPECT_TRUE(p.GetFileName().Equals(c.file));
        EXPECT_EQ(p.Drive(), c.drive);
    }
}

TEST(BwPathTest, EnumeratesSubKeysUntilTheEnd)
{
    const char* base = std::getenv("QVLD_TEST_TMP");
    const std::filesystem::path dir =
        std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) / "fxreg";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Both hives point at the scratch directory, and this has to happen before the first key is
    // created.
    setenv("QVLD_REGISTRY_USER_DIR", dir.c_str(), 1);
    setenv("QVLD_REGISTRY_MACHINE_DIR", dir.c_str(), 1);
    for (const char* k : {"Software\\Classes\\MfxSoftSynths\\{A}", "Software\\Classes\\MfxSoftSynths\\B"}) {
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::CurrentUser, k, key), S_OK);
    }
    BW_WSTRING name;
    EXPECT_TRUE(BwRegEnumSubKey(1, u"Software\\Classes\\MfxSoftSynths", 0, name));
    // Plain code unit order would put B first, since '{' sorts after the letters.
    EXPECT_TRUE(name.Equals(u"{A}"));
    EXPECT_TRUE(BwRegEnumSubKey(1, u"Software\\Classes\\MfxSoftSynths", 1, name));
    EXPECT_TRUE(name.Equals(u"B"));
    EXPECT_FALSE(BwRegEnumSubKey(1, u"Software\\Classes\\MfxSoftSynths", 2, name));
    EXPECT_FALSE(BwRegEnumSubKey(3, u"Software", 0, name));
    EXPECT_FALSE(BwRegEnumSubKey(1, u"Software\\Missing", 0, name));
    // None of the three refused calls touched the name.
    EXPECT_TRUE(name.Equals(u"B"));
    std::filesystem::remove_all(dir);
}

TEST(BwDxUnitsTest, TempoObjectAndDataQueueAnswerAsTheHostDoes)
{
    auto tempo = platform::MakeCom<BW_TEMPOMAP_dxunit1>();
    // Starts as non-null, so the check below proves that a refused query clears it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(tempo->QueryInterface(IMfxDataQueue::kIid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(tempo->QueryInterface(IMfxKeySigMap::kIid, nullptr), E_POINTER);
    ASSERT_EQ(tempo->QueryInterface(IMfxInputPulse::kIid, &out), S_OK);
    auto* pulse = static_cast<IMfxInputPulse*>(out);
    int32_t value = 5;
    EXPECT_EQ(pulse->GetPulse(&value), S_FALSE);
    EXPECT_EQ(value, 0);
    // Gives back the reference that the successful query added.
    pulse->Release();
    EXPECT_EQ(tempo->MsecsToTicks(1000), 1920);
    BwTempoMapHandle shared;
    tempo->SetTempoMap(shared);
    // The object and the handle now hold the same map, hence two.
    EXPECT_EQ(shared.Count(), 2);

    auto queue = platform::MakeCom<BW_DATAQUE_dxunit1>();
    const BwMfxEvent e{0, 0x90, 60, 100, 0};
    ASSERT_EQ(queue->Add(&e), S_OK);
    int32_t count = 0;
    ASSERT_EQ(queue->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    BwMfxEvent got{};
    EXPECT_EQ(queue->GetAt(0, &got), S_OK);
    EXPECT_EQ(got.data1, 60);
    // S_FALSE passes SUCCEEDED, so a caller has to compare with S_OK to notice a bad index.
    EXPECT_EQ(queue->GetAt(1, &got), S_FALSE);
    EXPECT_EQ(queue->GetAt(-1, &got), S_FALSE);
    queue->ClearQueue();
    ASSERT_EQ(queue->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0);
}

TEST(BwFileName, EveryByteStringComesBackAndUtf8NamesReadAsText)
{
    struct Case {
        std::string bytes;
        bool utf8;
    };
    const Case cases[] = {
        {"plain.so", true},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xB5.so", true},
        {"\xEF\xBF\xBD.so", true},        // a real replacement character
        {"g\xE4in.so", false},            // Latin-1
        {"\x80\xBF", false},              // continuation bytes alone
        {"\xE2\x82", false},              // cut short at the end
        {"\xE2\x82x", false},             // cut short before a character
        {"\xC0\xAF", false},              // overlong
        {"\xED\xA0\x80", false},          // an encoded surrogate
        {"\xF4\x90\x80\x80\xFF\xFE", false}, // past U+10FFFF, bytes never in UTF-8
    };
    for (const Case& c : cases) {
        const std::u16string wide = BwFileNameToWide(c.bytes);
        EXPECT_EQ(BwWideToFileName(wide), c.bytes) << c.bytes;
        // For bytes that are not UTF-8, the plain converter must lose something; otherwise the
        // case would not show that the special mapping is needed.
        if (c.utf8)
            EXPECT_EQ(wide, platform::Utf8ToUtf16(c.bytes)) << c.bytes;
        else
            EXPECT_NE(BwWideToFileName(platform::Utf8ToUtf16(c.bytes)), c.bytes) << c.bytes;
    }
    // A byte that is not valid UTF-8 becomes 0xDC00 plus its value, a lone low surrogate that
    // valid UTF-8 can never produce, so the way back is unambiguous.
    EXPECT_EQ(BwFileNameToWide("g\xE4in"), (std::u16string{u'g', char16_t(0xDCE4), u'i', u'n'}));
}
