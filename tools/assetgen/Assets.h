// The set of files assetgen writes, as bytes, so they can be checked without touching disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace assetgen {

struct AssetFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// trash.x, trash2.x, planet.x, teapot.x, 2.bmp, 3.bmp, 4.bmp; the same bytes on every run.
std::vector<AssetFile> SceneAssets();
// CloseGlyph.bmp, OkayGlyph.bmp.
std::vector<AssetFile> GlyphAssets();
// icon-16.png ... icon-256.png: the desktop icon at each hicolor size.
std::vector<AssetFile> IconAssets();

// Writes each file into `dir` (which must exist); on failure returns false and says why.
bool WriteAssets(const std::string& dir, const std::vector<AssetFile>& files, std::string& error);

} // namespace assetgen
