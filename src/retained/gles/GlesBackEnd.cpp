/*
 * Draws triangles, lines and points with OpenGL ES 3 into an offscreen framebuffer and copies the
 * result into the target's memory, following the software rasterizer's arithmetic. Begin opens a
 * frame; Triangle, Line and Point collect vertices in order, as runs sharing one mode and texture;
 * Flush draws them, reads the touched rectangle back and drops textures long unused. Clear works
 * outside the batch and only enlarges the pending rectangle, which the next Flush or Update
 * copies. The first GL error or lost context is latched by Fail, and from then on Begin refuses
 * and nothing more is drawn.
 */
#include "retained/gles/GlesBackEnd.h"

#include "retained/gles/EglContext.h"
#include "retained/pixels/PixelWriter.h"
#include "retained/raster/LineWalk.h"

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// uScale is 2 / width and 2 / height, so on a 640-pixel row x = 320 lands at 0, the middle of clip
// space. aTex carries u and v already multiplied by a third value, which the fragment shader
// divides out again for each pixel.
const char* const kVertexShader = R"(#version 300 es
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aColor;
layout(location = 2) in vec3 aTex;
uniform vec2 uScale;
out vec3 vColor;
out vec3 vTex;
void main()
{
    // Pixels from the top-left to clip space with w = 1: every value is interpolated straight
    // across the screen, as the rasterizer interpolates it. Framebuffer row y is target row y.
    gl_Position = vec4(aPos.x * uScale.x - 1.0, aPos.y * uScale.y - 1.0, aPos.z * 2.0 - 1.0, 1.0);
    gl_PointSize = 1.0;
    vColor = aColor;
    vTex = aTex;
}
)";

// The rasterizer's arithmetic in whole numbers held as floats: colours rounded from the
// interpolated value, the texture modulated by the light on a scale of 256, then on 16 bits the
// 5-6-5 level the rasterizer packs (with or without its ordered dither), written as the middle
// of that level so that the 5-6-5 framebuffer keeps it exactly.
const char* const kFragmentShader = R"(#version 300 es
precision highp float;
in vec3 vColor;
in vec3 vTex;
uniform sampler2D uSampler;
uniform bool uTextured;
uniform bool uDither;
uniform bool u565;
out vec4 fragColor;
const float kThreshold[16] = float[16](7.0, 135.0, 39.0, 167.0, 199.0, 71.0, 231.0, 103.0,
                                       55.0, 183.0, 23.0, 151.0, 247.0, 119.0, 215.0, 87.0);
void main()
{
    vec3 c;
    if (uTextured) {
        vec3 light = clamp(floor(vColor * 256.0 + 0.5), 0.0, 256.0);
        vec3 texel = floor(texture(uSampler, vTex.xy / vTex.z).rgb * 255.0 + 0.5);
        c = floor((texel * light + 0.5) / 256.0);
    } else {
        c = clamp(floor(vColor + 0.5), 0.0, 255.0);
    }
    if (u565) {
        vec3 level;
        if (uDither) {
            ivec2 p = ivec2(gl_FragCoord.xy) & 3;
            float t = kThreshold[p.y * 4 + p.x];
            level = floor((c * vec3(31.0, 63.0, 31.0) + t + 0.5) / 255.0);
        } else {
            level = floor((c + 0.5) / vec3(8.0, 4.0, 8.0));
        }
        c = level * vec3(8.0, 4.0, 8.0) + vec3(4.0, 2.0, 4.0);
    }
    fragColor = vec4(c / 255.0, 1.0);
}
)";

// The rasterizer's thresholds, (2b + 1) * 255 / 32 for each Bayer entry b, in the shader above.
constexpr bool ThresholdsMatch()
{
    // GLSL text cannot refer to pixel::kBayer, so the thresholds are written out, and this copy is
    // what the compiler can check. A Bayer entry of 8 gives 17 * 255 / 32 = 135 in whole-number
    // division. The shader string holds the same sixteen values and has to change together with
    // these.
    constexpr float t[16] = {7, 135, 39, 167, 199, 71, 231, 103, 55, 183, 23, 151, 247, 119, 215, 87};
    for (int i = 0; i < 16; ++i)
        if (float((2 * pixel::kBayer[std::size_t(i)] + 1) * 255 / 32) != t[i])
            return false;
    return true;
}
static_assert(ThresholdsMatch());

