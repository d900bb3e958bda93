#include "retained/xfile/XFileReader.h"

#include "retained/xfile/BmpTexture.h"
#include "retained/xfile/RegularFile.h"
#include "retained/xfile/MsZip.h"
#include "retained/xfile/XFileBinary.h"
#include "retained/xfile/XFileDocument.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

namespace {

constexpr std::size_t kMaxFileBytes = 512u * 1024 * 1024;
constexpr std::size_t kMaxInflatedBytes = 256u * 1024 * 1024;
// Real files compress some 5 to 20 times; anything far beyond that is a bomb, not a mesh.
constexpr std::size_t kMaxInflateRatio = 128;
constexpr std::size_t kInflateAllowance = 1024 * 1024;
// Frames that refer to meshes and frames by name may repeat them; the merged mesh may hold this
// many elements (positions, corners, faces, frame visits) per byte of body, plus a little.
constexpr std::uint64_t kElementsPerByte = 4;
constexpr std::uint64_t kElementAllowance = 65536;
constexpr int kMaxFrameDepth = 128;

// The 3x3 part of a row-vector matrix, its cofactors carrying normals (the inverse transpose
// up to scale), and the translation.
struct Placement {
    double a[3][3];
    double cof[3][3];
    double t[3];

    explicit Placement(const XMatrix& m)
    {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                a[i][j] = m.m[i * 4 + j];
            t[i] = m.m[12 + i];
        }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
                cof[i][j] = a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1];
            }
        const double det = a[0][0] * cof[0][0] + a[0][1] * cof[0][1] + a[0][2] * cof[0][2];
        if (det < 0)
            for (auto& row : cof)
                for (double& c : row)
                    c = -c;
    }

    static D3DVECTOR Checked(double x, double y, double z)
    {
        // Narrowing a double beyond the float range is undefined, so check first.
        constexpr double kMax = std::numeric_limits<float>::max();
        if (!(std::abs(x) <= kMax && std::abs(y) <= kMax && std::abs(z) <= kMax))
            throw XFileError("transformed vertex out of range");
        return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    }
    D3DVECTOR Point(D3DVECTOR p) const
    {
        return Checked(p.x * a[0][0] + p.y * a[1][0] + p.z * a[2][0] + t[0],
                       p.x * a[0][1] + p.y * a[1][1] + p.z * a[2][1] + t[1],
                       p.x * a[0][2] + p.y * a[1][2] + p.z * a[2][2] + t[2]);
    }
    D3DVECTOR Normal(D3DVECTOR n) const
    {
        return Normalized(Checked(n.x * cof[0][0] + n.y * cof[1][0] + n.z * cof[2][0],
                                  n.x * cof[0][1] + n.y * cof[1][1] + n.z * cof[2][1],
                                  n.x * cof[0][2] + n.y * cof[1][2] + n.z * cof[2][2]));
    }
};

// Walks the frames from the top level and appends each mesh, placed, to one MeshData.
class Assembler {
public:
    Assembler(const XFileDocument& doc, std::uint64_t budget) : doc_(doc), budget_(budget) {}

    MeshData Run()
    {
        const XFrame& top = doc_.frames[0];
        for (const XChild& c : top.children) {
            // A top-level object that frames refer to is shown where they place it.
            const bool placedElsewhere =
                !c.reference && (c.kind == XChild::Kind::Mesh ? doc_.meshReferenced[c.index]
                                                              : doc_.frameReferenced[c.index]);
            if (!placedElsewhere)
                AddChild(c, XMatrix{}, 1);
        }
        if (anyTexcoords_)
            out_.texcoords = std::move(texcoords_);
        if (anyVertexColors_)
            out_.vertexColors = std::move(vertexColors_);
        return std::move(out_);
    }

private:
    void Spend(std::uint64_t elements)
    {
        if (elements > budget_)
            throw XFileError("merged mesh too large for the file");
        budget_ -= elements;
    }

    void AddChild(const XChild& c, const XMatrix& world, int depth)
    {
        if (c.kind == XChild::Kind::Mesh) {
            AddMesh(doc_.meshes[c.index], Placement(world));
            return;
        }
        if (depth > kMaxFrameDepth)
            throw XFileError("frames nested too deeply");
        Spend(1);
        const XFrame& frame = doc_.frames[c.index];
        const XMatrix placed = frame.transform * world;
        for (const XChild& child : frame.children)
            AddChild(child, placed, depth + 1);
    }

    int TextureFor(const std::string& file)
    {
        if (file.empty())
            return -1;
        auto [it, added] = textureIndex_.try_emplace(file, -1);
        if (added) {
            if (Ref<Texture> texture = LoadBmpTexture(file)) {
                it->second = static_cast<int>(out_.textures.size());
                out_.textures.push_back(std::move(texture));
            }
        }
        return it->second;
    }

