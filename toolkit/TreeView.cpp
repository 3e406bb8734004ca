// TCustomTreeView: the window's life and settings, selection, expansion and deletion of nodes,
// and the base steps of the hooks. Nodes: TreeNodes.cpp; painting, keys, mouse, drag and drop
// and accessibility each in a TreeView*.cpp of their own.
#include "TreeWidget.h"

#include <QPalette>

namespace toolkit {

// Keeps Qt's tree widget and the control's own selection, expansion and node links in step, and
// runs the hooks around each change. Program calls go through selectNode, expandNode, collapseNode
// and the delete functions; the user's actions arrive as Qt signals in userSelectionChanged,
// userExpanded and userCollapsed. While quiet_ is above 0 those signals are ignored, so the
// control's own calls into Qt do not come back as user actions. The Can hooks run before a change
// is accepted, and Expand, Collapse and Change after it. The window can be destroyed and made
// again, with the nodes waiting in keptNodes_ meanwhile.
TreeWidget::TreeWidget(TCustomTreeView* view, QWidget* parent) : QTreeWidget(parent), view_(view)
{
    setColumnCount(1);
    setHeaderHidden(true);
    // Hidden, but a screen reader still reads its caption: Qt's default is "1".
    setHeaderLabel(QString());
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Lets Qt measure one row and use its height for the rest, which holds only while all rows are
    // equally high.
    setUniformRowHeights(true);
    setAnimated(false);
    setRootIsDecorated(true);
    // Qt's sorting would reorder its child lists without touching prev_ and next_, and the sibling
    // walks would then disagree with what is shown.
    setSortingEnabled(false);
    setIconSize(QSize(TImageList::DefaultSize, TImageList::DefaultSize));
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (view_->quiet_ == 0)
            view_->userExpanded(item);
    });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (view_->quiet_ == 0)
            view_->userCollapsed(item);
    });
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (view_->quiet_ == 0)
            view_->userSelectionChanged();
    });
}

bool TreeWidget::event(QEvent* e)
{
    if (view_->WndProc(e))
        return true;
    return QTreeWidget::event(e);
}

// Mouse, paint and drag events of the client area go to the viewport and not to event(), so
// WndProc has to be offered them here as well.
bool TreeWidget::viewportEvent(QEvent* e)
{
    if (view_->WndProc(e))
        return true;
    return QTreeWidget::viewportEvent(e);
}

// Read-only is tested before CanEdit, so OnEditing is not raised for a tree that cannot be edited.
bool TreeWidget::edit(const QModelIndex& index, EditTrigger trigger, QEvent* e)
{
    if (view_->ReadOnly())
        return false;
    QTreeWidgetItem* item = itemFromIndex(index);
    if (!item || !view_->CanEdit(TTreeNode::of(item)))
        return false;
    return QTreeWidget::edit(index, trigger, e);
}

QItemSelectionModel::SelectionFlags TreeWidget::selectionCommand(const QModelIndex& index, const QEvent* e) const
{
    // A click beside the nodes has no index; without this Qt would clear the selection.
    if (!index.isValid())
        return QItemSelectionModel::NoUpdate;
    return QTreeWidget::selectionCommand(index, e);
}

TCustomTreeView::TCustomTreeView(TComponent* owner) : TComponent(owner) {}

TCustomTreeView::~TCustomTreeView()
{
    // The window goes without DestroyWnd and its nodes without deletion notices: a derived
    // control has already been torn down, and handlers must not see a half-destroyed tree.
    selected_ = nullptr;
    dropTarget_ = nullptr;
    DragSession::Forget(this);
    // Nodes kept from a destroyed window belong to no widget, so nothing else would free them.
    for (QTreeWidgetItem* item : keptNodes_)
        delete item;
    keptNodes_.clear();
    if (widget_) {
        ++quiet_;
        widget_->clear();
        delete widget_;
        widget_ = nullptr;
    }
}

