#include "Pictures.h"

#include "toolkit/DrawnIcon.h"

#include <QBitmap>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>

#include <cmath>

namespace {

// The symbols in the 16 x 16 box, in its pixels: every one spans rows 4 to 13 and columns 4 to 13,
// centred in a 17 x 17 button. Edges fall on whole device pixels at any scale, so the two bars of
// Pause stay equal at 1.5x; the slanted edges are smoothed.
void drawSymbol(QPainter& p, TransportGlyph glyph, qreal scale, const QColor& ink)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    auto at = [scale](qreal v) { return std::round(v * scale); };
    auto bar = [&](qreal left, qreal top, qreal right, qreal bottom) {
        p.drawRect(QRectF(QPointF(at(left), at(top)), QPointF(at(right), at(bottom))));
    };
    // A triangle with its upright side at base and its tip at tip, rows 4 to 13.
    auto triangle = [&](qreal base, qreal tip) {
        const qreal top = at(4);
        const qreal bottom = at(13);
        p.drawPolygon(QPolygonF({QPointF(at(base), top), QPointF(at(tip), (top + bottom) / 2), QPointF(at(base), bottom)}));
    };
    switch (glyph) {
    case TransportGlyph::Previous:
        bar(4, 4, 6, 13);
        triangle(13, 6);
        break;
    case TransportGlyph::Play:
        triangle(5, 12);
        break;
    case TransportGlyph::Pause:
        bar(4, 4, 7, 13);
        bar(10, 4, 13, 13);
        break;
    case TransportGlyph::Stop:
        bar(5, 5, 12, 12);
        break;
    case TransportGlyph::Next:
        triangle(4, 11);
        bar(11, 4, 13, 13);
        break;
    }
}

QImage drawBadge(const QSize& pixels, qreal scale)
{
    QImage image(pixels, QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(pixels.width() / scale / kEngineBadgeSize.width(), pixels.height() / scale / kEngineBadgeSize.height());
    QLinearGradient g(0, 0, 0, 30);
    g.setColorAt(0, QColor(0, 96, 128));
    g.setColorAt(1, QColor(0, 32, 48));
    p.setBrush(g);
    p.setPen(QColor(0, 255, 255));
    p.drawRoundedRect(QRectF(0.5, 0.5, 138, 29), 6, 6);
    QFont small;
    small.setPixelSize(8);
    p.setFont(small);
    p.setPen(QColor(192, 192, 192));
    p.drawText(QRect(8, 2, 123, 10), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("decoded by"));
    QFont big;
    big.setPixelSize(15);
    big.setBold(true);
    p.setFont(big);
    p.setPen(QColor(0, 255, 255));
    p.drawText(QRect(8, 10, 123, 18), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("libmpg123"));
    p.end();
    // Reduced to a 256-colour picture, as the badge is stored.
    QImage reduced = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    reduced.setDevicePixelRatio(scale);
    return reduced;
}

QPixmap drawIcon(int scale)
{
    const int side = 32 * scale;
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Pixel-exact at 32 x 32; smoothed where the larger drawing has the pixels for it.
    p.setRenderHint(QPainter::Antialiasing, scale > 1);
    p.scale(scale, scale);
    p.setPen(Qt::black);
    p.setBrush(QColor(0, 128, 128));
    p.drawRect(1, 1, 29, 29);
    // A quaver: two note heads joined by a beam.
    p.setBrush(QColor(0, 255, 255));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(6, 20, 8, 6));
    p.drawEllipse(QRect(18, 17, 8, 6));
    p.drawRect(12, 7, 2, 16);
    p.drawRect(24, 4, 2, 16);
    p.drawPolygon(QPolygon({QPoint(12, 7), QPoint(26, 4), QPoint(26, 8), QPoint(12, 11)}));
    p.end();
    // 16 colours: the standard palette of the system's 16-colour icons.
    const QList<QRgb> palette16 = {
        qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
        qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
        qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
        qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    QImage indexed = image.convertToFormat(QImage::Format_Indexed8, palette16, Qt::ThresholdDither);
    QPixmap pixmap = QPixmap::fromImage(indexed);
    pixmap.setMask(QBitmap::fromImage(image.createAlphaMask()));
    return pixmap;
}

} // namespace

toolkit::TGlyph MakeTransportGlyph(TransportGlyph glyph)
{
    return [glyph](QPainter& p, qreal scale, const QColor& ink) { drawSymbol(p, glyph, scale, ink); };
}

QIcon MakeEngineBadge()
{
    return toolkit::DrawnIcon([](const QSize& pixels, qreal scale, QIcon::Mode) { return drawBadge(pixels, scale); });
}

QIcon MakeApplicationIcon()
{
    QIcon icon;
    icon.addPixmap(drawIcon(1));
    icon.addPixmap(drawIcon(2));
    return icon;
}
