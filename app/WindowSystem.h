// Starting the window system for the main window, and bringing a window to the front. Where no display can be opened (no DISPLAY or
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

// Asks the window system to bring window to the front and give it the keyboard, as the desktop
// asked for it: token is the activation token of the start that asked (XDG_ACTIVATION_TOKEN on
// Wayland, DESKTOP_STARTUP_ID on X11, whose "_TIME" part is the moment of the person's click), or
// empty. On X11 that is _NET_ACTIVE_WINDOW at that moment where a window manager takes it, else
// the keyboard given directly; on Wayland the toolkit's request with the token (xdg_activation_v1)
// where the compositor takes one; elsewhere the toolkit's own request.
void ActivateWindow(QWidget& window, const std::string& token);
