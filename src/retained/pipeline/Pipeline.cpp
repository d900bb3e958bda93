#include "retained/pipeline/Pipeline.h"

#include "retained/pixels/CpuFeatures.h"

#include "retained/scene/Frame.h"
#include "retained/scene/Light.h"
#include "retained/scene/MeshBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>


namespace {
enum : std::uint8_t { kTriangle, kLine, kPoint };  // kinds of deferred primitive
} // namespace

// ---- The frame, in one page ---------------------------------------------------------------

bool RenderPipeline::Render(const RenderView& view, IDirect3DRMFrame* scene)
{
    if (!scene || !BeginFrame(view))
        return false;
    CollectScene(*scene);  // lights and visuals, with their world transforms

    for (const Instance& instance : instances_) {
        const IDirect3DRMMeshBuilder& builder = **instance.builder;
        const PreparedMesh& mesh = meshes_.Get(*instance.builder);
        if (mesh.triangles.empty() && mesh.points.empty())
            continue;
        const Affine modelView = view_.Then(instance.world);
        const D3DVECTOR center = modelView.ApplyPoint(mesh.center);
        if (!projection_.SphereVisible(center, mesh.radius))
            continue;  // off screen as a whole: no vertex is touched

        const MeshContext m = Context(builder, mesh, center);  // quality, and whether cuts can happen
        switch (m.quality.fill) {
        case FillMode::Solid:
            SelectFrontFaces(m, modelView);    // back faces go before any vertex is touched
            TransformVertices(m, modelView);   // camera space, clip codes, screen positions
            LightVertices(m, instance.world);  // per vertex for Gouraud, per face below for flat
            DrawTriangles(m);                  // cut at the planes where needed, rasterize
            break;
        case FillMode::Wireframe:
            SelectAllVertices(m);
            TransformVertices(m, modelView);
            DrawEdges(m);
            break;
        case FillMode::Points:
            SelectAllVertices(m);
            TransformVertices(m, modelView);
            DrawPoints(m);
            break;
        }
    }

    DrawDeferred();  // without a depth buffer: everything, back to front
    OutFlush();
    meshes_.Prune();
    return true;
}

// ---- Set-up -------------------------------------------------------------------------------

RenderPipeline::MeshContext RenderPipeline::Context(const IDirect3DRMMeshBuilder& builder, const PreparedMesh& mesh,
                                                    D3DVECTOR center) const
{
    MeshContext m;
    m.data = &builder.Data();
    m.mesh = &mesh;
    m.quality = CapQuality(builder.GetQuality(), deviceQuality_);
    // A mesh whose bound stays inside the guard band needs no clip codes at all.
    m.cut = !(mesh.finite && projection_.SphereInsideGuard(center, mesh.radius));
    m.corners = m.quality.fill == FillMode::Solid && m.quality.shade == ShadeMode::Gouraud;
    return m;
}

bool RenderPipeline::BeginFrame(const RenderView& v)
{
    if (!v.camera)
        return false;
    const auto projection = Projection::Make(v.x, v.y, v.width, v.height, v.front, v.back, v.field);
    if (!projection)
        return false;
    projection_ = *projection;

    RasterTarget t;
    t.target = v.target;
    t.scissor = {v.x, v.y, v.x + v.width, v.y + v.height};
    sink_ = v.sink;
    depthBuffer_ = (sink_ ? v.sinkDepth : v.depth != nullptr) && t.target.width > 0 && t.target.height > 0;
    if (depthBuffer_ && !sink_) {
        t.depth = v.depth;
        t.depthPitch = v.depthPitch;
        t.depthTag = v.depthTag << 24;
    }
    t.depthScale = projection_.depthScale;
    t.depthOffset = projection_.depthOffset;
    t.dither = v.dither;
    t.filter = v.filter;
    if (!(sink_ ? sink_->Begin(t) : raster_.Begin(t)))
        return false;
    if (v.clear && !sink_)
        raster_.FillFirst(v.clearValue);

    view_ = v.camera->World().Inverse();
    deviceQuality_ = v.quality;
    mono_ = v.mono;
    deferred_.clear();
    return true;
}

