#include "morvath/SpaceUtils.h"

#include "app/Clock.h"
#include "app/Exception.h"
#include "app/TTimer.h"
#include "dx/TDXInput.h"
#include "dx/TDirectDraw.h"
#include "morvath/Random.h"

#include "support/PadLayouts.h"
#include "support/QtEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <SDL.h>

#include <cmath>
#include <algorithm>
#include <numbers>
#include <optional>
#include <vector>


void PrintTo(const D3DVECTOR& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ")"; }

MORVATH_QT_TEST_ENVIRONMENT;

namespace {


constexpr double kDegree = std::numbers::pi / 180.0;

D3DVECTOR PositionIn(IDirect3DRMFrame& frame, IDirect3DRMFrame* ref)
{
    D3DVECTOR p;
    frame.GetPosition(ref, &p);
    return p;
}

double Angle(D3DVECTOR a, D3DVECTOR b)
{
    const double c = double(Dot(a, b)) / (double(Length(a)) * double(Length(b)));
    return std::acos(std::clamp(c, -1.0, 1.0));
}

::testing::AssertionResult VecNear(D3DVECTOR v, double x, double y, double z, double tolerance)
{
    if (std::abs(v.x - x) <= tolerance && std::abs(v.y - y) <= tolerance && std::abs(v.z - z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << v.x << ", " << v.y << ", " << v.z << ") is not within "
                                         << tolerance << " of (" << x << ", " << y << ", " << z << ")";
}

#define EXPECT_VEC_NEAR(actual, x, y, z, tolerance) EXPECT_TRUE(VecNear((actual), (x), (y), (z), (tolerance)))

// A display component with the retained-mode objects its initialisation would make: the root
// object, Scene and Camera under it.
class DisplayFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        DXDraw = std::make_unique<TDXDraw>();
        DXDraw->D3DRM = std::make_shared<IDirect3DRM>();
        DXDraw->D3DRM->CreateFrame(nullptr, DXDraw->Scene);
        DXDraw->D3DRM->CreateFrame(DXDraw->Scene.get(), DXDraw->Camera);
    }

    IDirect3DRMFrame* Scene() const { return DXDraw->Scene.get(); }
    IDirect3DRMFrame& Camera() const { return *DXDraw->Camera; }

    std::unique_ptr<TDXDraw> DXDraw;
};

} // namespace

TEST(VecDistanceTest, ExtendedPrecision)
{
    struct Case {
        D3DVECTOR a, b;
        long double expected;
    };
    const Case exact[] = {
        {{0, 0, 0}, {30, 40, 0}, 50.0L},
        {{1, 2, 3}, {1, 2, 3}, 0.0L},
        {{-3, 4, 10}, {0, 0, -2}, 13.0L},
        {{0.1f, 0, 0}, {0, 0, 0}, (long double)0.1f},
    };
    for (const Case& c : exact) {
        EXPECT_EQ(VecDistance(c.a, c.b), c.expected);
        EXPECT_EQ(VecDistance(c.b, c.a), c.expected);
    }
    // The difference 6e38 is beyond a float's range: only wide arithmetic gets this right.
    const long double wide = VecDistance({3e38f, 3e38f, 0}, {-3e38f, -3e38f, 0});
    EXPECT_NEAR(double(wide / (std::sqrt(2.0L) * 2.0L * (long double)3e38f)), 1.0, 1e-15);
}

// ---- The debris field -------------------------------------------------------------------

namespace {

class TrashTest : public DisplayFixture {
protected:
    void SetUp() override
    {
        DisplayFixture::SetUp();
        // Ticks come from the simulated clock; the mesh file is looked up in an empty folder.
        Clock::UseSimulated(0);
        ASSERT_TRUE(folder.isValid());
        oldDir = QDir::currentPath();
        QDir::setCurrent(folder.path());
        ResetRandom();
        field = std::make_unique<TSpaceTrash>();
    }
    void TearDown() override
    {
        field.reset();
        QDir::setCurrent(oldDir);
        Clock::UseReal();
    }