void TCustomTreeView::HandleNeeded()
{
    if (!widget_)
        CreateWnd();
}

QTreeWidget* TCustomTreeView::Handle()
{
    HandleNeeded();
    return widget_;
}

void TCustomTreeView::SetParentWidget(QWidget* parent)
{
    parentWidget_ = parent;
    if (widget_) {
        // Qt hides a widget when its parent changes; applySettings shows it again if visible_ says
        // so.
        widget_->setParent(parent);
        applySettings();
    }
}

void TCustomTreeView::CreateWnd()
{
    widget_ = new TreeWidget(this, parentWidget_);
    applySettings();
    restoreLabels();
    // Carries an open BeginUpdate over to the new window; the matching EndUpdate enables its
    // updates.
    if (items_.updateCount_ > 0)
        widget_->setUpdatesEnabled(false);
    if (!keptNodes_.empty()) {
        ++quiet_;
        for (QTreeWidgetItem* item : keptNodes_)
            widget_->addTopLevelItem(item);
        --quiet_;
        keptNodes_.clear();
        // selected_ outlives the old window, but the new widget knows nothing of it until this
        // call.
        syncSelectionToWidget();
    }
    items_.indexDirty();
}

void TCustomTreeView::DestroyWnd()
{
    if (!widget_)
        return;
    // Taking items out makes Qt move its current item and selection; quiet_ keeps that from
    // reaching selected_, which must survive for the next window.
    ++quiet_;
    // Taken out from the front, so keptNodes_ has them in display order. Items still in the widget
    // would be deleted with it.
    while (widget_->topLevelItemCount() > 0)
        keptNodes_.push_back(widget_->takeTopLevelItem(0));
    keepLabels();
    delete widget_;
    widget_ = nullptr;
    --quiet_;
    dropTarget_ = nullptr;
    items_.indexDirty();
}

void TCustomTreeView::RecreateWnd()
{
    if (!widget_)
        return;
    // applySettings restores the visibility of a window with a parent; one without a parent has to
    // be shown again here. It is read before DestroyWnd, while there is still a window to ask.
    const bool shown = widget_->isVisible() && !parentWidget_;
    DestroyWnd();
    CreateWnd();
    if (shown)
        widget_->show();
}

