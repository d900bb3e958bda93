// The real program started where its display cannot be opened.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace {

// A display number with no server: neither its socket nor its lock file exists.
QString UnusedDisplay()
{
    for (int n = 99; n < 199; ++n)
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
            !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    return {};
}

} // namespace

TEST(DeadDisplayTest, OneLineNamesTheDisplayAndTheProgramExitsWithStatus1)
{
    const QString display = UnusedDisplay();
    ASSERT_FALSE(display.isEmpty());
    // Qt's own choice of platform, and X11 asked for by name.
    for (const char* platform : {"", "xcb"}) {
        SCOPED_TRACE(platform);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("DISPLAY"), display);
        if (*platform)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(MORVATH_BINARY_DIR "/src/morvath/morvath"), {});
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);  // no abort
        EXPECT_EQ(program.exitCode(), 1);
        const QStringList lines = QString::fromLocal8Bit(program.readAllStandardError()).trimmed().split('\n');
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].contains('"' + display + '"')) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("morvath-frames"))) << lines[0].toStdString();
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    }
}
