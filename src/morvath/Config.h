// The "Video Device Setup" dialog, in which the user picks driver, display mode and device
// options before the display exists, and the table of display modes it offers.
#pragma once

#include "dx/TDXDraw.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QToolButton>

#include <array>

// The modes the dialog offers, in list order: a DisplayModeBox position is an index into it.
inline constexpr std::array<TDisplayMode, 12> DisplayModes{{
    {640, 480, 8},  {640, 480, 16},  {640, 480, 24},  {640, 480, 32},
    {800, 600, 8},  {800, 600, 16},  {800, 600, 24},  {800, 600, 32},
    {1024, 768, 8}, {1024, 768, 16}, {1024, 768, 24}, {1024, 768, 32},
}};

// Built from Config.ui; creation fills both lists and leaves the dialog hidden. The caller shows it
// with exec(), reads Tag and the controls back, and frees it.
class TConfigForm : public QDialog {
    Q_OBJECT
public:
    explicit TConfigForm(QWidget* owner = nullptr);

    // The dialog's controls, owned by it. DriverBox items carry their entry of DriverList() as a
    // const TDirectXDriver*; DisplayModeBox items carry their DisplayModes row index.
    QComboBox* DriverBox = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* DisplayModeBox = nullptr;
    QCheckBox* HardwareCheckBox = nullptr;
    QCheckBox* RGBCheckBox = nullptr;
    QCheckBox* MonoCheckBox = nullptr;
    QCheckBox* FullScreenButton = nullptr;
    QFrame* Bevel1 = nullptr;
    QToolButton* SpeedButton1 = nullptr;  // Close
    QToolButton* SpeedButton2 = nullptr;  // Okay

    // 1 once the user confirmed with Okay; every other way out leaves it 0.
    int Tag = 0;

    void FormCreate(QObject* Sender);
    void Button2Click(QObject* Sender);
    void DisplayModeBoxClick(QObject* Sender);
    void SpeedButton2Click(QObject* Sender);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The dialog is modal over its owner: neither may stay minimised while it is shown, or the
    // user would be left with nothing to click.
    void KeepReachable();

    bool rowChanged_ = false;
};

// A speed button glyph from a BMP file or resource, its lower-left pixel's colour transparent.
// A missing or unreadable file gives a null icon, so the button simply shows none.
QIcon LoadGlyph(const QString& fileName);
