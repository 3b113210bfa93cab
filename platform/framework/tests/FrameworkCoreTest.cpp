/*
 * Checks the framework's value holders through their interfaces: the property set, the list of
 * property sets and the byte holder. The tests pin down what callers lean on: one value per id,
 * copies that are independent, refused indexes, and out parameters that are reset when a read
 * fails. Each test makes its own objects, so none depends on another's state.
 */
#include "platform/com/TaskMemory.h"
#include "platform/framework/TwCsCore.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace platform;
using namespace platform::twcs;

namespace {

ComPtr<ITwCsMedia> NewMedia()
{
    ComPtr<ITwCsMedia> media;
    EXPECT_EQ(MakeCom<CTwCsMedia>()->QueryInterface(ITwCsMedia::kIid, media.PutVoid()), S_OK);
    return media;
}

struct AllProperties {
    // Starts at -1, so a count that was never written differs from an empty set's 0.
    int32_t count = -1;
    TaskArray<int32_t> ids;
    TaskArray<Variant> values;
};

AllProperties ReadAll(ITwCsMedia* media)
{
    AllProperties all;
    int32_t* ids = nullptr;
    Variant* values = nullptr;
    EXPECT_EQ(media->GetAllProperties(&all.count, &ids, &values), S_OK);
    // A count left at -1 becomes 0 here; cast as it is, it would give the largest size_t as the
    // length.
    all.ids = TaskArray<int32_t>(ids, static_cast<size_t>(std::max(all.count, 0)));
    all.values = TaskArray<Variant>(values, static_cast<size_t>(std::max(all.count, 0)));
    return all;
}

} // namespace

TEST(TwCsMedia, KeepsOneValuePerPropertyId)
{
    const ComPtr<ITwCsMedia> media = NewMedia();
    // Starts with a 7 so that the check below can see the failed read empty it.
    Variant value(int32_t{7});
    EXPECT_EQ(media->GetProperty(twCsProp_FilePath, &value), E_FAIL);
    EXPECT_EQ(value.Type(), VarType::Empty);

    struct Put {
        int32_t id;
        Variant value;
    };
    const Put puts[] = {
        {twCsProp_FilePath, Variant(BStr::FromUtf8("/music/a.dsf"))},
        {twCsProp_ClassKind, Variant(int32_t{2})},
        {twCsProp_DisplayName, Variant(BStr::FromUtf8("Take 1"))},
        {twCsProp_ClassKind, Variant(int32_t{11})}, // replaces the first kind
        {11214, Variant(Int32Array{44100, 96000})},
        {-7, Variant(BStrArray{BStr::FromUtf8("x"), BStr::FromUtf8("y")})},
    };
    for (const auto& put : puts)
        EXPECT_EQ(media->PutProperty(put.id, put.value), S_OK);

    // Six puts leave five entries, because the second kind took the first one's place.
    // GetAllProperties must give them in this order rather than in that of the puts: -7 was put
    // last and comes first. The number 11112 stands for twCsProp_ClassKind, the id under which 11
    // was put.
    const std::pair<int32_t, Variant> expected[] = {
        {-7, Variant(BStrArray{BStr::FromUtf8("x"), BStr::FromUtf8("y")})},
        {twCsProp_DisplayName, Variant(BStr::FromUtf8("Take 1"))},
        {twCsProp_FilePath, Variant(BStr::FromUtf8("/music/a.dsf"))},
        {11112, Variant(int32_t{11})},
        {11214, Variant(Int32Array{44100, 96000})},
    };
    for (const auto& [id, want] : expected) {
        ASSERT_EQ(media->GetProperty(id, &value), S_OK) << id;
        EXPECT_EQ(value, want) << id;
    }

    const AllProperties all = ReadAll(media.Get());
    ASSERT_EQ(all.count, static_cast<int32_t>(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(all.ids[i], expected[i].first);
        EXPECT_EQ(all.values[i], expected[i].second);
    }

    EXPECT_EQ(media->GetProperty(1, nullptr), E_POINTER);
    EXPECT_EQ(media->GetAllProperties(nullptr, nullptr, nullptr), E_POINTER);
}

TEST(TwCsMedia, ClonesCopiesAndClears)
{
    const ComPtr<ITwCsMedia> media = NewMedia();
    ASSERT_EQ(media->PutProperty(twCsProp_ClassKind, Variant(int32_t{2})), S_OK);

    ComPtr<ITwCsMedia> clone;
    ASSERT_EQ(media->Clone(ITwCsMedia::kIid, clone.PutVoid()), S_OK);
    // Changed after the cloning: the clone has to keep 2 while the original goes to 3.
    ASSERT_EQ(media->PutProperty(twCsProp_ClassKind, Variant(int32_t{3})), S_OK);
    Variant value;
    ASSERT_EQ(clone->GetProperty(twCsProp_ClassKind, &value), S_OK);
    EXPECT_EQ(value, Variant(int32_t{2})) << "a clone is independent of its original";
    EXPECT_EQ(media->Clone(ITwCsMediaList::kIid, clone.PutVoid()), E_NOINTERFACE);
    EXPECT_EQ(clone, nullptr);

    const ComPtr<ITwCsMedia> other = NewMedia();
    ASSERT_EQ(other->PutProperty(twCsProp_FilePath, Variant(BStr::FromUtf8("/x.wav"))), S_OK);
    ASSERT_EQ(other->CopyFrom(ITwCsMedia::kIid, media.Get()), S_OK);
    EXPECT_EQ(other->GetProperty(twCsProp_FilePath, &value), E_FAIL) << "CopyFrom replaces, it does not merge";
    ASSERT_EQ(other->GetProperty(twCsProp_ClassKind, &value), S_OK);
    EXPECT_EQ(value, Variant(int32_t{3}));
    // Copying from itself must keep the one property; an implementation that cleared its own set
    // before it read the source would end with a count of 0.
    EXPECT_EQ(other->CopyFrom(ITwCsMedia::kIid, other.Get()), S_OK);
    EXPECT_EQ(ReadAll(other.Get()).count, 1);
    EXPECT_EQ(other->CopyFrom(ITwCsMedia::kIid, nullptr), E_POINTER);

    ASSERT_EQ(other->ClearProperties(), S_OK);
    const AllProperties none = ReadAll(other.Get());
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.ids.Get(), nullptr);
}

