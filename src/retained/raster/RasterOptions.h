// Choices a rasterizer is made with. The pixels are the same whatever they are: the thread count
// is a setting of the program, the rest are there for tests to compare one way of drawing with
// another.
#pragma once

#include <cstddef>
#include <cstdint>

// When primitives are binned into screen tiles and drawn tile by tile on several threads.
enum class Tiling : std::uint8_t {
    Off,     // drawn as they come, on the calling thread
    Large,   // for targets of at least kTiledPixels, with more than one thread
    Always,  // always, even on the calling thread alone
};
// Below this, a frame's drawing is too short to gain from the other threads.
inline constexpr int kTiledPixels = 1280 * 720;

struct RasterOptions {
    bool wideVectors = true;  // the eight-pixel code where the CPU has it
    Tiling tiling = Tiling::Large;
    int threads = 0;          // threads drawing tiles: 0 the machine's hardware threads, 1 the caller alone
    // A tile's side in pixels. 64 keeps a 32-bit tile's colour and depth (32 KB) in the first
    // level cache; tests make them small so that small pictures cross many tile borders.
    int tileSize = 64;
    // What a frame's recorded primitives and their tile bins may hold at once, in bytes: past
    // it, what is recorded is drawn and the memory used again. Tests make it small so that small
    // scenes are drawn in many rounds.
    std::size_t binBytes = std::size_t(4) << 20;
};
