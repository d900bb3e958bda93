// What a device with its own drawing takes from the pipeline: the screen-space triangles, lines
// and points of a frame, after gathering, transforming, lighting, clipping, projecting and
// culling, so every device sees the scene through the same front end.
#pragma once

#include "retained/raster/Rasterizer.h"

// The contracts are the Rasterizer's: Begin binds a target (false when nothing can be drawn),
// primitives come in drawing order (painter's order without a depth buffer), Flush ends the
// frame's drawing.
class PrimitiveSink {
public:
    virtual ~PrimitiveSink() = default;
    virtual bool Begin(const RasterTarget& target) = 0;
    virtual void Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
                          const RasterMaterial& m) = 0;
    virtual void Line(const RasterVertex& a, const RasterVertex& b, Rgb8 color) = 0;
    virtual void Point(const RasterVertex& a, Rgb8 color) = 0;
    virtual void Flush() = 0;
};
