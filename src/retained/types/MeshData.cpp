/*
 * Builds one normal per position by summing the fan normals of the faces around it, then points
 * each corner at its position's normal.
 */
#include "retained/types/MeshData.h"

#include "retained/types/Polygon.h"

void GenerateSmoothNormals(MeshData& data)
{
    std::vector<D3DVECTOR> sums(data.positions.size());
    const std::size_t positions = data.positions.size();
    for (const MeshFace& f : data.faces) {
        const auto c = FaceCorners(data.cornerPositions, f.firstCorner, f.cornerCount, positions);
        if (c.empty())
            continue;
        // The fan normal's length weights each face by its area.
        const D3DVECTOR n = FanNormal(data.positions, c);
        for (const std::uint32_t p : c)
            sums[p] = sums[p] + n;
    }
    data.normals.resize(sums.size());
    // Positions that no usable face touches keep a zero sum and so get a zero normal.
    for (std::size_t i = 0; i < sums.size(); ++i)
        data.normals[i] = Normalized(sums[i]);
    data.cornerNormals = data.cornerPositions;
}
