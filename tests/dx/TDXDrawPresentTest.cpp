#include "app/TApplication.h"
#include "dx/TDXDraw.h"
#include "dx/TDXDrawPresent.h"
#include "dx/TDirectDraw.h"
#include "dx/TDirectDrawSurface.h"
#include "support/QtEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <random>
#include <utility>

MORVATH_QT_TEST_ENVIRONMENT;

namespace {

const PixelFormat kFormats[] = {PixelFormat::Indexed8, PixelFormat::R5G6B5, PixelFormat::B8G8R8,
                                PixelFormat::X8R8G8B8};

// A back buffer of random raw pixels: every bit of every channel takes part.
struct Frame {
    TDirectDraw ddraw;
    TDirectDrawSurface* surface = nullptr;
    Frame(PixelFormat f, int w, int h, unsigned seed = 1) : ddraw(f)
    {
        surface = ddraw.CreateSurface().lock().get();
        EXPECT_TRUE(surface->SetSize(w, h));
        std::mt19937 random(seed);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                surface->SetPixel(x, y, std::uint32_t(random()));
    }
    present::Source Source() const
    {
        return {surface->Bits(), surface->Width(), surface->Height(), surface->Pitch(), surface->Format()};
    }
};

present::Dest DestOf(QImage& image, bool ignoresAlpha = false)
{
    return {image.bits(), image.width(), image.height(), image.bytesPerLine(), ignoresAlpha};
}

// Qt's conversion and scaling of the same memory, as the display painted it before: the view
// QImage over the back buffer drawn into an RGB32 image by QPainter, scaled without smoothing.
QImage QtReference(TDirectDrawSurface& s, QSize to)
{
    QImage out(to, QImage::Format_RGB32);
    out.fill(0);
    QPainter p(&out);
    p.drawImage(out.rect(), s.View());
    return out;
}

} // namespace

// Unscaled, every format converts exactly as Qt converts it (with opaque alpha), over every
// 8- and 16-bit value and random 24- and 32-bit ones.
TEST(PresentTest, ConversionMatchesQtExactly)
{
    for (PixelFormat f : kFormats) {
        SCOPED_TRACE(int(f));
            Frame frame(f, 256, 257);
        if (f == PixelFormat::R5G6B5)
            for (int v = 0; v < 65536; ++v)
                frame.surface->SetPixel(v % 256, v / 256, std::uint32_t(v));
        if (f == PixelFormat::Indexed8)
            for (int v = 0; v < 256; ++v)
                frame.surface->SetPixel(v, 0, std::uint32_t(v));
        QImage out(256, 257, QImage::Format_ARGB32);
        out.fill(0);
        present::Draw(frame.Source(), DestOf(out), out.rect(), out.rect());
        const QImage ref = QtReference(*frame.surface, out.size());
        int wrong = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x)
                wrong += out.pixel(x, y) != (0xff000000u | ref.pixel(x, y));
        EXPECT_EQ(wrong, 0);
    }
}

