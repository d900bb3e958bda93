#include "dx/TDirectDrawSurface.h"

#include "app/Exception.h"
#include "dx/TDirectDrawSurfacePixels.h"
#include "retained/pixels/CpuFeatures.h"
#include "retained/xfile/BmpHeader.h"
#include "retained/xfile/LoadBudget.h"
#include "retained/xfile/RegularFile.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

using namespace pixel;
using namespace surface_pixels;

namespace {

// Rows padded so that no width makes them alias in the caches; they also start on 32-bit
// boundaries, so a QImage can wrap the memory.
std::int64_t PitchFor(std::int64_t width, PixelFormat format)
{
    return PaddedPitch(width * BytesPerPixel(format));
}

const char* const kNotValid = "Bitmap image is not valid";

[[noreturn]] void ThrowCannotMake() { throw Exception(Format("%s cannot be made", "Surface")); }

// What a bitmap's headers claim, read before Qt decodes anything.
struct ClaimedBitmap {
    std::int64_t width = 0, height = 0;  // height without its sign (negative = top-down rows)
    std::optional<std::int64_t> pixelBytesEnd;  // where uncompressed pixel data must end
};

std::optional<ClaimedBitmap> PeekHeader(QIODevice& device)
{
    const QByteArray peeked = device.peek(kBmpHeaderPeekBytes);
    const auto header = ReadBmpHeader(std::span(reinterpret_cast<const std::uint8_t*>(peeked.constData()),
                                                std::size_t(peeked.size())));
    if (!header || header->width <= 0 || header->height == 0)
        return std::nullopt;
    ClaimedBitmap c;
    c.width = header->width;
    c.height = header->height;
    // Uncompressed rows have a known length; Qt would leave the rows of a short file unread.
    const std::uint32_t bits = header->bits, compression = header->compression;
    const bool uncompressed = compression == BI_RGB || compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
    if (uncompressed && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
        // A claim too large to count cannot be met by any file.
        const std::optional<std::uint64_t> end = BmpPixelBytesEnd(*header);
        c.pixelBytesEnd = end ? std::int64_t(*end) : std::numeric_limits<std::int64_t>::max();
    }
    return c;
}

// A bitmap also needs its decoded 32-bit picture in memory before it is converted.
bool CanLoad(std::int64_t width, std::int64_t height, PixelFormat format)
{
    return TDirectDrawSurface::CanMake(width, height, format)
           && width * height * 4 <= TDirectDrawSurface::MaxSurfaceBytes;
}

// A picture may cost what its file is worth, as a mesh's textures may: its decoded 32-bit image
// and the surface together within a fixed multiple of the file's bytes plus an allowance that
// any real overlay fits. A few run-length bytes claiming a huge picture are no valid bitmap.
bool WorthItsFile(std::int64_t width, std::int64_t height, PixelFormat format, std::int64_t fileBytes)
{
    const LoadBudget budget(static_cast<std::uint64_t>(std::max<std::int64_t>(fileBytes, 0)));
    const auto cost = static_cast<std::uint64_t>(width * height * 4 + PitchFor(width, format) * height);
    return cost <= budget.Left();
}

// Writes one row of 0x??RRGGBB colours as format F.
template <PixelFormat F>
void StoreRgbRow(const QRgb* in, std::uint8_t* out, int width)
{
    for (int x = 0; x < width; ++x, out += Px<F>::Bytes)
        Px<F>::Store(out, Px<F>::FromRgb(in[x] & 0xffffff));
}

// One row of format F as opaque RGB32.
template <PixelFormat F>
void RgbRow(const std::uint8_t* in, QRgb* out, int width)
{
    for (int x = 0; x < width; ++x, in += Px<F>::Bytes)
        out[x] = 0xff000000u | Px<F>::ToRgb(Px<F>::Load(in));
}

} // namespace

TDirectDrawSurface::TDirectDrawSurface(TDirectDraw* owner, PixelFormat format) : owner_(owner), format_(format) {}

TDirectDrawSurface::~TDirectDrawSurface() = default;

bool TDirectDrawSurface::CanMake(std::int64_t width, std::int64_t height, PixelFormat format)
{
    if (width <= 0 || height <= 0 || width > MaxSurfaceDimension || height > MaxSurfaceDimension)
        return false;
    // The pixels count, not the rows' padding (at most two cache lines a row).
    return width * BytesPerPixel(format) * height <= MaxSurfaceBytes;
}

