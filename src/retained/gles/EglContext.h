// An OpenGL ES 3 context of the hardware device's own, on EGL without any window: the device
// platform first, then Mesa's surfaceless platform.
#pragma once

#include <memory>
#include <string>

struct GlesDeviceOptions;

class EglContext {
public:
    // A current context, or null with the reason in `reason`.
    static std::unique_ptr<EglContext> Create(const GlesDeviceOptions& options, std::string& reason);
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // False once the context cannot be made current any more.
    bool MakeCurrent();
    // The GL renderer's name and where the context came from ("device", "surfaceless").
    const std::string& Renderer() const { return renderer_; }
    const std::string& Platform() const { return platform_; }
    // Whether the renderer is one of Mesa's software rasterizers.
    bool Software() const { return software_; }
    // Destroys the context behind the device's back, as a lost context would leave it.
    void DestroyForTest();

private:
    EglContext() = default;
    void* display_ = nullptr;  // EGLDisplay
    void* context_ = nullptr;  // EGLContext
    std::string renderer_, platform_;
    bool software_ = false;
    bool destroyed_ = false;
};

// Whether a GL renderer name is one of Mesa's software rasterizers.
bool IsSoftwareRenderer(const std::string& renderer);
