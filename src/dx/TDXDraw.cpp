#include "dx/TDXDraw.h"

#include "app/Clock.h"
#include "app/Exception.h"
#include "app/TApplication.h"
#include "dx/TDXDrawPresent.h"
#include "dx/TDirectXDrivers.h"
#include "dx/OwnPresenter.h"

#include <QGuiApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include <malloc.h>

std::function<bool(TDXDrawStep)> TDXDraw::FailStep;
std::function<TDXDraw::DriverInfo(const std::optional<TGUID>&)> TDXDraw::DriverLookup;
std::function<GlesDeviceOptions()> TDXDraw::HardwareOptions;

namespace {

bool Fails(TDXDrawStep step) { return TDXDraw::FailStep && TDXDraw::FailStep(step); }

// (Re)initialisation frees large temporaries: file bytes, inflated meshes and their documents,
// the old surfaces, a refused GL driver's set-up. The allocator keeps such freed pages resident;
// handing them back once here keeps a long run at what the frames need.
void ReturnFreedMemory() { malloc_trim(0); }

// The driver in force: its screen and the modes it lists. A GUID no longer listed falls back
// to the primary display driver.
TDXDraw::DriverInfo LookUpDriver(const std::optional<TGUID>& guid)
{
    if (TDXDraw::DriverLookup)
        return TDXDraw::DriverLookup(guid);
    const TDirectXDrivers& drivers = DriverList();
    const TDirectXDriver* driver = drivers.Find(guid);
    if (!driver)
        driver = drivers.Find(std::nullopt);
    if (!driver)
        return {{}, QGuiApplication::primaryScreen()};
    return {driver->DisplayModes(), driver->Screen() ? driver->Screen() : QGuiApplication::primaryScreen()};
}

} // namespace

void TDXDrawDisplay::SetBitCount(int bits)
{
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        throw Exception("It should be either of 8 or 16 or 24 or 32");
    bitCount_ = bits;
}

std::optional<TDisplayMode> FindDisplayMode(const std::vector<TDisplayMode>& listed, const TDisplayMode& wanted)
{
    if (wanted.Width <= 0 || wanted.Height <= 0)
        return std::nullopt;
    if (wanted.BitCount != 8 && wanted.BitCount != 16 && wanted.BitCount != 24 && wanted.BitCount != 32)
        return std::nullopt;
    for (const auto& m : listed)
        if (m == wanted)
            return m;
    // Of several candidates the smallest area wins: the closest to what was asked for.
    auto best = [&](auto&& accept) -> std::optional<TDisplayMode> {
        std::optional<TDisplayMode> found;
        for (const auto& m : listed)
            if (m.BitCount == wanted.BitCount && m.Width >= wanted.Width && m.Height >= wanted.Height && accept(m))
                if (!found || std::int64_t(m.Width) * m.Height < std::int64_t(found->Width) * found->Height)
                    found = m;
        return found;
    };
    // Same aspect ratio exactly: cross-multiplied so no rounding enters.
    if (auto m = best([&](const TDisplayMode& c) {
            return std::int64_t(c.Width) * wanted.Height == std::int64_t(wanted.Width) * c.Height;
        }))
        return m;
    return best([](const TDisplayMode&) { return true; });
}

PixelFormat PixelFormatForBits(int bits)
{
    switch (bits) {
    case 8: return PixelFormat::Indexed8;
    case 16: return PixelFormat::R5G6B5;
    case 24: return PixelFormat::B8G8R8;
    default: return PixelFormat::X8R8G8B8;
    }
}

TDXDraw::TDXDraw(QWidget* parent) : QWidget(parent)
{
    // paintEvent covers every pixel, so Qt need not repaint what lies beneath on every frame.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    SetOptions(options_);
    WatchForm();
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState s) { Guard([&] { OnApplicationStateChanged(s); }); });
    // The setup dialog's focus may pass straight to the full-screen window while the program stays
    // active (X11): no change of state is reported, yet the window has been activated.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
        if (fullScreen_ && focus && focus == window()->windowHandle())
            activeInFullScreen_ = true;
    });
}

