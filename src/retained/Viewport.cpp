// The software device and the viewport: clearing, and rendering through the pipeline.
#include "retained/Device.h"
#include "retained/Frame.h"
#include "retained/Pipeline.h"
#include "retained/PixelWriter.h"
#include "retained/Projection.h"

#include <algorithm>
#include <cstring>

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
        if (++depthTag_ <= 255)
            return;
        depthTag_ = 1;
        std::fill(depth_.begin(), depth_.end(), 0u);
        return;
    }
    for (int y = r.y0; y < r.y1; ++y)
        std::fill_n(depth_.begin() + std::ptrdiff_t(y) * w + r.x0, r.x1 - r.x0, 0u);
}

struct IDirect3DRMViewport::Renderer {
    RenderPipeline pipeline;
};

IDirect3DRMViewport::IDirect3DRMViewport(const Ref<IDirect3DRMDevice>& device, const Ref<IDirect3DRMFrame>& camera,
                                         int x, int y, int width, int height)
    : device_(device), camera_(camera), x_(x), y_(y), width_(width), height_(height),
      renderer_(std::make_unique<Renderer>())
{
}

IDirect3DRMViewport::~IDirect3DRMViewport() = default;

void IDirect3DRMViewport::ForceUpdate(int x1, int y1, int x2, int y2) { update_ = {x1, y1, x2, y2}; }

namespace {

template <PixelFormat F>
void Fill(const RenderTarget& t, const ScreenRect& r, std::uint32_t value)
{
    const int n = r.x1 - r.x0;
    for (int y = r.y0; y < r.y1; ++y) {
        std::byte* row = t.Row(y);
        if constexpr (F == PixelFormat::Indexed8) {
            std::memset(row + r.x0, int(value & 0xff), std::size_t(n));
        } else if constexpr (F == PixelFormat::X8R8G8B8) {
            auto* p = reinterpret_cast<std::uint32_t*>(row) + r.x0;
            if (reinterpret_cast<std::uintptr_t>(p) % alignof(std::uint32_t) == 0)
                std::fill_n(p, n, value);
            else
                for (int x = r.x0; x < r.x1; ++x)
                    pixel::Store<F>(row, x, value);
        } else {
            for (int x = r.x0; x < r.x1; ++x)
                pixel::Store<F>(row, x, value);
        }
    }
}

} // namespace

void IDirect3DRMViewport::Clear()
{
    if (!device_)
        return;
    const RenderTarget& t = device_->Target();
    const ScreenRect r = Intersect({x_, y_, x_ + width_, y_ + height_}, {0, 0, t.width, t.height});
    if (t.pixels && !r.Empty() && t.pitch >= t.width * BytesPerPixel(t.format)) {
        const D3DCOLOR bg = camera_ ? camera_->Root()->GetSceneBackground() : 0;
        const std::uint32_t cr = ColorRed(bg), cg = ColorGreen(bg), cb = ColorBlue(bg);
        const std::uint8_t* palette = pixel::PaletteLookup().data();
        switch (t.format) {
        case PixelFormat::Indexed8: Fill<PixelFormat::Indexed8>(t, r, pixel::Pack<PixelFormat::Indexed8, false>(cr, cg, cb, 0, 0, palette)); break;
        case PixelFormat::R5G6B5: Fill<PixelFormat::R5G6B5>(t, r, pixel::Pack<PixelFormat::R5G6B5, false>(cr, cg, cb, 0, 0, palette)); break;
        case PixelFormat::B8G8R8: Fill<PixelFormat::B8G8R8>(t, r, pixel::Pack<PixelFormat::B8G8R8, false>(cr, cg, cb, 0, 0, palette)); break;
        case PixelFormat::X8R8G8B8: Fill<PixelFormat::X8R8G8B8>(t, r, pixel::Pack<PixelFormat::X8R8G8B8, false>(cr, cg, cb, 0, 0, palette)); break;
        }
    }
    device_->ClearDepth(x_, y_, x_ + width_, y_ + height_);
}

void IDirect3DRMViewport::Render(IDirect3DRMFrame* scene) { renderer_->pipeline.Render(*this, scene); }
