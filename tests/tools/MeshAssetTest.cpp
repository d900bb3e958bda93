// The meshes assetgen writes, read back from their .x text: closed, wound outward, sized for
// the scene, with sound normals.
#include "assetgen/Assets.h"
#include "assetgen/Shapes.h"
#include "assetgen/XWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

// Meshes are taken as generated text, parsed by a strict reader into indexed positions and
// normals, then judged with plain geometry. The fixture parses the scene's .x files once into a
// shared map that the tests only read, so the tests can run in any order. Index range and closure
// underlie the rest: the volume, edge and normal checks use indices directly and divide by face
// lengths. One test feeds damaged input to the reader and the geometry checks, and the last
// compares whole asset files, in memory and on disk.
struct Vec3 {
    double x = 0, y = 0, z = 0;
};
using Triangle = std::array<std::uint32_t, 3>;

// faces index positions, normalFaces index normals. Where normals exist, corner c of face i is
// shaded with normals[normalFaces[i][c]]; the reader does not compare the lengths of the two face
// lists, the normals test does.
struct XMesh {
    std::vector<Vec3> positions;
    std::vector<Triangle> faces;
    std::vector<Vec3> normals;
    std::vector<Triangle> normalFaces;
};

// Reads exactly the subset we write, insisting on the separators: a vector is "x;y;z;", a face
// "3;a,b,c;", array elements are followed by ',' and the last one by ';'.
class XReader {
public:
    // Only a view is kept, so the text must outlive the reader; the mesh that Read returns owns
    // its data.
    explicit XReader(std::string_view text) : text_(text) {}

    std::optional<XMesh> Read()
    {
        const std::string_view header = "xof 0303txt 0032\n";
        if (!text_.starts_with(header)) return Fail("header");
        pos_ = header.size();
        XMesh mesh;
        if (!Word("Mesh")) return Fail("Mesh");
        SkipName();
        if (!Punct('{') || !Vectors(mesh.positions) || !Faces(mesh.faces)) return Fail("Mesh body");
        // The block is optional: a failed Word consumes nothing but white space and records no
        // error, so reading goes on to the closing brace.
        if (Word("MeshNormals") &&
            (!Punct('{') || !Vectors(mesh.normals) || !Faces(mesh.normalFaces) || !Punct('}')))
            return Fail("MeshNormals");
        if (!Punct('}')) return Fail("closing brace");
        SkipSpace();
        // The whole text must be used up, otherwise junk after a well-formed mesh would pass.
        if (pos_ != text_.size()) return Fail("trailing text");
        return mesh;
    }

