// tools/meshinfo: one line per file in the exact format scripts and tests read.
#include "XFileTestWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs the built meshinfo program on three paths and compares all it prints with the expected
// lines, in argument order. The inputs are a compressed binary mesh, a file that stops inside its
// Mesh block and a path that does not exist. The last two must each print as empty and still leave
// the exit status at 0.
TEST(XFileMeshinfoTest, PrintsCountsAndBoundsOrEmpty)
{
    const fs::path tool = fs::path(MORVATH_BINARY_DIR) / "tools/meshinfo";
    if (!fs::exists(tool))
        GTEST_SKIP() << "meshinfo is not built";
    const fs::path dir = fs::temp_directory_path() / ("meshinfo-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    XWriter w;
    // The last row moves the mesh by (10, 0, -2.5), so x from 0 to 2 prints as 10 to 12.
    w.Open("Frame").Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, -2.5f, 1});
    w.Mesh("", {{0, 0, 0}, {0, 2, 0}, {1, 3, 0}, {2, 2, 0}, {2, 0, 0}, {9, 9, 9}}, {{0, 1, 2, 3, 4}, {0, 4, 3}});
    w.Close().Close();
    std::ofstream(dir / "a.x", std::ios::binary) << w.File(XForm::BinaryZip);
    std::ofstream(dir / "bad.x", std::ios::binary) << "xof 0302txt 0032 Mesh {";

    const std::string command = tool.string() + " " + (dir / "a.x").string() + " " + (dir / "bad.x").string() + " " +
                                (dir / "none.x").string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe))
        out += buf;
    // pclose waits for the tool to exit, so the inputs are deleted only once it is done with them.
    const int status = pclose(pipe);
    fs::remove_all(dir);

    EXPECT_EQ(status, 0);
    // The unused ninth position stays out of the bounds; a pentagon and a triangle make 4 triangles.
    EXPECT_EQ(out, (dir / "a.x").string() + ": vertices 6 faces 2 triangles 4 bounds 10 0 -2.5 12 3 -2.5\n" +
                       (dir / "bad.x").string() + ": empty\n" + (dir / "none.x").string() + ": empty\n");
}

}  // namespace
