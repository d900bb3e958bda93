// The real program tells a Wayland compositor which desktop entry it is.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

// Every window's app id is the desktop entry's id: the compositor and the desktop find the
// entry's name and icon by it. Seen in the client's own protocol log (WAYLAND_DEBUG).
TEST(DesktopEntryTest, WaylandWindowsCarryTheEntrysAppId)
{
    if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
        GTEST_SKIP() << "weston is not installed";
    QTemporaryDir runtime;  // made 0700, as a session's runtime folder is
    ASSERT_TRUE(runtime.isValid());
    const QString socket = QStringLiteral("wayland-entry-test");

    QProcessEnvironment host = QProcessEnvironment::systemEnvironment();
    host.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess weston;
    weston.setProcessEnvironment(host);
    weston.start(QStringLiteral("weston"), {QStringLiteral("--backend=headless-backend.so"), "--socket=" + socket,
                                            QStringLiteral("--idle-time=0")});
    ASSERT_TRUE(weston.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(QDir(runtime.path()).filePath(socket)) && clock.elapsed() < 20000)
        QThread::msleep(50);
    ASSERT_TRUE(QFile::exists(QDir(runtime.path()).filePath(socket))) << weston.readAllStandardError().toStdString();

    // A Wayland-only session: no X display at all.
    QProcessEnvironment env = host;
    for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_SOCKET"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QStringLiteral(MORVATH_ASSET_DIR));
    program.start(QStringLiteral(MORVATH_BINARY_DIR "/src/morvath/morvath"), {});
    ASSERT_TRUE(program.waitForStarted());

    // The main window is made first, then the setup dialog over it.
    QString log;
    clock.restart();
    while (!log.contains(QStringLiteral(".set_title(\"Video Device Setup\")")) && clock.elapsed() < 30000 &&
           program.state() != QProcess::NotRunning) {
        program.waitForReadyRead(200);
        log += QString::fromLocal8Bit(program.readAllStandardError());
    }
    program.kill();
    program.waitForFinished();
    weston.terminate();
    weston.waitForFinished(5000);

    static const QRegularExpression appId(QStringLiteral("xdg_toplevel@\\d+\\.set_app_id\\(\"([^\"]*)\"\\)"));
    static const QRegularExpression title(QStringLiteral("xdg_toplevel@\\d+\\.set_title\\(\"([^\"]*)\"\\)"));
    QStringList ids, titles;
    for (const QRegularExpressionMatch& m : appId.globalMatch(log))
        ids << m.captured(1);
    for (const QRegularExpressionMatch& m : title.globalMatch(log))
        titles << m.captured(1);
    ASSERT_TRUE(titles.contains(QStringLiteral("Video Device Setup"))) << log.right(2000).toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("Morvath FX study Test #4")));
    ASSERT_GE(ids.size(), 2) << ids.join(' ').toStdString();
    for (const QString& id : ids)
        EXPECT_EQ(id.toStdString(), "example.morvath.fxstudy");
}