// Upper limit on vertices held before Push draws early: 262144, or 87381 whole triangles.
constexpr std::size_t kVerticesPerBatch = std::size_t(1) << 18;
constexpr std::uint64_t kTextureKeepFrames = 120;

// Returns 0 and fills `log` when compilation fails, having deleted the shader; on success the
// caller owns the name. The driver's message is cut to 511 characters, leaving the zeroed last
// byte as terminator.
GLuint Compile(GLenum type, const char* source, std::string& log)
{
    const GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buf[512] = {};
        glGetShaderInfoLog(s, sizeof buf - 1, nullptr, buf);
        log = buf;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// The window depth GL compares for a nearness stepped in 24.8 fixed point (lines and points):
// its 24 integer bits as a fraction.
inline float WindowDepthFixed(std::int64_t nearness)
{
    // The shift drops the 8 fraction bits and the mask keeps the result below 1: 0x80000000
    // becomes 0x800000, which is 0.5. A float holds any 24-bit whole number exactly, so no step of
    // depth is lost.
    return float(double((nearness >> 8) & 0xffffff) * (1.0 / 16777216.0));
}

// Scales the rasterizer's own depth value by the same 2^24 as the fixed-point version, so
// triangles, lines and points can be compared in one depth buffer.
inline float WindowDepth(const RasterTarget& t, float invZ) { return float(raster::DepthOf(t, invZ) * (1.0 / 16777216.0)); }

std::uint64_t HashTexels(const Texture& t)
{
    // The size goes into the starting value, so the same sixteen texels as 2 by 8 and as 4 by 4
    // start from different states. Going through uint32_t keeps a negative height from spreading
    // its sign over the width's bits.
    std::uint64_t h = 0xcbf29ce484222325ull ^ (std::uint64_t(std::uint32_t(t.width)) << 32 | std::uint32_t(t.height));
    const std::size_t n = t.texels.size();
    const D3DCOLOR* p = t.texels.data();
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        std::uint64_t w;
        // Two texels are taken at a time; memcpy reads them as one 64-bit word without breaking
        // alignment or aliasing rules. Nine texels make four pairs, and the last one is mixed in
        // alone below.
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0x100000001b3ull;
        // Multiplication carries differences only towards the higher bits; this brings them back
        // down, so the upper texel of a pair also affects the low half.
        h ^= h >> 29;
    }
    if (i < n)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

ScreenRect Union(const ScreenRect& a, const ScreenRect& b)
{
    // An empty rectangle must not take part in the minimum and maximum: one at the origin joined
    // with 10,10 to 20,20 would stretch the result to 0,0. For two real ones the result is the
    // bounding box, which may hold pixels that neither covers.
    if (a.Empty())
        return b;
    if (b.Empty())
        return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool HasGlExtension(const char* name)
{
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
        // Whole names are compared, so an extension whose name merely begins with the wanted one
        // does not count.
        if (e && std::strcmp(e, name) == 0)
            return true;
    }
    return false;
}

} // namespace

std::unique_ptr<GlesBackEnd> GlesBackEnd::Create(std::unique_ptr<EglContext> context, const RenderTarget& target,
                                                 const DeviceOptions& options, std::string& reason)
{
    std::unique_ptr<GlesBackEnd> b(new GlesBackEnd);
    // Init may stop halfway; the object is then destroyed here, and its destructor releases
    // whatever GL names exist by then. That is why Init's error paths mostly just return.
    if (!b->Init(std::move(context), target, options, reason))
        return nullptr;
    return b;
}

