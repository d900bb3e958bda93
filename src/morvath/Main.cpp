#include "morvath/Main.h"

#include "app/Exception.h"
#include "app/TApplication.h"
#include "dx/TDirectXDrivers.h"
#include "morvath/Config.h"
#include "morvath/Random.h"
#include "morvath/SpaceUtils.h"
#include "ui_Main.h"

#include <QComboBox>
#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <new>

std::array<Ref<IDirect3DRMFrame>, 400> StarFrames;
Ref<IDirect3DRMFrame> LightFrame;
Ref<IDirect3DRMFrame> StarShellFrame;
Ref<IDirect3DRMFrame> PlanetFrame;
Ref<IDirect3DRMFrame> TeapotFrame;
Ref<IDirect3DRMMeshBuilder> StarMesh;
Ref<IDirect3DRMMeshBuilder> PlanetMesh;
Ref<IDirect3DRMMeshBuilder> TeapotMesh;
Ref<IDirect3DRMLight> SceneLight;
std::array<TSurfaceRef, 3> Overlays;
bool SetupDone = false;

namespace {

// The debris field is never destroyed while the program runs; this only ends its life at exit.
std::unique_ptr<TSpaceTrash> SpaceTrashField;

struct OverlayPlacement {
    TRect source, dest;
    int alpha;
};
constexpr OverlayPlacement kOverlayPlacement[3] = {
    {{0, 0, 240, 32}, {400, 450, 640, 482}, 170},
    {{0, 0, 125, 32}, {270, 240, 395, 272}, 170},
    {{0, 0, 92, 92}, {285, 230, 377, 322}, 70},
};

} // namespace

TForm1::TForm1(QWidget* parent) : TDXForm(parent), ui_(std::make_unique<Ui::TForm1>())
{
    ui_->setupUi(this);
    DXDraw = ui_->DXDraw;
    Panel1 = ui_->Panel1;
    Label1 = ui_->Label1;
    Label2 = ui_->Label2;
    setAttribute(Qt::WA_DeleteOnClose, false);

    QFont formFont(QStringLiteral("MS Sans Serif"));
    formFont.setPixelSize(11);
    setFont(formFont);
    QFont creditFont(QStringLiteral("Tahoma"));
    creditFont.setPixelSize(9);
    Label1->setFont(creditFont);
    Label2->setFont(creditFont);
    // The stored outer size is 648 x 556: a 640 x 527 client area inside the frame. Sizes are
    // logical pixels: Qt's scaling for dense screens stays on (the layout was stored unscaled,
    // but at 96 dpi on a 4K screen it would be a stamp), and the back buffer keeps these sizes.
    resize(640, 527);

    DXDraw->SetOptions({doAllowReboot, doCenter, doFlip, do3D, doHardware, doRetainedMode, doSelectDriver,
                        doZBuffer, doRGB, doMono, doDither});
    DXDraw->AutoInitialize = true;
    DXDraw->AutoSize = true;
    DXDraw->SetSurfaceSize(640, 494);
    DXDraw->Display.SetWidth(640);
    DXDraw->Display.SetHeight(480);
    DXDraw->Display.SetBitCount(8);
    DXDraw->Display.FixedBitCount = true;
    DXDraw->Display.FixedRatio = true;
    DXDraw->Display.FixedSize = false;
    DXDraw->OnInitializing = [this](QObject* s) { DXDrawInitializing(s); };
    DXDraw->OnInitialize = [this](QObject* s) { DXDrawInitialize(s); };
    DXDraw->OnInitializeSurface = [this](QObject* s) { DXDrawInitializeSurface(s); };

    DXInput = new TDXInput(this);

    DXTimer = new TDXTimer(this);
    DXTimer->ActiveOnly = true;
    DXTimer->SetInterval(1);
    DXTimer->MaxLag = 10;
    DXTimer->OnTimer = [this](QObject* s, int lag) { DXTimerTimer(s, lag); };
    DXTimer->SetEnabled(true);

    // poDesktopCenter: centred on the desktop when first shown.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // QRect::center() lies half a pixel up and left of the true centre of an even size.
        const QRect desk = screen->availableGeometry();
        move(desk.x() + (desk.width() - 648) / 2, desk.y() + (desk.height() - 556) / 2);
    }
}

TForm1::~TForm1() = default;

std::function<std::unique_ptr<TConfigForm>(TForm1*)> TForm1::CreateConfigForm;

QString TForm1::InformationText()
{
    return QStringLiteral(
        "Morvath FX study #4\n"
        "Created: Jan/24/1999  last update: Jan/24/1999\n"
        "\n"
        "This app is a study for the forthcoming space combat sim called Morvath.\n"
        "Code and art: the Morvath study team\n"
        "Rendered by our own retained-mode engine\n"
        "\n"
        "Fly safe out there.");
}

