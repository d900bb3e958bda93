// Hostile .x files and textures: what a load may cost is bounded by what its files are worth on
// disk, measured through the loader's own accounting; special files never block, names never
// leave the current directory, and one texture file is decoded once whatever it is called.
#include "BmpTestWriter.h"
#include "XFileTestWriter.h"
#include "retained/scene/MeshBuilder.h"
#include "retained/xfile/LoadBudget.h"
#include "retained/xfile/RegularFile.h"
#include "retained/xfile/XFileReader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1u << 20;

std::uint64_t LimitFor(std::uint64_t fileBytes)
{
    return std::min(LoadBudget::kCap, LoadBudget::kAllowance + LoadBudget::kBytesPerFileByte * fileBytes);
}

std::optional<MeshData> Read(const std::string& file, XFileCost& cost)
{
    return ReadXFileFromMemory(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), &cost);
}

// A mesh of n triangles over n + 2 vertices, in text.
std::string Strip(const std::string& name, int n)
{
    std::string s = "Mesh " + name + " {\n" + std::to_string(n + 2) + ";\n";
    for (int i = 0; i < n + 2; ++i)
        s += std::to_string(i / 2) + ";" + std::to_string(i % 2) + ";0;" + (i + 1 < n + 2 ? ",\n" : ";\n");
    s += std::to_string(n) + ";\n";
    for (int i = 0; i < n; ++i)
        s += "3;" + std::to_string(i) + "," + std::to_string(i + 1) + "," + std::to_string(i + 2) + (i + 1 < n ? ";,\n" : ";;\n");
    return s + "}\n";
}

// Frame "Outer" shows `outer` copies of frame "Inner", which shows `inner` copies of a mesh of
// 1000 triangles: outer x inner instances from a body of a few tens of kilobytes, after
// `padding` blanks that inflate well (or simply make the file large).
std::string Fanout(int outer, int inner, std::size_t padding)
{
    std::string body(padding, ' ');
    body += Strip("Piece", 1000);
    body += "Frame Inner {\n";
    for (int i = 0; i < inner; ++i)
        body += "{ Piece }\n";
    body += "}\nFrame Outer {\n";
    for (int i = 0; i < outer; ++i)
        body += "{ Inner }\n";
    return body + "}\n";
}

struct CostCase {
    const char* name;
    bool compressed;
    int outer, inner;
    std::size_t padding;
};

class XFileCostTest : public testing::TestWithParam<CostCase> {};

// References multiply what a body describes; compression multiplies the body. Neither may take
// a load past its budget, and the load fails before the merge allocates anything.
TEST_P(XFileCostTest, ReferencesCannotMultiplyPastWhatTheFileIsWorth)
{
    const CostCase& c = GetParam();
    auto make = [&](int outer, int inner) {
        const std::string body = Fanout(outer, inner, c.padding);
        return c.compressed ? XWriter::Zip("xof 0302tzip0032", body, 32768) : "xof 0302txt 0032" + body;
    };
    const std::string bomb = make(c.outer, c.inner);
    XFileCost cost;
    EXPECT_FALSE(Read(bomb, cost));
    EXPECT_EQ(cost.limit, LimitFor(bomb.size()));
    EXPECT_LE(cost.peak, cost.limit);
    // Failing fast: no more held than the body and its objects, far below the merged mesh.
    EXPECT_LT(cost.peak, c.padding + 4 * kMiB);

    IDirect3DRMMeshBuilder builder;
    EXPECT_FALSE(builder.LoadFromMemory(bomb.data(), bomb.size()));
    EXPECT_TRUE(builder.IsEmpty());

    // The same file with few copies loads, and its merged mesh is what the accounting counts.
    const std::string modest = make(2, 3);
    XFileCost modestCost;
    const auto mesh = Read(modest, modestCost);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->faces.size(), 6000u);
    EXPECT_GE(modestCost.peak, 6000 * sizeof(MeshFace) + 6 * 1002 * sizeof(D3DVECTOR));
    EXPECT_LE(modestCost.peak, modestCost.limit);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, XFileCostTest,
    testing::Values(
        // 40 x 40 copies of a mesh from some 70 KB of compressed file that inflates to 2 MB.
        CostCase{"CompressedPaddedBody", true, 40, 40, 2 * kMiB},
        // 100 x 100 copies from a 13 MB text file.
        CostCase{"LargeTextBody", false, 100, 100, 13 * kMiB}),
    [](const testing::TestParamInfo<CostCase>& info) { return std::string(info.param.name); });

