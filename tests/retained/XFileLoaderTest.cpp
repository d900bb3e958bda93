// The .x loader end to end: every form of the format, frames, materials, textures, colours,
// normals, references, skipped objects, and broken files that must leave the builder empty.
#include "BmpTestWriter.h"
#include "XFileTestWriter.h"
#include "retained/scene/MeshBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using Face = XWriter::Face;
namespace fs = std::filesystem;

// Both the test that compares forms and the one that tries each truncation run over this list, so
// a form added here is covered by both.
constexpr XForm kForms[] = {XForm::Text, XForm::Text64, XForm::Binary, XForm::Binary64, XForm::TextZip, XForm::BinaryZip};

bool Load(IDirect3DRMMeshBuilder& b, const std::string& bytes) { return b.LoadFromMemory(bytes.data(), bytes.size()); }

// EXPECT is used because ASSERT cannot return from a function with a result. After a failed load
// the caller still gets the builder's data, so callers should check sizes before they index into
// it.
MeshData LoadOk(const std::string& bytes)
{
    IDirect3DRMMeshBuilder b;
    EXPECT_TRUE(Load(b, bytes));
    return b.Data();
}

// Points are row vectors, so the offset sits in the last row, elements 12 to 14, and not in the
// last column.
std::array<float, 16> Translate(float x, float y, float z)
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

// Rows are the images of the axes: x goes to +y, y to -x.
std::array<float, 16> TurnZ90Then(float x, float y, float z)
{
    return {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

// The corners of both shapes are ordered so that the cross product of two successive edges points
// to -z, which agrees with the (0, 0, -1) normal that Scene writes for its plate.
const std::vector<D3DVECTOR> kQuad{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
const std::vector<D3DVECTOR> kPentagon{{0, 0, 0}, {0, 2, 0}, {1, 3, 0}, {2, 2, 0}, {2, 0, 0}};

// Corner positions of face f, in order.
std::vector<D3DVECTOR> Corners(const MeshData& d, std::size_t f)
{
    // Positions are found in two steps: firstCorner + c selects an entry of cornerPositions, and
    // that entry is the index into positions. f has to be a valid face, as nothing here checks it.
    std::vector<D3DVECTOR> out;
    const MeshFace& face = d.faces[f];
    for (std::uint32_t c = 0; c < face.cornerCount; ++c)
        out.push_back(d.positions[d.cornerPositions[face.firstCorner + c]]);
    return out;
}

// cornerNormals is indexed by the same corner number as cornerPositions but leads into its own
// array, so corners that share a position may still have different normals.
D3DVECTOR CornerNormal(const MeshData& d, std::size_t f, std::uint32_t c)
{
    return d.normals[d.cornerNormals[d.faces[f].firstCorner + c]];
}

// The tolerance is absolute and applies to each component, leaving room for rounding in the
// transforms. A NaN component fails, since its comparison is false.
MATCHER_P(Near, v, "")
{
    return std::abs(arg.x - v.x) < 1e-5f && std::abs(arg.y - v.y) < 1e-5f && std::abs(arg.z - v.z) < 1e-5f;
}

// Floats are compared exactly, so each form has to carry its numbers without loss. The sizes are
// asserted before the loops to keep the indexing in range; such a failure leaves this helper but
// not the calling test. Textures are compared by number, not by content.
void ExpectSameMesh(const MeshData& a, const MeshData& b)
{
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.normals, b.normals);
    EXPECT_EQ(a.cornerPositions, b.cornerPositions);
    EXPECT_EQ(a.cornerNormals, b.cornerNormals);
    ASSERT_EQ(a.faces.size(), b.faces.size());
    for (std::size_t i = 0; i < a.faces.size(); ++i) {
        EXPECT_EQ(a.faces[i].firstCorner, b.faces[i].firstCorner);
        EXPECT_EQ(a.faces[i].cornerCount, b.faces[i].cornerCount);
        EXPECT_EQ(a.faces[i].color, b.faces[i].color);
        EXPECT_EQ(a.faces[i].texture, b.faces[i].texture);
    }
    ASSERT_EQ(a.texcoords.size(), b.texcoords.size());
    for (std::size_t i = 0; i < a.texcoords.size(); ++i) {
        EXPECT_EQ(a.texcoords[i].u, b.texcoords[i].u);
        EXPECT_EQ(a.texcoords[i].v, b.texcoords[i].v);
    }
    EXPECT_EQ(a.vertexColors, b.vertexColors);
    EXPECT_EQ(a.textures.size(), b.textures.size());
}

// Everything the loader reads, in one top-level frame so that every truncation breaks it.
XWriter Scene()
{
    // World holds the frame Arm, which holds Plate, and then Tri directly. Merged in that order
    // they give faces 0 and 1 from Plate and face 2 from Tri, with positions 0 to 4 and 5 to 7.
    // Many tests below rely on these numbers.
    XWriter w;
    w.VectorTemplate();
    w.Open("Header").Dword(1).Dword(0).Dword(1).Close();
    w.Material("Red", {1, 0, 0, 1});
    w.Open("Frame", "World").Matrix(Translate(0, 10, 0));
    w.Open("Frame", "Arm").Matrix(TurnZ90Then(5, 0, 0));
    w.Mesh("Plate", kPentagon, {{0, 1, 2, 3, 4}, {0, 4, 3}});
    // The face lists must match the mesh's own in number and corner counts, here 5 and 3; a
    // mismatch makes the file broken, as cases further down show.
    w.Open("MeshNormals").Dword(1).Vectors({{0, 0, -1}}).Dword(2).Faces({{0, 0, 0, 0, 0}, {0, 0, 0}}).Close();
    w.Open("MeshTextureCoords").Dword(5).Coords({{0, 1}, {0, 0}, {0.5f, 0}, {1, 0}, {1, 1}}).Close();
    // Face 0 takes material 1, the inline Blue, and face 1 takes material 0, the referenced Red.
    // The order of the entries in the list decides the number, whether an entry is a reference or
    // written in place.
    w.Open("MeshMaterialList").Dword(2).Dword(2).DwordArray({1, 0}).Ref("Red");
    w.Material("Blue", {0, 0, 1, 0.5f});
    w.Close();
    // Vertex 2 alone is listed, which leaves the other vertices to take their colour from a face.
    w.Open("MeshVertexColors").Dword(1).Colors({{2, {0, 1, 0, 1}}}).Close();
    // The braces inside the string are the wrong way round, so skipping this object by counting
    // braces without recognising strings would lose its end.
    w.Open("SkinInfo").Dword(7).Open("Deeper").String("}{").Close().Close();
    w.Close();  // Plate
    w.Close();  // Arm
    w.Mesh("Tri", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 1, 2}}).Close();
    // This reference to Arm must not show the plate again: the scene has three faces in total, and
    // another showing would add two.
    w.Open("AnimationSet").Open("Animation").Ref("Arm").Close().Close();
    w.Close();  // World
    return w;
}