TDXDraw::~TDXDraw()
{
    if (watchedForm_)
        watchedForm_->removeEventFilter(this);
    // The window is usually on its way out too (its children go in its destructor): it is
    // left as it stands rather than restored.
    destroying_ = true;
    Finalize();
}

void TDXDraw::SetOptions(TDXDrawOptions options)
{
    options_ = options;
    if (!initialized_)
        activeOptions_ = DeriveActiveOptions(options_);
}

void TDXDraw::SetRenderThreads(int threads)
{
    RenderThreads = threads;
    if (D3DRMDevice)
        D3DRMDevice->SetRenderThreads(threads);
}

void TDXDraw::SetSurfaceSize(int width, int height)
{
    if (initialized_ && !fullScreen_) {
        RecreateForSize(width, height);
        return;
    }
    surfaceWidth_ = width;
    surfaceHeight_ = height;
}

void TDXDraw::WatchForm()
{
    QWidget* form = window() != this ? window() : nullptr;
    if (form == watchedForm_)
        return;
    if (watchedForm_)
        watchedForm_->removeEventFilter(this);
    watchedForm_ = form;
    if (form)
        form->installEventFilter(this);
}

namespace {
const QEvent::Type kPresentEvent = QEvent::Type(QEvent::registerEventType());
}

bool TDXDraw::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        WatchForm();
    if (event->type() == kPresentEvent) {
        Guard([this] { PresentPending(); });
        return true;
    }
    if (event->type() == QEvent::Hide && own_)
        own_->Detach();
    return QWidget::event(event);
}

