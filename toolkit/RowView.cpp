/*
 * Paints rows as selected from the model's mark, not Qt's selection, and shortens path captions,
 * both by rewriting the style option.
 */
#include "RowView.h"

#include "ElidePath.h"

namespace toolkit {

void TRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const bool marked = index.data(TRowModel::SelectedRole).toBool();
    if (marked && (showUnfocused_ || view_->hasFocus()))
        option->state |= QStyle::State_Selected;
    else
        option->state &= ~QStyle::State_Selected;
    // The base sizeHint also comes through here; without a valid rectangle there is no width to
    // fit, so the whole caption is measured.
    if (!pathSeparator_.isNull() && !option->text.isEmpty() && option->rect.isValid()) {
        // The room the style leaves for the text: its rectangle less a margin on each side.
        const QStyle* style = view_->style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 1;
        // With a style margin of 2, margin is 3, and a 100-pixel text rectangle leaves 94.
        const int width = style->subElementRect(QStyle::SE_ItemViewItemText, option, view_).width() - 2 * margin;
        option->text = ElidePath(option->text, pathSeparator_, option->fontMetrics, width);
    }
}

QSize TRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Replaces the height alone; the width stays as measured.
    if (rowHeight_ > 0)
        size.setHeight(rowHeight_);
    return size;
}

} // namespace toolkit