TEST(XFileLoaderTest, EveryFormGivesTheSameMesh)
{
    const XWriter w = Scene();
    const MeshData text = LoadOk(w.File(XForm::Text));
    // Two faces of the plate and one of Tri; the eight positions are 5 + 3.
    ASSERT_EQ(text.faces.size(), 3u);
    EXPECT_EQ(text.positions.size(), 8u);
    for (XForm form : kForms) {
        SCOPED_TRACE(XFormName(form));
        ExpectSameMesh(LoadOk(w.File(form)), text);
        // Small blocks, so that each block is primed with the one before.
        if (form == XForm::TextZip || form == XForm::BinaryZip)
            ExpectSameMesh(LoadOk(w.File(form, 97)), text);
    }
}

TEST(XFileLoaderTest, CompressedTotalMayLeaveOutTheHeader)
{
    const std::string body = Scene().Body(XForm::Text);
    std::string file = XWriter::Zip("xof 0302tzip0032", body, 512);
    // Bytes 16 to 19 hold the total size, lowest byte first. It normally includes the 16 bytes of
    // the header; here it is replaced by the size of the body alone, which the loader has to
    // accept too.
    for (int i = 0; i < 4; ++i)
        file[16 + i] = char(((body.size()) >> (8 * i)) & 0xff);
    ExpectSameMesh(LoadOk(file), LoadOk(Scene().File(XForm::Text)));
}

TEST(XFileLoaderTest, NestedFramesPlaceTheirMeshesAndMergeThem)
{
    // For example, the plate's corner (0, 2, 0) is first taken by Arm to (3, 0, 0) and then by
    // World to (3, 10, 0): the inner frame's matrix applies before the outer one's.
    const MeshData d = LoadOk(Scene().File(XForm::Binary));
    // Plate: turned a quarter about z, moved 5 along x, then 10 up: (x, y, z) -> (5 - y, 10 + x, z).
    EXPECT_THAT(Corners(d, 0), testing::ElementsAre(Near(D3DVECTOR{5, 10, 0}), Near(D3DVECTOR{3, 10, 0}),
                                                    Near(D3DVECTOR{2, 11, 0}), Near(D3DVECTOR{3, 12, 0}),
                                                    Near(D3DVECTOR{5, 12, 0})));
    // Tri sits in World only.
    EXPECT_THAT(Corners(d, 2), testing::ElementsAre(Near(D3DVECTOR{0, 10, 0}), Near(D3DVECTOR{0, 11, 0}),
                                                    Near(D3DVECTOR{1, 10, 0})));
    EXPECT_EQ(d.cornerPositions[d.faces[2].firstCorner], 5u);  // after the plate's five positions
}

