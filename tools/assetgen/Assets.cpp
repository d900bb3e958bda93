/*
 * Pairs each file name with the bytes of a freshly generated shape or picture, passed through the
 * matching encoder. The lists are built wholly in memory; only WriteAssets touches the disk, and
 * it takes any such list.
 */
#include "Assets.h"
#include "HudArt.h"
#include "Icon.h"
#include "Shapes.h"
#include "XWriter.h"

#include <fstream>

namespace assetgen {
namespace {

AssetFile Text(std::string name, const std::string& text)
{
    // Copies the characters as they are, without a terminating zero.
    return {std::move(name), std::vector<std::uint8_t>(text.begin(), text.end())};
}

} // namespace

std::vector<AssetFile> SceneAssets()
{
    return {
        Text("trash.x", WriteXMesh(MakeStar(), "Star")),
        Text("trash2.x", WriteXMesh(MakeDebris(), "Debris")),
        Text("planet.x", WriteXMesh(MakePlanet(), "Planet")),
        Text("teapot.x", WriteXMesh(MakeTeapot(), "Teapot")),
        {"2.bmp", EncodeBmp24(MakeStatusBar())},
        {"3.bmp", EncodeBmp24(MakeLabelPlate())},
        {"4.bmp", EncodeBmp24(MakeReticle())},
    };
}

std::vector<AssetFile> GlyphAssets()
{
    const Palette palette = GlyphPalette();
    return {
        {"CloseGlyph.bmp", EncodeBmp8(MakeCloseGlyph(), palette)},
        {"OkayGlyph.bmp", EncodeBmp8(MakeOkayGlyph(), palette)},
    };
}

std::vector<AssetFile> IconAssets()
{
    std::vector<AssetFile> files;
    for (int size : kIconSizes)
        files.push_back({"icon-" + std::to_string(size) + ".png", EncodePng(MakeIcon(size))});
    return files;
}

bool WriteAssets(const std::string& dir, const std::vector<AssetFile>& files, std::string& error)
{
    // Stops at the first failure; files written before it stay in place.
    for (const AssetFile& f : files) {
        const std::string path = dir + "/" + f.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
        out.close();
        // Tested after close, because buffered bytes may only reach the disk then. A failed open
        // also leaves the stream in a failed state, so this one test covers it.
        if (!out) {
            error = "cannot write " + path;
            return false;
        }
    }
    return true;
}

} // namespace assetgen
