// Decorations asked of the window manager beyond what Qt asks for.
#pragma once

class QWidget;

// A caption and a border, and no button or window menu: the window may be moved, not resized,
// minimised, maximised or closed from its frame. Qt's X11 platform sets only the allowed
// functions of the Motif hints, and window managers that read the decorations field then draw
// every button; this sets both fields. Call once the window exists and again after Qt may have
// rewritten its hints (its flags changed). Nothing happens on other platforms.
void RequestCaptionOnlyFrame(QWidget* window);
