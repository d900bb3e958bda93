#include "app/TApplication.h"

#include "app/Exception.h"
#include "app/ExitWatch.h"
#include "app/Types.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Qt's box wraps any text wider than half the screen, and leaves its caption only the width of the
// caption in its own face: this one shows each line whole, and the caption whole in the window
// manager's title bar.
class TMessageBox : public QMessageBox {
protected:
    void showEvent(QShowEvent* event) override
    {
        // The box sizes itself from its layout's minimum width as it is shown: a label at least as
        // wide as its widest line never wraps, and a label widened further makes room for the caption.
        if (QLabel* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label")); label && layout()) {
            const QFontMetrics metrics = label->fontMetrics();
            int widest = 0;
            for (const QString& line : label->text().split('\n'))
                widest = std::max(widest, metrics.horizontalAdvance(line));
            const QMargins margins = label->contentsMargins();
            label->setMinimumWidth(widest + margins.left() + margins.right() + 2 * label->margin() + 1);
            layout()->activate();
            const int missing = CaptionWidth() - layout()->totalMinimumSize().width();
            if (missing > 0)
                label->setMinimumWidth(label->minimumWidth() + missing);
        }
        QMessageBox::showEvent(event);
        CentreOnScreen();
    }

private:
    // Qt places a dialog by a guessed frame, 10 pixels wide and 40 high, that it takes off the
    // middle whole, so the box sat 10 pixels left and 50 high of the screen's centre. Here the box
    // with its frame is centred, the frame as another of our windows has it from the window
    // manager (none before the manager has drawn one).
    void CentreOnScreen()
    {
        QScreen* screen = this->screen();
        if (!screen)
            return;
        QMargins frame;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window != this && window->isVisible() && window->frameGeometry() != window->geometry()) {
                const QRect outer = window->frameGeometry();
                const QRect inner = window->geometry();
                frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                                 outer.bottom() - inner.bottom());
                break;
            }
        const QSize outer = size().grownBy(frame);
        const QRect desk = screen->availableGeometry();
        move(desk.x() + (desk.width() - outer.width()) / 2, desk.y() + (desk.height() - outer.height()) / 2);
    }

    // The title bar's face is the window manager's, often bold and larger than ours, and the bar
    // also holds the window's icon and buttons: the caption's width in a bold face a fifth larger,
    // and six buttons as high as two lines of text.
    int CaptionWidth() const
    {
        QFont face = font();
        face.setBold(true);
        if (face.pointSizeF() > 0)
            face.setPointSizeF(face.pointSizeF() * 1.2);
        else
            face.setPixelSize(face.pixelSize() * 6 / 5);
        const QFontMetrics metrics(face);
        return metrics.horizontalAdvance(windowTitle()) + 6 * 2 * metrics.height();
    }
};

} // namespace

TApplication& Application()
{
    static TApplication app;
    return app;
}

TApplication::TApplication()
{
    idleTimer_.setInterval(0);
    connect(&idleTimer_, &QTimer::timeout, this, [this] { DoIdle(); });
}

TApplication::~TApplication()
{
    // Destroying Qt's application after Qt's own statics have gone crashes; a program that wants
    // an orderly end calls Finish. What is left here stays reachable until the process ends.
    static QApplication* left = nullptr;
    left = qapp_.release();
    (void)left;
}

void TApplication::Finish()
{
    idleTimer_.stop();
    if (watchingMessages_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    watchingMessages_ = false;
    // Qt's Wayland client can hang tearing its connection down: its frame-event thread waits for
    // a read that its other event thread had prepared and, told to quit just then, never made
    // (Qt 6.4, on a busy machine). Every window is gone by now, so the program ends regardless.
    const ExitWatch watch(std::chrono::seconds(10), 0, "closing the window system's connection");
    qapp_.reset();
}

void TApplication::Initialize(int& argc, char** argv)
{
    if (!QApplication::instance())
        qapp_ = std::make_unique<QApplication>(argc, argv);
    // The stored layouts name the class library's default face; its captions were measured in a
    // narrow face, and the usual desktop sans clips them.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Nimbus Sans Narrow"), QStringLiteral("Liberation Sans Narrow"),
                                QStringLiteral("Arial Narrow"), QStringLiteral("DejaVu Sans Condensed")});
    UpdateIdleTimer();
}

QStringList TApplication::UnsmoothedFaces(const QString& family)
{
    // Unsmoothed, the narrow faces' outlines run "f/s" together at 8 points; the condensed
    // face's hinting keeps every glyph apart there, and it is narrow enough for a read-out.
    if (family.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0)
        return {QStringLiteral("DejaVu Sans Condensed"), family};
    return {family};
}

