// The window of a tree view: a QTreeWidget that hands every event to its control first and
// reports the expansions and selection changes that Qt makes on the user's behalf. Its event
// handlers live with their concern: TreeViewKeys.cpp, TreeViewMouse.cpp, TreeViewDragDrop.cpp.
#pragma once

#include "TreeView.h"

#include <QTreeWidget>

namespace toolkit {

class TreeWidget : public QTreeWidget {
public:
    TreeWidget(TCustomTreeView* view, QWidget* parent);

    TTreeNode* nodeAt(const QPoint& p) const
    {
        QTreeWidgetItem* item = itemAt(p);
        return item ? TTreeNode::of(item) : nullptr;
    }

    // Where the left button last went down, in client coordinates.
    QPoint pressPos_;
    bool pressed_ = false;

protected:
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* e) override;
    // A click on the empty area keeps the selection, as a tree control does.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* e) const override;

    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

    // Qt's item dragging stays off; these serve the program's own drags only.
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    TCustomTreeView* view_;
};

} // namespace toolkit