bool TDXDraw::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watchedForm_) {
        if (event->type() == QEvent::Show && AutoInitialize && !initAttempted_) {
            // After the form has handled its showing: the window is on screen when the
            // initialisation (and its setup dialog) runs.
            QMetaObject::invokeMethod(this, [this] { AutoInitializeOnFirstShow(); }, Qt::QueuedConnection);
        } else if (event->type() == QEvent::Close) {
            // The display goes first; the form's own close handling follows.
            Guard([this] { Finalize(); });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TDXDraw::AutoInitializeOnFirstShow()
{
    if (initAttempted_ || !AutoInitialize)
        return;
    Guard([this] { Initialize(); });
}

void TDXDraw::Initialize()
{
    initAttempted_ = true;
    Finalize();
    initializing_ = true;
    try {
        if (OnInitializing)
            OnInitializing(this);
        CreateDisplayObjects();
    } catch (...) {
        initializing_ = false;
        ReleaseAll();
        throw;
    }
    initializing_ = false;
    initialized_ = true;
    if (OnInitialize)
        OnInitialize(this);
    if (OnInitializeSurface)
        OnInitializeSurface(this);
    Restore();
    ReturnFreedMemory();
}

void TDXDraw::CreateDisplayObjects()
{
    fullScreen_ = activeOptions_.Has(doFullScreen);

    // The chosen driver only drives a hardware full screen in video memory.
    const bool useDriver = options_.Has(doFullScreen) && options_.Has(doHardware) && !options_.Has(doSystemMemory);
    const DriverInfo driver = LookUpDriver(useDriver ? DriverGuid : std::nullopt);

    if (Fails(TDXDrawStep::DirectDraw))
        throw Exception(Format("%s cannot be initialized", "DirectDraw"));

    int width = surfaceWidth_, height = surfaceHeight_;
    PixelFormat format = PixelFormat::X8R8G8B8;
    if (fullScreen_) {
        const TDisplayMode wanted{Display.Width(), Display.Height(), Display.BitCount()};
        std::optional<TDisplayMode> mode = FindDisplayMode(driver.modes, wanted);
        if (!mode || Fails(TDXDrawStep::DisplayMode))
            throw Exception(Format("Display mode cannot be changed (%dx%d %dbit)", wanted.Width, wanted.Height,
                                   wanted.BitCount));
        modeInForce_ = *mode;
        width = mode->Width;
        height = mode->Height;
        format = PixelFormatForBits(mode->BitCount);
    } else if (AutoSize) {
        width = this->width();
        height = this->height();
    }
    DDraw = std::make_unique<TDirectDraw>(format);

    if (Fails(TDXDrawStep::PrimarySurface))
        throw Exception(Format("%s cannot be made", "Primary Surface"));
    if (fullScreen_)
        EnterFullScreen(driver.screen);
    primaryLost_ = false;

    if (activeOptions_.Has(do3D) && !D3DRM) {
        if (Fails(TDXDrawStep::RetainedMode))
            throw Exception(Format("%s cannot be initialized", "Direct3D RetainedMode"));
        D3DRM = std::make_shared<IDirect3DRM>();
    }
    CreateSurfaceObjects(width, height);
}

void TDXDraw::CreateSurfaceObjects(int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    TSurfaceRef back = DDraw->CreateSurface();
    auto surface = back.lock();
    if (!surface || Fails(TDXDrawStep::BackBuffer) || !surface->SetSize(width, height)) {
        if (surface)
            DDraw->FreeSurface(surface.get());
        throw Exception(Format("%s cannot be made", "Surface"));
    }
    Surface = surface.get();
    surfaceWidth_ = width;
    surfaceHeight_ = height;

    if (!activeOptions_.Has(do3D))
        return;
    if (Fails(TDXDrawStep::FindDevice))
        throw Exception("3D device not found");
    if (Fails(TDXDrawStep::CreateDevice3))
        throw Exception(Format("%s cannot be made", "IDirect3DDevice3"));
    const bool mono = activeOptions_.Has(doMono) && !activeOptions_.Has(doRGB);
    DeviceOptions device;
    device.colorModel = mono ? D3DRMCOLORMODEL::Mono : D3DRMCOLORMODEL::RGB;
    device.zBuffer = activeOptions_.Has(doZBuffer);
    device.dither = activeOptions_.Has(doDither);
    device.pipeline.raster.threads = RenderThreads;
    if (Fails(TDXDrawStep::Device3D))
        throw Exception(Format("%s cannot be made", "IDirect3DRMDevice2"));
    D3DRMDevice.reset();
    // A hardware device when asked for and the surface is not in system memory; 8 bits have
    // none. Failing that, silently, the software device.
    hardwareReason_.clear();
    if (options_.Has(doHardware) && !activeOptions_.Has(doSystemMemory) && !hardwareLost_) {
        const GlesDeviceOptions gles = HardwareOptions ? HardwareOptions() : GlesDeviceOptions::FromEnvironment();
        D3DRMDevice = CreateGlesDevice(Surface->Target(), device, gles, &hardwareReason_);
    }
    const bool hardware = D3DRMDevice != nullptr;
    if (!hardware)
        D3DRM->CreateDevice(Surface->Target(), device, D3DRMDevice);
    D3DRMDevice->SetQuality(D3DRMRENDER_GOURAUD);
    D3DRMDevice->SetTextureQuality(D3DRMTEXTURE_NEAREST);
    D3DRMDevice->SetDither(device.dither);

    // A hardware device comes with its own colour model, RGB.
    const bool rgb = hardware || !mono;
    activeOptions_ = activeOptions_.Set(doHardware, hardware).Without(doSelectDriver)
                         .Set(doRGB, rgb).Set(doMono, !rgb);

    // The scene and its camera are made once and survive every re-creation of the surface.
    if (!Scene) {
        D3DRM->CreateFrame(nullptr, Scene);
        D3DRM->CreateFrame(Scene.get(), Camera);
    }
    Viewport.reset();
    D3DRM->CreateViewport(D3DRMDevice, Camera, 0, 0, width, height, Viewport);
    Viewport->SetBack(5000.0f);
}

void TDXDraw::ReleaseSurfaceObjects()
{
    front_ = QImage();  // it refers to the back buffer's memory
    Viewport.reset();
    D3DRMDevice.reset();
    if (Surface && DDraw)
        DDraw->FreeSurface(Surface);
    Surface = nullptr;
}

void TDXDraw::ReleaseAll()
{
    if (own_)
        own_->Detach();
    presentPending_ = false;
    ReleaseSurfaceObjects();
    Camera.reset();
    Scene.reset();
    D3DRM.reset();
    DDraw.reset();
    if (fullScreen_)
        LeaveFullScreen();
    fullScreen_ = false;
    activeInFullScreen_ = false;
    initialized_ = false;
    // The set in force goes back to what the stored options give.
    activeOptions_ = DeriveActiveOptions(options_);
}

void TDXDraw::Finalize()
{
    if (!initialized_ || finalizing_)
        return;
    const TScopedFlag busy(finalizing_);
    if (OnFinalizeSurface)
        OnFinalizeSurface(this);
    if (OnFinalize)
        OnFinalize(this);
    ReleaseAll();
    update();
}

void TDXDraw::RecreateForSize(int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == surfaceWidth_ && height == surfaceHeight_ && Surface)
        return;
    RecreateSurface(width, height);
}

void TDXDraw::RecreateSurface(int width, int height)
{
    try {
        ReleaseSurfaceObjects();
        CreateSurfaceObjects(width, height);
    } catch (...) {
        // The display stays finalised for the rest of the run.
        ReleaseAll();
        throw;
    }
    if (OnInitializeSurface)
        OnInitializeSurface(this);
    Restore();
    ReturnFreedMemory();
    // Until the next frame the area shows what the new back buffer holds (black), rather than
    // nothing: an inactive program draws no frame, and the last one no longer fits the area.
    front_ = Surface->View();
    update();
}

void TDXDraw::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (fullScreen_ || !AutoSize)
        return;
    const QSize s = event->size();
    Guard([&] {
        if (initialized_)
            RecreateForSize(s.width(), s.height());
        else
            SetSurfaceSize(s.width(), s.height());
    });
}

