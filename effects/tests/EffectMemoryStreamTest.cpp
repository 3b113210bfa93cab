// The memory stream object the host library saves and loads through: every stream
// call reaches the inner stream, and fails while there is none.
#include "effects/chain/CMemoryStream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

using platform::ComPtr;
using platform::MakeCom;

TEST(EffectMemoryStream, WithoutAnInnerStreamEveryCallFails)
{
    auto stream = MakeCom<CMemoryStream>();
    uint8_t byte = 0;
    uint64_t value = 0;
    platform::StreamStat stat;
    ComPtr<platform::MemoryStream> clone;
    auto other = MakeCom<CMemoryStream>();
    EXPECT_EQ(stream->Read(&byte, 1, nullptr), E_FAIL);
    EXPECT_EQ(stream->Write(&byte, 1, nullptr), E_FAIL);
    EXPECT_EQ(stream->Seek(0, platform::SeekOrigin::Begin, nullptr), E_FAIL);
    EXPECT_EQ(stream->SetSize(4), E_FAIL);
    EXPECT_EQ(stream->GetSize(&value), E_FAIL);
    EXPECT_EQ(stream->CopyTo(other.Get(), 1, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(stream->Commit(0), E_FAIL);
    EXPECT_EQ(stream->Revert(), E_FAIL);
    EXPECT_EQ(stream->LockRegion(0, 1, 0), E_FAIL);
    EXPECT_EQ(stream->UnlockRegion(0, 1, 0), E_FAIL);
    EXPECT_EQ(stream->Stat(&stat, 0), E_FAIL);
    EXPECT_EQ(stream->Clone(clone), E_FAIL);
    EXPECT_EQ(stream->GetSize(), 0u);
    std::array<uint8_t, 3> untouched{7, 7, 7};
    EXPECT_FALSE(stream->CopyTo(untouched.data(), untouched.size()));
}

// Ten bytes loaded: the size, the block copy, the copy into another stream from the
// position, a clone that reads on from the same place, and the calls a memory stream
// has no store or regions for.
TEST(EffectMemoryStream, LoadedBytesCopyCloneAndStatThroughTheInnerStream)
{
    const std::vector<uint8_t> bytes{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    auto stream = MakeCom<CMemoryStream>();
    ASSERT_TRUE(stream->LoadFrom(bytes.data(), bytes.size()));
    EXPECT_EQ(stream->GetSize(), 10u);
    std::vector<uint8_t> out(10, 0);
    EXPECT_FALSE(stream->CopyTo(out.data(), 9));
    EXPECT_TRUE(stream->CopyTo(out.data(), 10));
    EXPECT_EQ(out, bytes);
    platform::StreamStat stat;
    ASSERT_EQ(stream->Stat(&stat, 0), S_OK);
    EXPECT_EQ(stat.size, 10u);

    // Four bytes from position 2 into a second stream.
    ASSERT_EQ(stream->Seek(2, platform::SeekOrigin::Begin, nullptr), S_OK);
    auto target = MakeCom<CMemoryStream>();
    ASSERT_TRUE(target->Reset());
    uint64_t read = 0, written = 0;
    ASSERT_EQ(stream->CopyTo(target.Get(), 4, &read, &written), S_OK);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(written, 4u);
    std::vector<uint8_t> copied(4, 0);
    ASSERT_TRUE(target->CopyTo(copied.data(), copied.size()));
    EXPECT_EQ(copied, (std::vector<uint8_t>{12, 13, 14, 15}));
    // Asked for more than is left, the copy takes what is there.
    auto rest = MakeCom<CMemoryStream>();
    ASSERT_TRUE(rest->Reset());
    ComPtr<platform::MemoryStream> clone;
    ASSERT_EQ(stream->Clone(clone), S_OK);
    ASSERT_EQ(stream->CopyTo(rest.Get(), 100, &read, &written), S_OK);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(rest->GetSize(), 4u);

    // The clone stood at position 6 and has its own position.
    uint8_t next = 0;
    uint32_t got = 0;
    ASSERT_EQ(clone->Read(&next, 1, &got), S_OK);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(next, 16);
    EXPECT_EQ(clone->Bytes(), bytes);

    EXPECT_EQ(stream->Commit(0), S_OK);
    EXPECT_EQ(stream->Revert(), S_OK);
    EXPECT_EQ(stream->LockRegion(0, 4, 0), platform::STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->UnlockRegion(0, 4, 0), platform::STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->CopyTo(nullptr, 1, &read, &written), E_POINTER);
    EXPECT_EQ(stream->Stat(nullptr, 0), E_POINTER);

    // An empty stream copies nothing and leaves the buffer alone.
    ASSERT_TRUE(stream->Reset());
    std::array<uint8_t, 2> untouched{7, 7};
    EXPECT_TRUE(stream->CopyTo(untouched.data(), 5));
    EXPECT_EQ(untouched, (std::array<uint8_t, 2>{7, 7}));
}

TEST(EffectMemoryStream, AskedForTheStreamInterfaceItAddsOneReference)
{
    auto* stream = new CMemoryStream();
    void* asked = nullptr;
    ASSERT_EQ(stream->QueryInterface(platform::IID_IStream, &asked), S_OK);
    EXPECT_EQ(asked, static_cast<platform::IStream*>(stream));
    EXPECT_EQ(stream->QueryInterface(platform::IID_IStream, nullptr), E_POINTER);
    EXPECT_EQ(stream->Release(), 1u);
    EXPECT_EQ(stream->Release(), 0u);
}
