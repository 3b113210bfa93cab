// The shared window region.

#include "fxhost/wnd/BwRegion.h"

#include <gtest/gtest.h>

using fxhost::BwRegion;

namespace {

// The region's area in pixels, counted point by point over a 40 x 40 field.
int Area(const QRegion& r)
{
    int n = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            n += r.contains(QPoint(x, y)) ? 1 : 0;
    return n;
}

} // namespace

TEST(BwRegionTest, ShapesFollowTheirOperationsAndCopiesShareOne)
{
    BwRegion fresh;
    EXPECT_EQ(Area(fresh.Shape()), 1);
    EXPECT_TRUE(fresh.Shape().contains(QPoint(0, 0)));

    BwRegion frame;
    frame.SetRectangle(0, 0, 30, 20); // right and bottom edges excluded: 600 points
    BwRegion hole;
    hole.SetRectangle(5, 10, 25, 15); // 20 x 5
    EXPECT_EQ(Area(frame.Shape()), 30 * 20);

    const BwRegion rest = frame.Difference(hole);
    EXPECT_EQ(Area(rest.Shape()), 30 * 20 - 20 * 5);
    EXPECT_EQ(Area(frame.Shape()), 30 * 20) << "a difference leaves both shapes";
    EXPECT_FALSE(rest.Shape().contains(QPoint(5, 10)));
    EXPECT_TRUE(rest.Shape().contains(QPoint(4, 10)));
    EXPECT_TRUE(rest.Shape().contains(QPoint(25, 14)));

    // A copy is the same region: a change through one is seen through the other.
    BwRegion alias = frame;
    alias.Subtract(hole);
    EXPECT_EQ(Area(frame.Shape()), 30 * 20 - 20 * 5);

    // CopyFrom makes this shape the other's, after which they change apart.
    BwRegion other;
    other.CopyFrom(hole);
    EXPECT_EQ(Area(other.Shape()), 20 * 5);
    other.SetRectangle(0, 0, 2, 2);
    EXPECT_EQ(Area(hole.Shape()), 20 * 5);
    other.CopyFrom(other);
    EXPECT_EQ(Area(other.Shape()), 4);

    // What a window is given shares nothing with the object.
    QRegion given = frame.Duplicate();
    frame.SetRectangle(0, 0, 1, 1);
    EXPECT_EQ(Area(given), 30 * 20 - 20 * 5);
    given = QRegion();
    EXPECT_EQ(Area(frame.Shape()), 1);

    // Edges the wrong way round give no shape.
    frame.SetRectangle(10, 10, 5, 20);
    EXPECT_TRUE(frame.Shape().isEmpty());
}
