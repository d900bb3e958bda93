// The retained-mode root object: the factory of frames, meshes, lights, devices and viewports.
#pragma once

#include "retained/types/D3DTypes.h"
#include "retained/Device.h"
#include "retained/Viewport.h"
#include "retained/scene/Frame.h"
#include "retained/scene/Light.h"
#include "retained/scene/MeshBuilder.h"

// Each creation call releases nothing itself: the caller clears its reference first.
class IDirect3DRM {
public:
    // A child of parent at its origin, facing +z with up +y; a root frame when parent is null.
    void CreateFrame(IDirect3DRMFrame* parent, Ref<IDirect3DRMFrame>& frame);
    void CreateMeshBuilder(Ref<IDirect3DRMMeshBuilder>& builder);
    void CreateLightRGB(D3DRMLIGHTTYPE type, D3DVALUE red, D3DVALUE green, D3DVALUE blue,
                        Ref<IDirect3DRMLight>& light);
    void CreateDevice(const RenderTarget& target, const DeviceOptions& options,
                      Ref<IDirect3DRMDevice>& device);
    void CreateViewport(const Ref<IDirect3DRMDevice>& device, const Ref<IDirect3DRMFrame>& camera,
                        int x, int y, int width, int height, Ref<IDirect3DRMViewport>& viewport);
};
