// Writes a mesh as a text .x file.
#pragma once

#include "Mesh.h"

#include <string>
#include <string_view>

namespace assetgen {

// "xof 0303txt 0032", one Mesh named `name`, and MeshNormals when the mesh has normals.
// Numbers carry six decimals, written the same on every machine and locale.
std::string WriteXMesh(const Mesh& mesh, std::string_view name);

} // namespace assetgen
