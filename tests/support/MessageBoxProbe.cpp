// Opens one of the program's real message boxes on the display it is given (no hook): the main
// window's information box from its close handler, or the standard error box from an error
// escaping a handler. While the box is up it prints what the box shows, one fact a line, then
// "shown"; it ends when the box is dismissed (the test presses its button through the X server).
//
//   messagebox-probe information|error
#include "app/Exception.h"
#include "app/TApplication.h"
#include "morvath/Main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstring>

namespace {

const char* IconName(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::NoIcon: return "none";
    case QMessageBox::Information: return "information";
    case QMessageBox::Warning: return "warning";
    case QMessageBox::Critical: return "stop";
    case QMessageBox::Question: return "question";
    }
    return "?";
}

void Print(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// What the box shows: its caption, icon, buttons, and each line of its text with the number of
// lines the label lays it out in at its width (1: whole).
void Report(QMessageBox& box)
{
    Print(QStringLiteral("title ") + box.windowTitle());
    Print(QStringLiteral("icon ") + QString::fromLatin1(IconName(box.icon())) +
          (box.iconPixmap().isNull() ? QStringLiteral(" no-picture") : QString()));
    for (QAbstractButton* button : box.buttons())
        Print(QStringLiteral("button ") + button->text().remove('&'));
    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label)
        return;
    const int width = label->width();
    for (const QString& line : label->text().split('\n')) {
        // The label's own layout of this line alone, at the width it has and at any width.
        QLabel probe(line);
        probe.setFont(label->font());
        probe.setWordWrap(label->wordWrap());
        probe.setTextFormat(label->textFormat());
        probe.setTextInteractionFlags(label->textInteractionFlags());
        probe.setContentsMargins(label->contentsMargins());
        probe.setMargin(label->margin());
        probe.setIndent(label->indent());
        const int lineHeight = probe.heightForWidth(100000) > 0 ? probe.heightForWidth(100000) : probe.sizeHint().height();
        const int atWidth = label->wordWrap() ? probe.heightForWidth(width) : lineHeight;
        const int lines = line.isEmpty() ? 1 : (atWidth + lineHeight / 2) / lineHeight;
        Print(QStringLiteral("line %1 %2").arg(lines).arg(line));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool information = argc == 2 && std::strcmp(argv[1], "information") == 0;
    const bool error = argc == 2 && std::strcmp(argv[1], "error") == 0;
    if (!information && !error) {
        std::fprintf(stderr, "usage: messagebox-probe information|error\n");
        return 2;
    }
    Application().Initialize(argc, argv);
    Application().Title = QStringLiteral("Morvath FX study");

    bool reported = false;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (reported || !box || !box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed())
            return;
        reported = true;
        Report(*box);
        Print(QStringLiteral("shown"));
    });
    watch.start();

    {
        std::unique_ptr<TForm1> form = Application().CreateForm<TForm1>();
        if (information) {
            TCloseAction action = TCloseAction::caHide;
            form->FormClose(form.get(), action);
        } else {
            Guard([] { throw Exception("Cannot open file 3.bmp"); });
        }
    }
    Print(reported ? QStringLiteral("dismissed") : QStringLiteral("never shown"));
    Application().Finish();
    return reported ? 0 : 1;
}
