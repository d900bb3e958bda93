// Textures from BMP files: 1, 4, 8 (plain or RLE), 16, 24 and 32 bits, bottom-up or top-down.
#pragma once

#include "retained/types/D3DTypes.h"
#include "retained/types/Texture.h"
#include "retained/xfile/LoadBudget.h"
#include "retained/xfile/RegularFile.h"

#include <cstdint>
#include <span>
#include <string>

// Decodes a whole BMP file's bytes; nothing for anything malformed, unsupported or absurd.
// The texels it allocates stay within a fixed limit and a bounded multiple of the input size.
Ref<Texture> DecodeBmpTexture(std::span<const std::uint8_t> bytes);

// Decodes an open BMP file, reading its headers first and then only as far as they say the
// picture goes. Nothing when it is bad. The bytes read are granted to budget, then they and the
// texels are spent from it (BudgetExceeded when they do not fit); the texels stay spent for the
// texture returned.
Ref<Texture> LoadBmpTexture(const RegularFile& file, const std::string& name, LoadBudget& budget);

// Reads and decodes a BMP file within the budget its own size grants; nothing when it is
// missing, not a regular file or bad. The texture's name is path.
Ref<Texture> LoadBmpTexture(const std::string& path);
