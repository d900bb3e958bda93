// meshinfo FILE...: loads each .x file through a mesh builder and prints what it holds, one line
// per file, or "FILE: empty" when the load failed.
#include "retained/scene/MeshBuilder.h"

#include <algorithm>
#include <cstdio>
#include <limits>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        IDirect3DRMMeshBuilder builder;
        if (!builder.Load(argv[i])) {
            std::printf("%s: empty\n", argv[i]);
            continue;
        }
        const MeshData& d = builder.Data();
        std::uint64_t triangles = 0;
        for (const MeshFace& f : d.faces)
            triangles += f.cornerCount - 2;
        constexpr float inf = std::numeric_limits<float>::infinity();
        D3DVECTOR lo{inf, inf, inf}, hi{-inf, -inf, -inf};
        for (std::uint32_t p : d.cornerPositions) {
            const D3DVECTOR v = d.positions[p];
            lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
            hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
        }
        std::printf("%s: vertices %zu faces %zu triangles %llu bounds %g %g %g %g %g %g\n", argv[i],
                    d.positions.size(), d.faces.size(), static_cast<unsigned long long>(triangles),
                    lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
    }
    return 0;
}
