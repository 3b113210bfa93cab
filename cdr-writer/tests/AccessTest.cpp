// The access layer over Burnwick's writer on its scripted engine, with results queued
// where the engine cannot script them, and over the CD helper in-process.

#include "cdr-writer/TwCsCdr.h"
#include "cdr-writer/TwCsCdrAccess.h"
#include "cdr-writer/TwCsCdrTrace.h"
#include "cdr-writer/tests/CdrTestSupport.h"
#include "platform/com/TaskMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using platform::ComPtr;
using platform::cdhelper::ICdDataImageHelper;
using platform::cdhelper::ICdTextHelper;
constexpr uint32_t kUnitD = BurnwickUnderTest::kUnitD;

size_t CountLines(const std::vector<std::string>& lines, const std::string& text)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
}

// Turns the throwing style of the access layer into a result the tests can compare: S_OK when the
// call returns, else the code the CTwCsException carries. An exception of another type passes
// through and fails the test.
HRESULT ResultOf(const std::function<void()>& call)
{
    try {
        call();
        return S_OK;
    } catch (const CTwCsException& e) {
        return e.GetResult();
    }
}

class AccessTest : public testing::Test {
protected:
    AccessTest() : log(folder) {}

    // Not part of the constructor, so that a test can first script the engine's drives, the locale
    // or writerResult. The drives and the locale must be set before this call, as the writer is
    // made here.
    void Start()
    {
        burnwick.Start(folder.Path());
        TwCsCdrPartners partners;
        // Counts failed attempts too, and reads writerResult at the time of the call, so a test
        // can change the answer after Start.
        partners.makeWriter = [this](ComPtr<IPrimoCdrDataWriterMV>& out) {
            ++writersMade;
            if (FAILED(writerResult))
                return writerResult;
            // The scripted wrapper is handed out rather than the real writer, so queued results
            // and call counts apply to what the access layer does.
            out = ComPtr<IPrimoCdrDataWriterMV>(burnwick.writer.Get());
            return S_OK;
        };
        partners.makeDataHelper = [](ComPtr<ICdDataImageHelper>& out) {
            return platform::cdhelper::CreateDataImageHelper(nullptr, ICdDataImageHelper::kIid, out.PutVoid());
        };
        partners.makeTextHelper = [](ComPtr<ICdTextHelper>& out) {
            return platform::cdhelper::CreateCdTextHelper(nullptr, ICdTextHelper::kIid, out.PutVoid());
        };
        // The fixture's own clock, starting at 0, not the one burnwick runs on. Its reading is
        // therefore the sum of the waits made by the access layer.
        partners.clock = &clock;
        access = std::make_unique<CTwCsCdrAccess>(std::move(partners));
    }
    CScriptedWriter& Writer() { return *burnwick.writer; }

    // Declared before log because members are built in this order: the folder sets the trace
    // directory that the log is then opened in. Teardown runs the other way, so the log is closed
    // before its folder is deleted.
    CdrTempFolder folder;
    CdrLog log;
    BurnwickUnderTest burnwick;
    platform::ManualClock clock{0};
    HRESULT writerResult = S_OK;
    int writersMade = 0;
    std::unique_ptr<CTwCsCdrAccess> access;
};

