// Pictures in memory and their Windows BMP encodings (uncompressed, bottom-up rows).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace assetgen {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(Rgb, Rgb) = default;
};

// Row-major, (0, 0) at the top left.
template <typename Pixel>
class Picture {
public:
    Picture(int width, int height, Pixel fill)
        : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, fill) {}

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
    Pixel At(int x, int y) const { return pixels_[Index(x, y)]; }
    // Outside the picture nothing happens, so drawing code need not clip.
    void Set(int x, int y, Pixel p)
    {
        if (Contains(x, y)) pixels_[Index(x, y)] = p;
    }

private:
    std::size_t Index(int x, int y) const { return static_cast<std::size_t>(y) * width_ + x; }
    int width_, height_;
    std::vector<Pixel> pixels_;
};

using RgbImage = Picture<Rgb>;
using IndexedImage = Picture<std::uint8_t>;
using Palette = std::array<Rgb, 256>;

std::vector<std::uint8_t> EncodeBmp24(const RgbImage& image);
// 8 bits per pixel with the full 256-entry colour table.
std::vector<std::uint8_t> EncodeBmp8(const IndexedImage& image, const Palette& palette);

} // namespace assetgen
