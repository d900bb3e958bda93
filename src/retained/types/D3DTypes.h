// Value types, constants and vector functions of the retained-mode engine.
#pragma once

#include <cstdint>
#include <memory>

using D3DVALUE = float;
using D3DCOLOR = std::uint32_t;  // alpha 24-31, red 16-23, green 8-15, blue 0-7

struct D3DVECTOR {
    D3DVALUE x = 0, y = 0, z = 0;
    friend bool operator==(const D3DVECTOR&, const D3DVECTOR&) = default;
};

// Counted reference to a retained-mode object; clearing it releases the reference.
template <class T>
using Ref = std::shared_ptr<T>;

using D3DRMRENDERQUALITY = std::uint32_t;
inline constexpr D3DRMRENDERQUALITY D3DRMSHADE_FLAT = 0x00;
inline constexpr D3DRMRENDERQUALITY D3DRMSHADE_GOURAUD = 0x01;
inline constexpr D3DRMRENDERQUALITY D3DRMSHADE_MASK = 0x07;
inline constexpr D3DRMRENDERQUALITY D3DRMLIGHT_OFF = 0x00;
inline constexpr D3DRMRENDERQUALITY D3DRMLIGHT_ON = 0x08;
inline constexpr D3DRMRENDERQUALITY D3DRMLIGHT_MASK = 0x38;
inline constexpr D3DRMRENDERQUALITY D3DRMFILL_POINTS = 0x00;
inline constexpr D3DRMRENDERQUALITY D3DRMFILL_WIREFRAME = 0x40;
inline constexpr D3DRMRENDERQUALITY D3DRMFILL_SOLID = 0x80;
inline constexpr D3DRMRENDERQUALITY D3DRMFILL_MASK = 0x1c0;
inline constexpr D3DRMRENDERQUALITY D3DRMRENDER_WIREFRAME = D3DRMSHADE_FLAT | D3DRMLIGHT_OFF | D3DRMFILL_WIREFRAME;
inline constexpr D3DRMRENDERQUALITY D3DRMRENDER_UNLITFLAT = D3DRMSHADE_FLAT | D3DRMLIGHT_OFF | D3DRMFILL_SOLID;
inline constexpr D3DRMRENDERQUALITY D3DRMRENDER_FLAT = D3DRMSHADE_FLAT | D3DRMLIGHT_ON | D3DRMFILL_SOLID;
inline constexpr D3DRMRENDERQUALITY D3DRMRENDER_GOURAUD = D3DRMSHADE_GOURAUD | D3DRMLIGHT_ON | D3DRMFILL_SOLID;

using D3DRMTEXTUREQUALITY = std::uint32_t;
inline constexpr D3DRMTEXTUREQUALITY D3DRMTEXTURE_NEAREST = 0;
inline constexpr D3DRMTEXTUREQUALITY D3DRMTEXTURE_LINEAR = 1;

enum D3DRMLIGHTTYPE : std::uint32_t {
    D3DRMLIGHT_AMBIENT = 0,
    D3DRMLIGHT_POINT = 1,
    D3DRMLIGHT_SPOT = 2,
    D3DRMLIGHT_DIRECTIONAL = 3,
    D3DRMLIGHT_PARALLELPOINT = 4,
};

enum class D3DRMCOLORMODEL : std::uint32_t { Mono = 0, RGB = 1 };

inline constexpr std::uint32_t D3DRMLOAD_FROMFILE = 0;

// Packs an opaque colour; each channel is 255 * c truncated toward zero (0.51 gives 130).
D3DCOLOR D3DRMCreateColorRGB(D3DVALUE red, D3DVALUE green, D3DVALUE blue);
D3DCOLOR D3DRMCreateColorRGBA(D3DVALUE red, D3DVALUE green, D3DVALUE blue, D3DVALUE alpha);

inline constexpr std::uint32_t ColorRed(D3DCOLOR c) { return (c >> 16) & 0xff; }
inline constexpr std::uint32_t ColorGreen(D3DCOLOR c) { return (c >> 8) & 0xff; }
inline constexpr std::uint32_t ColorBlue(D3DCOLOR c) { return c & 0xff; }

// Vector functions; the destination may be one of the sources. Each returns its destination.
D3DVECTOR* D3DRMVectorNormalize(D3DVECTOR* v);
D3DVECTOR* D3DRMVectorScale(D3DVECTOR* d, const D3DVECTOR* s, D3DVALUE factor);
D3DVECTOR* D3DRMVectorCrossProduct(D3DVECTOR* d, const D3DVECTOR* a, const D3DVECTOR* b);
// r = v turned theta radians about axis (normalised here): a positive turn of +z about +y moves it toward +x.
D3DVECTOR* D3DRMVectorRotate(D3DVECTOR* r, const D3DVECTOR* v, const D3DVECTOR* axis, D3DVALUE theta);

// Small helpers used across the engine.
inline D3DVECTOR operator+(D3DVECTOR a, D3DVECTOR b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline D3DVECTOR operator-(D3DVECTOR a, D3DVECTOR b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3DVECTOR operator-(D3DVECTOR a) { return {-a.x, -a.y, -a.z}; }
inline D3DVECTOR operator*(D3DVECTOR a, D3DVALUE s) { return {a.x * s, a.y * s, a.z * s}; }
inline D3DVECTOR operator*(D3DVALUE s, D3DVECTOR a) { return a * s; }
inline D3DVALUE Dot(D3DVECTOR a, D3DVECTOR b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3DVECTOR Cross(D3DVECTOR a, D3DVECTOR b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
D3DVALUE Length(D3DVECTOR a);
// Unit vector along a; a zero vector stays zero.
D3DVECTOR Normalized(D3DVECTOR a);
