/*
 * Sets up a Qt tree view as a flat list with fixed column order; the row model holds the column
 * titles and the view their widths.
 */
#include "ListView.h"

#include <QHeaderView>

namespace toolkit {

TListView::TListView(TComponent* owner, QWidget* parent)
    // The selection is hidden while the list does not have the focus.
    : TRowView<QTreeView>(owner, parent, false)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    setFocusPolicy(Qt::StrongFocus);
}

void TListView::SetColumns(const std::vector<TListColumn>& columns)
{
    QStringList headers;
    for (const TListColumn& c : columns)
        headers << QString::fromUtf8(c.Caption.data(), qsizetype(c.Caption.size()));
    // Titles go first: the model reset creates the header sections, and a width needs an existing
    // section to apply to.
    Items().SetColumns(headers);
    for (size_t i = 0; i < columns.size(); ++i)
        setColumnWidth(int(i), columns[i].Width);
}

} // namespace toolkit
