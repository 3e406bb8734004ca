/*
 * Passes text to a screen reader through a hidden widget that reports itself as a notification.
 * Say stores the text before raising its events, because a reader asking for the name is answered
 * by NoticeAccessible from that stored text.
 */
#include "Notice.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <mutex>

namespace toolkit {

namespace {

class NoticeAccessible : public QAccessibleWidget {
public:
    explicit NoticeAccessible(TNotice* notice) : QAccessibleWidget(notice, QAccessible::Notification) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return ToQString(static_cast<const TNotice*>(widget())->Text());
        return QAccessibleWidget::text(t);
    }
};

// Returning nullptr leaves other objects to Qt's remaining factories.
QAccessibleInterface* noticeAccessible(const QString&, QObject* object)
{
    auto* notice = dynamic_cast<TNotice*>(object);
    return notice ? new NoticeAccessible(notice) : nullptr;
}

} // namespace

TNotice::TNotice(TComponent* owner, QWidget* parent) : TControl<QWidget>(owner, parent)
{
    static std::once_flag factory;
    // Factories serve the whole process, so one installation covers every notice.
    std::call_once(factory, [] { QAccessible::installFactory(noticeAccessible); });
    setFocusPolicy(Qt::NoFocus);
    // Hidden for good: Qt's own show and hide events would announce it at the wrong times.
    setVisible(false);
}

void TNotice::Say(const std::string& text)
{
    if (text.empty())
        return;
    text_ = text;
    // The text is kept even with no reader active; repeating the same text raises the events
    // again.
    if (QAccessible::isActive()) {
        QAccessibleEvent named(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}

} // namespace toolkit
