// The viewport: clearing, and rendering through the pipeline.
#include "retained/Viewport.h"
#include "retained/DeviceBackEnd.h"
#include "retained/scene/Frame.h"
#include "retained/pipeline/Pipeline.h"
#include "retained/raster/WorkerPool.h"
#include "retained/pixels/PixelWriter.h"
#include "retained/types/Rect.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>

struct IDirect3DRMViewport::Renderer {
    explicit Renderer(const PipelineOptions& options) : pipeline(options) {}
    RenderPipeline pipeline;
};

IDirect3DRMViewport::IDirect3DRMViewport(const Ref<IDirect3DRMDevice>& device, const Ref<IDirect3DRMFrame>& camera,
                                         int x, int y, int width, int height)
    : device_(device), camera_(camera), x_(x), y_(y), width_(width), height_(height),
      renderer_(std::make_unique<Renderer>(device ? device->GetPipelineOptions() : PipelineOptions{}))
{
}

IDirect3DRMViewport::~IDirect3DRMViewport() = default;

namespace {

// Fills n 32-bit values. wchar_t is 32 bits here, and the C library's wmemset is as fast as
// memset, several times faster than a plain loop; that matters for a full-screen clear.
void Fill32(std::byte* p, std::size_t n, std::uint32_t value)
{
    static_assert(sizeof(wchar_t) == 4);
    if (reinterpret_cast<std::uintptr_t>(p) % alignof(wchar_t) == 0) {
        std::wmemset(reinterpret_cast<wchar_t*>(p), static_cast<wchar_t>(value), n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        std::memcpy(p + i * 4, &value, 4);
}

void FillRow(PixelFormat f, std::byte* row, int x0, int n, std::uint32_t value)
{
    const auto count = std::size_t(n);
    switch (f) {
    case PixelFormat::Indexed8: std::memset(row + x0, int(value & 0xff), count); break;
    case PixelFormat::X8R8G8B8: Fill32(row + std::ptrdiff_t(x0) * 4, count, value); break;
    case PixelFormat::R5G6B5: {
        std::byte* p = row + std::ptrdiff_t(x0) * 2;
        std::size_t i = 0;
        if (reinterpret_cast<std::uintptr_t>(p) % 4 != 0 && count > 0) {
            pixel::Store<PixelFormat::R5G6B5>(p, 0, value);
            i = 1;
        }
        Fill32(p + i * 2, (count - i) / 2, (value & 0xffff) * 0x10001u);
        if ((count - i) % 2)
            pixel::Store<PixelFormat::R5G6B5>(p, int(count - 1), value);
        break;
    }
    case PixelFormat::B8G8R8:
        if ((value & 0xff) == ((value >> 8) & 0xff) && (value & 0xff) == ((value >> 16) & 0xff)) {
            std::memset(row + std::ptrdiff_t(x0) * 3, int(value & 0xff), count * 3);
        } else {
            for (int x = x0; x < x0 + n; ++x)
                pixel::Store<PixelFormat::B8G8R8>(row, x, value);
        }
        break;
    }
}

} // namespace

namespace {

// The viewport's rectangle on its target; in 64 bits, since position plus size may not fit in int.
ScreenRect OnTarget(int x, int y, int w, int h, const RenderTarget& t)
{
    auto clampTo = [](std::int64_t v, int hi) { return int(std::clamp<std::int64_t>(v, 0, std::max(hi, 0))); };
    return {clampTo(x, t.width), clampTo(y, t.height), clampTo(std::int64_t(x) + w, t.width),
            clampTo(std::int64_t(y) + h, t.height)};
}

} // namespace

void IDirect3DRMViewport::Clear()
{
    if (!device_)
        return;
    const RenderTarget& t = device_->Target();
    const ScreenRect r = OnTarget(x_, y_, width_, height_, t);
    if (DeviceBackEnd* b = device_->BackEnd()) {
        const D3DCOLOR bg = camera_ ? camera_->Root()->GetSceneBackground() : 0;
        if (!r.Empty())
            b->Clear(r, {std::uint8_t(ColorRed(bg)), std::uint8_t(ColorGreen(bg)), std::uint8_t(ColorBlue(bg))});
        if (device_->BackEnd())
            return;
        // The back end failed just now: the device is a software one from here, this clear included.
    }
    if (t.pixels && !r.Empty() && t.pitch >= t.width * BytesPerPixel(t.format)) {
        const D3DCOLOR bg = camera_ ? camera_->Root()->GetSceneBackground() : 0;
        const std::uint32_t cr = ColorRed(bg), cg = ColorGreen(bg), cb = ColorBlue(bg);
        const std::uint32_t value = PackPixel(t.format, {std::uint8_t(cr), std::uint8_t(cg), std::uint8_t(cb)}) |
                                    (t.format == PixelFormat::X8R8G8B8 ? 0xff000000u : 0u);
        const int bytes = BytesPerPixel(t.format);
        const bool contiguous = r.x0 == 0 && r.x1 == t.width && t.pitch == t.width * bytes;
        auto fill = [&](int y0, int y1) {
            if (contiguous) {
                // Rows follow each other: one fill for them all.
                FillRow(t.format, t.Row(y0), 0, t.width * (y1 - y0), value);
            } else {
                for (int y = y0; y < y1; ++y)
                    FillRow(t.format, t.Row(y), r.x0, r.x1 - r.x0, value);
            }
        };
        // A large clear is bound by memory bandwidth, which one core does not use up: the
        // rasterizer's threads fill bands of rows.
        const int threads = Rasterizer::ThreadsFor(device_->GetPipelineOptions().raster);
        const int rows = r.y1 - r.y0;
        if (threads > 1 && std::int64_t(r.x1 - r.x0) * rows >= kTiledPixels) {
            const int bands = std::min(rows, threads * 2);
            raster::WorkerPool::Shared().Run(bands, threads, [&](int band, int) {
                fill(r.y0 + int(std::int64_t(rows) * band / bands), r.y0 + int(std::int64_t(rows) * (band + 1) / bands));
            });
        } else {
            fill(r.y0, r.y1);
        }
    }
    if (!r.Empty())
        device_->ClearDepth(r.x0, r.y0, r.x1, r.y1);
}

void IDirect3DRMViewport::Render(IDirect3DRMFrame* scene)
{
    if (!device_ || !camera_)
        return;
    IDirect3DRMDevice& d = *device_;
    RenderView v;
    v.camera = camera_.get();
    v.x = x_, v.y = y_, v.width = width_, v.height = height_;
    v.front = front_, v.back = back_, v.field = field_;
    v.target = d.Target();
    std::vector<std::uint32_t>& depth = d.DepthBuffer();
    if (d.HasZBuffer() && depth.size() == std::size_t(std::max(v.target.width, 0)) * std::size_t(std::max(v.target.height, 0)))
        v.depth = depth.data();
    v.depthTag = d.DepthTag();
    v.dither = d.GetDither();
    v.filter = d.GetTextureQuality() == D3DRMTEXTURE_LINEAR ? TextureFilter::Linear : TextureFilter::Nearest;
    v.quality = d.GetQuality();
    v.mono = d.GetColorModel() == D3DRMCOLORMODEL::Mono;
    DeviceBackEnd* backEnd = d.BackEnd();
    v.sink = backEnd;
    v.sinkDepth = backEnd && d.HasZBuffer();
    renderer_->pipeline.Render(v, scene);
    if (backEnd && !d.BackEnd()) {
        // The back end failed during the frame: the frame is made again in software, from the clear.
        Clear();
        Render(scene);
    }
}