TEST(XFileLoaderTest, TransformsTurnNormalsAndKeepThemUnitLength)
{
    // A plane facing (1, 1, 0), stretched twice along x: its normal leans toward y.
    XWriter w;
    w.Open("Frame").Matrix({2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    w.Mesh("", {{1, 0, 0}, {0, 1, 0}, {0, 1, 1}}, {{0, 1, 2}});
    const float s = std::sqrt(0.5f);
    w.Open("MeshNormals").Dword(1).Vectors({{s, s, 0}}).Dword(1).Faces({{0, 0, 0}}).Close();
    w.Close().Close();
    const MeshData d = LoadOk(w.File(XForm::Text));
    // Normals go through the inverse transpose: (s, s, 0) becomes (s/2, s, 0), which has the
    // direction of (0.5, 1, 0). Using the matrix itself would give the direction (2, 1, 0),
    // leaning toward x instead.
    const D3DVECTOR expected = Normalized({0.5f, 1, 0});
    EXPECT_THAT(CornerNormal(d, 0, 0), Near(expected));
    EXPECT_THAT(CornerNormal(d, 0, 2), Near(expected));
}

TEST(XFileLoaderTest, MaterialsGiveFaceColoursAndTheLastOneFillsUnlistedFaces)
{
    XWriter w;
    w.Material("Green", {0, 1, 0, 1});
    w.Mesh("", kQuad, {{0, 1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2, 3}});
    // Two indices for four faces: faces 0 and 1 get Half and Green, and faces 2 and 3, which have
    // no index, continue with Green.
    w.Open("MeshMaterialList").Dword(2).Dword(2).DwordArray({0, 1});
    w.Material("Half", {1, 0.5f, 0.25f, 1});
    w.Ref("Green").Close().Close();
    w.Mesh("Plain", kQuad, {{0, 1, 2, 3}}).Close();
    const MeshData d = LoadOk(w.File(XForm::Text));
    ASSERT_EQ(d.faces.size(), 5u);
    // Channels are cut down to whole numbers, not rounded: 0.5 * 255 = 127.5 gives 7f and 0.25 *
    // 255 = 63.75 gives 3f. The order is alpha, red, green, blue.
    EXPECT_EQ(d.faces[0].color, 0xffff7f3fu);
    EXPECT_EQ(d.faces[1].color, 0xff00ff00u);
    EXPECT_EQ(d.faces[2].color, 0xff00ff00u);
    EXPECT_EQ(d.faces[3].color, 0xff00ff00u);
    EXPECT_EQ(d.faces[4].color, 0xffffffffu);  // no material: white

    // The scene's inline material has alpha 0.5.
    EXPECT_EQ(LoadOk(Scene().File(XForm::Text)).faces[0].color, 0x7f0000ffu);
}

TEST(XFileLoaderTest, PolygonsOfAnySizeKeepTheirCorners)
{
    XWriter w;
    std::vector<D3DVECTOR> ring;
    Face big;
    for (std::uint32_t i = 0; i < 12; ++i) {
        // Twelve steps of about 30 degrees make the ring; the minus sign gives it the same winding
        // as the quad and the pentagon.
        const float a = -float(i) * 0.5236f;
        ring.push_back({std::cos(a), std::sin(a), 0});
        big.push_back(i);
    }
    w.Mesh("", ring, {big, {0, 1, 2}, {0, 2, 3, 4}}).Close();
    const MeshData d = LoadOk(w.File(XForm::Binary));
    ASSERT_EQ(d.faces.size(), 3u);
    EXPECT_EQ(d.faces[0].cornerCount, 12u);
    // Corners of all faces lie one after another: face 0 fills 0 to 11, face 1 starts at 12 and
    // face 2 at 15, which makes 12 + 3 + 4 = 19 in total.
    EXPECT_EQ(d.faces[1].firstCorner, 12u);
    EXPECT_EQ(d.faces[2].cornerCount, 4u);
    EXPECT_EQ(d.cornerPositions.size(), 19u);
}

// Texture names are looked up from the current directory, so each test runs inside a fresh
// temporary one. The current directory belongs to the whole process, which is why it has to be put
// back afterwards.
class XFileInDirectoryTest : public testing::Test {
protected:
    void SetUp() override
    {
        old_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "xfileXXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real directory name
        // after this call and not before.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        // The old directory is restored before the temporary one is deleted, so that the process
        // is not left in a directory that no longer exists.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    static void Write(const std::string& name, const std::string& bytes)
    {
        // The stream is a temporary that is closed at the end of this statement, so the bytes are
        // in the file before a test loads it.
        std::ofstream(name, std::ios::binary) << bytes;
    }
    fs::path old_, dir_;
};

TEST_F(XFileInDirectoryTest, TexturesLoadFromTheCurrentDirectory)
{
    Write("checker.bmp", MakeBmp24(2, 2, {0xff0000, 0x00ff00, 0x0000ff, 0xffffff}));
    Write("broken.bmp", "BM not really");
    XWriter w;
    w.Mesh("", kQuad, {{0, 1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2, 3}});
    w.Open("MeshTextureCoords").Dword(4).Coords({{0, 1}, {0, 0}, {1, 0}, {1, 1}}).Close();
    // Each face has its own material: 0 and 3 name the same good picture and must share texture 0,
    // while a missing and a broken picture leave their faces untextured without failing the load.
    w.Open("MeshMaterialList").Dword(4).Dword(4).DwordArray({0, 1, 2, 3});
    w.Material("A", {1, 1, 1, 1}, "checker.bmp");
    w.Material("B", {1, 1, 0, 1}, "missing.bmp");
    w.Material("C", {1, 1, 1, 1}, "broken.bmp");
    w.Material("D", {0, 1, 1, 1}, "checker.bmp");
    w.Close().Close();
    const MeshData d = LoadOk(w.File(XForm::BinaryZip));

    ASSERT_EQ(d.textures.size(), 1u);
    EXPECT_EQ(d.textures[0]->width, 2);
    EXPECT_EQ(d.textures[0]->height, 2);
    EXPECT_EQ(d.textures[0]->name, "checker.bmp");
    // The texels come back in the order given to MakeBmp24, with the alpha it does not carry set
    // to ff.
    EXPECT_THAT(d.textures[0]->texels, testing::ElementsAre(0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffffffu));
    EXPECT_EQ(d.faces[0].texture, 0);
    EXPECT_EQ(d.faces[1].texture, -1);
    EXPECT_EQ(d.faces[2].texture, -1);
    EXPECT_EQ(d.faces[3].texture, 0);
    EXPECT_EQ(d.faces[1].color, 0xffffff00u);  // untextured faces keep their colour

    ASSERT_EQ(d.texcoords.size(), 4u);
    EXPECT_EQ(d.texcoords[0].v, 1.0f);
    EXPECT_EQ(d.texcoords[2].u, 1.0f);
}

TEST_F(XFileInDirectoryTest, LoadReadsTheNamedFile)
{
    const std::string file = Scene().File(XForm::BinaryZip);
    Write("scene.x", file);
    IDirect3DRMMeshBuilder b;
    ASSERT_TRUE(b.Load("scene.x"));
    ExpectSameMesh(b.Data(), LoadOk(file));
    fs::create_directory("folder.x");
    // The builder still holds the scene when the first name is tried, so its emptiness afterwards
    // shows that a failed load clears it.
    for (const char* name : {"missing.x", "folder.x", ""}) {
        EXPECT_FALSE(b.Load(name)) << name;
        EXPECT_TRUE(b.IsEmpty());
    }
    // The scene is loaded again because the failures above emptied the builder; without it the
    // check after the null name would prove nothing.
    ASSERT_TRUE(b.Load("scene.x"));
    EXPECT_FALSE(b.Load(nullptr));
    EXPECT_TRUE(b.IsEmpty());
}

TEST(XFileLoaderTest, MeshesWithoutTexcoordsGetZerosWhenMergedWithOnesThatHaveThem)
{
    const MeshData d = LoadOk(Scene().File(XForm::Text));
    // Texture coordinates run parallel to positions: as the plate has some, Tri's three positions
    // need entries as well.
    ASSERT_EQ(d.texcoords.size(), d.positions.size());
    EXPECT_EQ(d.texcoords[2].u, 0.5f);
    EXPECT_EQ(d.texcoords[6].u, 0.0f);  // Tri has none
}

TEST(XFileLoaderTest, VertexColoursFromTheFileElseFromTheFirstFaceUsingTheVertex)
{
    const MeshData d = LoadOk(Scene().File(XForm::Binary64));
    ASSERT_EQ(d.vertexColors.size(), d.positions.size());
    EXPECT_EQ(d.vertexColors[2], 0xff00ff00u);  // listed
    // Vertex 0 is used by both faces of the plate; face 0 comes first, so Blue wins over Red.
    EXPECT_EQ(d.vertexColors[0], 0x7f0000ffu);  // first used by face 0 (Blue)
    EXPECT_EQ(d.vertexColors[5], 0xffffffffu);  // Tri: no material

    XWriter w;
    w.Mesh("", kQuad, {{0, 1, 2, 3}}).Close();
    // With neither listed colours nor materials the array stays empty and is not filled with
    // white.
    EXPECT_TRUE(LoadOk(w.File(XForm::Text)).vertexColors.empty());
}

TEST(XFileLoaderTest, NormalsFromTheFileAreUsedOtherwiseSmoothOnesAreMade)
{
    const MeshData d = LoadOk(Scene().File(XForm::Text));
    // Plate's file normal (0, 0, -1) is unchanged by a turn about z.
    for (std::uint32_t c = 0; c < 5; ++c)
        EXPECT_THAT(CornerNormal(d, 0, c), Near(D3DVECTOR{0, 0, -1}));
    EXPECT_GE(d.normals.size(), d.positions.size());

    // Tri has none: smooth normals of its own positions.
    XWriter w;
    w.Mesh("", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 3, 1}}).Close();
    const MeshData g = LoadOk(w.File(XForm::Text));
    // Regenerating the normals on a copy must change nothing if the loader made them the same way.
    // The fixed value checked at the end guards against an error that both sides would share.
    MeshData expected = g;
    GenerateSmoothNormals(expected);
    EXPECT_EQ(g.normals, expected.normals);
    EXPECT_EQ(g.cornerNormals, expected.cornerNormals);
    EXPECT_THAT(g.normals[2], Near(D3DVECTOR{0, 0, -1}));  // only the first face uses it
}

TEST(XFileLoaderTest, ReferencedObjectsAppearWhereTheyAreReferenced)
{
    XWriter w;
    // Once something refers to a top-level object it no longer shows by itself, so this mesh adds
    // no face of its own here.
    w.Mesh("Shared", kQuad, {{0, 1, 2, 3}}).Close();
    w.Open("Frame", "Leg").Matrix(Translate(0, -5, 0)).Ref("Shared").Close();
    w.Open("Frame", "Body");
    w.Ref("Leg");
    w.Open("Frame").Matrix(Translate(100, 0, 0)).Ref("Leg").Close();
    w.Close();
    const MeshData d = LoadOk(w.File(XForm::Binary));
    // Shared and Leg show only through Body: the leg twice, never at the top level.
    ASSERT_EQ(d.faces.size(), 2u);
    // Corner 2 of the quad is (1, 1, 0); Leg lowers it to (1, -4, 0), and the unnamed frame moves
    // the second showing on to x = 101.
    EXPECT_THAT(Corners(d, 0)[2], Near(D3DVECTOR{1, -4, 0}));
    EXPECT_THAT(Corners(d, 1)[2], Near(D3DVECTOR{101, -4, 0}));
}

TEST(XFileLoaderTest, ReferencesByGuidAndNamesDefinedInsideOtherObjects)
{
    // The GUID is written with different letter case at its definition and in the reference, and
    // has to match all the same. Being referenced does not hide Inner where it stands inside
    // Outer, unlike an object at the top level.
    const std::string file = R"(xof 0302txt 0032
Frame Outer {
  Mesh Inner { <01234567-89ab-cdef-0123-456789ABCDEF>
    3; 0;0;0;, 0;1;0;, 1;0;0;;
    1; 3;0,1,2;;
  }
}
Frame Copy {
  FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,7,1;; }
  { <01234567-89AB-CDEF-0123-456789abcdef> }
}
)";
    const MeshData d = LoadOk(file);
    ASSERT_EQ(d.faces.size(), 2u);  // in Outer where it is written, and in Copy
    EXPECT_THAT(Corners(d, 1)[0], Near(D3DVECTOR{0, 0, 7}));
}

