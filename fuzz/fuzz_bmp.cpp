// Arbitrary bytes into the BMP texture decoder: no crash, leak or sanitizer report, and a
// texture it returns has exactly width x height texels.
#include "retained/xfile/BmpTexture.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Ref<Texture> t = DecodeBmpTexture(std::span(data, size));
    if (t && (t->width <= 0 || t->height <= 0 ||
              t->texels.size() != std::size_t(t->width) * std::size_t(t->height)))
        __builtin_trap();
    return 0;
}