bool TDXDraw::Restore()
{
    if (!initialized_ || !Surface)
        return false;
    if (Surface->IsLost() && !Surface->Restore())
        return false;
    primaryLost_ = false;
    Surface->Fill(0);
    if (OnRestoreSurface)
        OnRestoreSurface(this);
    return true;
}

void TDXDraw::FallBackToSoftware()
{
    // Said once: from here on every device of this run is a software one.
    hardwareLost_ = true;
    hardwareReason_ = D3DRMDevice->LostReason();
    std::fprintf(stderr, "The hardware 3-D device failed (%s); the software device draws from now on.\n",
                 hardwareReason_.c_str());
    RecreateSurface(surfaceWidth_, surfaceHeight_);
}

bool TDXDraw::CanDraw()
{
    if (!initialized_ || initializing_ || finalizing_ || !Surface)
        return false;
    // A hardware device that failed has drawn its last frames in software; the surface and a
    // software device are made again before the next frame, as a resize makes them.
    if (D3DRMDevice && D3DRMDevice->IsHardware() && D3DRMDevice->Lost() && !hardwareLost_) {
        FallBackToSoftware();
        if (!initialized_ || !Surface)
            return false;
    }
    if (primaryLost_ || Surface->IsLost())
        return Restore();
    return true;
}

void TDXDraw::Render()
{
    if (!initialized_ || !activeOptions_.Has(do3D) || !activeOptions_.Has(doRetainedMode) || !Viewport)
        return;
    Viewport->ClearAndRender(Scene.get());
    D3DRMDevice->Update();
}

void TDXDraw::Flip()
{
    if (!initialized_ || initializing_ || !Surface)
        return;
    if (primaryLost_ && !Restore())
        return;
    // The display area shows the back buffer's own memory: nothing is copied per frame. Ticks
    // never overlap painting (one thread), so the widget always sees a finished frame.
    if (front_.isNull() || front_.constBits() != Surface->Bits() || front_.width() != Surface->Width() ||
        front_.height() != Surface->Height())
        front_ = Surface->View();
    if (fullScreen_) {
        if (!Application().Active())
            return;
        // A page flip waits for the screen's refresh; the simulated clock has no screen to wait for.
        if (!Clock::IsSimulated()) {
            const auto next = flipPacer_.Due(std::chrono::steady_clock::now(), ScreenRefreshHz(screen()));
            if (std::chrono::steady_clock::now() < next)
                std::this_thread::sleep_until(next);
            flipPacer_.Flipped(std::chrono::steady_clock::now());
        }
    }
    if (!ownTried_) {
        ownTried_ = true;
        own_ = OwnPresenter::For(this);
    }
    if (own_ && own_->Takes(FrameRect(), front_.size(), fullScreen_)) {
        // Shown from the event loop, where a paint would come, so the tick stays the tick.
        if (!presentPending_) {
            presentPending_ = true;
            QCoreApplication::postEvent(this, new QEvent(kPresentEvent));
        }
        flipped_ = QRect();  // a flip Qt paints next paints the whole area
        return;
    }
    if (own_)
        own_->Detach();
    UpdateForFlip();
}