bool TDirectDrawSurface::SetSize(int width, int height)
{
    // Memory handed out by Lock must stay where it is until Unlock.
    if (!CanMake(width, height, format_) || locks_ > 0)
        return false;
    ReleaseCanvas();
    const auto pitch = PitchFor(width, format_);
    try {
        std::vector<std::uint8_t> fresh(static_cast<std::size_t>(pitch * height));
        pixels_.swap(fresh);
    } catch (const std::bad_alloc&) {
        return false;
    }
    width_ = width;
    height_ = height;
    pitch_ = int(pitch);
    lost_ = false;
    return true;
}

void TDirectDrawSurface::MakeEmpty()
{
    ReleaseCanvas();
    std::vector<std::uint8_t>().swap(pixels_);
    width_ = height_ = pitch_ = 0;
}

bool TDirectDrawSurface::Lock(RenderTarget& target)
{
    if (lost_ || width_ == 0 || height_ == 0 || canvasBound_)
        return false;
    target = Target();
    ++locks_;
    return true;
}

void TDirectDrawSurface::Unlock()
{
    if (locks_ > 0)
        --locks_;
}

RenderTarget TDirectDrawSurface::Target()
{
    RenderTarget t;
    t.pixels = pixels_.empty() ? nullptr : reinterpret_cast<std::byte*>(pixels_.data());
    t.width = width_;
    t.height = height_;
    t.pitch = pitch_;
    t.format = format_;
    return t;
}

bool TDirectDrawSurface::Restore()
{
    if (lost_) {
        std::fill(pixels_.begin(), pixels_.end(), std::uint8_t(0));
        lost_ = false;
    }
    return true;
}

void TDirectDrawSurface::Fill(std::uint32_t value)
{
    if (lost_ || width_ == 0)
        return;
    WithFormat(format_, [&](auto f) {
        using P = Px<decltype(f)::value>;
        std::uint8_t* row0 = pixels_.data();
        for (int x = 0; x < width_; ++x)
            P::Store(row0 + x * P::Bytes, value);
        for (int y = 1; y < height_; ++y)
            std::memcpy(row0 + std::ptrdiff_t(y) * pitch_, row0, std::size_t(width_) * P::Bytes);
    });
}

