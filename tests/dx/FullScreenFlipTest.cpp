// Full screen with bars around the frame: a flip repaints the frame, not the bars, which are
// painted once when the area is shown (Qt's offscreen window keeps its image between paints).
#include "DisplayFixture.h"

#include "app/Clock.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QScreen>

namespace {

class PaintRegions : public QObject {
public:
    std::vector<QRegion> seen;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            seen.push_back(static_cast<QPaintEvent*>(e)->region());
        return false;
    }
};

class FullScreenFlipTest : public DisplayFixture {};

TEST_F(FullScreenFlipTest, AFlipRepaintsTheFrameAndLeavesTheBars)
{
    MakeDisplay([] {
        GlesDeviceOptions o;
        o.tryDevicePlatform = o.trySurfacelessPlatform = false;
        return o;
    });
    const QSize screen = QGuiApplication::primaryScreen()->size();
    if (screen.width() * 3 == screen.height() * 4)
        GTEST_SKIP() << "a 4:3 screen leaves no bars around a 640 x 480 frame";
    Clock::UseSimulated(0);
    Application().SetActiveOverride(true);
    draw->SetOptions(kStored.Set(doFullScreen, true).Set(doHardware, false));
    draw->Display.SetWidth(640);
    draw->Display.SetHeight(480);
    draw->Display.SetBitCount(32);
    ShowAndSettle();
    ASSERT_TRUE(draw->Initialized()) << (boxes.empty() ? "" : boxes.back().toStdString());
    const QRect frame = TDXDraw::FitRect({640, 480}, draw->size());
    ASSERT_NE(frame, draw->rect());

    PaintRegions paints;
    draw->installEventFilter(&paints);
    for (int i = 0; i < 3; ++i) {
        draw->Flip();
        QCoreApplication::processEvents();
    }
    draw->removeEventFilter(&paints);
    Application().SetActiveOverride(std::nullopt);
    Clock::UseReal();
    ASSERT_GE(paints.seen.size(), 2u);
    // The first flip after showing may paint everything; the later ones the frame alone.
    EXPECT_EQ(paints.seen.back(), QRegion(frame)) << "the bars are filled again on every flip";
}

} // namespace