void RenderPipeline::CollectScene(IDirect3DRMFrame& scene)
{
    // A frame tree is never deep; the limit only stops a tree that was made into a loop.
    constexpr int kMaxDepth = 256;
    instances_.clear();
    lights_.Clear();
    std::vector<Pending>& stack = stack_;
    stack.clear();
    stack.push_back({&scene, scene.World(), 0});
    while (!stack.empty()) {
        const Pending f = stack.back();
        stack.pop_back();
        for (const auto& light : f.frame->Lights())
            lights_.Add(light->GetType(), {light->Red(), light->Green(), light->Blue()}, f.world, mono_);
        for (const auto& visual : f.frame->Visuals())
            instances_.push_back({&visual, f.world});
        if (f.depth == kMaxDepth)
            continue;
        const auto& children = f.frame->Children();
        for (auto it = children.rbegin(); it != children.rend(); ++it)  // drawn in the order they were added
            stack.push_back({it->get(), f.world.Then((*it)->Local()), f.depth + 1});
    }
}

// ---- Vertices -----------------------------------------------------------------------------

namespace {

// Rounds to the nearest fixed-point step. Adding 1.5 * 2^23 leaves an integer in a float's
// mantissa; the clamp keeps the value where that holds.
constexpr float kRoundMagic = 12582912.0f, kSubpixelLimit = 4194000.0f;

inline std::int32_t ToSubpixel(float pixels)
{
    const float v = std::clamp(pixels * float(kSubpixelScale), -kSubpixelLimit, kSubpixelLimit);
    return std::int32_t((v + kRoundMagic) - kRoundMagic);
}

inline Rgb8 ColorBytes(D3DCOLOR c)
{
    return {std::uint8_t(ColorRed(c)), std::uint8_t(ColorGreen(c)), std::uint8_t(ColorBlue(c))};
}

} // namespace

RasterVertex RenderPipeline::Project(D3DVECTOR p) const
{
    const ScreenPoint s = projection_.Project({p.x, p.y, std::max(p.z, projection_.front)});
    RasterVertex v;
    v.x = ToSubpixel(s.x);
    v.y = ToSubpixel(s.y);
    v.invZ = s.invZ;
    return v;
}

namespace {

// Indices of the planes the eye sees the front of, in order. Branch-free: half the tests fail
// at random. Four at a time where the CPU has it, with the same products and sums in the same order.
std::size_t FacingPlanes(const TrianglePlane* planes, std::size_t count, D3DVECTOR eye, std::uint32_t* front)
{
    std::size_t n = 0, i = 0;
#if MORVATH_BUILD_SSE2
    static_assert(sizeof(TrianglePlane) == 4 * sizeof(float));
    // For each mask of facing lanes, those lanes packed to the front, and how many there are.
    struct Packed {
        alignas(16) std::int32_t lanes[16][4];
        std::uint8_t count[16];
    };
    static constexpr Packed kPacked = [] {
        Packed p{};
        for (int bits = 0; bits < 16; ++bits) {
            int n = 0;
            for (int k = 0; k < 4; ++k)
                if (bits & (1 << k))
                    p.lanes[bits][n++] = k;
            p.count[bits] = std::uint8_t(n);
        }
        return p;
    }();
    const __m128 ex = _mm_set1_ps(eye.x), ey = _mm_set1_ps(eye.y), ez = _mm_set1_ps(eye.z);
    for (; i + 4 <= count; i += 4) {
        __m128 nx = _mm_loadu_ps(&planes[i].nx), ny = _mm_loadu_ps(&planes[i + 1].nx);
        __m128 nz = _mm_loadu_ps(&planes[i + 2].nx), d = _mm_loadu_ps(&planes[i + 3].nx);
        _MM_TRANSPOSE4_PS(nx, ny, nz, d);
        const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, ex), _mm_mul_ps(ny, ey)), _mm_mul_ps(nz, ez));
        const int bits = _mm_movemask_ps(_mm_cmpgt_ps(dot, d));
        // Four indices are written and as many kept as face the eye; n + 4 <= i + 4 <= count.
        const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(kPacked.lanes[bits]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(front + n), _mm_add_epi32(lanes, _mm_set1_epi32(std::int32_t(i))));
        n += kPacked.count[bits];
    }
#endif
    for (; i < count; ++i) {
        const TrianglePlane& p = planes[i];
        front[n] = std::uint32_t(i);
        n += p.nx * eye.x + p.ny * eye.y + p.nz * eye.z > p.d ? 1 : 0;
    }
    return n;
}

