// The hardware device's drawing: the pipeline's screen-space primitives drawn by GL ES 3 into
// a framebuffer of the target's size, then read back into the target's pixel format.
//
// Every value is handed to GL as the software rasterizer would use it: positions already
// snapped to sixteenths of a pixel, the 24-bit nearness as depth (larger is nearer), colours
// and texture coordinates in screen space with w = 1, the texture coordinates divided by depth
// per fragment as the rasterizer divides them, the same rounding of colours and of the texture
// modulation, the same 5-6-5 levels and ordered dither on 16 bits, and lines stepped on the CPU
// with the same Bresenham walk, drawn as one-pixel points.
#pragma once

#include "retained/DeviceBackEnd.h"
#include "retained/Device.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class EglContext;

class GlesBackEnd final : public DeviceBackEnd {
public:
    // Null with a reason when the framebuffer, the shaders or a first cleared frame fail.
    static std::unique_ptr<GlesBackEnd> Create(std::unique_ptr<EglContext> context, const RenderTarget& target,
                                               const DeviceOptions& options, std::string& reason);
    ~GlesBackEnd() override;

    bool Begin(const RasterTarget& target) override;
    void Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
                  const RasterMaterial& m) override;
    void Line(const RasterVertex& a, const RasterVertex& b, Rgb8 color) override;
    void Point(const RasterVertex& a, Rgb8 color) override;
    void Flush() override;
    void Clear(const ScreenRect& r, Rgb8 color) override;
    void Update() override;
    bool Failed() const override { return failed_; }
    std::string FailureReason() const override { return reason_; }
    std::string Renderer() const override;

    void LoseContextForTest();

private:
    struct Vertex {
        float x, y, z;     // pixels, window depth 0..1
        float r, g, b;     // as the rasterizer's vertex: 0..255, or the light 0..1 under a texture
        float uq, vq, q;   // u / z, v / z, 1 / z
    };
    struct Run {
        std::uint32_t mode;     // GL_TRIANGLES or GL_POINTS
        std::uint32_t texture;  // 0: plain colour
        std::size_t first, count;
    };
    struct CachedTexture {
        std::uint32_t name = 0;
        std::uint64_t hash = 0;
        int width = 0, height = 0;
        std::uint64_t usedInFrame = 0;
    };

    GlesBackEnd() = default;
    bool Init(std::unique_ptr<EglContext> context, const RenderTarget& target, const DeviceOptions& options,
              std::string& reason);
    bool Current();
    void Fail(const std::string& why);
    bool CheckGl(const char* where);
    void Push(std::uint32_t mode, std::uint32_t texture, const Vertex* v, int n);
    void PlotPixel(int x, int y, float depth, Rgb8 color);
    std::uint32_t TextureFor(const Texture& t);
    void Draw();
    void ReadBack(const ScreenRect& r);
    void PruneTextures();

    std::unique_ptr<EglContext> context_;
    RenderTarget target_;
    bool zBuffer_ = false;
    bool is565_ = false;   // a 5-6-5 framebuffer for a 16-bit target
    bool read565_ = false; // and GL reads it back as 5-6-5
    bool failed_ = false;
    std::string reason_;
    bool bgraRead_ = false;
    std::uint32_t framebuffer_ = 0, colorBuffer_ = 0, depthBuffer_ = 0;
    std::uint32_t program_ = 0, vertexBuffer_ = 0, vertexArray_ = 0;
    int uScale_ = -1, uTextured_ = -1, uDither_ = -1, uSampler_ = -1;
    std::uint32_t samplers_[2] = {0, 0};  // nearest, bilinear
    std::uint32_t white_ = 0;
    int maxTextureSize_ = 0;

    RasterTarget frame_;  // what Begin bound
    bool drawing_ = false;
    bool depthTest_ = false;
    int filter_ = 0;
    std::vector<Vertex> vertices_;
    std::vector<Run> runs_;
    ScreenRect pending_{};  // drawn or cleared in GL, not yet read back
    std::vector<std::uint8_t> staging_;
    std::unordered_map<const Texture*, CachedTexture> textures_;
    std::uint64_t frameCount_ = 0;
};
