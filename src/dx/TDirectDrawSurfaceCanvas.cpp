// TCanvas: text over a surface through QPainter. 24- and 32-bit surfaces are painted in place
// through a QImage over their memory. 8-bit surfaces (and 16-bit ones: Qt 6.4 misplaces
// unsmoothed glyphs on RGB16 images) are painted into a transparent scratch picture whose
// touched pixels are composited into the surface's format when the canvas is given back.
#include "dx/TDirectDrawSurface.h"

#include "dx/TDirectDrawSurfacePixels.h"

#include "app/TApplication.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

using namespace pixel;
using namespace surface_pixels;

namespace {

// The layouts are designed at 96 pixels per inch; point sizes are meant at that density.
constexpr int kDotsPerMeter = 3780;

// Whether a surface is painted in place, through a QImage over its memory.
constexpr bool PaintsInPlace(PixelFormat f) { return f == PixelFormat::B8G8R8 || f == PixelFormat::X8R8G8B8; }

// Composites the premultiplied scratch pixels inside area over the surface and clears them.
template <PixelFormat F>
void CompositeScratch(QImage& scratch, const QRect& area, std::uint8_t* pixels, int pitch)
{
    using P = Px<F>;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* in = reinterpret_cast<QRgb*>(scratch.scanLine(y));
        std::uint8_t* row = pixels + std::ptrdiff_t(y) * pitch;
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = in[x];
            const std::uint32_t a = qAlpha(p);
            if (a == 0)
                continue;
            std::uint8_t* out = row + x * P::Bytes;
            const std::uint32_t under = P::ToRgb(P::Load(out));
            // Premultiplied: colour + beneath * (1 - alpha).
            auto channel = [&](std::uint32_t c, int shift) {
                return std::min<std::uint32_t>(255, c + Mix(0, (under >> shift) & 0xff, a)) << shift;
            };
            P::Store(out, P::FromRgb(channel(qRed(p), 16) | channel(qGreen(p), 8) | channel(qBlue(p), 0)));
            in[x] = 0;
        }
    }
}

// What drawing one string at one place wrote. Unsmoothed glyphs replace the pixels under them
// whatever they held and leave the rest alone, so from the second time on the same string at
// the same place is copied in, not shaped and rasterised again. Whether a drawing is like that
// is checked, not assumed: it is captured over a background of all 0 bytes and one of all 0xff
// bytes; every pixel must come out either equal on both (written) or as its background
// (untouched). Anything else (smoothed glyphs, a colour that blends, ink at the edge of the
// captured area, an area too large to keep) leaves the string to the painter every time.
struct TextStamp {
    struct Span {
        int y, x, count;    // surface pixels
        std::size_t bytes;  // where its pixel bytes begin in data
    };

    QString text;
    QPoint at;
    QColor color;
    std::uint64_t lastUse = 0;
    int seen = 0;
    bool captured = false;
    bool stampable = false;
    QRect dirty;   // the area the drawing marks dirty on a scratch picture
    QRect inkBox;  // around all spans
    std::vector<Span> spans;
    std::vector<std::uint8_t> data;
};

constexpr std::size_t kStamps = 8;
constexpr int kStampMargin = 4;  // pixels of room around the measured ink
constexpr std::int64_t kStampMaxPixels = 1 << 18;

} // namespace

struct TCanvas::Impl {
    // Kept across bindings so Qt keeps its paint engine for it; remade when the memory moves.
    QImage image;
    const std::uint8_t* wrapped = nullptr;
    QPainter painter;
    bool painterHasFont = false;

    QFont font;
    QString fontName;
    int fontPoints = 0;
    std::optional<QFontMetrics> metrics;

    QRect dirty;  // where the scratch picture may hold drawing

    std::vector<TextStamp> stamps;  // for the current font and picture
    std::uint64_t uses = 0;

    TextStamp& StampFor(const QString& text, QPoint at, const QColor& color);
    void Capture(TextStamp& stamp, const QFont& font, const QFontMetrics& fm) const;
    void Apply(const TextStamp& stamp);
};

