// The software 3-D device: renders into a RenderTarget it does not own.
#pragma once

#include "retained/types/D3DTypes.h"
#include "retained/pipeline/PipelineOptions.h"
#include "retained/pixels/PixelFormat.h"

#include <cstdint>
#include <memory>
#include <vector>

struct DeviceOptions {
    DeviceOptions() = default;
    DeviceOptions(D3DRMCOLORMODEL model, bool z, bool dithered) : colorModel(model), zBuffer(z), dither(dithered) {}

    D3DRMCOLORMODEL colorModel = D3DRMCOLORMODEL::RGB;
    bool zBuffer = true;
    bool dither = true;
    PipelineOptions pipeline;  // how its viewports render
};

class IDirect3DRMDevice {
public:
    IDirect3DRMDevice(const RenderTarget& target, const DeviceOptions& options);
    ~IDirect3DRMDevice();

    void SetQuality(D3DRMRENDERQUALITY quality) { quality_ = quality; }
    D3DRMRENDERQUALITY GetQuality() const { return quality_; }
    void SetTextureQuality(D3DRMTEXTUREQUALITY quality) { textureQuality_ = quality; }
    D3DRMTEXTUREQUALITY GetTextureQuality() const { return textureQuality_; }
    void SetDither(bool dither) { options_.dither = dither; }
    bool GetDither() const { return options_.dither; }
    D3DRMCOLORMODEL GetColorModel() const { return options_.colorModel; }
    bool HasZBuffer() const { return options_.zBuffer; }
    const PipelineOptions& GetPipelineOptions() const { return options_.pipeline; }
    int GetWidth() const { return target_.width; }
    int GetHeight() const { return target_.height; }
    const RenderTarget& Target() const { return target_; }
    // Rendering lands in the target as it happens, so an update has nothing left to copy.
    void Update() {}

    // Depth buffer of the target's size (empty without doZBuffer). Each entry holds the tag of
    // the clear it was written after (bits 24-30) above a 24-bit nearness (larger is nearer), so
    // an entry with an older tag counts as cleared and clearing the whole target is one increment.
    std::vector<std::uint32_t>& DepthBuffer() { return depth_; }
    std::uint32_t DepthTag() const { return depthTag_; }
    // Resets the depth of the rectangle (right and bottom exclusive, clipped to the target). The
    // whole target only moves the tag on, which also resets any other viewport's depth on it.
    void ClearDepth(int x1, int y1, int x2, int y2);

private:
    RenderTarget target_;
    DeviceOptions options_;
    D3DRMRENDERQUALITY quality_ = D3DRMRENDER_GOURAUD;
    D3DRMTEXTUREQUALITY textureQuality_ = D3DRMTEXTURE_NEAREST;
    std::vector<std::uint32_t> depth_;
    std::uint32_t depthTag_ = 1;  // 1..127; entries are made 0, below every tag, when it wraps
};
