#include "TreeView.h"

#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QDropEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QTreeWidget>

namespace toolkit {

// The window of a tree view. It hands every event to the control first and reports the
// expansions and selection changes that Qt makes on the user's behalf.
class TreeWidget : public QTreeWidget {
public:
    TreeWidget(TCustomTreeView* view, QWidget* parent) : QTreeWidget(parent), view_(view)
    {
        setColumnCount(1);
        setHeaderHidden(true);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setUniformRowHeights(true);
        setAnimated(false);
        setRootIsDecorated(true);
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

    TTreeNode* nodeAt(const QPoint& p) const
    {
        QTreeWidgetItem* item = itemAt(p);
        return item ? TTreeNode::of(item) : nullptr;
    }

protected:
    bool event(QEvent* e) override
    {
        if (view_->WndProc(e))
            return true;
        return QTreeWidget::event(e);
    }

    bool viewportEvent(QEvent* e) override
    {
        if (view_->WndProc(e))
            return true;
        return QTreeWidget::viewportEvent(e);
    }

    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* e) override
    {
        if (view_->ReadOnly())
            return false;
        QTreeWidgetItem* item = itemFromIndex(index);
        if (!item || !view_->CanEdit(TTreeNode::of(item)))
            return false;
        return QTreeWidget::edit(index, trigger, e);
    }

    // A click on the empty area keeps the selection, as a tree control does.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* e) const override
    {
        if (!index.isValid())
            return QItemSelectionModel::NoUpdate;
        return QTreeWidget::selectionCommand(index, e);
    }

    void keyPressEvent(QKeyEvent* e) override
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

    void keyReleaseEvent(QKeyEvent* e) override
    {
        int key = VirtualKey(e);
        if (view_->OnKeyUp && key != 0) {
            view_->OnKeyUp(view_, key, ShiftOf(e->modifiers(), Qt::NoButton));
            if (key == 0)
                return;
        }
        QTreeWidget::keyReleaseEvent(e);
    }

    void mousePressEvent(QMouseEvent* e) override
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

    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            view_->dragPending_ = false;
        QTreeWidget::mouseReleaseEvent(e);
        const bool click = pressed_ && e->button() == Qt::LeftButton && viewport()->rect().contains(e->position().toPoint());
        pressed_ = false;
        if (click)
            view_->Click();
        if (view_->OnMouseUp)
            view_->OnMouseUp(view_, buttonOf(e->button()), ShiftOf(e->modifiers(), e->buttons()),
                             e->position().toPoint().x(), e->position().toPoint().y());
    }

    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        QTreeWidget::mouseDoubleClickEvent(e);
        if (e->button() == Qt::LeftButton)
            view_->DblClick();
    }

    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (view_->dragPending_ && (e->buttons() & Qt::LeftButton)
            && (e->position().toPoint() - view_->dragStart_).manhattanLength() >= QApplication::startDragDistance()) {
            view_->performDrag();
            return;
        }
        QTreeWidget::mouseMoveEvent(e);
        if (view_->OnMouseMove)
            view_->OnMouseMove(view_, ShiftOf(e->modifiers(), e->buttons()), e->position().toPoint().x(),
                               e->position().toPoint().y());
    }

    // Qt's item dragging stays off; these serve the program's own drags only.
    void dragEnterEvent(QDragEnterEvent* e) override { view_->dragEvent(e, TDragState::dsDragEnter); }
    void dragMoveEvent(QDragMoveEvent* e) override { view_->dragEvent(e, TDragState::dsDragMove); }
    void dragLeaveEvent(QDragLeaveEvent*) override { view_->dragLeft(); }
    void dropEvent(QDropEvent* e) override { view_->dropped(e); }

    void focusInEvent(QFocusEvent* e) override
    {
        QTreeWidget::focusInEvent(e);
        if (view_->OnEnter)
            view_->OnEnter(view_);
    }

    void focusOutEvent(QFocusEvent* e) override
    {
        QTreeWidget::focusOutEvent(e);
        if (view_->OnExit)
            view_->OnExit(view_);
    }

public:
    // Where the left button last went down, in client coordinates.
    QPoint pressPos_;
    bool pressed_ = false;

private:
    static TMouseButton buttonOf(Qt::MouseButton b)
    {
        return b == Qt::RightButton ? TMouseButton::mbRight
             : b == Qt::MiddleButton ? TMouseButton::mbMiddle
                                     : TMouseButton::mbLeft;
    }

    TCustomTreeView* view_;
};

// ---- TTreeNode

TTreeNode::TTreeNode(TTreeNodes* owner) : QTreeWidgetItem(QTreeWidgetItem::UserType), owner_(owner) {}

TCustomTreeView* TTreeNode::TreeView() const
{
    return owner_->Owner();
}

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
    TreeView()->expandNode(this);
    if (recurse)
        for (TTreeNode* c = GetFirstChild(); c; c = c->GetNextSibling())
            c->Expand(true);
}

