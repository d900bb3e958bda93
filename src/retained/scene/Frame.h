// Scene frames: a tree of reference-counted frames carrying visuals and lights.
#pragma once

#include "retained/types/Affine.h"
#include "retained/types/D3DTypes.h"

#include <vector>

class IDirect3DRMMeshBuilder;
class IDirect3DRMLight;

// Every vector argument is in the coordinates of the reference frame `ref`; a null ref means
// the frame's parent. A frame holds its children, visuals and lights; it knows its parent
// without owning it.
class IDirect3DRMFrame : public std::enable_shared_from_this<IDirect3DRMFrame> {
public:
    IDirect3DRMFrame() = default;
    ~IDirect3DRMFrame();
    IDirect3DRMFrame(const IDirect3DRMFrame&) = delete;
    IDirect3DRMFrame& operator=(const IDirect3DRMFrame&) = delete;

    void AddChild(const Ref<IDirect3DRMFrame>& child);
    void DeleteChild(IDirect3DRMFrame* child);
    void AddVisual(const Ref<IDirect3DRMMeshBuilder>& visual);
    void AddLight(const Ref<IDirect3DRMLight>& light);

    void SetPosition(IDirect3DRMFrame* ref, D3DVALUE x, D3DVALUE y, D3DVALUE z);
    void GetPosition(IDirect3DRMFrame* ref, D3DVECTOR* position) const;
    // +z toward d; u is projected onto the plane perpendicular to d and normalised; x = y × z.
    void SetOrientation(IDirect3DRMFrame* ref, D3DVALUE dx, D3DVALUE dy, D3DVALUE dz,
                        D3DVALUE ux, D3DVALUE uy, D3DVALUE uz);
    void GetOrientation(IDirect3DRMFrame* ref, D3DVECTOR* dir, D3DVECTOR* up) const;
    // Per unit of Move: turn theta radians about the axis, through the frame's own origin.
    void SetRotation(IDirect3DRMFrame* ref, D3DVALUE x, D3DVALUE y, D3DVALUE z, D3DVALUE theta);
    // Per unit of Move: shift by the vector; withRotation makes the vector turn with the frame.
    void SetVelocity(IDirect3DRMFrame* ref, D3DVALUE x, D3DVALUE y, D3DVALUE z, bool withRotation);
    // Applies every rotation and then every velocity in this frame's subtree, scaled by delta.
    void Move(D3DVALUE delta);

    void SetSceneBackground(D3DCOLOR color) { background_ = color; }
    D3DCOLOR GetSceneBackground() const { return background_; }

    IDirect3DRMFrame* Parent() const { return parent_; }
    // The root of the tree this frame is in.
    IDirect3DRMFrame* Root();
    const std::vector<Ref<IDirect3DRMFrame>>& Children() const { return children_; }
    const std::vector<Ref<IDirect3DRMMeshBuilder>>& Visuals() const { return visuals_; }
    const std::vector<Ref<IDirect3DRMLight>>& Lights() const { return lights_; }

    // This frame's coordinates in its parent's.
    const Affine& Local() const { return local_; }
    // This frame's coordinates in the root's.
    Affine World() const;

private:
    Affine ToParent(IDirect3DRMFrame* ref) const;  // ref's coordinates in this frame's parent's
    void MoveSubtree(D3DVALUE delta, bool rotate);

    IDirect3DRMFrame* parent_ = nullptr;
    std::vector<Ref<IDirect3DRMFrame>> children_;
    std::vector<Ref<IDirect3DRMMeshBuilder>> visuals_;
    std::vector<Ref<IDirect3DRMLight>> lights_;
    Affine local_;
    D3DVECTOR rotationAxis_{0, 1, 0};  // in parent coordinates
    D3DVALUE rotationTheta_ = 0;
    D3DVECTOR velocity_{};             // in parent coordinates (or local, with rotation)
    bool velocityWithRotation_ = false;
    D3DCOLOR background_ = 0;
};