TextStamp& TCanvas::Impl::StampFor(const QString& text, QPoint at, const QColor& color)
{
    ++uses;
    for (TextStamp& t : stamps)
        if (t.at == at && t.color == color && t.text == text) {
            t.lastUse = uses;
            t.seen = std::min(t.seen + 1, 2);
            return t;
        }
    if (stamps.size() < kStamps)
        stamps.emplace_back();
    TextStamp& t = *std::min_element(stamps.begin(), stamps.end(),
                                     [](const TextStamp& a, const TextStamp& b) { return a.lastUse < b.lastUse; });
    t = TextStamp{};
    t.text = text;
    t.at = at;
    t.color = color;
    t.lastUse = uses;
    t.seen = 1;
    return t;
}

void TCanvas::Impl::Capture(TextStamp& stamp, const QFont& font, const QFontMetrics& fm) const
{
    stamp.captured = true;
    const int x = stamp.at.x(), y = stamp.at.y();
    const QRect cell(x, y, fm.horizontalAdvance(stamp.text), fm.height());
    const QRect ink = fm.boundingRect(stamp.text).translated(x, y + fm.ascent());
    stamp.dirty = cell.united(ink).adjusted(-2, -2, 2, 2);
    const QRect area = cell.united(ink).adjusted(-kStampMargin, -kStampMargin, kStampMargin, kStampMargin);
    if (std::int64_t(area.width()) * area.height() > kStampMaxPixels)
        return;

    // Drawn as the canvas draws: same picture format and density, a fresh painter with the
    // font and pen, the same point shifted by whole pixels.
    QImage under[2];
    for (int i = 0; i < 2; ++i) {
        under[i] = QImage(area.size(), image.format());
        if (under[i].isNull())
            return;
        under[i].setDotsPerMeterX(image.dotsPerMeterX());
        under[i].setDotsPerMeterY(image.dotsPerMeterY());
        std::memset(under[i].bits(), i == 0 ? 0x00 : 0xff, std::size_t(under[i].sizeInBytes()));
        QPainter p;
        if (!p.begin(&under[i]))
            return;
        p.setFont(font);
        p.setPen(stamp.color);
        p.drawText(x - area.x(), y + fm.ascent() - area.y(), stamp.text);
        p.end();
    }
    ClearUpperVectorState();

    const int bpp = under[0].depth() / 8;
    for (int row = 0; row < area.height(); ++row) {
        const std::uint8_t* a = under[0].constScanLine(row);
        const std::uint8_t* b = under[1].constScanLine(row);
        int runStart = -1;
        auto endRun = [&](int end) {
            if (runStart < 0)
                return;
            stamp.spans.push_back({area.y() + row, area.x() + runStart, end - runStart, stamp.data.size()});
            stamp.inkBox |= QRect(area.x() + runStart, area.y() + row, end - runStart, 1);
            stamp.data.insert(stamp.data.end(), a + runStart * bpp, a + end * bpp);
            runStart = -1;
        };
        for (int col = 0; col < area.width(); ++col) {
            const std::uint8_t* pa = a + col * bpp;
            const std::uint8_t* pb = b + col * bpp;
            const bool written = std::memcmp(pa, pb, std::size_t(bpp)) == 0;
            if (written) {
                const bool edge = row == 0 || col == 0 || row == area.height() - 1 || col == area.width() - 1;
                if (edge) {
                    stamp.spans.clear();
                    stamp.data.clear();
                    stamp.inkBox = QRect();
                    return;
                }
                if (runStart < 0)
                    runStart = col;
                continue;
            }
            endRun(col);
            const bool untouched = std::all_of(pa, pa + bpp, [](std::uint8_t v) { return v == 0x00; })
                                   && std::all_of(pb, pb + bpp, [](std::uint8_t v) { return v == 0xff; });
            if (!untouched) {
                stamp.spans.clear();
                stamp.data.clear();
                stamp.inkBox = QRect();
                return;
            }
        }
        endRun(area.width());
    }
    stamp.stampable = true;
}

void TCanvas::Impl::Apply(const TextStamp& stamp)
{
    const int bpp = image.depth() / 8;
    const int w = image.width(), h = image.height();
    const std::ptrdiff_t pitch = image.bytesPerLine();
    // Through constBits: the picture must not detach from the surface's memory.
    std::uint8_t* const bits = const_cast<std::uint8_t*>(image.constBits());
    const std::uint8_t* const data = stamp.data.data();
    const bool inside = QRect(0, 0, w, h).contains(stamp.inkBox);
    for (const TextStamp::Span& sp : stamp.spans) {
        int x0 = sp.x, x1 = sp.x + sp.count;
        if (!inside) {
            if (sp.y < 0 || sp.y >= h)
                continue;
            x0 = std::max(x0, 0);
            x1 = std::min(x1, w);
            if (x0 >= x1)
                continue;
        }
        std::memcpy(bits + sp.y * pitch + std::ptrdiff_t(x0) * bpp, data + sp.bytes + std::size_t(x0 - sp.x) * bpp,
                    std::size_t(x1 - x0) * bpp);
    }
}

