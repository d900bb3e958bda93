// Text on surfaces through TCanvas, in every pixel format: where the text lands, what it leaves
// alone, and that the surface is given back.
#include "dx/TDirectDraw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace {

// Text is drawn through a surface's canvas in four pixel formats, and the raw pixels are read back
// and compared with packed colours. TextOut binds the canvas to the surface, which then refuses
// Lock and blits until Release or ReleaseCanvas, so the tests release before they read pixels. Box
// gathers the extent of what was drawn. The later tests cover the binding itself: against locks,
// lost memory, resizing and freeing.
const PixelFormat kFormats[] = {PixelFormat::Indexed8, PixelFormat::R5G6B5, PixelFormat::B8G8R8,
                                PixelFormat::X8R8G8B8};

// Starts inside out, so the first Add sets all four edges. If nothing was drawn, left and top stay
// at INT_MAX and the upper bounds in the tests fail.
struct Box {
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;  // inclusive
    void Add(int x, int y)
    {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
};

class Canvas : public testing::TestWithParam<PixelFormat> {
protected:
    // Runs after the member initialisers, so the surface exists. The size leaves room for two text
    // lines and for the small blit at 100,30.
    void SetUp() override
    {
        ASSERT_TRUE(s->SetSize(160, 48));
        s->Fill(background);
    }
    // Members are initialised in this order, and each later one needs format or dd, so the order
    // must stay.
    const PixelFormat format = GetParam();
    TDirectDraw dd{format};
    std::shared_ptr<TDirectDrawSurface> s = dd.CreateSurface().lock();
    const std::uint32_t background = PackPixel(format, {0, 0, 128});
    const std::uint32_t white = PackPixel(format, {255, 255, 255});
    const std::uint32_t black = PackPixel(format, {0, 0, 0});
};

// Smoothed glyph edges would leave values between the two colours, and a single such pixel fails
// the test.
TEST_P(Canvas, WhiteTextWithAClearBrushChangesOnlyGlyphPixelsToWhite)
{
    for (const char* rate : {"f/s: 0", "f/s: 61"}) {  // two frames through the same canvas
        s->Fill(background);
        TCanvas& c = s->Canvas();
        c.SetBrushClear(true);
        c.SetFontColor(Qt::white);
        c.SetFontSize(8);
        c.TextOut(0, 0, rate);
        c.TextOut(0, 14, "Device: Software");
        // Ends the binding before the pixels are read, and lets the second pass take the canvas
        // afresh.
        s->ReleaseCanvas();

        int whites = 0;
        Box ink;
        for (int y = 0; y < s->Height(); ++y)
            for (int x = 0; x < s->Width(); ++x) {
                const std::uint32_t v = s->Pixels(x, y);
                if (v == background)
                    continue;
                ASSERT_EQ(v, white) << "neither untouched nor white at " << x << "," << y;
                ++whites;
                ink.Add(x, y);
            }
        EXPECT_GT(whites, 40) << rate;
        EXPECT_LE(ink.left, 2);
        EXPECT_LE(ink.top, 4) << "the first line starts at the top of its cell";
        EXPECT_LT(ink.bottom, 14 + 16) << "two short lines";
        EXPECT_GT(ink.bottom, 14) << "the second line is drawn";
    }
}

// Y is the top of the cell, not the baseline: text hung from a baseline at 17 would put ink above
// that row. Up to 4 blank rows are allowed over the glyphs.
TEST_P(Canvas, TheCellTopIsTheGivenY)
{
    TCanvas& c = s->Canvas();
    c.SetBrushClear(true);
    c.SetFontColor(Qt::white);
    c.TextOut(20, 17, "f/s: 0");
    c.Release();
    Box ink;
    for (int y = 0; y < s->Height(); ++y)
        for (int x = 0; x < s->Width(); ++x)
            if (s->Pixels(x, y) != background)
                ink.Add(x, y);
    EXPECT_GE(ink.top, 17);
    EXPECT_LE(ink.top, 17 + 4);
    EXPECT_GE(ink.left, 20);
}

// No brush colour is set here, so the test relies on white as the canvas's own.
TEST_P(Canvas, AnOpaqueBrushFillsTheTextCell)
{
    TCanvas& c = s->Canvas();
    c.SetBrushClear(false);
    c.SetFontColor(Qt::black);
    c.TextOut(5, 3, "Ag");
    c.Release();
    Box cell;
    int whites = 0, blacks = 0;
    for (int y = 0; y < s->Height(); ++y)
        for (int x = 0; x < s->Width(); ++x) {
            const std::uint32_t v = s->Pixels(x, y);
            if (v == background)
                continue;
            ASSERT_TRUE(v == white || v == black) << x << "," << y;
            whites += v == white;
            blacks += v == black;
            cell.Add(x, y);
        }
    EXPECT_GT(whites, 0);
    EXPECT_GT(blacks, 0);
    // Exact, unlike the glyph tests, because the fill starts at the given point whatever the
    // letters' shape.
    EXPECT_EQ(cell.left, 5);
    EXPECT_EQ(cell.top, 3);
    // The box is only the extent of the changed pixels. This pass shows that it has no holes and
    // is a full rectangle.
    for (int y = cell.top; y <= cell.bottom; ++y)
        for (int x = cell.left; x <= cell.right; ++x)
            EXPECT_NE(s->Pixels(x, y), background) << "the cell is filled at " << x << "," << y;
}

TEST_P(Canvas, TheSurfaceIsGivenBackOnRelease)
{
    TDirectDraw other(format);
    auto overlay = other.CreateSurface().lock();
    ASSERT_TRUE(overlay->SetSize(4, 4));
    overlay->Fill(white);

    RenderTarget t;
    s->Canvas().SetFontColor(Qt::white);
    s->Canvas().TextOut(0, 0, "x");
    EXPECT_TRUE(s->CanvasBound());
    EXPECT_FALSE(s->Lock(t)) << "bound to the canvas";
    // Refused without an error, so it can only be noticed by reading the pixel after the release.
    // The text at 0,0 is too far away to have coloured it.
    s->DrawAlpha(Rect(100, 30, 104, 34), Rect(0, 0, 4, 4), overlay.get(), false, 255);
    s->Canvas().Release();
    EXPECT_FALSE(s->CanvasBound());
    EXPECT_EQ(s->Pixels(100, 30), background) << "the blit was skipped while the canvas held the surface";
    ASSERT_TRUE(s->Lock(t));
    s->Unlock();
    s->DrawAlpha(Rect(100, 30, 104, 34), Rect(0, 0, 4, 4), overlay.get(), false, 255);
    EXPECT_EQ(s->Pixels(100, 30), white);

    // A locked surface cannot be drawn on either.
    ASSERT_TRUE(s->Lock(t));
    s->Fill(background);
    // With the lock held, TextOut has to give up without binding, or the canvas would share memory
    // with the lock's holder.
    s->Canvas().TextOut(0, 0, "f/s: 0");
    EXPECT_FALSE(s->CanvasBound());
    s->Unlock();
}

TEST_P(Canvas, LostSurfacesTakeNoText)
{
    s->MarkLost();
    s->Canvas().SetFontColor(Qt::white);
    s->Canvas().TextOut(0, 0, "f/s: 0");
    EXPECT_FALSE(s->CanvasBound());
    // Nothing is bound at this point, so ReleaseCanvas has to accept an unbound surface.
    s->ReleaseCanvas();
    ASSERT_TRUE(s->Restore());
    s->Canvas().TextOut(0, 0, "f/s: 0");
    s->ReleaseCanvas();
    bool drawn = false;
    // No Fill follows Restore, so the scan looks for one white pixel and assumes nothing about the
    // others.
    for (int x = 0; x < 40 && !drawn; ++x)
        for (int y = 0; y < 14 && !drawn; ++y)
            drawn = s->Pixels(x, y) == white;
    EXPECT_TRUE(drawn);
}

TEST_P(Canvas, ResizingOrFreeingABoundSurfaceEndsTheCanvas)
{
    s->Canvas().SetFontColor(Qt::white);
    s->Canvas().TextOut(0, 0, "f/s: 0");
    // Resizing must succeed while bound and end the binding, as the canvas would otherwise go on
    // drawing into the old memory.
    ASSERT_TRUE(s->SetSize(80, 20));
    EXPECT_FALSE(s->CanvasBound());
    s->Canvas().TextOut(0, 0, "f/s: 0");  // onto the new memory
    EXPECT_TRUE(s->CanvasBound());
    s->ReleaseCanvas();
    int whites = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x)
            whites += s->Pixels(x, y) == white;
    EXPECT_GT(whites, 10);

    s->Canvas().TextOut(0, 0, "still bound when its owner goes");
    TSurfaceRef ref = s;
    // Drops the fixture's own reference, which would otherwise keep the surface alive past
    // FreeSurface.
    s.reset();
    // The temporary from lock() keeps the surface alive until the call is over. If ref has then
    // expired, the bound canvas held no reference of its own.
    dd.FreeSurface(ref.lock().get());
    EXPECT_TRUE(ref.expired());
}

INSTANTIATE_TEST_SUITE_P(AllFormats, Canvas, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<PixelFormat>& info) {
                             return std::string(PixelFormatName(info.param));
                         });

} // namespace
