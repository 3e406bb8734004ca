// The tree view over Qt's tree widget: nodes with a Data pointer, a caption and image indexes,
// and the hooks that a derived control overrides to take part in expanding, selecting, clicking
// and deleting.
//
// Contracts a derived control relies on:
// - Every expansion, by the user (button, double-click, keys) or by the program (Expand, selecting
//   a node or making it visible below collapsed ancestors), first runs CanExpand, before the node
//   is painted expanded. CanExpand may add or delete the node's children; when it refuses, the node
//   stays collapsed and no OnExpanded is raised.
// - Change(node) runs after every change of the selection, whatever caused it; the node is the
//   one then selected, nullptr when none is.
// - Delete(node) runs once for every node that goes, placeholders included, children before their
//   parent, while the node and its Data are still readable.
// - Dragging within the program: BeginDrag, or with DragMode dmAutomatic a left-button press,
//   starts a drag (OnStartDrag); a tree under it decides through OnDragOver (no handler: refused)
//   and takes the drop through OnDragDrop; OnEndDrag ends every drag, with the accepting control
//   as Target or nullptr. Drags of other kinds (files from a file manager) are left to WndProc.
// - The nodes live in the control's window (a QTreeWidget). The node operations create the window
//   when it does not exist; without a window the tree has no nodes.
// - A label that names the window (QLabel::setBuddy, TLabel::SetFocusControl) names the next
//   window too when the control re-creates it, so a screen reader keeps calling the tree by it.
#pragma once

#include "Component.h"
#include "DragDrop.h"
#include "ImageList.h"
#include "Keys.h"
#include "Sets.h"

#include <QPointer>
#include <QTreeWidgetItem>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDrag;
class QDropEvent;
class QEvent;
class QLabel;
class QTreeWidget;
class QWidget;

namespace toolkit {

class TCustomTreeView;
class TTreeNodes;
class TreeWidget;

class TTreeNode : private QTreeWidgetItem {
public:
    // The caption, as bytes; shown converted from UTF-8.
    const std::string& Text() const { return text_; }
    void SetText(const std::string& text);

    void* Data() const { return data_; }
    void SetData(void* data) { data_ = data; }

    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int index);
    int SelectedIndex() const { return selectedIndex_; }
    void SetSelectedIndex(int index);
    // Number of the image list's overlay image painted over the icon; -1 for none.
    int OverlayIndex() const { return overlayIndex_; }
    void SetOverlayIndex(int index);

    TTreeNodes* Owner() const { return owner_; }
    TCustomTreeView* TreeView() const;
    TTreeNode* Parent() const;
    TTreeNode* GetFirstChild() const;
    TTreeNode* GetLastChild() const;
    TTreeNode* GetNextSibling() const;
    TTreeNode* GetPrevSibling() const;
    int Count() const { return childCount(); }
    int Index() const;
    int Level() const;
    // Depth-first index among all nodes of the tree.
    int AbsoluteIndex() const;

    // The has-children mark: the node shows an expand button even before it has children.
    bool HasChildren() const;
    void SetHasChildren(bool value);

    bool Expanded() const;
    void Expand(bool recurse = false);
    void Collapse(bool recurse = false);
    bool Selected() const;
    // Selecting expands every collapsed ancestor (each through CanExpand) and scrolls to the node.
    void SetSelected(bool value);
    bool DropTarget() const;
    void SetDropTarget(bool value);
    void MakeVisible();
    bool IsVisible() const;

    void Delete();
    // Deletes every child and clears the has-children mark, which collapses the node.
    void DeleteChildren();

private:
    friend class TTreeNodes;
    friend class TCustomTreeView;
    friend class TreeWidget;

    explicit TTreeNode(TTreeNodes* owner);
    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant& value) override;
    static TTreeNode* of(QTreeWidgetItem* item) { return static_cast<TTreeNode*>(item); }
    QTreeWidgetItem* item() { return this; }
    const QTreeWidgetItem* item() const { return this; }

    TTreeNodes* owner_;
    // Sibling links kept beside Qt's child lists, so walking siblings costs O(1) a step.
    TTreeNode* prev_ = nullptr;
    TTreeNode* next_ = nullptr;
    std::string text_;
    void* data_ = nullptr;
    int imageIndex_ = -1;
    int selectedIndex_ = -1;
    int overlayIndex_ = -1;
};

// The node collection of a tree view.
class TTreeNodes : public TObject {
public:
    explicit TTreeNodes(TCustomTreeView* owner) : owner_(owner) {}
    ~TTreeNodes() override;

    TCustomTreeView* Owner() const { return owner_; }

