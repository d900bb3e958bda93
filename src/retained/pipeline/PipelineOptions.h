// Choices a render pipeline is made with. The pixels are the same whatever they are: tests set
// them to compare one way of drawing with another.
#pragma once

#include "retained/raster/RasterOptions.h"

struct PipelineOptions {
    RasterOptions raster;
    bool onePixelWireframes = true;  // a wireframe mesh inside one pixel drawn as that pixel alone
};
