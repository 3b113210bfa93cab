/*
 * Tests how the VST and DirectX plug-in lists are written to and read back from bytes. Bytes
 * builds records field by field, ListBytes and DxBytes use it to make a good record or one with a
 * chosen field spoilt, and the tests load these and compare what the list then returns or saves.
 * VST records go in bare through Load or behind a four-byte length through LoadVstList; DirectX
 * records go in behind that length. A refused VST cache leaves the list as it was, while a refused
 * DirectX record can leave it empty.
 */
#include "fxhost/dx/BwDxList.h"
#include "fxhost/vst/BwVstList.h"
#include "platform/com/ComPtr.h"
#include "platform/com/MemoryStream.h"

#include <gtest/gtest.h>

#include <vector>

using namespace fxhost;

namespace {

// Builds serialised records field by field.
struct Bytes {
    BW_WRITESTREAM w;
    Bytes& I(int32_t v)
    {
        EXPECT_TRUE(w.WriteInt(v));
        return *this;
    }
    Bytes& B(uint8_t v)
    {
        EXPECT_TRUE(w.WriteByte(v));
        return *this;
    }
    Bytes& T(std::u16string_view s)
    {
        EXPECT_TRUE(BW_WSTRING(s).Serialize(w));
        return *this;
    }
    Bytes& Raw(const std::vector<uint8_t>& b)
    {
        EXPECT_TRUE(w.Write(b.data(), 1, b.size()));
        return *this;
    }
    std::vector<uint8_t> Get() const { return w.Bytes(); }
};

// The defaults make a record that loads, so a test overrides one member to spoil just that field.
struct Versions {
    int32_t list = 2, folder = 2, content = 2, entry = 2;
    int32_t effects = 1;   // effect count as written (one entry follows)
    int32_t pairs = 2;     // pair count as written (two pairs follow)
    uint8_t enabled = 1;
};

std::vector<uint8_t> ListBytes(const Versions& v)
{
    Bytes entry;
    // One entry: its version, four texts, the plug-in version 1001, then the pair count and the
    // pairs {1, 1} and {0, 1}.
    entry.I(v.entry).T(u"gain.so").T(u"/p/gain.so").T(u"Gain").T(u"Quenvar").I(1001).I(v.pairs).I(1).I(1).I(0).I(1);
    Bytes b;
    // One folder with no instruments; the zero before the effect count is the instrument count.
    b.I(v.list).I(1).I(v.folder).B(v.enabled).T(u"/p").I(v.content).I(0).I(v.effects).Raw(entry.Get());
    b.I(1).T(u"broken.so").T(u"/p");
    // Only a version 2 list ends with the folder depth, here 5.
    if (v.list == 2)
        b.I(5);
    return b.Get();
}

std::vector<uint8_t> Saved(const BW_VSTLIST_effectlib1& list)
{
    BW_WRITESTREAM w;
    EXPECT_TRUE(list.Serialize(w));
    return w.Bytes();
}

bool Load(BW_VSTLIST_effectlib1& list, const std::vector<uint8_t>& bytes)
{
    BW_READSTREAM in(bytes.data(), bytes.size());
    return list.Deserialize(in);
}

} // namespace

