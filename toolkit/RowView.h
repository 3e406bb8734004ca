// Extended multiple selection over a TRowModel, shared by TListView and TFileListBox.
// The selected mark lives in the model's rows, not in Qt's selection model, so that the list
// operations can rewrite thousands of rows in one batch: a click selects that row alone,
// Ctrl+click adds or removes one row, Shift+click (and Shift with the arrow keys) selects the
// range from the anchor. A right click on a row that is not selected selects it alone, so a
// popup menu acts on the row clicked; on a selected row it keeps the selection. The views paint
// a row as selected from its mark.
// Qt's selection model mirrors the marks, both ways, for assistive technology: Qt's accessible
// table reads each row's selected state and the selected rows from it, and selects through it.
// Qt's own mouse and key handling never writes it (selectionCommand); the marks reach it when the
// event loop turns, before any request of assistive technology is answered.
#pragma once

#include "Application.h"
#include "Control.h"
#include "Keys.h"
#include "RowModel.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <climits>

#include <functional>

namespace toolkit {

class TRowDelegate : public QStyledItemDelegate {
public:
    TRowDelegate(QAbstractItemView* view, bool showUnfocused)
        : QStyledItemDelegate(view), view_(view), showUnfocused_(showUnfocused) {}

    // Every row this many pixels high; 0 leaves the style's height.
    void SetRowHeight(int pixels) { rowHeight_ = pixels; }
    // Captions are paths with this separator: one too wide for its column keeps its file name
    // whole (see ElidePath); a null separator leaves the style's eliding.
    void SetPathSeparator(QChar separator) { pathSeparator_ = separator; }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    QAbstractItemView* view_;
    bool showUnfocused_;
    int rowHeight_ = 0;
    QChar pathSeparator_;
};

template <class View>
class TRowView : public TControl<View> {
public:
    TRowView(TComponent* owner, QWidget* parent, bool showSelectionUnfocused)
        : TControl<View>(owner, parent), model_(new TRowModel(this))
    {
        this->setModel(model_);
        this->setSelectionMode(QAbstractItemView::ExtendedSelection);
        this->setSelectionBehavior(QAbstractItemView::SelectRows);
        this->setEditTriggers(QAbstractItemView::NoEditTriggers);
        this->setItemDelegate(delegate_ = new TRowDelegate(this, showSelectionUnfocused));
        QObject::connect(model_, &QAbstractItemModel::dataChanged, this,
                         [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                             if (roles.contains(TRowModel::SelectedRole))
                                 mirrorMarks(from.row(), to.row());
                         });
        QObject::connect(model_, &QAbstractItemModel::rowsInserted, this,
                         [this](const QModelIndex&, int first, int last) { mirrorMarks(first, last); });
        // A batch ends in a reset, which clears Qt's current row: the focus frame stays at its
        // place (an edit that moves entries puts it after them itself).
        QObject::connect(model_, &QAbstractItemModel::modelAboutToBeReset, this,
                         [this] { keptRow_ = this->currentIndex().row(); });
        QObject::connect(model_, &QAbstractItemModel::modelReset, this, [this] {
            mirrorMarks(0, model_->Count() - 1);
            if (keptRow_ >= 0 && model_->Count() > 0)
                setCurrentRow(std::min(keptRow_, model_->Count() - 1));
        });
        QObject::connect(this->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                         [this](const QItemSelection& on, const QItemSelection& off) { takeSelection(on, off); });
    }

    TRowModel& Items() { return *model_; }
    const TRowModel& Items() const { return *model_; }
    int SelCount() const { return model_->SelCount(); }
    void SelectAll() { model_->SetAllSelected(true); }

    // Captions are paths with this separator: a long one keeps its file name in view and shows
    // whole as the row's tooltip.
    void SetPathCaptions(QChar separator)
    {
        delegate_->SetPathSeparator(separator);
        model_->SetCaptionTips(true);
        this->viewport()->update();
    }

    // The row under the pointer at the last press or double-click of a mouse button; -1 for none.
    int HitRow() const { return hitRow_; }
    // The row with the focus frame, which the keys move; -1 for none.
    int FocusedRow() const { return this->currentIndex().row(); }
    // Puts the focus frame on row (-1: none) and the anchor of Shift's ranges there; the
    // selection stays as it is.
    void SetFocusedRow(int row)
    {
        anchor_ = row;
        if (row < 0 || row >= model_->Count())
            this->selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
        else
            setCurrentRow(row);
    }

    std::function<void(TObject* Sender)> OnDblClick;
    // Raised before the list handles a key; a handler that sets Key to 0 takes the key.
    TKeyEvent OnKeyDown;

protected:
    // Qt's own handling of the mouse and keys selects nothing: the marks decide.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex&, const QEvent*) const override
    {
        return QItemSelectionModel::NoUpdate;
    }

    void mousePressEvent(QMouseEvent* e) override
    {
        e->accept();
        const Qt::MouseButton button = e->button();
        if (button != Qt::LeftButton && button != Qt::RightButton)
            return;
        if (this->focusPolicy() != Qt::NoFocus)
            this->setFocus(Qt::MouseFocusReason);
        hitRow_ = this->indexAt(e->position().toPoint()).row();
        if (hitRow_ < 0)
            return;
        if (button == Qt::LeftButton)
            clickRow(hitRow_, e->modifiers());
        else if (!model_->Selected(hitRow_))
            clickRow(hitRow_, {});
    }