TEST_F(AccessTest, LockUnitRetriesEvery100MsAndThrowsTheThirdFailure)
{
    Start();
    // Two failures are queued, and the third call goes through to the wrapped writer and succeeds.
    // One wait of 100 ms after each failure brings the clock from 0 to 200.
    Writer().Queue("LockUnit", E_FAIL);
    Writer().Queue("LockUnit", E_ACCESSDENIED);
    log.Clear();
    access->LockUnit(kUnitD, true);
    EXPECT_EQ(clock.NowMs(), 200u);
    EXPECT_EQ(Writer().CallCount("LockUnit"), 3u);
    const auto lines = log.Lines();
    EXPECT_EQ(CountLines(lines, "Retry: GetPrimoWriter()->LockUnit()"), 2u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("::GetLastError() = ", 0) == 0; }),
              2);
    EXPECT_EQ(lines.front(), "2 CTwCsCdrAccess::LockUnit enter");
    EXPECT_EQ(lines.back(), "2 CTwCsCdrAccess::LockUnit leave");

    // Locked already: nothing is asked of the writer.
    access->LockUnit(kUnitD, true);
    EXPECT_EQ(Writer().CallCount("LockUnit"), 3u);
    access->UnlockUnit(kUnitD, false);
    access->UnlockUnit(kUnitD, false); // not locked: no call
    EXPECT_EQ(Writer().CallCount("UnlockUnit"), 1u);

    // Three failures use up the attempts, and the last result is what the caller gets. The clock
    // goes from 200 to 500, which is 100 ms for each failure, the last one included.
    for (int i = 0; i < 3; ++i)
        Writer().Queue("LockUnit", E_ACCESSDENIED);
    EXPECT_EQ(ResultOf([&] { access->LockUnit(kUnitD, false); }), E_ACCESSDENIED);
    EXPECT_EQ(clock.NowMs(), 500u);
}

TEST_F(AccessTest, AFailureStandsOnceAtLevelZeroInsideTheMethodsScope)
{
    Start();
    for (int i = 0; i < 3; ++i)
        Writer().Queue("LockUnit", E_FAIL);
    log.Clear();
    // The guard opens a scope of its own around the access call and turns the exception into its
    // HRESULT, so two nested scopes are left while the error passes through.
    const HRESULT hr = twcscdr::TwCsCdrGuard("CTwCsCdrObject::LockDrive", [&] { access->LockUnit(kUnitD, true); });
    EXPECT_EQ(hr, E_FAIL);
    const auto lines = log.Lines();
    // Protects the indexing below, which reads the second line and the one before the last.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(), "2 CTwCsCdrObject::LockDrive enter");
    EXPECT_EQ(lines[1], "2 CTwCsCdrAccess::LockUnit enter");
    EXPECT_EQ(lines.back(), "2 CTwCsCdrObject::LockDrive leave");
    std::vector<std::string> errors;
    // A line starts with its level, so the prefix "0 " picks out the errors. One match shows that
    // the exception is logged a single time although it crosses two scopes.
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(errors),
                 [](const std::string& l) { return l.rfind("0 ", 0) == 0; });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("0 TwCsCdrAccess.cpp (", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(") : [0x80004005] "), std::string::npos) << errors[0];
    // The error stands right before the guard's leave line, which places it inside the guard's
    // scope.
    EXPECT_EQ(lines[lines.size() - 2], errors[0]);
}

TEST_F(AccessTest, NamesAndLengthsFallBackWhenTheWriterCannotSay)
{
    Start();
    EXPECT_EQ(access->GetMaxVolumeNameLength(), 16);
    EXPECT_EQ(access->GetMaxFileNameLength(), 64);
    // A queued result serves one call. Each of the two questions below therefore meets a failure
    // and answers with its default instead of throwing.
    Writer().Queue("GetMaxVolumeNameLengthOnCD", E_FAIL);
    Writer().Queue("GetMaxFileNameLengthOnCD", E_FAIL);
    EXPECT_EQ(access->GetMaxVolumeNameLength(), CTwCsCdrAccess::kDefaultMaxVolumeName);
    EXPECT_EQ(access->GetMaxFileNameLength(), CTwCsCdrAccess::kDefaultMaxFileName);

    // The failure gives 255 for type 0, and that fallback is cached like a real answer. Type 1
    // gets 256 from the writer and is cached as well, so four questions cost two calls.
    Writer().Queue("GetOneCDTextMaxLength", E_FAIL);
    EXPECT_EQ(access->GetOneCDTextMaxLength(0), 255);
    EXPECT_EQ(access->GetOneCDTextMaxLength(0), 255); // cached: not asked again
    EXPECT_EQ(access->GetOneCDTextMaxLength(1), 256);
    EXPECT_EQ(access->GetOneCDTextMaxLength(1), 256);
    EXPECT_EQ(Writer().CallCount("GetOneCDTextMaxLength"), 2u);

    // The colon and the star become underscores, then the 20 characters are cut to 16. The cut
    // falls after "Too", so the trailing space stays.
    EXPECT_EQ(access->AdjustVolumeName("Volume:Name*Too Long"), "Volume_Name_Too ");
    EXPECT_EQ(access->AdjustFileName("a?b.txt"), "a_b.txt");
    EXPECT_TRUE(access->IsSupportedCDTextCodePage(static_cast<int32_t>(0xFF000000u)));
    EXPECT_FALSE(access->IsSupportedCDTextCodePage(1252));
}