bool GlesBackEnd::Init(std::unique_ptr<EglContext> context, const RenderTarget& target, const DeviceOptions& options,
                       std::string& reason)
{
    // The context is stored before any check, so the destructor can make it current and clean up
    // after a later failure.
    context_ = std::move(context);
    target_ = target;
    zBuffer_ = options.zBuffer;
    is565_ = target.format == PixelFormat::R5G6B5;
    if (!context_ || !context_->MakeCurrent()) {
        reason = "the context cannot be made current";
        return false;
    }
    if (target.format == PixelFormat::Indexed8) {
        reason = "no hardware device renders 8-bit palette targets";
        return false;
    }
    if (!target.pixels || target.width <= 0 || target.height <= 0 ||
        target.pitch < target.width * BytesPerPixel(target.format)) {
        reason = "the target has no pixels";
        return false;
    }
    GLint maxRenderbuffer = 0, viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
    // Both limits count: the renderbuffer must be able to hold the target and the viewport must be
    // able to cover it.
    if (target.width > std::min(maxRenderbuffer, viewport[0]) || target.height > std::min(maxRenderbuffer, viewport[1])) {
        reason = "the target is larger than the driver's framebuffers";
        return false;
    }

    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glGenRenderbuffers(1, &colorBuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, colorBuffer_);
    // 16-bit targets get a 5-6-5 framebuffer, read back as it is, without any packing.
    glRenderbufferStorage(GL_RENDERBUFFER, is565_ ? GL_RGB565 : GL_RGBA8, target.width, target.height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer_);
    if (zBuffer_) {
        glGenRenderbuffers(1, &depthBuffer_);
        glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, target.width, target.height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer_);
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        reason = "the framebuffer cannot be made";
        return false;
    }

    std::string log;
    const GLuint vs = Compile(GL_VERTEX_SHADER, kVertexShader, log);
    // The fragment shader is compiled only after the vertex shader succeeded, so `log` belongs to
    // the one that failed.
    const GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, kFragmentShader, log) : 0;
    if (!vs || !fs) {
        if (vs)
            glDeleteShader(vs);
        reason = "the shaders do not compile: " + log;
        return false;
    }
    program_ = glCreateProgram();
    glAttachShader(program_, vs);
    glAttachShader(program_, fs);
    glLinkProgram(program_);
    // GL keeps attached shaders alive until the program goes, so their names can be given up now,
    // whether or not the link worked.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &linked);
    if (!linked) {
        reason = "the shaders do not link";
        return false;
    }
    // glUniform calls act on the program in use, so this has to come before the uniforms below.
    // Those for 5-6-5, the sampler unit and the scale depend only on the target and are set just
    // once.
    glUseProgram(program_);
    uScale_ = glGetUniformLocation(program_, "uScale");
    uTextured_ = glGetUniformLocation(program_, "uTextured");
    uDither_ = glGetUniformLocation(program_, "uDither");
    glUniform1i(glGetUniformLocation(program_, "u565"), is565_ ? 1 : 0);
    uSampler_ = glGetUniformLocation(program_, "uSampler");
    glUniform1i(uSampler_, 0);
    glUniform2f(uScale_, 2.0f / float(target.width), 2.0f / float(target.height));

    glGenVertexArrays(1, &vertexArray_);
    glBindVertexArray(vertexArray_);
    glGenBuffers(1, &vertexBuffer_);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    // The three attributes are groups of three floats at byte offsets 0, 12 and 24: position,
    // colour, then uq, vq and q. Vertex must keep that order, and the vertex buffer must already
    // be bound, since each pointer call records the current binding.
    for (GLuint i = 0; i < 3; ++i) {
        glEnableVertexAttribArray(i);
        glVertexAttribPointer(i, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                              reinterpret_cast<const void*>(std::uintptr_t(i * 3 * sizeof(float))));
    }

    // Textures wrap; no mipmaps, so the filter is nearest or bilinear and nothing else.
    glGenSamplers(2, samplers_);
    // Index 0 is nearest and 1 is linear, the numbering filter_ uses. Sampler state overrides a
    // texture's own, so one uploaded texture serves both filters.
    for (int i = 0; i < 2; ++i) {
        const GLint f = i ? GL_LINEAR : GL_NEAREST;
        glSamplerParameteri(samplers_[i], GL_TEXTURE_MIN_FILTER, f);
        glSamplerParameteri(samplers_[i], GL_TEXTURE_MAG_FILTER, f);
        glSamplerParameteri(samplers_[i], GL_TEXTURE_WRAP_S, GL_REPEAT);
        glSamplerParameteri(samplers_[i], GL_TEXTURE_WRAP_T, GL_REPEAT);
    }
    // Stands in for a texture the driver cannot hold: the face shows its light alone.
    glGenTextures(1, &white_);
    glBindTexture(GL_TEXTURE_2D, white_);
    const std::uint8_t white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);

    // Pipeline culling already chose the faces; GL drops only what the rasterizer would refuse:
    // triangles not clockwise on screen, which are counter-clockwise in GL's window coordinates
    // because rows run downward here.
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);
    // GL starts with dithering on, which could shift the exact 5-6-5 levels the shader has already
    // chosen.
    glDisable(GL_DITHER);
    glDisable(GL_BLEND);
    glEnable(GL_SCISSOR_TEST);
    glDepthFunc(GL_GREATER);  // larger nearness is nearer; equal keeps what is there
    // Zero is the farthest nearness, so after a clear anything with a greater value passes the
    // test.
    glClearDepthf(0.0f);
    // Rows read back must follow the target's pitch exactly: with an alignment of 4, three 5-6-5
    // pixels would take 8 bytes instead of 6.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glViewport(0, 0, target.width, target.height);
    bgraRead_ = HasGlExtension("GL_EXT_read_format_bgra");
    if (is565_) {
        // Besides RGBA bytes, ES promises only one further read format, chosen by the driver for
        // the bound framebuffer. Direct 5-6-5 reading is used only if that is the one, and the
        // query needs the framebuffer bound.
        GLint format = 0, type = 0;
        glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
        glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
        read565_ = format == GL_RGB && type == GL_UNSIGNED_SHORT_5_6_5;
    }

    // A first frame: one cleared pixel must come back as cleared (in colours every format keeps).
    glScissor(0, 0, 1, 1);
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    std::uint8_t probe[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, probe);
    // GL holds an error until it is asked for, so this also catches one raised by the set-up calls
    // above.
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR || probe[0] != 255 || probe[1] != 0 || probe[2] != 255) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "the first frame failed (GL error 0x%04x)", unsigned(error));
        reason = buf;
        return false;
    }
    return true;
}