// Lists each corner (or position) of the given triangles once, in the order first met; `stamps`
// marks the ones already listed.
template <bool Corners>
std::size_t StampVertices(const MeshTriangle* triangles, const std::uint32_t* front, std::size_t count,
                          std::uint32_t* stamps, std::uint32_t stamp, std::uint32_t* used)
{
    std::size_t n = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const MeshTriangle& tri = triangles[front[j]];
        const std::uint32_t* const v = Corners ? tri.c : tri.p;
        const std::uint32_t a = v[0], b = v[1], c = v[2];
        used[n] = a;
        n += stamps[a] != stamp ? 1 : 0;
        stamps[a] = stamp;
        used[n] = b;
        n += stamps[b] != stamp ? 1 : 0;
        stamps[b] = stamp;
        used[n] = c;
        n += stamps[c] != stamp ? 1 : 0;
        stamps[c] = stamp;
    }
    return n;
}

} // namespace

void RenderPipeline::SelectFrontFaces(const MeshContext& m, const Affine& modelView)
{
    // The eye in model space; a triangle faces it when the eye lies on its normal's side, which
    // is the same as running clockwise on screen.
    const D3DVECTOR eye = modelView.Inverse().o;
    const std::vector<TrianglePlane>& planes = m.mesh->planes;
    front_.count = FacingPlanes(planes.data(), planes.size(), eye, front_.Reserve(planes.size()));

    // Only the vertices of front faces are transformed and lit: their shading corners under
    // Gouraud, their positions otherwise.
    if (++stamp_ == 0) {
        std::fill(vertexStamp_.begin(), vertexStamp_.end(), 0u);
        stamp_ = 1;
    }
    const std::size_t slots = m.corners ? m.mesh->corners.size() : m.data->positions.size();
    if (vertexStamp_.size() < slots)
        vertexStamp_.resize(slots, 0u);
    std::uint32_t* const used = usedVertices_.Reserve(front_.count * 3);
    const MeshTriangle* const triangles = m.mesh->triangles.data();
    usedVertices_.count =
        m.corners ? StampVertices<true>(triangles, front_.begin(), front_.count, vertexStamp_.data(), stamp_, used)
                  : StampVertices<false>(triangles, front_.begin(), front_.count, vertexStamp_.data(), stamp_, used);
}

void RenderPipeline::SelectAllVertices(const MeshContext& m)
{
    std::uint32_t* const all = usedVertices_.Reserve(m.data->positions.size());
    for (std::size_t i = 0; i < m.data->positions.size(); ++i)
        all[i] = std::uint32_t(i);
    usedVertices_.count = m.data->positions.size();
}

void RenderPipeline::TransformVertices(const MeshContext& m, const Affine& mv)
{
    const D3DVECTOR* const positions = m.data->positions.data();
    const TexCoord* const texcoords = m.mesh->anyTexture ? m.data->texcoords.data() : nullptr;
    const MeshCorner* const corners = m.corners ? m.mesh->corners.data() : nullptr;
    const std::size_t slots = corners ? m.mesh->corners.size() : m.data->positions.size();
    if (vertices_.size() < slots)
        vertices_.resize(slots);
    ViewVertex* const out = vertices_.data();
    const std::size_t done = TransformFours(m, mv);
    for (const std::uint32_t* it = usedVertices_.begin() + done; it != usedVertices_.end(); ++it) {
        const std::uint32_t i = *it;
        const std::uint32_t p = corners ? corners[i].p : i;
        ViewVertex& v = out[i];
        v.p = mv.ApplyPoint(positions[p]);
        v.codes = m.cut ? projection_.Codes(v.p) : 0;
        if (texcoords) {
            v.r.u = texcoords[p].u;
            v.r.v = texcoords[p].v;
        }
        if (v.codes & (ClipCode::Cut | ClipCode::Invalid))
            continue;
        const RasterVertex r = Project(v.p);
        v.r.x = r.x;
        v.r.y = r.y;
        v.r.invZ = r.invZ;
    }
}

