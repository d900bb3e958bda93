#include "retained/gles/EglContext.h"
#include "retained/gles/GlesDevice.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

bool HasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    const std::size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0'))
            return true;
    return false;
}

// A display to try, and whether EGL already says its device renders in software.
struct Candidate {
    EGLDisplay display;
    std::string platform;
    bool softwareDevice;
};

// Displays stay initialised for the life of the process: EGL hands out one display per device
// and platform, shared by every context on it, so terminating one would end the others.
struct InitialisedDisplays {
    std::vector<EGLDisplay> ok, failed;
};
InitialisedDisplays& Displays()
{
    static InitialisedDisplays d;
    return d;
}

bool Initialise(EGLDisplay display)
{
    InitialisedDisplays& d = Displays();
    if (std::find(d.ok.begin(), d.ok.end(), display) != d.ok.end())
        return true;
    if (std::find(d.failed.begin(), d.failed.end(), display) != d.failed.end())
        return false;
    EGLint major = 0, minor = 0;
    const bool ok = eglInitialize(display, &major, &minor) == EGL_TRUE;
    (ok ? d.ok : d.failed).push_back(display);
    return ok;
}

// The device platform comes first: it is not Mesa's alone, it lists every GPU, and it says
// which devices are software before any context is made. Mesa's surfaceless platform follows,
// for drivers without device enumeration. Hardware devices are tried before software ones.
std::vector<Candidate> Candidates(const GlesDeviceOptions& options, bool& onlySoftwareDevices)
{
    std::vector<Candidate> out;
    onlySoftwareDevices = false;  // the device platform listed devices, none of them hardware
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!client || !getPlatformDisplay)
        return out;
    if (options.tryDevicePlatform && HasExtension(client, "EGL_EXT_platform_device")) {
        auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        auto queryString =
            reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
        EGLint count = 0;
        if (queryDevices && queryDevices(0, nullptr, &count) && count > 0) {
            std::vector<EGLDeviceEXT> devices(std::size_t(std::min(count, 16)));
            if (queryDevices(EGLint(devices.size()), devices.data(), &count)) {
                devices.resize(std::size_t(std::max(count, 0)));
                std::vector<Candidate> software;
                onlySoftwareDevices = !devices.empty();
                for (EGLDeviceEXT device : devices) {
                    const char* ext = queryString ? queryString(device, EGL_EXTENSIONS) : nullptr;
                    const bool isSoftware = HasExtension(ext, "EGL_MESA_device_software");
                    onlySoftwareDevices = onlySoftwareDevices && isSoftware;
                    if (isSoftware && !options.acceptSoftwareRenderer)
                        continue;
                    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
                    if (d != EGL_NO_DISPLAY)
                        (isSoftware ? software : out).push_back({d, "device", isSoftware});
                }
                out.insert(out.end(), software.begin(), software.end());
            }
        }
    }
    // Surfaceless renders on the same devices the device platform lists; where those are all
    // software, trying it would only load a software renderer (tens of megabytes) to refuse it.
    if (onlySoftwareDevices && !options.acceptSoftwareRenderer)
        return out;
    if (options.trySurfacelessPlatform && HasExtension(client, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d != EGL_NO_DISPLAY)
            out.push_back({d, "surfaceless", false});
    }
    return out;
}

std::string ErrorName(EGLint e)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "EGL error 0x%04x", unsigned(e));
    return buf;
}

} // namespace

bool IsSoftwareRenderer(const std::string& renderer)
{
    std::string r = renderer;
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (r.find(name) != std::string::npos)
            return true;
    return false;
}

std::unique_ptr<EglContext> EglContext::Create(const GlesDeviceOptions& options, std::string& reason)
{
    bool onlySoftwareDevices = false;
    const std::vector<Candidate> candidates = Candidates(options, onlySoftwareDevices);
    if (candidates.empty() && onlySoftwareDevices) {
        reason = "only software renderers among the EGL devices";
        return nullptr;
    }
    if (candidates.empty()) {
        reason = "no EGL display";
        return nullptr;
    }
    std::string why = "no EGL display could be initialised";
    for (const Candidate& c : candidates) {
        if (!Initialise(c.display))
            continue;
        const char* ext = eglQueryString(c.display, EGL_EXTENSIONS);
        // Without a window the context is made current with no surface at all.
        if (!HasExtension(ext, "EGL_KHR_surfaceless_context") || !HasExtension(ext, "EGL_KHR_no_config_context")) {
            why = "EGL display without surfaceless contexts";
            continue;
        }
        if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) {
            why = "EGL cannot bind OpenGL ES";
            continue;
        }
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, options.contextMajorVersion, EGL_NONE};
        EGLContext context = eglCreateContext(c.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context == EGL_NO_CONTEXT) {
            why = "no OpenGL ES " + std::to_string(options.contextMajorVersion) + " context (" +
                  ErrorName(eglGetError()) + ")";
            continue;
        }
        if (eglMakeCurrent(c.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
            why = "the context cannot be made current (" + ErrorName(eglGetError()) + ")";
            eglDestroyContext(c.display, context);
            continue;
        }
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        std::string name = renderer ? renderer : "";
        const bool software = c.softwareDevice || IsSoftwareRenderer(name);
        if (software && !options.acceptSoftwareRenderer) {
            why = "only a software renderer (" + name + ")";
            eglMakeCurrent(c.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(c.display, context);
            continue;
        }
        std::unique_ptr<EglContext> out(new EglContext);
        out->display_ = c.display;
        out->context_ = context;
        out->renderer_ = name;
        out->platform_ = c.platform;
        out->software_ = software;
        return out;
    }
    reason = why;
    return nullptr;
}

EglContext::~EglContext()
{
    if (!context_ || destroyed_)
        return;
    if (eglGetCurrentContext() == context_)
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
}

bool EglContext::MakeCurrent()
{
    if (!context_)
        return false;
    if (eglGetCurrentContext() == context_)
        return true;
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

void EglContext::DestroyForTest()
{
    if (!context_ || destroyed_)
        return;
    if (eglGetCurrentContext() == context_)
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
    destroyed_ = true;  // the handle stays, so the next MakeCurrent fails in EGL itself
}
