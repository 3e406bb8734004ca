// The nodes of a tree view (TTreeNode) and their collection (TTreeNodes): links, the depth-first
// index, and the operations that the control carries out on them.
#include "TreeWidget.h"

namespace toolkit {

// Nodes are Qt tree items that carry their own caption, image numbers and sibling links, and hand
// whatever can run a hook (selecting, expanding, deleting, editing) to the tree view. New nodes
// all pass through insertAt, which creates the window if needed, places the item in Qt's lists and
// ties prev_ and next_ to its neighbours. Each insertion marks the depth-first index dirty, and
// the next Count, Item or AbsoluteIndex rebuilds it. The links must match Qt's child order,
// because the index and the sibling walks rely on them.
TTreeNode::TTreeNode(TTreeNodes* owner) : QTreeWidgetItem(QTreeWidgetItem::UserType), owner_(owner) {}

TCustomTreeView* TTreeNode::TreeView() const
{
    return owner_->Owner();
}

// Qt's editor delivers a finished caption edit here. Edit may alter the string before it is
// stored, and it lands in text_ instead of the base item; SetText called by the program does not
// run Edit.
void TTreeNode::setData(int column, int role, const QVariant& value)
{
    if (column == 0 && role == Qt::EditRole) {
        std::string s = value.toString().toStdString();
        TreeView()->Edit(this, s);
        SetText(s);
        return;
    }
    QTreeWidgetItem::setData(column, role, value);
}

void TTreeNode::SetText(const std::string& text)
{
    text_ = text;
    TreeView()->nodeChanged(this);
}

void TTreeNode::SetImageIndex(int index)
{
    imageIndex_ = index;
    TreeView()->nodeChanged(this);
}

void TTreeNode::SetSelectedIndex(int index)
{
    selectedIndex_ = index;
    TreeView()->nodeChanged(this);
}

void TTreeNode::SetOverlayIndex(int index)
{
    overlayIndex_ = index;
    TreeView()->nodeChanged(this);
}

TTreeNode* TTreeNode::Parent() const
{
    QTreeWidgetItem* p = QTreeWidgetItem::parent();
    return p ? of(p) : nullptr;
}

TTreeNode* TTreeNode::GetFirstChild() const
{
    return childCount() > 0 ? of(child(0)) : nullptr;
}

TTreeNode* TTreeNode::GetLastChild() const
{
    return childCount() > 0 ? of(child(childCount() - 1)) : nullptr;
}

TTreeNode* TTreeNode::GetNextSibling() const
{
    return next_;
}

TTreeNode* TTreeNode::GetPrevSibling() const
{
    return prev_;
}

int TTreeNode::Index() const
{
    // Qt searches its child list for the node, so the cost grows with the number of siblings. The
    // result is -1 for a top-level node that is in no window.
    if (QTreeWidgetItem* p = QTreeWidgetItem::parent())
        return p->indexOfChild(const_cast<TTreeNode*>(this));
    if (QTreeWidget* w = treeWidget())
        return w->indexOfTopLevelItem(const_cast<TTreeNode*>(this));
    return -1;
}

int TTreeNode::Level() const
{
    int level = 0;
    for (TTreeNode* p = Parent(); p; p = p->Parent())
        ++level;
    return level;
}

// Scans the index for the node, so a call costs up to Count() steps; without a window the index is
// empty and the result is -1.
int TTreeNode::AbsoluteIndex() const
{
    const int n = owner_->Count();
    owner_->rebuildIndex();
    for (int i = 0; i < n; ++i)
        if (owner_->index_[std::size_t(i)] == this)
            return i;
    return -1;
}

bool TTreeNode::HasChildren() const
{
    return childCount() > 0 || childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
}

// Clearing the mark does not hide the button of a node that still has children, and HasChildren
// stays true for it.
void TTreeNode::SetHasChildren(bool value)
{
    setChildIndicatorPolicy(value ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

bool TTreeNode::Expanded() const
{
    return isExpanded();
}

void TTreeNode::Expand(bool recurse)
{
    // The node itself goes first, because CanExpand may create the children that the loop then
    // visits.
    TreeView()->expandNode(this);
    if (recurse)
        for (TTreeNode* c = GetFirstChild(); c; c = c->GetNextSibling())
            c->Expand(true);
}

void TTreeNode::Collapse(bool recurse)
{
    // Descendants go first, so they are collapsed even when CanCollapse refuses this node.
    if (recurse)
        for (TTreeNode* c = GetFirstChild(); c; c = c->GetNextSibling())
            c->Collapse(true);
    TreeView()->collapseNode(this);
}

bool TTreeNode::Selected() const
{
    return TreeView()->Selected() == this;
}

void TTreeNode::SetSelected(bool value)
{
    TCustomTreeView* view = TreeView();
    if (value)
        view->SetSelected(this);
    else if (view->Selected() == this)
        view->SetSelected(nullptr);
}

bool TTreeNode::DropTarget() const
{
    return TreeView()->DropTarget() == this;
}

void TTreeNode::SetDropTarget(bool value)
{
    TCustomTreeView* view = TreeView();
    if (value)
        view->SetDropTarget(this);
    else if (view->DropTarget() == this)
        view->SetDropTarget(nullptr);
}

bool TTreeNode::IsVisible() const
{
    for (TTreeNode* p = Parent(); p; p = p->Parent())
        if (!p->isExpanded())
            return false;
    return true;
}

void TTreeNode::MakeVisible()
{
    // Fetched before revealNode, since an expanding handler may delete this node and its members
    // could then not be read.
    TCustomTreeView* view = TreeView();
    if (view->revealNode(this) && view->widget_)
        view->widget_->scrollToItem(this);
}

void TTreeNode::Delete()
{
    owner_->Delete(this);
}

void TTreeNode::DeleteChildren()
{
    TreeView()->deleteChildren(this);
}

TTreeNodes::~TTreeNodes() = default;

void TTreeNodes::rebuildIndex() const
{
    if (indexValid_)
        return;
    index_.clear();
    if (QTreeWidget* w = owner_->widget_) {
        // Children are pushed last to first so that the first is popped first. With top-level A
        // (children A1, A2) and B, the stack starts as B, A; popping A pushes A2, A1, which gives
        // A, A1, A2, B.
        std::vector<TTreeNode*> stack;
        for (int i = w->topLevelItemCount() - 1; i >= 0; --i)
            stack.push_back(TTreeNode::of(w->topLevelItem(i)));
        while (!stack.empty()) {
            TTreeNode* n = stack.back();
            stack.pop_back();
            index_.push_back(n);
            for (TTreeNode* c = n->GetLastChild(); c; c = c->GetPrevSibling())
                stack.push_back(c);
        }
    }
    indexValid_ = true;
}

int TTreeNodes::Count() const
{
    rebuildIndex();
    return int(index_.size());
}

TTreeNode* TTreeNodes::Item(int index) const
{
    rebuildIndex();
    return index >= 0 && std::size_t(index) < index_.size() ? index_[std::size_t(index)] : nullptr;
}

TTreeNode* TTreeNodes::GetFirstNode() const
{
    QTreeWidget* w = owner_->widget_;
    return w && w->topLevelItemCount() > 0 ? TTreeNode::of(w->topLevelItem(0)) : nullptr;
}

TTreeNode* TTreeNodes::insertAt(QTreeWidgetItem* parent, int row, const std::string& text)
{
    owner_->HandleNeeded();
    QTreeWidget* w = owner_->widget_;
    auto* node = new TTreeNode(this);
    node->text_ = text;
    const int count = parent ? parent->childCount() : w->topLevelItemCount();
    // Any row out of range means the end: callers pass -1 to append.
    if (row < 0 || row > count)
        row = count;
    // Both neighbours are read before the insertion shifts the rows. For row 1 among X, Y, after
    // is X and before is Y.
    TTreeNode* before = row < count ? TTreeNode::of(parent ? parent->child(row) : w->topLevelItem(row)) : nullptr;
    TTreeNode* after = row > 0 ? TTreeNode::of(parent ? parent->child(row - 1) : w->topLevelItem(row - 1)) : nullptr;
    ++owner_->quiet_;
    if (parent)
        parent->insertChild(row, node);
    else
        w->insertTopLevelItem(row, node);
    --owner_->quiet_;
    node->prev_ = after;
    node->next_ = before;
    if (after)
        after->next_ = node;
    if (before)
        before->prev_ = node;
    indexDirty();
    return node;
}

TTreeNode* TTreeNodes::Add(TTreeNode* sibling, const std::string& text)
{
    return insertAt(sibling ? sibling->QTreeWidgetItem::parent() : nullptr, -1, text);
}

TTreeNode* TTreeNodes::Insert(TTreeNode* sibling, const std::string& text)
{
    if (!sibling)
        return insertAt(nullptr, -1, text);
    return insertAt(sibling->QTreeWidgetItem::parent(), sibling->Index(), text);
}

TTreeNode* TTreeNodes::AddChild(TTreeNode* parent, const std::string& text)
{
    return insertAt(parent, -1, text);
}

void TTreeNodes::Delete(TTreeNode* node)
{
    if (node)
        owner_->deleteNode(node);
}

void TTreeNodes::Clear()
{
    owner_->clearNodes(true);
}

void TTreeNodes::BeginUpdate()
{
    // Counted even without a window; CreateWnd reads the count and freezes a window made inside a
    // bracket.
    if (updateCount_++ == 0 && owner_->widget_)
        owner_->widget_->setUpdatesEnabled(false);
}

void TTreeNodes::EndUpdate()
{
    // An EndUpdate without its BeginUpdate is ignored, so the count cannot fall below 0.
    if (updateCount_ == 0)
        return;
    if (--updateCount_ == 0 && owner_->widget_)
        owner_->widget_->setUpdatesEnabled(true);
}

} // namespace toolkit
