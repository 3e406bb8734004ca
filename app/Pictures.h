// The program's pictures, drawn at start: the window icon, the badge of the decoding engine and
// the five transport glyphs.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

enum class TransportGlyph { Previous, Play, Pause, Stop, Next };

// 32 x 16: the symbol in black at the left, greyed at the right; the bottom-left pixel's colour
// is the transparent one.
QImage MakeTransportGlyph(TransportGlyph glyph);

// 139 x 30, 256 colours: the badge of the engine that decodes (libmpg123).
QPixmap MakeEngineBadge();

// 32 x 32, 16 colours: the window and application icon.
QIcon MakeApplicationIcon();
