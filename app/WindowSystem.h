// Starting the window system for the main window. Where no display can be opened (no DISPLAY or
// WAYLAND_DISPLAY, or one that does not answer), the toolkit would abort the program with its own
// lines; instead the program says so in one line on stderr and ends with exit status 1.
#pragma once

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

// The application object, the window system's options (-platform NAME...) handed to it; returns
// only when a display was opened.
std::unique_ptr<QApplication> StartWindowSystem(const char* program, const std::vector<std::string>& toolkitArgs);
