// Surfaces and their owner: ownership, sizing, locks, loss and restore, raw pixel values.
#include "dx/TDirectDraw.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>

namespace {

// Checks how surfaces behave apart from drawing and file loading. The owner creates and frees
// them, and callers hold handles that expire. SurfaceFormat gives each of its tests a fresh, still
// empty surface in each of these four formats; the size must be set before a surface can be
// locked. Pixel values are raw values of the surface's format throughout, made with PackPixel
// where a colour is meant.
const PixelFormat kFormats[] = {PixelFormat::Indexed8, PixelFormat::R5G6B5, PixelFormat::B8G8R8,
                                PixelFormat::X8R8G8B8};

std::string FormatName(const testing::TestParamInfo<PixelFormat>& info) { return PixelFormatName(info.param); }

TEST(DirectDraw, OwnsItsSurfacesAndOthersSeeThemExpire)
{
    TSurfaceRef first, second;
    {
        TDirectDraw dd(PixelFormat::R5G6B5);
        first = dd.CreateSurface();
        second = dd.CreateSurface();
        EXPECT_EQ(dd.SurfaceCount(), 2u);
        auto s = first.lock();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->Format(), PixelFormat::R5G6B5);
        EXPECT_EQ(s->Owner(), &dd);
        EXPECT_EQ(s->Width(), 0);
        EXPECT_EQ(s->Height(), 0);
        // The local shared pointer has to go first, or it would keep the surface alive and the
        // handle would not expire below.
        s.reset();

        // The temporary from lock() lives to the end of the statement, so the raw pointer stays
        // valid during the call.
        dd.FreeSurface(first.lock().get());
        EXPECT_TRUE(first.expired());
        EXPECT_FALSE(second.expired());
        EXPECT_EQ(dd.SurfaceCount(), 1u);
        // Freeing one surface leaves the other usable.
        ASSERT_TRUE(second.lock()->SetSize(4, 4));
    }
    // The owner went out of scope with the block and took its last surface along.
    EXPECT_TRUE(second.expired());
}

// The order of the members matters: dd is built before the surface it creates, and the test's
// shared pointer is released before dd is destroyed.
class SurfaceFormat : public testing::TestWithParam<PixelFormat> {
protected:
    TDirectDraw dd{GetParam()};
    std::shared_ptr<TDirectDrawSurface> s = dd.CreateSurface().lock();
};

TEST_P(SurfaceFormat, SetSizeRefusesImpossibleSizesAndKeepsTheOldOne)
{
    ASSERT_TRUE(s->SetSize(3, 2));
    struct Bad {
        int w, h;
    };
    const int max = TDirectDrawSurface::MaxSurfaceDimension;
    // Zero, negative and one-too-many on each axis; in the last pair each side is allowed, but not
    // the two together.
    for (Bad bad : {Bad{0, 1}, Bad{1, 0}, Bad{-1, 5}, Bad{5, -1}, Bad{max + 1, 1}, Bad{1, max + 1},
                    Bad{max, max}}) {
        // A refused size changes nothing, in contrast to a failed AssignImage, which empties the
        // surface.
        EXPECT_FALSE(s->SetSize(bad.w, bad.h)) << bad.w << " x " << bad.h;
        EXPECT_EQ(s->Width(), 3);
        EXPECT_EQ(s->Height(), 2);
    }
    // The byte total is a limit of its own, below the per-axis ones.
    EXPECT_FALSE(TDirectDrawSurface::CanMake(max, max, GetParam()));
    // The limit itself is still allowed; only max + 1 is refused.
    EXPECT_TRUE(TDirectDrawSurface::CanMake(max, 1, GetParam()));
    EXPECT_TRUE(TDirectDrawSurface::CanMake(1920, 1080, GetParam()));
}

TEST_P(SurfaceFormat, SetSizeClearsToZeroWithAlignedRows)
{
    ASSERT_TRUE(s->SetSize(5, 3));
    // Fills with something other than zero, so the zeros found after the next SetSize come from
    // that call.
    s->Fill(0x1234);
    ASSERT_TRUE(s->SetSize(7, 4));
    EXPECT_EQ(s->Pitch() % 4, 0);
    EXPECT_GE(s->Pitch(), 7 * BytesPerPixel(GetParam()));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(s->Pixels(x, y), 0u);
}