    std::string error;

private:
    // The innermost failure is the one reported.
    bool Note(const std::string& what)
    {
        // Vectors and Faces note the exact element before Read adds its broader "Mesh body", so
        // keeping the first message keeps the most precise one.
        if (error.empty()) error = what + " at offset " + std::to_string(pos_);
        return false;
    }
    std::nullopt_t Fail(const std::string& what)
    {
        Note(what);
        return std::nullopt;
    }
    void SkipSpace()
    {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    // Punct, Word and Number return false without recording anything; the caller decides whether
    // that is an error and what to call it.
    bool Punct(char c)
    {
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool Word(std::string_view w)
    {
        SkipSpace();
        if (text_.substr(pos_).starts_with(w)) {
            pos_ += w.size();
            return true;
        }
        return false;
    }
    void SkipName()
    {
        SkipSpace();
        while (pos_ < text_.size() && std::isalnum(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    template <typename T>
    bool Number(T& v)
    {
        SkipSpace();
        // from_chars does not skip leading white space, hence the SkipSpace before it. For the
        // unsigned counts and indices it also refuses a minus sign.
        const auto r = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), v);
        if (r.ec != std::errc{}) return false;
        pos_ = static_cast<std::size_t>(r.ptr - text_.data());
        return true;
    }
    // With n = 3, elements 0 and 1 must be followed by ',' and element 2 by ';', so a count that
    // disagrees with the data fails here. An empty array has no terminator of its own.
    bool ElementEnd(std::size_t i, std::size_t n) { return Punct(i + 1 < n ? ',' : ';'); }
    bool Vectors(std::vector<Vec3>& out)
    {
        std::size_t n = 0;
        // The limit is tested before the resize, so a garbled count cannot trigger a huge
        // allocation.
        if (!Number(n) || !Punct(';') || n > 1'000'000) return Note("vector count");
        out.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            Vec3& v = out[i];
            if (!Number(v.x) || !Punct(';') || !Number(v.y) || !Punct(';') || !Number(v.z) || !Punct(';') ||
                !ElementEnd(i, n))
                return Note("vector " + std::to_string(i));
        }
        return true;
    }
    bool Faces(std::vector<Triangle>& out)
    {
        std::size_t n = 0;
        if (!Number(n) || !Punct(';') || n > 1'000'000) return Note("face count");
        out.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            int corners = 0;
            Triangle& f = out[i];
            // Only triangles are accepted. The indices are stored as read; ClosureFault tests the
            // range of those in faces, and the normals test those in normalFaces.
            if (!Number(corners) || corners != 3 || !Punct(';') || !Number(f[0]) || !Punct(',') || !Number(f[1]) ||
                !Punct(',') || !Number(f[2]) || !Punct(';') || !ElementEnd(i, n))
                return Note("face " + std::to_string(i));
        }
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Length(Vec3 a) { return std::sqrt(Dot(a, a)); }

// (v1 - v0) x (v2 - v0): our outward normal for a face wound clockwise seen from outside.
Vec3 FaceNormal(const XMesh& m, const Triangle& f)
{
    // Left unnormalised: the length is twice the triangle's area, which the sliver check measures
    // and SignedVolume relies on. Callers that want a direction divide by Length. The face's
    // indices must be in range.
    return Cross(Sub(m.positions[f[1]], m.positions[f[0]]), Sub(m.positions[f[2]], m.positions[f[0]]));
}

// Empty when every edge is met once in each direction, i.e. the surface is closed and its
// faces agree on which side is out; else the first fault found.
std::string ClosureFault(const XMesh& m)
{
    // Keyed by (from, to) in winding order. Two neighbours that agree on the outside run their
    // shared edge in opposite directions: {0, 2, 1} gives 1 to 0 and {0, 1, 3} gives 0 to 1.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    for (const Triangle& f : m.faces) {
        for (std::uint32_t v : f)
            if (v >= m.positions.size()) return "index out of range";
        // A repeated corner has to be refused explicitly, because it closes on itself: {a, a, b}
        // yields a-a, a-b and b-a, which pair up perfectly below.
        if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) return "degenerate face";
        for (int c = 0; c < 3; ++c)
            if (++directed[{f[c], f[(c + 1) % 3]}] > 1) return "edge used twice in one direction";
    }
    // Each directed edge is known to occur exactly once by now, so it is enough to look for its
    // reverse.
    for (const auto& [edge, count] : directed)
        if (!directed.contains({edge.second, edge.first})) return "open edge";
    return {};
}

// Splits the faces into the connected shells they form.
std::vector<std::vector<std::size_t>> Shells(const XMesh& m)
{
    // Union-find over vertices. Faces join only through a shared vertex index; parts that merely
    // touch or overlap in space stay separate shells.
    std::vector<std::uint32_t> parent(m.positions.size());
    for (std::uint32_t i = 0; i < parent.size(); ++i) parent[i] = i;
    // Returns the root of v's tree, halving the path on the way so that later lookups are shorter.
    auto find = [&](std::uint32_t v) {
        while (parent[v] != v) v = parent[v] = parent[parent[v]];
        return v;
    };
    for (const Triangle& f : m.faces) {
        parent[find(f[1])] = find(f[0]);
        parent[find(f[2])] = find(f[0]);
    }
    std::map<std::uint32_t, std::vector<std::size_t>> byRoot;
    // All three corners of a face share one root after the unions, so the first corner is enough
    // to place it. A vertex used by no face creates no shell.
    for (std::size_t i = 0; i < m.faces.size(); ++i) byRoot[find(m.faces[i][0])].push_back(i);
    std::vector<std::vector<std::size_t>> out;
    for (auto& [root, faces] : byRoot) out.push_back(std::move(faces));
    return out;
}

// Each term is six times the signed volume of the tetrahedron from the origin to one face. Over a
// closed shell the parts outside it cancel, so the origin may lie anywhere, and the sum is
// positive when the normals point outward.
double SignedVolume(const XMesh& m, const std::vector<std::size_t>& faces)
{
    double sum = 0;
    for (std::size_t i : faces) sum += Dot(m.positions[m.faces[i][0]], FaceNormal(m, m.faces[i]));
    return sum / 6;
}

// Starts inside out so that the first point sets both corners; with no points at all Size() is
// negative.
struct Extent {
    Vec3 min{1e300, 1e300, 1e300}, max{-1e300, -1e300, -1e300};
    Vec3 Size() const { return Sub(max, min); }
};
Extent Bounds(const XMesh& m)
{
    Extent e;
    for (const Vec3& p : m.positions) {
        e.min = {std::min(e.min.x, p.x), std::min(e.min.y, p.y), std::min(e.min.z, p.z)};
        e.max = {std::max(e.max.x, p.x), std::max(e.max.y, p.y), std::max(e.max.z, p.z)};
    }
    return e;
}

// error is overwritten on each call, which leaves it empty after a success, so one string can
// serve several parses.
std::optional<XMesh> Parse(std::string_view text, std::string& error)
{
    XReader reader(text);
    auto mesh = reader.Read();
    error = reader.error;
    return mesh;
}

class MeshAssets : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (const assetgen::AssetFile& f : assetgen::SceneAssets())
            if (f.name.ends_with(".x")) {
                std::string error;
                auto mesh = Parse(std::string_view(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size()), error);
                // A failed ASSERT leaves this function, so the remaining meshes are not stored and
                // Get throws for them.
                ASSERT_TRUE(mesh) << f.name << ": " << error;
                meshes_[f.name] = std::move(*mesh);
            }
    }
    static const XMesh& Get(const std::string& name) { return meshes_.at(name); }
    static inline std::map<std::string, XMesh> meshes_;
};