    void Populate(std::uint16_t lastPiece = 40, std::uint16_t depth = 250)
    {
        field->Populate(DXDraw.get(), DXDraw->Camera, lastPiece, depth, 0.001, "trash2.x");
    }
    void Tick() { Clock::Advance(100); }
    D3DVECTOR Piece(std::size_t i) const { return PositionIn(*field->Pieces[i], Scene()); }
    void PlacePiece(std::size_t i, D3DVECTOR p) { field->Pieces[i]->SetPosition(Scene(), p.x, p.y, p.z); }

    // The offsets the next recycled pieces get, read off a copy of the generator's sequence:
    // drawn z, y, x per piece, returned as (x, y, z).
    struct Sequence {
        std::uint32_t seed = RandomSeed();
        D3DVECTOR NextOffsets()
        {
            const D3DVALUE z = D3DVALUE(60 - Next(120));
            const D3DVALUE y = D3DVALUE(60 - Next(120));
            const D3DVALUE x = D3DVALUE(60 - Next(120));
            return {x, y, z};
        }
        int Next(int n)
        {
            seed = seed * 134775813u + 1u;
            return int((std::uint64_t(seed) * std::uint32_t(n)) >> 32);
        }
    };

    QTemporaryDir folder;
    QString oldDir;
    std::unique_ptr<TSpaceTrash> field;
};

} // namespace

TEST_F(TrashTest, ConstructedFieldIsEmptyAndIdle)
{
    ASSERT_TRUE(field->Timer);
    EXPECT_EQ(field->Timer->Interval(), 100u);
    EXPECT_FALSE(field->Timer->Enabled());
    EXPECT_EQ(field->Timer->parent(), nullptr);
    EXPECT_EQ(field->LastPiece, 0);
    EXPECT_EQ(field->DXDraw, nullptr);
    EXPECT_FALSE(field->Camera);
    for (const auto& piece : field->Pieces)
        EXPECT_FALSE(piece);
    Clock::Advance(1000);
    field->Recycle(nullptr);  // even a direct call finds nothing to do
    EXPECT_EQ(RandomDraws(), 0u);
    EXPECT_EQ(Scene()->Children().size(), 1u);
}

TEST_F(TrashTest, PopulateLaysThePiecesAlongDepth)
{
    // The scene construction draws 1600 + 3 numbers before the field is populated.
    for (int i = 0; i < 1603; ++i)
        Random(50);
    Populate();
    EXPECT_EQ(RandomDraws(), 1603u + 123u);
    EXPECT_EQ(field->LastPiece, 40);
    EXPECT_EQ(field->DXDraw, DXDraw.get());
    EXPECT_EQ(field->Camera, DXDraw->Camera);
    EXPECT_TRUE(field->Timer->Enabled());

    for (std::size_t i = 0; i <= 40; ++i) {
        ASSERT_TRUE(field->Pieces[i]);
        EXPECT_EQ(field->Pieces[i]->Parent(), Scene());
        const D3DVECTOR p = Piece(i);
        for (float c : {p.x, p.y}) {
            EXPECT_EQ(c, std::trunc(c)) << i;
            EXPECT_GE(c, -59) << i;
            EXPECT_LE(c, 60) << i;
        }
        EXPECT_EQ(p.z, std::trunc(p.z)) << i;
        EXPECT_GE(p.z, 1 + 10 * float(i)) << i;
        EXPECT_LE(p.z, 250 + 10 * float(i)) << i;
    }
    for (std::size_t i = 41; i < TSpaceTrash::Capacity; ++i)
        EXPECT_FALSE(field->Pieces[i]) << i;

    // Per piece: x, then y, then depth, so every run starts with the same field.
    EXPECT_EQ(Piece(0), (D3DVECTOR{56, -30, 37}));
    EXPECT_EQ(Piece(1), (D3DVECTOR{-54, -51, 255}));
    EXPECT_EQ(Piece(40), (D3DVECTOR{-14, -35, 423}));
}

