// The viewport projection: screen positions, depth, clip codes and sphere tests, by hand.
#include "retained/pipeline/Projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

Projection Demo()  // the program's viewport: 640 x 494, front 1, field 0.5, back 5000
{
    const auto p = Projection::Make(0, 0, 640, 494, 1.0f, 5000.0f, 0.5f);
    EXPECT_TRUE(p.has_value());
    return *p;
}

TEST(RenderProjectionTest, FieldSpansTheLargerDimension)
{
    const Projection p = Demo();
    // tan(half-angle) = field / front = 0.5 across 640 pixels: 320 pixels per 0.5 unit at z = 1.
    EXPECT_FLOAT_EQ(p.scale, 640.0f);
    EXPECT_FLOAT_EQ(p.centerX, 320.0f);
    EXPECT_FLOAT_EQ(p.centerY, 247.0f);
    EXPECT_FLOAT_EQ(p.halfX, 0.5f);
    EXPECT_FLOAT_EQ(p.halfY, 247.0f / 640.0f);

    // Portrait: the height is the larger dimension.
    const auto tall = Projection::Make(0, 0, 100, 200, 1.0f, 100.0f, 0.5f);
    ASSERT_TRUE(tall);
    EXPECT_FLOAT_EQ(tall->scale, 200.0f);
    EXPECT_FLOAT_EQ(tall->halfX, 0.25f);
    EXPECT_FLOAT_EQ(tall->halfY, 0.5f);

    // Only the ratio field / front sets the angle: front 2 with field 1 sees the same picture.
    const auto far = Projection::Make(0, 0, 640, 494, 2.0f, 5000.0f, 1.0f);
    ASSERT_TRUE(far);
    EXPECT_FLOAT_EQ(far->scale, 640.0f);
    EXPECT_FLOAT_EQ(far->Project({1, 0, 2}).x, 640.0f);
    // A wider field shrinks the picture.
    const auto wide = Projection::Make(0, 0, 640, 494, 1.0f, 5000.0f, 1.0f);
    ASSERT_TRUE(wide);
    EXPECT_FLOAT_EQ(wide->scale, 320.0f);
}

TEST(RenderProjectionTest, ProjectsPointsByHand)
{
    const Projection p = Demo();
    struct Case {
        D3DVECTOR v;
        float x, y, invZ;
    };
    const Case cases[] = {
        {{0, 0, 10}, 320, 247, 0.1f},
        {{1, 0, 2}, 640, 247, 0.5f},       // on the right edge
        {{0, 1, 4}, 320, 87, 0.25f},       // +y is up: smaller screen y
        {{-2, -1, 8}, 160, 327, 0.125f},
        {{0.5f, 0.5f, 1}, 640, -73, 1.0f},  // on the front plane
    };
    for (const Case& c : cases) {
        const ScreenPoint s = p.Project(c.v);
        EXPECT_FLOAT_EQ(s.x, c.x) << c.v.x << ' ' << c.v.y << ' ' << c.v.z;
        EXPECT_FLOAT_EQ(s.y, c.y) << c.v.x << ' ' << c.v.y << ' ' << c.v.z;
        EXPECT_FLOAT_EQ(s.invZ, c.invZ);
    }

    // A viewport away from the target's corner moves the centre with it.
    const auto offset = Projection::Make(100, 50, 64, 64, 1.0f, 100.0f, 0.5f);
    ASSERT_TRUE(offset);
    EXPECT_FLOAT_EQ(offset->Project({0, 0, 5}).x, 132.0f);
    EXPECT_FLOAT_EQ(offset->Project({0, 0, 5}).y, 82.0f);
}

TEST(RenderProjectionTest, DepthRunsFromBackToFrontInOneOverZ)
{
    const Projection p = Demo();
    auto depth = [&](float invZ) { return raster::Nearness(double(invZ), p.depthScale, p.depthOffset); };
    EXPECT_DOUBLE_EQ(depth(1.0f), kDepthHigh);
    EXPECT_NEAR(depth(1.0f / 5000.0f), kDepthLow, 0.01);
    // Halfway in 1/z between the planes is halfway in depth.
    const float mid = 0.5f * (1.0f + 1.0f / 5000.0f);
    EXPECT_NEAR(depth(mid), 0.5 * (kDepthLow + kDepthHigh), 0.5);
    // Nearer is larger, and out-of-range values are pinned.
    EXPECT_GT(depth(0.1f), depth(0.05f));
    EXPECT_DOUBLE_EQ(depth(2.0f), kDepthHigh);
    EXPECT_DOUBLE_EQ(depth(0.0f), kDepthLow);
}

