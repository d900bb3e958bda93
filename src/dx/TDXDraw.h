// The display component: a widget whose area shows the back buffer, and owner of the
// DirectDraw object, the surfaces and the retained-mode objects of the display.
#pragma once

#include "dx/TDXDrawOptions.h"
#include "dx/TDXDrawPresent.h"
#include "dx/TDirectDraw.h"
#include "retained/D3DRM.h"
#include "retained/gles/GlesDevice.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPainter;
class OwnPresenter;
class QRegion;
class QScreen;

namespace present {
struct Source;
}

using TGUID = std::array<std::uint8_t, 16>;

struct TDisplayMode {
    int Width = 0, Height = 0, BitCount = 0;
    friend bool operator==(const TDisplayMode&, const TDisplayMode&) = default;
};

// The display mode settings: what full screen asks for.
class TDXDrawDisplay {
public:
    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitCount() const { return bitCount_; }
    void SetWidth(int w) { width_ = w < 0 ? 0 : w; }
    void SetHeight(int h) { height_ = h < 0 ? 0 : h; }
    // Throws Exception "It should be either of 8 or 16 or 24 or 32" for any other count.
    void SetBitCount(int bits);
    bool FixedBitCount = true;
    bool FixedRatio = true;
    bool FixedSize = false;

private:
    int width_ = 640, height_ = 480, bitCount_ = 8;
};

// The mode search of a full-screen initialisation: exact, then the same aspect ratio and at
// least as large with the same bits, then at least as large with the same bits. Empty when
// nothing fits (the caller reports "Display mode cannot be changed (%dx%d %dbit)").
std::optional<TDisplayMode> FindDisplayMode(const std::vector<TDisplayMode>& listed, const TDisplayMode& wanted);

PixelFormat PixelFormatForBits(int bits);

// The steps of an initialisation that the test seam can make fail.
enum class TDXDrawStep {
    DirectDraw,      // "DirectDraw cannot be initialized"
    DisplayMode,     // "Display mode cannot be changed (...)"
    PrimarySurface,  // "Primary Surface cannot be made"
    BackBuffer,      // "Surface cannot be made"
    RetainedMode,    // "Direct3D RetainedMode cannot be initialized"
    FindDevice,      // "3D device not found"
    CreateDevice3,   // "IDirect3DDevice3 cannot be made"
    Device3D,        // "IDirect3DRMDevice2 cannot be made"
};

// The pace of one display's full-screen page flips: a flip waits one refresh period after the
// one before it (the first, one period after it is asked for).
class TFlipPacer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // When a flip asked for at `now` on a screen refreshing `hz` times a second is due.
    TimePoint Due(TimePoint now, double hz)
    {
        if (!last_)
            last_ = now;
        return *last_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(1.0 / hz));
    }
    void Flipped(TimePoint at) { last_ = at; }

private:
    std::optional<TimePoint> last_;
};

class TDXDraw : public QWidget {
    Q_OBJECT
public:
    explicit TDXDraw(QWidget* parent = nullptr);
    ~TDXDraw() override;

    // Stored options; assigning re-derives ActiveOptions while not initialised.
    TDXDrawOptions Options() const { return options_; }
    void SetOptions(TDXDrawOptions options);
    TDXDrawOptions ActiveOptions() const { return activeOptions_; }

    std::optional<TGUID> DriverGuid;
    TDXDrawDisplay Display;
    // Threads the software device draws with: 0 as many as help, 1 one thread. Read when the
    // device is made; SetRenderThreads changes it for a device already made as well.
    int RenderThreads = 0;
    void SetRenderThreads(int threads);
    bool AutoInitialize = true;
    bool AutoSize = true;
    int SurfaceWidth() const { return surfaceWidth_; }
    int SurfaceHeight() const { return surfaceHeight_; }
    void SetSurfaceSize(int width, int height);

    std::function<void(QObject* Sender)> OnInitializing, OnInitialize, OnInitializeSurface;
    std::function<void(QObject* Sender)> OnFinalize, OnFinalizeSurface, OnRestoreSurface;

    // Run-time members, present once initialised.
    std::unique_ptr<TDirectDraw> DDraw;
    TDirectDrawSurface* Surface = nullptr;  // the back buffer, owned by DDraw
    Ref<IDirect3DRM> D3DRM;
    Ref<IDirect3DRMDevice> D3DRMDevice;
    Ref<IDirect3DRMFrame> Scene;
    Ref<IDirect3DRMFrame> Camera;
    Ref<IDirect3DRMViewport> Viewport;

