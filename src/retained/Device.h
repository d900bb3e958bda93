// The 3-D device: renders into a RenderTarget it does not own, through the software rasterizer
// or through a back end of its own (the hardware device).
#pragma once

#include "retained/types/D3DTypes.h"
#include "retained/pipeline/PipelineOptions.h"
#include "retained/pixels/PixelFormat.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DeviceBackEnd;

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
    // A hardware device: its back end draws, in the RGB colour model.
    IDirect3DRMDevice(const RenderTarget& target, const DeviceOptions& options, std::unique_ptr<DeviceBackEnd> backEnd);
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
    // The threads its viewports draw with from their next frame on (0: as many as help).
    void SetRenderThreads(int threads) { options_.pipeline.raster.threads = threads; }
    int GetWidth() const { return target_.width; }
    int GetHeight() const { return target_.height; }
    const RenderTarget& Target() const { return target_; }
    // Software rendering lands in the target as it happens; a back end's image is brought in here.
    void Update();

    // Made with a back end; stays true when the back end fails later.
    bool IsHardware() const { return hardware_; }
    // The back end that draws, or null: a software device, or a back end that failed, after
    // which this device draws in software (its depth buffer made then).
    DeviceBackEnd* BackEnd();
    // The back end failed (context lost, a driver error): the display should make a new device.
    bool Lost();
    std::string LostReason() const;
    std::string RendererName() const;

    // Depth buffer of the target's size (empty without doZBuffer). Each entry holds the tag of
    // the clear it was written after (bits 24-30) above a 24-bit nearness (larger is nearer), so
    // an entry with an older tag counts as cleared and clearing the whole target is one increment.
    std::vector<std::uint32_t>& DepthBuffer() { return depth_; }
    // Entries from one row of the depth buffer to the next: padded like the target's rows, so
    // no width makes them alias in the caches.
    int DepthPitch() const { return depthPitch_; }
    std::uint32_t DepthTag() const { return depthTag_; }
    // Resets the depth of the rectangle (right and bottom exclusive, clipped to the target). The
    // whole target only moves the tag on, which also resets any other viewport's depth on it.
    void ClearDepth(int x1, int y1, int x2, int y2);

private:
    void MakeDepth();

    RenderTarget target_;
    DeviceOptions options_;
    D3DRMRENDERQUALITY quality_ = D3DRMRENDER_GOURAUD;
    D3DRMTEXTUREQUALITY textureQuality_ = D3DRMTEXTURE_NEAREST;
    std::vector<std::uint32_t> depth_;
    int depthPitch_ = 0;
    std::unique_ptr<DeviceBackEnd> backEnd_;
    bool hardware_ = false;
    bool lost_ = false;
    std::uint32_t depthTag_ = 1;  // 1..127; entries are made 0, below every tag, when it wraps
};
