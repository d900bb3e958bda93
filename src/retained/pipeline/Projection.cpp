/*
 * Derives a perspective projection from a viewport and its front, back and field, then tests
 * camera-space points and spheres against it. Make is the gate: the other methods rely on 0 <
 * front < back and a positive finite scale without checking again. Two volumes share the eye as
 * apex: the narrow view volume decides what is rejected, the wider guard band what must be cut.
 */
#include "retained/pipeline/Projection.h"

#include <algorithm>
#include <cmath>

std::optional<Projection> Projection::Make(int x, int y, int width, int height, float front, float back,
                                           float field)
{
    // Beyond this the fixed-point screen positions and the guard band would not fit.
    constexpr int kLimit = 1 << 15;
    if (width <= 0 || height <= 0 || width > kLimit || height > kLimit || std::abs(x) > kLimit ||
        std::abs(y) > kLimit)
        return std::nullopt;
    // Written as negated comparisons so that a NaN, which fails them all, is refused too.
    if (!(front > 0) || !(back > front) || !std::isfinite(back) || !(field > 0) || !std::isfinite(field))
        return std::nullopt;

    Projection p;
    p.front = front;
    p.back = back;
    // tan(half-angle) = field / front across the larger dimension.
    p.scale = float(std::max(width, height)) * 0.5f * front / field;
    // Valid inputs can still overflow or underflow in the quotient, and the lines below divide by
    // scale.
    if (!std::isfinite(p.scale) || !(p.scale > 0))
        return std::nullopt;
    p.centerX = float(x) + float(width) * 0.5f;
    p.centerY = float(y) + float(height) * 0.5f;
    // For 640x480 with front 1 and field 0.5, scale is 640, halfX 0.5, halfY 0.375 and guardX (320
    // + 4096) / 640 = 6.9.
    p.halfX = float(width) * 0.5f / p.scale;
    p.halfY = float(height) * 0.5f / p.scale;
    p.guardX = (float(width) * 0.5f + kGuardBandPixels) / p.scale;
    p.guardY = (float(height) * 0.5f + kGuardBandPixels) / p.scale;
    p.viewNormX = 1.0f / std::sqrt(1.0f + p.halfX * p.halfX);
    p.viewNormY = 1.0f / std::sqrt(1.0f + p.halfY * p.halfY);
    p.guardNormX = 1.0f / std::sqrt(1.0f + p.guardX * p.guardX);
    p.guardNormY = 1.0f / std::sqrt(1.0f + p.guardY * p.guardY);
    // Depth is linear in 1/z: back maps to kDepthLow, front to kDepthHigh. The strict front < back
    // keeps the divisor above zero.
    const double nearW = 1.0 / double(front), farW = 1.0 / double(back);
    p.depthScale = (kDepthHigh - kDepthLow) / (nearW - farW);
    p.depthOffset = kDepthLow - farW * p.depthScale;
    return p;
}

std::uint32_t Projection::Codes(D3DVECTOR p) const
{
    // A NaN fails every comparison below and would otherwise pass as inside.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        return ClipCode::Invalid;
    std::uint32_t c = 0;
    if (p.z < front) c |= ClipCode::Front;
    if (p.z > back) c |= ClipCode::Back;
    // Limits scale with z, so nothing is divided and z = 0 is harmless. Behind the eye they swap
    // signs, but Front is set there anyway.
    const float gx = guardX * p.z, gy = guardY * p.z, hx = halfX * p.z, hy = halfY * p.z;
    if (p.x < -gx) c |= ClipCode::GuardLeft;
    if (p.x > gx) c |= ClipCode::GuardRight;
    if (p.y < -gy) c |= ClipCode::GuardBottom;
    if (p.y > gy) c |= ClipCode::GuardTop;
    if (p.x < -hx) c |= ClipCode::Left;
    if (p.x > hx) c |= ClipCode::Right;
    if (p.y < -hy) c |= ClipCode::Bottom;
    if (p.y > hy) c |= ClipCode::Top;
    return c;
}

ClipPlane Projection::CutPlane(int bit) const
{
    // Case numbers are the ClipCode bit positions; side planes pass through the eye, so their d is
    // 0.
    switch (bit) {
    case 0: return {0, 0, 1, -front};
    case 1: return {0, 0, -1, back};
    case 2: return {1, 0, guardX, 0};
    case 3: return {-1, 0, guardX, 0};
    case 4: return {0, 1, guardY, 0};
    default: return {0, -1, guardY, 0};
    }
}

namespace {

// Signed distances of a sphere's centre to the four side planes through the eye (inside positive).
struct SideDistances {
    float left, right, bottom, top;
};

SideDistances Sides(D3DVECTOR c, float hx, float hy, float nx, float ny)
{
    // The factors nx and ny normalize the planes, making the results comparable with a radius.
    return {(c.x + hx * c.z) * nx, (-c.x + hx * c.z) * nx, (c.y + hy * c.z) * ny, (-c.y + hy * c.z) * ny};
}

} // namespace

bool Projection::SphereVisible(D3DVECTOR c, float r) const
{
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z) || std::isnan(r))
        return true;  // no usable bound: let the per-face tests decide
    if (c.z + r < front || c.z - r > back)
        return false;
    const SideDistances s = Sides(c, halfX, halfY, viewNormX, viewNormY);
    return !(s.left < -r || s.right < -r || s.bottom < -r || s.top < -r);
}

bool Projection::SphereInsideGuard(D3DVECTOR c, float r) const
{
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z) || !std::isfinite(r))
        return false;
    // Opposite signs to SphereVisible: here the whole sphere must fit, there any overlap is
    // enough.
    if (c.z - r < front || c.z + r > back)
        return false;
    const SideDistances s = Sides(c, guardX, guardY, guardNormX, guardNormY);
    return s.left >= r && s.right >= r && s.bottom >= r && s.top >= r;
}
