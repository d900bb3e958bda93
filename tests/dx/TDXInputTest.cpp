#include "dx/TDXInput.h"

#include "dx/TDirectDraw.h"

#include "support/PadLayouts.h"
#include "support/QtEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <SDL.h>

#include <memory>
#include <optional>


MORVATH_QT_TEST_ENVIRONMENT;

namespace {


// The input component on a form, with the joystick subsystems kept up by the test itself so that
// software joysticks outlive any one component.
class TDXInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        if (SDL_NumJoysticks() > 0)
            GTEST_SKIP() << "a joystick is attached to this machine; the tests need the first slot";
        form = std::make_unique<QWidget>();
        input = std::make_unique<TDXInput>(form.get());
        input->IsForeground = [] { return true; };
    }
    void TearDown() override
    {
        input.reset();
        stick.reset();
        form.reset();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    TVirtualJoystick& Attach(int axes = 3)
    {
        stick.emplace(axes);
        EXPECT_TRUE(stick->Attached()) << SDL_GetError();
        return *stick;
    }
    TVirtualJoystick& AttachGamepad()
    {
        stick.emplace(TVirtualJoystick::Gamepad);
        EXPECT_TRUE(stick->Attached()) << SDL_GetError();
        return *stick;
    }

    struct Axes {
        int x, y, z;
        friend bool operator==(const Axes&, const Axes&) = default;
        friend std::ostream& operator<<(std::ostream& os, const Axes& a)
        {
            return os << "(" << a.x << ", " << a.y << ", " << a.z << ")";
        }
    };
    Axes Read()
    {
        input->Update();
        return {input->Joystick.X(), input->Joystick.Y(), input->Joystick.Z()};
    }

    std::unique_ptr<QWidget> form;
    std::unique_ptr<TDXInput> input;
    std::optional<TVirtualJoystick> stick;
};

} // namespace

TEST_F(TDXInputTest, StoredSettings)
{
    EXPECT_TRUE(input->ActiveOnly);
    EXPECT_TRUE(input->UseDirectInput);
    EXPECT_TRUE(input->Joystick.Enabled);
    EXPECT_EQ(input->Joystick.ID, 0);
    EXPECT_EQ(input->Joystick.RangeX, 250);
    EXPECT_EQ(input->Joystick.RangeY, 250);
    EXPECT_EQ(input->Joystick.RangeZ, 5000);
    EXPECT_EQ(input->Joystick.DeadZoneX, 5);
    EXPECT_EQ(input->Joystick.DeadZoneY, 5);
    EXPECT_EQ(input->Joystick.DeadZoneZ, 5);
    EXPECT_TRUE(input->Joystick.AutoCenter);
    EXPECT_TRUE(input->Keyboard.Enabled);
    EXPECT_FALSE(input->Mouse.Enabled);
    // The owner frees the component.
    EXPECT_EQ(input->parent(), form.get());
}

TEST_F(TDXInputTest, NoJoystickReadsZero)
{
    EXPECT_EQ(Read(), (Axes{0, 0, 0}));
    EXPECT_FALSE(input->JoystickAttached());
}

