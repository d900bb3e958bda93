// A view of the scene through a camera frame, onto a rectangle of a device's target.
#pragma once

#include "retained/Device.h"
#include "retained/types/D3DTypes.h"

#include <memory>

class IDirect3DRMFrame;
struct RenderView;

// A view of the scene through a camera frame, onto a rectangle of a device's target.
class IDirect3DRMViewport {
public:
    IDirect3DRMViewport(const Ref<IDirect3DRMDevice>& device, const Ref<IDirect3DRMFrame>& camera,
                        int x, int y, int width, int height);
    ~IDirect3DRMViewport();

    void SetFront(D3DVALUE front) { front_ = front; }
    void SetBack(D3DVALUE back) { back_ = back; }
    void SetField(D3DVALUE field) { field_ = field; }
    D3DVALUE GetFront() const { return front_; }
    D3DVALUE GetBack() const { return back_; }
    D3DVALUE GetField() const { return field_; }

    // Marks a rectangle for redrawing. The device draws the whole viewport every frame, so
    // there is nothing to keep.
    void ForceUpdate(int /*x1*/, int /*y1*/, int /*x2*/, int /*y2*/) {}
    // Fills the viewport with the background of the camera's scene and clears the depth buffer.
    void Clear();
    // Draws everything under `scene` as seen from the camera.
    void Render(IDirect3DRMFrame* scene);
    // Clear() then Render(scene), with the same result; on the software device the background
    // is filled tile by tile as the frame is drawn, while each tile's pixels are in cache.
    void ClearAndRender(IDirect3DRMFrame* scene);

    const Ref<IDirect3DRMFrame>& GetCamera() const { return camera_; }
    const Ref<IDirect3DRMDevice>& GetDevice() const { return device_; }
    int GetX() const { return x_; }
    int GetY() const { return y_; }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }

private:
    RenderView View() const;
    std::uint32_t BackgroundPixel() const;
    void FillBackground();
    void FollowDevice();

    Ref<IDirect3DRMDevice> device_;
    Ref<IDirect3DRMFrame> camera_;
    int x_, y_, width_, height_;
    D3DVALUE front_ = 1.0f;
    D3DVALUE back_ = 100.0f;
    D3DVALUE field_ = 0.5f;
    struct Renderer;
    std::unique_ptr<Renderer> renderer_;  // the pipeline and its per-frame scratch
};
