// The viewport: clearing, and rendering through the pipeline.
#include "retained/Viewport.h"
#include "retained/DeviceBackEnd.h"
#include "retained/scene/Frame.h"
#include "retained/pipeline/Pipeline.h"
#include "retained/raster/Fill.h"
#include "retained/raster/ThreadChoice.h"
#include "retained/pixels/PixelWriter.h"
#include "retained/types/Rect.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>

// The header only names this type and needs no pipeline include; unique_ptr must see it whole to
// delete it, which is why the destructor is defined in this file.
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

void IDirect3DRMViewport::FollowDevice()
{
    // The device's thread count may change between frames (SetRenderThreads).
    renderer_->pipeline.SetThreads(device_->GetPipelineOptions().raster.threads);
}


namespace {

// The viewport's rectangle on its target; in 64 bits, since position plus size may not fit in int.
ScreenRect OnTarget(int x, int y, int w, int h, const RenderTarget& t)
{
    // Both corners are clamped to the target, so a viewport hanging off the left edge keeps its
    // visible part: x = -10 and w = 50 on a 640-pixel row give 0 to 40, while x = 700 gives 640 to
    // 640, an empty rectangle.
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
    FillBackground();
    if (!r.Empty())
        device_->ClearDepth(r.x0, r.y0, r.x1, r.y1);
}

// Without a camera the background is 0. FillBackground and the tile-by-tile fill both take their
// value here, so either way of clearing writes the same pixel.
std::uint32_t IDirect3DRMViewport::BackgroundPixel() const
{
    const PixelFormat f = device_->Target().format;
    const D3DCOLOR bg = camera_ ? camera_->Root()->GetSceneBackground() : 0;
    return DrawnPixel(f, {std::uint8_t(ColorRed(bg)), std::uint8_t(ColorGreen(bg)), std::uint8_t(ColorBlue(bg))});
}

void IDirect3DRMViewport::FillBackground()
{
    const RenderTarget& t = device_->Target();
    const ScreenRect r = OnTarget(x_, y_, width_, height_, t);
    // A pitch shorter than a row would make neighbouring rows overlap, so such a target is left
    // alone; 640 pixels of 4 bytes need at least 2560.
    if (!t.pixels || r.Empty() || t.pitch < t.width * BytesPerPixel(t.format))
        return;
    static raster::ThreadChoice choice;  // used under the pool's lock
    raster::FillInBands(t, r, BackgroundPixel(), device_->GetPipelineOptions().raster.threads, choice);
}

void IDirect3DRMViewport::ClearAndRender(IDirect3DRMFrame* scene)
{
    // Only a software device with a camera and a scene can leave the fill to the pipeline; other
    // cases take the two separate calls, which check device and camera themselves.
    if (!device_ || !camera_ || !scene || device_->BackEnd()) {
        Clear();
        Render(scene);
        return;
    }
    const ScreenRect r = OnTarget(x_, y_, width_, height_, device_->Target());
    // Depth is cleared before View() runs, so the view picks up the buffer and tag as the clear
    // left them; colour waits for v.clear.
    if (!r.Empty())
        device_->ClearDepth(r.x0, r.y0, r.x1, r.y1);
    RenderView v = View();
    v.clear = true;
    v.clearValue = BackgroundPixel();
    FollowDevice();
    if (!renderer_->pipeline.Render(v, scene))
        FillBackground();  // nothing was drawn, nor filled
}

RenderView IDirect3DRMViewport::View() const
{
    IDirect3DRMDevice& d = *device_;
    RenderView v;
    v.camera = camera_.get();
    v.x = x_, v.y = y_, v.width = width_, v.height = height_;
    v.front = front_, v.back = back_, v.field = field_;
    v.target = d.Target();
    std::vector<std::uint32_t>& depth = d.DepthBuffer();
    // The pitch counts depth values, not bytes: 640 by 480 at a pitch of 640 needs exactly 307200.
    // A buffer of another size is not handed to the view.
    if (d.HasZBuffer() && !depth.empty() && depth.size() == std::size_t(d.DepthPitch()) * std::size_t(std::max(v.target.height, 0)))
        v.depth = depth.data(), v.depthPitch = d.DepthPitch();
    v.depthTag = d.DepthTag();
    v.dither = d.GetDither();
    v.filter = d.GetTextureQuality() == D3DRMTEXTURE_LINEAR ? TextureFilter::Linear : TextureFilter::Nearest;
    v.quality = d.GetQuality();
    v.mono = d.GetColorModel() == D3DRMCOLORMODEL::Mono;
    DeviceBackEnd* backEnd = d.BackEnd();
    v.sink = backEnd;
    v.sinkDepth = backEnd && d.HasZBuffer();
    return v;
}

void IDirect3DRMViewport::Render(IDirect3DRMFrame* scene)
{
    if (!device_ || !camera_)
        return;
    // Taken before rendering, because a failure inside the pipeline shows only as BackEnd() having
    // become null afterwards.
    const bool backEnd = device_->BackEnd() != nullptr;
    FollowDevice();
    renderer_->pipeline.Render(View(), scene);
    if (backEnd && !device_->BackEnd()) {
        // The back end failed during the frame: the frame is made again in software, from the clear.
        Clear();
        // The nested call starts without a back end, so its own check is false and the repeat
        // stops after one level.
        Render(scene);
    }
}