TEST(RenderProjectionTest, RefusesViewportsThatCannotMakeAPicture)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(Projection::Make(0, 0, 0, 10, 1, 100, 0.5f));
    EXPECT_FALSE(Projection::Make(0, 0, 10, -1, 1, 100, 0.5f));
    EXPECT_FALSE(Projection::Make(0, 0, 10, 10, 0, 100, 0.5f));     // front at the eye
    EXPECT_FALSE(Projection::Make(0, 0, 10, 10, -1, 100, 0.5f));
    EXPECT_FALSE(Projection::Make(0, 0, 10, 10, 5, 5, 0.5f));       // back not beyond front
    EXPECT_FALSE(Projection::Make(0, 0, 10, 10, 1, 100, 0));        // no field
    EXPECT_FALSE(Projection::Make(0, 0, 10, 10, 1, nan, 0.5f));
    EXPECT_FALSE(Projection::Make(0, 0, 10, 10, nan, 100, 0.5f));
    EXPECT_FALSE(Projection::Make(0, 0, 10, 10, 1, 100, INFINITY));
    EXPECT_FALSE(Projection::Make(0, 0, 1 << 20, 10, 1, 100, 0.5f));  // past what fixed point holds
}

TEST(RenderProjectionTest, ClipCodes)
{
    const Projection p = Demo();
    using namespace ClipCode;
    struct Case {
        D3DVECTOR v;
        std::uint32_t codes;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {{0, 0, 10}, 0},
        {{0, 0, 0.5f}, Front},
        {{0, 0, 6000}, Back},
        {{0.6f, 0, 1}, Right},
        {{-0.6f, 0, 1}, Left},
        {{0, 0.4f, 1}, Top},
        {{0, -0.4f, 1}, Bottom},
        {{100, 0, 10}, Right | GuardRight},  // 100/10 = 10 is past (320 + 4096) / 640
        {{0, -100, 10}, Bottom | GuardBottom},
        {{0, 0, -1}, Front | Left | Right | Top | Bottom | GuardLeft | GuardRight | GuardTop | GuardBottom},
        {{nan, 0, 10}, Invalid},
        {{0, 0, INFINITY}, Invalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.Codes(c.v), c.codes) << c.v.x << ' ' << c.v.y << ' ' << c.v.z;
}

TEST(RenderProjectionTest, SpheresAgainstTheViewVolume)
{
    const Projection p = Demo();
    EXPECT_TRUE(p.SphereVisible({0, 0, 80}, 12));
    EXPECT_FALSE(p.SphereVisible({0, 0, -10}, 5));    // behind the eye
    EXPECT_TRUE(p.SphereVisible({0, 0, -10}, 11.5f));  // reaches past the front plane
    EXPECT_FALSE(p.SphereVisible({0, 0, 5100}, 50));   // past the back plane
    // 16.5 units right at 20 ahead: 5.81 units outside the right plane (x = 0.5 z).
    EXPECT_FALSE(p.SphereVisible({16.5f, 0, 20}, 5));
    EXPECT_TRUE(p.SphereVisible({16.5f, 0, 20}, 6));
    EXPECT_FALSE(p.SphereVisible({0, 20, 20}, 4));
    // No usable bound: let the faces decide.
    EXPECT_TRUE(p.SphereVisible({NAN, 0, 0}, 1));

    EXPECT_TRUE(p.SphereInsideGuard({0, 0, 80}, 12));
    EXPECT_FALSE(p.SphereInsideGuard({0, 0, 2}, 1.5f));  // crosses the front plane
    EXPECT_FALSE(p.SphereInsideGuard({0, 0, 4990}, 20));
    EXPECT_FALSE(p.SphereInsideGuard({1000, 0, 10}, 1));
    EXPECT_FALSE(p.SphereInsideGuard({0, 0, 80}, INFINITY));
}

TEST(RenderProjectionTest, CutPlanesMatchTheirCodes)
{
    const Projection p = Demo();
    const D3DVECTOR outside[] = {{0, 0, 0.5f}, {0, 0, 6000}, {-100, 0, 10}, {100, 0, 10}, {0, -100, 10}, {0, 100, 10}};
    for (int bit = 0; bit < 6; ++bit) {
        EXPECT_EQ(p.Codes(outside[bit]) & ClipCode::Cut, 1u << bit);
        EXPECT_LT(p.CutPlane(bit).Distance(outside[bit]), 0) << bit;
        EXPECT_GT(p.CutPlane(bit).Distance({0, 0, 10}), 0) << bit;
    }
}

} // namespace