    // The number of nodes and the node at a depth-first index; both are served from an index
    // that is rebuilt once after the tree's shape changed, not by a walk per call.
    int Count() const;
    TTreeNode* Item(int index) const;
    TTreeNode* operator[](int index) const { return Item(index); }
    TTreeNode* GetFirstNode() const;

    // Adds a node at the end of sibling's level (the top level when sibling is nullptr).
    TTreeNode* Add(TTreeNode* sibling, const std::string& text);
    // Inserts a node before sibling (at the end of the top level when sibling is nullptr).
    TTreeNode* Insert(TTreeNode* sibling, const std::string& text);
    // Adds a node at the end of parent's children (the top level when parent is nullptr).
    TTreeNode* AddChild(TTreeNode* parent, const std::string& text);
    void Delete(TTreeNode* node);
    void Clear();

    // Brackets many changes: the window redraws once, when the outermost bracket ends.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }

private:
    friend class TTreeNode;
    friend class TCustomTreeView;

    TTreeNode* insertAt(QTreeWidgetItem* parent, int row, const std::string& text);
    void indexDirty() { indexValid_ = false; }
    void rebuildIndex() const;

    TCustomTreeView* owner_;
    int updateCount_ = 0;
    mutable bool indexValid_ = false;
    mutable std::vector<TTreeNode*> index_;
};

enum class TBorderStyle { bsNone, bsSingle };
enum class TDragMode { dmManual, dmAutomatic };
enum class TSortType { stNone, stData, stText, stBoth };
enum class TMouseButton { mbLeft, mbRight, mbMiddle };

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TTVExpandedEvent = std::function<void(TObject* Sender, TTreeNode* Node)>;
using TTVExpandingEvent = std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowExpansion)>;
using TTVCollapsingEvent = std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowCollapse)>;
using TTVChangedEvent = std::function<void(TObject* Sender, TTreeNode* Node)>;
using TTVChangingEvent = std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowChange)>;
using TTVEditingEvent = std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowEdit)>;
using TTVEditedEvent = std::function<void(TObject* Sender, TTreeNode* Node, std::string& S)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;

class TCustomTreeView : public TComponent {
public:
    explicit TCustomTreeView(TComponent* owner = nullptr);
    ~TCustomTreeView() override;

    TTreeNodes* Items() { return &items_; }
    const TTreeNodes* Items() const { return &items_; }

    TTreeNode* Selected() const { return selected_; }
    // Selects node (nullptr clears the selection); see TTreeNode::SetSelected.
    void SetSelected(TTreeNode* node);
    TTreeNode* DropTarget() const { return dropTarget_; }
    void SetDropTarget(TTreeNode* node);
    // The node at a point of the client area (the viewport), or nullptr.
    TTreeNode* GetNodeAt(int x, int y) const;

    TImageList* Images() const { return images_; }
    void SetImages(TImageList* images);

    // The window: the widget that shows the nodes.
    bool HandleAllocated() const { return widget_ != nullptr; }
    void HandleNeeded();
    QTreeWidget* Handle();
    // The widget the window is placed in (nullptr: a top-level window).
    QWidget* ParentWidget() const { return parentWidget_; }
    void SetParentWidget(QWidget* parent);
    // Destroys the window and creates it again, as a change of some settings requires.
    void RecreateWnd();
    // Repaints the window at once.
    void Repaint();

    // Settings of the window.
    TBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TBorderStyle value);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    bool HideSelection() const { return hideSelection_; }
    void SetHideSelection(bool value);
    TSortType SortType() const { return sortType_; }
    void SetSortType(TSortType value) { sortType_ = value; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    bool Visible() const { return visible_; }
    void SetVisible(bool value);
    void SetBounds(int left, int top, int width, int height);
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int value) { tabOrder_ = value; }
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool value);
    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& value);
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool value);
    TDragMode DragMode() const { return dragMode_; }
    void SetDragMode(TDragMode value) { dragMode_ = value; }
    int DragCursor() const { return dragCursor_; }
    void SetDragCursor(int value) { dragCursor_ = value; }

    // Starts a drag from the control: at once, or once the mouse has moved past the system's drag
    // distance with the left button down. Ignored while a drag is running.
    void BeginDrag(bool immediate);
    // A drag from this control is waiting for the mouse to move or is running.
    bool Dragging() const { return dragPending_ || dragging_; }

    // Published events of the base tree.
    TTVEditingEvent OnEditing;
    TTVEditedEvent OnEdited;
    TTVExpandingEvent OnExpanding;
    TTVExpandedEvent OnExpanded;
    TTVCollapsingEvent OnCollapsing;
    TTVExpandedEvent OnCollapsed;
    TTVChangingEvent OnChanging;
    TTVChangedEvent OnChange;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;
    TKeyEvent OnKeyUp;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TStartDragEvent OnStartDrag;
    TDragOverEvent OnDragOver;
    TDragDropEvent OnDragDrop;
    TEndDragEvent OnEndDrag;
    // Raised for every node that is deleted; Sender is the node collection.
    TTVExpandedEvent OnDeletion;

