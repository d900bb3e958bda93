// TCanvas: text over a surface through QPainter. RGB surfaces are painted in place through a
// QImage over their memory; an 8-bit surface is painted into a transparent scratch picture
// whose touched pixels are mapped to the palette when the canvas is given back.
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

QImage::Format QtFormat(PixelFormat f)
{
    switch (f) {
    case PixelFormat::R5G6B5: return QImage::Format_RGB16;
    case PixelFormat::B8G8R8: return QImage::Format_BGR888;
    case PixelFormat::X8R8G8B8: return QImage::Format_RGB32;
    case PixelFormat::Indexed8: break;
    }
    return QImage::Format_ARGB32_Premultiplied;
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

    QRect dirty;  // 8-bit surfaces: where the scratch picture may hold drawing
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
    if (s.format_ == PixelFormat::Indexed8) {
        if (d.image.size() != size || d.wrapped != nullptr) {
            d.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
            d.image.fill(0);
            d.wrapped = nullptr;
        }
    } else if (d.wrapped != s.pixels_.data() || d.image.size() != size
               || d.image.bytesPerLine() != s.pitch_) {
        d.image = QImage(s.pixels_.data(), s.width_, s.height_, s.pitch_, QtFormat(s.format_));
        d.wrapped = s.pixels_.data();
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
    const QRect cell(x, y, fm.horizontalAdvance(text), fm.height());
    if (!brushClear_)
        d.painter.fillRect(cell, Qt::white);
    d.painter.setPen(fontColor_);
    d.painter.drawText(x, y + fm.ascent(), text);
    if (surface_.format_ == PixelFormat::Indexed8) {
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
    s.canvasBound_ = false;
    if (s.format_ != PixelFormat::Indexed8)
        return;

    // Composite the drawing over the palette colours beneath, then leave the scratch clear.
    const QRect area = d.dirty & d.image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* scratch = reinterpret_cast<QRgb*>(d.image.scanLine(y));
        std::uint8_t* out = s.pixels_.data() + std::ptrdiff_t(y) * s.pitch_;
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = scratch[x];
            const std::uint32_t a = qAlpha(p);
            if (a == 0)
                continue;
            const std::uint32_t under = PaletteRgb()[out[x]];
            // Premultiplied: colour + beneath * (1 - alpha).
            auto channel = [&](std::uint32_t c, int shift) {
                return std::min<std::uint32_t>(255, c + Mix(0, (under >> shift) & 0xff, a));
            };
            out[x] = NearestPaletteIndex(std::uint8_t(channel(qRed(p), 16)), std::uint8_t(channel(qGreen(p), 8)),
                                         std::uint8_t(channel(qBlue(p), 0)));
            scratch[x] = 0;
        }
    }
    d.dirty = QRect();
}