TCanvas::TCanvas(TDirectDrawSurface& surface) : surface_(surface), impl_(std::make_unique<Impl>()) {}

TCanvas::~TCanvas()
{
    Release();
}

bool TCanvas::Bind()
{
    TDirectDrawSurface& s = surface_;
    if (s.canvasBound_)
        return true;
    if (s.lost_ || s.width_ == 0 || s.height_ == 0 || s.locks_ > 0)
        return false;
    Impl& d = *impl_;
    const QSize size(s.width_, s.height_);
    if (PaintsInPlace(s.format_)) {
        if (d.wrapped != s.pixels_.data() || d.image.size() != size || d.image.bytesPerLine() != s.pitch_) {
            d.image = QImage(s.pixels_.data(), s.width_, s.height_, s.pitch_, ImageFormatOf(s.format_));
            d.wrapped = s.pixels_.data();
            d.stamps.clear();
        }
    } else if (d.image.size() != size) {
        d.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        d.image.fill(0);
        d.stamps.clear();
    }
    if (d.image.isNull())
        return false;
    d.image.setDotsPerMeterX(kDotsPerMeter);
    d.image.setDotsPerMeterY(kDotsPerMeter);
    if (!d.painter.begin(&d.image))
        return false;
    d.painterHasFont = false;
    d.dirty = QRect();
    s.canvasBound_ = true;
    return true;
}

void TCanvas::UpdateFont()
{
    Impl& d = *impl_;
    const int points = std::max(1, fontPoints_);
    if (d.metrics && d.fontName == fontName_ && d.fontPoints == points)
        return;
    d.font = QFont(TApplication::UnsmoothedFaces(fontName_));
    d.font.setPointSize(points);
    d.font.setStyleStrategy(QFont::NoAntialias);
    d.fontName = fontName_;
    d.fontPoints = points;
    d.metrics.emplace(d.font, &d.image);
    d.painterHasFont = false;
    d.stamps.clear();
}

void TCanvas::TextOut(int x, int y, const QString& text)
{
    if (text.isEmpty() || !Bind())
        return;
    UpdateFont();
    Impl& d = *impl_;
    if (!d.painterHasFont) {
        d.painter.setFont(d.font);
        d.painterHasFont = true;
    }
    const QFontMetrics& fm = *d.metrics;
    const bool inPlace = PaintsInPlace(surface_.format_);
    // Measuring lays the text out a second time: only done when the cell is needed.
    QRect cell;
    if (!brushClear_ || !inPlace)
        cell = QRect(x, y, fm.horizontalAdvance(text), fm.height());
    if (!brushClear_)
        d.painter.fillRect(cell, Qt::white);
    // A string drawn only once (a changing number) is never captured.
    TextStamp& stamp = d.StampFor(text, QPoint(x, y), fontColor_);
    if (stamp.seen >= 2 && !stamp.captured)
        d.Capture(stamp, d.font, fm);
    if (stamp.stampable) {
        d.Apply(stamp);
        if (!inPlace)
            d.dirty |= stamp.dirty;
        return;
    }
    d.painter.setPen(fontColor_);
    d.painter.drawText(x, y + fm.ascent(), text);
    if (!inPlace) {
        // Glyphs may overhang their cell a little.
        const QRect ink = fm.boundingRect(text).translated(x, y + fm.ascent());
        d.dirty |= cell.united(ink).adjusted(-2, -2, 2, 2);
    }
}

void TCanvas::Release()
{
    TDirectDrawSurface& s = surface_;
    if (!s.canvasBound_)
        return;
    Impl& d = *impl_;
    d.painter.end();
    ClearUpperVectorState();
    s.canvasBound_ = false;
    if (PaintsInPlace(s.format_))
        return;
    const QRect area = d.dirty & d.image.rect();
    WithFormat(s.format_, [&](auto f) { CompositeScratch<decltype(f)::value>(d.image, area, s.pixels_.data(), s.pitch_); });
    d.dirty = QRect();
}
