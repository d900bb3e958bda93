#include "morvath/Config.h"

#include "ui_Config.h"

#include "app/TApplication.h"
#include "app/WindowDecorations.h"
#include "dx/TDirectXDrivers.h"

#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTimer>

#include <cstddef>
#include <utility>

// The glyphs live in a static library, whose resource initialiser the linker would drop.
static void InitGlyphResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(glyphs);
        return true;
    }();
    (void)done;
}

QIcon LoadGlyph(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&file, "bmp");
    reader.setAutoDetectImageFormat(false);  // a glyph is a BMP or nothing
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = image.pixel(0, image.height() - 1) & RGB_MASK;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & RGB_MASK) == key)
                line[x] = 0;
    }
    return QIcon(QPixmap::fromImage(image));
}

TConfigForm::TConfigForm(QWidget* owner) : QDialog(owner)
{
    Ui::ConfigForm ui;
    ui.setupUi(this);
    DriverBox = ui.DriverBox;
    Label1 = ui.Label1;
    Label2 = ui.Label2;
    DisplayModeBox = ui.DisplayModeBox;
    HardwareCheckBox = ui.HardwareCheckBox;
    RGBCheckBox = ui.RGBCheckBox;
    MonoCheckBox = ui.MonoCheckBox;
    FullScreenButton = ui.FullScreenButton;
    Bevel1 = ui.Bevel1;
    SpeedButton1 = ui.SpeedButton1;
    SpeedButton2 = ui.SpeedButton2;

    // A fixed dialog frame with a caption only: no system menu, close box or resizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(289, 164);
    // The layout is in pixels at 96 dpi, so the font is too (uic's font element has points only).
    // The application maps "MS Sans Serif" to narrow faces, as the stored captions were measured in one.
    QFont font("MS Sans Serif");
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    setFont(font);
    // Centred on the desktop rather than over the owner.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());

    // Plain list rows, as low as the font allows (the stored item height is 13), instead of
    // the style's menu-like popup rows.
    for (QComboBox* box : {DriverBox, DisplayModeBox})
        box->setItemDelegate(new QStyledItemDelegate(box));

    InitGlyphResources();
    SpeedButton1->setIcon(LoadGlyph(":/glyphs/CloseGlyph.bmp"));
    SpeedButton2->setIcon(LoadGlyph(":/glyphs/OkayGlyph.bmp"));

    // Only the user's change of row ticks FullScreen. A pick reports the change of row, then
    // activated, in one go; choosing the current row again reports only activated, and a
    // selection from code only the change, which is forgotten once control is back in the loop.
    connect(DisplayModeBox, &QComboBox::currentIndexChanged, this, [this] {
        rowChanged_ = true;
        QMetaObject::invokeMethod(this, [this] { rowChanged_ = false; }, Qt::QueuedConnection);
    });
    connect(DisplayModeBox, &QComboBox::activated, this, [this] {
        if (std::exchange(rowChanged_, false))
            Guard([this] { DisplayModeBoxClick(DisplayModeBox); });
    });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { Guard([this] { SpeedButton2Click(SpeedButton2); }); });
    // Close needs an action of its own: a Close button that does nothing would trap the user.
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { Guard([this] { Button2Click(SpeedButton1); }); });

    if (QWidget* owner = parentWidget())
        owner->window()->installEventFilter(this);

    // Not guarded: a driver list that cannot be enumerated makes the creation fail.
    FormCreate(this);
}

void TConfigForm::showEvent(QShowEvent* event)
{
    // The window exists now and is not yet mapped: the window manager reads the frame it asks for.
    RequestCaptionOnlyFrame(this);
    QDialog::showEvent(event);
}

void TConfigForm::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        QTimer::singleShot(0, this, [this] { KeepReachable(); });
    QDialog::changeEvent(event);
}

bool TConfigForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange && isVisible() && static_cast<QWidget*>(watched)->isMinimized())
        QTimer::singleShot(0, this, [this] { KeepReachable(); });
    return QDialog::eventFilter(watched, event);
}

void TConfigForm::KeepReachable()
{
    if (!isVisible() && !isMinimized())
        return;
    if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr; owner && owner->isMinimized())
        owner->showNormal();
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void TConfigForm::FormCreate(QObject* /*Sender*/)
{
    for (const TDirectXDriver& driver : DriverList())
        DriverBox->addItem(driver.Description(), QVariant::fromValue(&driver));
    DriverBox->setCurrentIndex(0);

    for (std::size_t i = 0; i < DisplayModes.size(); ++i) {
        const TDisplayMode& mode = DisplayModes[i];
        DisplayModeBox->addItem(QString::asprintf("%dx%d %dbit", mode.Width, mode.Height, mode.BitCount),
                                static_cast<int>(i));
    }
    DisplayModeBox->setCurrentIndex(DisplayModeBox->findText("640x480 16bit"));
}

void TConfigForm::Button2Click(QObject* /*Sender*/)
{
    close();
}

void TConfigForm::DisplayModeBoxClick(QObject* /*Sender*/)
{
    FullScreenButton->setChecked(true);
}

void TConfigForm::SpeedButton2Click(QObject* /*Sender*/)
{
    Tag = 1;
    close();
}
