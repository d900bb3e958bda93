// Cutting polygons and segments at the front and back planes, checked by hand.
#include "retained/pipeline/Clipper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

const ClipPlane kFront{0, 0, 1, -1};  // z >= 1
const ClipPlane kBack{0, 0, -1, 2};   // z <= 2

ClipVertex V(float x, float y, float z, float r = 0)
{
    ClipVertex v;
    v.p = {x, y, z};
    v.r = r;
    v.u = r / 100;
    return v;
}

std::vector<ClipVertex> Clip(std::vector<ClipVertex> in, const ClipPlane& plane)
{
    std::vector<ClipVertex> out(in.size() + 1);
    out.resize(std::size_t(ClipPolygon(in, plane, out)));
    return out;
}

TEST(RenderClipperTest, CutsATriangleCrossingTheFrontPlane)
{
    // One corner behind the plane: the triangle becomes a quad whose new corners lie two thirds
    // of the way from the kept corners toward the cut one.
    const auto out = Clip({V(0, 0, 0.5f, 0), V(0, 1, 2, 100), V(1, 0, 2, 200)}, kFront);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FLOAT_EQ(out[0].p.x, 1.0f / 3);
    EXPECT_FLOAT_EQ(out[0].p.y, 0);
    EXPECT_FLOAT_EQ(out[0].p.z, 1);
    EXPECT_NEAR(out[0].r, 200.0f / 3, 1e-4);
    EXPECT_NEAR(out[0].u, 2.0f / 3, 1e-6);
    EXPECT_FLOAT_EQ(out[1].p.x, 0);
    EXPECT_FLOAT_EQ(out[1].p.y, 1.0f / 3);
    EXPECT_FLOAT_EQ(out[1].p.z, 1);
    EXPECT_NEAR(out[1].r, 100.0f / 3, 1e-4);
    EXPECT_EQ(out[2].p, (D3DVECTOR{0, 1, 2}));
    EXPECT_EQ(out[3].p, (D3DVECTOR{1, 0, 2}));
}

TEST(RenderClipperTest, TwoCornersBehindLeaveATriangle)
{
    const auto out = Clip({V(0, 0, 0), V(0, 4, 0), V(4, 0, 4)}, kFront);
    ASSERT_EQ(out.size(), 3u);
    // Each cut lies a quarter of the way from (4, 0, 4) back toward the corner at z = 0.
    EXPECT_FLOAT_EQ(out[0].p.x, 1);
    EXPECT_FLOAT_EQ(out[0].p.y, 0);
    EXPECT_FLOAT_EQ(out[0].p.z, 1);
    EXPECT_FLOAT_EQ(out[1].p.x, 1);
    EXPECT_FLOAT_EQ(out[1].p.y, 3);
    EXPECT_FLOAT_EQ(out[1].p.z, 1);
    EXPECT_EQ(out[2].p, (D3DVECTOR{4, 0, 4}));
}

TEST(RenderClipperTest, KeepsOrDropsWholePolygons)
{
    EXPECT_EQ(Clip({V(0, 0, 1), V(0, 1, 1.5f), V(1, 0, 2)}, kFront).size(), 3u);  // on the plane counts as inside
    EXPECT_TRUE(Clip({V(0, 0, 0.1f), V(0, 1, 0.2f), V(1, 0, 0.9f)}, kFront).empty());
    EXPECT_TRUE(Clip({V(0, 0, 3), V(0, 1, 3), V(1, 0, 3)}, kBack).empty());
    EXPECT_TRUE(Clip({V(0, 0, 3), V(0, 1, 3)}, kBack).empty());  // not a polygon
}

TEST(RenderClipperTest, BothPlanesLeaveTheBandBetweenThem)
{
    // A triangle reaching from in front of the front plane to past the back plane.
    auto out = Clip({V(0, 0, 0), V(0, 3, 3), V(3, 0, 3)}, kFront);
    out = Clip(out, kBack);
    // (2, 0, 2), (1, 0, 1), (0, 1, 1), (0, 2, 2).
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].p, (D3DVECTOR{2, 0, 2}));
    EXPECT_EQ(out[3].p, (D3DVECTOR{0, 2, 2}));
    for (const ClipVertex& v : out) {
        EXPECT_GE(v.p.z, 1 - 1e-6f);
        EXPECT_LE(v.p.z, 2 + 1e-6f);
    }
}

TEST(RenderClipperTest, NeighboursGetTheSameCutPoint)
{
    // The edge a-b is shared by two faces that walk it in opposite directions; the cut must be
    // the same point to the last bit, or a crack opens between them.
    const ClipVertex a = V(0.3f, -0.7f, 0.37f, 10), b = V(-1.1f, 0.9f, 7.3f, 90);
    const auto one = Clip({a, b, V(2, 2, 5)}, kFront);
    const auto two = Clip({b, a, V(-2, -2, 5)}, kFront);
    auto has = [](const std::vector<ClipVertex>& poly, const ClipVertex& p) {
        for (const ClipVertex& v : poly)
            if (std::memcmp(&v.p, &p.p, sizeof p.p) == 0 && v.r == p.r)
                return true;
        return false;
    };
    int shared = 0;
    for (const ClipVertex& v : one)
        if (v.p.z < 1.0001f && v.p.z > 0.9999f && has(two, v))
            ++shared;
    EXPECT_EQ(shared, 1);
}

TEST(RenderClipperTest, Segments)
{
    float t0 = 0, t1 = 1;
    EXPECT_TRUE(ClipSegment({0, 0, 0}, {0, 0, 4}, kFront, t0, t1));
    EXPECT_FLOAT_EQ(t0, 0.25f);
    EXPECT_FLOAT_EQ(t1, 1);
    EXPECT_TRUE(ClipSegment({0, 0, 0}, {0, 0, 4}, kBack, t0, t1));
    EXPECT_FLOAT_EQ(t0, 0.25f);
    EXPECT_FLOAT_EQ(t1, 0.5f);

    t0 = 0, t1 = 1;
    EXPECT_FALSE(ClipSegment({0, 0, 0}, {5, 5, 0.5f}, kFront, t0, t1));
    t0 = 0, t1 = 1;
    EXPECT_TRUE(ClipSegment({0, 0, 8}, {0, 0, 1.5f}, kBack, t0, t1));  // entering from behind
    EXPECT_FLOAT_EQ(t0, 6.0f / 6.5f);
    EXPECT_FLOAT_EQ(t1, 1);
    // Cut down to nothing by two planes that leave no common part.
    t0 = 0, t1 = 1;
    EXPECT_TRUE(ClipSegment({0, 0, 0}, {0, 0, 3}, kFront, t0, t1));
    EXPECT_FALSE(ClipSegment({0, 0, 0}, {0, 0, 3}, ClipPlane{0, 0, -1, 0.5f}, t0, t1));
}

} // namespace
