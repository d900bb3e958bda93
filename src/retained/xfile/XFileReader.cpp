#include "retained/xfile/XFileReader.h"

#include "retained/xfile/BmpTexture.h"
#include "retained/xfile/LoadBudget.h"
#include "retained/xfile/MsZip.h"
#include "retained/xfile/RegularFile.h"
#include "retained/xfile/XFileBinary.h"
#include "retained/xfile/XFileBody.h"
#include "retained/xfile/XFileDocument.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

constexpr std::size_t kMaxFileBytes = 512u * 1024 * 1024;
constexpr std::size_t kMaxInflatedBytes = 256u * 1024 * 1024;
// Real files compress some 5 to 20 times; anything far beyond that is a bomb, not a mesh.
constexpr std::size_t kMaxInflateRatio = 128;
constexpr std::size_t kInflateAllowance = 1024 * 1024;
constexpr std::size_t kHeaderBytes = 16;
// A plain body is read in pieces of this size as the parser reaches them.
constexpr std::size_t kBodyPieceBytes = 1u << 20;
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

// Bytes a merged mesh holds per element: a position with its texture coordinate and colour, a
// normal, a corner with its normal index, a face.
constexpr std::uint64_t kPositionBytes = sizeof(D3DVECTOR) + sizeof(TexCoord) + sizeof(D3DCOLOR);
constexpr std::uint64_t kNormalBytes = sizeof(D3DVECTOR);
constexpr std::uint64_t kCornerBytes = 2 * sizeof(std::uint32_t);
constexpr std::uint64_t kFaceBytes = sizeof(MeshFace);
// Each frame and mesh visited on the way, counted so that references cannot multiply for free.
constexpr std::uint64_t kVisitBytes = sizeof(XChild) + sizeof(XMatrix);

// Walks the frames from the top level and appends each mesh, placed, to one MeshData. A first
// walk counts what the merge will hold and spends it, so an over-costly file fails before the
// merge allocates anything.
class Assembler {
public:
    Assembler(const XFileDocument& doc, LoadBudget& budget) : doc_(doc), budget_(budget) {}

    MeshData Run()
    {
        Totals totals;
        ForEachShown([&](const XChild& c, int depth) { Count(c, depth, totals); });
        budget_.Spend(totals.bytes);
        out_.positions.reserve(totals.positions);
        out_.normals.reserve(totals.normals);
        out_.cornerPositions.reserve(totals.corners);
        out_.cornerNormals.reserve(totals.corners);
        out_.faces.reserve(totals.faces);
        texcoords_.reserve(totals.positions);
        vertexColors_.reserve(totals.positions);

        ForEachShown([&](const XChild& c, int depth) { AddChild(c, XMatrix{}, depth); });
        if (anyTexcoords_)
            out_.texcoords = std::move(texcoords_);
        if (anyVertexColors_)
            out_.vertexColors = std::move(vertexColors_);
        return std::move(out_);
    }

    // Bytes of texture names hashed or compared.
    std::uint64_t NameBytes() const { return nameBytes_; }

private:
    struct Totals {
        std::uint64_t positions = 0, normals = 0, corners = 0, faces = 0;
        std::uint64_t bytes = 0;
    };

    template <class F>
    void ForEachShown(F&& f)
    {
        const XFrame& top = doc_.frames[0];
        for (const XChild& c : top.children) {
            // A top-level object that frames refer to is shown where they place it.
            const bool placedElsewhere =
                !c.reference && (c.kind == XChild::Kind::Mesh ? doc_.meshReferenced[c.index]
                                                              : doc_.frameReferenced[c.index]);
            if (!placedElsewhere)
                f(c, 1);
        }
    }

    void Add(Totals& t, std::uint64_t bytes)
    {
        t.bytes = std::min(UINT64_MAX - bytes, t.bytes) + bytes;
        if (t.bytes > budget_.Left())
            throw BudgetExceeded();
    }

    void Count(const XChild& c, int depth, Totals& t)
    {
        if (c.kind == XChild::Kind::Mesh) {
            const XMesh& mesh = doc_.meshes[c.index];
            t.positions += mesh.positions.size();
            t.normals += mesh.positions.size() + mesh.normals.size();
            t.corners += mesh.corners.size();
            t.faces += mesh.faceSizes.size();
            // Vertex colours are walked at each showing too, and a file may list more of them
            // than the mesh has vertices: they are paid for at each showing as well.
            Add(t, kVisitBytes + BytesFor(mesh.positions.size(), kPositionBytes + kNormalBytes) +
                       BytesFor(mesh.normals.size(), kNormalBytes) + BytesFor(mesh.corners.size(), kCornerBytes) +
                       BytesFor(mesh.faceSizes.size(), kFaceBytes) +
                       BytesFor(mesh.vertexColors.size(), sizeof(mesh.vertexColors[0])));
            return;
        }
        if (depth > kMaxFrameDepth)
            throw XFileError("frames nested too deeply");
        Add(t, kVisitBytes);
        for (const XChild& child : doc_.frames[c.index].children)
            Count(child, depth + 1, t);
    }

