// Program entry: the application, the main window, the hidden setup dialog, the loop.
#include "app/DisplayCheck.h"
#include "app/Exception.h"
#include "app/TApplication.h"
#include "morvath/Config.h"
#include "morvath/Main.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>

#include <cstdio>
#include <memory>

namespace {

// Made at start-up and never shown or read: it enumerates the drivers before the loop runs.
std::unique_ptr<TConfigForm> ConfigForm;

// The runtime's last resort for an error before the message loop: its own box, then exit 1.
int ApplicationError(const Exception& e)
{
    QString text = QString::fromStdString(e.Message());
    QString message = QStringLiteral("Exception %1 in module %2 at %3.\n%4%5")
                          .arg(QString::fromLatin1(e.ClassName()), QStringLiteral("morvath"),
                               QStringLiteral("0x0"), text, text.endsWith('.') ? QString() : QStringLiteral("."));
    QMessageBox::critical(nullptr, QStringLiteral("Application Error"), message);
    return 1;
}

// The desktop entry's id: the desktop matches the window to its menu entry by it (the app id on
// Wayland, WM_CLASS's class on X11, which is the application's name) and finds its icon under it.
constexpr const char* AppId = MORVATH_APP_ID;

// The icon of the desktop entry: the theme's, when the program is installed where the desktop
// looks; otherwise the hicolor folders of the tree it was installed into (under a DESTDIR) or the
// icons the build tree's assetgen drew, both found from the program's own folder.
QIcon ProgramIcon()
{
    const QString id = QString::fromLatin1(AppId);
    QIcon icon = QIcon::fromTheme(id);
    if (!icon.availableSizes().isEmpty())
        return icon;
    const QDir here(QCoreApplication::applicationDirPath());
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        for (const QString& path :
             {here.filePath(QStringLiteral("../../../share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(id)),
              here.filePath(QStringLiteral("../../icons/icon-%1.png").arg(size))})
            if (QFile::exists(path)) {
                icon.addFile(path, QSize(size, size));
                break;
            }
    }
    return icon;
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto error = DisplayOpenError(argc, argv)) {
        std::fprintf(stderr, "morvath: %s\n", error->c_str());
        return 1;
    }
    Application().Initialize(argc, argv);
    Application().Title = QStringLiteral("Morvath FX study");
    QCoreApplication::setApplicationName(QString::fromLatin1(AppId));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(AppId));
    QGuiApplication::setWindowIcon(ProgramIcon());

    std::unique_ptr<TForm1> form = Application().CreateForm<TForm1>();
    try {
        ConfigForm = std::make_unique<TConfigForm>(nullptr);
    } catch (const Exception& e) {
        return ApplicationError(e);
    }

    Application().Run();

    // The windows and their components go first; then the scene globals are released.
    ConfigForm.reset();
    form.reset();
    ReleaseSceneGlobals();
    Application().Finish();
    return 0;
}