TEST_F(AccessTest, NoDiscTouchesOnlyThePresenceFlag)
{
    Start();
    // Filled with values that differ from an empty record, so that a field overwritten or reset by
    // the failed lookup would show.
    CTwCsCdrMedia media;
    media.SetInserted(true);
    media.SetDiscKind(CTwCsCdrMedia::kAppendable);
    media.SetSectors(10, 20);
    media.SetWriteSpeeds({4});
    media.SetMediaType(2);
    Writer().Queue("IsDiscExist", S_OK); // answers with the flag left at 0
    EXPECT_FALSE(access->GetMediaByUnit(kUnitD, media));
    EXPECT_FALSE(media.IsInserted());
    EXPECT_EQ(media.DiscKind(), CTwCsCdrMedia::kAppendable);
    EXPECT_EQ(media.UsedSectors(), 10u);
    EXPECT_EQ(media.FreeSectors(), 20u);
    EXPECT_EQ(media.MediaType(), 2);
    EXPECT_EQ(media.WriteSpeeds(), std::vector<uint32_t>{4});
    EXPECT_EQ(Writer().CallCount("GetDiscInfo"), 0u);

    // A failing presence check counts as no medium and does not throw.
    Writer().Queue("IsDiscExist", E_FAIL);
    EXPECT_FALSE(access->IsMediaExistsByUnit(kUnitD));
}

TEST_F(AccessTest, FillsTheDeviceAndMediaRecordsFromTheWriter)
{
    burnwick.engine->drives['D'].description = "QUENVAR RW-52 2.10";
    Start();
    EXPECT_EQ(access->GetUnitCount(), 1);
    const uint32_t unit = access->GetUnitByIndex(0);
    EXPECT_EQ(unit, kUnitD);
    // An index outside the list yields a marker value, not an exception.
    EXPECT_EQ(access->GetUnitByIndex(7), CTwCsCdrAccess::kNoUnit);

    CTwCsCdrDevice device;
    ASSERT_TRUE(access->GetDeviceByIndex(0, device));
    EXPECT_EQ(device.UnitId(), kUnitD);
    // Drives count from A as 0, which makes D 3. The low byte of the unit id, 0x44, is the
    // character 'D'.
    EXPECT_EQ(device.DriveIndex(), 3);
    EXPECT_EQ(device.Description(), "QUENVAR RW-52 2.10");
    EXPECT_EQ(device.DriveClass(), CTwCsCdrDevice::kWriteOnce);
    int32_t typeCount = 0;
    uint32_t* types = nullptr;
    ASSERT_EQ(Writer().GetSupportedMediumTypes(kUnitD, &typeCount, &types), S_OK);
    EXPECT_EQ(device.MediumTypes(), std::vector<uint32_t>(types, types + typeCount));
    // The writer allocated the array as task memory, and the caller has to free it.
    platform::CoTaskMemFree(types);

    CTwCsCdrMedia media;
    media.Reset();
    ASSERT_TRUE(access->GetMediaByUnit(kUnitD, media));
    EXPECT_TRUE(media.IsInserted());
    EXPECT_TRUE(media.IsBlank());
    EXPECT_TRUE(media.IsWritable());
    EXPECT_EQ(media.DiscKind(), CTwCsCdrMedia::kBlank);
    // Nothing is used on a blank disc, so capacity and free sectors agree.
    EXPECT_EQ(media.CapacitySectors(), 359849u);
    EXPECT_EQ(media.FreeSectors(), 359849u);
    EXPECT_FALSE(media.WriteSpeeds().empty());

    // A failing drive query is thrown to the caller with the writer's own code, unlike the missing
    // medium, which is answered with false.
    Writer().Queue("GetDriveInfoMV", E_INVALIDARG);
    EXPECT_EQ(ResultOf([&] { access->GetDeviceByUnit(kUnitD, device); }), E_INVALIDARG);
}

