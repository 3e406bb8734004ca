// Keyboard input as the controls' key events report it: the virtual-key code of a key and the
// shift state of the keys and buttons held.
#pragma once

#include "Sets.h"

#include <QKeyEvent>

#include <functional>

namespace toolkit {

class TObject;

// Key codes that handlers compare against; letters and digits are their upper-case character.
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_DELETE = 0x2E;

using TKeyEvent = std::function<void(TObject* Sender, int& Key, TShiftState Shift)>;

// The virtual-key code of a key: letters and digits as their upper-case character, the common
// editing and movement keys by their codes; 0 for keys without one.
int VirtualKey(const QKeyEvent* e);

TShiftState ShiftOf(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons = Qt::NoButton);

} // namespace toolkit