// Scaled, each destination pixel takes the source pixel under its centre. Qt's scaled draw
// steps through the source in 16.16 fixed point with a step truncated toward zero, so where a
// centre falls exactly on the edge between two source pixels its pick is the one before: the
// comparison allows exactly that, on those rows and columns only.
TEST(PresentTest, ScalingMatchesQtExceptOnSourcePixelEdges)
{
    const struct {
        QSize source, to;
    } cases[] = {{{640, 480}, {800, 600}}, {{640, 400}, {800, 500}}, {{320, 240}, {1920, 1440}},
                 {{37, 23}, {101, 59}},    {{200, 150}, {130, 97}}};
    // Whether destination pixel i of n has its centre on an edge of a source s long.
    auto onEdge = [](int i, int n, int s) { return (2 * std::int64_t(i) + 1) * s % (2 * std::int64_t(n)) == 0; };
    for (PixelFormat f : kFormats)
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << int(f) << " " << c.to.width() << "x" << c.to.height());
            Frame frame(f, c.source.width(), c.source.height(), 3);
            QImage out(c.to, QImage::Format_RGB32);
            present::Draw(frame.Source(), DestOf(out), out.rect(), out.rect());
            const QImage ref = QtReference(*frame.surface, c.to);
            const QImage src = frame.surface->ToImage();
            int onEdges = 0, wrong = 0;
            for (int y = 0; y < c.to.height(); ++y)
                for (int x = 0; x < c.to.width(); ++x) {
                    const int sx = present::SampleAt(x, c.to.width(), c.source.width());
                    const int sy = present::SampleAt(y, c.to.height(), c.source.height());
                    const QRgb ours = out.pixel(x, y), theirs = ref.pixel(x, y);
                    if (ours != src.pixel(sx, sy)) {
                        ++wrong;
                        continue;
                    }
                    if (ours == theirs)
                        continue;
                    const int ex = onEdge(x, c.to.width(), c.source.width()) ? 1 : 0;
                    const int ey = onEdge(y, c.to.height(), c.source.height()) ? 1 : 0;
                    const bool before = (ex && theirs == src.pixel(sx - 1, sy)) || (ey && theirs == src.pixel(sx, sy - 1)) ||
                                        (ex && ey && theirs == src.pixel(sx - 1, sy - 1));
                    (before ? onEdges : wrong)++;
                }
            EXPECT_EQ(wrong, 0) << onEdges << " on edges";
        }
}

