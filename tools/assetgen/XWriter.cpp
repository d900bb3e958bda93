/*
 * Builds the whole mesh text in one string that every helper appends to: positions, then faces,
 * then the optional normals nested inside the Mesh braces. Both list helpers write a count line,
 * then one element per line.
 */
#include "XWriter.h"

#include <charconv>
#include <cmath>
#include <span>

namespace assetgen {
namespace {

void Number(std::string& out, double v)
{
    // Rounding first lets the zero test catch tiny negatives: -0.0000004 scales to -0.4 and rounds
    // to -0, where the raw value would not equal 0.
    v = std::round(v * 1e6) / 1e6;
    if (v == 0) v = 0;   // no "-0.000000"
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    out.append(buf, r.ptr);
}

void Number(std::string& out, std::uint32_t v) { out += std::to_string(v); }

// Array elements are separated by ',' and the array ends with ';' after the element's own ';'.
void Vectors(std::string& out, std::span<const Vec3> vs, const char* indent)
{
    out += indent;
    // The cast picks the integer overload; a 64-bit size_t would be ambiguous between the two.
    Number(out, static_cast<std::uint32_t>(vs.size()));
    out += ";\n";
    for (std::size_t i = 0; i < vs.size(); ++i) {
        out += indent;
        Number(out, vs[i].x);
        out += ';';
        Number(out, vs[i].y);
        out += ';';
        Number(out, vs[i].z);
        // A last element (1, 0, 0) ends up as "1.000000;0.000000;0.000000;;".
        out += i + 1 < vs.size() ? ";,\n" : ";;\n";
    }
}

void Faces(std::string& out, std::span<const Triangle> fs, const char* indent)
{
    out += indent;
    Number(out, static_cast<std::uint32_t>(fs.size()));
    out += ";\n";
    for (std::size_t i = 0; i < fs.size(); ++i) {
        out += indent;
        // Each face opens with its corner count.
        out += "3;";
        Number(out, fs[i][0]);
        out += ',';
        Number(out, fs[i][1]);
        out += ',';
        Number(out, fs[i][2]);
        out += i + 1 < fs.size() ? ";,\n" : ";;\n";
    }
}

} // namespace

std::string WriteXMesh(const Mesh& mesh, std::string_view name)
{
    std::string out = "xof 0303txt 0032\n\nMesh ";
    // Copied unquoted, so the name must already be valid in the format.
    out += name;
    out += " {\n";
    Vectors(out, mesh.positions, "  ");
    Faces(out, mesh.faces, "  ");
    if (!mesh.normals.empty()) {
        out += "\n  MeshNormals {\n";
        Vectors(out, mesh.normals, "    ");
        Faces(out, mesh.normalFaces, "    ");
        out += "  }\n";
    }
    out += "}\n";
    return out;
}

} // namespace assetgen
