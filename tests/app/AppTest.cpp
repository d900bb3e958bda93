#include "app/Clock.h"
#include "app/Exception.h"
#include "app/TApplication.h"
#include "app/TTimer.h"
#include "support/QtEnvironment.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

MORVATH_QT_TEST_ENVIRONMENT;

namespace {

struct Box {
    QString caption, text;
    TMsgIcon icon;
};

// Records message boxes instead of showing them.
class AppTest : public ::testing::Test {
protected:
    std::vector<Box> boxes;
    void SetUp() override
    {
        Application().Title = QStringLiteral("Morvath FX study");
        Application().MessageBoxHook = [this](const QString& c, const QString& t, TMsgIcon i) {
            boxes.push_back({c, t, i});
        };
    }
    void TearDown() override
    {
        Application().MessageBoxHook = nullptr;
        Clock::UseReal();
    }
};

} // namespace

TEST_F(AppTest, ErrorBoxAppendsAFullStopAfterCharactersSortingAfterIt)
{
    struct Case {
        const char* message;
        const char* shown;
    };
    const Case cases[] = {
        {"Surface cannot be made", "Surface cannot be made."},
        {"Display mode cannot be changed (1024x768 32bit)", "Display mode cannot be changed (1024x768 32bit)"},
        {"Already ends.", "Already ends."},
        {"Ends with a digit 3", "Ends with a digit 3."},
        {"Question?", "Question?."},  // '?' sorts after '.'
        {"Bang!", "Bang!"},
        {"Slash/", "Slash/."},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TApplication::ErrorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
}

TEST_F(AppTest, GuardShowsExceptionsInTheErrorBoxAndAbortSilently)
{
    Guard([] { throw Exception("3D device not found"); });
    Guard([] { throw EAbort(); });
    Guard([] { throw std::runtime_error("plain"); });
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Morvath FX study");
    EXPECT_EQ(boxes[0].text, "3D device not found.");
    EXPECT_EQ(boxes[0].icon, TMsgIcon::Stop);
    EXPECT_EQ(boxes[1].text, "plain.");
}

// While a box is open its nested loop keeps ticking and handlers fail again: no box opens over
// it. The error on screen and one already waiting are not shown twice; every other error is
// shown, in turn, once the open box is closed.
TEST_F(AppTest, ErrorBoxesNeverStackAndOtherErrorsFollowInTurn)
{
    int open = 0, mostOpen = 0;
    Application().MessageBoxHook = [&](const QString& c, const QString& t, TMsgIcon i) {
        boxes.push_back({c, t, i});
        mostOpen = std::max(mostOpen, ++open);
        if (boxes.size() == 1)
            for (const char* again : {"first", "second", "first", "second", "third"})
                Guard([again] { throw Exception(again); });
        else if (boxes.size() == 2)
            Guard([] { throw Exception("first"); });  // no longer on screen: shown again
        --open;
    };
    Guard([] { throw Exception("first"); });
    std::vector<QString> texts;
    for (const Box& b : boxes)
        texts.push_back(b.text);
    EXPECT_EQ(texts, (std::vector<QString>{"first.", "second.", "third.", "first."}));
    EXPECT_EQ(mostOpen, 1);
    for (const Box& b : boxes)
        EXPECT_EQ(b.icon, TMsgIcon::Stop);

    // A fault raising a new message on every tick while the box is open: a bounded number waits.
    boxes.clear();
    int raised = 0;
    Application().MessageBoxHook = [&](const QString& c, const QString& t, TMsgIcon i) {
        boxes.push_back({c, t, i});
        if (boxes.size() == 1)
            for (int tick = 0; tick < 1000; ++tick)
                Guard([&] { throw Exception("tick " + std::to_string(++raised)); });
    };
    Guard([] { throw Exception("tick 0"); });
    EXPECT_EQ(boxes.size(), 1u + TApplication::kMaxWaitingErrors);
    EXPECT_EQ(boxes.back().text, QString("tick %1.").arg(TApplication::kMaxWaitingErrors));
    Guard([] { throw Exception("later"); });  // nothing left over: the next error has its box
    EXPECT_EQ(boxes.size(), 2u + TApplication::kMaxWaitingErrors);
}

TEST_F(AppTest, TimerFiresOnTheSimulatedClockWithoutCatchingUp)
{
    Clock::UseSimulated(0);
    TTimer timer;
    timer.SetEnabled(false);
    timer.SetInterval(100);
    int ticks = 0;
    timer.OnTimer = [&](QObject* sender) {
        EXPECT_EQ(sender, &timer);
        ++ticks;
    };
    Clock::Advance(500);
    EXPECT_EQ(ticks, 0);  // disabled
    timer.SetEnabled(true);
    Clock::Advance(99);
    EXPECT_EQ(ticks, 0);
    Clock::Advance(1);
    EXPECT_EQ(ticks, 1);
    Clock::Advance(1000);  // late: one tick, not ten
    EXPECT_EQ(ticks, 2);
    Clock::Advance(100);
    EXPECT_EQ(ticks, 3);
    timer.OnTimer = [](QObject*) { throw Exception("tick failed"); };
    Clock::Advance(100);
    ASSERT_EQ(boxes.size(), 1u);  // the error reaches the box; the timer keeps running
    EXPECT_TRUE(timer.Enabled());
}

TEST_F(AppTest, IdleHandlersRunOnEveryPassUntilRemoved)
{
    int a = 0, b = 0;
    int idA = Application().AddIdleHandler([&] { ++a; return true; });
    int idB = 0;
    idB = Application().AddIdleHandler([&] {
        ++b;
        Application().RemoveIdleHandler(idB);  // a handler may remove itself
        return true;
    });
    Application().DoIdle();
    Application().DoIdle();
    Application().RemoveIdleHandler(idA);
    Application().DoIdle();
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
}

// What a failed setup does inside the real loop: its error box, then the request to end. The loop
// ends without closing any window, so no close handler (the information box) runs.
TEST_F(AppTest, TerminateEndsRunWithoutClosingAnyWindow)
{
    struct Form : QWidget {
        int closes = 0;
        void closeEvent(QCloseEvent* event) override
        {
            ++closes;
            QWidget::closeEvent(event);
        }
    };
    auto form = std::make_unique<Form>();
    Application().SetMainForm(form.get());
    ASSERT_EQ(Application().MainForm(), form.get());
    QTimer::singleShot(0, [] {
        Guard([] { throw Exception("DDraw.dll not loaded"); });
        Application().Terminate();
    });
    // Only a guard against a loop that never ends; nothing is measured.
    bool stuck = false;
    QTimer::singleShot(20000, [&] {
        stuck = true;
        QCoreApplication::exit(1);
    });
    Application().Run();
    EXPECT_FALSE(stuck);
    EXPECT_EQ(form->closes, 0);
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "DDraw.dll not loaded.");
    EXPECT_FALSE(Application().Terminated());  // served: a later Run starts afresh
}

TEST(FormatTest, FillsPlaceholders)
{
    EXPECT_EQ(Format("%s cannot be made", "Surface"), "Surface cannot be made");
    EXPECT_EQ(Format("Display mode cannot be changed (%dx%d %dbit)", 1024, 768, 32),
              "Display mode cannot be changed (1024x768 32bit)");
    EXPECT_EQ(Format("Cannot open file %s", "3.bmp"), "Cannot open file 3.bmp");
}
