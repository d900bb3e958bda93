// Whether the display the window system platform would use can be opened, asked before the GUI
// application exists: Qt ends a program whose display is missing with an abort and advice on
// reinstalling, which tells a user nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The platforms Qt will try for this process, in Qt's order: the -platform argument or
// QT_QPA_PLATFORM when given (a ';' list, each name with its ':' options cut off), otherwise
// Wayland first in a Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland), then X11.
std::vector<std::string> QtPlatformCandidates(int argc, char** argv);

// Empty when the first candidate Qt can start on has its display, or needs none (offscreen,
// minimal, ...). Otherwise one line for the user naming each display that could not be opened.
std::optional<std::string> DisplayOpenError(int argc = 0, char** argv = nullptr);
