/*
 * Checks that a Variant reports the type it was built from, gives its value back only through the
 * matching Get, and shares ownership of an interface pointer with its copies. The first test uses
 * scalars, strings and arrays; the second counts references on a stream.
 */
#include "platform/com/MemoryStream.h"
#include "platform/com/Variant.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Variant, KeepsItsTagAndValue)
{
    EXPECT_EQ(Variant().Type(), VarType::Empty);
    EXPECT_EQ(Variant(int32_t{-4}).Type(), VarType::I4);
    EXPECT_EQ(*Variant(int32_t{-4}).Get<int32_t>(), -4);
    EXPECT_EQ(*Variant(uint32_t{4000000000u}).Get<uint32_t>(), 4000000000u);
    EXPECT_EQ(Variant(uint32_t{1}).Type(), VarType::UI4);
    EXPECT_EQ(Variant(int64_t{1} << 40).Type(), VarType::I8);
    EXPECT_EQ(*Variant(2.5).Get<double>(), 2.5);
    EXPECT_EQ(Variant(2.5).Type(), VarType::R8);
    EXPECT_EQ(Variant(true).Type(), VarType::Bool);
    const Variant text(BStr::FromUtf8("K\xC3\xB6ln"));
    EXPECT_EQ(text.Type(), VarType::Bstr);
    EXPECT_EQ(text.Get<BStr>()->Utf8(), "K\xC3\xB6ln");
    // The text is five bytes in UTF-8, because the second letter takes two, but four string units.
    EXPECT_EQ(text.Get<BStr>()->Length(), 4u);
    EXPECT_EQ(text.Get<int32_t>(), nullptr);
    EXPECT_EQ(Variant(int32_t{1}).Get<uint32_t>(), nullptr);
    // Equality looks at the tag too: the same 1 as signed and unsigned differs, as do two empty
    // arrays of different element types below.
    EXPECT_FALSE(Variant(int32_t{1}) == Variant(uint32_t{1}));

    const Variant rates(Int32Array{44100, -1});
    EXPECT_EQ(rates.Type(), VarType::I4Array);
    EXPECT_EQ(static_cast<uint16_t>(rates.Type()), 0x2003);
    EXPECT_EQ(*rates.Get<Int32Array>(), (Int32Array{44100, -1}));
    const Variant titles(BStrArray{BStr::FromUtf8("One"), BStr()});
    EXPECT_EQ(static_cast<uint16_t>(titles.Type()), 0x2008);
    EXPECT_EQ(titles.Get<BStrArray>()->at(0).Utf8(), "One");
    EXPECT_EQ(titles.Get<Int32Array>(), nullptr);
    EXPECT_FALSE(Variant(Int32Array{}) == Variant(BStrArray{}));
}

TEST(Variant, SharesAnInterfaceAndReleasesItWhenCleared)
{
    ComPtr<MemoryStream> stream = MakeCom<MemoryStream>();
    Variant v{ComPtr<IUnknown>(static_cast<IStream*>(stream.Get()))};
    EXPECT_EQ(v.Type(), VarType::Unknown);
    Variant copy = v;
    // The references are stream, v and copy, so one more makes 4. After both variants are cleared
    // only stream's is left, and the same probe gives 2.
    EXPECT_EQ(stream->AddRef(), 4u);
    EXPECT_EQ(stream->Release(), 3u);
    v.Clear();
    copy.Clear();
    EXPECT_EQ(v.Type(), VarType::Empty);
    EXPECT_EQ(stream->AddRef(), 2u);
    EXPECT_EQ(stream->Release(), 1u);
}
