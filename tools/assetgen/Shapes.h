// The demo's four meshes, built from our own curves and noise.
#pragma once

#include "Mesh.h"

namespace assetgen {

// About 40 units tall, up +y, origin inside the body: body, lid with knob, spout (+x) and handle
// (-x) as separate closed shells, with smooth per-corner normals.
Mesh MakeTeapot();

// A sphere of the given radius with per-vertex normals.
Mesh MakePlanet(double radius = 200.0, int segments = 48, int rings = 32);

// An irregular faceted chunk about 1500 units across; flat shaded, so no normals.
Mesh MakeDebris();

// A small six-pointed star; it is drawn as a point.
Mesh MakeStar();

} // namespace assetgen