std::uint32_t TDirectDrawSurface::Pixels(int x, int y) const
{
    if (lost_ || x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    return WithFormat(format_, [&](auto f) {
        using P = Px<decltype(f)::value>;
        return P::Load(pixels_.data() + std::ptrdiff_t(y) * pitch_ + x * P::Bytes) & P::KeyMask;
    });
}

void TDirectDrawSurface::SetPixel(int x, int y, std::uint32_t value)
{
    if (lost_ || x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    WithFormat(format_, [&](auto f) {
        using P = Px<decltype(f)::value>;
        P::Store(pixels_.data() + std::ptrdiff_t(y) * pitch_ + x * P::Bytes, value);
    });
}

void TDirectDrawSurface::SetTransparentColor(std::uint32_t value)
{
    colorKey_ = value;
    hasColorKey_ = true;
}

void TDirectDrawSurface::LoadFromFile(const std::string& fileName)
{
    // Only a regular file: opening a FIFO or a device could block start-up for ever.
    const RegularFile regular(fileName);
    QFile file;
    if (!regular.IsOpen() || !file.open(regular.Descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        if (locks_ == 0)
            MakeEmpty();
        throw Exception(::Format("Cannot open file %s", fileName));
    }
    Load(file);
}

void TDirectDrawSurface::LoadFromData(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    Load(buffer);
}

void TDirectDrawSurface::Load(QIODevice& device)
{
    if (locks_ > 0)
        ThrowCannotMake();
    MakeEmpty();

    // Sizes are judged from the headers alone: an absurd claim is refused before anything is
    // allocated (Qt's reader rejects the largest claims as unreadable, which they are not).
    const auto claimed = PeekHeader(device);
    if (claimed && !CanLoad(claimed->width, claimed->height, format_))
        ThrowCannotMake();
    if (claimed && !WorthItsFile(claimed->width, claimed->height, format_, device.size()))
        throw Exception(kNotValid);

    QImageReader reader(&device);
    reader.setFormat("bmp");
    reader.setDecideFormatFromContent(false);
    // Top-down bitmaps report their height negative.
    QSize size = reader.size();
    size.setHeight(std::abs(size.height()));
    if (!size.isValid() || size.isEmpty())
        throw Exception(kNotValid);
    if (!CanLoad(size.width(), size.height(), format_))
        ThrowCannotMake();
    if (!WorthItsFile(size.width(), size.height(), format_, device.size()))
        throw Exception(kNotValid);
    if (claimed && claimed->pixelBytesEnd && device.size() < *claimed->pixelBytesEnd)
        throw Exception(kNotValid);

    // Qt fills the picture it is given when size and format match; whatever the data does not
    // cover (run-length skips) then reads as 0 instead of stale memory.
    QImage image;
    if (reader.imageFormat() != QImage::Format_Invalid) {
        image = QImage(size, reader.imageFormat());
        if (image.isNull())
            ThrowCannotMake();
        image.fill(0);
    }
    if (!reader.read(&image) || image.isNull())
        throw Exception(kNotValid);
    if (!AssignImage(image))
        ThrowCannotMake();
}

bool TDirectDrawSurface::AssignImage(const QImage& source)
{
    if (source.isNull() || !CanMake(source.width(), source.height(), format_) || locks_ > 0) {
        if (locks_ == 0)
            MakeEmpty();
        return false;
    }
    QImage image = source;
    const bool indexed = image.format() == QImage::Format_Indexed8;
    if (!indexed && image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || !SetSize(image.width(), image.height())) {
        MakeEmpty();
        return false;
    }
    WithFormat(format_, [&](auto f) {
        constexpr PixelFormat F = decltype(f)::value;
        using P = Px<F>;
        if (indexed) {
            // Indices past the bitmap's colour table read as black.
            std::array<std::uint32_t, 256> lut{};
            lut.fill(P::FromRgb(0));
            const auto colors = image.colorTable();
            for (qsizetype i = 0; i < colors.size() && i < 256; ++i)
                lut[std::size_t(i)] = P::FromRgb(colors[i] & 0xffffff);
            for (int y = 0; y < height_; ++y) {
                const uchar* in = image.constScanLine(y);
                std::uint8_t* out = pixels_.data() + std::ptrdiff_t(y) * pitch_;
                for (int x = 0; x < width_; ++x, out += P::Bytes)
                    P::Store(out, lut[in[x]]);
            }
        } else {
            for (int y = 0; y < height_; ++y)
                StoreRgbRow<F>(reinterpret_cast<const QRgb*>(image.constScanLine(y)),
                               pixels_.data() + std::ptrdiff_t(y) * pitch_, width_);
        }
    });
    return true;
}

QImage TDirectDrawSurface::ToImage() const
{
    QImage out;
    CopyToImage(out);
    return out;
}

bool TDirectDrawSurface::CopyToImage(QImage& out) const
{
    if (width_ == 0 || height_ == 0) {
        out = QImage();
        return false;
    }
    if (out.size() != QSize(width_, height_) || out.format() != QImage::Format_RGB32)
        out = QImage(width_, height_, QImage::Format_RGB32);
    if (out.isNull())
        return false;
    WithFormat(format_, [&](auto f) {
        for (int y = 0; y < height_; ++y)
            RgbRow<decltype(f)::value>(pixels_.data() + std::ptrdiff_t(y) * pitch_,
                                       reinterpret_cast<QRgb*>(out.scanLine(y)), width_);
    });
    return true;
}

TCanvas& TDirectDrawSurface::Canvas()
{
    if (!canvas_)
        canvas_ = std::make_unique<TCanvas>(*this);
    return *canvas_;
}

void TDirectDrawSurface::ReleaseCanvas()
{
    if (canvas_)
        canvas_->Release();
}

QImage::Format ImageFormatOf(PixelFormat f)
{
    switch (f) {
    case PixelFormat::Indexed8: return QImage::Format_Indexed8;
    case PixelFormat::R5G6B5: return QImage::Format_RGB16;
    case PixelFormat::B8G8R8: return QImage::Format_BGR888;
    case PixelFormat::X8R8G8B8: break;
    }
    return QImage::Format_RGB32;
}

QImage TDirectDrawSurface::View()
{
    static const QList<QRgb> palette = [] {
        QList<QRgb> colors;
        for (std::uint32_t rgb : kDisplayPalette)
            colors.push_back(0xff000000u | rgb);
        return colors;
    }();
    QImage image(Bits(), Width(), Height(), Pitch(), ImageFormatOf(Format()));
    if (Format() == PixelFormat::Indexed8)
        image.setColorTable(palette);
    return image;
}