TEST_F(TrashTest, LightFrameAndOneSharedMesh)
{
    Populate();
    // Scene: the camera, the light frame, then the pieces in order.
    const auto& children = Scene()->Children();
    ASSERT_EQ(children.size(), 1u + 1u + 41u);
    const Ref<IDirect3DRMFrame> lightFrame = children[1];
    ASSERT_EQ(lightFrame->Lights().size(), 1u);
    EXPECT_TRUE(lightFrame->Visuals().empty());
    const Ref<IDirect3DRMLight> light = lightFrame->Lights()[0];
    EXPECT_EQ(light->GetType(), D3DRMLIGHT_DIRECTIONAL);
    EXPECT_EQ(light->Red(), 1.0f);
    EXPECT_EQ(light->Green(), 1.0f);
    EXPECT_EQ(light->Blue(), 1.0f);
    EXPECT_EQ(PositionIn(*lightFrame, Scene()), (D3DVECTOR{0, 0, 0}));
    D3DVECTOR dir, up;
    lightFrame->GetOrientation(Scene(), &dir, &up);
    EXPECT_EQ(dir, (D3DVECTOR{0, 0, 1}));
    EXPECT_EQ(up, (D3DVECTOR{0, 1, 0}));

    ASSERT_EQ(field->Pieces[0]->Visuals().size(), 1u);
    const Ref<IDirect3DRMMeshBuilder> mesh = field->Pieces[0]->Visuals()[0];
    for (std::size_t i = 0; i <= 40; ++i) {
        ASSERT_EQ(field->Pieces[i]->Visuals().size(), 1u);
        EXPECT_EQ(field->Pieces[i]->Visuals()[0], mesh);
        EXPECT_EQ(children[2 + i], field->Pieces[i]);
    }
    EXPECT_EQ(mesh->GetQuality(), D3DRMRENDER_FLAT);
    // No trash2.x here: the pieces show an empty mesh, and the field works all the same.
    EXPECT_TRUE(mesh->IsEmpty());
    // The field keeps neither the mesh nor the light: the pieces and the light frame do (and we).
    EXPECT_EQ(mesh.use_count(), 41 + 1);
    EXPECT_EQ(light.use_count(), 1 + 1);

    DXDraw->Camera->SetPosition(Scene(), 5000, 0, 0);
    Tick();
    EXPECT_EQ(RandomDraws(), 123u + 123u);
}

TEST_F(TrashTest, PiecesSpinAboutTheDiagonal)
{
    Populate(0);
    const D3DVECTOR before = Piece(0);
    Scene()->Move(1.0f);
    EXPECT_EQ(Piece(0), before);
    D3DVECTOR dir, up;
    field->Pieces[0]->GetOrientation(Scene(), &dir, &up);
    // 0.1 rad about (1, 1, 1) / sqrt 3, from (0, 0, 1).
    const double c = std::cos(0.1), s = std::sin(0.1), k = 1 / std::sqrt(3.0);
    EXPECT_VEC_NEAR(dir, k * s + k * k * (1 - c), -k * s + k * k * (1 - c), c + k * k * (1 - c), 1e-6);
}

TEST_F(TrashTest, ExactlyFiftyStaysFartherMoves)
{
    Populate(4, 0);
    const D3DVECTOR stay[] = {{0, 0, 50}, {30, -40, 0}, {0, -50, 0}, {0, 0, 0}};
    const D3DVECTOR far{0, 0, std::nextafter(50.0f, 100.0f)};
    for (std::size_t i = 0; i < 4; ++i)
        PlacePiece(i, stay[i]);
    PlacePiece(4, far);
    const std::uint64_t before = RandomDraws();
    Sequence sequence;
    Tick();
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(Piece(i), stay[i]) << i;
    EXPECT_EQ(Piece(4), sequence.NextOffsets());
    EXPECT_EQ(RandomDraws() - before, 3u);
}

