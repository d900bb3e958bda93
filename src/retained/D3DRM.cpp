/*
 * Makes the retained-mode objects under shared ownership and hands each back through the caller's
 * reference. Nothing made is recorded here, so calls depend on one another only through their
 * arguments, as a viewport takes a device and a camera frame.
 */
#include "retained/D3DRM.h"

void IDirect3DRM::CreateFrame(IDirect3DRMFrame* parent, Ref<IDirect3DRMFrame>& frame)
{
    frame = std::make_shared<IDirect3DRMFrame>();
    // Without a parent, the caller's reference is the frame's only owner.
    if (parent)
        parent->AddChild(frame);
}

void IDirect3DRM::CreateMeshBuilder(Ref<IDirect3DRMMeshBuilder>& builder)
{
    builder = std::make_shared<IDirect3DRMMeshBuilder>();
}

void IDirect3DRM::CreateLightRGB(D3DRMLIGHTTYPE type, D3DVALUE red, D3DVALUE green, D3DVALUE blue,
                                 Ref<IDirect3DRMLight>& light)
{
    light = std::make_shared<IDirect3DRMLight>(type, red, green, blue);
}

void IDirect3DRM::CreateDevice(const RenderTarget& target, const DeviceOptions& options,
                               Ref<IDirect3DRMDevice>& device)
{
    device = std::make_shared<IDirect3DRMDevice>(target, options);
}

void IDirect3DRM::CreateViewport(const Ref<IDirect3DRMDevice>& device, const Ref<IDirect3DRMFrame>& camera,
                                 int x, int y, int width, int height, Ref<IDirect3DRMViewport>& viewport)
{
    viewport = std::make_shared<IDirect3DRMViewport>(device, camera, x, y, width, height);
}
