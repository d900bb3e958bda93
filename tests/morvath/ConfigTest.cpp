/*
 * Drives the setup dialog through Qt's test input and checks its start state, its controls and
 * their layout, and the ways it can be closed, then checks how LoadGlyph turns BMP files into
 * icons. The tests compare the four check boxes as one Ticks value against the stored starting
 * state, so an unwanted side effect on any of them shows up. Controls can be driven directly, with
 * or without the dialog on screen; closing is tested through RunModal, which runs an interaction
 * inside the dialog's own exec loop. After that loop ends, the tests read the result as a caller
 * would: Tag for the confirmation, the controls for the choice.
 */
#include "morvath/Config.h"

#include "dx/TDirectXDrivers.h"

#include "support/QtEnvironment.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <functional>
#include <memory>

MORVATH_QT_TEST_ENVIRONMENT;

namespace {


// The four check boxes as one value, so that a test can state the whole expected state and a
// failure prints all of it.
struct Ticks {
    bool hardware, rgb, mono, fullScreen;
    // The defaulted comparison takes in each field declared above, so a new one is compared
    // automatically; the printer and TicksOf have to be extended by hand.
    friend bool operator==(const Ticks&, const Ticks&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Ticks& t)
    {
        return os << "Hardware " << t.hardware << " RGB " << t.rgb << " Mono " << t.mono << " FullScreen "
                  << t.fullScreen;
    }
};

Ticks TicksOf(const TConfigForm& form)
{
    // The values are matched to the fields by position. All four are bool, so a swapped pair would
    // still compile.
    return {form.HardwareCheckBox->isChecked(), form.RGBCheckBox->isChecked(), form.MonoCheckBox->isChecked(),
            form.FullScreenButton->isChecked()};
}

// The state of an untouched dialog: Hardware and RGB on, Mono and FullScreen off.
constexpr Ticks StoredTicks{true, true, false, false};

// Shows the dialog modally and, once it is active, runs the interaction inside its modal loop.
// False when the interaction did not close the dialog (a watchdog ends the loop then, so a
// broken close fails the test instead of hanging it).
bool RunModal(TConfigForm& form, const std::function<void(TConfigForm&)>& interaction)
{
    bool stuck = false;
    // exec() below blocks, so the interaction is queued first; the timer fires once the modal loop
    // starts to process events.
    QTimer::singleShot(0, &form, [&] {
        form.activateWindow();
        // Key presses go to the focused widget and access keys need an active window, so the
        // interaction has to wait for activation.
        if (!QTest::qWaitForWindowActive(&form)) {
            ADD_FAILURE() << "dialog never became active";
            // Ends the modal loop, which would otherwise go on waiting. RunModal then returns
            // true, as the dialog is hidden and stuck is still false; the failure recorded above
            // is what fails the test.
            form.done(QDialog::Rejected);
            return;
        }
        interaction(form);
        QTimer::singleShot(10000, &form, [&] {
            if (form.isVisible()) {
                stuck = true;
                form.done(QDialog::Rejected);
            }
        });
    });
    form.exec();
    // Visibility alone is not enough: the watchdog's done() hides the dialog too, and only stuck
    // tells that apart from a close made by the interaction.
    return !stuck && !form.isVisible();
}

void PressKey(TConfigForm& form, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The target is looked up for each key, because a key such as Tab moves the focus. With no
    // focused widget the key goes to the dialog itself.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &form;
    QTest::keyClick(target, key, modifiers);
}

// Shows the dialog without a modal loop, for driving its controls directly.
void ShowActive(TConfigForm& form)
{
    form.show();
    form.activateWindow();
    // A fatal assertion leaves only this helper; the calling test carries on after it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
}

}  // namespace

