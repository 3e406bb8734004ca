#include "Button.h"

#include "Application.h"

#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>
#include <cmath>

namespace toolkit {

namespace {

// Text and symbols need at least this contrast to their ground to be read comfortably.
constexpr double kReadableContrast = 4.5;

double luminance(const QColor& c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The contrast ratio of two colours, 1 to 21, from their relative luminance (WCAG 2).
double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The ink of a symbol on face: black where black reads well on it (the classic look on a light
// face), white on a face too dark for black. One of the two always reaches the readable contrast.
QColor inkOn(const QColor& face)
{
    return contrastRatio(Qt::black, face) >= kReadableContrast ? QColor(Qt::black) : QColor(Qt::white);
}

} // namespace

TButton::TButton(TComponent* owner, QWidget* parent) : TControl<QPushButton>(owner, parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAutoDefault(false);
    QObject::connect(this, &QPushButton::clicked, this, [this] { Fire(OnClick, static_cast<TObject*>(this)); });
}

void TButton::SetCaption(const std::string& caption)
{
    caption_ = caption;
    setText(ToQString(caption));
}

void TButton::Click()
{
    Fire(OnClick, static_cast<TObject*>(this));
}

TBitBtn::TBitBtn(TComponent* owner, QWidget* parent) : TButton(owner, parent) {}

void TBitBtn::SetGlyph(TGlyph glyph)
{
    glyph_ = std::move(glyph);
    kept_ = QPixmap();
    update();
}

QPixmap TBitBtn::drawGlyph(qreal scale, bool enabled, const QColor& face) const
{
    const int pixels = qRound(GlyphSize * scale);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = inkOn(face);
    if (enabled) {
        glyph_(painter, scale, ink);
    } else if (ink == Qt::black) {
        // Greyed on a light face: a grey symbol over its white shadow, one pixel down and right.
        painter.translate(qRound(scale), qRound(scale));
        glyph_(painter, scale, Qt::white);
        painter.resetTransform();
        glyph_(painter, scale, QColor(128, 128, 128));
    } else {
        // Greyed on a dark face: the ink half faded into the face.
        glyph_(painter, scale, QColor::fromRgbF((face.redF() + ink.redF()) / 2, (face.greenF() + ink.greenF()) / 2,
                                                (face.blueF() + ink.blueF()) / 2));
    }
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

QPixmap TBitBtn::CurrentGlyph() const
{
    if (!glyph_)
        return {};
    const qreal scale = devicePixelRatio();
    const bool enabled = isEnabled();
    const QRgb face = palette().color(QPalette::Button).rgb();
    if (kept_.isNull() || keptScale_ != scale || keptEnabled_ != enabled || keptFace_ != face) {
        kept_ = drawGlyph(scale, enabled, QColor(face));
        keptScale_ = scale;
        keptEnabled_ = enabled;
        keptFace_ = face;
    }
    return kept_;
}

void TBitBtn::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    const QPixmap glyph = CurrentGlyph();
    if (glyph.isNull())
        return;
    // Centred, and on whole device pixels, so the glyph is drawn one to one and never resampled.
    const qreal scale = glyph.devicePixelRatio();
    QPointF at((width() - GlyphSize) / 2, (height() - GlyphSize) / 2);
    if (isDown())
        at += QPointF(1, 1);
    at = QPointF(std::round(at.x() * scale) / scale, std::round(at.y() * scale) / scale);
    painter.drawPixmap(at, glyph);
}

} // namespace toolkit
