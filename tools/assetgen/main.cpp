// assetgen DIR           writes the demo's meshes and overlay pictures into DIR
// assetgen --glyphs DIR  writes the setup dialog's two button glyphs into DIR
// assetgen --icons DIR   writes the desktop icon at each size into DIR
#include "Assets.h"

#include <iostream>
#include <string_view>

int main(int argc, char** argv)
{
    const std::string_view kind = argc == 3 ? argv[1] : "";
    if (argc != 2 && kind != "--glyphs" && kind != "--icons") {
        std::cerr << "usage: assetgen [--glyphs|--icons] DIR\n";
        return 2;
    }
    const auto files = kind == "--glyphs" ? assetgen::GlyphAssets()
                       : kind == "--icons" ? assetgen::IconAssets()
                                           : assetgen::SceneAssets();
    std::string error;
    if (!assetgen::WriteAssets(argv[argc - 1], files, error)) {
        std::cerr << "assetgen: " << error << '\n';
        return 1;
    }
    return 0;
}
