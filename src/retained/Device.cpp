// The device: its target, its depth buffer and its back end, if any.
#include "retained/Device.h"
#include "retained/DeviceBackEnd.h"
#include "retained/types/Rect.h"

#include <algorithm>
#include <cstdint>

IDirect3DRMDevice::IDirect3DRMDevice(const RenderTarget& target, const DeviceOptions& options)
    : target_(target), options_(options)
{
    if (options_.zBuffer)
        MakeDepth();
}

// The color model becomes RGB whatever the options ask. While a back end draws, no depth memory is
// made here; BackEnd() makes it on failure.
IDirect3DRMDevice::IDirect3DRMDevice(const RenderTarget& target, const DeviceOptions& options,
                                     std::unique_ptr<DeviceBackEnd> backEnd)
    : target_(target), options_(options), backEnd_(std::move(backEnd)), hardware_(backEnd_ != nullptr)
{
    options_.colorModel = D3DRMCOLORMODEL::RGB;
    if (!backEnd_ && options_.zBuffer)
        MakeDepth();
}

IDirect3DRMDevice::~IDirect3DRMDevice() = default;

void IDirect3DRMDevice::MakeDepth()
{
    const int w = std::max(target_.width, 0), h = std::max(target_.height, 0);
    // The pitch counts 4-byte entries, not bytes, and padding can make it exceed the width, so
    // rows must be stepped by depthPitch_.
    depthPitch_ = w > 0 ? int(PaddedPitch(std::int64_t(w) * 4) / 4) : 0;
    depth_.assign(std::size_t(depthPitch_) * std::size_t(h), 0);
}

DeviceBackEnd* IDirect3DRMDevice::BackEnd()
{
    // A loss is permanent: once lost_ is set the back end is not handed out again, but it is kept
    // so that LostReason() can still ask it.
    if (!backEnd_ || lost_)
        return nullptr;
    if (!backEnd_->Failed())
        return backEnd_.get();
    // From here on the software rasterizer draws, with a depth buffer of its own.
    lost_ = true;
    if (options_.zBuffer)
        MakeDepth();
    return nullptr;
}

bool IDirect3DRMDevice::Lost()
{
    // Called for its side effect: a failure is noticed, and lost_ set, only in there.
    BackEnd();
    return lost_;
}

std::string IDirect3DRMDevice::LostReason() const { return backEnd_ ? backEnd_->FailureReason() : std::string(); }

std::string IDirect3DRMDevice::RendererName() const { return backEnd_ ? backEnd_->Renderer() : std::string(); }

void IDirect3DRMDevice::Update()
{
    if (DeviceBackEnd* b = BackEnd())
        b->Update();
}

void IDirect3DRMDevice::ClearDepth(int x1, int y1, int x2, int y2)
{
    const int w = target_.width, h = target_.height;
    if (depth_.empty() || depth_.size() != std::size_t(depthPitch_) * std::size_t(std::max(h, 0)))
        return;
    const ScreenRect r = Intersect({x1, y1, x2, y2}, {0, 0, w, h});
    if (r.Empty())
        return;
    if (r.x0 == 0 && r.y0 == 0 && r.x1 == w && r.y1 == h) {
        // A full clear normally just advances the tag and leaves the memory alone. At 127 the next
        // one makes 128, so the tag restarts at 1 and the buffer is zeroed, leaving no entry from
        // the previous round of tags.
        if (++depthTag_ <= 127)
            return;
        depthTag_ = 1;
        std::fill(depth_.begin(), depth_.end(), 0u);
        return;
    }
    // The tag belongs to the whole buffer, so a partial clear has to write its zeros row by row.
    for (int y = r.y0; y < r.y1; ++y)
        std::fill_n(depth_.begin() + std::ptrdiff_t(y) * depthPitch_ + r.x0, r.x1 - r.x0, 0u);
}