// Each row deflects one axis of the software joystick and reads all three through SDL.
TEST_F(TDXInputTest, AxisContract)
{
    TVirtualJoystick& js = Attach();
    struct Row {
        int axis;
        int raw;
        int expected;
    };
    const Row rows[] = {
        // X and Y: range 250; the dead zone ends at 1638.35 (right) and 1638.4 (left) raw units.
        {0, 0, 0}, {0, 1638, 0}, {0, -1638, 0}, {0, 1639, 0}, {0, 1700, 0}, {0, 1701, 1}, {0, -1701, -1},
        {0, 16384, 118}, {0, -16384, -118}, {0, 32766, 250}, {0, 32767, 250}, {0, -32767, -250},
        {0, -32768, -250},
        {1, 1638, 0}, {1, -1638, 0}, {1, 1701, 1}, {1, -1701, -1}, {1, 16384, 118}, {1, 32767, 250},
        {1, -32768, -250},
        // Z: range 5000, so one step is about 6 raw units.
        {2, 0, 0}, {2, 1638, 0}, {2, -1638, 0}, {2, 1641, 0}, {2, 1642, 1}, {2, -1641, 0}, {2, -1642, -1},
        {2, 16384, 2369}, {2, -16384, -2368}, {2, 32767, 5000}, {2, -32768, -5000},
    };
    for (const Row& row : rows) {
        for (int axis = 0; axis < 3; ++axis)
            js.SetAxis(axis, std::int16_t(axis == row.axis ? row.raw : 0));
        Axes expected{0, 0, 0};
        (row.axis == 0 ? expected.x : row.axis == 1 ? expected.y : expected.z) = row.expected;
        EXPECT_EQ(Read(), expected) << "axis " << row.axis << " raw " << row.raw;
    }
}

// Every raw value of the device, for each range: zero in the dead zone, bounded, monotone, exact ends.
TEST(TDXInputMapAxisTest, WholeTravel)
{
    for (int range : {250, 5000}) {
        int previous = TDXInput::MapAxis(-32768, range, 5);
        EXPECT_EQ(previous, -range);
        for (int raw = -32767; raw <= 32767; ++raw) {
            const int v = TDXInput::MapAxis(raw, range, 5);
            ASSERT_GE(v, previous) << raw;
            ASSERT_LE(std::abs(v), range) << raw;
            if (std::abs(raw) <= 1638)
                ASSERT_EQ(v, 0) << raw;
            else
                ASSERT_EQ(v != 0, raw > 0 ? v > 0 : v < 0) << raw;  // never the wrong sign
            previous = v;
        }
        EXPECT_EQ(previous, range);
    }
    EXPECT_EQ(TDXInput::MapAxis(12345, 250, 0), 94);    // no dead zone: 12345 / 32767 * 250
    EXPECT_EQ(TDXInput::MapAxis(32767, 250, 100), 0);   // all dead
}

TEST_F(TDXInputTest, ZeroWhileDisabledOrInTheBackground)
{
    TVirtualJoystick& js = Attach();
    js.SetAxis(0, 32767);
    js.SetAxis(1, -32768);
    js.SetAxis(2, 20000);
    const Axes deflected{250, -250, 2949};
    EXPECT_EQ(Read(), deflected);

    input->Joystick.Enabled = false;
    EXPECT_EQ(Read(), (Axes{0, 0, 0}));
    input->Joystick.Enabled = true;
    EXPECT_EQ(Read(), deflected);

    bool foreground = false;
    input->IsForeground = [&] { return foreground; };
    EXPECT_EQ(Read(), (Axes{0, 0, 0}));
    input->ActiveOnly = false;  // the background no longer matters
    EXPECT_EQ(Read(), deflected);
    input->ActiveOnly = true;
    foreground = true;
    EXPECT_EQ(Read(), deflected);
}

// Without the seam the owner's window must be the application's active window.
TEST_F(TDXInputTest, ForegroundIsTheOwnersActiveWindow)
{
    TVirtualJoystick& js = Attach();
    js.SetAxis(0, -32768);
    input->IsForeground = nullptr;

    // A component owned by a widget inside the form judges by the form's window.
    auto* display = new QWidget(form.get());
    TDXInput inner(display);
    inner.IsForeground = nullptr;

    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(Read().x, -250);
    inner.Update();
    EXPECT_EQ(inner.Joystick.X(), -250);

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(Read(), (Axes{0, 0, 0}));
    inner.Update();
    EXPECT_EQ(inner.Joystick.X(), 0);

    TDXInput ownerless(nullptr);
    ownerless.IsForeground = nullptr;
    ownerless.Update();
    EXPECT_EQ(ownerless.Joystick.X(), 0);
}