// Vertex colours are walked each time their mesh is shown, and a file may list many more than
// the mesh has vertices: 20,000 colours of a one-triangle mesh shown 2,000 times would be 40
// million steps from 400 KB. Each showing pays for them, so the repeats cannot multiply them.
TEST(XFileCost, VertexColoursCannotBeMultipliedByRepeats)
{
    auto make = [](int colours, int showings) {
        std::string body = "Mesh Piece {\n3;\n0;0;0;,\n0;1;0;,\n1;0;0;;\n1;\n3;0,1,2;;\nMeshVertexColors {\n" +
                           std::to_string(colours) + ";\n";
        for (int i = 0; i < colours; ++i)
            body += std::to_string(i % 3) + ";0.5;0.5;0.5;1;;" + (i + 1 < colours ? ",\n" : ";\n");
        body += "}\n}\nFrame Shown {\n";
        for (int i = 0; i < showings; ++i)
            body += "{ Piece }\n";
        return "xof 0302txt 0032" + body + "}\n";
    };
    const std::string bomb = make(20000, 2000);
    XFileCost cost;
    EXPECT_FALSE(Read(bomb, cost));
    EXPECT_LE(cost.peak, cost.limit);

    XFileCost modestCost;
    const auto mesh = Read(make(20000, 3), modestCost);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->faces.size(), 3u);
    ASSERT_EQ(mesh->vertexColors.size(), 9u);
}

// ---- Files on disk: textures, special files, sparse files. ----

class XFileOnDiskTest : public testing::Test {
protected:
    void SetUp() override
    {
        old_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "xcostXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        top_ = pattern;
        fs::create_directory(top_ / "work");
        fs::current_path(top_ / "work");
    }
    void TearDown() override
    {
        fs::current_path(old_);
        fs::remove_all(top_);
    }
    static void Write(const fs::path& name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }
    // A file of size bytes that holds no data: a hole, whatever its size.
    static void Sparse(const fs::path& name, std::uint64_t size, const std::string& start = {})
    {
        Write(name, start);
        ASSERT_EQ(::truncate(name.c_str(), off_t(size)), 0);
    }

    // One quad per texture name, each face with its own material.
    static std::string Textured(const std::vector<std::string>& names)
    {
        XWriter w;
        std::vector<XWriter::Face> faces;
        std::vector<D3DVECTOR> v;
        std::vector<std::uint32_t> materials;
        for (std::uint32_t i = 0; i < names.size(); ++i) {
            const float x = float(i) * 2;
            v.insert(v.end(), {{x, 0, 0}, {x, 1, 0}, {x + 1, 1, 0}, {x + 1, 0, 0}});
            faces.push_back({4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3});
            materials.push_back(i);
        }
        w.Mesh("", v, faces);
        w.Open("MeshMaterialList").Dword(std::uint32_t(names.size())).Dword(std::uint32_t(names.size())).DwordArray(materials);
        for (const std::string& name : names)
            w.Material("", {1, 1, 1, 1}, name);
        w.Close().Close();
        return w.File(XForm::Text);
    }

    fs::path old_, top_;
};

TEST_F(XFileOnDiskTest, OneTextureFileUnderManyNamesIsDecodedOnceAndCounted)
{
    Write("t.bmp", MakeBmp24(16, 16, std::vector<D3DCOLOR>(256, 0x336699)));
    fs::create_hard_link("t.bmp", "hard.bmp");
    fs::create_symlink("t.bmp", "soft.bmp");
    fs::create_directory("sub");
    const std::vector<std::string> names = {"t.bmp", "./t.bmp", "././t.bmp", ".//t.bmp", "hard.bmp", "soft.bmp", "sub/./../t.bmp"};
    XFileCost cost;
    const auto mesh = Read(Textured(names), cost);
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->textures.size(), 1u);
    EXPECT_EQ(mesh->textures[0]->name, "t.bmp");
    for (std::size_t f = 0; f + 1 < names.size(); ++f)
        EXPECT_EQ(mesh->faces[f].texture, 0) << names[f];
    EXPECT_EQ(mesh->faces.back().texture, -1) << "a name with .. stays untextured";

    XFileCost untextured;
    ASSERT_TRUE(Read(Textured(std::vector<std::string>(names.size(), "missing.bmp")), untextured));
    EXPECT_GE(cost.peak, untextured.peak + 16 * 16 * sizeof(D3DCOLOR));
}

