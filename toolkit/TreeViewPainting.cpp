// What a tree view paints: each node's caption, its icon from the image list and the drop
// target's highlight, and the repaints that follow a change of a node or of the images.
#include "TreeWidget.h"

#include <QApplication>
#include <QPalette>

namespace toolkit {

QVariant TTreeNode::data(int column, int role) const
{
    if (column != 0)
        return QTreeWidgetItem::data(column, role);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return QString::fromUtf8(text_.data(), qsizetype(text_.size()));
    case Qt::DecorationRole:
        if (const TImageList* images = TreeView()->Images())
            return images->NodeIcon(imageIndex_, selectedIndex_, overlayIndex_);
        return {};
    case Qt::BackgroundRole:
        if (TreeView()->DropTarget() == this)
            return QApplication::palette().brush(QPalette::Highlight);
        return {};
    case Qt::ForegroundRole:
        if (TreeView()->DropTarget() == this)
            return QApplication::palette().brush(QPalette::HighlightedText);
        return {};
    default:
        return QTreeWidgetItem::data(column, role);
    }
}

void TCustomTreeView::nodeChanged(TTreeNode* node)
{
    // Only a node that can be on screen needs repainting; telling Qt about hidden ones would make
    // it lay out the tree again for every node added below a collapsed parent.
    if (widget_ && node->treeWidget() == widget_ && node->IsVisible())
        node->emitDataChanged();
}

void TCustomTreeView::Repaint()
{
    if (widget_)
        widget_->viewport()->repaint();
}

void TCustomTreeView::SetImages(TImageList* images)
{
    images_ = images;
    if (widget_)
        widget_->viewport()->update();
}

} // namespace toolkit