TEST(TwCsMediaList, CountsAppendsAndRefusesIndexesOutside)
{
    ComPtr<CTwCsMediaList> list = MakeCom<CTwCsMediaList>();
    int32_t count = -1;
    ASSERT_EQ(list->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0);

    struct Step {
        int32_t index;
        HRESULT put;
        int32_t countAfter;
    };
    const Step steps[] = {
        {1, E_INVALIDARG, 0}, // beyond the end
        {0, S_OK, 1},         // at the end: appends
        {0, S_OK, 1},         // inside: changes the item
        {1, S_OK, 2},
        {-1, E_INVALIDARG, 2},
        {3, E_INVALIDARG, 2},
    };
    // With n entries, indexes 0 to n - 1 change an entry, n appends and the rest are refused: at 2
    // entries, index 3 would leave a gap. A refused put must not change the count. The index is
    // also the value put, so entry 1 reads back as 1 further down.
    for (const auto& step : steps) {
        EXPECT_EQ(list->PutItemProperty(step.index, twCsProp_DriveIndex, Variant(step.index)), step.put)
            << step.index;
        ASSERT_EQ(list->GetCount(&count), S_OK);
        EXPECT_EQ(count, step.countAfter) << step.index;
    }

    Variant value;
    ASSERT_EQ(list->GetItemProperty(1, twCsProp_DriveIndex, &value), S_OK);
    EXPECT_EQ(value, Variant(int32_t{1}));
    EXPECT_EQ(list->GetItemProperty(1, twCsProp_FilePath, &value), E_FAIL);
    EXPECT_EQ(list->GetItemProperty(2, twCsProp_DriveIndex, &value), E_INVALIDARG);
    EXPECT_EQ(value.Type(), VarType::Empty);

    // An entry's descriptor is the entry itself.
    ComPtr<ITwCsMedia> item;
    ASSERT_EQ(list->GetItem(0, ITwCsMedia::kIid, item.PutVoid()), S_OK);
    ASSERT_EQ(item->PutProperty(twCsProp_FilePath, Variant(BStr::FromUtf8("/t.wav"))), S_OK);
    ASSERT_EQ(list->GetItemProperty(0, twCsProp_FilePath, &value), S_OK);
    EXPECT_EQ(value.Get<BStr>()->Utf8(), "/t.wav");
    EXPECT_EQ(list->GetItem(2, ITwCsMedia::kIid, item.PutVoid()), E_INVALIDARG);

    // SetCount makes that many empty items.
    ASSERT_EQ(list->SetCount(3), S_OK);
    ASSERT_EQ(list->GetCount(&count), S_OK);
    EXPECT_EQ(count, 3);
    // Entry 0 had a drive index before SetCount, so this failure shows that the call does not keep
    // what old entries held.
    EXPECT_EQ(list->GetItemProperty(0, twCsProp_DriveIndex, &value), E_FAIL);
    EXPECT_EQ(list->SetCount(-1), E_INVALIDARG);
}

