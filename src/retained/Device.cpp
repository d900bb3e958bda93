// The software device: its target and its depth buffer.
#include "retained/Device.h"
#include "retained/types/Rect.h"

#include <algorithm>
#include <cstdint>

IDirect3DRMDevice::IDirect3DRMDevice(const RenderTarget& target, const DeviceOptions& options)
    : target_(target), options_(options)
{
    if (options_.zBuffer)
        depth_.assign(std::size_t(std::max(target.width, 0)) * std::size_t(std::max(target.height, 0)), 0);
}

IDirect3DRMDevice::~IDirect3DRMDevice() = default;

void IDirect3DRMDevice::ClearDepth(int x1, int y1, int x2, int y2)
{
    const int w = target_.width, h = target_.height;
    if (depth_.empty() || depth_.size() != std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0)))
        return;
    const ScreenRect r = Intersect({x1, y1, x2, y2}, {0, 0, w, h});
    if (r.Empty())
        return;
    if (r.x0 == 0 && r.y0 == 0 && r.x1 == w && r.y1 == h) {
        if (++depthTag_ <= 127)
            return;
        depthTag_ = 1;
        std::fill(depth_.begin(), depth_.end(), 0u);
        return;
    }
    for (int y = r.y0; y < r.y1; ++y)
        std::fill_n(depth_.begin() + std::ptrdiff_t(y) * w + r.x0, r.x1 - r.x0, 0u);
}
