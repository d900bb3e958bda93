// meshinfo FILE...: loads each .x file through a mesh builder and prints what it holds, one line
// per file, or "FILE: empty" when the load failed.
#include "retained/scene/MeshBuilder.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string_view>

// Handles the two options first, then runs each argument through load, triangle count and bounds
// in a single pass that shares no state between files. A file that fails to load is reported on
// stdout and skipped, and the exit status is still 0.
int main(int argc, char** argv)
{
    // Options count only as the sole argument; beside others, "--help" is loaded as a file name.
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::printf("Usage: meshinfo FILE...\n"
                    "Loads each .x mesh file as the Morvath FX study demo does and prints one line per file:\n"
                    "\n"
                    "  FILE: vertices V faces F triangles T bounds MINX MINY MINZ MAXX MAXY MAXZ\n"
                    "\n"
                    "or \"FILE: empty\" when the file is missing or cannot be read as a mesh.\n"
                    "\n"
                    "  --help     print this help and exit\n"
                    "  --version  print the version and exit\n");
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("meshinfo (Morvath FX study) %s\n", MORVATH_VERSION);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        // Constructed anew per iteration, so no mesh carries over from the previous file.
        IDirect3DRMMeshBuilder builder;
        if (!builder.Load(argv[i])) {
            std::printf("%s: empty\n", argv[i]);
            continue;
        }
        const MeshData& d = builder.Data();
        std::uint64_t triangles = 0;
        // An n-cornered face splits into n - 2 triangles: a quad adds 2, a pentagon 3.
        for (const MeshFace& f : d.faces)
            triangles += f.cornerCount - 2;
        constexpr float inf = std::numeric_limits<float>::infinity();
        // Inverted start values, so the first corner replaces both.
        D3DVECTOR lo{inf, inf, inf}, hi{-inf, -inf, -inf};
        // Walks positions through the corner indices, so a vertex no corner uses is counted in the
        // output but cannot widen the bounds.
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
