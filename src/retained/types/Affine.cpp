/*
 * Inverts and chains rigid transforms.
 */
#include "retained/types/Affine.h"

Affine Affine::Inverse() const
{
    Affine r;
    r.x = {x.x, y.x, z.x};
    r.y = {x.y, y.y, z.y};
    r.z = {x.z, y.z, z.z};
    // Rotates o by the new axes and negates it, so that the outer point o maps back to zero.
    r.o = -(r.x * o.x + r.y * o.y + r.z * o.z);
    return r;
}

Affine Affine::Then(const Affine& inner) const
{
    Affine r;
    r.x = ApplyDirection(inner.x);
    r.y = ApplyDirection(inner.y);
    r.z = ApplyDirection(inner.z);
    r.o = ApplyPoint(inner.o);
    return r;
}
