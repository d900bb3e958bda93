// The lights of a scene and the light they give a surface.
#pragma once

#include "retained/types/Affine.h"
#include "retained/types/D3DTypes.h"

#include <vector>

struct LightColor {
    float r = 0, g = 0, b = 0;
};

// The Mono colour model lights with intensities only: a light's colour becomes its luma
// (0.299 r + 0.587 g + 0.114 b, the weights of broadcast video), so a grey light keeps its
// level and a coloured light gives the brightness the eye sees in it.
LightColor MonoIntensity(LightColor c);

// The lights found under a scene, in world coordinates.
class SceneLights {
public:
    void Clear();
    // A light of a frame whose world transform is `frame`: a directional light shines along the
    // frame's +z; an ambient light adds its colour everywhere. Other kinds give no light yet.
    void Add(D3DRMLIGHTTYPE type, LightColor color, const Affine& frame, bool mono);

    LightColor Ambient() const { return ambient_; }
    struct Directional {
        D3DVECTOR toLight;  // -L, unit
        LightColor color;
    };
    const std::vector<Directional>& Directionals() const { return directional_; }

private:
    LightColor ambient_;
    std::vector<Directional> directional_;
};

// The scene's lights seen from one mesh instance: directions in the mesh's own coordinates,
// so model-space normals light without being turned.
class ModelLights {
public:
    void Set(const SceneLights& lights, const Affine& modelToWorld);

    // Sum of ambient and colour * max(0, N . -L) over the lights, each channel clamped to [0, 1].
    LightColor Evaluate(D3DVECTOR n) const
    {
        float r = ambient_.r, g = ambient_.g, b = ambient_.b;
        for (const auto& l : directional_) {
            const float f = Dot(n, l.toLight);
            if (f > 0) {
                r += l.color.r * f;
                g += l.color.g * f;
                b += l.color.b * f;
            }
        }
        return {Clamp01(r), Clamp01(g), Clamp01(b)};
    }
    // What Evaluate sums, for code that lights many normals at once.
    LightColor Ambient() const { return ambient_; }
    const std::vector<SceneLights::Directional>& Directionals() const { return directional_; }

private:
    // NaN (a degenerate normal) gives no light.
    static float Clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

    LightColor ambient_;
    std::vector<SceneLights::Directional> directional_;
};