TEST(XFileLoaderTest, UnknownObjectsTemplatesAndCommentsAreSkipped)
{
    const std::string plain = R"(xof 0302txt 0032
Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; }
)";
    // Each addition is something that could be mistaken for content: braces in a comment and in a
    // string, templates named like real objects, and a Mesh inside an unknown object, which must
    // be skipped along with it.
    const std::string noisy = R"(xof 0303txt 0032
# a comment { not a brace
template MeshFace {
 <3D82AB5F-62DA-11cf-AB39-0020AF71E433>
 DWORD nFaceVertexIndices;
 array DWORD faceVertexIndices[nFaceVertexIndices];
 [...]
}
template Special { <11111111-2222-3333-4444-555555555555> [Material <3D82AB4D-62DA-11CF-AB39-0020AF71E433>] }
Custom thing { 1; 2.5; "text with } and {"; Nested { { thing } 3; } }
Mesh // the mesh
{
  3; 0;0;0;, 0;1;0;, 1;0;0;;
  1; 3;0,1,2;;
  FVFData { 258; 2; 0, 1; }
  Unknown { Inner { Mesh { 1; 0;0;0;; 0;; } } }
}
Frame Empty { Unknown2 { } }
)";
    ExpectSameMesh(LoadOk(noisy), LoadOk(plain));
}

