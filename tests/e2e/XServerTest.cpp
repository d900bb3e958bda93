// The real program on a private X server of its own, read with the X tools a desktop uses.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

namespace {

// Xvfb on a display number it picks itself (so parallel runs never share one); stopped with
// the object.
class XServer {
public:
    XServer()
    {
        // With -displayfd the server writes its number once it accepts clients.
        server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                               QStringLiteral("-screen"), QStringLiteral("0"),
                                               QStringLiteral("1024x768x24")});
        QByteArray number;
        while (!number.contains('\n') && server_.waitForReadyRead(20000))
            number += server_.readAllStandardOutput();
        if (number.trimmed().isEmpty())
            return;
        display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~XServer()
    {
        server_.terminate();
        server_.waitForFinished(5000);
    }
    bool Up() const { return !display_.isEmpty(); }
    const QString& Display() const { return display_; }

    // Runs an X tool on this server; its standard output.
    QString Run(const QString& tool, const QStringList& args, int waitMs = 20000) const
    {
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start(tool, args);
        if (!p.waitForFinished(waitMs)) {
            p.kill();
            p.waitForFinished();
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    }
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

private:
    QString display_;
    QProcess server_;
};

} // namespace

// The dialog asks for a caption and a border only, in both fields of the Motif hints that window
// managers read; leaving it with Escape ends the program at once, with no box.
TEST(XServerTest, SetupDialogAsksForACaptionOnlyAndEscapeEndsTheProgram)
{
    for (const char* tool : {"Xvfb", "xprop", "xdotool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    XServer x;
    ASSERT_TRUE(x.Up()) << x.Display().toStdString();

    QProcess program;
    program.setProcessEnvironment(x.Environment());
    program.setWorkingDirectory(QStringLiteral(MORVATH_ASSET_DIR));
    program.start(QStringLiteral(MORVATH_BINARY_DIR "/src/morvath/morvath"), {});
    ASSERT_TRUE(program.waitForStarted());

    const QString dialog =
        x.Run(QStringLiteral("xdotool"), {"search", "--sync", "--name", "Video Device Setup"}).section('\n', 0, 0);
    ASSERT_FALSE(dialog.isEmpty()) << program.readAllStandardError().toStdString();
    // flags: functions and decorations; functions: move; decorations: border and title.
    EXPECT_EQ(x.Run(QStringLiteral("xprop"), {"-id", dialog, "_MOTIF_WM_HINTS"}).toStdString(),
              "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x4, 0xa, 0x0, 0x0");

    x.Run(QStringLiteral("xdotool"), {"windowfocus", "--sync", dialog});
    x.Run(QStringLiteral("xdotool"), {"key", "Escape"});
    // Bounded: a program that stops in an information box instead of ending fails here.
    const bool ended = program.waitForFinished(15000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}