// Full screen: only the frame changes from flip to flip, so its bars are painted when the area is
// exposed or the frame moves, not filled again every frame (that fill pushed the next tick's scene
// out of the caches). On Wayland through Qt too: its window takes turns between buffers, but Qt
// brings the last one's content into the next before each paint, as any widget's partial repaint
// needs.
void TDXDraw::UpdateForFlip()
{
    const QRect to = FrameRect();
    if (fullScreen_ && to == flipped_)
        update(to);
    else
        update();
    flipped_ = fullScreen_ ? to : QRect();
}

bool TDXDraw::PresentPending()
{
    if (!presentPending_)
        return false;
    presentPending_ = false;
    if (!own_ || !initialized_ || front_.isNull())
        return false;
    if (own_->Present(FrameSource(), FrameRect(), RenderThreads))
        return true;
    // Qt paints it: nothing of ours may cover the area meanwhile.
    own_->Detach();
    flipped_ = QRect();
    UpdateForFlip();
    return false;
}

long long TDXDraw::FramesOnOwnSurface() const { return own_ ? own_->Shown() : 0; }

void TDXDraw::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    if (!fullScreen_ && (!initialized_ || front_.isNull())) {
        p.fillRect(rect(), palette().window());
        return;
    }
    const QRect to = FrameRect();
    // Full screen: black bars; windowed, doCenter's margins in the window's colour.
    const QRegion around = QRegion(rect()).subtracted(to);
    if (!around.isEmpty()) {
        p.setClipRegion(around);
        p.fillRect(rect(), fullScreen_ ? QBrush(Qt::black) : palette().window());
        p.setClipping(false);
    }
    if (front_.isNull())
        return;
    if (PaintInPlace(p, event->region(), to))
        return;
    // Some other device (a grab, a scaled screen): our loop into an image the size shown, then
    // an unscaled draw of it.
    if (presented_.size() != to.size())
        presented_ = QImage(to.size(), QImage::Format_RGB32);
    present::Draw(FrameSource(), {presented_.bits(), presented_.width(), presented_.height(), presented_.bytesPerLine(), true},
                  QRect(QPoint(0, 0), to.size()), QRect(QPoint(0, 0), to.size()));
    p.drawImage(to.topLeft(), presented_);
}

QRect TDXDraw::FrameRect() const
{
    if (fullScreen_)
        return FitRect(front_.size(), size());
    // doCenter: offsets of half the difference, truncated toward zero.
    const int dx = (width() - front_.width()) / 2, dy = (height() - front_.height()) / 2;
    return QRect(QPoint(std::max(dx, 0), std::max(dy, 0)), front_.size());
}

present::Source TDXDraw::FrameSource() const
{
    return {front_.constBits(), front_.width(), front_.height(), front_.bytesPerLine(),
            Surface ? Surface->Format() : PixelFormat::X8R8G8B8};
}

// The window's own image, when the painter draws straight into one in a format of 32-bit words
// at one pixel per pixel: the frame is written there by our loop, converted and scaled on the
// way, with no copy in between. Only the exposed part is written, so what lies above the area
// is left to be painted as Qt would.
bool TDXDraw::PaintInPlace(QPainter& p, const QRegion& exposed, QRect to)
{
    QPaintEngine* engine = p.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster)
        return false;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return false;
    const auto* image = static_cast<const QImage*>(device);
    const QImage::Format f = image->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
        return false;
    const QTransform& t = p.deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
        return false;
    const QPoint offset(int(t.dx()), int(t.dy()));
    // The painter draws into this memory as it is: constBits, not bits, so nothing detaches it
    // from the window's store.
    const present::Dest dest{const_cast<std::uint8_t*>(image->constBits()), image->width(), image->height(),
                             image->bytesPerLine(), f == QImage::Format_RGB32};
    const present::Source source = FrameSource();
    for (const QRect& r : exposed & QRegion(rect()))
        present::DrawInBands(source, dest, to.translated(offset), r.translated(offset), RenderThreads);
    return true;
}

