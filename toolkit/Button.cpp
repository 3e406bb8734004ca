#include "Button.h"

#include "Application.h"

#include <QBitmap>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace toolkit {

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

void TBitBtn::SetGlyph(const QImage& glyph)
{
    const int half = glyph.width() / 2;
    const QColor transparent = glyph.pixelColor(0, glyph.height() - 1);
    auto cut = [&](int x) {
        QPixmap p = QPixmap::fromImage(glyph.copy(x, 0, half, glyph.height()));
        p.setMask(p.createMaskFromColor(transparent, Qt::MaskInColor));
        return p;
    };
    enabled_ = cut(0);
    disabled_ = cut(half);
    update();
}

void TBitBtn::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    const QPixmap& glyph = CurrentGlyph();
    if (glyph.isNull())
        return;
    QPoint at((width() - glyph.width()) / 2, (height() - glyph.height()) / 2);
    if (isDown())
        at += QPoint(1, 1);
    painter.drawPixmap(at, glyph);
}

} // namespace toolkit
