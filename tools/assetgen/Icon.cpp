#include "Icon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace assetgen {
namespace {

// Premultiplied colour, 0..1.
struct Colour {
    double r = 0, g = 0, b = 0, a = 0;
};

Colour Solid(double r, double g, double b, double a = 1.0)
{
    return {r / 255 * a, g / 255 * a, b / 255 * a, a};
}

void Over(Colour& dst, Colour src)
{
    const double keep = 1 - src.a;
    dst = {src.r + dst.r * keep, src.g + dst.g * keep, src.b + dst.b * keep, src.a + dst.a * keep};
}

constexpr double kDiscRadius = 0.47;
constexpr double kRimWidth = 0.03;
constexpr double kPlanetX = 0.5, kPlanetY = 0.57, kPlanetRadius = 0.23;
constexpr double kRingTilt = 20 * std::numbers::pi / 180;
constexpr double kRingOuterX = 0.41, kRingOuterY = 0.11, kRingInner = 0.78;

struct Star {
    double x, y, radius;
};
constexpr Star kStars[] = {{0.25, 0.24, 0.022}, {0.43, 0.15, 0.014}, {0.70, 0.22, 0.018},
                           {0.80, 0.40, 0.012}, {0.17, 0.48, 0.012}, {0.72, 0.84, 0.014},
                           {0.30, 0.82, 0.010}};

// Where (x, y) lies on the ring: its elliptic radius (1 is the outer edge) and whether it is on
// the near half, which passes in front of the planet.
struct RingPoint {
    double radius;
    bool nearHalf;
};

RingPoint OnRing(double x, double y)
{
    const double dx = x - kPlanetX, dy = y - kPlanetY;
    const double c = std::cos(kRingTilt), s = std::sin(kRingTilt);
    const double rx = dx * c + dy * s, ry = -dx * s + dy * c;
    return {std::hypot(rx / kRingOuterX, ry / kRingOuterY), ry > 0};
}

Colour RingColour(double radius)
{
    // Two bands with a dark gap between them.
    const double t = (radius - kRingInner) / (1 - kRingInner);
    if (t < 0.45)
        return Solid(205, 170, 110, 0.9);
    if (t < 0.58)
        return Solid(120, 90, 60, 0.35);
    return Solid(240, 215, 150, 0.9);
}

Colour PlanetColour(double x, double y)
{
    const double nx = (x - kPlanetX) / kPlanetRadius, ny = (y - kPlanetY) / kPlanetRadius;
    const double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
    // Light from the upper right, a little in front.
    const double lx = 0.6, ly = -0.55, lz = 0.58, len = std::sqrt(lx * lx + ly * ly + lz * lz);
    const double diffuse = std::max(0.0, (nx * lx + ny * ly + nz * lz) / len);
    const double light = 0.1 + 0.95 * diffuse;
    // Latitude bands, bent a little so they read as a sphere's.
    const double band = std::sin(ny * 7.5 + nx * nx * 1.5);
    const double r = band > 0.35 ? 70 : 40, g = band > 0.35 ? 170 : 120, b = band > 0.35 ? 200 : 215;
    return Solid(std::min(255.0, r * light), std::min(255.0, g * light), std::min(255.0, b * light));
}

Colour Sample(double x, double y)
{
    Colour c;
    const double fromCentre = std::hypot(x - 0.5, y - 0.5);
    if (fromCentre > kDiscRadius)
        return c;
    // Space, a little lighter toward the top left.
    const double t = std::clamp((x + y) / 2, 0.0, 1.0);
    Over(c, Solid(18 - 12 * t, 26 - 18 * t, 70 - 48 * t));
    for (const Star& s : kStars) {
        const double d = std::hypot(x - s.x, y - s.y) / s.radius;
        if (d < 1)
            Over(c, Solid(255, 255, 240, 1 - d * d));
    }
    const RingPoint ring = OnRing(x, y);
    const bool onRing = ring.radius <= 1 && ring.radius >= kRingInner;
    if (onRing && !ring.nearHalf)
        Over(c, RingColour(ring.radius));
    if (std::hypot(x - kPlanetX, y - kPlanetY) <= kPlanetRadius)
        Over(c, PlanetColour(x, y));
    if (onRing && ring.nearHalf)
        Over(c, RingColour(ring.radius));
    if (fromCentre > kDiscRadius - kRimWidth)
        Over(c, Solid(0, 220, 255));
    return c;
}

std::uint8_t Byte(double v)
{
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

} // namespace

RgbaImage MakeIcon(int size)
{
    // Six by six samples a pixel: smooth edges at 16 pixels as at 256.
    constexpr int kSamples = 6;
    RgbaImage image(size, size, Rgba{});
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px) {
            Colour sum;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    const Colour c = Sample((px + (sx + 0.5) / kSamples) / size, (py + (sy + 0.5) / kSamples) / size);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b, sum.a + c.a};
                }
            const double n = kSamples * kSamples, a = sum.a / n;
            if (a <= 0)
                continue;
            image.Set(px, py, {Byte(sum.r / n / a), Byte(sum.g / n / a), Byte(sum.b / n / a), Byte(a)});
        }
    return image;
}

} // namespace assetgen
