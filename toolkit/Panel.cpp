/*
 * Draws three display controls that take no focus: a panel with a caption, an etched line and a
 * picture. Setters store what to show, and the paint handlers read it at the next repaint.
 */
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

void TPanel::SetShowCaption(bool on)
{
    showCaption_ = on;
    update();
}

void TPanel::SetColor(const QColor& background)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, background);
    setPalette(p);
    // A child widget does not fill itself with its palette's window colour unless this is on.
    setAutoFillBackground(true);
}

void TPanel::paintEvent(QPaintEvent* e)
{
    QFrame::paintEvent(e);
    if (!showCaption_)
        return;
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
    // The line takes the last two pixel rows: at height 10, dark lies on row 8 and light on row 9.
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

void TImage::SetPicture(const QIcon& picture, const QSize& size, bool autoSize)
{
    picture_ = picture;
    size_ = size;
    if (autoSize)
        resize(size);
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    if (picture_.isNull())
        return;
    QPainter painter(this);
    // A 16-pixel picture in a 40-pixel box starts at (40 - 16) / 2 = 12. A picture larger than the
    // box gets a negative start and is cut on both sides.
    picture_.paint(&painter, QRect(QPoint((width() - size_.width()) / 2, (height() - size_.height()) / 2), size_));
}

} // namespace toolkit
