// assetgen DIR           writes the demo's meshes and overlay pictures into DIR
// assetgen --glyphs DIR  writes the setup dialog's two button glyphs into DIR
#include "Assets.h"

#include <iostream>
#include <string_view>

int main(int argc, char** argv)
{
    const bool glyphs = argc == 3 && std::string_view(argv[1]) == "--glyphs";
    if (argc != 2 && !glyphs) {
        std::cerr << "usage: assetgen [--glyphs] DIR\n";
        return 2;
    }
    std::string error;
    if (!assetgen::WriteAssets(argv[argc - 1], glyphs ? assetgen::GlyphAssets() : assetgen::SceneAssets(), error)) {
        std::cerr << "assetgen: " << error << '\n';
        return 1;
    }
    return 0;
}