// Four vertices at a time, for a mesh inside the guard band (no clip codes, every vertex
// projected): the same operations in the same order as ApplyPoint and Project, lane by lane, so
// the results are bit for bit theirs. Returns how many of the used vertices it did.
std::size_t RenderPipeline::TransformFours(const MeshContext& m, const Affine& mv)
{
#if MORVATH_BUILD_SSE2
    if (m.cut)
        return 0;
    static_assert(offsetof(ViewVertex, p) == 0 && offsetof(ViewVertex, codes) == 12 && offsetof(ViewVertex, r) == 16 &&
                  offsetof(RasterVertex, y) == 4 && offsetof(RasterVertex, invZ) == 8);
    const D3DVECTOR* const positions = m.data->positions.data();
    const TexCoord* const texcoords = m.mesh->anyTexture ? m.data->texcoords.data() : nullptr;
    const MeshCorner* const corners = m.corners ? m.mesh->corners.data() : nullptr;
    ViewVertex* const out = vertices_.data();
    const __m128 ox = _mm_set1_ps(mv.o.x), oy = _mm_set1_ps(mv.o.y), oz = _mm_set1_ps(mv.o.z);
    const __m128 xx = _mm_set1_ps(mv.x.x), xy = _mm_set1_ps(mv.x.y), xz = _mm_set1_ps(mv.x.z);
    const __m128 yx = _mm_set1_ps(mv.y.x), yy = _mm_set1_ps(mv.y.y), yz = _mm_set1_ps(mv.y.z);
    const __m128 zx = _mm_set1_ps(mv.z.x), zy = _mm_set1_ps(mv.z.y), zz = _mm_set1_ps(mv.z.z);
    const __m128 front = _mm_set1_ps(projection_.front), one = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(projection_.scale);
    const __m128 cx = _mm_set1_ps(projection_.centerX), cy = _mm_set1_ps(projection_.centerY);
    const __m128 sub = _mm_set1_ps(float(kSubpixelScale));
    const __m128 lo = _mm_set1_ps(-kSubpixelLimit), hi = _mm_set1_ps(kSubpixelLimit), magic = _mm_set1_ps(kRoundMagic);
    const std::uint32_t* const used = usedVertices_.begin();
    const std::size_t n = usedVertices_.count & ~std::size_t(3);
    for (std::size_t k = 0; k < n; k += 4) {
        const std::uint32_t s0 = used[k], s1 = used[k + 1], s2 = used[k + 2], s3 = used[k + 3];
        const std::uint32_t p0 = corners ? corners[s0].p : s0, p1 = corners ? corners[s1].p : s1;
        const std::uint32_t p2 = corners ? corners[s2].p : s2, p3 = corners ? corners[s3].p : s3;
        const D3DVECTOR &a = positions[p0], &b = positions[p1], &c = positions[p2], &d = positions[p3];
        const __m128 px = _mm_setr_ps(a.x, b.x, c.x, d.x);
        const __m128 py = _mm_setr_ps(a.y, b.y, c.y, d.y);
        const __m128 pz = _mm_setr_ps(a.z, b.z, c.z, d.z);
        // o + x * p.x + y * p.y + z * p.z
        __m128 vx = _mm_add_ps(_mm_add_ps(_mm_add_ps(ox, _mm_mul_ps(xx, px)), _mm_mul_ps(yx, py)), _mm_mul_ps(zx, pz));
        __m128 vy = _mm_add_ps(_mm_add_ps(_mm_add_ps(oy, _mm_mul_ps(xy, px)), _mm_mul_ps(yy, py)), _mm_mul_ps(zy, pz));
        __m128 vz = _mm_add_ps(_mm_add_ps(_mm_add_ps(oz, _mm_mul_ps(xz, px)), _mm_mul_ps(yz, py)), _mm_mul_ps(zz, pz));
        // max(z, front), then centre + p * scale / z; max_ps(front, z) keeps z when it is NaN, as std::max does.
        __m128 invZ = _mm_div_ps(one, _mm_max_ps(front, vz));
        __m128 sx = _mm_add_ps(cx, _mm_mul_ps(_mm_mul_ps(vx, scale), invZ));
        __m128 sy = _mm_sub_ps(cy, _mm_mul_ps(_mm_mul_ps(vy, scale), invZ));
        // ToSubpixel: clamp (min/max in the operand order std::clamp compares), then round.
        sx = _mm_min_ps(hi, _mm_max_ps(lo, _mm_mul_ps(sx, sub)));
        sy = _mm_min_ps(hi, _mm_max_ps(lo, _mm_mul_ps(sy, sub)));
        __m128 ix = _mm_castsi128_ps(_mm_cvttps_epi32(_mm_sub_ps(_mm_add_ps(sx, magic), magic)));
        __m128 iy = _mm_castsi128_ps(_mm_cvttps_epi32(_mm_sub_ps(_mm_add_ps(sy, magic), magic)));
        // To one row per vertex: (x, y, z, codes = 0) and (screen x, screen y, 1/z, unused).
        __m128 vw = _mm_setzero_ps(), iw = _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(vx, vy, vz, vw);
        _MM_TRANSPOSE4_PS(ix, iy, invZ, iw);
        const auto store = [&](std::uint32_t slot, std::uint32_t p, __m128 row, __m128 screen) {
            ViewVertex& v = out[slot];
            float* const base = reinterpret_cast<float*>(&v);
            _mm_storeu_ps(base, row);                                           // p and codes
            _mm_storel_pi(reinterpret_cast<__m64*>(base + 4), screen);          // r.x, r.y
            _mm_store_ss(base + 6, _mm_movehl_ps(screen, screen));              // r.invZ
            if (texcoords) {
                v.r.u = texcoords[p].u;
                v.r.v = texcoords[p].v;
            }
        };
        store(s0, p0, vx, ix);
        store(s1, p1, vy, iy);
        store(s2, p2, vz, invZ);
        store(s3, p3, vw, iw);
    }
    return n;
#else
    (void)m, (void)mv;
    return 0;
#endif
}