TEST_F(TrashTest, ThreeDrawsPerRecycledPieceInPieceOrder)
{
    Populate(5, 0);
    const D3DVECTOR camera{7, -3, 2};
    DXDraw->Camera->SetPosition(Scene(), camera.x, camera.y, camera.z);
    for (std::size_t i = 0; i <= 5; ++i)
        PlacePiece(i, i % 2 ? D3DVECTOR{100.0f * float(i), 0, 0} : camera + D3DVECTOR{0, 0, float(i)});
    const std::uint64_t before = RandomDraws();
    Sequence sequence;
    Tick();
    EXPECT_EQ(RandomDraws() - before, 9u);
    for (std::size_t i = 0; i <= 5; ++i)
        if (i % 2)
            EXPECT_EQ(Piece(i), camera + sequence.NextOffsets()) << i;
        else
            EXPECT_EQ(Piece(i), (camera + D3DVECTOR{0, 0, float(i)})) << i;
}

// Each sum is rounded to a float. The camera's coordinates are not whole: x and y sit one step
// below a power of two, so a sum past it is a tie (to even); z's sums round off lower bits.
TEST_F(TrashTest, RecycledPositionIsEachSumRoundedToAFloat)
{
    Populate(9, 0);
    const D3DVECTOR camera{8388607.5f, -4095.999755859375f, 15.3f};  // 2^23 - 2^-1, -(2^12 - 2^-12)
    DXDraw->Camera->SetPosition(Scene(), camera.x, camera.y, camera.z);
    for (std::size_t i = 0; i <= 9; ++i)
        PlacePiece(i, {0, 0, 0});
    Sequence sequence;
    Tick();
    int inexact = 0;
    for (std::size_t i = 0; i <= 9; ++i) {
        const D3DVECTOR offset = sequence.NextOffsets();
        const double exact[3] = {double(camera.x) + offset.x, double(camera.y) + offset.y, double(camera.z) + offset.z};
        const D3DVECTOR p = Piece(i);
        const float got[3] = {p.x, p.y, p.z};
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(got[c], float(exact[c])) << i << "/" << c;
            inexact += double(float(exact[c])) != exact[c];
        }
    }
    EXPECT_GE(inexact, 10) << "the chosen position no longer needs rounding";
}

// The camera's position is taken relative to the scene, anew on every tick.
TEST_F(TrashTest, FollowsTheCameraInSceneCoordinates)
{
    Ref<IDirect3DRMFrame> carrier;
    DXDraw->D3DRM->CreateFrame(Scene(), carrier);
    carrier->SetPosition(Scene(), 500, 0, 0);
    carrier->SetOrientation(Scene(), 1, 0, 0, 0, 1, 0);
    carrier->AddChild(DXDraw->Camera);
    Populate();

    for (const D3DVECTOR camera : {D3DVECTOR{500, 0, 0}, D3DVECTOR{-800, 20, 3000}}) {
        DXDraw->Camera->SetPosition(Scene(), camera.x, camera.y, camera.z);
        const std::uint64_t before = RandomDraws();
        Tick();
        EXPECT_EQ(RandomDraws() - before, 123u);  // every piece was far away
        for (std::size_t i = 0; i <= 40; ++i) {
            const D3DVECTOR d = Piece(i) - camera;
            for (float c : {d.x, d.y, d.z}) {
                EXPECT_GE(c, -59) << i;
                EXPECT_LE(c, 60) << i;
            }
        }
    }
}

TEST_F(TrashTest, SettlesAroundACameraAtRest)
{
    Populate();
    int ticks = 0;
    for (std::uint64_t before = ~0ull; before != RandomDraws() && ticks < 500; ++ticks) {
        before = RandomDraws();
        Tick();
    }
    ASSERT_LT(ticks, 500) << "the field never settled";
    std::vector<D3DVECTOR> settled;
    for (std::size_t i = 0; i <= 40; ++i) {
        settled.push_back(Piece(i));
        EXPECT_LE(VecDistance(settled.back(), {0, 0, 0}), 50.0L) << i;
    }
    const std::uint64_t draws = RandomDraws();
    for (int i = 0; i < 20; ++i)
        Tick();
    EXPECT_EQ(RandomDraws(), draws);
    for (std::size_t i = 0; i <= 40; ++i)
        EXPECT_EQ(Piece(i), settled[i]) << i;
}