GlesBackEnd::~GlesBackEnd()
{
    // GL names can be deleted only with their context current. If it can no longer be made
    // current, the deletes are skipped. context_ itself is released after this body, with the
    // other members.
    if (!context_ || !context_->MakeCurrent())
        return;
    for (auto& [texture, entry] : textures_)
        glDeleteTextures(1, &entry.name);
    if (white_)
        glDeleteTextures(1, &white_);
    if (samplers_[0])
        glDeleteSamplers(2, samplers_);
    if (vertexBuffer_)
        glDeleteBuffers(1, &vertexBuffer_);
    if (vertexArray_)
        glDeleteVertexArrays(1, &vertexArray_);
    if (program_)
        glDeleteProgram(program_);
    if (depthBuffer_)
        glDeleteRenderbuffers(1, &depthBuffer_);
    if (colorBuffer_)
        glDeleteRenderbuffers(1, &colorBuffer_);
    if (framebuffer_)
        glDeleteFramebuffers(1, &framebuffer_);
}

std::string GlesBackEnd::Renderer() const { return context_ ? context_->Renderer() : std::string(); }

void GlesBackEnd::LoseContextForTest()
{
    if (context_)
        context_->DestroyForTest();
}

void GlesBackEnd::Fail(const std::string& why)
{
    // Only the first failure is recorded, since later errors tend to follow from it. Dropping the
    // batch and clearing drawing_ turns the remaining primitives and the Flush of this frame into
    // no-ops.
    if (failed_)
        return;
    failed_ = true;
    reason_ = why;
    drawing_ = false;
    vertices_.clear();
    runs_.clear();
}