TEST(TwCsMediaList, NestsListsAsInterfaceValues)
{
    ComPtr<CTwCsMediaList> ranges = MakeCom<CTwCsMediaList>();
    ASSERT_EQ(ranges->PutItemProperty(0, 11205, Variant(int32_t{2})), S_OK);
    ComPtr<CTwCsMediaList> devices = MakeCom<CTwCsMediaList>();
    ASSERT_EQ(devices->PutItemProperty(0, 11214, Variant(ComPtr<IUnknown>(static_cast<ITwCsMediaList*>(ranges.Get())))),
              S_OK);
    // The test's own reference goes here, so the inner list lives on through the value stored in
    // devices.
    ranges.Reset();

    Variant value;
    ASSERT_EQ(devices->GetItemProperty(0, 11214, &value), S_OK);
    ASSERT_EQ(value.Type(), VarType::Unknown);
    ComPtr<ITwCsMediaList> inner;
    ASSERT_EQ(value.Get<ComPtr<IUnknown>>()->As(inner), S_OK);
    // Overwrites the value that held the interface; inner has a reference of its own by now.
    ASSERT_EQ(inner->GetItemProperty(0, 11205, &value), S_OK);
    EXPECT_EQ(value, Variant(int32_t{2}));
}

TEST(TwCsBinaryItem, HandsOutACopyOfItsBytesInTaskMemory)
{
    ComPtr<CTwCsBinaryItem> item = MakeCom<CTwCsBinaryItem>();
    uint32_t size = 99;
    // Points at size just to be non-null, so that the reset to null for an item without data can
    // be seen; the 99 serves the same end for the size.
    uint8_t* bytes = &reinterpret_cast<uint8_t&>(size);
    ASSERT_EQ(item->GetData(&size, &bytes), S_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(bytes, nullptr);

    const uint8_t picture[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00};
    ASSERT_EQ(item->SetData(sizeof picture, picture), S_OK);
    ASSERT_EQ(item->GetData(&size, &bytes), S_OK);
    // Must stop the test on a mismatch, since the comparison below reads size bytes from picture,
    // which has 5.
    ASSERT_EQ(size, sizeof picture);
    EXPECT_TRUE(std::equal(picture, picture + size, bytes));
    // The copy belongs to the caller, who has to free it.
    CoTaskMemFree(bytes);
    EXPECT_EQ(item->SetData(4, nullptr), E_POINTER);

    ASSERT_EQ(item->PutProperty(107, Variant(int32_t{512})), S_OK);
    Variant value;
    ASSERT_EQ(item->GetProperty(107, &value), S_OK);
    EXPECT_EQ(value, Variant(int32_t{512}));
    EXPECT_EQ(item->GetProperty(108, &value), E_FAIL);
}