TEST(XFileLoaderTest, LoadReplacesTheMeshAndKeepsTheQuality)
{
    IDirect3DRMMeshBuilder b;
    b.SetQuality(D3DRMRENDER_FLAT);
    ASSERT_TRUE(Load(b, Scene().File(XForm::Text)));
    XWriter w;
    w.Mesh("", kQuad, {{0, 1, 2, 3}}).Close();
    ASSERT_TRUE(Load(b, w.File(XForm::Text)));
    // The second file is smaller than the scene and has no texture coordinates, so anything left
    // over from the first load would show in these counts.
    EXPECT_EQ(b.Data().positions.size(), 4u);
    EXPECT_EQ(b.Data().faces.size(), 1u);
    EXPECT_TRUE(b.Data().texcoords.empty());
    EXPECT_EQ(b.GetQuality(), D3DRMRENDER_FLAT);
}

// ---- Broken input: always an empty builder, whatever it held before. ----

void ExpectLoadFails(const std::string& bytes)
{
    // The builder is given a good mesh and a quality first: the failed load has to remove the
    // mesh, while the quality stays as it was set.
    IDirect3DRMMeshBuilder b;
    b.SetQuality(D3DRMRENDER_WIREFRAME);
    XWriter good;
    good.Mesh("", kQuad, {{0, 1, 2, 3}}).Close();
    ASSERT_TRUE(Load(b, good.File(XForm::Text)));
    EXPECT_FALSE(Load(b, bytes));
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_TRUE(b.Data().positions.empty());
    EXPECT_TRUE(b.Data().normals.empty());
    EXPECT_TRUE(b.Data().textures.empty());
    EXPECT_EQ(b.GetQuality(), D3DRMRENDER_WIREFRAME);
}

