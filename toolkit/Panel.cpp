#include "Panel.h"

#include <QPainter>

namespace toolkit {

TPanel::TPanel(TComponent* owner, QWidget* parent) : TControl<QFrame>(owner, parent)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
}

void TPanel::SetCaption(const std::string& caption)
{
    caption_ = caption;
    update();
}

void TPanel::SetColor(const QColor& background)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, background);
    setPalette(p);
    setAutoFillBackground(true);
}

void TPanel::paintEvent(QPaintEvent* e)
{
    QFrame::paintEvent(e);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, ToQString(caption_));
}

TBevel::TBevel(TComponent* owner, QWidget* parent) : TControl<QWidget>(owner, parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void TBevel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int y = height() - 2;
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, y, width() - 1, y);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, y + 1, width() - 1, y + 1);
}

TImage::TImage(TComponent* owner, QWidget* parent) : TControl<QLabel>(owner, parent)
{
    setAlignment(Qt::AlignCenter);
    setFocusPolicy(Qt::NoFocus);
}

void TImage::SetPicture(const QPixmap& picture, bool autoSize)
{
    picture_ = picture;
    setPixmap(picture);
    if (autoSize)
        resize(picture.size());
}

} // namespace toolkit
