// Textures from BMP files: 1, 4, 8 (plain or RLE), 16, 24 and 32 bits, bottom-up or top-down.
#pragma once

#include "retained/types/D3DTypes.h"
#include "retained/types/Texture.h"

#include <cstdint>
#include <span>
#include <string>

// Decodes a whole BMP file's bytes; nothing for anything malformed, unsupported or absurd.
// The texels it allocates stay within a fixed limit and a bounded multiple of the input size.
Ref<Texture> DecodeBmpTexture(std::span<const std::uint8_t> bytes);

// Reads and decodes a BMP file; nothing when it is missing or bad. The texture's name is path.
Ref<Texture> LoadBmpTexture(const std::string& path);