void RenderPipeline::LightVertices(const MeshContext& m, const Affine& world)
{
    modelLights_.Set(lights_, world);
    litFace_ = UINT32_MAX;
    if (!m.corners)
        return;
    // Each corner's light times its colour goes straight into its raster vertex.
    const D3DVECTOR* const normals = m.mesh->normals.data();
    const MeshCorner* const corners = m.mesh->corners.data();
    const bool lit = m.quality.lit;
    ViewVertex* const out = vertices_.data();
    const std::size_t done = lit ? LightFours(m) : 0;
    for (const std::uint32_t* it = usedVertices_.begin() + done; it != usedVertices_.end(); ++it) {
        const std::uint32_t i = *it;
        const MeshCorner& c = corners[i];
        const LightColor l = lit ? modelLights_.Evaluate(normals[c.n]) : LightColor{1, 1, 1};
        RasterVertex& r = out[i].r;
        r.r = l.r * c.r;
        r.g = l.g * c.g;
        r.b = l.b * c.b;
    }
}

// ModelLights::Evaluate for four corners at a time, lane by lane the same operations in the
// same order, so the colours are bit for bit Evaluate's. Returns how many corners it lit.
std::size_t RenderPipeline::LightFours(const MeshContext& m)
{
#if MORVATH_BUILD_SSE2
    static_assert(offsetof(ViewVertex, r) + offsetof(RasterVertex, r) == 28 && offsetof(RasterVertex, g) == 16 &&
                  offsetof(RasterVertex, b) == 20);
    const D3DVECTOR* const normals = m.mesh->normals.data();
    const MeshCorner* const corners = m.mesh->corners.data();
    ViewVertex* const out = vertices_.data();
    const LightColor ambient = modelLights_.Ambient();
    // Each light's direction and colour in all four lanes, set up once.
    struct Wide {
        __m128 x, y, z, r, g, b;
    };
    Wide wide[4];
    const std::vector<SceneLights::Directional>& lights = modelLights_.Directionals();
    if (lights.size() > std::size(wide))
        return 0;
    std::size_t count = 0;
    for (const SceneLights::Directional& l : lights)
        wide[count++] = {_mm_set1_ps(l.toLight.x), _mm_set1_ps(l.toLight.y), _mm_set1_ps(l.toLight.z),
                         _mm_set1_ps(l.color.r),   _mm_set1_ps(l.color.g),   _mm_set1_ps(l.color.b)};
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const std::uint32_t* const used = usedVertices_.begin();
    const std::size_t n = usedVertices_.count & ~std::size_t(3);
    for (std::size_t k = 0; k < n; k += 4) {
        const std::uint32_t s0 = used[k], s1 = used[k + 1], s2 = used[k + 2], s3 = used[k + 3];
        const MeshCorner &c0 = corners[s0], &c1 = corners[s1], &c2 = corners[s2], &c3 = corners[s3];
        const D3DVECTOR &n0 = normals[c0.n], &n1 = normals[c1.n], &n2 = normals[c2.n], &n3 = normals[c3.n];
        const __m128 nx = _mm_setr_ps(n0.x, n1.x, n2.x, n3.x);
        const __m128 ny = _mm_setr_ps(n0.y, n1.y, n2.y, n3.y);
        const __m128 nz = _mm_setr_ps(n0.z, n1.z, n2.z, n3.z);
        __m128 r = _mm_set1_ps(ambient.r), g = _mm_set1_ps(ambient.g), b = _mm_set1_ps(ambient.b);
        for (std::size_t i = 0; i < count; ++i) {
            const Wide& l = wide[i];
            const __m128 f = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, l.x), _mm_mul_ps(ny, l.y)), _mm_mul_ps(nz, l.z));
            // Lanes facing away add +0 instead of nothing: the same sum once clamped (-0 + 0 is +0,
            // and Clamp01 makes both 0).
            const __m128 on = _mm_cmpgt_ps(f, zero);
            r = _mm_add_ps(r, _mm_and_ps(on, _mm_mul_ps(l.r, f)));
            g = _mm_add_ps(g, _mm_and_ps(on, _mm_mul_ps(l.g, f)));
            b = _mm_add_ps(b, _mm_and_ps(on, _mm_mul_ps(l.b, f)));
        }
        // Clamp01: v > 0 ? (v < 1 ? v : 1) : 0, then times the corner's colour.
        const auto clamp = [&](__m128 v) { return _mm_and_ps(_mm_cmpgt_ps(v, zero), _mm_min_ps(v, one)); };
        r = _mm_mul_ps(clamp(r), _mm_setr_ps(c0.r, c1.r, c2.r, c3.r));
        g = _mm_mul_ps(clamp(g), _mm_setr_ps(c0.g, c1.g, c2.g, c3.g));
        b = _mm_mul_ps(clamp(b), _mm_setr_ps(c0.b, c1.b, c2.b, c3.b));
        __m128 w = zero;
        _MM_TRANSPOSE4_PS(r, g, b, w);
        const auto store = [&](std::uint32_t slot, __m128 rgb) {
            float* const base = reinterpret_cast<float*>(&out[slot]) + 7;  // r.r, r.g, r.b
            _mm_storel_pi(reinterpret_cast<__m64*>(base), rgb);
            _mm_store_ss(base + 2, _mm_movehl_ps(rgb, rgb));
        };
        store(s0, r);
        store(s1, g);
        store(s2, b);
        store(s3, w);
    }
    return n;
