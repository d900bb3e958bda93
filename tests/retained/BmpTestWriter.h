// Writes small BMP files for the texture tests.
#pragma once

#include "retained/types/D3DTypes.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

struct BmpSpec {
    int width = 1;
    int height = 1;  // negative: top row first
    int bits = 24;
    std::uint32_t compression = 0;
    int headerSize = 40;
    std::vector<std::uint32_t> palette;  // 0x00RRGGBB
    std::vector<std::uint32_t> masks;    // for bit fields
    std::uint32_t colorsUsed = 0;
    std::string pixels;                  // the pixel data as stored
};

inline void BmpPut(std::string& s, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s += char((v >> (8 * i)) & 0xff);
}

inline std::string MakeBmp(const BmpSpec& b)
{
    std::string info;
    if (b.headerSize == 12) {
        BmpPut(info, 12, 4);
        BmpPut(info, std::uint32_t(b.width), 2);
        BmpPut(info, std::uint32_t(b.height), 2);
        BmpPut(info, 1, 2);
        BmpPut(info, std::uint32_t(b.bits), 2);
    } else {
        BmpPut(info, std::uint32_t(b.headerSize), 4);
        BmpPut(info, std::uint32_t(b.width), 4);
        BmpPut(info, std::uint32_t(b.height), 4);
        BmpPut(info, 1, 2);
        BmpPut(info, std::uint32_t(b.bits), 2);
        BmpPut(info, b.compression, 4);
        BmpPut(info, std::uint32_t(b.pixels.size()), 4);
        BmpPut(info, 2835, 4);
        BmpPut(info, 2835, 4);
        BmpPut(info, b.colorsUsed, 4);
        BmpPut(info, 0, 4);
        std::string extra;
        for (std::uint32_t m : b.masks)
            BmpPut(extra, m, 4);
        if (b.headerSize > 40) {
            extra.resize(std::size_t(b.headerSize - 40), '\0');
            info += extra;
        } else {
            info += extra;  // bit field masks follow a plain header
        }
    }
    for (std::uint32_t c : b.palette)
        BmpPut(info, c, b.headerSize == 12 ? 3 : 4);
    std::string file = "BM";
    BmpPut(file, std::uint32_t(14 + info.size() + b.pixels.size()), 4);
    BmpPut(file, 0, 4);
    BmpPut(file, std::uint32_t(14 + info.size()), 4);
    return file + info + b.pixels;
}

// A 24-bit bottom-up BMP of the given texels (top row first, 0xRRGGBB).
inline std::string MakeBmp24(int width, int height, const std::vector<D3DCOLOR>& texels)
{
    BmpSpec b;
    b.width = width;
    b.height = height;
    for (int y = height - 1; y >= 0; --y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            const D3DCOLOR c = texels[std::size_t(y * width + x)];
            row += char(c & 0xff);
            row += char((c >> 8) & 0xff);
            row += char((c >> 16) & 0xff);
        }
        row.resize((row.size() + 3) / 4 * 4, '\0');
        b.pixels += row;
    }
    return MakeBmp(b);
}

inline std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s += char(v);
    return s;
}

// A 6 x 3 run-length-encoded 8-bit picture using every kind of run: encoded, literal, end of
// row, move and end of picture.
inline BmpSpec Rle8()
{
    BmpSpec b;
    b.width = 6;
    b.height = 3;
    b.bits = 8;
    b.compression = 1;
    b.palette = {0x000000, 0xff0000, 0x00ff00, 0x0000ff};
    b.colorsUsed = 4;
    b.pixels = Bytes({
        3, 1, 0, 3, 2, 3, 1, 0,  // bottom row: 1 1 1, then literal 2 3 1 (padded)
        0, 0,                    // end of row
        0, 2, 2, 0,              // move right by 2
        2, 2,                    // 2 2
        0, 0,                    // end of row
        6, 3,                    // top row: 3 3 3 3 3 3
        0, 1,                    // end of picture
    });
    return b;
}
