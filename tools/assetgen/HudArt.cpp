/*
 * Draws the overlay pictures and button glyphs pixel by pixel from fixed coordinates. The overlay
 * pictures start filled with kOverlayKey, and what no shape covers keeps that colour; plates go
 * down first, and text, gauges and lines are painted over them. The glyphs are indexed images
 * whose colours are looked up in the palette they are later encoded with, so GlyphPalette and
 * GlyphPaletteIndex must stay in step.
 */
#include "HudArt.h"
#include "PixelFont.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string_view>

namespace assetgen {
namespace {

constexpr Rgb kPanel{12, 30, 48};
constexpr Rgb kCyan{0, 220, 255};
constexpr Rgb kPale{170, 245, 255};
constexpr Rgb kAmber{255, 200, 40};
constexpr Rgb kGreen{80, 255, 140};
constexpr Rgb kDimGreen{24, 90, 50};
constexpr Rgb kDimAmber{96, 76, 24};
constexpr Rgb kWhite{255, 255, 255};

// The right and bottom bounds are exclusive: 230 to 234 fills four columns.
void FillRect(RgbImage& img, int x0, int y0, int x1, int y1, Rgb c)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) img.Set(x, y, c);
}

// Bresenham's algorithm in integers, with both end points drawn. dy is kept negative so that one
// error term serves all directions. For 108,6 to 108,25, dx is 0 and only the second step ever
// fires, giving 20 pixels in one column.
void Line(RgbImage& img, int x0, int y0, int x1, int y1, Rgb c)
{
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    for (int err = dx + dy;;) {
        img.Set(x0, y0, c);
        if (x0 == x1 && y0 == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) { err += dy; x0 += sx; }
        if (e2 <= dx) { err += dx; y0 += sy; }
    }
}

void Text(RgbImage& img, int x, int y, std::string_view text, int scale, Rgb c)
{
    for (char ch : text) {
        if (const auto* glyph = FontGlyph(ch))
            for (int row = 0; row < kGlyphHeight; ++row)
                for (int col = 0; col < kGlyphWidth; ++col)
                    if ((*glyph)[row][col] == '#')
                        FillRect(img, x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, c);
        // Advances even when FontGlyph returned null, so such a character leaves a gap.
        x += kGlyphAdvance * scale;
    }
}

// Fills the pixels a shape covers and rims it with a one-pixel border.
void Plate(RgbImage& img, const std::function<bool(int, int)>& inside, Rgb fill, Rgb border)
{
    for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x) {
            if (!inside(x, y)) continue;
            // Neighbours are probed beyond the picture too, at x = -1 for instance, so inside must
            // answer false there for the border to close along the picture's edge.
            const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
            img.Set(x, y, edge ? border : fill);
        }
}

void Gauge(RgbImage& img, int x, int y, int segments, int lit, Rgb on, Rgb off)
{
    // Segments are 6 pixels wide at a pitch of 8. Eleven of them from x = 138 end before column
    // 224, clear of the blocks at 230.
    for (int i = 0; i < segments; ++i) FillRect(img, x + 8 * i, y, x + 8 * i + 6, y + 7, i < lit ? on : off);
}

// How many degrees the direction (dx, dy) lies from the nearest of the directions
// phase + k * period.
double AngleOff(double dx, double dy, double period, double phase)
{
    double a = std::atan2(dy, dx) * 180.0 / std::numbers::pi - phase;
    // fmod keeps the sign of its argument, so a period is added and the remainder taken again.
    // With period 90 and phase 0, -100 degrees gives -10, then 80, and the nearest direction is 10
    // degrees away.
    a = std::fmod(std::fmod(a, period) + period, period);
    return std::min(a, period - a);
}

} // namespace

RgbImage MakeStatusBar()
{
    RgbImage img(240, 32, kOverlayKey);
    // Flush with the screen's right edge, so only the left corners are cut.
    Plate(img, [&](int x, int y) {
        // The last two terms cut the left corners at 45 degrees: the top row, y = 2, starts at x =
        // 12 and the bottom row, y = 29, at x = 6.
        return x >= 0 && x < 240 && y >= 2 && y < 30 && x + (y - 2) >= 12 && x + (29 - y) >= 6;
    }, kPanel, kCyan);
    Text(img, 18, 5, "MORVATH", 2, kPale);
    Text(img, 18, 21, "FX STUDY", 1, kAmber);
    Line(img, 108, 6, 108, 25, kCyan);
    Text(img, 116, 6, "SHD", 1, kPale);
    Gauge(img, 138, 6, 11, 8, kGreen, kDimGreen);
    Text(img, 116, 19, "NRG", 1, kPale);
    Gauge(img, 138, 19, 11, 6, kAmber, kDimAmber);
    FillRect(img, 230, 6, 234, 13, kGreen);
    FillRect(img, 230, 19, 234, 26, kAmber);
    return img;
}

RgbImage MakeLabelPlate()
{
    RgbImage img(125, 32, kOverlayKey);
    // A band along the top with cut corners; below it only two brackets, so the target shows.
    Plate(img, [&](int x, int y) {
        // Each corner loses a 5-pixel diagonal; row 0 runs from x = 5 to 119.
        return x >= 0 && x < 125 && y >= 0 && y < 15 && x + y >= 5 && (124 - x) + y >= 5 &&
               x + (14 - y) >= 5 && (124 - x) + (14 - y) >= 5;
    }, kPanel, kCyan);
    const std::string_view label = "TARGET LOCK";
    Text(img, (125 - TextWidth(label, 1)) / 2, 4, label, 1, kAmber);
    for (int side : {0, 1}) {
        // The brackets mirror each other about the centre column 62: outer edges at 3 and 121,
        // feet over 3 to 16 and 108 to 121.
        const int x0 = side ? 120 : 3;
        FillRect(img, x0, 15, x0 + 2, 30, kCyan);
        FillRect(img, side ? 108 : 3, 28, side ? 122 : 17, 30, kCyan);
    }
    return img;
}

