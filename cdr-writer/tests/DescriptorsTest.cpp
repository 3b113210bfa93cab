/*
 * Checks how source and destination descriptors are turned into audio and data disc objects,
 * including the error codes for bad input. Each test calls Describe to fill two fresh descriptors,
 * adjusts single properties, then runs Audio or Data, which apply the source first and the
 * destination second to one disc. Failures surface as CTwCsException and are turned into an
 * HRESULT, so a test can compare refusals and successes alike. The fixture holds the temporary
 * files, the medium with its speed list and the current descriptor pair, which both conversions
 * read.
 */
#include "cdr-writer/TwCsCdr.h"
#include "cdr-writer/TwCsCdrConverter.h"
#include "cdr-writer/tests/CdrTestSupport.h"
#include "model/helpers/CTwCsException.h"
#include "platform/framework/TwCsCore.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using platform::BStr;
using platform::ComPtr;
using platform::Variant;
using namespace platform::twcs;
using namespace twcscdr;

// A descriptor that is a bag of properties and a list of items at once.
class CListDescriptor final : public platform::ComObject<ITwCsMedia, ITwCsMediaList> {
public:
    HRESULT GetProperty(int32_t id, Variant* v) noexcept override { return m_bag->GetProperty(id, v); }
    HRESULT GetAllProperties(int32_t* c, int32_t** ids, Variant** vs) noexcept override
    {
        return m_bag->GetAllProperties(c, ids, vs);
    }
    HRESULT PutProperty(int32_t id, const Variant& v) noexcept override { return m_bag->PutProperty(id, v); }
    // Clone, CopyFrom and ClearProperties act on the bag alone; the items in m_list are not part
    // of what they copy or clear.
    HRESULT Clone(const platform::IID& riid, void** out) noexcept override { return m_bag->Clone(riid, out); }
    HRESULT ClearProperties() noexcept override { return m_bag->ClearProperties(); }
    HRESULT CopyFrom(const platform::IID& riid, ITwCsMedia* s) noexcept override { return m_bag->CopyFrom(riid, s); }
    HRESULT SetCount(int32_t c) noexcept override { return m_list->SetCount(c); }
    HRESULT GetCount(int32_t* c) noexcept override { return m_list->GetCount(c); }
    HRESULT GetItem(int32_t i, const platform::IID& riid, void** out) noexcept override
    {
        return m_list->GetItem(i, riid, out);
    }
    HRESULT GetItemProperty(int32_t i, int32_t id, Variant* v) noexcept override
    {
        return m_list->GetItemProperty(i, id, v);
    }
    HRESULT PutItemProperty(int32_t i, int32_t id, const Variant& v) noexcept override
    {
        return m_list->PutItemProperty(i, id, v);
    }

private:
    // The two halves share no state: disc-wide settings live in m_bag and per-item values in
    // m_list, so the same property id can be stored in both independently.
    ComPtr<CTwCsMedia> m_bag = platform::MakeCom<CTwCsMedia>();
    ComPtr<CTwCsMediaList> m_list = platform::MakeCom<CTwCsMediaList>();
};

// Gives S_OK when the call returns normally and the carried code when it throws CTwCsException.
// Any other exception type passes through and fails the test.
HRESULT ResultOf(const std::function<void()>& call)
{
    try {
        call();
        return S_OK;
    } catch (const CTwCsException& e) {
        return e.GetResult();
    }
}

BStr Text(const std::string& s)
{
    return BStr::FromUtf8(s);
}