// Only the clipped part of the target rectangle inside the destination is written; a target
// partly off the destination still samples as if whole.
TEST(PresentTest, WritesOnlyInsideTheClipAndTheDestination)
{
    Frame frame(PixelFormat::R5G6B5, 40, 30, 5);
    const QImage src = frame.surface->ToImage();
    const struct {
        QRect to, clip;
    } cases[] = {{{10, 5, 80, 60}, {0, 0, 100, 80}},
                 {{10, 5, 80, 60}, {30, 20, 7, 9}},
                 {{-20, -10, 80, 60}, {0, 0, 100, 80}},
                 {{50, 40, 80, 60}, {-5, -5, 200, 200}},
                 {{10, 5, 40, 30}, {15, 0, 3, 80}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.to.x() << "," << c.to.y() << " " << c.clip.width());
        QImage out(100, 80, QImage::Format_ARGB32);
        out.fill(0x12345678u);
        present::Draw(frame.Source(), DestOf(out), c.to, c.clip);
        const QRect written = c.to & c.clip & out.rect();
        int wrong = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                QRgb want = 0x12345678u;
                if (written.contains(x, y))
                    want = 0xff000000u | src.pixel(present::SampleAt(x - c.to.x(), c.to.width(), 40),
                                                   present::SampleAt(y - c.to.y(), c.to.height(), 30));
                wrong += out.pixel(x, y) != want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Unscaled rows of any length from any column, in every format, convert pixel by pixel as the
// surface reads its pixels: the vector steps' tails and unaligned starts and ends.
TEST(PresentTest, RowsOfAnyLengthFromAnyColumnConvertEachPixel)
{
    for (PixelFormat f : kFormats) {
        Frame frame(f, 83, 4, 9);
        for (int x = 0; x < 83; ++x)  // every palette index at more than one column
            frame.surface->SetPixel(x, 1, std::uint32_t(x * 3 + 1));
        const QImage src = frame.surface->ToImage();
        for (int left = 0; left < 18; ++left)
            for (int width : {1, 7, 15, 16, 17, 31, 33, 48, 65}) {
                SCOPED_TRACE(testing::Message() << int(f) << ": columns " << left << " + " << width);
                const QRect to(5, 2, 83, 4), clip(to.x() + left, 0, width, 10);
                QImage out(100, 8, QImage::Format_ARGB32);
                out.fill(0x12345678u);
                present::Draw(frame.Source(), DestOf(out), to, clip);
                const QRect written = to & clip;
                int wrong = 0;
                for (int y = 0; y < out.height(); ++y)
                    for (int x = 0; x < out.width(); ++x)
                        wrong += out.pixel(x, y) != (written.contains(x, y)
                                                         ? 0xff000000u | src.pixel(x - to.x(), y - to.y())
                                                         : 0x12345678u);
                ASSERT_EQ(wrong, 0);
            }
    }
}

// 32-bit pixels keep their X byte only where the destination ignores it; elsewhere they are
// made opaque, so a window with an alpha channel never shows the frame see-through. Small and
// window-sized frames (the latter copied past the caches), unscaled and scaled.
TEST(PresentTest, ThirtyTwoBitsAreOpaqueUnlessTheTopByteIsIgnored)
{
    const struct {
        QSize frame, shown;
    } cases[] = {{{33, 7}, {33, 7}}, {{1920, 1080}, {1920, 1080}}, {{33, 7}, {50, 11}}, {{1280, 720}, {1920, 1080}}};
    for (const auto& c : cases) {
        Frame frame(PixelFormat::X8R8G8B8, c.frame.width(), c.frame.height(), 9);
        RenderTarget t = frame.surface->Target();
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x)
                t.Row(y)[4 * x + 3] = std::byte(x & 0x7f);  // an X byte that is not 0xff
        for (bool ignores : {false, true}) {
            QImage out(c.shown, ignores ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
            present::Draw(frame.Source(), DestOf(out, ignores), out.rect(), out.rect());
            int wrong = 0;
            for (int y = 0; y < out.height(); ++y) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(out.constScanLine(y));
                const auto* in = reinterpret_cast<const std::uint32_t*>(
                    t.Row(present::SampleAt(y, out.height(), t.height)));
                for (int x = 0; x < out.width(); ++x) {
                    const std::uint32_t v = in[present::SampleAt(x, out.width(), t.width)];
                    wrong += row[x] != (ignores ? v : (v | 0xff000000u));
                }
            }
            EXPECT_EQ(wrong, 0) << ignores << " " << c.shown.width();
        }
    }
}

// A large area drawn in bands by several threads gives the pixels one thread gives, scaled or
// not, with a clip that cuts the bands unevenly.
TEST(PresentTest, BandsOnAnyThreadCountDrawTheSamePixels)
{
    const struct {
        PixelFormat format;
        QSize source;
        QRect to, clip;
    } cases[] = {{PixelFormat::X8R8G8B8, {1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
                 {PixelFormat::X8R8G8B8, {1920, 1080}, {0, 0, 1920, 1080}, {3, 7, 1900, 1001}},
                 {PixelFormat::R5G6B5, {640, 480}, {240, 0, 1440, 1080}, {0, 0, 1920, 1080}},
                 {PixelFormat::Indexed8, {640, 400}, {0, 60, 1920, 1200}, {0, 0, 1920, 1200}}};
    for (const auto& c : cases) {
        Frame frame(c.format, c.source.width(), c.source.height(), 11);
        QImage one(1920, 1320, QImage::Format_RGB32);
        one.fill(0);
        present::Draw(frame.Source(), DestOf(one, true), c.to, c.clip);
        for (int threads : {1, 2, 3, 8}) {
            QImage banded(one.size(), QImage::Format_RGB32);
            banded.fill(0);
            present::DrawInBands(frame.Source(), DestOf(banded, true), c.to, c.clip, threads);
            EXPECT_TRUE(banded == one) << threads << " threads, format " << int(c.format);
        }
    }
}

// A buffer nothing reads back takes a large frame written past the caches: the same pixels, at
// every depth, scaled or not, from a clip that starts off any 16-byte boundary, in bands too.
TEST(PresentTest, WrittenPastTheCachesTheSamePixels)
{
    const struct {
        QSize source;
        QRect to, clip;
    } cases[] = {{{1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
                 {{1920, 1080}, {0, 0, 1920, 1080}, {3, 7, 1901, 1001}},
                 {{640, 480}, {240, 0, 1440, 1080}, {0, 0, 1920, 1080}},
                 {{800, 600}, {241, 1, 1437, 1077}, {5, 0, 1911, 1080}}};
    for (PixelFormat format : kFormats)
        for (const auto& c : cases) {
            Frame frame(format, c.source.width(), c.source.height(), 5);
            QImage cached(1920, 1080, QImage::Format_RGB32), past(1920, 1080, QImage::Format_RGB32);
            cached.fill(0x123456);
            past.fill(0x123456);
            present::Draw(frame.Source(), DestOf(cached, true), c.to, c.clip);
            present::Dest dest = DestOf(past, true);
            dest.writeOnly = true;
            present::Draw(frame.Source(), dest, c.to, c.clip);
            EXPECT_TRUE(past == cached) << "format " << int(format) << ", to " << c.to.width() << "x" << c.to.height();
            past.fill(0x123456);
            present::DrawInBands(frame.Source(), dest, c.to, c.clip, 3);
            EXPECT_TRUE(past == cached) << "in bands, format " << int(format) << ", to " << c.to.width() << "x" << c.to.height();
        }
}

namespace {

// A main window whose only content is a display component, as the demo lays it out, with a
// panel above it that full screen hides.
class PresentPaintTest : public ::testing::Test {
protected:
    std::unique_ptr<QWidget> form;
    TDXDraw* draw = nullptr;

    void SetUp() override
    {
        form = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(form.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* panel = new QWidget(form.get());
        panel->setFixedHeight(20);
        layout->addWidget(panel);
        draw = new TDXDraw(form.get());
        layout->addWidget(draw);
        form->resize(170, 130);
        draw->SetOptions({doAllowReboot, doCenter, doFlip, do3D, doRetainedMode, doZBuffer, doRGB, doDither});
        Application().SetActiveOverride(true);
    }
    void TearDown() override
    {
        form.reset();
        TDXDraw::DriverLookup = nullptr;
        Application().SetActiveOverride(std::nullopt);
    }
    void ShowAndSettle()
    {
        form->show();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        // A display server maps the window and changes its size some time later.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        if (draw->FullScreen()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return draw->size() == draw->screen()->size(); }));
        }
    }
    // A frame of random pixels, flipped and painted into the window at once.
    void PresentRandomFrame(unsigned seed)
    {
        std::mt19937 random(seed);
        for (int y = 0; y < draw->Surface->Height(); ++y)
            for (int x = 0; x < draw->Surface->Width(); ++x)
                draw->Surface->SetPixel(x, y, std::uint32_t(random()));
        draw->Flip();
        draw->repaint();
    }
    // What the window system holds for the display area: the window's image as flushed (the
    // offscreen platform keeps it; a real display server is asked for its pixels).
    QImage Shown() const
    {
        QWidget* top = draw->window();
        const QPoint at = draw->mapTo(top, QPoint(0, 0));
        return top->screen()->grabWindow(top->winId(), at.x(), at.y(), draw->width(), draw->height()).toImage();
    }
    // The back buffer as the area should show it: centred (windowed) or scaled into `to` with
    // black around it (full screen), each shown pixel the back buffer's pixel under its centre.
    QImage Expected(QRect to, QColor around) const
    {
        const QImage frame = draw->Surface->ToImage();
        QImage want(draw->size(), QImage::Format_RGB32);
        want.fill(around);
        for (int y = std::max(to.top(), 0); y <= std::min(to.bottom(), want.height() - 1); ++y)
            for (int x = std::max(to.left(), 0); x <= std::min(to.right(), want.width() - 1); ++x)
                want.setPixel(x, y, frame.pixel(present::SampleAt(x - to.left(), to.width(), frame.width()),
                                                present::SampleAt(y - to.top(), to.height(), frame.height())));
        return want;
    }
};

// The area drawn by a painter that scales by two (as on a screen of twice the density): the
// frame cannot be written in place, so it is drawn as an image of the size shown, which Qt then
// doubles. Returns that and the expectation doubled.
std::pair<QImage, QImage> RenderedAtTwice(TDXDraw& draw, const QImage& want)
{
    QImage doubled(draw.size() * 2, QImage::Format_RGB32);
    doubled.fill(Qt::red);
    {
        QPainter p(&doubled);
        p.scale(2, 2);
        draw.render(&p);
    }
    QImage wantDoubled(doubled.size(), QImage::Format_RGB32);
    for (int y = 0; y < doubled.height(); ++y)
        for (int x = 0; x < doubled.width(); ++x)
            wantDoubled.setPixel(x, y, want.pixel(x / 2, y / 2));
    return {doubled, wantDoubled};
}

int CountDifferences(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += (a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff);
    return n;
}

} // namespace

// Windowed, the area shows the 32-bit back buffer itself, pixel for pixel: as the window holds it
// after a real paint, through a grab (a pixmap of its own) and through a scaling painter.
TEST_F(PresentPaintTest, WindowedAreaShowsTheBackBuffer)
{
    ShowAndSettle();
    ASSERT_TRUE(draw->Initialized());
    ASSERT_EQ(draw->Surface->Format(), PixelFormat::X8R8G8B8);
    ASSERT_EQ(draw->Surface->Width(), draw->width());
    for (unsigned seed : {1u, 2u}) {
        PresentRandomFrame(seed);
        const QImage want = Expected(QRect(QPoint(0, 0), draw->size()), Qt::black);
        EXPECT_EQ(CountDifferences(Shown(), want), 0) << seed;
        EXPECT_EQ(CountDifferences(draw->grab().toImage(), want), 0) << seed;
    }
    const auto [doubled, wantDoubled] = RenderedAtTwice(*draw, Expected(QRect(QPoint(0, 0), draw->size()), Qt::black));
    EXPECT_EQ(CountDifferences(doubled, wantDoubled), 0);

    // A smaller back buffer is centred in the window's own colour.
    draw->AutoSize = false;
    draw->SetSurfaceSize(101, 51);
    PresentRandomFrame(3);
    const QRect to((draw->width() - 101) / 2, (draw->height() - 51) / 2, 101, 51);
    const QImage want = Expected(to, draw->palette().window().color());
    EXPECT_EQ(CountDifferences(Shown(), want), 0);
    EXPECT_EQ(CountDifferences(draw->grab().toImage(), want), 0);
}

// Full screen shows the back buffer of every depth scaled with its aspect kept between black
// bars, as the window holds it after a real paint, through a grab and through a scaling painter.
TEST_F(PresentPaintTest, FullScreenShowsTheBackBufferBetweenBlackBarsAtEveryDepth)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    // A mode of another shape than the screen, so there are bars.
    const QSize mode = screen->size().width() * 10 > screen->size().height() * 16 ? QSize(640, 480) : QSize(640, 360);
    for (int bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        TearDown();
        SetUp();
        TDXDraw::DriverLookup = [&](const std::optional<TGUID>&) {
            return TDXDraw::DriverInfo{{{mode.width(), mode.height(), bits}}, screen};
        };
        draw->Display.SetWidth(mode.width());
        draw->Display.SetHeight(mode.height());
        draw->Display.SetBitCount(bits);
        draw->SetOptions(draw->Options().With(doFullScreen));
        ShowAndSettle();
        ASSERT_TRUE(draw->Initialized());
        ASSERT_TRUE(draw->FullScreen());
        ASSERT_EQ(draw->size(), screen->size());
        ASSERT_EQ(BitsPerPixel(draw->Surface->Format()), bits);
        PresentRandomFrame(unsigned(bits));
        const QRect to = TDXDraw::FitRect(mode, draw->size());
        ASSERT_NE(to.size(), draw->size());
        const QImage want = Expected(to, Qt::black);
        EXPECT_EQ(CountDifferences(Shown(), want), 0);
        EXPECT_EQ(CountDifferences(draw->grab().toImage(), want), 0);
        const auto [doubled, wantDoubled] = RenderedAtTwice(*draw, want);
        EXPECT_EQ(CountDifferences(doubled, wantDoubled), 0);
    }
}