TEST_F(TrashTest, TimerTicksEvery100msOfTheClock)
{
    Populate();
    DXDraw->Camera->SetPosition(Scene(), 10000, 0, 0);
    const std::uint64_t populated = RandomDraws();
    Clock::Advance(99);
    EXPECT_EQ(RandomDraws(), populated);
    Clock::Advance(1);
    EXPECT_EQ(RandomDraws(), populated + 123);
    DXDraw->Camera->SetPosition(Scene(), -10000, 0, 0);
    Clock::Advance(99);
    EXPECT_EQ(RandomDraws(), populated + 123);
    Clock::Advance(1);
    EXPECT_EQ(RandomDraws(), populated + 246);
}

TEST_F(TrashTest, FirstAndLastSlot)
{
    struct Row {
        std::uint16_t lastPiece;
        std::size_t filled;
    };
    for (const Row row : {Row{0, 1}, Row{999, 1000}}) {
        ResetRandom();
        field = std::make_unique<TSpaceTrash>();
        Populate(row.lastPiece);
        EXPECT_EQ(RandomDraws(), 3 * row.filled);
        for (std::size_t i = 0; i < TSpaceTrash::Capacity; ++i)
            ASSERT_EQ(bool(field->Pieces[i]), i < row.filled) << i;
        const std::size_t last = row.filled - 1;
        EXPECT_GE(Piece(last).z, 1 + 10 * float(last));
        EXPECT_LE(Piece(last).z, 250 + 10 * float(last));
    }
}

// Slots 0 .. 999 exist; a larger field would write past them. It is refused with our own
// message (the demo itself asks for 41 pieces), before anything is made or drawn.
TEST_F(TrashTest, MorePiecesThanSlotsAreRefused)
{
    try {
        Populate(1000);
        ADD_FAILURE() << "1001 pieces were accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "The debris field holds at most 1000 pieces");
    }
    EXPECT_EQ(RandomDraws(), 0u);
    EXPECT_EQ(Scene()->Children().size(), 1u);
    EXPECT_FALSE(field->Timer->Enabled());
}

// A finalised display has no scene frame: the ticks after it do nothing.
TEST_F(TrashTest, TicksAreSkippedOnceTheSceneIsGone)
{
    Populate();
    DXDraw->Camera->SetPosition(Scene(), 10000, 0, 0);
    std::vector<D3DVECTOR> before;
    for (std::size_t i = 0; i <= 40; ++i)
        before.push_back(Piece(i));
    const std::uint64_t draws = RandomDraws();

    DXDraw->Camera.reset();
    DXDraw->Scene.reset();
    Tick();
    EXPECT_EQ(RandomDraws(), draws);
    for (std::size_t i = 0; i <= 40; ++i)
        EXPECT_EQ(PositionIn(*field->Pieces[i], nullptr), before[i]) << i;

    DXDraw.reset();  // the display component itself going is no different
    Tick();
    EXPECT_EQ(RandomDraws(), draws);
}

TEST_F(TrashTest, DestructionStopsTheTimerAndLeavesThePiecesInTheScene)
{
    Populate();
    DXDraw->Camera->SetPosition(Scene(), 10000, 0, 0);
    const std::weak_ptr<IDirect3DRMFrame> piece = field->Pieces[0];
    const long cameraRefs = DXDraw->Camera.use_count();
    const std::uint64_t draws = RandomDraws();

    field.reset();
    Tick();
    EXPECT_EQ(RandomDraws(), draws);
    EXPECT_EQ(Scene()->Children().size(), 1u + 1u + 41u);
    EXPECT_EQ(DXDraw->Camera.use_count(), cameraRefs - 1);
    ASSERT_FALSE(piece.expired());
    EXPECT_EQ(piece.lock().use_count(), 1 + 1);  // the scene's reference, and this one
}

