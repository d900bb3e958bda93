// The viewport's perspective projection, its view volume and the clip codes of camera-space points.
#pragma once

#include "retained/types/D3DTypes.h"
#include "retained/raster/ScreenSpace.h"
#include "retained/types/Rect.h"

#include <cstdint>
#include <optional>

// Clip code bits of a camera-space point. The view planes only reject; the front, back and
// guard planes cut, because past the guard band fixed-point screen positions would overflow.
namespace ClipCode {
inline constexpr std::uint32_t Front = 1u << 0;
inline constexpr std::uint32_t Back = 1u << 1;
inline constexpr std::uint32_t GuardLeft = 1u << 2;
inline constexpr std::uint32_t GuardRight = 1u << 3;
inline constexpr std::uint32_t GuardBottom = 1u << 4;
inline constexpr std::uint32_t GuardTop = 1u << 5;
inline constexpr std::uint32_t Left = 1u << 6;
inline constexpr std::uint32_t Right = 1u << 7;
inline constexpr std::uint32_t Bottom = 1u << 8;
inline constexpr std::uint32_t Top = 1u << 9;
inline constexpr std::uint32_t Invalid = 1u << 10;  // not a finite point
inline constexpr std::uint32_t Cut = Front | Back | GuardLeft | GuardRight | GuardBottom | GuardTop;
inline constexpr std::uint32_t Outside = Front | Back | Left | Right | Bottom | Top;
} // namespace ClipCode

// A plane of the view volume in camera space: inside where a*x + b*y + c*z + d >= 0.
struct ClipPlane {
    float a = 0, b = 0, c = 0, d = 0;
    float Distance(D3DVECTOR p) const { return a * p.x + b * p.y + c * p.z + d; }
};

// How far past the viewport's edges (in pixels) geometry is kept before it is cut.
inline constexpr float kGuardBandPixels = 4096.0f;

struct ScreenPoint {
    float x = 0, y = 0;  // pixels; pixel (i, j) covers [i, i + 1) x [j, j + 1)
    float invZ = 0;
};

struct Projection {
    float scale = 0;                 // pixels per unit of x/z (square pixels)
    float centerX = 0, centerY = 0;  // where the view axis meets the screen
    float front = 1, back = 5000;
    float halfX = 0, halfY = 0;      // x/z and y/z of the viewport's edges
    float guardX = 0, guardY = 0;    // x/z and y/z of the guard band's edges
    double depthScale = 0, depthOffset = 0;  // raster::Nearness's mapping of this view's planes
    float viewNormX = 0, viewNormY = 0;      // 1 / |side plane normal| of the view
    float guardNormX = 0, guardNormY = 0;    // and of the guard band

    // The projection of a viewport at (x, y) of the given size: the view axis through its centre,
    // the field the half-width at distance `front` across the larger dimension. Nothing when the
    // numbers cannot make a picture (empty or absurd viewport, front not in front of back, no field).
    static std::optional<Projection> Make(int x, int y, int width, int height, float front, float back,
                                          float field);

    ScreenPoint Project(D3DVECTOR p) const
    {
        const float invZ = 1.0f / p.z;
        return {centerX + p.x * scale * invZ, centerY - p.y * scale * invZ, invZ};
    }
    std::uint32_t Codes(D3DVECTOR p) const;
    // Planes that cut, one per clip code bit of ClipCode::Cut, in bit order.
    ClipPlane CutPlane(int bit) const;

    // False when the sphere lies wholly outside the view volume.
    bool SphereVisible(D3DVECTOR center, float radius) const;
    // True when no point of the sphere can need cutting.
    bool SphereInsideGuard(D3DVECTOR center, float radius) const;
};
