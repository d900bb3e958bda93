// The DirectDraw object: the display's pixel format and every surface made on it.
// Surfaces die with it; others refer to them through weak references only.
#pragma once

#include "dx/TDirectDrawSurface.h"
#include "retained/pixels/PixelFormat.h"

#include <memory>
#include <vector>

using TSurfaceRef = std::weak_ptr<TDirectDrawSurface>;

class TDirectDraw {
public:
    explicit TDirectDraw(PixelFormat displayFormat);
    ~TDirectDraw();
    TDirectDraw(const TDirectDraw&) = delete;
    TDirectDraw& operator=(const TDirectDraw&) = delete;

    PixelFormat DisplayFormat() const { return format_; }
    // An empty surface in the display's format, owned by this object.
    TSurfaceRef CreateSurface();
    void FreeSurface(TDirectDrawSurface* surface);
    std::size_t SurfaceCount() const { return surfaces_.size(); }

private:
    PixelFormat format_;
    std::vector<std::shared_ptr<TDirectDrawSurface>> surfaces_;
};