TEST(ConfigForm, FreshDialogStartsFromTheStoredSettings)
{
    QWidget owner;
    // The owner deletes the dialog at the end of the test, so there is no delete here.
    QPointer<TConfigForm> form = new TConfigForm(&owner);
    EXPECT_EQ(form->parent(), &owner);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->Tag, 0);

    const TDirectXDrivers& drivers = DriverList();
    // Fatal on a mismatch, because the loop below uses the box's count to index the driver list.
    ASSERT_EQ(form->DriverBox->count(), static_cast<int>(drivers.Count()));
    for (int i = 0; i < form->DriverBox->count(); ++i) {
        EXPECT_EQ(form->DriverBox->itemText(i), drivers[i].Description());
        // Compares addresses, not contents: each item has to point at the entry in the list
        // itself, so an equal copy of a driver would fail.
        EXPECT_EQ(form->DriverBox->itemData(i).value<const TDirectXDriver*>(), &drivers[i]);
    }
    EXPECT_EQ(form->DriverBox->currentIndex(), 0);
    EXPECT_EQ(form->DriverBox->currentText(), "Primary Display Driver");

    EXPECT_EQ(form->DisplayModeBox->currentIndex(), 1);
    EXPECT_EQ(form->DisplayModeBox->currentText(), "640x480 16bit");
    EXPECT_EQ(TicksOf(*form), StoredTicks);  // selecting the mode during creation ticked nothing
}

TEST(ConfigForm, OwnerFreesTheDialog)
{
    auto owner = std::make_unique<QWidget>();
    // A QPointer clears itself when its object is destroyed, which makes the deletion visible; a
    // plain pointer would be left dangling.
    QPointer<TConfigForm> form = new TConfigForm(owner.get());
    owner.reset();
    EXPECT_TRUE(form.isNull());
}

TEST(ConfigForm, ListsTheTwelveModesInTableOrder)
{
    struct Row {
        int width, height, bits;
        const char* text;
    };
    // Written out rather than built from DisplayModes, so that a change to that table fails here.
    // Each size has four depths in rising order, which gives the row numbers used in other tests:
    // 1024x768 16bit is 2 * 4 + 1 = 9.
    const Row rows[] = {
        {640, 480, 8, "640x480 8bit"},     {640, 480, 16, "640x480 16bit"},   {640, 480, 24, "640x480 24bit"},
        {640, 480, 32, "640x480 32bit"},   {800, 600, 8, "800x600 8bit"},     {800, 600, 16, "800x600 16bit"},
        {800, 600, 24, "800x600 24bit"},   {800, 600, 32, "800x600 32bit"},   {1024, 768, 8, "1024x768 8bit"},
        {1024, 768, 16, "1024x768 16bit"}, {1024, 768, 24, "1024x768 24bit"}, {1024, 768, 32, "1024x768 32bit"},
    };
    // Checked at compile time, because the loop below indexes both tables up to 11.
    static_assert(DisplayModes.size() == 12);

    TConfigForm form;
    ASSERT_EQ(form.DisplayModeBox->count(), 12);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DisplayModes[i], (TDisplayMode{rows[i].width, rows[i].height, rows[i].bits}));
        EXPECT_EQ(form.DisplayModeBox->itemText(i), rows[i].text);
        // The item data repeats the row number, so it can serve as an index into DisplayModes.
        EXPECT_EQ(form.DisplayModeBox->itemData(i).toInt(), i);
    }
}

TEST(ConfigForm, PickingAModeByKeyboardTicksFullScreen)
{
    TConfigForm form;
    // The dialog is not shown here; the key is sent straight to the box. The selection starts at
    // row 1 and goes to 2, then to 3 and back to 2 further down.
    QTest::keyClick(form.DisplayModeBox, Qt::Key_Down);
    EXPECT_EQ(form.DisplayModeBox->currentIndex(), 2);
    EXPECT_TRUE(form.FullScreenButton->isChecked());

    // The user may untick it again; only the next pick ticks it, and a pick never unticks it.
    QTest::mouseClick(form.FullScreenButton, Qt::LeftButton);
    EXPECT_FALSE(form.FullScreenButton->isChecked());
    QTest::keyClick(form.DisplayModeBox, Qt::Key_Down);
    EXPECT_TRUE(form.FullScreenButton->isChecked());
    QTest::keyClick(form.DisplayModeBox, Qt::Key_Up);
    EXPECT_TRUE(form.FullScreenButton->isChecked());
    EXPECT_EQ(form.DisplayModeBox->currentIndex(), 2);
    // Hardware and RGB keep their stored ticks through all the picks; FullScreen is the one
    // difference from StoredTicks.
    EXPECT_EQ((Ticks{true, true, false, true}), TicksOf(form));
}