RgbImage MakeReticle()
{
    RgbImage img(92, 92, kOverlayKey);
    const double c = 45.5;   // between the two middle pixels
    for (int y = 0; y < 92; ++y)
        for (int x = 0; x < 92; ++x) {
            const double dx = x - c, dy = y - c;
            const double d = std::hypot(dx, dy);
            // The outer ring is broken within 9 degrees of each axis, where the ticks pass. The
            // inner one is the reverse, drawn only within 13 degrees of each diagonal.
            if (d >= 38.0 && d <= 41.0 && AngleOff(dx, dy, 90, 0) > 9) img.Set(x, y, kGreen);
            if (d >= 25.0 && d <= 26.4 && AngleOff(dx, dy, 90, 45) < 13) img.Set(x, y, kAmber);
        }
    // Ticks through the ring's gaps, and a cross whose middle stays clear for the target.
    FillRect(img, 1, 45, 14, 47, kGreen);
    FillRect(img, 78, 45, 91, 47, kGreen);
    FillRect(img, 45, 1, 47, 14, kGreen);
    FillRect(img, 45, 78, 47, 91, kGreen);
    // The arms cover 34 to 40 and 51 to 57, symmetrical about 45.5, and leave 41 to 50 clear.
    FillRect(img, 34, 45, 41, 47, kWhite);
    FillRect(img, 51, 45, 58, 47, kWhite);
    FillRect(img, 45, 34, 47, 41, kWhite);
    FillRect(img, 45, 51, 47, 58, kWhite);
    return img;
}

Palette GlyphPalette()
{
    // A 6 x 6 x 6 colour cube, then a ramp of greys.
    Palette p{};
    // Runs on from the cube into the greys: 216 cube entries, with colour (r, g, b) at 36r + 6g +
    // b, then 40 greys from 6 to 240, which fill the table exactly.
    int i = 0;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p[i++] = {static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
                          static_cast<std::uint8_t>(51 * b)};
    for (int k = 0; i < 256; ++i, ++k) {
        const auto v = static_cast<std::uint8_t>(6 + 6 * k);
        p[i] = {v, v, v};
    }
    return p;
}

std::uint8_t GlyphPaletteIndex(Rgb colour)
{
    const Palette p = GlyphPalette();
    int best = 0, bestDistance = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        const int dr = p[i].r - colour.r, dg = p[i].g - colour.g, db = p[i].b - colour.b;
        const int d = dr * dr + dg * dg + db * db;
        // Strictly less, so the lowest index wins a tie. A grey such as 204, present in both
        // parts, resolves to the cube; pure white gives 215.
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return static_cast<std::uint8_t>(best);
}

IndexedImage MakeCloseGlyph()
{
    const std::uint8_t white = GlyphPaletteIndex({255, 255, 255});
    const std::uint8_t red = GlyphPaletteIndex({204, 0, 0});
    const std::uint8_t darkRed = GlyphPaletteIndex({153, 0, 0});
    IndexedImage img(15, 15, white);
    for (int y = 2; y <= 12; ++y)
        for (int x = 2; x <= 12; ++x) {
            // Distance from the nearer of the two diagonals x = y and x + y = 14. Pixels 0 or 1
            // step off give at most 0.71 and turn red, 2 steps give 1.41 and turn dark red, 3
            // steps give 2.12 and stay white.
            const double d = std::min(std::abs(x - y), std::abs(x + y - 14)) / std::numbers::sqrt2;
            if (d <= 0.8) img.Set(x, y, red);
            else if (d <= 1.5) img.Set(x, y, darkRed);
        }
    return img;
}

IndexedImage MakeOkayGlyph()
{
    const std::uint8_t white = GlyphPaletteIndex({255, 255, 255});
    const std::uint8_t green = GlyphPaletteIndex({0, 204, 0});
    const std::uint8_t outline = GlyphPaletteIndex({0, 51, 0});
    IndexedImage img(16, 16, white);
    // Corners in continuous coordinates; pixels are tested at their centres.
    const double ax = 4, ay = 2, bx = 4, by = 14, cx = 14, cy = 8;
    auto edge = [](double x0, double y0, double x1, double y1, double px, double py) {
        // Signed distance of p from the line, positive inside for our corner order.
        const double ex = x1 - x0, ey = y1 - y0;
        return ((px - x0) * ey - (py - y0) * ex) / std::hypot(ex, ey);
    };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            // The smallest of the three distances is positive only inside all edges, and tells how
            // deep the pixel lies.
            const double d = std::min({edge(ax, ay, bx, by, px, py), edge(bx, by, cx, cy, px, py),
                                       edge(cx, cy, ax, ay, px, py)});
            // Along the left edge, column 4 has its centre 0.5 inside and becomes outline, column
            // 5 lies 1.5 inside and is green. The -0.1 below admits centres that fall just outside
            // a slanted edge.
            if (d >= 1.0) img.Set(x, y, green);
            else if (d >= -0.1) img.Set(x, y, outline);
        }
    return img;
}

} // namespace assetgen
