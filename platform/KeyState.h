// Key states from Qt's keyboard modifiers as of the event being handled.
#pragma once

#include <cstdint>

namespace platform {

constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;   // Alt

// The state of a key: negative (bits 7 to 15 set) while it is held down, 0 otherwise; bit 0, the
// toggle state, is never set. Only VK_SHIFT, VK_CONTROL and VK_MENU are known; others give 0.
int16_t GetKeyState(int virtualKey);

} // namespace platform
