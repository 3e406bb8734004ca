// What a screen reader needs of a tree view beyond Qt's own tree interface (which reads the
// nodes' captions): the name its label gives it, kept across the re-creation of its window. The
// window's accessible name carries it: Qt's tree interface reads no label.
#include "TreeWidget.h"

#include <QLabel>

namespace toolkit {

void TCustomTreeView::keepLabels()
{
    keptLabels_.clear();
    if (QWidget* parent = widget_->parentWidget()) {
        for (QLabel* label : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (label->buddy() == widget_)
                keptLabels_.emplace_back(label);
    }
}

void TCustomTreeView::restoreLabels()
{
    for (const QPointer<QLabel>& label : keptLabels_)
        if (label) {
            label->setBuddy(widget_);
            widget_->setAccessibleName(label->text().trimmed());
        }
    keptLabels_.clear();
}

} // namespace toolkit
