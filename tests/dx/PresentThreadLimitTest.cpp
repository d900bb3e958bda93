// A paint and a frame where no thread can be created: the display draws on the GUI thread alone
// (the worker pool has none), and nothing is thrown out of the paint.
#include "support/QtEnvironment.h"
#include "support/ThreadLimit.h"

#include "app/TApplication.h"
#include "dx/TDXDraw.h"
#include "dx/TDirectDrawSurface.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <random>

MORVATH_QT_TEST_ENVIRONMENT;

namespace {

// A square of side 4 facing the camera, corners clockwise on screen.
MeshData Square()
{
    MeshData d;
    d.positions = {{-2, -2, 0}, {-2, 2, 0}, {2, 2, 0}, {2, -2, 0}};
    MeshFace f;
    f.cornerCount = 4;
    f.color = 0xff40c080;
    d.faces.push_back(f);
    d.cornerPositions = {0, 1, 2, 3};
    return d;
}

// In the child: a display large enough that both the frame's clear and the paint are split into
// bands for the pool, then a frame and a paint under the limit.
TEST(PresentThreadLimitChild, FrameAndPaintOnTheGuiThreadAlone)
{
    const char* limit = threadlimit::Limit();
    if (!limit)
        GTEST_SKIP() << "run by PresentThreadLimitTest.WithoutThreadsFramesAndPaintsStillDraw";
    auto form = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(form.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* draw = new TDXDraw(form.get());
    layout->addWidget(draw);
    form->resize(1600, 1000);
    draw->SetOptions({doAllowReboot, doCenter, doFlip, do3D, doRetainedMode, doZBuffer, doRGB, doDither});
    Application().SetActiveOverride(true);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(draw->Initialized());
    ASSERT_GE(std::int64_t(draw->Surface->Width()) * draw->Surface->Height(), 1280 * 720);

    // Something to draw, so that the frame's tiles are handed out.
    Ref<IDirect3DRMMeshBuilder> mesh;
    draw->D3DRM->CreateMeshBuilder(mesh);
    mesh->SetData(Square());
    Ref<IDirect3DRMFrame> frame;
    draw->D3DRM->CreateFrame(draw->Scene.get(), frame);
    frame->SetPosition(draw->Scene.get(), 0, 0, 10);
    frame->AddVisual(mesh);

    threadlimit::Take(limit);
    draw->Render();
    std::mt19937 random(5);
    for (int y = 0; y < draw->Surface->Height(); ++y)
        for (int x = 0; x < draw->Surface->Width(); ++x)
            draw->Surface->SetPixel(x, y, std::uint32_t(random()));
    draw->Flip();
    draw->repaint();
    const QImage shown = draw->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage want = draw->Surface->ToImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), want.size());
    int differences = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            differences += (shown.pixel(x, y) & 0xffffff) != (want.pixel(x, y) & 0xffffff);
    EXPECT_EQ(differences, 0);
    Application().SetActiveOverride(std::nullopt);
}

TEST(PresentThreadLimitTest, WithoutThreadsFramesAndPaintsStillDraw)
{
    // This user may have one process, the child itself, as `prlimit --nproc` sets.
    const int status = threadlimit::RunChild("PresentThreadLimitChild.FrameAndPaintOnTheGuiThreadAlone", "nproc");
    if (status == threadlimit::kNoLimit)
        GTEST_SKIP() << "threads can still be made under the process limit";
    EXPECT_EQ(status, 0);
}

} // namespace
