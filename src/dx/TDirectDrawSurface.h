// Off-screen surfaces in an explicit pixel format: the back buffer, the overlays.
#pragma once

#include "app/Types.h"
#include "retained/pixels/PixelFormat.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QIODevice;
class TDirectDraw;
class TDirectDrawSurface;

// The QImage format whose memory layout is the surface format's (8 bits: indices, with the
// display palette as colour table).
QImage::Format ImageFormatOf(PixelFormat f);

// Text drawing over a surface, bound to it on first use and given back by Release.
class TCanvas {
public:
    explicit TCanvas(TDirectDrawSurface& surface);
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    void SetBrushClear(bool clear) { brushClear_ = clear; }
    void SetFontColor(QColor color) { fontColor_ = color; }
    void SetFontSize(int points) { fontPoints_ = points; }
    void SetFontName(const QString& name) { fontName_ = name; }
    // y is the top of the text cell. Glyphs are drawn unsmoothed, as on a bitmap font.
    void TextOut(int x, int y, const QString& text);
    // Gives the surface back: pending drawing lands in its pixels.
    void Release();

private:
    struct Impl;
    // Begins painting over the surface's memory; false while it is lost, empty or locked.
    bool Bind();
    void UpdateFont();

    TDirectDrawSurface& surface_;
    bool brushClear_ = false;
    QColor fontColor_ = Qt::black;
    int fontPoints_ = 8;
    QString fontName_ = QStringLiteral("MS Sans Serif");
    std::unique_ptr<Impl> impl_;
};

class TDirectDrawSurface {
public:
    // Made by TDirectDraw::CreateSurface: empty (0 x 0) in the DirectDraw object's format.
    TDirectDrawSurface(TDirectDraw* owner, PixelFormat format);
    ~TDirectDrawSurface();
    TDirectDrawSurface(const TDirectDrawSurface&) = delete;
    TDirectDrawSurface& operator=(const TDirectDrawSurface&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    PixelFormat Format() const { return format_; }
    TDirectDraw* Owner() const { return owner_; }

    // Sizes the surface (contents cleared to 0); false, leaving it unchanged, when the size is
    // not positive, beyond MaxSurfaceDimension on either axis or above MaxSurfaceBytes of pixels
    // in all (the rows' padding not counted), or while the surface is locked.
    bool SetSize(int width, int height);
    static constexpr int MaxSurfaceDimension = 16384;
    // Room for an 8K 32-bit back buffer; what a bitmap claims beyond it is refused unread.
    static constexpr std::int64_t MaxSurfaceBytes = std::int64_t(128) << 20;
    // Whether SetSize would accept the size in the format (no allocation is tried).
    static bool CanMake(std::int64_t width, std::int64_t height, PixelFormat format);

    // Direct pixel access; false while lost, empty or its canvas is bound. Every successful
    // Lock is paired with Unlock.
    bool Lock(RenderTarget& target);
    void Unlock();
    bool IsLocked() const { return locks_ > 0; }
    // The memory, for a device that renders into it (valid until the next SetSize).
    RenderTarget Target();

    // A lost surface cannot be locked until restored; restoring clears it. Restoring a surface
    // that is not lost changes nothing.
    bool IsLost() const { return lost_; }
    void MarkLost() { lost_ = true; }
    bool Restore();

    // Every pixel set to the raw value; nothing while lost.
    void Fill(std::uint32_t value);

    // Reads a BMP file (QImageReader, format forced to BMP) and converts it to this surface's
    // format. Throws Exception: "Cannot open file %s", "Bitmap image is not valid",
    // "%s cannot be made" with "Surface". On failure the surface is left empty.
    void LoadFromFile(const std::string& fileName);
    // The same decoding from bytes in memory.
    void LoadFromData(const QByteArray& data);

    // The raw value at (x, y) in this surface's format (32 bits: without the X byte); 0 outside
    // or while lost.
    std::uint32_t Pixels(int x, int y) const;
    void SetPixel(int x, int y, std::uint32_t value);

    void SetTransparentColor(std::uint32_t value);
    std::uint32_t TransparentColor() const { return colorKey_; }
    bool HasColorKey() const { return hasColorKey_; }

    // Blends src's srcRect onto destRect of this surface (see the six rules in the .cpp).
    void DrawAlpha(const TRect& destRect, const TRect& srcRect, TDirectDrawSurface* source,
                   bool transparent, int alpha);

    TCanvas& Canvas();
    void ReleaseCanvas();
    // True from the canvas's first drawing until it is released; the surface cannot be locked.
    bool CanvasBound() const { return canvasBound_; }

    // An image over this surface's own memory, no copy (8-bit with the display palette); valid
    // while the surface keeps its size. Presentation draws from it.
    QImage View();
    // A copy as an RGB32 image (for presentation and screenshots).
    QImage ToImage() const;
    // The same into an image kept by the caller: reuses its memory when the size matches, so a
    // frame's presentation allocates nothing. False (and a null image) when empty.
    bool CopyToImage(QImage& out) const;
    // Copies image content converted into this surface's format (sizes the surface). False for
    // a null or too large image (the surface is left empty) and while locked (left alone).
    bool AssignImage(const QImage& image);

    std::uint8_t* Bits() { return pixels_.data(); }
    int Pitch() const { return pitch_; }

private:
    friend class TCanvas;
    void MakeEmpty();
    void Load(QIODevice& device);

    TDirectDraw* owner_;
    PixelFormat format_;
    int width_ = 0, height_ = 0, pitch_ = 0;
    std::vector<std::uint8_t> pixels_;
    bool lost_ = false;
    int locks_ = 0;
    bool hasColorKey_ = false;
    std::uint32_t colorKey_ = 0;
    bool canvasBound_ = false;
    std::unique_ptr<TCanvas> canvas_;  // last: it gives the surface back before the rest goes
};
