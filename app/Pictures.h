// The program's pictures, drawn by code for the screen they are shown on: the window icon, the
// badge of the decoding engine and the five transport glyphs.
#pragma once

#include "toolkit/Button.h"

#include <QIcon>
#include <QSize>

enum class TransportGlyph { Previous, Play, Pause, Stop, Next };

// The symbol of a transport button in its 16 x 16 box, in the ink the button gives it.
toolkit::TGlyph MakeTransportGlyph(TransportGlyph glyph);

// The badge of the engine that decodes (libmpg123): 139 x 30, in 256 colours at every scale.
inline constexpr QSize kEngineBadgeSize(139, 30);
QIcon MakeEngineBadge();

// The window and application icon: 32 x 32 in 16 colours, and the same drawn at 64 x 64 for
// screens at twice the scale.
QIcon MakeApplicationIcon();