TEST_F(AccessTest, APartnerThatCannotBeMadeFailsEveryUse)
{
    writerResult = E_FAIL;
    Start();
    // The count reports the missing writer as -1, while the two calls below throw. A failed
    // creation is not remembered: three uses make three attempts, and the fourth succeeds once the
    // factory does.
    EXPECT_EQ(access->GetUnitCount(), -1);
    EXPECT_EQ(ResultOf([&] { access->LockUnit(kUnitD, true); }), E_FAIL);
    EXPECT_EQ(ResultOf([&] { access->MoveMedium(kUnitD, true); }), E_FAIL);
    EXPECT_EQ(writersMade, 3);
    writerResult = S_OK;
    EXPECT_EQ(access->GetUnitCount(), 1);
    EXPECT_EQ(writersMade, 4);
}

TEST_F(AccessTest, CdTextSetUpNeedsTheWritersCodePages)
{
    Start();
    // A success without pages is still refused, because the helper cannot be set up without them.
    // The page list must stay empty after that.
    Writer().Queue("GetSupportedCDTextCodePages", S_OK); // no pages
    EXPECT_EQ(ResultOf([&] { (void)access->GetCdTextHelper(); }), twcscdr::TW_E_CDR_INTERNAL_ERROR);
    EXPECT_TRUE(access->CodePages().empty());
    (void)access->GetCdTextHelper(); // made and set up again
    EXPECT_EQ(access->CodePages(), std::vector<int32_t>{static_cast<int32_t>(0xFF000000u)});
}

// The lists the helper gives for each block, handed to the writer as it takes them.
class CdTextListTest : public AccessTest {
protected:
    using Pair = std::array<std::u16string, 2>;
    // The first pair holds the disc's two texts and each further pair those of a track. Lists are
    // expected page by page, and within a page by category, so with two pages lists[2] is the
    // second page's category 0.
    void Check(const std::vector<Pair>& texts, const std::vector<int32_t>& pages,
               const std::vector<std::string>& lists)
    {
        Start();
        ICdTextHelper& helper = access->GetCdTextHelper();
        ASSERT_EQ(access->CodePages(), pages);
        ASSERT_EQ(helper.Clear(), S_OK);
        const int32_t categories[] = {0, 1};
        for (size_t i = 0; i < texts.size(); ++i) {
            if (i > 0) {
                ASSERT_EQ(helper.AddTrack(u"/music/track.wav"), S_OK);
            }
            const int32_t page = 0;
            const platform::BStr pair[] = {platform::BStr(texts[i][0]), platform::BStr(texts[i][1])};
            ASSERT_EQ(helper.AddTexts(1, &page, 2, categories, pair), S_OK);
        }
        EXPECT_EQ(helper.Build(0), S_OK);
        ASSERT_EQ(Writer().NewAudio(), S_OK);
        size_t next = 0;
        for (int32_t page : pages)
            for (int32_t category : categories) {
                int32_t length = 0;
                // Asked with no buffer, the helper gives the length alone. The second call passes
                // length + 1 to leave room for the terminator, which is dropped again before the
                // comparison.
                ASSERT_EQ(helper.GetTextList(page, category, &length, 0, nullptr), S_OK);
                std::string text(static_cast<size_t>(length) + 1, '\0');
                ASSERT_EQ(helper.GetTextList(page, category, &length, length + 1, text.data()), S_OK);
                text.pop_back();
                EXPECT_EQ(text, lists.at(next++)) << page << " " << category;
                EXPECT_EQ(Writer().SetCdText(page, category, length, text.c_str()), S_OK);
            }
    }
};