bool GlesBackEnd::Current()
{
    // Begin, Clear and Update pass through here before they use GL, because another context may
    // have become current on this thread since the last call.
    if (failed_)
        return false;
    if (!context_->MakeCurrent()) {
        Fail("the GL context was lost");
        return false;
    }
    return true;
}

bool GlesBackEnd::CheckGl(const char* where)
{
    // Any error found here is final: it goes to Fail, and the back end does not recover.
    const GLenum e = glGetError();
    if (e == GL_NO_ERROR)
        return true;
    char buf[96];
    std::snprintf(buf, sizeof buf, "GL error 0x%04x %s", unsigned(e), where);
    Fail(buf);
    return false;
}

bool GlesBackEnd::Begin(const RasterTarget& target)
{
    // Anything left from a frame that was never flushed is dropped. When this returns false,
    // drawing_ stays off and the primitives that follow are ignored.
    drawing_ = false;
    vertices_.clear();
    runs_.clear();
    if (!Current())
        return false;
    const RenderTarget& rt = target.target;
    if (rt.pixels != target_.pixels || rt.width != target_.width || rt.height != target_.height ||
        rt.pitch != target_.pitch || rt.format != target_.format)
        return false;  // a device draws only into the target it was made for
    frame_ = target;
    // PlotPixel, glScissor and the pending rectangle all use this scissor, so it is cut to the
    // target once here.
    frame_.scissor = Intersect(target.scissor, {0, 0, rt.width, rt.height});
    if (frame_.scissor.Empty())
        return false;
    filter_ = target.filter == TextureFilter::Linear ? 1 : 0;
    depthTest_ = zBuffer_;
    // Counts frames that really start; TextureFor uses it to check each texture once a frame and
    // PruneTextures to measure age.
    ++frameCount_;
    drawing_ = true;
    return true;
}

void GlesBackEnd::Push(std::uint32_t mode, std::uint32_t texture, const Vertex* v, int n)
{
    // The test comes before the insertion, so a triangle is never split: with 262143 vertices
    // held, three more would pass the limit, and the batch is drawn first. Draw also empties
    // runs_, so the next run starts at vertex 0.
    if (vertices_.size() + std::size_t(n) > kVerticesPerBatch)
        Draw();  // in order, so painter's order holds across the batches
    // Only the latest run can grow. Textures A, B, A make three runs, because joining the two A
    // runs would change the drawing order.
    if (runs_.empty() || runs_.back().mode != mode || runs_.back().texture != texture)
        runs_.push_back({mode, texture, vertices_.size(), 0});
    vertices_.insert(vertices_.end(), v, v + n);
    runs_.back().count += std::size_t(n);
}

void GlesBackEnd::Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const RasterMaterial& m)
{
    if (!drawing_)
        return;
    // What the rasterizer refuses, GL never sees: no area, or not clockwise on screen.
    const std::int64_t area = (std::int64_t(b.x) - a.x) * (std::int64_t(c.y) - a.y) -
                              (std::int64_t(b.y) - a.y) * (std::int64_t(c.x) - a.x);
    // This is twice the signed area, with y running down. Corners (0,0), (16,0), (0,16) give 256
    // and are drawn; swapping the last two gives -256. The products are taken in 64 bits because
    // they can exceed an int.
    if (area <= 0)
        return;
    // Name 0 marks an untextured run. A texture that cannot be uploaded comes back as the white
    // one, not 0, so it still takes the shader's light path.
    const std::uint32_t texture = m.texture ? TextureFor(*m.texture) : 0;
    Vertex v[3];
    const RasterVertex* corners[3] = {&a, &b, &c};
    constexpr float s = 1.0f / float(kSubpixelScale);
    for (int k = 0; k < 3; ++k) {
        const RasterVertex& r = *corners[k];
        Vertex& o = v[k];
        o.x = float(r.x) * s;
        o.y = float(r.y) * s;
        // Without a depth buffer any constant inside the clip range will do; 0.5 maps to the
        // middle.
        o.z = depthTest_ ? WindowDepth(frame_, r.invZ) : 0.5f;
        // Under a texture the shader reads these as light, where 1.0 becomes 256 and leaves a
        // texel of 200 at 200; without one they are levels from 0 to 255. A flat face repeats the
        // material's colour at all corners, so interpolation leaves it constant.
        o.r = m.gouraud ? r.r : m.r;
        o.g = m.gouraud ? r.g : m.g;
        o.b = m.gouraud ? r.b : m.b;
        if (m.texture) {
            // The products and invZ vary linearly across the screen, while u and v alone do not
            // under perspective. With u = 3 and invZ = 0.5 the vertex carries 1.5 and 0.5, and the
            // shader's division returns 3.
            o.uq = float(double(r.u) * r.invZ);
            o.vq = float(double(r.v) * r.invZ);
            o.q = r.invZ;
        } else {
            o.uq = o.vq = 0;
            o.q = 1;
        }
    }
    Push(GL_TRIANGLES, texture, v, 3);
}

