/*
 * Checks how a text catalogue parses lines of id, tab and text, which lines it rejects, and that a
 * failed file load leaves earlier texts in place.
 */
#include "platform/ui/TextCatalogue.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::ui::CTextCatalogue;

TEST(CTextCatalogue, ReadsTextsWithEscapesAndSkipsBadLines)
{
    CTextCatalogue catalogue;
    catalogue.LoadString("# comment\n"
                         "103\tVersion\r\n"
                         "\n"
                         "200\tTwo\\nlines \\t tab \\\\ and \\q\n"
                         "bad line\n"
                         "12x\tnot a number\n"
                         "\tno id\n"
                         "103\tduplicate\n"
                         "300\t\n"
                         "4294967296\ttoo large");
    EXPECT_EQ(catalogue.Count(), 3u);
    EXPECT_EQ(catalogue.Text(103), "Version");
    EXPECT_EQ(catalogue.Text(200), "Two\nlines \t tab \\ and \\q");
    EXPECT_TRUE(catalogue.Has(300));
    EXPECT_EQ(catalogue.Text(300), "");
    EXPECT_FALSE(catalogue.Has(999));
    EXPECT_EQ(catalogue.Text(999), "");
    EXPECT_EQ(catalogue.BadLines(), (std::vector<int>{5, 6, 7, 8, 10}));
}

TEST(CTextCatalogue, MissingFileKeepsTheLoadedTexts)
{
    CTextCatalogue catalogue;
    catalogue.LoadString("1\tkept");
    EXPECT_EQ(catalogue.LoadFile(std::filesystem::path("/nonexistent/catalogue.txt")), E_FAIL);
    EXPECT_EQ(catalogue.Text(1), "kept");
}
