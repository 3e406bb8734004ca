#include "StatusBar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include <mutex>

namespace toolkit {

namespace {

// What a screen reader sees of the bar: the status bar role, named by the text it shows.
class StatusBarAccessible : public QAccessibleWidget {
public:
    explicit StatusBarAccessible(TStatusBar* bar) : QAccessibleWidget(bar, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return ToQString(static_cast<const TStatusBar*>(widget())->SimpleText());
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* statusBarAccessible(const QString&, QObject* object)
{
    auto* bar = dynamic_cast<TStatusBar*>(object);
    return bar ? new StatusBarAccessible(bar) : nullptr;
}

} // namespace

TStatusBar::TStatusBar(TComponent* owner, QWidget* parent) : TControl<QFrame>(owner, parent)
{
    static std::once_flag factory;
    std::call_once(factory, [] { QAccessible::installFactory(statusBarAccessible); });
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
    // The new text is the bar's new name; a screen reader announces the change.
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
    if (notice_)
        notice_->Say(text);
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