// Writes all settings to the window at once, so a setter only stores its value and calls this.
// Without a window nothing happens, and CreateWnd applies the stored values later.
void TCustomTreeView::applySettings()
{
    if (!widget_)
        return;
    widget_->setFrameShape(borderStyle_ == TBorderStyle::bsSingle ? QFrame::StyledPanel : QFrame::NoFrame);
    widget_->setEditTriggers(readOnly_ ? QAbstractItemView::NoEditTriggers
                                       : QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    // A selection that stays visible without focus keeps the active highlight colours.
    QPalette pal = widget_->palette();
    if (hideSelection_) {
        pal.setBrush(QPalette::Inactive, QPalette::Highlight, Qt::transparent);
        // With a transparent highlight the text stands on the normal background, so it needs the
        // normal text colour to stay readable.
        pal.setBrush(QPalette::Inactive, QPalette::HighlightedText, pal.brush(QPalette::Active, QPalette::Text));
    } else {
        pal.setBrush(QPalette::Inactive, QPalette::Highlight, pal.brush(QPalette::Active, QPalette::Highlight));
        pal.setBrush(QPalette::Inactive, QPalette::HighlightedText,
                     pal.brush(QPalette::Active, QPalette::HighlightedText));
    }
    widget_->setPalette(pal);
    widget_->setEnabled(enabled_);
    widget_->setFocusPolicy(tabStop_ ? Qt::StrongFocus : Qt::ClickFocus);
    widget_->setToolTip(showHint_ ? QString::fromUtf8(hint_.data(), qsizetype(hint_.size())) : QString());
    widget_->setGeometry(left_, top_, width_, height_);
    // The client area takes every drag: the program's own are decided by OnDragOver, others by
    // WndProc or refused.
    widget_->viewport()->setAcceptDrops(true);
    // A window without a parent is not shown or hidden from here, so visible_ has no effect on it.
    if (parentWidget_)
        widget_->setVisible(visible_);
}

void TCustomTreeView::SetBorderStyle(TBorderStyle value)
{
    // An unchanged value must not cost a new window; the other setters apply their value in place.
    if (value == borderStyle_)
        return;
    borderStyle_ = value;
    RecreateWnd();
}

void TCustomTreeView::SetReadOnly(bool value)
{
    readOnly_ = value;
    applySettings();
}

void TCustomTreeView::SetHideSelection(bool value)
{
    hideSelection_ = value;
    applySettings();
}

void TCustomTreeView::SetEnabled(bool value)
{
    enabled_ = value;
    applySettings();
}

void TCustomTreeView::SetVisible(bool value)
{
    visible_ = value;
    applySettings();
}

void TCustomTreeView::SetBounds(int left, int top, int width, int height)
{
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    applySettings();
}

void TCustomTreeView::SetTabStop(bool value)
{
    tabStop_ = value;
    applySettings();
}

void TCustomTreeView::SetHint(const std::string& value)
{
    hint_ = value;
    applySettings();
}

void TCustomTreeView::SetShowHint(bool value)
{
    showHint_ = value;
    applySettings();
}

TTreeNode* TCustomTreeView::GetNodeAt(int x, int y) const
{
    return widget_ ? widget_->nodeAt(QPoint(x, y)) : nullptr;
}

void TCustomTreeView::SetSelected(TTreeNode* node)
{
    selectNode(node, true);
}

// Asks CanChange before revealing, so a refused selection expands nothing. A nullptr node is not
// put to CanChange. If a handler deletes the node while its ancestors expand, the old selection
// stays and Change does not run.
void TCustomTreeView::selectNode(TTreeNode* node, bool notify)
{
    if (node == selected_)
        return;
    if (node && !CanChange(node))
        return;
    if (node && !revealNode(node))
        return;
    selected_ = node;
    syncSelectionToWidget();
    if (notify)
        Change(node);
}

void TCustomTreeView::syncSelectionToWidget()
{
    if (!widget_)
        return;
    ++quiet_;
    // A node waiting in keptNodes_ has no tree widget and cannot be made current, so the widget is
    // left without a selection.
    if (selected_ && selected_->treeWidget() == widget_) {
        widget_->setCurrentItem(selected_);
        widget_->scrollToItem(selected_);
    } else {
        widget_->clearSelection();
        widget_->setCurrentItem(nullptr);
    }
    --quiet_;
}

void TCustomTreeView::userSelectionChanged()
{
    const QList<QTreeWidgetItem*> items = widget_->selectedItems();
    TTreeNode* node = items.isEmpty() ? nullptr : TTreeNode::of(items.first());
    if (node == selected_)
        return;
    // Qt has already moved the selection by now, so a refusal puts the one in selected_ back.
    // Unlike selectNode, this asks CanChange about nullptr too.
    if (!CanChange(node)) {
        syncSelectionToWidget();
        return;
    }
    selected_ = node;
    Change(node);
}

void TCustomTreeView::setExpandedQuietly(TTreeNode* node, bool expanded)
{
    if (!widget_ || node->treeWidget() != widget_)
        return;
    ++quiet_;
    node->setExpanded(expanded);
    --quiet_;
}

void TCustomTreeView::expandNode(TTreeNode* node)
{
    // The has-children mark is enough to go on, so CanExpand can fill a node that has no children
    // yet. A node already expanded runs no hooks.
    if (!widget_ || node->isExpanded() || !node->HasChildren())
        return;
    if (!CanExpand(node)) {
        setExpandedQuietly(node, false);
        return;
    }
    setExpandedQuietly(node, true);
    Expand(node);
}

void TCustomTreeView::collapseNode(TTreeNode* node)
{
    if (!widget_ || !node->isExpanded())
        return;
    if (!CanCollapse(node))
        return;
    setExpandedQuietly(node, false);
    Collapse(node);
}

void TCustomTreeView::userExpanded(QTreeWidgetItem* item)
{
    // Qt has marked the node expanded but nothing has been painted since: take the expansion
    // back and let it go through the hook like any other.
    TTreeNode* node = TTreeNode::of(item);
    // Without this collapse, expandNode would find the node already expanded and return before
    // CanExpand.
    setExpandedQuietly(node, false);
    expandNode(node);
}

void TCustomTreeView::userCollapsed(QTreeWidgetItem* item)
{
    TTreeNode* node = TTreeNode::of(item);
    // The node is already collapsed in Qt when the hook is asked, so a refusal expands it again
    // without running the expansion hooks.
    if (!CanCollapse(node)) {
        setExpandedQuietly(node, true);
        return;
    }
    Collapse(node);
}

// A node counts as containing itself, which deleteNode relies on; deleteChildren has to exclude
// that case.
bool TCustomTreeView::contains(TTreeNode* ancestor, TTreeNode* node) const
{
    for (TTreeNode* n = node; n; n = n->Parent())
        if (n == ancestor)
            return true;
    return false;
}

bool TCustomTreeView::revealNode(TTreeNode* node)
{
    // An expanding handler may read a parent's children afresh and so delete node itself.
    std::vector<TTreeNode*> chain;
    for (TTreeNode* p = node->Parent(); p; p = p->Parent())
        chain.push_back(p);
    // Registered in watches_, this copy of the pointer becomes nullptr as soon as notifyDeletion
    // reports the node. Watch removes the entry on return, so no address of a dead local stays in
    // the list.
    TTreeNode* watched = node;
    struct Watch {
        std::vector<TTreeNode**>& list;
        TTreeNode** entry;
        ~Watch() { std::erase(list, entry); }
    } watch{watches_, &watched};
    watches_.push_back(&watched);
    // Runs from the root downwards. Deleting an ancestor also reports node, so the loop stops
    // before it reaches a freed entry of the chain. An ancestor that refuses to expand does not
    // count as a failure.
    for (auto it = chain.rbegin(); watched && it != chain.rend(); ++it)
        expandNode(*it);
    return watched != nullptr;
}

void TCustomTreeView::notifyDeletion(TTreeNode* node)
{
    // Watches are cleared before the hooks run; freeing the nodes is left to the caller.
    for (TTreeNode** w : watches_)
        if (*w == node)
            *w = nullptr;
    for (TTreeNode* c = node->GetFirstChild(); c;) {
        TTreeNode* next = c->GetNextSibling();
        notifyDeletion(c);
        c = next;
    }
    Delete(node);
}

void TCustomTreeView::deleteNode(TTreeNode* node)
{
    // Must be worked out while the node exists, as contains follows parent pointers. Deleting an
    // ancestor of the selected node counts too.
    const bool hadSelection = selected_ && contains(node, selected_);
    if (dropTarget_ && contains(node, dropTarget_))
        dropTarget_ = nullptr;
    notifyDeletion(node);
    TTreeNode* replacement = nullptr;
    if (hadSelection)
        replacement = node->next_ ? node->next_ : node->prev_ ? node->prev_ : node->Parent();
    // Qt looks after only its own lists, so the neighbours are joined by hand: deleting B from A,
    // B, C makes A and C point at each other.
    if (node->prev_)
        node->prev_->next_ = node->next_;
    if (node->next_)
        node->next_->prev_ = node->prev_;
    ++quiet_;
    // The item's destructor takes it out of the tree and deletes its whole subtree; the notices
    // for all of them have already run.
    delete node->item();
    --quiet_;
    items_.indexDirty();
    if (hadSelection) {
        // As a deleted selection moves to a neighbour: the next sibling, else the previous one,
        // else the parent.
        selected_ = nullptr;
        if (replacement)
            selectNode(replacement, true);
        else {
            syncSelectionToWidget();
            Change(nullptr);
        }
    }
}

void TCustomTreeView::deleteChildren(TTreeNode* node)
{
    // A selection on the node itself survives; only one further down has to move.
    const bool hadSelection = selected_ && selected_ != node && contains(node, selected_);
    if (dropTarget_ && dropTarget_ != node && contains(node, dropTarget_))
        dropTarget_ = nullptr;
    for (TTreeNode* c = node->GetFirstChild(); c;) {
        TTreeNode* next = c->GetNextSibling();
        notifyDeletion(c);
        c = next;
    }
    ++quiet_;
    // The children go together, so their sibling links need no mending.
    const QList<QTreeWidgetItem*> children = node->takeChildren();
    qDeleteAll(children);
    node->setExpanded(false);
    --quiet_;
    node->SetHasChildren(false);
    items_.indexDirty();
    if (hadSelection) {
        // Cleared first because the selected child is freed; the selection then moves up to the
        // node itself.
        selected_ = nullptr;
        selectNode(node, true);
    }
}

void TCustomTreeView::clearNodes(bool notify)
{
    if (!widget_)
        return;
    const bool hadSelection = selected_ != nullptr;
    dropTarget_ = nullptr;
    if (notify)
        for (TTreeNode* n = items_.GetFirstNode(); n;) {
            TTreeNode* next = n->GetNextSibling();
            notifyDeletion(n);
            n = next;
        }
    // Without notify no notifyDeletion has run, so pending revealNode calls learn only here that
    // their node is gone.
    for (TTreeNode** w : watches_)
        *w = nullptr;
    ++quiet_;
    widget_->clear();
    --quiet_;
    selected_ = nullptr;
    items_.indexDirty();
    // There is no neighbour left to select, so the hook gets nullptr, and CanChange is not asked.
    if (hadSelection && notify)
        Change(nullptr);
}

bool TCustomTreeView::CanExpand(TTreeNode* node)
{
    // Starts true, so a tree without a handler permits the expansion; a handler refuses by setting
    // it to false. The other Can hooks work the same way.
    bool allow = true;
    if (OnExpanding)
        OnExpanding(this, node, allow);
    return allow;
}

void TCustomTreeView::Expand(TTreeNode* node)
{
    if (OnExpanded)
        OnExpanded(this, node);
}

bool TCustomTreeView::CanCollapse(TTreeNode* node)
{
    bool allow = true;
    if (OnCollapsing)
        OnCollapsing(this, node, allow);
    return allow;
}

void TCustomTreeView::Collapse(TTreeNode* node)
{
    if (OnCollapsed)
        OnCollapsed(this, node);
}

bool TCustomTreeView::CanChange(TTreeNode* node)
{
    bool allow = true;
    if (OnChanging)
        OnChanging(this, node, allow);
    return allow;
}

void TCustomTreeView::Change(TTreeNode* node)
{
    if (OnChange)
        OnChange(this, node);
}

void TCustomTreeView::Delete(TTreeNode* node)
{
    if (OnDeletion)
        OnDeletion(&items_, node);
}

bool TCustomTreeView::CanEdit(TTreeNode* node)
{
    bool allow = true;
    if (OnEditing)
        OnEditing(this, node, allow);
    return allow;
}

// The handler gets the string by reference, and setData stores whatever it leaves there.
void TCustomTreeView::Edit(TTreeNode* node, std::string& text)
{
    if (OnEdited)
        OnEdited(this, node, text);
}

// The base takes no event, so everything a derived control does not claim goes on to Qt.
bool TCustomTreeView::WndProc(QEvent*)
{
    return false;
}

} // namespace toolkit