class DescriptorsTest : public testing::Test {
protected:
    DescriptorsTest()
    {
        medium.SetWriteSpeeds({4, 8});
        // Each file is 44 bytes of header plus i + 1 audio sectors of 2352 bytes, so the three
        // files count as 1, 2 and 3 sectors. The sector checks below depend on these sizes.
        for (int i = 0; i < 3; ++i)
            files.push_back(folder.MakeFile("t" + std::to_string(i) + ".wav", std::string(44 + 2352 * (i + 1), 'x')));
    }
    // A source list of the files and a destination with the disc settings.
    void Describe(size_t sources, size_t destinations, int32_t speed = 8, int32_t mode = 1)
    {
        // New descriptors on each call keep properties from an earlier table row out of the next
        // one.
        source = platform::MakeCom<CListDescriptor>();
        destination = platform::MakeCom<CListDescriptor>();
        for (size_t i = 0; i < sources; ++i)
            ASSERT_EQ(source->PutItemProperty(static_cast<int32_t>(i), twCsProp_FilePath, Text(files[i])), S_OK);
        for (size_t i = 0; i < destinations; ++i) {
            const auto index = static_cast<int32_t>(i);
            ASSERT_EQ(destination->PutItemProperty(index, twCsProp_FilePath, Text("\\Disc\\f" + std::to_string(i))),
                      S_OK);
            // Item 1 is left without a display name so that the audio test can see the fallback
            // title.
            if (i != 1) {
                ASSERT_EQ(destination->PutItemProperty(index, twCsProp_DisplayName, Text("Track " + std::to_string(i))),
                          S_OK);
            }
        }
        ASSERT_EQ(destination->PutProperty(twCsProp_WriteSpeed, Variant(speed)), S_OK);
        ASSERT_EQ(destination->PutProperty(twCsProp_WriteMode, Variant(mode)), S_OK);
        ASSERT_EQ(destination->PutProperty(twCsProp_CloseDisc, Variant(int32_t{1})), S_OK);
    }
    // If the source step throws, the destination step is not run, and the disc keeps whatever was
    // set up before the throw.
    HRESULT Audio(CTwCsCdrAudioDisc& disc)
    {
        return ResultOf([&] {
            SetSourceToAudioDisc(source.Get(), &disc);
            SetDestinationToAudioDisc(destination.Get(), &disc, medium);
        });
    }
    HRESULT Data(CTwCsCdrDataDisc& disc)
    {
        return ResultOf([&] {
            SetSourceToDataDisc(source.Get(), &disc);
            SetDestinationToDataDisc(destination.Get(), &disc, medium);
        });
    }

    CdrTempFolder folder;
    CTwCsCdrMedia medium;
    std::vector<std::string> files;
    ComPtr<CListDescriptor> source;
    ComPtr<CListDescriptor> destination;
};