    // Runs the initialisation; errors of its steps pass on to the caller after everything made
    // so far has been released.
    void Initialize();
    void Finalize();
    bool Initialized() const { return initialized_; }
    bool InitializeAttempted() const { return initAttempted_; }
    bool FullScreen() const { return fullScreen_; }
    bool CanDraw();
    void Render();
    void Flip();
    // Restores lost primary surface and back buffer; both filled with 0 when that worked.
    bool Restore();
    // A flip's frame that we show ourselves (on Wayland, and in full screen on X11) is shown from
    // the event loop, as a paint would be: this shows it now (false when no flip waits or it
    // went to Qt's painting instead).
    bool PresentPending();
    // Frames shown by us rather than painted through Qt; 0 when Qt paints them all.
    long long FramesOnOwnSurface() const;

    // What the display area shows: the last presented back buffer.
    const QImage& FrontImage() const { return front_; }
    // The mode set in full screen.
    TDisplayMode DisplayModeInForce() const { return modeInForce_; }
    // Full screen shows the back buffer scaled with its aspect kept (black bars): the rectangle
    // it is drawn into, for an area of the given size.
    static QRect FitRect(QSize image, QSize area);

    // Test seams: a step that fails, a primary surface that has been lost.
    static std::function<bool(TDXDrawStep)> FailStep;
    void MarkPrimaryLost() { primaryLost_ = true; }

    // Where full-screen drivers come from: the modes a driver lists and the screen it drives.
    struct DriverInfo {
        std::vector<TDisplayMode> modes;
        QScreen* screen = nullptr;
    };
    static std::function<DriverInfo(const std::optional<TGUID>&)> DriverLookup;

    // How hardware devices are sought: by default the platforms in order and the switch from
    // the environment (kAcceptSoftwareGl); tests choose for themselves.
    static std::function<GlesDeviceOptions()> HardwareOptions;
    // Why the last hardware device wanted was not made, or was given up; empty otherwise.
    const std::string& HardwareReason() const { return hardwareReason_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void WatchForm();
    void AutoInitializeOnFirstShow();
    void CreateDisplayObjects();
    void CreateSurfaceObjects(int width, int height);
    void ReleaseSurfaceObjects();
    void ReleaseAll();
    void RecreateForSize(int width, int height);
    void RecreateSurface(int width, int height);
    void FallBackToSoftware();
    void EnterFullScreen(QScreen* screen);
    void LeaveFullScreen();
    // Shows the main window full screen, raised and asked to be active; afresh, hidden first so
    // the desktop activates it as a newly shown window.
    void ShowFullScreen(bool afresh);
    void ShowAgainIfLost(int ms);
    void OnApplicationStateChanged(Qt::ApplicationState state);
    // Where the frame is shown in the area, and the frame as the presentation loop reads it.
    QRect FrameRect() const;
    present::Source FrameSource() const;
    bool PaintInPlace(QPainter& p, const QRegion& exposed, QRect to);
    void UpdateForFlip();

    TDXDrawOptions options_;
    TDXDrawOptions activeOptions_;
    int surfaceWidth_ = 640, surfaceHeight_ = 480;
    bool initialized_ = false;
    bool initializing_ = false;
    bool initAttempted_ = false;
    bool finalizing_ = false;
    bool primaryLost_ = false;
    bool fullScreen_ = false;
    bool activeInFullScreen_ = false;  // the full-screen window has been active since it went full screen
    bool destroying_ = false;
    bool hardwareLost_ = false;  // a hardware device failed: software devices for the rest of the run
    std::string hardwareReason_;
    QPointer<QWidget> watchedForm_;
    TDisplayMode modeInForce_;
    QImage front_;
    QImage presented_;  // the frame as shown, for devices that are not the window's own image
    QRect flipped_;     // where the last full-screen flip showed the frame
    TFlipPacer flipPacer_;
    std::unique_ptr<OwnPresenter> own_;  // frames shown by us, not painted through Qt (Wayland, X11 full screen)
    bool ownTried_ = false;
    bool presentPending_ = false;  // a flip's frame waits for PresentPending
    // Full screen is the main window itself made so: what it hid and where it stood before.
    std::vector<QPointer<QWidget>> hiddenForFullScreen_;
    QRect normalGeometry_;
};
