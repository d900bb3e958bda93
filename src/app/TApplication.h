// The application object: message loop, idle processing, termination, message boxes and the
// standard error box. One instance, reached through Application().
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QApplication;

enum class TMsgIcon { None, Information, Warning, Stop };

class TApplication : public QObject {
    Q_OBJECT
public:
    TApplication();
    ~TApplication() override;

    // Creates the Qt application (once) for the process's arguments.
    void Initialize(int& argc, char** argv);
    // Ends the Qt application made by Initialize, once every window is gone.
    void Finish();
    // Creates a form owned by the caller; the first form created becomes the main form.
    template <class T>
    std::unique_ptr<T> CreateForm()
    {
        auto form = std::make_unique<T>();
        SetMainForm(form.get());
        return form;
    }
    // The form shown by Run (kept while one is set and alive).
    void SetMainForm(QWidget* form);
    QWidget* MainForm() const { return mainForm_; }
    // Shows the main form and processes messages until Terminate; returns at once if already told.
    // Once it returns the request has been served, and a later Run starts afresh.
    void Run();
    // Posts the request to end: the loop ends at its next turn. No window is closed on the way,
    // so no close handler runs.
    void Terminate();
    bool Terminated() const { return terminated_; }

    QString Title;

    // Active while one of the application's windows is the foreground window.
    bool Active() const;
    // Tests and the headless runner fix the activity instead of asking the window system.
    void SetActiveOverride(std::optional<bool> active) { activeOverride_ = active; }

    // Idle processing: once the queued messages are handled, every handler is called; while one
    // of them returns true ("more") the passes go on without waiting. When none does, the
    // application waits for the next message before the next pass.
    int AddIdleHandler(std::function<bool()> handler);
    void RemoveIdleHandler(int id);
    // One idle pass, as the idle timer makes it (the headless runner drives it directly too).
    // True when a handler asked for more.
    bool DoIdle();
    // Ends a wait for messages (a handler that wants passes again, for a reason no message shows).
    void WakeIdle();

    // Whether `bytes` more memory can be had now. The toolkit does not survive running short while
    // it paints a window's text (it draws through a glyph buffer it failed to get), so windows
    // with text are shown only with this much to spare: kPaintRoom.
    static bool HasRoom(std::size_t bytes);
    static constexpr std::size_t kPaintRoom = std::size_t(16) << 20;

    // A modal message box with one OK button; returns when it is dismissed. Short of memory
    // (HasRoom) the box is written to the standard error instead.
    void MessageBox(const QString& text, const QString& caption, TMsgIcon icon);
    // Replaces the box by a call (tests, the headless runner): caption, text, icon.
    std::function<void(const QString&, const QString&, TMsgIcon)> MessageBoxHook;

    // The standard error box: the message, a full stop appended when its last character sorts
    // after ".", the title as caption, stop icon, one OK. EAbort shows nothing. Boxes never stack:
    // the box's nested loop goes on ticking, and an error raised meanwhile waits until the box is
    // closed and is then shown in turn, unless it is the one on screen or already waiting (a
    // fault that repeats every frame is shown once, not piled up) or kMaxWaitingErrors others wait.
    void ShowException(const std::exception& e);
    static constexpr int kMaxWaitingErrors = 16;
    // Hands the exception being handled to ShowException (EAbort silently).
    void HandleException(std::exception_ptr e);

    // The text ShowException puts in its box.
    static QString ErrorBoxText(const QString& message);

    // The faces that text of a stored family is drawn in without smoothing, best first (a canvas
    // on a surface draws so); the family itself, and so its substitutes, come last.
    static QStringList UnsmoothedFaces(const QString& family);

signals:
    void Idle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateIdleTimer();

    std::unique_ptr<QApplication> qapp_;
    QPointer<QWidget> mainForm_;
    bool terminated_ = false;
    bool running_ = false;
    bool inErrorBox_ = false;
    QString shownError_;
    QStringList waitingErrors_;
    std::optional<bool> activeOverride_;
    QTimer idleTimer_;
    bool waitingForMessage_ = false;
    bool watchingMessages_ = false;
    std::map<int, std::function<bool()>> idleHandlers_;
    int nextIdleId_ = 1;
};

TApplication& Application();

// Runs a handler that Qt (or a timer) calls: no exception ever escapes into Qt; each is handed to
// the application (the standard error box, or nothing for EAbort).
template <class F>
void Guard(F&& handler) noexcept
{
    try {
        handler();
    } catch (...) {
        Application().HandleException(std::current_exception());
    }
}
