// The render state a mesh is drawn with: its quality capped by the device's.
#pragma once

#include "retained/types/D3DTypes.h"

#include <cstdint>

enum class FillMode : std::uint8_t { Points, Wireframe, Solid };
enum class ShadeMode : std::uint8_t { Flat, Gouraud };
// How texels are sampled; None is an untextured triangle. The order is the shader tables'.
enum class TextureFilter : std::uint8_t { None, Nearest, Linear };

struct EffectiveQuality {
    FillMode fill = FillMode::Solid;
    ShadeMode shade = ShadeMode::Gouraud;
    bool lit = true;
    friend bool operator==(const EffectiveQuality&, const EffectiveQuality&) = default;
};

// Each part (shade, light, fill) is the lower of the mesh's and the device's; shading finer
// than Gouraud draws as Gouraud, and points and wireframe are never lit.
constexpr EffectiveQuality CapQuality(D3DRMRENDERQUALITY mesh, D3DRMRENDERQUALITY device)
{
    auto lower = [](std::uint32_t a, std::uint32_t b) { return a < b ? a : b; };
    const std::uint32_t shade = lower(mesh & D3DRMSHADE_MASK, device & D3DRMSHADE_MASK);
    const std::uint32_t light = lower(mesh & D3DRMLIGHT_MASK, device & D3DRMLIGHT_MASK);
    const std::uint32_t fill = lower(mesh & D3DRMFILL_MASK, device & D3DRMFILL_MASK);
    EffectiveQuality q;
    q.fill = fill >= D3DRMFILL_SOLID ? FillMode::Solid
           : fill >= D3DRMFILL_WIREFRAME ? FillMode::Wireframe
                                         : FillMode::Points;
    q.shade = shade >= D3DRMSHADE_GOURAUD ? ShadeMode::Gouraud : ShadeMode::Flat;
    q.lit = q.fill == FillMode::Solid && light >= D3DRMLIGHT_ON;
    return q;
}
