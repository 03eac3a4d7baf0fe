#include "core/Geometry.h"

#include <gtest/gtest.h>

#include <vector>

using namespace diruzu;

namespace {

std::string text(const Rect& rect)
{
    return describeRect(rect).toStdString();
}

TEST(Rect, ExtentsAccountForNegativeSizes)
{
    const Rect rect(10, 20, -4, -6);
    EXPECT_EQ(rect.minX(), 6);
    EXPECT_EQ(rect.maxX(), 10);
    EXPECT_EQ(rect.minY(), 14);
    EXPECT_EQ(rect.maxY(), 20);
    EXPECT_EQ(rect.midX(), 8);
    EXPECT_EQ(rect.midY(), 17);
    EXPECT_EQ(text(rect.standardized()), "(6.0, 14.0, 4.0, 6.0)");
    EXPECT_EQ(rect, Rect(6, 14, 4, 6));
}

TEST(Rect, NullAndEmptyAreDistinct)
{
    EXPECT_TRUE(Rect::null().isNull());
    EXPECT_TRUE(Rect::null().isEmpty());
    EXPECT_FALSE(Rect(5, 5, 0, 0).isNull());
    EXPECT_TRUE(Rect(5, 5, 0, 0).isEmpty());
    EXPECT_TRUE(Rect(5, 5, 3, 0).isEmpty());
    EXPECT_FALSE(Rect(5, 5, 3, 1).isEmpty());
    EXPECT_EQ(Rect::null(), Rect::null());
    EXPECT_NE(Rect::null(), Rect());
}

struct UnionCase {
    const char* name;
    Rect a;
    Rect b;
    Rect expected;
};

void PrintTo(const UnionCase& c, std::ostream* out)
{
    *out << c.name;
}

class RectUnion : public ::testing::TestWithParam<UnionCase> {};

TEST_P(RectUnion, KeepsZeroSizeRectanglesAndIgnoresNull)
{
    const auto& c = GetParam();
    EXPECT_EQ(text(c.a.united(c.b)), text(c.expected)) << c.name;
    EXPECT_EQ(text(c.b.united(c.a)), text(c.expected)) << c.name << " (swapped)";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RectUnion,
    ::testing::Values(UnionCase{"disjoint", Rect(0, 0, 10, 10), Rect(20, 30, 5, 5), Rect(0, 0, 25, 35)},
                      UnionCase{"zero size point widens", Rect(10, 10, 5, 5), Rect(0, 0, 0, 0), Rect(0, 0, 15, 15)},
                      UnionCase{"two points", Rect(1, 1, 0, 0), Rect(4, 5, 0, 0), Rect(1, 1, 3, 4)},
                      UnionCase{"null ignored", Rect(1, 2, 3, 4), Rect::null(), Rect(1, 2, 3, 4)},
                      UnionCase{"negative size", Rect(10, 10, -10, -10), Rect(5, 5, 10, 10), Rect(0, 0, 15, 15)}));

TEST(Rect, UnionOfNullsIsNull)
{
    EXPECT_TRUE(Rect::null().united(Rect::null()).isNull());
}

struct ContainsCase {
    Point point;
    bool inside;
};

void PrintTo(const ContainsCase& c, std::ostream* out)
{
    *out << "(" << c.point.x << ", " << c.point.y << ")";
}

class RectContains : public ::testing::TestWithParam<ContainsCase> {};

TEST_P(RectContains, ExcludesTheMaximumEdges)
{
    const Rect rect(0, 0, 100, 50);
    EXPECT_EQ(rect.contains(GetParam().point), GetParam().inside) << describePoint(GetParam().point).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, RectContains,
                         ::testing::Values(ContainsCase{{0, 0}, true}, ContainsCase{{99.999, 49.999}, true},
                                           ContainsCase{{100, 10}, false}, ContainsCase{{10, 50}, false},
                                           ContainsCase{{-0.001, 10}, false}, ContainsCase{{50, 25}, true}));

TEST(Rect, EmptyRectanglesContainNothing)
{
    EXPECT_FALSE(Rect(5, 5, 0, 0).contains(Point{5, 5}));
    EXPECT_FALSE(Rect::null().contains(Point{0, 0}));
    EXPECT_TRUE(Rect(0, 0, 10, 10).contains(Rect(2, 2, 8, 8)));
    EXPECT_FALSE(Rect(0, 0, 10, 10).contains(Rect(2, 2, 9, 8)));
}

TEST(Rect, IntersectionOfTouchingAndDisjointRectangles)
{
    const Rect a(0, 0, 10, 10);
    EXPECT_EQ(text(a.intersection(Rect(5, 5, 10, 10))), "(5.0, 5.0, 5.0, 5.0)");
    EXPECT_TRUE(a.intersects(Rect(5, 5, 10, 10)));
    const Rect touching = a.intersection(Rect(10, 0, 5, 5));
    EXPECT_FALSE(touching.isNull());
    EXPECT_TRUE(touching.isEmpty());
    EXPECT_FALSE(a.intersects(Rect(10, 0, 5, 5)));
    EXPECT_TRUE(a.intersection(Rect(11, 0, 5, 5)).isNull());
    EXPECT_TRUE(a.intersection(Rect::null()).isNull());
}

TEST(Rect, InsetAndOffset)
{
    EXPECT_EQ(text(Rect(0, 0, 10, 20).insetBy(2, 3)), "(2.0, 3.0, 6.0, 14.0)");
    EXPECT_EQ(text(Rect(0, 0, 10, 20).insetBy(-2, -3)), "(-2.0, -3.0, 14.0, 26.0)");
    EXPECT_TRUE(Rect(0, 0, 10, 20).insetBy(6, 0).isNull());
    EXPECT_EQ(text(Rect(1, 1, 2, 2).offsetBy(3.5, -1)), "(4.5, 0.0, 2.0, 2.0)");
    EXPECT_TRUE(Rect::null().offsetBy(1, 1).isNull());
}

TEST(ScreenFlip, PrimaryDisplayHeightDecides)
{
    // A 1440x900 primary display with a taller display above-right of it.
    const std::vector<Rect> screens = {Rect(1440, 200, 1920, 1080), Rect(0, 0, 1440, 900)};
    const auto primary = primaryScreenFrame(screens);
    ASSERT_TRUE(primary.has_value());
    EXPECT_EQ(*primary, Rect(0, 0, 1440, 900));

    const Point bottomLeft{640, 522.5};
    const Point topLeft = topLeftFromBottomLeft(bottomLeft, primary->height());
    EXPECT_EQ(describePoint(topLeft).toStdString(), "(640.0, 377.5)");
    EXPECT_EQ(bottomLeftFromTopLeft(topLeft, primary->height()), bottomLeft);
    // A point on the secondary display lands above the primary's top (negative y).
    EXPECT_EQ(topLeftFromBottomLeft(Point{2000, 1200}, 900).y, -300);

    const Rect windowBottomLeft(100, 600, 400, 200);
    const Rect windowTopLeft = topLeftFromBottomLeft(windowBottomLeft, 900);
    EXPECT_EQ(text(windowTopLeft), "(100.0, 100.0, 400.0, 200.0)");
    EXPECT_EQ(bottomLeftFromTopLeft(windowTopLeft, 900), windowBottomLeft);
}

TEST(ScreenFlip, PrimaryFallsBackToTheMainScreenThenNothing)
{
    const std::vector<Rect> noOrigin = {Rect(10, 0, 100, 100)};
    EXPECT_EQ(primaryScreenFrame(noOrigin, Rect(10, 0, 100, 100)), Rect(10, 0, 100, 100));
    EXPECT_EQ(primaryScreenFrame(noOrigin), std::nullopt);
    EXPECT_EQ(primaryScreenFrame({}), std::nullopt);
}

}  // namespace
