// Choices a rasterizer is made with. The pixels are the same whatever they are: tests set them
// to compare one way of drawing with another.
#pragma once

struct RasterOptions {
    bool wideVectors = true;  // the eight-pixel code where the CPU has it
};