void TForm1::DXDrawInitializing(QObject*)
{
    if (SetupDone)
        return;
    SetupDone = true;
    // The program's first window with text: short of memory it ends here instead, saying so, and
    // makes no display objects. Hidden, the main window's labels are not painted on the way out.
    if (!TApplication::HasRoom(TApplication::kPaintRoom)) {
        Application().ShowException(std::bad_alloc());
        hide();
        Application().Terminate();
        throw EAbort();
    }
    try {
        // Owned by the main window; freed however the steps below are left.
        std::unique_ptr<TConfigForm> config =
            CreateConfigForm ? CreateConfigForm(this) : std::make_unique<TConfigForm>(this);
        config->exec();
        if (config->Tag == 0)
            throw EAbort();
        DXDraw->SetOptions(DXDraw->Options().Without(doSelectDriver));

        // An empty driver list leaves nothing selected: the primary display driver it is.
        const auto* driver = config->DriverBox->currentData().value<const TDirectXDriver*>();
        DXDraw->DriverGuid = driver ? driver->GUID() : std::nullopt;

        const int i = config->DisplayModeBox->currentIndex();
        if (i >= 0 && i < int(DisplayModes.size())) {
            DXDraw->Display.SetWidth(DisplayModes[i].Width);
            DXDraw->Display.SetHeight(DisplayModes[i].Height);
            DXDraw->Display.SetBitCount(DisplayModes[i].BitCount);
        }
        DXDraw->SetOptions(DXDraw->Options().Set(doFullScreen, config->FullScreenButton->isChecked()));
        DXDraw->SetOptions(DXDraw->Options().Set(doHardware, config->HardwareCheckBox->isChecked()));
        DXDraw->SetOptions(DXDraw->Options().Set(doRGB, config->RGBCheckBox->isChecked()));
        DXDraw->SetOptions(DXDraw->Options().Set(doMono, config->MonoCheckBox->isChecked()));
    } catch (const Exception& e) {
        Application().ShowException(e);
        Application().Terminate();
    }
}

void TForm1::DXDrawInitialize(QObject*)
{
    IDirect3DRM& rm = *DXDraw->D3DRM;
    IDirect3DRMFrame* scene = DXDraw->Scene.get();

    // 1. The star mesh, shared by all 400 stars.
    StarMesh.reset();
    rm.CreateMeshBuilder(StarMesh);
    StarMesh->Load("trash.x");
    StarMesh->SetQuality(D3DRMRENDER_WIREFRAME);
    StarMesh->Scale(0.0001f, 0.0001f, 0.0001f);

    // 2-3. The star shell.
    StarShellFrame.reset();
    rm.CreateFrame(scene, StarShellFrame);
    for (int i = 0; i < 400; ++i) {
        StarFrames[i].reset();
        rm.CreateFrame(StarShellFrame.get(), StarFrames[i]);
        D3DVECTOR v;
        v.x = D3DVALUE(25 - int(Random(50)));
        v.y = D3DVALUE(25 - int(Random(50)));
        v.z = D3DVALUE(25 - int(Random(50)));
        const int k = int(Random(100));
        const D3DVALUE g = D3DVALUE(k / 100.0);
        StarMesh->SetColor(D3DRMCreateColorRGB(g, g, g));
        StarFrames[i]->AddVisual(StarMesh);
        D3DRMVectorNormalize(&v);
        D3DRMVectorScale(&v, &v, 20);
        StarFrames[i]->SetPosition(scene, v.x, v.y, v.z);
        StarFrames[i]->SetOrientation(scene, 0, 0, 1, 0, 1, 0);
    }

    // 4-8. The planet, 10 below the shell's centre.
    PlanetMesh.reset();
    rm.CreateMeshBuilder(PlanetMesh);
    PlanetMesh->Load("planet.x");
    PlanetMesh->SetQuality(D3DRMRENDER_GOURAUD);
    PlanetMesh->Scale(0.025f, 0.022f, 0.025f);
    D3DVECTOR v;
    v.x = D3DVALUE(25 - int(Random(50)));
    v.y = D3DVALUE(25 - int(Random(50)));
    v.z = D3DVALUE(25 - int(Random(50)));
    PlanetMesh->SetColor(D3DRMCreateColorRGB(0.51f, 0.51f, 0.51f));
    D3DRMVectorNormalize(&v);
    D3DRMVectorScale(&v, &v, 20);
    PlanetFrame.reset();
    rm.CreateFrame(StarShellFrame.get(), PlanetFrame);
    PlanetFrame->AddVisual(PlanetMesh);
    PlanetFrame->SetPosition(scene, v.x, -10, v.z);

    // 9-10. The teapot, 80 ahead, turning slowly about the vertical.
    TeapotMesh.reset();
    rm.CreateMeshBuilder(TeapotMesh);
    TeapotMesh->Load("teapot.x");
    TeapotMesh->SetQuality(D3DRMRENDER_GOURAUD);
    TeapotMesh->Scale(0.5f, 0.5f, 0.5f);
    TeapotMesh->SetColor(D3DRMCreateColorRGB(0.51f, 0.51f, 0.51f));
    TeapotFrame.reset();
    rm.CreateFrame(scene, TeapotFrame);
    TeapotFrame->AddVisual(TeapotMesh);
    TeapotFrame->SetPosition(scene, 0, 0, 80);
    TeapotFrame->SetOrientation(scene, 0, -1, -1, 0, 1, 0);
    TeapotFrame->SetRotation(scene, 0, 0.1f, 0, 0.005f);

    // 11-13. Light frame, camera start, the grey light along +z.
    LightFrame.reset();
    rm.CreateFrame(scene, LightFrame);
    DXDraw->Camera->SetPosition(scene, 0, 0, 0);
    DXDraw->Camera->SetOrientation(scene, 0, 0, 1, 0, 1, 0);
    SceneLight.reset();
    rm.CreateLightRGB(D3DRMLIGHT_DIRECTIONAL, 0.9f, 0.9f, 0.9f, SceneLight);
    LightFrame->AddLight(SceneLight);
    LightFrame->SetPosition(scene, 0, 0, 0);
    LightFrame->SetOrientation(scene, 0, 0, 1, 0, 1, 0);

    // 14. The debris field; nothing here keeps a reference to it.
    SpaceTrashField = std::make_unique<TSpaceTrash>();
    SpaceTrashField->Populate(DXDraw, DXDraw->Camera, 40, 250, 0.001, "trash2.x");

    // 15-16. The overlays, each loaded before the next is made, then keyed to their corner.
    static const char* const files[3] = {"2.bmp", "3.bmp", "4.bmp"};
    for (int i = 0; i < 3; ++i) {
        Overlays[i] = DXDraw->DDraw->CreateSurface();
        Overlays[i].lock()->LoadFromFile(files[i]);
    }
    for (auto& overlay : Overlays)
        if (auto s = overlay.lock())
            s->SetTransparentColor(s->Pixels(0, 0));
}