TEST(BwVstListTest, EmptyListAndItsCacheStream)
{
    BW_VSTLIST_effectlib1 list;
    // Three little-endian integers: list version 2, no folders, and the default folder depth of 1.
    EXPECT_EQ(Saved(list), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    auto stream = platform::MakeCom<platform::MemoryStream>();
    ASSERT_TRUE(list.SaveVstList(stream.Get()));
    // The stream form puts a four-byte length before the 12 bytes of the record, and that length
    // does not count itself.
    EXPECT_EQ(stream->Bytes().size(), 16u);
    EXPECT_EQ(stream->Bytes()[0], 12);
}

TEST(BwVstListTest, CacheRoundTripsThroughTheStream)
{
    BW_VSTLIST_effectlib1 list;
    ASSERT_TRUE(Load(list, ListBytes({})));
    auto stream = platform::MakeCom<platform::MemoryStream>();
    ASSERT_TRUE(list.SaveVstList(stream.Get()));
    // Saving leaves the stream position at the end, so it must go back to the start before
    // loading.
    ASSERT_EQ(stream->Seek(0, platform::SeekOrigin::Begin, nullptr), S_OK);
    BW_VSTLIST_effectlib1 back;
    ASSERT_TRUE(back.LoadVstList(stream.Get()));
    EXPECT_EQ(Saved(back), ListBytes({}));
    EXPECT_EQ(back.GetFolderDepth(), 5);
    EXPECT_EQ(back.GetVstValue(false, 0), 1);
    EXPECT_EQ(back.GetVstValue(true, 0), 0);
    // A folder index past the end gives -1, which sets it apart from a folder with an empty list,
    // which gives 0.
    EXPECT_EQ(back.GetVstValue(false, 1), -1);

    char16_t name[16], path[16], product[16], vendor[16];
    int32_t version = 0;
    std::vector<std::pair<int32_t, int32_t>> pairs;
    // A size of 1 leaves room only for the terminator: the texts come back empty, yet the call
    // succeeds and still fills in the version and the pairs.
    ASSERT_TRUE(back.GetVstEntry(false, 0, 0, name, path, product, vendor, 1, &version, &pairs));
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(vendor[0], 0);
    EXPECT_EQ(version, 1001);
    EXPECT_EQ(pairs, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {0, 1}}));
    ASSERT_TRUE(back.GetVstEntry(false, 0, 0, name, path, product, vendor, 16, &version, &pairs));
    EXPECT_EQ(std::u16string(product), u"Gain");
    EXPECT_FALSE(back.GetVstEntry(false, 0, 1, name, path, product, vendor, 16, &version, &pairs));
    EXPECT_FALSE(back.GetVstEntry(true, 0, 0, name, path, product, vendor, 16, &version, &pairs));
}

TEST(BwVstListTest, DamagedCachesAreRefusedAndTheListKept)
{
    BW_VSTLIST_effectlib1 list;
    // A folder and a depth that no test record contains, so that even a partly applied load would
    // show in the saved bytes.
    list.AddVstFolder(u"/keep");
    list.SetFolderDepth(3);
    const auto before = Saved(list);

    // Each case spoils a version, a count or the enabled byte. Counts are tried both negative and
    // far larger than the data that follows.
    std::vector<std::vector<uint8_t>> cases = {
        ListBytes({.list = 3}),     ListBytes({.folder = 3}),      ListBytes({.content = 1}),
        ListBytes({.entry = 3}),    ListBytes({.effects = 1000}),  ListBytes({.effects = -1}),
        ListBytes({.pairs = 0x7FFFFFFF}), ListBytes({.pairs = -2}), ListBytes({.enabled = 2}),
        Bytes().I(2).I(0x7FFFFFFF).Get(), Bytes().I(2).I(-1).Get(),
    };
    const auto good = ListBytes({});
    for (size_t n = 0; n < good.size(); ++n) // every truncation
        cases.emplace_back(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    for (const auto& bytes : cases) {
        EXPECT_FALSE(Load(list, bytes)) << bytes.size();
        EXPECT_EQ(Saved(list), before) << bytes.size();
    }
    // The framed stream: a length past the stream's end is refused before reading.
    auto stream = platform::MakeCom<platform::MemoryStream>(Bytes().I(1 << 30).I(2).Get());
    EXPECT_FALSE(list.LoadVstList(stream.Get()));
    EXPECT_EQ(Saved(list), before);
}

TEST(BwVstListTest, VersionOneKeepsTheDepthAndFoldersAreAddedOnce)
{
    BW_VSTLIST_effectlib1 list;
    list.SetFolderDepth(-1);
    // A version 1 list carries no depth, so the -1 set beforehand must survive the load.
    ASSERT_TRUE(Load(list, ListBytes({.list = 1})));
    EXPECT_EQ(list.GetFolderDepth(), -1);
    EXPECT_EQ(list.GetVstCount(), 1);
    list.AddVstFolder(u"/p");
    // Folder paths are compared with case: "/p" is already listed and adds nothing, while "/P"
    // becomes a second folder.
    list.AddVstFolder(u"/P");
    EXPECT_EQ(list.GetVstCount(), 2);
}

namespace {

const platform::GUID kClsid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

std::vector<uint8_t> DxBytes(int32_t version, int32_t effectIndex, bool withEffects = true)
{
    Bytes b;
    // The bytes of kClsid as stored: the first three fields are little-endian, so 0x01020304
    // becomes 4, 3, 2, 1, and the last eight bytes keep their order.
    b.I(version).I(1).Raw({4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16});
    b.I(2).Raw({4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16}).T(u"Synth");
    b.Raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).T(u"Echo");
    // One instrument index, 0, which points at "Synth" in the entries above; the effect indices
    // follow in the same form.
    b.I(1).I(0);
    if (withEffects)
        b.I(1).I(effectIndex);
    else
        b.I(0);
    return b.Get();
}

bool LoadDx(BW_DXLIST& list, const std::vector<uint8_t>& bytes)
{
    Bytes framed;
    framed.I(static_cast<int32_t>(bytes.size())).Raw(bytes);
    auto stream = platform::MakeCom<platform::MemoryStream>(framed.Get());
    return list.LoadDxList(stream.Get());
}

} // namespace

