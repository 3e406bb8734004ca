// Pictures drawn by code for the screen they are shown on. A drawn icon holds no bitmap of a fixed
// size: painted or asked for a pixmap, it is drawn at the device pixels of its target (the logical
// size times the screen's scale, 1, 1.5, 2...), so it stays crisp on every screen. The last few
// drawings are kept, so a list that paints the same icon on every row draws it once.
#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>

#include <functional>

namespace toolkit {

// Draws the picture for a target of pixels device pixels, scale device pixels to a logical one,
// in mode (Normal, Disabled, Active, Selected); returns an image of pixels.
using TDrawPicture = std::function<QImage(const QSize& pixels, qreal scale, QIcon::Mode mode)>;

QIcon DrawnIcon(TDrawPicture draw);

// A transparent image of pixels to draw on, at scale: a painter on it works in logical pixels.
QImage PictureCanvas(const QSize& pixels, qreal scale);

} // namespace toolkit