    void AddMesh(const XMesh& mesh, const Placement& place)
    {
        Spend(1 + mesh.positions.size() + mesh.faceSizes.size() + mesh.corners.size());

        MeshData piece;
        piece.positions.reserve(mesh.positions.size());
        for (D3DVECTOR p : mesh.positions)
            piece.positions.push_back(place.Point(p));
        piece.cornerPositions = mesh.corners;
        piece.faces.reserve(mesh.faceSizes.size());
        std::uint32_t first = 0;
        for (std::size_t f = 0; f < mesh.faceSizes.size(); ++f) {
            MeshFace face;
            face.firstCorner = first;
            face.cornerCount = mesh.faceSizes[f];
            if (!mesh.faceMaterials.empty()) {
                const XMaterial& m = doc_.materials[mesh.materials[mesh.faceMaterials[f]]];
                face.color = m.color;
                face.texture = TextureFor(m.textureFile);
            }
            piece.faces.push_back(face);
            first += face.cornerCount;
        }

        // Smooth normals per position always, so every position has one; the file's own
        // normals, when present, follow them and are what the corners use.
        GenerateSmoothNormals(piece);
        if (!mesh.normals.empty()) {
            const auto base = static_cast<std::uint32_t>(piece.normals.size());
            for (D3DVECTOR n : mesh.normals)
                piece.normals.push_back(place.Normal(Normalized(n)));
            for (std::size_t i = 0; i < mesh.cornerNormals.size(); ++i)
                piece.cornerNormals[i] = base + mesh.cornerNormals[i];
        }

        Append(piece);

        if (!mesh.texcoords.empty()) {
            anyTexcoords_ = true;
            texcoords_.insert(texcoords_.end(), mesh.texcoords.begin(), mesh.texcoords.end());
        } else {
            texcoords_.resize(texcoords_.size() + mesh.positions.size());
        }

        // A vertex without a colour of its own takes that of the first face using it.
        const std::size_t colorBase = vertexColors_.size();
        vertexColors_.resize(colorBase + mesh.positions.size(), 0);
        std::vector<bool> colored(mesh.positions.size());
        for (const auto& [index, color] : mesh.vertexColors) {
            vertexColors_[colorBase + index] = color;
            colored[index] = true;
        }
        for (const MeshFace& face : piece.faces)
            for (std::uint32_t c = 0; c < face.cornerCount; ++c) {
                const std::uint32_t p = mesh.corners[face.firstCorner + c];
                if (!colored[p]) {
                    vertexColors_[colorBase + p] = face.color;
                    colored[p] = true;
                }
            }
        for (std::size_t p = 0; p < colored.size(); ++p)
            if (!colored[p])
                vertexColors_[colorBase + p] = 0xffffffff;
        anyVertexColors_ = anyVertexColors_ || !mesh.vertexColors.empty();
    }

    void Append(const MeshData& piece)
    {
        const auto positionBase = static_cast<std::uint32_t>(out_.positions.size());
        const auto normalBase = static_cast<std::uint32_t>(out_.normals.size());
        const auto cornerBase = static_cast<std::uint32_t>(out_.cornerPositions.size());
        out_.positions.insert(out_.positions.end(), piece.positions.begin(), piece.positions.end());
        out_.normals.insert(out_.normals.end(), piece.normals.begin(), piece.normals.end());
        for (std::uint32_t p : piece.cornerPositions)
            out_.cornerPositions.push_back(positionBase + p);
        for (std::uint32_t n : piece.cornerNormals)
            out_.cornerNormals.push_back(normalBase + n);
        for (MeshFace face : piece.faces) {
            face.firstCorner += cornerBase;
            out_.faces.push_back(face);
        }
    }

    const XFileDocument& doc_;
    std::uint64_t budget_;
    MeshData out_;
    std::vector<TexCoord> texcoords_;
    std::vector<D3DCOLOR> vertexColors_;
    bool anyTexcoords_ = false;
    bool anyVertexColors_ = false;
    std::unordered_map<std::string, int> textureIndex_;
};

// "xof 0302txt 0032": magic, version 03.02 or 03.03, format, float size.
MeshData ParseWholeFile(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 16)
        throw XFileError("no header");
    const std::string_view header(reinterpret_cast<const char*>(bytes.data()), 16);
    if (header.substr(0, 4) != "xof " || (header.substr(4, 4) != "0302" && header.substr(4, 4) != "0303"))
        throw XFileError("bad header");
    const std::string_view format = header.substr(8, 4);
    const std::string_view floatSize = header.substr(12, 4);
    int floatBytes;
    if (floatSize == "0032")
        floatBytes = 4;
    else if (floatSize == "0064")
        floatBytes = 8;
    else
        throw XFileError("bad float size");

    std::span<const std::uint8_t> body = bytes.subspan(16);
    std::vector<std::uint8_t> inflated;
    bool binary;
    if (format == "txt " || format == "bin ") {
        binary = format == "bin ";
    } else if (format == "tzip" || format == "bzip") {
        binary = format == "bzip";
        const std::size_t limit =
            std::min(kMaxInflatedBytes, body.size() * kMaxInflateRatio + kInflateAllowance);
        auto result = InflateMsZip(body, limit);
        if (!result)
            throw XFileError("bad compressed data");
        inflated = std::move(*result);
        body = inflated;
    } else {
        throw XFileError("unknown format");
    }

    XFileDocument doc;
    if (binary) {
        XBinaryTokenStream tokens(body, floatBytes);
        doc = ParseXFile(tokens);
    } else {
        XTextTokenStream tokens(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        doc = ParseXFile(tokens);
    }
    return Assembler(doc, body.size() * kElementsPerByte + kElementAllowance).Run();
}

}  // namespace

std::optional<MeshData> ReadXFileFromMemory(std::span<const std::uint8_t> bytes)
{
    std::optional<MeshData> mesh;
    try {
        mesh = ParseWholeFile(bytes);
    } catch (...) {
        // Malformed input, or memory refused: either way there is no mesh.
        return std::nullopt;
    }
    if (mesh->faces.empty())
        return std::nullopt;
    return mesh;
}

std::optional<MeshData> ReadXFile(const std::string& path)
{
    const std::optional<std::vector<std::uint8_t>> bytes = ReadFileBytes(path, kMaxFileBytes);
    if (!bytes)
        return std::nullopt;
    return ReadXFileFromMemory(*bytes);
}