// 34 KB of run-length data claiming 4096 x 4096 texels: worth far less than its 64 MB of texels.
TEST_F(XFileOnDiskTest, ARunLengthBitmapCannotClaimMoreThanTheLoadIsWorth)
{
    BmpSpec b;
    b.width = 4096;
    b.height = 4096;
    b.bits = 8;
    b.compression = 1;
    b.palette = {0x808080};
    b.colorsUsed = 1;
    for (int i = 0; i < 17000; ++i)
        b.pixels += Bytes({0, 0});  // ends of rows
    Write("rle.bmp", MakeBmp(b));
    // The texture is left out as one refused by its header would be; the mesh stays.
    Write("bad.bmp", "BM and nothing that makes a picture");
    const std::string file = Textured({"rle.bmp", "bad.bmp"});
    XFileCost cost;
    const auto mesh = Read(file, cost);
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(mesh->textures.empty());
    ASSERT_EQ(mesh->faces.size(), 2u);
    EXPECT_EQ(mesh->faces[0].texture, -1);
    EXPECT_EQ(mesh->faces[1].texture, -1);
    EXPECT_LE(cost.peak, cost.limit);
    EXPECT_LT(cost.peak, kMiB);

    IDirect3DRMMeshBuilder builder;
    ASSERT_TRUE(builder.LoadFromMemory(file.data(), file.size()));
    EXPECT_EQ(builder.Data().faces.size(), 2u);
}

// Names that all lead to one large file that is no picture: its header is read, nothing more.
TEST_F(XFileOnDiskTest, TextureFilesAreReadNoFurtherThanTheirHeadersSay)
{
    Sparse("big.bin", 64 * kMiB);
    std::vector<std::string> names;
    for (std::string name = "big.bin"; names.size() < 200; name = "./" + name)
        names.push_back(name);
    XFileCost cost;
    const auto mesh = Read(Textured(names), cost);
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(mesh->textures.empty());
    EXPECT_LT(cost.peak, kMiB);

    // A real picture with 64 MB of something after it: the picture only.
    Sparse("tail.bmp", 64 * kMiB, MakeBmp24(4, 4, std::vector<D3DCOLOR>(16, 0xff0000)));
    XFileCost tailCost;
    const auto tailMesh = Read(Textured({"tail.bmp"}), tailCost);
    ASSERT_TRUE(tailMesh);
    ASSERT_EQ(tailMesh->textures.size(), 1u);
    EXPECT_EQ(tailMesh->textures[0]->texels[0], 0xffff0000u);
    EXPECT_LT(tailCost.peak, kMiB);
}

TEST_F(XFileOnDiskTest, TextureNamesMayNotLeaveTheCurrentDirectory)
{
    const std::string picture = MakeBmp24(2, 2, {0xff0000, 0x00ff00, 0x0000ff, 0xffffff});
    Write(top_ / "outside.bmp", picture);
    Write("inside.bmp", picture);
    const std::string absolute = (top_ / "outside.bmp").string();
    const std::string file = Textured({"../outside.bmp", absolute, "inside.bmp", "../work/inside.bmp"});
    XFileCost cost;
    const auto textured = Read(file, cost);
    ASSERT_TRUE(textured);
    ASSERT_EQ(textured->textures.size(), 1u);
    EXPECT_EQ(textured->faces[0].texture, -1);
    EXPECT_EQ(textured->faces[1].texture, -1);
    EXPECT_EQ(textured->faces[2].texture, 0);
    EXPECT_EQ(textured->faces[3].texture, -1);
}

// A FIFO as the mesh or as a texture: refused at once (opening one for reading would wait for a
// writer), as is a device.
TEST_F(XFileOnDiskTest, SpecialFilesAreRefusedWithoutBlocking)
{
    ASSERT_EQ(::mkfifo("pipe.x", 0600), 0);
    ASSERT_EQ(::mkfifo("2.bmp", 0600), 0);
    IDirect3DRMMeshBuilder builder;
    EXPECT_FALSE(builder.Load("pipe.x"));
    EXPECT_FALSE(builder.Load("/dev/zero"));
    EXPECT_FALSE(builder.Load("."));

    Write("pipe-texture.x", Textured({"2.bmp", "/dev/zero"}));
    ASSERT_TRUE(builder.Load("pipe-texture.x"));
    EXPECT_TRUE(builder.Data().textures.empty());
}