QRect TDXDraw::FitRect(QSize image, QSize area)
{
    if (image.isEmpty() || area.isEmpty())
        return {};
    QSize fitted = image.scaled(area, Qt::KeepAspectRatio);
    return QRect(QPoint((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

// The main window itself covers the screen, with the display area as its only content: so it
// stays the one window of the program for activation, input, the task bar and closing.
void TDXDraw::EnterFullScreen(QScreen* screen)
{
    QWidget* form = window();
    if (form == this)
        return;
    hiddenForFullScreen_.clear();
    for (QWidget* w = this; w != form; w = w->parentWidget())
        for (QObject* child : w->parentWidget()->children()) {
            auto* sibling = qobject_cast<QWidget*>(child);
            if (sibling && sibling != w && !sibling->isWindow() && sibling->isVisible()) {
                hiddenForFullScreen_.emplace_back(sibling);
                sibling->hide();
            }
        }
    normalGeometry_ = form->geometry();
    if (screen) {
        if (QWindow* handle = form->windowHandle())
            handle->setScreen(screen);
        form->setGeometry(screen->geometry());
    }
    setCursor(Qt::BlankCursor);
    // The desktop hands activation back from the ended setup dialog to its owner only while that
    // is an ordinary window: going full screen in the same instant loses it (weston, natively and
    // under XWayland), and an inactive program draws nothing. Shown afresh, the window is
    // activated as every desktop activates a newly shown window.
    ShowFullScreen(!form->isActiveWindow());
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        ShowAgainIfLost(1000);
}

void TDXDraw::ShowFullScreen(bool afresh)
{
    QWidget* form = window();
    if (afresh)
        form->hide();
    form->showFullScreen();
    form->raise();
    form->activateWindow();
}

// An X11 window manager may lose a window mapped again before it has let go of its withdrawal
// (openbox under load, after the hide of a fresh showing): the window stays unmapped and unmanaged, the
// program runs and nothing of it is on the screen, nor anything to click. Shown once more then,
// in the first 15 s of full screen; each look waits twice as long as the last.
void TDXDraw::ShowAgainIfLost(int ms)
{
    QTimer::singleShot(ms, this, [this, ms] {
        if (!fullScreen_ || destroying_)
            return;
        QWidget* form = window();
        const QWindow* handle = form->windowHandle();
        if (form->isVisible() && !form->isMinimized() && handle && !handle->isExposed())
            ShowFullScreen(true);
        if (ms < 8000)
            ShowAgainIfLost(ms * 2);
    });
}

void TDXDraw::LeaveFullScreen()
{
    QWidget* form = window();
    if (form == this || destroying_)
        return;
    unsetCursor();
    for (const auto& w : hiddenForFullScreen_)
        if (w)
            w->show();
    hiddenForFullScreen_.clear();
    if (form->isFullScreen() || form->isMinimized()) {
        form->showNormal();
        if (normalGeometry_.isValid())
            form->setGeometry(normalGeometry_);
    }
}

void TDXDraw::OnApplicationStateChanged(Qt::ApplicationState state)
{
    if (!fullScreen_)
        return;
    QWidget* form = window();
    // Leaving activation gives the desktop back so other windows can be seen. Only the full-screen
    // window's own loss counts: the setup dialog's, reported once full screen is entered, would
    // hide a window the desktop has not activated yet, and nothing would bring it back.
    if (state == Qt::ApplicationActive) {
        if (!form->windowHandle() || QGuiApplication::focusWindow() != form->windowHandle())
            return;
        activeInFullScreen_ = true;
        form->showFullScreen();
        form->raise();
    } else if ((state == Qt::ApplicationInactive || state == Qt::ApplicationHidden) && activeInFullScreen_) {
        activeInFullScreen_ = false;
        // A window not on the screen has nothing to give back: one the window manager lost is
        // shown again (ShowAgainIfLost), which a minimised one would never be.
        if (const QWindow* handle = form->windowHandle(); handle && handle->isExposed())
            form->showMinimized();
    }
}
