// Space utilities of the demo: the distance of two points, the joystick flight camera and the
// debris field that keeps itself around the camera.
#pragma once

#include "dx/TDXDraw.h"
#include "retained/D3DRM.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class TDXInput;
class TTimer;

// Euclidean distance, computed and returned in extended precision.
long double VecDistance(const D3DVECTOR& A, const D3DVECTOR& B);

// One frame of flight: reads the joystick, yaws the camera by X / 100 degrees about its own up
// axis, pitches it by Y / 100 degrees about its side axis and sets its velocity to Z / -1000
// units per time step along its view. Every read and write is relative to DXDraw.Scene.
void FlyCamera(TDXDraw& DXDraw, TDXInput& DXInput);

// A cloud of spinning debris pieces around the camera: every 100 ms each piece more than 50
// units from the camera is moved to a random spot within 60 units of it on each axis.
class TSpaceTrash {
public:
    // The timer exists but stays disabled until Populate.
    TSpaceTrash();
    // Frees the timer, then the references to the pieces and the camera; the pieces stay in the scene.
    ~TSpaceTrash();
    TSpaceTrash(const TSpaceTrash&) = delete;
    TSpaceTrash& operator=(const TSpaceTrash&) = delete;

    // Pieces 0 .. lastPiece of meshFile scaled by meshScale, laid out along +z over depth, a
    // white light along +z, and the timer started. The display must be initialised. A lastPiece
    // beyond the capacity throws Exception before anything is made.
    void Populate(TDXDraw* display, const Ref<IDirect3DRMFrame>& camera, std::uint16_t lastPiece,
                  std::uint16_t depth, double meshScale, const std::string& meshFile);
    // The timer's handler.
    void Recycle(QObject* Sender);

    static constexpr std::size_t Capacity = 1000;

    std::uint16_t LastPiece = 0;
    std::unique_ptr<TTimer> Timer;
    QPointer<TDXDraw> DXDraw;  // not owned; empty once the display component is gone
    std::array<Ref<IDirect3DRMFrame>, Capacity> Pieces;
    Ref<IDirect3DRMFrame> Camera;
};
