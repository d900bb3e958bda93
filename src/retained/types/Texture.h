// A decoded texture image: row-major, top row first, one packed colour per texel.
#pragma once

#include "retained/types/D3DTypes.h"

#include <string>
#include <vector>

struct Texture {
    int width = 0;
    int height = 0;
    std::vector<D3DCOLOR> texels;  // 0xAARRGGBB
    std::string name;
};
