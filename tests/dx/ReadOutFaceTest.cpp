// The read-out's face: the default face of the stored layouts at 8 points, drawn unsmoothed on a
// surface, as the frame tick writes it.
#include "dx/TDirectDraw.h"
#include "support/QtEnvironment.h"

#include <gtest/gtest.h>

#include <QString>

#include <utility>
#include <vector>

MORVATH_QT_TEST_ENVIRONMENT;

namespace {

// Ink pixels, grouped by touching neighbours (diagonals too): one group per glyph that stands
// apart from the next.
int InkGroups(TDirectDrawSurface& s, std::uint32_t background)
{
    const int w = s.Width(), h = s.Height();
    std::vector<int> group(std::size_t(w) * h, -1);
    int groups = 0;
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0) {
            if (s.Pixels(x0, y0) == background || group[std::size_t(y0) * w + x0] >= 0)
                continue;
            std::vector<std::pair<int, int>> todo{{x0, y0}};
            group[std::size_t(y0) * w + x0] = groups;
            while (!todo.empty()) {
                auto [x, y] = todo.back();
                todo.pop_back();
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                            continue;
                        int& g = group[std::size_t(ny) * w + nx];
                        if (g < 0 && s.Pixels(nx, ny) != background) {
                            g = groups;
                            todo.emplace_back(nx, ny);
                        }
                    }
            }
            ++groups;
        }
    return groups;
}

} // namespace

// "f/s" unsmoothed at 8 points: the f, the slash and the s each stand alone, so the read-out
// does not read as "Vs". Likewise the letters of "Device" and the digits of a frame rate.
TEST(ReadOutFaceTest, GlyphsOfTheReadOutStandApart)
{
    struct Case {
        const char* text;
        int glyphs;
    };
    // The dots of ':' and 'i' are groups of their own.
    const Case cases[] = {{"f/s", 3}, {"f/s:", 5}, {"Device", 7}, {"1200", 4}, {"56", 2}};
    TDirectDraw dd(PixelFormat::X8R8G8B8);
    auto s = dd.CreateSurface().lock();
    ASSERT_TRUE(s->SetSize(64, 16));
    const std::uint32_t black = PackPixel(PixelFormat::X8R8G8B8, {0, 0, 0});
    for (const Case& c : cases) {
        s->Fill(black);
        TCanvas& canvas = s->Canvas();
        canvas.SetBrushClear(true);
        canvas.SetFontColor(Qt::white);
        canvas.SetFontSize(8);
        canvas.TextOut(0, 0, QString::fromLatin1(c.text));
        s->ReleaseCanvas();
        EXPECT_EQ(InkGroups(*s, black), c.glyphs) << c.text;
    }
}
