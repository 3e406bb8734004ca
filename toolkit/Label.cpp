#include "Label.h"

#include <QFontMetrics>

namespace toolkit {

TLabel::TLabel(TComponent* owner, QWidget* parent) : TControl<QLabel>(owner, parent)
{
    setFocusPolicy(Qt::NoFocus);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TLabel::SetCaption(const std::string& caption)
{
    // The same text again changes nothing; the engine may send the time more often than it changes.
    if (caption == caption_)
        return;
    caption_ = caption;
    // A label shows "&" as an underline of the next letter; "&&" is a plain "&".
    QString shown = ToQString(caption);
    shown.replace(QLatin1String("&&"), QString(QChar(0xE000)));
    shown.remove(QLatin1Char('&'));
    shown.replace(QChar(0xE000), QLatin1Char('&'));
    setText(shown);
    nameForReaders();
    adjust();
}

void TLabel::SetFocusControl(QWidget* control)
{
    setBuddy(control);
    nameForReaders();
}

void TLabel::SetTitle(const std::string& title)
{
    title_ = title;
    nameForReaders();
}

void TLabel::nameForReaders()
{
    // Blanks that only space the caption on screen are not part of a name.
    const QString shown = text().trimmed();
    setAccessibleName(title_.empty() ? shown : ToQString(title_) + QLatin1Char(' ') + shown);
    // Qt's list and tree views take their name only from their own accessible name.
    if (QWidget* named = buddy())
        named->setAccessibleName(shown);
}

void TLabel::SetAutoSize(bool on)
{
    autoSize_ = on;
    adjust();
}

void TLabel::SetRightAligned(bool on)
{
    right_ = on;
    setAlignment((on ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    adjust();
}

void TLabel::SetColors(const QColor& text, const QColor& background)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Window, background);
    setPalette(p);
    setAutoFillBackground(true);
}

void TLabel::SetFontSpec(const QString& family, int pixelHeight, bool bold)
{
    QFont f(family);
    f.setPixelSize(pixelHeight);
    f.setBold(bold);
    setFont(f);
    adjust();
}

void TLabel::adjust()
{
    if (!autoSize_)
        return;
    const QFontMetrics fm(font());
    const int w = fm.horizontalAdvance(text());
    const int h = fm.height();
    const int right = x() + width();
    setGeometry(right_ ? right - w : x(), y(), w, h);
}

} // namespace toolkit