// Opening a FIFO or a device can have effects of its own (a writer waiting on the FIFO goes on):
// what is not a regular file is refused on its name, never opened. inotify sees every open.
TEST_F(XFileOnDiskTest, SpecialFilesAreNeverOpened)
{
    ASSERT_EQ(::mkfifo("pipe.x", 0600), 0);
    ASSERT_EQ(::mkfifo("2.bmp", 0600), 0);
    Write("pipe-texture.x", Textured({"2.bmp"}));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, "pipe.x", IN_OPEN), 0);
    ASSERT_GE(::inotify_add_watch(watch, "2.bmp", IN_OPEN), 0);

    IDirect3DRMMeshBuilder builder;
    EXPECT_FALSE(builder.Load("pipe.x"));
    ASSERT_TRUE(builder.Load("pipe-texture.x"));
    EXPECT_TRUE(builder.Data().textures.empty());
    EXPECT_FALSE(RegularFile("pipe.x").IsOpen());
    EXPECT_FALSE(RegularFile("2.bmp", RegularFile::Where::BeneathCurrentFolder).IsOpen());

    alignas(inotify_event) char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "a special file was opened";
    ::close(watch);
}

// Texture names are resolved beneath the current directory: a symbolic link may lead to a file
// inside it, never out of it, whether the link is the name itself or a folder on the way.
TEST_F(XFileOnDiskTest, TextureLinksMayNotLeaveTheCurrentDirectory)
{
    const std::string picture = MakeBmp24(2, 2, {0xff0000, 0x00ff00, 0x0000ff, 0xffffff});
    fs::create_directory(top_ / "elsewhere");
    Write(top_ / "elsewhere" / "outside.bmp", picture);
    Write("inside.bmp", picture);
    fs::create_symlink(top_ / "elsewhere" / "outside.bmp", "out.bmp");
    fs::create_symlink("../elsewhere/outside.bmp", "out-relative.bmp");
    fs::create_symlink(top_ / "elsewhere", "away");
    XFileCost cost;
    const auto mesh = Read(Textured({"out.bmp", "out-relative.bmp", "away/outside.bmp", "inside.bmp"}), cost);
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->textures.size(), 1u);
    EXPECT_EQ(mesh->faces[0].texture, -1);
    EXPECT_EQ(mesh->faces[1].texture, -1);
    EXPECT_EQ(mesh->faces[2].texture, -1);
    EXPECT_EQ(mesh->faces[3].texture, 0);

    // A mesh or a picture named by a link is not taken either: only the file itself.
    Write("mesh.x", Textured({"inside.bmp"}));
    fs::create_symlink("mesh.x", "linked.x");
    IDirect3DRMMeshBuilder builder;
    EXPECT_TRUE(builder.Load("mesh.x"));
    EXPECT_FALSE(builder.Load("linked.x"));
    EXPECT_FALSE(RegularFile("out.bmp").IsOpen());
}

// Where the kernel has no openat2 (before 5.6, or a sandbox refusing it; here a seccomp filter
// answers ENOSYS), names are resolved step by step and no link is followed at all: the ones
// leading out stay refused, and so, more strictly, do the ones staying inside.
TEST_F(XFileOnDiskTest, WithoutOpenat2NoLinkIsFollowed)
{
    const std::string picture = MakeBmp24(2, 2, {0xff0000, 0x00ff00, 0x0000ff, 0xffffff});
    fs::create_directory(top_ / "elsewhere");
    Write(top_ / "elsewhere" / "outside.bmp", picture);
    fs::create_directory("sub");
    Write("sub/inside.bmp", picture);
    fs::create_symlink(top_ / "elsewhere", "away");
    fs::create_symlink("sub", "alias");
    const std::string file = Textured({"sub/inside.bmp", "./sub//inside.bmp", "away/outside.bmp", "alias/inside.bmp"});

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(2);
        if (::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) != -1 || errno != ENOSYS)
            ::_exit(3);
        XFileCost cost;
        const auto mesh = Read(file, cost);
        const bool ok = mesh && mesh->textures.size() == 1 && mesh->faces[0].texture == 0 &&
                        mesh->faces[1].texture == 0 && mesh->faces[2].texture == -1 && mesh->faces[3].texture == -1;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong textures, 2: no seccomp, 3: openat2 not refused";
}

// ---- Work a file can ask for: bounded by the bytes read, whatever names and repeats say. ----

