/*
 * Wraps a drawing function in an icon engine that draws on demand. Painting and both pixmap
 * requests end in drawn, which reuses a kept drawing of the same pixel size, scale and mode and
 * calls the function only when there is none. The icon's on/off state is ignored, so both look
 * alike.
 */
#include "DrawnIcon.h"

#include <QIconEngine>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <vector>

namespace toolkit {

namespace {

class DrawnIconEngine : public QIconEngine {
public:
    explicit DrawnIconEngine(TDrawPicture draw) : draw_(std::move(draw)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal scale = painter->device()->devicePixelRatio();
        // A 16 x 16 rectangle at scale 1.5 asks for 24 x 24 pixels.
        const QSize pixels(qRound(rect.width() * scale), qRound(rect.height() * scale));
        // At its own size in device pixels, one to one: never resampled.
        painter->drawPixmap(rect.topLeft(), drawn(pixels, scale, mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override { return drawn(size, 1.0, mode); }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        return drawn(size, scale, mode);
    }

    // The copy shares the drawing function's behaviour but starts with no kept drawings.
    QIconEngine* clone() const override { return new DrawnIconEngine(draw_); }

private:
    struct Drawing {
        QSize pixels;
        qreal scale;
        QIcon::Mode mode;
        QPixmap pixmap;
    };
    static constexpr size_t kKept = 4;

    QPixmap drawn(const QSize& pixels, qreal scale, QIcon::Mode mode)
    {
        if (pixels.isEmpty())
            return {};
        auto it = std::find_if(kept_.begin(), kept_.end(), [&](const Drawing& d) {
            return d.pixels == pixels && qFuzzyCompare(d.scale, scale) && d.mode == mode;
        });
        if (it == kept_.end()) {
            // The oldest drawing goes first, even if it was just used, since a hit does not move
            // an entry.
            if (kept_.size() == kKept)
                kept_.erase(kept_.begin());
            QPixmap pixmap = QPixmap::fromImage(draw_(pixels, scale, mode));
            // Without the ratio, 24 pixels drawn for scale 1.5 would cover 24 logical pixels
            // instead of 16.
            pixmap.setDevicePixelRatio(scale);
            kept_.push_back({pixels, scale, mode, pixmap});
            return pixmap;
        }
        return it->pixmap;
    }

    TDrawPicture draw_;
    std::vector<Drawing> kept_;
};

} // namespace

QIcon DrawnIcon(TDrawPicture draw)
{
    return QIcon(new DrawnIconEngine(std::move(draw)));
}

QImage PictureCanvas(const QSize& pixels, qreal scale)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it has to be cleared before anything is drawn on it.
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    return image;
}

} // namespace toolkit