TEST(ConfigForm, PickingAModeFromTheDropDownTicksFullScreen)
{
    TConfigForm form;
    ShowActive(form);
    form.DisplayModeBox->showPopup();
    QAbstractItemView* view = form.DisplayModeBox->view();
    // The list opens in a window of its own. Its rows have to be laid out before a rectangle can
    // be asked for.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    QRect item = view->visualRect(view->model()->index(9, 0));
    // An empty rectangle would mean that the row is not on view, and the click would land
    // somewhere else.
    ASSERT_FALSE(item.isEmpty());
    // Item rectangles are in viewport coordinates, so the click is sent to the viewport and not to
    // the view around it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());

    EXPECT_EQ(form.DisplayModeBox->currentIndex(), 9);
    EXPECT_EQ(form.DisplayModeBox->currentText(), "1024x768 16bit");
    EXPECT_TRUE(form.FullScreenButton->isChecked());
}

// Choosing the row that is already selected, from the drop-down or by keyboard, is no change of
// selection: FullScreen stays as it is. A different row from the same drop-down ticks it.
TEST(ConfigForm, ChoosingTheSelectedModeAgainTicksNothing)
{
    TConfigForm form;
    ShowActive(form);
    // Opens the list and clicks the given row. The fatal assertions inside leave only this lambda,
    // so the checks after each call still run.
    auto pick = [&](int row) {
        form.DisplayModeBox->showPopup();
        QAbstractItemView* view = form.DisplayModeBox->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
        const QRect item = view->visualRect(view->model()->index(row, 0));
        ASSERT_FALSE(item.isEmpty());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
        // Lets events queued by the click run before the caller reads the ticks.
        QCoreApplication::processEvents();
    };
    pick(1);
    EXPECT_EQ(form.DisplayModeBox->currentIndex(), 1);
    EXPECT_EQ(TicksOf(form), StoredTicks);
    QTest::keyClick(form.DisplayModeBox, Qt::Key_Up);  // already at the top: no change either
    QTest::keyClick(form.DisplayModeBox, Qt::Key_Home);
    EXPECT_EQ(form.DisplayModeBox->currentIndex(), 0);
    EXPECT_TRUE(form.FullScreenButton->isChecked());   // Home moved to row 0: a change
    // Unticks FullScreen, so that a tick caused by either of the next two steps would be seen.
    QTest::mouseClick(form.FullScreenButton, Qt::LeftButton);
    QTest::keyClick(form.DisplayModeBox, Qt::Key_Up);  // row 0 already
    pick(0);
    EXPECT_FALSE(form.FullScreenButton->isChecked());
    // A selection from code followed by choosing that row is no change by the user either.
    form.DisplayModeBox->setCurrentIndex(5);
    // Handles events left by the selection from code first, so that the next check is about the
    // pick alone.
    QCoreApplication::processEvents();
    pick(5);
    EXPECT_FALSE(form.FullScreenButton->isChecked());
    // The counter-check: going from row 5 to row 6 by the same route does tick, so the picks above
    // did not pass merely because their clicks missed the list.
    pick(6);
    EXPECT_TRUE(form.FullScreenButton->isChecked());
}

