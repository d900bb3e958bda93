// Loading .x meshes: a 64k-vertex sphere in each form of the format, median milliseconds per
// load over repeated runs, and the text form's throughput.
#include "../tests/retained/XFileTestWriter.h"  // the same writer the loader tests use
#include "retained/scene/MeshBuilder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Builds a grid of (rings + 1) * segments vertices, row by row from pole to pole, then joins
// neighbouring rows with quads. Sphere(255, 256) gives 256 * 256 = 65536 vertices and 255 * 256 =
// 65280 faces. Both arguments must be above zero, as they are divisors.
XWriter Sphere(int rings, int segments)
{
    std::vector<D3DVECTOR> v;
    std::vector<XWriter::Face> faces;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const float a = 3.14159265f * float(r) / float(rings), b = 6.2831853f * float(s) / float(segments);
            v.push_back({200 * std::sin(a) * std::cos(b), 200 * std::cos(a), 200 * std::sin(a) * std::sin(b)});
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // The modulo closes the seam: with 256 segments, i(0, 256) is 0, not 256, which is the
            // next row's first vertex.
            const auto i = [&](int rr, int ss) { return std::uint32_t(rr * segments + (ss % segments)); };
            faces.push_back({i(r, s), i(r, s + 1), i(r + 1, s + 1), i(r + 1, s)});
        }
    XWriter w;
    w.Open("Frame").Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    w.Mesh("Sphere", v, faces).Close().Close();
    return w;
}

// One builder serves every run, and a failed load is reported but still timed. runs must be at
// least 1, or the final index reads an empty vector; 21 runs pick ms[10], the exact middle.
double MedianMs(const std::string& file, int runs)
{
    std::vector<double> ms;
    IDirect3DRMMeshBuilder b;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!b.LoadFromMemory(file.data(), file.size()))
            std::fprintf(stderr, "load failed\n");
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main()
{
    const XWriter sphere = Sphere(255, 256);
    const int runs = 21;
    for (XForm form : {XForm::Text, XForm::Binary, XForm::Binary64, XForm::TextZip, XForm::BinaryZip}) {
        const std::string file = sphere.File(form);
        const double ms = MedianMs(file, runs);
        // Bytes / 1e3 / ms equals MB/s: 5,000,000 bytes in 50 ms is 100.
        std::printf("%-9s %8zu bytes  median %7.2f ms  %6.1f MB/s\n", XFormName(form), file.size(), ms,
                    double(file.size()) / 1e3 / ms);
    }
    return 0;
}