TEST_F(DescriptorsTest, RefusalsAsATable)
{
    struct Case {
        const char* name;
        size_t sources, destinations;
        int32_t speed, mode;
        bool missingThird;
        HRESULT audio, data;
    };
    // Apart from the first, each row changes one thing that causes a refusal. An empty destination
    // list separates the two kinds: audio refuses it, data accepts it. The last row uses mode 2,
    // which is accepted, so its error comes from the missing file alone.
    const Case cases[] = {
        {"complete", 3, 3, 8, 1, false, S_OK, S_OK},
        {"empty source list", 0, 3, 8, 1, false, E_FAIL, E_FAIL},
        {"empty destination list", 3, 0, 8, 1, false, E_FAIL, S_OK},
        {"write mode 3", 3, 3, 8, 3, false, E_INVALIDARG, E_INVALIDARG},
        {"source item 2 missing", 3, 3, 8, 2, true, TW_E_CDR_FILE_NOT_FOUND, TW_E_CDR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        Describe(c.sources, c.destinations, c.speed, c.mode);
        if (c.missingThird)
            std::filesystem::remove(files[2]);
        CTwCsCdrAudioDisc audio;
        CTwCsCdrDataDisc data;
        EXPECT_EQ(Audio(audio), c.audio) << c.name;
        EXPECT_EQ(Data(data), c.data) << c.name;
        if (c.missingThird) {
            // Items before the missing one were set up.
            EXPECT_EQ(audio.TrackAt(1)->Sectors(), 2u);
            EXPECT_EQ(data.FileAt(1)->SourcePath(), files[1]);
            // Puts a file back at index 2, but with only 10 bytes, so a row added after this one
            // cannot expect 3 sectors from it.
            files[2] = folder.MakeFile("t2.wav", std::string(10, 'x'));
        }
    }
}

TEST_F(DescriptorsTest, AudioDiscTakesTracksTextsSpeedAndMethod)
{
    Describe(3, 3, 12, 2);
    ASSERT_EQ(destination->PutProperty(twCsProp_Performer, Variant(Text(""))), S_OK);
    ASSERT_EQ(destination->PutItemProperty(0, twCsProp_PreGap, Variant(int32_t{150})), S_OK);
    ASSERT_EQ(destination->PutItemProperty(0, twCsProp_TrackExtraFlag, Variant(int32_t{1})), S_OK);
    ASSERT_EQ(destination->PutItemProperty(2, twCsProp_TrackValueList, Variant(platform::Int32Array{3, 4})), S_OK);
    CTwCsCdrAudioDisc disc;
    ASSERT_EQ(Audio(disc), S_OK);
    ASSERT_EQ(disc.TrackCount(), 3u);
    EXPECT_EQ(disc.WriteSpeed(), -1); // 12 is not in the medium's list
    // Mode 2 becomes method 1 here, while the data test shows mode 1 becoming method 2.
    EXPECT_EQ(disc.WriteMethod(), 1);
    // No disc title was put on the destination, and the result is a single space rather than an
    // empty text.
    EXPECT_EQ(disc.Title(), " ");
    EXPECT_EQ(disc.Performer(), " ");
    EXPECT_EQ(disc.TrackAt(0)->Title(), "Track 0");
    EXPECT_EQ(disc.TrackAt(1)->Title(), " "); // no title on the item
    EXPECT_EQ(disc.TrackAt(0)->PreGap(), 150u);
    EXPECT_TRUE(disc.TrackAt(0)->Flag());
    EXPECT_EQ(disc.TrackAt(2)->ValueList(), (std::vector<int32_t>{3, 4}));
    // 1 + 2 + 3 sectors from the files; the pre-gap of 150 on track 0 is not included.
    EXPECT_EQ(disc.TotalSectors(), 6u);
}

TEST_F(DescriptorsTest, DataDiscTakesPathsVolumeAndCloseFlag)
{
    Describe(2, 3);
    ASSERT_EQ(destination->PutProperty(twCsProp_VolumeName, Variant(Text("BACKUP"))), S_OK);
    // Replaces the path Describe gave item 2. The drive prefix is expected to be dropped, leaving
    // a path that starts at the backslash.
    ASSERT_EQ(destination->PutItemProperty(2, twCsProp_FilePath, Text("C:\\Disc\\Sub\\f2")), S_OK);
    CTwCsCdrDataDisc disc;
    ASSERT_EQ(Data(disc), S_OK);
    ASSERT_EQ(disc.FileCount(), 3u);
    EXPECT_EQ(disc.FileAt(2)->DiscPath(), "\\Disc\\Sub\\f2");
    EXPECT_EQ(disc.FileAt(2)->SourcePath(), ""); // more destinations than sources
    EXPECT_EQ(disc.VolumeName(), "BACKUP");
    EXPECT_TRUE(disc.CloseDisc());
    // 8 is in the medium's list, so it is kept, unlike the 12 in the audio test.
    EXPECT_EQ(disc.WriteSpeed(), 8);
    EXPECT_EQ(disc.WriteMethod(), 2);
    // \Disc\f0 and \Disc\f1 share one folder and \Disc\Sub\f2 adds the second.
    EXPECT_EQ(disc.CollectFolders(), 2u);

    // This path has neither a drive nor a leading backslash. Both source files still exist, so the
    // refusal comes from the destination path.
    ASSERT_EQ(destination->PutItemProperty(0, twCsProp_FilePath, Text("Disc\\f0")), S_OK);
    CTwCsCdrDataDisc refused;
    EXPECT_EQ(Data(refused), TW_E_CDR_FILE_NOT_FOUND);
    EXPECT_EQ(ResultOf([&] { SetSourceToDataDisc(nullptr, &refused); }), E_FAIL);
}

} // namespace
