// Our own 5 x 7 capital letters, digits and a few signs for the HUD art.
#pragma once

#include <array>
#include <string_view>

namespace assetgen {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;

// Rows of '#' (ink) and '.'; nullptr for a character the font lacks (space included).
const std::array<std::string_view, kGlyphHeight>* FontGlyph(char c);

// Width in pixels of a text drawn at the given scale, without trailing spacing.
int TextWidth(std::string_view text, int scale);

} // namespace assetgen
