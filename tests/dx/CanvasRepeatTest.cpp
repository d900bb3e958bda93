// Text drawn again and again through one canvas (as the read-out is, every frame) must leave
// exactly the bytes a canvas drawing it for the first time leaves, over any background: kerned
// and overhanging glyphs, text off the edges, translucent colours, filled cells, font changes.
#include "dx/TDirectDraw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

struct Line {
    int x, y;
    const char* text;
};

// brushClear goes to SetBrushClear; false has the text cells filled.
struct Case {
    const char* name;
    std::vector<Line> lines;
    int points;
    QColor color;
    bool brushClear = true;
};

// Positions are meant for the test's 160x48 surface: (120, 40) leaves 40 by 8 pixels, so that text
// is cut off.
const Case kCases[] = {
    {"ReadOut", {{0, 0, "f/s: 60"}, {0, 14, "Device: Software"}}, 8, Qt::white},
    {"KernedAndOverhanging", {{3, 5, "AVATAR To Wy ff fj"}}, 12, QColor(200, 120, 40)},
    {"OffEveryEdge", {{-7, -4, "Clipped text"}, {120, 40, "Off the corner"}}, 10, QColor(10, 250, 90)},
    {"Translucent", {{2, 2, "Half seen"}}, 10, QColor(255, 255, 0, 128)},
    {"FilledCell", {{4, 6, "Ag"}, {30, 20, "Filled"}}, 9, Qt::black, false},
    {"Large", {{1, 0, "Big 0123"}}, 20, QColor(90, 0, 200)},
    {"Accents", {{5, 10, "Gr\u00f6\u00dfe \u00c6\u00d8\u00c5 \u20ac"}}, 11, Qt::white},
    {"Overlapping", {{10, 10, "First"}, {14, 13, "Second"}}, 12, QColor(255, 0, 0)},
};

using Param = std::tuple<Case, PixelFormat>;

class CanvasRepeat : public testing::TestWithParam<Param> {};

// Sets every property anew, so that a kept canvas and a fresh one get the same calls. The canvas
// is released before the caller reads the surface's bytes.
void Draw(TDirectDrawSurface& s, const Case& c, int points, const QColor& color)
{
    TCanvas& canvas = s.Canvas();
    canvas.SetBrushClear(c.brushClear);
    canvas.SetFontColor(color);
    canvas.SetFontSize(points);
    for (const Line& l : c.lines)
        canvas.TextOut(l.x, l.y, QString::fromUtf8(l.text));
    s.ReleaseCanvas();
}

// One surface is kept for all frames while a new one is made for each; both get the same noise and
// the same drawing, then are compared.
TEST_P(CanvasRepeat, EveryFrameMatchesAFirstDrawing)
{
    const auto& [c, format] = GetParam();
    TDirectDraw dd(format);
    auto kept = dd.CreateSurface().lock();
    ASSERT_TRUE(kept->SetSize(160, 48));
    // Counts whole rows by pitch, so bytes beyond the visible width are compared too. The pitch is
    // read only after SetSize.
    const std::size_t bytes = std::size_t(kept->Pitch()) * 48;
    // The fixed seed repeats the same noise on every run, so a failure can be reproduced.
    std::mt19937 rng(77);

    // Frames through one canvas, with a font change and a colour change on the way.
    struct Frame {
        int points;
        QColor color;
    };
    const QColor other(40, 200, 220);
    // Settings repeat, change and come back: an 8-point case runs 8, 8, 8, 11, 11, 8, then changes
    // colour for two frames and returns. Anything kept from an earlier setting would show.
    const Frame frames[] = {{c.points, c.color},     {c.points, c.color}, {c.points, c.color}, {c.points + 3, c.color},
                            {c.points + 3, c.color}, {c.points, c.color}, {c.points, other},   {c.points, other},
                            {c.points, c.color}};
    int n = 0;
    for (const Frame& f : frames) {
        SCOPED_TRACE("frame " + std::to_string(n++));
        std::vector<std::uint8_t> noise(bytes);
        for (auto& b : noise)
            b = std::uint8_t(rng());
        auto fresh = dd.CreateSurface().lock();
        ASSERT_TRUE(fresh->SetSize(160, 48));
        // Overwrites the last frame's picture, so only the canvas can carry something over.
        std::copy(noise.begin(), noise.end(), kept->Bits());
        std::copy(noise.begin(), noise.end(), fresh->Bits());

        Draw(*kept, c, f.points, f.color);
        Draw(*fresh, c, f.points, f.color);

        const auto [a, b] = std::mismatch(kept->Bits(), kept->Bits() + bytes, fresh->Bits());
        if (a != kept->Bits() + bytes) {
            // With a pitch of 640, offset 1300 is byte 20 of row 2.
            const auto at = a - kept->Bits();
            FAIL() << "first difference at byte " << at % kept->Pitch() << " of row " << at / kept->Pitch();
        }
        // Two surfaces left untouched would also match each other; this makes sure something was
        // drawn.
        EXPECT_FALSE(std::equal(noise.begin(), noise.end(), kept->Bits())) << "the text shows";
    }
}

// GoogleTest takes only letters, digits and underscores here, so a new case's name must have no
// spaces or dashes.
std::string ParamName(const testing::TestParamInfo<Param>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + PixelFormatName(std::get<1>(info.param));
}

// Eight cases by four formats give 32 tests.
INSTANTIATE_TEST_SUITE_P(AllFormats, CanvasRepeat,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(PixelFormat::Indexed8, PixelFormat::R5G6B5,
                                                          PixelFormat::B8G8R8, PixelFormat::X8R8G8B8)),
                         ParamName);

} // namespace
