// The output views' rules that need no stage: folder names and length texts.

#include "output/views/OutputViews.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(OutputViews, FolderNamesAreValidAndUnique)
{
    EXPECT_EQ(CLDSelectOutputFile::FolderName("a.b"), "a_b");
    EXPECT_EQ(CLDSelectOutputFile::FolderName("x:y/z"), "x_y_z");
    // No name: today's local date.
    char today[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    (void)localtime_r(&now, &local);
    std::strftime(today, sizeof today, "%Y-%m%d", &local);
    EXPECT_EQ(CLDSelectOutputFile::FolderName(""), today);

    const fs::path base = fs::temp_directory_path() / ("qvld-views-" + std::to_string(::getpid()));
    fs::create_directories(base);
    const std::string prefix = base.string() + "/";
    EXPECT_EQ(CLDSelectOutputFile::UniqueName(prefix, today), today);
    fs::create_directories(base / today);
    EXPECT_EQ(CLDSelectOutputFile::UniqueName(prefix, today), std::string(today) + "(1)");
    // A file of the name is taken as well: a folder could not be made there.
    std::ofstream(base / (std::string(today) + "(1)")) << "x";
    EXPECT_EQ(CLDSelectOutputFile::UniqueName(prefix, today), std::string(today) + "(2)");
    fs::remove_all(base);
}

TEST(OutputViews, TrackLengthsShowHoursOnlyFromAnHour)
{
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "00:00"}, {59 * 60 + 59, "59:59"}, {3600, "01:00:00"}, {3600 * 2 + 61, "02:01:01"}};
    for (const auto& c : cases)
        EXPECT_EQ(CLDSelectOutputFileSongList::FormatLength(c.seconds), c.text) << c.seconds;
}
