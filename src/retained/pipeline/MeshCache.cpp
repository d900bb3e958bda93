/*
 * Turns a builder's mesh data into flat lists for drawing and caches the result per builder. Get
 * finds or adds the entry and runs PrepareMesh again only when the builder's revision differs from
 * the stored one. PrepareMesh takes the bounds, then walks the faces once, splitting positions
 * into shading corners and gathering triangles, planes, edges and points. Prune drops the entries
 * of builders that are gone.
 */
#include "retained/pipeline/MeshCache.h"
#include "retained/types/Polygon.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace {

bool Finite(D3DVECTOR p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool UsableTexture(const Ref<Texture>& t)
{
    constexpr int kMaxSide = 1 << 15;
    return t && t->width > 0 && t->height > 0 && t->width <= kMaxSide && t->height <= kMaxSide &&
           t->texels.size() >= std::size_t(t->width) * std::size_t(t->height);
}

// Centres the sphere on the box around the finite positions, then takes the farthest of them as
// the radius. A position that is not finite is left out and clears out.finite; with none finite,
// the sphere is a zero radius at the origin.
void BoundingSphere(const MeshData& data, PreparedMesh& out)
{
    D3DVECTOR lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    bool any = false;
    out.finite = true;
    for (const D3DVECTOR& p : data.positions) {
        if (!Finite(p)) {
            out.finite = false;
            continue;
        }
        any = true;
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    if (!any) {
        out.center = {};
        out.radius = 0;
        return;
    }
    out.center = (lo + hi) * 0.5f;
    float r2 = 0;
    for (const D3DVECTOR& p : data.positions)
        if (Finite(p))
            r2 = std::max(r2, Dot(p - out.center, p - out.center));
    // A little slack so rounding never puts a vertex outside its own sphere.
    out.radius = std::sqrt(r2) * 1.0001f + 1e-6f;
}

} // namespace

void PrepareMesh(const MeshData& data, PreparedMesh& out)
{
    const std::size_t positions = data.positions.size();
    const std::size_t corners = data.cornerPositions.size();
    const bool cornerNormals = data.cornerNormals.size() == corners;
    const bool texcoords = !data.texcoords.empty() && data.texcoords.size() == positions;

    out.triangles.clear();
    out.planes.clear();
    out.edges.clear();
    out.points.clear();
    out.edgeStarts.clear();
    out.corners.clear();
    out.faceNormals.assign(data.faces.size(), D3DVECTOR{});
    out.faceTextures.assign(data.faces.size(), nullptr);
    out.normals = data.normals;
    out.vertexColors = !data.vertexColors.empty() && data.vertexColors.size() == positions;
    out.anyTexture = false;
    BoundingSphere(data, out);

    // The shading corners met so far at each position, chained; few share a position, so a
    // walk along the chain finds a match sooner than a hash would.
    constexpr std::uint32_t kNone = UINT32_MAX;
    constexpr std::uint64_t kLightOnly = std::uint64_t(1) << 32;  // no colour of a D3DCOLOR's 32 bits
    std::vector<std::uint32_t> cornerAt(positions, kNone);
    std::vector<std::uint32_t> nextCorner;
    std::vector<std::uint64_t> cornerColor;  // the colour key of each corner
    // Faces meeting at a position share a shading corner only when normal index and colour key
    // both match; otherwise the position gets another one, put at the head of its chain.
    // cornerColor and nextCorner must grow in step with out.corners, since one index serves all
    // three.
    auto cornerOf = [&](std::uint32_t p, std::uint32_t n, std::uint64_t color) {
        for (std::uint32_t c = cornerAt[p]; c != kNone; c = nextCorner[c])
            if (out.corners[c].n == n && cornerColor[c] == color)
                return c;
        const std::uint32_t c = std::uint32_t(out.corners.size());
        const D3DCOLOR rgb = D3DCOLOR(color);
        const bool lightOnly = color == kLightOnly;
        out.corners.push_back({p, n, lightOnly ? 1.0f : float(ColorRed(rgb)), lightOnly ? 1.0f : float(ColorGreen(rgb)),
                               lightOnly ? 1.0f : float(ColorBlue(rgb))});
        cornerColor.push_back(color);
        nextCorner.push_back(cornerAt[p]);
        cornerAt[p] = c;
        return c;
    };

    std::unordered_set<std::uint64_t> edgeSeen;
    std::vector<bool> pointSeen(positions, false), startSeen(positions, false);
    for (std::uint32_t f = 0; f < data.faces.size(); ++f) {
        const MeshFace& face = data.faces[f];
        const auto faceCorners = FaceCorners(data.cornerPositions, face.firstCorner, face.cornerCount, positions);
        // A skipped face keeps its zero normal and null texture in the arrays sized above, so face
        // indices still line up with data.faces.
        if (faceCorners.empty())
            continue;
        const std::uint32_t* cp = faceCorners.data();

        const D3DVECTOR n = FanNormal(data.positions, faceCorners);
        const D3DVECTOR unit = Normalized(n);
        out.faceNormals[f] = Finite(unit) ? unit : D3DVECTOR{};

        if (texcoords && face.texture >= 0 && std::size_t(face.texture) < data.textures.size() &&
            UsableTexture(data.textures[std::size_t(face.texture)])) {
            // A bare pointer that holds no reference: it stays valid only while something else,
            // such as the mesh data, keeps the texture alive.
            out.faceTextures[f] = data.textures[std::size_t(face.texture)].get();
            out.anyTexture = true;
        }

        // The face normal is appended at most once per face, when a corner first lacks a usable
        // normal; later corners reuse the index, which lets cornerOf match them.
        std::uint32_t faceNormalIndex = kNone;
        auto shadingCorner = [&](std::uint32_t corner) {
            std::uint32_t normal;
            if (cornerNormals && data.cornerNormals[corner] < data.normals.size()) {
                normal = data.cornerNormals[corner];
            } else {
                if (faceNormalIndex == kNone) {
                    faceNormalIndex = std::uint32_t(out.normals.size());
                    out.normals.push_back(out.faceNormals[f]);
                }
                normal = faceNormalIndex;
            }
            const std::uint32_t p = data.cornerPositions[corner];
            const std::uint64_t color = out.faceTextures[f] ? kLightOnly
                                        : out.vertexColors  ? std::uint64_t(data.vertexColors[p])
                                                            : std::uint64_t(face.color);
            return cornerOf(p, normal, color);
        };
        std::uint32_t shading[3];
        shading[0] = shadingCorner(face.firstCorner);
        // A fan around the first corner: five corners give (0,1,2), (0,2,3) and (0,3,4). The
        // corner two neighbouring triangles share is looked up twice, and cornerOf returns the
        // same index.
        for (std::uint32_t i = 1; i + 1 < face.cornerCount; ++i) {
            shading[1] = shadingCorner(face.firstCorner + i);
            shading[2] = shadingCorner(face.firstCorner + i + 1);
            out.triangles.push_back({{cp[0], cp[i], cp[i + 1]}, {shading[0], shading[1], shading[2]}, f});
            const D3DVECTOR a = data.positions[cp[0]], b = data.positions[cp[i]], c = data.positions[cp[i + 1]];
            const D3DVECTOR tn = Cross(b - a, c - a);
            // Points p of the plane satisfy Dot(tn, p) == Dot(tn, a). tn is not unit length, so
            // values measured against it are scaled distances.
            out.planes.push_back({tn.x, tn.y, tn.z, Dot(tn, a)});
        }

        for (std::uint32_t i = 0; i < face.cornerCount; ++i) {
            const std::uint32_t a = cp[i], b = cp[(i + 1) % face.cornerCount];
            if (!pointSeen[a]) {
                pointSeen[a] = true;
                out.points.push_back({a, f});
            }
            // Ordering the ends gives an edge one key from either side: 7 to 3 and 3 to 7 both put
            // 3 in the high half. The first face to reach the edge owns it.
            const std::uint64_t key = std::uint64_t(std::min(a, b)) << 32 | std::max(a, b);
            if (edgeSeen.insert(key).second) {
                out.edges.push_back({a, b, f});
                if (!startSeen[a]) {
                    startSeen[a] = true;
                    out.edgeStarts.push_back(a);
                }
            }
        }
    }
    // Without edges the colour is 0 and edgesOneColor is true, as all_of holds for an empty range.
    out.edgeColor = out.edges.empty() ? 0 : data.faces[out.edges.front().face].color;
    out.edgesOneColor = std::all_of(out.edges.begin(), out.edges.end(),
                                    [&](const MeshEdge& e) { return data.faces[e.face].color == out.edgeColor; });
}

// The builder must not be null. The returned reference survives growth of entries_, whose entries
// are separate allocations, but not the Prune that removes its entry; a later revision rewrites
// the mesh in place.
const PreparedMesh& MeshCache::Get(const Ref<IDirect3DRMMeshBuilder>& builder)
{
    Entry* e = nullptr;
    // Repeated calls for one builder skip the scan. The expiry test is needed because a new
    // builder can sit at a dead one's address.
    if (last_ && last_->key == builder.get() && !last_->owner.expired())
        e = last_;
    for (std::size_t i = 0; !e && i < entries_.size(); ++i) {
        Entry& candidate = *entries_[i];
        if (candidate.key == builder.get()) {
            if (candidate.owner.lock() == builder)
                e = &candidate;
            else
                candidate.key = nullptr;  // the old builder is gone; its address was reused
        }
    }
    if (!e) {
        entries_.push_back(std::make_unique<Entry>());
        e = entries_.back().get();
        e->owner = builder;
        e->key = builder.get();
    }
    if (e->mesh.revision != builder->Revision()) {
        PrepareMesh(builder->Data(), e->mesh);
        e->mesh.revision = builder->Revision();
    }
    last_ = e;
    return e->mesh;
}

void MeshCache::Prune()
{
    std::erase_if(entries_, [&](const std::unique_ptr<Entry>& e) {
        const bool dead = e->owner.expired() || e->key == nullptr;
        // Get reads through last_ before scanning, so it must not outlive the entry it points to.
        if (dead && e.get() == last_)
            last_ = nullptr;
        return dead;
    });
}