#else
    (void)m;
    return 0;
#endif
}

LightColor RenderPipeline::FaceLight(const MeshContext& m, std::uint32_t face)
{
    if (face != litFace_) {
        litFace_ = face;
        faceLight_ = m.quality.lit ? modelLights_.Evaluate(m.mesh->faceNormals[face]) : LightColor{1, 1, 1};
    }
    return faceLight_;
}

// ---- Faces --------------------------------------------------------------------------------

// Straight to the rasterizer under a depth buffer; kept for back-to-front drawing otherwise.
inline void RenderPipeline::EmitTriangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
                                         const RasterMaterial& m, float depth)
{
    if (depthBuffer_) [[likely]]
        OutTriangle(a, b, c, m);
    else
        deferred_.push_back({depth, kTriangle, {a, b, c}, m, {}});
}

void RenderPipeline::DrawTriangles(const MeshContext& m)
{
    // The common case loses its tests: a mesh inside the guard band has no clip codes.
    m.cut ? DrawTrianglesAs<true>(m) : DrawTrianglesAs<false>(m);
}

template <bool Cut>
void RenderPipeline::DrawTrianglesAs(const MeshContext& m)
{
    const MeshData& data = *m.data;
    const PreparedMesh& mesh = *m.mesh;
    const bool gouraud = m.quality.shade == ShadeMode::Gouraud;
    const MeshTriangle* const triangles = mesh.triangles.data();
    const ViewVertex* const vertices = vertices_.data();
    const Texture* const* const textures = mesh.anyTexture ? mesh.faceTextures.data() : nullptr;
    const auto index = m.corners ? &MeshTriangle::c : &MeshTriangle::p;
    RasterMaterial material;
    material.gouraud = gouraud;
    for (std::uint32_t t : front_) {
        const MeshTriangle& tri = triangles[t];
        const std::uint32_t(&i)[3] = tri.*index;
        const ViewVertex* v[3] = {&vertices[i[0]], &vertices[i[1]], &vertices[i[2]]};
        std::uint32_t any = 0;
        if constexpr (Cut) {
            any = v[0]->codes | v[1]->codes | v[2]->codes;
            if (any && ((v[0]->codes & v[1]->codes & v[2]->codes & ClipCode::Outside) || (any & ClipCode::Invalid)))
                continue;
        }

        const Texture* texture = textures ? textures[tri.face] : nullptr;
        material.texture = texture;
        if (!gouraud) {
            // A texture is modulated by the light alone; a plain face takes its colour times the light.
            const D3DCOLOR c = data.faces[tri.face].color;
            const LightColor l = FaceLight(m, tri.face);
            material.r = texture ? l.r : l.r * float(ColorRed(c));
            material.g = texture ? l.g : l.g * float(ColorGreen(c));
            material.b = texture ? l.b : l.b * float(ColorBlue(c));
        }

        if (Cut && (any & ClipCode::Cut)) {
            ClipVertex c[3];
            for (int k = 0; k < 3; ++k) {
                c[k].p = v[k]->p;
                c[k].u = v[k]->r.u, c[k].v = v[k]->r.v;
                if (gouraud)
                    c[k].r = v[k]->r.r, c[k].g = v[k]->r.g, c[k].b = v[k]->r.b;
            }
            DrawCutTriangle(any, material, c);
        } else {
            // The mean depth orders faces only without a depth buffer.
            const float depth = depthBuffer_ ? 0.0f : (v[0]->p.z + v[1]->p.z + v[2]->p.z) * (1.0f / 3);
            EmitTriangle(v[0]->r, v[1]->r, v[2]->r, material, depth);
        }
    }
}

