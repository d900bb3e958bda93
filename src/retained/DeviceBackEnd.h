// A device's own drawing, in place of the software rasterizer (the hardware device's GL).
#pragma once

#include "retained/pipeline/PrimitiveSink.h"

#include <string>

class DeviceBackEnd : public PrimitiveSink {
public:
    // Fills a rectangle of the image (right and bottom exclusive) with a colour and resets its depth.
    virtual void Clear(const ScreenRect& r, Rgb8 color) = 0;
    // Makes sure the image drawn so far is in the device's target.
    virtual void Update() = 0;
    // Once true, stays true: the back end draws nothing more and the device draws in software.
    virtual bool Failed() const = 0;
    virtual std::string FailureReason() const = 0;
    // The name of what draws, for the read-out of tools ("llvmpipe (LLVM 15.0.6, 256 bits)").
    virtual std::string Renderer() const = 0;
};
