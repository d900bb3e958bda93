// The scenes behind the golden pictures in tests/retained/golden: built once, drawn by the
// software device's golden tests and by the hardware device's agreement tests.
#pragma once

#include "RenderFixture.h"

#include <memory>
#include <utility>

namespace goldenscene {

using rendertest::Scene;
using rendertest::Square;

// A flat face lit by one coloured light at a known angle ("lit_face").
inline void LitFace(Scene& s)
{
    s.Add(Square(0, 0, 10, 2, 0xffc86432), D3DRMRENDER_FLAT);
    s.Light(D3DRMLIGHT_DIRECTIONAL, 1.0f, 0.5f, 0.25f, {0, -0.6f, 0.8f});
}

// A white face whose left corners face the light and whose right ones are edge-on ("gouraud").
inline void VertexLitFace(Scene& s, D3DRMRENDERQUALITY quality = D3DRMRENDER_GOURAUD)
{
    MeshData d = Square(0, 0, 10, 3, 0xffffffff);
    d.normals = {{0, 0, -1}, {1, 0, 0}};
    d.cornerNormals = {0, 0, 1, 1};
    s.Add(d, quality);
    s.Light(D3DRMLIGHT_DIRECTIONAL, 1, 1, 1, {0, 0, 1});
}

// A front face, a back face and a back-facing wireframe ("backface").
inline void FrontBackAndWire(Scene& s)
{
    s.Add(Square(-1.2f, 0, 10, 1, 0xffff0000), D3DRMRENDER_UNLITFLAT);  // clockwise: shown
    MeshData back = Square(1.2f, 0, 10, 1, 0xff00ff00);
    std::swap(back.cornerPositions[1], back.cornerPositions[3]);        // counter-clockwise: a back face
    s.Add(back, D3DRMRENDER_UNLITFLAT);
    MeshData wire = Square(0, 1.9f, 10, 0.8f, 0xff0000ff);
    std::swap(wire.cornerPositions[1], wire.cornerPositions[3]);
    s.Add(wire, D3DRMRENDER_WIREFRAME);                                 // wireframe draws it anyway
}

// Two triangles crossing in depth: red nearer on the left, green on the right ("crossing_*").
inline void Crossing(Scene& s)
{
    s.Add(rendertest::Polygon({{-3, -2, 8}, {0, 2.5f, 10}, {3, -2, 12}}, 0xffff0000), D3DRMRENDER_UNLITFLAT);
    s.Add(rendertest::Polygon({{-3, -1.5f, 11.9f}, {0, 2, 9.8f}, {3, -1.5f, 7.9f}}, 0xff00ff00), D3DRMRENDER_UNLITFLAT);
}

// A floor from behind the eye to far ahead ("front_cut").
inline void Floor(Scene& s)
{
    s.Add(rendertest::Polygon({{-2, -0.25f, 0.2f}, {-2, -0.25f, 20}, {2, -0.25f, 20}, {2, -0.25f, 0.2f}}, 0xffffc000),
          D3DRMRENDER_UNLITFLAT);
}

// A wireframe cube and three stars: a small mesh scaled to a ten-thousandth, 20 units away, in
// the demo's grey, away from pixel borders at (12.48, 15.68), (54.72, 45.12) and (32.32, 6.08)
// on screen ("wireframe").
inline void WireframeAndStars(Scene& s)
{
    s.Add(rendertest::Cube(0.6f, 0xffffff00), D3DRMRENDER_WIREFRAME, {0, 0, 6});
    s.frames.back()->SetOrientation(s.root.get(), 0.4f, 0.3f, 1, 0, 1, 0);
    Ref<IDirect3DRMMeshBuilder> star;
    s.d3drm.CreateMeshBuilder(star);
    star->SetData(rendertest::Cube(1, 0xff5e5e5e));
    star->Scale(0.0001f, 0.0001f, 0.0001f);
    star->SetQuality(D3DRMRENDER_WIREFRAME);
    for (D3DVECTOR at : {D3DVECTOR{-6.1f, 5.1f, 20}, D3DVECTOR{7.1f, -4.1f, 20}, D3DVECTOR{0.1f, 8.1f, 20}}) {
        Ref<IDirect3DRMFrame> f;
        s.d3drm.CreateFrame(s.root.get(), f);
        f->SetPosition(s.root.get(), at.x, at.y, at.z);
        f->AddVisual(star);
        s.frames.push_back(f);
    }
}

// A Gouraud sphere and a flat cube under a directional and an ambient light ("format_*",
// "dither_*").
inline void LitSolids(Scene& s)
{
    s.Add(rendertest::Sphere(24, 12, 2.5f, 0xffd08040), D3DRMRENDER_GOURAUD, {-1, 0.3f, 9});
    s.Add(rendertest::Cube(1.2f, 0xff60a0e0), D3DRMRENDER_FLAT, {2.2f, -1, 8});
    s.frames.back()->SetOrientation(s.root.get(), 0.5f, -0.4f, 1, 0, 1, 0.2f);
    s.Light(D3DRMLIGHT_DIRECTIONAL, 1, 0.95f, 0.9f, {0.6f, -0.5f, 0.7f});
    s.Light(D3DRMLIGHT_AMBIENT, 0.12f, 0.12f, 0.15f);
}

// A white and a light blue face under a red light ("colour_*").
inline void RedLight(Scene& s)
{
    s.Add(Square(-1.2f, 0, 10, 1, 0xffffffff), D3DRMRENDER_FLAT);
    s.Add(Square(1.2f, 0, 10, 1, 0xff80c0ff), D3DRMRENDER_FLAT);
    s.Light(D3DRMLIGHT_DIRECTIONAL, 1, 0, 0, {0, 0, 1});
}

// The checker texture square, unlit ("texture_nearest", "texture_bilinear").
inline void Checker(Scene& s) { s.Add(rendertest::Checkered(10, 3), D3DRMRENDER_UNLITFLAT); }

// A floor from z = 2 to z = 6 with u running 0 to 1 along it, over a texture of two texels that
// changes colour at u = 0.5 ("texture_receding").
inline void RecedingTexture(Scene& s)
{
    MeshData d = rendertest::Polygon({{-1, -1, 2}, {-1, -1, 6}, {1, -1, 6}, {1, -1, 2}}, 0xffffffff);
    d.texcoords = {{0, 0}, {1, 0}, {1, 0}, {0, 0}};
    d.faces[0].texture = 0;
    auto t = std::make_shared<Texture>();
    t->width = 2;
    t->height = 1;
    t->texels = {0xffff0000, 0xff0000ff};
    d.textures.push_back(t);
    s.Add(d, D3DRMRENDER_UNLITFLAT);
}

} // namespace goldenscene
