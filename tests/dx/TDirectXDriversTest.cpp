/*
 * Checks the driver list built from Qt's screens, the display modes derived from a screen size and
 * the GUID derived from a screen name. The single-process tests take whatever screens the test run
 * has, so they compare against what QGuiApplication reports. The multi-screen test starts this
 * same program again as a child on three offscreen screens and judges it by its exit status and
 * output. Expected mode lists come from a shared helper and are compared as whole vectors, so
 * order and depth count as much as size.
 */
#include "dx/TDirectXDrivers.h"
#include "support/QtEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

MORVATH_QT_TEST_ENVIRONMENT;

namespace {



// Every size at 8, 16, 24 and 32 bits, in order.
std::vector<TDisplayMode> AtEveryDepth(std::initializer_list<QSize> sizes)
{
    // Depth varies fastest: {640, 480} yields 640x480 at 8, 16, 24 and 32 bits before the next
    // size starts. An empty list of sizes yields no modes.
    std::vector<TDisplayMode> modes;
    for (QSize size : sizes)
        for (int bits : {8, 16, 24, 32})
            modes.push_back({size.width(), size.height(), bits});
    return modes;
}

}  // namespace

// Found by argument-dependent lookup, so it lives beside TDisplayMode; static keeps it to this file.
static void PrintTo(const TDisplayMode& mode, std::ostream* os)
{
    *os << mode.Width << 'x' << mode.Height << 'x' << mode.BitCount;
}

TEST(DriverList, PrimaryDisplayDriverComesFirstWithoutGuid)
{
    const TDirectXDrivers& list = DriverList();
    // Fatal on failure, because list[0] below needs an entry.
    ASSERT_GE(list.Count(), 1u);
    const TDirectXDriver& primary = list[0];
    EXPECT_FALSE(primary.GUID().has_value());
    EXPECT_EQ(primary.Description(), "Primary Display Driver");
    EXPECT_EQ(primary.DriverName(), "display");
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(primary.Screen(), QGuiApplication::primaryScreen());
    EXPECT_EQ(primary.DisplayModes(), ListedDisplayModes(QGuiApplication::primaryScreen()->size()));
    // An absent GUID looks up the primary entry, and the pointer must be to the list's own
    // element, not to a copy.
    EXPECT_EQ(list.Find(std::nullopt), &primary);
}

TEST(DriverList, IsEnumeratedOnceAndKeptForTheRun)
{
    const TDirectXDrivers& first = DriverList();
    const TDirectXDriver* firstEntry = &first[0];
    const TDirectXDrivers& second = DriverList();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(&second[0], firstEntry);  // entries stay put: the setup dialog's items point at them
    EXPECT_EQ(first.Count(), static_cast<std::size_t>(QGuiApplication::screens().size()));
}

// Run in a child process of this program on three offscreen screens of its own.
TEST(DriverList, ListsEveryFurtherScreenWithItsOwnGuidAndModes)
{
    // The variable is set only for the child, which makes the checks in this branch and returns.
    // Without that return the child would go on to start a child of its own.
    if (qEnvironmentVariableIsSet("MORVATH_THREE_SCREENS")) {
        ASSERT_EQ(QGuiApplication::screens().size(), 3);
        QScreen* side = QGuiApplication::screens()[1];
        QScreen* small = QGuiApplication::screens()[2];

        const TDirectXDrivers& list = DriverList();
        ASSERT_EQ(list.Count(), 3u);
        EXPECT_FALSE(list[0].GUID().has_value());
        // The first screen is 1024x768, already a standard size, so it adds no further mode.
        EXPECT_EQ(list[0].DisplayModes(), AtEveryDepth({{640, 480}, {800, 600}, {1024, 768}}));

        EXPECT_EQ(list[1].GUID(), ScreenDriverGuid("Side"));
        EXPECT_EQ(list[1].Description(), "Side");
        EXPECT_EQ(list[1].DriverName(), "Side");
        EXPECT_EQ(list[1].Screen(), side);
        EXPECT_EQ(list[1].DisplayModes(), AtEveryDepth({{640, 480}, {800, 600}, {1024, 768}, {1920, 1080}}));

        EXPECT_EQ(list[2].GUID(), ScreenDriverGuid("Small"));
        EXPECT_EQ(list[2].Screen(), small);
        // No standard size fits into 320x240, which leaves just the screen's own.
        EXPECT_EQ(list[2].DisplayModes(), AtEveryDepth({{320, 240}}));

        EXPECT_EQ(list.Find(list[2].GUID()), &list[2]);
        // An unknown GUID gives null and does not fall back to the primary entry.
        EXPECT_EQ(list.Find(ScreenDriverGuid("Gone")), nullptr);

        // A second enumeration of unchanged screens gives the same GUIDs.
        TDirectXDrivers again = TDirectXDrivers::Enumerate();
        ASSERT_EQ(again.Count(), 3u);
        EXPECT_EQ(again[1].GUID(), list[1].GUID());
        EXPECT_EQ(again[2].GUID(), list[2].GUID());
        return;
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString config = dir.filePath("screens.json");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"screens": [
        {"name": "Main", "x": 0, "y": 0, "width": 1024, "height": 768},
        {"name": "Side", "x": 1024, "y": 0, "width": 1920, "height": 1080},
        {"name": "Small", "x": 2944, "y": 0, "width": 320, "height": 240}]})");
    // Closing flushes the buffered text, so the child finds the complete file.
    file.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    env.insert("MORVATH_THREE_SCREENS", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter is built from the running test's own names, so the child runs this one test and a
    // rename needs no change here.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    child.start(QCoreApplication::applicationFilePath(),
                {QString("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
    ASSERT_TRUE(child.waitForFinished(-1));
    QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Exit code 0 alone would also fit a child whose test was skipped; this line shows that it ran
    // and passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(ListedDisplayModes, StandardSizesThatFitPlusTheScreensOwn)
{
    struct Case {
        QSize screen;
        std::vector<TDisplayMode> listed;
    };
    // A screen's own size comes last, and only if it is not listed already: 800x800 holds 640x480
    // and 800x600, then adds itself. An empty screen lists nothing.
    const Case cases[] = {
        {{800, 600}, AtEveryDepth({{640, 480}, {800, 600}})},  // its own size is a standard one
        {{800, 800}, AtEveryDepth({{640, 480}, {800, 600}, {800, 800}})},
        {{1024, 600}, AtEveryDepth({{640, 480}, {800, 600}, {1024, 600}})},  // 1024x768 too high
        {{1920, 1080}, AtEveryDepth({{640, 480}, {800, 600}, {1024, 768}, {1920, 1080}})},
        {{320, 240}, AtEveryDepth({{320, 240}})},
        {{0, 0}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ListedDisplayModes(c.screen), c.listed) << c.screen.width() << 'x' << c.screen.height();
}

TEST(ScreenDriverGuid, SameNameSameGuidOtherwiseDistinct)
{
    EXPECT_EQ(ScreenDriverGuid("HDMI-1"), ScreenDriverGuid("HDMI-1"));
    EXPECT_NE(ScreenDriverGuid("HDMI-1"), ScreenDriverGuid("HDMI-2"));
    EXPECT_NE(ScreenDriverGuid("HDMI-1"), ScreenDriverGuid("HDMI-1", 1));  // two screens of one name
    EXPECT_NE(ScreenDriverGuid(""), ScreenDriverGuid("", 1));
}
