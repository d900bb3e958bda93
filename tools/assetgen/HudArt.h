// The three cockpit overlays and the dialog's two button glyphs.
#pragma once

#include "Bitmap.h"

namespace assetgen {

// The overlays' transparent background; it is also their top-left pixel, which the program
// takes as the colour key. Nothing else in the art comes near it.
constexpr Rgb kOverlayKey{255, 0, 255};

RgbImage MakeStatusBar();    // 240 x 32, drawn at the bottom right
RgbImage MakeLabelPlate();   // 125 x 32, near the centre
RgbImage MakeReticle();      // 92 x 92, over the teapot; its middle stays clear

// The glyphs share one palette; white is their background and their transparent colour.
Palette GlyphPalette();
std::uint8_t GlyphPaletteIndex(Rgb colour);   // the entry nearest to `colour`
IndexedImage MakeCloseGlyph();   // 15 x 15, a red diagonal cross
IndexedImage MakeOkayGlyph();    // 16 x 16, a green right-pointing triangle, dark outline

} // namespace assetgen