    void AddChild(const XChild& c, const XMatrix& world, int depth)
    {
        if (c.kind == XChild::Kind::Mesh) {
            AddMesh(doc_.meshes[c.index], Placement(world));
            return;
        }
        const XFrame& frame = doc_.frames[c.index];
        const XMatrix placed = frame.transform * world;
        for (const XChild& child : frame.children)
            AddChild(child, placed, depth + 1);
    }

    // A material's texture, opened and decoded the first time a face uses it; every later face
    // of the material takes it from here without looking at its name again.
    int TextureOf(std::uint32_t material)
    {
        if (textureOfMaterial_.empty())
            textureOfMaterial_.assign(doc_.materials.size(), kUnresolved);
        int& texture = textureOfMaterial_[material];
        if (texture == kUnresolved)
            texture = TextureNamed(doc_.materials[material].textureFile);
        return texture;
    }

    int TextureNamed(std::string_view name)
    {
        if (name.empty())
            return -1;
        auto [byName, added] = textureByName_.try_emplace(name, -1);
        if (!added)
            return byName->second;
        budget_.Spend(kNameEntryBytes);
        // Spellings of one file ("t.bmp", "./t.bmp") share one texture.
        const RegularFile file(std::string(name), RegularFile::Where::BeneathCurrentFolder);
        if (!file.IsOpen())
            return -1;
        const std::pair key(file.Identity().device, file.Identity().inode);
        auto [byFile, fresh] = textureByFile_.try_emplace(key, -1);
        if (fresh) {
            budget_.Spend(kNameEntryBytes);
            // A texture the budget cannot take is left out like one refused by its header: its
            // faces stay, untextured.
            Ref<Texture> texture;
            try {
                texture = LoadBmpTexture(file, std::string(name), budget_);
            } catch (const BudgetExceeded&) {
                texture = nullptr;
            }
            if (texture) {
                byFile->second = static_cast<int>(out_.textures.size());
                out_.textures.push_back(std::move(texture));
            }
        }
        byName->second = byFile->second;
        return byName->second;
    }

    // The bytes of one mesh placed before it is appended (with the smooth normals' sums).
    static std::uint64_t PieceBytes(const XMesh& mesh)
    {
        return BytesFor(mesh.positions.size(), 3 * sizeof(D3DVECTOR) + 1) + BytesFor(mesh.normals.size(), kNormalBytes) +
               BytesFor(mesh.corners.size(), kCornerBytes) + BytesFor(mesh.faceSizes.size(), kFaceBytes);
    }

    void AddMesh(const XMesh& mesh, const Placement& place)
    {
        const std::uint64_t pieceBytes = PieceBytes(mesh);
        budget_.Spend(pieceBytes);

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
                // Per face, not per listed material: a list longer than the faces using it,
                // in a mesh shown many times, would otherwise cost its length per showing.
                const std::uint32_t material = mesh.materials[mesh.faceMaterials[f]];
                face.color = doc_.materials[material].color;
                face.texture = TextureOf(material);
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
        budget_.Release(pieceBytes);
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

    // A key kept in a table, with the table's own node.
    static constexpr std::uint64_t kNameEntryBytes = 64;

    const XFileDocument& doc_;
    LoadBudget& budget_;
    MeshData out_;
    std::vector<TexCoord> texcoords_;
    std::vector<D3DCOLOR> vertexColors_;
    bool anyTexcoords_ = false;
    bool anyVertexColors_ = false;
    static constexpr int kUnresolved = -2;
    std::vector<int> textureOfMaterial_;
    std::uint64_t nameBytes_ = 0;
    std::unordered_map<std::string_view, int, CountingNameHash, CountingNameEqual> textureByName_{
        16, CountingNameHash{&nameBytes_}, CountingNameEqual{&nameBytes_}};
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> textureByFile_;
};

// "xof 0302txt 0032": magic, version 03.02 or 03.03, format, float size. Returns the float size.
int CheckHeader(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kHeaderBytes)
        throw XFileError("no header");
    const std::string_view header(reinterpret_cast<const char*>(bytes.data()), kHeaderBytes);
    if (header.substr(0, 4) != "xof " || (header.substr(4, 4) != "0302" && header.substr(4, 4) != "0303"))
        throw XFileError("bad header");
    const std::string_view format = header.substr(8, 4);
    if (format != "txt " && format != "bin " && format != "tzip" && format != "bzip")
        throw XFileError("unknown format");
    const std::string_view floatSize = header.substr(12, 4);
    if (floatSize == "0032")
        return 4;
    if (floatSize == "0064")
        return 8;
    throw XFileError("bad float size");
}

// Where a body's bytes come from: exactly count bytes at offset (counted from the file's start)
// appended to out, false when they cannot be had.
using ReadAt = MsZipInflater::ReadAt;