const char* const kMeshFiles[] = {"trash.x", "trash2.x", "planet.x", "teapot.x"};

TEST_F(MeshAssets, EveryMeshIsClosedAndEveryShellWindsOutward)
{
    for (const char* name : kMeshFiles) {
        SCOPED_TRACE(name);
        const XMesh& m = Get(name);
        // An empty mesh would pass the loops and the closure check below without testing anything.
        ASSERT_FALSE(m.faces.empty());
        EXPECT_EQ(ClosureFault(m), "");
        // Volumes are tested per shell, as a small part turned inside out would vanish in the
        // positive total of a larger one.
        for (const auto& shell : Shells(m)) EXPECT_GT(SignedVolume(m, shell), 0.0);
        for (const Triangle& f : m.faces) ASSERT_GT(Length(FaceNormal(m, f)), 1e-9) << "sliver face";
        // A stray vertex leaves closure and volume untouched but would still stretch Bounds, which
        // looks at all positions.
        std::vector<bool> used(m.positions.size());
        for (const Triangle& f : m.faces)
            for (std::uint32_t v : f) used[v] = true;
        EXPECT_TRUE(std::all_of(used.begin(), used.end(), [](bool u) { return u; })) << "stray vertex";
    }
}

TEST_F(MeshAssets, TheChecksThemselvesCatchFaults)
{
    // The reader insists on the separators and counts.
    const std::string good = assetgen::WriteXMesh(assetgen::MakeStar(), "Star");
    std::string error;
    ASSERT_TRUE(Parse(good, error)) << error;
    std::string badSeparator = good;
    // ";;" is the end of the last element followed by the end of the array; a ',' there promises
    // another element.
    badSeparator.replace(badSeparator.find(";;"), 2, ";,");
    EXPECT_FALSE(Parse(badSeparator, error));
    std::string badCount = good;
    // One more than the real count makes ElementEnd look for ',' after the fourteenth element,
    // where the text has ';'.
    badCount.replace(badCount.find("14;"), 3, "15;");
    EXPECT_FALSE(Parse(badCount, error));
    // A cut text fails at the latest on the missing closing brace.
    EXPECT_FALSE(Parse(good.substr(0, good.size() / 2), error));

    // Three faces touch the origin and add nothing to the volume sum; {1, 2, 3} has normal (1, 1,
    // 1) and adds 1, giving 1/6.
    XMesh tetra{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}, {}, {}};
    EXPECT_EQ(ClosureFault(tetra), "");
    EXPECT_GT(SignedVolume(tetra, {0, 1, 2, 3}), 0.0);
    XMesh flipped = tetra;
    // The last face becomes {1, 3, 2} and now runs 1 to 3, as {0, 1, 3} already does.
    std::swap(flipped.faces[3][1], flipped.faces[3][2]);
    EXPECT_NE(ClosureFault(flipped), "");
    XMesh open = tetra;
    // Without {1, 2, 3}, the edges 2 to 1, 1 to 3 and 3 to 2 lose their reverses.
    open.faces.pop_back();
    EXPECT_EQ(ClosureFault(open), "open edge");
}