// These page values have the top bit set and do not fit a positive int32_t, hence the casts.
constexpr int32_t kEuropean = static_cast<int32_t>(0xFF000000u);
constexpr int32_t kJapanese = static_cast<int32_t>(0xFF000080u);

TEST_F(CdTextListTest, EuropeanDiscInLatin1)
{
    // A list joins the texts with line feeds and has none after the last; a text of one space is
    // kept as it is. The literal is split after \xE9 because the following "e" would otherwise be
    // read as a third hex digit.
    Check({{u"Caf\u00E9 Noir", u"Ren\u00E9e"}, {u"L'\u00E9t\u00E9", u" "}, {u"Nacht", u"\u00C5sa"}}, {kEuropean},
          {"Caf\xE9 Noir\nL'\xE9t\xE9\nNacht", "Ren\xE9" "e\n \n\xC5sa"});
}

TEST_F(CdTextListTest, JapaneseDiscInBothBlocks)
{
    // Set before Check, since Check calls Start and the locale is copied into the engine host's
    // options there.
    burnwick.japaneseLocale = true;
    Check({{u"\u65E5\u672C", u"\uFF71"}, {u"\u3042", u" "}, {u"Nacht", u"\u00C5sa"}}, {kJapanese, kEuropean},
          {"\x93\xFA\x96\x7B\n\x82\xA0\nNacht", "\xB1\n \n?sa", "??\n?\nNacht", "?\n \n\xC5sa"});
}

TEST_F(AccessTest, AbortsLogTheWritersStatusAndCloseTheCompilation)
{
    Start();
    // The user abort is a success code, so the call goes on to close the compilation. The failure
    // queued further down is thrown before CloseDataImage is reached.
    Writer().Queue("Abort", PCDR_S_USERABORT);
    Writer().Queue("CloseAudio", S_OK);
    log.Clear();
    access->AbortAudio(kUnitD);
    EXPECT_EQ(CountLines(log.Lines(), "S_CDWRITER_ABORTED"), 1u);
    EXPECT_EQ(Writer().CallCount("CloseAudio"), 1u);
    Writer().Queue("Abort", E_FAIL);
    EXPECT_EQ(ResultOf([&] { access->AbortDataImage(kUnitD); }), E_FAIL);
    EXPECT_EQ(Writer().CallCount("CloseDataImage"), 0u);
}

TEST_F(AccessTest, UnitStatusIsLoggedWithTheDrivesAddress)
{
    Start();
    log.Clear();
    uint32_t command = 7, sense = 7, asc = 7, ascq = 7;
    EXPECT_EQ(access->GetUnitStatus(kUnitD, &command, &sense, &asc, &ascq), S_OK);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "D: (h1 id0) - OK");
    EXPECT_EQ(lines[1].rfind("Cmd:0x", 0), 0u);
    // The values returned by the call are put into the expected line, so the log has to show the
    // same numbers the caller received.
    uint32_t current = 1, total = 1;
    EXPECT_TRUE(SUCCEEDED(access->GetRunningStatus(kUnitD, &current, &total)));
    EXPECT_EQ(log.Lines().back(), "2 RunningStatus: CurSector = " + std::to_string(current) +
                                      ", TotSector = " + std::to_string(total));
}

} // namespace