// ---- The flight camera ------------------------------------------------------------------

namespace {

// The camera flown through the real input path: a software joystick read by the input component.
class FlyCameraTest : public DisplayFixture {
protected:
    void SetUp() override
    {
        DisplayFixture::SetUp();
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        sdl = true;
        if (SDL_NumJoysticks() > 0)
            GTEST_SKIP() << "a joystick is attached to this machine; the tests need the first slot";
        form = std::make_unique<QWidget>();
        input = std::make_unique<TDXInput>(form.get());
        input->IsForeground = [this] { return foreground; };
        Camera().SetOrientation(Scene(), 0, 0, 1, 0, 1, 0);
    }
    void TearDown() override
    {
        input.reset();
        stick.reset();
        form.reset();
        if (sdl)
            SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    void Stick(int x, int y, int z)
    {
        if (!stick) {
            stick.emplace();
            ASSERT_TRUE(stick->Attached()) << SDL_GetError();
        }
        stick->SetAxis(0, std::int16_t(x));
        stick->SetAxis(1, std::int16_t(y));
        stick->SetAxis(2, std::int16_t(z));
    }
    void Fly() { FlyCamera(*DXDraw, *input); }
    D3DVECTOR Dir() const
    {
        D3DVECTOR d, u;
        Camera().GetOrientation(Scene(), &d, &u);
        return d;
    }
    D3DVECTOR Up() const
    {
        D3DVECTOR d, u;
        Camera().GetOrientation(Scene(), &d, &u);
        return u;
    }
    // The camera's velocity: where one time step of the scene takes it.
    D3DVECTOR Step()
    {
        const D3DVECTOR before = PositionIn(Camera(), Scene());
        Scene()->Move(1.0f);
        return PositionIn(Camera(), Scene()) - before;
    }

    bool sdl = false;
    bool foreground = true;
    std::unique_ptr<QWidget> form;
    std::unique_ptr<TDXInput> input;
    std::optional<TVirtualJoystick> stick;
};

} // namespace

TEST_F(FlyCameraTest, CentredStickKeepsTheCameraStill)
{
    Camera().SetVelocity(Scene(), 3, 4, 5, false);  // a velocity from elsewhere never takes effect
    for (bool attached : {false, true}) {
        if (attached)
            Stick(0, 1638, -1638);  // inside the dead zones
        Fly();
        EXPECT_EQ(Dir(), (D3DVECTOR{0, 0, 1}));
        EXPECT_EQ(Up(), (D3DVECTOR{0, 1, 0}));
        EXPECT_EQ(Step(), (D3DVECTOR{0, 0, 0}));
    }
}

TEST_F(FlyCameraTest, YawTurnsAboutTheUpAxis)
{
    struct Row {
        int raw;
        double degrees;  // toward +x
    };
    for (const Row row : {Row{32767, 2.5}, Row{-32768, -2.5}, Row{16384, 1.18}, Row{-1638, 0}}) {
        Camera().SetOrientation(Scene(), 0, 0, 1, 0, 1, 0);
        Stick(row.raw, 0, 0);
        Fly();
        const double a = row.degrees * kDegree;
        EXPECT_VEC_NEAR(Dir(), std::sin(a), 0, std::cos(a), 1e-6) << row.raw;
        EXPECT_VEC_NEAR(Up(), 0, 1, 0, 1e-6) << row.raw;
        EXPECT_EQ(Step(), (D3DVECTOR{0, 0, 0}));
    }
}

TEST_F(FlyCameraTest, YawUsesTheCamerasOwnUpNotTheScenes)
{
    // Nose down by 30 degrees: the camera's up leans forward.
    const double t = 30 * kDegree;
    Camera().SetOrientation(Scene(), 0, float(-std::sin(t)), float(std::cos(t)), 0, float(std::cos(t)),
                            float(std::sin(t)));
    const D3DVECTOR dir = Dir(), up = Up();
    Stick(32767, 0, 0);
    Fly();
    EXPECT_NEAR(Angle(Dir(), dir), 2.5 * kDegree, 1e-5);
    EXPECT_NEAR(Dot(Dir(), up), 0, 1e-6);
    EXPECT_VEC_NEAR(Up(), up.x, up.y, up.z, 1e-6);
    EXPECT_GT(Dir().x, 0);
}

TEST_F(FlyCameraTest, PitchTiltsTheUpVectorWithTheDirection)
{
    struct Row {
        int raw;
        double degrees;  // nose up
    };
    for (const Row row : {Row{32767, 2.5}, Row{-32768, -2.5}}) {
        Camera().SetOrientation(Scene(), 0, 0, 1, 0, 1, 0);
        Stick(0, row.raw, 0);
        Fly();
        const double a = row.degrees * kDegree;
        EXPECT_VEC_NEAR(Dir(), 0, std::sin(a), std::cos(a), 1e-6) << row.raw;
        EXPECT_VEC_NEAR(Up(), 0, std::cos(a), -std::sin(a), 1e-6) << row.raw;
        EXPECT_NEAR(Dot(Dir(), Up()), 0, 1e-6);
    }
}

TEST_F(FlyCameraTest, ThrottleSetsTheSpeedAlongTheView)
{
    struct Row {
        int raw;
        float speed;  // along the view
    };
    for (const Row row : {Row{-32768, 5}, Row{32767, -5}, Row{16384, -2.369f}, Row{1641, 0}}) {
        Camera().SetOrientation(Scene(), 0, 0, 1, 0, 1, 0);
        Stick(0, 0, row.raw);
        Fly();
        EXPECT_VEC_NEAR(Step(), 0, 0, row.speed, 1e-5) << row.raw;
        // Looking along +x the same throttle flies along +x.
        Camera().SetOrientation(Scene(), 1, 0, 0, 0, 1, 0);
        Fly();
        EXPECT_VEC_NEAR(Step(), row.speed, 0, 0, 1e-5) << row.raw;
    }
}

// A pad whose triggers rest at the far end of their raw axis (the kernel's Xbox and PlayStation
// drivers): untouched, the camera stands still; the right trigger flies ahead, the left back.
TEST_F(FlyCameraTest, PadAtRestKeepsTheCameraStill)
{
    for (const PadLayout& layout : kPadLayouts) {
        SCOPED_TRACE(layout.name);
        VirtualPad pad(layout);
        ASSERT_TRUE(pad.Attached()) << SDL_GetError();
        Camera().SetOrientation(Scene(), 0, 0, 1, 0, 1, 0);
        Fly();
        EXPECT_EQ(Step(), (D3DVECTOR{0, 0, 0}));
        EXPECT_EQ(Dir(), (D3DVECTOR{0, 0, 1}));
        pad.Press("righttrigger", true);
        Fly();
        EXPECT_VEC_NEAR(Step(), 0, 0, 5, 1e-5);
        pad.Press("righttrigger", false);
        pad.Press("lefttrigger", true);
        Fly();
        EXPECT_VEC_NEAR(Step(), 0, 0, -5, 1e-5);
    }
}

namespace {

struct Vec3 {
    double x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 Unit(Vec3 a) { return (1 / std::sqrt(Dot(a, a))) * a; }
Vec3 Wide(D3DVECTOR v) { return {v.x, v.y, v.z}; }
// v turned by theta about the axis: v cos + (a x v) sin + a (a . v)(1 - cos).
Vec3 Turn(Vec3 v, Vec3 axis, double theta)
{
    const Vec3 a = Unit(axis);
    return std::cos(theta) * v + std::sin(theta) * Cross(a, v) + (Dot(a, v) * (1 - std::cos(theta))) * a;
}
// An orientation as the frame keeps it: the direction made unit, the up projected off it.
void Orient(Vec3& dir, Vec3& up, Vec3 newDir)
{
    dir = Unit(newDir);
    up = Unit(up + (-Dot(up, dir)) * dir);
}

} // namespace

// Both sticks and the throttle in one frame, from a camera turned every way: yaw about the up
// axis first, then pitch about the side axis of the yawed camera, then the speed along the
// pitched view. Worked out here in double precision; every other order is 4e-5 or more away.
TEST_F(FlyCameraTest, YawThenPitchThenVelocityInOneFrame)
{
    struct Row {
        int rawX, rawY, rawZ;
        double x, y, z;  // what the axes read (16384 reads 118 of 250)
    };
    const Row rows[] = {
        {32767, -32768, -32768, 250, -250, -5000},
        {-32768, 32767, 32767, -250, 250, 5000},
        {16384, 16384, -32768, 118, 118, -5000},
    };
    for (const Row& row : rows) {
        Camera().SetOrientation(Scene(), 0.3f, -0.5f, 0.81f, 0.2f, 1.0f, 0.1f);
        Vec3 dir = Wide(Dir()), up = Wide(Up());
        Stick(row.rawX, row.rawY, row.rawZ);
        Fly();

        Orient(dir, up, Turn(dir, up, row.x / 100 * kDegree));
        Orient(dir, up, Turn(dir, Cross(dir, up), row.y / 100 * kDegree));
        const Vec3 velocity = (row.z / -1000) * dir;

        EXPECT_VEC_NEAR(Dir(), dir.x, dir.y, dir.z, 2e-6) << row.rawX;
        EXPECT_VEC_NEAR(Up(), up.x, up.y, up.z, 2e-6) << row.rawX;
        EXPECT_VEC_NEAR(Step(), velocity.x, velocity.y, velocity.z, 1e-5) << row.rawX;
    }
}

// The camera under a turned, shifted frame: directions and velocity are still the scene's.
TEST_F(FlyCameraTest, EverythingIsRelativeToTheScene)
{
    Ref<IDirect3DRMFrame> carrier;
    DXDraw->D3DRM->CreateFrame(Scene(), carrier);
    carrier->SetPosition(Scene(), 10, 20, 30);
    carrier->SetOrientation(Scene(), 1, 0, 0, 0, 1, 0);
    carrier->AddChild(DXDraw->Camera);
    Camera().SetOrientation(Scene(), 0, 0, 1, 0, 1, 0);

    Stick(32767, 0, -32768);
    Fly();
    const double a = 2.5 * kDegree;
    EXPECT_VEC_NEAR(Dir(), std::sin(a), 0, std::cos(a), 1e-6);
    EXPECT_VEC_NEAR(Up(), 0, 1, 0, 1e-6);
    EXPECT_VEC_NEAR(Step(), 5 * std::sin(a), 0, 5 * std::cos(a), 1e-5);
}

TEST_F(FlyCameraTest, BackgroundWindowStopsTheCamera)
{
    Stick(32767, 32767, -32768);
    Fly();
    EXPECT_NEAR(Length(Step()), 5, 1e-5);  // flying, and turning
    foreground = false;
    const D3DVECTOR dir = Dir(), up = Up();
    Fly();
    EXPECT_EQ(Dir(), dir);
    EXPECT_EQ(Up(), up);
    EXPECT_EQ(Step(), (D3DVECTOR{0, 0, 0}));
}

TEST_F(FlyCameraTest, StaysOrthonormalOverALongFlight)
{
    Stick(32767, -32768, -32768);
    for (int i = 0; i < 3000; ++i) {
        Fly();
        Scene()->Move(1.0f);
    }
    EXPECT_NEAR(Length(Dir()), 1, 1e-5);
    EXPECT_NEAR(Length(Up()), 1, 1e-5);
    EXPECT_NEAR(Dot(Dir(), Up()), 0, 1e-5);
}

TEST_F(FlyCameraTest, JoystickPluggedInLaterIsFlown)
{
    Fly();
    EXPECT_EQ(Step(), (D3DVECTOR{0, 0, 0}));
    Stick(0, 0, -32768);
    Fly();
    EXPECT_VEC_NEAR(Step(), 0, 0, 5, 1e-6);
}