void TApplication::SetMainForm(QWidget* form)
{
    if (!mainForm_)
        mainForm_ = form;
}

void TApplication::Run()
{
    if (!terminated_ && QApplication::instance()) {
        if (mainForm_)
            mainForm_->show();
        // The first showing may already have asked to end (setup not confirmed).
        if (!terminated_) {
            const TScopedFlag running(running_);
            QApplication::exec();
        }
    }
    terminated_ = false;
}

void TApplication::Terminate()
{
    terminated_ = true;
    // Not quit(): that closes every window first, and the main window's close shows the
    // information box. Leaving the loop leaves the windows alone.
    if (QApplication::instance())
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (terminated_ && running_)
                    QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
}

bool TApplication::Active() const
{
    if (activeOverride_)
        return *activeOverride_;
    // Qt keeps its application state until the window system reports another program's window;
    // a program whose own windows are all hidden or minimised has no active window either.
    return QGuiApplication::applicationState() == Qt::ApplicationActive && QApplication::activeWindow();
}

int TApplication::AddIdleHandler(std::function<bool()> handler)
{
    int id = nextIdleId_++;
    idleHandlers_.emplace(id, std::move(handler));
    WakeIdle();
    return id;
}

void TApplication::RemoveIdleHandler(int id)
{
    idleHandlers_.erase(id);
    UpdateIdleTimer();
}

void TApplication::UpdateIdleTimer()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (!watchingMessages_) {
        // Every message reaches the application's filter first: the end of a wait.
        app->installEventFilter(this);
        watchingMessages_ = true;
    }
    if (idleHandlers_.empty() || waitingForMessage_)
        idleTimer_.stop();
    else if (!idleTimer_.isActive())
        idleTimer_.start();
}

bool TApplication::DoIdle()
{
    bool more = false;
    // Copy: a handler may remove itself or others.
    auto handlers = idleHandlers_;
    for (auto& entry : handlers)
        if (idleHandlers_.count(entry.first))
            Guard([&] {
                if (entry.second())
                    more = true;
            });
    emit Idle();
    if (!more) {
        waitingForMessage_ = true;
        UpdateIdleTimer();
    }
    return more;
}

void TApplication::WakeIdle()
{
    waitingForMessage_ = false;
    UpdateIdleTimer();
}

bool TApplication::eventFilter(QObject* watched, QEvent* event)
{
    if (waitingForMessage_)
        WakeIdle();
    return QObject::eventFilter(watched, event);
}

bool TApplication::HasRoom(std::size_t bytes)
{
    // Through a volatile pointer: a block allocated and freed unused may be left out.
    void* volatile block = std::malloc(bytes);
    const bool room = block != nullptr;
    std::free(block);
    return room;
}

void TApplication::MessageBox(const QString& text, const QString& caption, TMsgIcon icon)
{
    if (MessageBoxHook) {
        MessageBoxHook(caption, text, icon);
        return;
    }
    if (!HasRoom(kPaintRoom)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        return;
    }
    TMessageBox box;
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
    case TMsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case TMsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case TMsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case TMsgIcon::Stop: box.setIcon(QMessageBox::Critical); break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

QString TApplication::ErrorBoxText(const QString& message)
{
    // A message ending in a letter or digit gets its full stop; one ending in ".", "!" or a space does not.
    if (!message.isEmpty() && message.back() > QChar('.'))
        return message + '.';
    return message;
}

void TApplication::ShowException(const std::exception& e)
{
    if (dynamic_cast<const EAbort*>(&e))
        return;
    const QString text = ErrorBoxText(QString::fromStdString(e.what()));
    if (inErrorBox_) {
        if (text != shownError_ && !waitingErrors_.contains(text) && waitingErrors_.size() < kMaxWaitingErrors)
            waitingErrors_.append(text);
        return;
    }
    const TScopedFlag inBox(inErrorBox_);
    for (shownError_ = text;; shownError_ = waitingErrors_.takeFirst()) {
        MessageBox(shownError_, Title, TMsgIcon::Stop);
        if (waitingErrors_.isEmpty())
            break;
    }
    shownError_.clear();
}

void TApplication::HandleException(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        ShowException(ex);
    } catch (...) {
        ShowException(Exception("Unknown error"));
    }
}

// Under LeakSanitizer: the font and window-system libraries keep caches for the life of the
// process that no program can free, so they are not reported as leaks.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n"
           "leak:libdbus\n"
           "leak:libX11\n"
           "leak:libxcb\n"
           "leak:libwayland-client\n";
}
