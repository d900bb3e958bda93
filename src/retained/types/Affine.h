// Rigid transforms between frames: the axes and origin of one frame in another's coordinates.
#pragma once

#include "retained/types/D3DTypes.h"

// Maps a point p of the inner frame to o + p.x * x + p.y * y + p.z * z of the outer one.
// The axes stay orthonormal: frames rotate and translate but never scale.
struct Affine {
    D3DVECTOR x{1, 0, 0};
    D3DVECTOR y{0, 1, 0};
    D3DVECTOR z{0, 0, 1};
    D3DVECTOR o{0, 0, 0};

    D3DVECTOR ApplyPoint(D3DVECTOR p) const { return o + x * p.x + y * p.y + z * p.z; }
    D3DVECTOR ApplyDirection(D3DVECTOR d) const { return x * d.x + y * d.y + z * d.z; }
    // The inverse of an orthonormal transform: transposed axes.
    Affine Inverse() const;
    // outer.Then(inner): first inner, then this (this * inner).
    Affine Then(const Affine& inner) const;
};