void TTreeNode::Collapse(bool recurse)
{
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

// ---- TTreeNodes

TTreeNodes::~TTreeNodes() = default;

void TTreeNodes::rebuildIndex() const
{
    if (indexValid_)
        return;
    index_.clear();
    if (QTreeWidget* w = owner_->widget_) {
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
    if (row < 0 || row > count)
        row = count;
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
    if (updateCount_++ == 0 && owner_->widget_)
        owner_->widget_->setUpdatesEnabled(false);
}

void TTreeNodes::EndUpdate()
{
    if (updateCount_ == 0)
        return;
    if (--updateCount_ == 0 && owner_->widget_)
        owner_->widget_->setUpdatesEnabled(true);
}

// ---- TCustomTreeView

TCustomTreeView::TCustomTreeView(TComponent* owner) : TComponent(owner) {}

TCustomTreeView::~TCustomTreeView()
{
    // The window goes without DestroyWnd and its nodes without deletion notices: a derived
    // control has already been torn down, and handlers must not see a half-destroyed tree.
    selected_ = nullptr;
    dropTarget_ = nullptr;
    DragSession::Forget(this);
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
        widget_->setParent(parent);
        applySettings();
    }
}

void TCustomTreeView::CreateWnd()
{
    widget_ = new TreeWidget(this, parentWidget_);
    applySettings();
    if (items_.updateCount_ > 0)
        widget_->setUpdatesEnabled(false);
    if (!keptNodes_.empty()) {
        ++quiet_;
        for (QTreeWidgetItem* item : keptNodes_)
            widget_->addTopLevelItem(item);
        --quiet_;
        keptNodes_.clear();
        syncSelectionToWidget();
    }
    items_.indexDirty();
}

void TCustomTreeView::DestroyWnd()
{
    if (!widget_)
        return;
    ++quiet_;
    while (widget_->topLevelItemCount() > 0)
        keptNodes_.push_back(widget_->takeTopLevelItem(0));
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
    const bool shown = widget_->isVisible() && !parentWidget_;
    DestroyWnd();
    CreateWnd();
    if (shown)
        widget_->show();
}

void TCustomTreeView::Repaint()
{
    if (widget_)
        widget_->viewport()->repaint();
}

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
    if (parentWidget_)
        widget_->setVisible(visible_);
}

void TCustomTreeView::SetBorderStyle(TBorderStyle value)
{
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

void TCustomTreeView::SetImages(TImageList* images)
{
    images_ = images;
    if (widget_)
        widget_->viewport()->update();
}

TTreeNode* TCustomTreeView::GetNodeAt(int x, int y) const
{
    return widget_ ? widget_->nodeAt(QPoint(x, y)) : nullptr;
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

void TCustomTreeView::nodeChanged(TTreeNode* node)
{
    // Only a node that can be on screen needs repainting; telling Qt about hidden ones would make
    // it lay out the tree again for every node added below a collapsed parent.
    if (widget_ && node->treeWidget() == widget_ && node->IsVisible())
        node->emitDataChanged();
}

void TCustomTreeView::SetSelected(TTreeNode* node)
{
    selectNode(node, true);
}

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
    setExpandedQuietly(node, false);
    expandNode(node);
}

void TCustomTreeView::userCollapsed(QTreeWidgetItem* item)
{
    TTreeNode* node = TTreeNode::of(item);
    if (!CanCollapse(node)) {
        setExpandedQuietly(node, true);
        return;
    }
    Collapse(node);
}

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
    TTreeNode* watched = node;
    struct Watch {
        std::vector<TTreeNode**>& list;
        TTreeNode** entry;
        ~Watch() { std::erase(list, entry); }
    } watch{watches_, &watched};
    watches_.push_back(&watched);
    for (auto it = chain.rbegin(); watched && it != chain.rend(); ++it)
        expandNode(*it);
    return watched != nullptr;
}

void TCustomTreeView::notifyDeletion(TTreeNode* node)
{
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
    const bool hadSelection = selected_ && contains(node, selected_);
    if (dropTarget_ && contains(node, dropTarget_))
        dropTarget_ = nullptr;
    notifyDeletion(node);
    TTreeNode* replacement = nullptr;
    if (hadSelection)
        replacement = node->next_ ? node->next_ : node->prev_ ? node->prev_ : node->Parent();
    if (node->prev_)
        node->prev_->next_ = node->next_;
    if (node->next_)
        node->next_->prev_ = node->prev_;
    ++quiet_;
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
    const bool hadSelection = selected_ && selected_ != node && contains(node, selected_);
    if (dropTarget_ && dropTarget_ != node && contains(node, dropTarget_))
        dropTarget_ = nullptr;
    for (TTreeNode* c = node->GetFirstChild(); c;) {
        TTreeNode* next = c->GetNextSibling();
        notifyDeletion(c);
        c = next;
    }
    ++quiet_;
    const QList<QTreeWidgetItem*> children = node->takeChildren();
    qDeleteAll(children);
    node->setExpanded(false);
    --quiet_;
    node->SetHasChildren(false);
    items_.indexDirty();
    if (hadSelection) {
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
    for (TTreeNode** w : watches_)
        *w = nullptr;
    ++quiet_;
    widget_->clear();
    --quiet_;
    selected_ = nullptr;
    items_.indexDirty();
    if (hadSelection && notify)
        Change(nullptr);
}

bool TCustomTreeView::CanExpand(TTreeNode* node)
{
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

void TCustomTreeView::Edit(TTreeNode* node, std::string& text)
{
    if (OnEdited)
        OnEdited(this, node, text);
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

bool TCustomTreeView::WndProc(QEvent*)
{
    return false;
}

} // namespace toolkit
