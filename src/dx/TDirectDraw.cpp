#include "dx/TDirectDraw.h"

#include <algorithm>

TDirectDraw::TDirectDraw(PixelFormat displayFormat) : format_(displayFormat) {}

// The surfaces go with the vector; every weak reference handed out expires here.
TDirectDraw::~TDirectDraw() = default;

TSurfaceRef TDirectDraw::CreateSurface()
{
    auto surface = std::make_shared<TDirectDrawSurface>(this, format_);
    surfaces_.push_back(surface);
    return surface;
}

void TDirectDraw::FreeSurface(TDirectDrawSurface* surface)
{
    std::erase_if(surfaces_, [surface](const auto& s) { return s.get() == surface; });
}