void TForm1::DXDrawInitializeSurface(QObject*)
{
    if (DXDraw->ActiveOptions().Has(doHardware))
        DXDraw->D3DRMDevice->SetTextureQuality(D3DRMTEXTURE_LINEAR);
}

void TForm1::DXTimerTimer(QObject*, int)
{
    if (!DXDraw->CanDraw())
        return;
    DXDraw->Viewport->ForceUpdate(0, 0, DXDraw->SurfaceWidth(), DXDraw->SurfaceHeight());
    FlyCamera(*DXDraw, *DXInput);

    // A scene whose construction failed early has no star shell to carry.
    if (StarShellFrame) {
        D3DVECTOR camera;
        DXDraw->Camera->GetPosition(DXDraw->Scene.get(), &camera);
        StarShellFrame->SetPosition(DXDraw->Scene.get(), camera.x, camera.y, camera.z);
    }
    DXDraw->Scene->Move(1.0f);
    DXDraw->Render();

    TDirectDrawSurface* surface = DXDraw->Surface;
    for (int i = 0; i < 3; ++i) {
        const auto& p = kOverlayPlacement[i];
        surface->DrawAlpha(p.dest, p.source, Overlays[i].lock().get(), true, p.alpha);
    }

    TCanvas& canvas = surface->Canvas();
    canvas.SetBrushClear(true);
    canvas.SetFontColor(QColor(255, 255, 255));
    canvas.SetFontSize(8);
    canvas.TextOut(0, 0, QStringLiteral("f/s: ") + QString::number(DXTimer->FrameRate()));
    canvas.TextOut(0, 14, DXDraw->ActiveOptions().Has(doHardware) ? QStringLiteral("Device: Hardware")
                                                                  : QStringLiteral("Device: Software"));
    surface->ReleaseCanvas();

    DXDraw->Flip();
}

void TForm1::FormClose(QObject*, TCloseAction&)
{
    Application().MessageBox(InformationText(), QStringLiteral("Information"), TMsgIcon::Information);
}

void ReleaseSceneGlobals()
{
    SceneLight.reset();
    TeapotMesh.reset();
    PlanetMesh.reset();
    StarMesh.reset();
    TeapotFrame.reset();
    PlanetFrame.reset();
    StarShellFrame.reset();
    LightFrame.reset();
    for (auto& star : StarFrames)
        star.reset();
    SpaceTrashField.reset();
}

void ResetMainUnit()
{
    ReleaseSceneGlobals();
    for (auto& overlay : Overlays)
        overlay.reset();
    SetupDone = false;
}
