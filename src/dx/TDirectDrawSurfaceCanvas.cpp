// TCanvas: text over a surface through QPainter. 24- and 32-bit surfaces are painted in place
// through a QImage over their memory. 8-bit surfaces (and 16-bit ones: Qt 6.4 misplaces
// unsmoothed glyphs on RGB16 images) are painted into a transparent scratch picture whose
// touched pixels are composited into the surface's format when the canvas is given back.
#include "dx/TDirectDrawSurface.h"

#include "dx/TDirectDrawSurfacePixels.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <optional>

using namespace surface_pixels;

namespace {

// The layouts are designed at 96 pixels per inch; point sizes are meant at that density.
constexpr int kDotsPerMeter = 3780;

// The format a surface is painted in place as, if it is.
std::optional<QImage::Format> InPlaceFormat(PixelFormat f)
{
    switch (f) {
    case PixelFormat::B8G8R8: return QImage::Format_BGR888;
    case PixelFormat::X8R8G8B8: return QImage::Format_RGB32;
    case PixelFormat::Indexed8:
    case PixelFormat::R5G6B5: break;
    }
    return std::nullopt;
}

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
};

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
    if (const auto inPlace = InPlaceFormat(s.format_)) {
        if (d.wrapped != s.pixels_.data() || d.image.size() != size || d.image.bytesPerLine() != s.pitch_) {
            d.image = QImage(s.pixels_.data(), s.width_, s.height_, s.pitch_, *inPlace);
            d.wrapped = s.pixels_.data();
        }
    } else if (d.image.size() != size) {
        d.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        d.image.fill(0);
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
    d.font = QFont(fontName_);
    d.font.setPointSize(points);
    d.font.setStyleStrategy(QFont::NoAntialias);
    d.fontName = fontName_;
    d.fontPoints = points;
    d.metrics.emplace(d.font, &d.image);
    d.painterHasFont = false;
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
    const bool inPlace = InPlaceFormat(surface_.format_).has_value();
    // Measuring lays the text out a second time: only done when the cell is needed.
    QRect cell;
    if (!brushClear_ || !inPlace)
        cell = QRect(x, y, fm.horizontalAdvance(text), fm.height());
    if (!brushClear_)
        d.painter.fillRect(cell, Qt::white);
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
    if (InPlaceFormat(s.format_))
        return;
    const QRect area = d.dirty & d.image.rect();
    WithFormat(s.format_, [&](auto f) { CompositeScratch<decltype(f)::value>(d.image, area, s.pixels_.data(), s.pitch_); });
    d.dirty = QRect();
}