// Reads the body after the header as the parser reaches it (inflating compressed bodies block
// by block) and assembles the mesh. fileBytes: the whole file's size. whole, when given, is the
// plain body already in memory.
MeshData ParseBody(std::string_view format, int floatBytes, std::uint64_t fileBytes, const ReadAt& read,
                   std::span<const std::uint8_t> whole, LoadBudget& budget, XFileCost* cost)
{
    const std::uint64_t bodyBytes = fileBytes - kHeaderBytes;
    const bool binary = format == "bin " || format == "bzip";
    std::optional<XFileBody> body;
    std::optional<MsZipInflater> inflater;
    if (format == "tzip" || format == "bzip") {
        const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(
            {kMaxInflatedBytes, bodyBytes * kMaxInflateRatio + kInflateAllowance, budget.Left()}));
        inflater.emplace([&](std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) {
            return read(kHeaderBytes + offset, count, out);
        }, bodyBytes, limit);
        // Each block is paid for as it is inflated.
        body.emplace(inflater->Bound(), [&](std::vector<std::uint8_t>& out) {
            const std::size_t before = out.size();
            const bool more = inflater->Next(out);
            budget.Spend(out.size() - before);
            return more;
        });
    } else if (!whole.empty() || bodyBytes == 0) {
        body.emplace(whole);
    } else {
        // Each piece is paid for as it is read.
        std::uint64_t done = 0;
        body.emplace(static_cast<std::size_t>(bodyBytes), [&, done](std::vector<std::uint8_t>& out) mutable {
            if (done == bodyBytes)
                return false;
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kBodyPieceBytes, bodyBytes - done));
            budget.Spend(piece);
            if (!read(kHeaderBytes + done, piece, out))
                throw XFileError("file cannot be read");
            done += piece;
            return true;
        });
    }

    XFileDocument doc;
    try {
        if (binary) {
            XBinaryTokenStream tokens(*body, floatBytes);
            doc = ParseXFile(tokens, budget);
        } else {
            XTextTokenStream tokens(*body);
            doc = ParseXFile(tokens, budget);
        }
    } catch (...) {
        if (cost)
            cost->bodyBytesRead = body->Ready();
        throw;
    }
    if (cost) {
        cost->bodyBytesRead = body->Ready();
        cost->nameBytes = doc.nameBytes;
    }
    Assembler assembler(doc, budget);
    MeshData mesh = assembler.Run();
    if (cost)
        cost->nameBytes += assembler.NameBytes();
    return mesh;
}

// Runs a load, turning every failure (malformed input, the budget passed, memory refused) into
// no mesh.
template <class F>
std::optional<MeshData> Attempt(LoadBudget& budget, XFileCost* cost, F&& load)
{
    std::optional<MeshData> mesh;
    try {
        mesh = load();
    } catch (...) {
        mesh.reset();
    }
    if (cost) {
        cost->limit = budget.Limit();
        cost->peak = budget.Peak();
    }
    if (!mesh || mesh->faces.empty())
        return std::nullopt;
    return mesh;
}

}  // namespace

std::optional<MeshData> ReadXFileFromMemory(std::span<const std::uint8_t> bytes, XFileCost* cost)
{
    LoadBudget budget(bytes.size());
    if (cost)
        *cost = {};
    return Attempt(budget, cost, [&] {
        const int floatBytes = CheckHeader(bytes);
        const std::string_view format(reinterpret_cast<const char*>(bytes.data()) + 8, 4);
        const ReadAt read = [&](std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) {
            if (offset > bytes.size() || count > bytes.size() - offset)
                return false;
            out.insert(out.end(), bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(offset + count));
            return true;
        };
        return ParseBody(format, floatBytes, bytes.size(), read, bytes.subspan(kHeaderBytes), budget, cost);
    });
}

std::optional<MeshData> ReadXFile(const std::string& path, XFileCost* cost)
{
    const RegularFile file(path);
    LoadBudget budget(file.Size());
    if (cost)
        *cost = {};
    return Attempt(budget, cost, [&]() -> std::optional<MeshData> {
        if (!file.IsOpen() || file.Size() > kMaxFileBytes)
            return std::nullopt;
        // The header first: what is no mesh is refused before the rest is read, and the rest is
        // read only as far as the parser gets.
        std::vector<std::uint8_t> header;
        const std::size_t headerBytes = std::min<std::size_t>(kHeaderBytes, file.Size());
        budget.Spend(headerBytes);
        if (!file.ReadInto(0, headerBytes, header))
            return std::nullopt;
        const int floatBytes = CheckHeader(header);
        const std::string format(reinterpret_cast<const char*>(header.data()) + 8, 4);
        const ReadAt read = [&](std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) {
            return file.ReadInto(offset, count, out);
        };
        return ParseBody(format, floatBytes, file.Size(), read, {}, budget, cost);
    });
}
