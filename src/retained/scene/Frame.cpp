/*
 * Keeps a tree of frames, each with a transform relative to its parent, and moves them over time.
 * The vector setters convert their arguments at once through ToParent, so what is stored is
 * relative to the parent, or to the frame itself for a velocity that turns with it. The getters go
 * back through the inverse. Move advances the stored rotations and velocities over a subtree,
 * while World composes the transforms up to the root on each call, with nothing cached.
 */
#include "retained/scene/Frame.h"

#include "retained/scene/Light.h"
#include "retained/scene/MeshBuilder.h"

#include <algorithm>
#include <cmath>

IDirect3DRMFrame::~IDirect3DRMFrame()
{
    // Children held elsewhere outlive us; they must not point at a dead parent.
    for (auto& child : children_)
        child->parent_ = nullptr;
}

void IDirect3DRMFrame::AddChild(const Ref<IDirect3DRMFrame>& child)
{
    // A frame under its own descendant would make the tree a loop that no walk ever leaves.
    if (!child)
        return;
    for (const IDirect3DRMFrame* f = this; f; f = f->parent_)
        if (f == child.get())
            return;
    if (child->parent_)
        child->parent_->DeleteChild(child.get());
    // Set only after the old parent has let go, because DeleteChild clears this pointer.
    child->parent_ = this;
    children_.push_back(child);
}

void IDirect3DRMFrame::DeleteChild(IDirect3DRMFrame* child)
{
    auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == child; });
    if (it == children_.end())
        return;
    (*it)->parent_ = nullptr;
    // This may drop the last reference and destroy the child, so its parent is cleared before it.
    children_.erase(it);
}

void IDirect3DRMFrame::AddVisual(const Ref<IDirect3DRMMeshBuilder>& visual)
{
    if (visual)
        visuals_.push_back(visual);
}

void IDirect3DRMFrame::AddLight(const Ref<IDirect3DRMLight>& light)
{
    if (light)
        lights_.push_back(light);
}

IDirect3DRMFrame* IDirect3DRMFrame::Root()
{
    IDirect3DRMFrame* f = this;
    while (f->parent_)
        f = f->parent_;
    return f;
}

Affine IDirect3DRMFrame::World() const
{
    Affine world = local_;
    // Each ancestor's transform goes outside what is built so far: a point passes through this
    // frame's first and the root's last.
    for (const IDirect3DRMFrame* p = parent_; p; p = p->parent_)
        world = p->local_.Then(world);
    return world;
}

Affine IDirect3DRMFrame::ToParent(IDirect3DRMFrame* ref) const
{
    // Both cases already mean parent coordinates, so the identity serves and no inverse is taken.
    if (!ref || ref == parent_)
        return Affine{};
    const Affine parentWorld = parent_ ? parent_->World() : Affine{};
    return parentWorld.Inverse().Then(ref->World());
}

void IDirect3DRMFrame::SetPosition(IDirect3DRMFrame* ref, D3DVALUE x, D3DVALUE y, D3DVALUE z)
{
    local_.o = ToParent(ref).ApplyPoint({x, y, z});
}

void IDirect3DRMFrame::GetPosition(IDirect3DRMFrame* ref, D3DVECTOR* position) const
{
    *position = ToParent(ref).Inverse().ApplyPoint(local_.o);
}

void IDirect3DRMFrame::SetOrientation(IDirect3DRMFrame* ref, D3DVALUE dx, D3DVALUE dy, D3DVALUE dz,
                                      D3DVALUE ux, D3DVALUE uy, D3DVALUE uz)
{
    const Affine toParent = ToParent(ref);
    const D3DVECTOR z = Normalized(toParent.ApplyDirection({dx, dy, dz}));
    if (z == D3DVECTOR{})
        return;  // no direction: nothing to face
    const D3DVECTOR u = toParent.ApplyDirection({ux, uy, uz});
    // Takes out the part of up that lies along z. Direction (0, 0, 2) with up (0, 1, 1) gives z =
    // (0, 0, 1), a dot product of 1 and so y = (0, 1, 0).
    D3DVECTOR y = Normalized(u - z * Dot(u, z));
    if (y == D3DVECTOR{}) {
        // Up along the direction: keep the old up if it still fits, else any perpendicular.
        D3DVECTOR old = local_.y - z * Dot(local_.y, z);
        // The old up is parallel to z too. The y axis serves unless z is within 0.9 of it; then
        // the x axis is far enough away to leave a usable remainder.
        if (Length(old) < 1e-6f)
            old = std::fabs(z.y) < 0.9f ? D3DVECTOR{0, 1, 0} - z * z.y : D3DVECTOR{1, 0, 0} - z * z.x;
        y = Normalized(old);
    }
    local_.z = z;
    local_.y = y;
    local_.x = Cross(y, z);
}

void IDirect3DRMFrame::GetOrientation(IDirect3DRMFrame* ref, D3DVECTOR* dir, D3DVECTOR* up) const
{
    const Affine fromParent = ToParent(ref).Inverse();
    *dir = fromParent.ApplyDirection(local_.z);
    *up = fromParent.ApplyDirection(local_.y);
}

void IDirect3DRMFrame::SetRotation(IDirect3DRMFrame* ref, D3DVALUE x, D3DVALUE y, D3DVALUE z, D3DVALUE theta)
{
    // Converted now, so later movement of ref does not change the axis.
    rotationAxis_ = ToParent(ref).ApplyDirection({x, y, z});
    rotationTheta_ = theta;
}

void IDirect3DRMFrame::SetVelocity(IDirect3DRMFrame* ref, D3DVALUE x, D3DVALUE y, D3DVALUE z, bool withRotation)
{
    D3DVECTOR v = ToParent(ref).ApplyDirection({x, y, z});
    // With rotation the vector rides on the frame's axes, so keep it in local coordinates.
    velocity_ = withRotation ? local_.Inverse().ApplyDirection(v) : v;
    velocityWithRotation_ = withRotation;
}

void IDirect3DRMFrame::Move(D3DVALUE delta)
{
    // Rotations first, over the whole subtree, then velocities.
    MoveSubtree(delta, true);
    // Second, so that a velocity riding on its frame follows the axes as just turned.
    MoveSubtree(delta, false);
}

void IDirect3DRMFrame::MoveSubtree(D3DVALUE delta, bool rotate)
{
    if (rotate) {
        if (rotationTheta_ != 0 && Length(rotationAxis_) > 0) {
            const D3DVALUE angle = rotationTheta_ * delta;
            // Only the axes turn; the origin stays, so the frame spins in place.
            D3DRMVectorRotate(&local_.x, &local_.x, &rotationAxis_, angle);
            D3DRMVectorRotate(&local_.y, &local_.y, &rotationAxis_, angle);
            D3DRMVectorRotate(&local_.z, &local_.z, &rotationAxis_, angle);
            // Keep the axes orthonormal against float drift over many frames.
            local_.z = Normalized(local_.z);
            local_.y = Normalized(local_.y - local_.z * Dot(local_.y, local_.z));
            local_.x = Cross(local_.y, local_.z);
        }
    } else {
        const D3DVECTOR v = velocityWithRotation_ ? local_.ApplyDirection(velocity_) : velocity_;
        local_.o = local_.o + v * delta;
    }
    // Children are stored relative to this frame and are carried along by it; each adds only its
    // own motion.
    for (auto& child : children_)
        child->MoveSubtree(delta, rotate);
}