// A strip of n triangles whose faces take, in turn, one of the materials, each naming texture.
std::string StripWithMaterials(int n, const std::vector<std::string>& textures, XForm form)
{
    XWriter w;
    std::vector<D3DVECTOR> v;
    std::vector<XWriter::Face> faces;
    std::vector<std::uint32_t> materials;
    for (int i = 0; i < n + 2; ++i)
        v.push_back({float(i / 2), float(i % 2), 0});
    for (std::uint32_t i = 0; i < std::uint32_t(n); ++i) {
        faces.push_back({i, i + 1, i + 2});
        materials.push_back(i % std::uint32_t(textures.size()));
    }
    w.Mesh("", v, faces);
    w.Open("MeshMaterialList").Dword(std::uint32_t(textures.size())).Dword(std::uint32_t(n)).DwordArray(materials);
    for (const std::string& texture : textures)
        w.Material("", {1, 1, 1, 1}, texture);
    w.Close().Close();
    return w.File(form);
}

class XFileWorkTest : public XFileOnDiskTest, public testing::WithParamInterface<XForm> {};

// One material with a long texture name, used by every face: the name is looked at once, not
// once per face (20000 faces would hash 60 MB of names).
TEST_P(XFileWorkTest, LongTextureNamesAreLookedAtOncePerMaterial)
{
    Write("t.bmp", MakeBmp24(2, 2, {0xff0000, 0x00ff00, 0x0000ff, 0xffffff}));
    std::string longSpelling;
    for (int i = 0; i < 1000; ++i)
        longSpelling += "./";
    longSpelling += "t.bmp";
    const std::string missing = std::string(3000, 'm') + ".bmp";
    const std::string file = StripWithMaterials(20000, {longSpelling, missing}, GetParam());

    XFileCost cost;
    const auto mesh = Read(file, cost);
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->textures.size(), 1u);
    ASSERT_EQ(mesh->faces.size(), 20000u);
    for (std::size_t f = 0; f < mesh->faces.size(); f += 997)
        EXPECT_EQ(mesh->faces[f].texture, f % 2 == 0 ? 0 : -1) << f;
    EXPECT_GE(cost.bodyBytesRead, longSpelling.size() + missing.size());
    EXPECT_LE(cost.nameBytes, 2 * cost.bodyBytesRead);
}

// A body that cannot be a .x body is refused at its first bytes: a sparse file of 256 MB (or a
// good mesh with 256 MB of zero bytes after it) is not read to its end first.
TEST_P(XFileWorkTest, ABodyIsRefusedWhereItStopsBeingOne)
{
    const std::string header = StripWithMaterials(2, {"t.bmp"}, GetParam()).substr(0, 16);
    Sparse("zeros.x", 256 * kMiB, header);
    XFileCost cost;
    EXPECT_FALSE(ReadXFile("zeros.x", &cost));
    EXPECT_LE(cost.bodyBytesRead, kMiB);
    EXPECT_LE(cost.peak, 2 * kMiB);

    if (GetParam() != XForm::Text && GetParam() != XForm::Binary)
        return;  // compressed: the blocks after the mesh's are not blocks at all
    const std::string good = StripWithMaterials(200, {"t.bmp"}, GetParam());
    Sparse("tail.x", 256 * kMiB, good);
    XFileCost tailCost;
    EXPECT_FALSE(ReadXFile("tail.x", &tailCost));
    EXPECT_LE(tailCost.bodyBytesRead, good.size() + kMiB);
    EXPECT_LE(tailCost.peak, 4 * kMiB);

    // The same mesh, whole, read as it goes.
    Write("good.x", good);
    XFileCost goodCost;
    const auto mesh = ReadXFile("good.x", &goodCost);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->faces.size(), 200u);
    EXPECT_EQ(goodCost.bodyBytesRead, good.size() - 16);
}

INSTANTIATE_TEST_SUITE_P(Forms, XFileWorkTest,
                         testing::Values(XForm::Text, XForm::Binary, XForm::TextZip, XForm::BinaryZip),
                         [](const testing::TestParamInfo<XForm>& info) { return std::string(XFormName(info.param)); });

// 500 MB of nothing named like a mesh: refused on its header, the rest never read.
TEST_F(XFileOnDiskTest, AHugeSparseFileIsRefusedOnItsHeader)
{
    Sparse("hole.x", 500 * kMiB);
    XFileCost cost;
    EXPECT_FALSE(ReadXFile("hole.x", &cost));
    EXPECT_LE(cost.peak, 16u);
}

}  // namespace
