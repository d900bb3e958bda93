// The main window TForm1 and its handlers, and the scene globals of the demo.
#pragma once

#include "dx/TDXDraw.h"
#include "dx/TDXForm.h"
#include "dx/TDXInput.h"
#include "dx/TDXTimer.h"
#include "retained/D3DRM.h"

#include <array>
#include <functional>
#include <memory>

namespace Ui {
class TForm1;
}
class QFrame;
class QLabel;
class TConfigForm;
class TSpaceTrash;

class TForm1 : public TDXForm {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Components, in declaration order.
    TDXDraw* DXDraw = nullptr;
    TDXInput* DXInput = nullptr;
    TDXTimer* DXTimer = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;

    void DXDrawInitializeSurface(QObject* Sender);
    void DXTimerTimer(QObject* Sender, int LagCount);
    void DXDrawInitialize(QObject* Sender);
    void DXDrawInitializing(QObject* Sender);
    void FormClose(QObject* Sender, TCloseAction& Action) override;

    // The text of the information box shown on close.
    static QString InformationText();

    // Test seam: makes the setup dialog (its creation fills the driver list, which can fail).
    static std::function<std::unique_ptr<TConfigForm>(TForm1* owner)> CreateConfigForm;

private:
    std::unique_ptr<Ui::TForm1> ui_;
};

// Scene globals, in this order; each starts empty.
extern std::array<Ref<IDirect3DRMFrame>, 400> StarFrames;
extern Ref<IDirect3DRMFrame> LightFrame;
extern Ref<IDirect3DRMFrame> StarShellFrame;
extern Ref<IDirect3DRMFrame> PlanetFrame;
extern Ref<IDirect3DRMFrame> TeapotFrame;
extern Ref<IDirect3DRMMeshBuilder> StarMesh;
extern Ref<IDirect3DRMMeshBuilder> PlanetMesh;
extern Ref<IDirect3DRMMeshBuilder> TeapotMesh;
extern Ref<IDirect3DRMLight> SceneLight;
extern std::array<TSurfaceRef, 3> Overlays;
extern bool SetupDone;

// Program end: releases the retained-mode globals in the reverse of their order, then the stars.
void ReleaseSceneGlobals();
// Everything the demo keeps between runs of the loop, back to its start (tests run it many times).
void ResetMainUnit();