// The dialog is modal over its owner: a window manager that minimises either (and with it the
// other) must not leave the user with nothing on screen. Both come back, the dialog in front.
TEST(ConfigForm, MinimisingTheDialogOrItsOwnerBringsBothBack)
{
    QWidget owner;
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    auto* form = new TConfigForm(&owner);
    // The same dialog is run twice, so it must be able to open again after a close. The cast gives
    // both list elements the type QWidget*.
    for (QWidget* minimised : {static_cast<QWidget*>(form), &owner}) {
        const bool closed = RunModal(*form, [&](TConfigForm& dialog) {
            // Adds the minimised flag to the present state, so other state flags are kept.
            minimised->setWindowState(minimised->windowState() | Qt::WindowMinimized);
            // Restoring needs events to be processed and may take the window manager some time, so
            // the condition is polled instead of being checked once.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isMinimized() && !owner.isMinimized(); }));
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_TRUE(owner.isVisible());
            // Closes the dialog without confirming, which ends this run and leaves Tag at 0 for
            // the check after the loop.
            dialog.SpeedButton1->click();
        });
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(form->Tag, 0);
}

TEST(ConfigForm, SelectingAModeFromCodeTicksNothing)
{
    TConfigForm form;
    form.DisplayModeBox->setCurrentIndex(11);
    // On a box that is not editable, setCurrentText selects the row with that text, here row 4:
    // the second size, first depth.
    form.DisplayModeBox->setCurrentText("800x600 8bit");
    EXPECT_EQ(form.DisplayModeBox->currentIndex(), 4);
    EXPECT_EQ(TicksOf(form), StoredTicks);
}

TEST(ConfigForm, EachCheckBoxTogglesAloneSoRgbAndMonoMayBeBothOrNeither)
{
    struct Case {
        const char* name;
        // A pointer to member, because each case makes a new dialog and the box can only be looked
        // up once that exists.
        QCheckBox* TConfigForm::*box;
        Ticks after;
    };
    // Each expected state is StoredTicks with a single value flipped. Mono, for example, turns
    // true, true, false, false into true, true, true, false.
    const Case cases[] = {
        {"Mono", &TConfigForm::MonoCheckBox, {true, true, true, false}},  // RGB and Mono both
        {"RGB", &TConfigForm::RGBCheckBox, {true, false, false, false}},  // neither
        {"Hardware", &TConfigForm::HardwareCheckBox, {false, true, false, false}},
        {"FullScreen", &TConfigForm::FullScreenButton, {true, true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each case, so that clicks do not add up.
        TConfigForm form;
        QTest::mouseClick(form.*c.box, Qt::LeftButton);
        EXPECT_EQ(TicksOf(form), c.after);
        EXPECT_EQ(form.DisplayModeBox->currentIndex(), 1);
    }
}

TEST(ConfigForm, OnlyOkayConfirms)
{
    struct Way {
        const char* name;
        std::function<void(TConfigForm&)> close;
        int tag;
    };
    // The access keys come from the captions "&Okay" and "&Close". The expected tag is 1 for the
    // two ways of confirming and 0 for the rest.
    const Way ways[] = {
        {"Okay clicked", [](TConfigForm& f) { QTest::mouseClick(f.SpeedButton2, Qt::LeftButton); }, 1},
        {"Alt+O", [](TConfigForm& f) { PressKey(f, Qt::Key_O, Qt::AltModifier); }, 1},
        {"Close clicked", [](TConfigForm& f) { QTest::mouseClick(f.SpeedButton1, Qt::LeftButton); }, 0},
        {"Alt+C", [](TConfigForm& f) { PressKey(f, Qt::Key_C, Qt::AltModifier); }, 0},
        {"Escape", [](TConfigForm& f) { PressKey(f, Qt::Key_Escape); }, 0},
        {"closed by code", [](TConfigForm& f) { f.close(); }, 0},
        {"closed by the window manager",
         [](TConfigForm& f) {
             // Sent to the native window, the way a close request from the platform arrives, and
             // not to the widget as close() does. windowHandle() is usable here because the dialog
             // is already on screen.
             QCloseEvent event;
             QCoreApplication::sendEvent(f.windowHandle(), &event);
         },
         0},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TConfigForm form;
        EXPECT_TRUE(RunModal(form, way.close));
        EXPECT_EQ(form.Tag, way.tag);
        // What the caller reads back afterwards: the untouched stored choice.
        EXPECT_EQ(form.DriverBox->currentIndex(), 0);
        EXPECT_EQ(form.DisplayModeBox->currentIndex(), 1);
        EXPECT_EQ(TicksOf(form), StoredTicks);
    }
}

TEST(ConfigForm, ChoiceMadeInTheModalLoopIsReadBackAfterOkay)
{
    TConfigForm form;
    EXPECT_TRUE(RunModal(form, [](TConfigForm& f) {
        // End goes to the last row, 11, and that pick ticks FullScreen. With the click on Mono,
        // all four boxes are then ticked.
        QTest::keyClick(f.DisplayModeBox, Qt::Key_End);
        QTest::mouseClick(f.MonoCheckBox, Qt::LeftButton);
        QTest::mouseClick(f.SpeedButton2, Qt::LeftButton);
    }));
    EXPECT_EQ(form.Tag, 1);
    EXPECT_EQ(form.DisplayModeBox->currentIndex(), 11);
    EXPECT_EQ(TicksOf(form), (Ticks{true, true, true, true}));
}

TEST(ConfigForm, CloseLeavesTagAsItWas)
{
    TConfigForm form;
    // Close does not write Tag, so the 1 set here survives the run. A caller that shows a dialog
    // again has to reset Tag itself, or an earlier confirmation would still be read.
    form.Tag = 1;
    EXPECT_TRUE(RunModal(form, [](TConfigForm& f) { QTest::mouseClick(f.SpeedButton1, Qt::LeftButton); }));
    EXPECT_EQ(form.Tag, 1);
}

TEST(ConfigForm, TabVisitsTheControlsInStoredOrder)
{
    TConfigForm form;
    ShowActive(form);
    EXPECT_EQ(QApplication::focusWidget(), form.DriverBox);  // the first stop takes the focus on showing
    // The list starts with the second stop, as the first already has the focus, and ends with
    // DriverBox to show that the sixth Tab wraps around.
    const QWidget* order[] = {form.DisplayModeBox, form.HardwareCheckBox, form.RGBCheckBox,
                              form.MonoCheckBox,   form.FullScreenButton, form.DriverBox};
    for (const QWidget* next : order) {
        PressKey(form, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    // The two buttons take no focus, which keeps them out of the Tab cycle; a click or an access
    // key reaches them.
    EXPECT_EQ(form.SpeedButton1->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form.SpeedButton2->focusPolicy(), Qt::NoFocus);
}

TEST(ConfigForm, FrameIsAFixedDialogWithACaptionOnly)
{
    TConfigForm form;
    EXPECT_EQ(form.windowTitle(), "Video Device Setup");
    EXPECT_EQ(form.size(), QSize(289, 164));
    // Equal minimum and maximum sizes are what keep the user from resizing the dialog.
    EXPECT_EQ(form.minimumSize(), QSize(289, 164));
    EXPECT_EQ(form.maximumSize(), QSize(289, 164));
    Qt::WindowFlags flags = form.windowFlags();
    // The window type shares its value with the hint flags, so it is masked out and compared
    // whole; testing for single bits could also match other window types.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    // This hint switches off the default decorations of the platform, so the caption has to be
    // requested by its own flag and the boxes below stay absent.
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    for (Qt::WindowType box : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                               Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
        EXPECT_FALSE(flags.testFlag(box)) << box;
    // font() reports the family that was asked for, not the one found on the machine, so this
    // holds even where that font is not installed.
    EXPECT_EQ(form.font().family(), "MS Sans Serif");
    EXPECT_EQ(form.font().pixelSize(), 12);
}

TEST(ConfigForm, ControlsSitAsStored)
{
    struct Stored {
        QWidget* widget;
        QRect rect;
        QString caption;
        // Whether the control has a hand cursor of its own.
        bool hand;
    };
    TConfigForm form;
    const Stored controls[] = {
        {form.Label1, {10, 48, 66, 13}, "Display mode:", false},
        {form.Label2, {10, 12, 68, 13}, "Display Driver:", false},
        {form.Bevel1, {8, 128, 273, 2}, {}, false},
        {form.SpeedButton1, {216, 136, 65, 25}, "&Close", true},
        {form.SpeedButton2, {152, 136, 65, 25}, "&Okay", true},
        {form.DriverBox, {88, 13, 193, 21}, {}, true},
        {form.DisplayModeBox, {88, 49, 193, 21}, {}, true},
        {form.HardwareCheckBox, {154, 100, 71, 18}, "Hardware", true},
        {form.RGBCheckBox, {231, 76, 50, 19}, "RGB", true},
        {form.MonoCheckBox, {231, 100, 50, 18}, "Mono", true},
        {form.FullScreenButton, {154, 76, 71, 18}, "FullScreen", true},
    };
    for (const Stored& c : controls) {
        ASSERT_NE(c.widget, nullptr);
        SCOPED_TRACE(c.widget->objectName().toStdString());
        // geometry() is relative to the parent, so the stored rectangles only make sense for
        // direct children of the dialog.
        EXPECT_EQ(c.widget->parentWidget(), &form);
        EXPECT_EQ(c.widget->geometry(), c.rect);
        if (auto* label = qobject_cast<QLabel*>(c.widget)) {
            EXPECT_EQ(label->text(), c.caption);
        }
        // Covers the tool buttons and the check boxes alike. The bevel and the two combo boxes
        // match neither cast, so their empty captions are not compared.
        if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) {
            EXPECT_EQ(button->text(), c.caption);
        }
        // Tells a cursor set on the control from one inherited from the parent, which cursor()
        // alone would not.
        EXPECT_EQ(c.widget->testAttribute(Qt::WA_SetCursor), c.hand);
        if (c.hand) {
            EXPECT_EQ(c.widget->cursor().shape(), Qt::PointingHandCursor);
        }
    }

    EXPECT_EQ(form.Bevel1->frameShape(), QFrame::HLine);
    EXPECT_EQ(form.Bevel1->frameShadow(), QFrame::Sunken);
    for (QToolButton* speed : {form.SpeedButton1, form.SpeedButton2}) {
        EXPECT_TRUE(speed->autoRaise());
        EXPECT_EQ(speed->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    }
    EXPECT_FALSE(form.DriverBox->isEditable());
    EXPECT_FALSE(form.DisplayModeBox->isEditable());
}

// The captions were laid out for a narrow face; with the desktop's usual sans they would be cut.
TEST(ConfigForm, CaptionsFitTheirStoredBoxes)
{
    TConfigForm form;
    for (QLabel* label : {form.Label1, form.Label2})
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
            << label->text().toStdString() << " in " << QFontInfo(label->font()).family().toStdString();
    for (QCheckBox* box : {form.HardwareCheckBox, form.RGBCheckBox, form.MonoCheckBox, form.FullScreenButton}) {
        QStyleOptionButton option;
        // initFrom copies the general state of the widget, such as its rectangle and font metrics,
        // but not the caption, which is set separately.
        option.initFrom(box);
        option.text = box->text();
        // The area left for the caption once the style has placed the tick box. For RGB it has to
        // fit within a control 50 pixels wide.
        QRect text = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        EXPECT_LE(box->fontMetrics().horizontalAdvance(box->text()), text.width())
            << box->text().toStdString() << " in " << QFontInfo(box->font()).family().toStdString();
    }
    // The size hint includes the margins that the style puts around the caption, so it is compared
    // with the full width of the button.
    for (QToolButton* button : {form.SpeedButton1, form.SpeedButton2})
        EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
}

TEST(ConfigForm, GlyphsAreDrawnWithTheirLowerLeftColourTransparent)
{
    TConfigForm form;
    struct Glyph {
        QToolButton* button;
        const char* resource;
        int size;
    };
    const Glyph glyphs[] = {{form.SpeedButton1, ":/glyphs/CloseGlyph.bmp", 15},
                            {form.SpeedButton2, ":/glyphs/OkayGlyph.bmp", 16}};
    for (const Glyph& g : glyphs) {
        SCOPED_TRACE(g.resource);
        EXPECT_EQ(g.button->iconSize(), QSize(g.size, g.size));
        // The size is 0 for an empty resource and also for one that does not exist; in both cases
        // the button must have no icon.
        if (QFile(g.resource).size() == 0) {
            EXPECT_TRUE(g.button->icon().isNull());  // placeholder glyphs: no icon, no harm
            continue;
        }
        ASSERT_FALSE(g.button->icon().isNull());
        QImage image = g.button->icon().pixmap(g.button->iconSize()).toImage();
        ASSERT_EQ(image.size(), QSize(g.size, g.size));
        // Row size - 1 is the bottom one, as QImage counts rows from the top: for a glyph of 15
        // the pixel is (0, 14).
        EXPECT_EQ(qAlpha(image.pixel(0, g.size - 1)), 0);
        EXPECT_EQ(qAlpha(image.pixel(g.size / 2, g.size / 2)), 255);  // the motif sits in the middle
    }
    // Comes after the loop because skipping leaves the test at once; a real glyph next to a
    // placeholder is still checked first.
    if (QFile(glyphs[0].resource).size() == 0 || QFile(glyphs[1].resource).size() == 0)
        GTEST_SKIP() << "the built-in glyphs are still placeholders";
}

TEST(LoadGlyph, KeysOutTheLowerLeftColourOfAn8BitBmp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage source(4, 4, QImage::Format_Indexed8);
    // Index 0 is white, 1 is red and 2 is black. fill and setPixel below take these indexes, not
    // colours.
    source.setColorTable({qRgb(255, 255, 255), qRgb(200, 0, 0), qRgb(0, 0, 0)});
    source.fill(1);
    source.setPixel(0, 3, 0);  // lower left: the key colour
    source.setPixel(3, 0, 0);  // the same colour elsewhere goes too
    // A third colour in the picture, to show that what is neither key nor background is kept as
    // well.
    source.setPixel(2, 2, 2);
    QString path = dir.filePath("glyph.bmp");
    ASSERT_TRUE(source.save(path, "BMP"));

    QIcon icon = LoadGlyph(path);
    ASSERT_FALSE(icon.isNull());
    QImage image = icon.pixmap(QSize(4, 4)).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // The two white pixels, (0, 3) and (3, 0), must be transparent; the other 14 must be
            // opaque.
            bool key = (x == 0 && y == 3) || (x == 3 && y == 0);
            EXPECT_EQ(qAlpha(image.pixel(x, y)), key ? 0 : 255) << x << ',' << y;
        }
    // qRgb sets alpha to 255, so this compares opacity together with colour.
    EXPECT_EQ(image.pixel(2, 2), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(1, 1), qRgb(200, 0, 0));
}

TEST(LoadGlyph, BadFilesGiveNoIcon)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray bmp;
    {
        // The inner block destroys the buffer before the bytes are used below.
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "BMP");
    }
    // Writes the bytes and returns the path, so that it can be called inside the list. The file is
    // closed and flushed when the lambda returns, before LoadGlyph opens it.
    auto write = [&](const char* name, const QByteArray& bytes) {
        QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    // PNG data under a .bmp name, so the refusal has to come from the content and not from the
    // file name.
    QString pngPath = dir.filePath("picture.png.bmp");
    ASSERT_TRUE(picture.save(pngPath, "PNG"));

    // A BMP starts with a 14-byte file header and here a 40-byte information header, 54 bytes in
    // all. Cutting at 30 therefore breaks the second header, while cutting at 54 leaves both
    // headers whole but no pixels.
    const QString bad[] = {
        dir.filePath("missing.bmp"),
        write("empty.bmp", {}),
        write("truncated.bmp", bmp.left(30)),
        write("header-only.bmp", bmp.left(54)),
        pngPath,  // a glyph is read as a BMP only
    };
    for (const QString& path : bad)
        EXPECT_TRUE(LoadGlyph(path).isNull()) << path.toStdString();
}
