// Built without EGL and GL ES: there is never a hardware device.
#include "retained/gles/GlesDevice.h"

#include <cstdlib>
#include <cstring>

GlesDeviceOptions GlesDeviceOptions::FromEnvironment()
{
    GlesDeviceOptions o;
    const char* v = std::getenv(kAcceptSoftwareGl);
    o.acceptSoftwareRenderer = v && std::strcmp(v, "1") == 0;
    return o;
}

Ref<IDirect3DRMDevice> CreateGlesDevice(const RenderTarget&, const DeviceOptions&, const GlesDeviceOptions&,
                                        std::string* reason)
{
    if (reason)
        *reason = "built without EGL";
    return nullptr;
}

bool LoseGlesContextForTest(IDirect3DRMDevice&) { return false; }
