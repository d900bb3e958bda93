// The fuzzers' seed corpora in fuzz/corpus are written by the tests' own file writers, and each
// seed is a whole, valid file that its decoder takes in full, so that fuzzing starts from inputs
// reaching deep into the decoders. MORVATH_UPDATE_GOLDEN=1 rewrites the seeds.
#include "BmpTestWriter.h"
#include "XFileTestWriter.h"

#include "retained/scene/MeshBuilder.h"
#include "retained/xfile/BmpTexture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Checks the seed against its file in the corpus, or rewrites it under MORVATH_UPDATE_GOLDEN=1,
// and checks that it loads.
void Write(const fs::path& dir, const std::string& name, const std::string& bytes)
{
    SCOPED_TRACE(name);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // The folder's name picks the check: seeds in fuzz_bmp go to the bitmap decoder, seeds for any
    // other folder to the mesh loader, which must also end up with a mesh that is not empty.
    if (dir.filename() == "fuzz_bmp") {
        EXPECT_TRUE(DecodeBmpTexture(std::span(data, bytes.size()))) << "the decoder refuses it";
    } else {
        IDirect3DRMMeshBuilder builder;
        EXPECT_TRUE(builder.LoadFromMemory(data, bytes.size()) && !builder.IsEmpty()) << "the loader keeps no mesh";
    }
    const char* update = std::getenv("MORVATH_UPDATE_GOLDEN");
    // The value has to be exactly 1; with any other value the seed is compared and nothing is
    // written.
    if (update && std::string(update) == "1") {
        fs::create_directories(dir);
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return;
    }
    // A seed missing from the corpus reads as an empty string here, so it fails the comparison
    // below like a stale one.
    std::ifstream in(dir / name, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(stored == bytes) << (dir / name) << " is not what the writer writes; MORVATH_UPDATE_GOLDEN=1 rewrites it";
}

TEST(FuzzSeeds, CorporaHoldTheWrittenSeedsAndEachLoads)
{
    const fs::path xdir = fs::path(MORVATH_SOURCE_DIR) / "fuzz/corpus/fuzz_xfile";
    XWriter scene;
    scene.VectorTemplate();
    scene.Material("Red", {1, 0, 0, 1}, "tex.bmp");
    scene.Open("Frame", "Root").Matrix({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1});
    // The fifth vertex belongs to the triangle alone. The face lists in MeshNormals have to repeat
    // the corner counts used here, 4 and 3.
    scene.Mesh("Box", {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2, 3}, {0, 3, 4}});
    scene.Open("MeshNormals").Dword(1).Vectors({{0, 0, -1}}).Dword(2).Faces({{0, 0, 0, 0}, {0, 0, 0}}).Close();
    scene.Open("MeshTextureCoords").Dword(5).Coords({{0, 1}, {0, 0}, {1, 0}, {1, 1}, {0.5f, 0.5f}}).Close();
    scene.Open("MeshVertexColors").Dword(1).Colors({{4, {0, 1, 0, 1}}}).Close();
    // Two materials but one index for two faces: the second face gets no index of its own and also
    // ends up with material 1, Blue.
    scene.Open("MeshMaterialList").Dword(2).Dword(1).DwordArray({1}).Ref("Red");
    scene.Material("Blue", {0, 0, 1, 0.5f});
    scene.Close().Close();
    scene.Open("Frame", "Child").Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1}).Ref("Box").Close();
    scene.Close();
    scene.Open("Frame", "Again").Ref("Child").Close();

    Write(xdir, "scene.txt.x", scene.File(XForm::Text));
    Write(xdir, "scene.bin.x", scene.File(XForm::Binary));
    Write(xdir, "scene.bin64.x", scene.File(XForm::Binary64));
    // Blocks of 200 bytes split the body, so the seed holds several compressed blocks and not just
    // one.
    Write(xdir, "scene.tzip.x", scene.File(XForm::TextZip, 200));
    Write(xdir, "scene.bzip.x", scene.File(XForm::BinaryZip, 200));
    Write(xdir, "guid.txt.x", R"(xof 0303txt 0032
template Vector { <3D82AB5E-62DA-11cf-AB39-0020AF71E433> FLOAT x; FLOAT y; FLOAT z; }
# comment
Frame A { Mesh M { <01234567-89ab-cdef-0123-456789abcdef>
  3; 0;0;0;, 0;1;0;, 1;0;0;;  // vertices
  1; 3;0,1,2;;
  Unknown { "}" { x } 1; }
} }
Frame B { { <01234567-89ab-cdef-0123-456789abcdef> } }
)");

    const fs::path bdir = fs::path(MORVATH_SOURCE_DIR) / "fuzz/corpus/fuzz_bmp";
    Write(bdir, "rgb24.bmp", MakeBmp24(3, 2, {0x102030, 0x405060, 0x708090, 0xa0b0c0, 0xd0e0f0, 0x010203}));
    BmpSpec p;
    p.bits = 4;
    p.width = 3;
    // Two pixels share a byte, high half first: 0x12 0x30 selects entries 1, 2 and 3, which are
    // red, green and blue. The spare half byte and two zero bytes fill the row to four bytes.
    p.palette = {0, 0xff0000, 0xff00, 0xff};
    p.colorsUsed = 4;
    // The length is passed because the literal contains zero bytes, at which a plain C string
    // would end.
    p.pixels = std::string("\x12\x30\0\0", 4);
    Write(bdir, "pal4.bmp", MakeBmp(p));
    Write(bdir, "rle8.bmp", MakeBmp(Rle8()));
    BmpSpec fields;
    fields.bits = 32;
    fields.compression = 3;
    fields.headerSize = 124;
    fields.width = 2;
    // A negative height means that rows are stored from the top down.
    fields.height = -1;
    fields.masks = {0xff0000, 0xff00, 0xff, 0xff000000u};
    // Pixels are little-endian: 01 02 03 80 is 0x80030201, which the masks split into alpha 0x80,
    // red 3, green 2 and blue 1.
    fields.pixels = std::string("\x01\x02\x03\x80\x04\x05\x06\xff", 8);
    Write(bdir, "fields32.bmp", MakeBmp(fields));
}

}  // namespace
