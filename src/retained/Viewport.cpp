// FIXME: placeholder until the software rasterizer lands; Clear works, Render draws nothing.
#include "retained/Device.h"
#include "retained/Frame.h"

#include <algorithm>

IDirect3DRMDevice::IDirect3DRMDevice(const RenderTarget& target, const DeviceOptions& options)
    : target_(target), options_(options)
{
    if (options_.zBuffer)
        depth_.assign(std::size_t(std::max(target.width, 0)) * std::size_t(std::max(target.height, 0)), 0);
}

IDirect3DRMDevice::~IDirect3DRMDevice() = default;

struct IDirect3DRMViewport::Renderer {};

IDirect3DRMViewport::IDirect3DRMViewport(const Ref<IDirect3DRMDevice>& device, const Ref<IDirect3DRMFrame>& camera,
                                         int x, int y, int width, int height)
    : device_(device), camera_(camera), x_(x), y_(y), width_(width), height_(height),
      renderer_(std::make_unique<Renderer>())
{
}

IDirect3DRMViewport::~IDirect3DRMViewport() = default;

void IDirect3DRMViewport::ForceUpdate(int x1, int y1, int x2, int y2) { update_ = {x1, y1, x2, y2}; }

void IDirect3DRMViewport::Clear()
{
    const RenderTarget& t = device_->Target();
    const D3DCOLOR bg = camera_ ? camera_->Root()->GetSceneBackground() : 0;
    const std::uint32_t value = PackPixel(t.format, {std::uint8_t(bg >> 16), std::uint8_t(bg >> 8), std::uint8_t(bg)});
    for (int y = std::max(y_, 0); y < std::min(y_ + height_, t.height); ++y)
        for (int x = std::max(x_, 0); x < std::min(x_ + width_, t.width); ++x)
            t.Write(x, y, value);
    std::fill(device_->DepthBuffer().begin(), device_->DepthBuffer().end(), 0xffffffffu);
}

void IDirect3DRMViewport::Render(IDirect3DRMFrame*) {}
