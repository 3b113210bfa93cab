/*
 * Checks that CountTableEntries counts a table's entries up to the first end entry and includes
 * that one.
 */
#include "model/listctrl/CVtkTable.h"

#include <gtest/gtest.h>

#include <vector>

TEST(CVtkTableTest, CountsUpToAndIncludingTheFirstEndEntry)
{
    struct Case { std::vector<TVtkTableEntry> table; int32_t count; };
    // Only the fourth field is zero here, and only it is nonzero in zerosWithId, so that field
    // alone marks the end.
    const TVtkTableEntry end{{7, 7, 7, 0, 7}};
    const TVtkTableEntry zerosWithId{{0, 0, 0, 5, 0}};
    const TVtkTableEntry entry{{1, 2, 3, 4, 5}};
    for (const Case& c : {Case{{end}, 1},
                          Case{{entry, entry, entry, end}, 4},
                          Case{{entry, end, entry, end}, 2},
                          Case{{zerosWithId, end}, 2}})
        EXPECT_EQ(CountTableEntries(c.table.data()), c.count);
}
