// The input component: the joystick part, read through SDL's joystick subsystem (no SDL video),
// with the stored settings that fix what the axes read. The keyboard and mouse parts are kept
// only as stored settings: nothing in the program reads their states.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

struct _SDL_Joystick;

// The joystick part: its stored settings and the axis values of the last update.
class TJoystick {
public:
    bool Enabled = true;
    int ID = 0;  // device index among the attached joysticks: 0 is the first
    int RangeX = 250, RangeY = 250, RangeZ = 5000;
    int DeadZoneX = 5, DeadZoneY = 5, DeadZoneZ = 5;  // percent of the travel each side of the centre
    // The stick's own centring force stays on; SDL's joystick interface leaves it alone anyway.
    bool AutoCenter = true;

    // -Range .. +Range, 0 at the centre; negative X is stick left, negative Y stick forward.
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

    // Whether a device is open for the joystick part.
    bool JoystickAttached() const { return joystick_ != nullptr; }

    // A raw device value (-32768 .. 32767) as an axis value: within deadZone percent of the
    // travel on its side of the centre 0, beyond it linear onto 0 .. ±range, rounded to nearest,
    // so both full deflections read exactly ±range.
    static int MapAxis(int raw, int range, int deadZone);

private:
    bool Foreground() const;
    void CloseJoystick();
    // Drops a detached device, opens the chosen one when none is open; true when it opened one.
    bool SyncDevice();

    QPointer<QWidget> owner_;
    bool sdlReady_ = false;
    _SDL_Joystick* joystick_ = nullptr;
    std::int32_t failedInstance_ = -1;  // a device that would not open is not retried every frame
};

// A joystick made in software and driven through SDL like a real one (tests, the headless
// runner): attached on construction with the given number of axes, detached on destruction.
class TVirtualJoystick {
public:
    explicit TVirtualJoystick(int axes = 3);
    ~TVirtualJoystick();
    TVirtualJoystick(const TVirtualJoystick&) = delete;
    TVirtualJoystick& operator=(const TVirtualJoystick&) = delete;

    // False when SDL could not make the device.
    bool Attached() const { return stick_ != nullptr; }
    // The raw value the next update reads from the axis.
    void SetAxis(int axis, std::int16_t value);
    void Detach();

private:
    bool sdlReady_ = false;
    _SDL_Joystick* stick_ = nullptr;
};
