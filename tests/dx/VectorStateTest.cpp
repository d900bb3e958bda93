// Qt's wide-vector fills return with the upper halves of the 256-bit registers in use, which
// slows every later 128-bit vector instruction (the engine's geometry) several times over. A
// frame tick starts with them cleared, whatever the event loop ran before it.
#include "app/Clock.h"
#include "app/TApplication.h"
#include "dx/TDXTimer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define MORVATH_TEST_XINUSE 1
#endif

namespace {

#if MORVATH_TEST_XINUSE
// Whether the processor reports which register states are in use (XGETBV with ECX = 1).
bool CanAskWhatIsInUse()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(1, 0, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX))
        return false;
    return __get_cpuid_count(0xd, 1, &a, &b, &c, &d) && (a & (1u << 2));
}

// Bit 2 of XINUSE: the upper halves of the 256-bit registers are not in their cleared state.
bool UpperHalvesInUse()
{
    unsigned lo = 0, hi = 0;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1));
    return (lo & 4u) != 0;
}

// What the paint does before a tick: Qt fills (its AVX2 fill on processors that have it).
void PaintLikeTheWindow()
{
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(0xff102030u);
    QPainter p(&image);
    p.fillRect(QRect(10, 10, 700, 500), QColor(200, 100, 50));
}
#endif

TEST(VectorState, ATickStartsWithTheUpperVectorHalvesCleared)
{
#if MORVATH_TEST_XINUSE
    if (!CanAskWhatIsInUse())
        GTEST_SKIP() << "the processor does not say which register states are in use";
    PaintLikeTheWindow();
    if (!UpperHalvesInUse())
        GTEST_SKIP() << "Qt's fills leave no upper halves in use here";
    Clock::UseSimulated(0);
    Application().SetActiveOverride(true);
    TDXTimer timer(nullptr);
    bool ticked = false, dirty = true;
    timer.OnTimer = [&](QObject*, int) {
        ticked = true;
        dirty = UpperHalvesInUse();
    };
    timer.SetEnabled(true);
    PaintLikeTheWindow();
    Clock::Advance(16);
    timer.Tick();
    Application().SetActiveOverride(std::nullopt);
    Clock::UseReal();
    ASSERT_TRUE(ticked);
    EXPECT_FALSE(dirty) << "the handler runs with the upper halves in use: its 128-bit code pays for it";
#else
    GTEST_SKIP() << "x86-64 only";
#endif
}

} // namespace
