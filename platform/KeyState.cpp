#include "platform/KeyState.h"

#include <QGuiApplication>

namespace platform {

namespace {
// Held down: the high bit of the 16-bit state, and with it every bit from 7 up, as callers test.
constexpr int16_t kDown = int16_t(0xFF80);
}

int16_t GetKeyState(int virtualKey)
{
    Qt::KeyboardModifier modifier;
    switch (virtualKey) {
    case VK_SHIFT: modifier = Qt::ShiftModifier; break;
    case VK_CONTROL: modifier = Qt::ControlModifier; break;
    case VK_MENU: modifier = Qt::AltModifier; break;
    default: return 0;
    }
    return (QGuiApplication::keyboardModifiers() & modifier) ? kDown : 0;
}

} // namespace platform