TEST_P(SurfaceFormat, LocksAreCountedAndRefusedWhileEmptyOrLost)
{
    RenderTarget t;
    EXPECT_FALSE(s->Lock(t)) << "empty surface";
    ASSERT_TRUE(s->SetSize(6, 5));

    ASSERT_TRUE(s->Lock(t));
    EXPECT_EQ(t.width, 6);
    EXPECT_EQ(t.height, 5);
    EXPECT_EQ(t.pitch, s->Pitch());
    EXPECT_EQ(t.format, GetParam());
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(t.pixels), s->Bits());
    RenderTarget again;
    // A second lock on the same surface succeeds, and two unlocks are then needed before the size
    // may change.
    ASSERT_TRUE(s->Lock(again));
    EXPECT_FALSE(s->SetSize(2, 2)) << "memory handed out must not move";
    s->Unlock();
    EXPECT_TRUE(s->IsLocked());
    s->Unlock();
    EXPECT_FALSE(s->IsLocked());
    s->Unlock();  // an extra unlock does not underflow
    EXPECT_FALSE(s->IsLocked());
    // Shows that the count is back at exactly zero after the extra unlock, since a surface still
    // counted as locked refuses a new size.
    EXPECT_TRUE(s->SetSize(2, 2));

    s->MarkLost();
    EXPECT_FALSE(s->Lock(t));
    // The refused lock must not be counted, or the surface would stay locked with nobody to unlock
    // it.
    EXPECT_FALSE(s->IsLocked());
}

TEST_P(SurfaceFormat, RestoreClearsALostSurfaceOnly)
{
    ASSERT_TRUE(s->SetSize(4, 3));
    s->Fill(0x55);
    // Succeeds even though there is nothing to restore.
    ASSERT_TRUE(s->Restore());
    EXPECT_EQ(s->Pixels(3, 2), 0x55u) << "restoring a surface that is not lost changes nothing";

    s->MarkLost();
    EXPECT_EQ(s->Pixels(1, 1), 0u) << "a lost surface cannot be read";
    s->Fill(0x66);  // ignored while lost
    // Brings back a usable surface but not its contents: neither the earlier 0x55 nor the 0x66
    // written while lost shows up below.
    ASSERT_TRUE(s->Restore());
    EXPECT_FALSE(s->IsLost());
    RenderTarget t;
    ASSERT_TRUE(s->Lock(t));
    s->Unlock();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(s->Pixels(x, y), 0u);
}

TEST_P(SurfaceFormat, FillAndPixelsUseRawValues)
{
    ASSERT_TRUE(s->SetSize(5, 4));
    const std::uint32_t raw = PackPixel(GetParam(), {200, 100, 50});
    s->Fill(raw);
    // Taken once and used again after SetPixel below, which works because the target refers to the
    // surface's own memory and not to a copy.
    const RenderTarget t = s->Target();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(s->Pixels(x, y), raw);
            EXPECT_EQ(t.Read(x, y), raw);
        }
    s->SetPixel(2, 3, PackPixel(GetParam(), {0, 0, 255}));
    EXPECT_EQ(t.Read(2, 3), PackPixel(GetParam(), {0, 0, 255}));
    // Reading outside gives 0 instead of failing. Columns run from 0 to 4 and rows from 0 to 3, so
    // 5 and 4 are the first values past the edge.
    EXPECT_EQ(s->Pixels(-1, 0), 0u);
    EXPECT_EQ(s->Pixels(5, 0), 0u);
    EXPECT_EQ(s->Pixels(0, 4), 0u);
    s->SetPixel(5, 0, 1);  // outside: ignored
    s->SetPixel(-1, -1, 1);
}

