// The input component: the joystick part, read through SDL's joystick and game-controller
// subsystems (no SDL video), with the stored settings that fix what the axes read. The keyboard and mouse parts are kept
// only as stored settings: nothing in the program reads their states.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

struct _SDL_Joystick;
struct _SDL_GameController;

// The joystick part: its stored settings and the axis values of the last update.
class TJoystick {
public:
    bool Enabled = true;
    int ID = 0;  // device index among the attached joysticks: 0 is the first
    int RangeX = 250, RangeY = 250, RangeZ = 5000;
    int DeadZoneX = 5, DeadZoneY = 5, DeadZoneZ = 5;  // percent of the travel each side of the centre
    // The stick's own centring force stays on; SDL's joystick interface leaves it alone anyway.
    bool AutoCenter = true;

    // -Range .. +Range, 0 at the centre; negative X is stick left, negative Y stick forward,
    // negative Z throttle forward. A device SDL knows as a gamepad reads its left stick as X and
    // Y and its two triggers as one Z axis (right trigger forward, left back, rest 0); any other
    // joystick reads its axes 0, 1 and 2.
    int X() const { return x_; }
    int Y() const { return y_; }
    int Z() const { return z_; }

private:
    friend class TDXInput;
    int x_ = 0, y_ = 0, z_ = 0;
};

struct TKeyboardPart {
    bool Enabled = true;
};

struct TMousePart {
    bool Enabled = false;
};

class TDXInput : public QObject {
    Q_OBJECT
public:
    // The owner form frees the component; its window decides what "foreground" means.
    explicit TDXInput(QWidget* owner);
    ~TDXInput() override;

    // Every axis reads 0 while the owner's window is not the foreground window.
    bool ActiveOnly = true;
    // Kept as stored; SDL picks the device interface of the platform itself.
    bool UseDirectInput = true;
    TJoystick Joystick;
    TKeyboardPart Keyboard;
    TMousePart Mouse;

    // Replaces the foreground test (tests, the headless runner). Unset: the owner's window is
    // QApplication::activeWindow().
    std::function<bool()> IsForeground;

    // Refreshes the parts: afterwards Joystick's axes are this frame's. Picks up a joystick
    // plugged in since the last update and drops one that has gone. All axes read 0 without a
    // joystick, with the part disabled, on a failed read and (ActiveOnly) in the background.
    // Throws nothing itself; only an IsForeground that throws passes its exception on.
    void Update();

    // Whether a device is open for the joystick part, and whether it is read as a gamepad.
    bool JoystickAttached() const { return joystick_ != nullptr; }
    bool JoystickIsGamepad() const { return controller_ != nullptr; }

    // A raw device value (-32768 .. 32767) as an axis value: within deadZone percent of the
    // travel on its side of the centre 0, beyond it linear onto 0 .. ±range, rounded to nearest,
    // so both full deflections read exactly ±range.
    static int MapAxis(int raw, int range, int deadZone);

private:
    bool Foreground() const;
    void CloseJoystick();
    // Drops a detached device, opens the chosen one when none is open; true when it opened one.
    bool SyncDevice();
    void ReadGamepad();

    QPointer<QWidget> owner_;
    bool sdlReady_ = false;
    _SDL_Joystick* joystick_ = nullptr;            // the open device (the controller's, for a gamepad)
    _SDL_GameController* controller_ = nullptr;   // set when the device is read as a gamepad
    std::int32_t failedInstance_ = -1;  // a device that would not open is not retried every frame
};

// A joystick made in software and driven through SDL like a real one (tests, the headless
// runner): attached on construction, detached on destruction. By default a flight stick with the
// given number of axes; with Gamepad, a device SDL knows as a game controller, its six axes in
// the order below, the triggers resting fully released (-32768) as a real pad's do.
class TVirtualJoystick {
public:
    struct GamepadTag {};
    static constexpr GamepadTag Gamepad{};
    enum PadAxis { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger };

    explicit TVirtualJoystick(int axes = 3);
    explicit TVirtualJoystick(GamepadTag);
    ~TVirtualJoystick();
    TVirtualJoystick(const TVirtualJoystick&) = delete;
    TVirtualJoystick& operator=(const TVirtualJoystick&) = delete;

    // False when SDL could not make the device.
    bool Attached() const { return stick_ != nullptr; }
    // The raw value the next update reads from the axis.
    void SetAxis(int axis, std::int16_t value);
    void Detach();

private:
    void Attach(int index);

    bool sdlReady_ = false;
    _SDL_Joystick* stick_ = nullptr;
};
