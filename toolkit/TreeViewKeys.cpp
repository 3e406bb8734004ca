// The keyboard and the focus of a tree view's window: OnKeyDown, OnKeyPress and OnKeyUp come
// before the tree's own key handling and can take the key; OnEnter and OnExit follow the focus.
#include "TreeWidget.h"

#include <QFocusEvent>
#include <QKeyEvent>

namespace toolkit {

void TreeWidget::keyPressEvent(QKeyEvent* e)
{
    int key = VirtualKey(e);
    if (view_->OnKeyDown && key != 0) {
        view_->OnKeyDown(view_, key, ShiftOf(e->modifiers(), Qt::NoButton));
        if (key == 0)
            return;
    }
    const QByteArray chars = e->text().toUtf8();
    if (view_->OnKeyPress && chars.size() == 1) {
        char c = chars[0];
        view_->OnKeyPress(view_, c);
        if (c == 0)
            return;
    }
    QTreeWidget::keyPressEvent(e);
}

void TreeWidget::keyReleaseEvent(QKeyEvent* e)
{
    int key = VirtualKey(e);
    if (view_->OnKeyUp && key != 0) {
        view_->OnKeyUp(view_, key, ShiftOf(e->modifiers(), Qt::NoButton));
        if (key == 0)
            return;
    }
    QTreeWidget::keyReleaseEvent(e);
}

void TreeWidget::focusInEvent(QFocusEvent* e)
{
    QTreeWidget::focusInEvent(e);
    if (view_->OnEnter)
        view_->OnEnter(view_);
}

void TreeWidget::focusOutEvent(QFocusEvent* e)
{
    QTreeWidget::focusOutEvent(e);
    if (view_->OnExit)
        view_->OnExit(view_);
}

} // namespace toolkit