TEST_F(MeshAssets, SizesSuitTheScene)
{
    const XMesh& teapot = Get("teapot.x");
    const Extent t = Bounds(teapot);
    EXPECT_NEAR(t.Size().y, 40.0, 1.5);
    EXPECT_LT(t.min.y, 0.0);   // turns about an origin inside it
    EXPECT_GT(t.max.y, 0.0);
    EXPECT_GT(t.Size().x, t.Size().y);   // spout and handle reach out sideways
    EXPECT_LT(t.Size().x, 80.0);
    EXPECT_NEAR(t.Size().z, 42.0, 4.0);   // the body's girth
    // Shells go by shared indices, so the count holds only while the parts keep their own
    // vertices, even where they meet.
    EXPECT_EQ(Shells(teapot).size(), 4u);   // body, lid, spout, handle
    EXPECT_GE(teapot.faces.size(), 3000u);
    EXPECT_LE(teapot.faces.size(), 5000u);
    // Up is +y: the highest point is the knob on the axis.
    const Vec3 top = *std::max_element(teapot.positions.begin(), teapot.positions.end(),
                                       [](Vec3 a, Vec3 b) { return a.y < b.y; });
    // Horizontal distance of the highest point from the y axis.
    EXPECT_LT(std::hypot(top.x, top.z), 1.0);

    const XMesh& planet = Get("planet.x");
    // A sphere about the origin, to which the comparison of normals and positions in the normals
    // test also owes its meaning.
    for (const Vec3& p : planet.positions) ASSERT_NEAR(Length(p), 200.0, 0.01);
    EXPECT_GE(planet.faces.size(), 2000u);
    EXPECT_LE(planet.faces.size(), 3000u);

    const XMesh& debris = Get("trash2.x");
    const Vec3 d = Bounds(debris).Size();
    EXPECT_NEAR(std::max({d.x, d.y, d.z}), 1500.0, 1.0);
    EXPECT_GT(std::min({d.x, d.y, d.z}), 500.0);   // a chunk, not a sliver
    EXPECT_GE(debris.faces.size(), 60u);
    EXPECT_LE(debris.faces.size(), 150u);
    // Debris carries no normals of its own, unlike the planet and the teapot.
    EXPECT_TRUE(debris.normals.empty());

    const Vec3 s = Bounds(Get("trash.x")).Size();
    EXPECT_GT(std::min({s.x, s.y, s.z}), 0.0);
    EXPECT_LT(std::max({s.x, s.y, s.z}), 50.0);
}

TEST_F(MeshAssets, DebrisIsIrregular)
{
    // Flat shading shows its facets only if they face many different ways.
    const XMesh& m = Get("trash2.x");
    std::set<std::tuple<long, long, long>> directions;
    for (const Triangle& f : m.faces) {
        const Vec3 n = FaceNormal(m, f);
        const double len = Length(n);
        // Unit normals are rounded to steps of 0.05, so nearly parallel faces fall together: (0,
        // 0.6, 0.8) becomes (0, 12, 16). A mesh of 60 faces needs at least 31 distinct entries.
        directions.insert({std::lround(n.x / len * 20), std::lround(n.y / len * 20), std::lround(n.z / len * 20)});
    }
    EXPECT_GT(directions.size(), m.faces.size() / 2);
}

