// The frame pipeline behind a viewport's Render: gathers the scene under a frame, then
// for each visible visual transforms, lights, clips, projects and rasterizes its faces.
#pragma once

#include "retained/types/Affine.h"
#include "retained/pipeline/Clipper.h"
#include "retained/pipeline/Lighting.h"
#include "retained/pipeline/MeshCache.h"
#include "retained/pipeline/PipelineOptions.h"
#include "retained/pipeline/PrimitiveSink.h"
#include "retained/pipeline/Projection.h"
#include "retained/raster/Rasterizer.h"
#include "retained/raster/RenderState.h"

#include <cstdint>
#include <vector>

class IDirect3DRMFrame;
class IDirect3DRMMeshBuilder;

// What one frame is drawn through and into: the camera's view volume, the device's target and
// depth buffer, and the device's settings. The viewport fills it in; the pipeline owns none of it.
struct RenderView {
    const IDirect3DRMFrame* camera = nullptr;
    int x = 0, y = 0, width = 0, height = 0;  // the viewport on the target
    D3DVALUE front = 1.0f, back = 100.0f, field = 0.5f;
    RenderTarget target;
    std::uint32_t* depth = nullptr;  // target-sized, or null without a depth buffer
    int depthPitch = 0;              // entries from one row of depth to the next
    std::uint32_t depthTag = 0;      // the depth buffer's current clear tag (bits 0-6)
    bool dither = true;
    TextureFilter filter = TextureFilter::Nearest;
    D3DRMRENDERQUALITY quality = 0;
    bool mono = false;
    // A device that draws for itself takes the primitives instead of the rasterizer; its depth
    // buffer, if it has one, is its own.
    PrimitiveSink* sink = nullptr;
    bool sinkDepth = false;
    // Fill the viewport with this raw pixel first (not with a sink): the rasterizer fills it as
    // it draws, tile by tile.
    bool clear = false;
    std::uint32_t clearValue = 0;
};

class RenderPipeline {
public:
    explicit RenderPipeline(const PipelineOptions& options = {}) : options_(options), raster_(options.raster) {}

    // Draws everything under `scene` as the view's camera sees it, into the view's target.
    // False when nothing could be drawn (and so nothing filled either).
    bool Render(const RenderView& view, IDirect3DRMFrame* scene);
    // The threads it draws with (RasterOptions::threads), from the next Render on.
    void SetThreads(int threads)
    {
        options_.raster.threads = threads;
        raster_.SetThreads(threads);
    }

private:
    struct Instance {
        const Ref<IDirect3DRMMeshBuilder>* builder;
        Affine world;
    };
    // A camera-space vertex, projected unless it must be cut first. Its raster vertex also
    // carries the texture coordinates and, for a Gouraud corner, the lit colour.
    struct ViewVertex {
        D3DVECTOR p;
        std::uint32_t codes;
        RasterVertex r;
    };
    // A primitive kept for back-to-front drawing when there is no depth buffer.
    struct Deferred {
        float depth;  // mean camera-space z
        std::uint8_t kind;
        RasterVertex v[3];
        RasterMaterial material;
        Rgb8 color;
    };
    // Everything a face of the current mesh is drawn with.
    struct MeshContext {
        const MeshData* data = nullptr;
        const PreparedMesh* mesh = nullptr;
        EffectiveQuality quality;
        bool cut = true;       // some vertex may lie past a cutting plane
        bool corners = false;  // solid Gouraud: vertices are the mesh's shading corners, not its positions
    };

    bool BeginFrame(const RenderView& view);
    MeshContext Context(const IDirect3DRMMeshBuilder& builder, const PreparedMesh& mesh, D3DVECTOR center) const;
    void CollectScene(IDirect3DRMFrame& scene);
    void SelectFrontFaces(const MeshContext& m, const Affine& modelView);
    void SelectAllVertices(const MeshContext& m);
    void TransformVertices(const MeshContext& m, const Affine& modelView);
    std::size_t TransformFours(const MeshContext& m, const Affine& modelView);
    void LightVertices(const MeshContext& m, const Affine& world);
    std::size_t LightFours(const MeshContext& m);
    void DrawTriangles(const MeshContext& m);
    template <bool Cut>
    void DrawTrianglesAs(const MeshContext& m);
    void DrawCutTriangle(std::uint32_t codes, const RasterMaterial& material, const ClipVertex (&corners)[3]);
    void DrawEdges(const MeshContext& m);
    bool DrawOnePixelEdges(const MeshContext& m);
    void DrawPoints(const MeshContext& m);
    void EmitTriangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
                      const RasterMaterial& m, float depth);
    void EmitLine(const RasterVertex& a, const RasterVertex& b, Rgb8 color, float depth);
    void EmitPoint(const RasterVertex& a, Rgb8 color, float depth);
    void DrawDeferred();

    RasterVertex Project(D3DVECTOR p) const;
    LightColor FaceLight(const MeshContext& m, std::uint32_t face);

    // The drawing end: the software rasterizer, or the device's own sink when it has one.
    void OutTriangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const RasterMaterial& m)
    {
        if (sink_) [[unlikely]]
            sink_->Triangle(a, b, c, m);
        else
            raster_.Triangle(a, b, c, m);
    }
    void OutLine(const RasterVertex& a, const RasterVertex& b, Rgb8 color)
    {
        sink_ ? sink_->Line(a, b, color) : raster_.Line(a, b, color);
    }
    void OutPoint(const RasterVertex& a, Rgb8 color) { sink_ ? sink_->Point(a, color) : raster_.Point(a, color); }
    void OutFlush() { sink_ ? sink_->Flush() : raster_.Flush(); }

    PipelineOptions options_;
    Projection projection_;
    Rasterizer raster_;
    PrimitiveSink* sink_ = nullptr;  // set for the frame by BeginFrame
    Affine view_;  // world -> camera
    D3DRMRENDERQUALITY deviceQuality_ = 0;
    bool depthBuffer_ = false;
    bool mono_ = false;

    MeshCache meshes_;
    SceneLights lights_;
    ModelLights modelLights_;
    std::vector<Instance> instances_;
    struct Pending {
        IDirect3DRMFrame* frame;
        Affine world;
        int depth;
    };
    std::vector<Pending> stack_;
    std::vector<ViewVertex> vertices_;  // by corner or by position, as MeshContext::corners says
    // Indices reused from instance to instance: the storage only grows, so no filling is paid.
    struct IndexList {
        std::vector<std::uint32_t> items;
        std::size_t count = 0;
        std::uint32_t* Reserve(std::size_t n)
        {
            if (items.size() < n)
                items.resize(n);
            count = 0;
            return items.data();
        }
        const std::uint32_t* begin() const { return items.data(); }
        const std::uint32_t* end() const { return items.data() + count; }
    };
    IndexList front_;  // triangles facing the eye
    IndexList usedVertices_;  // corners or positions
    std::vector<std::uint32_t> vertexStamp_;
    std::uint32_t stamp_ = 0;
    std::vector<Deferred> deferred_;
    std::uint32_t litFace_ = UINT32_MAX;  // face whose light faceLight_ holds
    LightColor faceLight_;
};
