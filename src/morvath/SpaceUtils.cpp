#include "morvath/SpaceUtils.h"

#include "app/Exception.h"
#include "app/TTimer.h"
#include "dx/TDXInput.h"
#include "morvath/Random.h"

#include <cmath>
#include <numbers>

long double VecDistance(const D3DVECTOR& A, const D3DVECTOR& B)
{
    const long double dx = (long double)A.x - B.x;
    const long double dy = (long double)A.y - B.y;
    const long double dz = (long double)A.z - B.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

namespace {

// Degrees in hundredths of the axis value, as radians; worked out in extended precision.
D3DVALUE AxisAngle(D3DVALUE axis)
{
    return D3DVALUE((axis / 100.0L) * std::numbers::pi_v<long double> / 180.0L);
}

} // namespace

void FlyCamera(TDXDraw& DXDraw, TDXInput& DXInput)
{
    IDirect3DRMFrame* scene = DXDraw.Scene.get();
    IDirect3DRMFrame& camera = *DXDraw.Camera;
    D3DVECTOR dir, up, side, result;

    DXInput.Update();
    const D3DVALUE x = D3DVALUE(DXInput.Joystick.X());
    const D3DVALUE y = D3DVALUE(DXInput.Joystick.Y());
    const D3DVALUE z = D3DVALUE(DXInput.Joystick.Z());

    // Yaw about the camera's own up axis.
    camera.GetOrientation(scene, &dir, &up);
    D3DRMVectorRotate(&result, &dir, &up, AxisAngle(x));
    camera.SetOrientation(scene, result.x, result.y, result.z, up.x, up.y, up.z);

    // Pitch about the side axis after the yaw. The old up is no longer perpendicular to the new
    // direction; SetOrientation projects it, which is what tilts the up axis with the nose.
    camera.GetOrientation(scene, &dir, &up);
    D3DRMVectorCrossProduct(&side, &dir, &up);
    D3DRMVectorRotate(&result, &dir, &side, AxisAngle(y));
    camera.SetOrientation(scene, result.x, result.y, result.z, up.x, up.y, up.z);

    // Throttle: pushed forward (negative) flies ahead.
    camera.GetOrientation(scene, &dir, &up);
    D3DRMVectorScale(&result, &dir, D3DVALUE(z / -1000.0L));
    camera.SetVelocity(scene, result.x, result.y, result.z, false);
}

TSpaceTrash::TSpaceTrash() : Timer(std::make_unique<TTimer>(nullptr))
{
    Timer->SetEnabled(false);
    Timer->SetInterval(100);
    Timer->OnTimer = [this](QObject* Sender) { Recycle(Sender); };
}

TSpaceTrash::~TSpaceTrash()
{
    Timer.reset();  // no tick may come while the references go
    for (auto& piece : Pieces)
        piece.reset();
    Camera.reset();
}

void TSpaceTrash::Populate(TDXDraw* display, const Ref<IDirect3DRMFrame>& camera, std::uint16_t lastPiece,
                           std::uint16_t depth, double meshScale, const std::string& meshFile)
{
    // Beyond the slots a field would write past its array. The demo asks for 41 pieces; any
    // other caller is told, with a message of our own, before anything is made.
    if (lastPiece >= Capacity)
        throw Exception(Format("The debris field holds at most %s pieces", std::to_string(Capacity)));
    IDirect3DRM& rm = *display->D3DRM;
    IDirect3DRMFrame* scene = display->Scene.get();

    Ref<IDirect3DRMMeshBuilder> mesh;
    rm.CreateMeshBuilder(mesh);
    mesh->Load(meshFile.c_str(), nullptr, D3DRMLOAD_FROMFILE, nullptr, nullptr);
    mesh->SetColor(D3DRMCreateColorRGB(0.7f, 0.75f, 0.8f));
    const D3DVALUE scale = D3DVALUE(meshScale);
    mesh->Scale(scale, scale, scale);
    mesh->SetQuality(D3DRMRENDER_FLAT);

    Ref<IDirect3DRMLight> light;
    rm.CreateLightRGB(D3DRMLIGHT_DIRECTIONAL, 1.0f, 1.0f, 1.0f, light);
    Ref<IDirect3DRMFrame> lightFrame;
    rm.CreateFrame(scene, lightFrame);
    lightFrame->AddLight(light);
    lightFrame->SetPosition(scene, 0, 0, 0);
    lightFrame->SetOrientation(scene, 0, 0, 1, 0, 1, 0);

    for (int i = 0; i <= int(lastPiece); ++i) {
        Ref<IDirect3DRMFrame> piece;
        rm.CreateFrame(scene, piece);
        const int x = 60 - Random(120);
        const int y = 60 - Random(120);
        piece->AddVisual(mesh);
        const std::int32_t z = std::int32_t(depth) - Random(depth) + 10 * i;
        piece->SetPosition(scene, D3DVALUE(x), D3DVALUE(y), D3DVALUE(z));
        piece->SetRotation(scene, 1, 1, 1, 0.1f);
        Pieces[std::size_t(i)] = std::move(piece);
    }

    LastPiece = lastPiece;
    DXDraw = display;
    Camera = camera;
    Timer->SetEnabled(true);
    // The mesh, the light and its frame now live on in the scene alone.
}

void TSpaceTrash::Recycle(QObject*)
{
    // The field outlives the display: once the display component has been finalised its scene
    // frame is gone, and positions would have no frame to be relative to. Skip those ticks.
    if (!DXDraw || !DXDraw->Scene || !Camera)
        return;
    IDirect3DRMFrame* scene = DXDraw->Scene.get();

    D3DVECTOR camera;
    Camera->GetPosition(scene, &camera);
    for (std::size_t i = 0; i <= LastPiece; ++i) {
        IDirect3DRMFrame& piece = *Pieces[i];
        D3DVECTOR position;
        piece.GetPosition(scene, &position);
        if (VecDistance(camera, position) > 50.0L) {
            const int dz = 60 - Random(120);
            const int dy = 60 - Random(120);
            const int dx = 60 - Random(120);
            piece.SetPosition(scene, D3DVALUE(double(camera.x) + dx), D3DVALUE(double(camera.y) + dy),
                              D3DVALUE(double(camera.z) + dz));
        }
    }
}
