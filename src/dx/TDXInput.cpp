#include "dx/TDXInput.h"

#include <QApplication>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Both the input component and the software joystick need the subsystems; SDL counts the inits.
// The game-controller subsystem brings the joystick one and SDL's mapping database with it.
bool InitJoystickSubsystem()
{
    // SDL has no window of ours to judge focus by: the window is Qt's, and ActiveOnly decides.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Ctrl+C and SIGTERM belong to the program; SDL would turn them into quit events nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        return false;
    // States are polled each frame; nothing reads SDL's event queue, so keep it from filling.
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
    return true;
}

void QuitJoystickSubsystem()
{
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

} // namespace

TDXInput::TDXInput(QWidget* owner) : QObject(owner), owner_(owner)
{
    // Without the subsystem there is simply no joystick.
    sdlReady_ = InitJoystickSubsystem();
}

TDXInput::~TDXInput()
{
    CloseJoystick();
    if (sdlReady_)
        QuitJoystickSubsystem();
}

int TDXInput::MapAxis(int raw, int range, int deadZone)
{
    if (range <= 0)
        return 0;
    raw = std::clamp(raw, -32768, 32767);
    // The two sides of the centre differ by one step; measure each against its own travel.
    const double travel = raw < 0 ? 32768.0 : 32767.0;
    const double dead = travel * std::clamp(deadZone, 0, 100) / 100.0;
    const double deflection = std::abs(double(raw));
    if (deflection <= dead)
        return 0;
    const double value = std::min((deflection - dead) / (travel - dead) * range, double(range));
    const int magnitude = int(std::lround(value));
    return raw < 0 ? -magnitude : magnitude;
}

bool TDXInput::Foreground() const
{
    if (IsForeground)
        return IsForeground();
    return owner_ && owner_->window() == QApplication::activeWindow();
}

void TDXInput::CloseJoystick()
{
    if (controller_)
        SDL_GameControllerClose(controller_);  // also closes its joystick
    else if (joystick_)
        SDL_JoystickClose(joystick_);
    controller_ = nullptr;
    joystick_ = nullptr;
}

bool TDXInput::SyncDevice()
{
    if (joystick_ && !SDL_JoystickGetAttached(joystick_))
        CloseJoystick();
    if (joystick_ || Joystick.ID < 0 || SDL_NumJoysticks() <= Joystick.ID)
        return false;
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(Joystick.ID);
    if (instance == failedInstance_)
        return false;
    // A pad's triggers rest at one end of their axes and its layout varies by maker; SDL's mapping
    // names each control, so a device it knows as a game controller is read through that.
    if (SDL_IsGameController(Joystick.ID)) {
        controller_ = SDL_GameControllerOpen(Joystick.ID);
        joystick_ = controller_ ? SDL_GameControllerGetJoystick(controller_) : nullptr;
    } else {
        joystick_ = SDL_JoystickOpen(Joystick.ID);
    }
    failedInstance_ = joystick_ ? -1 : instance;
    return joystick_ != nullptr;
}

void TDXInput::Update()
{
    Joystick.x_ = Joystick.y_ = Joystick.z_ = 0;
    if (!sdlReady_)
        return;
    if (!Joystick.Enabled) {
        CloseJoystick();
        return;
    }
    // Also finds devices plugged in or removed since the last update.
    SDL_JoystickUpdate();
    if (SyncDevice())
        SDL_JoystickUpdate();  // a device just opened has no values before its first update
    if (!joystick_ || (ActiveOnly && !Foreground()))
        return;
    if (controller_) {
        ReadGamepad();
        return;
    }
    const int axes = SDL_JoystickNumAxes(joystick_);
    if (axes < 0)
        return;  // the read failed
    // A device without some axis reads 0 there; the axes it has still count.
    auto read = [&](int axis, int range, int deadZone) {
        return axis < axes ? MapAxis(SDL_JoystickGetAxis(joystick_, axis), range, deadZone) : 0;
    };
    Joystick.x_ = read(0, Joystick.RangeX, Joystick.DeadZoneX);
    Joystick.y_ = read(1, Joystick.RangeY, Joystick.DeadZoneY);
    Joystick.z_ = read(2, Joystick.RangeZ, Joystick.DeadZoneZ);
}

void TDXInput::ReadGamepad()
{
    if (!SDL_GameControllerGetAttached(controller_))
        return;  // the read failed
    auto axis = [&](SDL_GameControllerAxis a) { return int(SDL_GameControllerGetAxis(controller_, a)); };
    Joystick.x_ = MapAxis(axis(SDL_CONTROLLER_AXIS_LEFTX), Joystick.RangeX, Joystick.DeadZoneX);
    Joystick.y_ = MapAxis(axis(SDL_CONTROLLER_AXIS_LEFTY), Joystick.RangeY, Joystick.DeadZoneY);
    // Each trigger reads 0 released .. 32767 pressed: one centred axis, the right trigger
    // toward -Range (forward), the left toward +Range, both pressed their difference.
    const int z = axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT) - axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    Joystick.z_ = MapAxis(z, Joystick.RangeZ, Joystick.DeadZoneZ);
}

TVirtualJoystick::TVirtualJoystick(int axes)
{
    sdlReady_ = InitJoystickSubsystem();
    // A flight stick: SDL never takes it for a game controller, whatever its axes.
    if (sdlReady_)
        Attach(SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_FLIGHT_STICK, axes, 0, 0));
}

TVirtualJoystick::TVirtualJoystick(GamepadTag)
{
    sdlReady_ = InitJoystickSubsystem();
    if (!sdlReady_)
        return;
    // SDL's virtual driver maps the axes named in the mask, in the game controller's own order.
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.name = "Virtual gamepad";
    static_assert(int(LeftTrigger) == int(SDL_CONTROLLER_AXIS_TRIGGERLEFT) &&
                  int(RightTrigger) == int(SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    Attach(SDL_JoystickAttachVirtualEx(&desc));
    SetAxis(LeftTrigger, -32768);
    SetAxis(RightTrigger, -32768);
}

void TVirtualJoystick::Attach(int index)
{
    if (index < 0)
        return;
    stick_ = SDL_JoystickOpen(index);
    if (!stick_)
        SDL_JoystickDetachVirtual(index);
}

TVirtualJoystick::~TVirtualJoystick()
{
    Detach();
    if (sdlReady_)
        QuitJoystickSubsystem();
}

void TVirtualJoystick::SetAxis(int axis, std::int16_t value)
{
    if (stick_)
        SDL_JoystickSetVirtualAxis(stick_, axis, value);
}

void TVirtualJoystick::Detach()
{
    if (!stick_)
        return;
    // Device indices shift as devices come and go; find ours by its instance.
    const SDL_JoystickID instance = SDL_JoystickInstanceID(stick_);
    SDL_JoystickClose(stick_);
    stick_ = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance) {
            SDL_JoystickDetachVirtual(i);
            break;
        }
}