TEST_P(SurfaceFormat, ImagesGoInAndOutThroughTheFormat)
{
    QImage in(4, 3, QImage::Format_RGB32);
    const Rgb8 colours[] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0},
                            {0, 0, 255}, {12, 200, 99}, {130, 130, 130}, {1, 2, 3}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            // Twelve pixels cycle through eight colours: the first two rows show them all and the
            // third repeats the first.
            const Rgb8 c = colours[(x + y * 4) % 8];
            in.setPixel(x, y, qRgb(c.r, c.g, c.b));
        }
    ASSERT_TRUE(s->AssignImage(in));
    ASSERT_EQ(s->Width(), 4);
    ASSERT_EQ(s->Height(), 3);
    const QImage out = s->ToImage();
    ASSERT_EQ(out.format(), QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const Rgb8 c = colours[(x + y * 4) % 8];
            const std::uint32_t raw = PackPixel(GetParam(), c);
            EXPECT_EQ(s->Pixels(x, y), raw) << x << "," << y;
            // Formats with fewer bits lose detail, so the image coming out is compared with the
            // colour after packing and unpacking, not with the one that went in.
            const Rgb8 back = UnpackPixel(GetParam(), raw);
            EXPECT_EQ(out.pixel(x, y), qRgb(back.r, back.g, back.b)) << x << "," << y;
        }
    // The view reads the surface's own memory as Qt's format of the same layout.
    const QImage view = s->View();
    // Equal addresses prove that the view copies nothing. It is therefore read only before the
    // next call, which empties the surface.
    EXPECT_EQ(view.constBits(), s->Bits());
    EXPECT_EQ(view.depth(), BitsPerPixel(GetParam()));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(view.pixel(x, y), out.pixel(x, y)) << x << "," << y;

    // A null image is refused and also clears the surface, so the old picture does not remain.
    EXPECT_FALSE(s->AssignImage(QImage()));
    EXPECT_EQ(s->Width(), 0);
    EXPECT_TRUE(s->ToImage().isNull());
}

TEST(Surface, TheXByteIsNotPartOfAPixelValue)
{
    TDirectDraw dd(PixelFormat::X8R8G8B8);
    auto s = dd.CreateSurface().lock();
    ASSERT_TRUE(s->SetSize(2, 1));
    // The top byte, 0xab, must be gone when the pixel is read back, and the image shows an opaque
    // 0xff in its place.
    s->SetPixel(0, 0, 0xab123456);
    EXPECT_EQ(s->Pixels(0, 0), 0x123456u);
    EXPECT_EQ(s->ToImage().pixel(0, 0), 0xff123456u);
}

TEST(Surface, CopyToImageReusesAKeptImageOfTheSameSize)
{
    TDirectDraw dd(PixelFormat::R5G6B5);
    auto s = dd.CreateSurface().lock();
    ASSERT_TRUE(s->SetSize(3, 2));
    QImage kept;
    ASSERT_TRUE(s->CopyToImage(kept));
    // Read through constBits, because the non-const access could make QImage detach and move its
    // data.
    const uchar* memory = kept.constBits();
    // All sixteen bits set is white in this format, which gives the second copy something new to
    // bring over.
    s->SetPixel(2, 1, 0xffff);
    ASSERT_TRUE(s->CopyToImage(kept));
    // Same size, same memory: the second copy wrote into the image already there.
    EXPECT_EQ(kept.constBits(), memory);
    EXPECT_EQ(kept.pixel(2, 1), 0xffffffffu);
    EXPECT_EQ(kept.pixel(1, 1), 0xff000000u);

    // With another size the kept image no longer fits and must take on the new one.
    ASSERT_TRUE(s->SetSize(5, 4));
    ASSERT_TRUE(s->CopyToImage(kept));
    EXPECT_EQ(kept.size(), QSize(5, 4));
    TDirectDraw other(PixelFormat::X8R8G8B8);
    EXPECT_FALSE(other.CreateSurface().lock()->CopyToImage(kept)) << "an empty surface";
    // A failed copy clears the image, so a caller cannot go on showing the previous frame by
    // mistake.
    EXPECT_TRUE(kept.isNull());
}

// Runs each SurfaceFormat test once per format, with the format's name as suffix.
INSTANTIATE_TEST_SUITE_P(AllFormats, SurfaceFormat, testing::ValuesIn(kFormats), FormatName);

} // namespace
