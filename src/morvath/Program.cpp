// Program entry: the application, the main window, the hidden setup dialog, the loop.
#include "app/DisplayCheck.h"
#include "app/Exception.h"
#include "app/TApplication.h"
#include "morvath/Config.h"
#include "morvath/Main.h"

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

} // namespace

int main(int argc, char** argv)
{
    if (const auto error = DisplayOpenError(argc, argv)) {
        std::fprintf(stderr, "morvath: %s\n", error->c_str());
        return 1;
    }
    Application().Initialize(argc, argv);
    Application().Title = QStringLiteral("Morvath FX study");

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