std::string Text(const std::string& body) { return "xof 0302txt 0032\n" + body; }

// This is the inside of a valid one-triangle mesh, without braces, so that a case can add one
// faulty child to it or wrap it in something faulty.
const std::string kTri = "3; 0;0;0;, 0;1;0;, 1;0;0;;\n1; 3;0,1,2;;\n";

// As many braces are closed as were opened, which leaves the depth as the thing being tested.
std::string Nested(const std::string& open, int depth, const std::string& inner)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += open + " {\n";
    s += inner;
    for (int i = 0; i < depth; ++i)
        s += "}\n";
    return s;
}

// Overwrites four bytes, lowest first: 0x80000000 is written as 00 00 00 80. The file is taken by
// value, so the caller's copy stays intact for other cases; at + 3 has to lie inside it.
std::string WithDword(std::string file, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        file[at + std::size_t(i)] = char((v >> (8 * i)) & 0xff);
    return file;
}

struct BrokenCase {
    const char* name;
    std::string bytes;
};

std::vector<BrokenCase> BrokenCases()
{
    std::vector<BrokenCase> c;
    const std::string zip = Scene().File(XForm::TextZip, 4096);
    std::string bin;
    {
        XWriter w;
        w.Mesh("", kQuad, {{0, 1, 2, 3}}).Close();
        bin = w.File(XForm::Binary);
    }
    // The binary mesh: header, NAME "Mesh" (10 bytes), OBRACE, INTEGER_LIST with its count at 30
    // and the vertex count at 34.
    std::string zeroBomb = XWriter::Zip("xof 0302tzip0032", std::string(8u << 20, ' ') + "Mesh {" + kTri + "}", 32768);

    c.push_back({"empty file", ""});
    c.push_back({"header cut short", "xof 0302txt"});
    c.push_back({"bad magic", "xif 0302txt 0032\nMesh {" + kTri + "}"});
    c.push_back({"bad version", "xof 0201txt 0032\nMesh {" + kTri + "}"});
    c.push_back({"bad format", "xof 0302zzz 0032\nMesh {" + kTri + "}"});
    c.push_back({"bad float size", "xof 0302txt 0016\nMesh {" + kTri + "}"});
    c.push_back({"header only", "xof 0302txt 0032"});
    c.push_back({"no faces", Text("Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 0;; }")});
    c.push_back({"only templates and unknown objects", Text("template A { <11111111-2222-3333-4444-555555555555> DWORD a; }\nFoo { 1; }")});
    c.push_back({"more vertices counted than given", Text("Mesh { 4; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; }")});
    // The indices 0, 1, 1 are valid for the false count of two, so the refusal has to come from
    // the surplus vertex and not from an index.
    c.push_back({"fewer vertices counted than given", Text("Mesh { 2; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,1;; }")});
    c.push_back({"more faces counted than given", Text("Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 2; 3;0,1,2;; }")});
    c.push_back({"more corners counted than given", Text("Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 4;0,1,2;; }")});
    c.push_back({"face of two corners", Text("Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 2;0,1;; }")});
    c.push_back({"vertex index out of range", Text("Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,3;; }")});
    // 2.0 has a whole value and would be in range, but its decimal point makes it a float, and an
    // index must not be one.
    c.push_back({"float where an index belongs", Text("Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2.0;; }")});
    c.push_back({"negative index", Text("Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,-1;; }")});
    c.push_back({"stray number in mesh", Text("Mesh { " + kTri + " 5; }")});
    c.push_back({"stray number in frame", Text("Frame { 5; Mesh { " + kTri + " } }")});
    c.push_back({"normal faces do not match", Text("Mesh { " + kTri + " MeshNormals { 1; 0;0;1;; 2; 3;0,0,0;, 3;0,0,0;; } }")});
    c.push_back({"normal face size does not match", Text("Mesh { " + kTri + " MeshNormals { 1; 0;0;1;; 1; 4;0,0,0,0;; } }")});
    c.push_back({"normal index out of range", Text("Mesh { " + kTri + " MeshNormals { 1; 0;0;1;; 1; 3;0,1,0;; } }")});
    c.push_back({"texture coordinates do not match", Text("Mesh { " + kTri + " MeshTextureCoords { 2; 0;0;, 1;1;; } }")});
    c.push_back({"vertex colour index out of range", Text("Mesh { " + kTri + " MeshVertexColors { 1; 3;1;1;1;1;;; } }")});
    c.push_back({"material index out of range", Text("Mesh { " + kTri + " MeshMaterialList { 1; 1; 1;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }")});
    c.push_back({"fewer materials than counted", Text("Mesh { " + kTri + " MeshMaterialList { 2; 1; 0;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }")});
    c.push_back({"more materials than counted", Text("Mesh { " + kTri + " MeshMaterialList { 0; 0;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }")});
    c.push_back({"more material indices than faces", Text("Mesh { " + kTri + " MeshMaterialList { 1; 2; 0,0;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }")});
    c.push_back({"material list refers to a mesh", Text("Mesh M { " + kTri + " }\nMesh { " + kTri + " MeshMaterialList { 1; 1; 0;; { M } } }")});
    c.push_back({"reference to an unknown object", Text("Frame { { Nowhere } Mesh { " + kTri + " } }")});
    // The mesh exists and is valid, but a reference may lead only to what the file has already
    // defined.
    c.push_back({"reference defined later", Text("Frame { { Later } }\nMesh Later { " + kTri + " }")});
    c.push_back({"frame refers to itself", Text("Frame Self { Mesh { " + kTri + " } { Self } }")});
    c.push_back({"empty reference", Text("Frame { { } Mesh { " + kTri + " } }")});
    c.push_back({"unterminated string", Text("Mesh { " + kTri + " MeshMaterialList { 1; 1; 0;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { \"a.bmp; } } } }")});
    c.push_back({"missing closing brace", Text("Frame { Mesh { " + kTri + " }")});
    c.push_back({"extra closing brace", Text("Mesh { " + kTri + " } }")});
    c.push_back({"unknown object left open", Text("Mesh { " + kTri + " }\nFoo { {")});
    c.push_back({"bad number", Text("Mesh { 3; 0;0;0;, 0;1.2.3;0;, 1;0;0;; 1; 3;0,1,2;; }")});
    // 1e999 is too large even for a double, while 1e300 in the next case fits a double but not a
    // float, so reading the number and narrowing it are tested separately.
    c.push_back({"number out of range", Text("Mesh { 3; 0;0;0;, 0;1e999;0;, 1;0;0;; 1; 3;0,1,2;; }")});
    c.push_back({"float too large for 32 bits", Text("Mesh { 3; 0;0;0;, 0;1e300;0;, 1;0;0;; 1; 3;0,1,2;; }")});
    // Both values of 1e30 fit a float, but their product, 1e60, does not, so the overflow appears
    // only when the frame's matrix is applied.
    c.push_back({"transform overflows", Text("Frame { FrameTransformMatrix { 1e30,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } Mesh { 3; 0;0;0;, 0;1;0;, 1e30;0;0;; 1; 3;0,1,2;; } }")});
    c.push_back({"bad GUID", Text("Mesh { <1234-zz> " + kTri + " }")});
    c.push_back({"absurd vertex count", Text("Mesh { 2147483648; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; }")});
    // 4294967299 is 2^32 + 3: cut to 32 bits it would become 3, the correct count, and the file
    // would load.
    c.push_back({"vertex count past 32 bits", Text("Mesh { 4294967299; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; }")});
    c.push_back({"absurd face count", Text("Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 4000000000; 3;0,1,2;; }")});
    c.push_back({"absurd corner count", Text("Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 4000000000;0,1,2;; }")});
    c.push_back({"absurd normal count", Text("Mesh { " + kTri + " MeshNormals { 3000000000; 0;0;1;; 1; 3;0,0,0;; } }")});
    // Offset 34 follows from 16 bytes of header, 10 of NAME, 2 of OBRACE, 2 of INTEGER_LIST and 4
    // of list length. The true vertex count is 4, so the next two cases miss it by one on either
    // side.
    c.push_back({"absurd vertex count, binary", WithDword(bin, 34, 0x80000000u)});
    c.push_back({"vertex count one short, binary", WithDword(bin, 34, 3)});
    c.push_back({"vertex count one over, binary", WithDword(bin, 34, 5)});
    c.push_back({"absurd list length, binary", WithDword(bin, 30, 0x7fffffffu)});
    c.push_back({"unknown binary token", std::string("xof 0302bin 0032") + "\x63\x00" + bin.substr(16)});
    c.push_back({"text read as binary", "xof 0302bin 0032" + std::string("Mesh {") + kTri + "}"});
    c.push_back({"frames nested too deeply", Text(Nested("Frame", 200, "Mesh {" + kTri + "}"))});
    // At 100,000 levels, skipping must fail cleanly instead of using up the stack.
    c.push_back({"unknown objects nested too deeply", Text("Mesh { " + kTri + Nested("Foo", 100000, "") + " }")});
    c.push_back({"brace soup", Text("Mesh { " + kTri + std::string(200000, '{') + " }")});
    c.push_back({"bad compressed signature", [&] { std::string z = zip; z[24] = 'X'; return z; }()});
    // Bytes 30 to 59 lie behind the first block's sizes and its signature at 24, so the damage is
    // in the compressed data itself.
    c.push_back({"corrupt compressed data", [&] { std::string z = zip; for (int i = 30; i < 60; ++i) z[std::size_t(i)] = char(0xff); return z; }()});
    // The right total is the body plus 16 for the header, so 17 is one byte too many.
    c.push_back({"compressed total too large", WithDword(zip, 16, std::uint32_t(Scene().Body(XForm::Text).size() + 17))});
    c.push_back({"compressed total absurd", WithDword(zip, 16, 0xffffffffu)});
    // A block begins with its unpacked size at 20 and its packed size at 22. This raises the first
    // to 65535 and puts the second back unchanged.
    c.push_back({"compressed block claims more than it holds", WithDword(zip, 20, 0xffffu | (std::uint32_t(zip[22] & 0xff) | std::uint32_t(zip[23] & 0xff) << 8) << 16)});
    // The literal is split before CK because C is a hex digit and would be taken into the \x00
    // escape. The length, 10, is given because of the zero bytes.
    c.push_back({"compressed block of nothing", std::string("xof 0302tzip0032") + std::string("\x14\x00\x00\x00\x00\x00\x02\x00" "CK", 10)});
    // A valid mesh follows 8 MB of blanks, so the syntax gives no reason to refuse the file; its
    // unpacked size compared with its size on disk does.
    c.push_back({"compressed far beyond any mesh", zeroBomb});
    c.push_back({"compressed garbage", std::string("xof 0302bzip0032") + std::string(64, '\x7f')});
    {
        // Each frame shows the one before twice: 2^40 copies from a few lines.
        std::string s = "Frame F0 { Mesh { " + kTri + " } }\n";
        // Each frame refers to one defined before it, so the names are valid and there is no
        // cycle; the number of copies is the fault.
        for (int i = 1; i <= 40; ++i)
            s += "Frame F" + std::to_string(i) + " { {F" + std::to_string(i - 1) + "} {F" + std::to_string(i - 1) + "} }\n";
        c.push_back({"references doubling forty times", Text(s)});
    }
    return c;
}

TEST(XFileLoaderTest, BrokenFilesLeaveTheBuilderEmpty)
{
    for (const BrokenCase& c : BrokenCases()) {
        SCOPED_TRACE(c.name);
        ExpectLoadFails(c.bytes);
    }
}

TEST(XFileLoaderTest, EveryTruncationLeavesTheBuilderEmpty)
{
    const XWriter w = Scene();
    for (XForm form : kForms) {
        SCOPED_TRACE(XFormName(form));
        const std::string file = w.File(form, 256);
        // In the text form only the blanks after the last brace may go.
        const std::size_t end = form == XForm::Text || form == XForm::Text64 ? file.rfind('}') + 1 : file.size();
        IDirect3DRMMeshBuilder b;
        for (std::size_t cut = 0; cut < end; ++cut) {
            // The whole file is loaded again before each cut, so the builder has something to lose
            // and the check for emptiness means something.
            ASSERT_TRUE(Load(b, file));
            if (Load(b, file.substr(0, cut)) || !b.IsEmpty())
                ADD_FAILURE() << "cut at " << cut << " of " << file.size();
        }
    }
}

}  // namespace
