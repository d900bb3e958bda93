/*
 * Checks the colour packing and the in-place vector functions against results worked out by hand.
 * Colours are compared exactly, since one step in a channel matters; vectors that went through
 * roots or sines are compared within a tolerance.
 */
#include "retained/types/D3DTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// The tolerance is absolute and per component: a half turn by a float pi leaves a tiny remainder
// where zero is expected.
void ExpectNear(D3DVECTOR actual, D3DVECTOR expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace

TEST(ColorTest, TruncatesEachChannelTowardZero)
{
    struct Case {
        float r, g, b;
        D3DCOLOR expected;
    };
    // Values whose fraction is a half or more tell truncation from rounding: 0.999 * 255 = 254.745
    // must give 0xfe, not 0xff.
    const Case cases[] = {
        {0.51f, 0.51f, 0.51f, 0xff828282u},  // 130.05 -> 130
        {0.7f, 0.75f, 0.8f, 0xffb2bfccu},    // 178, 191, 204: the debris colour
        {0.37f, 0.37f, 0.37f, 0xff5e5e5eu},  // the last star's grey, 94
        {0.2f, 0.2f, 0.2f, 0xff333333u},
        {1.0f, 0.0f, 0.999f, 0xffff00feu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(D3DRMCreateColorRGB(c.r, c.g, c.b), c.expected) << c.r << " " << c.g << " " << c.b;
}

TEST(VectorTest, DestinationMayBeASource)
{
    D3DVECTOR v{3, 0, 4};
    D3DRMVectorNormalize(&v);
    ExpectNear(v, {0.6f, 0, 0.8f});

    D3DRMVectorScale(&v, &v, 20);
    ExpectNear(v, {12, 0, 16});

    // If x were stored before z is computed, a.x would already be 0 and z = a.x * b.y - a.y * b.x
    // would come out 0 instead of 1.
    D3DVECTOR a{1, 0, 0}, b{0, 1, 0};
    D3DRMVectorCrossProduct(&a, &a, &b);
    ExpectNear(a, {0, 0, 1});

    D3DVECTOR r{0, 0, 1};
    const D3DVECTOR up{0, 2, 0};  // not normalised: the rotation normalises the axis
    D3DRMVectorRotate(&r, &r, &up, std::numbers::pi_v<float> / 2);
    ExpectNear(r, {1, 0, 0});
}

TEST(VectorTest, RotateTurnsAboutTheAxisByTheAngle)
{
    const float deg = std::numbers::pi_v<float> / 180;
    struct Case {
        D3DVECTOR v, axis;
        float theta;
        D3DVECTOR expected;
    };
    const Case cases[] = {
        // A stick pushed right (positive yaw about up) turns the view toward +x.
        {{0, 0, 1}, {0, 1, 0}, 2.5f * deg, {std::sin(2.5f * deg), 0, std::cos(2.5f * deg)}},
        // Positive pitch about D x U = (0,0,1) x (0,1,0) = (-1,0,0) lifts the nose.
        {{0, 0, 1}, {-1, 0, 0}, 2.5f * deg, {0, std::sin(2.5f * deg), std::cos(2.5f * deg)}},
        // Components along the axis stay.
        {{1, 1, 1}, {1, 1, 1}, 1.0f, {1, 1, 1}},
        {{1, 0, 0}, {0, 0, 1}, std::numbers::pi_v<float>, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        D3DVECTOR r;
        D3DRMVectorRotate(&r, &c.v, &c.axis, c.theta);
        ExpectNear(r, c.expected);
    }
}

// Dividing by the zero length would give NaN, which compares unequal even to itself, so the exact
// comparison catches it.
TEST(VectorTest, NormalizeLeavesZeroAlone)
{
    D3DVECTOR z{};
    D3DRMVectorNormalize(&z);
    EXPECT_EQ(z, (D3DVECTOR{}));
}
