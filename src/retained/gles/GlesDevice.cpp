/*
 * Builds a hardware device in gated steps: the target format is checked, an EGL context is opened,
 * and a back end is made on that context. Ownership moves along the chain, context into back end
 * into device, so a failure at a later step releases what the earlier ones made.
 */
#include "retained/gles/GlesDevice.h"

#include "retained/gles/EglContext.h"
#include "retained/gles/GlesBackEnd.h"

#include <cstdlib>
#include <cstring>

GlesDeviceOptions GlesDeviceOptions::FromEnvironment()
{
    GlesDeviceOptions o;
    const char* v = std::getenv(kAcceptSoftwareGl);
    o.acceptSoftwareRenderer = v && std::strcmp(v, "1") == 0;
    return o;
}

Ref<IDirect3DRMDevice> CreateGlesDevice(const RenderTarget& target, const DeviceOptions& options,
                                        const GlesDeviceOptions& gles, std::string* reason)
{
    std::string why;
    // Captures why by reference, so it reports whatever text the step that just failed left there.
    auto fail = [&] {
        if (reason)
            *reason = why;
        return Ref<IDirect3DRMDevice>();
    };
    if (target.format == PixelFormat::Indexed8) {
        why = "no hardware device renders 8-bit palette targets";
        return fail();
    }
    std::unique_ptr<EglContext> context = EglContext::Create(gles, why);
    if (!context)
        return fail();
    std::unique_ptr<GlesBackEnd> backEnd = GlesBackEnd::Create(std::move(context), target, options, why);
    if (!backEnd)
        return fail();
    return std::make_shared<IDirect3DRMDevice>(target, options, std::move(backEnd));
}

bool LoseGlesContextForTest(IDirect3DRMDevice& device)
{
    auto* b = dynamic_cast<GlesBackEnd*>(device.BackEnd());
    if (!b)
        return false;
    b->LoseContextForTest();
    return true;
}