TEST_F(TDXInputTest, PicksUpAJoystickAttachedLaterAndDropsAGoneOne)
{
    EXPECT_EQ(Read(), (Axes{0, 0, 0}));
    EXPECT_FALSE(input->JoystickAttached());

    Attach().SetAxis(2, -32768);
    EXPECT_EQ(Read(), (Axes{0, 0, -5000}));
    EXPECT_TRUE(input->JoystickAttached());

    stick->Detach();
    EXPECT_EQ(Read(), (Axes{0, 0, 0}));
    EXPECT_FALSE(input->JoystickAttached());

    Attach().SetAxis(0, 32767);
    EXPECT_EQ(Read(), (Axes{250, 0, 0}));
}

TEST_F(TDXInputTest, MissingAxesReadZero)
{
    TVirtualJoystick& js = Attach(2);
    js.SetAxis(0, -32768);
    js.SetAxis(1, 32767);
    EXPECT_EQ(Read(), (Axes{-250, 250, 0}));
}

// A flight stick or throttle with more axes still flies by its first three, never as a gamepad.
TEST_F(TDXInputTest, PlainJoystickWithSixAxesReadsAxesZeroToTwo)
{
    TVirtualJoystick& js = Attach(6);
    for (int axis = 3; axis < 6; ++axis)
        js.SetAxis(axis, -32768);
    EXPECT_EQ(Read(), (Axes{0, 0, 0}));
    EXPECT_FALSE(input->JoystickIsGamepad());
    js.SetAxis(0, 32767);
    js.SetAxis(1, -16384);
    js.SetAxis(2, -32768);
    EXPECT_EQ(Read(), (Axes{250, -118, -5000}));
}

// SDL's virtual gamepad through the game-controller interface: left stick X and Y as a stick's
// axes 0 and 1, the triggers as one centred Z (right forward, left back), the right stick unread.
TEST_F(TDXInputTest, GamepadSticksAndTriggers)
{
    using P = TVirtualJoystick;
    TVirtualJoystick& pad = AttachGamepad();
    EXPECT_EQ(Read(), (Axes{0, 0, 0}));  // at rest, triggers released
    EXPECT_TRUE(input->JoystickIsGamepad());

    struct Row {
        const char* what;
        int leftX, leftY, rightX, rightY, leftTrigger, rightTrigger;  // raw device values
        Axes expected;
    };
    // A trigger's raw travel -32768 .. 32767 is 0 .. 32767 through the mapping; half travel
    // (raw 0) is 16383, which the Z axis reads as 2368 on either side.
    const Row rows[] = {
        {"rest", 0, 0, 0, 0, -32768, -32768, {0, 0, 0}},
        {"right trigger full", 0, 0, 0, 0, -32768, 32767, {0, 0, -5000}},
        {"left trigger full", 0, 0, 0, 0, 32767, -32768, {0, 0, 5000}},
        {"both full", 0, 0, 0, 0, 32767, 32767, {0, 0, 0}},
        {"right trigger half", 0, 0, 0, 0, -32768, 0, {0, 0, -2368}},
        {"left trigger half", 0, 0, 0, 0, 0, -32768, {0, 0, 2368}},
        {"right full, left half", 0, 0, 0, 0, 0, 32767, {0, 0, -2368}},
        {"right trigger in the dead zone", 0, 0, 0, 0, -32768, -29500, {0, 0, 0}},
        {"left stick right and forward", 32767, -32768, 0, 0, -32768, -32768, {250, -250, 0}},
        {"left stick half", 16384, 16384, 0, 0, -32768, -32768, {118, 118, 0}},
        {"left stick in the dead zone", 1638, -1638, 0, 0, -32768, -32768, {0, 0, 0}},
        {"right stick only", 0, 0, 32767, -32768, -32768, -32768, {0, 0, 0}},
    };
    for (const Row& r : rows) {
        pad.SetAxis(P::LeftX, std::int16_t(r.leftX));
        pad.SetAxis(P::LeftY, std::int16_t(r.leftY));
        pad.SetAxis(P::RightX, std::int16_t(r.rightX));
        pad.SetAxis(P::RightY, std::int16_t(r.rightY));
        pad.SetAxis(P::LeftTrigger, std::int16_t(r.leftTrigger));
        pad.SetAxis(P::RightTrigger, std::int16_t(r.rightTrigger));
        EXPECT_EQ(Read(), r.expected) << r.what;
    }

    // The contract's other rules hold for a gamepad too.
    pad.SetAxis(P::LeftX, -32768);
    pad.SetAxis(P::RightTrigger, 32767);
    input->Joystick.Enabled = false;
    EXPECT_EQ(Read(), (Axes{0, 0, 0}));
    input->Joystick.Enabled = true;
    input->IsForeground = [] { return false; };
    EXPECT_EQ(Read(), (Axes{0, 0, 0}));
    input->IsForeground = [] { return true; };
    input->Joystick.RangeZ = 1000;
    input->Joystick.DeadZoneZ = 0;
    EXPECT_EQ(Read(), (Axes{-250, 0, -1000}));
}

