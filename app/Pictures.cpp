#include "Pictures.h"

#include <QBitmap>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygon>

namespace {

// The glyph bitmaps' transparent colour; it never appears in a symbol.
const QColor kGlyphKey(128, 128, 0);

void drawSymbol(QPainter& p, TransportGlyph glyph, int x0, const QColor& ink)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    auto triangle = [&](int left, int right, bool pointsRight) {
        QPolygon t;
        if (pointsRight)
            t << QPoint(x0 + left, 3) << QPoint(x0 + right, 8) << QPoint(x0 + left, 13);
        else
            t << QPoint(x0 + right, 3) << QPoint(x0 + left, 8) << QPoint(x0 + right, 13);
        p.drawPolygon(t);
    };
    switch (glyph) {
    case TransportGlyph::Previous:
        p.drawRect(x0 + 3, 4, 2, 9);
        triangle(5, 11, false);
        break;
    case TransportGlyph::Play:
        triangle(5, 11, true);
        break;
    case TransportGlyph::Pause:
        p.drawRect(x0 + 4, 4, 3, 9);
        p.drawRect(x0 + 9, 4, 3, 9);
        break;
    case TransportGlyph::Stop:
        p.drawRect(x0 + 4, 4, 8, 8);
        break;
    case TransportGlyph::Next:
        triangle(4, 10, true);
        p.drawRect(x0 + 11, 4, 2, 9);
        break;
    }
}

} // namespace

QImage MakeTransportGlyph(TransportGlyph glyph)
{
    QImage image(32, 16, QImage::Format_RGB32);
    image.fill(kGlyphKey);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    drawSymbol(p, glyph, 0, Qt::black);
    // The greyed image: a white shadow one pixel down and right under a grey symbol.
    p.translate(1, 1);
    drawSymbol(p, glyph, 16, Qt::white);
    p.translate(-1, -1);
    drawSymbol(p, glyph, 16, QColor(128, 128, 128));
    p.end();
    // The shadow must not reach the key pixel at the bottom left of the greyed half either.
    image.setPixelColor(0, 15, kGlyphKey);
    return image;
}

QPixmap MakeEngineBadge()
{
    QImage image(139, 30, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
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
    // Reduce to a 256-colour picture, as the badge is stored.
    return QPixmap::fromImage(image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither));
}

QIcon MakeApplicationIcon()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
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
    return QIcon(pixmap);
}
