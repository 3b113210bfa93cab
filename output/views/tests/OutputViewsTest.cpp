// The output views' rules that need no stage: folder names and length texts.

#include "output/views/OutputViews.h"
#include "shell/common/tests/FakeMessageBoxSink.h"
#include "shell/stage/ProgramParts.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(OutputViews, FolderNamesAreValidAndUnique)
{
    // Each of '.', ':' and '/' turns into one underscore, so "x:y/z" keeps its length of five.
    EXPECT_EQ(CLDSelectOutputFile::FolderName("a.b"), "a_b");
    EXPECT_EQ(CLDSelectOutputFile::FolderName("x:y/z"), "x_y_z");
    // No name: today's local date.
    char today[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    (void)localtime_r(&now, &local);
    std::strftime(today, sizeof today, "%Y-%m%d", &local);
    EXPECT_EQ(CLDSelectOutputFile::FolderName(""), today);

    // The process id keeps runs at the same time apart. UniqueName gets the folder as a string
    // that already ends in '/', since the name goes directly behind it.
    const fs::path base = fs::temp_directory_path() / ("qvld-views-" + std::to_string(::getpid()));
    fs::create_directories(base);
    const std::string prefix = base.string() + "/";
    EXPECT_EQ(CLDSelectOutputFile::UniqueName(prefix, today), today);
    fs::create_directories(base / today);
    // The counter starts at 1 once the plain name is taken, and the next call goes on to 2.
    EXPECT_EQ(CLDSelectOutputFile::UniqueName(prefix, today), std::string(today) + "(1)");
    // A file of the name is taken as well: a folder could not be made there.
    std::ofstream(base / (std::string(today) + "(1)")) << "x";
    EXPECT_EQ(CLDSelectOutputFile::UniqueName(prefix, today), std::string(today) + "(2)");
    fs::remove_all(base);
}

TEST(OutputViews, TrackLengthsShowHoursOnlyFromAnHour)
{
    // 3599 s is the last value without hours. 7261 s is two hours and 61 s, so one minute and one
    // second remain.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "00:00"}, {59 * 60 + 59, "59:59"}, {3600, "01:00:00"}, {3600 * 2 + 61, "02:01:01"}};
    for (const auto& c : cases)
        EXPECT_EQ(CLDSelectOutputFileSongList::FormatLength(c.seconds), c.text) << c.seconds;
}

TEST(OutputViews, CdrViewTextsOfCapacityAndMediaState)
{
    FakeMessageBoxSink sink;
    // The sink supplies the texts by id, so the expected strings depend on these formats and not
    // on a translation.
    sink.texts = {{11071, "%.0f MB"}, {11126, "%.2f GB"}, {11021, "written"}, {11078, "blank"}, {11080, "rewritable"}};
    EXPECT_EQ(CLDSelectOutputCDR::CapacityText(1000.0 * 1024 * 1024), "1000 MB");
    // 1000 MB still shows as MB, while 1001 MB moves to the larger unit: 1001 / 1024 = 0.9775,
    // rounded to 0.98.
    EXPECT_EQ(CLDSelectOutputCDR::CapacityText(1001.0 * 1024 * 1024), "0.98 GB");
    // The type is judged per kind: type 1 with state 0 is blank for kOutputCdr but written for
    // kOutputDsdDisc. A state of -1 gives "---".
    const struct {
        int32_t kind, type, state;
        const char* text;
    } cases[] = {
        {kOutputCdr, 1, 0, "blank"},      {kOutputCdr, 1, 1, "written"},       {kOutputCdr, 2, 1, "rewritable"},
        {kOutputCdr, 5, 0, "written"},    {kOutputCdr, 5, -1, "---"},          {kOutputDsdDisc, 6, 0, "blank"},
        {kOutputDsdDisc, 7, 1, "rewritable"}, {kOutputDsdDisc, 8, 0, "rewritable"}, {kOutputDsdDisc, 1, 0, "written"},
        {kOutputWave, 1, 0, "written"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLDSelectOutputCDR::MediaStateText(c.kind, c.type, c.state), c.text) << c.kind << " " << c.type;
}

// A translated capacity text places only its own number: a %s or %n where the number
// goes is no format the number is read or written through.
TEST(OutputViews, CdrCapacityTextsTakeWhateverTheTranslationHolds)
{
    FakeMessageBoxSink sink;
    // In the first text the number takes the place of %s and %n stays as plain characters. In the
    // second, 1536 / 1024 fills %.3f as 1.500, %d disappears and %% becomes one percent sign.
    sink.texts = {{11071, "%s%n MB"}, {11126, "%.3f GB (%d%%)"}};
    EXPECT_EQ(CLDSelectOutputCDR::CapacityText(700.0 * 1024 * 1024), "700%n MB");
    EXPECT_EQ(CLDSelectOutputCDR::CapacityText(1536.0 * 1024 * 1024), "1.500 GB (%)");
}

TEST(OutputViews, DsdDiscTitlesAreCutWithoutSplittingACharacter)
{
    EXPECT_EQ(CLDSelectOutputSongList::CutDsdTitle(std::string(40, 'a')), std::string(32, 'a'));
    std::string wide;
    for (int i = 0; i < 20; ++i)
        wide += "\xE6\x97\xA5"; // three bytes each
    const std::string cut = CLDSelectOutputSongList::CutDsdTitle(wide);
    // Sixteen of the twenty characters stay, 48 bytes in UTF-8, so the limit of 32 does not count
    // UTF-8 bytes. It fits a count of two for each of these characters.
    EXPECT_EQ(cut.size(), 16u * 3);
    EXPECT_EQ(CLDSelectOutputSongList::CutDsdTitle("ab\xC3\xA9"), "ab\xC3\xA9");
}

TEST(OutputViews, EveryViewClassIsMadeByTheProgramsFactory)
{
    CProgramParts parts;
    AddOutputViewParts(parts);
    // Registration comes first because the factory below makes its items by the registered name.
    for (const auto& [name, maker] : parts.itemMakers)
        EXPECT_TRUE(CZuClassFactoryCustom::RegisterItemClass(name, maker)) << name;
    CZuClassFactoryCustom factory(nullptr);
    for (const auto& [name, maker] : parts.itemMakers)
        EXPECT_NE(factory.NewItem(name), nullptr) << name;
}
