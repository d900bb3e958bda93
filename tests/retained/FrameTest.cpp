#include "retained/D3DRM.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

void ExpectNear(D3DVECTOR actual, D3DVECTOR expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

constexpr float kPi = std::numbers::pi_v<float>;

class FrameTest : public ::testing::Test {
protected:
    IDirect3DRM rm;
    Ref<IDirect3DRMFrame> scene, child, grandchild;

    void SetUp() override
    {
        rm.CreateFrame(nullptr, scene);
        rm.CreateFrame(scene.get(), child);
        rm.CreateFrame(child.get(), grandchild);
    }
};

} // namespace

TEST_F(FrameTest, NewFrameSitsAtParentOriginFacingZ)
{
    D3DVECTOR p, d, u;
    child->GetPosition(scene.get(), &p);
    child->GetOrientation(scene.get(), &d, &u);
    ExpectNear(p, {0, 0, 0});
    ExpectNear(d, {0, 0, 1});
    ExpectNear(u, {0, 1, 0});
    EXPECT_EQ(child->Parent(), scene.get());
    EXPECT_EQ(scene->Children().size(), 1u);
}

TEST_F(FrameTest, PositionsComposeThroughTheTree)
{
    // Child at (10, 0, 0) turned to face +x; a point 5 ahead of it lies at (15, 0, 0).
    child->SetPosition(scene.get(), 10, 0, 0);
    child->SetOrientation(scene.get(), 1, 0, 0, 0, 1, 0);
    grandchild->SetPosition(child.get(), 0, 0, 5);

    D3DVECTOR p;
    grandchild->GetPosition(scene.get(), &p);
    ExpectNear(p, {15, 0, 0});
    grandchild->GetPosition(child.get(), &p);
    ExpectNear(p, {0, 0, 5});
    // Child's x axis is y x z = (0,1,0) x (1,0,0) = (0,0,-1): scene +z is the child's -x.
    scene->GetPosition(child.get(), &p);
    ExpectNear(p, {0, 0, -10});

    // Setting a position relative to the scene lands there whatever the parent is.
    grandchild->SetPosition(scene.get(), 1, 2, 3);
    grandchild->GetPosition(scene.get(), &p);
    ExpectNear(p, {1, 2, 3});
    grandchild->GetPosition(child.get(), &p);
    ExpectNear(p, {-3, 2, -9});
}

TEST_F(FrameTest, OrientationProjectsANonPerpendicularUp)
{
    // The teapot's orientation: direction (0,-1,-1), up (0,1,0).
    child->SetOrientation(scene.get(), 0, -1, -1, 0, 1, 0);
    D3DVECTOR d, u;
    child->GetOrientation(scene.get(), &d, &u);
    const float h = std::sqrt(0.5f);
    ExpectNear(d, {0, -h, -h});
    ExpectNear(u, {0, h, -h});
    EXPECT_NEAR(d.x * u.x + d.y * u.y + d.z * u.z, 0, 1e-6f);
}

TEST_F(FrameTest, OrientationRelativeToAnotherFrame)
{
    child->SetOrientation(scene.get(), 1, 0, 0, 0, 1, 0);  // child faces +x
    grandchild->SetOrientation(scene.get(), 0, 0, 1, 0, 1, 0);
    D3DVECTOR d, u;
    grandchild->GetOrientation(child.get(), &d, &u);
    ExpectNear(d, {-1, 0, 0});  // scene +z is child's -x
    ExpectNear(u, {0, 1, 0});
}

TEST_F(FrameTest, DegenerateOrientationKeepsTheFrameValid)
{
    child->SetOrientation(scene.get(), 0, 0, 0, 0, 1, 0);  // no direction: unchanged
    child->SetOrientation(scene.get(), 0, 1, 0, 0, 1, 0);  // up along direction
    D3DVECTOR d, u;
    child->GetOrientation(scene.get(), &d, &u);
    ExpectNear(d, {0, 1, 0});
    EXPECT_NEAR(d.x * u.x + d.y * u.y + d.z * u.z, 0, 1e-6f);
    EXPECT_NEAR(std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z), 1, 1e-6f);
}

