// Real gamepads as Linux presents them, rebuilt as SDL virtual devices: the device has the pad's
// raw axes, buttons and hat, and SDL's own mapping database entry for the real pad's Linux GUID is
// applied to it, so SDL's game-controller code reads it as it would read the real one.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <initializer_list>
#include <string>

struct PadLayout {
    const char* name;
    const char* linuxGuid;  // the real device's GUID, as the kernel's driver reports it
    int axes, buttons, hats;
};

// The raw axis or button a mapping binds a control to.
struct Binding {
    bool isAxis = false;
    int index = -1;
};

// The kernel's gamepad drivers report the pads below with these layouts.
inline const PadLayout kPadLayouts[] = {
    {"Xbox 360 (xpad)", "030000005e0400008e02000010010000", 6, 11, 1},
    {"Xbox One (xpad)", "030000005e040000ea02000001030000", 6, 11, 1},
    {"DualShock 4 (hid-playstation)", "030000004c050000c405000011810000", 6, 13, 1},
    {"DualSense (hid-playstation)", "030000004c050000e60c000011810000", 6, 13, 1},
    {"Switch Pro (hid-nintendo)", "030000007e0500000920000011810000", 4, 14, 1},
};

// A virtual device laid out as one real pad, read by SDL through that pad's database mapping.
class VirtualPad {
public:
    explicit VirtualPad(const PadLayout& layout)
    {
        char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(layout.linuxGuid));
        if (!mapping)
            return;
        body_ = mapping;  // "guid,name,bindings..."
        SDL_free(mapping);
        body_ = body_.substr(body_.find(',', body_.find(',') + 1) + 1);

        // The real pad's vendor and product (bytes 4-5 and 8-9 of its GUID, little-endian).
        const SDL_JoystickGUID real = SDL_JoystickGetGUIDFromString(layout.linuxGuid);
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;  // no mapping of the virtual driver's own
        desc.naxes = Uint16(layout.axes);
        desc.nbuttons = Uint16(layout.buttons);
        desc.nhats = Uint16(layout.hats);
        desc.vendor_id = Uint16(real.data[4] | real.data[5] << 8);
        desc.product_id = Uint16(real.data[8] | real.data[9] << 8);
        desc.name = layout.name;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0)
            return;
        char guid[33];
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
        if (SDL_GameControllerAddMapping((std::string(guid) + "," + layout.name + "," + body_).c_str()) < 0) {
            SDL_JoystickDetachVirtual(index);
            return;
        }
        stick_ = SDL_JoystickOpen(index);
        instance_ = SDL_JoystickInstanceID(stick_);
        if (char* used = SDL_GameControllerMappingForDeviceIndex(index)) {
            mappingUsed_ = used;
            SDL_free(used);
        }
        // At rest, as the kernel reports a released trigger: the far negative end of its axis.
        for (const Binding& t : {Bind("lefttrigger"), Bind("righttrigger")})
            if (t.isAxis)
                SetAxis(t.index, -32768);
    }
    ~VirtualPad()
    {
        if (!stick_)
            return;
        SDL_JoystickClose(stick_);
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == instance_)
                SDL_JoystickDetachVirtual(i);
    }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    // False when the database has no entry for the pad or SDL could not make the device.
    bool Attached() const { return stick_ != nullptr; }
    const std::string& Bindings() const { return body_; }
    // The whole mapping SDL applies to the device: the database entry's bindings, under our GUID.
    const std::string& MappingUsed() const { return mappingUsed_; }

    // The raw input the mapping binds to a control ("lefttrigger", "leftx", ...).
    Binding Bind(const std::string& control) const
    {
        const std::string key = "," + control + ":";
        const std::size_t at = ("," + body_).find(key);
        if (at == std::string::npos)
            return {};
        const std::string bind = body_.substr(at + key.size() - 1);
        return {bind[0] == 'a', std::stoi(bind.substr(1))};
    }
    // Presses a trigger fully (axis at its positive end, or its button down) or releases it.
    void Press(const std::string& trigger, bool pressed)
    {
        const Binding t = Bind(trigger);
        if (t.isAxis)
            SetAxis(t.index, pressed ? 32767 : -32768);
        else if (t.index >= 0)
            SDL_JoystickSetVirtualButton(stick_, t.index, pressed ? SDL_PRESSED : SDL_RELEASED);
    }
    void SetAxis(int axis, std::int16_t value) { SDL_JoystickSetVirtualAxis(stick_, axis, value); }

private:
    std::string body_;
    std::string mappingUsed_;
    SDL_Joystick* stick_ = nullptr;
    SDL_JoystickID instance_ = -1;
};