protected:
    // Creates the window; the base makes the widget, applies the settings and puts back any
    // nodes that the last DestroyWnd kept.
    virtual void CreateWnd();
    // Destroys the window while the control lives on; the base keeps the remaining nodes for
    // the next CreateWnd.
    virtual void DestroyWnd();

    // Before a node expands: the base raises OnExpanding and returns AllowExpansion.
    virtual bool CanExpand(TTreeNode* node);
    virtual void Expand(TTreeNode* node);
    virtual bool CanCollapse(TTreeNode* node);
    virtual void Collapse(TTreeNode* node);
    virtual bool CanChange(TTreeNode* node);
    // The change step: runs after every change of the selection; the base raises OnChange.
    virtual void Change(TTreeNode* node);
    // The deletion notice: the base raises OnDeletion with the node collection as Sender.
    virtual void Delete(TTreeNode* node);
    virtual bool CanEdit(TTreeNode* node);
    virtual void Edit(TTreeNode* node, std::string& text);
    // A click in the client area; the base raises OnClick.
    virtual void Click();
    virtual void DblClick();
    // The drag steps; the bases raise OnStartDrag, OnDragOver (Accept starts true; without a
    // handler the drag is refused), OnDragDrop and OnEndDrag.
    virtual void DoStartDrag(TDragObject*& dragObject);
    virtual void DragOver(TObject* source, int x, int y, TDragState state, bool& accept);
    virtual void DragDrop(TObject* source, int x, int y);
    virtual void DoEndDrag(TObject* target, int x, int y);
    // Runs the drag until it is dropped or cancelled; the base hands it to Qt (QDrag::exec).
    virtual void RunDrag(QDrag* drag);
    // Every event of the window and its client area comes here first; true takes it, so Qt
    // does not handle it.
    virtual bool WndProc(QEvent* event);

private:
    friend class TTreeNode;
    friend class TTreeNodes;
    friend class TreeWidget;

    void applySettings();
    void expandNode(TTreeNode* node);
    void collapseNode(TTreeNode* node);
    void setExpandedQuietly(TTreeNode* node, bool expanded);
    void selectNode(TTreeNode* node, bool notify);
    // Expands node's ancestors from the top; false when an expanding handler deleted node on
    // the way (the pointer must then not be touched).
    bool revealNode(TTreeNode* node);
    void syncSelectionToWidget();
    void userExpanded(QTreeWidgetItem* item);
    void userCollapsed(QTreeWidgetItem* item);
    void userSelectionChanged();
    void deleteNode(TTreeNode* node);
    void deleteChildren(TTreeNode* node);
    void clearNodes(bool notify);
    void notifyDeletion(TTreeNode* node);
    bool contains(TTreeNode* ancestor, TTreeNode* node) const;
    void nodeChanged(TTreeNode* node);
    void performDrag();
    void finishDrag();
    void dragEvent(QDropEvent* event, TDragState state);
    void dragLeft();
    void dropped(QDropEvent* event);
    // The labels that name the window, kept while it is destroyed and given the next one.
    void keepLabels();
    void restoreLabels();

    TTreeNodes items_{this};
    TreeWidget* widget_ = nullptr;
    QWidget* parentWidget_ = nullptr;
    std::vector<QTreeWidgetItem*> keptNodes_;
    std::vector<QPointer<QLabel>> keptLabels_;
    TImageList* images_ = nullptr;
    TTreeNode* selected_ = nullptr;
    // Pointers that deletion notices null when the node they hold goes; see revealNode.
    std::vector<TTreeNode**> watches_;
    TTreeNode* dropTarget_ = nullptr;
    int quiet_ = 0;   // while above 0, Qt's own expansion and selection signals are ours

    TBorderStyle borderStyle_ = TBorderStyle::bsSingle;
    bool readOnly_ = false;
    bool hideSelection_ = true;
    TSortType sortType_ = TSortType::stNone;
    bool enabled_ = true;
    bool visible_ = true;
    int left_ = 0, top_ = 0, width_ = 121, height_ = 97;
    int tabOrder_ = -1;
    bool tabStop_ = true;
    std::string hint_;
    bool showHint_ = false;
    TDragMode dragMode_ = TDragMode::dmManual;
    int dragCursor_ = -12;
    bool dragPending_ = false;
    bool dragging_ = false;
    QPoint dragStart_;
    // The program's drag over this control: its source, its last point, whether it was accepted.
    TObject* overSource_ = nullptr;
    QPoint overPoint_;
    bool overAccepted_ = false;
};

} // namespace toolkit