void RenderPipeline::DrawCutTriangle(std::uint32_t any, const RasterMaterial& material, const ClipVertex (&corners)[3])
{
    // Sutherland–Hodgman against each plane some corner lies past, ping-ponging two buffers.
    ClipVertex bufA[3 + kMaxClipGrowth + 1], bufB[3 + kMaxClipGrowth + 1];
    std::copy(std::begin(corners), std::end(corners), bufA);
    ClipVertex* in = bufA;
    ClipVertex* out = bufB;
    int n = 3;
    for (int bit = 0; bit < 6 && n >= 3; ++bit) {
        if (!(any & (1u << bit)))
            continue;
        n = ClipPolygon({in, std::size_t(n)}, projection_.CutPlane(bit), {out, std::size(bufB)});
        std::swap(in, out);
    }
    if (n < 3)
        return;
    RasterVertex r[3 + kMaxClipGrowth + 1];
    float depth = 0;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(in[i].p.x) || !std::isfinite(in[i].p.y) || !std::isfinite(in[i].p.z))
            return;
        r[i] = Project(in[i].p);
        r[i].r = in[i].r, r[i].g = in[i].g, r[i].b = in[i].b;
        r[i].u = in[i].u, r[i].v = in[i].v;
        depth += in[i].p.z;
    }
    depth /= float(n);
    for (int i = 1; i + 1 < n; ++i)
        EmitTriangle(r[0], r[i], r[i + 1], material, depth);
}

// ---- Wireframe and points -----------------------------------------------------------------