void GlesBackEnd::PlotPixel(int x, int y, float depth, Rgb8 color)
{
    // GL's scissor would drop these points too; testing here keeps them from filling the batch.
    const ScreenRect& s = frame_.scissor;
    if (x < s.x0 || x >= s.x1 || y < s.y0 || y >= s.y1)
        return;
    // The half moves the point to the pixel's centre, so a point of size 1 covers that pixel
    // alone: x = 10 is sent as 10.5.
    const Vertex v{float(x) + 0.5f, float(y) + 0.5f, depth, float(color.r), float(color.g), float(color.b), 0, 0, 1};
    Push(GL_POINTS, 0, &v, 1);
}

// Each pixel goes out as a point of its own, because GL allows drivers some freedom in which
// pixels a line covers.
void GlesBackEnd::Line(const RasterVertex& a, const RasterVertex& b, Rgb8 color)
{
    if (!drawing_)
        return;
    // The rasterizer's Bresenham walk and depth steps, pixel for pixel.
    raster::WalkLine(frame_, a, b, depthTest_,
                     [&](int x, int y, std::int64_t d) { PlotPixel(x, y, WindowDepthFixed(d), color); });
}

void GlesBackEnd::Point(const RasterVertex& a, Rgb8 color)
{
    if (!drawing_)
        return;
    // Multiplying by 256 gives the 24.8 form that lines use, so a point gets the same truncation
    // to whole depth steps.
    const double d = depthTest_ ? raster::DepthOf(frame_, a.invZ) * 256.0 : 0.0;
    // The shift rounds down, so a coordinate just left of the target becomes pixel -1 and is
    // dropped; a division would round it to 0 and show it.
    PlotPixel(a.x >> kSubpixelBits, a.y >> kSubpixelBits, WindowDepthFixed(std::int64_t(d)), color);
}

std::uint32_t GlesBackEnd::TextureFor(const Texture& t)
{
    CachedTexture& entry = textures_[&t];
    // The hash covers all texels, so it is worked out at the first use in a frame and later faces
    // return here.
    if (entry.usedInFrame == frameCount_ && entry.name)
        return entry.name;
    entry.usedInFrame = frameCount_;
    // A texture is checked once a frame: another texture may have taken a freed one's address,
    // or its texels may have changed.
    const std::uint64_t hash = HashTexels(t);
    if (entry.name && entry.hash == hash && entry.width == t.width && entry.height == t.height)
        return entry.name;
    // Too few texels for the stated size would make the copy below read past their end, so that
    // case gets the white texture as well.
    if (t.width <= 0 || t.height <= 0 || t.width > maxTextureSize_ || t.height > maxTextureSize_ ||
        t.texels.size() < std::size_t(t.width) * std::size_t(t.height))
        return white_;
    // GL wants the bytes as red, green, blue, alpha: 0x00FF8040 becomes 255, 128, 64, and alpha is
    // set to 255 whatever the texel holds.
    std::vector<std::uint8_t> rgba(std::size_t(t.width) * std::size_t(t.height) * 4);
    for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
        const D3DCOLOR c = t.texels[i];
        rgba[i * 4 + 0] = std::uint8_t(c >> 16);
        rgba[i * 4 + 1] = std::uint8_t(c >> 8);
        rgba[i * 4 + 2] = std::uint8_t(c);
        rgba[i * 4 + 3] = 255;
    }
    // A changed texture keeps its name; glTexImage2D replaces both its size and its contents.
    if (!entry.name)
        glGenTextures(1, &entry.name);
    glBindTexture(GL_TEXTURE_2D, entry.name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t.width, t.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    entry.hash = hash;
    entry.width = t.width;
    entry.height = t.height;
    return entry.name;
}

