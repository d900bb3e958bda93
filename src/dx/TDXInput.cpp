#include "dx/TDXInput.h"

#include <QApplication>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Both the input component and the software joystick need the subsystem; SDL counts the inits.
bool InitJoystickSubsystem()
{
    // SDL has no window of ours to judge focus by: the window is Qt's, and ActiveOnly decides.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Ctrl+C and SIGTERM belong to the program; SDL would turn them into quit events nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0)
        return false;
    // States are polled each frame; nothing reads SDL's event queue, so keep it from filling.
    SDL_JoystickEventState(SDL_IGNORE);
    return true;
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
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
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
    if (joystick_)
        SDL_JoystickClose(joystick_);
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
    joystick_ = SDL_JoystickOpen(Joystick.ID);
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

TVirtualJoystick::TVirtualJoystick(int axes)
{
    sdlReady_ = InitJoystickSubsystem();
    if (!sdlReady_)
        return;
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, 0, 0);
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
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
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
