// The mouse in a tree view's window: OnMouseDown, OnMouseMove and OnMouseUp, a click and a
// double-click, and the left-button press that arms a drag (TreeViewDragDrop.cpp).
#include "TreeWidget.h"

#include <QApplication>
#include <QMouseEvent>

namespace toolkit {

namespace {

// Feeds Qt's mouse events to the control's handlers after QTreeWidget has dealt with them. A left
// press records pressPos_, which BeginDrag takes as the drag's start; moves are measured from
// there until performDrag takes over. That clears pressed_, so the release after a drag is no
// click.
TMouseButton buttonOf(Qt::MouseButton b)
{
    return b == Qt::RightButton ? TMouseButton::mbRight
         : b == Qt::MiddleButton ? TMouseButton::mbMiddle
                                 : TMouseButton::mbLeft;
}

} // namespace

void TreeWidget::mousePressEvent(QMouseEvent* e)
{
    pressed_ = e->button() == Qt::LeftButton;
    if (pressed_)
        pressPos_ = e->position().toPoint();
    QTreeWidget::mousePressEvent(e);
    if (pressed_ && view_->DragMode() == TDragMode::dmAutomatic)
        view_->BeginDrag(false);
    if (view_->OnMouseDown)
        view_->OnMouseDown(view_, buttonOf(e->button()), ShiftOf(e->modifiers(), e->buttons() | e->button()),
                           e->position().toPoint().x(), e->position().toPoint().y());
}

void TreeWidget::mouseReleaseEvent(QMouseEvent* e)
{
    // Disarmed before any handler runs, so a later move cannot start a drag from this finished
    // press.
    if (e->button() == Qt::LeftButton)
        view_->dragPending_ = false;
    QTreeWidget::mouseReleaseEvent(e);
    // A release outside the viewport is no click.
    const bool click = pressed_ && e->button() == Qt::LeftButton && viewport()->rect().contains(e->position().toPoint());
    // Cleared before Click: a BeginDrag(false) called from OnClick then starts from the cursor,
    // not from the old press.
    pressed_ = false;
    if (click)
        view_->Click();
    if (view_->OnMouseUp)
        view_->OnMouseUp(view_, buttonOf(e->button()), ShiftOf(e->modifiers(), e->buttons()),
                         e->position().toPoint().x(), e->position().toPoint().y());
}

void TreeWidget::mouseDoubleClickEvent(QMouseEvent* e)
{
    QTreeWidget::mouseDoubleClickEvent(e);
    if (e->button() == Qt::LeftButton)
        view_->DblClick();
}

void TreeWidget::mouseMoveEvent(QMouseEvent* e)
{
    // The distance is horizontal plus vertical: with a start distance of 10, moving 6 right and 4
    // down is enough.
    if (view_->dragPending_ && (e->buttons() & Qt::LeftButton)
        && (e->position().toPoint() - view_->dragStart_).manhattanLength() >= QApplication::startDragDistance()) {
        // Returns only once the drag has ended; the move that began it reaches neither the tree
        // nor OnMouseMove.
        view_->performDrag();
        return;
    }
    QTreeWidget::mouseMoveEvent(e);
    if (view_->OnMouseMove)
        view_->OnMouseMove(view_, ShiftOf(e->modifiers(), e->buttons()), e->position().toPoint().x(),
                           e->position().toPoint().y());
}

void TCustomTreeView::Click()
{
    if (OnClick)
        OnClick(this);
}

void TCustomTreeView::DblClick()
{
    if (OnDblClick)
        OnDblClick(this);
}

} // namespace toolkit