void GlesBackEnd::PruneTextures()
{
    for (auto it = textures_.begin(); it != textures_.end();) {
        // A texture last used in frame 10 survives frame 130, where the difference is 120, and
        // goes in frame 131. Flush calls this after drawing, when no run still refers to a name.
        if (frameCount_ - it->second.usedInFrame > kTextureKeepFrames) {
            glDeleteTextures(1, &it->second.name);
            it = textures_.erase(it);
        } else {
            ++it;
        }
    }
}

void GlesBackEnd::Draw()
{
    if (vertices_.empty())
        return;
    const ScreenRect& s = frame_.scissor;
    // Set for every batch, since Clear leaves its own scissor behind. No flip is needed because
    // framebuffer rows are numbered like target rows.
    glScissor(s.x0, s.y0, s.x1 - s.x0, s.y1 - s.y0);
    if (depthTest_) {
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
    } else {
        // With the test disabled GL writes no depth either, so the mask needs no change.
        glDisable(GL_DEPTH_TEST);
    }
    glUseProgram(program_);
    glUniform1i(uDither_, is565_ && frame_.dither ? 1 : 0);
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    // The whole store is replaced each time, so the driver need not wait for an earlier batch that
    // still reads the old one.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices_.size() * sizeof(Vertex)), vertices_.data(), GL_STREAM_DRAW);
    glActiveTexture(GL_TEXTURE0);
    glBindSampler(0, samplers_[filter_]);
    // Matches neither 0 nor 1, so the first run always sets the uniform; later runs set it only on
    // a change.
    int textured = -1;
    for (const Run& r : runs_) {
        const int wants = r.texture ? 1 : 0;
        if (wants != textured) {
            glUniform1i(uTextured_, wants);
            textured = wants;
        }
        if (r.texture)
            glBindTexture(GL_TEXTURE_2D, r.texture);
        glDrawArrays(r.mode, GLint(r.first), GLsizei(r.count));
    }
    // clear() keeps the vectors' capacity, so later batches reuse the memory.
    vertices_.clear();
    runs_.clear();
}

void GlesBackEnd::Flush()
{
    if (!drawing_)
        return;
    drawing_ = false;
    Draw();
    // The whole scissor counts as touched, since no tighter bounds are kept. Joining it with an
    // earlier clear lets one read fetch both.
    pending_ = Union(pending_, frame_.scissor);
    // After an error the image is not copied, and the target keeps its previous pixels.
    if (!CheckGl("while drawing"))
        return;
    ReadBack(pending_);
    pending_ = {};
    PruneTextures();
}

void GlesBackEnd::Clear(const ScreenRect& r, Rgb8 color)
{
    if (!Current())
        return;
    const ScreenRect c = Intersect(r, {0, 0, target_.width, target_.height});
    if (c.Empty())
        return;
    glScissor(c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0);
    // A red of 200 packs to level 25. Sent as 200 / 255 it would be 24.3 of 31 and round to 24;
    // 204 / 255 gives 24.8 and rounds to 25.
    if (is565_)  // the middle of the level the colour packs to, which the framebuffer keeps
        glClearColor(float((color.r >> 3) * 8 + 4) / 255.0f, float((color.g >> 2) * 4 + 2) / 255.0f,
                     float((color.b >> 3) * 8 + 4) / 255.0f, 1.0f);
    else
        glClearColor(float(color.r) / 255.0f, float(color.g) / 255.0f, float(color.b) / 255.0f, 1.0f);
    // glClear leaves depth untouched while the depth mask is off.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | (zBuffer_ ? GL_DEPTH_BUFFER_BIT : 0));
    // The clear is not read back yet: a Flush after drawing fetches it along with the picture, and
    // Update fetches it when nothing was drawn.
    pending_ = Union(pending_, c);
    CheckGl("while clearing");
}

