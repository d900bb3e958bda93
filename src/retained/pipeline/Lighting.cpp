#include "retained/pipeline/Lighting.h"

LightColor MonoIntensity(LightColor c)
{
    const float i = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
    return {i, i, i};
}

void SceneLights::Clear()
{
    ambient_ = {};
    directional_.clear();
}

void SceneLights::Add(D3DRMLIGHTTYPE type, LightColor color, const Affine& frame, bool mono)
{
    if (mono)
        color = MonoIntensity(color);
    switch (type) {
    case D3DRMLIGHT_AMBIENT:
        ambient_.r += color.r;
        ambient_.g += color.g;
        ambient_.b += color.b;
        break;
    case D3DRMLIGHT_DIRECTIONAL: {
        const D3DVECTOR along = Normalized(frame.z);
        if (along == D3DVECTOR{})
            break;
        directional_.push_back({-along, color});
        break;
    }
    default:
        // FIXME: point, spot and parallel-point lights are not lit yet; the program has none.
        break;
    }
}

void ModelLights::Set(const SceneLights& lights, const Affine& m)
{
    ambient_ = lights.Ambient();
    directional_.clear();
    for (const auto& l : lights.Directionals()) {
        // The inverse of a rotation is its transpose: world -> model is three dot products.
        const D3DVECTOR d = l.toLight;
        directional_.push_back({{Dot(m.x, d), Dot(m.y, d), Dot(m.z, d)}, l.color});
    }
}