TEST_F(FrameTest, MoveAppliesRotationsAndVelocitiesScaledByDelta)
{
    // The teapot: at (0,0,80), turning 0.005 rad per unit about the scene's vertical.
    child->SetPosition(scene.get(), 0, 0, 80);
    child->SetOrientation(scene.get(), 0, 0, 1, 0, 1, 0);
    child->SetRotation(scene.get(), 0, 0.1f, 0, 0.005f);
    for (int i = 0; i < 100; ++i)
        scene->Move(1.0f);
    D3DVECTOR p, d, u;
    child->GetPosition(scene.get(), &p);
    child->GetOrientation(scene.get(), &d, &u);
    ExpectNear(p, {0, 0, 80});  // turns about its own origin
    ExpectNear(d, {std::sin(0.5f), 0, std::cos(0.5f)});
    ExpectNear(u, {0, 1, 0});

    // Velocity relative to the scene, scaled by delta.
    child->SetVelocity(scene.get(), 0, 0, 5, false);
    scene->Move(2.0f);
    child->GetPosition(scene.get(), &p);
    ExpectNear(p, {0, 0, 90});
}

TEST_F(FrameTest, VelocityRelativeToARotatedParentAndWithRotation)
{
    child->SetOrientation(scene.get(), 1, 0, 0, 0, 1, 0);  // child's +z is scene +x
    grandchild->SetVelocity(scene.get(), 0, 0, 1, false);
    scene->Move(1.0f);
    D3DVECTOR p;
    grandchild->GetPosition(scene.get(), &p);
    ExpectNear(p, {0, 0, 1});

    // With rotation the velocity turns with the frame: a quarter turn per step about +y.
    Ref<IDirect3DRMFrame> spinner;
    rm.CreateFrame(scene.get(), spinner);
    spinner->SetRotation(scene.get(), 0, 1, 0, kPi / 2);
    spinner->SetVelocity(scene.get(), 0, 0, 1, true);
    scene->Move(1.0f);  // turns first (velocity now along +x), then moves
    spinner->GetPosition(scene.get(), &p);
    ExpectNear(p, {1, 0, 0});
    scene->Move(1.0f);  // now along -z
    spinner->GetPosition(scene.get(), &p);
    ExpectNear(p, {1, 0, -1});
}

TEST_F(FrameTest, ChildrenOutliveAReleasedParentSafely)
{
    Ref<IDirect3DRMFrame> held = grandchild;
    scene->DeleteChild(child.get());
    child.reset();  // the middle frame dies; the grandchild lives on as a root
    EXPECT_EQ(held->Parent(), nullptr);
    D3DVECTOR p;
    held->GetPosition(nullptr, &p);
    ExpectNear(p, {0, 0, 0});
}

TEST_F(FrameTest, CountedReferencesKeepTheTreeAlive)
{
    Ref<IDirect3DRMMeshBuilder> mesh;
    rm.CreateMeshBuilder(mesh);
    child->AddVisual(mesh);
    std::weak_ptr<IDirect3DRMMeshBuilder> weakMesh = mesh;
    std::weak_ptr<IDirect3DRMFrame> weakChild = child;
    mesh.reset();
    child.reset();
    grandchild.reset();
    EXPECT_FALSE(weakChild.expired());  // the scene holds its child, the child its visual
    EXPECT_FALSE(weakMesh.expired());
    scene.reset();
    EXPECT_TRUE(weakChild.expired());
    EXPECT_TRUE(weakMesh.expired());
}

TEST_F(FrameTest, AnAncestorCannotBecomeAChild)
{
    grandchild->AddChild(scene);  // would close a loop
    grandchild->AddChild(grandchild);
    EXPECT_EQ(scene->Parent(), nullptr);
    EXPECT_TRUE(grandchild->Children().empty());
    scene->Move(1.0f);  // and every walk still ends
    D3DVECTOR p;
    grandchild->GetPosition(nullptr, &p);
}

TEST(MeshBuilderTest, SmoothNormalsSkipFacesOutsideTheArrays)
{
    MeshData data;
    data.positions = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    data.cornerPositions = {0, 1, 2, 0, 1, 7};
    data.faces = {{0, 3, 0xffffffff, -1}, {3, 3, 0xffffffff, -1}, {4, 9, 0xffffffff, -1}};
    GenerateSmoothNormals(data);
    ASSERT_EQ(data.normals.size(), 3u);
    for (const D3DVECTOR& n : data.normals)
        EXPECT_NEAR(n.z, -1.0f, 1e-6f);  // from the one good face, toward the viewer
}