TEST(BwDxListTest, RecordRoundTripsByteForByte)
{
    BW_DXLIST list;
    ASSERT_TRUE(LoadDx(list, DxBytes(2, 1)));
    EXPECT_EQ(list.Enumerator().instrumentClsids.at(0), kClsid);
    char16_t name[8];
    platform::GUID g{};
    ASSERT_TRUE(list.GetDxEntry(true, 0, name, 8, &g));
    EXPECT_EQ(std::u16string(name), u"Synth");
    EXPECT_EQ(g, kClsid);
    // Three characters of room hold "Ec" and the terminator; a cut name still counts as success.
    ASSERT_TRUE(list.GetDxEntry(false, 0, name, 3, &g));
    EXPECT_EQ(std::u16string(name), u"Ec");
    EXPECT_FALSE(list.GetDxEntry(false, 1, name, 8, &g));

    auto stream = platform::MakeCom<platform::MemoryStream>();
    ASSERT_TRUE(list.SaveDxList(stream.Get()));
    const auto& saved = stream->Bytes();
    const auto expected = DxBytes(2, 1);
    ASSERT_EQ(saved.size(), expected.size() + 4);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), saved.begin() + 4));
    EXPECT_TRUE(LoadDx(list, DxBytes(2, 0, false))); // no effect indices
    EXPECT_TRUE(list.GetList(false).empty());
}

TEST(BwDxListTest, DamagedRecordsAreRefused)
{
    // A record of another version is turned down before the lists are touched. Once the version is
    // accepted the old contents are gone, so damage found later leaves the list empty. With two
    // entries, only the indices 0 and 1 are valid.
    struct Case {
        std::vector<uint8_t> bytes;
        bool emptied; // false: the previous lists are kept
    } const cases[] = {
        {DxBytes(1, 1), false},
        {DxBytes(3, 1), false},
        {Bytes().I(2).Get(), true},
        {DxBytes(2, 2), true},  // index past the entry count
        {DxBytes(2, -1), true},
        {Bytes().I(2).I(0x10000000).Get(), true},
        {Bytes().I(2).I(0).I(-3).Get(), true},
    };
    for (const Case& c : cases) {
        BW_DXLIST list;
        // Every case needs a freshly filled list, since an earlier refusal may have emptied it.
        ASSERT_TRUE(LoadDx(list, DxBytes(2, 1)));
        EXPECT_FALSE(LoadDx(list, c.bytes));
        EXPECT_EQ(list.Enumerator().entries.empty(), c.emptied);
        EXPECT_EQ(list.GetList(true).empty(), c.emptied);
    }
    BW_DXLIST list;
    ASSERT_TRUE(LoadDx(list, DxBytes(2, 1)));
    // A scan that finds nothing still succeeds, and it replaces the loaded lists instead of adding
    // to them.
    EXPECT_TRUE(list.ScanDx(nullptr, nullptr)); // no DirectX here: the scan finds none
    EXPECT_TRUE(list.GetList(false).empty());
    EXPECT_TRUE(list.Enumerator().entries.empty());
}
