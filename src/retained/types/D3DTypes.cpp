#include "retained/types/D3DTypes.h"

#include <cmath>

D3DCOLOR D3DRMCreateColorRGB(D3DVALUE red, D3DVALUE green, D3DVALUE blue)
{
    return D3DRMCreateColorRGBA(red, green, blue, 1.0f);
}

D3DCOLOR D3DRMCreateColorRGBA(D3DVALUE red, D3DVALUE green, D3DVALUE blue, D3DVALUE alpha)
{
    // Truncation toward zero, as the colour function always did: 0.51 * 255 = 130.05 gives 130.
    auto t = [](D3DVALUE c) -> D3DCOLOR {
        float v = 255.0f * c;
        if (!(v > 0.0f)) return 0;
        if (v >= 255.0f) return 255;
        return D3DCOLOR(v);
    };
    return t(alpha) << 24 | t(red) << 16 | t(green) << 8 | t(blue);
}

D3DVALUE Length(D3DVECTOR a) { return std::sqrt(Dot(a, a)); }

D3DVECTOR Normalized(D3DVECTOR a)
{
    D3DVALUE len = Length(a);
    return len > 0 ? a * (1.0f / len) : D3DVECTOR{};
}

D3DVECTOR* D3DRMVectorNormalize(D3DVECTOR* v)
{
    *v = Normalized(*v);
    return v;
}

D3DVECTOR* D3DRMVectorScale(D3DVECTOR* d, const D3DVECTOR* s, D3DVALUE factor)
{
    *d = *s * factor;
    return d;
}

D3DVECTOR* D3DRMVectorCrossProduct(D3DVECTOR* d, const D3DVECTOR* a, const D3DVECTOR* b)
{
    *d = Cross(*a, *b);
    return d;
}

D3DVECTOR* D3DRMVectorRotate(D3DVECTOR* r, const D3DVECTOR* v, const D3DVECTOR* axis, D3DVALUE theta)
{
    // Rodrigues: v cos + (a x v) sin + a (a . v)(1 - cos). In our left-handed axes a positive
    // turn about +y carries +z toward +x, which is what a × v gives here.
    const D3DVECTOR a = Normalized(*axis);
    const D3DVECTOR in = *v;
    const D3DVALUE c = std::cos(theta), s = std::sin(theta);
    *r = in * c + Cross(a, in) * s + a * (Dot(a, in) * (1.0f - c));
    return r;
}