TEST_F(TDXInputTest, GamepadsAndJoysticksPluggedInAndOut)
{
    AttachGamepad().SetAxis(TVirtualJoystick::RightTrigger, 32767);
    EXPECT_EQ(Read(), (Axes{0, 0, -5000}));
    EXPECT_TRUE(input->JoystickIsGamepad());

    stick->Detach();
    EXPECT_EQ(Read(), (Axes{0, 0, 0}));
    EXPECT_FALSE(input->JoystickAttached());

    Attach().SetAxis(2, 32767);  // a flight stick in the same slot
    EXPECT_EQ(Read(), (Axes{0, 0, 5000}));
    EXPECT_FALSE(input->JoystickIsGamepad());

    stick.reset();
    EXPECT_EQ(Read(), (Axes{0, 0, 0}));
    AttachGamepad().SetAxis(TVirtualJoystick::LeftY, -32768);
    EXPECT_EQ(Read(), (Axes{0, -250, 0}));
    EXPECT_TRUE(input->JoystickIsGamepad());
}

// The pads most people hold, as Linux reports them, read through SDL's own mapping database: at
// rest every axis reads 0 (the triggers rest at one end of their raw travel), and each trigger
// alone flies at full speed, right forward and left back. The Switch Pro's triggers are buttons.
TEST_F(TDXInputTest, RealPadLayoutsFromTheMappingDatabase)
{
    for (const PadLayout& layout : kPadLayouts) {
        SCOPED_TRACE(layout.name);
        VirtualPad pad(layout);
        ASSERT_TRUE(pad.Attached()) << "no database entry or device: " << SDL_GetError();
        // The body up to its platform field, which SDL keeps to itself.
        const std::string bindings = pad.Bindings().substr(0, pad.Bindings().find("platform:"));
        EXPECT_NE(pad.MappingUsed().find(bindings), std::string::npos) << pad.MappingUsed();
        EXPECT_EQ(Read(), (Axes{0, 0, 0})) << pad.Bindings();
        EXPECT_TRUE(input->JoystickIsGamepad());

        pad.Press("righttrigger", true);
        EXPECT_EQ(Read(), (Axes{0, 0, -5000}));
        pad.Press("lefttrigger", true);
        EXPECT_EQ(Read(), (Axes{0, 0, 0}));
        pad.Press("righttrigger", false);
        EXPECT_EQ(Read(), (Axes{0, 0, 5000}));
        pad.Press("lefttrigger", false);

        const Binding x = pad.Bind("leftx"), y = pad.Bind("lefty");
        ASSERT_TRUE(x.isAxis && y.isAxis);
        pad.SetAxis(x.index, 32767);
        pad.SetAxis(y.index, -32768);
        EXPECT_EQ(Read(), (Axes{250, -250, 0}));
        pad.SetAxis(x.index, 0);
        pad.SetAxis(y.index, 0);
        EXPECT_EQ(Read(), (Axes{0, 0, 0}));
    }
}