void GlesBackEnd::Update()
{
    if (pending_.Empty() || !Current())
        return;
    ReadBack(pending_);
    pending_ = {};
}

void GlesBackEnd::ReadBack(const ScreenRect& rect)
{
    const ScreenRect r = Intersect(rect, {0, 0, target_.width, target_.height});
    if (r.Empty())
        return;
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    const RenderTarget& t = target_;
    // Straight into the target where GL can read in the target's own layout: GL's BGRA bytes
    // are the X8R8G8B8 pixel (alpha 1 its X byte), and a 5-6-5 framebuffer reads as R5G6B5.
    const auto readStraight = [&](GLenum format, GLenum type, int bytes) {
        // The row length is counted in pixels, so a pitch of 2560 bytes becomes 640. It returns to
        // 0 afterwards because the staging read expects rows packed without gaps.
        glPixelStorei(GL_PACK_ROW_LENGTH, t.pitch / bytes);
        glReadPixels(r.x0, r.y0, w, h, format, type, t.Row(r.y0) + std::ptrdiff_t(r.x0) * bytes);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        CheckGl("while reading the image back");
    };
    // A pitch that is not a whole number of pixels cannot be given as a row length, so such a
    // target takes the staging path.
    if (t.format == PixelFormat::X8R8G8B8 && bgraRead_ && t.pitch % 4 == 0)
        return readStraight(GL_BGRA_EXT, GL_UNSIGNED_BYTE, 4);
    if (t.format == PixelFormat::R5G6B5 && read565_ && t.pitch % 2 == 0)
        return readStraight(GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2);
    // RGBA bytes can always be read from these framebuffers, so this path serves the remaining
    // cases, including 24-bit targets, at the cost of a second copy.
    staging_.resize(std::size_t(w) * std::size_t(h) * 4);
    glReadPixels(r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, staging_.data());
    // Checked before the copy, so a failed read does not overwrite the target with stale staging
    // bytes.
    if (!CheckGl("while reading the image back"))
        return;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = staging_.data() + std::size_t(y) * std::size_t(w) * 4;
        std::byte* row = t.Row(r.y0 + y);
        switch (t.format) {
        case PixelFormat::X8R8G8B8:
            for (int x = 0; x < w; ++x, src += 4)
                pixel::Store<PixelFormat::X8R8G8B8>(
                    row, r.x0 + x, pixel::Pack<PixelFormat::X8R8G8B8, false>(src[0], src[1], src[2], 0, 0, nullptr));
            break;
        case PixelFormat::B8G8R8:
            for (int x = 0; x < w; ++x, src += 4) {
                // The 24-bit layout stores blue first, so the first and third bytes change places.
                std::byte* p = row + std::ptrdiff_t(r.x0 + x) * 3;
                p[0] = std::byte(src[2]);
                p[1] = std::byte(src[1]);
                p[2] = std::byte(src[0]);
            }
            break;
        case PixelFormat::R5G6B5:
            // Each 5-6-5 level comes back widened to 8 bits; packing takes the level back.
            for (int x = 0; x < w; ++x, src += 4)
                pixel::Store<PixelFormat::R5G6B5>(
                    row, r.x0 + x, pixel::Pack<PixelFormat::R5G6B5, false>(src[0], src[1], src[2], 0, 0, nullptr));
            break;
        case PixelFormat::Indexed8: break;  // no hardware device for 8 bits
        }
    }
}
