#include "retained/raster/Fill.h"

#include "retained/pixels/PixelWriter.h"

#include <cstddef>
#include <cstring>
#include <cwchar>

namespace raster {

namespace {

// Fills n 32-bit values. wchar_t is 32 bits here, and the C library's wmemset is as fast as
// memset, several times faster than a plain loop; that matters for a full-screen clear.
void Fill32(std::byte* p, std::size_t n, std::uint32_t value)
{
    static_assert(sizeof(wchar_t) == 4);
    if (reinterpret_cast<std::uintptr_t>(p) % alignof(wchar_t) == 0) {
        std::wmemset(reinterpret_cast<wchar_t*>(p), static_cast<wchar_t>(value), n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        std::memcpy(p + i * 4, &value, 4);
}

void FillRow(PixelFormat f, std::byte* row, int x0, int n, std::uint32_t value)
{
    const auto count = std::size_t(n);
    switch (f) {
    case PixelFormat::Indexed8: std::memset(row + x0, int(value & 0xff), count); break;
    case PixelFormat::X8R8G8B8: Fill32(row + std::ptrdiff_t(x0) * 4, count, value); break;
    case PixelFormat::R5G6B5: {
        std::byte* p = row + std::ptrdiff_t(x0) * 2;
        std::size_t i = 0;
        if (reinterpret_cast<std::uintptr_t>(p) % 4 != 0 && count > 0) {
            pixel::Store<PixelFormat::R5G6B5>(p, 0, value);
            i = 1;
        }
        Fill32(p + i * 2, (count - i) / 2, (value & 0xffff) * 0x10001u);
        if ((count - i) % 2)
            pixel::Store<PixelFormat::R5G6B5>(p, int(count - 1), value);
        break;
    }
    case PixelFormat::B8G8R8:
        if ((value & 0xff) == ((value >> 8) & 0xff) && (value & 0xff) == ((value >> 16) & 0xff)) {
            std::memset(row + std::ptrdiff_t(x0) * 3, int(value & 0xff), count * 3);
        } else {
            for (int x = x0; x < x0 + n; ++x)
                pixel::Store<PixelFormat::B8G8R8>(row, x, value);
        }
        break;
    }
}


} // namespace

void Fill(const RenderTarget& t, const ScreenRect& r, std::uint32_t value)
{
    if (r.Empty())
        return;
    if (r.x0 == 0 && r.x1 == t.width && t.pitch == t.width * BytesPerPixel(t.format)) {
        // Rows follow each other: one fill for them all.
        FillRow(t.format, t.Row(r.y0), 0, t.width * (r.y1 - r.y0), value);
        return;
    }
    for (int y = r.y0; y < r.y1; ++y)
        FillRow(t.format, t.Row(y), r.x0, r.x1 - r.x0, value);
}

} // namespace raster