void RenderPipeline::DrawEdges(const MeshContext& m)
{
    if (DrawOnePixelEdges(m))
        return;
    const MeshData& data = *m.data;
    for (const MeshEdge& e : m.mesh->edges) {
        const ViewVertex& a = vertices_[e.a];
        const ViewVertex& b = vertices_[e.b];
        const Rgb8 color = ColorBytes(data.faces[e.face].color);
        const float depth = (a.p.z + b.p.z) * 0.5f;
        const std::uint32_t any = a.codes | b.codes;
        if (!any) {
            EmitLine(a.r, b.r, color, depth);
            continue;
        }
        if ((a.codes & b.codes & ClipCode::Outside) || (any & ClipCode::Invalid))
            continue;
        float t0 = 0, t1 = 1;
        bool kept = true;
        for (int bit = 0; bit < 6 && kept; ++bit)
            if (any & (1u << bit))
                kept = ClipSegment(a.p, b.p, projection_.CutPlane(bit), t0, t1);
        if (!kept)
            continue;
        const D3DVECTOR d = b.p - a.p;
        EmitLine(Project(a.p + d * t0), Project(a.p + d * t1), color, depth);
    }
}

bool RenderPipeline::DrawOnePixelEdges(const MeshContext& m)
{
    // A far star has all its vertices in one pixel: every edge then draws just that pixel, at
    // its start vertex's depth, in the one colour. Drawing the pixel once leaves the same.
    const PreparedMesh& mesh = *m.mesh;
    if (!options_.onePixelWireframes || !mesh.edgesOneColor || mesh.edges.empty())
        return false;
    const ViewVertex* const v = vertices_.data();
    const RasterVertex& first = v[mesh.points.front().p].r;
    const std::int32_t px = first.x >> kSubpixelBits, py = first.y >> kSubpixelBits;
    for (const MeshPoint& q : mesh.points) {
        const ViewVertex& w = v[q.p];
        if (w.codes | ((w.r.x >> kSubpixelBits) ^ px) | ((w.r.y >> kSubpixelBits) ^ py))
            return false;  // cut, or over more than one pixel
    }
    const Rgb8 color = ColorBytes(mesh.edgeColor);
    if (depthBuffer_) {
        // The nearest start leaves the largest depth, and the depth test keeps only the largest.
        // A NaN depth counts as the farthest, as the rasterizer clamps it there.
        const RasterVertex* nearest = &v[mesh.edgeStarts.front()].r;
        for (std::uint32_t s : mesh.edgeStarts) {
            const RasterVertex& w = v[s].r;
            if (w.invZ > nearest->invZ || std::isnan(nearest->invZ))
                nearest = &w;
        }
        OutLine(*nearest, *nearest, color);
        return true;
    }
    // Back to front, the last edge to paint the pixel is the nearest (the last one emitted on a
    // tie), so one line at its depth ends up under and over the same primitives.
    float depth = INFINITY;
    for (const MeshEdge& e : mesh.edges) {
        const float d = (v[e.a].p.z + v[e.b].p.z) * 0.5f;
        if (!std::isfinite(d))
            return false;
        depth = std::min(depth, d);
    }
    EmitLine(first, first, color, depth);
    return true;
}

void RenderPipeline::DrawPoints(const MeshContext& m)
{
    for (const MeshPoint& p : m.mesh->points) {
        const ViewVertex& v = vertices_[p.p];
        if (v.codes & (ClipCode::Outside | ClipCode::Invalid))
            continue;
        EmitPoint(v.r, ColorBytes(m.data->faces[p.face].color), v.p.z);
    }
}

// ---- Output -------------------------------------------------------------------------------

void RenderPipeline::EmitLine(const RasterVertex& a, const RasterVertex& b, Rgb8 color, float depth)
{
    if (depthBuffer_)
        OutLine(a, b, color);
    else
        deferred_.push_back({depth, kLine, {a, b, b}, {}, color});
}

void RenderPipeline::EmitPoint(const RasterVertex& a, Rgb8 color, float depth)
{
    if (depthBuffer_)
        OutPoint(a, color);
    else
        deferred_.push_back({depth, kPoint, {a, a, a}, {}, color});
}

void RenderPipeline::DrawDeferred()
{
    // Painter's order: farthest first; ties keep the order they were emitted in.
    std::stable_sort(deferred_.begin(), deferred_.end(),
                     [](const Deferred& a, const Deferred& b) { return a.depth > b.depth; });
    for (const Deferred& d : deferred_) {
        switch (d.kind) {
        case kTriangle: OutTriangle(d.v[0], d.v[1], d.v[2], d.material); break;
        case kLine: OutLine(d.v[0], d.v[1], d.color); break;
        default: OutPoint(d.v[0], d.color); break;
        }
    }
    deferred_.clear();
}
