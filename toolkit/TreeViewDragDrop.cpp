// Dragging within the program from and onto a tree view: the drag's start, the drop target, the
// decision of OnDragOver, the drop and the end of every drag.
#include "TreeWidget.h"

#include <QCursor>
#include <QDrag>
#include <QDropEvent>

namespace toolkit {

void TreeWidget::dragEnterEvent(QDragEnterEvent* e)
{
    view_->dragEvent(e, TDragState::dsDragEnter);
}

void TreeWidget::dragMoveEvent(QDragMoveEvent* e)
{
    view_->dragEvent(e, TDragState::dsDragMove);
}

void TreeWidget::dragLeaveEvent(QDragLeaveEvent*)
{
    view_->dragLeft();
}

void TreeWidget::dropEvent(QDropEvent* e)
{
    view_->dropped(e);
}

void TCustomTreeView::SetDropTarget(TTreeNode* node)
{
    if (node == dropTarget_)
        return;
    TTreeNode* old = dropTarget_;
    dropTarget_ = node;
    if (old)
        nodeChanged(old);
    if (node)
        nodeChanged(node);
}

void TCustomTreeView::BeginDrag(bool immediate)
{
    if (Dragging() || DragSession::Active())
        return;
    HandleNeeded();
    if (immediate) {
        performDrag();
        return;
    }
    // The drag starts from where the button went down, or from the cursor when it is not down.
    dragStart_ = widget_->pressed_ ? widget_->pressPos_ : widget_->viewport()->mapFromGlobal(QCursor::pos());
    dragPending_ = true;
}

void TCustomTreeView::performDrag()
{
    dragPending_ = false;
    if (DragSession::Active() || !widget_)
        return;
    widget_->pressed_ = false;
    TDragObject* dragObject = nullptr;
    DoStartDrag(dragObject);
    QMimeData* data = DragSession::Begin(dragObject ? static_cast<TObject*>(dragObject) : this);
    if (!data)
        return;
    dragging_ = true;
    auto* drag = new QDrag(widget_->viewport());
    drag->setMimeData(data);
    RunDrag(drag);
    finishDrag();
}

void TCustomTreeView::finishDrag()
{
    TObject* target = DragSession::Target();
    QPoint point = DragSession::TargetPoint();
    if (!target && widget_)
        point = widget_->viewport()->mapFromGlobal(QCursor::pos());
    DragSession::End();
    dragging_ = false;
    DoEndDrag(target, point.x(), point.y());
}

void TCustomTreeView::dragEvent(QDropEvent* event, TDragState state)
{
    TObject* source = DragSession::SourceOf(event->mimeData());
    if (!source) {
        event->ignore();
        return;
    }
    overSource_ = source;
    overPoint_ = event->position().toPoint();
    bool accept = true;
    DragOver(source, overPoint_.x(), overPoint_.y(), state, accept);
    overAccepted_ = accept;
    if (accept) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else if (state == TDragState::dsDragEnter) {
        // Qt sends the moves only to a widget that took the enter: the tree takes it without a
        // drop action, so that OnDragOver is asked again on every move.
        event->accept();
        event->setDropAction(Qt::IgnoreAction);
    } else {
        event->ignore();
    }
}

void TCustomTreeView::dragLeft()
{
    // Only the program's own drag, still running, has a leave to report.
    if (!overSource_ || !DragSession::Active()) {
        overSource_ = nullptr;
        return;
    }
    TObject* source = overSource_;
    overSource_ = nullptr;
    overAccepted_ = false;
    bool accept = true;
    DragOver(source, overPoint_.x(), overPoint_.y(), TDragState::dsDragLeave, accept);
}

void TCustomTreeView::dropped(QDropEvent* event)
{
    TObject* source = DragSession::SourceOf(event->mimeData());
    const bool accepted = source && source == overSource_ && overAccepted_;
    overSource_ = nullptr;
    overAccepted_ = false;
    if (!accepted) {
        event->ignore();
        return;
    }
    const QPoint point = event->position().toPoint();
    event->setDropAction(Qt::MoveAction);
    event->accept();
    DragSession::SetTarget(this, point);
    DragDrop(source, point.x(), point.y());
}

void TCustomTreeView::RunDrag(QDrag* drag)
{
    drag->exec(Qt::MoveAction);
}

void TCustomTreeView::DoStartDrag(TDragObject*& dragObject)
{
    if (OnStartDrag)
        OnStartDrag(this, dragObject);
}

void TCustomTreeView::DragOver(TObject* source, int x, int y, TDragState state, bool& accept)
{
    if (OnDragOver)
        OnDragOver(this, source, x, y, state, accept);
    else
        accept = false;
}

void TCustomTreeView::DragDrop(TObject* source, int x, int y)
{
    if (OnDragDrop)
        OnDragDrop(this, source, x, y);
}

void TCustomTreeView::DoEndDrag(TObject* target, int x, int y)
{
    if (OnEndDrag)
        OnEndDrag(this, target, x, y);
}

} // namespace toolkit
