#include "StatusBar.h"

#include <QPainter>

namespace toolkit {

TStatusBar::TStatusBar(TComponent* owner, QWidget* parent) : TControl<QFrame>(owner, parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setFocusPolicy(Qt::NoFocus);
    // Opaque: what lies beneath never shows through the text.
    setAutoFillBackground(true);
}

void TStatusBar::SetSimpleText(const std::string& text)
{
    if (text == text_)
        return;
    text_ = text;
    update();
    if (OnChange)
        OnChange(this);
}

void TStatusBar::paintEvent(QPaintEvent* e)
{
    QFrame::paintEvent(e);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect().adjusted(3, 0, -3, 0), Qt::AlignLeft | Qt::AlignVCenter, ToQString(text_));
}

} // namespace toolkit
