#include "RowView.h"

namespace toolkit {

void TRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const bool marked = index.data(TRowModel::SelectedRole).toBool();
    if (marked && (showUnfocused_ || view_->hasFocus()))
        option->state |= QStyle::State_Selected;
    else
        option->state &= ~QStyle::State_Selected;
}

QSize TRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (rowHeight_ > 0)
        size.setHeight(rowHeight_);
    return size;
}

} // namespace toolkit