    void mouseMoveEvent(QMouseEvent* e) override
    {
        // Dragging with the left button extends the range from the anchor.
        if (!(e->buttons() & Qt::LeftButton) || (e->modifiers() & Qt::ControlModifier))
            return;
        const QModelIndex idx = this->indexAt(e->position().toPoint());
        if (idx.isValid() && idx.row() != this->currentIndex().row()) {
            model_->SelectOnly(std::min(anchor_, idx.row()), std::max(anchor_, idx.row()));
            setCurrentRow(idx.row());
        }
    }

    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }

    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        if (e->button() != Qt::LeftButton)
            return;
        hitRow_ = this->indexAt(e->position().toPoint()).row();
        if (hitRow_ >= 0 && !(e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
            model_->SelectOnly(hitRow_, hitRow_);
        Fire(OnDblClick, static_cast<TObject*>(this));
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        int key = VirtualKey(e);
        if (key != 0 && OnKeyDown) {
            Fire(OnKeyDown, static_cast<TObject*>(this), key, ShiftOf(e->modifiers()));
            if (key == 0)
                return;
        }
        QAbstractItemView::CursorAction action;
        switch (e->key()) {
        case Qt::Key_Up: action = QAbstractItemView::MoveUp; break;
        case Qt::Key_Down: action = QAbstractItemView::MoveDown; break;
        case Qt::Key_PageUp: action = QAbstractItemView::MovePageUp; break;
        case Qt::Key_PageDown: action = QAbstractItemView::MovePageDown; break;
        case Qt::Key_Home: action = QAbstractItemView::MoveHome; break;
        case Qt::Key_End: action = QAbstractItemView::MoveEnd; break;
        case Qt::Key_Space: {
            const int row = this->currentIndex().row();
            if (row >= 0)
                clickRow(row, e->modifiers() & Qt::ControlModifier);
            return;
        }
        default:
            View::keyPressEvent(e);
            return;
        }
        const QModelIndex next = this->moveCursor(action, e->modifiers());
        if (!next.isValid())
            return;
        const Qt::KeyboardModifiers mods = e->modifiers();
        if (mods & Qt::ShiftModifier)
            model_->SelectOnly(std::min(anchor_, next.row()), std::max(anchor_, next.row()));
        else if (!(mods & Qt::ControlModifier)) {
            model_->SelectOnly(next.row(), next.row());
            anchor_ = next.row();
        }
        setCurrentRow(next.row());
    }

private:
    void clickRow(int row, Qt::KeyboardModifiers mods)
    {
        if (mods & Qt::ShiftModifier) {
            if (anchor_ < 0 || anchor_ >= model_->Count())
                anchor_ = row;
            model_->SelectOnly(std::min(anchor_, row), std::max(anchor_, row));
        } else if (mods & Qt::ControlModifier) {
            model_->SetSelected(row, !model_->Selected(row));
            anchor_ = row;
        } else {
            model_->SelectOnly(row, row);
            anchor_ = row;
        }
        setCurrentRow(row);
    }

    void setCurrentRow(int row)
    {
        const QModelIndex idx = model_->index(row, 0);
        this->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
        this->scrollTo(idx);
    }

    // Qt's selection model takes the marks of rows first to last once the event loop turns, so
    // that row-by-row changes (Select all of 100,000 rows) cost one pass, not one each.
    void mirrorMarks(int first, int last)
    {
        if (first > last)
            return;
        if (pendingFirst_ > pendingLast_)
            QTimer::singleShot(0, this, [this] { mirrorPending(); });
        pendingFirst_ = std::min(pendingFirst_, first);
        pendingLast_ = std::max(pendingLast_, last);
    }

    void mirrorPending()
    {
        const int first = std::max(pendingFirst_, 0);
        const int last = std::min(pendingLast_, model_->Count() - 1);
        pendingFirst_ = INT_MAX;
        pendingLast_ = -1;
        if (model_->Updating() || first > last)
            return;
        QItemSelection on;
        QItemSelection off;
        const int lastColumn = model_->columnCount() - 1;
        for (int run = first; run <= last;) {
            const bool selected = model_->Selected(run);
            int end = run;
            while (end < last && model_->Selected(end + 1) == selected)
                ++end;
            (selected ? on : off).select(model_->index(run, 0), model_->index(end, lastColumn));
            run = end + 1;
        }
        mirroring_ = true;
        this->selectionModel()->select(off, QItemSelectionModel::Deselect);
        this->selectionModel()->select(on, QItemSelectionModel::Select);
        mirroring_ = false;
    }

    // What assistive technology selected or cleared through Qt's selection model becomes marks.
    void takeSelection(const QItemSelection& on, const QItemSelection& off)
    {
        if (mirroring_ || model_->Updating())
            return;
        for (const QItemSelectionRange& r : off)
            for (int row = r.top(); row <= r.bottom(); ++row)
                model_->SetSelected(row, false);
        int first = model_->Count();
        int last = -1;
        for (const QItemSelectionRange& r : on) {
            for (int row = r.top(); row <= r.bottom(); ++row)
                model_->SetSelected(row, true);
            first = std::min(first, r.top());
            last = std::max(last, r.bottom());
        }
        // A cell selected alone reads as its whole row.
        mirrorMarks(first, last);
    }

    TRowModel* model_;
    bool mirroring_ = false;
    int pendingFirst_ = INT_MAX;
    int pendingLast_ = -1;
    int keptRow_ = -1;
    int anchor_ = -1;
    int hitRow_ = -1;

protected:
    TRowDelegate* delegate_;
};

} // namespace toolkit