TEST_F(MeshAssets, NormalsAreUnitOutwardAndSmoothWhereTheSurfaceIs)
{
    for (const char* name : {"planet.x", "teapot.x"}) {
        SCOPED_TRACE(name);
        const XMesh& m = Get(name);
        ASSERT_EQ(m.normalFaces.size(), m.faces.size());
        for (const Vec3& n : m.normals) ASSERT_NEAR(Length(n), 1.0, 1e-5);
        for (std::size_t i = 0; i < m.faces.size(); ++i) {
            const Vec3 fn = FaceNormal(m, m.faces[i]);
            for (std::uint32_t k : m.normalFaces[i]) {
                ASSERT_LT(k, m.normals.size());
                // The stored normals are unit length, so this is a cosine: each corner normal must
                // lie within about 72 degrees of its face's own normal.
                ASSERT_GT(Dot(m.normals[k], fn) / Length(fn), 0.3) << "face " << i;
            }
        }
        // Where every edge at a vertex joins faces less than 25 degrees apart the surface is
        // smooth there, seams included, so all corners at it must share one normal; across an
        // edge sharper than 70 degrees (a rim, the knob's neck) the shading must break.
        auto normalAt = [&](std::size_t face, std::uint32_t vertex) {
            const Triangle& f = m.faces[face];
            return m.normals[m.normalFaces[face][f[0] == vertex ? 0 : f[1] == vertex ? 1 : 2]];
        };
        // minmax drops the direction, so the two faces that run an edge as 3-7 and 7-3 land under
        // the same key (3, 7).
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::size_t>> edgeFaces;
        for (std::size_t i = 0; i < m.faces.size(); ++i)
            for (int c = 0; c < 3; ++c) edgeFaces[std::minmax(m.faces[i][c], m.faces[i][(c + 1) % 3])].push_back(i);
        std::vector<bool> smooth(m.positions.size(), true);
        int sharpEdges = 0;
        for (const auto& [edge, faces] : edgeFaces) {
            // Both entries are read just below, so a border or a branching edge has to stop the
            // test here.
            ASSERT_EQ(faces.size(), 2u);
            const Vec3 a = FaceNormal(m, m.faces[faces[0]]), b = FaceNormal(m, m.faces[faces[1]]);
            // Rounding can push the cosine of coplanar faces slightly past 1. acos would then
            // return NaN, which fails both <= tests below and would count as a sharp edge.
            const double degrees = std::acos(std::clamp(Dot(a, b) / Length(a) / Length(b), -1.0, 1.0)) * 180 / std::acos(-1.0);
            if (degrees <= 25) continue;
            // One edge above 25 degrees disqualifies both its ends. Between 25 and 70 degrees
            // neither rule applies, so the normals may be shared or split.
            smooth[edge.first] = smooth[edge.second] = false;
            if (degrees <= 70) continue;
            ++sharpEdges;
            for (std::uint32_t v : {edge.first, edge.second})
                EXPECT_GT(Length(Sub(normalAt(faces[0], v), normalAt(faces[1], v))), 0.1) << "sharp edge shaded smooth";
        }
        int smoothVertices = 0;
        // Holds the index of the first normal met at each smooth vertex, -1 until then.
        std::vector<int> normalOf(m.positions.size(), -1);
        for (std::size_t i = 0; i < m.faces.size(); ++i)
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t v = m.faces[i][c];
                if (!smooth[v]) continue;
                const auto k = static_cast<int>(m.normalFaces[i][c]);
                if (normalOf[v] < 0) {
                    normalOf[v] = k;
                    ++smoothVertices;
                } else {
                    // Compared by value and not by index, since a seam may store the same normal
                    // twice.
                    ASSERT_LT(Length(Sub(m.normals[k], m.normals[normalOf[v]])), 1e-5) << "smooth vertex " << v << " with split normals";
                }
            }
        // Makes sure the rule above was really exercised and not skipped for most vertices.
        EXPECT_GT(smoothVertices, static_cast<int>(m.positions.size() / 2));
        if (std::string_view(name) == "teapot.x") {
            EXPECT_GT(sharpEdges, 0);
        }
    }
    // The planet's normals are its vertices' own directions, one per vertex.
    const XMesh& planet = Get("planet.x");
    ASSERT_EQ(planet.normals.size(), planet.positions.size());
    // Identical index lists mean that normal i belongs to position i, which the loop below depends
    // on.
    EXPECT_TRUE(planet.normalFaces == planet.faces);
    for (std::size_t i = 0; i < planet.positions.size(); ++i)
        EXPECT_NEAR(Dot(planet.normals[i], planet.positions[i]) / Length(planet.positions[i]), 1.0, 1e-5);
}

TEST(AssetFiles, SameBytesOnEveryRunAndAllWritten)
{
    const auto first = assetgen::SceneAssets();
    const auto again = assetgen::SceneAssets();
    // Must stop on a mismatch, because the loop indexes both lists by the first one's size.
    ASSERT_EQ(first.size(), again.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].name, again[i].name);
        EXPECT_TRUE(first[i].bytes == again[i].bytes) << first[i].name;
    }
    const auto glyphs = assetgen::GlyphAssets();
    const auto glyphsAgain = assetgen::GlyphAssets();
    for (std::size_t i = 0; i < glyphs.size(); ++i) EXPECT_TRUE(glyphs[i].bytes == glyphsAgain[i].bytes);

    // The process id keeps test runs that overlap in time out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("assetgen-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string error;
    ASSERT_TRUE(assetgen::WriteAssets(dir.string(), first, error)) << error;
    std::set<std::string> names;
    for (const auto& f : first) {
        names.insert(f.name);
        std::ifstream in(dir / f.name, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_TRUE(bytes == f.bytes) << f.name;
    }
    EXPECT_EQ(names, (std::set<std::string>{"trash.x", "trash2.x", "planet.x", "teapot.x", "2.bmp", "3.bmp", "4.bmp"}));
    std::filesystem::remove_all(dir);
    // WriteAssets creates no directories, and the parent has just been removed, so opening the
    // first file must fail. error is still empty from the successful write, which makes the next
    // check meaningful.
    EXPECT_FALSE(assetgen::WriteAssets((dir / "missing").string(), first, error));
    EXPECT_NE(error, "");
}

} // namespace
