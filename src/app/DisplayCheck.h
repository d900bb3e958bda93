// Whether the display the window system platform would use can be opened, asked before the GUI
// application exists: Qt ends a program whose display is missing with an abort and advice on
// reinstalling, which tells a user nothing.
#pragma once

#include <optional>
#include <string>

// Empty when a display can be reached, or when the platform Qt will use needs none (offscreen,
// minimal, ...). Otherwise one line for the user naming what could not be opened.
std::optional<std::string> DisplayOpenError();
